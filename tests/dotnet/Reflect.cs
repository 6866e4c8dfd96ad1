// Reflect: one answer of .NET's reflection a line, for each request on the command line.
//   strong-name NAME_OR_PATH   the assembly's full name (a path when it has a '/')
//   type NAME_OR_PATH CLASS    the class's assembly-qualified name, "null" when absent
//   bases NAME_OR_PATH CLASS   the full names of its base classes, comma-separated
//   corelib                    the file of the core library
using System;
using System.Collections.Generic;
using System.Reflection;

internal static class Reflect
{
    private static Assembly Load(string what) => what.Contains('/') ? Assembly.LoadFrom(what) : Assembly.Load(what);

    private static int Main(string[] args)
    {
        for (int i = 0; i < args.Length;)
        {
            string command = args[i++];
            try
            {
                switch (command)
                {
                    case "strong-name":
                        Console.WriteLine(Load(args[i++]).FullName);
                        break;
                    case "corelib":
                        Console.WriteLine(typeof(object).Assembly.Location);
                        break;
                    case "type":
                        {
                            Type? t = Load(args[i++]).GetType(args[i++]);
                            Console.WriteLine(t?.AssemblyQualifiedName ?? "null");
                            break;
                        }
                    case "bases":
                        {
                            Type? t = Load(args[i++]).GetType(args[i++]);
                            var names = new List<string>();
                            for (Type? b = t?.BaseType; b is not null; b = b.BaseType) names.Add(b.FullName ?? "?");
                            Console.WriteLine(string.Join(",", names));
                            break;
                        }
                    default:
                        Console.Error.WriteLine("unknown request " + command);
                        return 2;
                }
            }
            catch (Exception e)
            {
                Console.WriteLine("exception " + e.GetType().FullName);
            }
        }
        return 0;
    }
}

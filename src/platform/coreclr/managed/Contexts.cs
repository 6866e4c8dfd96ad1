// The bridge's managed side on .NET: the agent's entry points in the default context,
// the collectible load contexts that stand for a panel's domain, their unloading, and
// the agent's error objects. Conventions as in Entry.cs: objects as frame locals,
// `int* thrown` last, nothing thrown leaves an entry.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Loader;
using System.Threading;

namespace Capstan.CoreClr;

// A panel's domain on .NET: names are resolved from the panel's directory and its
// private directories (as a domain's application base and private bin path were), and
// everything else from the default context, where the framework lives.
internal sealed class PanelContext : AssemblyLoadContext
{
    private readonly string[] _directories;

    public PanelContext(string name, string[] directories) : base(name, isCollectible: true)
    {
        _directories = directories;
    }

    protected override Assembly? Load(AssemblyName name)
    {
        if (name.Name is null) return null;
        foreach (string directory in _directories)
        {
            foreach (string extension in new[] { ".dll", ".exe" })
            {
                string file = Path.Combine(directory, name.Name + extension);
                if (File.Exists(file)) return LoadFromAssemblyPath(file);
            }
        }
        return null;
    }
}

public static unsafe partial class Entry
{
    // The agent's assembly in the default context, once loaded: its error class serves
    // every failure the library reports.
    private static Assembly? s_agent;

    private static string Utf16(char* chars, int length) => length <= 0 ? "" : new string(chars, 0, length);

    // Loads the agent's file (UTF-16 path) into the default context unless a copy is there,
    // and writes that copy's entry points into `table` (Halyard.NativeEntry.EntryPoints).
    // Returns how many there are; 0 with `thrown` set on failure.
    [UnmanagedCallersOnly]
    public static int AgentEntryPoints(char* path, int length, IntPtr* table, int capacity, int* thrown)
    {
        try
        {
            Assembly agent = s_agent ??= AssemblyLoadContext.Default.LoadFromAssemblyPath(Path.GetFullPath(Utf16(path, length)));
            // Named as on Mono, where the agent's class is what the library looks for.
            Type native = agent.GetType("Halyard.NativeEntry", throwOnError: false)
                ?? throw new TypeLoadException("the assembly " + agent.GetName().Name + " has no class Halyard.NativeEntry");
            MethodInfo entry = native.GetMethod("EntryPoints", BindingFlags.Public | BindingFlags.Static)
                ?? throw new MissingMethodException("Halyard.NativeEntry", "EntryPoints");
            var fill = (delegate* unmanaged<IntPtr*, int, int>)entry.MethodHandle.GetFunctionPointer();
            int count = fill(table, capacity);
            if (count == 0) throw new InvalidOperationException("the agent gave no entry points");
            Ok(thrown);
            return count;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // A new collectible context named `name` that resolves from `directories` (UTF-16,
    // separated by '\0'); its GC handle (strong), or 0 with `thrown` set.
    [UnmanagedCallersOnly]
    public static IntPtr ContextCreate(char* name, int nameLength, char* directories, int directoriesLength, int* thrown)
    {
        try
        {
            string[] probed = Utf16(directories, directoriesLength).Split('\0', StringSplitOptions.RemoveEmptyEntries);
            var context = new PanelContext(Utf16(name, nameLength), probed);
            Ok(thrown);
            return GCHandle.ToIntPtr(GCHandle.Alloc(context));
        }
        catch (Exception e)
        {
            Fail(thrown, e);
            return IntPtr.Zero;
        }
    }

    // Begins the context's unload and frees its handle: from here on only a weak handle
    // (returned) says whether it is gone. 0 with `thrown` set when it cannot begin.
    [UnmanagedCallersOnly]
    public static IntPtr ContextUnload(IntPtr handle, int* thrown)
    {
        try
        {
            GCHandle strong = GCHandle.FromIntPtr(handle);
            var context = (AssemblyLoadContext)strong.Target!;
            IntPtr weak = GCHandle.ToIntPtr(GCHandle.Alloc(context, GCHandleType.WeakTrackResurrection));
            strong.Free();
            BeginUnload(context);
            Ok(thrown);
            return weak;
        }
        catch (Exception e)
        {
            Fail(thrown, e);
            return IntPtr.Zero;
        }
    }

    // Kept out of line so that no local of the caller keeps the context reachable.
    [MethodImpl(MethodImplOptions.NoInlining)]
    private static void BeginUnload(AssemblyLoadContext context) => context.Unload();

    // Waits up to `milliseconds` for an unloading context to be collected, collecting as
    // it waits; frees the weak handle when it is gone. 1 gone, 0 still held.
    [UnmanagedCallersOnly]
    public static int ContextWaitUnloaded(IntPtr weak, int milliseconds)
    {
        try
        {
            GCHandle handle = GCHandle.FromIntPtr(weak);
            long until = Environment.TickCount64 + Math.Max(0, milliseconds);
            for (int round = 0; ; ++round)
            {
                if (handle.Target is null)
                {
                    handle.Free();
                    return 1;
                }
                if (Environment.TickCount64 >= until) return 0;
                GC.Collect();
                GC.WaitForPendingFinalizers();
                if (round > 2) Thread.Sleep(Math.Min(50, 5 * round));
            }
        }
        catch (Exception)
        {
            return 0;
        }
    }

    // Diagnostics: 1 when a load context of this name (UTF-16) is alive in the process
    // (an unloaded one is gone once collected), else 0.
    [UnmanagedCallersOnly]
    public static int ContextAlive(char* name, int length)
    {
        try
        {
            string wanted = Utf16(name, length);
            foreach (AssemblyLoadContext context in AssemblyLoadContext.All)
                if (context.Name == wanted) return 1;
            return 0;
        }
        catch (Exception)
        {
            return 0;
        }
    }

    // The agent's error object for an exception (a local), as the agent itself makes
    // it: Halyard.TrelError.TrelErrorFromException of the default context's copy.
    [UnmanagedCallersOnly]
    public static int ErrorFromException(int exception, int* thrown)
    {
        try
        {
            Type error = AgentErrorType();
            object? made = error.GetMethod("TrelErrorFromException", BindingFlags.Public | BindingFlags.Static)!
                .Invoke(null, new object?[] { Frame.Get(exception) });
            Ok(thrown);
            return Frame.Push(made);
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // An error object's code (`which` 0) or its text as a local (`which` 1).
    [UnmanagedCallersOnly]
    public static int ErrorPart(int error, int which, int* thrown)
    {
        try
        {
            object value = Frame.Get<object>(error);
            string member = which == 0 ? "GetErrorCode" : "GetErrorString";
            object? part = value.GetType().GetMethod(member, Type.EmptyTypes)!.Invoke(value, null);
            Ok(thrown);
            return which == 0 ? (int)part! : Frame.Push(part);
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    private static Type AgentErrorType()
    {
        Assembly agent = s_agent ?? throw new InvalidOperationException("the domain agent is not loaded");
        return agent.GetType("Halyard.TrelError", throwOnError: true)!;
    }
}

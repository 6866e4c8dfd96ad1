// Finding the member an operation names, and choosing among overloads.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Text;

namespace Halyard
{
    internal sealed class Members
    {
        private readonly object gate = new object();
        private readonly Dictionary<Tuple<Type, string>, MethodBase[]> overloads =
            new Dictionary<Tuple<Type, string>, MethodBase[]>();
        private readonly Dictionary<Tuple<Type, string>, MethodBase> chosenByNames =
            new Dictionary<Tuple<Type, string>, MethodBase>();
        private readonly Dictionary<Tuple<Type, string>, PropertyInfo> properties =
            new Dictionary<Tuple<Type, string>, PropertyInfo>();
        private readonly Dictionary<Tuple<Type, string>, FieldInfo> fields =
            new Dictionary<Tuple<Type, string>, FieldInfo>();

        private static BindingFlags Flags(bool isStatic)
        {
            return BindingFlags.Public | (isStatic ? BindingFlags.Static | BindingFlags.FlattenHierarchy
                                                   : BindingFlags.Instance);
        }

        private static string Scope(bool isStatic)
        {
            return isStatic ? "static" : "instance";
        }

        // The public methods named `name` (constructors for null) that can be called:
        // generic definitions are left out, and so is a member hidden by one of the same
        // signature in a derived class.
        private MethodBase[] Overloads(Type type, string name, bool isStatic)
        {
            Tuple<Type, string> key = Tuple.Create(type, (name ?? ".ctor") + "|" + isStatic);
            lock (gate)
            {
                MethodBase[] cached;
                if (overloads.TryGetValue(key, out cached)) return cached;
            }
            List<MethodBase> found = new List<MethodBase>();
            if (name == null)
            {
                foreach (ConstructorInfo c in type.GetConstructors(BindingFlags.Public | BindingFlags.Instance))
                    found.Add(c);
            }
            else
            {
                foreach (MethodInfo m in type.GetMethods(Flags(isStatic)))
                    if (m.Name == name && !m.ContainsGenericParameters) found.Add(m);
            }
            MethodBase[] result = WithoutHidden(found).ToArray();
            if (Home.Keeps(type))
            lock (gate)
            {
                overloads[key] = result;
            }
            return result;
        }

        private static List<MethodBase> WithoutHidden(List<MethodBase> all)
        {
            List<MethodBase> kept = new List<MethodBase>();
            foreach (MethodBase m in all)
            {
                bool hidden = false;
                foreach (MethodBase other in all)
                    if (other != m && other.DeclaringType.IsSubclassOf(m.DeclaringType) && SameParameters(m, other))
                        hidden = true;
                if (!hidden) kept.Add(m);
            }
            return kept;
        }

        private static bool SameParameters(MethodBase a, MethodBase b)
        {
            ParameterInfo[] pa = a.GetParameters(), pb = b.GetParameters();
            if (pa.Length != pb.Length) return false;
            for (int i = 0; i < pa.Length; i++)
                if (pa[i].ParameterType != pb[i].ParameterType) return false;
            return true;
        }

        // The method to call: by the parameter type names when given (a null entry
        // accepts any type), then by how well the arguments fit. `whatever` tells whether
        // any arguments would have got the same method: the texts left one candidate.
        public MethodInfo Method(Type type, string name, bool isStatic, string[] typeNames, Arg[] args,
                                 out bool whatever)
        {
            // Names alone that chose one overload before choose it again.
            Tuple<Type, string> key = null;
            if (typeNames != null && Array.IndexOf(typeNames, null) < 0)
            {
                key = Tuple.Create(type, name + "|" + isStatic + "(" + string.Join(",", typeNames) + ")");
                lock (gate)
                {
                    MethodBase cached;
                    if (chosenByNames.TryGetValue(key, out cached))
                    {
                        whatever = true;
                        return (MethodInfo)cached;
                    }
                }
            }
            List<MethodBase> all = new List<MethodBase>(Overloads(type, name, isStatic));
            if (all.Count == 0)
                throw new AgentException(ErrorCode.MemberNotFound,
                    "type " + type.FullName + " has no public " + Scope(isStatic) + " method '" + name + "'");
            string what = "method " + type.FullName + "." + name;
            bool byNamesAlone;
            MethodBase chosen = Choose(all, typeNames, args, what, out byNamesAlone, out whatever);
            if (key != null && byNamesAlone)
            {
                if (Home.Keeps(type))
                lock (gate)
                {
                    chosenByNames[key] = chosen;
                }
            }
            return (MethodInfo)chosen;
        }

        // The constructor whose parameters accept the arguments' kinds.
        public ConstructorInfo Constructor(Type type, Arg[] args)
        {
            List<MethodBase> all = new List<MethodBase>(Overloads(type, null, false));
            if (all.Count == 0)
                throw new AgentException(ErrorCode.MemberNotFound, "type " + type.FullName + " has no public constructor");
            bool byNamesAlone, whatever;
            return (ConstructorInfo)Choose(all, null, args, "constructor of " + type.FullName, out byNamesAlone,
                                           out whatever);
        }

        // `sole`: only one candidate was left to try the arguments on, so the choice did
        // not depend on them (they may still fail to convert).
        private MethodBase Choose(List<MethodBase> all, string[] typeNames, Arg[] args, string what,
                                  out bool byNamesAlone, out bool sole)
        {
            byNamesAlone = false;
            sole = false;
            List<MethodBase> fit = all.FindAll(m => Takes(m, args.Length));
            if (typeNames != null)
            {
                List<MethodBase> named = fit.FindAll(m => NamesMatch(m, typeNames, true));
                if (named.Count == 0) named = fit.FindAll(m => NamesMatch(m, typeNames, false));
                if (named.Count == 0)
                    throw new AgentException(ErrorCode.NoMatchingOverload,
                        "no overload of " + what + " takes (" + string.Join(", ", Shown(typeNames)) + ")");
                if (named.Count == 1)
                {
                    byNamesAlone = true;
                    sole = true;
                    return named[0];
                }
                fit = named;
            }
            sole = fit.Count == 1;

            MethodBase best = null;
            int bestCost = int.MaxValue;
            bool tie = false;
            foreach (MethodBase m in fit)
            {
                int total;
                if (!Accepts(m, args, out total)) continue;
                if (total < bestCost)
                {
                    best = m;
                    bestCost = total;
                    tie = false;
                }
                else if (total == bestCost)
                {
                    tie = true;
                }
            }
            if (best == null)
                throw new AgentException(ErrorCode.NoMatchingOverload,
                    "no " + what + " accepts (" + Kinds(args) + ")");
            if (tie)
                throw new AgentException(ErrorCode.NoMatchingOverload,
                    "more than one " + what + " accepts (" + Kinds(args) + "); name the parameter types");
            return best;
        }

        private static IEnumerable<string> Shown(string[] names)
        {
            foreach (string n in names) yield return n ?? "any";
        }

        // The element type of a method's params parameter (its last, marked so); null
        // when it has none.
        private static Type ParamsElement(ParameterInfo[] ps)
        {
            if (ps.Length == 0) return null;
            ParameterInfo last = ps[ps.Length - 1];
            Type t = last.ParameterType;
            if (!t.IsArray || t.IsByRef || !last.IsDefined(typeof(ParamArrayAttribute), false)) return null;
            return t.GetElementType();
        }

        // Whether `m` can take `count` arguments: as many as it has parameters, or, with a
        // params parameter, its elements as separate arguments after the others.
        private static bool Takes(MethodBase m, int count)
        {
            ParameterInfo[] ps = m.GetParameters();
            return ps.Length == count || (count >= ps.Length - 1 && ParamsElement(ps) != null);
        }

        // Whether a call of `m` with `args` passes the params parameter's elements one by
        // one: when the count says so, or when the last argument is no array for it (as C#
        // prefers the array when it is one).
        private static bool Expands(MethodBase m, ParameterInfo[] ps, Arg[] args)
        {
            if (ParamsElement(ps) == null) return false;
            if (args.Length != ps.Length) return true;
            object value;
            int cost;
            string why;
            return !TryArgument(ps[ps.Length - 1], args[args.Length - 1], out value, out cost, out why);
        }

        // A type name for argument `i`: the parameter's type, or for a params parameter
        // also its element type.
        private static bool NamesMatch(MethodBase m, string[] typeNames, bool strictRef)
        {
            ParameterInfo[] ps = m.GetParameters();
            Type element = ParamsElement(ps);
            for (int i = 0; i < typeNames.Length; i++)
            {
                if (typeNames[i] == null) continue;
                bool inParams = element != null && i >= ps.Length - 1;
                if (i < ps.Length && Types.NameMatches(typeNames[i], ps[i].ParameterType, strictRef)) continue;
                if (inParams && Types.NameMatches(typeNames[i], element, strictRef)) continue;
                return false;
            }
            return true;
        }

        // Passing elements one by one counts against a method as little as possible, so
        // that between two that take the arguments alike the one without wins.
        private const int Expanded = 1;

        private static bool Accepts(MethodBase m, Arg[] args, out int total)
        {
            total = 0;
            ParameterInfo[] ps = m.GetParameters();
            bool expands = Expands(m, ps, args);
            int fixedCount = expands ? ps.Length - 1 : ps.Length;
            for (int i = 0; i < fixedCount; i++)
            {
                object value;
                int cost;
                string why;
                if (!TryArgument(ps[i], args[i], out value, out cost, out why)) return false;
                total += cost;
            }
            if (!expands) return true;
            Type element = ParamsElement(ps);
            for (int i = fixedCount; i < args.Length; i++)
            {
                object value;
                int cost;
                string why;
                if (!Conversion.TryConvert(args[i], element, out value, out cost, out why)) return false;
                total += cost;
            }
            total += Expanded;
            return true;
        }

        private static bool IsOutOnly(ParameterInfo p)
        {
            return p.ParameterType.IsByRef && p.IsOut && !p.IsIn;
        }

        // Costs that keep a by-value overload ahead of a by-ref one for the same value,
        // and let an Empty argument choose an out parameter.
        private const int ByRef = 1;
        private const int NullToRef = 2;
        private const int ValueToOut = 7;

        // An argument for a parameter. An out parameter ignores what the host passed,
        // and a ref parameter of a value type takes a null as the type's default.
        private static bool TryArgument(ParameterInfo p, Arg a, out object value, out int cost, out string why)
        {
            Type t = p.ParameterType;
            if (t.IsByRef && (IsOutOnly(p) || a.IsNull))
            {
                Type element = t.GetElementType();
                value = element.IsValueType ? Activator.CreateInstance(element) : null;
                cost = IsOutOnly(p) ? (a.Kind == Kind.Empty ? 0 : ValueToOut) : NullToRef;
                why = null;
                return true;
            }
            bool ok = Conversion.TryConvert(a, t, out value, out cost, out why);
            if (t.IsByRef) cost += ByRef;
            return ok;
        }

        // The argument array for a chosen member; a value that does not convert is a
        // conversion failure naming its position.
        public static object[] Arguments(MethodBase m, Arg[] args)
        {
            ParameterInfo[] ps = m.GetParameters();
            object[] values = new object[ps.Length];
            bool expands = Expands(m, ps, args);
            int fixedCount = expands ? ps.Length - 1 : ps.Length;
            for (int i = 0; i < fixedCount; i++)
            {
                int cost;
                string why;
                if (!TryArgument(ps[i], args[i], out values[i], out cost, out why))
                    throw new AgentException(ErrorCode.ConversionFailed,
                        "argument " + (i + 1) + " (" + ps[i].Name + "): " +
                        (why ?? args[i].Describe() + " cannot become " + Plain(ps[i].ParameterType).FullName));
            }
            if (expands)
            {
                Type element = ParamsElement(ps);
                Array elements = Array.CreateInstance(element, args.Length - fixedCount);
                for (int i = fixedCount; i < args.Length; i++)
                {
                    object value = Conversion.Convert(args[i], element,
                        "argument " + (i + 1) + " (" + ps[ps.Length - 1].Name + ", element " + (i - fixedCount) + ")");
                    elements.SetValue(value, i - fixedCount);
                }
                values[ps.Length - 1] = elements;
            }
            return values;
        }

        private static Type Plain(Type t)
        {
            return t.IsByRef ? t.GetElementType() : t;
        }

        private static string Kinds(Arg[] args)
        {
            StringBuilder b = new StringBuilder();
            foreach (Arg a in args)
            {
                if (b.Length > 0) b.Append(", ");
                b.Append(a.Describe());
            }
            return b.ToString();
        }

        // A public property without index parameters. `typeName`, when given, chooses
        // among same-named properties and is ignored when it matches none of them.
        public PropertyInfo Property(Type type, string name, bool isStatic, string typeName)
        {
            Tuple<Type, string> key = Tuple.Create(type, name + "|" + isStatic + "|" + typeName);
            lock (gate)
            {
                PropertyInfo cached;
                if (properties.TryGetValue(key, out cached)) return cached;
            }
            List<PropertyInfo> found = new List<PropertyInfo>();
            foreach (PropertyInfo p in type.GetProperties(Flags(isStatic)))
                if (p.Name == name && p.GetIndexParameters().Length == 0) found.Add(p);
            if (found.Count == 0)
                throw new AgentException(ErrorCode.MemberNotFound,
                    "type " + type.FullName + " has no public " + Scope(isStatic) + " property '" + name + "'");
            if (typeName != null)
            {
                List<PropertyInfo> typed = found.FindAll(p => Types.NameMatches(typeName, p.PropertyType, false));
                if (typed.Count > 0) found = typed;
            }
            found = found.FindAll(p => !found.Exists(q => q.DeclaringType.IsSubclassOf(p.DeclaringType)));
            if (found.Count != 1)
                throw new AgentException(ErrorCode.NoMatchingOverload,
                    "more than one property " + type.FullName + "." + name + "; name its type");
            if (Home.Keeps(type))
            lock (gate)
            {
                properties[key] = found[0];
            }
            return found[0];
        }

        // A public field; one in a derived class hides a same-named one of a base.
        public FieldInfo Field(Type type, string name, bool isStatic)
        {
            Tuple<Type, string> key = Tuple.Create(type, name + "|" + isStatic);
            lock (gate)
            {
                FieldInfo cached;
                if (fields.TryGetValue(key, out cached)) return cached;
            }
            List<FieldInfo> found = new List<FieldInfo>();
            foreach (FieldInfo f in type.GetFields(Flags(isStatic)))
                if (f.Name == name) found.Add(f);
            found = found.FindAll(f => !found.Exists(g => g.DeclaringType.IsSubclassOf(f.DeclaringType)));
            if (found.Count == 0)
                throw new AgentException(ErrorCode.MemberNotFound,
                    "type " + type.FullName + " has no public " + Scope(isStatic) + " field '" + name + "'");
            if (Home.Keeps(type))
            lock (gate)
            {
                fields[key] = found[0];
            }
            return found[0];
        }
    }
}

// Host values to .NET objects and back.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Halyard
{
    // A host value read in: its text decoded and its handle looked up, so that choosing
    // an overload can try it against several parameter types.
    internal sealed class Arg
    {
        public int Kind;
        public int I32;
        public double F64;
        public string Text;
        public object Obj;

        public static Arg Read(HalyardValue v, ObjectTable table, ValueLabel what)
        {
            Arg a = new Arg();
            a.Kind = v.Kind;
            switch (v.Kind)
            {
                case Halyard.Kind.Empty:
                    break;
                case Halyard.Kind.Int32:
                case Halyard.Kind.Boolean:
                    a.I32 = v.I32;
                    break;
                case Halyard.Kind.Double:
                    a.F64 = v.F64;
                    break;
                case Halyard.Kind.String:
                    a.Text = HostData.Text(v.Text, what);
                    break;
                case Halyard.Kind.Object:
                    a.I32 = v.I32;
                    a.Obj = table.Get(v.I32);
                    break;
                default:
                    throw new AgentException(ErrorCode.BadArgument, what + " has unknown kind " + v.Kind);
            }
            return a;
        }

        // Null as a .NET value: nothing, a null text, or the handle 0.
        public bool IsNull
        {
            get
            {
                return Kind == Halyard.Kind.Empty || (Kind == Halyard.Kind.String && Text == null)
                       || (Kind == Halyard.Kind.Object && Obj == null);
            }
        }

        // The kind's own .NET value: int, double, bool, string or the object.
        public object Natural()
        {
            switch (Kind)
            {
                case Halyard.Kind.Int32: return I32;
                case Halyard.Kind.Double: return F64;
                case Halyard.Kind.Boolean: return I32 != 0;
                case Halyard.Kind.String: return Text;
                case Halyard.Kind.Object: return Obj;
                default: return null;
            }
        }

        public string Describe()
        {
            switch (Kind)
            {
                case Halyard.Kind.Int32: return "Int32 " + I32.ToString(CultureInfo.InvariantCulture);
                case Halyard.Kind.Double: return "Double " + F64.ToString("R", CultureInfo.InvariantCulture);
                case Halyard.Kind.Boolean: return "Boolean " + (I32 != 0 ? "true" : "false");
                case Halyard.Kind.String: return Text == null ? "null String" : "String";
                case Halyard.Kind.Object: return Obj == null ? "null Object" : "Object of " + Obj.GetType().FullName;
                default: return "Empty";
            }
        }
    }

    internal static class Conversion
    {
        // How well an argument fits a parameter type: lower is closer. Costs decide
        // between overloads when they are chosen by argument kinds.
        private const int Exact = 0;
        private const int Widening = 1;
        private const int ToFloating = 2;
        private const int Narrowing = 3;
        private const int ToEnum = 4;
        private const int ToBase = 6;  // object, ValueType, an interface of the value
        private const int NullToReference = 1;  // null fits every reference type alike

        // Converts `a` to `type` (a by-ref type means its element type). Returns false
        // when the kind does not fit the type at all; a value out of the type's range
        // also fails, with `why` saying so.
        public static bool TryConvert(Arg a, Type type, out object value, out int cost, out string why)
        {
            value = null;
            cost = Exact;
            why = null;
            if (type.IsByRef) type = type.GetElementType();
            Type nullableOf = Nullable.GetUnderlyingType(type);
            Type t = nullableOf ?? type;

            if (a.IsNull)
            {
                if (type.IsValueType && nullableOf == null)
                {
                    why = "a null value cannot become " + type.FullName;
                    return false;
                }
                // A null text prefers a string parameter.
                cost = a.Kind == Kind.String && t != typeof(string) ? ToBase : NullToReference;
                return true;
            }

            try
            {
                switch (a.Kind)
                {
                    case Kind.Int32:
                        return FromInt32(a.I32, t, out value, out cost);
                    case Kind.Double:
                        return FromDouble(a.F64, t, out value, out cost);
                    case Kind.Boolean:
                        if (t == typeof(bool)) { value = a.I32 != 0; return true; }
                        return Base(a.I32 != 0, t, out value, out cost);
                    case Kind.String:
                        if (t == typeof(string)) { value = a.Text; return true; }
                        if (t == typeof(char))
                        {
                            cost = Narrowing;
                            if (a.Text.Length != 1)
                            {
                                why = "a Char needs a text of exactly one character";
                                return false;
                            }
                            value = a.Text[0];
                            return true;
                        }
                        return Base(a.Text, t, out value, out cost);
                    case Kind.Object:
                        if (!type.IsInstanceOfType(a.Obj) && !t.IsInstanceOfType(a.Obj)) return false;
                        value = a.Obj;
                        cost = Distance(a.Obj.GetType(), t);
                        return true;
                }
            }
            catch (OverflowException)
            {
                why = a.Describe() + " is out of the range of " + type.FullName;
                value = null;
                return false;
            }
            return false;
        }

        // As TryConvert, failing with a conversion error.
        public static object Convert(Arg a, Type type, string what)
        {
            object value;
            int cost;
            string why;
            if (TryConvert(a, type, out value, out cost, out why)) return value;
            throw new AgentException(ErrorCode.ConversionFailed,
                what + ": " + (why ?? a.Describe() + " cannot become " + Plain(type).FullName));
        }

        private static Type Plain(Type t)
        {
            return t.IsByRef ? t.GetElementType() : t;
        }

        private static bool FromInt32(int i, Type t, out object value, out int cost)
        {
            cost = Exact;
            value = null;
            if (t == typeof(int)) { value = i; return true; }
            if (t.IsEnum)
            {
                cost = ToEnum;
                // Checked against the enumeration's own width: Enum.ToObject would wrap.
                value = Enum.ToObject(t, System.Convert.ChangeType(i, Enum.GetUnderlyingType(t), CultureInfo.InvariantCulture));
                return true;
            }
            switch (Type.GetTypeCode(t))
            {
                case TypeCode.Int64: cost = Widening; value = (long)i; return true;
                case TypeCode.Double: cost = ToFloating; value = (double)i; return true;
                case TypeCode.Single: cost = ToFloating; value = (float)i; return true;
                case TypeCode.Decimal: cost = ToFloating; value = (decimal)i; return true;
                case TypeCode.SByte: cost = Narrowing; value = checked((sbyte)i); return true;
                case TypeCode.Byte: cost = Narrowing; value = checked((byte)i); return true;
                case TypeCode.Int16: cost = Narrowing; value = checked((short)i); return true;
                case TypeCode.UInt16: cost = Narrowing; value = checked((ushort)i); return true;
                case TypeCode.UInt32: cost = Narrowing; value = checked((uint)i); return true;
                case TypeCode.UInt64: cost = Narrowing; value = checked((ulong)i); return true;
                case TypeCode.Char: cost = Narrowing; value = checked((char)i); return true;
            }
            return Base(i, t, out value, out cost);
        }

        private static bool FromDouble(double d, Type t, out object value, out int cost)
        {
            cost = Exact;
            value = null;
            switch (Type.GetTypeCode(t))
            {
                case TypeCode.Double:
                    value = d;
                    return true;
                case TypeCode.Single:
                    cost = Widening;
                    if (!double.IsInfinity(d) && !double.IsNaN(d) && Math.Abs(d) > float.MaxValue)
                        throw new OverflowException();
                    value = (float)d;
                    return true;
                case TypeCode.Decimal:
                    cost = ToFloating;
                    value = (decimal)d;  // throws OverflowException out of range and for NaN
                    return true;
            }
            return Base(d, t, out value, out cost);
        }

        // The value itself, for a parameter of a type it derives from or implements.
        private static bool Base(object natural, Type t, out object value, out int cost)
        {
            cost = ToBase;
            value = null;
            if (!t.IsInstanceOfType(natural)) return false;
            value = natural;
            return true;
        }

        // Steps from an object's class up to the parameter type; interfaces and object
        // come after every class.
        private static int Distance(Type from, Type to)
        {
            if (from == to) return Exact;
            if (to == typeof(object)) return 40;
            if (to.IsInterface) return 30;
            int steps = 0;
            for (Type t = from; t != null && t != to; t = t.BaseType) steps++;
            return Math.Min(steps, 29);
        }

        // A host value of the kind named, from a .NET object (ConvertToVelkType).
        public static HalyardValue ToKind(object o, int kind, Outputs outputs)
        {
            HalyardValue v = HalyardValue.Of(kind);
            switch (kind)
            {
                case Kind.Int32:
                    v.I32 = ToInt32(o);
                    return v;
                case Kind.Double:
                    v.F64 = ToDouble(o);
                    return v;
                case Kind.Boolean:
                    if (!(o is bool)) throw CannotBecome(o, kind);
                    v.I32 = (bool)o ? 1 : 0;
                    return v;
                case Kind.String:
                    if (o is char) o = o.ToString();
                    if (o != null && !(o is string)) throw CannotBecome(o, kind);
                    v.Text = outputs.Text((string)o);
                    return v;
                case Kind.Object:
                    v.I32 = outputs.Handle(o);
                    return v;
                default:
                    throw new AgentException(ErrorCode.BadArgument, "unknown host type kind " + kind);
            }
        }

        private static int ToInt32(object o)
        {
            if (o is int) return (int)o;
            if (o is char) return (char)o;
            if (o == null || o is bool) throw CannotBecome(o, Kind.Int32);
            Type t = o.GetType();
            if (t.IsEnum) o = System.Convert.ChangeType(o, Enum.GetUnderlyingType(t), CultureInfo.InvariantCulture);
            switch (Type.GetTypeCode(o.GetType()))
            {
                case TypeCode.SByte:
                case TypeCode.Byte:
                case TypeCode.Int16:
                case TypeCode.UInt16:
                case TypeCode.Int32:
                case TypeCode.UInt32:
                case TypeCode.Int64:
                case TypeCode.UInt64:
                    try
                    {
                        return System.Convert.ToInt32(o, CultureInfo.InvariantCulture);
                    }
                    catch (OverflowException)
                    {
                        throw new AgentException(ErrorCode.ConversionFailed,
                            "the value " + o + " of " + t.FullName + " is out of the range of Int32");
                    }
            }
            throw CannotBecome(o, Kind.Int32);
        }

        private static double ToDouble(object o)
        {
            if (o != null && !(o is bool) && !(o is char) && !o.GetType().IsEnum)
            {
                switch (Type.GetTypeCode(o.GetType()))
                {
                    case TypeCode.SByte:
                    case TypeCode.Byte:
                    case TypeCode.Int16:
                    case TypeCode.UInt16:
                    case TypeCode.Int32:
                    case TypeCode.UInt32:
                    case TypeCode.Int64:
                    case TypeCode.UInt64:
                    case TypeCode.Single:
                    case TypeCode.Double:
                    case TypeCode.Decimal:
                        return System.Convert.ToDouble(o, CultureInfo.InvariantCulture);
                }
            }
            throw CannotBecome(o, Kind.Double);
        }

        private static AgentException CannotBecome(object o, int kind)
        {
            string what = o == null ? "a null object" : "an object of " + o.GetType().FullName;
            return new AgentException(ErrorCode.ConversionFailed, what + " cannot become " + Kind.Name(kind));
        }
    }

    // Results on their way to the host. Texts and handles made for them are released
    // again if the operation fails before it has written them all, so that a failure
    // leaves nothing behind for the host to free.
    internal sealed class Outputs
    {
        private readonly ObjectTable table;
        private readonly List<IntPtr> texts = new List<IntPtr>();
        private readonly List<int> handles = new List<int>();

        public Outputs(ObjectTable table)
        {
            this.table = table;
        }

        public IntPtr Text(string s)
        {
            IntPtr p = HostData.NewText(s);
            if (p != IntPtr.Zero) texts.Add(p);
            return p;
        }

        public int Handle(object o)
        {
            int id = table.Add(o);
            if (id != 0) handles.Add(id);
            return id;
        }

        // A result as the host receives it: int, double, bool and string as themselves,
        // null as Empty, anything else as a new object handle.
        public HalyardValue Value(object o)
        {
            IntPtr text;
            int handle;
            HalyardValue v = Make(o, table, out text, out handle);
            if (text != IntPtr.Zero) texts.Add(text);
            if (handle != 0) handles.Add(handle);
            return v;
        }

        // The value for `o`, with the text or handle it made (if any), which the caller
        // must release should the value not reach the host.
        public static HalyardValue Make(object o, ObjectTable table, out IntPtr text, out int handle)
        {
            text = IntPtr.Zero;
            handle = 0;
            if (o == null) return HalyardValue.Of(Kind.Empty);
            HalyardValue v;
            if (o is int)
            {
                v = HalyardValue.Of(Kind.Int32);
                v.I32 = (int)o;
            }
            else if (o is double)
            {
                v = HalyardValue.Of(Kind.Double);
                v.F64 = (double)o;
            }
            else if (o is bool)
            {
                v = HalyardValue.Of(Kind.Boolean);
                v.I32 = (bool)o ? 1 : 0;
            }
            else if (o is string)
            {
                v = HalyardValue.Of(Kind.String);
                v.Text = text = HostData.NewText((string)o);
            }
            else
            {
                v = HalyardValue.Of(Kind.Object);
                v.I32 = handle = table.Add(o);
            }
            return v;
        }

        // Everything was written: the host owns it now.
        public void Commit()
        {
            texts.Clear();
            handles.Clear();
        }

        public void Rollback()
        {
            foreach (IntPtr p in texts) HostData.FreeText(p);
            foreach (int id in handles) table.Remove(id);
            Commit();
        }
    }
}

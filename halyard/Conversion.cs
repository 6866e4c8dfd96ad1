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
        public long I64;
        public double F64;
        public string Text;
        public object Obj;
        public Array Items;      // an Array's elements, as their kind's natural .NET array
        public int ElementKind;  // an Array's element kind (Empty for a null array)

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
                case Halyard.Kind.Int64:
                    a.I64 = v.I64;
                    break;
                case Halyard.Kind.Array:
                    a.Items = HostArrays.Read(v.Array, table, what, out a.ElementKind);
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
                       || (Kind == Halyard.Kind.Object && Obj == null)
                       || (Kind == Halyard.Kind.Array && Items == null);
            }
        }

        // The kind's own .NET value: int, long, double, bool, string, the object, or an
        // int[], long[], double[], bool[], string[] or object[].
        public object Natural()
        {
            switch (Kind)
            {
                case Halyard.Kind.Int32: return I32;
                case Halyard.Kind.Int64: return I64;
                case Halyard.Kind.Array: return Items;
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
                case Halyard.Kind.Int64: return "Int64 " + I64.ToString(CultureInfo.InvariantCulture);
                case Halyard.Kind.Array:
                    return Items == null ? "null Array"
                                         : "Array of " + Items.Length + " " + Halyard.Kind.Name(ElementKind);
                default: return "Empty";
            }
        }
    }

    internal static class Conversion
    {
        // Element `index` of an array argument, as a value of the element kind.
        private static Arg Element(Arg array, int index)
        {
            Arg e = new Arg();
            e.Kind = array.ElementKind;
            object o = array.Items.GetValue(index);
            switch (e.Kind)
            {
                case Kind.Int32: e.I32 = (int)o; break;
                case Kind.Int64: e.I64 = (long)o; break;
                case Kind.Double: e.F64 = (double)o; break;
                case Kind.Boolean: e.I32 = (bool)o ? 1 : 0; break;
                case Kind.String: e.Text = (string)o; break;
                default: e.Obj = o; e.I32 = o == null ? 0 : 1; break;
            }
            return e;
        }

        // A stand-in element for an empty array: one that converts wherever some element
        // of the kind could, at the kind's cost.
        private static Arg Sample(int elementKind)
        {
            Arg e = new Arg();
            e.Kind = elementKind;
            if (elementKind == Kind.String) e.Text = "x";
            return e;
        }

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
                    case Kind.Int64:
                        return FromInt64(a.I64, t, out value, out cost);
                    case Kind.Array:
                        return FromArray(a, t, out value, out cost, out why);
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

        private static bool FromInt64(long l, Type t, out object value, out int cost)
        {
            cost = Exact;
            value = null;
            if (t == typeof(long)) { value = l; return true; }
            if (t.IsEnum)
            {
                cost = ToEnum;
                value = Enum.ToObject(t, System.Convert.ChangeType(l, Enum.GetUnderlyingType(t), CultureInfo.InvariantCulture));
                return true;
            }
            switch (Type.GetTypeCode(t))
            {
                case TypeCode.Double: cost = ToFloating; value = (double)l; return true;
                case TypeCode.Single: cost = ToFloating; value = (float)l; return true;
                case TypeCode.Decimal: cost = ToFloating; value = (decimal)l; return true;
                case TypeCode.Int32: cost = Narrowing; value = checked((int)l); return true;
                case TypeCode.SByte: cost = Narrowing; value = checked((sbyte)l); return true;
                case TypeCode.Byte: cost = Narrowing; value = checked((byte)l); return true;
                case TypeCode.Int16: cost = Narrowing; value = checked((short)l); return true;
                case TypeCode.UInt16: cost = Narrowing; value = checked((ushort)l); return true;
                case TypeCode.UInt32: cost = Narrowing; value = checked((uint)l); return true;
                case TypeCode.UInt64: cost = Narrowing; value = checked((ulong)l); return true;
                case TypeCode.Char: cost = Narrowing; value = checked((char)l); return true;
            }
            return Base(l, t, out value, out cost);
        }

        // An array argument: its own array for a parameter of that type, a new array of the
        // parameter's element type with every element converted (at the dearest element's
        // cost), or its own array for object, Array and the interfaces it implements.
        private static bool FromArray(Arg a, Type t, out object value, out int cost, out string why)
        {
            value = null;
            cost = Exact;
            why = null;
            Array items = a.Items;
            if (t == items.GetType())
            {
                value = items;
                return true;
            }
            Type e = t.IsArray ? t.GetElementType() : null;
            if (e != null && e.MakeArrayType() == t)
            {
                int n = items.Length;
                if (n == 0)
                {
                    object ignored;
                    if (!TryConvert(Sample(a.ElementKind), e, out ignored, out cost, out why)) return false;
                    value = Array.CreateInstance(e, 0);
                    return true;
                }
                Array converted = Array.CreateInstance(e, n);
                for (int i = 0; i < n; i++)
                {
                    Arg element = Element(a, i);
                    object v;
                    int c;
                    string w;
                    if (!TryConvert(element, e, out v, out c, out w))
                    {
                        why = "element " + i + ": " + (w ?? element.Describe() + " cannot become " + e.FullName);
                        return false;
                    }
                    converted.SetValue(v, i);
                    cost = Math.Max(cost, c);
                }
                value = converted;
                return true;
            }
            return Base(items, t, out value, out cost);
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

        // A host value of the kind named, from a .NET object (ConvertToVelkType). An
        // Array takes its elements' kind from `elementKind`; Empty there chooses the
        // kind an array result would be written with.
        public static HalyardValue ToKind(object o, int kind, int elementKind, Outputs outputs)
        {
            HalyardValue v = HalyardValue.Of(kind);
            switch (kind)
            {
                case Kind.Int64:
                    v.I64 = ToInt64(o);
                    return v;
                case Kind.Array:
                    v.Array = ToArray(o, elementKind, outputs);
                    return v;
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

        private static long ToInt64(object o)
        {
            if (o is long) return (long)o;
            return ToIntegral(o, Kind.Int64, "Int64", System.Convert.ToInt64);
        }

        // A one-dimensional array (any lower bound) as an array block of `elementKind`,
        // every element converted as ConvertToVelkType converts a single object. A null
        // object gives a null address.
        private static IntPtr ToArray(object o, int elementKind, Outputs outputs)
        {
            if (o == null) return IntPtr.Zero;
            Array a = o as Array;
            if (a == null || a.Rank != 1) throw CannotBecome(o, Kind.Array);
            if (elementKind == Kind.Empty)
            {
                elementKind = HostArrays.ResultKind(a);
                if (elementKind == Kind.Empty)
                    throw new AgentException(ErrorCode.ConversionFailed,
                        "an object of " + o.GetType().FullName + " has no natural element kind: name one");
            }
            if (!Kind.IsElement(elementKind))
                throw new AgentException(ErrorCode.BadArgument, "unknown array element kind " + elementKind);
            return outputs.NewArray(Elements(a, elementKind), elementKind);
        }

        // The elements of `a` as the natural .NET array of `kind` (object[] for Object).
        private static Array Elements(Array a, int kind)
        {
            int n = a.Length, low = a.GetLowerBound(0);
            Array result;
            switch (kind)
            {
                case Kind.Int32: if (a.GetType() == typeof(int[])) return a; result = new int[n]; break;
                case Kind.Int64: if (a.GetType() == typeof(long[])) return a; result = new long[n]; break;
                case Kind.Double: if (a.GetType() == typeof(double[])) return a; result = new double[n]; break;
                case Kind.Boolean: if (a.GetType() == typeof(bool[])) return a; result = new bool[n]; break;
                case Kind.String: if (a.GetType() == typeof(string[])) return a; result = new string[n]; break;
                default: result = new object[n]; break;
            }
            for (int i = 0; i < n; i++)
            {
                object e = a.GetValue(low + i);
                try
                {
                    switch (kind)
                    {
                        case Kind.Int32: result.SetValue(ToInt32(e), i); break;
                        case Kind.Int64: result.SetValue(ToInt64(e), i); break;
                        case Kind.Double: result.SetValue(ToDouble(e), i); break;
                        case Kind.Boolean:
                            if (!(e is bool)) throw CannotBecome(e, kind);
                            result.SetValue(e, i);
                            break;
                        case Kind.String:
                            if (e is char) e = e.ToString();
                            if (e != null && !(e is string)) throw CannotBecome(e, kind);
                            result.SetValue(e, i);
                            break;
                        default: result.SetValue(e, i); break;
                    }
                }
                catch (AgentException x)
                {
                    throw new AgentException(x.Code, "element " + i + ": " + x.Message);
                }
            }
            return result;
        }

        private static int ToInt32(object o)
        {
            if (o is int) return (int)o;
            return ToIntegral(o, Kind.Int32, "Int32", System.Convert.ToInt32);
        }

        // A char, an integer of any width or an enumeration's value, in range of the
        // target: the one rule for every integral host kind.
        private static T ToIntegral<T>(object o, int kind, string target, Func<object, IFormatProvider, T> convert)
        {
            if (o is char) return convert((int)(char)o, CultureInfo.InvariantCulture);
            if (o == null || o is bool) throw CannotBecome(o, kind);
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
                        return convert(o, CultureInfo.InvariantCulture);
                    }
                    catch (OverflowException)
                    {
                        throw new AgentException(ErrorCode.ConversionFailed,
                            "the value " + o + " of " + t.FullName + " is out of the range of " + target);
                    }
            }
            throw CannotBecome(o, kind);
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

    // What a result value holds that must be released should it not reach the host: a
    // text, a handle or an array block.
    internal struct Made
    {
        public IntPtr Text;
        public int Handle;
        public IntPtr Block;

        public void Release(ObjectTable table)
        {
            HostData.FreeText(Text);
            if (Handle != 0) table.Remove(Handle);
            if (Block != IntPtr.Zero) table.Arrays.Free(Block, table);
        }
    }

    // Results on their way to the host. Texts, handles and array blocks made for them are
    // released again if the operation fails before it has written them all, so that a
    // failure leaves nothing behind for the host to free.
    internal sealed class Outputs
    {
        private readonly ObjectTable table;
        private readonly List<IntPtr> texts = new List<IntPtr>();
        private readonly List<int> handles = new List<int>();
        private readonly List<IntPtr> blocks = new List<IntPtr>();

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

        // A new array block of `kind` holding `values` (their kind's natural array).
        public IntPtr NewArray(Array values, int kind)
        {
            IntPtr block = table.Arrays.Write(values, kind, table);
            blocks.Add(block);
            return block;
        }

        // A result as the host receives it: int, long, double, bool and string as
        // themselves, uint and ulong (within range) as Int64, null as Empty, a vector of
        // those (or of references) as an Array, anything else as a new object handle.
        public HalyardValue Value(object o)
        {
            Made made;
            HalyardValue v = Make(o, table, out made);
            if (made.Text != IntPtr.Zero) texts.Add(made.Text);
            if (made.Handle != 0) handles.Add(made.Handle);
            if (made.Block != IntPtr.Zero) blocks.Add(made.Block);
            return v;
        }

        // The value for `o`, with what it made (if anything), which the caller must
        // release should the value not reach the host.
        public static HalyardValue Make(object o, ObjectTable table, out Made made)
        {
            made = new Made();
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
                v.Text = made.Text = HostData.NewText((string)o);
            }
            else if (o is long || o is uint || (o is ulong && (ulong)o <= long.MaxValue))
            {
                v = HalyardValue.Of(Kind.Int64);
                v.I64 = o is long ? (long)o : o is uint ? (uint)o : (long)(ulong)o;
            }
            else
            {
                Array a = o as Array;
                int kind = a == null ? Kind.Empty : HostArrays.ResultKind(a);
                if (kind != Kind.Empty)
                {
                    if (a.GetType() == typeof(uint[]) || a.GetType() == typeof(ulong[]))
                    {
                        long[] wide = new long[a.Length];
                        for (int i = 0; i < wide.Length; i++) wide[i] = System.Convert.ToInt64(a.GetValue(i));
                        a = wide;
                    }
                    v = HalyardValue.Of(Kind.Array);
                    v.Array = made.Block = table.Arrays.Write(a, kind, table);
                }
                else
                {
                    v = HalyardValue.Of(Kind.Object);
                    v.I32 = made.Handle = table.Add(o);
                }
            }
            return v;
        }

        // Everything was written: the host owns it now.
        public void Commit()
        {
            texts.Clear();
            handles.Clear();
            blocks.Clear();
        }

        public void Rollback()
        {
            foreach (IntPtr p in texts) HostData.FreeText(p);
            foreach (int id in handles) table.Remove(id);
            foreach (IntPtr b in blocks) table.Arrays.Free(b, table);
            Commit();
        }
    }
}

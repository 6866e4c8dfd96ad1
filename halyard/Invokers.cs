// Compiled calls. For a method chosen before and the kinds of the host values it is
// given, a small method made at run time reads the values, converts them as the
// general path does (the same range checks) and calls the method directly: no
// argument array, no boxing of the arguments, no reflective invoke. Whatever it does
// not cover is left to the general path, which also reports every error: an argument
// the compiled call cannot convert makes it give up before the method runs.
using System;
using System.Runtime.CompilerServices;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.InteropServices;

namespace Halyard
{
    // Calls the method with the values at `args` and writes the result to `results`
    // (when not null). False when an argument did not convert: the method has not run
    // and nothing was written. What the method throws arrives wrapped, as reflection
    // wraps it.
    internal delegate bool Invoker(object target, IntPtr args, IntPtr results);

    // What a compiled call reaches beyond its arguments.
    internal sealed class InvokerState
    {
        public ObjectTable Table;
        public Type[] Parameters;
        public Type[] Underlying;  // of a Nullable<T> parameter T, else the parameter type
    }

    internal static unsafe class Invokers
    {
        private const int ValueSize = 16;   // one HalyardValue
        private const int UnionOffset = 8;  // its i32 / f64 / text

        // The most arguments whose kinds fit one signature (3 bits each).
        public const int MaxParameters = 21;

        // The kinds of `count` host values as one number; false for a kind the compiled
        // calls do not know (the general path reports it).
        public static bool Signature(IntPtr args, int count, out ulong signature)
        {
            signature = 0;
            if (count > MaxParameters) return false;
            HalyardValue* v = (HalyardValue*)args;
            for (int i = 0; i < count; i++)
            {
                int kind = v[i].Kind;
                if ((uint)kind > Kind.Array) return false;
                signature |= (ulong)kind << (3 * i);
            }
            return true;
        }

        public static int KindAt(ulong signature, int index)
        {
            return (int)((signature >> (3 * index)) & 7);
        }

        // Whether a method can be compiled at all, whatever its arguments.
        public static bool Covers(MethodInfo m)
        {
            if (m.ContainsGenericParameters || (m.CallingConvention & CallingConventions.VarArgs) != 0) return false;
            Type r = m.ReturnType;
            if (r.IsByRef || r.IsPointer) return false;
            // An instance method of a structure works on the boxed copy: left to reflection.
            if (!m.IsStatic && m.DeclaringType.IsValueType) return false;
            foreach (ParameterInfo p in m.GetParameters())
            {
                if (p.ParameterType.IsByRef || p.ParameterType.IsPointer) return false;
                // Whether a params parameter takes its elements one by one depends on the
                // arguments: left to the general path.
                if (p.IsDefined(typeof(ParamArrayAttribute), false)) return false;
            }
            return true;
        }

        // The compiled call of `m` for arguments of the kinds in `signature`; null when
        // some argument of such a kind can never convert to its parameter, or the method
        // is not covered.
        public static Invoker Compile(MethodInfo m, ulong signature, ObjectTable table)
        {
            if (!Covers(m)) return null;
            ParameterInfo[] ps = m.GetParameters();
            InvokerState state = new InvokerState();
            state.Table = table;
            state.Parameters = new Type[ps.Length];
            state.Underlying = new Type[ps.Length];
            for (int i = 0; i < ps.Length; i++)
            {
                state.Parameters[i] = ps[i].ParameterType;
                state.Underlying[i] = Nullable.GetUnderlyingType(ps[i].ParameterType) ?? ps[i].ParameterType;
            }
            for (int i = 0; i < ps.Length; i++)
                if (!Converts(KindAt(signature, i), state.Parameters[i], state.Underlying[i])) return null;

            DynamicMethod dm = new DynamicMethod("Halyard.Call." + m.Name, typeof(bool),
                new Type[] { typeof(InvokerState), typeof(object), typeof(IntPtr), typeof(IntPtr) },
                typeof(Invokers), true);
            ILGenerator il = dm.GetILGenerator();
            LocalBuilder[] values = new LocalBuilder[ps.Length];
            for (int i = 0; i < ps.Length; i++) values[i] = il.DeclareLocal(state.Parameters[i]);
            LocalBuilder converted = il.DeclareLocal(typeof(bool));
            Type returns = m.ReturnType;
            LocalBuilder result = returns == typeof(void) ? null : il.DeclareLocal(returns);

            // Every argument, before anything runs; any failure gives up. Arguments that
            // are only read and widened cannot fail, and need no handler.
            bool plain = true;
            for (int i = 0; i < ps.Length; i++)
                plain = plain && CannotFail(KindAt(signature, i), state.Parameters[i], state.Underlying[i]);
            if (plain)
            {
                for (int i = 0; i < ps.Length; i++)
                    EmitArgument(il, i, KindAt(signature, i), state.Parameters[i], state.Underlying[i], values[i]);
            }
            else
            {
                il.BeginExceptionBlock();
                for (int i = 0; i < ps.Length; i++)
                    EmitArgument(il, i, KindAt(signature, i), state.Parameters[i], state.Underlying[i], values[i]);
                il.Emit(OpCodes.Ldc_I4_1);
                il.Emit(OpCodes.Stloc, converted);
                il.BeginCatchBlock(typeof(Exception));
                il.Emit(OpCodes.Pop);
                il.EndExceptionBlock();
                Label call = il.DefineLabel();
                il.Emit(OpCodes.Ldloc, converted);
                il.Emit(OpCodes.Brtrue, call);
                il.Emit(OpCodes.Ldc_I4_0);
                il.Emit(OpCodes.Ret);
                il.MarkLabel(call);
            }

            // The call itself: what it throws is the target's own failure.
            il.BeginExceptionBlock();
            if (!m.IsStatic)
            {
                il.Emit(OpCodes.Ldarg_1);
                il.Emit(OpCodes.Castclass, m.DeclaringType);
            }
            for (int i = 0; i < ps.Length; i++) il.Emit(OpCodes.Ldloc, values[i]);
            il.Emit(m.IsStatic ? OpCodes.Call : OpCodes.Callvirt, m);
            if (result != null) il.Emit(OpCodes.Stloc, result);
            il.BeginCatchBlock(typeof(Exception));
            il.Emit(OpCodes.Newobj, typeof(TargetInvocationException).GetConstructor(new Type[] { typeof(Exception) }));
            il.Emit(OpCodes.Throw);
            il.EndExceptionBlock();

            // The result, as the general path writes it.
            il.Emit(OpCodes.Ldarg_3);
            il.Emit(OpCodes.Ldc_I4, ps.Length);
            if (returns == typeof(void))
            {
                il.Emit(OpCodes.Call, Helper("WriteEmpty"));
            }
            else if (returns == typeof(int) || returns == typeof(double) || returns == typeof(bool)
                     || returns == typeof(long))
            {
                il.Emit(OpCodes.Ldloc, result);
                il.Emit(OpCodes.Call, typeof(Invokers).GetMethod("Write", BindingFlags.Static | BindingFlags.NonPublic,
                    null, new Type[] { typeof(IntPtr), typeof(int), returns }, null));
            }
            else
            {
                il.Emit(OpCodes.Ldloc, result);
                if (returns.IsValueType) il.Emit(OpCodes.Box, returns);
                il.Emit(OpCodes.Ldarg_0);
                il.Emit(OpCodes.Call, Helper("WriteObject"));
            }
            il.Emit(OpCodes.Ldc_I4_1);
            il.Emit(OpCodes.Ret);
            return (Invoker)dm.CreateDelegate(typeof(Invoker), state);
        }

        private static MethodInfo Helper(string name)
        {
            return typeof(Invokers).GetMethod(name, BindingFlags.Static | BindingFlags.NonPublic);
        }

        // Whether a value of `kind` can ever convert to parameter type `p` (by value; `t`
        // is its underlying type), by the same rules as Conversion.TryConvert. Only
        // conversions the emitted code below performs are listed.
        private static bool Converts(int kind, Type p, Type t)
        {
            bool takesNull = !p.IsValueType || t != p;
            switch (kind)
            {
                case Kind.Empty:
                    return takesNull;
                case Kind.Int32:
                    return FromInt32(t) != null || t == typeof(decimal) || t.IsAssignableFrom(typeof(int));
                case Kind.Int64:
                    return FromInt64(t) != null || t == typeof(decimal) || t.IsAssignableFrom(typeof(long));
                case Kind.Array:
                    return takesNull;  // converted by the general rules, in a helper
                case Kind.Double:
                    return t == typeof(double) || t == typeof(float) || t == typeof(decimal)
                           || t.IsAssignableFrom(typeof(double));
                case Kind.Boolean:
                    return t == typeof(bool) || t.IsAssignableFrom(typeof(bool));
                case Kind.String:
                    return takesNull || t == typeof(char);
                case Kind.Object:
                    return true;
                default:
                    return false;
            }
        }

        // The opcode that takes an int, or a long, to `t` as TryConvert does (checked where
        // it checks); null for none, and Nop for the source type itself. Enumerations are
        // checked against their own width.
        private static OpCode? FromInt32(Type t) { return FromInteger(t, false); }
        private static OpCode? FromInt64(Type t) { return FromInteger(t, true); }

        private static OpCode? FromInteger(Type t, bool fromLong)
        {
            if (t.IsEnum)
            {
                Type u = Enum.GetUnderlyingType(t);
                if (u == typeof(char) || u == typeof(bool)) return null;
                t = u;
            }
            else if (t == typeof(decimal))
            {
                return null;  // handled apart: a call, not an opcode
            }
            if (t == typeof(int)) return fromLong ? OpCodes.Conv_Ovf_I4 : OpCodes.Nop;
            if (t == typeof(long)) return fromLong ? OpCodes.Nop : OpCodes.Conv_I8;
            if (t == typeof(double)) return OpCodes.Conv_R8;
            if (t == typeof(float)) return OpCodes.Conv_R4;
            if (t == typeof(sbyte)) return OpCodes.Conv_Ovf_I1;
            if (t == typeof(byte)) return OpCodes.Conv_Ovf_U1;
            if (t == typeof(short)) return OpCodes.Conv_Ovf_I2;
            if (t == typeof(ushort) || t == typeof(char)) return OpCodes.Conv_Ovf_U2;
            if (t == typeof(uint)) return OpCodes.Conv_Ovf_U4;
            if (t == typeof(ulong)) return OpCodes.Conv_Ovf_U8;
            return null;
        }

        // Whether EmitArgument's code for a value of `kind` to parameter type `p` (`t` its
        // underlying type) can never throw: it reads the value and at most widens it,
        // without a check, a helper or an allocation.
        private static bool CannotFail(int kind, Type p, Type t)
        {
            if (t != p) return false;  // a Nullable<T> parameter: left as it is
            switch (kind)
            {
                case Kind.Empty:
                    return true;
                case Kind.Int32:
                    return t == typeof(int) || t == typeof(long) || t == typeof(double) || t == typeof(float);
                case Kind.Int64:
                    return t == typeof(long) || t == typeof(double) || t == typeof(float);
                case Kind.Double:
                    return t == typeof(double);
                case Kind.Boolean:
                    return t == typeof(bool);
                default:
                    return false;
            }
        }

        // Pushes the address of union field of argument `index`.
        private static void EmitUnionAddress(ILGenerator il, int index)
        {
            il.Emit(OpCodes.Ldarg_2);
            il.Emit(OpCodes.Ldc_I4, index * ValueSize + UnionOffset);
            il.Emit(OpCodes.Add);
        }

        // Reads argument `index` of `kind`, converts it to `p` and stores it in `local`.
        // A value out of range throws (OverflowException, or Miss from a helper).
        private static void EmitArgument(ILGenerator il, int index, int kind, Type p, Type t, LocalBuilder local)
        {
            bool nullable = t != p;
            switch (kind)
            {
                case Kind.Empty:
                    EmitNull(il, p, local);
                    return;

                case Kind.Int32:
                {
                    EmitUnionAddress(il, index);
                    il.Emit(OpCodes.Ldind_I4);
                    OpCode? op = FromInt32(t);
                    if (t == typeof(decimal))
                        il.Emit(OpCodes.Call, typeof(decimal).GetMethod("op_Implicit", new Type[] { typeof(int) }));
                    else if (op.HasValue)
                    {
                        if (op.Value != OpCodes.Nop) il.Emit(op.Value);
                    }
                    else
                        il.Emit(OpCodes.Box, typeof(int));  // to object or an interface of int
                    break;
                }

                case Kind.Int64:
                {
                    EmitUnionAddress(il, index);
                    il.Emit(OpCodes.Ldind_I8);
                    OpCode? op = FromInt64(t);
                    if (t == typeof(decimal))
                        il.Emit(OpCodes.Call, typeof(decimal).GetMethod("op_Implicit", new Type[] { typeof(long) }));
                    else if (op.HasValue)
                    {
                        if (op.Value != OpCodes.Nop) il.Emit(op.Value);
                    }
                    else
                        il.Emit(OpCodes.Box, typeof(long));  // to object or an interface of long
                    break;
                }

                case Kind.Array:
                    il.Emit(OpCodes.Ldarg_0);
                    EmitUnionAddress(il, index);
                    il.Emit(OpCodes.Ldind_I);
                    il.Emit(OpCodes.Ldc_I4, index);
                    il.Emit(OpCodes.Call, Helper("ArrayArgument"));
                    il.Emit(OpCodes.Unbox_Any, p);
                    il.Emit(OpCodes.Stloc, local);
                    return;

                case Kind.Double:
                    EmitUnionAddress(il, index);
                    il.Emit(OpCodes.Ldind_R8);
                    if (t == typeof(float))
                        il.Emit(OpCodes.Call, Helper("ToSingle"));
                    else if (t == typeof(decimal))
                        il.Emit(OpCodes.Call, typeof(decimal).GetMethod("op_Explicit", new Type[] { typeof(double) }));
                    else if (t != typeof(double))
                        il.Emit(OpCodes.Box, typeof(double));
                    break;

                case Kind.Boolean:
                    EmitUnionAddress(il, index);
                    il.Emit(OpCodes.Ldind_I4);
                    il.Emit(OpCodes.Ldc_I4_0);
                    il.Emit(OpCodes.Cgt_Un);  // any non-zero value is true
                    if (t != typeof(bool)) il.Emit(OpCodes.Box, typeof(bool));
                    break;

                case Kind.String:
                    EmitUnionAddress(il, index);
                    il.Emit(OpCodes.Ldind_I);
                    if (t == typeof(char))
                    {
                        il.Emit(OpCodes.Call, Helper(nullable ? "NullableChar" : "Char"));
                        il.Emit(OpCodes.Stloc, local);
                        return;
                    }
                    if (t.IsAssignableFrom(typeof(string)))
                    {
                        il.Emit(OpCodes.Call, Helper("Text"));
                        break;
                    }
                    il.Emit(OpCodes.Call, Helper("RequireNull"));  // only a null text fits
                    EmitNull(il, p, local);
                    return;

                case Kind.Object:
                    il.Emit(OpCodes.Ldarg_0);
                    EmitUnionAddress(il, index);
                    il.Emit(OpCodes.Ldind_I4);
                    il.Emit(OpCodes.Ldc_I4, index);
                    il.Emit(OpCodes.Call, Helper("Object"));
                    il.Emit(OpCodes.Unbox_Any, p);
                    il.Emit(OpCodes.Stloc, local);
                    return;
            }
            if (nullable) il.Emit(OpCodes.Newobj, p.GetConstructor(new Type[] { t }));
            il.Emit(OpCodes.Stloc, local);
        }

        private static void EmitNull(ILGenerator il, Type p, LocalBuilder local)
        {
            if (p.IsValueType)
            {
                il.Emit(OpCodes.Ldloca, local);
                il.Emit(OpCodes.Initobj, p);
            }
            else
            {
                il.Emit(OpCodes.Ldnull);
                il.Emit(OpCodes.Stloc, local);
            }
        }

        // Raised by the helpers for a value that does not convert; never leaves a
        // compiled call.
        private sealed class Miss : Exception
        {
        }

        // The helpers the compiled calls use; each does what TryConvert does for its case.

        private static float ToSingle(double d)
        {
            if (!double.IsInfinity(d) && !double.IsNaN(d) && Math.Abs(d) > float.MaxValue)
                throw new OverflowException();
            return (float)d;
        }

        private static string Text(IntPtr p)
        {
            return HostData.Text(p, "an argument");
        }

        private static char Char(IntPtr p)
        {
            string s = Text(p);
            if (s == null || s.Length != 1) throw new Miss();
            return s[0];
        }

        private static char? NullableChar(IntPtr p)
        {
            if (p == IntPtr.Zero) return null;
            return Char(p);
        }

        private static void RequireNull(IntPtr p)
        {
            if (p != IntPtr.Zero) throw new Miss();
        }

        private static object Object(InvokerState state, int handle, int index)
        {
            object o = state.Table.Get(handle);
            Type p = state.Parameters[index];
            Type t = state.Underlying[index];
            if (o == null)
            {
                if (p.IsValueType && t == p) throw new Miss();
                return null;
            }
            if (!p.IsInstanceOfType(o) && !t.IsInstanceOfType(o)) throw new Miss();
            return o;
        }

        // An array argument, read and converted by the general rules; Miss when it does
        // not convert (the general path then reports why).
        private static object ArrayArgument(InvokerState state, IntPtr header, int index)
        {
            HalyardValue v = HalyardValue.Of(Kind.Array);
            v.Array = header;
            Arg a = Arg.Read(v, state.Table, "an argument");
            object value;
            int cost;
            string why;
            if (!Conversion.TryConvert(a, state.Parameters[index], out value, out cost, out why)) throw new Miss();
            return value;
        }

        // Results: [0] the return value, then Empty for every (by-value) parameter.

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        private static void WriteEmpty(IntPtr results, int count)
        {
            if (results == IntPtr.Zero) return;
            HalyardValue* r = (HalyardValue*)results;
            for (int i = 0; i <= count; i++) r[i] = default(HalyardValue);
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        private static void Write(IntPtr results, int count, int value)
        {
            if (results == IntPtr.Zero) return;
            WriteEmpty(results, count);
            HalyardValue* r = (HalyardValue*)results;
            r[0].Kind = Kind.Int32;
            r[0].I32 = value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        private static void Write(IntPtr results, int count, double value)
        {
            if (results == IntPtr.Zero) return;
            WriteEmpty(results, count);
            HalyardValue* r = (HalyardValue*)results;
            r[0].Kind = Kind.Double;
            r[0].F64 = value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        private static void Write(IntPtr results, int count, long value)
        {
            if (results == IntPtr.Zero) return;
            WriteEmpty(results, count);
            HalyardValue* r = (HalyardValue*)results;
            r[0].Kind = Kind.Int64;
            r[0].I64 = value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        private static void Write(IntPtr results, int count, bool value)
        {
            if (results == IntPtr.Zero) return;
            WriteEmpty(results, count);
            HalyardValue* r = (HalyardValue*)results;
            r[0].Kind = Kind.Boolean;
            r[0].I32 = value ? 1 : 0;
        }

        // A text or handle made for the result is released again if it cannot be written.
        private static void WriteObject(IntPtr results, int count, object value, InvokerState state)
        {
            if (results == IntPtr.Zero) return;
            Made made;
            HalyardValue v = Outputs.Make(value, state.Table, out made);
            try
            {
                WriteEmpty(results, count);
                ((HalyardValue*)results)[0] = v;
            }
            catch (Exception)
            {
                made.Release(state.Table);
                throw;
            }
        }
    }
}

// Arrays as host values. The host passes an array as a HalyardArray header that points
// to its elements; the agent writes one as a single block (header, elements and, for
// String, the texts), which the host gives back once through FreeArray.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Halyard
{
    internal static unsafe class HostArrays
    {
        // Bytes of one element of `kind` in the host's layout.
        public static int ElementSize(int kind)
        {
            switch (kind)
            {
                case Kind.Int64:
                case Kind.Double:
                    return 8;
                case Kind.String:
                    return IntPtr.Size;
                default:
                    return 4;
            }
        }

        // The elements of the host's array at `header` as a .NET array of the element
        // kind's natural type: int[], long[], double[], bool[], string[] or object[] (the
        // objects behind the handles). Null for a null address.
        public static Array Read(IntPtr header, ObjectTable table, ValueLabel what, out int elementKind)
        {
            elementKind = Kind.Empty;
            if (header == IntPtr.Zero) return null;
            HalyardArray h = *(HalyardArray*)header;
            if (!Kind.IsElement(h.ElementKind))
                throw new AgentException(ErrorCode.BadArgument,
                    what + " is an array of unknown element kind " + h.ElementKind);
            if (h.Count < 0)
                throw new AgentException(ErrorCode.BadArgument, what + " has a negative element count");
            if (h.Count > 0 && h.Items == IntPtr.Zero)
                throw new AgentException(ErrorCode.BadArgument, what + " has elements at a null address");
            elementKind = h.ElementKind;
            int n = h.Count;
            switch (h.ElementKind)
            {
                case Kind.Int32:
                {
                    int[] a = new int[n];
                    if (n > 0) Marshal.Copy(h.Items, a, 0, n);
                    return a;
                }
                case Kind.Int64:
                {
                    long[] a = new long[n];
                    if (n > 0) Marshal.Copy(h.Items, a, 0, n);
                    return a;
                }
                case Kind.Double:
                {
                    double[] a = new double[n];
                    if (n > 0) Marshal.Copy(h.Items, a, 0, n);
                    return a;
                }
                case Kind.Boolean:
                {
                    bool[] a = new bool[n];
                    int* items = (int*)h.Items;
                    for (int i = 0; i < n; i++) a[i] = items[i] != 0;
                    return a;
                }
                case Kind.String:
                {
                    string[] a = new string[n];
                    IntPtr* items = (IntPtr*)h.Items;
                    string element = n > 0 ? what + ", element " : null;
                    for (int i = 0; i < n; i++) a[i] = HostData.Text(items[i], new ValueLabel(element, i, null));
                    return a;
                }
                default:
                {
                    object[] a = new object[n];
                    int* items = (int*)h.Items;
                    for (int i = 0; i < n; i++) a[i] = table.Get(items[i]);
                    return a;
                }
            }
        }

        // The element kind an array result is written with; Empty when the array is
        // written as an object handle instead (several dimensions, a lower bound other than
        // 0, elements of a value type that has no kind, ulong elements out of range).
        public static int ResultKind(Array a)
        {
            Type type = a.GetType();
            Type e = type.GetElementType();
            if (e == null || e.MakeArrayType() != type) return Kind.Empty;  // not a vector
            if (e == typeof(int)) return Kind.Int32;
            if (e == typeof(long) || e == typeof(uint)) return Kind.Int64;
            if (e == typeof(ulong))
            {
                foreach (ulong u in (ulong[])a)
                    if (u > long.MaxValue) return Kind.Empty;
                return Kind.Int64;
            }
            if (e == typeof(double)) return Kind.Double;
            if (e == typeof(bool)) return Kind.Boolean;
            if (e == typeof(string)) return Kind.String;
            if (!e.IsValueType && !e.IsPointer) return Kind.Object;
            return Kind.Empty;
        }
    }

    // The array blocks an agent has written to the host and not yet been given back,
    // each with the handles made for its elements (Object arrays). Only a block listed
    // here is freed: an address the agent never wrote, or one freed already, is refused.
    internal sealed unsafe class ArrayBlocks
    {
        private static readonly int[] NoHandles = new int[0];

        private readonly object gate = new object();
        private readonly Dictionary<long, int[]> live = new Dictionary<long, int[]>();

        public int Count
        {
            get
            {
                lock (gate)
                {
                    return live.Count;
                }
            }
        }

        // A new block holding `values` as elements of `kind` (which must suit them:
        // ResultKind, or a conversion's result). Objects get new handles; a null object is
        // handle 0 and a null string a null pointer.
        public IntPtr Write(Array values, int kind, ObjectTable table)
        {
            int n = values.Length;
            long itemBytes = ((long)n * HostArrays.ElementSize(kind) + 7) & ~7L;
            byte[][] texts = null;
            long textBytes = 0;
            if (kind == Kind.String)
            {
                texts = new byte[n][];
                for (int i = 0; i < n; i++)
                {
                    string s = (string)values.GetValue(i);
                    if (s == null) continue;
                    texts[i] = Encoding.UTF8.GetBytes(s);
                    textBytes += texts[i].Length + 1;
                }
            }
            long total = sizeof(HalyardArray) + itemBytes + textBytes;
            if (total > int.MaxValue)
                throw new AgentException(ErrorCode.OutOfMemory, "an array of " + n + " elements is too large to write");

            int[] handles = NoHandles;
            if (kind == Kind.Object)
            {
                handles = new int[n];
                try
                {
                    for (int i = 0; i < n; i++) handles[i] = table.Add(values.GetValue(i));
                }
                catch (Exception)
                {
                    RemoveHandles(handles, table);
                    throw;
                }
            }

            IntPtr block;
            try
            {
                block = Marshal.AllocHGlobal(new IntPtr(total));
            }
            catch (Exception)
            {
                RemoveHandles(handles, table);
                throw;
            }
            HalyardArray* header = (HalyardArray*)block;
            *(long*)&header->Items = 0;  // all 8 bytes, where an address takes only 4
            header->ElementKind = kind;
            header->Count = n;
            byte* items = (byte*)block + sizeof(HalyardArray);
            header->Items = n == 0 ? IntPtr.Zero : (IntPtr)items;
            switch (kind)
            {
                case Kind.Int32:
                    if (values.GetType() == typeof(int[])) { if (n > 0) Marshal.Copy((int[])values, 0, (IntPtr)items, n); }
                    else for (int i = 0; i < n; i++) ((int*)items)[i] = (int)values.GetValue(i);
                    break;
                case Kind.Int64:
                    if (values.GetType() == typeof(long[])) { if (n > 0) Marshal.Copy((long[])values, 0, (IntPtr)items, n); }
                    else for (int i = 0; i < n; i++) ((long*)items)[i] = System.Convert.ToInt64(values.GetValue(i));
                    break;
                case Kind.Double:
                    if (values.GetType() == typeof(double[])) { if (n > 0) Marshal.Copy((double[])values, 0, (IntPtr)items, n); }
                    else for (int i = 0; i < n; i++) ((double*)items)[i] = (double)values.GetValue(i);
                    break;
                case Kind.Boolean:
                    for (int i = 0; i < n; i++) ((int*)items)[i] = (bool)values.GetValue(i) ? 1 : 0;
                    break;
                case Kind.String:
                {
                    byte* text = items + itemBytes;
                    for (int i = 0; i < n; i++)
                    {
                        byte[] t = texts[i];
                        if (t == null)
                        {
                            ((IntPtr*)items)[i] = IntPtr.Zero;
                            continue;
                        }
                        ((IntPtr*)items)[i] = (IntPtr)text;
                        if (t.Length > 0) Marshal.Copy(t, 0, (IntPtr)text, t.Length);
                        text[t.Length] = 0;
                        text += t.Length + 1;
                    }
                    break;
                }
                default:
                    for (int i = 0; i < n; i++) ((int*)items)[i] = handles[i];
                    break;
            }
            lock (gate)
            {
                live.Add((long)block, handles);
            }
            return block;
        }

        // Gives a block back: its memory and the handles of its elements (those still
        // live). False for an address that is not a live block of this agent.
        public bool Free(IntPtr block, ObjectTable table)
        {
            int[] handles;
            lock (gate)
            {
                if (!live.TryGetValue((long)block, out handles)) return false;
                live.Remove((long)block);
            }
            RemoveHandles(handles, table);
            Marshal.FreeHGlobal(block);
            return true;
        }

        private static void RemoveHandles(int[] handles, ObjectTable table)
        {
            foreach (int h in handles)
                if (h != 0) table.Remove(h);
        }
    }
}

// The host's memory: value records, texts and the few integers the operations read
// and write through the addresses they are given.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Halyard
{
    // The kinds of a host value.
    internal static class Kind
    {
        public const int Empty = 0;
        public const int Int32 = 1;
        public const int Double = 2;
        public const int Boolean = 3;
        public const int String = 4;
        public const int Object = 5;
        public const int Int64 = 6;
        public const int Array = 7;

        // The kinds an array's elements may have: every value kind but Empty and Array.
        public static bool IsElement(int kind)
        {
            return kind >= Int32 && kind <= Int64;
        }

        public static string Name(int kind)
        {
            switch (kind)
            {
                case Empty: return "Empty";
                case Int32: return "Int32";
                case Double: return "Double";
                case Boolean: return "Boolean";
                case String: return "String";
                case Object: return "Object";
                case Int64: return "Int64";
                case Array: return "Array";
                default: return "kind " + kind;
            }
        }
    }

    // One host value, 16 bytes on every platform: the kind, a reserved word, and an
    // 8-byte union of an int32, an int64, a double, a text pointer and an array pointer.
    [StructLayout(LayoutKind.Explicit, Size = 16)]
    internal struct HalyardValue
    {
        [FieldOffset(0)] public int Kind;
        [FieldOffset(4)] public int Reserved;
        [FieldOffset(8)] public int I32;
        [FieldOffset(8)] public long I64;
        [FieldOffset(8)] public double F64;
        [FieldOffset(8)] public IntPtr Text;
        [FieldOffset(8)] public IntPtr Array;  // a HalyardArray

        // A value of `kind` with every other byte zero.
        public static HalyardValue Of(int kind)
        {
            HalyardValue v = new HalyardValue();
            v.Kind = kind;
            return v;
        }
    }

    // The header of an array value, 16 bytes on every platform: the elements' kind, their
    // number, and the address of the elements (int32 for Int32, Boolean and Object,
    // int64 for Int64, double for Double, a text pointer for String).
    [StructLayout(LayoutKind.Explicit, Size = 16)]
    internal struct HalyardArray
    {
        [FieldOffset(0)] public int ElementKind;
        [FieldOffset(4)] public int Count;
        [FieldOffset(8)] public IntPtr Items;
    }

    // What a value is called in an error message, put together only when a message is
    // made: most calls report nothing, and a label per argument per call adds up.
    internal struct ValueLabel
    {
        private readonly string prefix;
        private readonly int number;
        private readonly string suffix;

        public ValueLabel(string prefix, int number, string suffix)
        {
            this.prefix = prefix;
            this.number = number;
            this.suffix = suffix;
        }

        public static implicit operator ValueLabel(string name)
        {
            return new ValueLabel(name, -1, null);
        }

        public override string ToString()
        {
            return number < 0 ? prefix : prefix + number + suffix;
        }
    }

    internal static unsafe class HostData
    {
        // Texts from the host are UTF-8 (the system's 8-bit code page here). Malformed
        // text is refused rather than silently altered.
        private static readonly Encoding Utf8 = new UTF8Encoding(false, true);

        // A NUL-terminated text, or null for a null address.
        public static string Text(IntPtr p, ValueLabel what)
        {
            if (p == IntPtr.Zero) return null;
            byte* start = (byte*)p;
            int length = 0;
            while (start[length] != 0) length++;
            try
            {
                return Utf8.GetString(start, length);
            }
            catch (ArgumentException)
            {
                throw new AgentException(ErrorCode.BadArgument, what + " is not valid UTF-8 text");
            }
        }

        // A text that must be given.
        public static string RequiredText(IntPtr p, ValueLabel what)
        {
            string s = Text(p, what);
            if (s == null) throw new AgentException(ErrorCode.BadArgument, what + " is missing");
            return s;
        }

        // A new text for the host, who frees it with free(); null for a null string.
        public static IntPtr NewText(string s)
        {
            return s == null ? IntPtr.Zero : Marshal.StringToHGlobalAnsi(s);
        }

        public static void FreeText(IntPtr p)
        {
            if (p != IntPtr.Zero) Marshal.FreeHGlobal(p);
        }

        public static HalyardValue ReadValue(IntPtr array, int index)
        {
            return ((HalyardValue*)array)[index];
        }

        public static void WriteValue(IntPtr array, int index, HalyardValue value)
        {
            ((HalyardValue*)array)[index] = value;
        }

        // Entry `index` of an array of text pointers.
        public static IntPtr ReadPointer(IntPtr array, int index)
        {
            return ((IntPtr*)array)[index];
        }

        public static int ReadInt32(IntPtr p)
        {
            return *(int*)p;
        }

        public static void WriteInt32(IntPtr p, int value)
        {
            *(int*)p = value;
        }

        public static long ReadInt64(IntPtr p)
        {
            return *(long*)p;
        }

        public static void WriteInt64(IntPtr p, long value)
        {
            *(long*)p = value;
        }

        public static double ReadDouble(IntPtr p)
        {
            return *(double*)p;
        }

        public static void WriteDouble(IntPtr p, double value)
        {
            *(double*)p = value;
        }

        public static short ReadInt16(IntPtr p)
        {
            return *(short*)p;
        }

        public static void WritePointer(IntPtr p, IntPtr value)
        {
            *(IntPtr*)p = value;
        }

        public static void Require(IntPtr p, string what)
        {
            if (p == IntPtr.Zero) throw new AgentException(ErrorCode.BadArgument, what + " is null");
        }
    }
}

// Method calls met before, found again by the bytes of their texts. A repeated call
// compares the host's bytes with copies kept here and hashes bytes, not strings: it
// decodes no text, builds no key and takes no lock. Only what the general path has
// resolved is entered, and a resolution never changes once made (types and members
// found are kept for good there too), so an entry answers as the general path would.
using System;
using System.Reflection;
using System.Text;
using System.Threading;

namespace Halyard
{
    internal sealed unsafe class CallSites
    {
        private const int BucketCount = 512;
        // Bounds on what one agent keeps: beyond them calls simply take the general path.
        private const int MaxSites = 2048;
        internal const int MaxBindings = 8;   // object classes one instance call's texts serve
        internal const int MaxVariants = 8;   // kinds of arguments one method is compiled for

        private static readonly Encoding Utf8 = new UTF8Encoding(false, true);

        private readonly object gate = new object();
        private readonly CallSite[] buckets = new CallSite[BucketCount];
        private int count;

        public CallSite Find(int invokeType, IntPtr asmName, IntPtr className, IntPtr name, int numParams,
                             IntPtr paramTypes)
        {
            uint hash = Hash(invokeType, numParams, className, name);
            for (CallSite s = Volatile.Read(ref buckets[hash & (BucketCount - 1)]); s != null; s = s.Next)
                if (s.Hash == hash && s.Matches(invokeType, asmName, className, name, numParams, paramTypes)) return s;
            return null;
        }

        // Enters a call the general path has resolved to `method` of `type`, with the
        // strings it decoded from the host's texts. The texts are copied and must read
        // as those strings again, so that what is kept is what was resolved even if the
        // host's memory changed meanwhile.
        public void Add(int invokeType, IntPtr asmName, IntPtr className, IntPtr name, int numParams,
                        IntPtr paramTypes, string asm, string cls, string methodName, string[] typeNames,
                        Type type, MethodInfo method)
        {
            if (name == IntPtr.Zero || numParams > Invokers.MaxParameters) return;
            byte[] asmBytes, clsBytes, nameBytes;
            if (!Copy(asmName, asm, out asmBytes) || !Copy(className, cls, out clsBytes)
                || !Copy(name, methodName, out nameBytes))
                return;
            byte[][] typeBytes = null;
            if (paramTypes != IntPtr.Zero)
            {
                if (typeNames == null || typeNames.Length != numParams) return;
                typeBytes = new byte[numParams][];
                for (int i = 0; i < numParams; i++)
                    if (!Copy(((IntPtr*)paramTypes)[i], typeNames[i], out typeBytes[i])) return;
            }
            Binding binding = new Binding(type, method);
            uint hash = Hash(invokeType, numParams, clsBytes, nameBytes);
            int bucket = (int)(hash & (BucketCount - 1));
            lock (gate)
            {
                for (CallSite s = buckets[bucket]; s != null; s = s.Next)
                {
                    if (s.Hash == hash && s.Same(invokeType, asmBytes, clsBytes, nameBytes, numParams, typeBytes))
                    {
                        s.Add(binding);
                        return;
                    }
                }
                if (count >= MaxSites) return;
                CallSite site = new CallSite(hash, buckets[bucket], invokeType, asmBytes, clsBytes, nameBytes,
                                             numParams, typeBytes, binding);
                Volatile.Write(ref buckets[bucket], site);
                count++;
            }
        }

        public int Count
        {
            get
            {
                lock (gate)
                {
                    return count;
                }
            }
        }

        // A copy of a host text with its terminating zero; null for a null address.
        private static bool Copy(IntPtr p, string expected, out byte[] copy)
        {
            copy = null;
            if (p == IntPtr.Zero) return expected == null;
            if (expected == null) return false;
            byte* s = (byte*)p;
            int length = 0;
            while (s[length] != 0) length++;
            copy = new byte[length + 1];
            for (int i = 0; i < length; i++) copy[i] = s[i];
            try
            {
                fixed (byte* c = copy)
                {
                    return Utf8.GetString(c, length) == expected;
                }
            }
            catch (ArgumentException)
            {
                return false;
            }
        }

        // FNV-1a over the kind of call, the class name and the method name (the assembly,
        // often a long path, and the parameter types are only compared).
        private static uint Hash(int invokeType, int numParams, IntPtr className, IntPtr name)
        {
            uint h = 2166136261;
            h = (h ^ (uint)invokeType) * 16777619;
            h = (h ^ (uint)numParams) * 16777619;
            h = Mix(h, className);
            return Mix(h, name);
        }

        // The same hash of the copies (their terminators left out).
        private static uint Hash(int invokeType, int numParams, byte[] className, byte[] name)
        {
            uint h = 2166136261;
            h = (h ^ (uint)invokeType) * 16777619;
            h = (h ^ (uint)numParams) * 16777619;
            h = Mix(h, className);
            return Mix(h, name);
        }

        private static uint Mix(uint h, byte[] text)
        {
            if (text == null) return (h ^ 0x100) * 16777619;
            for (int i = 0; i < text.Length - 1; i++) h = (h ^ text[i]) * 16777619;
            return (h ^ 0x200) * 16777619;
        }

        private static uint Mix(uint h, IntPtr text)
        {
            if (text == IntPtr.Zero) return (h ^ 0x100) * 16777619;
            for (byte* s = (byte*)text; *s != 0; s++) h = (h ^ *s) * 16777619;
            return (h ^ 0x200) * 16777619;
        }

        // Whether the host's text at `p` is `copy` (with its terminator; null for none).
        // Eight bytes at a time: a word is read only where its first byte is known to be
        // part of the text or its terminator, and never across a page boundary, so no
        // read reaches memory the text does not share a page with.
        internal static bool Equal(byte[] copy, IntPtr p)
        {
            if (copy == null) return p == IntPtr.Zero;
            if (p == IntPtr.Zero) return false;
            byte* h = (byte*)p;
            int n = copy.Length;
            int i = 0;
            fixed (byte* c = copy)
            {
                for (; i + 8 <= n; i += 8)
                {
                    if (((long)(h + i) & 4095) > 4096 - 8) break;
                    if (*(ulong*)(h + i) != *(ulong*)(c + i)) return false;
                }
                for (; i < n; i++)
                    if (h[i] != c[i]) return false;
            }
            return true;
        }

        internal static bool Equal(byte[] a, byte[] b)
        {
            if (a == null || b == null) return a == b;
            if (a.Length != b.Length) return false;
            for (int i = 0; i < a.Length; i++)
                if (a[i] != b[i]) return false;
            return true;
        }
    }

    // The texts of one call, and what they resolved to: one binding for a static call or
    // one that names its class, one per object class for an instance call that names
    // none (the object's own class decides there).
    internal sealed unsafe class CallSite
    {
        public readonly uint Hash;
        public readonly CallSite Next;
        private readonly int invokeType;
        private readonly byte[] asm, cls, name;
        private readonly int numParams;
        private readonly byte[][] types;  // null: no parameter type array was given
        private readonly object gate = new object();
        private Binding[] bindings;  // replaced whole, never changed in place

        public CallSite(uint hash, CallSite next, int invokeType, byte[] asm, byte[] cls, byte[] name, int numParams,
                        byte[][] types, Binding first)
        {
            Hash = hash;
            Next = next;
            this.invokeType = invokeType;
            this.asm = asm;
            this.cls = cls;
            this.name = name;
            this.numParams = numParams;
            this.types = types;
            bindings = new Binding[] { first };
        }

        public bool IsInstance
        {
            get { return invokeType == 0; }
        }

        // An instance call that names no class: the binding follows the object's class.
        public bool ByObjectClass
        {
            get { return invokeType == 0 && cls == null; }
        }

        public bool Matches(int invokeType, IntPtr asmName, IntPtr className, IntPtr name, int numParams,
                            IntPtr paramTypes)
        {
            if (invokeType != this.invokeType || numParams != this.numParams) return false;
            if (!CallSites.Equal(this.name, name) || !CallSites.Equal(cls, className) || !CallSites.Equal(asm, asmName))
                return false;
            if (types == null) return paramTypes == IntPtr.Zero;
            if (paramTypes == IntPtr.Zero) return false;
            IntPtr* given = (IntPtr*)paramTypes;
            for (int i = 0; i < numParams; i++)
                if (!CallSites.Equal(types[i], given[i])) return false;
            return true;
        }

        public bool Same(int invokeType, byte[] asm, byte[] cls, byte[] name, int numParams, byte[][] types)
        {
            if (invokeType != this.invokeType || numParams != this.numParams) return false;
            if (!CallSites.Equal(this.asm, asm) || !CallSites.Equal(this.cls, cls) || !CallSites.Equal(this.name, name))
                return false;
            if (this.types == null || types == null) return this.types == types;
            for (int i = 0; i < numParams; i++)
                if (!CallSites.Equal(this.types[i], types[i])) return false;
            return true;
        }

        // The binding for a call on `target` (null for a static call), or null when the
        // general path must decide: an object of a class not met here, or one that is not
        // of the named class (the general path reports that).
        public Binding For(object target)
        {
            Binding[] all = Volatile.Read(ref bindings);
            if (invokeType != 0) return all[0];
            Type k = target.GetType();
            if (cls != null)
            {
                Binding only = all[0];
                return k == only.Type || only.Type.IsInstanceOfType(target) ? only : null;
            }
            for (int i = 0; i < all.Length; i++)
                if (all[i].Type == k) return all[i];
            return null;
        }

        public void Add(Binding binding)
        {
            if (!ByObjectClass) return;  // the texts alone decided: the binding is there
            lock (gate)
            {
                Binding[] all = bindings;
                if (all.Length >= CallSites.MaxBindings) return;
                foreach (Binding b in all)
                    if (b.Type == binding.Type) return;
                Binding[] more = new Binding[all.Length + 1];
                Array.Copy(all, more, all.Length);
                more[all.Length] = binding;
                Volatile.Write(ref bindings, more);
            }
        }
    }

    // A class and the method the texts chose in it, with the compiled calls made for it,
    // one per kinds of arguments (null where those kinds cannot be compiled).
    internal sealed class Binding
    {
        public readonly Type Type;
        public readonly MethodInfo Method;
        private readonly object gate = new object();
        private Variant[] variants = new Variant[0];  // replaced whole, never changed in place

        private sealed class Variant
        {
            public ulong Signature;
            public Invoker Invoker;
        }

        public Binding(Type type, MethodInfo method)
        {
            Type = type;
            Method = method;
        }

        // The compiled call for arguments of these kinds, made on first need; null when
        // there is none (the general path serves those calls).
        public Invoker For(ulong signature, ObjectTable table)
        {
            Variant[] all = Volatile.Read(ref variants);
            for (int i = 0; i < all.Length; i++)
                if (all[i].Signature == signature) return all[i].Invoker;
            lock (gate)
            {
                all = variants;
                for (int i = 0; i < all.Length; i++)
                    if (all[i].Signature == signature) return all[i].Invoker;
                if (all.Length >= CallSites.MaxVariants) return null;
                Variant made = new Variant();
                made.Signature = signature;
                try
                {
                    made.Invoker = Invokers.Compile(Method, signature, table);
                }
                catch (Exception)
                {
                    made.Invoker = null;  // the run time could not make it: reflection serves
                }
                Variant[] more = new Variant[all.Length + 1];
                Array.Copy(all, more, all.Length);
                more[all.Length] = made;
                Volatile.Write(ref variants, more);
                return made.Invoker;
            }
        }
    }
}

// Method calls met before, found again by the bytes of their texts. A repeated call
// compares the host's bytes with copies kept here and hashes bytes, not strings: it
// decodes no text, builds no key and takes no lock. Only what the general path has
// resolved is entered, and a resolution never changes once made (types and members
// found are kept for good there too), so an entry answers as the general path would.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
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
        private const int MaxInvokers = 4096;  // compiled calls one agent makes

        // Compiling a call costs about as much as twenty calls through the general path,
        // so a call is compiled once it has been made this many times (with the same
        // kinds of arguments): a call made only a few times never pays for compiling,
        // and one that is compiled has cost at most about twice the general path's.
        internal const int CompileAfter = 16;

        private int invokers;

        // Whether this agent may compile one more call.
        internal bool MayCompile()
        {
            return Interlocked.Increment(ref invokers) <= MaxInvokers;
        }

        private readonly object gate = new object();
        private readonly CallSite[] buckets = new CallSite[BucketCount];
        private int count;
        // The sites by their numbers (from 1), for a caller that recognised a call's texts
        // itself and names its site by number; grown as a copy, and a slot once filled never
        // changes.
        private CallSite[] numbered = new CallSite[16];

        // The sites last found, by where the host's texts lay: a host that calls again
        // from the same texts is served without hashing them. The texts are compared
        // with the site's all the same, since a host may write other texts where they lay.
        private const int RecentCount = 64;
        private readonly Recent[] recent = new Recent[RecentCount];

        private sealed class Recent
        {
            public readonly IntPtr ClassName, Name;
            public readonly CallSite Site;

            public Recent(IntPtr className, IntPtr name, CallSite site)
            {
                ClassName = className;
                Name = name;
                Site = site;
            }
        }

        private static int RecentSlot(IntPtr className, IntPtr name)
        {
            ulong k = ((ulong)(long)name ^ ((ulong)(long)className << 7)) * 0x9E3779B97F4A7C15UL;
            return (int)(k >> 58);
        }

        // The site of this number, or null.
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public CallSite ByNumber(int number)
        {
            CallSite[] all = Volatile.Read(ref numbered);
            return (uint)number < (uint)all.Length ? all[number] : null;
        }

        public CallSite Find(int invokeType, IntPtr asmName, IntPtr className, IntPtr name, int numParams,
                             IntPtr paramTypes)
        {
            int slot = RecentSlot(className, name);
            Recent r = Volatile.Read(ref recent[slot]);
            if (r != null && r.Name == name && r.ClassName == className
                && r.Site.Matches(invokeType, asmName, className, name, numParams, paramTypes))
                return r.Site;
            uint hash = Hash(invokeType, numParams, className, name);
            for (CallSite s = Volatile.Read(ref buckets[hash & (BucketCount - 1)]); s != null; s = s.Next)
            {
                if (s.Hash == hash && s.Matches(invokeType, asmName, className, name, numParams, paramTypes))
                {
                    Volatile.Write(ref recent[slot], new Recent(className, name, s));
                    return s;
                }
            }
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
            KeptText asmText, clsText, nameText;
            if (!KeptText.Copy(asmName, asm, out asmText) || !KeptText.Copy(className, cls, out clsText)
                || !KeptText.Copy(name, methodName, out nameText))
                return;
            KeptText[] typeTexts = null;
            if (paramTypes != IntPtr.Zero)
            {
                if (typeNames == null || typeNames.Length != numParams) return;
                typeTexts = new KeptText[numParams];
                for (int i = 0; i < numParams; i++)
                    if (!KeptText.Copy(((IntPtr*)paramTypes)[i], typeNames[i], out typeTexts[i])) return;
            }
            Binding binding = new Binding(type, method);
            uint hash = Hash(invokeType, numParams, clsText, nameText);
            int bucket = (int)(hash & (BucketCount - 1));
            lock (gate)
            {
                for (CallSite s = buckets[bucket]; s != null; s = s.Next)
                {
                    if (s.Hash == hash && s.Same(invokeType, asmText, clsText, nameText, numParams, typeTexts))
                    {
                        s.Add(binding);
                        return;
                    }
                }
                if (count >= MaxSites) return;
                int number = count + 1;
                CallSite[] all = numbered;
                if (number >= all.Length)
                {
                    CallSite[] more = new CallSite[all.Length * 2];
                    Array.Copy(all, more, all.Length);
                    all = more;
                }
                CallSite site = new CallSite(hash, buckets[bucket], number, invokeType, asmText, clsText, nameText,
                                             numParams, typeTexts, binding);
                all[number] = site;
                Volatile.Write(ref numbered, all);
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

        // Over the kind of call, the class name and the method name (the assembly, often
        // a long path, and the parameter types are only compared).
        private static uint Hash(int invokeType, int numParams, IntPtr className, IntPtr name)
        {
            ulong h = (14695981039346656037UL ^ (uint)invokeType ^ ((ulong)(uint)numParams << 32)) * KeptText.Prime;
            h = KeptText.Mix(h, className);
            return Finish(KeptText.Mix(h, name));
        }

        // The same hash of kept copies.
        private static uint Hash(int invokeType, int numParams, KeptText className, KeptText name)
        {
            ulong h = Start(invokeType, numParams);
            h = KeptText.Mix(h, className);
            return Finish(KeptText.Mix(h, name));
        }

        private static ulong Start(int invokeType, int numParams)
        {
            return (14695981039346656037UL ^ (uint)invokeType ^ ((ulong)(uint)numParams << 32)) * KeptText.Prime;
        }

        private static uint Finish(ulong h)
        {
            return (uint)(h ^ (h >> 29) ^ (h >> 47));
        }
    }

    // A copy of a host text, kept to recognise the text again. It is read as 8-byte
    // chunks from its start, the last one holding the terminating zero (and zeros after
    // it); the host's text is read the same way, so that comparing and hashing go a word
    // at a time. A host chunk is read as one word only where that cannot cross a page
    // (its first byte is known to belong to the text, as every chunk before it held no
    // zero); otherwise its bytes are read one by one, up to the terminator.
    internal sealed unsafe class KeptText
    {
        public const ulong Prime = 1099511628211UL;
        private const ulong Ones = 0x0101010101010101UL;
        private const ulong Highs = 0x8080808080808080UL;

        private static readonly Encoding Utf8 = new UTF8Encoding(false, true);

        private readonly ulong[] chunks;
        private readonly ulong lastMask;  // the bytes of the last chunk up to the terminator

        // A text of up to 15 bytes is compared as its first two chunks, each masked to
        // the bytes up to the terminator (none of the second for up to 7), without a loop.
        private readonly bool brief;
        private readonly ulong first, second, firstMask, secondMask;

        private KeptText(byte* s, int length)
        {
            int count = length / 8 + 1;
            chunks = new ulong[count];
            fixed (ulong* c = chunks)
            {
                byte* b = (byte*)c;
                for (int i = 0; i < length; i++) b[i] = s[i];
            }
            int end = length % 8;  // where the terminator lies in the last chunk
            lastMask = end == 7 ? ulong.MaxValue : (1UL << (8 * (end + 1))) - 1;
            brief = count <= 2;
            if (brief)
            {
                first = chunks[0];
                firstMask = count == 1 ? lastMask : ulong.MaxValue;
                second = count == 2 ? chunks[1] : 0;
                secondMask = count == 2 ? lastMask : 0;
            }
        }

        // A copy of the text at `p`, which must read as `expected` (both null, or equal).
        public static bool Copy(IntPtr p, string expected, out KeptText copy)
        {
            copy = null;
            if (p == IntPtr.Zero) return expected == null;
            if (expected == null) return false;
            byte* s = (byte*)p;
            int length = 0;
            while (s[length] != 0) length++;
            try
            {
                if (Utf8.GetString(s, length) != expected) return false;
            }
            catch (ArgumentException)
            {
                return false;
            }
            copy = new KeptText(s, length);
            return copy.Matches(p);  // unchanged while it was read
        }

        // A host chunk that would cross a page: its bytes up to the terminator. (The
        // word read of every other chunk is written out where it is needed: the run time
        // does not inline a method with a loop.)
        private static ulong Gather(byte* p)
        {
            ulong w = 0;
            for (int i = 0; i < 8; i++)
            {
                ulong b = p[i];
                if (b == 0) break;
                w |= b << (8 * i);
            }
            return w;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public bool Matches(IntPtr p)
        {
            if (p == IntPtr.Zero) return false;
            byte* h = (byte*)p;
            // Both words lie in the page of the text's first byte.
            if (brief && ((long)h & 4095) <= 4096 - 16)
                return (((*(ulong*)h ^ first) & firstMask) | ((*(ulong*)(h + 8) ^ second) & secondMask)) == 0;
            return MatchesByChunks(h);
        }

        private bool MatchesByChunks(byte* h)
        {
            ulong[] c = chunks;
            int last = c.Length - 1;
            for (int i = 0; i < last; i++, h += 8)
            {
                ulong w = ((long)h & 4095) <= 4096 - 8 ? *(ulong*)h : Gather(h);
                if (w != c[i]) return false;
            }
            ulong end = ((long)h & 4095) <= 4096 - 8 ? *(ulong*)h : Gather(h);
            return (end & lastMask) == c[last];
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public static bool Matches(KeptText kept, IntPtr p)
        {
            return kept == null ? p == IntPtr.Zero : kept.Matches(p);
        }

        public bool Same(KeptText other)
        {
            if (other == null || other.chunks.Length != chunks.Length) return false;
            for (int i = 0; i < chunks.Length; i++)
                if (chunks[i] != other.chunks[i]) return false;
            return true;
        }

        public static bool Same(KeptText a, KeptText b)
        {
            return a == null ? b == null : a.Same(b);
        }

        // The hash of the host's text at `p`, chunk by chunk up to the one that holds
        // its terminator (the bytes from the terminator on taken as zero).
        public static ulong Mix(ulong h, IntPtr p)
        {
            if (p == IntPtr.Zero) return (h ^ 0x100) * Prime;
            for (byte* s = (byte*)p;; s += 8)
            {
                ulong w = ((long)s & 4095) <= 4096 - 8 ? *(ulong*)s : Gather(s);
                ulong zeros = (w - Ones) & ~w & Highs;  // its lowest bit marks the first zero byte
                if (zeros == 0)
                {
                    h = (h ^ w) * Prime;
                    continue;
                }
                ulong first = zeros & (~zeros + 1);
                return (h ^ (w & ((first >> 7) - 1))) * Prime;
            }
        }

        public static ulong Mix(ulong h, KeptText kept)
        {
            if (kept == null) return (h ^ 0x100) * Prime;
            for (int i = 0; i < kept.chunks.Length; i++) h = (h ^ kept.chunks[i]) * Prime;
            return h;
        }
    }

    // The texts of one call, and what they resolved to: one binding for a static call or
    // one that names its class, one per object class for an instance call that names
    // none (the object's own class decides there).
    internal sealed unsafe class CallSite
    {
        public readonly uint Hash;
        public readonly CallSite Next;
        public readonly int Number;  // from 1, in the order sites were entered
        private readonly int invokeType;
        private readonly KeptText asm, cls, name;  // null for a null text
        private readonly int numParams;
        private readonly KeptText[] types;  // null: no parameter type array was given
        private readonly object gate = new object();
        private Binding[] bindings;  // replaced whole, never changed in place
        private Compiled compiled;  // a static call's compiled call last found, replaced whole

        private sealed class Compiled
        {
            public readonly ulong Signature;
            public readonly Invoker Invoker;

            public Compiled(ulong signature, Invoker invoker)
            {
                Signature = signature;
                Invoker = invoker;
            }
        }

        public CallSite(uint hash, CallSite next, int number, int invokeType, KeptText asm, KeptText cls,
                        KeptText name, int numParams, KeptText[] types, Binding first)
        {
            Hash = hash;
            Next = next;
            Number = number;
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
            if (!KeptText.Matches(this.name, name) || !KeptText.Matches(cls, className)
                || !KeptText.Matches(asm, asmName))
                return false;
            if (types == null) return paramTypes == IntPtr.Zero;
            if (paramTypes == IntPtr.Zero) return false;
            IntPtr* given = (IntPtr*)paramTypes;
            for (int i = 0; i < numParams; i++)
                if (!KeptText.Matches(types[i], given[i])) return false;
            return true;
        }

        public bool Same(int invokeType, KeptText asm, KeptText cls, KeptText name, int numParams, KeptText[] types)
        {
            if (invokeType != this.invokeType || numParams != this.numParams) return false;
            if (!KeptText.Same(this.asm, asm) || !KeptText.Same(this.cls, cls) || !KeptText.Same(this.name, name))
                return false;
            if (this.types == null || types == null) return this.types == types;
            for (int i = 0; i < numParams; i++)
                if (!KeptText.Same(this.types[i], types[i])) return false;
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

        // The compiled call of a static call for arguments of these kinds, as its only
        // binding gives it; the last one found is kept at hand (a binding's compiled call,
        // once made, never changes).
        public Invoker StaticInvoker(ulong signature, ObjectTable table, CallSites owner)
        {
            Compiled c = Volatile.Read(ref compiled);
            if (c != null && c.Signature == signature) return c.Invoker;
            Invoker made = Volatile.Read(ref bindings)[0].For(signature, table, owner);
            if (made != null) Volatile.Write(ref compiled, new Compiled(signature, made));
            return made;
        }

        // The compiled call of a static call kept at hand, when the `count` values at
        // `args` are of the kinds it was made for; null otherwise. Their kinds are
        // compared with the kept ones: none above Kind.Array can equal those.
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Invoker LastStaticInvoker(IntPtr args, int count)
        {
            Compiled c = Volatile.Read(ref compiled);
            if (c == null || invokeType == 0 || count != numParams) return null;
            if (count == 0) return c.Invoker;
            if (args == IntPtr.Zero) return null;
            HalyardValue* v = (HalyardValue*)args;
            ulong kinds = c.Signature;
            for (int i = 0; i < count; i++, kinds >>= 3)
                if ((uint)v[i].Kind != (uint)(kinds & 7)) return null;
            return c.Invoker;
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
            public int Calls;        // made through the general path so far
            public volatile bool Settled;  // compiled, or found not to compile
            public volatile Invoker Invoker;
        }

        public Binding(Type type, MethodInfo method)
        {
            Type = type;
            Method = method;
        }

        // The compiled call for arguments of these kinds; null while the general path
        // serves them (before they have been met CompileAfter times, or when they cannot
        // be compiled).
        public Invoker For(ulong signature, ObjectTable table, CallSites owner)
        {
            Variant v = Find(Volatile.Read(ref variants), signature) ?? Add(signature);
            if (v == null) return null;
            Invoker ready = v.Invoker;
            if (ready != null || v.Settled) return ready;
            if (Interlocked.Increment(ref v.Calls) < CallSites.CompileAfter) return null;
            lock (gate)
            {
                if (v.Settled) return v.Invoker;
                Invoker made = null;
                try
                {
                    if (owner.MayCompile()) made = Invokers.Compile(Method, signature, table);
                }
                catch (Exception)
                {
                    made = null;  // the run time could not make it: the general path serves
                }
                v.Invoker = made;
                v.Settled = true;
                return made;
            }
        }

        private static Variant Find(Variant[] all, ulong signature)
        {
            for (int i = 0; i < all.Length; i++)
                if (all[i].Signature == signature) return all[i];
            return null;
        }

        private Variant Add(ulong signature)
        {
            lock (gate)
            {
                Variant[] all = variants;
                Variant found = Find(all, signature);
                if (found != null) return found;
                if (all.Length >= CallSites.MaxVariants) return null;
                Variant made = new Variant();
                made.Signature = signature;
                Variant[] more = new Variant[all.Length + 1];
                Array.Copy(all, more, all.Length);
                more[all.Length] = made;
                Volatile.Write(ref variants, more);
                return made;
            }
        }
    }
}

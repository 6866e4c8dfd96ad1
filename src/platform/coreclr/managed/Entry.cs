// The methods native code calls, each through a function pointer that hostfxr's
// get_function_pointer hands out for an [UnmanagedCallersOnly] method of this class.
//
// Conventions, the same for every entry:
// - Objects go in and out as locals of the calling thread's frame (Frame.cs): ints,
//   0 for null. A result object is pushed onto the frame and its index returned.
// - An entry that can fail takes `int* thrown` last. It writes 0 there on success; on
//   failure it writes the exception's local (or -1 when even that could not be
//   recorded) and returns 0. No exception ever leaves an entry: one that did would end
//   the process.
// - Texts from native code are UTF-8 or UTF-16 with an explicit length; texts to native
//   code are copied into the caller's buffer, and the entry returns the full length so
//   that a short buffer can be retried with the right size.
// - No bool or char by value (not blittable): ints, and pointers to char.
using System;
using System.Diagnostics;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace Capstan.CoreClr;

public static unsafe partial class Entry
{
    private static void Ok(int* thrown)
    {
        if (thrown != null) *thrown = 0;
    }

    private static int Fail(int* thrown, Exception e)
    {
        int local = Frame.Thrown(e);
        if (thrown != null) *thrown = local;
        return 0;
    }

    // ---- the frame and GC handles ----

    [UnmanagedCallersOnly]
    public static int FrameMark() => Frame.Mark;

    [UnmanagedCallersOnly]
    public static void FramePop(int mark) => Frame.Pop(mark);

    // Has the frame's top mirrored at `mirror`, the calling thread's own native memory.
    [UnmanagedCallersOnly]
    public static void FrameBind(int* mirror) => Frame.Bind(mirror);

    // A strong GC handle to a local's object, for what native code keeps beyond the
    // call; 0 for null.
    [UnmanagedCallersOnly]
    public static IntPtr Keep(int local, int* thrown)
    {
        try
        {
            object? value = Frame.Get(local);
            Ok(thrown);
            return value is null ? IntPtr.Zero : GCHandle.ToIntPtr(GCHandle.Alloc(value));
        }
        catch (Exception e)
        {
            Fail(thrown, e);
            return IntPtr.Zero;
        }
    }

    // The handle's object as a local. The handle must be one that Keep gave and Free has
    // not taken back (the run time cannot tell a stale value from a live one).
    [UnmanagedCallersOnly]
    public static int Target(IntPtr handle, int* thrown)
    {
        try
        {
            int local = handle == IntPtr.Zero ? 0 : Frame.Push(GCHandle.FromIntPtr(handle).Target);
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static void Free(IntPtr handle)
    {
        try
        {
            if (handle != IntPtr.Zero) GCHandle.FromIntPtr(handle).Free();
        }
        catch
        {
            // A handle freed twice: nothing to give back.
        }
    }

    // ---- strings ----

    // Text that is not UTF-8 raises (DecoderFallbackException, an ArgumentException)
    // instead of turning into replacement characters.
    private static readonly UTF8Encoding s_strictUtf8 = new(encoderShouldEmitUTF8Identifier: false, throwOnInvalidBytes: true);

    [UnmanagedCallersOnly]
    public static int StringFromUtf8(byte* bytes, int length, int* thrown)
    {
        try
        {
            if (length < 0) throw new ArgumentOutOfRangeException(nameof(length));
            int local = Frame.Push(length == 0 ? string.Empty : s_strictUtf8.GetString(bytes, length));
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static int StringFromUtf16(char* chars, int length, int* thrown)
    {
        try
        {
            if (length < 0) throw new ArgumentOutOfRangeException(nameof(length));
            int local = Frame.Push(length == 0 ? string.Empty : new string(chars, 0, length));
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static int StringLength(int local, int* thrown)
    {
        try
        {
            int length = Frame.Get<string>(local).Length;
            Ok(thrown);
            return length;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // Copies the string's UTF-16 chars into `buffer` when they fit in `capacity` (no
    // terminator) and returns its length either way: one call for a short string.
    [UnmanagedCallersOnly]
    public static int StringCopy(int local, char* buffer, int capacity, int* thrown)
    {
        try
        {
            string s = Frame.Get<string>(local);
            if (s.Length <= capacity && s.Length > 0) s.AsSpan().CopyTo(new Span<char>(buffer, capacity));
            Ok(thrown);
            return s.Length;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // ---- assemblies and types ----

    [UnmanagedCallersOnly]
    public static int AssemblyLoad(int name, int* thrown)
    {
        try
        {
            int local = Frame.Push(Assembly.Load(Frame.Get<string>(name)));
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static int AssemblyFullName(int assembly, int* thrown)
    {
        try
        {
            int local = Frame.Push(Frame.Get<Assembly>(assembly).FullName);
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // The assembly's class of that full name, followed where the assembly forwards it;
    // 0 when there is none.
    [UnmanagedCallersOnly]
    public static int AssemblyGetType(int assembly, int name, int* thrown)
    {
        try
        {
            Assembly a = Frame.Get<Assembly>(assembly);
            int local = Frame.Push(a.GetType(Frame.Get<string>(name), throwOnError: false));
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // Type.GetType of an assembly-qualified name ("System.Math, mscorlib"); 0 when not found.
    [UnmanagedCallersOnly]
    public static int TypeGetType(int name, int* thrown)
    {
        try
        {
            int local = Frame.Push(Type.GetType(Frame.Get<string>(name), throwOnError: false));
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static int TypeFullName(int type, int* thrown)
    {
        try
        {
            int local = Frame.Push(Frame.Get<Type>(type).FullName);
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static int TypeAssembly(int type, int* thrown)
    {
        try
        {
            int local = Frame.Push(Frame.Get<Type>(type).Assembly);
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // ---- objects and exceptions ----

    [UnmanagedCallersOnly]
    public static int ObjectType(int obj, int* thrown)
    {
        try
        {
            int local = Frame.Push(Frame.Get<object>(obj).GetType());
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    [UnmanagedCallersOnly]
    public static int ExceptionMessage(int exception, int* thrown)
    {
        try
        {
            int local = Frame.Push(Frame.Get<Exception>(exception).Message);
            Ok(thrown);
            return local;
        }
        catch (Exception e)
        {
            return Fail(thrown, e);
        }
    }

    // ---- the run time itself ----

    // "<version>\n<directory of the core library>" as UTF-8 into `buffer`; returns the
    // byte length (copied only when it fits), -1 on failure.
    [UnmanagedCallersOnly]
    public static int Describe(byte* buffer, int capacity)
    {
        try
        {
            string text = Environment.Version + "\n" + RuntimeEnvironment.GetRuntimeDirectory();
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            if (bytes.Length <= capacity) bytes.CopyTo(new Span<byte>(buffer, capacity));
            return bytes.Length;
        }
        catch
        {
            return -1;
        }
    }

    // A full collection with finalizers run: what tests use to show that a handle keeps
    // its object and a truncated frame does not.
    [UnmanagedCallersOnly]
    public static void Collect()
    {
        try
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
        }
        catch
        {
            // Nothing a collection throws is the caller's concern.
        }
    }

    // ---- the cost of a transition, and C# doing the same work ----

    // The cheapest entry there is.
    [UnmanagedCallersOnly]
    public static int Identity(int value) => value;

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static int IdentityManaged(int value) => value;

    // `calls` calls of a non-inlined method doing what Identity does; the elapsed
    // nanoseconds, and the sum of the results in `sum`.
    [UnmanagedCallersOnly]
    public static long MeasureIdentity(int calls, long* sum)
    {
        long total = 0;
        long start = Stopwatch.GetTimestamp();
        for (int i = 0; i < calls; i++) total += IdentityManaged(i);
        long elapsed = Stopwatch.GetTimestamp() - start;
        *sum = total;
        return (long)(elapsed * (1e9 / Stopwatch.Frequency));
    }

    // `calls` times what TypeFullName does from native code: the name read and pushed
    // onto the frame, the frame truncated every 1,000 calls as native code does it; the
    // elapsed nanoseconds, or -1 on failure.
    [UnmanagedCallersOnly]
    public static long MeasureTypeFullName(int type, int calls, int* thrown)
    {
        try
        {
            int mark = Frame.Mark;
            long start = Stopwatch.GetTimestamp();
            for (int i = 0; i < calls; i++)
            {
                Frame.Push(Frame.Get<Type>(type).FullName);
                if ((i + 1) % 1000 == 0) Frame.Pop(mark);
            }
            long elapsed = Stopwatch.GetTimestamp() - start;
            Frame.Pop(mark);
            Ok(thrown);
            return (long)(elapsed * (1e9 / Stopwatch.Frequency));
        }
        catch (Exception e)
        {
            Fail(thrown, e);
            return -1;
        }
    }
}

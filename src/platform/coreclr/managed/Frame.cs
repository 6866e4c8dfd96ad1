// Objects that native code refers to during one library call: small ints, indexes into
// a per-thread list. 0 is null. Native code marks the list's top when a call begins and
// truncates it back there when the call ends, so nothing outlives the call unless it is
// given a real GC handle (Entry.Keep).
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace Capstan.CoreClr;

internal static unsafe class Frame
{
    // Slot 0 is never used: index 0 is null.
    [ThreadStatic] private static object?[]? t_slots;
    [ThreadStatic] private static int t_top;
    // Native memory of the thread that mirrors t_top once native code has bound it, so
    // that native code reads the top without a call and truncates only a frame that grew.
    [ThreadStatic] private static int* t_mirror;

    // Types and assemblies have one local each while they are in the frame, so that
    // native code tells them apart by their locals alone (a walk compares them often).
    // Entries of truncated slots are found stale when next looked up; the map is
    // emptied whenever the frame is.
    [ThreadStatic] private static Dictionary<object, int>? t_canonical;

    // The index of the last slot in use; what FramePop takes back.
    public static int Mark => t_top;

    // From now on t_top is written to `mirror` too (null stops it); it must stay valid
    // for as long as the thread runs.
    public static void Bind(int* mirror)
    {
        t_mirror = mirror;
        if (mirror != null) *mirror = t_top;
    }

    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    private static void SetTop(int top)
    {
        t_top = top;
        int* mirror = t_mirror;
        if (mirror != null) *mirror = top;
    }

    // Inlined where it is called, so that each caller's cast is made for its own T
    // rather than through shared generic code.
    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    public static int Push(object? value)
    {
        if (value is null) return 0;
        if (value is Type || value is Assembly) return PushCanonical(value);
        return PushNew(value);
    }

    private static int PushCanonical(object value)
    {
        Dictionary<object, int> map = t_canonical ??= new Dictionary<object, int>(ReferenceEqualityComparer.Instance);
        if (map.TryGetValue(value, out int at) && (uint)at <= (uint)t_top && ReferenceEquals(t_slots![at], value))
            return at;
        int local = PushNew(value);
        map[value] = local;
        return local;
    }

    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    private static int PushNew(object value)
    {
        object?[]? slots = t_slots;
        int next = t_top + 1;
        if (slots is null || next >= slots.Length)
        {
            int size = slots is null ? 64 : slots.Length * 2;
            if (size <= next) size = next + 1;
            Array.Resize(ref slots, size);
            t_slots = slots;
        }
        slots[next] = value;
        SetTop(next);
        return next;
    }

    // A stale or foreign index is an exception, never a read of another call's object.
    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    public static object? Get(int index)
    {
        if (index == 0) return null;
        object?[]? slots = t_slots;
        if (slots is null || (uint)index > (uint)t_top) ThrowStale(index);
        return slots![index];
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static void ThrowStale(int index) =>
        throw new ArgumentOutOfRangeException(nameof(index), index,
            "not a live object of this thread's frame (top " + t_top + ")");

    // The object at `index` as a T; null raises NullReferenceException as a call on null would.
    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    public static T Get<T>(int index) where T : class
    {
        object? value = Get(index);
        if (value is T typed) return typed;
        throw Mismatch(value, typeof(T));
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static Exception Mismatch(object? value, Type wanted) =>
        value is null ? new NullReferenceException("the object is null")
                      : new InvalidCastException("object of type " + value.GetType().FullName + " is not a " + wanted.FullName);

    // Marks beyond the top and below zero are clamped: truncating never fails.
    public static void Pop(int mark)
    {
        int top = t_top;
        if (mark < 0) mark = 0;
        if (mark >= top) return;
        object?[]? slots = t_slots;
        if (slots is not null) Array.Clear(slots, mark + 1, top - mark);
        SetTop(mark);
        if (mark == 0 && t_canonical is { Count: > 0 } map) map.Clear();
    }

    // An exception as a local for the caller's `thrown` slot. When even that cannot be
    // recorded (no memory for a bigger list), -1 says so.
    public static int Thrown(Exception e)
    {
        try
        {
            return Push(e);
        }
        catch
        {
            return -1;
        }
    }
}

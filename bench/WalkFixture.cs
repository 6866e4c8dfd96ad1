// The assembly that the catalogue benchmark walks by path: some hundred types of the kinds
// a host browses, in six namespaces of one shape. Each has an enumeration, a flags
// enumeration, an interface, a structure, and eight classes (four bases, four derived)
// with constructors, methods over enumerations, arrays and interfaces, an indexer,
// properties and fields; each base has a nested class and a nested enumeration, which a
// host that names them Namespace.Name finds by no full name.
using System;
using System.Collections;

namespace Walk.Geometry
{
    public enum Mode { Off, Low, Medium, High, Auto }
    [Flags] public enum Options { None = 0, Cached = 1, Shared = 2, Logged = 4, Checked = 8 }
    public interface IItem { string Name { get; } Mode Mode { get; set; } int Measure(Options options); }
    public struct Span
    {
        public int Start, Length;
        public Span(int start, int length) { Start = start; Length = length; }
        public int End { get { return Start + Length; } }
    }
    public class GeometryItem0 : IItem
    {
        string name = "GeometryItem0";
        public static readonly int Version = 0;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public GeometryItem0() { }
        public GeometryItem0(string name, Mode mode) { this.name = name; Current = mode; }
        public GeometryItem0(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static GeometryItem0 Create(string name, Mode mode, Options options) { return new GeometryItem0(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(GeometryItem0 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class GeometryItem1 : GeometryItem0
    {
        public GeometryItem1() { }
        public GeometryItem1(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public GeometryItem0.State Advance(GeometryItem0.Part part, Options[] steps) { return GeometryItem0.State.Done; }
    }
    public class GeometryItem2 : IItem
    {
        string name = "GeometryItem2";
        public static readonly int Version = 2;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public GeometryItem2() { }
        public GeometryItem2(string name, Mode mode) { this.name = name; Current = mode; }
        public GeometryItem2(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static GeometryItem2 Create(string name, Mode mode, Options options) { return new GeometryItem2(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(GeometryItem2 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class GeometryItem3 : GeometryItem2
    {
        public GeometryItem3() { }
        public GeometryItem3(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public GeometryItem2.State Advance(GeometryItem2.Part part, Options[] steps) { return GeometryItem2.State.Done; }
    }
    public class GeometryItem4 : IItem
    {
        string name = "GeometryItem4";
        public static readonly int Version = 4;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public GeometryItem4() { }
        public GeometryItem4(string name, Mode mode) { this.name = name; Current = mode; }
        public GeometryItem4(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static GeometryItem4 Create(string name, Mode mode, Options options) { return new GeometryItem4(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(GeometryItem4 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class GeometryItem5 : GeometryItem4
    {
        public GeometryItem5() { }
        public GeometryItem5(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public GeometryItem4.State Advance(GeometryItem4.Part part, Options[] steps) { return GeometryItem4.State.Done; }
    }
    public class GeometryItem6 : IItem
    {
        string name = "GeometryItem6";
        public static readonly int Version = 6;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public GeometryItem6() { }
        public GeometryItem6(string name, Mode mode) { this.name = name; Current = mode; }
        public GeometryItem6(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static GeometryItem6 Create(string name, Mode mode, Options options) { return new GeometryItem6(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(GeometryItem6 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class GeometryItem7 : GeometryItem6
    {
        public GeometryItem7() { }
        public GeometryItem7(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public GeometryItem6.State Advance(GeometryItem6.Part part, Options[] steps) { return GeometryItem6.State.Done; }
    }
}

namespace Walk.Ledger
{
    public enum Mode { Off, Low, Medium, High, Auto }
    [Flags] public enum Options { None = 0, Cached = 1, Shared = 2, Logged = 4, Checked = 8 }
    public interface IItem { string Name { get; } Mode Mode { get; set; } int Measure(Options options); }
    public struct Span
    {
        public int Start, Length;
        public Span(int start, int length) { Start = start; Length = length; }
        public int End { get { return Start + Length; } }
    }
    public class LedgerItem0 : IItem
    {
        string name = "LedgerItem0";
        public static readonly int Version = 0;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public LedgerItem0() { }
        public LedgerItem0(string name, Mode mode) { this.name = name; Current = mode; }
        public LedgerItem0(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static LedgerItem0 Create(string name, Mode mode, Options options) { return new LedgerItem0(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(LedgerItem0 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class LedgerItem1 : LedgerItem0
    {
        public LedgerItem1() { }
        public LedgerItem1(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public LedgerItem0.State Advance(LedgerItem0.Part part, Options[] steps) { return LedgerItem0.State.Done; }
    }
    public class LedgerItem2 : IItem
    {
        string name = "LedgerItem2";
        public static readonly int Version = 2;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public LedgerItem2() { }
        public LedgerItem2(string name, Mode mode) { this.name = name; Current = mode; }
        public LedgerItem2(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static LedgerItem2 Create(string name, Mode mode, Options options) { return new LedgerItem2(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(LedgerItem2 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class LedgerItem3 : LedgerItem2
    {
        public LedgerItem3() { }
        public LedgerItem3(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public LedgerItem2.State Advance(LedgerItem2.Part part, Options[] steps) { return LedgerItem2.State.Done; }
    }
    public class LedgerItem4 : IItem
    {
        string name = "LedgerItem4";
        public static readonly int Version = 4;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public LedgerItem4() { }
        public LedgerItem4(string name, Mode mode) { this.name = name; Current = mode; }
        public LedgerItem4(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static LedgerItem4 Create(string name, Mode mode, Options options) { return new LedgerItem4(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(LedgerItem4 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class LedgerItem5 : LedgerItem4
    {
        public LedgerItem5() { }
        public LedgerItem5(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public LedgerItem4.State Advance(LedgerItem4.Part part, Options[] steps) { return LedgerItem4.State.Done; }
    }
    public class LedgerItem6 : IItem
    {
        string name = "LedgerItem6";
        public static readonly int Version = 6;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public LedgerItem6() { }
        public LedgerItem6(string name, Mode mode) { this.name = name; Current = mode; }
        public LedgerItem6(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static LedgerItem6 Create(string name, Mode mode, Options options) { return new LedgerItem6(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(LedgerItem6 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class LedgerItem7 : LedgerItem6
    {
        public LedgerItem7() { }
        public LedgerItem7(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public LedgerItem6.State Advance(LedgerItem6.Part part, Options[] steps) { return LedgerItem6.State.Done; }
    }
}

namespace Walk.Network
{
    public enum Mode { Off, Low, Medium, High, Auto }
    [Flags] public enum Options { None = 0, Cached = 1, Shared = 2, Logged = 4, Checked = 8 }
    public interface IItem { string Name { get; } Mode Mode { get; set; } int Measure(Options options); }
    public struct Span
    {
        public int Start, Length;
        public Span(int start, int length) { Start = start; Length = length; }
        public int End { get { return Start + Length; } }
    }
    public class NetworkItem0 : IItem
    {
        string name = "NetworkItem0";
        public static readonly int Version = 0;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public NetworkItem0() { }
        public NetworkItem0(string name, Mode mode) { this.name = name; Current = mode; }
        public NetworkItem0(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static NetworkItem0 Create(string name, Mode mode, Options options) { return new NetworkItem0(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(NetworkItem0 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class NetworkItem1 : NetworkItem0
    {
        public NetworkItem1() { }
        public NetworkItem1(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public NetworkItem0.State Advance(NetworkItem0.Part part, Options[] steps) { return NetworkItem0.State.Done; }
    }
    public class NetworkItem2 : IItem
    {
        string name = "NetworkItem2";
        public static readonly int Version = 2;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public NetworkItem2() { }
        public NetworkItem2(string name, Mode mode) { this.name = name; Current = mode; }
        public NetworkItem2(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static NetworkItem2 Create(string name, Mode mode, Options options) { return new NetworkItem2(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(NetworkItem2 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class NetworkItem3 : NetworkItem2
    {
        public NetworkItem3() { }
        public NetworkItem3(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public NetworkItem2.State Advance(NetworkItem2.Part part, Options[] steps) { return NetworkItem2.State.Done; }
    }
    public class NetworkItem4 : IItem
    {
        string name = "NetworkItem4";
        public static readonly int Version = 4;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public NetworkItem4() { }
        public NetworkItem4(string name, Mode mode) { this.name = name; Current = mode; }
        public NetworkItem4(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static NetworkItem4 Create(string name, Mode mode, Options options) { return new NetworkItem4(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(NetworkItem4 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class NetworkItem5 : NetworkItem4
    {
        public NetworkItem5() { }
        public NetworkItem5(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public NetworkItem4.State Advance(NetworkItem4.Part part, Options[] steps) { return NetworkItem4.State.Done; }
    }
    public class NetworkItem6 : IItem
    {
        string name = "NetworkItem6";
        public static readonly int Version = 6;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public NetworkItem6() { }
        public NetworkItem6(string name, Mode mode) { this.name = name; Current = mode; }
        public NetworkItem6(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static NetworkItem6 Create(string name, Mode mode, Options options) { return new NetworkItem6(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(NetworkItem6 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class NetworkItem7 : NetworkItem6
    {
        public NetworkItem7() { }
        public NetworkItem7(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public NetworkItem6.State Advance(NetworkItem6.Part part, Options[] steps) { return NetworkItem6.State.Done; }
    }
}

namespace Walk.Storage
{
    public enum Mode { Off, Low, Medium, High, Auto }
    [Flags] public enum Options { None = 0, Cached = 1, Shared = 2, Logged = 4, Checked = 8 }
    public interface IItem { string Name { get; } Mode Mode { get; set; } int Measure(Options options); }
    public struct Span
    {
        public int Start, Length;
        public Span(int start, int length) { Start = start; Length = length; }
        public int End { get { return Start + Length; } }
    }
    public class StorageItem0 : IItem
    {
        string name = "StorageItem0";
        public static readonly int Version = 0;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public StorageItem0() { }
        public StorageItem0(string name, Mode mode) { this.name = name; Current = mode; }
        public StorageItem0(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static StorageItem0 Create(string name, Mode mode, Options options) { return new StorageItem0(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(StorageItem0 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class StorageItem1 : StorageItem0
    {
        public StorageItem1() { }
        public StorageItem1(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public StorageItem0.State Advance(StorageItem0.Part part, Options[] steps) { return StorageItem0.State.Done; }
    }
    public class StorageItem2 : IItem
    {
        string name = "StorageItem2";
        public static readonly int Version = 2;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public StorageItem2() { }
        public StorageItem2(string name, Mode mode) { this.name = name; Current = mode; }
        public StorageItem2(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static StorageItem2 Create(string name, Mode mode, Options options) { return new StorageItem2(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(StorageItem2 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class StorageItem3 : StorageItem2
    {
        public StorageItem3() { }
        public StorageItem3(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public StorageItem2.State Advance(StorageItem2.Part part, Options[] steps) { return StorageItem2.State.Done; }
    }
    public class StorageItem4 : IItem
    {
        string name = "StorageItem4";
        public static readonly int Version = 4;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public StorageItem4() { }
        public StorageItem4(string name, Mode mode) { this.name = name; Current = mode; }
        public StorageItem4(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static StorageItem4 Create(string name, Mode mode, Options options) { return new StorageItem4(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(StorageItem4 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class StorageItem5 : StorageItem4
    {
        public StorageItem5() { }
        public StorageItem5(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public StorageItem4.State Advance(StorageItem4.Part part, Options[] steps) { return StorageItem4.State.Done; }
    }
    public class StorageItem6 : IItem
    {
        string name = "StorageItem6";
        public static readonly int Version = 6;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public StorageItem6() { }
        public StorageItem6(string name, Mode mode) { this.name = name; Current = mode; }
        public StorageItem6(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static StorageItem6 Create(string name, Mode mode, Options options) { return new StorageItem6(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(StorageItem6 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class StorageItem7 : StorageItem6
    {
        public StorageItem7() { }
        public StorageItem7(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public StorageItem6.State Advance(StorageItem6.Part part, Options[] steps) { return StorageItem6.State.Done; }
    }
}

namespace Walk.Text
{
    public enum Mode { Off, Low, Medium, High, Auto }
    [Flags] public enum Options { None = 0, Cached = 1, Shared = 2, Logged = 4, Checked = 8 }
    public interface IItem { string Name { get; } Mode Mode { get; set; } int Measure(Options options); }
    public struct Span
    {
        public int Start, Length;
        public Span(int start, int length) { Start = start; Length = length; }
        public int End { get { return Start + Length; } }
    }
    public class TextItem0 : IItem
    {
        string name = "TextItem0";
        public static readonly int Version = 0;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TextItem0() { }
        public TextItem0(string name, Mode mode) { this.name = name; Current = mode; }
        public TextItem0(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TextItem0 Create(string name, Mode mode, Options options) { return new TextItem0(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TextItem0 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TextItem1 : TextItem0
    {
        public TextItem1() { }
        public TextItem1(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TextItem0.State Advance(TextItem0.Part part, Options[] steps) { return TextItem0.State.Done; }
    }
    public class TextItem2 : IItem
    {
        string name = "TextItem2";
        public static readonly int Version = 2;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TextItem2() { }
        public TextItem2(string name, Mode mode) { this.name = name; Current = mode; }
        public TextItem2(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TextItem2 Create(string name, Mode mode, Options options) { return new TextItem2(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TextItem2 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TextItem3 : TextItem2
    {
        public TextItem3() { }
        public TextItem3(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TextItem2.State Advance(TextItem2.Part part, Options[] steps) { return TextItem2.State.Done; }
    }
    public class TextItem4 : IItem
    {
        string name = "TextItem4";
        public static readonly int Version = 4;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TextItem4() { }
        public TextItem4(string name, Mode mode) { this.name = name; Current = mode; }
        public TextItem4(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TextItem4 Create(string name, Mode mode, Options options) { return new TextItem4(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TextItem4 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TextItem5 : TextItem4
    {
        public TextItem5() { }
        public TextItem5(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TextItem4.State Advance(TextItem4.Part part, Options[] steps) { return TextItem4.State.Done; }
    }
    public class TextItem6 : IItem
    {
        string name = "TextItem6";
        public static readonly int Version = 6;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TextItem6() { }
        public TextItem6(string name, Mode mode) { this.name = name; Current = mode; }
        public TextItem6(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TextItem6 Create(string name, Mode mode, Options options) { return new TextItem6(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TextItem6 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TextItem7 : TextItem6
    {
        public TextItem7() { }
        public TextItem7(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TextItem6.State Advance(TextItem6.Part part, Options[] steps) { return TextItem6.State.Done; }
    }
}

namespace Walk.Timing
{
    public enum Mode { Off, Low, Medium, High, Auto }
    [Flags] public enum Options { None = 0, Cached = 1, Shared = 2, Logged = 4, Checked = 8 }
    public interface IItem { string Name { get; } Mode Mode { get; set; } int Measure(Options options); }
    public struct Span
    {
        public int Start, Length;
        public Span(int start, int length) { Start = start; Length = length; }
        public int End { get { return Start + Length; } }
    }
    public class TimingItem0 : IItem
    {
        string name = "TimingItem0";
        public static readonly int Version = 0;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TimingItem0() { }
        public TimingItem0(string name, Mode mode) { this.name = name; Current = mode; }
        public TimingItem0(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TimingItem0 Create(string name, Mode mode, Options options) { return new TimingItem0(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TimingItem0 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TimingItem1 : TimingItem0
    {
        public TimingItem1() { }
        public TimingItem1(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TimingItem0.State Advance(TimingItem0.Part part, Options[] steps) { return TimingItem0.State.Done; }
    }
    public class TimingItem2 : IItem
    {
        string name = "TimingItem2";
        public static readonly int Version = 2;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TimingItem2() { }
        public TimingItem2(string name, Mode mode) { this.name = name; Current = mode; }
        public TimingItem2(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TimingItem2 Create(string name, Mode mode, Options options) { return new TimingItem2(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TimingItem2 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TimingItem3 : TimingItem2
    {
        public TimingItem3() { }
        public TimingItem3(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TimingItem2.State Advance(TimingItem2.Part part, Options[] steps) { return TimingItem2.State.Done; }
    }
    public class TimingItem4 : IItem
    {
        string name = "TimingItem4";
        public static readonly int Version = 4;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TimingItem4() { }
        public TimingItem4(string name, Mode mode) { this.name = name; Current = mode; }
        public TimingItem4(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TimingItem4 Create(string name, Mode mode, Options options) { return new TimingItem4(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TimingItem4 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TimingItem5 : TimingItem4
    {
        public TimingItem5() { }
        public TimingItem5(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TimingItem4.State Advance(TimingItem4.Part part, Options[] steps) { return TimingItem4.State.Done; }
    }
    public class TimingItem6 : IItem
    {
        string name = "TimingItem6";
        public static readonly int Version = 6;
        public Mode Current;
        public Span[] Spans = new Span[0];
        public TimingItem6() { }
        public TimingItem6(string name, Mode mode) { this.name = name; Current = mode; }
        public TimingItem6(int[] values, params string[] labels) { }
        public string Name { get { return name; } }
        public Mode Mode { get { return Current; } set { Current = value; } }
        public IItem Partner { get; set; }
        public string this[int index] { get { return name; } set { } }
        public virtual int Measure(Options options) { return (int)options; }
        public static TimingItem6 Create(string name, Mode mode, Options options) { return new TimingItem6(name, mode); }
        public int Combine(IItem other, ref int total, out Span span, Options options = Options.None) { span = new Span(); return total; }
        public void Fill(Mode[] modes, IItem[] items, object state) { }
        public ArrayList Collect(int count, string filter, bool deep, double weight) { return new ArrayList(); }
        public class Part
        {
            public Part(TimingItem6 owner, int index) { }
            public Mode Mode;
            public int Index { get { return 0; } }
            public Span Locate(Options options, params int[] offsets) { return new Span(); }
        }
        public enum State { Idle, Busy, Done }
    }
    public class TimingItem7 : TimingItem6
    {
        public TimingItem7() { }
        public TimingItem7(string name) : base(name, Mode.Auto) { }
        public Options Settings;
        public Mode[] Modes { get { return new Mode[0]; } }
        public override int Measure(Options options) { return base.Measure(options) + 1; }
        public Type Describe(Type type, Version version, DateTime when) { return type; }
        public TimingItem6.State Advance(TimingItem6.Part part, Options[] steps) { return TimingItem6.State.Done; }
    }
}

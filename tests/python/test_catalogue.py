"""The catalogue through the package: the same fixtures and answers as the C suite's."""

import pytest

import capstan
from conftest import CORE, CORE_NAME, DOTNET, fixture, on

MSCORLIB = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"
BASE = "ListingBase, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"
# Where XmlDocument lives; on .NET System.Xml is a facade forwarding to System.Private.Xml.
XML = on("System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
         "System.Private.Xml, Version=10.0.0.0, Culture=neutral, PublicKeyToken=cc7b13ffcd2ddd51")
OBJECT = ("Object", "System.Object", CORE)
VALUE_TYPE = ("ValueType", "System.ValueType", CORE)


def tree():
    return capstan.Assembly("ListingTree", path=fixture("ListingTree.dll"))


def members():
    return capstan.Assembly("MembersFixture", path=fixture("MembersFixture.dll"))


def test_namespaces_grouped_sorted_and_flagged():
    expected = {
        "alpha": [("First", 1)],
        "Listing.Chains": [("Direct", 1), ("Document", 1), ("Failure", 1), ("IDerivedThing", 0), ("IThing", 0),
                           ("Kind", 0), ("Leaf", 1), ("Value", 0), ("Wrapper`1", 1)],
        "Listing.Shapes": [("AbstractShape", 1), ("apple", 1), ("Box`1", 1), ("Callback", 1), ("Colour", 0),
                           ("Guarded", 0), ("Helpers", 0), ("Inner", 1), ("IShape", 0), ("Outer", 1),
                           ("Point", 0), ("ProtectedShape", 0), ("Sized", 1), ("Zebra", 0), ("Zebra", 1)],
        "NULL": [("GlobalThing", 1), ("IGlobal", 0), ("Nested", 1), ("RealNull", 1)],
        "Zeta": [("Omega", 1)],
    }
    got = tree().namespaces
    assert list(got) == list(expected)  # the listing's order, kept
    for name, types in got.items():
        assert all(isinstance(t, capstan.TypeEntry) for t in types)
        # Types of the same name may come in either order (as the C suite allows).
        assert sorted((t.name, int(t.constructible)) for t in types) == sorted(expected[name]), name
    with pytest.raises(Exception):
        types[0].name = "changed"  # frozen


def test_core_library_sample():
    ns = capstan.Assembly(CORE_NAME).namespaces
    flags = {(space, t.name): t.constructible for space, types in ns.items() for t in types}
    for space, name, flag in [("System", "Object", True), ("System", "String", True), ("System", "Math", False),
                              ("System", "IDisposable", False), ("System", "Int32", False),
                              ("System.Collections", "ArrayList", True)]:
        assert flags[(space, name)] is flag, name
    assert len(ns) == on(62, 54) and all(ns.values())
    if DOTNET:
        # A facade exports no types of its own: its classes are all forwarded.
        assert capstan.Assembly("mscorlib").namespaces == {}


@pytest.mark.parametrize("assembly,name,interface,chain", [
    ("ListingTree", "Listing.Chains.Direct", False, [OBJECT]),
    ("ListingTree", "Direct", False, [OBJECT]),
    ("ListingTree", "Leaf", False, [("Middle", "Listing.Base.Middle", BASE), ("Root", "Listing.Base.Root", BASE),
                                    OBJECT]),
    ("ListingTree", "Document", False, [("OverXml", "Listing.Base.OverXml", BASE),
                                        ("XmlDocument", "System.Xml.XmlDocument", XML),
                                        ("XmlNode", "System.Xml.XmlNode", XML), OBJECT]),
    ("ListingTree", "Kind", False, [("Enum", "System.Enum", CORE), VALUE_TYPE, OBJECT]),
    # An open generic base has no full name: None, never a pointer.
    ("ListingTree", "Wrapper`1", False, [("List`1", None, CORE), OBJECT]),
    ("ListingTree", "IThing", True, []),
    ("ListingTree", "NoSuchClass", False, []),
    ("mscorlib", "System.Int32", False, [VALUE_TYPE, OBJECT]),
])
def test_interface_flag_and_base_chain(assembly, name, interface, chain):
    a = tree() if assembly == "ListingTree" else capstan.Assembly(assembly)
    t = a.type(name)
    assert t.is_interface is interface
    assert [(b.name, b.full_name, b.assembly) for b in t.bases] == chain


def brief(t):
    out = t.full_name
    if t.flags:
        out += f" flags={t.flags}"
    if t.array_rank:
        out += f" rank={t.array_rank}"
    return out


def signature(m):
    out = "static " if m.is_static else ""
    out += m.name + "(" + ", ".join(f"{p.flags} {p.name} {brief(p.type)}" for p in m.parameters) + ") "
    out += brief(m.returns.type)
    if m.optional_count:
        out += f" opt={m.optional_count}"
    if m.declared_by:
        out += f" decl={m.declared_by}"
    return out


# What every class inherits from Object, in the order its declaring assembly lists them.
OBJECT_METHODS = on(["Equals(0 obj System.Object) System.Boolean decl=Object", "GetHashCode() System.Int32 decl=Object",
                     "GetType() System.Type decl=Object", "ToString() System.String decl=Object"],
                    ["GetType() System.Type decl=Object", "ToString() System.String decl=Object",
                     "Equals(0 obj System.Object) System.Boolean decl=Object", "GetHashCode() System.Int32 decl=Object"])


def test_constructors_and_methods_in_the_run_times_order():
    m = members()
    assert [signature(c) for c in m.type("Methods").constructors] == [
        "Methods() Capstan.Members.Methods",
        "Methods(0 count System.Int32, 0 label System.String) Capstan.Members.Methods"]
    assert m.type("Capstan.Members.IShape").constructors == ()
    paint = ("Paint(0 s Capstan.Members.Small flags=1, 0 t Capstan.Members.Tiny[] flags=2 rank=1, "
             "0 shapes Capstan.Members.IShape[,] flags=8 rank=2, 0 jagged System.Int32[][] rank=1) "
             "Capstan.Members.Signs flags=1")
    assert [signature(x) for x in m.type("Methods").methods] == [
        "static Stat(0 r System.Int32&, 2 o System.Double&, 16 opt System.Int32, 1 i System.String) "
        "System.String opt=1",
        "Nothing() System.Void",
        "Over(0 x System.Int32) System.Int32", "Over(0 s System.String) System.Int32",
        "ToString() System.String",
        paint,
        "Widen(0 w Capstan.Members.Wide flags=1) Capstan.Members.Wide flags=1",
        "Defaults(0 a System.Int32, 16 b System.Object, 16 c System.String) System.Void opt=2",
        "get_Item(0 index System.Int32) System.Int32",
        "set_Item(0 index System.Int32, 0 value System.Int32) System.Void",
        "get_Item(0 key System.String, 0 n System.Int32) System.String",
        *(x for x in OBJECT_METHODS if not x.startswith("ToString"))]  # Methods overrides it


def test_every_field_of_an_entry():
    ctor = members().type("Capstan.Members.Methods").constructors[1]
    assert (ctor.name, ctor.flags, ctor.optional_count, ctor.declared_by) == ("Methods", 0, 0, None)
    assert ctor.returns.flags == 2 and ctor.returns.name == "Methods"
    assert ctor.returns.type == capstan.TypeInfo(
        "Capstan.Members.Methods", "MembersFixture, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
        "Capstan.Members.Methods, MembersFixture, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
        None, None, 0, 0, None)
    assert [p.name for p in ctor.parameters] == ["count", "label"]


def test_an_enumerations_members():
    widen = [x for x in members().type("Methods").methods if x.name == "Widen"][0]
    e = widen.parameters[0].type
    assert e.is_enum and isinstance(e.enum, capstan.EnumInfo)
    assert e.enum.underlying_type and len(e.enum.members) > 0
    assert all(isinstance(n, str) and isinstance(v, int) for n, v in e.enum.members)


def test_properties_then_fields():
    t = members().type("Props")
    assert [f"{p.flags} {p.name} {brief(p.type)}" for p in t.properties] == [
        "1 ReadOnly System.Int32", "2 WriteOnly System.Int32", "11 StaticReadWrite System.Int32",
        "3 Kind Capstan.Members.Tiny flags=1", "1 Shapes Capstan.Members.IShape[] flags=8 rank=1",
        "3 Virtual System.Int32", "3 PrivateSetter System.Int32", "11 StaticGetOnly System.Int32"]
    assert [f"{p.flags} {p.name} {brief(p.type)}" for p in t.fields] == [
        "7 Field System.Int32", "5 ReadOnlyField System.Int32", "15 StaticField System.Int32",
        "13 StaticReadOnly System.Int32", "15 Constant System.Int32"]
    assert all(isinstance(f, capstan.Field) for f in t.fields)
    assert t.properties[2].is_static and t.properties[0].readable and not t.properties[0].writable
    derived = members().type("PropsDerived")
    assert [(p.name, p.declared_by) for p in derived.fields] == [("Extra", None), ("Field", "Props"),
                                                                ("ReadOnlyField", "Props")]


def test_strong_names():
    assert capstan.Assembly("mscorlib").strong_name == MSCORLIB  # .NET's facade has Mono's name
    assert capstan.Assembly(CORE_NAME).strong_name == CORE
    assert tree().strong_name == "ListingTree, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"


def test_failures_raise_with_the_catalogues_status():
    with pytest.raises(capstan.AssemblyNotLoaded) as e:
        capstan.Assembly("No.Such.Assembly").namespaces
    assert e.value.status == 3
    with pytest.raises(capstan.AssemblyNotLoaded):
        capstan.Assembly("No.Such.Assembly").strong_name
    with pytest.raises(capstan.TypeNotFound) as e:
        members().type("NoSuchClass").methods
    assert e.value.status == 5 and isinstance(e.value, capstan.Error)
    with pytest.raises(capstan.Error):
        members().type("NoSuchClass").properties

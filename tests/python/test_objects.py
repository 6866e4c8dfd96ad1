"""Objects, statics, fields and values through the package, on the bridge's fixture."""

import threading

import pytest

import capstan
from conftest import fixture

DLL = fixture("BridgeTarget.dll")
TARGET = "Capstan.Fixtures.BridgeTarget"


def statics(name=TARGET):
    return capstan.static(DLL, name)


def values():
    return statics("Capstan.Fixtures.ValueTarget")


def test_the_first_example():
    assert capstan.static("mscorlib", "System.Math").Max(3, 4) == 4
    sb = capstan.new("mscorlib", "System.Text.StringBuilder")
    sb.Append("x")
    sb.Append("yz")
    assert sb.Length == 3 and str(sb) == "xyz"
    sb.Length = 1
    assert str(sb) == "x"
    sb.close()


@pytest.mark.parametrize("method,args,expected", [
    ("Echo", ("héllo",), "héllo"),
    ("Echo", (None,), None),
    ("Not", (True,), False),
    ("Half", (3.0,), 1.5),
    ("Add", (2, 3), 5),                       # Int32
    ("Add", (2**40, 1), 2**40 + 1 + 10**12),  # Int64 by range
    ("Add", (capstan.Int64(2), 3), 5 + 10**12),
    ("Add", (1.0, 2.0), 3.5),
    ("Add", ("a", "b"), "ab"),
    ("MakeLong", (3,), 3 * 10**10),           # a long result
    ("Pick", (2**40,), "long"),
    ("KindOf", (None,), "null"),
    ("KindOf", (True,), "System.Boolean:True"),
    ("Nothing", (), None),
    ("Void", (), None),
    ("Length", ("four",), 4),
])
def test_values_of_every_kind_cross_both_ways(method, args, expected):
    assert getattr(statics(), method)(*args) == expected


def test_one_method_called_again_with_changing_kinds():
    # A call repeated with arguments of the same types goes the prepared way; every
    # change of types, an int past Int32 and a text that cannot be encoded go the
    # general way; the answers must not depend on which.
    add, echo = statics().Add, statics().Echo
    cases = [((2, 3), 5), ((2**40, 1), 2**40 + 1 + 10**12), ((2, 3), 5), ((capstan.Int64(2), 3), 5 + 10**12),
             ((1.0, 2.0), 3.5), (("a", "b"), "ab"), ((7, 2**31), 7 + 2**31 + 10**12), ((-2**31, 0), -2**31)]
    for _ in range(3):
        for args, expected in cases:
            assert add(*args) == expected
        assert echo("héllo") == "héllo" and echo(None) is None and echo("") == ""
        with pytest.raises(UnicodeEncodeError):
            echo("\ud800")
    typed = statics().Add.typed("long", "long")
    assert [typed(1, 2) for _ in range(3)] == [3 + 10**12] * 3
    with pytest.raises(capstan.ConversionFailed):
        statics().Add.typed("int", "int")(2**40, 1)


def test_a_repeated_call_fails_as_the_first_did():
    parse = capstan.static("mscorlib", "System.Int32").Parse
    for _ in range(3):
        assert parse("12") == 12
        with pytest.raises(capstan.DotNetException) as e:
            parse("twelve")
        assert e.value.status == 9 and e.value.message
    t = capstan.new(DLL, TARGET)
    count = t.method("ToString")
    assert count() == count()
    t.close()
    with pytest.raises(capstan.InvalidHandle):
        count()


def test_threads_share_a_prepared_call():
    add = statics().Add
    failures = []

    def work(k):
        try:
            for i in range(2000):
                if add(k, i) != k + i or add(str(k), "x") != f"{k}x":
                    failures.append((k, i))
                    return
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_parameter_types_choose_the_overload_and_the_ints_kind():
    assert statics().Add.typed("long", "long")(1, 2) == 3 + 10**12
    assert statics().Add.typed("double", "double")(1, 2) == 3.5
    assert statics().Pick.typed("System.Int32&")(1) == "ref int"


def test_ref_and_out_parameters():
    assert statics().Split.outs(7, None, None) == (None, None, 3, 4)
    assert statics().Twice.outs(4, "ab") == (True, 8, "abab")
    made = statics().MakePartner.outs(5, None)[2]
    assert isinstance(made, capstan.Proxy) and made.Count == 5


@pytest.mark.parametrize("method,args,expected", [
    ("Range", (4,), [0, 1, 2, 3]),
    ("LongRange", (3,), [0, 10**10, 2 * 10**10]),
    ("Halves", (2,), [0.5, 1.5]),
    ("Alternate", (3,), [True, False, True]),
    ("Names", (3,), ["n0é", None, "n2é"]),
    ("NoInts", (), None),
])
def test_arrays_come_back_as_lists(method, args, expected):
    assert getattr(values(), method)(*args) == expected


@pytest.mark.parametrize("method,arg,expected", [
    ("Ints", [1, 2], "Int32[][System.Int32:1|System.Int32:2]"),
    ("Longs", [1, 2**40], "Int64[][System.Int64:1|System.Int64:1099511627776]"),
    ("Longs", [capstan.Int64(1)], "Int64[][System.Int64:1]"),
    ("Doubles", [0.5, 1], "Double[][System.Double:0.5|System.Double:1]"),
    ("Bools", [True], "Boolean[][System.Boolean:True]"),
    ("Strings", ["a", None], "String[][System.String:a|null]"),
    ("Ints", [], "Int32[][]"),
    ("Objects", [None], "Object[][null]"),
])
def test_lists_go_as_arrays(method, arg, expected):
    assert getattr(values(), method)(arg) == expected


def test_a_list_of_mixed_kinds_is_refused_before_any_call():
    with pytest.raises(TypeError):
        values().Ints([1, "two"])
    with pytest.raises(TypeError):
        values().Ints([1, None])


def test_object_arrays_and_proxies_as_arguments():
    made = values().Made(4)
    assert [None if m is None else m.Count for m in made] == [0, None, 2, None]
    partner = capstan.new(DLL, TARGET, 7)
    t = capstan.new(DLL, TARGET, partner)
    assert t.MadeBy == "(BridgeTarget)" and t.Partner.Count == 7
    assert statics().KindOf(partner).startswith("Capstan.Fixtures.BridgeTarget")
    assert values().Objects([partner, None]) == "Object[][Capstan.Fixtures.BridgeTarget:Capstan.Fixtures.BridgeTarget|null]"


def test_fields_and_properties_of_instances_and_statics():
    t = capstan.new(DLL, TARGET, 2, "two")
    assert (t.Count, t.Label, t.MadeBy, t.Summary) == (2, "two", "(int,string)", "two:2")
    t.Count, t.Ratio, t.Flag, t.Wide = 5, 0.25, True, 2**40
    assert (t.Count, t.Ratio, t.Flag, t.Wide) == (5, 0.25, True, 2**40)
    t.Number = 9
    t.Sink = 11  # a property with a setter only
    assert (t.Number, t.Count) == (9, 11)
    assert t.Scale(3) == 33 and t.Describe() == "BridgeTarget 11"
    s = statics()
    s.StaticCount = 4
    assert s.StaticCount == 4 and s.Version == "1.0" and s.Answer == 42
    assert t.get("Count", field=True) == 11 and t.method("Scale")(2) == 22


def test_conversions_and_down_casts():
    d = capstan.new(DLL, "Capstan.Fixtures.DerivedTarget", 2)
    assert d.Scale(3) == -6  # the derived class's own member hides the base's
    assert d.is_instance(DLL, TARGET) and not d.is_instance("mscorlib", "System.String")
    as_base = d.cast(DLL, TARGET)
    assert as_base.Scale(3) == 6 and as_base.handle != d.handle
    with pytest.raises(capstan.ConversionFailed):
        d.cast("mscorlib", "System.String")
    assert capstan.box(5).to(int) == 5
    assert capstan.box(5, "long").to(capstan.Int64) == 5
    assert capstan.box("x").to(str) == "x"
    assert capstan.box([1, 2, 3]).to(list) == [1, 2, 3]
    assert capstan.box([1, 2], "byte[]").to(list, int) == [1, 2]
    assert values().ByteArray().to(list, int) == list(values().ByteArray().to(list, int))
    with pytest.raises(capstan.ConversionFailed):
        capstan.box("x").to(int)


@pytest.mark.parametrize("call,error,status", [
    (lambda: capstan.static("No.Such.Assembly", "X").Y(), capstan.AssemblyNotLoaded, 3),
    (lambda: capstan.static("mscorlib", "System.NoSuchType").Y(), capstan.TypeNotFound, 4),
    (lambda: capstan.static("mscorlib", "System.Math").Maximum(3, 4), capstan.NoSuchMember, 5),
    (lambda: statics().Add("a", 1), capstan.ArgumentsDoNotFit, 6),
    (lambda: statics().Length(5), capstan.ArgumentsDoNotFit, 6),
    (lambda: statics().Add.typed("int", "int")(2**40, 1), capstan.ConversionFailed, 7),
    (lambda: statics().Fail("boom"), capstan.DotNetException, 9),
    (lambda: capstan.new(DLL, TARGET).FailOnInstance(), capstan.DotNetException, 9),
    (lambda: capstan.new(DLL, "Capstan.Fixtures.AbstractTarget"), capstan.NoSuchMember, 5),
    (lambda: setattr(capstan.new(DLL, TARGET), "Fixed", 1), capstan.AccessDenied, 10),
    (lambda: setattr(capstan.new(DLL, TARGET), "Small", 300), capstan.ConversionFailed, 7),
    (lambda: capstan.new(DLL, TARGET).Failing, capstan.DotNetException, 9),
    (lambda: capstan.new(DLL, TARGET).is_instance(None, ""), capstan.BadArgument, 2),
    (lambda: capstan.box(5, "NoSuchType"), capstan.TypeNotFound, 4),
])
def test_every_failure_is_an_error_with_status_and_message(call, error, status):
    with pytest.raises(error) as e:
        call()
    assert isinstance(e.value, capstan.Error)
    assert e.value.status == status and e.value.message
    if status == 9:
        assert "failure" in e.value.message or "boom" in e.value.message


def test_a_missing_member_is_also_an_attribute_error():
    t = capstan.new(DLL, TARGET)
    with pytest.raises(AttributeError):
        t.NoSuchMethod()


def test_handles_closed_by_close_and_with():
    t = capstan.new(DLL, TARGET)
    t.close()
    t.close()  # twice is nothing
    with pytest.raises(capstan.InvalidHandle):
        t.Count
    with capstan.new(DLL, TARGET) as u:
        assert u.Count == 0
    assert u.handle == 0


def test_a_handle_the_agent_no_longer_knows():
    t = capstan.new(DLL, TARGET)
    stale = capstan.Proxy._adopt(t.handle, 0)
    t.close()
    with pytest.raises(capstan.InvalidHandle) as e:
        stale.Count
    assert e.value.status == 8
    object.__setattr__(stale, "_handle", 0)  # nothing left to close

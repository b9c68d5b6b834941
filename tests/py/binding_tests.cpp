// Handles, errors, conversions and the object API against a running interpreter.
#include <cmath>
#include <limits>

#include "python_test_support.hpp"

namespace {

using py_test::count;
using py_test::evaluate;
using py_test::function;

class PythonBinding : public py_test::interpreter {};

std::string python_failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const py::python_error& error) {
    py::err_clear();
    return error.what();
  }
  return "no failure";
}

// --- The result kinds of the wrapper convention ------------------------------------------------

TEST_F(PythonBinding, NewReferencesAreTakenOver) {
  const py::handle sum = py::number_add(py::long_fromlong(2), py::long_fromlong(3));
  EXPECT_EQ(py::long_aslong(sum), 5);
  EXPECT_EQ(count(py::list_new(0)), 1);
  EXPECT_EQ(count(py::dict_new()), 1);
  EXPECT_EQ(count(py::tuple_new(2)), 1);
  const py::handle text = py::unicode_fromstring("a text of its own");
  EXPECT_EQ(count(text), 1);
}

TEST_F(PythonBinding, BorrowedReferencesAreIncremented) {
  py::handle list = py::list_new(0);
  py::handle item = py::unicode_fromstring("item made here");
  py::list_append(list, item);
  EXPECT_EQ(count(item), 2);
  {
    const py::handle got = py::list_getitem(list, 0);
    EXPECT_EQ(got, item);
    EXPECT_EQ(count(item), 3);
  }
  EXPECT_EQ(count(item), 2);
  py::handle kept = py::list_getitem(list, 0);
  py::invalidate(list);
  py::invalidate(item);
  EXPECT_EQ(count(kept), 1);
  EXPECT_EQ(py::as_string(kept), "item made here");
  const py::handle module = py::import_addmodule("builtins");
  const py::handle dictionary = py::module_getdict(module);
  EXPECT_GE(count(dictionary), 2);
}

TEST_F(PythonBinding, LookupsThatMissGiveEmptyHandles) {
  const py::handle dictionary = py::dict_new();
  EXPECT_FALSE(py::is_valid(py::dict_getitemstring(dictionary, "absent")));
  EXPECT_FALSE(py::is_valid(py::sys_getobject("no_such_thing")));
  EXPECT_FALSE(py::is_err_occurred());
  EXPECT_TRUE(py::is_valid(py::sys_getobject("path")));
}

TEST_F(PythonBinding, ZeroWithoutPendingErrorIsNoError) {
  const py::handle iterator = py::object_getiter(py::list_new(0));
  EXPECT_TRUE(py::iter_check(iterator));
  EXPECT_FALSE(py::is_valid(py::iter_next(iterator)));
  EXPECT_FALSE(py::is_err_occurred());
  EXPECT_EQ(py::long_aslong(py::long_fromlong(-1)), -1);
  EXPECT_EQ(py::as_integer64(py::long_fromlong(-1).ptr()), -1);
}

TEST_F(PythonBinding, StolenReferencesStayWithTheCaller) {
  const py::handle item = py::unicode_fromstring("stolen");
  const py::handle tuple = py::tuple_new(2);
  py::tuple_setitem(tuple, 0, item);
  py::tuple_setitem(tuple, 1, item);
  EXPECT_EQ(count(item), 3);

  const py::handle list = py::list_new(1);
  py::list_setitem(list, 0, item);
  EXPECT_EQ(count(item), 4);
  // A failed SetItem also takes its reference: the wrapper gave one of its own.
  EXPECT_NE(python_failure([&] { py::list_setitem(list, 5, item); }).find("index out of range"),
            std::string::npos);
  EXPECT_EQ(count(item), 4);

  const py::handle module = py::import_addmodule("__main__");
  py::module_addobject(module, "stolen_item", item);
  EXPECT_EQ(count(item), 5);
  EXPECT_THROW(py::module_addobject(module, "x", py::handle()), errors::constraint_error);
}

TEST_F(PythonBinding, DictionaryPairsAreBorrowedAndCounted) {
  const py::handle dictionary = py::dict_new();
  const py::handle key = py::unicode_fromstring("key");
  const py::handle value = py::unicode_fromstring("value");
  py::dict_setitem(dictionary, key, value);
  py::dict_setitemstring(dictionary, "second", value);
  py::ssize_t cursor = 0;
  py::handle got_key;
  py::handle got_value;
  int entries = 0;
  while (py::dict_next(dictionary, cursor, got_key, got_value)) {
    ++entries;
    EXPECT_EQ(got_value, value);
  }
  EXPECT_EQ(entries, 2);
  EXPECT_FALSE(py::is_valid(got_key));
  EXPECT_EQ(count(value), 3);
  EXPECT_EQ(count(key), 2);

  const py::handle empty = py::dict_new();
  cursor = 0;
  EXPECT_FALSE(py::dict_next(empty, cursor, got_key, got_value));
  EXPECT_FALSE(py::is_valid(got_value));
}

TEST_F(PythonBinding, EmptyHandlesWhereObjectsAreNeeded) {
  const py::handle empty;
  const std::function<void()> cases[] = {
      [&] { static_cast<void>(py::dict_size(empty)); },
      [&] { static_cast<void>(py::set_size(empty)); },
      [&] { static_cast<void>(py::object_size(empty)); },
      [&] { static_cast<void>(py::callable_check(empty)); },
      [&] { static_cast<void>(py::as_string(empty)); },
      [&] { static_cast<void>(py::number_power(py::long_fromlong(2), py::long_fromlong(2), empty)); },
      [&] { static_cast<void>(py::unicode_readchar(empty, 0)); },
  };
  for (const auto& body : cases) {
    try {
      body();
      ADD_FAILURE() << "no failure";
    } catch (const errors::constraint_error& error) {
      EXPECT_STREQ(error.what(), "Null object");
    }
  }
  EXPECT_EQ(py::list_size(empty), 0);
  EXPECT_EQ(py::tuple_size(empty), 0);
  EXPECT_EQ(py::unicode_getlength(empty), 0);
  EXPECT_FALSE(py::iter_check(empty));
  EXPECT_FALSE(py::sequence_check(empty));
  EXPECT_TRUE(py::is_none(empty));
  EXPECT_FALSE(py::is_valid(empty));
}

// --- Handles ---------------------------------------------------------------------------------

TEST_F(PythonBinding, HandlesCountTheirOwnReferences) {
  py::handle first = py::unicode_fromstring("counted");
  py::handle& alias = first;
  first = alias;
  EXPECT_EQ(count(first), 1);
  {
    py::handle second = first;
    EXPECT_EQ(count(first), 2);
    py::handle third;
    third = second;
    EXPECT_EQ(count(first), 3);
    EXPECT_EQ(third, first);
  }
  EXPECT_EQ(count(first), 1);
  const py::handle none1 = py::no_value();
  const py::ssize_t before = count(none1);
  const py::handle none2 = py::no_value();
  EXPECT_EQ(none1, none2);
  EXPECT_EQ(count(none1), before + 1);
  EXPECT_TRUE(py::is_none(none1));
}

TEST_F(PythonBinding, WeakHandlesFollowTheirReferent) {
  const py::handle make = function("class Thing:\n  pass\ndef make():\n  return Thing()");
  py::handle thing = py::object_callobject(make, py::handle(), true);
  py::weak_handle weak;
  py::set(weak, thing);
  EXPECT_EQ(py::get(weak), thing);
  py::invalidate(thing);
  const py::handle gone = py::get(weak);
  EXPECT_TRUE(py::is_valid(gone));
  EXPECT_TRUE(py::is_none(gone));
  py::set(weak, py::long_fromlong(1));  // an int cannot be weakly referenced
  EXPECT_FALSE(py::is_valid(weak.reference));
  EXPECT_TRUE(py::is_err_occurred());
}

TEST_F(PythonBinding, TextOfObjects) {
  EXPECT_EQ(py::object_str(py::handle()), "");
  EXPECT_EQ(py::object_str(py::long_fromlong(42)), "42");
  EXPECT_EQ(py::as_string(py::unicode_fromstring("")), "");
  EXPECT_EQ(py::as_string(py::unicode_fromstring("\xF0\x9F\x98\x80 \xC3\xA9")),
            "\xF0\x9F\x98\x80 \xC3\xA9");
  EXPECT_EQ(py::as_string(evaluate("'\\ud800'")), "\xED\xA0\x80");
  const py::handle bad = evaluate("type('Bad', (), {'__str__': lambda self: 1/0})()");
  EXPECT_EQ(py::object_str(bad), "");
  EXPECT_TRUE(py::is_err_occurred());
  py::err_clear();
  EXPECT_NE(python_failure([] { static_cast<void>(py::as_string(py::long_fromlong(1))); }),
            "no failure");
}

// --- Errors ----------------------------------------------------------------------------------

TEST_F(PythonBinding, CheckErrorLeavesTheExceptionPending) {
  EXPECT_NO_THROW(py::check_error());
  const py::handle failing = function("def failing():\n  return undefined_name");
  EXPECT_FALSE(py::is_valid(py::object_callobject(failing, py::handle(), false)));
  ASSERT_TRUE(py::is_err_occurred());
  const py::handle type = py::err_occurred();
  const py::ssize_t type_count = count(type);
  for (int i = 0; i < 3; ++i) static_cast<void>(py::err_occurred());
  EXPECT_EQ(count(type), type_count);
  try {
    py::check_error();
    ADD_FAILURE();
  } catch (const py::python_error& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("name 'undefined_name' is not defined <traceback object at ", 0), 0u)
        << message;
  }
  EXPECT_TRUE(py::is_err_occurred());
  EXPECT_EQ(py::err_occurred(), type);
  EXPECT_THROW(py::reraise_as<errors::data_error>(), errors::data_error);
  EXPECT_FALSE(py::is_err_occurred());
  EXPECT_NO_THROW(py::reraise_as<errors::data_error>());
}

TEST_F(PythonBinding, ThrowRoutinesSetTheirClass) {
  struct throw_case {
    void (*routine)(std::string_view);
    const char* class_name;
  };
  const throw_case cases[] = {
      {py::throw_keyerror, "KeyError"},
      {py::throw_lookuperror, "LookupError"},
      {py::throw_nameerror, "NameError"},
      {py::throw_notimplementederror, "NotImplementedError"},
      {py::throw_permissionerror, "PermissionError"},
      {py::throw_runtimeerror, "RuntimeError"},
      {py::throw_syntaxerror, "SyntaxError"},
      {py::throw_timeouterror, "TimeoutError"},
      {py::throw_typeerror, "TypeError"},
      {py::throw_valueerror, "ValueError"},
  };
  for (const throw_case& item : cases) {
    item.routine("the text");
    const py::handle type = py::err_occurred();
    ASSERT_TRUE(py::is_valid(type));
    py::err_clear();
    EXPECT_EQ(py::as_string(py::object_getattrstring(type, "__name__")), item.class_name);
  }
  py::throw_systemerror(errors::use_error("native text"));
  const py::handle type = py::err_occurred();
  py::err_clear();
  EXPECT_EQ(py::as_string(py::object_getattrstring(type, "__name__")), "SystemError");
}

// --- Conversions -----------------------------------------------------------------------------

TEST_F(PythonBinding, Booleans) {
  EXPECT_TRUE(py::to_native_boolean(py::to_python(true)));
  EXPECT_FALSE(py::to_native_boolean(py::to_python(false)));
  EXPECT_TRUE(py::to_native_boolean(evaluate("1 == 1")));
  for (const char* other : {"1", "0", "None", "'True'"}) {
    try {
      static_cast<void>(py::to_native_boolean(evaluate(other)));
      ADD_FAILURE() << other;
    } catch (const errors::data_error& error) {
      EXPECT_STREQ(error.what(), "Not a Boolean");
    }
  }
}

TEST_F(PythonBinding, TimesCrossAsAwareDatetimesInUtc) {
  using namespace std::chrono;
  const py::time value = sys_days{year{2021} / 5 / 20} + hours{10} + minutes{30} + seconds{15} +
                         microseconds{999999};
  const py::handle datetime = py::to_python(value);
  EXPECT_EQ(py::object_str(datetime), "2021-05-20 10:30:15.999999+00:00");
  EXPECT_EQ(py::to_native_time(datetime), value);
  EXPECT_EQ(py::to_native_time(py::unicode_fromstring("2021-05-20T12:30:15+02:00")),
            value - microseconds{999999});
  struct bad_case {
    const char* text;
    const char* message;
  };
  for (const bad_case item : {bad_case{"", "No time"}, bad_case{"   ", "No time"},
                              bad_case{"2021-05-20T10:30Z trailing", "Invalid time"}}) {
    try {
      static_cast<void>(py::to_native_time(py::unicode_fromstring(item.text)));
      ADD_FAILURE() << item.text;
    } catch (const errors::data_error& error) {
      EXPECT_STREQ(error.what(), item.message) << item.text;
    }
  }
}

TEST_F(PythonBinding, SixtyFourBitIntegers) {
  EXPECT_EQ(py::long_asinteger64(py::long_frominteger64(std::numeric_limits<std::int64_t>::min())),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(
      py::long_asunsigned64(py::long_fromunsigned64(std::numeric_limits<std::uint64_t>::max())),
      std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(python_failure([] { static_cast<void>(py::as_integer64(evaluate("2**63").ptr())); })
                .find("too big"),
            std::string::npos);
  EXPECT_NE(python_failure([] { static_cast<void>(py::as_unsigned64(evaluate("-1").ptr())); }),
            "no failure");
  EXPECT_NE(python_failure([] { static_cast<void>(py::long_aslong(evaluate("2**70"))); }),
            "no failure");
  EXPECT_EQ(py::callable_check(evaluate("len")), 1);
  EXPECT_EQ(py::callable_check(evaluate("3")), 0);
  EXPECT_TRUE(py::index_check(evaluate("3")));
  EXPECT_FALSE(py::index_check(evaluate("3.0")));
  EXPECT_TRUE(py::is_in(evaluate("3"), py::long_type()));
}

// --- Containers ------------------------------------------------------------------------------

TEST_F(PythonBinding, Containers) {
  const py::handle dictionary = py::dict_new();
  py::dict_setitemstring(dictionary, "a", py::long_fromlong(1));
  const py::handle update = py::dict_new();
  py::dict_setitemstring(update, "a", py::long_fromlong(2));
  py::dict_setitemstring(update, "b", py::long_fromlong(3));
  py::dict_merge(dictionary, update, false);
  EXPECT_EQ(py::long_aslong(py::dict_getitemstring(dictionary, "a")), 1);
  py::dict_merge(dictionary, update, true);
  EXPECT_EQ(py::long_aslong(py::dict_getitemstring(dictionary, "a")), 2);
  EXPECT_EQ(py::dict_size(dictionary), 2);
  EXPECT_TRUE(py::dict_contains(dictionary, py::unicode_fromstring("b")));
  EXPECT_EQ(py::object_str(py::dict_keys(dictionary)), "['a', 'b']");
  EXPECT_EQ(py::object_str(py::dict_items(py::dict_copy(dictionary))), "[('a', 2), ('b', 3)]");
  py::dict_delitemstring(dictionary, "a");
  EXPECT_NE(python_failure([&] { py::dict_delitemstring(dictionary, "a"); }), "no failure");
  try {
    py::dict_setitem(dictionary, py::list_new(0), py::long_fromlong(1));
    ADD_FAILURE();
  } catch (const errors::data_error& error) {
    EXPECT_STREQ(error.what(), "Failed to set dictionary item");
  }
  py::err_clear();

  const py::handle list = py::list_new(0);
  for (long value : {3, 1, 2}) py::list_append(list, py::long_fromlong(value));
  py::list_sort(list);
  EXPECT_EQ(py::object_str(list), "[1, 2, 3]");
  py::list_reverse(list);
  py::list_insert(list, 0, py::long_fromlong(9));
  EXPECT_EQ(py::object_str(py::list_astuple(list)), "(9, 3, 2, 1)");
  EXPECT_EQ(py::object_str(py::list_getslice(list, 1, 3)), "[3, 2]");
  py::list_setslice(list, 0, py::list_size(list));
  EXPECT_EQ(py::list_size(list), 0);

  const py::handle set = py::set_new(false);
  py::set_add(set, py::long_fromlong(5));
  EXPECT_TRUE(py::set_contains(set, py::long_fromlong(5)));
  EXPECT_FALSE(py::set_discard(set, py::long_fromlong(6)));
  EXPECT_EQ(py::long_aslong(py::set_pop(set)), 5);
  EXPECT_NE(python_failure([&] { static_cast<void>(py::set_pop(set)); }).find("empty set"),
            std::string::npos);
  EXPECT_EQ(py::object_str(py::set_new(true)), "frozenset()");
}

// --- Objects, numbers, sequences ---------------------------------------------------------------

TEST_F(PythonBinding, ObjectProtocol) {
  const py::handle one = py::long_fromlong(1);
  const py::handle two = py::long_fromlong(2);
  using py::comparison_type;
  struct compare_case {
    comparison_type operation;
    bool one_two;
  };
  for (const compare_case item :
       {compare_case{comparison_type::lt, true}, compare_case{comparison_type::le, true},
        compare_case{comparison_type::eq, false}, compare_case{comparison_type::ge, false},
        compare_case{comparison_type::gt, false}, compare_case{comparison_type::ne, true}})
    EXPECT_EQ(py::object_richcomparebool(one, two, item.operation), item.one_two);

  const py::handle holder = evaluate("type('Holder', (), {})()");
  py::object_setattrstring(holder, "value", one);
  EXPECT_TRUE(py::object_hasattrstring(holder, "value"));
  py::object_setattr(holder, py::unicode_fromstring("value"));
  EXPECT_FALSE(py::object_hasattr(holder, py::unicode_fromstring("value")));
  EXPECT_FALSE(py::object_hasattrstring(holder, "missing"));
  EXPECT_NE(python_failure([&] { static_cast<void>(py::object_getattrstring(holder, "missing")); }),
            "no failure");

  const py::handle dictionary = py::dict_new();
  py::object_setitem(dictionary, one, two);
  EXPECT_EQ(py::object_getitem(dictionary, one), two);
  EXPECT_NE(python_failure([&] { static_cast<void>(py::object_getitem(dictionary, two)); }),
            "no failure");
  EXPECT_EQ(py::object_size(dictionary), 1);
  EXPECT_EQ(py::object_type(one), py::long_type());
  EXPECT_TRUE(py::type_issubtype(py::object_type(py::to_python(true)), py::long_type()));
  EXPECT_TRUE(py::object_issubclass(py::object_type(py::to_python(true)), py::long_type()));

  const py::handle add = evaluate("lambda a=1, b=2: a + b");
  EXPECT_EQ(py::long_aslong(py::object_callnoargs(add, true)), 3);
  const py::handle arguments = py::tuple_new(1);
  py::tuple_setitem(arguments, 0, py::long_fromlong(10));
  const py::handle keyed = py::dict_new();
  py::dict_setitemstring(keyed, "b", py::long_fromlong(5));
  EXPECT_EQ(py::long_aslong(py::object_call(add, arguments, keyed, true)), 15);
  EXPECT_EQ(py::long_aslong(py::object_callobject(add, py::handle(), true)), 3);
  // Without the optional entry point the call goes through an empty argument tuple.
  void* saved = py::links.object_callnoargs;
  py::links.object_callnoargs = nullptr;
  EXPECT_EQ(py::long_aslong(py::object_callnoargs(add, true)), 3);
  py::links.object_callnoargs = saved;

  const py::handle iterator = py::object_getiter(evaluate("[1, 2]"));
  long total = 0;
  for (py::handle item = py::iter_next(iterator); py::is_valid(item); item = py::iter_next(iterator))
    total += py::long_aslong(item);
  EXPECT_EQ(total, 3);
  EXPECT_NE(py::object_str(py::object_dir(holder)).find("__class__"), std::string::npos);
}

TEST_F(PythonBinding, NumberProtocol) {
  const py::handle two = py::long_fromlong(2);
  const py::handle three = py::long_fromlong(3);
  struct binary_case {
    py::handle (*operation)(const py::handle&, const py::handle&);
    py::handle (*in_place)(const py::handle&, const py::handle&);
    const char* result;
  };
  const binary_case cases[] = {
      {py::number_add, py::number_inplaceadd, "5"},
      {py::number_subtract, py::number_inplacesubtract, "-1"},
      {py::number_multiply, py::number_inplacemultiply, "6"},
      {py::number_truedivide, py::number_inplacetruedivide, "0.6666666666666666"},
      {py::number_floordivide, py::number_inplacefloordivide, "0"},
      {py::number_remainder, py::number_inplaceremainder, "2"},
      {py::number_and, py::number_inplaceand, "2"},
      {py::number_or, py::number_inplaceor, "3"},
      {py::number_xor, py::number_inplacexor, "1"},
      {py::number_lshift, py::number_inplacelshift, "16"},
      {py::number_rshift, py::number_inplacershift, "0"},
  };
  for (const binary_case& item : cases) {
    EXPECT_EQ(py::object_str(item.operation(two, three)), item.result);
    EXPECT_EQ(py::object_str(item.in_place(two, three)), item.result);
  }
  EXPECT_EQ(py::object_str(py::number_divmod(py::long_fromlong(7), two)), "(3, 1)");
  EXPECT_NE(python_failure([&] { static_cast<void>(py::number_add(two, py::unicode_fromstring("x"))); }),
            "no failure");
  for (auto divide : {py::number_truedivide, py::number_floordivide})
    EXPECT_NE(python_failure([&] { static_cast<void>(divide(two, py::long_fromlong(0))); })
                  .find("division"),
              std::string::npos);
  EXPECT_EQ(py::long_aslong(py::number_power(two, py::long_fromlong(10))), 1024);
  EXPECT_EQ(py::long_aslong(py::number_power(two, py::long_fromlong(10), py::long_fromlong(1000))),
            24);
  EXPECT_EQ(py::long_aslong(py::number_inplacepower(two, py::long_fromlong(10))), 1024);
  EXPECT_EQ(py::long_aslong(py::number_negative(two)), -2);
  EXPECT_EQ(py::long_aslong(py::number_absolute(py::long_fromlong(-4))), 4);
  EXPECT_EQ(py::long_aslong(py::number_invert(two)), -3);
  EXPECT_EQ(py::float_asdouble(py::number_float(two)), 2.0);
  EXPECT_EQ(py::float_asdouble(three), 3.0);
  const py::handle value = py::long_fromlong(255);
  EXPECT_EQ(py::as_string(py::number_tobase(value, py::base_type::hexadecimal)), "0xff");
  EXPECT_EQ(py::as_string(py::number_tobase(value, py::base_type::binary)), "0b11111111");
  EXPECT_EQ(py::as_string(py::number_tobase(value, py::base_type::octal)), "0o377");
  EXPECT_EQ(py::as_string(py::number_tobase(value, py::base_type::decimal)), "255");
  const py::handle overflow = evaluate("OverflowError");
  EXPECT_EQ(py::number_asssize_t(evaluate("2**80"), overflow),
            std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(py::err_occurred(), overflow);
  py::err_clear();
  EXPECT_TRUE(py::number_check(two));
  EXPECT_FALSE(py::number_check(py::unicode_fromstring("2")));
  EXPECT_THROW(static_cast<void>(py::float_fromdouble(INFINITY)), errors::constraint_error);
  EXPECT_THROW(static_cast<void>(py::float_fromdouble(NAN)), errors::constraint_error);
  EXPECT_THROW(static_cast<void>(py::float_asdouble(evaluate("float('inf')"))),
               errors::constraint_error);
  EXPECT_EQ(py::float_asdouble(py::float_fromdouble(0.25)), 0.25);
  EXPECT_EQ(py::long_asunsignedlong(py::long_fromunsignedlong(7)), 7u);
}

TEST_F(PythonBinding, SequencesBytesAndText) {
  const py::handle list = evaluate("[1, 2, 1]");
  EXPECT_EQ(py::sequence_index(list, py::long_fromlong(1)), 0);
  EXPECT_NE(python_failure([&] { static_cast<void>(py::sequence_index(list, py::long_fromlong(5))); }),
            "no failure");
  EXPECT_EQ(py::sequence_count(list, py::long_fromlong(1)), 2u);
  EXPECT_EQ(py::sequence_count(list, py::long_fromlong(5)), 0u);
  EXPECT_TRUE(py::sequence_contains(list, py::long_fromlong(2)));
  EXPECT_EQ(py::object_str(py::sequence_getslice(list, 2, 1)), "[]");
  EXPECT_EQ(py::object_str(py::sequence_getslice(evaluate("(1, 2)"), 2, 1)), "()");
  py::sequence_delitem(list, -1);
  EXPECT_EQ(py::object_str(list), "[1, 2]");
  py::sequence_setitem(list, 0, py::long_fromlong(7));
  EXPECT_EQ(py::object_str(py::sequence_concat(list, evaluate("[3]"))), "[7, 2, 3]");
  EXPECT_THROW(static_cast<void>(py::sequence_repeat(evaluate("[0]"), 0)), errors::constraint_error);
  EXPECT_EQ(py::object_str(py::sequence_repeat(evaluate("[0]"), 3)), "[0, 0, 0]");
  EXPECT_EQ(py::object_str(py::sequence_tuple(list)), "(7, 2)");
  EXPECT_EQ(py::object_str(py::sequence_list(evaluate("(1,)"))), "[1]");
  EXPECT_EQ(py::sequence_size(list), 2);
  py::sequence_setslice(list, 0, 1, evaluate("[4, 5]"));
  py::sequence_delslice(list, 2, 3);
  EXPECT_EQ(py::object_str(list), "[4, 5]");
  EXPECT_EQ(py::sequence_getitem(list, 1), py::long_fromlong(5));

  const std::string octets("\0A\xFF", 3);
  for (const std::string& text : {std::string(), octets}) {
    EXPECT_EQ(py::bytes_asstring(py::bytes_fromstring(text)), text);
    EXPECT_EQ(py::bytearray_asstring(py::bytearray_fromstring(text)), text);
    const py::octets raw(text.begin(), text.end());
    EXPECT_EQ(py::bytes_asoctets(py::bytes_fromstring(std::span<const std::uint8_t>(raw))), raw);
    EXPECT_EQ(py::bytearray_asoctets(py::bytearray_fromstring(std::span<const std::uint8_t>(raw))),
              raw);
  }
  EXPECT_EQ(py::bytes_asstring(evaluate("bytes([0, 65, 255])")), octets);
  EXPECT_EQ(py::bytes_size(py::bytes_fromstring(octets)), 3);
  EXPECT_EQ(py::bytearray_size(py::bytearray_fromstring(octets)), 3);
  EXPECT_NE(python_failure([] { static_cast<void>(py::bytes_asstring(evaluate("'text'"))); }),
            "no failure");

  EXPECT_EQ(py::unicode_getlength(py::unicode_fromstring("")), 0);
  EXPECT_EQ(py::unicode_getlength(py::unicode_fromstring("\xC3\xA9")), 1);
  EXPECT_EQ(py::unicode_getlength(py::unicode_fromstring(std::string("a\0b", 3))), 3);
  EXPECT_NE(python_failure([] { static_cast<void>(py::unicode_fromstring("\xC3")); }),
            "no failure");
  const py::handle letter = py::unicode_fromstring("A");
  EXPECT_EQ(py::unicode_readchar(letter, 0), 65u);
  EXPECT_NE(python_failure([&] { static_cast<void>(py::unicode_readchar(letter, 1)); }),
            "no failure");
  EXPECT_EQ(py::as_string(py::unicode_decodefsdefault("traceback")), "traceback");
  for (auto type : {py::bytes_type, py::bytearray_type, py::unicode_type, py::dict_type,
                    py::list_type, py::tuple_type, py::set_type, py::float_type})
    EXPECT_TRUE(py::is_in(type(), py::type_type()));
}

}  // namespace

// Starting, evaluating, calling, exceptions, types and fields, against the fixture runtime.
#include "julia_test_support.hpp"

namespace {

using julia_test::evaluated;
using julia_test::failure_of;

// Loading and starting again before each test is harmless, since both do nothing once done.
class JuliaRuntime : public ::testing::Test {
protected:
  void SetUp() override { julia_test::start(); }
};

// Neither a second init nor an init with an image reaches the runtime again, so the fixture's
// counter stays at 1.
TEST_F(JuliaRuntime, StartsOncePerProcess) {
  EXPECT_TRUE(julia::is_started());
  julia::init();
  julia::init_with_image("", "");
  EXPECT_EQ(julia_test::control<int (*)()>("fixture_starts")(), 1);
}

// This does not use the JuliaRuntime fixture, whose SetUp would already have started the runtime
// without an image. An empty folder reaches the runtime as null, which the fixture records as
// "(null)".
TEST(JuliaRuntimeStart, WithAnImageTakesTheDefaultRelativePath) {
  julia::load(JULIA_STUB_RUNTIME);
  julia::init_with_image("", "");
  EXPECT_TRUE(julia::is_started());
  EXPECT_STREQ(julia_test::control<const char* (*)()>("fixture_start_folder")(), "(null)");
  EXPECT_STREQ(julia_test::control<const char* (*)()>("fixture_start_image")(),
               "../lib/julia/sys.so");
}

TEST_F(JuliaRuntime, ReadsTheRuntimesVariablesAtEveryCall) {
  EXPECT_EQ(julia::typename_(julia::int64_type()), "Int64");
  EXPECT_EQ(julia::int_type(), julia::int64_type());
  EXPECT_EQ(julia::uint_type(), julia::uint64_type());
  EXPECT_NE(julia::main_module(), julia::no_value);
  EXPECT_EQ(julia::typeof(julia::main_module()), julia::module_type());
  EXPECT_EQ(julia::typename_(julia::any_type()), "");  // the runtime gives no name
}

TEST_F(JuliaRuntime, CarriesJuliaExceptionsOverWithTheirText) {
  EXPECT_EQ(julia::value<std::int64_t>(julia::eval_string("42")), 42);
  // The exception must also be cleared once it is carried over, as the next two checks show.
  EXPECT_EQ(failure_of<julia::julia_error>([] { (void)julia::eval_string("error(\"Boom\")"); }),
            "Boom");
  EXPECT_FALSE(julia::exception_occurred());
  EXPECT_EQ(julia::exception_occurred_text(), "");

  // Printing the exception fails itself; or it gives no String.
  auto set_pending = julia_test::control<void (*)(julia::value_t)>("fixture_set_pending");
  // Argument 0 gives an exception whose printing raises, 1 gives one whose printing returns a
  // boxed Int64 in place of a String.
  auto unprintable = julia_test::control<julia::value_t (*)(int)>("fixture_unprintable");
  set_pending(unprintable(0));
  EXPECT_TRUE(julia::exception_occurred());
  // When the printing fails, the name of the exception's type stands in for the text.
  EXPECT_EQ(julia::exception_occurred_text(), "UnprintableException");
  EXPECT_EQ(failure_of<julia::julia_error>([] { julia::check_error(); }), "");
  EXPECT_FALSE(julia::exception_occurred());
  set_pending(unprintable(1));
  // Here the name is that of the value the printing returned, Int64, and not that of the
  // exception's type, OddException.
  EXPECT_EQ(failure_of<julia::julia_error>([] { julia::check_error(); }), "Int64");
  EXPECT_FALSE(julia::exception_occurred());

  // These two characters have no terminating zero and are refused; the literal "7" below brings
  // its own.
  EXPECT_EQ(failure_of<errors::constraint_error>([] {
              const char text[] = {'4', '2'};
              (void)julia::eval_char_array(text);
            }),
            "");
  EXPECT_EQ(julia::value<std::int64_t>(julia::eval_char_array("7")), 7);
}

TEST_F(JuliaRuntime, FindsGlobalsAndCallsThem) {
  // The lookup takes a global of whatever type: "answer" is a boxed number.
  EXPECT_EQ(julia::value<std::int64_t>(julia::get_function(julia::main_module(), "answer")), 42);
  EXPECT_EQ(failure_of<errors::end_error>(
                [] { (void)julia::get_function(julia::main_module(), "missing"); }),
            "No such function in the module");
  EXPECT_EQ(failure_of<errors::constraint_error>(
                [] { (void)julia::get_function(julia::no_value, "answer"); }),
            "No module");

  // It must be static, because a lambda that converts to a plain function pointer cannot capture a
  // local.
  static julia::value_t seen = nullptr;
  const julia::value_t function = julia_test::control<julia::value_t (*)(julia::value_t (*)())>(
      "fixture_function")(+[]() -> julia::value_t { return seen = julia::to_julia(true); });
  const julia::value_t one = julia::to_julia(std::int64_t{1});
  // The comparison takes both operands by reference, so seen is read after the call has set it.
  // The logged texts then tell the entries apart: an array of three goes through jl_call ("call
  // 3"), three separate arguments through jl_call3 ("call3").
  EXPECT_EQ(julia::call(function, julia::values_array{}), seen);
  EXPECT_EQ(evaluated(), "call0");
  (void)julia::call(function, julia::values_array{one, one, one});
  EXPECT_EQ(evaluated(), "call 3");
  (void)julia::call(function, one, one, one);
  EXPECT_EQ(evaluated(), "call3");
  (void)julia::call(function, one);
  EXPECT_EQ(evaluated(), "call1");

  // A null function or argument gives a constraint_error from the binding, not the MethodError the
  // fixture reports for a null function.
  EXPECT_EQ(failure_of<errors::constraint_error>([] { (void)julia::call(julia::no_value); }),
            "No function");
  EXPECT_EQ(failure_of<errors::constraint_error>(
                [&] { (void)julia::call(function, one, julia::no_value); }),
            "No value");
  // A value that is no function: Julia's own failure.
  EXPECT_EQ(failure_of<julia::julia_error>([&] { (void)julia::call(one); }).rfind("MethodError", 0),
            0u);
}

TEST_F(JuliaRuntime, TellsTypesAndFields) {
  const julia::value_t number = julia::to_julia(std::int64_t{5});
  EXPECT_FALSE(julia::is_array(number));
  EXPECT_FALSE(julia::is_tuple(number));
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::length(number, 1); }),
            "Not an array");
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::dimension(number); }),
            "Not an array");
  EXPECT_THROW((void)julia::is_array(julia::datatype_t{}), errors::constraint_error);

  const julia::values_array items{number, julia::to_julia("x")};
  const julia::value_t pair = julia::to_julia(items);
  EXPECT_TRUE(julia::is_tuple(pair));
  EXPECT_FALSE(julia::is_namedtuple(pair));
  EXPECT_EQ(julia::n_fields(pair), 2u);
  // The binding counts fields from 1, the runtime from 0: field 2 is items[1], and field 3 of this
  // pair is refused.
  EXPECT_EQ(julia::get_field(pair, 2), items[1]);
  EXPECT_TRUE(julia::is_defined(pair, 1));
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::get_field(pair, 3); }),
            "No such field");
  julia::set_field(pair, 1, items[1]);
  EXPECT_EQ(julia::get_field(pair, 1), items[1]);

  // Despite its name this ends up as a Dates.Time value. The failed evaluation comes first to show
  // that it does not disturb the next one.
  const julia::value_t error = [] {
    try {
      (void)julia::eval_string("error(\"x\")");
    } catch (const julia::julia_error&) {
    }
    return julia::eval_string("import Dates; Dates.Time(1,2,3,0,0,0)");
  }();
  EXPECT_EQ(julia::get_name(julia::typeof(error), 1), "instant");
  EXPECT_EQ(julia::get_name(error, 1), "instant");
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::get_name(error, 2); }),
            "No such field");
  EXPECT_EQ(failure_of<errors::constraint_error>(
                [&] { (void)julia::get_name(julia::typeof(error), 2); }),
            "No such field");
  // An unknown name is noticed by the runtime and so arrives as a julia_error, whereas an index
  // out of range is the binding's constraint_error.
  EXPECT_EQ(julia::get_field(error, "instant"), julia::get_field(error, 1));
  EXPECT_THROW((void)julia::get_field(error, "other"), julia::julia_error);
  EXPECT_TRUE(julia::is_a(number, julia::int64_type()));
  EXPECT_TRUE(julia::equal(julia::int64_type(), julia::int64_type()));
  EXPECT_EQ(failure_of<errors::constraint_error>(
                [] { (void)julia::equal(julia::datatype_t{}, julia::int64_type()); }),
            "No type");
}

TEST_F(JuliaRuntime, DrivesTheCollector) {
  EXPECT_TRUE(julia::gc_is_enabled());
  // gc_enable returns the state before the call: true when switching off here, false when
  // switching on again below.
  EXPECT_TRUE(julia::gc_enable(false));
  EXPECT_FALSE(julia::gc_is_enabled());
  EXPECT_FALSE(julia::gc_enable(true));
  EXPECT_EQ(julia::gc_diff_total_bytes(), 5);

  // The barrier queues an old, unremembered parent that gets a young child, and nothing else.
  auto set_bits = julia_test::control<void (*)(julia::value_t, unsigned)>("fixture_set_bits");
  auto queued = julia_test::control<julia::value_t (*)()>("fixture_queued_root");
  const julia::value_t parent = julia::to_julia(std::int64_t{1});
  const julia::value_t child = julia::to_julia(std::int64_t{2});
  // The child still has bits 0 from its allocation, so it is the parent's 1 alone that keeps the
  // barrier quiet. Next the parent has 3 but the child 1, and only 3 with 0 queues the parent.
  set_bits(parent, 1);
  julia::gc_wb(parent, child);
  EXPECT_EQ(queued(), julia::no_value);
  set_bits(parent, 3);
  set_bits(child, 1);
  julia::gc_wb(parent, child);
  EXPECT_EQ(queued(), julia::no_value);
  set_bits(child, 0);
  julia::gc_wb(parent, child);
  EXPECT_EQ(queued(), parent);
}

}  // namespace

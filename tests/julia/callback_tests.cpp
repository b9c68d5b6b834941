// Native functions that Julia calls, failing: the fixture's raise long-jumps back into the
// call as the runtime's does, so AddressSanitizer and LeakSanitizer see whatever such a jump
// would skip (an object whose destructor never runs, a holder left on the frame stack). A check
// of the binding's callbacks, not of Julia.
#include <map>
#include <memory>
#include <vector>

#include "julia_test_support.hpp"

namespace {

using julia_test::failure_of;

class JuliaCallbacks : public ::testing::Test {
protected:
  void SetUp() override { julia_test::start(); }

  static julia::value_t function_of(julia::value_t (*code)()) {
    return julia_test::control<julia::value_t (*)(julia::value_t (*)())>("fixture_function")(code);
  }
  static julia::jl_gcframe_t* stack_at_raise() {
    return julia_test::control<julia::jl_gcframe_t* (*)()>("fixture_stack_at_raise")();
  }
};

// Builds with heap objects and a holder, then fails deep inside.
julia::value_t failing_callback() {
  return julia::guarded([] {
    std::vector<std::string> names{"a rather long text that lives on the heap", "another"};
    auto table = std::make_unique<std::map<std::string, int>>();
    (*table)[names[0]] = 1;
    julia::holder<2> rooted;
    rooted.set(julia::slot{1}, julia::to_julia(names[1]));
    julia::tuple list;
    julia::add(list, "x", rooted.get(julia::slot{1}));
    julia::add(list, "x", rooted.get(julia::slot{1}));  // fails: already there
    return julia::to_julia(list);
  });
}

julia::value_t succeeding_callback() {
  return julia::guarded([] {
    const std::string text(100, 'y');
    return julia::to_julia(text);
  });
}

julia::value_t unknown_failure_callback() {
  return julia::guarded([]() -> julia::value_t { throw 7; });
}

// Raises directly: nothing with a destructor is alive here.
julia::value_t direct_callback() { julia::error("Not a thermostat"); }

TEST_F(JuliaCallbacks, AFailureBecomesAJuliaErrorAfterTheBodyIsGone) {
  julia::jl_gcframe_t* const bottom = julia_test::frame_stack();
  EXPECT_EQ(failure_of<julia::julia_error>([&] { (void)julia::call(function_of(&failing_callback)); }),
            "Element x is already in the tuple");
  // The holder was popped before the raise, not by the runtime's restore.
  EXPECT_EQ(stack_at_raise(), bottom);
  EXPECT_EQ(julia_test::frame_stack(), bottom);
  EXPECT_FALSE(julia::exception_occurred());

  EXPECT_EQ(julia::value<std::string>(julia::call(function_of(&succeeding_callback))),
            std::string(100, 'y'));
  EXPECT_EQ(failure_of<julia::julia_error>(
                [&] { (void)julia::call(function_of(&unknown_failure_callback)); }),
            "Unknown failure");
  EXPECT_EQ(failure_of<julia::julia_error>([&] { (void)julia::call(function_of(&direct_callback)); }),
            "Not a thermostat");
}

// A value that cannot be given to Julia (a null slipped into the list) is refused before Julia
// is asked to build the tuple; a failure of Julia's own comes back as the call's failure.
TEST_F(JuliaCallbacks, ConversionsRefuseWhatJuliaCannotTake) {
  julia::tuple list;
  julia::add(list, "a", julia::to_julia(1.0));
  julia::add(list, "b", julia::to_julia(2.0));
  list->list[1] = julia::no_value;
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::to_julia(list); }),
            "No value");
  EXPECT_FALSE(julia::exception_occurred());
  EXPECT_EQ(failure_of<julia::julia_error>(
                [] { (void)julia::value<julia::day_duration>(julia::to_julia(std::int64_t{1})); }),
            "type Int64 has no field instant");
  EXPECT_FALSE(julia::exception_occurred());
}

struct raise_case {
  const char* name;
  void (*raise)();
  const char* message;
};

TEST_F(JuliaCallbacks, TheRaisesLeaveByTheRuntime) {
  static const raise_case* current = nullptr;
  const raise_case cases[] = {
      {"bounds", [] { julia::bounds_error(julia::to_julia(1.0), julia::to_julia(std::int64_t{2})); },
       "BoundsError"},
      {"type", [] { julia::type_error("set_mode", julia::float64_type(), julia::to_julia(true)); },
       "TypeError: in set_mode"},
      {"few", [] { julia::too_few_args("get_cubes", 1); }, "too few arguments to get_cubes: 1"},
      {"many", [] { julia::too_many_args("get_cubes", 2); }, "too many arguments to get_cubes: 2"},
  };
  for (const raise_case& item : cases) {
    current = &item;
    const julia::value_t function = function_of(+[]() -> julia::value_t {
      current->raise();
      return julia::no_value;
    });
    EXPECT_EQ(failure_of<julia::julia_error>([&] { (void)julia::call(function); }), item.message)
        << item.name;
  }
  // The argument checks are native and come before any raise.
  EXPECT_EQ(failure_of<errors::constraint_error>(
                [] { julia::bounds_error(julia::no_value, julia::no_value); }),
            "No value");
}

}  // namespace

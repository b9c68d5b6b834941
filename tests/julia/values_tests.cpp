// Holders, boxing and unboxing, times and the texts for generated code, against the fixture
// runtime.
#include <cmath>
#include <limits>

#include "julia_test_support.hpp"
#include "textora/calendar.hpp"

namespace {

using julia_test::evaluated;
using julia_test::failure_of;
using namespace std::chrono_literals;

class JuliaValues : public ::testing::Test {
protected:
  void SetUp() override { julia_test::start(); }
};

TEST_F(JuliaValues, HoldersRootTheirSlotsUntilTheirScopeEnds) {
  // Later checks compare with this frame instead of a fixed one, so the test does not depend on
  // what is already on the stack.
  julia::jl_gcframe_t* const bottom = julia_test::frame_stack();
  const julia::value_t v = julia::to_julia(std::int64_t{1});
  const julia::value_t w = julia::to_julia(std::int64_t{2});
  {
    julia::holder<3> outer;
    outer.set(julia::slot{2}, v);
    // After a successful set the holder's own frame is the top of the stack, and its prev leads to
    // the frame that was there before.
    EXPECT_EQ(julia_test::frame_stack(), &outer.frame());
    EXPECT_EQ(outer.frame().nroots, julia::encoded_roots(3));
    EXPECT_EQ(outer.frame().prev, bottom);
    // A used slot is not overwritten: slot 2 still holds v afterwards, and slot 1, never set,
    // reads as no value.
    EXPECT_EQ(failure_of<errors::use_error>([&] { outer.set(julia::slot{2}, w); }),
              "The slot 2 is already in use");
    EXPECT_EQ(outer.get(julia::slot{2}), v);
    EXPECT_EQ(outer.get(julia::slot{1}), julia::no_value);
    outer.set(julia::slot{3}, w);
    EXPECT_THROW(outer.set(julia::slot{4}, w), errors::constraint_error);
    // Slot 1 is still free here, yet set without a slot fails. This form fills a holder from its
    // start and does not look for a free slot in one already in use.
    EXPECT_THROW(outer.set(v), errors::use_error);
    {
      julia::holder<2> inner;
      inner.set(v, w);
      EXPECT_EQ(inner.frame().nroots, julia::encoded_roots(2));
      // Frames form a chain from the innermost holder outwards, so holders have to end in the
      // reverse order of their pushing. Nested scopes give that order by themselves.
      EXPECT_EQ(inner.frame().prev, &outer.frame());
      EXPECT_EQ(julia_test::frame_stack(), &inner.frame());
    }
    EXPECT_EQ(julia_test::frame_stack(), &outer.frame());
  }
  EXPECT_EQ(julia_test::frame_stack(), bottom);

  // Slot 1 always exists; too few slots for the values.
  julia::holder<0> none;
  EXPECT_THROW(none.set(julia::slot{1}, v), errors::constraint_error);
  // The refused slot 1 did not spoil the holder: it still takes one value, and its frame counts
  // one root although the template argument is 0.
  none.set(v);
  EXPECT_EQ(none.frame().nroots, julia::encoded_roots(1));
  julia::holder<1> one;
  EXPECT_THROW(one.set(v, w), errors::constraint_error);
  julia::holder<2> two;
  EXPECT_THROW(two.set(v, w, v), errors::constraint_error);
  // One value would fit into two slots, so it is the null datatype that is refused.
  EXPECT_THROW(two.set(julia::datatype_t{}), errors::constraint_error);
  // Both sets failed before the frame was pushed. A holder without a successful set therefore has
  // nothing to take off the stack.
  EXPECT_FALSE(two.is_pushed());
}

TEST_F(JuliaValues, HolderFailuresLeaveTheStackAsItWas) {
  julia::jl_gcframe_t* const bottom = julia_test::frame_stack();
  try {
    julia::holder<2> rooted;
    rooted.set(julia::slot{1}, julia::to_julia(std::int64_t{1}));
    // Slot 1 is taken, so this throws when the frame is already pushed. Unwinding destroys the
    // holder before the handler runs, and that must restore the stack.
    rooted.set(julia::slot{1}, julia::to_julia(std::int64_t{2}));
  } catch (const errors::use_error&) {
  }
  EXPECT_EQ(julia_test::frame_stack(), bottom);
}

// T is deduced from the argument, so the exact type written at each call picks both the boxing and
// the unboxing. The Julia type is checked through a function that is called only here, when the
// runtime is running.
template <typename T>
void expect_round_trip(T value, julia::datatype_t (*type_of)()) {
  const julia::value_t boxed = julia::to_julia(value);
  EXPECT_EQ(julia::typeof(boxed), type_of());
  EXPECT_EQ(julia::value<T>(boxed), value);
}

TEST_F(JuliaValues, BoxesAndUnboxesEachNumber) {
  expect_round_trip(true, &julia::bool_type);
  expect_round_trip(false, &julia::bool_type);
  expect_round_trip(std::int8_t{-128}, &julia::int8_type);
  expect_round_trip(std::int16_t{-32768}, &julia::int16_type);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating it would
  // not give an int constant.
  expect_round_trip(std::int32_t{-2147483647 - 1}, &julia::int32_type);
  expect_round_trip(std::numeric_limits<std::int64_t>::min(), &julia::int64_type);
  expect_round_trip(std::uint8_t{255}, &julia::uint8_type);
  expect_round_trip(std::uint16_t{65535}, &julia::uint16_type);
  expect_round_trip(std::uint32_t{0xFFFFFF}, &julia::uint32_type);
  expect_round_trip(std::numeric_limits<std::uint64_t>::max(), &julia::uint64_type);
  expect_round_trip(21.5, &julia::float64_type);
  expect_round_trip(-0.25f, &julia::float32_type);
  // The explicit length 5 keeps the text whole: a, the zero octet, b and the two octets of one
  // UTF-8 character. Without it the string would end at the zero.
  expect_round_trip(std::string("a\0b\xC3\xA4", 5), &julia::string_type);
  expect_round_trip(std::string(), &julia::string_type);

  // Neither NaN nor infinity is boxed, as double or as float; the cast to float keeps both what
  // they are.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW((void)julia::to_julia(odd), errors::constraint_error);
    EXPECT_THROW((void)julia::to_julia(static_cast<float>(odd)), errors::constraint_error);
  }
  // Unboxing does not widen: an Int32 is refused as std::int64_t even though each of its values
  // would fit.
  const julia::value_t int32 = julia::to_julia(std::int32_t{1});
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::value<std::int64_t>(int32); }),
            "Type error");
  EXPECT_EQ(failure_of<errors::constraint_error>([] { (void)julia::value<bool>(julia::no_value); }),
            "No value");
  // A Julia Char keeps the character's octet in its highest byte.
  const julia::value_t a = julia::to_julia('A');
  EXPECT_EQ(julia::typeof(a), julia::char_type());
  // Reads the boxed bits directly through the value pointer: 'A' is 0x41, and in the highest of
  // four bytes that makes 0x41000000.
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(a), std::uint32_t{0x41000000});
}

// The text is only printed when a case fails; it is not evaluated. It lists hour, minute, second,
// millisecond, microsecond and nanosecond, so 250000750ns appears as 250,0,750.
struct time_case {
  julia::day_duration value;
  const char* text;
};

TEST_F(JuliaValues, TimesOfDayGoThroughDatesTime) {
  const time_case cases[] = {
      {0ns, "import Dates; Dates.Time(0,0,0,0,0,0)"},
      {13h + 5min + 9s + 250000750ns, "import Dates; Dates.Time(13,5,9,250,0,750)"},
      {86399s + 999999999ns, "import Dates; Dates.Time(23,59,59,999,999,999)"},
  };
  for (const time_case& item : cases) {
    const julia::value_t result = julia::to_julia(item.value);
    EXPECT_EQ(julia::value<julia::day_duration>(result), item.value) << item.text;
  }
  // 24:00 has no Dates.Time.
  EXPECT_THROW((void)julia::to_julia(julia::day_duration(24h)), errors::time_error);
  // This time is made by Julia text and not by to_julia, so reading is checked on its own and
  // cannot be hidden by a matching error in writing.
  EXPECT_EQ(julia::value<julia::day_duration>(julia::eval_string("import Dates; Dates.Time(12,0,0,0,0,0)")),
            julia::day_duration(12h));
  // An object without an instant: Julia's failure.
  EXPECT_THROW((void)julia::value<julia::day_duration>(julia::to_julia(std::int64_t{1})),
               julia::julia_error);
}

TEST_F(JuliaValues, CalendarTimesGoThroughDatesDateTime) {
  // The zone has to be set, and reread with tzset, before make_local uses local time. The setting
  // stays for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  // The fraction 12345678ns is 12 ms, 345 us and 678 ns; only the 12 ms are expected back.
  const julia::time t = textora::calendar::make_local(2023, 3, 4, 7h + 8min + 9s + 12345678ns);
  const julia::value_t result = julia::to_julia(t);
  // Checked before the value is read back, since that conversion may evaluate something itself.
  EXPECT_EQ(evaluated(), "call 7");  // the conversions' Dates.DateTime
  // Back with the milliseconds; the microseconds were dropped on the way.
  EXPECT_EQ(julia::value<julia::time>(result),
            textora::calendar::make_local(2023, 3, 4, 7h + 8min + 9s + 12ms));
}

TEST_F(JuliaValues, ValuesArraysAreTuples) {
  const julia::value_t empty = julia::to_julia(julia::values_array{});
  EXPECT_TRUE(julia::is_tuple(empty));
  EXPECT_TRUE(julia::value<julia::values_array>(empty).empty());
  const julia::values_array items{julia::to_julia(std::uint32_t{7}), julia::to_julia("seven")};
  // Equality here is that of the handles, so the tuple has to return the same two objects in the
  // same order.
  EXPECT_EQ(julia::value<julia::values_array>(julia::to_julia(items)), items);
  EXPECT_EQ(failure_of<errors::constraint_error>(
                [] { (void)julia::to_julia(julia::values_array{julia::no_value}); }),
            "No value");
  // The first item is a UInt32, which is not taken for a tuple of one element.
  EXPECT_EQ(failure_of<errors::constraint_error>(
                [&] { (void)julia::value<julia::values_array>(items[0]); }),
            "Type error");
}

// Uses no fixture and does not start the runtime: these functions are tested as plain computations
// on their arguments.
TEST(JuliaTexts, AddressesAndSubSeconds) {
  EXPECT_EQ(julia::ccall_address(nullptr), "Ptr{Nothing}(UInt( 0))");
  // The address is written in decimal, with a blank after the parenthesis just as for null.
  EXPECT_EQ(julia::ccall_address(reinterpret_cast<const void*>(std::uintptr_t{4198400})),
            "Ptr{Nothing}(UInt( 4198400))");
  struct split_case {
    julia::day_duration value;
    std::int32_t ms, us, ns;
  };
  // A full second is still accepted and gives 1000 ms, not 0 with a carry. In 250000750ns, 250 ms
  // leave 750 ns, which is less than a microsecond, so the middle part is 0.
  const split_case cases[] = {{0ns, 0, 0, 0},
                              {1s, 1000, 0, 0},
                              {250000750ns, 250, 0, 750},
                              {999999999ns, 999, 999, 999}};
  for (const split_case& item : cases) {
    const julia::sub_second parts = julia::split(item.value);
    EXPECT_EQ(parts.millisecond, item.ms);
    EXPECT_EQ(parts.microsecond, item.us);
    EXPECT_EQ(parts.nanosecond, item.ns);
  }
  // One millisecond above the accepted full second: larger durations are refused, not reduced to
  // their fraction.
  EXPECT_THROW((void)julia::split(julia::day_duration(1001ms)), errors::constraint_error);
}

}  // namespace

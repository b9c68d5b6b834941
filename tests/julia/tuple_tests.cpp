// Named-value tuples and their NamedTuples, against the fixture runtime.
#include "julia_test_support.hpp"

namespace {

using julia_test::evaluated;
using julia_test::failure_of;

class JuliaTuples : public ::testing::Test {
protected:
  // Runs before each test, since the bodies box values and build tuples at once and need a started
  // runtime for that.
  void SetUp() override { julia_test::start(); }
};

// Takes the list by reference, so a test can look at the same list after a refused add and see
// what the failure left behind.
std::string add_failure(julia::tuple& list, std::string_view name, julia::value_t value) {
  return failure_of<errors::constraint_error>([&] { julia::add(list, name, value); });
}

TEST_F(JuliaTuples, KeepTheOrderOfAdding) {
  julia::tuple list;
  EXPECT_EQ(julia::length(list), 0u);
  // Positions count from 1, so on an empty list even the first one is out of range.
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::get_value(list, 1); }),
            "Tuple index is out of range");
  const julia::value_t values[] = {julia::to_julia(20.5), julia::to_julia(21.0),
                                   julia::to_julia(0.25)};
  julia::add(list, "temperature", values[0]);
  julia::add(list, "set_temperature", values[1]);
  julia::add(list, "valve", values[2]);
  EXPECT_EQ(julia::length(list), 3u);
  EXPECT_EQ(julia::get_name(list, 2), "set_temperature");
  // Compares value handles, not numbers: the list must give back the very object that was added.
  EXPECT_EQ(julia::get_value(list, 3), values[2]);
  EXPECT_EQ(julia::get_value(list, "temperature"), values[0]);
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::get_value(list, "mode"); }),
            "Tuple item mode does not exist");
  // With three entries, 4 is one past the end, and 0 below is refused with the same text, so valid
  // positions run from 1 to the length.
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::get_name(list, 4); }),
            "Tuple index is out of range");
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)julia::get_value(list, 0); }),
            "Tuple index is out of range");

  const julia::value_t named = julia::to_julia(list);
  EXPECT_TRUE(julia::is_namedtuple(named));
  const julia::tuple back = julia::value<julia::tuple>(named);
  ASSERT_EQ(julia::length(back), 3u);
  // Positions start at 1 but the C++ array at 0, hence the index - 1. Names, order and the stored
  // objects themselves must survive the way to Julia and back.
  for (std::size_t index = 1; index <= 3; ++index) {
    EXPECT_EQ(julia::get_name(back, index), julia::get_name(list, index));
    EXPECT_EQ(julia::get_value(back, index), values[index - 1]);
  }
  // Copies share one list.
  julia::tuple copy = list;
  // Adding through the copy takes the original from 3 to 4 entries. Code that needs an independent
  // tuple has to build a new one, not copy.
  julia::add(copy, "mode", values[0]);
  EXPECT_EQ(julia::length(list), 4u);
}

TEST_F(JuliaTuples, RefuseNamesThatAreNoIdentifiers) {
  julia::tuple list;
  const julia::value_t v = julia::to_julia(true);
  struct name_case {
    const char* name;
    const char* message;
  };
  // The messages are compared whole and carry the decimal code of the offending character: '1' is
  // 49, a blank 32, '^' 94. The text for a first character has two blanks before its code, the
  // others one. A digit is refused only at the start, as x1 is accepted further down.
  const name_case cases[] = {
      {"1st", "Invalid name: First name character has illegal character code  49 of ND"},
      {"a b", "Invalid name: Name contains illegal character code 32 of ZS"},
      {"a,b", "Invalid name: Name contains illegal character code 44 of PO"},
      {"a)", "Invalid name: Name contains illegal character code 41 of PE"},
      {"x^2", "Invalid name: Name contains illegal character code 94 of SK"},
      {"", "Empty name"},
  };
  for (const name_case& item : cases) EXPECT_EQ(add_failure(list, item.name, v), item.message);
  // A lone lead octet of a two-octet UTF-8 character. Only the start of the message is pinned
  // here: rfind with position 0 returns 0 exactly when the text begins with the prefix.
  EXPECT_EQ(add_failure(list, "\xC3", v).rfind("Invalid name: ", 0), 0u);
  // The name is valid here, so the missing value alone causes the refusal.
  EXPECT_EQ(add_failure(list, "x", julia::no_value), "No value");
  // All the refused adds went to this one list, so length 0 shows that a failed add leaves no
  // entry behind.
  EXPECT_EQ(julia::length(list), 0u);

  for (const char* name : {"_", "x1", "set_temperature", "ok!", "Grüße", "Mo"}) {
    EXPECT_NO_THROW(julia::add(list, name, v)) << name;
  }
  // The second add brings false where v is true, so the next check proves that the refused
  // duplicate did not replace the first value.
  EXPECT_EQ(add_failure(list, "x1", julia::to_julia(false)), "Element x1 is already in the tuple");
  EXPECT_EQ(julia::get_value(list, "x1"), v);
}

TEST_F(JuliaTuples, ConvertAnyNumberOfNames) {
  const julia::value_t empty = julia::to_julia(julia::tuple{});
  EXPECT_EQ(julia::length(julia::value<julia::tuple>(empty)), 0u);

  // One name keeps Julia's comma of a one-element tuple.
  julia::tuple one;
  julia::add(one, "a", julia::to_julia(1.5));
  const julia::value_t single = julia::to_julia(one);
  // Reads the name from the Julia value itself, without converting it back to a julia::tuple
  // first.
  EXPECT_EQ(julia::get_name(single, 1), "a");

  julia::tuple many;
  julia::holder<40> rooted;
  std::size_t length = 0;
  for (std::size_t index = 1; index <= 40; ++index) {
    const std::string name = "a_rather_long_field_name_" + std::to_string(index);
    const julia::value_t v = julia::to_julia(static_cast<std::int64_t>(index));
    // Rooted as soon as it is made: boxing the next number may collect, and this one has to live
    // until the whole tuple is converted.
    rooted.set(julia::slot{index}, v);
    julia::add(many, name, v);
    length += name.size();
  }
  // Guards the test's own data: 40 prefixes of 25 characters and 71 digits make 1071. Shorter
  // names could bring the sum down to 512 or less, and the test would no longer cover long name
  // lists.
  ASSERT_GT(length, 512u);
  const julia::tuple back = julia::value<julia::tuple>(julia::to_julia(many));
  ASSERT_EQ(julia::length(back), 40u);
  EXPECT_EQ(julia::get_name(back, 40), "a_rather_long_field_name_40");
  // Each value equals the number in its name, so a lookup that is off by one entry would show as
  // 16 or 18.
  EXPECT_EQ(julia::value<std::int64_t>(julia::get_value(back, "a_rather_long_field_name_17")), 17);

  EXPECT_EQ(failure_of<errors::constraint_error>(
                [] { (void)julia::value<julia::tuple>(julia::to_julia(1.0)); }),
            "Type error");
}

// A field read may box a new value, and the next read may collect it: every value read stays
// rooted until the conversion has read them all, for named and plain tuples alike.
TEST_F(JuliaTuples, RootWhatTheyReadUntilTheLastRead) {
  const auto unrooted = julia_test::control<int (*)()>("fixture_unrooted_reads");
  // Both handles are declared outside the block so that they outlast the holder that roots the
  // three numbers.
  julia::value_t named = julia::no_value;
  julia::value_t plain = julia::no_value;
  {
    // Made and rooted only while the tuples are built: then the tuples alone hold them.
    julia::tuple three;
    julia::holder<3> made;
    for (std::size_t index = 1; index <= 3; ++index) {
      const julia::value_t v = julia::to_julia(static_cast<std::int64_t>(index));
      made.set(julia::slot{index}, v);
      julia::add(three, "f" + std::to_string(index), v);
    }
    named = julia::to_julia(three);
    // The plain tuple is built from the same three objects as the named one, and while the holder
    // is still in scope.
    plain = julia::to_julia(julia::values_array{made.get(julia::slot{1}),
                                                made.get(julia::slot{2}),
                                                made.get(julia::slot{3})});
  }
  EXPECT_EQ(julia::length(julia::value<julia::tuple>(named)), 3u);
  EXPECT_EQ(julia::value<julia::values_array>(plain).size(), 3u);
  // Asked only after both conversions have read their fields; an earlier call could say nothing
  // about them.
  EXPECT_EQ(unrooted(), 0);
}

}  // namespace

// Every set operator in every operand form against a brute-force membership oracle.
//
// Random operands are built inside a small window of the code space, in each form the
// operators accept: plain sets, sets whose ranges are narrowed by an indicator, empty sets
// with and without a list, the universal set, single ranges and UTF-8 texts. The oracle
// decides each answer from the operands' members alone, evaluated on every code point of
// the window and on a few code points far from it (where every operand is uniform).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "textora/utf8/maps.hpp"

namespace {

using namespace textora::utf8::maps;
using textora::utf8::code_points_range;
using textora::utf8::utf8_code_point;

// Together with not_by_three, this cuts ranges into scattered members that overlap only in part.
// The two constant predicates below are the extremes: one narrows nothing, the other empties any
// range.
bool even(utf8_code_point code) {
  return code % 2 == 0;
}
bool not_by_three(utf8_code_point code) {
  return code % 3 != 0;
}
bool always(utf8_code_point) {
  return true;
}
bool never(utf8_code_point) {
  return false;
}

// Index 0 is the null pointer, which stands for no indicator; describe() relies on that place and
// prints the index of the others.
constexpr unicode_indicator_function indicators[] = {nullptr, even, not_by_three, always, never};

// Operands lie in 20 .. 5F; the samples cover 0 .. 7F and a few far code points.
std::vector<utf8_code_point> samples() {
  std::vector<utf8_code_point> result;
  for (utf8_code_point code = 0; code < 0x80; ++code) result.push_back(code);
  for (utf8_code_point code : {0x100u, 0x2000u, 0xFFFFu, 0x10FFFEu, 0x10FFFFu}) {
    result.push_back(code);
  }
  return result;
}
// Built once, since the checks walk through these 133 points for each result.
const std::vector<utf8_code_point> sample_points = samples();

// What an operand stands for.
struct model {
  std::vector<code_points_range> ranges;  // ascending, disjoint, not touching
  unicode_indicator_function indicator = nullptr;
  bool universal = false;

  // The ranges are disjoint, so the first one that holds the code decides. With 20 .. 2F and even,
  // 21 is in the range but no member, and 30 is even but outside.
  [[nodiscard]] bool member(utf8_code_point code) const {
    if (universal) return true;
    for (const code_points_range& span : ranges) {
      if (code >= span.low && code <= span.high) {
        return indicator == nullptr || indicator(code);
      }
    }
    return false;
  }
};

// One operand in one form.
struct operand {
  // At most one of is_range and is_text is set, and with neither the operand is given as a set.
  // The meaning is what the oracle reads; the other fields are what the operators get.
  std::string form;
  model meaning;
  unicode_set set;  // the set form (also for range and text)
  bool is_range = false;
  code_points_range range{};
  bool is_text = false;
  std::string text{};
};

std::string describe(const operand& value) {
  std::string result = value.form + " {";
  for (const code_points_range& span : value.meaning.ranges) {
    result += " " + std::to_string(span.low) + ".." + std::to_string(span.high);
  }
  for (std::size_t k = 0; k < std::size(indicators); ++k) {
    if (indicators[k] == value.meaning.indicator && k > 0) result += " ind" + std::to_string(k);
  }
  return result + (value.meaning.universal ? " universal }" : " }");
}

model random_model(std::mt19937& random) {
  model result;
  // About one model in 25 is universal; it carries no ranges, and member() answers before looking
  // at them.
  if (random() % 25 == 0) {
    result.universal = true;
    return result;
  }
  const int count = static_cast<int>(random() % 4);
  std::vector<code_points_range> spans;
  for (int k = 0; k < count; ++k) {
    // The low end falls in 20 .. 5F and the high end is at most 11 above it, cut at 5F: 5A + 9
    // would be 63 and becomes 5F.
    const utf8_code_point low = 0x20 + random() % 0x40;
    const utf8_code_point high = std::min<utf8_code_point>(0x5F, low + random() % 12);
    spans.push_back({low, high});
  }
  // The random spans may overlap, touch or come in any order. The trip through a set merges them
  // into the form the model requires: 20 .. 25 and 26 .. 2A become 20 .. 2A.
  result.ranges = to_ranges(to_set(spans));
  // Half of the models draw an indicator, and that draw may again be the null one at index 0.
  if (random() % 2 == 0) result.indicator = indicators[random() % std::size(indicators)];
  return result;
}

// Every form in which `meaning` can be given.
std::vector<operand> forms_of(const model& meaning) {
  std::vector<operand> result;
  if (meaning.universal) {
    result.push_back({"universal", meaning, universal_set});
    result.push_back({"whole range", meaning, universal_set, true, textora::utf8::full_range});
    return result;
  }
  const unicode_set plain = to_set(meaning.ranges);
  // Intersecting the predicate's set with the ranges gives a narrowed set. A model with an
  // indicator but no ranges enters neither branch and adds no operand.
  if (meaning.indicator != nullptr && !meaning.ranges.empty()) {
    result.push_back({"indicator", meaning, to_set(meaning.indicator) && plain});
  } else if (meaning.indicator == nullptr) {
    result.push_back({"plain", meaning, plain});
    if (meaning.ranges.empty()) {
      // A set that owns a list without ranges must behave like one that has no list at all.
      result.push_back({"empty list", meaning, unicode_set(adopt, code_points_list::allocate(3))});
      // A range whose low end is above its high end, here 45 .. 44, stands for no code point.
      result.push_back({"empty range", meaning, plain, true, {0x45, 0x44}});
    }
    if (meaning.ranges.size() == 1) {
      result.push_back({"range", meaning, plain, true, meaning.ranges.front()});
    }
    operand text{"text", meaning, plain};
    text.is_text = true;
    // Members lie in 20 .. 5F and take one octet each, so the cuts below cannot split a code
    // point: "ABC" becomes "BCABCA".
    text.text = to_sequence(plain);
    // A text lists its code points in any order and with repeats.
    if (text.text.size() > 1) text.text = text.text.substr(1) + text.text + text.text.substr(0, 1);
    result.push_back(text);
  }
  return result;
}

// Checks the shape that the operators must leave behind, which membership alone would not reveal.
// A null list is one way to hold the empty set.
void expect_well_formed(const unicode_set& set, const std::string& where) {
  const code_points_list* list = set.list();
  if (list == nullptr) return;
  ASSERT_LE(list->length(), list->size()) << where;
  const auto ranges = list->ranges();
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    ASSERT_LE(ranges[k].low, ranges[k].high) << where;
    ASSERT_LE(ranges[k].high, 0x10FFFFu) << where;
    if (k > 0) {
      // Strictly less after adding one: 20 .. 25 followed by 26 .. 2A fails, because touching
      // ranges have to be merged.
      ASSERT_LT(ranges[k - 1].high + 1, ranges[k].low) << where;
    }
  }
}

// The shape is checked before the members, so a badly built list is reported as such and not just
// as a wrong member.
void expect_members(const unicode_set& result, const std::function<bool(utf8_code_point)>& oracle,
                    const std::string& where) {
  expect_well_formed(result, where);
  for (utf8_code_point code : sample_points) {
    ASSERT_EQ(is_in(code, result), oracle(code)) << where << " at " << code;
  }
}

// The samples suffice because operands differ from each other only inside the window and are
// uniform outside it.
bool oracle_subset(const model& left, const model& right) {
  for (utf8_code_point code : sample_points) {
    if (left.member(code) && !right.member(code)) return false;
  }
  return true;
}

// Equality compares members, except that two sets given with the same indicator are
// compared by their ranges.
bool oracle_equal(const operand& left, const operand& right) {
  // Example: even over 20 .. 21 and even over 20 .. 20 both hold just 20, yet they compare unequal
  // because their ranges differ. A range, a text or an empty operand on either side brings back
  // the comparison by members.
  const bool indicator_on_both = !left.is_range && !left.is_text && !right.is_range &&
                                 !right.is_text && left.meaning.indicator != nullptr &&
                                 left.meaning.indicator == right.meaning.indicator &&
                                 !left.meaning.ranges.empty() && !right.meaning.ranges.empty();
  if (indicator_on_both) return left.meaning.ranges == right.meaning.ranges;
  return oracle_subset(left.meaning, right.meaning) && oracle_subset(right.meaning, left.meaning);
}

// Applies `op` with the operands in their forms: set, range or text on either side (at
// least one side a set, as the operators take them).
template <typename result_type, typename operation>
bool apply(const operand& left, const operand& right, operation op, result_type& result) {
  const bool left_set = !left.is_range && !left.is_text;
  const bool right_set = !right.is_range && !right.is_text;
  // Without a set on either side the result is left untouched, and the false return tells the
  // caller to skip the check. Past this line, a left range or text implies that the right operand
  // is a set.
  if (!left_set && !right_set) return false;
  if (left.is_range) {
    result = op(left.range, right.set);
  } else if (left.is_text) {
    // The view makes it explicit that the text overload is meant.
    result = op(std::string_view(left.text), right.set);
  } else if (right.is_range) {
    result = op(left.set, right.range);
  } else if (right.is_text) {
    result = op(left.set, std::string_view(right.text));
  } else {
    result = op(left.set, right.set);
  }
  return true;
}

void check_pair(const operand& left, const operand& right) {
  const std::string where = describe(left) + " with " + describe(right);
  const model& l = left.meaning;
  const model& r = right.meaning;
  unicode_set set_result;
  bool bool_result = false;

  // The operators are wrapped in generic lambdas so that apply() can call them with each mix of
  // operand types. An overloaded && does not short-circuit: both operands are evaluated and the
  // result is a set.
  const auto both = [](auto&& a, auto&& b) { return a && b; };
  if (apply(left, right, both, set_result)) {
    expect_members(
        set_result, [&](utf8_code_point c) { return l.member(c) && r.member(c); }, "and: " + where);
  }
  const auto either = [](auto&& a, auto&& b) { return a || b; };
  if (apply(left, right, either, set_result)) {
    expect_members(
        set_result, [&](utf8_code_point c) { return l.member(c) || r.member(c); }, "or: " + where);
  }
  const auto one_of = [](auto&& a, auto&& b) { return a ^ b; };
  if (apply(left, right, one_of, set_result)) {
    expect_members(
        set_result, [&](utf8_code_point c) { return l.member(c) != r.member(c); }, "xor: " + where);
  }
  const auto minus = [](auto&& a, auto&& b) { return a - b; };
  // The difference depends on the order of its operands, which is one reason the main loop visits
  // each pair both ways round.
  if (apply(left, right, minus, set_result)) {
    expect_members(
        set_result, [&](utf8_code_point c) { return l.member(c) && !r.member(c); }, "-: " + where);
  }
  // The four orderings follow from these two answers: "<" is a subset that is not also a superset,
  // and ">" is the reverse.
  const bool subset = oracle_subset(l, r);
  const bool superset = oracle_subset(r, l);
  const auto equal = [](auto&& a, auto&& b) { return a == b; };
  if (apply(left, right, equal, bool_result)) {
    // Equality has its own oracle: for two sets with one indicator, "<=" and ">=" may both hold
    // while "==" is false.
    EXPECT_EQ(bool_result, oracle_equal(left, right)) << "=: " << where;
  }
  const auto at_most = [](auto&& a, auto&& b) { return a <= b; };
  if (apply(left, right, at_most, bool_result)) {
    EXPECT_EQ(bool_result, subset) << "<=: " << where;
  }
  const auto below = [](auto&& a, auto&& b) { return a < b; };
  if (apply(left, right, below, bool_result)) {
    EXPECT_EQ(bool_result, subset && !superset) << "<: " << where;
  }
  const auto at_least = [](auto&& a, auto&& b) { return a >= b; };
  if (apply(left, right, at_least, bool_result)) {
    EXPECT_EQ(bool_result, superset) << ">=: " << where;
  }
  const auto above = [](auto&& a, auto&& b) { return a > b; };
  if (apply(left, right, above, bool_result)) {
    EXPECT_EQ(bool_result, superset && !subset) << ">: " << where;
  }
}

void check_single(const operand& value) {
  const std::string where = describe(value);
  const model& m = value.meaning;
  unicode_set result;
  // Ranges and texts go through the named function not_, while a set has the operator itself.
  if (value.is_range) {
    result = not_(value.range);
  } else if (value.is_text) {
    result = not_(std::string_view(value.text));
  } else {
    result = not value.set;
  }
  expect_members(
      result, [&](utf8_code_point c) { return !m.member(c); }, "not: " + where);
  // The remaining checks concern the set form, so ranges and texts are done here.
  if (value.is_range || value.is_text) return;

  std::uint32_t members = 0;
  for (utf8_code_point code : sample_points) members += m.member(code);
  // Other operands have all their members inside the window, so counting samples gives the exact
  // cardinality. The universal set has 1114112 members and the samples only 133.
  if (!m.universal) {
    EXPECT_EQ(cardinality(value.set), members) << where;
  }
  EXPECT_EQ(is_empty(value.set), members == 0) << where;
  EXPECT_EQ(is_universal(value.set), m.universal) << where;
  expect_members(
      flatten(value.set), [&](utf8_code_point c) { return m.member(c); }, "flatten: " + where);
  // Two ways out of a set and back, by text and by ranges, have to meet in the same set.
  EXPECT_EQ(to_set(to_sequence(value.set)) == to_set(to_ranges(value.set)), true) << where;
  // A set compared with itself, through one list.
  EXPECT_TRUE(value.set == value.set) << where;
  EXPECT_TRUE(value.set <= value.set) << where;
  EXPECT_FALSE(value.set < value.set) << where;
  // A set differs from itself nowhere, and this must hold for one narrowed by an indicator too,
  // where the ranges alone do not give the members.
  EXPECT_TRUE(is_empty(value.set ^ value.set)) << where;
  EXPECT_TRUE(is_empty(value.set - value.set)) << where;
  expect_members(
      value.set && value.set, [&](utf8_code_point c) { return m.member(c); },
      "and itself: " + where);
  expect_members(
      value.set || value.set, [&](utf8_code_point c) { return m.member(c); },
      "or itself: " + where);
}

TEST(Utf8MapsOracle, EveryOperatorInEveryOperandForm) {
  // The fixed seed and plain remainders, with no library distribution in between, make the same
  // operands on each run, so a failure can be repeated.
  std::mt19937 random(20261216);
  std::vector<model> models;
  for (int k = 0; k < 40; ++k) models.push_back(random_model(random));
  // Three fixed models make sure that the empty set, the universal set and the full window with an
  // always-true indicator take part whatever the random draws give.
  models.push_back(model{});
  models.push_back(model{{}, nullptr, true});
  models.push_back(model{{{0x20, 0x5F}}, always, false});

  std::vector<operand> operands;
  for (const model& meaning : models) {
    for (operand& value : forms_of(meaning)) operands.push_back(std::move(value));
  }
  for (const operand& value : operands) check_single(value);
  // Pairs are ordered and include each operand with itself, so both operand orders and shared
  // lists are covered.
  for (const operand& left : operands) {
    for (const operand& right : operands) {
      check_pair(left, right);
      // A fatal assertion returns only from the helper that holds it, so it has to be asked for
      // here; otherwise the loops would go on and repeat the failure for many pairs.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // The operands themselves kept their members through everything above.
  for (const operand& value : operands) {
    // For these forms the operators were given the range or the text and not the set field, so
    // there is nothing to recheck.
    if (value.is_range || value.is_text) continue;
    for (utf8_code_point code : sample_points) {
      ASSERT_EQ(is_in(code, value.set), value.meaning.member(code)) << describe(value);
    }
  }
}

}  // namespace

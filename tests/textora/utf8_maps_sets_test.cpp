// Code point sets: the shared list and its upkeep, the constructors, membership, blanks in
// text, and the cases of the predicates and operators that the random oracle does not
// reach (whole-space indicators, the equality of sets with one indicator, errors).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "textora/utf8/maps.hpp"

namespace {

using namespace textora::utf8::maps;
using textora::utf8::code_points_range;
using textora::utf8::code_points_ranges;
using textora::utf8::utf8_code_point;

using ranges = code_points_ranges;

// Two separate runs of 26 code points, 0x41..0x5A and 0x61..0x7A. The gap 0x5B..0x60 is what makes
// a set built on it count 52 members but flatten to two ranges.
bool ascii_letter(utf8_code_point code) {
  return (code >= 0x41 && code <= 0x5A) || (code >= 0x61 && code <= 0x7A);
}
bool upper_letter(utf8_code_point code) {
  return code >= 0x41 && code <= 0x5A;
}
bool digit(utf8_code_point code) {
  return code >= 0x30 && code <= 0x39;
}
// The runs 0x30..0x39 and 0x41..0x46 do not touch, so a set built on this predicate is not a
// range, while one built on digit alone is.
bool digit_or_hex_letter(utf8_code_point code) {
  return digit(code) || (code >= 0x41 && code <= 0x46);
}
bool euro(utf8_code_point code) {
  return code == 0x20AC;
}
bool always(utf8_code_point) {
  return true;
}
// Gives a set that has an indicator but no members; the predicates and the equality below must
// treat it like null_set.
bool never(utf8_code_point) {
  return false;
}

// The parameter type settles a braced list as ranges, which keeps the calls clear of the other
// overloads of to_set (text, code point, single range, indicator).
unicode_set of(const ranges& spans) {
  return to_set(spans);
}

// Slots count from 1, so a miss can be told by its sign: the result is minus the slot where the
// code would go. With 0x10..0x20 and 0x30..0x40 in the list, 0x25 would become slot 2 and gives
// -2, 0x05 gives -1 and 0x45, past both, gives -3. Counting from 0 would make a hit in the first
// slot and an insertion before it look the same.
TEST(Utf8MapsList, FindGivesTheSlotOrTheInsertionPoint) {
  const unicode_set set = of({{0x10, 0x20}, {0x30, 0x40}});
  const struct {
    utf8_code_point code;
    std::int32_t slot;
  } cases[] = {{0x15, 1}, {0x10, 1}, {0x20, 1}, {0x30, 2}, {0x25, -2}, {0x05, -1}, {0x45, -3}};
  for (const auto& c : cases) EXPECT_EQ(find(*set.list(), c.code), c.slot) << c.code;
  // Two slots are allocated but none is in use, so the search must go by the length and not by the
  // size. With adopt the set takes over the reference that allocate returned, and its destructor
  // gives it back.
  const unicode_set empty(adopt, code_points_list::allocate(2));
  EXPECT_EQ(find(*empty.list(), 0x15), -1);
}

// Ranges in a list stay sorted, disjoint and apart by at least one code point. 0x21..0x25 touches
// 0x10..0x20 and joins it, while 0x22..0x30 leaves 0x21 out and stays separate. One insertion can
// swallow several neighbours: 0x1F..0x52 reaches into the first and the third range, so all three
// become 0x10..0x60. A range whose first exceeds its last, such as 0x25..0x24, is empty and adds
// nothing.
TEST(Utf8MapsList, InsertMergesOverlappingAndTouchingRanges) {
  const struct {
    ranges given;
    ranges expected;
  } cases[] = {
      {{{0x30, 0x40}, {0x10, 0x20}, {0x21, 0x2F}}, {{0x10, 0x40}}},
      {{{0x10, 0x20}, {0x22, 0x30}}, {{0x10, 0x20}, {0x22, 0x30}}},
      {{{0x10, 0x20}, {0x30, 0x40}, {0x50, 0x60}, {0x1F, 0x52}}, {{0x10, 0x60}}},
      {{{0x10, 0x20}, {0x30, 0x40}, {0x21, 0x25}}, {{0x10, 0x25}, {0x30, 0x40}}},
      {{{0x10, 0x20}, {0x30, 0x40}, {0x2A, 0x2F}}, {{0x10, 0x20}, {0x2A, 0x40}}},
      {{{0x10, 0x20}, {0x30, 0x40}, {0x22, 0x2E}}, {{0x10, 0x20}, {0x22, 0x2E}, {0x30, 0x40}}},
      {{{0x10, 0x20}, {0x30, 0x40}, {0x21, 0x2F}}, {{0x10, 0x40}}},
      {{{0x10, 0x20}, {0x12, 0x18}}, {{0x10, 0x20}}},
      {{{0x10, 0x20}, {0x05, 0x0F}}, {{0x05, 0x20}}},
      {{{0x10, 0x20}, {0x00, 0x10FFFF}}, {{0x00, 0x10FFFF}}},
      {{{0x10, 0x20}, {0x25, 0x24}}, {{0x10, 0x20}}},
      {{{5, 4}}, {}},
      {{}, {}},
  };
  // The ranges are given partly out of order, yet the result must come back sorted, since
  // to_ranges is compared element by element.
  for (const auto& c : cases) {
    EXPECT_EQ(to_ranges(to_set(c.given)), c.expected) << c.given.size();
  }
}

// Copy on write at the level of the list functions: detach takes the pointer out of the set
// together with its reference, the list function may return another list, and the result must
// replace the old pointer.
TEST(Utf8MapsList, ChangesMeetOnlyAPrivateList) {
  const unicode_set shared = of({{0x10, 0x20}});
  unicode_set copy = shared;
  ASSERT_EQ(copy.list(), shared.list());
  EXPECT_EQ(shared.list()->use_count(), 2u);

  // The list is held twice: inserting gives the copy a list of its own.
  code_points_list_ptr list = copy.detach();
  // The new range goes into a fresh list, and the reference the copy had on the shared one is
  // given up. That is why the count of the shared list falls from 2 back to 1 below.
  list = insert(list, {0x30, 0x40}, 1, 1);
  copy = unicode_set(adopt, list);
  EXPECT_NE(copy.list(), shared.list());
  EXPECT_EQ(to_ranges(shared), (ranges{{0x10, 0x20}}));
  EXPECT_EQ(to_ranges(copy), (ranges{{0x10, 0x20}, {0x30, 0x40}}));
  EXPECT_EQ(shared.list()->use_count(), 1u);

  // A list held once is changed in place; a full one grows by the increment.
  list = copy.detach();
  const code_points_list* before = list;
  // 0x12..0x14 already lies inside 0x10..0x20, so nothing has to be stored and the same pointer
  // comes back.
  list = insert(list, {0x12, 0x14}, 1, 1);
  EXPECT_EQ(list, before);
  // Here the caller names the slot itself. Slot 3 is one past the two in use, which is the
  // furthest position that leaves no hole.
  list = unchecked_insert(list, 3, {0x50, 0x50}, 1, 5);
  EXPECT_EQ(list->size(), 2 + 5);  // the two ranges in use and the increment
  EXPECT_EQ(list->length(), 3);
  // With three ranges in use the slots 1 to 4 are open to an insertion, so 5 is refused. A null
  // list counts as having length 0, which makes slot 2 too far in the next call. The list survives
  // the exception and is used again below.
  EXPECT_THROW((void)unchecked_insert(list, 5, {0x60, 0x60}, 1, 1), errors::constraint_error);
  EXPECT_THROW((void)unchecked_insert(nullptr, 2, {0x60, 0x60}, 1, 1), errors::constraint_error);
  // Both bounds are included: slots 2 and 3 go and one range of three is left.
  remove(*list, 2, 3);
  EXPECT_EQ(list->length(), 1);
  // The list was detached, so no set will free it; the test has to give back the last reference by
  // hand.
  EXPECT_EQ(release(list), nullptr);
}

TEST(Utf8MapsList, CloneAndRelease) {
  // With no list and no room asked for there is nothing to allocate, so null stays null. The same
  // call with an increment of 4 gives an empty list of four slots.
  EXPECT_EQ(clone(nullptr, 1, 0), nullptr);
  code_points_list_ptr list = clone(nullptr, 1, 4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 4);
  // An increment of 0 on a list held once needs neither a copy nor more room, so the same pointer
  // is returned.
  EXPECT_EQ(clone(list, 1, 0), list);
  list = unchecked_insert(list, 1, {1, 2}, 1, 1);
  // The new size is reckoned from the ranges in use, not from the old capacity: one range plus 3
  // makes 4, not 4 + 3. The old pointer must not be used after this, hence the assignment.
  list = clone(list, 1, 3);  // a new list of length + increment slots
  EXPECT_EQ(list->size(), 1 + 3);
  EXPECT_EQ(list->length(), 1);
  EXPECT_EQ(release(list), nullptr);
  EXPECT_EQ(release(code_points_list_ptr{nullptr}), nullptr);
}

TEST(Utf8MapsSet, CopiesShareTheListUntilTheLastGoes) {
  // Held through a pointer so that the first owner can be destroyed in the middle of the test,
  // while the other two live on.
  auto first = std::make_unique<unicode_set>(to_set("abc"));
  // This raw pointer holds no reference. It stays valid to the end only because third keeps the
  // list alive.
  const code_points_list* list = first->list();
  unicode_set second = *first;
  unicode_set third;
  third = second;
  // Self-assignment must not drop the reference before taking it again, or a list held once would
  // be freed under its own set. The count of 3 below stands for first, second and third.
  third = third;  // keeps its list
  EXPECT_EQ(list->use_count(), 3u);
  first.reset();
  EXPECT_EQ(list->use_count(), 2u);
  EXPECT_TRUE(is_in('b', second));
  EXPECT_TRUE(is_in('c', third));
  // Assigning over a set gives up its old list, which leaves third as the sole holder.
  second = null_set;
  EXPECT_EQ(list->use_count(), 1u);
  EXPECT_EQ(to_ranges(third), (ranges{{'a', 'c'}}));
}

// The count of a list shared by several threads is atomic: copies of one constant made and
// dropped on many threads at once never free it.
TEST(Utf8MapsSet, CopiesOfOneSetOnManyThreads) {
  const unicode_set shared = of({{0x41, 0x5A}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        unicode_set copy = shared;
        // Starting from universal_set and then assigning makes each round take and drop a
        // reference on both lists, through construction, assignment and destruction: 8 threads
        // times 20000 rounds.
        unicode_set other = universal_set;
        other = copy;
        if (!is_in('Q', other)) std::abort();
      }
    });
  }
  // The counts can be compared with 1 only after the joins, when the copies made by the threads
  // are gone and just the two originals hold their lists.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared.list()->use_count(), 1u);
  EXPECT_EQ(universal_set.list()->use_count(), 1u);
}

TEST(Utf8MapsSet, Constructors) {
  EXPECT_EQ(to_ranges(to_set(utf8_code_point{0x20AC})), (ranges{{0x20AC, 0x20AC}}));
  // The octet must be taken as unsigned. Where char is signed, '\xE9' is -23, and a plain widening
  // would turn it into a huge value instead of 0xE9.
  EXPECT_EQ(to_ranges(to_set('\xE9')), (ranges{{0xE9, 0xE9}}));
  EXPECT_EQ(to_ranges(to_set(u'\x3000')), (ranges{{0x3000, 0x3000}}));
  EXPECT_EQ(to_ranges(to_set(0x41u, 0x5Au)), (ranges{{0x41, 0x5A}}));
  // An empty set has no list at all, whether it comes from an inverted range, an empty list of
  // ranges or an empty text.
  EXPECT_EQ(to_set(code_points_range{5, 4}).list(), nullptr);
  EXPECT_EQ(to_set(ranges{}).list(), nullptr);
  // Order and repetition in the text do not matter, since neighbours merge: all three spellings
  // end as the one range a..c.
  for (const char* text : {"abc", "cba", "aabc"}) {
    EXPECT_EQ(to_ranges(to_set(text)), (ranges{{'a', 'c'}})) << text;
  }
  EXPECT_EQ(to_ranges(to_set("ac")), (ranges{{'a', 'a'}, {'c', 'c'}}));
  EXPECT_EQ(to_set(std::string_view{}).list(), nullptr);
  EXPECT_THROW((void)to_set("a\xFF"), errors::data_error);
  // 0x110000 is one past the greatest code point, 0x10FFFF. The bound is checked for a lone code
  // point, for the end of a range and also for the argument of is_in.
  EXPECT_THROW((void)to_set(utf8_code_point{0x110000}), errors::constraint_error);
  EXPECT_THROW((void)to_set(code_points_range{0x10, 0x110000}), errors::constraint_error);
  EXPECT_THROW((void)is_in(utf8_code_point{0x110000}, universal_set), errors::constraint_error);

  const unicode_set letters = to_set(ascii_letter);
  ASSERT_NE(letters.list(), nullptr);
  // The list holds a single range although the members form two runs; the indicator does the
  // narrowing when membership is asked.
  EXPECT_EQ(letters.list()->length(), 1);
  EXPECT_EQ(letters.list()->indicator(), &ascii_letter);
  EXPECT_TRUE(is_in('q', letters));
  EXPECT_FALSE(is_in('1', letters));
  // Without a function there is nothing to narrow the whole space, so the set is universal.
  EXPECT_TRUE(is_universal(to_set(unicode_indicator_function{nullptr})));
}

TEST(Utf8MapsSet, MembershipAndConversions) {
  EXPECT_FALSE(is_in(utf8_code_point{0}, null_set));
  EXPECT_TRUE(is_in(utf8_code_point{0}, universal_set));
  EXPECT_TRUE(is_in('\xE9', to_set(utf8_code_point{0xE9})));
  EXPECT_TRUE(is_in(u'\xE9', to_set(utf8_code_point{0xE9})));

  const unicode_set letters = to_set(ascii_letter);
  // Flattening evaluates the indicator and stores the runs it accepts, after which the function is
  // no longer needed. to_ranges gives the same runs without flattening first.
  EXPECT_EQ(to_ranges(flatten(letters)), (ranges{{0x41, 0x5A}, {0x61, 0x7A}}));
  EXPECT_EQ(flatten(letters).list()->indicator(), nullptr);
  EXPECT_EQ(to_ranges(letters), (ranges{{0x41, 0x5A}, {0x61, 0x7A}}));
  EXPECT_TRUE(to_ranges(null_set).empty());
  const unicode_set plain = of({{0x30, 0x39}});
  // A set without an indicator is flat already and keeps its list, so no copy is made.
  EXPECT_EQ(flatten(plain).list(), plain.list());

  const unicode_set gapped = of({{0x30, 0x39}, {0x41, 0x46}});
  // The code points 0x3A..0x40 between the two ranges must not slip in, even though the predicate
  // accepts them: only members of the set are asked.
  EXPECT_EQ(to_ranges(choose(gapped, always)), (ranges{{0x30, 0x39}, {0x41, 0x46}}));
  EXPECT_EQ(choose(gapped, nullptr).list(), gapped.list());
  EXPECT_EQ(choose(null_set, always).list(), nullptr);
  // Both conditions apply, the set's own indicator and the one passed in, and the result is stored
  // as plain ranges.
  EXPECT_EQ(to_ranges(choose(to_set(ascii_letter), upper_letter)), (ranges{{0x41, 0x5A}}));
  EXPECT_EQ(choose(to_set(ascii_letter), upper_letter).list()->indicator(), nullptr);

  // The output is in code point order, so the euro sign moves from the front to the end. The
  // literal is split because B and A are hexadecimal digits and would otherwise be read as part of
  // the escape \xAC.
  EXPECT_EQ(to_sequence(to_set("\xE2\x82\xAC"
                               "BA")),
            "AB\xE2\x82\xAC");
  EXPECT_EQ(to_sequence(null_set), "");
  EXPECT_EQ(to_sequence(to_set(euro)), "\xE2\x82\xAC");
}

TEST(Utf8MapsSet, SkipsAndTrimsBlanks) {
  const unicode_set blanks = to_set(" \xE3\x80\x80");
  std::size_t pointer = 0;
  get(" \xE3\x80\x80"
      "A",
      pointer, blanks);
  // One octet for the space and three for U+3000; the skip stops in front of the A.
  EXPECT_EQ(pointer, 4u);
  pointer = 0;
  get("  ", pointer, blanks);
  EXPECT_EQ(pointer, 2u);
  pointer = 0;
  get(" \xFF ", pointer, blanks);
  EXPECT_EQ(pointer, 1u);  // malformed text ends the skip on its first octet
  pointer = 3;
  // A pointer beyond the end of the text is an error, unlike one that arrives at the end by
  // skipping, and it is left as it was.
  EXPECT_THROW(get("  ", pointer, blanks), errors::layout_error);
  EXPECT_EQ(pointer, 3u);

  const std::string_view text = " A ";
  const std::string_view trimmed = trim(text, to_set(" "));
  EXPECT_EQ(trimmed, "A");
  // The result is a view into the given text, not a copy, so it lives only as long as that text.
  EXPECT_EQ(trimmed.data() - text.data(), 1);
  EXPECT_EQ(trim("  ", to_set(" ")), "");
  EXPECT_EQ(trim("\xE3\x80\x80x\xE3\x80\x80", blanks), "x");
  // Unlike get, which just stops at malformed text, trim reports it.
  EXPECT_THROW((void)trim(" \xFF", blanks), errors::data_error);
}

TEST(Utf8MapsPredicates, CountsAndShapes) {
  // 0x10FFFF + 1, the surrogates included.
  EXPECT_EQ(cardinality(universal_set), 1114112u);
  EXPECT_EQ(cardinality(of({{0x41, 0x5A}})), 26u);
  EXPECT_EQ(cardinality(null_set), 0u);
  EXPECT_EQ(cardinality(to_set(ascii_letter)), 52u);

  EXPECT_TRUE(is_empty(to_set(never)));
  EXPECT_TRUE(is_empty(null_set));
  EXPECT_FALSE(is_empty(universal_set));
  EXPECT_TRUE(is_universal(universal_set));
  EXPECT_TRUE(is_universal(to_set(always)));
  // Only the last code point is absent, which catches a bound that is off by one.
  EXPECT_FALSE(is_universal(of({{0, 0x10FFFE}})));
  EXPECT_FALSE(is_universal(to_set(ascii_letter)));

  EXPECT_FALSE(is_range(of({{0x41, 0x5A}, {0x61, 0x7A}})));
  EXPECT_TRUE(is_range(of({{0x41, 0x5A}})));
  // The shape is judged by the members and not by the stored ranges. An indicator set has one
  // stored range in each of these cases, yet only digit yields a single run; an empty set is not a
  // range either.
  EXPECT_TRUE(is_range(to_set(digit)));
  EXPECT_FALSE(is_range(to_set(digit_or_hex_letter)));
  EXPECT_FALSE(is_range(to_set(never)));
  EXPECT_FALSE(is_range(null_set));

  EXPECT_TRUE(is_singleton(to_set(utf8_code_point{0x41})));
  EXPECT_FALSE(is_singleton(of({{0x41, 0x42}})));
  EXPECT_TRUE(is_singleton(to_set(euro)));
  EXPECT_FALSE(is_singleton(to_set(never)));

  EXPECT_TRUE(is_subset(ranges{}, null_set));
  EXPECT_FALSE(is_subset(ranges{{0x41, 0x41}}, null_set));
  EXPECT_TRUE(is_subset(ranges{{0x41, 0x43}, {0x45, 0x45}}, of({{0x40, 0x50}})));
  // Each range has to fit: 0x41..0x43 does, 0x55 lies past 0x50.
  EXPECT_FALSE(is_subset(ranges{{0x41, 0x43}, {0x55, 0x55}}, of({{0x40, 0x50}})));
  EXPECT_TRUE(is_subset("ABC", of({{0x40, 0x50}})));
  EXPECT_TRUE(is_subset(code_points_range{0x41, 0x43}, of({{0x40, 0x50}})));
  EXPECT_TRUE(is_subset(to_set("B"), of({{0x40, 0x50}})));
}

TEST(Utf8MapsPredicates, Equivalence) {
  const ranges upper{{0x41, 0x5A}};
  EXPECT_TRUE(equivalent(upper, nullptr, upper, nullptr));
  // Different stored forms with the same members: the whole space narrowed to upper case against
  // the plain range 0x41..0x5A.
  EXPECT_TRUE(equivalent(upper, nullptr, ranges{{0, 0x10FFFF}}, upper_letter));
  // The same indicator: the ranges decide, whatever members the indicator leaves.
  EXPECT_FALSE(equivalent(ranges{{0, 0x10FFFF}}, upper_letter, upper, upper_letter));
  EXPECT_TRUE(equivalent(ranges{}, nullptr, ranges{}, nullptr));
  EXPECT_TRUE(equivalent(ranges{}, nullptr, ranges{{0, 0x10FFFF}}, never));
}

TEST(Utf8MapsAlgebra, Operators) {
  // Disjoint operands give a set equal to null_set.
  EXPECT_EQ(of({{0x41, 0x5A}}) && of({{0x61, 0x7A}}), null_set);
  EXPECT_EQ(to_ranges(of({{0x41, 0x5A}}) && of({{0x50, 0x70}})), (ranges{{0x50, 0x5A}}));
  // 0x5A and 0x5B touch, so the union is one range; starting at 0x5C in the next case leaves 0x5B
  // out and keeps two.
  EXPECT_EQ(to_ranges(of({{0x41, 0x5A}}) || of({{0x5B, 0x60}})), (ranges{{0x41, 0x60}}));
  EXPECT_EQ(to_ranges(of({{0x41, 0x5A}}) || of({{0x5C, 0x60}})),
            (ranges{{0x41, 0x5A}, {0x5C, 0x60}}));
  // The common part 0x50..0x5A drops out and what each operand has alone remains.
  EXPECT_EQ(to_ranges(of({{0x41, 0x5A}}) ^ of({{0x50, 0x70}})),
            (ranges{{0x41, 0x4F}, {0x5B, 0x70}}));
  EXPECT_EQ(to_ranges(of({{0x10, 0x20}}) && "\x19\x1A\x30"), (ranges{{0x19, 0x1A}}));
  EXPECT_THROW((void)(universal_set && "\xC3"), errors::data_error);

  const unicode_set s = of({{0x41, 0x5A}});
  // The operators build a new set; s shares nothing that a later change could reach, as the next
  // check shows.
  const unicode_set t = s || code_points_range{0x30, 0x39};
  EXPECT_EQ(to_ranges(s), (ranges{{0x41, 0x5A}}));
  EXPECT_EQ(to_ranges(t), (ranges{{0x30, 0x39}, {0x41, 0x5A}}));

  // The union of a set that carries an indicator with a range holds the whole range: the
  // indicator does not narrow what the other operand brings.
  const unicode_set letters = to_set(ascii_letter);
  const unicode_set with_digits = letters || code_points_range{0x30, 0x39};
  for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(is_in(c, with_digits)) << c;
  EXPECT_TRUE(is_in('x', with_digits));
  EXPECT_FALSE(is_in('!', with_digits));
  const unicode_set with_digit_set = letters || of({{0x30, 0x39}});
  EXPECT_EQ(with_digit_set, with_digits);

  EXPECT_TRUE(is_universal(!null_set));
  EXPECT_TRUE(is_universal(not_(code_points_range{5, 4})));
  EXPECT_TRUE(is_empty(not_(textora::utf8::full_range)));
  // A range in the middle leaves two pieces. One that starts at 0 or ends at 0x10FFFF leaves a
  // single piece, because there is nothing below or above it to form the other.
  EXPECT_EQ(to_ranges(not_(code_points_range{0x41, 0x5A})), (ranges{{0, 0x40}, {0x5B, 0x10FFFF}}));
  EXPECT_EQ(to_ranges(not_(code_points_range{0, 0x40})), (ranges{{0x41, 0x10FFFF}}));
  EXPECT_EQ(to_ranges(not_(code_points_range{0x41, 0x10FFFF})), (ranges{{0, 0x40}}));
  EXPECT_EQ(to_ranges(not s), (ranges{{0, 0x40}, {0x5B, 0x10FFFF}}));
  EXPECT_EQ(to_ranges(not_("B")), (ranges{{0, 0x41}, {0x43, 0x10FFFF}}));
  EXPECT_TRUE(is_empty(s ^ s));
}

TEST(Utf8MapsComparisons, Equality) {
  EXPECT_TRUE(null_set == null_set);
  // Equality goes by members here, so a set that has an indicator accepting nothing equals one
  // without a list.
  EXPECT_TRUE(null_set == to_set(never));
  EXPECT_TRUE(universal_set == to_set(code_points_range{0, 0x10FFFF}));
  EXPECT_TRUE((to_set("abc") == code_points_range{0x61, 0x63}));
  // The range spans both parts of the set but also holds 3 and 4, so equal ends are not enough.
  EXPECT_FALSE((of({{1, 2}, {5, 6}}) == code_points_range{1, 6}));
  EXPECT_TRUE((null_set == code_points_range{5, 4}));
  EXPECT_TRUE(to_set(ascii_letter) == of({{0x41, 0x5A}, {0x61, 0x7A}}));
  EXPECT_TRUE(to_set(always) == universal_set);
  EXPECT_TRUE("cba" == of({{0x61, 0x63}}));
  EXPECT_TRUE(of({{0x61, 0x63}}) != "abd");
  // Two sets with one indicator compare by their ranges.
  EXPECT_FALSE(to_set(upper_letter) == (to_set(upper_letter) && of({{0x41, 0x5A}})));
  EXPECT_THROW((void)(universal_set == "\xFF"), errors::data_error);
}

TEST(Utf8MapsComparisons, Inclusion) {
  const unicode_set a = to_set(utf8_code_point{0x41});
  const unicode_set ae = to_set("AE");
  // The comparisons run while the table is being built, so a failure in the loop shows only two
  // booleans; the text in what tells which row it was.
  const struct {
    bool got;
    bool expected;
    const char* what;
  } cases[] = {
      {a < ae, true, "{41} < {41, 45}"},
      {of({{0x41, 0x42}, {0x45, 0x46}}) < code_points_range{0x41, 0x46}, true, "two < range"},
      {code_points_range{0x41, 0x41} < ae, true, "(41, 41) < {41, 45}"},
      {of({{0x41, 0x45}}) < of({{0x41, 0x45}}), false, "equal lists"},
      {ae < ae, false, "itself"},
      {null_set < null_set, false, "null < null"},
      {null_set < a, true, "null < {41}"},
      {code_points_range{5, 4} < a, true, "empty range < {41}"},
      {code_points_range{5, 4} < null_set, false, "empty range < null"},
      {of({{0x41, 0x45}}) <= code_points_range{0x40, 0x50}, true, "(41,45) <= (40,50)"},
      {to_set(upper_letter) <= code_points_range{0x41, 0x5A}, true, "upper <= (41,5A)"},
      {to_set(upper_letter) <= code_points_range{0x41, 0x59}, false, "upper <= (41,59)"},
      {code_points_range{5, 4} <= null_set, true, "empty range <= null"},
      {code_points_range{0x41, 0x43} <= null_set, false, "(41,43) <= null"},
      {code_points_range{0x43, 0x43} <= of({{0x41, 0x45}}), true, "(43,43) <= (41,45)"},
      {code_points_range{0x41, 0x49} <= of({{0x41, 0x45}, {0x47, 0x49}}), false, "gap"},
      {null_set <= ae, true, "null <= any"},
      {a <= null_set, false, "{41} <= null"},
      {"AE" > a, true, "text > set"},
      {ae >= "A", true, "set >= text"},
      {code_points_range{0x40, 0x50} >= of({{0x41, 0x45}}), true, "range >= set"},
      {universal_set > to_set(ascii_letter), true, "universal > letters"},
      {to_set(ascii_letter) < to_set(always), true, "letters < always"},
  };
  // The operator < means strict inclusion and <= allows equality, which is why a set is not less
  // than itself, nor null less than null. An inverted range acts as the empty set on either side.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_THROW((void)(a < "\xFF"), errors::data_error);
  EXPECT_THROW((void)("\xFF" <= a), errors::data_error);
}

TEST(Utf8MapsComparisons, Difference) {
  const unicode_set s = of({{0x41, 0x5A}});
  EXPECT_TRUE(is_empty(s - universal_set));
  // Taking nothing away returns the very same list, not an equal copy.
  EXPECT_EQ((s - null_set).list(), s.list());
  // Removing a code point from the middle splits the range: 0..0x40 and 0x42..0x10FFFF remain.
  EXPECT_EQ(to_ranges(universal_set - to_set("A")), (ranges{{0, 0x40}, {0x42, 0x10FFFF}}));
  EXPECT_EQ(to_ranges(code_points_range{0x41, 0x5A} - of({{0x41, 0x4F}})), (ranges{{0x50, 0x5A}}));
  EXPECT_EQ(to_ranges(code_points_range{0x41, 0x5A} - null_set), (ranges{{0x41, 0x5A}}));
  EXPECT_TRUE(is_empty(s - textora::utf8::full_range));
  EXPECT_EQ(to_ranges("abc" - to_set("b")), (ranges{{0x61, 0x61}, {0x63, 0x63}}));
  // The indicator still counts on the left side: only the lower case run is left, not the rest of
  // the whole space.
  EXPECT_EQ(to_ranges(to_set(ascii_letter) - code_points_range{0x41, 0x5A}),
            (ranges{{0x61, 0x7A}}));
  EXPECT_THROW((void)(s - "\xFF"), errors::data_error);
  EXPECT_THROW((void)(s - code_points_range{0, 0x110000}), errors::constraint_error);
}

}  // namespace

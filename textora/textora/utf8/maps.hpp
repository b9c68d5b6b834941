// Sets of Unicode code points and mappings of code points, as cheap plain values.
//
// A `unicode_set` shares one counted list of ranges with all its copies and copies the list
// only when a change meets a list that someone else holds (copy on write). Beside its ranges
// a set may carry an indicator, a predicate that narrows the ranges: such a set (all
// letters, all blanks) costs nothing to make, and is enumerated code point by code point
// where its members must be listed.
//
//   using namespace textora::utf8::maps;
//   unicode_set digits = to_set(code_points_range{'0', '9'});
//   unicode_set hex = digits or to_set("ABCDEFabcdef");
//   bool yes = is_in('C', hex);
//
// The set operators keep the names of set algebra: `and` (intersection), `or` (union),
// `xor` (symmetric difference), `not` (complement), `-` (difference), `==` (same members),
// `<=` and `<` (inclusion), `>=` and `>`. Every binary operator takes a set together with a
// set, a `code_points_range` or a UTF-8 text on either side; the complement of a range or a
// text alone is `not_`.
//
// A `unicode_mapping` takes every code point to a code point: through a table of pairs made
// from two texts, through a function, or (the default) to itself. Texts can be compared and
// matched through a mapping; case-insensitive matching uses the mappings of
// textora/utf8/maps/constants.hpp.
//
// Threads: the use counts of lists and mapping bodies are atomic, so copies of one value
// (a predefined constant, say) may be made and dropped by several threads at once. A single
// set or mapping object is changed by one thread at a time, as any C++ value.
//
// Texts are UTF-8; malformed text raises the errors::data_error of textora/utf8.hpp. A code
// point above 10FFFF where a utf8_code_point is expected raises errors::constraint_error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textora/errors.hpp"
#include "textora/lexicographical_order.hpp"
#include "textora/utf8.hpp"

namespace textora::utf8::maps {

// A predicate on code points that narrows the ranges of a set; may be null. Two indicators
// are the same when the pointers are equal.
using unicode_indicator_function = bool (*)(utf8_code_point);

// ---------------------------------------------------------------------------------------
// The shared body of a set.

// Slots are numbered from 1; slots 1 .. length() are in use, ascending, and neither overlap
// nor touch (the high of one plus 1 is below the low of the next). A list is made by
// allocate() or the operations below and ends only through release().
class code_points_list {
public:
  code_points_list(const code_points_list&) = delete;
  code_points_list& operator=(const code_points_list&) = delete;

  // A new list with `size` slots (at least 1), use count 1, length 0, no indicator.
  [[nodiscard]] static code_points_list* allocate(std::int32_t size);

  // The number of slots; fixed when the list is made.
  [[nodiscard]] std::int32_t size() const noexcept { return size_; }
  // The number of sets that hold the list.
  [[nodiscard]] std::uint32_t use_count() const noexcept {
    return use_count_.load(std::memory_order_acquire);
  }
  [[nodiscard]] std::int32_t length() const noexcept { return length_; }
  [[nodiscard]] unicode_indicator_function indicator() const noexcept { return indicator_; }
  // The slots in use, slot 1 first.
  [[nodiscard]] std::span<const code_points_range> ranges() const noexcept {
    return {slots_, static_cast<std::size_t>(length_)};
  }
  // Slot `index` (1 .. size()).
  [[nodiscard]] const code_points_range& slot(std::int32_t index) const noexcept {
    return slots_[index - 1];
  }
  code_points_range& slot(std::int32_t index) noexcept { return slots_[index - 1]; }

  void set_length(std::int32_t length) noexcept { length_ = length; }
  void set_indicator(unicode_indicator_function indicator) noexcept { indicator_ = indicator; }

  // A list in static storage, never freed: the list of universal_set.
  constexpr code_points_list(std::int32_t size, code_points_range* slots, std::int32_t length,
                             unicode_indicator_function indicator) noexcept
      : size_(size),
        use_count_(1),
        length_(length),
        indicator_(indicator),
        slots_(slots),
        is_static_(true) {}
  // Only release() ends a list that allocate() made.
  ~code_points_list();

private:
  friend code_points_list* release(code_points_list* set);
  friend class unicode_set;

  explicit code_points_list(std::int32_t size);

  std::int32_t size_;
  std::atomic<std::uint32_t> use_count_;
  std::int32_t length_;
  unicode_indicator_function indicator_;
  code_points_range* slots_;
  bool is_static_;
};

using code_points_list_ptr = code_points_list*;

// Representation operations. Those that return a list replace the caller's pointer: the
// caller stores the result where the argument came from. `use_count` is the number of holds
// on the list that the caller accounts for (1 when its own set is the holder); `increment`
// the number of spare slots asked for when the list has to be replaced.

// i > 0 when `code` lies in the range of slot i; otherwise -j, j being the slot
// (1 .. length + 1) at which a range holding `code` would be inserted.
[[nodiscard]] std::int32_t find(const code_points_list& list, utf8_code_point code) noexcept;
// A list that the caller may change, with room for `increment` more ranges.
[[nodiscard]] code_points_list_ptr clone(code_points_list_ptr list, std::uint32_t use_count,
                                         std::uint32_t increment);
// The list with `span` added, merged with the ranges it overlaps or touches.
[[nodiscard]] code_points_list_ptr insert(code_points_list_ptr list, code_points_range span,
                                          std::uint32_t use_count, std::uint32_t increment);
// The list with `item` put into slot `index` (1 .. length + 1), the later ranges moved up;
// errors::constraint_error for another index. The caller keeps the ranges in order.
[[nodiscard]] code_points_list_ptr unchecked_insert(code_points_list_ptr list, std::int32_t index,
                                                    code_points_range item, std::uint32_t use_count,
                                                    std::uint32_t increment);
// Removes slots first .. last (nothing when first > last).
void remove(code_points_list& list, std::int32_t first, std::int32_t last) noexcept;
// Drops one hold: null when the list was freed, else the same pointer. errors::program_error
// for a list that nobody holds.
code_points_list_ptr release(code_points_list_ptr set);

// ---------------------------------------------------------------------------------------
// Sets.

struct adopt_t {
  explicit adopt_t() = default;
};
inline constexpr adopt_t adopt{};

class unicode_set {
public:
  // The empty set.
  constexpr unicode_set() noexcept = default;
  // Takes over one hold on `list` (null for the empty set).
  constexpr unicode_set(adopt_t, code_points_list_ptr list) noexcept : ptr_(list) {}

  unicode_set(const unicode_set& other) noexcept;
  unicode_set(unicode_set&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  unicode_set& operator=(const unicode_set& other);
  unicode_set& operator=(unicode_set&& other) noexcept;
  ~unicode_set();

  // The shared list, or null.
  [[nodiscard]] const code_points_list* list() const noexcept { return ptr_; }
  // Gives the set's hold on its list to the caller; the set becomes empty.
  [[nodiscard]] code_points_list_ptr detach() noexcept {
    code_points_list_ptr list = ptr_;
    ptr_ = nullptr;
    return list;
  }

private:
  code_points_list_ptr ptr_ = nullptr;
};

// The empty set, and the set of every code point 0 .. 10FFFF.
extern const unicode_set null_set;
extern const unicode_set universal_set;

// Constructors. The range forms give the empty set when low > high.
[[nodiscard]] unicode_set to_set(utf8_code_point singleton);
[[nodiscard]] unicode_set to_set(char singleton);
[[nodiscard]] unicode_set to_set(char16_t singleton);
[[nodiscard]] unicode_set to_set(code_points_range span);
[[nodiscard]] unicode_set to_set(utf8_code_point low, utf8_code_point high);
// The union of the ranges, given in any order, overlapping, touching or empty.
[[nodiscard]] unicode_set to_set(std::span<const code_points_range> ranges);
// The code points of the text.
[[nodiscard]] unicode_set to_set(std::string_view sequence);
// 0 .. 10FFFF narrowed by `indicator` (a null indicator leaves every code point).
[[nodiscard]] unicode_set to_set(unicode_indicator_function indicator);

// The members as ranges in ascending order.
[[nodiscard]] code_points_ranges to_ranges(const unicode_set& set);
// Every member once, in ascending order, encoded.
[[nodiscard]] std::string to_sequence(const unicode_set& set);
// The same members without indicator (the set itself when it has none).
[[nodiscard]] unicode_set flatten(const unicode_set& set);
// The members for which `indicator` is true, without indicator; a null indicator gives the
// set unchanged.
[[nodiscard]] unicode_set choose(const unicode_set& set, unicode_indicator_function indicator);

// Membership; a character stands for the code point of its number.
[[nodiscard]] bool is_in(utf8_code_point element, const unicode_set& set);
[[nodiscard]] bool is_in(char element, const unicode_set& set);
[[nodiscard]] bool is_in(char16_t element, const unicode_set& set);

// Advances `pointer` over consecutive code points of `blanks`. errors::layout_error, with
// `pointer` unchanged, when it is past the end; malformed text only ends the skip.
void get(std::string_view source, std::size_t& pointer, const unicode_set& blanks);
// `source` without its leading and trailing code points of `blanks`, as a part of `source`.
[[nodiscard]] std::string_view trim(std::string_view source, const unicode_set& blanks);

// Predicates.
[[nodiscard]] std::uint32_t cardinality(const unicode_set& set);
[[nodiscard]] bool is_empty(const unicode_set& set);
[[nodiscard]] bool is_universal(const unicode_set& set);
// The members form one non-empty interval and the list holds one range.
[[nodiscard]] bool is_range(const unicode_set& set);
// Exactly one member and the list holds one range.
[[nodiscard]] bool is_singleton(const unicode_set& set);
// Every range of `elements` lies in `set`.
[[nodiscard]] bool is_subset(std::span<const code_points_range> elements, const unicode_set& set);
// The same as `elements <= set`.
[[nodiscard]] bool is_subset(code_points_range elements, const unicode_set& set);
[[nodiscard]] bool is_subset(std::string_view elements, const unicode_set& set);
[[nodiscard]] bool is_subset(const unicode_set& elements, const unicode_set& set);

// Whether the two sets described by ranges (ascending, disjoint, not touching) and
// indicators have the same members. Two sets with the same indicator (or none) are compared
// by their ranges alone.
[[nodiscard]] bool equivalent(std::span<const code_points_range> ranges_1,
                              unicode_indicator_function indicator_1,
                              std::span<const code_points_range> ranges_2,
                              unicode_indicator_function indicator_2);
// The gaps between the ranges of a set without indicator.
[[nodiscard]] unicode_set complement(std::span<const code_points_range> ranges);
// The union of two non-empty arrays of ranges that keep the list order.
[[nodiscard]] unicode_set unite(std::span<const code_points_range> left,
                                std::span<const code_points_range> right);
// The intersection of two non-empty arrays of ranges, narrowed by `indicator`.
[[nodiscard]] unicode_set intersect(std::span<const code_points_range> left,
                                    std::span<const code_points_range> right,
                                    unicode_indicator_function indicator);

// Algebra. A text operand stands for the set of its code points; a range with low > high
// for the empty set.
[[nodiscard]] unicode_set operator&&(const unicode_set& left, const unicode_set& right);
[[nodiscard]] unicode_set operator&&(const unicode_set& left, code_points_range right);
[[nodiscard]] unicode_set operator&&(code_points_range left, const unicode_set& right);
[[nodiscard]] unicode_set operator&&(const unicode_set& left, std::string_view right);
[[nodiscard]] unicode_set operator&&(std::string_view left, const unicode_set& right);

[[nodiscard]] unicode_set operator||(const unicode_set& left, const unicode_set& right);
[[nodiscard]] unicode_set operator||(const unicode_set& left, code_points_range right);
[[nodiscard]] unicode_set operator||(code_points_range left, const unicode_set& right);
[[nodiscard]] unicode_set operator||(const unicode_set& left, std::string_view right);
[[nodiscard]] unicode_set operator||(std::string_view left, const unicode_set& right);

[[nodiscard]] unicode_set operator^(const unicode_set& left, const unicode_set& right);
[[nodiscard]] unicode_set operator^(const unicode_set& left, code_points_range right);
[[nodiscard]] unicode_set operator^(code_points_range left, const unicode_set& right);
[[nodiscard]] unicode_set operator^(const unicode_set& left, std::string_view right);
[[nodiscard]] unicode_set operator^(std::string_view left, const unicode_set& right);

[[nodiscard]] unicode_set operator!(const unicode_set& right);
[[nodiscard]] unicode_set not_(const unicode_set& right);
[[nodiscard]] unicode_set not_(code_points_range right);
[[nodiscard]] unicode_set not_(std::string_view right);

[[nodiscard]] unicode_set operator-(const unicode_set& left, const unicode_set& right);
[[nodiscard]] unicode_set operator-(const unicode_set& left, code_points_range right);
[[nodiscard]] unicode_set operator-(code_points_range left, const unicode_set& right);
[[nodiscard]] unicode_set operator-(const unicode_set& left, std::string_view right);
[[nodiscard]] unicode_set operator-(std::string_view left, const unicode_set& right);

// Comparisons by members. Equality of two sets with the same indicator (or none) compares
// their ranges.
[[nodiscard]] bool operator==(const unicode_set& left, const unicode_set& right);
[[nodiscard]] bool operator==(const unicode_set& left, code_points_range right);
[[nodiscard]] bool operator==(code_points_range left, const unicode_set& right);
[[nodiscard]] bool operator==(const unicode_set& left, std::string_view right);
[[nodiscard]] bool operator==(std::string_view left, const unicode_set& right);

[[nodiscard]] bool operator<(const unicode_set& left, const unicode_set& right);
[[nodiscard]] bool operator<(const unicode_set& left, code_points_range right);
[[nodiscard]] bool operator<(code_points_range left, const unicode_set& right);
[[nodiscard]] bool operator<(const unicode_set& left, std::string_view right);
[[nodiscard]] bool operator<(std::string_view left, const unicode_set& right);

[[nodiscard]] bool operator<=(const unicode_set& left, const unicode_set& right);
[[nodiscard]] bool operator<=(const unicode_set& left, code_points_range right);
[[nodiscard]] bool operator<=(code_points_range left, const unicode_set& right);
[[nodiscard]] bool operator<=(const unicode_set& left, std::string_view right);
[[nodiscard]] bool operator<=(std::string_view left, const unicode_set& right);

[[nodiscard]] bool operator>(const unicode_set& left, const unicode_set& right);
[[nodiscard]] bool operator>(const unicode_set& left, code_points_range right);
[[nodiscard]] bool operator>(code_points_range left, const unicode_set& right);
[[nodiscard]] bool operator>(const unicode_set& left, std::string_view right);
[[nodiscard]] bool operator>(std::string_view left, const unicode_set& right);

[[nodiscard]] bool operator>=(const unicode_set& left, const unicode_set& right);
[[nodiscard]] bool operator>=(const unicode_set& left, code_points_range right);
[[nodiscard]] bool operator>=(code_points_range left, const unicode_set& right);
[[nodiscard]] bool operator>=(const unicode_set& left, std::string_view right);
[[nodiscard]] bool operator>=(std::string_view left, const unicode_set& right);

// ---------------------------------------------------------------------------------------
// Mappings.

// A function from code points to code points; may be null.
using unicode_mapping_function = utf8_code_point (*)(utf8_code_point);

// One pair of a table: `from` maps to `to`.
struct mapping {
  utf8_code_point from;
  utf8_code_point to;
  friend bool operator==(const mapping&, const mapping&) = default;
};
using mapping_array = std::span<const mapping>;

// The shared body of a mapping: a table of pairs or a function. No body changes once made;
// a body ends only through release().
class map_implementation {
public:
  map_implementation(const map_implementation&) = delete;
  map_implementation& operator=(const map_implementation&) = delete;

  [[nodiscard]] std::uint32_t use_count() const noexcept {
    return use_count_.load(std::memory_order_acquire);
  }
  // The code points the mapping deals with in ascending order, and their images.
  [[nodiscard]] virtual std::string to_domain() const = 0;
  [[nodiscard]] virtual std::string to_range() const = 0;
  [[nodiscard]] virtual utf8_code_point value(utf8_code_point element) const = 0;

protected:
  constexpr map_implementation() noexcept : use_count_(1) {}
  virtual ~map_implementation() = default;

private:
  friend map_implementation* release(map_implementation* map);
  friend class unicode_mapping;

  std::atomic<std::uint32_t> use_count_;
};

using map_implementation_ptr = map_implementation*;

// Drops one hold: null when the body was freed, else the same pointer.
// errors::program_error for a body that nobody holds.
map_implementation_ptr release(map_implementation_ptr map);

// The index (from 1) of the pair whose `from` is `code`, or minus the index (from 1) at
// which a pair for `code` would be inserted. `list` ascends by `from`.
[[nodiscard]] std::int32_t find(mapping_array list, utf8_code_point code) noexcept;

class unicode_mapping {
public:
  // The identity.
  constexpr unicode_mapping() noexcept = default;
  // Takes over one hold on `body` (null for the identity).
  constexpr unicode_mapping(adopt_t, map_implementation_ptr body) noexcept : ptr_(body) {}

  unicode_mapping(const unicode_mapping& other) noexcept;
  unicode_mapping(unicode_mapping&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  unicode_mapping& operator=(const unicode_mapping& other);
  unicode_mapping& operator=(unicode_mapping&& other) noexcept;
  ~unicode_mapping();

  // The shared body, or null for the identity.
  [[nodiscard]] const map_implementation* body() const noexcept { return ptr_; }

  // Equal when they share one body or are both the identity.
  friend bool operator==(const unicode_mapping& left, const unicode_mapping& right) noexcept {
    return left.ptr_ == right.ptr_;
  }

private:
  map_implementation_ptr ptr_ = nullptr;
};

extern const unicode_mapping identity;

// The i-th code point of `from` maps to the i-th code point of `to`; the identity when both
// are empty. errors::translation_error when a code point occurs twice in `from` or the
// texts hold different numbers of code points.
[[nodiscard]] unicode_mapping to_mapping(std::string_view from, std::string_view to);
// A mapping by the function; the identity for null.
[[nodiscard]] unicode_mapping to_mapping(unicode_mapping_function map);

// The image of `element`; a character stands for the code point of its number.
[[nodiscard]] utf8_code_point value(const unicode_mapping& map, utf8_code_point element);
[[nodiscard]] utf8_code_point value(const unicode_mapping& map, char element);
[[nodiscard]] utf8_code_point value(const unicode_mapping& map, char16_t element);

// The code points the mapping changes (every `from` of a table), ascending, and their
// images in the same order.
[[nodiscard]] std::string to_domain(const unicode_mapping& map);
[[nodiscard]] std::string to_range(const unicode_mapping& map);

// The lexicographical order of the two arrays after mapping; a proper prefix is less.
[[nodiscard]] lexicographical_order::precedence compare(std::span<const utf8_code_point> left,
                                                        std::span<const utf8_code_point> right,
                                                        const unicode_mapping& map);
// Whether `source` begins with `prefix` (continues at `pointer` with it) after mapping;
// false for a position past the end.
[[nodiscard]] bool is_prefix(std::string_view prefix, std::string_view source,
                             const unicode_mapping& map);
[[nodiscard]] bool is_prefix(std::string_view prefix, std::string_view source, std::size_t pointer,
                             const unicode_mapping& map);
// Whether `source` continues at `pointer` with `text` after mapping; if so `pointer` moves
// past the matched code points of `source`.
[[nodiscard]] bool get(std::string_view source, std::string_view text, std::size_t& pointer,
                       const unicode_mapping& map);

}  // namespace textora::utf8::maps

// Code point sets: the shared list of ranges and its upkeep, the constructors, membership,
// the conversions to ranges and text, and the skipping and trimming of blanks. The algebra
// and the comparisons are in maps_algebra.cpp, the mappings in maps_mapping.cpp.
#include "textora/utf8/maps.hpp"

#include <algorithm>
#include <utility>

#include "textora/utf8/categorization.hpp"
#include "textora/utf8/maps/detail/support.hpp"

namespace textora::utf8::maps {

namespace {

// The list of universal_set, in static storage so that the constant exists before any
// dynamic initializer of the program runs. It is never freed (nor destroyed: the union does
// not end its member).
constinit code_points_range universal_slot[1] = {{0, utf8_code_point_last}};
union static_list {
  constexpr static_list() : list(1, universal_slot, 1, nullptr) {}
  ~static_list() {}
  code_points_list list;
};
// The constructor gives the list a use count of 1, which is the hold that universal_set adopts
// below. Any copy of universal_set raises the count to 2 or more, so an operation called with a
// use count of 1 replaces the list instead of writing into this storage.
constinit static_list universal_list;

// The spare room that a set built range by range asks for: enough for the ranges it is
// given, but never more than 512 slots at a time.
std::uint32_t capped_increment(std::size_t wanted) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(wanted, 512));
}

}  // namespace

constinit const unicode_set null_set;
constinit const unicode_set universal_set(adopt, &universal_list.list);

// ---------------------------------------------------------------------------------------
// The list.

code_points_list::code_points_list(std::int32_t size)
    : size_(size),
      use_count_(1),
      length_(0),
      indicator_(nullptr),
      slots_(new code_points_range[static_cast<std::size_t>(size)]),
      is_static_(false) {}

// The slots of a static list are not heap memory, so they must not be deleted.
code_points_list::~code_points_list() {
  if (!is_static_) delete[] slots_;
}

// Even a request for 0 slots gives one, so slot(1) always exists for callers that write it or take
// its address. The use count of 1 belongs to the caller, who must hand it to a set or release it.
code_points_list* code_points_list::allocate(std::int32_t size) {
  return new code_points_list(std::max<std::int32_t>(size, 1));
}

code_points_list_ptr release(code_points_list_ptr set) {
  if (set == nullptr) return nullptr;
  if (set->use_count() == 0) throw errors::program_error();
  // The decrement and the test are one atomic step, so just one of several threads dropping holds
  // sees the count go from 1 to 0. The acquire and release ordering makes everything other holders
  // did with the list visible before it is deleted.
  if (set->use_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (!set->is_static_) delete set;
    return nullptr;
  }
  return set;
}

// Binary search over slots from .. to, where every slot before `from` lies below `code` and every
// slot after `to` lies above it. With ranges 10..20 and 30..40, code 35 gives 2. Code 25 passes
// slot 1, stops below slot 2 and gives -2, and code 50 gives -3. An empty list gives -1, so 0 is
// never returned.
std::int32_t find(const code_points_list& list, utf8_code_point code) noexcept {
  if (list.length() == 0) return -1;
  std::int32_t from = 1;
  std::int32_t to = list.length();
  while (true) {
    const std::int32_t middle = (from + to) / 2;
    const code_points_range& slot = list.slot(middle);
    if (code < slot.low) {
      if (middle == from) return -middle;
      to = middle - 1;
    } else if (code <= slot.high) {
      return middle;
    } else {
      if (middle == to) return -(middle + 1);
      from = middle + 1;
    }
  }
}

// Returns the same list when the caller accounts for all its holds and asks for no extra room.
// Otherwise it copies ranges and indicator and drops one hold on the old list, so the caller must
// not use the old pointer afterwards. A null list stays null without an increment and becomes an
// empty list with one.
code_points_list_ptr clone(code_points_list_ptr list, std::uint32_t use_count,
                           std::uint32_t increment) {
  if (list == nullptr) {
    if (increment == 0) return nullptr;
    return code_points_list::allocate(static_cast<std::int32_t>(increment));
  }
  if (list->use_count() <= use_count && increment == 0) return list;
  code_points_list_ptr copy =
      code_points_list::allocate(list->length() + static_cast<std::int32_t>(increment));
  copy->set_length(list->length());
  copy->set_indicator(list->indicator());
  std::ranges::copy(list->ranges(), &copy->slot(1));
  release(list);
  return copy;
}

code_points_list_ptr unchecked_insert(code_points_list_ptr list, std::int32_t index,
                                      code_points_range item, std::uint32_t use_count,
                                      std::uint32_t increment) {
  if (list == nullptr) {
    if (index != 1) throw errors::constraint_error();
    code_points_list_ptr fresh = code_points_list::allocate(static_cast<std::int32_t>(increment));
    fresh->slot(1) = item;
    fresh->set_length(1);
    return fresh;
  }
  if (index < 1 || index > list->length() + 1) throw errors::constraint_error();
  if (list->length() == list->size() || list->use_count() > use_count) {
    // A full list grows by `increment` slots; at least one is needed for the new range.
    list = clone(list, use_count, std::max<std::uint32_t>(increment, 1));
  }
  const std::int32_t length = list->length();
  // Moves from the last slot down, so that no range is overwritten before it has been copied. The
  // check above has made sure that slot length + 1 exists.
  for (std::int32_t slot = length; slot >= index; --slot) list->slot(slot + 1) = list->slot(slot);
  list->slot(index) = item;
  list->set_length(length + 1);
  return list;
}

// With ranges 10..20 and 30..40, adding 21..29 finds -2 for both ends. Slot 1 ends at 20 and
// touches 21, so `from` becomes 1; slot 2 starts at 30 and touches 29, so `to` becomes 2. Slot 1
// then grows to 10..40 and slot 2 is removed.
code_points_list_ptr insert(code_points_list_ptr list, code_points_range span,
                            std::uint32_t use_count, std::uint32_t increment) {
  if (span.low > span.high) return list;
  if (list == nullptr) return unchecked_insert(nullptr, 1, span, use_count, increment);
  std::int32_t from = find(*list, span.low);
  std::int32_t to = find(*list, span.high);
  // Both ends lie in one range, so the span is already covered; returning here spares a shared
  // list from being copied.
  if (from > 0 && from == to) return list;
  // A range that touches the span merges with it as if it overlapped.
  if (from < -1 && list->slot(-from - 1).high + 1 == span.low) from = -from - 1;
  if (to < 0 && -to <= list->length() && list->slot(-to).low - 1 == span.high) to = -to;
  // The span falls into one gap and touches neither neighbour, so it needs a slot of its own.
  if (from < 0 && to < 0 && from == to) {
    return unchecked_insert(list, -from, span, use_count, increment);
  }
  // From here on the number of ranges does not grow, so no spare room is asked for; the list is
  // copied only when someone else holds it too.
  list = clone(list, use_count, 0);
  if (from > 0 && to > 0) {
    list->slot(from).high = list->slot(to).high;
    remove(*list, from + 1, to);
  } else if (from > 0) {
    list->slot(from).high = span.high;
    // A negative `to` names the first slot above the span, so the last slot swallowed is -to - 1.
    // When that is below from + 1, remove() does nothing.
    remove(*list, from + 1, -to - 1);
  } else if (to > 0) {
    list->slot(-from) = {span.low, list->slot(to).high};
    remove(*list, -from + 1, to);
  } else {
    list->slot(-from) = span;
    remove(*list, -from + 1, -to - 1);
  }
  return list;
}

void remove(code_points_list& list, std::int32_t first, std::int32_t last) noexcept {
  if (first > last) return;
  const std::int32_t length = list.length();
  // Closes the gap in ascending order, so each range is read before its slot is overwritten. The
  // number of slots stays the same, which leaves room for later insertions.
  for (std::int32_t slot = last + 1; slot <= length; ++slot) {
    list.slot(first + slot - last - 1) = list.slot(slot);
  }
  list.set_length(length - (last - first + 1));
}

// ---------------------------------------------------------------------------------------
// The set value.

unicode_set::unicode_set(const unicode_set& other) noexcept : ptr_(other.ptr_) {
  // Relaxed order is enough, because `other` already holds the list and keeps it alive during the
  // increment.
  if (ptr_ != nullptr) ptr_->use_count_.fetch_add(1, std::memory_order_relaxed);
}

unicode_set& unicode_set::operator=(const unicode_set& other) {
  // The new hold is taken first, so that assigning a set to itself keeps its list.
  if (other.ptr_ != nullptr) other.ptr_->use_count_.fetch_add(1, std::memory_order_relaxed);
  code_points_list_ptr old = std::exchange(ptr_, other.ptr_);
  release(old);
  return *this;
}

unicode_set& unicode_set::operator=(unicode_set&& other) noexcept {
  // The inner exchange empties `other` before `ptr_` is read. When a set is moved to itself, `old`
  // is therefore null and the set keeps its list.
  code_points_list_ptr old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
  release(old);
  return *this;
}

unicode_set::~unicode_set() {
  ptr_ = release(ptr_);
}

// ---------------------------------------------------------------------------------------
// Constructors and conversions.

unicode_set to_set(utf8_code_point singleton) {
  return detail::single(detail::checked({singleton, singleton}), nullptr);
}

unicode_set to_set(char singleton) {
  // Where char is signed, an octet such as E9 is negative; going through unsigned char keeps its
  // value.
  return to_set(static_cast<utf8_code_point>(static_cast<unsigned char>(singleton)));
}

unicode_set to_set(char16_t singleton) {
  return to_set(static_cast<utf8_code_point>(singleton));
}

unicode_set to_set(code_points_range span) {
  // Checked before the test for an empty range, so a bound above 10FFFF raises an error even when
  // low > high.
  detail::checked(span);
  if (span.low > span.high) return null_set;
  return detail::single(span, nullptr);
}

unicode_set to_set(utf8_code_point low, utf8_code_point high) {
  return to_set({low, high});
}

unicode_set to_set(std::span<const code_points_range> ranges) {
  // All bounds are checked before the first insertion, so an invalid range is reported before any
  // list is built.
  for (const code_points_range& span : ranges) detail::checked(span);
  const std::uint32_t increment = capped_increment(ranges.size() + 1);
  detail::list_builder result;
  for (const code_points_range& span : ranges) {
    if (span.low <= span.high) result.list = insert(result.list, span, 1, increment);
  }
  return result.finish();
}

unicode_set to_set(std::string_view sequence) {
  if (sequence.empty()) return null_set;
  const std::uint32_t increment = capped_increment(sequence.size() + 1);
  std::size_t pointer = 0;
  utf8_code_point code;
  utf8::get(sequence, pointer, code);
  code_points_range run{code, code};
  // Holds the unfinished list, so that it is released if a later octet turns out to be malformed.
  detail::list_builder result;
  // Code points listed in ascending order cost one insertion per run.
  while (pointer < sequence.size()) {
    utf8::get(sequence, pointer, code);
    // Extends the run while code points repeat or continue it. For "cab", c is stored as a run of
    // its own when a arrives, b extends a to a..b, and the final insertion merges both into a..c.
    if (code < run.low || code > run.high + 1) {
      result.list = insert(result.list, run, 1, increment);
      run = {code, code};
    } else {
      run.high = std::max(run.high, code);
    }
  }
  result.list = insert(result.list, run, 1, increment);
  return result.finish();
}

unicode_set to_set(unicode_indicator_function indicator) {
  return detail::single(full_range, indicator);
}

code_points_ranges to_ranges(const unicode_set& set) {
  const code_points_list* list = set.list();
  if (list == nullptr) return {};
  // The flattened set has no indicator, so this recursion goes one level deep.
  if (list->indicator() != nullptr) return to_ranges(flatten(set));
  return {list->ranges().begin(), list->ranges().end()};
}

std::string to_sequence(const unicode_set& set) {
  std::size_t octets = 0;
  detail::for_each_member(set, [&](utf8_code_point code) {
    octets += size(code);
    return true;
  });
  // The first pass counts the octets, so the second fills a string of exactly the right length;
  // both must visit the same members.
  std::string result(octets, '\0');
  std::size_t pointer = 0;
  detail::for_each_member(set, [&](utf8_code_point code) {
    put(result, pointer, code);
    return true;
  });
  return result;
}

unicode_set flatten(const unicode_set& set) {
  if (!detail::has_ranges(set)) return null_set;
  const unicode_indicator_function indicator = set.list()->indicator();
  if (indicator == nullptr) return set;
  // When the ranges of the indicator are already known, two range lists are intersected instead of
  // testing code points one by one.
  if (const code_points_ranges* runs = categorization::runs_of(indicator)) {
    return detail::intersect_runs(set.list()->ranges(), *runs);
  }
  return detail::select(set.list()->ranges(), indicator);
}

unicode_set choose(const unicode_set& set, unicode_indicator_function indicator) {
  if (!detail::has_ranges(set)) return null_set;
  if (indicator == nullptr) return set;
  const unicode_indicator_function own = set.list()->indicator();
  if (own == nullptr) {
    if (const code_points_ranges* runs = categorization::runs_of(indicator)) {
      return detail::intersect_runs(set.list()->ranges(), *runs);
    }
    return detail::select(set.list()->ranges(), indicator);
  }
  // The caller's indicator is asked first, the set's own only for what it lets through.
  return detail::select(set.list()->ranges(),
                        [=](utf8_code_point code) { return indicator(code) && own(code); });
}

bool is_in(utf8_code_point element, const unicode_set& set) {
  detail::checked(element);
  const code_points_list* list = set.list();
  if (list == nullptr || list->length() == 0) return false;
  // The indicator is asked only about code points inside the ranges; a negative result from find()
  // settles the answer without it.
  if (find(*list, element) <= 0) return false;
  return list->indicator() == nullptr || list->indicator()(element);
}

bool is_in(char element, const unicode_set& set) {
  return is_in(static_cast<utf8_code_point>(static_cast<unsigned char>(element)), set);
}

bool is_in(char16_t element, const unicode_set& set) {
  return is_in(static_cast<utf8_code_point>(element), set);
}

// ---------------------------------------------------------------------------------------
// Blanks in text.

void get(std::string_view source, std::size_t& pointer, const unicode_set& blanks) {
  if (pointer > source.size()) throw errors::layout_error();
  while (pointer < source.size()) {
    std::size_t next = pointer;
    utf8_code_point code;
    try {
      utf8::get(source, next, code);
    } catch (const errors::data_error&) {
      return;  // malformed text ends the skip on its first octet
    }
    if (!is_in(code, blanks)) return;
    // Moves only after the whole code point has proved to be a blank, so `pointer` stays on the
    // first octet of whatever ends the skip.
    pointer = next;
  }
}

// Unlike get() above, this lets the error for malformed text through, but it decodes only up to
// the first non-blank from each side. With the space as blank, "  ab " gives front 2 and back 4,
// hence "ab". In a text of blanks alone, front reaches back and the result is empty.
std::string_view trim(std::string_view source, const unicode_set& blanks) {
  std::size_t front = 0;
  std::size_t back = source.size();
  while (front < back) {
    std::size_t next = front;
    utf8_code_point code;
    utf8::get(source, next, code);
    if (!is_in(code, blanks)) break;
    front = next;
  }
  while (front < back) {
    std::size_t previous = back;
    utf8_code_point code;
    utf8::get_backwards(source, previous, code);
    if (!is_in(code, blanks)) break;
    back = previous;
  }
  return source.substr(front, back - front);
}

// ---------------------------------------------------------------------------------------
// Helpers shared with the algebra.

namespace detail {

code_points_range checked(code_points_range span) {
  checked(span.low);
  checked(span.high);
  return span;
}

// The range is stored as given, so the caller must rule out low > high beforehand. The new set
// takes over the hold that allocate() returned.
unicode_set single(code_points_range span, unicode_indicator_function indicator) {
  code_points_list_ptr list = code_points_list::allocate(1);
  list->slot(1) = span;
  list->set_length(1);
  list->set_indicator(indicator);
  return unicode_set(adopt, list);
}

// Walks both lists once, leaving behind whichever range ends first. Ranges 10..20 and 30..40 with
// the run 15..35 give 15..20, then 30..35. Both inputs must be ascending with gaps between their
// ranges; the pieces then come out in order without touching, as append() needs.
unicode_set intersect_runs(std::span<const code_points_range> ranges,
                           std::span<const code_points_range> runs) {
  list_builder result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ranges.size() && j < runs.size()) {
    const utf8_code_point low = std::max(ranges[i].low, runs[j].low);
    const utf8_code_point high = std::min(ranges[i].high, runs[j].high);
    if (low <= high) result.append({low, high}, 512);
    if (ranges[i].high < runs[j].high) {
      ++i;
    } else {
      ++j;
    }
  }
  return result.finish();
}

// Frees a list that finish() has not handed over, as when an exception ends the building; after
// finish() the pointer is null and nothing happens.
list_builder::~list_builder() {
  release(list);
}

unicode_set list_builder::finish() {
  return unicode_set(adopt, std::exchange(list, nullptr));
}

// Adds at the end without searching or merging, so `span` must be non-empty and lie above the last
// range with a gap between them. The use count of 1 stands for the builder's own hold.
void list_builder::append(code_points_range span, std::uint32_t increment) {
  list = unchecked_insert(list, list == nullptr ? 1 : list->length() + 1, span, 1, increment);
}

}  // namespace detail

}  // namespace textora::utf8::maps

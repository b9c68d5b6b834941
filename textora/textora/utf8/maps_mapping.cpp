// Code point mappings: tables of pairs, functions and the identity, and the comparison and
// matching of texts through a mapping.
#include <memory>
#include <utility>
#include <vector>

#include "textora/utf8/maps.hpp"
#include "textora/utf8/maps/detail/support.hpp"

namespace textora::utf8::maps {

namespace {

// A table of pairs, ascending strictly by `from`.
class code_points_map final : public map_implementation {
public:
  // The pairs are neither sorted nor checked here: find needs them ascending without duplicates,
  // which to_mapping ensures as it inserts.
  explicit code_points_map(std::vector<mapping> pairs) : map_(std::move(pairs)) {}

  // Both texts follow the order of `from`, so the k-th character of the domain maps to the k-th
  // character of the range.
  std::string to_domain() const override { return encode(&mapping::from); }
  std::string to_range() const override { return encode(&mapping::to); }
  utf8_code_point value(utf8_code_point element) const override {
    // find counts from 1, so a hit at position 3 is element 2 of the vector; a negative answer
    // means an unlisted code point, which maps to itself.
    const std::int32_t index = find(map_, element);
    return index > 0 ? map_[static_cast<std::size_t>(index - 1)].to : element;
  }

private:
  std::string encode(utf8_code_point mapping::*field) const {
    std::size_t octets = 0;
    for (const mapping& pair : map_) octets += size(pair.*field);
    std::string result(octets, '\0');
    std::size_t pointer = 0;
    for (const mapping& pair : map_) put(result, pointer, pair.*field);
    return result;
  }

  std::vector<mapping> map_;
};

// A mapping by a function, never null.
class code_points_function final : public map_implementation {
public:
  explicit code_points_function(unicode_mapping_function map) : map_(map) {}

  std::string to_domain() const override { return changed(false); }
  std::string to_range() const override { return changed(true); }
  utf8_code_point value(utf8_code_point element) const override {
    return detail::checked(map_(element));
  }

private:
  // The code points that the function changes (or their images), in the order of the code
  // points; the code space is scanned twice, the second time only between the first and
  // the last changed code point.
  std::string changed(bool images) const {
    std::size_t octets = 0;
    // first > last means that nothing has changed yet. Zero alone could not say so, as code point
    // 0 may itself be changed: then both become 0 and the second scan visits just that one.
    utf8_code_point first = 1;
    utf8_code_point last = 0;
    for (utf8_code_point code = 0; code <= utf8_code_point_last; ++code) {
      const utf8_code_point image = value(code);
      if (image == code) continue;
      octets += size(images ? image : code);
      if (first > last) first = code;
      last = code;
    }
    if (first > last) return {};
    std::string result(octets, '\0');
    std::size_t pointer = 0;
    // The function is called again here, so it must give the same images as in the first scan;
    // otherwise the octets counted there would not fit what is written.
    for (utf8_code_point code = first; code <= last; ++code) {
      const utf8_code_point image = value(code);
      if (image != code) put(result, pointer, images ? image : code);
    }
    return result;
  }

  unicode_mapping_function map_;
};

}  // namespace

// Initialized before any dynamic initialization runs, so initializers of globals in other
// translation units can already use it.
constinit const unicode_mapping identity;

map_implementation_ptr release(map_implementation_ptr map) {
  if (map == nullptr) return nullptr;
  if (map->use_count() == 0) throw errors::program_error();
  // fetch_sub returns the count before the decrement, so 1 marks the last holder, which deletes.
  // The acquire and release ordering makes what other holders did with the object happen before
  // the delete.
  if (map->use_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete map;
    return nullptr;
  }
  return map;
}

// Binary search with positions from 1: a hit gives the position, a miss the negated position where
// `code` would be inserted. With `from` values 10, 20, 30, searching 25 probes 20, then 30, and
// returns -3; searching 40 returns -4, one past the end. Counting from 1 keeps a miss before the
// first element (-1) distinct from a hit.
std::int32_t find(mapping_array list, utf8_code_point code) noexcept {
  if (list.empty()) return -1;
  std::int32_t low = 1;
  std::int32_t high = static_cast<std::int32_t>(list.size());
  while (true) {
    const std::int32_t middle = (low + high) / 2;
    const utf8_code_point from = list[static_cast<std::size_t>(middle - 1)].from;
    if (from == code) return middle;
    if (from > code) {
      if (middle == low) return -middle;
      high = middle - 1;
    } else {
      if (middle == high) return -(middle + 1);
      low = middle + 1;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The mapping value.

unicode_mapping::unicode_mapping(const unicode_mapping& other) noexcept : ptr_(other.ptr_) {
  // Relaxed is enough for an increment: `other` already holds a reference, so the count cannot
  // reach zero meanwhile.
  if (ptr_ != nullptr) ptr_->use_count_.fetch_add(1, std::memory_order_relaxed);
}

unicode_mapping& unicode_mapping::operator=(const unicode_mapping& other) {
  // The new reference is taken before the old one is released, so self-assignment with a count of
  // 1 goes to 2 and back instead of deleting the object.
  if (other.ptr_ != nullptr) other.ptr_->use_count_.fetch_add(1, std::memory_order_relaxed);
  map_implementation_ptr old = std::exchange(ptr_, other.ptr_);
  release(old);
  return *this;
}

unicode_mapping& unicode_mapping::operator=(unicode_mapping&& other) noexcept {
  // The inner exchange empties `other` first; on self-move `old` is therefore null and the pointer
  // is put back unharmed.
  map_implementation_ptr old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
  release(old);
  return *this;
}

unicode_mapping::~unicode_mapping() {
  ptr_ = release(ptr_);
}

unicode_mapping to_mapping(std::string_view from, std::string_view to) {
  if (from.empty()) {
    if (to.empty()) return identity;
    throw errors::translation_error();
  }
  std::vector<mapping> pairs;
  pairs.reserve(length(from));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < from.size()) {
    utf8_code_point f;
    utf8_code_point t;
    utf8::get(from, i, f);
    if (j >= to.size()) throw errors::translation_error();  // `to` ran out first
    utf8::get(to, j, t);
    const std::int32_t k = find(pairs, f);
    if (k > 0) throw errors::translation_error();  // `f` occurs twice in `from`
    // A miss of -k means index k - 1, which keeps the table sorted whatever the order of `from`.
    // For "ba" to "xy", b goes in first, then find answers -1 for a, which is inserted at index 0
    // with y.
    pairs.insert(pairs.begin() + (-k - 1), mapping{f, t});
  }
  if (j < to.size()) throw errors::translation_error();
  return unicode_mapping(adopt, new code_points_map(std::move(pairs)));
}

unicode_mapping to_mapping(unicode_mapping_function map) {
  if (map == nullptr) return identity;
  return unicode_mapping(adopt, new code_points_function(map));
}

utf8_code_point value(const unicode_mapping& map, utf8_code_point element) {
  detail::checked(element);
  if (map.body() == nullptr) return element;
  return map.body()->value(element);
}

utf8_code_point value(const unicode_mapping& map, char element) {
  // Going through unsigned char keeps octets above 7F in 128 .. 255: E9 becomes 233 even where
  // char is signed.
  return value(map, static_cast<utf8_code_point>(static_cast<unsigned char>(element)));
}

utf8_code_point value(const unicode_mapping& map, char16_t element) {
  return value(map, static_cast<utf8_code_point>(element));
}

std::string to_domain(const unicode_mapping& map) {
  return map.body() == nullptr ? std::string() : map.body()->to_domain();
}

std::string to_range(const unicode_mapping& map) {
  return map.body() == nullptr ? std::string() : map.body()->to_range();
}

lexicographical_order::precedence compare(std::span<const utf8_code_point> left,
                                          std::span<const utf8_code_point> right,
                                          const unicode_mapping& map) {
  using lexicographical_order::precedence;
  for (std::size_t k = 0;; ++k) {
    // Reaching the end of `right` first decides between equal and greater, so a proper prefix
    // sorts before the longer sequence.
    if (k == right.size()) return k == left.size() ? precedence::equal : precedence::greater;
    if (k == left.size()) return precedence::less;
    const utf8_code_point l = value(map, left[k]);
    const utf8_code_point r = value(map, right[k]);
    if (l < r) return precedence::less;
    if (l > r) return precedence::greater;
  }
}

bool is_prefix(std::string_view prefix, std::string_view source, const unicode_mapping& map) {
  return is_prefix(prefix, source, 0, map);
}

bool is_prefix(std::string_view prefix, std::string_view source, std::size_t pointer,
               const unicode_mapping& map) {
  std::size_t matched = pointer;
  return maps::get(source, prefix, matched, map);
}

bool get(std::string_view source, std::string_view text, std::size_t& pointer,
         const unicode_mapping& map) {
  // An empty `text` matches at any `pointer`, even one past the end of `source`.
  if (text.empty()) return true;
  std::size_t i = 0;
  std::size_t j = pointer;
  while (i < text.size()) {
    utf8_code_point p;
    utf8::get(text, i, p);
    if (j >= source.size()) return false;
    utf8_code_point s;
    utf8::get(source, j, s);
    if (value(map, p) != value(map, s)) return false;
  }
  // Written only after a full match, so a failure leaves the caller's position alone. The position
  // comes from `j`, not from the length of `text`, because characters equal under the mapping may
  // differ in encoded length.
  pointer = j;
  return true;
}

}  // namespace textora::utf8::maps

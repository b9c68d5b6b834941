// utf8_names: the sorted name table of tables<tag> for UTF-8 names compared loosely: letter
// case is ignored (simple lower-case mapping, code point by code point), any run of blank
// code points matches any run of blank code points, and code points of an ignored set are
// skipped in texts and dropped from names. It finds a whole name given on its own, and the
// longest table name with which a text begins at a position (the keyword recogniser of the
// in-place parsers).
//
//   using mode_tables = utf8_names<mode, &constants::blanks, &constants::other_format,
//                                  &check_spelling, &check_matched>;
//   mode_tables::dictionary modes;
//   modes.add("Boost", mode::boost);
//   std::size_t pointer = 0;
//   mode value = modes.get("boost now", pointer);  // pointer is now 5
//
// The instance supplies the blank and the ignored sets (as functions that return them: a
// reference to a part of an object is not a template argument for every compiler),
// check_spelling (called on every
// name before it is added or replaced; it refuses a name by raising) and check_matched
// (called with the position just after a match that text follows; false rejects the
// match). When check_matched rejects the longest match, there is no match: no shorter name
// is tried in its place.
//
// It is the UTF-8 child of tables<tag> but a template of its own, because tables<tag>
// declares its children inside itself; it lives beside the component that instantiates it
// rather than in tables/, which knows nothing of Unicode.
//
// A dictionary has no lock: it may be read by several threads only while nobody changes
// it. Texts are UTF-8: a malformed sequence only makes a comparison fail, except inside a
// run of blanks of the text, where it raises errors::data_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tables.hpp"
#include "textora/errors.hpp"
#include "textora/utf8.hpp"
#include "textora/utf8/mapping.hpp"
#include "textora/utf8/maps.hpp"
#include "textora/utf8/maps/constants.hpp"

template <typename tag, const textora::utf8::maps::unicode_set& (*blanks)(),
          const textora::utf8::maps::unicode_set& (*ignored)(),
          typename tables<tag>::spelling_check check_spelling,
          typename tables<tag>::match_check check_matched>
struct utf8_names {
  // The text relative to a stored name: `prefix` when the name stands at the beginning of
  // the text and more text follows.
  using extended_equality = typename tables<tag>::extended_equality;

  // The name without its ignored code points; case and blanks stay as they are.
  // errors::data_error for a malformed name.
  [[nodiscard]] static std::string canonize(std::string_view name) {
    std::string result;
    result.reserve(name.size());
    std::size_t pointer = 0;
    while (pointer < name.size()) {
      const std::size_t start = pointer;
      textora::utf8::utf8_code_point code;
      textora::utf8::get(name, pointer, code);
      if (!is_ignored(code)) result.append(name.substr(start, pointer - start));
    }
    return result;
  }

  // The text `source` from `pointer` on against the stored name `item`. On `equal` and
  // `prefix`, `pointer` moves past the matched text and the ignored code points after it.
  [[nodiscard]] static extended_equality compare(std::string_view source, std::size_t& pointer,
                                                 std::string_view item) {
    using textora::utf8::utf8_code_point;
    using textora::utf8::mapping::to_lowercase;
    std::size_t i = pointer;
    std::size_t j = 0;
    while (true) {
      if (j == item.size()) {
        skip_ignored(source, i);
        pointer = i;
        return i == source.size() ? extended_equality::equal : extended_equality::prefix;
      }
      if (i == source.size()) return extended_equality::less;
      utf8_code_point c1;
      try {
        textora::utf8::get(source, i, c1);
      } catch (const errors::data_error&) {
        return extended_equality::less;
      }
      if (is_ignored(c1)) continue;
      utf8_code_point c2;
      textora::utf8::get(item, j, c2);
      if (is_blank(c1)) {
        if (!is_blank(c2)) return extended_equality::less;
        // Runs of blanks of any length match each other.
        while (j < item.size()) {
          std::size_t next = j;
          utf8_code_point code;
          textora::utf8::get(item, next, code);
          if (!is_blank(code)) break;
          j = next;
        }
        if (j == item.size()) {
          skip_blanks(source, i);
          pointer = i;
          return i == source.size() ? extended_equality::equal : extended_equality::prefix;
        }
        skip_blanks(source, i);
        if (i == source.size()) return extended_equality::less;
        textora::utf8::get(source, i, c1);
        textora::utf8::get(item, j, c2);
      } else if (is_blank(c2)) {
        return extended_equality::greater;  // a blank sorts before every other code point
      }
      const utf8_code_point l1 = to_lowercase(c1);
      const utf8_code_point l2 = to_lowercase(c2);
      if (l1 != l2) return l1 > l2 ? extended_equality::greater : extended_equality::less;
    }
  }

  class dictionary : public tables<tag>::table {
    using base = typename tables<tag>::table;

  public:
    // Adds the name (without its ignored code points) and returns its offset; a name error
    // when a matching name is present.
    std::int32_t add(std::string_view name, const tag& data) override {
      check_spelling(name);
      const std::int32_t location = search(name);
      if (location > 0) throw errors::name_error();
      this->insert(-location, canonize(name), data);
      return -location;
    }

    // Sets the data of the matching entry (its stored name stays as it was), or adds the
    // name; returns the entry's offset.
    std::int32_t replace(std::string_view name, const tag& data) override {
      check_spelling(name);
      const std::int32_t location = search(name);
      if (location > 0) {
        base::replace(location, data);
        return location;
      }
      this->insert(-location, canonize(name), data);
      return -location;
    }
    using base::replace;

    // False also when the name cannot be compared (malformed text in a blank run).
    [[nodiscard]] bool isin(std::string_view name) const override {
      try {
        return search(name) > 0;
      } catch (const errors::data_error&) {
        return false;
      }
    }

    // The offset of the entry whose name matches, or -p, p being the offset at which the
    // name would be inserted; -1 for an empty dictionary.
    [[nodiscard]] std::int32_t search(std::string_view name) const override {
      return this->search_folded(name, &compare);
    }

    using base::locate;
    // The offset of the longest name with which `source` begins at `pointer`, which then
    // moves past the matched text; 0 (pointer unchanged) when there is none or check_matched
    // rejects the position after it. errors::layout_error when `pointer` lies beyond the end.
    [[nodiscard]] std::int32_t locate(std::string_view source,
                                      std::size_t& pointer) const override {
      return this->locate_longest(source, pointer, &compare, check_matched);
    }
  };

private:
  static bool is_blank(textora::utf8::utf8_code_point code) {
    return textora::utf8::maps::is_in(code, blanks());
  }
  static bool is_ignored(textora::utf8::utf8_code_point code) {
    return textora::utf8::maps::is_in(code, ignored());
  }

  // Moves `pointer` over ignored code points; a malformed sequence ends the skip.
  static void skip_ignored(std::string_view source, std::size_t& pointer) {
    while (pointer < source.size()) {
      std::size_t next = pointer;
      textora::utf8::utf8_code_point code;
      try {
        textora::utf8::get(source, next, code);
      } catch (const errors::data_error&) {
        return;
      }
      if (!is_ignored(code)) return;
      pointer = next;
    }
  }

  // Moves `pointer` over blank and ignored code points; malformed text is a data error.
  static void skip_blanks(std::string_view source, std::size_t& pointer) {
    while (pointer < source.size()) {
      std::size_t next = pointer;
      textora::utf8::utf8_code_point code;
      textora::utf8::get(source, next, code);
      if (!is_blank(code) && !is_ignored(code)) return;
      pointer = next;
    }
  }
};

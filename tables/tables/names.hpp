// tables::names: a dictionary of names matched without regard to letter case and with any
// run of blanks in the text matching any run of blanks in a name, so that keywords written
// by people ("Central  European", "central european") are recognised however they are spaced
// or capitalised.
//
//   using zone_tables = tables<int>::names<&check_spelling, &check_matched>;
//   zone_tables::dictionary zones;
//   zones.add("Central European", 60);
//
// The instance supplies check_spelling, called on every name added or replaced (it may raise
// to refuse the name), check_matched, called with the position just after a match that does
// not end the text (false rejects the match, so a name can match only as a whole word), and
// the blank characters (space and horizontal tab by default).
//
// Letters are folded with the Latin-1 lower-case mapping: A-Z and the capitals 0xC0 .. 0xDE
// except 0xD7. A blank sorts before every other character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tables.hpp"
#include "textora/errors.hpp"

template <typename tag>
template <typename tables<tag>::spelling_check check_spelling,
          typename tables<tag>::match_check check_matched,
          typename tables<tag>::blank_test is_blank>
struct tables<tag>::names {
  using extended_equality = typename tables<tag>::extended_equality;

  class dictionary : public tables<tag>::table {
    using base = typename tables<tag>::table;

  public:
    std::int32_t add(std::string_view name, const tag& data) override {
      check_spelling(name);
      return base::add(name, data);
    }

    std::int32_t replace(std::string_view name, const tag& data) override {
      check_spelling(name);
      return base::replace(name, data);
    }
    using base::replace;

    // The binary search under the dictionary's comparison; a name followed by more text
    // (a prefix match) counts as greater.
    [[nodiscard]] std::int32_t search(std::string_view name) const override {
      return this->search_folded(name, &compare);
    }
    using base::locate;

    // The longest name standing in source at pointer, blanks folded and case ignored. The
    // match counts only when it ends the text or check_matched accepts the position after
    // it; when the longest match fails that test no shorter name is tried.
    [[nodiscard]] std::int32_t locate(std::string_view source,
                                      std::size_t& pointer) const override {
      return this->locate_longest(source, pointer, &compare, check_matched);
    }

    // The text source from position at against an entry name. On equal (the text ends with
    // the name) and prefix (text follows the name), at moves past the matched part.
    static extended_equality compare(std::string_view source, std::size_t& at,
                                     std::string_view entry) {
      std::size_t s = at;
      std::size_t e = 0;
      for (;;) {
        if (e == entry.size()) {
          const extended_equality result =
              s == source.size() ? extended_equality::equal : extended_equality::prefix;
          at = s;
          return result;
        }
        if (s == source.size()) return extended_equality::less;
        const char text_char = source[s];
        const char name_char = entry[e];
        const bool text_blank = is_blank(text_char);
        const bool name_blank = is_blank(name_char);
        if (text_blank && name_blank) {
          for (++s; s < source.size() && is_blank(source[s]); ++s) {
          }
          for (++e; e < entry.size() && is_blank(entry[e]); ++e) {
          }
          continue;
        }
        if (text_blank) return extended_equality::less;
        if (name_blank) return extended_equality::greater;
        const int text_code = to_lower(text_char);
        const int name_code = to_lower(name_char);
        if (text_code != name_code) {
          return text_code > name_code ? extended_equality::greater : extended_equality::less;
        }
        ++s;
        ++e;
      }
    }

  private:
    static int to_lower(char c) {
      const int code = static_cast<unsigned char>(c);
      if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7)) {
        return code + 0x20;
      }
      return code;
    }
  };
};

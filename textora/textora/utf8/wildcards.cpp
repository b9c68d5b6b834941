// The matcher is recursive in the asterisks only: the depth is the number of asterisks in
// the pattern. An inner match that runs out of text answers `failure`, which stops every
// enclosing asterisk at once: giving an asterisk more of the text leaves less for the rest
// of the pattern, which already needed more than there was.
#include "textora/utf8/wildcards.hpp"

namespace textora::utf8::wildcards {

namespace {

enum class outcome { success, mismatch, failure };

// Moves `pointer` over one octet and the continuation octets (80 .. BF) after it, unchecked.
void unchecked_skip(std::string_view text, std::size_t& pointer) {
  ++pointer;
  while (pointer < text.size() && (static_cast<unsigned char>(text[pointer]) & 0xC0) == 0x80) {
    ++pointer;
  }
}

// The comparison of one character, octet by octet or through a mapping.
struct octets {
  bool same(std::string_view text, std::size_t& t, std::string_view pattern, std::size_t& p) const {
    return text[t++] == pattern[p++];
  }
};

struct mapped {
  const maps::unicode_mapping& map;
  bool same(std::string_view text, std::size_t& t, std::string_view pattern, std::size_t& p) const {
    utf8_code_point from_text;
    utf8_code_point from_pattern;
    utf8::get(text, t, from_text);
    utf8::get(pattern, p, from_pattern);
    return maps::value(map, from_text) == maps::value(map, from_pattern);
  }
};

template <typename comparison>
class matcher {
public:
  matcher(std::string_view text, std::string_view pattern, bool wide_space,
          const character_set& blanks, comparison compare)
      : text_(text),
        pattern_(pattern),
        wide_space_(wide_space),
        blanks_(blanks),
        compare_(compare) {}

  outcome run(std::size_t t, std::size_t p) const {
    while (true) {
      if (p == pattern_.size()) return t == text_.size() ? outcome::success : outcome::mismatch;
      if (pattern_[p] == '*') {
        ++p;
        while (true) {
          const outcome result = run(t, p);
          if (result != outcome::mismatch) return result;
          if (t == text_.size()) return outcome::failure;
          unchecked_skip(text_, t);
        }
      }
      if (t == text_.size()) return outcome::failure;
      if (wide_space_ && pattern_[p] == ' ') {
        ++p;
        if (!blanks_.contains(text_[t])) return outcome::mismatch;
        do {
          unchecked_skip(text_, t);
        } while (t < text_.size() && blanks_.contains(text_[t]));
        continue;
      }
      if (!compare_.same(text_, t, pattern_, p)) return outcome::mismatch;
    }
  }

private:
  std::string_view text_;
  std::string_view pattern_;
  bool wide_space_;
  const character_set& blanks_;
  comparison compare_;
};

}  // namespace

bool match(std::string_view text, std::string_view pattern, bool wide_space,
           const character_set& blanks) {
  return matcher(text, pattern, wide_space, blanks, octets{}).run(0, 0) == outcome::success;
}

bool match(std::string_view text, std::string_view pattern, const maps::unicode_mapping& map,
           bool wide_space, const character_set& blanks) {
  return matcher(text, pattern, wide_space, blanks, mapped{map}).run(0, 0) == outcome::success;
}

}  // namespace textora::utf8::wildcards

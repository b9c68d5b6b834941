// Wildcard matching: the cases that pin its rules, and python3's fnmatch (with every
// character but the asterisk made literal) as an independent matcher on random texts.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"
#include "textora.hpp"
#include "textora/utf8/maps.hpp"
#include "textora/utf8/maps/constants.hpp"
#include "textora/utf8/wildcards.hpp"
#include "textora/utf8/wildcards/case_insensitive.hpp"

namespace {

using textora::spaceandtab;
using textora::utf8::wildcards::match;
using textora::utf8::wildcards::case_insensitive::match_insensitive;
namespace maps = textora::utf8::maps;

// Each row runs through the plain overload, which compares octets and maps nothing. The rows pin
// three rules: a pattern must cover the whole text ("abcd" fails "a*c"), an asterisk may stand for
// nothing ("ac" passes), and the question mark is an ordinary character.
TEST(Utf8Wildcards, PlainMatching) {
  const struct {
    const char* text;
    const char* pattern;
    // When set, a space in the pattern takes a run of one or more blanks from the set passed as
    // the last argument, so "a b" accepts "a\tb" but not "ab". When clear, it stands for exactly
    // one space.
    bool wide_space;
    bool expected;
  } cases[] = {
      {"", "*", false, true},
      {"anything at all", "*", false, true},
      {"", "", false, true},
      {"a", "", false, false},
      {"", "a", false, false},
      {"Gtk: Failed to create D-Bus proxy: no bus", "*Failed to create D-Bus proxy:*", false, true},
      {"Failed to create D-Bus proxy:", "*Failed to create D-Bus proxy:*", false, true},
      {"Failed to create D-Bus prox", "*Failed to create D-Bus proxy:*", false, false},
      {"inner_clipboard_window_procedure: assertion 'x != NULL' failed",
       "inner_clipboard_window_procedure: assertion * failed", false, true},
      {"abc", "a*c", false, true},
      {"ac", "a*c", false, true},
      {"ab", "a*c", false, false},
      {"abcd", "a*c", false, false},
      {"a?c", "a?c", false, true},
      {"abc", "a?c", false, false},
      {"a b", "a b", true, true},
      {"a  b", "a b", true, true},
      {"a\tb", "a b", true, true},
      {"ab", "a b", true, false},
      {"a b", "a b", false, true},
      {"a  b", "a b", false, false},
      {"a\tb", "a b", false, false},
      {"a", "a ", true, false},
      {"a", "a *", true, false},
      {"a x", "a *", true, true},
      {"a \t x", "a *x", true, true},
      // The blank run is taken whole: the pattern's tab after the space finds none left.
      {"a \tb", "a \tb", true, false},
      {"x\xC3\xA9", "*\xC3\xA9", false, true},
      {"\xC3\xA9", "*\xA9", false, false},
      {"\xC3", "\xC3\xA9", false, false},
      {"a\xFF"
       "b",
       "a*b", false, true},
      {"ab*c", "a*", false, true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match(c.text, c.pattern, c.wide_space, spaceandtab), c.expected)
        << '"' << c.text << "\" / \"" << c.pattern << '"' << c.wide_space;
  }
}

TEST(Utf8Wildcards, MappedMatching) {
  // Letter case is evened out on both sides, so it does not matter which of text and pattern holds
  // the capitals.
  EXPECT_TRUE(match_insensitive("abcdef", "ABC*", false, spaceandtab));
  EXPECT_TRUE(match_insensitive("AbCx", "ABC*", false, spaceandtab));
  // The accented letters differ only in their second octet (A9 against 89), so this passes only if
  // whole code points are mapped.
  EXPECT_TRUE(match_insensitive("x\xC3\xA9y", "X\xC3\x89*", false, spaceandtab));
  EXPECT_FALSE(match_insensitive("abd", "ABC*", false, spaceandtab));
  EXPECT_TRUE(match_insensitive("Step  One", "step one", true, spaceandtab));
  // Mapping has to decode UTF-8, so a truncated sequence in either argument raises data_error. The
  // plain overload below compares the same octet and just reports no match.
  EXPECT_THROW((void)match_insensitive("\xC3", "a", false, spaceandtab), errors::data_error);
  EXPECT_THROW((void)match_insensitive("a", "\xC3", false, spaceandtab), errors::data_error);
  EXPECT_FALSE(match("\xC3", "a", false, spaceandtab));

  // The two strings pair up by position: both accented letters become "e". The "\xC3\xBB" in the
  // text has no entry and needs none, because the asterisk covers it.
  const maps::unicode_mapping accents = maps::to_mapping("\xC3\xA9\xC3\xA8", "ee");
  EXPECT_TRUE(
      match("cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
            "e",
            "creme*e", accents, false, spaceandtab));
  // The identity mapping leaves case significant, so this overload then answers as the plain one
  // does.
  EXPECT_TRUE(match("abc", "a*c", maps::identity, false, spaceandtab));
  EXPECT_FALSE(match("ABC", "a*c", maps::identity, false, spaceandtab));
}

// Random texts and patterns over a few characters (one of them two octets long, and the
// question mark, which must stay literal) against python3's fnmatch, in one batch.
TEST(Utf8Wildcards, AgreesWithFnmatch) {
  // The fixed seed yields the same numbers on each run, so a failing case can be repeated.
  std::mt19937 random(1612);
  const std::vector<std::string> letters{"a", "b", "A", "\xC3\xA9", "\xC3\x89", " ", "?"};
  const auto random_text = [&](bool pattern) {
    std::string result;
    const int length = static_cast<int>(random() % 7);
    // Lengths run from 0 to 6 pieces, so empty texts and empty patterns take part too.
    for (int k = 0; k < length; ++k) {
      // The condition groups as (pattern && random() % 3 == 0), so about a third of a pattern's
      // pieces are asterisks and a text gets none.
      result += pattern && random() % 3 == 0 ? "*" : letters[random() % letters.size()];
    }
    return result;
  };
  const auto hex = [](const std::string& text) {
    std::ostringstream out;
    out << 'x';  // keeps an empty text a field of its own
    // Two digits are written per octet, high half first, so "a " becomes x6120. Hexadecimal keeps
    // the blanks inside a text from splitting its field. The unsigned type keeps octets above 7F
    // from turning negative before the shift.
    for (unsigned char c : text) out << std::hex << (c >> 4) << (c & 15);
    return out.str();
  };
  std::vector<std::pair<std::string, std::string>> cases;
  std::ostringstream input;
  for (int k = 0; k < 3000; ++k) {
    cases.emplace_back(random_text(false), random_text(true));
    input << hex(cases.back().first) << ' ' << hex(cases.back().second) << '\n';
  }
  // fnmatchcase is used because plain fnmatch may normalise case by platform. The folded answer
  // lowers text and pattern alike, to be set against match_insensitive. One answer line is printed
  // per input line, in order.
  const std::string program = R"(import sys, fnmatch
def literal(pattern):
    # Only the asterisk is a wildcard: brackets and question marks stand for themselves.
    return ''.join('[' + c + ']' if c in '?[' else c for c in pattern)
for line in sys.stdin:
    text, pattern = (bytes.fromhex(f[1:]).decode('utf-8') for f in line.split())
    plain = fnmatch.fnmatchcase(text, literal(pattern))
    folded = fnmatch.fnmatchcase(text.lower(), literal(pattern.lower()))
    print(int(plain), int(folded))
)";
  test_support::temp_dir dir;
  // One interpreter run serves all 3000 cases.
  std::istringstream answers(test_support::python(dir, program, input.str()));
  for (const auto& [text, pattern] : cases) {
    // Extraction from exhausted output leaves these untouched, so a remaining -1 shows that
    // python3 printed fewer lines than there are cases, and the test stops there.
    int plain = -1;
    int folded = -1;
    answers >> plain >> folded;
    ASSERT_NE(plain, -1);
    EXPECT_EQ(match(text, pattern, false, spaceandtab), plain == 1)
        << '"' << text << "\" / \"" << pattern << '"';
    EXPECT_EQ(match_insensitive(text, pattern, false, spaceandtab), folded == 1)
        << '"' << text << "\" / \"" << pattern << '"';
  }
}

}  // namespace

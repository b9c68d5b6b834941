// Every code point 0 .. 10FFFF: general category and simple case mappings against ICU, which
// carries the same Unicode version. Each difference is listed; the only ones allowed are the
// deliberate ones: unassigned code points answer `co` (ICU: Cn), and the case predicates
// rest on the mappings, so that a letter without a case partner is lower and upper case at
// once.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "textora/utf8/categorization.hpp"
#include "textora/utf8/mapping.hpp"

namespace {

using textora::utf8::utf8_code_point;
using textora::utf8::categorization::general_category;
namespace mapping = textora::utf8::mapping;
using enum general_category;

// The last code point is itself included, so the loops below run with <=.
constexpr utf8_code_point last = 0x10FFFF;

// Translates ICU's category so that both sides can be compared as one type. The short enumerator
// names come from the using enum declaration above.
general_category from_icu(UChar32 code) {
  switch (static_cast<UCharCategory>(u_charType(code))) {
    case U_UPPERCASE_LETTER:
      return lu;
    case U_LOWERCASE_LETTER:
      return ll;
    case U_TITLECASE_LETTER:
      return lt;
    case U_MODIFIER_LETTER:
      return lm;
    case U_OTHER_LETTER:
      return lo;
    case U_NON_SPACING_MARK:
      return mn;
    case U_COMBINING_SPACING_MARK:
      return mc;
    case U_ENCLOSING_MARK:
      return me;
    case U_DECIMAL_DIGIT_NUMBER:
      return nd;
    case U_LETTER_NUMBER:
      return nl;
    case U_OTHER_NUMBER:
      return no;
    case U_CONNECTOR_PUNCTUATION:
      return pc;
    case U_DASH_PUNCTUATION:
      return pd;
    case U_START_PUNCTUATION:
      return ps;
    case U_END_PUNCTUATION:
      return pe;
    case U_INITIAL_PUNCTUATION:
      return pi;
    case U_FINAL_PUNCTUATION:
      return pf;
    case U_OTHER_PUNCTUATION:
      return po;
    case U_MATH_SYMBOL:
      return sm;
    case U_CURRENCY_SYMBOL:
      return sc;
    case U_MODIFIER_SYMBOL:
      return sk;
    case U_OTHER_SYMBOL:
      return so;
    case U_SPACE_SEPARATOR:
      return zs;
    case U_LINE_SEPARATOR:
      return zl;
    case U_PARAGRAPH_SEPARATOR:
      return zp;
    case U_CONTROL_CHAR:
      return cc;
    case U_FORMAT_CHAR:
      return cf;
    case U_SURROGATE:
      return cs;
    // Private use is `co` on both sides, so these code points show no difference. Only an ICU
    // answer of `cn` can separate unassigned code points from them.
    case U_PRIVATE_USE_CHAR:
      return co;
    // ICU's unassigned category has no case of its own and arrives here.
    default:
      return cn;
  }
}

// Collects differences by kind: all of them, counted, with samples of the expected kinds.
class differences {
public:
  void add(const std::string& kind, utf8_code_point code, const std::string& detail) {
    auto& list = by_kind_[kind];
    // The code is stored before the size is tested, so the first ten of a kind see sizes 1 to 10
    // and get a sample line. The list itself keeps every code.
    list.push_back(code);
    // Every unexpected difference is listed; of the expected kinds a few samples.
    if (list.size() <= 10 || kind.starts_with("unexpected")) {
      std::ostringstream line;
      line << std::hex << std::uppercase << code << ' ' << detail;
      samples_[kind] += "  " + line.str() + "\n";
    }
  }
  // Asking for a kind that never occurred is allowed and gives an empty list. It is static because
  // a reference is returned and must outlive the call.
  [[nodiscard]] const std::vector<utf8_code_point>& of(const std::string& kind) const {
    static const std::vector<utf8_code_point> none;
    const auto found = by_kind_.find(kind);
    return found == by_kind_.end() ? none : found->second;
  }
  [[nodiscard]] std::string report() const {
    std::string text;
    for (const auto& [kind, list] : by_kind_) {
      // at() finds its entry for each kind, since the first add of a kind also writes a sample.
      // With no differences the loop does not run and the report is empty, which the mapping test
      // relies on.
      text += kind + ": " + std::to_string(list.size()) + " code points\n" + samples_.at(kind);
    }
    return text;
  }

private:
  // Kinds come out in alphabetical order, and codes within a kind in the order added, which is
  // ascending in the loops below.
  std::map<std::string, std::vector<utf8_code_point>> by_kind_;
  std::map<std::string, std::string> samples_;
};

bool contains(const std::vector<utf8_code_point>& list, utf8_code_point code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// Another Unicode version in ICU would assign other code points and mappings, and the tests below
// would then report differences. This check names that cause directly.
TEST(Utf8Icu, IcuCarriesUnicode15) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  EXPECT_EQ(version[0], 15);
  EXPECT_EQ(version[1], 0);
}

TEST(Utf8Icu, CategoriesDifferOnlyForUnassignedCodePoints) {
  differences found;
  // Surrogates are passed as well. They are plain numbers here, not encoded text, and have a
  // category of their own.
  for (utf8_code_point code = 0; code <= last; ++code) {
    const general_category ours = textora::utf8::categorization::category(code);
    const general_category icu = from_icu(static_cast<UChar32>(code));
    if (ours == icu) continue;
    const std::string detail = std::string("ours ") +
                               std::string(textora::utf8::categorization::image(ours)) + ", ICU " +
                               std::string(textora::utf8::categorization::image(icu));
    // The kind's name matters: "unexpected" makes add list every code point and is the key that
    // must be empty below.
    found.add(ours == co && icu == cn ? "unassigned as co" : "unexpected", code, detail);
  }
  // Printed on success too, so the number of tolerated differences stays visible.
  std::cout << found.report();
  EXPECT_TRUE(found.of("unexpected").empty()) << found.report();
  const auto& unassigned = found.of("unassigned as co");
  // These make sure that the tolerated difference really occurs: gaps in the tables and
  // noncharacters such as FFFF and FDD0 are unassigned in ICU.
  for (utf8_code_point code : {0x0378u, 0xFFFFu, 0xFDD0u, 0x10FFFFu, 0xE0000u}) {
    EXPECT_TRUE(contains(unassigned, code)) << std::hex << code;
  }
}

TEST(Utf8Icu, SimpleCaseMappingsAreIcus) {
  differences found;
  for (utf8_code_point code = 0; code <= last; ++code) {
    // These ICU functions map one code point to one. Sharp s (00DF) therefore stays as it is,
    // since its full upper-case form "SS" has two letters.
    const auto icu_upper = static_cast<utf8_code_point>(u_toupper(static_cast<UChar32>(code)));
    const auto icu_lower = static_cast<utf8_code_point>(u_tolower(static_cast<UChar32>(code)));
    if (mapping::to_uppercase(code) != icu_upper) found.add("upper", code, "");
    if (mapping::to_lowercase(code) != icu_lower) found.add("lower", code, "");
  }
  // The comparison with an empty text shows the differences themselves on failure: the count of
  // each kind and up to ten samples.
  EXPECT_EQ(found.report(), "");
}

// The table has a row for every cased letter and every code point with a mapping; the
// predicates compare the row with the code point. Against ICU's Ll and Lu categories that
// differs only where a code point maps to itself without being a letter of that case.
TEST(Utf8Icu, CasePredicatesFollowTheMappings) {
  differences found;
  std::size_t rows = 0;
  for (utf8_code_point code = 0; code <= last; ++code) {
    const auto c = static_cast<UChar32>(code);
    const general_category category = from_icu(c);
    const auto upper = static_cast<utf8_code_point>(u_toupper(c));
    const auto lower = static_cast<utf8_code_point>(u_tolower(c));
    // Rebuilds from ICU alone whether the table should have a row. Letters without any mapping,
    // such as 2102, still count by their category.
    const bool row =
        category == lu || category == ll || category == lt || upper != code || lower != code;
    rows += row;

    const bool is_lower = mapping::is_lowercase(code);
    const bool is_upper = mapping::is_uppercase(code);
    // A code point is lower case if it has a row and its lower-case mapping is itself; likewise
    // for upper case. Without the row condition, digits and signs, which map to themselves, would
    // count as both.
    if (is_lower != (row && lower == code) || is_upper != (row && upper == code) ||
        mapping::has_case(code) != (row && (lower == code || upper == code))) {
      found.add("unexpected: predicates do not follow the mappings", code, "");
    }
    const std::string name = std::string(textora::utf8::categorization::image(category));
    // ICU answers by category here, ours by mapping, so a disagreement is sorted by its reason.
    // The order of the branches counts: a missing partner is tested before the category.
    if (is_lower != (u_islower(c) != 0)) {
      if (!is_lower) {
        found.add("unexpected: an Ll letter that is not lower case", code, name);
      } else if (upper == code) {
        // An example is 2102, an upper-case letter without mappings: its lower-case mapping is
        // itself, so it also counts as lower case.
        found.add("lower case: no upper-case partner", code, name);
      } else if (category == nl || category == so || category == mn) {
        // Small Roman numerals (2170) are numbers by category and 0345 is a mark, yet both map to
        // a separate upper-case form.
        found.add("lower case: a cased non-letter", code, name);
      } else {
        found.add("unexpected: lower case", code, name);
      }
    }
    if (is_upper != (u_isupper(c) != 0)) {
      if (!is_upper) {
        found.add("unexpected: an Lu letter that is not upper case", code, name);
      } else if (lower == code) {
        // The mirror case is 00DF, a lower-case letter whose simple upper-case mapping is itself.
        found.add("upper case: no lower-case partner", code, name);
      } else if (category == nl || category == so || category == lt) {
        // Title-case letters whose simple upper-case mapping is themselves (1F88).
        found.add("upper case: a cased non-letter or title-case letter", code, name);
      } else {
        found.add("unexpected: upper case", code, name);
      }
    }
  }
  std::cout << found.report();
  // Equal counts show that the table has no surplus rows, which the predicates alone would not
  // reveal, for instance for a code point that maps elsewhere in neither direction.
  EXPECT_EQ(rows, mapping::mapping.size());
  const std::string report = found.report();
  // Searching the report catches any kind whose name holds the word, so a new one needs no line
  // here.
  EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;

  // The telling cases, by kind.
  for (utf8_code_point code : {0x00DFu, 0x2102u}) {
    // Either list will do in this loop; the two checks after it settle which letter belongs to
    // which.
    EXPECT_TRUE(contains(found.of("lower case: no upper-case partner"), code) ||
                contains(found.of("upper case: no lower-case partner"), code))
        << std::hex << code;
    EXPECT_TRUE(mapping::is_lowercase(code) && mapping::is_uppercase(code)) << std::hex << code;
  }
  EXPECT_TRUE(contains(found.of("upper case: no lower-case partner"), 0x00DF));
  EXPECT_TRUE(contains(found.of("lower case: no upper-case partner"), 0x2102));
  EXPECT_TRUE(contains(found.of("lower case: a cased non-letter"), 0x2170));
  EXPECT_TRUE(contains(found.of("lower case: a cased non-letter"), 0x0345));
  EXPECT_TRUE(contains(found.of("upper case: a cased non-letter or title-case letter"), 0x24B6));
  // A title-case digraph maps to other code points in both directions. It has a row but equals
  // neither mapping, so it has no case by these predicates.
  EXPECT_FALSE(mapping::is_lowercase(0x01C5) || mapping::is_uppercase(0x01C5) ||
               mapping::has_case(0x01C5));
}

}  // namespace

// UTF-8 name tables: loose comparison of names (case, blank runs, ignored code points),
// whole-name operations, the longest match in a text against a brute-force search, and the
// scripting module's table of device type names.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "py/elv_max_cube/device_type_tables.hpp"
#include "tables/utf8_names.hpp"
#include "textora/utf8/maps/constants.hpp"

namespace {

namespace constants = textora::utf8::maps::constants;
using py::elv_max_cube::device_type;
using py::elv_max_cube::device_types;

// The boundary check is a template argument and so a plain function without state of its own; the
// count of its calls has to live outside it.
int matched_checks = 0;

// Refuses names with an exclamation mark.
void refuse_exclamation(std::string_view name) {
  // The dictionaries call this for add and replace, and the exception keeps the name out of the
  // table.
  if (name.find('!') != std::string_view::npos) throw errors::constraint_error();
}

// The answer is the one the device tables use, so the test tables end their matches by the same
// rule.
bool counted_boundary(std::string_view source, std::size_t pointer) {
  ++matched_checks;
  return py::elv_max_cube::check_matched(source, pointer);
}

using test_tables = utf8_names<int, &constants::blanks, &constants::other_format,
                               &refuse_exclamation, &counted_boundary>;
using extended_equality = test_tables::extended_equality;

TEST(Utf8NameTables, Comparison) {
  const struct {
    const char* text;
    const char* name;
    // The result places the text relative to the name: "cub" is less than "cube", and "ab" is
    // greater than "a b" because the letter sorts after the blank. A text that goes on after the
    // whole name is a prefix match.
    extended_equality expected;
    std::size_t end;  // where the match ends, for equal and prefix
  } cases[] = {
      {"cube", "cube", extended_equality::equal, 4},
      {"CUBE", "cube", extended_equality::equal, 4},
      {"cubes", "cube", extended_equality::prefix, 4},
      {"cub", "cube", extended_equality::less, 0},
      {"cuba", "cube", extended_equality::less, 0},
      {"cubf", "cube", extended_equality::greater, 0},
      {"a  b", "a b", extended_equality::equal, 4},
      {"a\t\xE3\x80\x80"
       "b",
       "a b", extended_equality::equal, 6},
      {"ab", "a b", extended_equality::greater, 0},
      {"a b", "ab", extended_equality::less, 0},
      {"a b", "a", extended_equality::prefix, 1},
      {"a ", "a ", extended_equality::equal, 2},
      {"a  x", "a ", extended_equality::prefix, 3},
      {"a ", "a b", extended_equality::less, 0},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", extended_equality::equal, 5},
      {"ra\xC2\xAD"
       "dia\xE2\x80\x8Dtor",
       "radiator", extended_equality::equal, 13},
      {"cube\xC2\xAD", "cube", extended_equality::equal, 6},
      {"cube\xC2\xAD"
       "x",
       "cube", extended_equality::prefix, 6},
      {"cube\xFF", "cube", extended_equality::prefix, 4},
      {"cu\xFF", "cube", extended_equality::less, 0},
  };
  for (const auto& c : cases) {
    std::size_t pointer = 0;
    // The pointer moves only for equal and prefix, counting octets of the text and not of the
    // name. A tab and an ideographic space before "b" give 1+1+3+1 = 6. Ignored code points count
    // too, even after the last letter: "cube" with a soft hyphen ends at 6.
    EXPECT_EQ(test_tables::compare(c.text, pointer, c.name), c.expected) << c.text;
    EXPECT_EQ(pointer, c.end) << c.text;
  }
  std::size_t pointer = 0;
  // A malformed octet after a letter merely ends the match, as in "cube\xFF" above. Inside a blank
  // run the next code point must be decoded to see where the run ends, so there it raises.
  EXPECT_THROW((void)test_tables::compare("a \xFF", pointer, "a b"), errors::data_error);
}

TEST(Utf8NameTables, WholeNames) {
  test_tables::dictionary folder;
  EXPECT_EQ(folder.search("cube"), -1);
  // add returns the place of the new entry, counted from 1. locate can thus use 0 for "not found".
  EXPECT_EQ(folder.add("cube", 1), 1);
  // Names that compare equal are duplicates even if spelt differently. The failed add leaves the
  // table as it was.
  EXPECT_THROW(folder.add("Cube", 2), errors::name_error);
  EXPECT_EQ(folder.getsize(), 1);
  // For a name already present, replace changes the value and keeps the spelling first stored.
  EXPECT_EQ(folder.replace("CUBE", 3), 1);
  EXPECT_EQ(folder.getname(1), "cube");
  EXPECT_EQ(folder.find("cube"), 3);

  EXPECT_EQ(folder.add("wall \xC2\xAD thermostat", 4), 2);
  // Both blanks survive in the stored name. A run is evened out only in comparison, which is why a
  // single tab finds the entry in the next line.
  EXPECT_EQ(folder.getname(2), "wall  thermostat");  // the soft hyphen is dropped
  EXPECT_EQ(folder.find("Wall\tThermostat"), 4);
  EXPECT_TRUE(folder.isin("WALL THERMO\xE2\x80\x8DSTAT"));
  // A blank in the name must be matched by at least one blank in the text.
  EXPECT_FALSE(folder.isin("wallthermostat"));
  EXPECT_FALSE(folder.isin("wall \xFF"));  // malformed in a blank run: not found
  EXPECT_THROW((void)folder.find("wall \xFF"), errors::data_error);
  EXPECT_EQ(folder.locate("nothing"), 0);
  EXPECT_EQ(folder.locate("wall thermostat"), 2);

  // The spelling check also applies to replace, and it comes before any change: size and value are
  // unchanged afterwards.
  EXPECT_THROW(folder.add("bang!", 5), errors::constraint_error);
  EXPECT_THROW(folder.replace("cube!", 5), errors::constraint_error);
  EXPECT_EQ(folder.getsize(), 2);
  EXPECT_EQ(folder.find("cube"), 3);

  // An absent name is added by replace. Entries are kept sorted, so it goes between "cube" and the
  // wall thermostat, whose place moves from 2 to 3. Places are not stable across changes.
  EXPECT_EQ(folder.replace("eco button", 6), 2);
  EXPECT_EQ(folder.getname(2), "eco button");
  folder.delete_("ECO  BUTTON");
  // Deleting an absent name is allowed and changes nothing.
  folder.delete_("absent");
  EXPECT_EQ(folder.getsize(), 2);
  EXPECT_FALSE(folder.isin("eco button"));

  // The copy must own its entries: it still answers after the source is erased.
  const test_tables::dictionary copy = folder;
  folder.erase();
  EXPECT_EQ(copy.getsize(), 2);
  EXPECT_EQ(copy.find("Cube"), 3);
  EXPECT_THROW((void)copy.find("absent"), errors::end_error);
}

TEST(Utf8NameTables, DeviceTypeNames) {
  // There are more names than device types, since some types have a short spelling as well, such
  // as "thermostat" for the radiator thermostat.
  EXPECT_EQ(device_types.getsize(), 8);
  EXPECT_EQ(device_types.find("Radiator  Thermostat"), device_type::radiator_thermostat);
  EXPECT_THROW((void)device_types.find("RadiatorThermostat"), errors::end_error);
  EXPECT_EQ(device_types.find("THERMOSTAT plus"), device_type::radiator_thermostat_plus);
  EXPECT_EQ(device_types.find("eco\tbutton"), device_type::eco_button);
  EXPECT_EQ(device_types.find("cube"), device_type::cube);
  EXPECT_EQ(device_types.find("shutter contact"), device_type::shutter_contact);
  EXPECT_EQ(device_types.find("wall thermostat"), device_type::wall_thermostat);

  const struct {
    std::string_view text;
    std::size_t start;
    // Expected places are looked up by whole name, so the rows hold whatever the sort order of the
    // table.
    std::int32_t offset;  // 0: no match
    std::size_t end;
  } cases[] = {
      {"radiator thermostat plus 12", 0, device_types.locate("radiator thermostat plus"), 24},
      {"Radiator Thermostat, 12", 0, device_types.locate("radiator thermostat"), 19},
      {"thermostats", 0, 0, 0},
      {"cube", 0, device_types.locate("cube"), 4},
      {"a cube", 2, device_types.locate("cube"), 6},
      {"cube", 4, 0, 4},
      {"wall  thermo\xC2\xAD"
       "stat;",
       0, device_types.locate("wall thermostat"), 18},
      {"shutter", 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::size_t pointer = c.start;
    // The longest name wins: "radiator thermostat plus 12" ends at 24 and not at 19. "thermostats"
    // finds nothing, because a letter follows the name. A start equal to the length is valid and
    // finds nothing.
    EXPECT_EQ(device_types.locate(c.text, pointer), c.offset) << c.text;
    EXPECT_EQ(pointer, c.offset == 0 ? c.start : c.end) << c.text;
  }
  std::size_t pointer = 5;
  // A start beyond the end is an error, not a miss, and the pointer stays where it was.
  EXPECT_THROW((void)device_types.locate("cube", pointer), errors::layout_error);
  EXPECT_EQ(pointer, 5u);

  pointer = 0;
  device_type kind = device_type::unknown;
  bool got_it = false;
  device_types.get("Eco Button!", pointer, kind, got_it);
  EXPECT_TRUE(got_it);
  EXPECT_EQ(kind, device_type::eco_button);
  EXPECT_EQ(pointer, 10u);
  pointer = 0;
  // got_it is still true from the call before, so the check below shows that get clears it on a
  // miss.
  device_types.get("ecobutton", pointer, kind, got_it);
  EXPECT_FALSE(got_it);
  // This overload has no flag to report a miss and raises end_error instead. The pointer stays at
  // 0, and the next call starts from there.
  EXPECT_THROW((void)device_types.get("ecobutton", pointer), errors::end_error);
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(device_types.get("thermostat", pointer), device_type::radiator_thermostat);
}

TEST(Utf8NameTables, BoundaryCheckOnlyWhenTextFollows) {
  test_tables::dictionary folder;
  folder.add("cube", 1);
  matched_checks = 0;
  std::size_t pointer = 0;
  EXPECT_EQ(folder.locate("cube", pointer), 1);
  // The match reaches the end of the text, so there is no following octet to judge and the check
  // is not called.
  EXPECT_EQ(matched_checks, 0);
  pointer = 0;
  EXPECT_EQ(folder.locate("cube x", pointer), 1);
  // Here a blank follows the match, and the check is called exactly once, not once per name tried.
  EXPECT_EQ(matched_checks, 1);
}

// The longest match against a brute-force search over every entry: the entry that the text
// begins with and whose match reaches furthest; no match when the boundary check rejects it.
TEST(Utf8NameTables, LongestMatchAgreesWithBruteForce) {
  std::mt19937 random(4242);
  // Two cases of a letter, two of an accented one and two kinds of blank make names that are spelt
  // differently but compare equal come up often.
  const std::vector<std::string> pieces{"a", "b", "A", " ", "\xC3\xA9", "\xC3\x89", "\t"};
  const auto random_text = [&](int longest) {
    std::string result;
    const int length = 1 + static_cast<int>(random() % longest);
    for (int k = 0; k < length; ++k) result += pieces[random() % pieces.size()];
    return result;
  };
  int matches = 0;
  for (int round = 0; round < 200; ++round) {
    test_tables::dictionary folder;
    for (int k = 0; k < 12; ++k) {
      std::string name = random_text(4);
      // Names that compare equal to a stored one would raise name_error, so they are skipped and a
      // table may hold fewer than 12.
      if (!folder.isin(name)) folder.add(name, k);
    }
    for (int k = 0; k < 30; ++k) {
      // About half the texts end in a digit, which occurs in no name, so matches that are followed
      // by something also arise at the end of a text.
      const std::string text = random_text(6) + (random() % 2 ? "1" : "");
      std::int32_t expected = 0;
      std::size_t expected_end = 0;
      for (std::int32_t offset = 1; offset <= folder.getsize(); ++offset) {
        std::size_t end = 0;
        const extended_equality result = test_tables::compare(text, end, folder.getname(offset));
        if ((result == extended_equality::equal || result == extended_equality::prefix) &&
            (expected == 0 || end > expected_end)) {
          expected = offset;
          expected_end = end;
        }
      }
      // Only the longest match is put to the boundary check; a shorter one is not tried instead.
      // With the names "a" and "a b", the text "a bb" matches "a b" up to 3, the letter after it
      // rejects that, and the result is 0 although "a" is followed by a blank.
      if (expected != 0 && expected_end < text.size() &&
          !py::elv_max_cube::check_matched(text, expected_end)) {
        expected = 0;
      }
      matches += expected != 0;
      std::size_t pointer = 0;
      ASSERT_EQ(folder.locate(text, pointer), expected) << '"' << text << '"';
      // A miss must leave the pointer at the start, also when a match was found and then rejected
      // at its boundary.
      ASSERT_EQ(pointer, expected == 0 ? 0 : expected_end) << '"' << text << '"';
    }
  }
  // Out of 6000 texts; without this the test could pass by comparing misses alone.
  EXPECT_GT(matches, 1000);  // the random tables do match often
}

}  // namespace

// The web control interface's keyword and media type tables and its query grammar: how
// paths and queries read, and the messages of the requests they refuse.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vmr_settings_page/web_control.hpp"

namespace {

namespace web = vmr_settings_page;
using web::action;
using web::parameter;

// The lookup ignores case but compares the whole name, so one extra letter or a trailing slash
// finds nothing. A keyword's word order can differ from its enumerator's: "get-cubes-json-list"
// gives get_cubes_list_json_action, while "get-cubes-list-json" is unknown.
TEST(WebControlTables, PathKeywords) {
  struct row {
    const char* name;
    std::optional<action> expected;
  };
  const row rows[] = {
      {"get-mode", action::get_thermostat_mode_action},
      {"GET-MODE", action::get_thermostat_mode_action},
      {"Get-Status", action::get_status_action},
      {"get-status-csv", action::get_status_csv_action},
      {"get-cubes-json-list", action::get_cubes_list_json_action},
      {"get-rooms-json-list", action::get_rooms_list_json_action},
      {"set-eco-temperature", action::set_eco_temperature_action},
      {"reboot", action::reboot_action},
      {"get-modes", std::nullopt},   // a whole name only
      {"get-status/", std::nullopt},
      {"get-cubes-list-json", std::nullopt},
      {"", std::nullopt},
  };
  for (const row& item : rows) {
    EXPECT_EQ(web::find_action(item.name), item.expected) << item.name;
  }
  // The groups follow the action, not the spelling of its keyword: set_eco_temperature_action
  // starts with "set" like set_boost_action, yet is no set-mode action.
  EXPECT_TRUE(web::is_cube_mode_action(action::disconnect_action));
  EXPECT_TRUE(web::is_get_mode_action(action::get_valve_min_action));
  EXPECT_FALSE(web::is_get_mode_action(action::set_automatic_action));
  EXPECT_TRUE(web::is_set_mode_action(action::set_boost_action));
  EXPECT_FALSE(web::is_set_mode_action(action::set_eco_temperature_action));
}

// The "=" belongs to the keyword, and the longest keyword that fits wins: "temperature+=1" stops
// at 13, after "+=". With no word boundary asked for, "ecology" reads as eco and leaves "logy" to
// whatever parses next.
TEST(WebControlTables, QueryKeywordsTakeTheLongestMatchWithoutWordBoundary) {
  struct row {
    const char* text;
    parameter expected;
    // Offset just past the keyword, where a value would start.
    std::size_t after;
  };
  const row rows[] = {
      {"jsonp=cb", parameter::callback_parameter, 6},
      {"CallBack=cb", parameter::callback_parameter, 9},
      {"temperature+=1", parameter::inc_temperature_parameter, 13},
      {"temperature-=1", parameter::dec_temperature_parameter, 13},
      {"Temperature=21.5", parameter::temperature_parameter, 12},
      {"ecology", parameter::eco_parameter, 3},
      {"comfort&", parameter::comfort_parameter, 7},
      {"serial=KEQ", parameter::serial_parameter, 7},
  };
  for (const row& item : rows) {
    // Both input and output of get: it holds the offset to read from and is moved past the match,
    // so every row needs a fresh zero.
    std::size_t pointer = 0;
    EXPECT_EQ(web::parameter_list().get(item.text, pointer), item.expected) << item.text;
    EXPECT_EQ(pointer, item.after) << item.text;
  }
  // A text that matches no keyword throws and leaves the offset where it was.
  std::size_t pointer = 0;
  EXPECT_THROW((void)web::parameter_list().get("temperatur=1", pointer), errors::end_error);
  EXPECT_EQ(pointer, 0U);
}

// Unlike path and query keywords, extensions are case-sensitive: "JPG" has a type, "Jpg" has none.
// An empty string means no match.
TEST(WebControlTables, MediaTypesCompareExactly) {
  const std::pair<const char*, const char*> rows[] = {
      {"html", "text/html"},         {"HTM", ""},
      {"Jpg", ""},                   {"JPG", "image/jpeg"},
      {"svg", "image/svg+xml"},      {"WEBP", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"}, {"ts", "application/x-typescript"},
      {"wav", "audio/wave"},         {"txt", ""},
  };
  for (const auto& [extension, type] : rows) {
    EXPECT_EQ(web::find_mime_type(extension), type) << extension;
  }
}

TEST(WebControlGrammar, CubeQueries) {
  struct row {
    const char* query;
    const char* failure;  // null: accepted
    // Read as hexadecimal and limited to 24 bits, zero excluded: "1000000" is 0x1000000, one above
    // the largest address 0xFFFFFF, and is refused.
    std::uint32_t cube;
    // An empty callback counts only when "&" follows it; at the end of the query it reads as none.
    // A repeated callback replaces the earlier one, whereas a repeated cube is refused.
    const char* callback;  // null: no callback
  };
  const row rows[] = {
      {"cube=0A1B2C", nullptr, 0x0A1B2C, nullptr},
      {"CUBE=0a1b2c", nullptr, 0x0A1B2C, nullptr},
      {"cube=0A1B2C&callback=cb", nullptr, 0x0A1B2C, "cb"},
      {"callback=&cube=0A1B2C", nullptr, 0x0A1B2C, ""},
      {"cube=0A1B2C&callback=", nullptr, 0x0A1B2C, nullptr},
      {"jsonp=a&cube=1&callback=b", nullptr, 1, "b"},
      {"", "Unknown parameter starting at \"\"", 0, nullptr},
      {"cube=0a1b2c&", "Unknown parameter starting at \"\"", 0, nullptr},
      {"cube=1&bogus=\"x\"", "Unknown parameter starting at \"bogus=\"\"x\"\"\"", 0, nullptr},
      {"callback=alert(1)//&cube=1", "Invalid callback name", 0, nullptr},
      {"cube=1&cube=2", "Cube RF-Address is specified twice", 0, nullptr},
      {"cube=0", "Invalid device RF-address", 0, nullptr},
      {"cube=1000000", "Invalid device RF-address", 0, nullptr},
      {"cube=-", "Invalid device RF-address", 0, nullptr},
      {"cube=xyz", "Missing device RF-address", 0, nullptr},
      {"cube=", "Missing device RF-address", 0, nullptr},
      {"cube=0A1B2Cxyz", "Missing parameter separating ampersand", 0, nullptr},
      {"device=1", "Unexpected device address parameter", 0, nullptr},
      {"eco", "Unexpected temperature parameter", 0, nullptr},
      {"temperature+=1", "Unexpected temperature parameter", 0, nullptr},
      {"schedule=x", "Unexpected schedule parameter", 0, nullptr},
      {"minutes=5", "Unexpected time parameter", 0, nullptr},
      {"serial=KEQ0123456", "Unexpected serial parameter", 0, nullptr},
  };
  for (const row& item : rows) {
    if (item.failure != nullptr) {
      // Only request_error is caught, so another exception type fails the test instead of passing
      // as a refusal.
      try {
        (void)web::parse_cube_query(item.query);
        ADD_FAILURE() << item.query << " was accepted";
      } catch (const web::request_error& failure) {
        EXPECT_STREQ(failure.what(), item.failure) << item.query;
      }
      // The cube and callback columns of refused rows are fillers that nothing compares.
      continue;
    }
    const web::cube_query read = web::parse_cube_query(item.query);
    EXPECT_EQ(read.cube, item.cube) << item.query;
    // Compares presence apart from content, which tells an empty callback from a missing one.
    EXPECT_EQ(read.callback.has_value(), item.callback != nullptr) << item.query;
    // EXPECT_EQ lets the test go on after a mismatch, so read.callback is tested again before it
    // is dereferenced.
    if (item.callback != nullptr && read.callback) {
      EXPECT_EQ(*read.callback, item.callback) << item.query;
    }
  }
}

// Dots split a name into parts, none of which may be empty or start with a digit, though the
// wholly empty name is valid. The length limit is 128 characters, tested on both sides.
TEST(WebControlGrammar, CallbackNames) {
  const std::pair<std::string, bool> rows[] = {
      {"", true},           {"cb", true},          {"jQuery_123.$cb", true},
      {"a.b.c", true},      {"1cb", false},        {"a..b", false},
      {".a", false},        {"a.", false},         {"alert(1)//", false},
      {"a b", false},       {std::string(128, 'x'), true}, {std::string(129, 'x'), false},
  };
  for (const auto& [name, valid] : rows) {
    EXPECT_EQ(web::is_valid_callback(name), valid) << name;
  }
}

}  // namespace

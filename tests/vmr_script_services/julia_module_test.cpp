// The Julia module's own parts, without a Julia runtime: its source text byte for byte and
// through a Julia grammar, the numbers of its enumerations, the reading of script files, and
// the rules of a Julia mode change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "julia_syntax.hpp"
#include "test_helpers.hpp"
#include "vmr_script_services/julia_module.hpp"

namespace {

namespace julia = vmr_script_services::julia;
namespace elv = vmr_script_services::elv;
using vmr_script_services::connection_state;
using vmr_script_services::device_type;
using vmr_script_services::operating_mode;
using vmr_script_services::temperature_mode;

// Pointer texts as a 64-bit program writes them, each callback its own number.
julia::pointer_texts addresses(std::uint64_t first) {
  // The array's type fixes how many texts there are, so a new callback gets its number here
  // without a change to this helper.
  julia::pointer_texts result;
  for (std::size_t index = 0; index < result.size(); ++index) {
    // The blank after the inner parenthesis belongs to the text, and the byte-for-byte test
    // depends on it.
    result[index] = "Ptr{Nothing}(UInt( " + std::to_string(first + index) + "))";
  }
  return result;
}

// Puts CR LF between the lines and none after the last, so two lines "a" and "b" give four
// characters. This is the module text's own form.
std::string joined(const std::vector<std::string>& lines) {
  std::string result;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) result += "\r\n";
    result += lines[index];
  }
  return result;
}

// The text that addresses(100) holds at `index`: address(5) carries the number 105. The 100 here
// and the one passed to addresses in the byte-for-byte test must stay equal.
std::string address(std::size_t index) { return "Ptr{Nothing}(UInt( " + std::to_string(100 + index) + "))"; }

// Pins the generated source completely, so that any change of a name, number, argument type or
// blank shows here and has to be made in both places.
TEST(JuliaModuleText, IsTheModuleByteForByte) {
  // One element is one line of the module. Adjacent literals without a comma between them join
  // into a single line, as in the export list or where get_devices_list's header runs straight
  // into its selector assignment, so a comma added or lost changes the expected line ends. The
  // address indexes follow the order of the functions, from 0 for disconnect to 20 for trace.
  const std::vector<std::string> lines = {
      "module ELV_MAX_Cube",
      "import Dates",
      "@enum Battery_Charge begin", "low=0", "high=1", "end",
      "@enum Connection_State begin", "connected=0", "disconnected=1", "undefined=2", "end",
      "function to_connection_state(value::UInt8);", "Connection_State(value)", "end",
      "@enum Device_Type begin", "unknown=0", "cube=1", "radiator_thermostat=2",
      "radiator_thermostat_plus=3", "wall_thermostat=4", "shutter_contact=5", "eco_button=6", "end",
      "function to_device_type(value::UInt8);", "Device_Type(value)", "end",
      "@enum Link_State begin", "ok=0", "error=1", "end",
      "function to_link_state(value::UInt8);", "Link_State(value)", "end",
      "@enum MQTT_Policy begin", "transient=0", "retained=1", "updated=2", "initial=3", "ignored=4",
      "end",
      "function to_mqtt_policy(value::UInt8);", "MQTT_Policy(value)", "end",
      "@enum Operating_Mode begin", "automatic=0", "manual=1", "boost=2", "vacation=3", "end",
      "function to_operating_mode(value::UInt8);", "Operating_Mode(value)", "end",
      "@enum Temperature_Disposition begin", "absolute=0", "airing=1", "comfort=2", "decrement=3",
      "eco=4", "increment=5", "end",
      "function to_temperature_disposition(value::UInt8);", "Temperature_Disposition(value)", "end",
      "@enum Week_Day begin", "Mo=1", "Tu=2", "We=3", "Th=4", "Fr=5", "Sa=6", "Su=7", "end",
      "function to_week_day(value::UInt8);", "Week_Day(value)", "end",
      "export disconnect, get_battery, get_connection,get_cubes_list, get_devices_list, trace, "
      "get_duty, get_link, get_mqtt_message, get_parameters, get_status, get_summer_time, "
      "get_temperature, get_valve, get_valve_statistics,publish_mqtt,reboot,reconnect",
      "function disconnect(cube::UInt32); ccall(" + address(0) + ",Cvoid,(Cuint,),cube)",
      "return nothing", "end",
      "function get_battery(cube::UInt32,device::UInt32);Battery_Charge(ccall(" + address(1) +
          ",Cuchar,(Cuint,Cuint),cube,device))",
      "end",
      "function get_connection(cube::UInt32);", "Connection_State(ccall(",
      address(2) + ",Cuchar,(Cuint,),cube))", "end",
      "function get_cubes_list(); ccall(" + address(3) + ",Array{Cuint},())", "end",
      "function get_devices_list(cube::UInt32,filter::Vector{Device_Type}=Device_Type[]);"
      "selector = Array{Int8}(undef,length(filter))",
      "for i in 1:length(filter)", "selector[i] = Int8(filter[i])", "end",
      "ccall(" + address(4) + ",Vector{Cuint},(Cuint,Any),cube,selector)", "end",
      "function get_duty(cube::UInt32); ccall(" + address(5) + ",Cfloat,(Cuint,),cube)", "end",
      "function get_link(cube::UInt32,device::UInt32);Link_State(ccall(" + address(6) +
          ",Cuchar,(Cuint,Cuint),cube,device))",
      "end",
      "function get_mode(cube::UInt32,device::UInt32);Operating_Mode(ccall(" + address(7) +
          ",Cuchar,(Cuint,Cuint),cube,device))",
      "end",
      "function get_mqtt_message(topic::AbstractString);ccall(" + address(8) +
          ",Any,(Cstring,),topic)",
      "end",
      "function get_parameters(cube::UInt32,device::UInt32);ccall(" + address(9) +
          ",Any,(Cuint,Cuint),cube,device)",
      "end",
      "function get_set_temperature(cube::UInt32,device::UInt32); ccall(" + address(10) +
          ",Cfloat,(Cuint,Cuint),cube,device)",
      "end",
      "function get_status(cube::UInt32,device::UInt32);ccall(" + address(11) +
          ",Any,(Cuint,Cuint),cube,device)",
      "end",
      "function get_summer_time(cube::UInt32,device::UInt32);ccall(" + address(12) +
          ",Any,(Cuint,Cuint),cube,device)",
      "end",
      "function get_temperature(cube::UInt32,device::UInt32);ccall(" + address(13) +
          ",Float32,(Cuint,Cuint),cube,device)",
      "end",
      "function get_valve(cube::UInt32,device::UInt32);ccall(" + address(14) +
          ",Float32,(Cuint,Cuint),cube,device)",
      "end",
      "function get_valve_statistics(cube::UInt32);ccall(" + address(15) + ",Any,(Cuint,),cube)",
      "end",
      "function publish_mqtt(topic::AbstractString,message::AbstractString,"
      "policy::MQTT_Policy=updated); ccall(" + address(16) +
          ",Cvoid,(Cstring,Cstring,Cuchar),topic,message,policy)",
      "return nothing", "end",
      "function reboot(cube::AbstractString); ccall(" + address(17) + ",Cvoid,(Cstring,),cube)",
      "end",
      "function reconnect(cube::UInt32); ccall(" + address(18) + ",Cvoid,(Cuint,),cube)", "end",
      // Julia converts no default value: a plain 0 would be an Int64 and no method would
      // match a call that leaves the device out.
      "function set_mode(mode::Operating_Mode,cube::UInt32,device::UInt32=UInt32(0),"
      "temperature::Float32=0.0f0,disposition::Temperature_Disposition=absolute,"
      "until::Dates.DateTime=Dates.DateTime(2020)); ccall(" + address(19) +
          ",Cvoid,(Cuchar,Cuint,Cuint,Cfloat,Cuchar,Any),mode,cube,device,temperature,"
          "disposition,until)",
      "end",
      "function trace(text::AbstractString); ccall(" + address(20) + ",Cvoid,(Cstring,),text)",
      "return nothing", "end",
      "end",
      "using .ELV_MAX_Cube: to_connection_state as elv_max_cube_to_connection_state",
      "using .ELV_MAX_Cube: to_device_type as elv_max_cube_to_device_type",
      "using .ELV_MAX_Cube: to_link_state as elv_max_cube_to_link_state",
      "using .ELV_MAX_Cube: to_mqtt_policy as elv_max_cube_to_mqtt_policy",
      "using .ELV_MAX_Cube: to_operating_mode as elv_max_cube_to_operating_mode",
      "using .ELV_MAX_Cube: to_temperature_disposition as elv_max_cube_to_temperature_disposition",
      "using .ELV_MAX_Cube: to_week_day as elv_max_cube_to_week_day",
  };
  // Each callback has its own number, 100 for disconnect up to 120 for trace, so two callbacks
  // exchanged in the text make the comparison fail.
  const std::string text = julia::module_text(addresses(100));
  EXPECT_EQ(text, joined(lines));
  EXPECT_FALSE(text.ends_with("\n"));  // no line end after the last line
}

// Guards the text's length against pointer texts of any width: nothing may be cut or padded when
// the numbers grow.
TEST(JuliaModuleText, ItsSizeIsTheFixedTextAndThePointerTexts) {
  // Longer pointer texts lengthen the text by exactly their extra characters.
  const julia::pointer_texts short_texts = addresses(1);
  // This is 2^64 - 22, so counting up from it over the callbacks stays below 2^64 and each number
  // keeps twenty digits.
  const julia::pointer_texts long_texts = addresses(18446744073709551594ULL);
  // Adds up the characters of the pointer texts alone. The sum starts from a std::size_t zero,
  // because accumulate takes its running type from that argument.
  const auto sum = [](const julia::pointer_texts& texts) {
    return std::accumulate(texts.begin(), texts.end(), std::size_t{0},
                           [](std::size_t total, const std::string& each) { return total + each.size(); });
  };
  // The fixed text cancels out in the difference, provided each pointer text stands in the module
  // exactly once. With 21 callbacks the short numbers 1 to 21 take 33 digits and the long ones
  // 420, so both sides come to 387.
  EXPECT_EQ(julia::module_text(long_texts).size() - julia::module_text(short_texts).size(),
            sum(long_texts) - sum(short_texts));
}

TEST(JuliaModuleText, ParsesAsJulia) {
  // Without the grammar the test is skipped rather than failed; the byte-for-byte test above still
  // covers the text.
  if (const auto reason = julia_syntax::unavailable()) GTEST_SKIP() << *reason;
  // The first number is 2^47, so the grammar sees pointer texts of fifteen digits and not just the
  // short ones.
  EXPECT_EQ(julia_syntax::parse(julia::module_text(addresses(140737488355328ULL))), "ok");
  // The grammar does find faults: the text cut inside a function does not parse.
  const std::string text = julia::module_text(addresses(1));
  // The cut keeps "function trace(text:" and drops the rest, leaving an open parenthesis and
  // neither the function nor the module ended. Without this check a parser that accepted
  // everything would go unnoticed.
  EXPECT_NE(julia_syntax::parse(text.substr(0, text.find("function trace") + 20)), "ok");
}

// The member of a module enumeration with that name has that number.
bool has_member(const std::string& enumeration, const std::string& member, unsigned value) {
  // The enumeration is looked up in the generated text itself, so the tests below compare the
  // native codes with what Julia will read, not with a second table.
  const std::string text = julia::module_text(addresses(1));
  const std::size_t start = text.find("@enum " + enumeration + " begin\r\n");
  // The search begins at the enumeration's own header, since the same end line closes every block
  // and function of the module.
  const std::size_t end = text.find("\r\nend\r\n", start);
  // Either position may be missing, and substr would throw for a start of npos; an unknown
  // enumeration is therefore simply reported as not having the member.
  if (start == std::string::npos || end == std::string::npos) return false;
  // The two extra characters are the CR LF after the last member, so that it too is followed by a
  // line end: "error=1" in Link_State is found in the same way as "ok=0".
  const std::string block = text.substr(start, end - start + 2);
  // The line ends on both sides make it a match of a whole line: a member whose name merely ends
  // in the one sought does not count, nor does a number that merely begins with the right digit.
  return block.find("\r\n" + member + "=" + std::to_string(value) + "\r\n") != std::string::npos;
}

// The native enumerations and the module's are tied only by number. If one side were reordered,
// Julia would show a wrong member without any error, so each native value is checked against the
// member's name.
TEST(JuliaModuleCodes, NativeValuesMapToTheMembersOfTheirNames) {
  const struct {
    device_type kind;
    const char* member;
  } kinds[] = {{device_type::cube, "cube"},
               {device_type::radiator_thermostat, "radiator_thermostat"},
               {device_type::radiator_thermostat_plus, "radiator_thermostat_plus"},
               {device_type::wall_thermostat, "wall_thermostat"},
               {device_type::shutter_contact, "shutter_contact"},
               {device_type::eco_button, "eco_button"},
               {device_type::unknown, "unknown"}};
  for (const auto& item : kinds) {
    // A failure prints the member's name, which tells the table's rows apart.
    EXPECT_TRUE(has_member("Device_Type", item.member, julia::code(item.kind))) << item.member;
  }
  const struct {
    operating_mode mode;
    const char* member;
  } modes[] = {{operating_mode::automatic, "automatic"},
               {operating_mode::manual, "manual"},
               {operating_mode::vacation, "vacation"},
               {operating_mode::boost, "boost"}};
  for (const auto& item : modes) {
    EXPECT_TRUE(has_member("Operating_Mode", item.member, julia::code(item.mode))) << item.member;
    // Modes travel both ways, to Julia from get_mode and back through set_mode, so decoding must
    // undo the coding: manual goes out as 1, and 1 comes back as manual.
    EXPECT_EQ(julia::mode_of(julia::code(item.mode)), item.mode) << item.member;
  }
  // The days count from 1 for Monday to 7 for Sunday, while the module's other enumerations begin
  // at 0.
  const struct {
    elv::week_day day;
    const char* member;
  } days[] = {{elv::week_day::mo, "Mo"}, {elv::week_day::tu, "Tu"}, {elv::week_day::we, "We"},
              {elv::week_day::th, "Th"}, {elv::week_day::fr, "Fr"}, {elv::week_day::sa, "Sa"},
              {elv::week_day::su, "Su"}};
  for (const auto& item : days) {
    EXPECT_TRUE(has_member("Week_Day", item.member, julia::code(item.day))) << item.member;
  }
  // The native unknown has the name undefined in the module. Julia's @enum makes its members
  // constants of the enclosing module, and Device_Type already holds unknown there.
  const struct {
    connection_state state;
    const char* member;
  } states[] = {{connection_state::connected, "connected"},
                {connection_state::disconnected, "disconnected"},
                {connection_state::unknown, "undefined"}};
  for (const auto& item : states) {
    EXPECT_TRUE(has_member("Connection_State", item.member, julia::code(item.state)))
        << item.member;
  }
  // The two flags have opposite senses in their numbers: a true battery flag is low, which is 0,
  // whereas a true link flag is error, which is 1. Passing a bool straight through as the number
  // would turn the battery's meaning round.
  EXPECT_TRUE(has_member("Battery_Charge", "low", julia::battery_code(true)));
  EXPECT_TRUE(has_member("Battery_Charge", "high", julia::battery_code(false)));
  EXPECT_TRUE(has_member("Link_State", "error", julia::link_code(true)));
  EXPECT_TRUE(has_member("Link_State", "ok", julia::link_code(false)));
}

// These codes come from Julia as plain octets, so both directions matter: the member must have the
// number, and the number must decode to the native value of that meaning.
TEST(JuliaModuleCodes, PoliciesAndDispositionsDecodeByTheirMembers) {
  using message_type = vmr_script_services::message_type;
  const struct {
    const char* member;
    message_type policy;
  } policies[] = {{"transient", message_type::transient}, {"retained", message_type::retained},
                  {"updated", message_type::updated},     {"initial", message_type::initial},
                  {"ignored", message_type::ignored}};
  // The position in the table is the code itself, so the rows must stay in the module's order and
  // the bound must equal their number.
  for (std::uint8_t value = 0; value < 5; ++value) {
    EXPECT_TRUE(has_member("MQTT_Policy", policies[value].member, value));
    EXPECT_EQ(julia::policy_of(value), policies[value].policy);
  }
  const struct {
    const char* member;
    temperature_mode disposition;
  } dispositions[] = {{"absolute", temperature_mode::absolute}, {"airing", temperature_mode::airing},
                      {"comfort", temperature_mode::comfort}, {"decrement", temperature_mode::decrement},
                      {"eco", temperature_mode::eco}, {"increment", temperature_mode::increment}};
  // The six dispositions follow the same scheme: row 3 is decrement, and the module must say
  // decrement=3.
  for (std::uint8_t value = 0; value < 6; ++value) {
    EXPECT_TRUE(has_member("Temperature_Disposition", dispositions[value].member, value));
    EXPECT_EQ(julia::disposition_of(value), dispositions[value].disposition);
  }
  // Each decoder is given the first number past its last member: policies end at 4, modes at 3 and
  // dispositions at 5. An off-by-one in a range check shows exactly there.
  const struct {
    std::function<void()> decode;
    const char* text;
  } invalid[] = {{[] { (void)julia::policy_of(5); }, "Invalid policy value"},
                 {[] { (void)julia::mode_of(4); }, "Invalid operating mode"},
                 {[] { (void)julia::disposition_of(6); }, "Invalid temperature disposition"}};
  for (const auto& item : invalid) {
    try {
      item.decode();
      // Reached only when the decoder accepted the number. An exception of another type is not
      // caught here and fails the test through the framework.
      ADD_FAILURE() << item.text;
    } catch (const vmr_script_services::script_error& error) {
      EXPECT_STREQ(error.what(), item.text);
    }
  }
}

// The selector arrives as Julia's Int8 numbers of Device_Type. A code from 1 to 6 switches on the
// column of that position below, and 0 is unknown.
TEST(JuliaModuleCodes, DeviceFiltersSelectTheNamedKinds) {
  using set = vmr_io::device_type_set;
  //                     cube   rt     rt+    wall   shutter eco    unknown
  const set walls{false, false, false, true, false, false, false};
  const set radiators{false, true, true, false, false, false, false};
  const set cube_and_eco{true, false, false, false, false, true, false};
  // An empty list means no restriction, a repeated code as in 2, 3, 2 changes nothing, and the
  // order of the codes does not matter. One code that names no particular kind widens the whole
  // selection, even beside a valid 4.
  const struct {
    std::vector<std::int8_t> codes;
    set selected;
  } cases[] = {
      {{}, vmr_io::all_devices},
      {{4}, walls},
      {{2, 3, 2}, radiators},
      {{6, 1}, cube_and_eco},
      {{4, 0}, vmr_io::all_devices},   // unknown selects every kind
      {{4, 7}, vmr_io::all_devices},   // so does a number beyond the enumeration
      {{-1}, vmr_io::all_devices},
  };
  for (const auto& item : cases) {
    // The message gives only the number of codes, because the list itself has no stream output.
    EXPECT_EQ(julia::device_filter(item.codes), item.selected) << item.codes.size();
  }
}

// The sizes lie just below, at and just above 1024, then at two full blocks and at two blocks with
// a rest of 953, where a loop reading by blocks could lose or repeat octets.
TEST(JuliaScriptReading, ReadsEveryOctetAroundTheBlockSize) {
  const test_support::temp_dir folder;
  for (const std::size_t size : {std::size_t{1}, std::size_t{1023}, std::size_t{1024},
                                 std::size_t{1025}, std::size_t{2048}, std::size_t{3001}}) {
    std::string content;
    // The pattern's period of 251 does not divide 1024, so the second block starts at value 20 and
    // not at 0. A block read twice or left out therefore changes the content and not only the
    // length.
    for (std::size_t index = 0; index < size; ++index) {
      content += static_cast<char>(index % 251);  // NUL, CR and LF included, taken as they are
    }
    const auto file = folder.path() / ("script" + std::to_string(size) + ".jl");
    test_support::write_file(file, content);
    // Strings are compared with their lengths, so the NUL at the very start does not end the
    // comparison; the file of one octet consists of nothing else.
    EXPECT_EQ(julia::read_script(file.string()), content) << size;
  }
  const auto empty = folder.path() / "empty.jl";
  // An empty file is a valid script with empty text, unlike an empty file name, which is refused
  // in the next test.
  test_support::write_file(empty, "");
  EXPECT_EQ(julia::read_script(empty.string()), "");
}

TEST(JuliaScriptReading, FailuresNameTheFileQuoted) {
  const test_support::temp_dir folder;
  // The quotes inside the name are there to test the quoting: each is doubled and the whole path
  // is put between quotes, so that the end of the name stays clear in the message.
  const std::string missing = (folder.path() / "no \"such\" file.jl").string();
  const std::string quoted_missing =
      "\"" + (folder.path() / "no \"\"such\"\" file.jl").string() + "\"";
  const std::string directory = folder.path().string();
  // A missing file's message holds the quoted name twice, once for the reading and once for the
  // opening that caused it. On Linux a directory can be opened for reading and fails only when it
  // is read, so its text has no part about opening, and its kind differs.
  const struct {
    std::string file;
    std::string text;
    std::string kind;
  } cases[] = {
      {"", "No Julia file specified", "name_error"},
      {missing,
       "Cannot read file " + quoted_missing + ". Cannot open file " + quoted_missing +
           ". No such file or directory",
       "name_error"},
      {directory, "Cannot read file \"" + directory + "\". Is a directory", "use_error"},
  };
  for (const auto& item : cases) {
    try {
      (void)julia::read_script(item.file);
      // An unexpected success is reported with the file's name, since otherwise a call that throws
      // nothing would pass unnoticed.
      ADD_FAILURE() << item.file;
    } catch (const errors::error& error) {
      EXPECT_EQ(error.what(), item.text);
      EXPECT_STREQ(error.kind(), item.kind.c_str());
    }
  }
}

TEST(JuliaModeChange, ValuesStandForMissingArguments) {
  using std::chrono::system_clock;
  // One reading of the clock serves the whole table and is passed in, so the vacation's length
  // comes out as exactly 24 hours however long the test runs.
  const system_clock::time_point now = system_clock::now();
  const system_clock::time_point none = vmr_script_services::julia_no_until();
  const system_clock::time_point tomorrow = now + std::chrono::hours(24);
  using M = operating_mode;
  using D = temperature_mode;
  const struct {
    M mode;
    float temperature;
    D disposition;
    system_clock::time_point until;
    std::string failure;  // empty: accepted
    int tenths;           // the temperature sent; -1000: none
  } cases[] = {
      {M::manual, 21.5F, D::absolute, none, "", 215},
      {M::manual, 21.3F, D::absolute, none, "", 213},  // the nearest tenth, not 21.2
      {M::manual, -4.0F, D::absolute, none, "", -40},
      {M::automatic, 0.0F, D::absolute, none, "", 0},  // 0.0 degrees, not "not given"
      {M::automatic, 0.0F, D::comfort, none, "", -1000},
      {M::manual, 0.0F, D::absolute, none, "No temperature specified", 0},
      {M::manual, 0.0F, D::eco, none, "Temperature must be specified for manual mode", 0},
      {M::boost, 22.0F, D::increment, none, "", 220},
      {M::manual, 135.1F, D::absolute, none, "Temperature is out of range", 0},
      {M::manual, -4.1F, D::decrement, none, "Temperature is out of range", 0},
      {M::manual, std::numeric_limits<float>::infinity(), D::absolute, none,
       "Temperature is out of range", 0},
      {M::manual, std::numeric_limits<float>::quiet_NaN(), D::absolute, none,
       "Temperature is out of range", 0},
      {M::automatic, 500.0F, D::airing, none,
       "Temperature cannot be specified for airing, comfort, eco disposition", 0},
      {M::vacation, 16.0F, D::absolute, tomorrow, "", 160},
      {M::vacation, 16.0F, D::absolute, none, "Until argument must be specified for vacation mode", 0},
      {M::vacation, 16.0F, D::absolute, none - std::chrono::hours(1),
       "Until argument must be specified for vacation mode", 0},
      {M::manual, 20.0F, D::absolute, tomorrow, "Until argument cannot be specified for manual mode", 0},
      {M::automatic, 0.0F, D::eco, tomorrow, "Until argument cannot be specified for automatic mode", 0},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::to_string(item.temperature) + " " + item.failure);
    // Both outcomes are checked against the same field: an accepted row must have an empty
    // failure, and a refused row must have exactly that text.
    try {
      const vmr_script_services::mode_arguments result = vmr_script_services::julia_mode_arguments(
          item.mode, 0x123456, 0x0000AB, item.temperature, item.disposition, item.until, now);
      // Fails for a row that should have been refused, and prints the text that was expected.
      EXPECT_EQ(item.failure, "");
      EXPECT_EQ(result.mode, item.mode);
      EXPECT_EQ(result.cube, vmr_script_services::rf_address(0x123456));
      EXPECT_EQ(result.thermostat, vmr_script_services::rf_address(0x0000AB));
      EXPECT_EQ(result.disposition, item.disposition);
      // The sentinel -1000 lies far outside the accepted temperatures, so it cannot be mistaken
      // for a real value such as -40 or 0.
      EXPECT_EQ(result.temperature.has_value(), item.tenths != -1000);
      // The expectation above does not stop the test, so this condition keeps an absent
      // temperature from being read.
      if (result.temperature) {
        EXPECT_EQ(result.temperature->tenths(), item.tenths);
      }
      // The one accepted row with an until is the vacation; the other rows with tomorrow are
      // refused before this point.
      EXPECT_EQ(result.until.has_value(), item.until == tomorrow);
      if (result.until) {
        // The result holds the time left from now and not a point in time, hence the comparison
        // with a duration.
        EXPECT_EQ(*result.until, std::chrono::hours(24));
      }
    } catch (const vmr_script_services::script_error& error) {
      // For a row that should have been accepted, the expected text is empty, so any refusal fails
      // here and shows its message.
      EXPECT_EQ(error.what(), item.failure);
    }
  }
  // An address beyond 24 bits is refused after the argument rules.
  EXPECT_THROW((void)vmr_script_services::julia_mode_arguments(M::manual, 0x1000000, 0, 20.0F,
                                                               D::absolute, none, now),
               errors::constraint_error);
}

}  // namespace

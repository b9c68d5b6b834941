// The JSON state of a device: the exact text for each kind and the value forms, and every
// text read back by python3's json module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_helpers.hpp"
#include "vmr_mqtt_server.hpp"

namespace {

namespace elv = vmr_mqtt_server::elv;
using elv::centigrade;
using elv::device_type;
using elv::ratio;
using elv::rf_address;

// The flag members as device() leaves them, which means initialized and gateway_known are true
// despite the name. The fragment has no comma at its end: each text that uses it goes on with ",
// ".
const std::string flags_off =
    R"("error":false, "initialized":true, "battery_low":false, "link_error":false, )"
    R"("panel_locked":false, "gateway_known":true, "summer_time":false)";

// A device with the two flags that flags_off shows as true. The default address 0x123456 is the
// 1193046 of the expected texts. The mode is left as constructed, which those texts show as
// "automatic".
elv::device_data device(device_type kind, std::uint32_t address = 0x123456) {
  elv::device_data data(kind);
  data.address = rf_address(address);
  data.initialized = true;
  data.gateway_known = true;
  return data;
}

// A radiator thermostat set to 21.0 whose own and latest temperatures are given apart, so that a
// case can make either one unknown. The valve is a count out of 1024: the default 358 is 34.96 %
// and is written as 35. The kind has to be one that has both the thermostat and the radiator part,
// as both are written to here.
elv::device_data radiator(double temperature, double latest, unsigned valve = 358,
                          device_type kind = device_type::radiator_thermostat) {
  elv::device_data data = device(kind);
  data.thermostat().set_temperature = centigrade(21.0);
  data.thermostat().new_temperature = centigrade(21.0);
  data.thermostat().temperature = centigrade(temperature);
  data.radiator().latest_temperature = centigrade(latest);
  data.radiator().valve_position = ratio::from_count(valve);
  return data;
}

// The serial number, name and offset stand beside the device data because encode() takes them as
// arguments of their own.
struct json_case {
  const char* name;
  elv::device_data data;
  std::string serial_no;
  std::string device_name;
  centigrade offset;
  std::string expected;
};

// Both JSON tests walk this list, and the python3 test expects one output line per case in this
// order. A case added, removed or moved here needs the same change there.
std::vector<json_case> cases() {
  std::vector<json_case> list;
  list.push_back({"radiator thermostat", radiator(20.5, 20.5), "ABC0123456", "Living room",
                  centigrade(0.0),
                  R"({ "address":1193046, )" + flags_off +
                      R"(, "mode":"automatic", "type":"radiator thermostat", "set_temperature":21.0, )"
                      R"("new_temperature":21.0, "valve":35, "temperature":20.5, "offset":0, )"
                      R"("serial_no":"ABC0123456", "name":"Living room" })"});
  // A temperature of -4.0 counts as unknown, so the latest one, 19.5, is written in its place. The
  // valve is at its full count, 1024, which gives 100.
  list.push_back({"unknown temperature falls back to the latest", radiator(-4.0, 19.5, 1024),
                  "S", "N", centigrade(-1.5),
                  R"({ "address":1193046, )" + flags_off +
                      R"(, "mode":"automatic", "type":"radiator thermostat", "set_temperature":21.0, )"
                      R"("new_temperature":21.0, "valve":100, "temperature":19.5, "offset":-1.5, )"
                      R"("serial_no":"S", "name":"N" })"});
  // With the latest temperature unknown too, the member is left out altogether rather than written
  // as null, so this text has 16 members and not 17.
  list.push_back({"no temperature at all", radiator(-4.0, -4.0, 0, device_type::radiator_thermostat_plus),
                  "S", "", centigrade(0.0),
                  R"({ "address":1193046, )" + flags_off +
                      R"(, "mode":"automatic", "type":"radiator thermostat plus", "set_temperature":21.0, )"
                      R"("new_temperature":21.0, "valve":0, "offset":0, "serial_no":"S", "name":"" })"});
  {
    // Unlike a radiator thermostat, a wall thermostat has no latest temperature to fall back on,
    // and its unknown one is written as -4.0. It has no valve member either. The address 0 is
    // written like any other.
    elv::device_data wall = device(device_type::wall_thermostat, 0);
    wall.mode = elv::operating_mode::vacation;
    wall.dst = true;
    wall.thermostat().set_temperature = centigrade(4.5);
    wall.thermostat().new_temperature = centigrade(135.0);
    wall.thermostat().temperature = elv::no_temperature;
    list.push_back({"wall thermostat with unknown temperature", wall, "S", "W", centigrade(3.5),
                    R"({ "address":0, "error":false, "initialized":true, "battery_low":false, )"
                    R"("link_error":false, "panel_locked":false, "gateway_known":true, )"
                    R"("summer_time":true, "mode":"vacation", "type":"wall thermostat", )"
                    R"("set_temperature":4.5, "new_temperature":135.0, "temperature":-4.0, )"
                    R"("offset":3.5, "serial_no":"S", "name":"W" })"});
  }
  {
    // Turns on the flags that are false in flags_off, except for summer_time, so that a flag
    // written under another's name would be noticed. A contact has "open" where thermostats have
    // their temperatures, and no offset even though one is passed.
    elv::device_data contact = device(device_type::shutter_contact);
    contact.set_open(true);
    contact.battery_low = true;
    contact.error = true;
    contact.link_error = true;
    contact.panel_locked = true;
    contact.mode = elv::operating_mode::boost;
    list.push_back({"shutter contact", contact, "S", "Window", centigrade(0.0),
                    R"({ "address":1193046, "error":true, "initialized":true, "battery_low":true, )"
                    R"("link_error":true, "panel_locked":true, "gateway_known":true, )"
                    R"("summer_time":false, "mode":"boost", "type":"shutter contact", "open":true, )"
                    R"("serial_no":"S", "name":"Window" })"});
  }
  // Kinds with nothing of their own to tell: the ten common members, then the serial number and
  // the name.
  const std::pair<device_type, const char*> plain[] = {{device_type::cube, "cube"},
                                                        {device_type::eco_button, "eco button"},
                                                        {device_type::unknown, "unknown"}};
  // The case keeps the pointer to the word, which is a literal and so outlives this array.
  for (const auto& [kind, word] : plain) {
    elv::device_data data = device(kind);
    data.mode = elv::operating_mode::manual;
    list.push_back({word, data, "KEQ", "x", centigrade(0.0),
                    R"({ "address":1193046, )" + flags_off + R"(, "mode":"manual", "type":")" +
                        word + R"(", "serial_no":"KEQ", "name":"x" })"});
  }
  list.push_back({"escapes in the name", device(device_type::eco_button), "A\"B",
                  "q\"b\\t\tc\x01\x1f", centigrade(0.0),
                  R"({ "address":1193046, )" + flags_off +
                      R"(, "mode":"automatic", "type":"eco button", "serial_no":"A\"B", )"
                      R"("name":"q\"b\\t\u0009c\u0001\u001f" })"});
  // The literals are split after \xBC because a hex escape takes in every hex digit that follows,
  // and the c of "che" is one. The lone FF, the cut-off E2 82 and the C3 at the end each become
  // one U+FFFD, the octets EF BF BD: a sequence cut short is replaced once, not once per octet.
  list.push_back({"UTF-8 kept, malformed sequences replaced", device(device_type::eco_button), "S",
                  "K\xC3\xBC" "che \xE2\x82\xAC \xFF \xE2\x82 \xC3", centigrade(0.0),
                  R"({ "address":1193046, )" + flags_off +
                      R"(, "mode":"automatic", "type":"eco button", "serial_no":"S", )"
                      "\"name\":\"K\xC3\xBC" "che \xE2\x82\xAC \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\" }"});
  return list;
}

// The whole text is compared, so the order of members, the spaces and the number forms are all
// part of what is fixed here.
TEST(JsonState, EachKindIsWrittenExactly) {
  for (const json_case& item : cases()) {
    EXPECT_EQ(vmr_mqtt_server::encode(item.data, item.serial_no, item.device_name, item.offset),
              item.expected)
        << item.name;
  }
}

// python3 reads every text as one object whose members come in the written order with the
// values meant; its decoder replaces malformed UTF-8 as the encoder does.
TEST(JsonState, Python3ReadsEveryTextBack) {
  test_support::temp_dir dir;
  std::string input;
  // Two lines per case, the state and then the name alone as a JSON string. This relies on neither
  // text containing a raw line break.
  for (const json_case& item : cases()) {
    input += vmr_mqtt_server::encode(item.data, item.serial_no, item.device_name, item.offset);
    input += '\n';
    input += vmr_mqtt_server::json_string(item.device_name);
    input += '\n';
  }
  // The input ends in a line break, so the split leaves an empty last piece, which [:-1] drops.
  // Decoding is strict here, so an octet sequence left malformed raises an error. A failed
  // assertion ends the program before the remaining lines are printed, and the comparison below
  // fails. A missing temperature is printed as null.
  const std::string program = R"(
import json, sys
lines = sys.stdin.buffer.read().split(b"\n")[:-1]
for text, name in zip(lines[0::2], lines[1::2]):
    value = json.loads(text.decode("utf-8"))
    assert isinstance(value, dict)
    assert value["name"] == json.loads(name.decode("utf-8"))
    keys = list(value)
    assert keys[:10] == ["address", "error", "initialized", "battery_low", "link_error",
                         "panel_locked", "gateway_known", "summer_time", "mode", "type"], keys
    assert keys[-2:] == ["serial_no", "name"], keys
    print(len(keys), value["type"], json.dumps(value.get("temperature")))
)";
  const std::string output = test_support::python(dir, program, input);
  // The count is the ten common members, the kind's own and the two at the end: a radiator
  // thermostat has five of its own, 10 + 5 + 2 = 17, and a contact has one, 13.
  EXPECT_EQ(output,
            "17 radiator thermostat 20.5\n"
            "17 radiator thermostat 19.5\n"
            "16 radiator thermostat plus null\n"
            "16 wall thermostat -4.0\n"
            "13 shutter contact null\n"
            "12 cube null\n"
            "12 eco button null\n"
            "12 unknown null\n"
            "12 eco button null\n"
            "12 eco button null\n");
  // The names as python3 decodes the original octets with replacement.
  const std::string names = test_support::python(
      dir,
      "import sys, json\n"
      "raw = b'K\\xc3\\xbcche \\xe2\\x82\\xac \\xff \\xe2\\x82 \\xc3'\n"
      "print(json.dumps(raw.decode('utf-8', 'replace'), ensure_ascii=False))\n");
  EXPECT_EQ(names, vmr_mqtt_server::json_string("K\xC3\xBC" "che \xE2\x82\xAC \xFF \xE2\x82 \xC3") + "\n");
}

// A name of any length is written whole.
TEST(JsonState, LongNamesAreWrittenWhole) {
  // Comparing the end of the text, closing brace included, catches both a shortened name and a
  // text cut off after it.
  const std::string name(5000, 'n');
  const std::string text =
      vmr_mqtt_server::encode(device(device_type::eco_button), "S", name, centigrade(0.0));
  EXPECT_TRUE(text.ends_with("\"name\":\"" + name + "\" }"));
}

// A count out of 1024 with its two written forms, a whole percentage and a fraction.
struct value_case {
  unsigned count;
  int percent;
  const char* duty;
};

// Both forms round to the nearest step, halves upwards: 128 is 12.5 % and gives 13 and 0.13, 6 is
// 0.59 % and gives 1, 5 is 0.49 % and gives 0. A duty that rounds to nothing is a bare "0", while
// the others keep two decimals, as in "0.50" and "1.00".
TEST(StateTexts, ValveAndDutyForms) {
  const value_case table[] = {{0, 0, "0"},     {6, 1, "0.01"},   {5, 0, "0"},
                              {128, 13, "0.13"}, {512, 50, "0.50"}, {51, 5, "0.05"},
                              {1024, 100, "1.00"}};
  for (const value_case& item : table) {
    EXPECT_EQ(vmr_mqtt_server::valve_percentage(ratio::from_count(item.count)), item.percent)
        << item.count;
    EXPECT_EQ(vmr_mqtt_server::duty_image(ratio::from_count(item.count)), item.duty) << item.count;
  }
}

// Zero is written without a decimal, which is why the expected JSON texts have "offset":0, but
// 20.0 keeps its own.
TEST(StateTexts, TemperatureAndModeWords) {
  EXPECT_EQ(vmr_mqtt_server::temperature_image(centigrade(0.0)), "0");
  EXPECT_EQ(vmr_mqtt_server::temperature_image(centigrade(20.0)), "20.0");
  EXPECT_EQ(vmr_mqtt_server::temperature_image(centigrade(-0.5)), "-0.5");
  EXPECT_EQ(vmr_mqtt_server::image(elv::operating_mode::automatic), "automatic");
  EXPECT_EQ(vmr_mqtt_server::image(elv::operating_mode::boost), "boost");
}

// The gateway's address must be in capitals and a device's must have all six digits: 0a0b0c and
// 0A001 are refused. Below "status" the json topic is recognised and text is not, and a control
// topic under "set" does not count as a state topic.
TEST(StateTexts, OwnTopicsAreRecognised) {
  const std::pair<const char*, bool> table[] = {
      {"0A0B0C/connection", true},
      {"0A0B0C/duty", true},
      {"0A0B0C/thermostat valves/average", true},
      {"0A0B0C/radiator thermostat/0A0001/valve", true},
      {"0A0B0C/eco button/0A0005/panel locked", true},
      {"0A0B0C/status/0A0001/json", true},
      {"0a0b0c/connection", false},
      {"0A0B0C/status/0A0001/text", false},
      {"0A0B0C/radiator thermostat/0A001/valve", false},
      {"0A0B0C/set/0A0001/manual", false},
      {"home/connection", false},
  };
  for (const auto& [topic, own] : table) {
    EXPECT_EQ(vmr_mqtt_server::is_state_topic(topic), own) << topic;
  }
}

}  // namespace

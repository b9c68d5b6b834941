// The state topics as MQTT clients see them: a late subscriber gets the retained state of
// the gateway and its devices from mosquitto_sub, the JSON state reads back with python3's
// json, and the updated policy leaves out what did not change while retained repeats it.
#include <algorithm>
#include <sstream>

#include "broker_fixture.hpp"

namespace {

using namespace broker_test;
using lines_t = std::vector<std::string>;

// Each test starts a simulated cube on its own loopback address, joins it to the program's broker
// and reads the published topics back through a real mosquitto_sub process. The first test checks
// what a reading of the cube publishes. The other two call publish themselves with a device_data
// they build, for addresses outside that reading, so each change is under their control. The
// subscriber's output carries the MQTT retain flag first: 1 marks the stored message handed over
// on subscribing, 0 one that was sent while subscribed.
constexpr rf_address cube_rf{0x0A0B0C};

// Splits at newlines and sorts, so that a comparison does not depend on the order in which the
// broker hands out retained messages. A final newline adds no empty entry.
lines_t sorted_lines(const std::string& text) {
  lines_t lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Owns the simulated cube's process for the length of a test; connect fills it in before joining,
// since the join needs a cube to answer at the host.
class StateTopics : public broker_fixture {
protected:
  vmr_io::cube_client_handle connect(const std::string& host) {
    std::string scenario = two_rooms;
    // A replace of length zero inserts: the duty entry goes in just before the first "firmware"
    // key, which the scenario text must contain, as find would otherwise give npos and replace
    // would throw. The 50 given here is the "0.50" expected on the duty topic.
    scenario.replace(scenario.find("\"firmware\""), 0, "\"duty\": 50, ");
    cube_ = simulated_cube(trace_.dir(), host, scenario);
    return join_cube(host, cube_rf);
  }
  std::unique_ptr<test_support::cube_simulator_process> cube_;
};

TEST_F(StateTopics, LateSubscriberGetsTheRetainedStateOfEveryKind) {
  // A day between polls keeps a later reading of the cube out of the few seconds the test takes.
  vmr_io::set_poll_time(std::chrono::hours(24));
  const vmr_io::cube_client_handle client = connect("127.0.84.1");
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(pump_until([&] {
    for (const char* device : {"0A0001", "0A0002", "0A0003"}) {
      // Position 0 means that the broker holds no message for the topic, so this waits until all
      // three devices have a JSON state.
      if (broker_->get_message_position(std::string("0A0B0C/status/") + device + "/json") == 0) {
        return false;
      }
    }
    return true;
  }));
  // The 31 messages are the 29 lines expected below and the JSON states of 0A0002 and 0A0003. With
  // fewer, mosquitto_sub gives up after 20 s and the comparison shows what came.
  const std::string output =
      shell("mosquitto_sub -h 127.0.0.1 -p " + port() +
            " -F '%r %t %p' -W 20 -C 31 -t 0A0B0C/connection -t 0A0B0C/duty"
            " -t '0A0B0C/radiator thermostat/#' -t '0A0B0C/wall thermostat/#'"
            " -t '0A0B0C/status/#'");
  // The address is decimal in the JSON: 655361 is 0x0A0001, the device's address in the topics.
  const std::string heater_json =
      R"({ "address":655361, "error":false, "initialized":true, "battery_low":false, )"
      R"("link_error":false, "panel_locked":false, "gateway_known":true, "summer_time":false, )"
      R"("mode":"automatic", "type":"radiator thermostat", "set_temperature":20.0, )"
      R"("new_temperature":20.0, "valve":40, "temperature":19.5, "offset":0, )"
      R"("serial_no":"KEQ0000001", "name":"Heater" })";
  lines_t expected = {
      "1 0A0B0C/connection on",
      "1 0A0B0C/duty 0.50",
      "1 0A0B0C/radiator thermostat/0A0001/battery high",
      "1 0A0B0C/radiator thermostat/0A0001/error ok",
      "1 0A0B0C/radiator thermostat/0A0001/initialized ok",
      "1 0A0B0C/radiator thermostat/0A0001/link ok",
      "1 0A0B0C/radiator thermostat/0A0001/mode automatic",
      "1 0A0B0C/radiator thermostat/0A0001/panel locked unlocked",
      "1 0A0B0C/radiator thermostat/0A0001/set temperature 20.0",
      "1 0A0B0C/radiator thermostat/0A0001/temperature 19.5",
      "1 0A0B0C/radiator thermostat/0A0001/valve 40",
      "1 0A0B0C/radiator thermostat/0A0003/battery high",
      "1 0A0B0C/radiator thermostat/0A0003/error ok",
      "1 0A0B0C/radiator thermostat/0A0003/initialized ok",
      "1 0A0B0C/radiator thermostat/0A0003/link ok",
      "1 0A0B0C/radiator thermostat/0A0003/mode manual",
      "1 0A0B0C/radiator thermostat/0A0003/panel locked unlocked",
      "1 0A0B0C/radiator thermostat/0A0003/set temperature 22.0",
      "1 0A0B0C/radiator thermostat/0A0003/temperature 21.5",
      "1 0A0B0C/radiator thermostat/0A0003/valve 60",
      "1 0A0B0C/wall thermostat/0A0002/battery high",
      "1 0A0B0C/wall thermostat/0A0002/error ok",
      "1 0A0B0C/wall thermostat/0A0002/initialized ok",
      "1 0A0B0C/wall thermostat/0A0002/link ok",
      "1 0A0B0C/wall thermostat/0A0002/mode automatic",
      "1 0A0B0C/wall thermostat/0A0002/panel locked unlocked",
      "1 0A0B0C/wall thermostat/0A0002/set temperature 20.0",
      "1 0A0B0C/wall thermostat/0A0002/temperature 21.0",
      "1 0A0B0C/status/0A0001/json " + heater_json,
  };
  const lines_t got = sorted_lines(output);
  // The JSON states of the other two devices, checked below by their readers.
  lines_t rest;
  for (const std::string& line : got) {
    if (line.starts_with("1 0A0B0C/status/0A0002/json ") ||
        line.starts_with("1 0A0B0C/status/0A0003/json ")) {
      // The first "json " in the line is the end of the topic, so five characters on is where the
      // payload begins. As the lines are sorted, 0A0002 comes before 0A0003 in rest, the order the
      // python3 output relies on.
      rest.push_back(line.substr(line.find("json ") + 5));
    }
  }
  lines_t without_rest;
  for (const std::string& line : got) {
    if (!line.starts_with("1 0A0B0C/status/0A0002/") && !line.starts_with("1 0A0B0C/status/0A0003/")) {
      without_rest.push_back(line);
    }
  }
  // The list above is written by device; sorting puts it in the same byte order as the received
  // lines, with "status" between "radiator thermostat" and "wall thermostat".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(without_rest, expected) << output;
  // Fatal, because rest[0] and rest[1] are read next.
  ASSERT_EQ(rest.size(), 2U) << output;
  // python3 reads the JSON states; the radiator thermostat plus keeps its own type word.
  const std::string program = R"(
import json, sys
for line in sys.stdin.read().splitlines():
    value = json.loads(line)
    print(value["type"], value["name"], value["serial_no"], value.get("valve"), value["temperature"])
)";
  // The wall thermostat has no valve key, hence None. The other keys are indexed directly, so a
  // missing one raises KeyError and changes the output.
  EXPECT_EQ(test_support::python(trace_.dir(), program, rest[0] + "\n" + rest[1] + "\n"),
            "wall thermostat Wall KEQ0000002 None 21.0\n"
            "radiator thermostat plus Towel KEQ0000003 60 21.5\n");
}

// A device behind the gateway that the gateway does not list, so that no reading of the
// simulated cube publishes on its topics while the test does.
TEST_F(StateTopics, UpdatedLeavesOutRepeatsAndRetainedSendsThem) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  const vmr_io::cube_client_handle client = connect("127.0.84.2");
  ASSERT_TRUE(client.is_valid());
  elv::device_data data(elv::device_type::shutter_contact);
  data.address = rf_address(0x0A0009);
  data.set_open(false);
  const std::string topic = "0A0B0C/shutter contact/0A0009/status";
  // Published before anyone subscribes: this leaves the retained "close" that the subscriber
  // receives first.
  vmr_mqtt_server::publish(*client, *broker_, data, "KEQ0000009", "Door",
                           elv::centigrade(0.0), vmr_mqtt_server::message_type::updated);
  const auto out = trace_.dir().path() / "subscriber.txt";
  std::thread subscriber([&] {
    // Four messages end the subscriber: the retained one and the three that should follow. A
    // repeat sent by mistake would take one of the places: were the first unchanged "close" sent,
    // the file would read close, close, open, open.
    test_support::run("mosquitto_sub -h 127.0.0.1 -p " + port() + " -F '%r %p' -W 20 -C 4 -t '" +
                      topic + "' > '" + out.string() + "'");
  });
  // Subscribed once the retained state has arrived.
  ASSERT_TRUE(pump_until([&] { return test_support::read_file(out) == "1 close\n"; }));
  const auto send = [&](bool open, vmr_mqtt_server::message_type policy) {
    data.set_open(open);
    vmr_mqtt_server::publish(*client, *broker_, data, "KEQ0000009", "Door",
                             elv::centigrade(0.0), policy);
  };
  send(false, vmr_mqtt_server::message_type::updated);   // unchanged: not sent
  send(true, vmr_mqtt_server::message_type::updated);    // changed
  send(true, vmr_mqtt_server::message_type::updated);    // unchanged: not sent
  send(true, vmr_mqtt_server::message_type::retained);   // sent again
  send(false, vmr_mqtt_server::message_type::retained);  // the end
  // The process ends at its fourth message or after 20 s, and only then is the file complete.
  subscriber.join();
  EXPECT_EQ(test_support::read_file(out), "1 close\n0 open\n0 open\n0 close\n");
}

// A radiator thermostat whose temperature is not known publishes its other topics as updates
// even while the device policy says retained, and no temperature topic.
TEST_F(StateTopics, RadiatorWithoutTemperatureIsUpdatedAndLeavesItOut) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  const vmr_io::cube_client_handle client = connect("127.0.84.3");
  ASSERT_TRUE(client.is_valid());
  elv::device_data data(elv::device_type::radiator_thermostat_plus);
  data.address = rf_address(0x0A0008);
  // The thermostat has no current temperature but a latest one of 18.5: the JSON state reports
  // that value, while the temperature topic stays absent.
  data.thermostat().temperature = elv::no_temperature;
  data.radiator().latest_temperature = elv::centigrade(18.5);
  const auto send = [&](bool low) {
    data.battery_low = low;
    vmr_mqtt_server::publish(*client, *broker_, data, "KEQ0000008", "Bath",
                             elv::centigrade(0.0), vmr_mqtt_server::message_type::retained);
  };
  send(false);
  const std::string prefix = "0A0B0C/radiator thermostat/0A0008/";
  EXPECT_NE(broker_->get_message_position(prefix + "valve"), 0);
  EXPECT_EQ(broker_->get_message_position(prefix + "temperature"), 0);
  EXPECT_NE(broker_->get_message("0A0B0C/status/0A0008/json").get_message_text().find(
                "\"temperature\":18.5"),
            std::string::npos);
  const auto out = trace_.dir().path() / "subscriber.txt";
  std::thread subscriber([&] {
    test_support::run("mosquitto_sub -h 127.0.0.1 -p " + port() + " -F '%r %p' -W 20 -C 2 -t '" +
                      prefix + "battery' > '" + out.string() + "'");
  });
  ASSERT_TRUE(pump_until([&] { return test_support::read_file(out) == "1 high\n"; }));
  // Had this repeat gone out, it would have been the second and last message, and the file would
  // end in "0 high" instead of "0 low".
  send(false);  // a repeat: left out
  send(true);
  subscriber.join();
  EXPECT_EQ(test_support::read_file(out), "1 high\n0 low\n");
}

}  // namespace

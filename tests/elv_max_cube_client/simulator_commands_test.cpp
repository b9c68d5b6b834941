// The client's commands against the cube simulator on loopback: the simulator records the
// exact lines it receives and answers them (S with and without the error flag, N for
// pairing); python decodes the uploaded names block and compares it with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "commands_probe.hpp"
#include "simulator_fixture.hpp"
#include "textora/base64.hpp"

namespace {

using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using test_support::commands_probe;
using test_support::cube_simulator_process;
using test_support::wait_for;
using lines_t = std::vector<std::string>;

class SimulatorCommandsTest : public test_support::simulator_fixture {
protected:
  commands_probe& connect(cube_simulator_process& cube) {
    return connect_to(cube, new commands_probe(server_, 65536, 2000, 4096));
  }

  // The "m:" lines of the last upload the simulator received.
  static std::string last_upload(const cube_simulator_process& cube) {
    const lines_t lines = cube.commands();
    std::string upload;
    for (const auto& line : lines) {
      if (line.starts_with("m:00,")) upload.clear();
      if (line.starts_with("m:")) upload += line + "\n";
    }
    return upload;
  }

  // The names block of an upload as python reads it, one room or device a line.
  std::string decoded(const std::string& upload) {
    return test_support::python(dir_, R"(
import sys
sys.path.insert(0, ")" VARMORA_TEST_SUPPORT_DIR R"(")
import cube_protocol as p
model = p.decode_metadata(p.uploaded_block(sys.stdin.read().split()))
for r in model["rooms"]:
    print("room", r["id"], repr(r["name"]), r["master"])
for d in model["devices"]:
    print("device", d["type"], d["address"], d["serial"], repr(d["name"]), d["room"])
)",
                                upload);
  }

  // The same text made from the client's model.
  static std::string described(commands_probe& client) {
    static const char* const kinds[] = {"cube",
                                        "radiator_thermostat",
                                        "radiator_thermostat_plus",
                                        "wall_thermostat",
                                        "shutter_contact",
                                        "eco_button",
                                        "unknown"};
    std::string text;
    for (std::int32_t i = 1; i <= client.get_number_of_rooms(); ++i) {
      const room_index index(i);
      text += "room " + std::to_string(client.get_room_id(index).value()) + " '" +
              client.get_room_name(index) + "' " + image(client.get_room_rf_address(index)) + "\n";
    }
    for (std::int32_t i = 1; i <= client.get_number_of_devices(); ++i) {
      const device_index index(i);
      text += std::string("device ") + kinds[static_cast<int>(client.get_device_type(index))] +
              " " + image(client.get_device_rf_address(index)) + " " +
              client.get_device_serial_no(index) + " '" + client.get_device_name(index) + "' " +
              std::to_string(client.get_device_room(index).value()) + "\n";
    }
    return text;
  }

  std::size_t statuses(commands_probe& client) {
    const auto events = client.events();
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [](const std::string& e) { return e.starts_with("S "); }));
  }
};

const char* const house = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A1B2C"}],
  "devices": [{"type": "radiator_thermostat", "address": "0A1B2C", "serial": "KEQ0000001",
               "name": "Heater", "room": 1}],
  "pairing": [{"type": "wall_thermostat", "address": "112233", "serial": "KEQ0000002"}],
  "s_error": [0, 0, 0, 1]})";

TEST_F(SimulatorCommandsTest, PairAddRenameAndCommandAThermostat) {
  cube_simulator_process cube(dir_, house);
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.ready().has(got_l) && client.is_configured(); }));
  ASSERT_EQ(client.get_number_of_devices(), 1);

  // Pairing: the simulator announces the wall thermostat, then the end of pairing.
  const std::size_t before = client.updates().size();
  client.pair(60s);
  ASSERT_TRUE(wait_for([&] { return client.updates().size() >= before + 2; }));
  std::this_thread::sleep_for(100ms);
  auto updates = client.updates();
  updates.erase(updates.begin(), updates.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].kind_of, update_type::device_discovery_update);
  EXPECT_EQ(updates[0].device, device_type::wall_thermostat);
  EXPECT_EQ(updates[0].address, rf_address(0x112233));
  EXPECT_EQ(to_string(updates[0].serial_no), "KEQ0000002");
  EXPECT_EQ(updates[1].kind_of, update_type::end_discovery_update);

  // The command half: links both ways with the master, then the group command; each radio
  // line waits for the S reply to the one before.
  const std::int32_t count =
      client.add_new_device(room_id(1), room_device_type(updates[0].device),
                            to_string(updates[0].serial_no), "Wall", updates[0].address, s_command);
  EXPECT_EQ(count, 3);
  ASSERT_TRUE(wait_for([&] { return statuses(client) == 3; }));
  EXPECT_FALSE(client.get_error());

  // The response half: the model, the configuration query and the names upload.
  client.add_new_device(room_id(1), room_device_type(device_type::wall_thermostat), "KEQ0000002",
                        "Wall", rf_address(0x112233), s_response);
  ASSERT_TRUE(wait_for([&] { return !last_upload(cube).empty(); }));
  EXPECT_EQ(
      cube.commands(),
      (lines_t{"n:003C", "s:AAQgAAAAChssAREiMwM=", "s:AAAgAAAAESIzAQobLAE=", "s:AAAiAAAAESIzAAE=",
               "c:112233", "m:00," + textora::base64::to_base64(client.get_metadata())}));
  EXPECT_EQ(decoded(last_upload(cube)), described(client));
  EXPECT_EQ(client.get_room_rf_address(room_id(1)), rf_address(0x112233));

  // Renaming uploads the names again.
  client.rename_room(room_id(1), "Lounge");
  client.rename_device(rf_address(0x0A1B2C), "Radiator");
  ASSERT_TRUE(wait_for([&] {
    const auto lines = cube.commands();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("m:00,"); }) == 3;
  }));
  const std::string names = decoded(last_upload(cube));
  EXPECT_EQ(names, described(client));
  EXPECT_NE(names.find("room 1 'Lounge' 112233"), std::string::npos) << names;
  EXPECT_NE(names.find("'Radiator'"), std::string::npos) << names;

  // The cube rejects the fourth radio command: the S reply carries the error flag.
  client.set_thermostat_temperature(rf_address(0x112233), centigrade(20.5), true);
  ASSERT_TRUE(wait_for([&] { return statuses(client) == 4; }));
  EXPECT_TRUE(client.get_error());
  EXPECT_EQ(client.events().back().substr(0, 4), "S 1 ");

  // A day of the week program: the second line goes out only after the first is answered.
  client.set_thermostat_schedule(
      rf_address(0x0A1B2C), week_day::mo,
      {{6h, centigrade(17.0)}, {22h, centigrade(21.0)}, {24h, centigrade(17.0)}}, s_command);
  ASSERT_TRUE(wait_for([&] { return statuses(client) == 6; }));
  const auto lines = cube.commands();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines_t(lines.end() - 3, lines.end()),
            (lines_t{"s:AARAAAAAESIzAWk=", "s:AAQQAAAAChssAQJESFUIRSBFIEUgRSBFIA==",
                     "s:AAQQAAAAChssARJFIEUgRSBFIEUgRSA="}));
  EXPECT_TRUE(factory_.errors().empty());
}

// The simulated cube keeps a week program it has accepted for as long as it runs: the
// configuration that the next connection reads carries the day sent, the other days as before.
TEST_F(SimulatorCommandsTest, AWeekProgramSentIsReadBackOnTheNextConnection) {
  cube_simulator_process cube(dir_, house);
  auto& first = connect(cube);
  ASSERT_TRUE(wait_for([&] { return first.ready().has(got_l) && first.is_configured(); }));
  const day_schedule before =
      first.get_device_parameters(rf_address(0x0A1B2C)).thermostat().schedule[week_day::tu];
  const points_list monday = {
      {6h, centigrade(17.0)}, {22h, centigrade(21.5)}, {24h, centigrade(16.0)}};
  first.set_thermostat_schedule(rf_address(0x0A1B2C), week_day::mo, monday, s_command);
  ASSERT_TRUE(wait_for([&] { return statuses(first) == 2; }));
  EXPECT_FALSE(first.get_error());
  cube.command("drop");
  ASSERT_TRUE(wait_for([&] { return first.disconnections() >= 1; }));

  auto& second = connect(cube);
  ASSERT_TRUE(wait_for([&] { return second.ready().has(got_l) && second.is_configured(); }));
  const device_parameters data = second.get_device_parameters(rf_address(0x0A1B2C));
  EXPECT_EQ(data.thermostat().schedule[week_day::mo], day_schedule(monday));
  EXPECT_EQ(data.thermostat().schedule[week_day::tu], before);
}

TEST_F(SimulatorCommandsTest, QueriesWakeUpAndReset) {
  cube_simulator_process cube(dir_, house);
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.ready().has(got_l) && client.is_configured(); }));
  client.query_devices();
  client.query_unconfigured_devices();  // everything is configured: nothing
  client.query_device_configuration(rf_address(0x0A1B2C));
  client.wake_up(room_id(1), 30s);
  client.wake_up(rf_address(0x0A1B2C), 2500ms);
  client.wake_up(45s);
  client.cancel_pairing();
  client.reset_error();
  client.reset_devices();
  ASSERT_TRUE(wait_for([&] { return !last_upload(cube).empty(); }));
  EXPECT_EQ(cube.commands(), (lines_t{"l:", "c:0A1B2C", "z:1E,G,01", "z:03,D,0A1B2C", "z:2D,A",
                                      "x:", "r:", "a:", "m:00,VgIAAAE="}));
  EXPECT_EQ(decoded(last_upload(cube)), "");
  EXPECT_EQ(client.get_number_of_devices(), 0);
  EXPECT_TRUE(factory_.errors().empty());
}

}  // namespace

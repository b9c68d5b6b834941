// Deleting, detaching and the metadata reset against the cube simulator on loopback: the
// command lines the cube receives, in order, and the names block it is given, decoded by the
// simulator's own protocol module.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "client_probe.hpp"
#include "simulator_fixture.hpp"
#include "test_helpers.hpp"
#include "test_text.hpp"

namespace {

using test_support::address_octets;
using test_support::octet;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using test_support::client_probe;
using test_support::cube_simulator_process;
using test_support::wait_for;

// The cube acknowledges wake-up, delete and names lines with an A reply, which releases the
// next queued line; `text` names these rules ACKS.
std::string scenario(std::string text) {
  const std::string acks = R"([{"prefix": "z:", "reply": ["A:"]}, {"prefix": "t:", "reply": ["A:"]},
    {"prefix": "m:", "reply": ["A:"]}])";
  text.replace(text.find("ACKS"), 4, acks);
  return text;
}

// Room 1 "Living" with the radiator thermostat 0A1B2C (its master) and the wall thermostat
// 112233; the eco button 445566 in no room.
const char* const living_room = R"({
  "greeting": ["H", "M"], "rules": ACKS,
  "rooms": [{"id": 1, "name": "Living", "master": "0A1B2C"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A1B2C", "serial": "KEQ0000001", "name": "Heater", "room": 1},
    {"type": "wall_thermostat", "address": "112233", "serial": "KEQ0000002", "name": "Wall", "room": 1},
    {"type": "eco_button", "address": "445566", "serial": "KEQ0000003", "name": "Eco", "room": 0}]})";

class TopologySimulatorTest : public test_support::simulator_fixture {
protected:
  // Connects a client and waits until the greeting's metadata is in its model.
  client_probe& connect(cube_simulator_process& cube, std::int32_t devices) {
    auto& client = connect_to(cube, new client_probe(server_, 65536, 4000, 8192));
    EXPECT_TRUE(wait_for(
        [&] { return client.ready().has(got_m) && client.get_number_of_devices() == devices; }));
    return client;
  }

  // The command lines the cube received, waiting until there are `count` of them.
  static std::vector<std::string> commands(const cube_simulator_process& cube, std::size_t count) {
    std::vector<std::string> lines;
    wait_for([&] {
      lines = cube.commands();
      return lines.size() >= count;
    });
    return lines;
  }

  // The rooms and devices of the block uploaded by the "m:" lines among `lines`, as the
  // simulator's protocol module decodes it.
  std::string uploaded(const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& line : lines) {
      if (line.starts_with("m:")) input += line + "\n";
    }
    return test_support::python(dir_,
                                std::string(R"(
import sys
sys.path.insert(0, ')") + VARMORA_TEST_SUPPORT_DIR +
                                    R"(')
import cube_protocol as proto
lines = [l.strip() for l in sys.stdin if l.strip()]
block = proto.decode_metadata(proto.uploaded_block(lines))
for r in block['rooms']: print('room', r['id'], r['name'], r['master'])
for d in block['devices']: print('device', d['type'], d['address'], d['name'], d['room'])
)",
                                input);
  }
};

TEST_F(TopologySimulatorTest, DeletingTheOnlyDeviceOfARoomInTwoCalls) {
  cube_simulator_process cube(dir_, scenario(R"({"greeting": ["H", "M"], "rules": ACKS,
    "rooms": [{"id": 1, "name": "Living", "master": "0A1B2C"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A1B2C", "serial": "KEQ0000001",
                 "name": "Heater", "room": 1}]})"));
  auto& client = connect(cube, 1);
  EXPECT_EQ(client.delete_({rf_address(0x0A1B2C)}, s_command), 1);
  const std::vector<std::string> sent = {"z:1E,G,01", "s:AAQjAAAAChssAAE=", "t:01,1,Chss"};
  EXPECT_EQ(commands(cube, 3), sent);
  EXPECT_EQ(client.get_number_of_devices(), 1);
  ASSERT_TRUE(wait_for([&] {  // the S reply to the ungroup message
    const auto events = client.events();
    return std::any_of(events.begin(), events.end(),
                       [](const std::string& e) { return e.starts_with("S "); });
  }));

  EXPECT_EQ(client.delete_({rf_address(0x0A1B2C)}, s_response), 0);
  const auto all = commands(cube, 4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[3].starts_with("m:00,")) << all[3];
  EXPECT_EQ(uploaded(all), "");
  EXPECT_EQ(client.get_number_of_devices(), 0);
  EXPECT_EQ(client.get_number_of_rooms(), 0);
}

TEST_F(TopologySimulatorTest, DetachingUngroupsThenUnlinksItsPartners) {
  cube_simulator_process cube(dir_, scenario(living_room));
  auto& client = connect(cube, 3);
  EXPECT_EQ(client.detach_device(rf_address(0x112233), s_command), 3);
  const std::vector<std::string> sent = {
      "z:1E,G,01", "s:AAQjAAAAESIzAAE=", "s:AAAhAAAAESIzAQobLAE=", "s:AAQhAAAAChssAREiMwM="};
  EXPECT_EQ(commands(cube, 4), sent);
  EXPECT_TRUE(client.is_in(rf_address(0x112233)));
  EXPECT_TRUE(client.topology.detached.is_in(rf_address(0x112233)));

  EXPECT_EQ(client.detach_device(rf_address(0x112233), s_response), 0);
  EXPECT_EQ(uploaded(commands(cube, 5)),
            "room 1 Living 0A1B2C\n"
            "device eco_button 445566 Eco 0\n"
            "device radiator_thermostat 0A1B2C Heater 1\n");
  EXPECT_FALSE(client.is_in(rf_address(0x112233)));
  EXPECT_EQ(client.get_number_of_devices(room_id(1)), 1);
  EXPECT_TRUE(client.topology.detached.is_in(rf_address(0x112233)));
}

TEST_F(TopologySimulatorTest, DeletingARoomInOneCallMasterLast) {
  cube_simulator_process cube(dir_, scenario(living_room));
  auto& client = connect(cube, 3);
  EXPECT_EQ(client.delete_room(room_id(1), s_command | s_response), 4);
  const auto lines = commands(cube, 8);
  const std::vector<std::string> radio(lines.begin(), lines.begin() + 7);
  const std::vector<std::string> expected = {
      // The wall thermostat (number 2) first: it leaves and unlinks from the master.
      "z:1E,G,01", "s:AAQjAAAAESIzAAE=", "s:AAAhAAAAESIzAQobLAE=", "s:AAQhAAAAChssAREiMwM=",
      // Then the master, which has no partner left in the room.
      "z:1E,G,01", "s:AAQjAAAAChssAAE=", "t:02,1,ESIzChss"};
  EXPECT_EQ(radio, expected);
  EXPECT_EQ(uploaded(lines), "device eco_button 445566 Eco 0\n");
  EXPECT_EQ(client.get_number_of_rooms(), 0);
  EXPECT_EQ(client.get_number_of_devices(), 1);
}

std::string living_block() {
  return std::string("V\x02", 2) + octet(1) + octet(1) + octet(6) + "Living" +
         address_octets(0x0A1B2C) + octet(2) + octet(1) + address_octets(0x0A1B2C) + "KEQ0000001" +
         octet(6) + "Heater" + octet(1) + octet(3) + address_octets(0x112233) + "KEQ0000002" +
         octet(4) + "Wall" + octet(1) + octet(1);
}

TEST_F(TopologySimulatorTest, ResetGroupsAndLinksEveryDeviceOfARoom) {
  cube_simulator_process cube(
      dir_, scenario(R"({"greeting": ["H", "M"], "rules": ACKS, "rooms": [], "devices": [
    {"type": "eco_button", "address": "445566", "serial": "KEQ0000003", "name": "Eco", "room": 0}]})"));
  auto& client = connect(cube, 1);
  client.topology.detached.add(rf_address(0x778899),
                               client.topology.devices.get(containers::position{1}));
  EXPECT_EQ(client.reset_metadata(living_block()), 6);
  const auto lines = commands(cube, 9);
  const std::vector<std::string> radio(lines.begin(), lines.begin() + 8);
  const std::vector<std::string> expected = {
      "z:1E,G,01", "s:AAAgAAAAESIzAQobLAE=", "s:AAAgAAAAChssAREiMwM=", "s:AAAiAAAAChssAAE=",
      "z:1E,G,01", "s:AAQgAAAAChssAREiMwM=", "s:AAAgAAAAESIzAQobLAE=", "s:AAAiAAAAESIzAAE="};
  EXPECT_EQ(radio, expected);
  EXPECT_EQ(uploaded(lines),
            "room 1 Living 0A1B2C\n"
            "device radiator_thermostat 0A1B2C Heater 1\n"
            "device wall_thermostat 112233 Wall 1\n");
  EXPECT_EQ(client.get_number_of_devices(), 2);
  EXPECT_FALSE(client.is_in(rf_address(0x445566)));
  EXPECT_TRUE(client.topology.detached.is_in(rf_address(0x778899)));
}

// A cube or a device of unknown kind in a room has no link partners: it is grouped and
// ungrouped like any device, and never fails the walk halfway.
TEST_F(TopologySimulatorTest, DevicesWithoutPartnersAreGroupedWithoutLinks) {
  cube_simulator_process cube(
      dir_, scenario(R"({"greeting": ["H", "M"], "rules": ACKS, "rooms": [], "devices": []})"));
  auto& client = connect(cube, 0);
  const std::string data =
      std::string("V\x02", 2) + octet(1) + octet(1) + octet(1) + "R" + address_octets(0x0A1B2C) +
      octet(2) + octet(1) + address_octets(0x0A1B2C) + "KEQ0000001" + octet(1) + "H" + octet(1) +
      octet(6) + address_octets(0x112233) + "KEQ0000002" + octet(1) + "U" + octet(1);
  EXPECT_EQ(client.reset_metadata(data), 2);
  EXPECT_EQ(client.delete_room(room_id(1), s_command), 2);
  const auto lines = commands(cube, 10);
  const std::vector<std::string> expected = {"z:1E,G,01", "s:AAAiAAAAChssAAE=", "z:1E,G,01",
                                             "s:AAAiAAAAESIzAAE="};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
  const std::vector<std::string> deleting = {"z:1E,G,01", "s:AAQjAAAAESIzAAE=", "z:1E,G,01",
                                             "s:AAQjAAAAChssAAE=", "t:02,1,ESIzChss"};
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), deleting);
}

TEST_F(TopologySimulatorTest, FailedResetLeavesAnEmptyModelAndSendsNothing) {
  cube_simulator_process cube(dir_, scenario(living_room));
  auto& client = connect(cube, 3);
  const std::string block = living_block();
  try {
    client.reset_metadata(block.substr(0, block.size() - 12));  // the second device is cut
    ADD_FAILURE() << "no failure";
  } catch (const errors::data_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Invalid metadata, ")) << e.what();
  }
  EXPECT_EQ(client.get_number_of_devices(), 0);
  EXPECT_EQ(client.get_number_of_rooms(), 0);
  EXPECT_EQ(client.roomless, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(commands(cube, 0).empty());
}

}  // namespace

// The greeting of a cube as the simulator sends it (H, M in several chunks, C per device, L)
// through the real socket server, the metadata upload checked by python decoding what the
// simulator received, and malformed metadata and unknown addresses on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "replies_probe.hpp"
#include "simulator_fixture.hpp"

namespace {

using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using test_support::cube_simulator_process;
using test_support::replies_probe;
using test_support::wait_for;

class SimulatorRepliesTest : public test_support::simulator_fixture {
protected:
  // The fixture's client_ handle keeps the probe alive, so the reference holds until TearDown or
  // the next connect().
  replies_probe& connect(cube_simulator_process& cube) {
    return connect_to(cube, new replies_probe(server_, 65536, 2000, 2048));
  }

  // Looks for `text` anywhere within a trace, so callers can leave out the parts that vary.
  bool has_trace(const std::string& text) {
    const auto traces = factory_.traces();
    return std::any_of(traces.begin(), traces.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }
};

// Thirty devices with long names make a block of more than 1900 octets: two M chunks.
std::string big_house() {
  // The tests rely on what follows from i: the address ends in i as hexadecimal, the serial number
  // in i as two decimals, the room is i % 4 and the temperature 2x.5 with x = i % 10. Device 17 is
  // thus 1A0011 with KEQ0000017, in room 1.
  std::ostringstream devices;
  for (int i = 1; i <= 30; ++i) {
    char address[8];
    std::snprintf(address, sizeof address, "1A00%02X", i);
    const char* type = i % 3 == 0   ? "wall_thermostat"
                       : i % 3 == 1 ? "radiator_thermostat"
                                    : "shutter_contact";
    devices << (i > 1 ? "," : "") << R"({"type": ")" << type << R"(", "address": ")" << address
            << R"(", "serial": "KEQ00000)" << (i < 10 ? "0" : "") << i << R"(", "name": "Device )"
            << i << " " << std::string(60, 'x') << R"(", "room": )" << (i % 4)
            << R"(, "status": {"temperature": 2)" << (i % 10) << R"(.5, "set": 21.0, "valve": )"
            << i << R"(}, "config": {"comfort": 22.5}})";
  }
  return R"({"cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
             "duty": 50},
    "rooms": [{"id": 1, "name": "Living", "master": "1A0001"},
              {"id": 2, "name": "Kitchen", "master": "1A0002"},
              {"id": 3, "name": "Bath", "master": "0"}],
    "devices": [)" +
         devices.str() + R"(,
      {"type": "radiator_thermostat", "address": "0F0F0F", "serial": "KEQ9999999",
       "name": "Ghost", "hidden": true}],
    "split": [700, 3, 1100], "split_pause": 0.001})";
}

TEST_F(SimulatorRepliesTest, GreetingFillsTheModelWithNamesParametersAndStatus) {
  cube_simulator_process cube(dir_, big_house());
  auto& client = connect(cube);
  // 15 means that the four lowest ready bits are all set. The statuses are counted as well,
  // because the checks below read the data of single devices.
  ASSERT_TRUE(wait_for([&] {
    return client.ready().bits() == 15 && client.statuses().size() >= 30;
  })) << client.ready().bits();
  EXPECT_EQ(client.get_serial_no(), "KEQ0523864");
  EXPECT_EQ(client.get_rf_address(), rf_address(0x0A0B0C));
  EXPECT_EQ(client.get_version(), "1.1.3");
  EXPECT_EQ(client.get_duty(), ratio::from_count(512));
  // The scenario sets no clock, so the difference is only bounded, in both directions.
  EXPECT_LE(std::chrono::abs(client.get_clock_difference()), duration(2min));
  EXPECT_TRUE(client.is_configured());

  EXPECT_EQ(client.get_number_of_rooms(), 3);
  EXPECT_EQ(client.get_room_name(room_id(2)), "Kitchen");
  EXPECT_EQ(client.get_room_rf_address(room_id(1)), rf_address(0x1A0001));
  EXPECT_EQ(client.get_number_of_devices(), 30);
  // Devices 1, 5, 9 and so on up to 29 have i % 4 == 1, which makes eight. Device 4 has remainder
  // 0 and so belongs to no room.
  EXPECT_EQ(client.get_number_of_devices(room_id(1)), 8);
  EXPECT_EQ(client.get_device_name(rf_address(0x1A0007)), "Device 7 " + std::string(60, 'x'));
  EXPECT_EQ(client.get_device_room(rf_address(0x1A0004)), no_room);
  EXPECT_EQ(client.get_device_serial_no(rf_address(0x1A0011)), "KEQ0000017");

  const auto radiator = client.get_device_parameters(rf_address(0x1A0007));
  EXPECT_EQ(radiator.thermostat().comfort, centigrade(22.5));
  // The scenario configures only the comfort temperature; the schedule expected here is a single
  // point that holds 17.0 until midnight.
  const set_point whole_day[] = {{24h, centigrade(17.0)}};
  EXPECT_EQ(radiator.thermostat().schedule[week_day::we], day_schedule(whole_day));
  // Device 7: 20 + 7 % 10 + 0.5 gives 27.5, and its valve value 7 is read as 0.07.
  const auto status = client.get_device_data(rf_address(0x1A0007));
  EXPECT_EQ(status.thermostat().temperature, centigrade(27.5));
  EXPECT_EQ(status.radiator().valve_position, ratio(0.07));
  EXPECT_EQ(client.get_device_data(rf_address(0x1A0003)).thermostat().temperature,
            centigrade(23.5));

  // The device left out of the metadata: its configuration is offered as detached, its
  // status reported as faulty.
  const auto updates = client.updates();
  EXPECT_TRUE(std::any_of(updates.begin(), updates.end(), [](const update_data& u) {
    return u.kind_of == update_type::detached_device_update && u.address == rf_address(0x0F0F0F) &&
           u.serial_no == to_serial("KEQ9999999");
  }));
  // Compares the whole list, so none of the thirty known devices may be reported as faulty.
  EXPECT_EQ(client.faulty(), std::vector<rf_address>{rf_address(0x0F0F0F)});
  EXPECT_TRUE(has_trace("Faulty device 0F0F0F, data length 11, orphaned"));
  EXPECT_TRUE(factory_.errors().empty());
}

TEST_F(SimulatorRepliesTest, UploadedBlockDescribesTheModel) {
  cube_simulator_process cube(dir_, big_house());
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.ready().has(got_l); }));
  // Taken before the upload, as the reference for what python puts together from the received
  // lines.
  const std::string block = client.get_metadata();
  client.set_metadata();
  // Every chunk is acknowledged.
  ASSERT_TRUE(wait_for([&] {
    std::size_t lines = 0;
    // The comparison adds 0 or 1. Exactly two lines are awaited, since a block of this size fills
    // two chunks.
    for (const auto& line : cube.record()) lines += line.rfind("m:", 0) == 0;
    return lines == 2;
  }));
  std::string lines;
  for (const auto& line : cube.record()) {
    if (line.rfind("m:", 0) == 0) lines += line + "\n";
  }
  // The block is binary, so the script writes it through sys.stdout.buffer; print would treat it
  // as text.
  const std::string decoded = test_support::python(dir_, R"(
import sys, json
sys.path.insert(0, ")" VARMORA_TEST_SUPPORT_DIR R"(")
import cube_protocol as p
lines = sys.stdin.read().split()
block = p.uploaded_block(lines)
sys.stdout.buffer.write(block)
)",
                                                   lines);
  EXPECT_EQ(decoded, block);
  const std::string summary = test_support::python(dir_, R"(
import sys, json
sys.path.insert(0, ")" VARMORA_TEST_SUPPORT_DIR R"(")
import cube_protocol as p
model = p.decode_metadata(p.uploaded_block(sys.stdin.read().split()))
print(len(model["rooms"]), len(model["devices"]), model["rooms"][1]["name"],
      model["devices"][0]["address"], model["devices"][0]["room"], model["devices"][-1]["name"][:9])
)",
                                                   lines);
  // The upload follows the model's order, by room with room 0 first, not the scenario's. The first
  // device is therefore number 4 (4 % 4 == 0) and the last is number 27, the highest with
  // remainder 3.
  EXPECT_EQ(summary, "3 30 Kitchen 1A0004 0 Device 27\n");
  EXPECT_TRUE(factory_.errors().empty());
}

TEST_F(SimulatorRepliesTest, MalformedMetadataOnTheWireEmptiesTheModel) {
  // The greeting is spelled out: a good M, then a literal one that breaks off inside its first
  // room, then L. The wait for L below ensures that both M replies have been handled.
  cube_simulator_process cube(dir_, R"({
    "cube": {"serial": "KEQ0523864", "address": "0A0B0C"},
    "devices": [{"type": "shutter_contact", "address": "0C3D4E", "serial": "KEQ0000003",
                 "name": "Window"}],
    "greeting": ["H", "M", "M:00,01,VgIBAQ==", "L"]})");
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.ready().has(got_l); }));
  EXPECT_TRUE(
      has_trace("Malconfigured cube: Invalid M-response, missing room name length (room 1)"));
  // The failed reply leaves no devices, not even those of the good M before it. The status that L
  // then brings for 0C3D4E has no known device and counts as faulty.
  EXPECT_EQ(client.get_number_of_devices(), 0);
  EXPECT_EQ(client.faulty(), std::vector<rf_address>{rf_address(0x0C3D4E)});
  // The connection goes on: a later reply is still decoded.
  cube.command("send M:");
  ASSERT_TRUE(wait_for([&] { return has_trace("Cube 0A0B0C KEQ0523864 is not configured"); }));
  // One block in two chunks, numbered 00 and 01 of 02, which must go out in this order. The device
  // is known once they have been joined, hence the wait.
  cube.command("send M:00,02,VgIAAQ==");
  cube.command("send M:01,02,BAw9TktFUTAwMDAwMDMGV2luZG93AAE=");
  ASSERT_TRUE(wait_for([&] { return client.is_in(rf_address(0x0C3D4E)); }));
  EXPECT_EQ(client.get_device_name(rf_address(0x0C3D4E)), "Window");
  EXPECT_TRUE(factory_.errors().empty());
}

TEST_F(SimulatorRepliesTest, BrokenDeviceListStopsTheConnection) {
  cube_simulator_process cube(dir_, R"({"greeting": ["H", "M", "L:CwobLAASGAAoAA=="]})");
  auto& client = connect(cube);
  // Unlike malformed metadata, a device list of the wrong length ends the connection. Waiting for
  // that first lets the trace and the error be checked afterwards.
  ASSERT_TRUE(wait_for([&] { return client.disconnections() == 1; }));
  EXPECT_TRUE(has_trace("Error parsing L-response "));
  // An ASSERT, because the next line indexes the first error.
  ASSERT_EQ(factory_.errors().size(), 1u);
  EXPECT_NE(factory_.errors()[0].find("Invalid L-response, wrong data length"), std::string::npos);
}

}  // namespace

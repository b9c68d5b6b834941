// The topology snapshot read from a metadata block: what is kept, what is dropped silently,
// the failures of cut blocks, and snapshots as independent values.
#include <gtest/gtest.h>

#include <memory>

#include "sockets/connection_state_machine/elv_max_cube_client/topology.hpp"
#include "test_text.hpp"

namespace {

using test_support::device_record;
using test_support::octet;
using test_support::room_record;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace sockets::connection_state_machine::elv_max_cube_client::topology;

// Builders of block parts, one character per octet.
std::string header() {
  // The letter V and version 2 form a complete block by themselves: counts may be absent, but a
  // count that is present must be followed by its records.
  return std::string("V\x02", 2);
}

// Only a data_error gives its bare message. Any other exception gets a prefix, so a failure of the
// wrong type does not match the table even if its text does.
std::string failure(const std::string& block) {
  try {
    (void)get_topology(block);
  } catch (const errors::data_error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other failure> ") + e.what();
  }
  return "<no failure>";
}

TEST(Topology, EmptyAndDroppedRecords) {
  EXPECT_EQ(get_topology(header()), topology_data{});
  // Two rooms and no device count: rooms without devices are dropped.
  EXPECT_EQ(get_topology(header() + octet(2) + room_record(1, "A", 0) + room_record(2, "B", 0)),
            topology_data{});

  // Each record tests one rule: ids 3 and 1 are out of order, the second 3 is a duplicate, 0 is no
  // real room, 9 is not among the rooms, and 7 is not a known kind.
  const std::string block =
      header() + octet(4) + room_record(3, "Kitchen", 0x0A0003) + room_record(1, "Hall", 0) +
      room_record(3, "Other", 0x0B0B0B) + room_record(0, "Nowhere", 0) + octet(6) +
      device_record(1, 0x0A0003, "KEQ0000003", "Heater", 3) +
      device_record(3, 0x0A0001, "KEQ0000001", "Wall", 1) +
      device_record(4, 0x0A0009, "KEQ0000009", "Lost", 9) +
      device_record(5, 0x0A0005, "KEQ0000005", "Eco", 0) +
      device_record(7, 0x0A0007, "KEQ0000007", "Odd", 3) +
      device_record(2, 0x0A0002, "KEQ0000002", "", 0) + "trailing octets are ignored";
  const topology_data snapshot = get_topology(block);
  // The fatal check comes first because the lines below index into the list. Of four room records
  // two remain, sorted by id, so Hall comes before Kitchen.
  ASSERT_EQ(snapshot.rooms_count(), 2u);
  EXPECT_EQ(snapshot.rooms[0].id, room_id(1));
  EXPECT_EQ(snapshot.rooms[0].name, "Hall");
  ASSERT_EQ(snapshot.rooms[0].count(), 1u);
  EXPECT_EQ(snapshot.rooms[0].devices[0].kind_of, device_type::wall_thermostat);
  EXPECT_EQ(snapshot.rooms[1].id, room_id(3));
  EXPECT_EQ(snapshot.rooms[1].name, "Kitchen");  // the first record of id 3
  EXPECT_EQ(snapshot.rooms[1].master, rf_address(0x0A0003));
  ASSERT_EQ(snapshot.rooms[1].count(), 2u);
  EXPECT_EQ(snapshot.rooms[1].devices[0].name, "Heater");
  // An unknown kind does not fail the block; the device stays in its room with its other fields
  // intact.
  EXPECT_EQ(snapshot.rooms[1].devices[1].kind_of, device_type::unknown);  // kind octet 7
  EXPECT_EQ(snapshot.rooms[1].devices[1].room, room_id(3));
  // The device of room 9 is gone; the room-0 record did not capture the roomless devices.
  ASSERT_EQ(snapshot.devices_count(), 2u);
  // `devices` holds just the devices with room 0, in block order, and devices_count() leaves out
  // those inside rooms.
  EXPECT_EQ(snapshot.devices[0].name, "Eco");
  EXPECT_EQ(to_string(snapshot.devices[0].serial_no), "KEQ0000005");
  EXPECT_EQ(snapshot.devices[0].address, rf_address(0x0A0005));
  EXPECT_EQ(snapshot.devices[1].kind_of, device_type::radiator_thermostat_plus);
  // A name of length 0 is valid and the room octet after it is still read correctly.
  EXPECT_EQ(snapshot.devices[1].length(), 0u);
}

TEST(Topology, InterleavedDevicesKeepTheirOrderPerRoom) {
  // Rooms are sorted by id but devices are not sorted by room in the block: b1, a1, b2, a2 must be
  // split into a1, a2 for room 1 and b1, b2 for room 2.
  const std::string block =
      header() + octet(2) + room_record(2, "B", 0) + room_record(1, "A", 0) + octet(4) +
      device_record(1, 1, "S000000001", "b1", 2) + device_record(1, 2, "S000000002", "a1", 1) +
      device_record(4, 3, "S000000003", "b2", 2) + device_record(4, 4, "S000000004", "a2", 1);
  const topology_data snapshot = get_topology(block);
  ASSERT_EQ(snapshot.rooms_count(), 2u);
  EXPECT_EQ(snapshot.rooms[0].devices[0].name, "a1");
  EXPECT_EQ(snapshot.rooms[0].devices[1].name, "a2");
  EXPECT_EQ(snapshot.rooms[1].devices[0].name, "b1");
  EXPECT_EQ(snapshot.rooms[1].devices[1].name, "b2");
}

TEST(Topology, CutBlocksFail) {
  const std::string one_room = header() + octet(1) + room_record(1, "Room", 0x010203);
  // 22 octets: type 1, address 3, serial 10, name length 1, name 6, room 1. The cuts below follow
  // from that: 10 octets end inside the serial, 14 just before the name length, 17 after "He", and
  // 21 before the room.
  const std::string heater = device_record(1, 0x0A0001, "KEQ0000001", "Heater", 1);
  // The count promises one device, so ending here is already a failure, unlike a block that ends
  // before the count.
  const std::string with_devices = one_room + octet(1);
  struct {
    std::string block;
    std::string message;
  } const cases[] = {
      {"", "malformed data header"},
      {"V", "malformed data header"},
      {"V\x01", "malformed data header"},
      {header() + octet(2) + room_record(1, "A", 0), "missing room ID (room 2)"},
      {header() + octet(1) + octet(1), "missing room name length (room 1)"},
      {header() + octet(1) + octet(1) + octet(5) + "Room", "wrong name length (room 1)"},
      {header() + octet(1) + octet(1) + octet(1) + "R" + octet(1),
       "Invalid response, missing device RF address"},
      {with_devices, "Invalid response, missing device type"},
      {with_devices + octet(1) + octet(0x0A), "Invalid response, missing device RF address"},
      {with_devices + heater.substr(0, 10), "missing device serial number (device 1)"},
      {with_devices + heater.substr(0, 14), "missing device name length (device 1)"},
      {with_devices + heater.substr(0, 17), "wrong name length (device 1)"},
      {with_devices + heater.substr(0, heater.size() - 1), "missing room ID (device 1)"},
      {one_room + octet(2) + heater, "Invalid response, missing device type"},
  };
  // Record numbers in the messages start at 1. Address and device type failures carry no number,
  // and a room's cut master address is reported as a device RF address as well.
  for (const auto& c : cases) EXPECT_EQ(failure(c.block), c.message) << c.message;
}

TEST(Topology, CopiesAreIndependent) {
  const std::string block = header() + octet(1) + room_record(1, "A", 0) + octet(2) +
                            device_record(1, 1, "S000000001", "x", 1) +
                            device_record(5, 2, "S000000002", "y", 0);
  // The original lives on the heap so that it can be destroyed before the copy is examined.
  // Storage shared between the two would show the changed name or be gone by then.
  auto original = std::make_unique<topology_data>(get_topology(block));
  const topology_data copy = *original;
  original->rooms[0].devices[0].name = "changed";
  original.reset();
  ASSERT_EQ(copy.rooms_count(), 1u);
  EXPECT_EQ(copy.rooms[0].devices[0].name, "x");
  EXPECT_EQ(copy.devices[0].name, "y");
}

}  // namespace

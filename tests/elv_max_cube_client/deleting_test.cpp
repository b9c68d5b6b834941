// Device ordering, deleting and detaching without a network: the model comes from an M reply
// fed to the client, and what the client writes is read back from its output buffer. Radio
// command sequences are checked line by line against the cube simulator in
// simulator_topology_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "client_fixture.hpp"
#include "test_text.hpp"
#include "textora/base64.hpp"

namespace {

using test_support::failure;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using test_support::client_probe;

// Republishes sort_unchecked under public access, so a test can call the ordering by itself and
// compare its result without deleting anything.
class topology_probe : public client_probe {
public:
  using client_probe::client_probe;
  using elv_max_cube_client::sort_unchecked;
};

// Shares its name with the helper test_support::room_record, which is why block() calls that one
// with its namespace. The master is a plain address and need not belong to a device in the list.
struct room_record {
  int id;
  std::string name;
  std::uint32_t master;
};
struct device_record {
  device_type kind;
  std::uint32_t rf;
  // 0 means the device is in no room.
  int room;
};
// Builds the metadata that make() feeds to the client. Devices are named D1, D2 and so on in list
// order. The serial keeps only the last digit of the count, so it stays ten characters long, but
// an eleventh device would repeat the serial of the first.
std::string block(const std::vector<room_record>& rooms,
                  const std::vector<device_record>& devices) {
  std::vector<std::string> room_records, device_records;
  for (const auto& r : rooms) {
    room_records.push_back(test_support::room_record(r.id, r.name, r.master));
  }
  int serial = 0;
  for (const auto& d : devices) {
    const std::string name = "D" + std::to_string(++serial);
    device_records.push_back(test_support::device_record(
        static_cast<int>(d.kind), d.rf, "KEQ000000" + std::to_string(serial % 10), name, d.room));
  }
  return test_support::metadata_block(room_records, device_records);
}

rf_address a(std::uint32_t value) {
  return rf_address(value);
}

class DeletingTest : public test_support::client_fixture {
protected:
  // Gives each test a client whose model comes from one complete M reply, here part 00 of 01.
  // Feeding it leaves the output buffer empty, so a later drain() shows only what the tested call
  // wrote.
  topology_probe& make(const std::string& metadata) {
    auto& client = attach(new topology_probe(server_));
    client.feed("M:00,01," + textora::base64::to_base64(metadata) + "\r\n");
    return client;
  }
};

// Room 1: numbers 1 (master), 2, 3; room 2: numbers 1, 2 (master: number 2).
const std::string two_rooms = block({{1, "A", 0x000101}, {2, "B", 0x000202}},
                                    {{device_type::radiator_thermostat, 0x000101, 1},
                                     {device_type::radiator_thermostat, 0x000102, 1},
                                     {device_type::shutter_contact, 0x000103, 1},
                                     {device_type::radiator_thermostat, 0x000201, 2},
                                     {device_type::wall_thermostat, 0x000202, 2}});

// Addresses the model doesn't know come first, then the rooms in turn. Within a room the device
// numbers go down and the master closes the room: room 1 gives 000103, 000102, then its master
// 000101.
TEST_F(DeletingTest, OrderingRoomByRoomMasterLast) {
  auto& client = make(two_rooms);
  const rf_address_array expected = {a(0x0F0000), a(0x000103), a(0x000102),
                                     a(0x000101), a(0x000201), a(0x000202)};
  rf_address_array input = {a(0x000201), a(0x000102), a(0x0F0000),
                            a(0x000101), a(0x000202), a(0x000103)};
  // next_permutation stops at the highest order, so only a sorted start takes the loop through all
  // 720 orders of the six addresses.
  std::sort(input.begin(), input.end());
  do {
    ASSERT_EQ(client.sort_unchecked(input), expected);
  } while (std::next_permutation(input.begin(), input.end()));
  EXPECT_TRUE(client.sort_unchecked({}).empty());
  // Unknown addresses come out ascending, and a repeated one is kept once.
  EXPECT_EQ(client.sort_unchecked({a(0x0F0002), a(0x0F0002), a(0x0F0001)}),
            (rf_address_array{a(0x0F0001), a(0x0F0002)}));
}

// Master 000102 is number 2 of four, so it has to be taken out of the descending run and put after
// 000101. Room 2 names a master that is not among its devices, so nothing is held back and its
// order is plainly descending. Known devices without a room precede both rooms, also descending.
TEST_F(DeletingTest, OrderingWithAMiddleMasterAStrayMasterAndRoomlessDevices) {
  auto& client = make(block({{1, "A", 0x000102}, {2, "B", 0x0E0E0E}},
                            {{device_type::radiator_thermostat, 0x000101, 1},
                             {device_type::radiator_thermostat, 0x000102, 1},
                             {device_type::radiator_thermostat, 0x000103, 1},
                             {device_type::radiator_thermostat, 0x000104, 1},
                             {device_type::radiator_thermostat, 0x000201, 2},
                             {device_type::radiator_thermostat, 0x000202, 2},
                             {device_type::eco_button, 0x000901, 0},
                             {device_type::eco_button, 0x000902, 0}}));
  EXPECT_EQ(client.sort_unchecked({a(0x000101), a(0x000902), a(0x000102), a(0x000201), a(0x000103),
                                   a(0x000104), a(0x000202), a(0x000901)}),
            (rf_address_array{a(0x000902), a(0x000901), a(0x000104), a(0x000103), a(0x000101),
                              a(0x000102), a(0x000202), a(0x000201)}));
}

TEST_F(DeletingTest, DetachingRenumbersTheRoomAndClearsItsMaster) {
  auto& client = make(block({{1, "A", 0x000102}}, {{device_type::radiator_thermostat, 0x000101, 1},
                                                   {device_type::radiator_thermostat, 0x000102, 1},
                                                   {device_type::radiator_thermostat, 0x000103, 1},
                                                   {device_type::eco_button, 0x000901, 0}}));
  // With s_response alone the metadata upload is the first thing written, with no radio command
  // ahead of it.
  EXPECT_EQ(client.detach_device(a(0x000102), s_response), 0);
  const std::string upload = client.drain();
  EXPECT_EQ(upload.rfind("m:00,", 0), 0u) << upload;
  EXPECT_EQ(client.get_number_of_devices(room_id(1)), 2);
  EXPECT_EQ(client.get_room_rf_address(room_id(1)), rf_address());
  // Number 3 has moved down to number 2, the place of the removed device.
  EXPECT_EQ(client.get_device_rf_address(client.get_device(room_id(1), device_number(2))),
            a(0x000103));
  // Positions after the removed device fall by one and the address map follows them.
  // (The device in no room has the key (0, 1) and so the first position.)
  EXPECT_EQ(client.get_device(a(0x000901)), device_index(1));
  // The order was 000901, 000101, 000102, 000103, so this device moves from position 4 to 3.
  EXPECT_EQ(client.get_device(a(0x000103)), device_index(3));
  EXPECT_FALSE(client.is_in(a(0x000102)));
  EXPECT_TRUE(client.topology.detached.is_in(a(0x000102)));
  // The names uploaded are those of the model as it is now.
  EXPECT_EQ(upload, [&] {
    // Uploading again from the changed model must give the same text. An upload built before the
    // removal would still contain 000102 and differ.
    client.set_metadata();
    return client.drain();
  }());
}

// Deleting lowers the count of roomless devices and moves 000902 from position 2 to 1. Unlike
// detaching, it leaves no entry in the detached set.
TEST_F(DeletingTest, DeletingARoomlessDeviceRenumbersTheOthers) {
  auto& client = make(block(
      {}, {{device_type::eco_button, 0x000901, 0}, {device_type::shutter_contact, 0x000902, 0}}));
  EXPECT_EQ(client.roomless, 2);
  EXPECT_EQ(client.delete_device(a(0x000901), s_response), 0);
  EXPECT_EQ(client.roomless, 1);
  EXPECT_EQ(client.get_number_of_devices(), 1);
  EXPECT_EQ(client.get_device(a(0x000902)), device_index(1));
  EXPECT_FALSE(client.topology.detached.is_in(a(0x000901)));
}

// An empty mode has neither s_command nor s_response, so nothing is written and the model keeps
// its five devices. Detaching still enters the address in the detached set, although the device
// stays in the model.
TEST_F(DeletingTest, ModeZeroChecksButChangesNothingExceptTheDetachedEntry) {
  auto& client = make(two_rooms);
  EXPECT_EQ(client.delete_({a(0x000101), a(0x000201)}, setting_mode{}), 0);
  EXPECT_EQ(client.detach_device(a(0x000103), setting_mode{}), 0);
  EXPECT_EQ(client.drain(), "");
  EXPECT_EQ(client.get_number_of_devices(), 5);
  EXPECT_TRUE(client.is_in(a(0x000103)));
  EXPECT_TRUE(client.topology.detached.is_in(a(0x000103)));
}

// The buffer is not drained between the refused calls, so the single check for empty output after
// them covers every one.
TEST_F(DeletingTest, RefusalsComeBeforeAnythingIsSentOrChanged) {
  auto& client = make(block({{1, "A", 0x000101}}, {{device_type::radiator_thermostat, 0x000101, 1},
                                                   {device_type::eco_button, 0x000901, 0}}));
  EXPECT_EQ(failure<errors::end_error>([&] { client.detach_device(a(0x0F0000), s_command); }),
            "There is no device 0F0000");
  EXPECT_EQ(failure<errors::status_error>([&] { client.detach_device(a(0x000901), s_command); }),
            "The 000901 is not located in any room");
  EXPECT_EQ(failure<errors::end_error>([&] { client.delete_device(a(0x0F0000), s_command); }),
            "No device 0F0000 known");
  EXPECT_EQ(failure<errors::end_error>([&] { client.delete_room(room_id(7), s_command); }),
            "No such room");
  // A position past the only room raises constraint_error, whereas an unknown room identifier
  // raises end_error.
  EXPECT_THROW(client.delete_room(room_index(2), s_command), errors::constraint_error);
  // A hundred distinct addresses cannot be counted in the delete line's two digits.
  rf_address_array many;
  for (std::uint32_t i = 0; i < 100; ++i) many.push_back(a(0x0F0000 + i));
  // A known device is in the refused list too, so a removal made before the count was checked
  // would show in the number of devices.
  many.push_back(a(0x000101));
  EXPECT_EQ(
      failure<errors::constraint_error>([&] { client.delete_(many, s_command | s_response); }),
      "More than 99 devices to delete");
  EXPECT_EQ(client.drain(), "");
  EXPECT_EQ(client.get_number_of_devices(), 2);
  EXPECT_TRUE(client.topology.detached.is_empty());
  // Repeated addresses count once: 99 distinct ones fit.
  many.resize(99);
  // The resize also drops 000101, leaving 0F0000 to 0F0062. Repeating the first gives 100 entries
  // but 99 distinct addresses.
  many.push_back(many.front());
  EXPECT_EQ(client.delete_(many, s_command), 0);
  // Every address here starts with byte 0F, whose top six bits are 3, which is D in base64.
  EXPECT_EQ(client.drain().substr(0, 8), "t:99,1,D");
}

TEST_F(DeletingTest, UnknownAddressesOnlyGoIntoTheDeleteLine) {
  auto& client = make(two_rooms);
  // An empty list still writes a delete line, with count 00 and no address text.
  EXPECT_EQ(client.delete_({}, s_command), 0);
  EXPECT_EQ(client.drain(), "t:00,1,\r\n");
  EXPECT_EQ(client.delete_({a(0x0A1B2C), a(0x112233), a(0x0A1B2C)}, s_command), 0);
  // Three entries hold two distinct addresses, hence 02. Each address is three bytes and so
  // exactly four base64 characters: 0A1B2C gives Chss and 112233 gives ESIz.
  EXPECT_EQ(client.drain(), "t:02,1,ChssESIz\r\n");
  // Without s_command no delete line is written, but the metadata is uploaded even though the
  // address matches no device.
  EXPECT_EQ(client.delete_({a(0x0A1B2C)}, s_response), 0);
  EXPECT_EQ(client.drain().rfind("m:00,", 0), 0u);
  EXPECT_EQ(client.get_number_of_devices(), 5);
}

}  // namespace

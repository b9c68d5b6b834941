// The readers of the stored orders: whole orders or nothing, never a part.
#include <gtest/gtest.h>

#include "vmr_rooms_list.hpp"

namespace {

using vmr_rooms_list::rf_address;
using vmr_rooms_list::rf_address_array;
using vmr_rooms_list::room_id;
using vmr_rooms_list::device_type;

// One bad entry empties the whole result, even when the entries before it were good. Hex digits
// may be of either case, and blanks are accepted around the first entry. The largest address has
// six digits, so 1000000 is one too many.
TEST(StoredOrders, GatewayOrderIsReadWholeOrNotAtAll) {
  const struct {
    const char* text;
    rf_address_array expected;
  } cases[] = {
      {"", {}},
      {"0A0B0C", {rf_address(0x0A0B0C)}},
      {"0A0B0C,123456", {rf_address(0x0A0B0C), rf_address(0x123456)}},
      {"  0a0b0c ,123456", {rf_address(0x0A0B0C), rf_address(0x123456)}},
      {"0A0B0C, 123456", {}},     // a blank after a comma voids the order
      {"0A0B0C,XYZ", {}},         // a malformed entry
      {"0A0B0C,1000000", {}},     // out of range
      {"0A0B0C,", {}},            // an empty last entry
      {"0A0B0C;123456", {rf_address(0x0A0B0C)}},  // past the last entry nothing is examined
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmr_rooms_list::read_cubes_order(c.text), c.expected) << c.text;
  }
}

// "@" starts a decimal room number and "!" a hexadecimal eco button address, and entries keep
// their stored order. Room entries carry the unknown device type, which is what tells them from
// eco buttons.
TEST(StoredOrders, RoomsOrderGivesRoomsAndEcoButtons) {
  const auto order = vmr_rooms_list::read_rooms_order("@2!0A0B0D@1");
  // Stops the test here on a wrong size, since the lines below index the entries.
  ASSERT_EQ(order.size(), 3U);
  EXPECT_EQ(order[0]->kind_of, device_type::unknown);
  EXPECT_EQ(order[0]->room, room_id(2));
  EXPECT_EQ(order[1]->kind_of, device_type::eco_button);
  EXPECT_EQ(order[1]->parameters.address, rf_address(0x0A0B0D));
  EXPECT_EQ(order[2]->room, room_id(1));

  // Only the validity of the entries is checked, so the reader may return no entries or only empty
  // ones. "@1x@2" shows that an error also voids the room read before it; "@256" and "!1000000"
  // are each one past the largest value.
  for (const char* bad : {"", "x@1", "@1x@2", "@256", "!1000000", "@", "!!"}) {
    const auto read = vmr_rooms_list::read_rooms_order(bad);
    bool any_valid = false;
    for (const auto& item : read) any_valid |= item.is_valid();
    EXPECT_FALSE(any_valid) << bad;
  }
  // A marker at the very end is not read: its entry stays empty, the others hold.
  const auto trailing = vmr_rooms_list::read_rooms_order("@3@");
  ASSERT_EQ(trailing.size(), 2U);
  EXPECT_TRUE(trailing[0].is_valid());
  EXPECT_FALSE(trailing[1].is_valid());
}

// Here, unlike with the gateway order, an empty text and a malformed one can be told apart: the
// first gives a valid item with an empty list, the second an invalid item.
TEST(StoredOrders, RoomDeviceOrder) {
  const auto item = vmr_rooms_list::read_room_order("0A0001,0A0002");
  // Must hold before the item is dereferenced below.
  ASSERT_TRUE(item.is_valid());
  EXPECT_EQ(item->list, (rf_address_array{rf_address(0x0A0001), rf_address(0x0A0002)}));
  const auto empty = vmr_rooms_list::read_room_order("");
  ASSERT_TRUE(empty.is_valid());
  EXPECT_TRUE(empty->list.empty());
  EXPECT_FALSE(vmr_rooms_list::read_room_order("0A0001,,").is_valid());
  EXPECT_FALSE(vmr_rooms_list::read_room_order("0A0001,G").is_valid());
}

// Addresses are padded to six uppercase hex digits, so 0xAB becomes 0000AB, while room numbers are
// plain decimal. These strings find stored orders again, so a changed format would lose them. The
// old key has no gateway in it, so equal room numbers of two gateways share one key.
TEST(StoredOrders, KeysNameTheGatewayAndTheRoom) {
  EXPECT_EQ(vmr_rooms_list::rooms_order_key(rf_address(0xAB)), "Rooms_order_of_0000AB");
  EXPECT_EQ(vmr_rooms_list::room_order_key(rf_address(0x0A0B0C), room_id(12)), "Room_0A0B0C.12");
  EXPECT_EQ(vmr_rooms_list::room_order_old_key(room_id(12)), "Room_12");
}

// guess_type matches the whole text and its case. The "wall-mounted thermostat" that
// guess_from_length gives for 12 is therefore not a text guess_type knows: it answers unknown.
TEST(Kinds, TextsAndGuesses) {
  EXPECT_EQ(vmr_rooms_list::guess_type("wall thermostat"), device_type::wall_thermostat);
  EXPECT_EQ(vmr_rooms_list::guess_type("eco button"), device_type::eco_button);
  EXPECT_EQ(vmr_rooms_list::guess_type("Wall thermostat"), device_type::unknown);
  EXPECT_EQ(vmr_rooms_list::guess_type("wall-mounted thermostat"), device_type::unknown);
  EXPECT_EQ(vmr_rooms_list::guess_from_length(6), "shutter contact or eco button");
  EXPECT_EQ(vmr_rooms_list::guess_from_length(11), "radiator thermostat");
  EXPECT_EQ(vmr_rooms_list::guess_from_length(12), "wall-mounted thermostat");
  EXPECT_EQ(vmr_rooms_list::guess_from_length(7), "unknown");
  EXPECT_EQ(vmr_rooms_list::where("Find_Cube"), " in VMR_Rooms_List.Find_Cube");
}

}  // namespace

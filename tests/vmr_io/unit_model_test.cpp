// The model's texts and conversions, the guard and the value types.
#include <gtest/gtest.h>

#include "vmr_io.hpp"

namespace {

namespace elv = vmr_io::elv;
using vmr_io::rf_address;
using vmr_io::shortcut_mode;
using vmr_io::store_mode;

// Taking int lets a case mix characters and numbers without narrowing errors in the braces; each
// value keeps its low 8 bits.
std::vector<std::uint8_t> octets(std::initializer_list<int> values) {
  std::vector<std::uint8_t> result;
  for (const int value : values) result.push_back(static_cast<std::uint8_t>(value));
  return result;
}

// Octets 32 to 126 stand for themselves and the rest become % and two uppercase hexadecimal
// digits. The percent sign is escaped as well, so a literal "%0D" in the data cannot be mistaken
// for a carriage return.
TEST(Texts, OctetImage) {
  const struct {
    std::vector<std::uint8_t> data;
    const char* text;
  } cases[] = {
      {{}, ""},
      {octets({'L', ':', 13, 10}), "L:%0D%0A"},
      {octets({37}), "%25"},
      {octets({255}), "%FF"},
      {octets({36}), "$"},
      {octets({9, 32, 126, 127, 0}), "%09 ~%7F%00"},
  };
  for (const auto& item : cases) EXPECT_EQ(vmr_io::to_string(item.data), item.text);
}

TEST(Texts, WhereJoinsWithoutSeparator) {
  EXPECT_EQ(vmr_io::where("Service (Trace_Request)"), " in VMR_IO.Service (Trace_Request)");
}

// The names of modes 1 to 8 must convert back to the same mode. Matching is exact in case and
// blanks, and any other text gives unchanged_shortcut instead of an exception.
TEST(Texts, ShortcutModeNames) {
  EXPECT_EQ(vmr_io::to_string(shortcut_mode::automatic_with_temperature_shortcut), "Automatic+");
  EXPECT_EQ(vmr_io::to_string(shortcut_mode::unchanged_shortcut), "\xE2\x80\x93");
  for (int mode = 1; mode <= 8; ++mode) {
    const auto value = static_cast<shortcut_mode>(mode);
    EXPECT_EQ(vmr_io::from_string(vmr_io::to_string(value)), value);
  }
  for (const char* text : {"automatic", "", "\xE2\x80\x93", "Manual "}) {
    EXPECT_EQ(vmr_io::from_string(text), shortcut_mode::unchanged_shortcut) << text;
  }
}

// Surrounding blanks are ignored, and text that is no address of at most 24 bits gives 0:
// "1000000" is one past FFFFFF. A caller therefore cannot tell bad text from an empty one or from
// address 0.
TEST(Texts, AddressValues) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {{"1A2B3C", 0x1A2B3C}, {"00000A", 10}, {"", 0},      {"G1", 0},
               {"-1", 0},            {"1000000", 0}, {" 0A0B0C ", 0x0A0B0C}};
  for (const auto& item : cases) EXPECT_EQ(vmr_io::value(item.text).value(), item.value) << item.text;
}

TEST(Texts, AddressListImages) {
  EXPECT_EQ(vmr_io::image(elv::rf_address_array{}), "<nothing>");
  EXPECT_EQ(vmr_io::image(elv::rf_address_array{rf_address(0x012345)}), "012345");
  EXPECT_EQ(vmr_io::image(elv::rf_address_array{rf_address(0x012345), rf_address(0x123456)}),
            "012345,123456");
  elv::rf_address_array many;
  for (std::uint32_t index = 1; index <= 147; ++index) many.push_back(rf_address(index));
  const std::string text = vmr_io::image(many);
  // 146 addresses with their separators take 1021 characters; the next separator fits, the
  // address after it does not.
  EXPECT_EQ(text.size(), 146 * 7 - 1 + 1 + 3);
  // Hexadecimal 92 is 146, the last address that fits; the dots stand where 000093 would have
  // come.
  EXPECT_TRUE(text.ends_with("000092,...")) << text.substr(text.size() - 20);
  // The map is filled with the higher address first, yet the text is in ascending order.
  vmr_io::rf_address_maps map{{rf_address(0x200), elv::device_type::cube},
                              {rf_address(0x100), elv::device_type::cube}};
  EXPECT_EQ(vmr_io::image(map), "000100,000200");
}

TEST(Texts, StoreStepsAndTheirTexts) {
  EXPECT_EQ(vmr_io::image(store_mode::store_valve), "storing thermostat valve parameters");
  // The counter is static so that the lambda needs no capture; a capturing one could not be turned
  // into a function pointer by the unary plus below.
  static int calls = 0;
  const auto yes = [] {
    ++calls;
    return true;
  };
  EXPECT_EQ(vmr_io::next(store_mode::store_parameters, true, true, false, +yes),
            store_mode::store_schedule);
  // The arguments are those of the call before except for the predicate, which alone turns the
  // next step into store_stop.
  EXPECT_EQ(vmr_io::next(store_mode::store_parameters, true, true, false, &vmr_io::never),
            store_mode::store_stop);
  calls = 0;
  EXPECT_EQ(vmr_io::next(store_mode::store_start, false, false, false, +yes),
            store_mode::store_stop);
  // With no flag set there is nothing to ask about, so the predicate must not be called.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(vmr_io::next(store_mode::store_valve, false, false, true, +yes),
            store_mode::store_valve);
  EXPECT_EQ(vmr_io::next(store_mode::store_schedule, true, false, true, +yes),
            store_mode::store_valve);
  EXPECT_EQ(vmr_io::next(store_mode::store_stop, true, true, true, +yes), store_mode::store_stop);
}

// The advice begins at 922 of 1024, the first count to reach 90 percent (921 is 89.94). It starts
// with a full stop because it is meant to follow other text directly, and it does not vary with
// the ratio.
TEST(Texts, DutyCycleAdvice) {
  EXPECT_EQ(vmr_io::note(elv::ratio::from_count(921)), "");
  const std::string advice = vmr_io::note(elv::ratio::from_count(922));
  EXPECT_EQ(advice.size(), 114u);
  EXPECT_TRUE(advice.starts_with(". The cube has exhausted"));
  EXPECT_EQ(vmr_io::note(elv::ratio::from_count(1024)), advice);
}

// no_io counts the blockers alive in the whole process, and is_free asks whether the one passed is
// alone. With two alive the inner is not free; once its scope ends, the outer is again. A blocker
// left over from another test would fail the first line.
TEST(Model, GuardsCountAndFreeOnlyTheirOwn) {
  EXPECT_EQ(vmr_io::no_io.load(), 0);
  {
    vmr_io::io_blocker outer;
    EXPECT_TRUE(vmr_io::is_free(outer));
    {
      vmr_io::io_blocker inner;
      EXPECT_FALSE(vmr_io::is_free(inner));
    }
    EXPECT_TRUE(vmr_io::is_free(outer));
  }
  EXPECT_EQ(vmr_io::no_io.load(), 0);
}

// A gateway's NTP list goes to the GTK thread as a message copied on the gateway's thread;
// the copy that crosses must share no body with the list the gateway's side goes on to drop,
// whose count of sharers is no atomic one.
TEST(Model, AnNtpListMessageSharesNothingWithWhatItWasMadeFrom) {
  const elv::servers_list::set list = elv::create_list("a.example, b.example");
  const vmr_io::ntp_update_message made(rf_address(0x0A0B0C), list);
  const vmr_io::ntp_update_message sent(made);  // the copy the router queues
  // A count of 0 means a body with no other sharer, not an empty list, as the size of 2 below
  // shows. All three are checked after both copies were made, since sharing would raise the count
  // on either side.
  EXPECT_EQ(list.use_count(), 0);
  EXPECT_EQ(made.list.use_count(), 0);
  EXPECT_EQ(sent.list.use_count(), 0);
  ASSERT_EQ(sent.list.get_size(), 2);
  EXPECT_EQ(sent.list.get(containers::position{1}), "a.example");
  EXPECT_EQ(sent.list.get(containers::position{2}), "b.example");
}

TEST(Model, ShortcutTargetsOrderByCubeThenThermostat) {
  vmr_io::shortcut_maps map;
  map[{rf_address(2), rf_address(1)}] = {};
  map[{rf_address(1), rf_address(9)}] = {};
  map[{rf_address(1), rf_address(3)}] = {};
  std::vector<std::uint32_t> order;
  // Cube and thermostat are packed into one decimal number, cube 1 with thermostat 9 giving 109;
  // this stays unambiguous for thermostats below 100.
  for (const auto& [target, action] : map) order.push_back(target.cube.value() * 100 + target.thermostat.value());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{103, 109, 201}));
  vmr_io::shortcut_action a{shortcut_mode::eco_shortcut};
  vmr_io::shortcut_action b{shortcut_mode::eco_shortcut};
  b.manual_temperature = elv::centigrade(20.0);  // not a field of this mode
  EXPECT_EQ(a, b);
  // The temperatures are left as they were: the same difference that was ignored in eco mode now
  // makes the actions unequal.
  a.mode = b.mode = shortcut_mode::manual_shortcut;
  EXPECT_FALSE(a == b);
}

TEST(Model, CubeListOrdersByAddressText) {
  vmr_io::cube_list list;
  elv::cube_descriptor nine;
  nine.address = sockets::server::to_addr("10.0.0.9");
  elv::cube_descriptor ten;
  ten.address = sockets::server::to_addr("10.0.0.10");
  list[nine] = {};
  list[ten] = {};
  EXPECT_EQ(sockets::server::image(list.begin()->first.address), "10.0.0.10");
}

// The room is part of what makes a snapshot distinct: the same parameters added for no room and
// for "Kitchen" stay two entries, and an empty room name is a valid one.
TEST(Model, ParameterSnapshotsOfDevicesInNoRoom) {
  vmr_io::device_parameters_data_sets set;
  elv::device_parameters parameters(elv::device_type::eco_button, 4);
  vmr_io::add(set, parameters, "");
  vmr_io::add(set, parameters, "Kitchen");
  ASSERT_EQ(set.size(), 2u);
  std::set<std::string> rooms;
  for (const auto& item : set) rooms.insert(item->room);
  EXPECT_EQ(rooms, (std::set<std::string>{"", "Kitchen"}));
}

}  // namespace

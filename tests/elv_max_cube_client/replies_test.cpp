// The cube's replies without a network: configuration (C), device list (L) and metadata (M)
// replies, the metadata block with its readable text and upload, the configuration queries
// and the clock of the hello reply under several time zones. Lines are fed to the client
// directly and what it writes is read back from its output buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "client_fixture.hpp"
#include "replies_probe.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"
#include "test_helpers.hpp"
#include "test_text.hpp"
#include "textora/utf8.hpp"

namespace {

using test_support::address_octets;
using test_support::device_record;
using test_support::failure;
using test_support::metadata_block;
using test_support::octets;
using test_support::room_record;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using test_support::replies_probe;

// An eco button in no room, room 1 "Living" (master 0A1B2C) with a radiator thermostat and a
// wall thermostat, room 2 "Bath" with a shutter contact: in the order of the device keys.
const std::string house =
    metadata_block({room_record(1, "Living", 0x0A1B2C), room_record(2, "Bath", 0)},
                   {device_record(5, 0x0D4E5F, "KEQ0000004", "Eco", 0),
                    device_record(1, 0x0A1B2C, "KEQ0000001", "Heater", 1),
                    device_record(3, 0x0B2C3D, "KEQ0000002", "Wall", 1),
                    device_record(4, 0x0C3D4E, "KEQ0000003", "Window", 2)});

const std::string hello = "H:KEQ0523864,0a0b0c,0113,00000000,477719c0,00,32,0d0c09,1404,03,0000";

class RepliesTest : public test_support::client_fixture {
protected:
  replies_probe& make(std::int64_t output_size = 2000, std::size_t secondary_size = 2048) {
    return attach(new replies_probe(server_, 65536, output_size, secondary_size));
  }

  // A client that knows the house.
  replies_probe& make_house() {
    auto& client = make();
    EXPECT_EQ(client.metadata_reply(house), "");
    return client;
  }

  std::vector<std::string> traces_ending(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& t : factory_.traces()) {
      const auto at = t.find(prefix);
      if (at != std::string::npos) found.push_back(t.substr(at));
    }
    return found;
  }

  test_support::temp_dir dir_;
};

// ------------------------------------------------------------------------- C reply

TEST_F(RepliesTest, ConfigurationOfAKnownAndOfADetachedShutterContact) {
  const std::string line = "C:0a1b2c,EQobLAQBEAFBQkMxMjM0NTY3";
  auto& known = make();
  ASSERT_EQ(
      known.metadata_reply(metadata_block({}, {device_record(4, 0x0A1B2C, "ABC1234567", "W", 0)})),
      "");
  ASSERT_EQ(known.reply(line), "");
  EXPECT_TRUE(known.ready().has(got_c));
  EXPECT_TRUE(known.has_device_configuration(rf_address(0x0A1B2C)));
  update_data expected(update_type::device_parameters_update);
  expected.device = device_type::shutter_contact;
  expected.address = rf_address(0x0A1B2C);
  EXPECT_EQ(known.updates().back(), expected);

  auto& stranger = make();
  ASSERT_EQ(stranger.reply(line), "");
  update_data detached(update_type::detached_device_update);
  detached.device = device_type::shutter_contact;
  detached.address = rf_address(0x0A1B2C);
  detached.serial_no = to_serial("ABC1234567");
  ASSERT_EQ(stranger.updates().size(), 1u);
  EXPECT_EQ(stranger.updates()[0], detached);
  EXPECT_FALSE(stranger.ready().has(got_c));
  EXPECT_EQ(stranger.get_number_of_devices(), 0);
}

TEST_F(RepliesTest, MalformedConfigurationRepliesFail) {
  // A cube's own block: 18 octets, type cube.
  const std::string cube_block =
      octets({17}) + address_octets(0x0A0B0C) + octets({0, 0, 0, 0}) + "KEQ0523864";
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"C:0a1b2c,EQobLAQBEAFBQkMxMjM0NTY=", "Invalid C-response, wrong length 17 received 17"},
      {"C:0a1b2c," + textora::base64::to_base64(octets({16}) + std::string(16, 'x')),
       "Invalid C-response, wrong length 16 < 17"},
      {"C:xyz,EQobLAQBEAFBQkMxMjM0NTY3", "Invalid C-response, missing radio frequency address"},
      {"C:1000000,EQobLAQBEAFBQkMxMjM0NTY3", "Invalid C-response, missing radio frequency address"},
      {"C:0a1b2c", "Invalid response, missing comma (,)"},
      {"C:0a1b2c,", "Invalid C-response, missing length field"},
      {"C:0a1b2c,EQob\nLAQB", "Non-Base64 character '\\n'"},
      {"C:", ""},
      {"C:0a0b0c," + textora::base64::to_base64(cube_block), ""},
  };
  for (const auto& c : cases) {
    auto& client = make_house();
    const auto before = client.updates().size();
    EXPECT_EQ(client.reply(c.line), c.message) << c.line;
    EXPECT_EQ(client.updates().size(), before) << c.line;
    EXPECT_FALSE(client.ready().has(got_c));
  }
}

TEST_F(RepliesTest, ConfigurationOfTheWrongKindChangesNothing) {
  auto& client = make_house();
  // A wall thermostat's block for the radiator thermostat's address.
  std::string body = address_octets(0x0A1B2C) + octets({3, 1, 0, 0}) + "KEQ0000001" +
                     std::string(4 + 182 + 2, '\x28');
  const std::string line =
      "C:0a1b2c," + textora::base64::to_base64(octets({static_cast<int>(body.size())}) + body);
  EXPECT_EQ(client.reply(line),
            "Invalid C-response, wrong device type WALL_THERMOSTAT, expected RADIATOR_THERMOSTAT");
  EXPECT_FALSE(client.has_device_configuration(rf_address(0x0A1B2C)));
}

// The configuration lines of python's protocol tables decode into the parameters.
TEST_F(RepliesTest, RadiatorAndWallThermostatParameters) {
  const std::string lines = test_support::python(dir_, R"(
import sys
sys.path.insert(0, ")" VARMORA_TEST_SUPPORT_DIR R"(")
import cube_protocol as p
print(p.configuration_line({"type": "radiator_thermostat", "address": "0A1B2C", "room": 1,
  "serial": "KEQ0000001", "config": {"comfort": 21.5, "eco": 16.5, "max": 30.5, "min": 4.5,
  "offset": -1.5, "window_open": 12.0, "window_minutes": 15, "boost_octet": 0xE5,
  "decalcification_octet": 0x0C, "max_valve_octet": 0xFF, "valve_offset_octet": 0,
  "schedule": {"sa": [(17.0, "06:00"), (17.0, "24:00")], "mo": [(21.0, "08:00"),
  (17.0, "22:00"), (17.0, "22:00"), (19.5, "24:00")]}}}))
print(p.configuration_line({"type": "wall_thermostat", "address": "0B2C3D", "room": 1,
  "serial": "KEQ0000002", "config": {"comfort": 22.0, "offset": 2.0, "window_open": 10.0,
  "schedule": {"tu": [(18.0, "24:00")]}}}))
)");
  const auto newline = lines.find('\n');
  const std::string radiator_line = lines.substr(0, newline);
  const std::string wall_line = lines.substr(newline + 1, lines.size() - newline - 2);
  auto& client = make_house();
  ASSERT_EQ(client.reply(radiator_line), "");
  ASSERT_EQ(client.reply(wall_line), "");
  EXPECT_TRUE(client.ready().has(got_c));

  const auto radiator = client.get_device_parameters(rf_address(0x0A1B2C));
  const auto& t = radiator.thermostat();
  EXPECT_EQ(t.comfort, centigrade(21.5));
  EXPECT_EQ(t.eco, centigrade(16.5));
  EXPECT_EQ(t.max, centigrade(30.5));
  EXPECT_EQ(t.min, centigrade(4.5));
  EXPECT_EQ(t.offset, centigrade(-1.5));
  EXPECT_EQ(t.window_open, centigrade(12.0));
  const auto& r = radiator.radiator();
  EXPECT_EQ(r.window_time, duration(15min));
  EXPECT_EQ(r.boost_time, duration(60min));
  EXPECT_EQ(r.boost_valve, ratio(0.25));
  EXPECT_EQ(r.decalcification, (week_time{week_day::sa, 12h}));
  EXPECT_EQ(r.max_valve, ratio::from_count(1024));
  EXPECT_EQ(r.valve_offset, ratio::from_count(0));
  const set_point saturday[] = {{6h, centigrade(17.0)}, {24h, centigrade(17.0)}};
  EXPECT_EQ(t.schedule[week_day::sa], day_schedule(saturday));
  // Equal end times before the last point stay; only the run ending with the last collapses.
  const set_point monday[] = {{8h, centigrade(21.0)},
                              {22h, centigrade(17.0)},
                              {22h, centigrade(17.0)},
                              {24h, centigrade(19.5)}};
  EXPECT_EQ(t.schedule[week_day::mo], day_schedule(monday));
  const set_point whole_day[] = {{24h, centigrade(17.0)}};
  EXPECT_EQ(t.schedule[week_day::su], day_schedule(whole_day));

  const auto wall = client.get_device_parameters(rf_address(0x0B2C3D));
  EXPECT_EQ(wall.thermostat().comfort, centigrade(22.0));
  EXPECT_EQ(wall.thermostat().offset, centigrade(2.0));
  EXPECT_EQ(wall.thermostat().window_open, centigrade(10.0));
  const set_point tuesday[] = {{24h, centigrade(18.0)}};
  EXPECT_EQ(wall.thermostat().schedule[week_day::tu], day_schedule(tuesday));
  EXPECT_FALSE(wall.has_radiator());

  // The configuration is complete once the hello has come and the shutter contact is known.
  EXPECT_FALSE(client.is_configured());
  ASSERT_EQ(client.reply(hello), "");
  EXPECT_FALSE(client.is_configured());
  const std::string shutter = address_octets(0x0C3D4E) + octets({4, 2, 0, 0}) + "KEQ0000003";
  ASSERT_EQ(client.reply("C:0c3d4e," + textora::base64::to_base64(octets({17}) + shutter)), "");
  EXPECT_TRUE(client.is_configured());
}

// A C reply for the house's radiator thermostat 0A1B2C with chosen boost, decalcification and
// day words (the same words every day).
std::string radiator(int boost, int decalcification, std::initializer_list<int> saturday) {
  std::string body = address_octets(0x0A1B2C) + octets({1, 1, 0, 0}) + "KEQ0000001";
  body += octets({42, 34, 61, 9, 7, 24, 3, boost, decalcification, 0xFF, 0});
  std::string day;
  for (int word : saturday) day += octets({word >> 8, word & 0xFF});
  while (day.size() < 26) day += day.substr(day.size() - 2);
  body += day;
  for (int d = 1; d < 7; ++d) body += day;
  return "C:0a1b2c," + textora::base64::to_base64(octets({static_cast<int>(body.size())}) + body);
}

TEST_F(RepliesTest, WeekProgramWordsAndSettingOctets) {
  auto& client = make_house();
  ASSERT_EQ(client.reply(radiator(0x45, 0x0C, {0x4448, 0x4520})), "");
  auto p = client.get_device_parameters(rf_address(0x0A1B2C));
  EXPECT_EQ(p.radiator().boost_time, duration(10min));
  EXPECT_EQ(p.radiator().boost_valve, ratio(0.25));
  EXPECT_EQ(p.radiator().window_time, duration(15min));
  EXPECT_EQ(p.thermostat().offset, centigrade(0.0));
  const set_point two[] = {{6h, centigrade(17.0)}, {24h, centigrade(17.0)}};
  EXPECT_EQ(p.thermostat().schedule[week_day::sa], day_schedule(two));

  ASSERT_EQ(client.reply(radiator(0x45, 0x0C, {0x4521})), "");
  p = client.get_device_parameters(rf_address(0x0A1B2C));
  const set_point capped[] = {{24h, centigrade(17.0)}};
  EXPECT_EQ(p.thermostat().schedule[week_day::fr], day_schedule(capped));

  EXPECT_NE(client.reply(radiator(0x55, 0x0C, {0x4520})), "");  // 21 steps of 5 %
  EXPECT_NE(client.reply(radiator(0x45, 0x19, {0x4520})), "");  // hour 25
}

TEST_F(RepliesTest, AWeekProgramIsEmptyUntilAConfigurationReplyBringsOne) {
  auto& client = make_house();
  // Known from the metadata block only: both thermostats read seven empty days.
  const auto before = client.get_device_parameters(rf_address(0x0A1B2C));
  for (const std::uint32_t address : {0x0A1B2C, 0x0B2C3D}) {
    const auto p = client.get_device_parameters(rf_address(address));
    for (int day = 0; day < 7; ++day) {
      EXPECT_EQ(p.thermostat().schedule[static_cast<week_day>(day)].length(), 0u) << day;
    }
    EXPECT_EQ(p.thermostat().schedule, week_schedule{});
  }

  ASSERT_EQ(client.reply(radiator(0x45, 0x0C, {0x4448, 0x4520})), "");
  const set_point two[] = {{6h, centigrade(17.0)}, {24h, centigrade(17.0)}};
  auto after = client.get_device_parameters(rf_address(0x0A1B2C));
  EXPECT_EQ(after.thermostat().schedule[week_day::we], day_schedule(two));
  // The copy taken before the reply keeps its empty days; the wall thermostat has none yet.
  EXPECT_EQ(before.thermostat().schedule, week_schedule{});
  EXPECT_EQ(client.get_device_parameters(rf_address(0x0B2C3D)).thermostat().schedule,
            week_schedule{});
  // Changing a copy changes neither the model nor another copy.
  auto other = after;
  after.thermostat().schedule[week_day::we] = day_schedule();
  EXPECT_EQ(other.thermostat().schedule[week_day::we], day_schedule(two));
  EXPECT_EQ(client.get_device_parameters(rf_address(0x0A1B2C)).thermostat().schedule[week_day::we],
            day_schedule(two));
}

TEST_F(RepliesTest, ShortThermostatBlocksFailWithoutReadingBeyondThem) {
  auto& client = make_house();
  const std::string head = address_octets(0x0A1B2C) + octets({1, 1, 0, 0}) + "KEQ0000001";
  auto line = [](const std::string& body, const char* address = "0a1b2c") {
    return std::string("C:") + address + "," +
           textora::base64::to_base64(octets({static_cast<int>(body.size())}) + body);
  };
  EXPECT_EQ(client.reply(line(head + std::string(7, '\x20'))), "Invalid C-response, schedule");
  EXPECT_EQ(client.reply(line(head + std::string(5, '\x20'))),
            "Invalid response, missing temperature");
  EXPECT_EQ(client.reply(line(head + std::string(6, '\x20'))),
            "Invalid response, missing duration");
  EXPECT_EQ(client.reply(line(head + std::string(209 - 17, '\x20'))),
            "Invalid C-response, schedule");
  const std::string wall = address_octets(0x0B2C3D) + octets({3, 1, 0, 0}) + "KEQ0000002";
  EXPECT_NE(client.reply(line(wall + std::string(4 + 100, '\x20'), "0b2c3d")), "");
  EXPECT_EQ(client.reply(line(wall + std::string(4 + 182 + 1, '\x20'), "0b2c3d")),
            "Invalid response, missing temperature");
  EXPECT_FALSE(client.has_device_configuration(rf_address(0x0A1B2C)));
  EXPECT_FALSE(client.ready().has(got_c));
}

TEST_F(RepliesTest, FailingApplicationCallbackDoesNotDisturbTheNextReply) {
  auto& client = make_house();
  client.fail_updates = true;
  const std::string shutter = address_octets(0x0C3D4E) + octets({4, 2, 0, 0}) + "KEQ0000003";
  const std::string line = "C:0c3d4e," + textora::base64::to_base64(octets({17}) + shutter);
  EXPECT_EQ(client.reply(line), "");
  EXPECT_EQ(client.reply(line), "");
  EXPECT_TRUE(client.has_device_configuration(rf_address(0x0C3D4E)));
}

// ------------------------------------------------------------------------- L reply

TEST_F(RepliesTest, DeviceListOfARadiatorAndAWallThermostat) {
  auto& client = make_house();
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(client.reply("L:CwobLAASGAAoANMADAssPQASGQCqAAAABA=="), "");
  ASSERT_EQ(client.statuses().size(), 2u);
  const auto radiator = client.get_device_data(rf_address(0x0A1B2C));
  EXPECT_EQ(client.statuses()[0], radiator);
  EXPECT_TRUE(radiator.initialized);
  EXPECT_FALSE(radiator.error);
  EXPECT_TRUE(radiator.gateway_known);
  EXPECT_TRUE(radiator.dst);
  EXPECT_EQ(radiator.mode, operating_mode::automatic);
  EXPECT_EQ(radiator.radiator().valve_position, ratio::from_count(0));
  EXPECT_EQ(radiator.thermostat().set_temperature, centigrade(20.0));
  EXPECT_EQ(radiator.thermostat().new_temperature, centigrade(20.0));
  EXPECT_EQ(radiator.thermostat().temperature, centigrade(21.1));
  EXPECT_EQ(radiator.radiator().latest_temperature, centigrade(21.1));
  EXPECT_GE(radiator.radiator().received_at, before);

  const auto wall = client.statuses()[1];
  EXPECT_EQ(wall.address, rf_address(0x0B2C3D));
  EXPECT_EQ(wall.mode, operating_mode::manual);
  EXPECT_EQ(wall.thermostat().set_temperature, centigrade(21.0));
  EXPECT_EQ(wall.thermostat().temperature, centigrade(26.0));
  EXPECT_TRUE(client.ready().has(got_l));
  EXPECT_TRUE(client.has_device_data(rf_address(0x0B2C3D)));
  EXPECT_FALSE(client.has_device_data(rf_address(0x0C3D4E)));
}

TEST_F(RepliesTest, MeasuredTemperatureIsTheWholeNineBitValue) {
  // Radiator blocks: mode bits in flags 2, then the two temperature octets.
  auto list = [](int flags2, int high, int low) {
    return "L:" + textora::base64::to_base64(octets({11}) + address_octets(0x0A1B2C) +
                                             octets({0, 0x12, flags2, 0, 0x28, high, low, 0}));
  };
  const struct {
    int flags2, high, low;
    centigrade temperature, latest;
  } cases[] = {
      {0x18, 0x00, 0xD3, centigrade(21.1), centigrade(21.1)},
      {0x1A, 0x00, 0xD3, no_temperature, centigrade(21.1)},    // vacation: kept
      {0x18, 0x00, 0x00, no_temperature, centigrade(21.1)},    // nothing measured
      {0x19, 0x01, 0x00, centigrade(25.6), centigrade(25.6)},  // 256 tenths is a reading
      {0x18, 0x01, 0xFF, centigrade(51.1), centigrade(51.1)},
      {0x1B, 0x01, 0x2C, no_temperature, centigrade(51.1)},  // boost: kept
  };
  auto& client = make_house();
  for (const auto& c : cases) {
    ASSERT_EQ(client.reply(list(c.flags2, c.high, c.low)), "");
    const auto data = client.get_device_data(rf_address(0x0A1B2C));
    EXPECT_EQ(data.thermostat().temperature, c.temperature) << c.flags2 << " " << c.low;
    EXPECT_EQ(data.radiator().latest_temperature, c.latest) << c.flags2 << " " << c.low;
  }
}

TEST_F(RepliesTest, ShutterContactOpenAndUnknownDevicesReportedAsFaulty) {
  auto& client = make_house();
  ASSERT_EQ(client.reply("L:Bgw9TgASEg=="), "");
  const auto contact = client.get_device_data(rf_address(0x0C3D4E));
  EXPECT_TRUE(contact.open());
  EXPECT_EQ(contact.mode, operating_mode::vacation);

  // An unknown address between two known ones: reported, the next block still decoded.
  const std::string data = octets({6}) + address_octets(0x0C3D4E) + octets({0, 0x12, 0x10}) +
                           octets({6}) + address_octets(0x777777) + octets({0, 0x08, 0x10}) +
                           octets({6}) + address_octets(0x0D4E5F) + octets({0, 0x12, 0x10});
  ASSERT_EQ(client.reply("L:" + textora::base64::to_base64(data)), "");
  EXPECT_EQ(client.faulty(), std::vector<rf_address>{rf_address(0x777777)});
  EXPECT_EQ(traces_ending("Faulty device"),
            std::vector<std::string>{
                "Faulty device 777777, data length 6, error, uninitialized, orphaned"});
  EXPECT_EQ(client.statuses().back().address, rf_address(0x0D4E5F));
  EXPECT_EQ(client.statuses().size(), 3u);
  EXPECT_FALSE(client.is_in(rf_address(0x777777)));
}

TEST_F(RepliesTest, MalformedDeviceListsAreTracedAndFail) {
  {
    auto& client = make_house();
    EXPECT_EQ(client.reply("L:CwobLAASGAAoAA=="), "Invalid L-response, wrong data length");
    EXPECT_EQ(traces_ending("Error parsing"),
              std::vector<std::string>{"Error parsing L-response %0B%0A%1B,%00%12%18%00(%00 "
                                       "Pointer=2 Length=11 Next=1 (Invalid L-response, wrong "
                                       "data length)"});
    EXPECT_FALSE(client.ready().has(got_l));
  }
  {
    auto& client = make_house();
    const std::string data = octets({6}) + address_octets(0x0A1B2C) + octets({0, 0x12, 0x18});
    EXPECT_EQ(client.reply("L:" + textora::base64::to_base64(data)),
              "Invalid L-response, wrong radiator thermostat 0A1B2C data length 6, expected at "
              "least 11");
    EXPECT_FALSE(client.has_device_data(rf_address(0x0A1B2C)));
    EXPECT_EQ(traces_ending("Error parsing").back(),
              "Error parsing L-response  [ %06%0A%1B,%00%12 | %18 ]  (Invalid L-response, wrong "
              "radiator thermostat 0A1B2C data length 6, expected at least 11)");
  }
  {
    // A block too short for its own address and flags.
    auto& client = make_house();
    EXPECT_EQ(client.reply("L:" + textora::base64::to_base64(octets({2, 1, 2}))),
              "Invalid L-response, wrong data length");
  }
  {
    auto& client = make_house();
    EXPECT_EQ(client.reply("L:"), "");
    EXPECT_TRUE(client.ready().has(got_l));
    EXPECT_TRUE(client.statuses().empty());
  }
}

// A valve octet no thermostat sends spoils its own block only: that device keeps its last
// status, the trace says which block, and the devices around it are decoded as usual.
TEST_F(RepliesTest, AValveAbove100PercentLosesThatDeviceOnly) {
  const struct {
    int valve;
    bool kept;  // the radiator's block is taken
  } cases[] = {{100, true}, {101, false}, {150, false}, {255, false}};
  for (const auto& c : cases) {
    auto& client = make_house();
    const std::size_t traced_before = traces_ending("Error parsing").size();
    const std::string data =
        octets({6}) + address_octets(0x0C3D4E) + octets({0, 0x12, 0x10}) +
        octets({11}) + address_octets(0x0A1B2C) + octets({0, 0x12, 0x18, c.valve, 0x28, 0, 0xD3, 0}) +
        octets({12}) + address_octets(0x0B2C3D) + octets({0, 0x12, 0x19, 0, 0xAA, 0, 0, 0, 4});
    ASSERT_EQ(client.reply("L:" + textora::base64::to_base64(data)), "") << c.valve;
    std::vector<rf_address> decoded;
    for (const device_data& status : client.statuses()) decoded.push_back(status.address);
    std::vector<rf_address> expected{rf_address(0x0C3D4E), rf_address(0x0B2C3D)};
    if (c.kept) expected.insert(expected.begin() + 1, rf_address(0x0A1B2C));
    EXPECT_EQ(decoded, expected) << c.valve;
    EXPECT_EQ(client.has_device_data(rf_address(0x0A1B2C)), c.kept) << c.valve;
    EXPECT_EQ(client.get_device_data(rf_address(0x0B2C3D)).thermostat().temperature,
              centigrade(26.0));
    EXPECT_TRUE(client.ready().has(got_l));
    std::vector<std::string> traced = traces_ending("Error parsing");
    traced.erase(traced.begin(), traced.begin() + static_cast<std::ptrdiff_t>(traced_before));
    if (c.kept) {
      EXPECT_TRUE(traced.empty()) << traced.front();
      EXPECT_EQ(client.get_device_data(rf_address(0x0A1B2C)).radiator().valve_position,
                ratio::from_count(1024));
    } else {
      ASSERT_EQ(traced.size(), 1U) << c.valve;
      EXPECT_NE(traced[0].find("| %18"), std::string::npos) << traced[0];
      EXPECT_TRUE(traced[0].ends_with("(Invalid L-response, 0A1B2C valve position " +
                                      std::to_string(c.valve) + "% above 100%)"))
          << traced[0];
    }
  }
}

TEST_F(RepliesTest, EndErrorFromTheStatusCallbackEndsTheListQuietly) {
  auto& client = make_house();
  client.on_data = [](const device_data&) { throw errors::end_error("stop here"); };
  EXPECT_EQ(client.reply("L:CwobLAASGAAoANMADAssPQASGQCqAAAABA=="), "");
  EXPECT_EQ(client.statuses().size(), 1u);
  EXPECT_FALSE(client.ready().has(got_l));
  EXPECT_EQ(traces_ending("Error parsing").size(), 1u);
  // Any other failure of the callback is traced and ends the line.
  client.on_data = [](const device_data&) { throw errors::use_error("wrong"); };
  EXPECT_EQ(client.reply("L:CwobLAASGAAoANMADAssPQASGQCqAAAABA=="), "wrong");
  // The callbacks ran without the configuration lock: another thread may query meanwhile.
  client.on_data = [&](const device_data&) {
    std::thread([&] { (void)client.get_number_of_rooms(); }).join();
  };
  EXPECT_EQ(client.reply("L:CwobLAASGAAoANMADAssPQASGQCqAAAABA=="), "");
}

// ------------------------------------------------------------------------- metadata block

TEST_F(RepliesTest, MetadataBuildsTheModelAndEncodesItBack) {
  auto& client = make_house();
  EXPECT_TRUE(client.ready().has(got_m));
  EXPECT_EQ(client.updates().back().kind_of, update_type::topology_update);
  EXPECT_EQ(client.get_number_of_rooms(), 2);
  EXPECT_EQ(client.get_number_of_devices(), 4);
  EXPECT_EQ(client.get_room_name(room_id(1)), "Living");
  EXPECT_EQ(client.get_room_rf_address(room_index(1)), rf_address(0x0A1B2C));
  EXPECT_EQ(client.get_number_of_devices(room_id(1)), 2);
  EXPECT_EQ(client.get_device_name(rf_address(0x0B2C3D)), "Wall");
  EXPECT_EQ(client.get_device_serial_no(rf_address(0x0C3D4E)), "KEQ0000003");
  EXPECT_EQ(client.get_device_room(rf_address(0x0D4E5F)), no_room);
  EXPECT_EQ(client.get_device_type(device_index(1)), device_type::eco_button);
  // No room first, then room by room.
  EXPECT_EQ(client.get_device(rf_address(0x0D4E5F)), device_index(1));
  EXPECT_EQ(client.get_device(rf_address(0x0C3D4E)), device_index(4));
  EXPECT_EQ(client.get_device(no_room, device_number(1)), device_index(1));
  EXPECT_EQ(client.get_device(room_index(1), device_number(2)), device_index(3));
  EXPECT_EQ(client.get_metadata(), house);

  std::string buffer(house.size(), '\0');
  std::size_t pointer = 0;
  client.put(buffer, pointer);
  EXPECT_EQ(pointer, house.size());
  EXPECT_EQ(buffer, house);
  pointer = 1;
  EXPECT_EQ(failure<errors::layout_error>([&] { client.put(buffer, pointer); }).substr(0, 1) != "<",
            true);
  EXPECT_EQ(pointer, 1u);
  pointer = buffer.size() + 1;
  EXPECT_NE(failure<errors::layout_error>([&] { client.put(buffer, pointer); })[0], '<');
}

TEST_F(RepliesTest, MetadataEdgeForms) {
  {
    auto& client = make();
    EXPECT_EQ(client.get_metadata(), octets({'V', 2, 0, 0, 1}));
    EXPECT_EQ(textora::base64::to_base64(client.get_metadata()), "VgIAAAE=");
    ASSERT_EQ(client.metadata_reply("V" + octets({2})), "");
    EXPECT_TRUE(client.ready().has(got_m));
    EXPECT_EQ(client.get_number_of_rooms(), 0);
    EXPECT_EQ(image_metadata("V" + octets({2})), "");
  }
  {
    // Rooms but no device count; a device in room 0 and one in a room not in the block.
    auto& client = make();
    ASSERT_EQ(client.metadata_reply("V" + octets({2, 1}) + room_record(3, "Empty", 0)), "");
    EXPECT_EQ(client.get_number_of_rooms(), 1);
    EXPECT_EQ(client.get_number_of_devices(room_id(3)), 0);
    EXPECT_EQ(image_metadata("V" + octets({2, 1}) + room_record(3, "Empty", 0)),
              "Rooms=((Name=\"Empty\", Address=000000, ID=3)), Devices=()");
  }
  {
    auto& client = make();
    ASSERT_EQ(client.metadata_reply(metadata_block({room_record(1, "A", 0)},
                                                   {device_record(4, 1, "KEQ0000001", "x", 0),
                                                    device_record(4, 2, "KEQ0000002", "y", 9),
                                                    device_record(4, 3, "KEQ0000003", "z", 1)})),
              "");
    EXPECT_EQ(client.roomless, 2);
    EXPECT_EQ(client.get_device_room(rf_address(2)), no_room);
    EXPECT_EQ(client.get_device(no_room, device_number(2)), device_index(2));
    EXPECT_EQ(client.get_device_room(rf_address(3)), room_id(1));
  }
}

// Whether the text decodes as UTF-8 all through, by the text library's own decoder.
bool decodes(const std::string& text) {
  try {
    for (std::size_t pointer = 0; pointer < text.size();) {
      textora::utf8::utf8_code_point value = 0;
      textora::utf8::get(text, pointer, value);
      if (value >= 0xD800 && value <= 0xDFFF) return false;
    }
    return true;
  } catch (const errors::error&) {
    return false;
  }
}

TEST(NameText, EveryNameBecomesValidUtf8) {
  const struct {
    std::string octets;
    std::string text;
  } cases[] = {
      {"Living", "Living"},
      {"K\xFC" "che", "K\xC3\xBC" "che"},                  // Latin-1 ü
      {"K\xC3\xBC" "che", "K\xC3\xBC" "che"},             // UTF-8 kept
      {std::string("Ba\0th", 5), "Bath"},                   // NUL dropped
      {"\xC3", "\xC3\x83"},                               // a cut sequence
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                 // an overlong form
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},   // a surrogate
      {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},         // beyond the first plane
      {std::string(200, '\xE9'), ""},                     // longer than a length octet holds
  };
  for (const auto& item : cases) {
    const std::string text = name_text(item.octets);
    EXPECT_TRUE(decodes(text)) << testing::PrintToString(text);
    if (item.octets.size() == 200) {
      EXPECT_EQ(text, [] {
        std::string cut;
        for (int i = 0; i < 127; ++i) cut += "\xC3\xA9";
        return cut;
      }());
    } else {
      EXPECT_EQ(text, item.text) << testing::PrintToString(item.octets);
    }
  }
}

TEST_F(RepliesTest, NamesAreMadeValidUtf8AsTheyAreRead) {
  auto& client = make();
  ASSERT_EQ(client.metadata_reply(metadata_block(
                {room_record(1, "K\xFC" "che", 0)},
                {device_record(1, 0x0A0001, "KEQ0000001", std::string("Hei\0z", 5), 1)})),
            "");
  EXPECT_EQ(client.get_room_name(room_id(1)), "K\xC3\xBC" "che");
  EXPECT_EQ(client.get_device_name(rf_address(0x0A0001)), "Heiz");
}

TEST_F(RepliesTest, RoomsAreSharedByTheMapAndEachOfTheirDevices) {
  auto& client = make();
  ASSERT_EQ(client.metadata_reply(house), "");
  // A block handed in later adds a room and devices to the room the model already had.
  {
    topology_holder holder(client);
    client.set_from_metadata_unchecked(
        holder,
        metadata_block({room_record(3, "Hall", 0)},
                       {device_record(1, 0x0E0001, "KEQ0000005", "Hall 1", 3),
                        device_record(1, 0x0E0002, "KEQ0000006", "Living 2", 1),
                        device_record(1, 0x0E0003, "KEQ0000007", "Hall 2", 3)}),
        false);
  }
  auto& model = *client.topology.self;
  const struct {
    room_id id;
    std::int32_t devices;
  } rooms[] = {{room_id(1), 3}, {room_id(2), 1}, {room_id(3), 2}};
  for (const auto& room : rooms) {
    topology_holder holder(client);
    const auto* descriptor = model.rooms.at(containers::position{model.rooms.find(room.id)}).ptr();
    EXPECT_EQ(descriptor->count, room.devices);
    EXPECT_EQ(descriptor->use_count(), 1 + room.devices) << int{room.id.value()};
  }
  for (std::int32_t i = 1; i <= model.devices.get_size(); ++i) {
    EXPECT_EQ(model.devices.at(containers::position{i})->use_count(), 1);
  }
  clean_up(client, false);
  EXPECT_EQ(client.get_number_of_rooms(), 0);
}

TEST_F(RepliesTest, MalformedMetadataEmptiesTheModelAndIsTraced) {
  const std::string good_room = room_record(1, "A", 0);
  const struct {
    std::string data;
    std::string message;
  } cases[] = {
      {"W" + octets({2}), "malformed data header"},
      {"V", "malformed data header"},
      {"V" + octets({2, 2}) + good_room, "missing room ID (room 2)"},
      {"V" + octets({2, 2}) + good_room + octets({3}), "missing room name length (room 2)"},
      {"V" + octets({2, 1, 1, 9}) + "abc", "wrong name length (room 1)"},
      {"V" + octets({2, 2}) + good_room + good_room, "duplicated room ID 1"},
      {"V" + octets({2, 1, 1, 0, 0, 0}), "Invalid response, missing device RF address"},
      {"V" + octets({2, 0, 1}), "Invalid response, missing device type"},
      {"V" + octets({2, 0, 1, 1, 0, 0, 1}) + "KEQ", "missing device serial number (device 1)"},
      {"V" + octets({2, 0, 1, 1, 0, 0, 1}) + "KEQ0000001", "missing device name length (device 1)"},
      {"V" + octets({2, 0, 1, 1, 0, 0, 1}) + "KEQ0000001" + octets({5}) + "ab",
       "wrong name length (device 1)"},
      {"V" + octets({2, 0, 1, 1, 0, 0, 1}) + "KEQ0000001" + octets({2}) + "ab",
       "missing room ID (device 1)"},
      // The same RF address twice would leave one device without its entry in the address
      // map; it is refused.
      {metadata_block({}, {device_record(1, 7, "KEQ0000001", "a", 0),
                           device_record(4, 7, "KEQ0000002", "b", 0)}),
       "duplicated device RF address 000007"},
  };
  for (const auto& c : cases) {
    auto& client = make();
    ASSERT_EQ(client.metadata_reply(metadata_block({room_record(7, "Seven", 0)},
                                                   {device_record(1, 0x99, "KEQ0000009", "n", 7),
                                                    device_record(5, 0x98, "KEQ0000008", "e", 0)})),
              "");
    EXPECT_EQ(client.metadata_reply(c.data), "");
    EXPECT_EQ(client.get_number_of_rooms(), 0) << c.message;
    EXPECT_EQ(client.get_number_of_devices(), 0) << c.message;
    EXPECT_EQ(client.roomless, 0);
    EXPECT_TRUE(client.ready().has(got_m));
    EXPECT_EQ(traces_ending("Malconfigured").back(),
              "Malconfigured cube: Invalid M-response, " + c.message);
    if (c.message != "duplicated room ID 1" && c.message != "duplicated device RF address 000007") {
      EXPECT_EQ(failure<errors::data_error>([&] { (void)image_metadata(c.data); }), c.message);
    }
    // Handed in by the application, the same block names its origin differently.
    topology_holder holder(client);
    EXPECT_EQ(failure<errors::data_error>(
                  [&] { client.set_from_metadata_unchecked(holder, c.data, false); }),
              "Invalid metadata, " + c.message);
  }
}

TEST_F(RepliesTest, ReadableTextOfABlock) {
  EXPECT_EQ(image_metadata(metadata_block({room_record(1, "Living \"big\"", 0x0A1B2C)},
                                          {device_record(1, 0x0A1B2C, "KEQ0000001", "Heater", 1),
                                           device_record(5, 0x0D4E5F, "KEQ0000004", "Eco", 0)})),
            "Rooms=((Name=\"Living \"\"big\"\"\", Address=0A1B2C, ID=1)), "
            "Devices=((Name=\"Heater\", Address=0A1B2C, Serial=KEQ0000001, Type=radiator "
            "thermostat, Room=1), (Name=\"Eco\", Address=0D4E5F, Serial=KEQ0000004, Type=eco "
            "button))");
  // Names and serial numbers from the cube cannot break a trace line.
  EXPECT_EQ(
      image_metadata(metadata_block({}, {device_record(4, 1, "KEQ\r\n00001", "a\nb\x1b[2J", 0)})),
      "Rooms=(), Devices=((Name=\"a\\nb\\x1B[2J\", Address=000001, Serial=KEQ\\r\\n00001, "
      "Type=shutter contact))");
  std::vector<std::string> devices;
  for (int i = 1; i <= 12; ++i) {
    devices.push_back(device_record(4, i, "KEQ0000001", std::string(60, 'n'), 0));
  }
  EXPECT_NE(
      failure<errors::layout_error>([&] { (void)image_metadata(metadata_block({}, devices)); })[0],
      '<');
  std::string small(10, ' ');
  std::size_t pointer = 0;
  EXPECT_NE(failure<errors::layout_error>([&] { put_metadata(small, pointer, house); })[0], '<');
}

TEST_F(RepliesTest, EncoderLeavesOutTheExcludedDeviceAndTheRoomItEmpties) {
  auto& client = make();
  ASSERT_EQ(
      client.metadata_reply(metadata_block({room_record(1, "One", 0), room_record(5, "Five", 0x55)},
                                           {device_record(1, 0x11, "KEQ0000001", "a", 1),
                                            device_record(1, 0x55, "KEQ0000005", "b", 5)})),
      "");
  const auto upload = [&](std::uint32_t exclude) {
    (void)client.drain();
    {
      topology_holder holder(client);
      client.set_metadata_unchecked(rf_address(exclude));
    }
    const std::string lines = client.drain();
    return textora::base64::from_base64(lines.substr(5, lines.size() - 7), false);
  };
  EXPECT_EQ(upload(0x55), metadata_block({room_record(1, "One", 0)},
                                         {device_record(1, 0x11, "KEQ0000001", "a", 1)}));
  EXPECT_EQ(upload(0), client.get_metadata());
  // A second device in room 5: only the excluded device is left out.
  clean_up(client, false);
  ASSERT_EQ(
      client.metadata_reply(metadata_block({room_record(1, "One", 0), room_record(5, "Five", 0x55)},
                                           {device_record(1, 0x11, "KEQ0000001", "a", 1),
                                            device_record(1, 0x55, "KEQ0000005", "b", 5),
                                            device_record(1, 0x56, "KEQ0000006", "c", 5)})),
      "");
  EXPECT_EQ(upload(0x55), metadata_block({room_record(1, "One", 0), room_record(5, "Five", 0x55)},
                                         {device_record(1, 0x11, "KEQ0000001", "a", 1),
                                          device_record(1, 0x56, "KEQ0000006", "c", 5)}));
}

// ------------------------------------------------------------------------- M reply

TEST_F(RepliesTest, ChunksAreCollectedInOrder) {
  auto& client = make();
  const std::string text = textora::base64::to_base64(house);
  // Three chunks cut at multiples of 4 Base64 characters.
  const std::string a = textora::base64::to_base64(house.substr(0, 30));
  const std::string b = textora::base64::to_base64(house.substr(30, 30));
  const std::string c = textora::base64::to_base64(house.substr(60));
  ASSERT_EQ(client.reply("M:00,03," + a), "");
  ASSERT_TRUE(client.metadata);
  EXPECT_EQ(client.metadata->size(), 5700u);
  EXPECT_FALSE(client.ready().has(got_m));
  ASSERT_EQ(client.reply("M:01,03," + b), "");
  ASSERT_EQ(client.reply("M:02,03," + c), "");
  EXPECT_TRUE(client.ready().has(got_m));
  EXPECT_EQ(client.get_metadata(), house);

  // Out of order: the model is emptied and the fault traced; a new chunk 0 starts over.
  ASSERT_EQ(client.reply("M:00,03," + a), "");
  ASSERT_EQ(client.reply("M:02,03," + c), "");
  EXPECT_EQ(client.get_number_of_devices(), 0);
  EXPECT_EQ(traces_ending("Malconfigured").back(),
            "Malconfigured cube: Invalid M-response, wrong first field 2, expected 1");
  ASSERT_EQ(client.reply("M:00,02," + a), "");
  ASSERT_EQ(client.reply("M:1,2," + textora::base64::to_base64(house.substr(30))), "");
  EXPECT_EQ(client.get_metadata(), house);
  EXPECT_EQ(client.metadata->size(), 5700u);
}

TEST_F(RepliesTest, MalformedMetadataRepliesAreTracedNotFailed) {
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"M:01,02,VgI=", "Invalid M-response, wrong first field 1, expected 0"},
      {"M:x,02,VgI=", "Invalid M-response, missing first field"},
      {"M:-1,02,VgI=", "Invalid M-response, wrong first field"},
      {"M:99999999999,02,VgI=", "Invalid M-response, wrong first field"},
      {"M:00;02,VgI=", "Invalid response, missing comma (,)"},
      {"M:00,,VgI=", "Invalid M-response, missing second field"},
      {"M:00,256,VgI=", "Invalid M-response, wrong second field, expected 0..255"},
      {"M:00,01", "Invalid response, missing comma (,)"},
      {"M:00,01,Vg\x01I=", "Non-Base64 character '\\x01'"},
      {"M:00,01,VgE=", "Invalid M-response, malformed data header"},
  };
  for (const auto& c : cases) {
    auto& client = make_house();
    // A blocking line that is not a radio command: any reply releases what waits behind it.
    client.send("f:\r\n");
    client.send("l:\r\n");
    (void)client.drain();
    EXPECT_EQ(client.reply(c.line), "") << c.line;
    EXPECT_EQ(traces_ending("Malconfigured").back(), "Malconfigured cube: " + c.message);
    EXPECT_EQ(client.get_number_of_devices(), 0);
    EXPECT_TRUE(client.ready().has(got_m));
    // The line counts as processed: the queued line is released.
    EXPECT_EQ(client.drain(), "l:\r\n");
  }
}

TEST_F(RepliesTest, EmptyMetadataReplyMeansNotConfigured) {
  auto& client = make_house();
  ASSERT_EQ(
      client.reply("H:KEQ\n05\x1b[1m,0a0b0c,0113,00000000,477719c0,00,32,0d0c09,1404,03,0000"), "");
  const auto updates = client.updates().size();
  ASSERT_EQ(client.reply("M:"), "");
  EXPECT_EQ(traces_ending("Cube ").back(), "Cube 0A0B0C KEQ\\n05\\x1B[1m is not configured");
  EXPECT_EQ(client.get_number_of_devices(), 4);
  EXPECT_EQ(client.updates().size(), updates);
  // A letter that is not a reply is shown printable too.
  ASSERT_EQ(client.reply("\n:x"), "");
  EXPECT_EQ(traces_ending("Unsupported").back(), "Unsupported message '\\n'");
}

TEST_F(RepliesTest, CubeTextInDefaultTracesIsPrintable) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"K\xC3\xBC" "che 21", "K\xC3\xBC" "che 21"},  // UTF-8 stays as it is
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {std::string("\0\x1b\x7f", 3), "\\x00\\x1B\\x7F"},
      {"x\xC2\x85y\xE2\x80\xA8z", "x\\u0085y\\u2028z"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown);

  auto& client = make();
  update_data found(update_type::device_discovery_update);
  found.device = device_type::shutter_contact;
  found.address = rf_address(0x123456);
  found.serial_no = to_serial("KEQ\r\nfake");
  client.configuration_updated(found);
  EXPECT_EQ(traces_ending("Device found").back(),
            "Device found: shutter contact 123456 S/N KEQ\\r\\nfake ");
  update_data servers(update_type::ntp_servers_list_update);
  servers.ntp_servers_list.add("pool\n.example");
  client.configuration_updated(servers);
  EXPECT_EQ(traces_ending("NTP server").back(), "NTP server 1/1: pool\\n.example");
}

// ------------------------------------------------------------------------- queries

TEST_F(RepliesTest, QueriesOfAnEmptyConfiguration) {
  auto& client = make();
  EXPECT_EQ(client.get_number_of_rooms(), 0);
  EXPECT_EQ(client.get_number_of_devices(), 0);
  EXPECT_EQ(failure<errors::end_error>([&] { (void)client.find_room(room_id(1)); }),
            "No such room");
  EXPECT_EQ(failure<errors::end_error>([&] { (void)client.get_device(rf_address(0xAB)); }),
            "No device 0000AB known");
  EXPECT_EQ(failure<errors::end_error>([&] { (void)client.has_device_data(rf_address(0xAB)); }),
            "No device 0000AB known");
  EXPECT_FALSE(client.has_device_configuration(rf_address(0xAB)));
  EXPECT_FALSE(client.is_in(rf_address(0xAB)));
  EXPECT_FALSE(client.is_in(room_index(1), device_index(1)));
  EXPECT_FALSE(client.is_in(room_id(1), device_index(1)));
  EXPECT_FALSE(client.is_configured());
  ASSERT_EQ(client.reply(hello), "");
  EXPECT_TRUE(client.is_configured());
  {
    topology_holder holder(client);
    EXPECT_EQ(client.get_device_unchecked_unsafe(rf_address(0xAB)), 0);
    EXPECT_EQ(failure<errors::end_error>([&] { (void)client.find_room_unchecked(room_id(1)); }),
              "No such room");
  }
}

TEST_F(RepliesTest, QueriesOfTheHouse) {
  auto& client = make_house();
  EXPECT_EQ(
      failure<errors::status_error>([&] { (void)client.get_device_data(rf_address(0x0A1B2C)); }),
      "No data received from the device 0A1B2C yet");
  EXPECT_EQ(failure<errors::status_error>([&] { (void)client.get_device_data(device_index(2)); }),
            "No data received from the device 0A1B2C yet");
  const auto p = client.get_device_parameters(rf_address(0x0A1B2C));
  EXPECT_EQ(p.name, "Heater");
  EXPECT_EQ(p.room, room_id(1));
  EXPECT_EQ(p.thermostat().comfort, centigrade(18.0));
  EXPECT_EQ(client.get_device_rf_address(device_index(4)), rf_address(0x0C3D4E));
  EXPECT_EQ(client.get_room_id(room_index(2)), room_id(2));
  EXPECT_EQ(client.find_room(room_id(2)), room_index(2));
  EXPECT_TRUE(client.is_in(room_index(1), device_index(2)));
  EXPECT_FALSE(client.is_in(room_index(2), device_index(2)));
  EXPECT_TRUE(client.is_in(room_id(2), device_index(4)));
  EXPECT_FALSE(client.is_in(room_id(2), device_index(5)));
  EXPECT_FALSE(client.is_in(room_id(7), device_index(1)));
  EXPECT_FALSE(client.is_in(room_index(1), device_index(1)));  // the device in no room
  EXPECT_TRUE(client.is_in(rf_address(0x0D4E5F)));
  EXPECT_NE(
      failure<errors::constraint_error>([&] { (void)client.get_device_name(device_index(5)); })[0],
      '<');
  EXPECT_NE(
      failure<errors::constraint_error>([&] { (void)client.get_room_name(room_index(3)); })[0],
      '<');
  EXPECT_NE(failure<errors::constraint_error>(
                [&] { (void)client.get_device(room_index(3), device_number(1)); })[0],
            '<');
  EXPECT_NE(failure<errors::constraint_error>(
                [&] { (void)client.get_device(room_id(2), device_number(2)); })[0],
            '<');
  EXPECT_EQ(failure<errors::end_error>([&] { (void)client.get_number_of_devices(room_id(9)); }),
            "No such room");
  EXPECT_EQ(failure<errors::end_error>([&] { (void)client.get_room_name(room_id(9)); }),
            "No such room");

  // After the connection is lost nothing is known until the next hello.
  ASSERT_EQ(client.reply(hello), "");
  client.disconnected();
  EXPECT_FALSE(client.is_configured());
  EXPECT_EQ(failure<errors::end_error>([&] { (void)client.get_device(rf_address(0x0A1B2C)); }),
            "No device 0A1B2C known");
}

// ------------------------------------------------------------------------- upload

TEST_F(RepliesTest, UploadSendsNumberedChunksThatSplitNoField) {
  auto& client = make(20000, 20000);
  client.set_metadata();
  EXPECT_EQ(client.drain(), "m:00,VgIAAAE=\r\n");
  client.set_metadata();
  EXPECT_EQ(client.drain(), "m:00,VgIAAAE=\r\n");

  // Blocks of exactly 1424 and 1425 octets: one line, then two.
  const auto fill = [&](std::size_t size) {
    // Header 3 + count 1 + closing 1, then devices of 16 octets plus their names.
    std::vector<std::string> devices;
    std::size_t left = size - 5;
    for (int i = 1; left > 0; ++i) {
      const std::size_t name = std::min<std::size_t>(left - 16, 200);
      devices.push_back(device_record(4, i, "KEQ0000001", std::string(name, 'n'), 0));
      left -= 16 + name;
    }
    return metadata_block({}, devices);
  };
  for (const auto& [size, count] : {std::pair{1424u, 1}, std::pair{1425u, 2}}) {
    const std::string data = fill(size);
    ASSERT_EQ(data.size(), size);
    ASSERT_EQ(client.metadata_reply(data), "");
    (void)client.drain();
    client.set_metadata();
    const std::string lines = client.drain();
    int n = 0;
    std::string joined;
    for (std::size_t at = 0; at < lines.size();) {
      const auto end = lines.find("\r\n", at);
      const std::string line = lines.substr(at, end - at);
      EXPECT_EQ(line.substr(0, 5), "m:0" + std::to_string(n) + ",");
      const std::string chunk = textora::base64::from_base64(line.substr(5), false);
      EXPECT_LE(chunk.size(), 1424u);
      joined += chunk;
      ++n;
      at = end + 2;
    }
    EXPECT_EQ(n, count);
    EXPECT_EQ(joined, data);
    clean_up(client, false);
  }
}

TEST_F(RepliesTest, NameCrossingTheChunkBoundaryStartsTheNextLine) {
  auto& client = make(20000, 20000);
  // Room records of 5 + 200 octets: the seventh would cross octet 1424.
  std::vector<std::string> rooms;
  for (int i = 1; i <= 8; ++i) rooms.push_back(room_record(i, std::string(200, 'a' + i), 0));
  const std::string data = metadata_block(rooms, {});
  ASSERT_EQ(client.metadata_reply(data), "");
  client.set_metadata();
  const std::string lines = client.drain();
  const auto first = lines.substr(5, lines.find("\r\n") - 5);
  const std::string chunk = textora::base64::from_base64(first, false);
  // The seventh room's id and name length still fit; its name starts the next line.
  EXPECT_EQ(chunk.size(), 3u + 6 * 205 + 2);
  EXPECT_EQ(chunk, data.substr(0, chunk.size()));
}

TEST_F(RepliesTest, BusyUploadSendsNothing) {
  // Output room for one line and a queue too small for the rest: nothing at all is sent.
  auto& client = make(1000, 64);
  std::vector<std::string> rooms;
  for (int i = 1; i <= 8; ++i) rooms.push_back(room_record(i, std::string(200, 'r'), 0));
  ASSERT_EQ(client.metadata_reply(metadata_block(rooms, {})), "");
  EXPECT_EQ(failure<errors::use_error>([&] { client.set_metadata(); }),
            "Cube is busy (cannot send data right now)");
  EXPECT_EQ(client.drain(), "");
}

TEST_F(RepliesTest, MoreThan255DevicesAreRefusedNotWrapped) {
  auto& client = make(20000, 20000);
  {
    topology_holder holder(client);
    auto& model = *client.topology.self;
    for (int i = 1; i <= 256; ++i) {
      auto* device = new device_descriptor(device_type::shutter_contact, 0);
      device->data.address = rf_address(static_cast<std::uint32_t>(i));
      model.devices.add({no_room, i}, object::handle::ref(device));
      model.rf.add(rf_address(static_cast<std::uint32_t>(i)), i);
    }
    client.roomless = 256;
  }
  EXPECT_NE(failure<errors::constraint_error>([&] { (void)client.get_metadata(); })[0], '<');
  EXPECT_NE(failure<errors::constraint_error>([&] { client.set_metadata(); })[0], '<');
  EXPECT_EQ(client.drain(), "");
  // Leaving one out brings the block within its limits.
  {
    topology_holder holder(client);
    client.set_metadata_unchecked(rf_address(7));
  }
  EXPECT_NE(client.drain(), "");
}

// ------------------------------------------------------------------------- hello clock

// Sets TZ for the scope (POSIX rules, so no time zone database is needed). The client tests
// run no other thread while they change the environment.
class time_zone {
public:
  explicit time_zone(const char* rule) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~time_zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  std::optional<std::string> saved_;
};

std::string hello_at(int year, int month, int day, int hour, int minute) {
  char text[128];
  std::snprintf(text, sizeof text,
                "H:KEQ0523864,0a0b0c,0113,00000000,477719c0,00,32,%06x,%04x,03,0000",
                (year - 2000) * 65536 + month * 256 + day, hour * 256 + minute);
  return text;
}

TEST_F(RepliesTest, ClockDifferenceIsTakenInTheHostsLocalTime) {
  for (const char* rule : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "<+0530>-5:30", "<-10>10"}) {
    time_zone zone(rule);
    // The host's local time now, sent back as the cube's clock 10 minutes ahead.
    const std::time_t now = std::time(nullptr) + 600;
    std::tm local{};
    localtime_r(&now, &local);
    auto& client = make();
    ASSERT_EQ(client.reply(hello_at(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                    local.tm_hour, local.tm_min)),
              "")
        << rule;
    const auto difference = client.get_clock_difference();
    // Minutes only: the seconds of `now` are lost.
    EXPECT_GE(difference, duration(600s - 62s)) << rule;
    EXPECT_LE(difference, duration(600s + 2s)) << rule;
  }
}

TEST_F(RepliesTest, ImpossibleDatesFailButSummerTimeGapsDoNot) {
  time_zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  auto& client = make();
  // 02:30 on the last Sunday of March 2013 does not exist in this zone.
  EXPECT_EQ(client.reply(hello_at(2013, 3, 31, 2, 30)), "");
  EXPECT_TRUE(client.ready().has(got_h));
  // The hour that repeats in October is ambiguous, not impossible.
  EXPECT_EQ(client.reply(hello_at(2013, 10, 27, 2, 30)), "");
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {hello_at(2013, 2, 30, 12, 0), "Invalid H-response, missing or wrong date or time"},
      {hello_at(2013, 4, 31, 12, 0), "Invalid H-response, missing or wrong date or time"},
      {hello_at(2012, 2, 29, 12, 0), ""},
      {hello_at(2013, 13, 9, 12, 0), "Invalid H-response, missing or illegal date"},
      {hello_at(2013, 12, 0, 12, 0), "Invalid H-response, missing or illegal date"},
      {hello_at(2013, 12, 9, 24, 0), ""},
      {hello_at(2013, 12, 9, 24, 1), "Invalid H-response, missing or illegal time"},
      {hello_at(2013, 12, 9, 10, 75), ""},
      // Far dates: the difference is held while the clock's nanoseconds can hold it.
      {hello_at(2262, 4, 11, 12, 0), ""},
      {hello_at(2262, 4, 12, 12, 0), ""},
      {hello_at(2399, 1, 1, 0, 0), "Invalid H-response, missing or wrong date or time"},
  };
  for (const auto& c : cases) {
    auto& fresh = make();
    EXPECT_EQ(fresh.reply(c.line), c.message) << c.line;
    EXPECT_EQ(fresh.ready().has(got_h), c.message.empty()) << c.line;
  }
  auto& far = make();
  ASSERT_EQ(far.reply(hello_at(2262, 4, 12, 12, 0)), "");
  const auto years = std::chrono::duration_cast<std::chrono::hours>(far.get_clock_difference())
                         .count() / (24 * 365);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_NEAR(static_cast<double>(years), 2262.0 - (local.tm_year + 1900), 1.0);
}

}  // namespace

// A gateway's radio time holds only that gateway: while one gateway of fifty thermostats
// works through a whole-gateway command, the other gateways are polled and commanded as at
// rest, and a command for the same gateway goes between the command's lines. The program polls
// once a second, as it does by default; the simulated radios keep their time a command.
#include <fstream>
#include <regex>
#include <set>

#include "house_fixture.hpp"
#include "textora/base64.hpp"

namespace {

using namespace broker_test;
using clock_type = std::chrono::steady_clock;
namespace elv = vmr_io::elv;

constexpr int thermostats = 50;

class HouseRadio : public house_fixture {
protected:
  // `done`, asked twice a second at most: reading the gateways' records takes the GTK
  // thread's time, which the program's answers need.
  static std::function<bool()> at_times(std::function<bool()> done) {
    return now_and_then(std::move(done), std::chrono::milliseconds(500));
  }
  // The gateway's polls so far.
  std::size_t polls(int gateway) const {
    std::size_t count = 0;
    for (const std::string& line : cubes_[static_cast<std::size_t>(gateway)]->commands()) count += line == "l:" ? 1 : 0;
    return count;
  }
  // Whether the radio lines of `gateway` since `start` hold `line`.
  bool sent(const std::string& line, std::size_t start, int gateway) const {
    const lines_t lines = radio_lines(gateway);
    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(start, lines.size())), lines.end(), line) !=
           lines.end();
  }
  // The thermostats of `gateway` whose room's last mode command since `start` is not `wanted`
  // ("set X manual 18.0", X for the address of the thermostat it names: the gateway gives a line
  // to the whole room, and a whole-gateway command sends one a room), rooms of `per_room`,
  // leaving out `except` (with `room`, its room too: a later command for it sets the whole room).
  std::string missing(const std::string& wanted, std::size_t start, int gateway, const std::string& except = "",
                      bool room = false, int per_room = 10) const {
    const auto room_of = [per_room](const std::string& address) { return (std::stoi(address.substr(4)) - 1) / per_room; };
    std::map<int, std::string> last;
    const lines_t lines = radio_lines(gateway);
    for (std::size_t index = start; index < lines.size(); ++index) {
      if (!lines[index].starts_with("set ")) continue;
      std::string line = lines[index];
      const std::string address = line.substr(4, 6);
      line.replace(4, 6, "X");
      last[room_of(address)] = line;
    }
    std::string result;
    for (int number = 1; number <= thermostats; ++number) {
      const std::string address = thermostat(number, gateway);
      if (address == except || (room && !except.empty() && room_of(address) == room_of(except))) continue;
      const auto found = last.find(room_of(address));
      if (found == last.end() || found->second != wanted) result += " " + address;
    }
    return result;
  }
  // The set points the web control's get-status-json shows for `gateway` (the worker's copy
  // of the gateway's devices that it encodes), by address.
  std::map<std::string, std::string> shown(int gateway) {
    std::map<std::string, std::string> result;
    const rf_address cube(std::stoul(gateway_address(gateway), nullptr, 16));
    // Asked off the GTK thread, as the web control asks: the worker's traces wait for it.
    auto asked = std::async(std::launch::async, [cube] { return vmr_io::get_devices_status(cube); });
    pump_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(30));
    for (const vmr_io::device_status& device : asked.get()) {
      const elv::device_data& data = device.data;
      if (data.kind_of() != elv::device_type::radiator_thermostat || !data.has_thermostat()) continue;
      result[elv::image(data.address)] = elv::image(data.thermostat().set_temperature);
    }
    return result;
  }
  // Connects a gateway of `count` thermostats, `per_room` a room, whose radio takes `radio`
  // seconds a command and never answers the mode command of `silent` (a thermostat's address).
  void connect_with_silent(const std::string& host, int count, double radio, const std::string& silent,
                           int per_room = 10) {
    const int gateway = static_cast<int>(cubes_.size());
    const std::string address = gateway_address(gateway);
    const unsigned long device = std::stoul(silent, nullptr, 16);
    const std::string head{'\x00', '\x04', '\x40', '\x00', '\x00', '\x00', static_cast<char>(device >> 16),
                           static_cast<char>((device >> 8) & 0xFF), static_cast<char>(device & 0xFF)};
    std::string scenario = house_scenario(count, 21.0, radio, address, 0, per_room);
    scenario.replace(scenario.find(R"("rules": [)"), 10,
                     R"("rules": [{"prefix": "s:)" + textora::base64::to_base64(head) + R"(", "action": "silent"}, )");
    cubes_.push_back(simulated_cube(trace_.dir(), host, scenario));
    if (gateway == 0) cube_ = cubes_.front().get();
    ASSERT_TRUE(join_cube(host, rf_address(std::stoul(address, nullptr, 16))).is_valid());
  }
};

// The radio's time a command, as the issue's two houses have it.
class WhileAGatewayWorks : public HouseRadio, public ::testing::WithParamInterface<double> {};

// Gateway 0A0B0C gets "all 18" over MQTT while 0B0B0C stands by. For 20 s of that command
// the other gateway is polled at least 8 times in every 10 s, and a web set-manual for it is
// at its cube within 3 s; a web set-manual for 0A0050, the last thermostat the command
// reaches, goes between its lines (within 5 s at half a second a command) and is not undone
// by it (its own line goes first, then the later one); and the trace tells of no busy gateway.
TEST_P(WhileAGatewayWorks, TheOtherGatewayIsPolledAndCommandedAndACommandForItGoesBetween) {
  const double radio = GetParam();
  connect_house("127.0.114.1", thermostats, radio, 10);
  connect_house("127.0.114.2", thermostats, radio, 10);
  const std::size_t start = radio_lines(0).size();
  const std::size_t other_start = radio_lines(1).size();
  publish_as("dashboard", "0A0B0C/set/manual", "18");
  ASSERT_TRUE(pump_until(at_times([&] { return missing("set X manual 18.0", start, 0).size() < thermostats * 7; }),
                         std::chrono::seconds(20)))
      << "the command never started";
  const auto began = clock_type::now();
  std::vector<std::pair<clock_type::time_point, std::size_t>> looks;
  std::optional<clock_type::duration> other_took;
  std::optional<clock_type::duration> same_took;
  for (int second = 0; second < 20; ++second) {
    if (second == 3) {
      const auto asked = clock_type::now();
      EXPECT_EQ(web("set-manual?cube=0B0B0C&device=0B0001&temperature=19.5"), "HTTP/1.1 200 OK Setting 0B0001 on 0B0B0C");
      if (pump_until(at_times([&] { return sent("set 0B0001 manual 19.5", other_start, 1); }), std::chrono::seconds(20))) {
        other_took = clock_type::now() - asked;
      }
      const auto same = clock_type::now();
      EXPECT_EQ(web("set-manual?cube=0A0B0C&device=0A0050&temperature=19.5"), "HTTP/1.1 200 OK Setting 0A0050 on 0A0B0C");
      if (pump_until(at_times([&] { return sent("set 0A0050 manual 19.5", start, 0); }), std::chrono::seconds(30))) {
        same_took = clock_type::now() - same;
      }
    }
    looks.emplace_back(clock_type::now(), polls(1));
    pump_until([&] { return clock_type::now() >= began + std::chrono::seconds(second + 1); }, std::chrono::seconds(5));
  }
  ASSERT_TRUE(other_took.has_value()) << "the other gateway's command never reached it";
  EXPECT_LE(*other_took, std::chrono::seconds(3));
  ASSERT_TRUE(same_took.has_value()) << "the same gateway's command never reached it";
  if (radio <= 0.5) EXPECT_LE(*same_took, std::chrono::seconds(5));
  for (std::size_t first = 0; first < looks.size(); ++first) {
    for (std::size_t last = first; last < looks.size(); ++last) {
      if (looks[last].first - looks[first].first < std::chrono::seconds(10)) continue;
      EXPECT_GE(looks[last].second - looks[first].second, 8u) << "polls of 0B0B0C from second " << first;
      break;
    }
  }
  if (radio <= 0.5) {
    // The command ends with every other room at 18.0 and 0A0050's at what came later: its room's
    // line (0A0050's, the room's last) and then the web user's.
    EXPECT_TRUE(pump_until(at_times([&] { return missing("set X manual 18.0", start, 0, "0A0050", true).empty(); }),
                           std::chrono::seconds(60)))
        << "not set:" << missing("set X manual 18.0", start, 0, "0A0050", true);
    // The command's own line for it went first, the later one after it.
    EXPECT_EQ(lines_of("0A0050", start, 0), (lines_t{"set 0A0050 manual 18.0", "set 0A0050 manual 19.5"}));
    EXPECT_EQ(trace_.with("Cube is busy"), lines_t{});
  }
}

INSTANTIATE_TEST_SUITE_P(Radio, WhileAGatewayWorks, ::testing::Values(0.5, 1.5),
                         [](const auto& info) { return info.param < 1.0 ? "HalfASecond" : "ASecondAndAHalf"; });

// "All 18" for each of ten gateways of fifty at once, half a second a command: the ten radios
// work side by side. 25 s is one gateway's radio and one gateway after another would take
// 250 s; the sanitized build in a full parallel run adds some seconds to the hand-over of each
// batch, so 500 of 500 within 60 s tells the two apart here (the Release program's figure is
// the whole-gateway benchmark's).
TEST_F(HouseRadio, TenGatewaysGetAll18SideBySide) {
  constexpr int gateways = 10;
  for (int gateway = 0; gateway < gateways; ++gateway) {
    connect_house("127.0.115." + std::to_string(1 + gateway), thermostats, 0.5, 10);
  }
  std::vector<std::size_t> starts;
  for (int gateway = 0; gateway < gateways; ++gateway) starts.push_back(radio_lines(gateway).size());
  const auto began = clock_type::now();
  for (int gateway = 0; gateway < gateways; ++gateway) {
    publish_as("dashboard", gateway_address(gateway) + "/set/manual", "18");
  }
  const auto all_set = [&] {
    for (int gateway = 0; gateway < gateways; ++gateway) {
      if (!missing("set X manual 18.0", starts[static_cast<std::size_t>(gateway)], gateway).empty()) return false;
    }
    return true;
  };
  pump_until(at_times(all_set), std::chrono::seconds(90));
  const auto took = clock_type::now() - began;
  for (int gateway = 0; gateway < gateways; ++gateway) {
    EXPECT_EQ(missing("set X manual 18.0", starts[static_cast<std::size_t>(gateway)], gateway), "")
        << gateway_address(gateway);
  }
  EXPECT_LE(took, std::chrono::seconds(60));
}

// The window's rows as the worker feeds them: the set point each thermostat's row was last
// given, by address. It stands in for the program's window once the gateways are connected.
class recorded_rows : public io_test::recording_gui {
public:
  std::map<std::string, std::string> set_points;
  void update_data(rf_address cube, const elv::device_data& data, elv::centigrade offset) override {
    if (data.has_thermostat()) set_points[elv::image(data.address)] = elv::image(data.thermostat().set_temperature);
    recording_gui::update_data(cube, data, offset);
  }
};

// "All 18" over MQTT at a gateway of fifty at half a second a command, one of them (0A0010)
// silent, each in a room of its own (a thermostat's line sets its room-mates too). Twice a second the rows, the web control's get-status-json and the MQTT state topics
// are read, then the cube's record: none shows 18.0 for a thermostat whose line the cube has
// not taken yet, the silent one never shows it, and each of the others shows it within 3 s
// (a poll or two) of the cube having answered its line (the cube takes a line only once it has
// answered the one before).
TEST_F(HouseRadio, ARowShowsASetPointOnceTheCubeHasAnsweredItsLineAndNotBefore) {
  const std::string silent = "0A0010";
  connect_with_silent("127.0.114.51", thermostats, 0.5, silent, 1);
  recorded_rows rows;
  vmr_io::set_gui(&rows);
  const std::string states = (trace_.dir().path() / "states.txt").string();
  shell("(mosquitto_sub -h 127.0.0.1 -p " + port() + " -F '%t %p' -W 150 -t '0A0B0C/radiator thermostat/+/set temperature'"
        " > '" + states + "' 2>&1 &)");
  pump_until([] { return false; }, std::chrono::seconds(2));
  const std::size_t start = cube_->commands().size();
  publish_as("dashboard", "0A0B0C/set/manual", "18");
  const auto shown_json = [&] {
    std::map<std::string, std::string> result;
    const std::string body = web("get-status-json?cube=0A0B0C");
    static const std::regex device(R"("address":(\d+)[^}]*"set_temperature":([0-9.]+))");
    for (auto at = std::sregex_iterator(body.begin(), body.end(), device); at != std::sregex_iterator(); ++at) {
      result[elv::image(rf_address(static_cast<std::uint32_t>(std::stoul((*at)[1].str()))))] = (*at)[2].str();
    }
    return result;
  };
  const auto published = [&] {
    std::set<std::string> result;
    std::ifstream file(states);
    std::string line;
    while (std::getline(file, line)) {
      // "0A0B0C/radiator thermostat/0A0001/set temperature 18.0"
      if (line.ends_with(" 18.0") && line.size() > 40) result.insert(line.substr(27, 6));
    }
    return result;
  };
  // When each thermostat's line was first seen answered: a later line recorded after it.
  std::map<std::string, clock_type::time_point> answered;
  std::vector<std::string> faults;
  std::size_t samples = 0;
  const auto began = clock_type::now();
  while (clock_type::now() - began < std::chrono::seconds(100)) {
    const auto sampled = clock_type::now();
    const std::map<std::string, std::string> json = shown_json();
    const std::map<std::string, std::string> row = rows.set_points;
    const std::set<std::string> topics = published();
    const lines_t lines = cube_->commands();
    std::set<std::string> taken;
    for (std::size_t index = start; index < lines.size(); ++index) {
      if (!lines[index].starts_with("s:")) continue;
      const std::string command = radio(lines[index]);
      if (!command.ends_with(" manual 18.0")) continue;
      const std::string address = command.substr(4, 6);
      taken.insert(address);
      if (index + 1 < lines.size() && address != silent) answered.emplace(address, clock_type::now());
    }
    ++samples;
    std::size_t at_18 = 0;
    for (int number = 1; number <= thermostats; ++number) {
      const std::string address = thermostat(number, 0);
      const auto value_of = [&](const std::map<std::string, std::string>& shown) {
        const auto found = shown.find(address);
        return found == shown.end() ? std::string() : found->second;
      };
      const bool in_row = value_of(row) == "18.0";
      const bool in_json = value_of(json) == "18.0";
      const bool in_topic = topics.contains(address);
      at_18 += in_row && in_json ? 1 : 0;
      const std::string when = " at " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(sampled - began).count()) + " ms";
      if ((in_row || in_json || in_topic) && (address == silent || !taken.contains(address))) {
        faults.push_back(address + " shown at 18.0 before the cube took its line (row " + value_of(row) + ", json " +
                         value_of(json) + ", topic " + (in_topic ? "18.0" : "-") + ")" + when);
      }
      const auto seen = answered.find(address);
      // While the gateway is connected again after the silent thermostat's deadline, the web
      // control lists none of its devices for a moment: nothing is shown then.
      const bool listed = !value_of(json).empty();
      if (seen != answered.end() && listed && sampled - seen->second > std::chrono::seconds(3) &&
          !(in_row && in_json && in_topic)) {
        faults.push_back(address + " answered but not shown (row " + value_of(row) + ", json " + value_of(json) +
                         ", topic " + (in_topic ? "18.0" : "-") + ")" + when);
      }
    }
    if (at_18 == thermostats - 1 && answered.size() == thermostats - 1) break;
    pump_until([&] { return clock_type::now() >= sampled + std::chrono::milliseconds(500); }, std::chrono::seconds(5));
  }
  vmr_io::set_gui(&gui_);
  EXPECT_EQ(answered.size(), thermostats - 1u) << "the others answered";
  EXPECT_GE(samples, 40u) << "sampled through the command";
  std::string first;
  for (std::size_t index = 0; index < std::min<std::size_t>(faults.size(), 10); ++index) first += "\n  " + faults[index];
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first:" << first;
}

// A whole-gateway command where one thermostat, in a room of its own, never answers its line:
// the other rooms' lines still go out once its deadline has passed, the 49 others are set, and
// the trace names the silent one.
TEST_F(HouseRadio, AThermostatThatNeverAnswersIsNamedAndTheOthersAreSet) {
  connect_with_silent("127.0.114.31", thermostats, 0.5, "0A0010", 1);
  const std::size_t start = radio_lines(0).size();
  publish_as("dashboard", "0A0B0C/set/manual", "18");
  EXPECT_TRUE(pump_until(at_times([&] { return missing("set X manual 18.0", start, 0, "0A0010", false, 1).empty(); }),
                         std::chrono::seconds(90)))
      << "not set:" << missing("set X manual 18.0", start, 0, "0A0010", false, 1);
  EXPECT_TRUE(pump_until(at_times([&] { return !trace_.with("Timed out when trying to set mode").empty(); }),
                         std::chrono::seconds(20)));
  const lines_t named = trace_.with("Timed out when trying to set mode 0A0010");
  EXPECT_EQ(named.size(), 1u) << "the silent thermostat named once";
  for (const std::string& line : trace_.with("Timed out when trying to set mode")) {
    EXPECT_NE(line.find("0A0010"), std::string::npos) << line;
  }
}

// Client A sends 2,000 whole-gateway set points to a gateway of 49 thermostats in rooms of
// ten, then client B sets each of them once: B's commands were received after all of A's, so
// however A's merge and whichever of B's go between the lines of A's, every room ends at B's
// value for the last of its thermostats, to which the gateway gives the room.
TEST_F(HouseRadio, AClientsSetPointsForEachThermostatEndWhereAnEarlierFloodOfWholeGatewayOnesLeftThem) {
  constexpr int house = 49;
  connect_house("127.0.114.41", house, 0.5, 10);
  const std::size_t start = radio_lines(0).size();
  shell("for step in $(seq 2000); do echo $((15 + step % 10)).0; done | mosquitto_pub -h 127.0.0.1 -p " + port() +
        " -i flood-a -q 1 -l -t 0A0B0C/set/manual");
  const auto wanted = [](int number) { return elv::image(elv::centigrade(25.5 + 1.0 * (number % 4))); };
  std::string commands;
  for (int number = 1; number <= house; ++number) {
    commands += "mosquitto_pub -h 127.0.0.1 -p " + port() + " -q 1 -i person-b -t 0A0B0C/set/" + thermostat(number, 0) +
                "/manual -m " + wanted(number) + " && ";
  }
  shell(commands + "true");
  const auto not_at_b = [&] {
    std::string result;
    const lines_t lines = radio_lines(0);
    for (int first = 1; first <= house; first += 10) {
      const int last = std::min(house, first + 9);
      std::string room_line;
      for (std::size_t index = start; index < lines.size(); ++index) {
        for (int number = first; number <= last; ++number) {
          if (lines[index].find(" " + thermostat(number, 0) + " ") != std::string::npos) room_line = lines[index];
        }
      }
      if (room_line != "set " + thermostat(last, 0) + " manual " + wanted(last)) result += " " + thermostat(first, 0);
    }
    return result;
  };
  pump_until(at_times([&] { return not_at_b().empty(); }), std::chrono::seconds(200));
  // Nothing of A's comes after them.
  pump_until([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(not_at_b(), "") << "rooms not at B's value";
}

// At rest, ten gateways of fifty polled once a second with the trace file on: the loop's
// routine lines (each query, each wait) do not flood the file; it grows by a few tens of
// lines a second, most of them the gateways' own answers.
TEST_F(HouseRadio, TheTraceAtRestGrowsByTensOfLinesASecond) {
  constexpr int gateways = 10;
  for (int gateway = 0; gateway < gateways; ++gateway) {
    connect_house("127.0.116." + std::to_string(1 + gateway), thermostats, 0.5, 10);
  }
  pump_until([] { return false; }, std::chrono::seconds(3));
  const std::size_t before = trace_.lines().size();
  const std::size_t polled = polls(0);
  pump_until([] { return false; }, std::chrono::seconds(5));
  const std::size_t grown = trace_.lines().size() - before;
  EXPECT_GE(polls(0) - polled, 3u) << "the gateways were polled meanwhile";
  EXPECT_LE(grown, 5u * 60u) << "lines in 5 s";
  EXPECT_FALSE(trace_.with("queries answered").empty()) << "the queries are counted";
}

}  // namespace

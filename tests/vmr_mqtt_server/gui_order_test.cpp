// Short random sequences of mode commands from one outside client, for single thermostats and
// for the whole gateway, handed to the worker as MQTT and web commands are, against the
// simulated cube with a short radio time and a poll of the same period: the device lists the
// polls bring cross the commands, the queue merges what waits, and every thermostat ends
// where the commands carried out one after the other leave it.
#include <random>

#include "broker_fixture.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

using namespace broker_test;
using disposition = vmr_io::set_mode::temperature_mode;
using mode = elv::operating_mode;

constexpr int thermostats = 3;
constexpr int sequences = 200;
constexpr const char* origin = "order-client";

// What the simulated cube keeps for a thermostat: its mode and set point in half degrees.
// After an automatic mode whose octet is 0 the set point is the week program's, which a
// thermostat knows and the order does not (the simulated cube keeps the one before): it is
// not compared until a command gives one again.
struct state {
  mode how = mode::manual;
  int halves = 42;
  bool known = true;
};

bool agrees(const state& expected, const state& got) {
  return expected.how == got.how && (!expected.known || expected.halves == got.halves);
}

std::string image(const state& item) {
  return vmr_io::set_mode::image(item.how) + " " +
         (item.known ? std::to_string(item.halves * 5) + " tenths" : std::string("(the program's)"));
}

struct command {
  int thermostat = 0;  // 0: the whole gateway
  mode how = mode::manual;
  int tenths = -40;  // the temperature, or the step; -40: none
  disposition from = disposition::absolute;
};

std::string image(const command& item) {
  std::string text = (item.thermostat == 0 ? std::string("all") : "T" + std::to_string(item.thermostat)) + " " +
                     vmr_io::set_mode::image(item.how);
  if (item.how == mode::boost) return text;
  if (item.from == disposition::increment) text += " +";
  if (item.from == disposition::decrement) text += " -";
  if (item.from == disposition::absolute) text += " ";
  return text + std::to_string(item.tenths);
}

// A radio message as the simulated cube carries it out: the mode bits always, the set point
// unless its octet is 0, which the thermostat reads as its program's in automatic mode.
void carry_out(state& item, int octet) {
  item.how = static_cast<mode>(octet >> 6);
  if ((octet & 0x3F) != 0) item.halves = octet & 0x3F;
  if (item.how == mode::automatic && (octet & 0x3F) == 0) item.known = false;
}

// The oracle: each command alone, in turn, as its request would send it from what the cube
// keeps (a step from the thermostat's set point).
void in_order(std::vector<state>& states, const command& each) {
  const int first = each.thermostat == 0 ? 0 : each.thermostat - 1;
  const int end = each.thermostat == 0 ? thermostats : each.thermostat;
  for (int index = first; index < end; ++index) {
    state& item = states[static_cast<std::size_t>(index)];
    if (each.how == mode::boost) {
      carry_out(item, 0xC0);
      continue;
    }
    int tenths = each.tenths;
    if (each.from == disposition::increment) tenths = item.halves * 5 + each.tenths;
    if (each.from == disposition::decrement) tenths = item.halves * 5 - each.tenths;
    // A step from the program's set point gives one as unknown.
    const bool known = each.from == disposition::absolute || item.known;
    const int octet = elv::encode(elv::centigrade::from_tenths(tenths));
    carry_out(item, (static_cast<int>(each.how) << 6) | octet);
    if (octet != 0) item.known = known;
  }
}

command random_command(std::mt19937& random) {
  const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  command result;
  result.thermostat = pick(4) == 0 ? 0 : 1 + pick(thermostats);
  switch (pick(10)) {
    case 0:
      result.how = mode::boost;
      return result;
    case 1:
      result.how = mode::automatic;
      result.tenths = std::array{-40, 0, 2}[static_cast<std::size_t>(pick(3))];  // the program's
      return result;
    case 2:
      result.how = mode::vacation;
      break;
    case 3:
      result.how = mode::automatic;
      break;
    default:
      result.how = mode::manual;
      break;
  }
  if (pick(2) == 0) {
    result.tenths = 150 + 5 * pick(21);  // 15.0 .. 25.0
    return result;
  }
  result.from = pick(2) == 0 ? disposition::increment : disposition::decrement;
  result.tenths = pick(2) == 0 ? 5 : 10;
  return result;
}

class Order : public broker_fixture {
protected:
  // What the cube keeps for each thermostat after the radio messages it got so far.
  static std::vector<state> kept(const test_support::cube_simulator_process& cube) {
    std::vector<state> result(thermostats);
    for (const std::string& line : cube.commands()) {
      if (!line.starts_with("s:")) continue;
      const std::vector<std::uint8_t> octets = base64(std::string_view(line).substr(2));
      if (octets.size() < 11 || octets[2] != 0x40) continue;
      const int number = octets[8];
      if (number >= 1 && number <= thermostats) carry_out(result[static_cast<std::size_t>(number - 1)], octets[10]);
    }
    return result;
  }
};

TEST_F(Order, RandomSequencesEndWhereTheCommandsInOrderEnd) {
  // As short a poll as the program takes, and a radio of a few hundredths of a second: every
  // poll's device list comes back before the answers of the commands sent with it.
  vmr_io::set_poll_time(std::chrono::milliseconds(100));
  const auto cube = simulated_cube(trace_.dir(), "127.0.108.1", house_scenario(thermostats, 21.0, 0.03));
  ASSERT_TRUE(join_cube("127.0.108.1", rf_address(0x0A0B0C)).is_valid());
  // A thermostat of another gateway whose command after each sequence tells that the worker
  // has taken the sequence's commands: the client's commands are handed over in order. The
  // other gateway's radio goes on beside this one's, so the sequence has ended once the
  // worker is at rest as well.
  const auto marker = simulated_cube(trace_.dir(), "127.0.108.2", house_scenario(1, 21.0, 0, "0B0B0C"));
  ASSERT_TRUE(join_cube("127.0.108.2", rf_address(0x0B0B0C)).is_valid());
  const auto marks = [&] {
    std::size_t count = 0;
    for (const std::string& line : marker->commands()) count += line.starts_with("s:") ? 1 : 0;
    return count;
  };
  const auto send = [](rf_address box, rf_address device, const command& each) {
    vmr_io::set_mode::set_thermostat_mode(box, device, each.how, elv::centigrade::from_tenths(each.tenths),
                                          std::chrono::system_clock::now() + std::chrono::hours(48), each.from, true,
                                          nullptr, origin);
  };
  std::mt19937 random(108);
  std::vector<state> expected(thermostats);
  int failures = 0;
  for (int sequence = 0; sequence < sequences && failures < 3; ++sequence) {
    std::string text;
    const int length = 2 + static_cast<int>(random() % 3);
    for (int index = 0; index < length; ++index) {
      const command each = random_command(random);
      text += "\n  " + image(each);
      in_order(expected, each);
      send(rf_address(0x0A0B0C), rf_address(each.thermostat == 0 ? 0 : 0x0A0000 + each.thermostat), each);
      // Now and then the worker takes a command before the next comes.
      if (random() % 4 == 0) gtk_test_support::pump_for(std::chrono::milliseconds(10 + random() % 50));
    }
    send(rf_address(0x0B0B0C), rf_address(0x0B0001), command{1, mode::manual, 150 + 5 * (sequence % 2)});
    ASSERT_TRUE(pump_until([&] { return marks() > static_cast<std::size_t>(sequence) && worker_at_rest(); },
                           std::chrono::seconds(30)))
        << "sequence " << sequence;
    // The gateways work side by side: the marker's gateway says nothing of this one's, which
    // is done once it has had no request in progress for a while.
    const auto idle_since = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    ASSERT_TRUE(pump_until([&] {
      const auto now = std::chrono::steady_clock::now();
      if (vmr_io::current_of(rf_address(0x0A0B0C)) != vmr_io::no_request) *idle_since = now;
      return now - *idle_since > std::chrono::milliseconds(500);
    }, std::chrono::seconds(30))) << "sequence " << sequence;
    const std::vector<state> got = kept(*cube);
    bool alike = true;
    for (std::size_t index = 0; index < got.size(); ++index) alike = alike && agrees(expected[index], got[index]);
    if (alike) continue;
    ++failures;
    std::string account = "sequence " + std::to_string(sequence) + ":" + text;
    for (std::size_t index = 0; index < got.size(); ++index) {
      account += "\n  T" + std::to_string(index + 1) + ": in order " + image(expected[index]) + ", got " +
                 image(got[index]);
    }
    ADD_FAILURE() << account;
    expected = got;  // the next sequences go on from what the cube keeps
  }
}

}  // namespace

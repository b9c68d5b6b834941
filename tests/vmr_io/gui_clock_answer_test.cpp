// The cube's answer to the clock line that the program sends at a hello whose clock is off,
// against the simulated cube through the real worker: it is counted as that line's, so each
// later set point's answer is counted against its own line, and a device list that comes
// between a set point and its answer leaves the set point the command recorded (shown once
// the answer is in).
#include <cstdlib>
#include <ctime>
#include <optional>

#include "io_fixture.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

using namespace io_test;

constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address heater{0x0A0001};
constexpr rf_address wall{0x0A0002};  // its measured temperature marks each device list

class ClockAnswer : public worker_fixture {
protected:
  void SetUp() override {
    // Each test runs in a process of its own: the zone holds for the whole process.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    worker_fixture::SetUp();
  }
};

// two_rooms with the cube's clock an hour behind and each set point's answer held for 2 s,
// time enough for a device list to come first.
std::string slow_cube_behind_the_clock() {
  std::string text = two_rooms;
  const std::string clock = R"("clock": "2024-03-15 12:00")";
  text.replace(text.find(clock), clock.size(), R"("clock_skew": -3600)");
  text.insert(text.rfind('}'), R"(, "rules": [{"prefix": "s:", "delay": 2}])");
  return text;
}

TEST_F(ClockAnswer, SetPointsAfterTheClockLineAreCountedAgainstTheirOwnLines) {
  auto cube = simulated_cube(trace_.dir(), "127.0.147.2", slow_cube_behind_the_clock());
  vmr_io::add_manually("127.0.147.2");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  const auto count_of = [&](std::string_view prefix) {
    const auto lines = cube->commands();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
  };
  ASSERT_TRUE(pump_until([&] { return count_of("v:") == 1; }));
  // The clock line's answer is in before the first set point goes out.
  ASSERT_TRUE(pump_until([&] { return client->answers_received.load() >= client->answers_requested(); }));

  const auto data = [&](rf_address device) {
    try {
      return std::optional(client->get_device_data(device));
    } catch (...) {
      return std::optional<elv::device_data>();
    }
  };
  const auto set_point_is = [&](double value) {
    const auto now = data(heater);
    return now && now->thermostat().set_temperature == elv::centigrade(value);
  };
  const auto recorded_is = [&](double value) {
    const auto now = data(heater);
    return now && now->thermostat().new_temperature == elv::centigrade(value);
  };
  const struct {
    double set_point;
    const char* measured;  // by the wall thermostat in the device list before the answer
  } rounds[] = {{23.5, "19.5"}, {24.0, "20.5"}, {24.5, "21.5"}};
  for (const auto& round : rounds) {
    const auto sent = count_of("s:");
    vmr_io::set_mode::set_thermostat_mode(cube_rf, heater, elv::operating_mode::manual,
                                          elv::centigrade(round.set_point), std::chrono::system_clock::now(),
                                          vmr_io::set_mode::temperature_mode::absolute, true, nullptr,
                                          "test");
    ASSERT_TRUE(pump_until([&] { return count_of("s:") > sent; })) << round.set_point;
    // The cube holds the answer: this device list comes first and still has the old set point.
    cube->command(std::string("measure 0A0002 ") + round.measured);
    ASSERT_TRUE(pump_until([&] {
      const auto now = data(wall);
      return now && now->thermostat().temperature == elv::centigrade(std::stod(round.measured));
    })) << round.set_point;
    EXPECT_TRUE(recorded_is(round.set_point))
        << "after a device list before the answer to the set point " << round.set_point;
    EXPECT_FALSE(set_point_is(round.set_point)) << "shown before its answer: " << round.set_point;
    // Once answered, the cube's device lists say it too.
    ASSERT_TRUE(pump_until([&] {
      const auto now = data(heater);
      return now && now->mode == elv::operating_mode::manual && set_point_is(round.set_point) &&
             client->answers_received.load() >= client->answers_requested();
    })) << round.set_point;
  }
  EXPECT_EQ(count_of("v:"), 1);
}

}  // namespace

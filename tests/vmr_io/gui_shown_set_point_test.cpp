// What a row is given for a thermostat's set point, against the simulated cube through the real
// worker: the set point a command recorded is shown at the command's S answer, and a device
// list that came in the same read before that answer (asked for before the command ran) does
// not take it back.
#include <optional>

#include "io_fixture.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

using namespace io_test;

constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address heater{0x0A0001};

// The rows as the worker feeds them: each set point the heater's row was given, in order.
class heater_rows : public recording_gui {
public:
  std::vector<std::string> set_points;
  void update_data(rf_address cube, const elv::device_data& data, elv::centigrade offset) override {
    if (data.address == heater && data.has_thermostat()) {
      set_points.push_back(elv::image(data.thermostat().set_temperature));
    }
    recording_gui::update_data(cube, data, offset);
  }
};

class ShownSetPoint : public worker_fixture {};

TEST_F(ShownSetPoint, TheAnswerShowsTheSetPointAfterTheDeviceListThatCameBeforeIt) {
  std::string scenario = two_rooms;
  // The cube keeps its answers to set points: the test gives them.
  scenario.insert(scenario.rfind('}'), R"(, "rules": [{"prefix": "s:", "action": "silent"}])");
  auto cube = simulated_cube(trace_.dir(), "127.0.148.2", scenario);
  vmr_io::add_manually("127.0.148.2");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  heater_rows rows;
  vmr_io::set_gui(&rows);
  ASSERT_TRUE(pump_until([&] { return !rows.set_points.empty(); }));
  EXPECT_EQ(rows.set_points.back(), "20.0");
  const auto sent = [&] {
    const auto lines = cube->commands();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("s:"); });
  };
  vmr_io::set_mode::set_thermostat_mode(cube_rf, heater, elv::operating_mode::manual, elv::centigrade(23.5),
                                        std::chrono::system_clock::now(),
                                        vmr_io::set_mode::temperature_mode::absolute, true, nullptr, "test");
  ASSERT_TRUE(pump_until(sent));
  // Nothing shows the set point before its answer; the gateway is not polled meanwhile.
  pump_until([] { return false; }, std::chrono::milliseconds(1500));
  for (const std::string& shown : rows.set_points) EXPECT_EQ(shown, "20.0");
  const std::size_t before = rows.set_points.size();
  // In one write: a device list with the set point before the command (20.0), then the
  // command's answer.
  const guchar list[] = {11, 0x0A, 0x00, 0x01, 0x00, 0x12, 0x10, 0x28, 0x28, 0x00, 0xC3, 0x00};
  gchar* text = g_base64_encode(list, sizeof list);
  cube->command(std::string("raw L:") + text + "\\r\\nS:00,0,31\\r\\n");
  g_free(text);
  ASSERT_TRUE(pump_until([&] { return rows.set_points.size() >= before + 2; }));
  vmr_io::set_gui(&gui_);
  EXPECT_EQ(std::vector<std::string>(rows.set_points.begin() + static_cast<std::ptrdiff_t>(before),
                                     rows.set_points.begin() + static_cast<std::ptrdiff_t>(before) + 2),
            (std::vector<std::string>{"20.0", "23.5"}));
}

}  // namespace

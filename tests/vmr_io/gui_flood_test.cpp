// A gateway that floods its device list (a faulty or hostile one): the client takes the
// answers in batches, each batch's run of L answers reaching the GUI as one update, and the
// gateway can be disconnected and connected again while it floods.
#include "io_fixture.hpp"

namespace {

using namespace io_test;

constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address wall{0x0A0002};

class Flood : public worker_fixture {
protected:
  [[nodiscard]] std::size_t updates() const {
    return static_cast<std::size_t>(
        std::count_if(gui_.calls.begin(), gui_.calls.end(),
                      [](const std::string& call) { return call.starts_with("update_data"); }));
  }
  [[nodiscard]] static std::size_t count(const test_support::cube_simulator_process& cube,
                                         const std::string& line) {
    const auto record = cube.record();
    return static_cast<std::size_t>(std::count(record.begin(), record.end(), line));
  }
};

TEST_F(Flood, RunsOfDeviceListsReachTheGuiOncePerBatchAndAReconnectIsHonoured) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.41", two_rooms);
  vmr_io::add_manually("127.0.77.41");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));

  // 100,000 answers of three devices each (4 MB), then one that tells they have all been read.
  constexpr std::size_t lines = 100000;
  const std::size_t before = updates();
  cube->command("flood " + std::to_string(lines));
  cube->command("measure 0A0002 23.5");
  ASSERT_TRUE(pump_until(
      [&] {
        try {
          return client->get_device_data(wall).thermostat().temperature == elv::centigrade(23.5);
        } catch (...) {
          return false;  // between the configuration's reset and the next greeting
        }
      },
      120s));
  ASSERT_TRUE(pump_until([&] { return updates() > before; }));
  // One update per answer would be three per line; a batch of input holds hundreds of lines.
  EXPECT_LT(updates() - before, lines * 3 / 20);

  // A flood without end: the disconnection asked for while it runs is carried out, and the
  // gateway is connected again.
  const std::size_t flooding = updates();
  cube->command("flood 1000000000");
  ASSERT_TRUE(pump_until([&] { return updates() > flooding + 30; }));
  client->reconnect(false, true);
  ASSERT_TRUE(pump_until([&] { return count(*cube, "#CLOSED") == 1; }));
  client->reconnect(true, true);
  EXPECT_TRUE(pump_until([&] { return count(*cube, "#CONNECT") == 2; }));
  EXPECT_TRUE(wait_for_greeting(client));
}

}  // namespace

// What waits for a gateway that works through a whole-gateway command: the whole-gateway steps
// that several clients send meanwhile fold into each room's change, so that a room gets one line
// more at most, not a line for each of them. The program's default poll, a radio of half a
// second a command.
#include "control_fixture.hpp"

namespace {

using namespace broker_test;
using namespace control_test;

class WalkTurns : public Control {};

TEST_F(WalkTurns, StepsForABusyGatewayFromSeveralClientsFoldIntoEachRoomsChange) {
  constexpr int house = 8;
  ASSERT_TRUE(connect_house("127.0.200.23", house, 20.0).is_valid());
  const std::string first = thermostat(1);
  publish_as("walk-a", "0A0B0C/set/manual", "+0.5");
  // The first command's lines are under way once the first is at the cube.
  ASSERT_TRUE(pump_until([&] { return !set_lines(first, 0).empty(); }, std::chrono::seconds(20)));
  for (const char* client : {"walk-b", "walk-c", "walk-d", "walk-e"}) {
    publish_as(client, "0A0B0C/set/manual", "+0.5");
  }
  const auto all_at = [&](const std::string& value) {
    for (int k = 1; k <= house; ++k) {
      const lines_t lines = set_lines(thermostat(k), 0);
      if (lines.empty() || lines.back() != "set " + thermostat(k) + " manual " + value) return false;
    }
    return true;
  };
  EXPECT_TRUE(pump_until([&] { return all_at("22.5"); }, std::chrono::seconds(60)));
  // A while longer: a walk still queued would show.
  pump_until([] { return false; }, std::chrono::seconds(3));
  EXPECT_TRUE(all_at("22.5"));
  for (int k = 1; k <= house; ++k) EXPECT_LE(set_lines(thermostat(k), 0).size(), 2u) << thermostat(k);
  EXPECT_EQ(set_lines(first, 0), (lines_t{"set " + first + " manual 20.5", "set " + first + " manual 22.5"}));
}

}  // namespace

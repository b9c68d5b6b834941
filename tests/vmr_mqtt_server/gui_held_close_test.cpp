// The program's close right after a crowd of MQTT clients that the broker held back has reset:
// what the ended clients left is not waited for, and nothing faults over it.
#include "control_fixture.hpp"

namespace {

using namespace broker_test;
using namespace control_test;
using clock_type = std::chrono::steady_clock;

class HeldClose : public ControlAndWeb {};

// As many clients as the listener takes besides a few users, each writing set points for six
// thermostats until its socket holds it back, held for 5 s, then reset; the program is closed
// at once, as a person closes it, while the broker still holds what they sent.
TEST_F(HeldClose, TheCloseAfterACrowdOfHeldClientsResetNeitherWaitsForWhatTheyLeftNorFaults) {
  ASSERT_TRUE(connect_house("127.0.200.31", 50, 20.0).is_valid());
  const int clients = vmr_settings_page::get_mqtt_max_connections() - 3;
  const auto output = trace_.dir().path() / "crowd.txt";
  const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/held_client.py";
  auto crowd = std::async(std::launch::async, [&] {
    return test_support::run("timeout 120 /usr/bin/python3 '" + script + "' crowd " + port() + " 10000 6 " +
                             std::to_string(clients) + " 5 > '" + output.string() + "' 2>&1; cat '" +
                             output.string() + "'");
  });
  ASSERT_TRUE(pump_until([&] { return crowd.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(100)));
  const std::string said = crowd.get();
  ASSERT_EQ(said, "held\ndone\n");
  // The broker held commands of theirs back for the worker.
  ASSERT_FALSE(trace_.with(" commands waiting for the worker; its further input is read").empty());
  // The listeners, then the worker, as the fixture's end (and the program's) has them.
  const auto began = clock_type::now();
  http_.reset();
  vmr_io::mqtt_listener = nullptr;
  listener_.reset();
  factory_.reset();
  shut_down();
  const double took = std::chrono::duration<double>(clock_type::now() - began).count();
  // A close that waited for what the ended clients left took nearly a minute in this build;
  // one that does not takes a few seconds, some ten on a machine busy beside it.
  EXPECT_LE(took, 30.0) << "seconds the close took";
  EXPECT_EQ(trace_.with("The worker task has ended"), lines_t{});
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{}) << "faults logged at the close";
}

}  // namespace

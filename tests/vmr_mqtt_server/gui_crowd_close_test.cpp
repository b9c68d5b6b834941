// The program's close right after a crowd of MQTT clients that wrote until their sockets took
// no more has reset: what the ended clients left waiting for the worker is not waited for, and
// nothing faults over it.
#include "burst_client_run.hpp"
#include "control_fixture.hpp"

namespace {

using namespace broker_test;
using namespace control_test;
using clock_type = std::chrono::steady_clock;

class CrowdClose : public ControlAndWeb {};

// As many clients as the listener takes besides a few users, each writing set points for six
// thermostats until its socket takes no more, kept so for 5 s, then reset; the program is
// closed at once, as a person closes it, while the worker's queue still holds what they sent.
TEST_F(CrowdClose, TheCloseAfterACrowdOfClientsResetNeitherWaitsForWhatTheyLeftNorFaults) {
  ASSERT_TRUE(connect_house("127.0.200.31", 50, 20.0).is_valid());
  const int clients = vmr_settings_page::get_mqtt_max_connections() - 3;
  const auto output = trace_.dir().path() / "crowd.txt";
  auto crowd = std::async(std::launch::async, [&] {
    return test_support::run("timeout 120 /usr/bin/python3 '" + burst_test::script() + "' crowd " + port() +
                             " 10000 6 " + std::to_string(clients) + " 5 > '" + output.string() + "' 2>&1; cat '" +
                             output.string() + "'");
  });
  ASSERT_TRUE(pump_until([&] { return crowd.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(100)));
  const std::string said = crowd.get();
  ASSERT_EQ(said, "full\ndone\n");
  // What they left: the merged set points the radio has not carried out yet.
  EXPECT_GT(requests_waiting(), 0u) << "nothing they sent was left waiting";
  // What they sent was read and queued: thousands of set points, each client's many.
  EXPECT_GT(taken_in(trace_.with("accept Enqueue set mode ")), 100u * clients) << "set points taken in";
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

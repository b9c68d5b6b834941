// The program's close right after a crowd of MQTT clients that wrote until their sockets took
// no more has reset: what the ended clients left waiting for the worker is not waited for, and
// nothing faults over it.
#include <algorithm>
#include <cstddef>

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
  const auto crowd_began = clock_type::now();
  auto crowd = std::async(std::launch::async, [&] {
    return test_support::run("timeout 120 /usr/bin/python3 '" + burst_test::script() + "' crowd " + port() +
                             " 10000 6 " + std::to_string(clients) + " 5 > '" + output.string() + "' 2>&1; cat '" +
                             output.string() + "'");
  });
  ASSERT_TRUE(pump_until([&] { return crowd.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(100)));
  const std::string said = crowd.get();
  const double crowd_took = std::chrono::duration<double>(clock_type::now() - crowd_began).count();
  ASSERT_EQ(said, "full\ndone\n");
  // What they left: the merged set points the radio has not carried out yet.
  EXPECT_GT(requests_waiting(), 0u) << "nothing they sent was left waiting";
  // What they sent was read and queued: thousands of set points, a buffer of each client
  // served (the listener reads a buffer of each ready connection in its turn; under the
  // sanitizers on a busy machine a turn over the crowd outlasts the crowd).
  const lines_t taken = trace_.with("accept Enqueue set mode ");
  EXPECT_GT(taken_in(taken), 1000u) << "set points taken in";
  // The clients the listener had served by then, a buffer each: a client's first command that
  // merges with a queued one is traced at once, its later ones in a line a second at most.
  const auto served = std::count_if(taken.begin(), taken.end(), [](const std::string& line) {
    return line.find(", merging ") != std::string::npos && line.find("; and ") == std::string::npos;
  });
  // The listeners, then the worker, as the fixture's end (and the program's) has them.
  const auto began = clock_type::now();
  http_.reset();
  vmr_io::mqtt_listener = nullptr;
  listener_.reset();
  factory_.reset();
  shut_down();
  const double took = std::chrono::duration<double>(clock_type::now() - began).count();
  // The bound is the work's, at this run's pace. In its turn the listener reads a buffer of
  // each ready connection (65,536 octets, some 2,000 of these set points) and carries it out,
  // and the crowd kept it at that from the first set point to the reset: the crowd's time
  // over the clients served is what a buffer took here, with whatever else ran beside. A
  // close that waited for what the ended clients left would carry out a buffer of each client
  // still unserved in the turn (a minute and more on a busy machine); one that does not
  // finishes the connection it is serving, closes the sockets and gives the worker the exit
  // handler's time. Allowed: that time, four buffers and a second for the threads to wake.
  const double per_buffer = crowd_took / static_cast<double>(std::max<std::ptrdiff_t>(served, 1));
  const double bound =
      std::chrono::duration<double>(vmr_io::exit_timeout).count() + 1.0 + 4.0 * per_buffer;
  EXPECT_LE(took, bound) << "seconds the close took; " << served << " of " << clients
                         << " clients were served in the crowd's " << crowd_took << " s";
  EXPECT_EQ(trace_.with("The worker task has ended"), lines_t{});
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{}) << "faults logged at the close";
}

}  // namespace

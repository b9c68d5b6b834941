// An attacker's churn of connections from one address, every one a fresh client identifier
// writing 1.2 MiB of set points and closing, for 90 s at the program's MQTT listener (its
// default cap, its refusals, its 1024-octet buffers): what the program holds stays within the
// figure the README states for the broker's bounds however long the churn lasts, while a web
// user's requests and an honest script's set points are answered beside it.
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>

#include "control_fixture.hpp"
#include "resident_memory.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_io/worker.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

using namespace broker_test;
using namespace control_test;
using clock_type = std::chrono::steady_clock;
namespace page = vmr_settings_page;

class ChurnMemory : public ControlAndWeb {
protected:
  void SetUp() override {
    ControlAndWeb::SetUp();
    vmr_io::set_poll_time(std::chrono::hours(24));
    listen_as_the_program(false);
  }
  void TearDown() override {
    stop_listening_as_the_program();
    ControlAndWeb::TearDown();
  }
};

// Three loops from one address, each connecting again every 0.05 s under a fresh identifier
// (some 50 connections a second, most refused at the cap): enough for the program's queues to
// follow the attack's length, were they free to, and little enough for the client not to
// starve the tests beside it. What the program does with the backlogs costs it a core or two
// at any rate. The resident set is sampled every 2 s, each sample beside a web request.
TEST_F(ChurnMemory, AOneAddressChurnOfFreshIdentifiersStaysWithinTheStatedBound) {
  // The script's 49 thermostats, and the 49 the churn sets (a later command for the same
  // thermostat rightly wins over the script's).
  constexpr int house = 49;
  ASSERT_TRUE(connect_house("127.0.200.21", 2 * house, 20.0).is_valid());
  const std::string directory = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  // The honest script: connected before the churn, it sets every thermostat to 24.5 once the
  // churn has run for 30 s, each at QoS 1, and says how many were acknowledged.
  const std::string honest = R"(
import sys, time
import paho.mqtt.client as mqtt
port, house = int(sys.argv[1]), int(sys.argv[2])
client = mqtt.Client("honest")
client.connect("127.0.0.1", port, 60)
client.loop_start()
time.sleep(30)
sent = [client.publish("0A0B0C/set/0A00%02d/manual" % n, "24.5", qos=1) for n in range(1, house + 1)]
for item in sent:
    item.wait_for_publish(60)
print(sum(1 for item in sent if item.is_published()), flush=True)
client.disconnect()
client.loop_stop()
)";
  const auto honest_path = trace_.dir().path() / "honest.py";
  test_support::write_file(honest_path, honest);
  // Settled: the first connections' buffers made and given back.
  pump_until([] { return false; }, std::chrono::seconds(2));
  ::malloc_trim(0);
  const std::int64_t start = resident();

  // The churn is long enough to show a program that kept what it was sent: its connections
  // write ten times the bound at least. It goes on for 90 s, and past them until it has made
  // that many connections: how many a loop makes in 90 s depends on how busy the machine is (a
  // fast one makes several thousand). Its time-out lies beyond the case's own limit (300 s).
  constexpr std::int64_t written_per_connection = 6 * mebibyte / 5;
  constexpr std::int64_t least = (10 * stated_bound + written_per_connection - 1) / written_per_connection;
  const std::string port = std::to_string(mqtt_port_);
  auto churn = std::async(std::launch::async, [&] {
    return test_support::run("timeout 330 /usr/bin/python3 '" + directory + "churn_client.py' " + port +
                             " 39000 " + std::to_string(house + 1) + " " + std::to_string(house) + " 3 90 0.05 " +
                             std::to_string(least) + " 2>&1");
  });
  auto script = std::async(std::launch::async, [&] {
    return test_support::run("timeout 150 /usr/bin/python3 '" + honest_path.string() + "' " + port + " " +
                             std::to_string(house) + " 2>&1");
  });
  const auto over = [](auto& running) {
    return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  std::int64_t most = start;
  std::size_t most_waiting = 0;  // the requests waiting in the worker's queue
  std::vector<std::string> samples;
  std::vector<double> web_times;
  const auto begun = clock_type::now();
  while (!over(churn) && clock_type::now() - begun < std::chrono::seconds(320)) {
    const auto asked = clock_type::now();
    const std::string reply = curl("", "get-cubes-list");
    web_times.push_back(reply.starts_with("HTTP/1.1 200")
                            ? std::chrono::duration<double>(clock_type::now() - asked).count()
                            : -1.0);
    const std::int64_t now = resident();
    most = std::max(most, now);
    if (vmr_io::worker::task* worker = vmr_io::worker::instance()) {
      most_waiting = std::max(most_waiting, worker->queue.size());
    }
    const struct mallinfo2 heap = ::mallinfo2();
    char line[160];
    std::snprintf(line, sizeof line, "%5.1f s: %lld MB resident, heap %zu MB used, %zu MB free, %zu waiting",
                  std::chrono::duration<double>(clock_type::now() - begun).count(),
                  static_cast<long long>(now / mebibyte), heap.uordblks / mebibyte, heap.fordblks / mebibyte,
                  most_waiting);
    samples.push_back(line);
    pump_until([] { return false; }, std::chrono::seconds(2));
  }
  const std::string made = churn.get();
  std::string sampled;
  for (const std::string& line : samples) sampled += line + "\n";
  EXPECT_GE(std::atoll(made.c_str()) * written_per_connection, 10 * stated_bound) << made << "connections made";
  EXPECT_LE(most - start, stated_bound) << sampled;
  EXPECT_LE(most - start, 100 * mebibyte) << sampled;
  // What waits for the radio is bounded by the house, not by the clients: a command per
  // thermostat and kind (the churn's and the honest script's), a few more besides.
  EXPECT_LE(most_waiting, static_cast<std::size_t>(3 * (house + 1))) << sampled;

  // The honest script's set points were acknowledged and are carried out.
  pump_until([&] { return over(script); }, std::chrono::seconds(60));
  EXPECT_EQ(script.get(), std::to_string(house) + "\n");
  std::map<int, std::string> wanted;
  for (int number = 1; number <= house; ++number) wanted[number] = "24.5";
  EXPECT_TRUE(pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(120)))
      << testing::PrintToString(not_at(wanted));
  // The web user was answered all along, each request within seconds.
  ASSERT_FALSE(web_times.empty());
  for (const double took : web_times) {
    EXPECT_GE(took, 0.0) << "a request of the web control not answered";
    EXPECT_LT(took, 10.0);
  }
  std::printf("%s%lld connections made\n", sampled.c_str(), std::atoll(made.c_str()));
}

}  // namespace

// A script that shows what it sets (subscribed to its gateway's state) and never reads it:
// what it wrote reaches the program whatever waits of the program's output for it, over TCP
// and over WebSocket, and the program's memory stays within the README's figure meanwhile.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>

#include "burst_client_run.hpp"
#include "control_fixture.hpp"
#include "resident_memory.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_settings_page/listeners.hpp"

// A namespace of its own: the test programs are built in unity batches, beside the churn
// test's helpers of the same names.
namespace unread_test {

using namespace broker_test;
using namespace control_test;
namespace page = vmr_settings_page;

struct unread_case {
  const char* way;   // of burst_client.py
  bool websocket;    // to the HTTP listener's WebSocket bridge, else to the MQTT listener
  int count;         // set points
};

void PrintTo(const unread_case& item, std::ostream* out) { *out << item.way << " " << item.count; }

std::string unread_case_name(const ::testing::TestParamInfo<unread_case>& info) {
  std::string name = info.param.way;
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_" + std::to_string(info.param.count);
}

// Fifty-one thermostats, the first fifty in five rooms of ten, whose radio takes half a second a
// command; the script sets the first 49 in turn, the person sets the fifty-first, in a room of
// its own (a room-mate of the script's would take the room only were it read after the script's
// last command for it). The script reaches the broker through the program's own listeners (TCP, and the web
// control's WebSocket bridge), as the program connects them.
class UnreadClient : public ControlAndWeb, public ::testing::WithParamInterface<unread_case> {
protected:
  static constexpr int house = 49;
  void SetUp() override {
    ControlAndWeb::SetUp();
    vmr_io::set_poll_time(std::chrono::hours(24));
    listen_as_the_program(true);
  }
  void TearDown() override {
    stop_listening_as_the_program();
    ControlAndWeb::TearDown();
  }
};

// The script connects with a will (thermostat 1 to 29.5), subscribes to 0A0B0C/#, writes its
// set points a write each (the last round at 27.5, a value of its own) and a DISCONNECT, reads
// nothing, and closes once its kernel has handed everything to the program's side: the close
// is a reset, as the SUBACK and the state published to it wait unread. The program reads the
// client's input while its output waits, the broker bounding that output itself, so every
// octet that reached it is carried out: every room ends at its last set point, no will
// comes after the DISCONNECT, and the person's set point beside it is carried out too. What
// waits for the radio stays within the house and the program's memory within the README's
// figure all along.
TEST_P(UnreadClient, EveryOctetThatReachedTheProgramIsCarriedOut) {
  const unread_case& item = GetParam();
  cube_ = simulated_cube(trace_.dir(), "127.0.200.31", house_scenario(house + 2, 20.0, 0.5, "0A0B0C", 0, 10));
  ASSERT_TRUE(join_cube("127.0.200.31", control_test::cube_rf).is_valid());
  // Settled: the first connections' buffers made and given back.
  pump_until([] { return false; }, std::chrono::seconds(2));
  ::malloc_trim(0);
  const burst_test::waiting_sampler waiting;
  std::int64_t grown = 0;
  {
    const resident_sampler memory(resident());
    const std::string port = std::to_string(item.websocket ? http_port_ : mqtt_port_);
    EXPECT_EQ(shell("timeout 240 /usr/bin/python3 '" + burst_test::script() + "' " + item.way + " " + port + " " +
                    std::to_string(item.count) + " " + std::to_string(house) + " 2>&1"),
              "done\n");
    grown = memory.most();
  }
  const std::string person = thermostat(house + 2);
  const std::string reply = curl("", "set-manual?cube=0A0B0C&device=" + person + "&temperature=24.5");
  EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
  std::map<int, std::string> wanted;
  for (int n = 0; n < item.count; ++n) {
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", 10.0 + (n / house % 7) * 0.5);
    wanted[n % house + 1] = n >= item.count - house ? "27.5" : text;
  }
  wanted[house + 2] = "24.5";
  // Parsed as it was read, some tens of seconds for 100,000 on the sanitized build, and then
  // 50 commands at half a second each.
  pump_until(now_and_then([&] { return rooms_not_at(wanted, 10).empty(); }), std::chrono::seconds(200));
  EXPECT_EQ(rooms_not_at(wanted, 10), std::vector<std::string>{});
  // Once nothing waits any more (the ended connection has gone), and the half second after
  // which a will would come.
  EXPECT_TRUE(pump_until([&] { return requests_waiting() == 0; }, std::chrono::seconds(30)));
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(rooms_not_at(wanted, 10), std::vector<std::string>{}) << "a will after the DISCONNECT";
  EXPECT_LE(waiting.most(), house_waiting_bound);
  EXPECT_LE(grown, stated_bound) << "octets the resident set grew by while the client wrote";
}

INSTANTIATE_TEST_SUITE_P(Unread, UnreadClient,
                         ::testing::Values(unread_case{"burst-unread", false, 2000},
                                           unread_case{"burst-unread-websocket", true, 2000},
                                           unread_case{"burst-unread", false, 100000},
                                           unread_case{"burst-unread-websocket", true, 100000}),
                         unread_case_name);

}  // namespace unread_test

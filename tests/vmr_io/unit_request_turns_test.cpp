// The turns of the worker's request queue among those who send commands: each client still
// connected, the clients whose connections have ended (together), and the program's own
// requests, so that a person's command waits behind a few commands whatever the number of
// outside clients, and never ahead of one received before it for its gateway.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vmr_io/request_queue.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

using vmr_io::rf_address;
using vmr_io::request_queue;
using vmr_io::set_mode::set_mode_request;
namespace elv = vmr_io::elv;

// A set point of 20.0 for `thermostat` (0: the whole gateway) from `origin` ("": the program).
std::unique_ptr<vmr_io::settings_request> set_point(const std::string& origin, std::uint32_t thermostat) {
  auto set = std::make_unique<set_mode_request>();
  set->cube = rf_address(0x0A0B0C);
  set->thermostat = rf_address(thermostat);
  set->new_mode = elv::operating_mode::manual;
  set->new_temperature = elv::centigrade(20.0);
  set->origin = origin;
  return set;
}

// No thermostat shares a room with another.
void rooms_apart(request_queue& queue) {
  queue.rooms = [](rf_address, rf_address) { return vmr_io::room_id(); };
}

// How many requests are taken before, and with, the first of `origin`.
std::size_t taken_until(request_queue& queue, const std::string& origin) {
  std::size_t taken = 0;
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
    ++taken;
    if (next->origin == origin) return taken;
  }
  return 0;
}

struct turn_case {
  const char* name;
  int ended;       // clients whose connections ended, a command each for a thermostat of its own
  int connected;   // clients still connected, likewise
  const char* who; // the person: "" through the window, else a web client
  std::size_t most;  // the person's command is taken among the first `most`
};

// Its name, not its octets: the octets hold pointers, and the test's name (which shows the
// parameter) would change from one run to the next.
void PrintTo(const turn_case& item, std::ostream* out) { *out << item.name; }

class RequestTurns : public ::testing::TestWithParam<turn_case> {};

// Commands queued before the person's, none of them for its thermostat: the ended clients
// weigh as one client, and the person's command takes its turn among the connected ones'.
TEST_P(RequestTurns, APersonsCommandWaitsBehindOneCommandOfEachConnectedClientAndOneOfTheEnded) {
  const turn_case& item = GetParam();
  request_queue queue;
  rooms_apart(queue);
  std::uint32_t thermostat = 1;
  for (int client = 0; client < item.ended; ++client) {
    const std::string origin = "MQTT client ended-" + std::to_string(client);
    // Two commands each, the second handed over after the connection ended.
    queue.add(set_point(origin, thermostat++));
    queue.add(set_point(origin, thermostat++));
    queue.client_ended(origin);
  }
  for (int client = 0; client < item.connected; ++client) {
    queue.add(set_point("MQTT client live-" + std::to_string(client), thermostat++));
  }
  const std::string person = item.who;
  queue.add(set_point(person, 0xFFFF00));  // none of the others' thermostats
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(2 * item.ended + item.connected + 1));
  const std::size_t taken = taken_until(queue, person);
  EXPECT_GE(taken, 1u);
  EXPECT_LE(taken, item.most);
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, RequestTurns,
    ::testing::Values(turn_case{"window_beside_300_ended", 300, 0, "", 2},
                      turn_case{"web_beside_300_ended", 300, 0, "web client 127.0.0.1:5000", 2},
                      turn_case{"window_beside_300_ended_and_3_connected", 300, 3, "", 5},
                      turn_case{"window_beside_3_connected", 0, 3, "", 4}),
    [](const ::testing::TestParamInfo<turn_case>& info) { return std::string(info.param.name); });

// No turn lets a command pass one received before it for its gateway: the program's set
// point takes its turn ahead of a connected client's command received before it, but not
// ahead of the whole-gateway step that an ended client sent before both.
TEST(RequestTurns, NoTurnPassesAnEarlierCommandForTheGateway) {
  request_queue queue;
  rooms_apart(queue);
  queue.add(set_point("MQTT client a", 1));
  auto step = set_point("MQTT client a", 0);
  auto& gateway = dynamic_cast<set_mode_request&>(*step);
  gateway.new_temperature = elv::centigrade(0.5);
  gateway.new_disposition = vmr_io::set_mode::temperature_mode::increment;
  queue.add(std::move(step));
  queue.client_ended("MQTT client a");
  queue.add(set_point("MQTT client c", 5));
  queue.add(set_point("", 4));
  std::vector<std::uint32_t> order;
  std::vector<std::string> origins;
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
    order.push_back(dynamic_cast<const set_mode_request&>(*next).thermostat.value());
    origins.push_back(next->origin);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 0, 4, 5}));
  EXPECT_EQ(origins, (std::vector<std::string>{"MQTT client a", "MQTT client a", "", "MQTT client c"}));
}

// While a gateway works through a whole-gateway command, the worker takes for it only what may
// go between that one's batches: a later whole-gateway step stays queued, where the steps
// after it still merge into it, whichever client sent them, and a thermostat's command
// received after it waits for it, while one received before it is taken.
TEST(RequestTurns, AWholeGatewayCommandThatMayNotStartYetStaysQueuedAndTakesTheLaterStepsIn) {
  request_queue queue;
  rooms_apart(queue);
  const auto gateway_step = [](const std::string& origin) {
    auto step = set_point(origin, 0);
    auto& set = dynamic_cast<set_mode_request&>(*step);
    set.new_temperature = elv::centigrade(0.5);
    set.new_disposition = vmr_io::set_mode::temperature_mode::increment;
    return step;
  };
  // What a gateway busy with a whole-gateway command lets through.
  const auto between = [](const vmr_io::settings_request& next) {
    const auto* set = dynamic_cast<const set_mode_request*>(&next);
    return set != nullptr && set->thermostat != rf_address();
  };
  queue.add(set_point("web client 127.0.0.1:5000", 7));
  for (int client = 0; client < 50; ++client) {
    queue.add(gateway_step("MQTT client short-" + std::to_string(client)));
    queue.client_ended("MQTT client short-" + std::to_string(client));
  }
  queue.add(set_point("web client 127.0.0.1:5001", 8));
  EXPECT_EQ(queue.size(), 3u);
  std::unique_ptr<vmr_io::settings_request> first = queue.take_if(between);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dynamic_cast<const set_mode_request&>(*first).thermostat, rf_address(7));
  EXPECT_EQ(queue.take_if(between), nullptr);
  for (int client = 50; client < 100; ++client) queue.add(gateway_step("MQTT client short-" + std::to_string(client)));
  EXPECT_EQ(queue.size(), 3u) << "the later steps merged into the queued whole-gateway command";
  std::vector<std::uint32_t> order;
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
    order.push_back(dynamic_cast<const set_mode_request&>(*next).thermostat.value());
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 8, 0}));
}

}  // namespace

// The turns of the worker's request queue among those who send commands: each client and the
// program's own requests, so that a person's command waits behind at most one command of each
// other client, and never ahead of one read before it for its gateway.
#include <gtest/gtest.h>

#include <algorithm>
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

// A whole-gateway step of +0.5 from `origin`.
std::unique_ptr<vmr_io::settings_request> gateway_step(const std::string& origin) {
  auto step = set_point(origin, 0);
  auto& set = dynamic_cast<set_mode_request&>(*step);
  set.new_temperature = elv::centigrade(0.5);
  set.new_disposition = vmr_io::set_mode::temperature_mode::increment;
  return step;
}

// What a gateway busy with a whole-gateway command lets through: a request for one thermostat.
bool between(const vmr_io::settings_request& next) {
  const auto* set = dynamic_cast<const set_mode_request*>(&next);
  return set != nullptr && set->thermostat != rf_address();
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
  int clients;      // clients with three commands each, for thermostats of their own
  const char* who;  // the person: "" through the window, else a web client
};

// Its name, not its octets: the octets hold pointers, and the test's name (which shows the
// parameter) would change from one run to the next.
void PrintTo(const turn_case& item, std::ostream* out) { *out << item.name; }

class RequestTurns : public ::testing::TestWithParam<turn_case> {};

// Commands queued before the person's, none of them for its thermostat: the person's command
// takes its turn after one command of each client.
TEST_P(RequestTurns, APersonsCommandWaitsBehindOneCommandOfEachOtherClient) {
  const turn_case& item = GetParam();
  request_queue queue;
  rooms_apart(queue);
  std::uint32_t thermostat = 1;
  for (int client = 0; client < item.clients; ++client) {
    const std::string origin = "MQTT client " + std::to_string(client);
    for (int each = 0; each < 3; ++each) queue.add(set_point(origin, thermostat++));
  }
  const std::string person = item.who;
  queue.add(set_point(person, 0xFFFF00));  // none of the others' thermostats
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(3 * item.clients + 1));
  const std::size_t taken = taken_until(queue, person);
  EXPECT_GE(taken, 1u);
  EXPECT_LE(taken, static_cast<std::size_t>(item.clients + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, RequestTurns,
    ::testing::Values(turn_case{"window_beside_3", 3, ""}, turn_case{"web_beside_3", 3, "web client 127.0.0.1:5000"},
                      turn_case{"window_beside_16", 16, ""}),
    [](const ::testing::TestParamInfo<turn_case>& info) { return std::string(info.param.name); });

// No turn lets a command pass one read before it for its gateway: the program's set point
// takes its turn ahead of a client's command read before it, but not ahead of the
// whole-gateway step that another client sent before both.
TEST(RequestTurns, NoTurnPassesAnEarlierCommandForTheGateway) {
  request_queue queue;
  rooms_apart(queue);
  queue.add(set_point("MQTT client a", 1));
  auto step = set_point("MQTT client a", 0);
  auto& gateway = dynamic_cast<set_mode_request&>(*step);
  gateway.new_temperature = elv::centigrade(0.5);
  gateway.new_disposition = vmr_io::set_mode::temperature_mode::increment;
  queue.add(std::move(step));
  // A step, which builds on what the whole-gateway step leaves (a set point of its own would
  // join that one, below).
  auto later = set_point("MQTT client c", 5);
  dynamic_cast<set_mode_request&>(*later).new_temperature = elv::centigrade(0.5);
  dynamic_cast<set_mode_request&>(*later).new_disposition = vmr_io::set_mode::temperature_mode::increment;
  queue.add(std::move(later));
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
// after it still merge into it, whichever client sent them; a thermostat's command received
// before it is taken, and so is the copy of a set point for a thermostat received after it,
// which joined it.
TEST(RequestTurns, AWholeGatewayCommandThatMayNotStartYetStaysQueuedAndTakesTheLaterStepsIn) {
  request_queue queue;
  rooms_apart(queue);
  queue.add(set_point("web client 127.0.0.1:5000", 7));
  for (int client = 0; client < 50; ++client) {
    queue.add(gateway_step("MQTT client short-" + std::to_string(client)));
  }
  queue.add(set_point("web client 127.0.0.1:5001", 8));
  EXPECT_EQ(queue.size(), 3u);
  std::unique_ptr<vmr_io::settings_request> first = queue.take_if(between);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dynamic_cast<const set_mode_request&>(*first).thermostat, rf_address(7));
  std::unique_ptr<vmr_io::settings_request> copy = queue.take_if(between);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(dynamic_cast<const set_mode_request&>(*copy).thermostat, rf_address(8));
  EXPECT_EQ(queue.take_if(between), nullptr);
  for (int client = 50; client < 100; ++client) queue.add(gateway_step("MQTT client short-" + std::to_string(client)));
  EXPECT_EQ(queue.size(), 1u) << "the later steps merged into the queued whole-gateway command";
  std::unique_ptr<vmr_io::settings_request> walk = queue.take();
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(queue.take(), nullptr);
  // It sets 0A0008 among its steps, in the order received: the fifty steps before it folded
  // into one change, and the fifty after it into another, which reaches 0A0008's room as a
  // copy joined for it.
  std::vector<std::string> commands;
  for (const set_mode_request::command& item : dynamic_cast<const set_mode_request&>(*walk).commands()) {
    const bool step = item.disposition == vmr_io::set_mode::temperature_mode::increment;
    commands.push_back(item.only == rf_address() ? "step " + std::to_string(item.offset)
                       : step                    ? "step " + std::to_string(item.offset) + " for " + vmr_io::elv::image(item.only)
                                                 : "set " + vmr_io::elv::image(item.only));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"step 250", "set 000008", "step 250", "step 250 for 000008"}));
}

// A web user's set point for 0A0002, read while a flood of short clients' whole-gateway
// steps waits as one walk behind the one in progress, joins that walk: its copy goes to the
// radio at once, between the lines of the walk in progress, and the walk sets 0A0002 among its
// steps in the order received. 0A0001 to 0A0003 share a room, to which the gateway gives each
// line: 0A0002's line goes last of the room's, so the room ends at the web user's set point,
// as the commands in order leave it. Taken before its copy, the walk leaves the copy out.
// (Steps received after the set point go on in the same walk: the random comparison with the
// commands in order covers them.)
TEST(RequestTurns, ASetPointReceivedDuringAFloodOfStepsJoinsTheirWalkAndReachesItsRoomLast) {
  for (const bool copy_first : {true, false}) {
    request_queue queue;
    queue.rooms = [](rf_address, rf_address thermostat) {
      return vmr_io::room_id(thermostat.value() <= 3 ? 1 : 0);
    };
    for (int client = 0; client < 40; ++client) {
      queue.add(gateway_step("MQTT client short-" + std::to_string(client)));
    }
    auto person = set_point("web client 127.0.0.1:5000", 2);
    dynamic_cast<set_mode_request&>(*person).new_temperature = elv::centigrade(18.5);
    queue.add(std::move(person));
    EXPECT_EQ(queue.size(), 2u) << "the walk and the copy";
    if (copy_first) {
      std::unique_ptr<vmr_io::settings_request> copy = queue.take_if(between);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(dynamic_cast<const set_mode_request&>(*copy).thermostat, rf_address(2));
    }
    // A copy that may go to the radio goes ahead of its walk; one whose turn has not come
    // (its gateway busy with what the walk cannot let through) leaves the walk to go first.
    std::unique_ptr<vmr_io::settings_request> walk =
        queue.take_if([](const vmr_io::settings_request& next) {
          return dynamic_cast<const set_mode_request&>(next).thermostat == rf_address();
        });
    ASSERT_NE(walk, nullptr);
    const auto& steps = dynamic_cast<const set_mode_request&>(*walk);
    ASSERT_EQ(steps.thermostat, rf_address());
    EXPECT_EQ(queue.size(), 0u) << "the copy left out once the walk is taken";
    std::vector<set_mode_request::found> found;
    std::vector<vmr_io::room_id> rooms;
    for (std::uint32_t thermostat = 1; thermostat <= 4; ++thermostat) {
      set_mode_request::found each;
      each.address = rf_address(thermostat);
      // Where the copy went first, its thermostat shows what the copy set.
      each.point = elv::centigrade(copy_first && thermostat == 2 ? 18.5 : 20.0);
      found.push_back(each);
      rooms.push_back(vmr_io::room_id(thermostat <= 3 ? 1 : 0));
    }
    const std::vector<set_mode_request::planned> wanted = steps.plan(found);
    std::vector<std::string> points;
    for (const set_mode_request::planned& each : wanted) points.push_back(vmr_io::elv::image(each.point));
    // Forty steps of 0.5 from 20.0.
    EXPECT_EQ(points, (std::vector<std::string>{"40.0", "18.5", "40.0", "40.0"})) << copy_first;
    EXPECT_EQ(set_mode_request::send_order(wanted, rooms), (std::vector<std::size_t>{0, 2, 1, 3})) << copy_first;
  }
}

}  // namespace

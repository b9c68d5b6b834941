// The worker's request queue: commands from outside for the same thermostat and kind merge
// (the last one wins, and goes to the end), one client's queued commands are bounded, and
// the program's own requests pass untouched.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io/request_queue.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

namespace elv = vmr_io::elv;
using vmr_io::rf_address;
using vmr_io::request_queue;
using vmr_io::set_mode::temperature_mode;
using mode = elv::operating_mode;

// One command: who sent it ("" for the program itself), what and for whom.
struct order {
  std::string origin;
  char kind = 'm';  // 'm' mode, 's' week program, 'e' stored temperatures (eco)
  std::uint32_t device = 0x0A0001;
  mode how = mode::manual;
  double degrees = 20.0;
  temperature_mode disposition = temperature_mode::absolute;
};

std::unique_ptr<vmr_io::settings_request> make(const order& item) {
  std::unique_ptr<vmr_io::settings_request> request;
  if (item.kind == 's') {
    auto schedule = std::make_unique<vmr_io::set_schedule::set_schedule_request>();
    schedule->thermostat = rf_address(item.device);
    request = std::move(schedule);
  } else if (item.kind == 'e') {
    const elv::device_parameters parameters(elv::device_type::radiator_thermostat, 0);
    auto store = std::make_unique<vmr_io::storing_parameters::store_request>(parameters);
    store->thermostat = rf_address(item.device);
    store->action = vmr_io::store_mode::store_parameters;
    request = std::move(store);
  } else {
    auto set = std::make_unique<vmr_io::set_mode::set_mode_request>();
    set->thermostat = rf_address(item.device);
    set->new_mode = item.how;
    set->new_temperature = elv::centigrade(item.degrees);
    set->new_disposition = item.disposition;
    request = std::move(set);
  }
  request->cube = rf_address(0x0A0B0C);
  request->origin = item.origin;
  return request;
}

// "<origin>: <image> <set point>", the set point of a mode request only.
std::string text(const vmr_io::settings_request& request) {
  std::string result = (request.origin.empty() ? "program" : request.origin) + ": " + request.image();
  if (const auto* set = dynamic_cast<const vmr_io::set_mode::set_mode_request*>(&request)) {
    result += " " + vmr_io::set_mode::image(set->new_mode) + " " + elv::image(set->new_temperature);
  }
  return result;
}

std::vector<std::string> drain(request_queue& queue) {
  std::vector<std::string> result;
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) result.push_back(text(*next));
  return result;
}

TEST(RequestQueue, OutsideCommandsForOneThermostatAndKindMergeTheLastOneLast) {
  const temperature_mode step = temperature_mode::increment;
  const struct {
    const char* name;
    std::vector<order> orders;
    std::vector<std::string> queued;  // what the worker takes, in order
    std::size_t ended;                // replaced requests handed back
  } cases[] = {
      {"a burst of set points for one thermostat leaves its last one",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 22.0},
        {"X", 'm', 0x0A0001, mode::manual, 23.5}},
       {"X: set mode 0A0001 manual 23.5"}, 2},
      {"the later command goes after the others queued before it",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"Y", 'm', 0x0A0002, mode::automatic, 19.0},
        {"Z", 'm', 0x0A0001, mode::vacation, 17.0}},
       {"Y: set mode 0A0002 automatic 19.0", "Z: set mode 0A0001 vacation 17.0"}, 1},
      {"other thermostats, the whole cube and other kinds stay",
       {{"X", 'm', 0x0A0001}, {"X", 'm', 0x0A0002}, {"X", 'm', 0}, {"X", 's', 0x0A0001},
        {"X", 'e', 0x0A0001}},
       {"X: set mode 0A0001 manual 20.0", "X: set mode 0A0002 manual 20.0", "X: set mode 000000 manual 20.0",
        "X: set schedule 0A0001", "X: store 0A0001 configuration"}, 0},
      {"week programs and stored temperatures merge like modes",
       {{"X", 's', 0x0A0001}, {"X", 'e', 0x0A0001}, {"Y", 's', 0x0A0001}, {"X", 'e', 0x0A0001}},
       {"Y: set schedule 0A0001", "X: store 0A0001 configuration"}, 2},
      {"a step from the set point depends on the earlier one and stays; a set point replaces it",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 1.0, step},
        {"X", 'm', 0x0A0001, mode::manual, 1.0, step}},
       {"X: set mode 0A0001 manual 21.0", "X: set mode 0A0001 manual 1.0", "X: set mode 0A0001 manual 1.0"},
       0},
      {"a set point replaces steps queued before it",
       {{"X", 'm', 0x0A0001, mode::manual, 1.0, step}, {"X", 'm', 0x0A0001, mode::manual, 1.0, step},
        {"X", 'm', 0x0A0001, mode::automatic, 20.0}},
       {"X: set mode 0A0001 automatic 20.0"}, 2},
      {"a boost replaces only a boost; any other mode replaces a boost",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::boost, 0.0},
        {"X", 'm', 0x0A0001, mode::boost, 0.0}, {"X", 'm', 0x0A0002, mode::boost, 0.0},
        {"X", 'm', 0x0A0002, mode::manual, 18.0}},
       {"X: set mode 0A0001 manual 21.0", "X: set mode 0A0001 boost 0.0", "X: set mode 0A0002 manual 18.0"}, 2},
      {"the program's own requests neither merge nor are replaced",
       {{"", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 22.0},
        {"", 'm', 0x0A0001, mode::manual, 23.0}},
       {"program: set mode 0A0001 manual 21.0", "X: set mode 0A0001 manual 22.0",
        "program: set mode 0A0001 manual 23.0"}, 0},
  };
  for (const auto& item : cases) {
    request_queue queue;
    std::size_t ended = 0;
    for (const order& each : item.orders) {
      const request_queue::outcome added = queue.add(make(each));
      EXPECT_EQ(added.result, request_queue::verdict::queued) << item.name;
      ended += added.ended.size();
    }
    EXPECT_EQ(ended, item.ended) << item.name;
    EXPECT_EQ(drain(queue), item.queued) << item.name;
  }
}

TEST(RequestQueue, OneClientQueuesAtMostTheBoundAndItsDropsAreReportedOncePerBacklog) {
  request_queue queue(3);
  const temperature_mode step = temperature_mode::increment;
  const auto add = [&](const order& each) { return queue.add(make(each)); };
  // Steps never merge: the fourth of one client is dropped, and the first drop is marked.
  for (int count = 1; count <= 3; ++count) {
    EXPECT_EQ(add({"X", 'm', 0x0A0001, mode::manual, 0.5, step}).result, request_queue::verdict::queued);
  }
  request_queue::outcome dropped = add({"X", 'm', 0x0A0001, mode::manual, 0.5, step});
  EXPECT_EQ(dropped.result, request_queue::verdict::dropped);
  EXPECT_TRUE(dropped.first);
  ASSERT_EQ(dropped.ended.size(), 1u);  // the dropped request itself, for the caller to end
  EXPECT_EQ(text(*dropped.ended.front()), "X: set mode 0A0001 manual 0.5");
  EXPECT_FALSE(add({"X", 'm', 0x0A0002}).first);
  // Other clients and the program are not held back by it.
  EXPECT_EQ(add({"Y", 'm', 0x0A0002}).result, request_queue::verdict::queued);
  for (int count = 1; count <= 5; ++count) {
    EXPECT_EQ(add({"", 'm', 0x0A0003, mode::manual, 0.5, step}).result, request_queue::verdict::queued);
  }
  // A command that replaces one of the client's own still goes in at the bound.
  EXPECT_EQ(add({"X", 'm', 0x0A0001, mode::manual, 24.0}).result, request_queue::verdict::queued);
  EXPECT_EQ(queue.queued_from("X"), 1u);
  EXPECT_EQ(queue.size(), 7u);
  // Its backlog never emptied: later drops are not reported again.
  EXPECT_EQ(add({"X", 's', 0x0A0002}).result, request_queue::verdict::queued);
  EXPECT_EQ(add({"X", 's', 0x0A0003}).result, request_queue::verdict::queued);
  dropped = add({"X", 's', 0x0A0004});
  EXPECT_EQ(dropped.result, request_queue::verdict::dropped);
  EXPECT_FALSE(dropped.first);
  // Once the worker has taken its backlog, a new one is reported again.
  drain(queue);
  EXPECT_EQ(queue.queued_from("X"), 0u);
  for (std::uint32_t device = 1; device <= 3; ++device) add({"X", 's', 0x0A0000 + device});
  dropped = add({"X", 's', 0x0A0009});
  EXPECT_EQ(dropped.result, request_queue::verdict::dropped);
  EXPECT_TRUE(dropped.first);
}

TEST(RequestQueue, TheBoundLetsOneClientSetManyThermostatsAtOnce) {
  request_queue queue;
  EXPECT_EQ(queue.bound(), vmr_io::outside_queue_bound);
  for (std::uint32_t device = 1; device <= vmr_io::outside_queue_bound; ++device) {
    EXPECT_EQ(queue.add(make({"X", 'm', 0x0A0000 + device})).result, request_queue::verdict::queued);
  }
  EXPECT_EQ(queue.add(make({"X", 'm', 0x0B0000})).result, request_queue::verdict::dropped);
}

}  // namespace

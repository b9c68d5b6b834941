// One client's flood of a mix of commands for a gateway of thirty thermostats, in rooms of ten
// or of one, read far faster than the radio carries anything out: what waits in the worker's
// queue is a change per room, whatever the mix and however long the flood, and what a command
// copies is a room's change (a whole gateway's, every room's).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "vmr_io/request_queue.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

namespace elv = vmr_io::elv;
using vmr_io::rf_address;
using vmr_io::set_mode::set_mode_request;
using vmr_io::set_mode::temperature_mode;
using mode = elv::operating_mode;

constexpr int flooded = 30;  // thermostats 0A0001 .. 0A0030

// Thermostat n (from 1) is 0A00NN, NN its number in decimal digits, as the tests name them.
rf_address thermostat(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "0A00%02d", number);
  return rf_address(static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)));
}

struct flood_mix {
  const char* name;
  const char* kinds;  // s set points, w whole-gateway steps, r two room-mates' steps, b boosts
  int per_room;       // 1: rooms of one, the thermostats in none
};

void PrintTo(const flood_mix& item, std::ostream* out) { *out << item.kinds << " " << item.per_room; }

class RequestQueueFlood : public ::testing::TestWithParam<flood_mix> {};

TEST_P(RequestQueueFlood, KeepsWhatWaitsWithinTheHouse) {
  const std::string kinds = GetParam().kinds;
  const int per_room = GetParam().per_room;
  const int rooms = flooded / per_room;
  vmr_io::request_queue queue;
  const auto room_of = [per_room](rf_address device) {
    const int number = std::stoi(elv::image(device).substr(4));
    return per_room == 1 ? vmr_io::room_id() : vmr_io::room_id((number - 1) / per_room + 1);
  };
  queue.rooms = [room_of](rf_address, rf_address device) { return room_of(device); };
  queue.house = [room_of](rf_address) {
    std::vector<std::pair<rf_address, vmr_io::room_id>> house;
    for (int number = 1; number <= flooded; ++number) house.emplace_back(thermostat(number), room_of(thermostat(number)));
    return house;
  };
  std::uint64_t allowed = 0;
  std::mt19937 draw(126);
  bool whole_up = true;
  bool first_mate = true;
  std::size_t most = 0;
  const std::uint64_t copied_before = set_mode_request::commands_copied();
  // Enough for a queue that grows with the stream to pass its bound many times over.
  constexpr int stream = 4000;
  for (int index = 0; index < stream; ++index) {
    char kind = 0;
    while (kinds.find(kind) == std::string::npos) kind = "sswwrrbb"[draw() % 8];
    auto set = std::make_unique<set_mode_request>();
    set->cube = rf_address(0x0A0B0C);
    set->origin = "flood";
    set->thermostat = thermostat(static_cast<int>(draw() % flooded) + 1);
    set->new_mode = mode::manual;
    set->new_disposition = temperature_mode::absolute;
    if (kind == 's') {
      set->new_temperature = elv::centigrade(10 + 0.5 * static_cast<double>(draw() % 30));
    } else if (kind == 'w' || kind == 'r') {
      const bool up = kind == 'w' ? whole_up : first_mate;
      set->thermostat = kind == 'w' ? rf_address() : thermostat(first_mate ? 1 : 2);
      set->new_temperature = elv::centigrade(0.5);
      set->new_disposition = up ? temperature_mode::increment : temperature_mode::decrement;
      (kind == 'w' ? whole_up : first_mate) = !up;
    } else {
      set->new_mode = mode::boost;
      set->new_temperature = elv::no_temperature;
    }
    // A room's change read and folded; a whole gateway's for each room.
    allowed += 8 * (set->thermostat == rf_address() ? static_cast<std::uint64_t>(rooms) : 1);
    static_cast<void>(queue.add(std::move(set)));
    most = std::max(most, queue.size());
  }
  EXPECT_LE(most, static_cast<std::size_t>(rooms)) << "requests waited at most, the mix " << kinds;
  // What a fold copies is a room's change, not the commands before it.
  const std::uint64_t copied = set_mode_request::commands_copied() - copied_before;
  EXPECT_LE(copied, allowed) << "commands copied, the mix " << kinds;
  std::printf("%.1f commands copied a command\n", static_cast<double>(copied) / stream);
}

INSTANTIATE_TEST_SUITE_P(Mixes, RequestQueueFlood,
                         ::testing::Values(flood_mix{"set_points_and_whole_steps", "sw", 10},
                                           flood_mix{"room_mates_steps_and_whole_steps", "rw", 10},
                                           flood_mix{"boosts_and_whole_steps", "bw", 10},
                                           flood_mix{"every_kind", "swrb", 10},
                                           flood_mix{"every_kind_in_rooms_of_one", "swrb", 1}),
                         [](const ::testing::TestParamInfo<flood_mix>& info) { return std::string(info.param.name); });

}  // namespace

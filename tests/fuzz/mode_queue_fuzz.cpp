// The worker's request queue on command sequences decoded from the input: one outside
// client's commands (and some of the program's own) for the thermostats of a gateway and for
// the whole gateway (modes of every disposition, steps, boosts, vacations; eco temperatures
// and week programs stored), merged while they wait, with the worker taking some on the
// way, must leave every thermostat and what the gateway stores as the same commands one
// after the other do. With the first octet's top bit, thermostats share rooms (a set-point
// line reaches the whole room).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "mode_queue_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace model = mode_queue_model;
  using model::mode;
  std::size_t at = 0;
  const auto next = [&]() -> unsigned { return at < size ? data[at++] : 0U; };
  if (size == 0) return 0;
  // The house: one to three thermostats (with rooms, four), each with a set
  // point anywhere in the range, a mode (automatic at the program's set point among them), a
  // room and the temperatures the gateway stores.
  model::house where;
  const unsigned first = next();
  const bool rooms = (first & 0x80U) != 0;
  for (unsigned count = 1 + (first & 0x7FU) % (rooms ? 4 : 3); count > 0; --count) {
    model::house::thermostat each;
    const unsigned high = next();
    each.point = model::lowest + static_cast<int>(((high << 8) | next()) % (model::highest - model::lowest + 1));
    const unsigned how = next();
    each.how = static_cast<mode>(how % 3);
    each.follows = how % 4 == 3;
    if (rooms) each.room = static_cast<int>((how >> 4) % 3);
    const unsigned stored = next();
    each.comfort = 45 + static_cast<int>(stored);
    each.eco = 45 + static_cast<int>((stored * 7 + 3) % 256);
    each.airing = 45 + static_cast<int>((stored * 13 + 5) % 256);
    each.program = 45 + static_cast<int>((stored * 29 + 11) % 256);
    where.thermostats.push_back(each);
  }
  // Then up to 32 commands of four octets: the program's own or not, whether the worker
  // takes one after it, the thermostat (0 the whole gateway), the mode, the kind (a mode, an
  // eco temperature or a week program stored, for a thermostat); the disposition; the
  // temperature (for automatic, with the disposition octet's top bit, one at or below 0.0:
  // the lowest and the others for the program's own, 0.0 for a client's); the end.
  std::vector<model::command> commands;
  std::vector<bool> takes;
  while (at < size && commands.size() < 32) {
    const unsigned head = next();
    const unsigned how = next();
    const unsigned high = next();
    const unsigned low = next();
    model::command each;
    each.own = (head & 0x80U) != 0;
    each.thermostat = static_cast<int>(((head >> 4) & 3U) % (where.thermostats.size() + 1));
    each.how = static_cast<mode>((head >> 2) & 3U);
    const unsigned what = head & 3U;
    if (what >= 2 && each.thermostat != 0) {
      each.what = what == 2 ? model::kind::eco : model::kind::program;
      each.temperature = static_cast<int>(((high << 8) | low) % 601);
      if (each.what == model::kind::program) each.temperature = 45 + each.temperature % 260;
      commands.push_back(each);
      takes.push_back((head & 0x40U) != 0);
        continue;
    }
    each.from = static_cast<model::disposition>((how & 0x7FU) % 6);
    each.temperature = static_cast<int>(((high << 8) | low) % 601);
    if (each.from >= model::disposition::airing) each.temperature = 190;
    if (each.how == mode::automatic && each.from == model::disposition::absolute && (how & 0x80U) != 0) {
      each.temperature = each.own ? model::lowest + static_cast<int>(low % 41) : 0;
    }
    if (each.how == mode::boost) {  // as every caller passes it: no temperature
      each.from = model::disposition::absolute;
      each.temperature = model::lowest;
    }
    each.until = static_cast<int>(low);
    commands.push_back(each);
    takes.push_back((head & 0x40U) != 0);
  }
  const std::string difference = model::difference(where, commands, takes);
  if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
  FUZZ_CHECK(difference.empty());
  return 0;
}

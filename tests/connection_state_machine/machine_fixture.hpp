// Shared bits of the state machine tests: a machine to pass as an item's client, and the
// kind and text of a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sockets/connection_state_machine.hpp"
#include "textora/errors.hpp"

namespace csm_test {

namespace csm = sockets::connection_state_machine;

// A state machine without items: items that do not use their client are fed with it.
class idle_machine : public csm::state_machine {
public:
  idle_machine() : state_machine(64, 64) {}
};

// "kind: text" of the error family raised by action, or "no error".
inline std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const errors::error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  return "no error";
}

inline std::vector<std::uint8_t> octets(std::initializer_list<int> values) {
  std::vector<std::uint8_t> result;
  for (int value : values) result.push_back(static_cast<std::uint8_t>(value));
  return result;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> result;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    result.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return result;
}

// Feeds `data` to `item` in chunks cut at `cuts` (ascending offsets), as the machine would:
// every chunk is fed until consumed or the item completes, continuing with the state it
// returned. Returns the states returned by the calls.
inline std::vector<std::int64_t> feed_in_chunks(csm::data_item& item,
                                                const std::vector<std::uint8_t>& data,
                                                const std::vector<std::size_t>& cuts) {
  idle_machine client;
  std::vector<std::int64_t> states;
  std::int64_t state = 0;
  std::size_t begin = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(data.size());
  for (std::size_t end : ends) {
    std::span<const std::uint8_t> chunk(data.data() + begin, end - begin);
    std::size_t pointer = 0;
    while (pointer < chunk.size()) {
      item.feed(chunk, pointer, client, state);
      states.push_back(state);
      if (state == 0) break;
    }
    begin = end;
  }
  return states;
}

}  // namespace csm_test

// What the device setting requests share: counting the answers that a command sender's lines
// bring, the busy retry and the texts of failures. Worker thread.
#pragma once

#include <thread>

#include "vmr_io/vmr_requests.hpp"

namespace vmr_io::requests {

// The answers that the lines sent by `send` bring, from the client's answer table.
template <class Send>
int counted(cube_client& client, Send&& send) {
  const std::int64_t before = client.answers_requested();
  send();
  return static_cast<int>(client.answers_requested() - before);
}

// Adds `count` answers to those the request awaits.
inline void await(settings_request& request, int count) {
  request.awaited += count;
  request.expected.fetch_add(count, std::memory_order_seq_cst);
}

// The answers of one "s:" line, for a command that was given up but still counts.
inline int one_command() {
  return elv::answers_of("s:").total();
}

// The failure in flight as "<kind>: <message>".
[[nodiscard]] std::string information();

// Whether the failure in flight is the client's refusal of a busy connection.
[[nodiscard]] bool is_busy(const errors::use_error& error);

using handed = requests_handed;

// Runs `send` until it goes through; while the connection is busy it pauses and tries again,
// as long as the busy budget counted from `since` lasts. Past the budget it calls `give_up`
// with the failure's message and returns given_up. With `may_wait` a busy connection returns
// waits at once instead: the caller has lines out whose answers free the room, and sends the
// rest once they are in. Other failures pass on.
template <class Send, class Give_Up>
handed with_room(time_point since, bool may_wait, Send&& send, Give_Up&& give_up) {
  for (;;) {
    try {
      send();
      return handed::sent;
    } catch (const errors::use_error& error) {
      if (!is_busy(error)) throw;
      if (may_wait) return handed::waits;
      if (std::chrono::system_clock::now() - since > busy_budget) {
        give_up(std::string(error.what()));
        return handed::given_up;
      }
    }
    std::this_thread::sleep_for(busy_pause);
  }
}

// with_room with the budget counted from the request's start, never waiting for answers;
// false when it gave up.
template <class Send, class Give_Up>
bool with_busy_retry(const settings_request& request, Send&& send, Give_Up&& give_up) {
  return with_room(request.started, false, send, give_up) == handed::sent;
}

// Whether a device kind is a radiator thermostat (plain or plus).
[[nodiscard]] inline bool is_radiator(device_type kind) {
  return kind == device_type::radiator_thermostat ||
         kind == device_type::radiator_thermostat_plus;
}

inline void trace_error(const std::string& text) {
  trace(text, vmr_trace::trace_type::error_text);
}

}  // namespace vmr_io::requests

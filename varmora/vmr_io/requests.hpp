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

// Runs `send` until it goes through; while the connection is busy it pauses and tries again,
// as long as the busy budget counted from the request's start lasts. Past the budget it calls
// `give_up` with the failure's message and returns false. Other failures pass on.
template <class Send, class Give_Up>
bool with_busy_retry(const settings_request& request, Send&& send, Give_Up&& give_up) {
  for (;;) {
    try {
      send();
      return true;
    } catch (const errors::use_error& error) {
      if (!is_busy(error)) throw;
      if (std::chrono::system_clock::now() - request.started > busy_budget) {
        give_up(std::string(error.what()));
        return false;
      }
    }
    std::this_thread::sleep_for(busy_pause);
  }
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

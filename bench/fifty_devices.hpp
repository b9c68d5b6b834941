// The simulated gateway of 50 devices that the worker benchmarks share (ten rooms of four
// radiator thermostats and a wall thermostat each), and the waits on it.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "vmr_io.hpp"

namespace bench {

namespace elv = vmr_io::elv;

inline constexpr elv::rf_address cube_rf{0x0A0B0C};

inline std::string hex6(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", value);
  return text;
}

// Ten rooms of four radiator thermostats and a wall thermostat each.
inline std::string scenario() {
  std::ostringstream out;
  out << R"({"cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",)"
      << R"( "clock": "2024-03-15 12:00"}, "rooms": [)";
  for (int room = 1; room <= 10; ++room) {
    out << (room > 1 ? "," : "") << R"({"id": )" << room << R"(, "name": "Room )" << room
        << R"(", "master": ")" << hex6(0x0A0000 + room * 16) << "\"}";
  }
  out << R"(], "devices": [)";
  for (int room = 1; room <= 10; ++room) {
    for (int n = 0; n < 5; ++n) {
      const bool wall = n == 4;
      const unsigned address = 0x0A0000 + room * 16 + n;
      out << (room > 1 || n > 0 ? "," : "") << R"({"type": ")"
          << (wall ? "wall_thermostat" : "radiator_thermostat") << R"(", "address": ")"
          << hex6(address) << R"(", "serial": "KEQ)" << hex6(address)
          << n << R"(", "name": "D)" << address << R"(", "room": )" << room
          << R"(, "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5)"
          << (wall ? "" : R"(, "valve": 40)") << "}}";
    }
  }
  out << "]}";
  return out.str();
}

// Whether the client holds all 50 devices with their settings and status.
inline bool all_known(const elv::elv_max_cube_client& client) {
  if (client.get_number_of_devices() != 50 || !client.is_configured()) return false;
  try {
    for (int i = 1; i <= 50; ++i) {
      static_cast<void>(
          client.get_device_data(client.get_device_parameters(elv::device_index(i)).address));
    }
    return true;
  } catch (const errors::status_error&) {
    return false;
  }
}

// Runs the main loop, as the program does, until `done` or `limit`.
inline bool pump(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

}  // namespace bench

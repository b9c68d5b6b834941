// The simulated gateways of the rooms view's benchmarks: gateway n (from 1) with 50 devices
// in ten rooms of five, 49 radiator thermostats and, last, a wall thermostat.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline constexpr int devices_per_cube = 50;

// An RF address as six upper-case hexadecimal digits.
inline std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", value);
  return text;
}

// Gateway n: address n0B0C, devices n00001 .. n00032, Room k holding devices 5k-4 .. 5k.
inline std::string fifty_devices(int n) {
  std::string rooms, devices;
  for (int room = 1; room <= 10; ++room) {
    rooms += std::string(room > 1 ? "," : "") + R"({"id": )" + std::to_string(room) +
             R"(, "name": "Room )" + std::to_string(room) + R"(", "master": ")" +
             hex(0x100000U * n + room * 5 - 4) + R"("})";
  }
  for (int i = 1; i <= devices_per_cube; ++i) {
    const bool wall = i == devices_per_cube;
    devices += std::string(i > 1 ? "," : "") + R"({"type": ")" +
               (wall ? "wall_thermostat" : "radiator_thermostat") + R"(", "address": ")" +
               hex(0x100000U * n + i) + R"(", "serial": "KEQ)" +
               std::to_string(1000000 + 100 * n + i) + R"(", "name": "Device )" +
               std::to_string(i) + R"(", "room": )" + std::to_string((i - 1) / 5 + 1) +
               R"(, "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5)" +
               (wall ? std::string("}}") : ", \"valve\": " + std::to_string(i) + "}}");
  }
  return R"({"cube": {"serial": "KEQ)" + std::to_string(523800 + n) + R"(", "address": ")" +
         hex(0x100000U * n + 0xB0C) + R"(", "firmware": "0113"}, "rooms": [)" + rooms +
         R"(], "devices": [)" + devices + "]}";
}

}  // namespace bench

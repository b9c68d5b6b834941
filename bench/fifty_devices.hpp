// The simulated gateways of 50 devices that the worker and rooms view benchmarks share, the
// waits on them and the rooms view that the worker's answers reach.
#pragma once

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "gtk/main/router.hpp"
#include "vmr_io.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace bench {

namespace elv = vmr_io::elv;

inline constexpr elv::rf_address cube_rf{0x0A0B0C};

inline constexpr int devices_per_cube = 50;

// An RF address as six upper-case hexadecimal digits.
inline std::string hex(unsigned value) {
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
        << R"(", "master": ")" << hex(0x0A0000 + room * 16) << "\"}";
  }
  out << R"(], "devices": [)";
  for (int room = 1; room <= 10; ++room) {
    for (int n = 0; n < 5; ++n) {
      const bool wall = n == 4;
      const unsigned address = 0x0A0000 + room * 16 + n;
      out << (room > 1 || n > 0 ? "," : "") << R"({"type": ")"
          << (wall ? "wall_thermostat" : "radiator_thermostat") << R"(", "address": ")"
          << hex(address) << R"(", "serial": "KEQ)" << hex(address)
          << n << R"(", "name": "D)" << address << R"(", "room": )" << room
          << R"(, "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5)"
          << (wall ? "" : R"(, "valve": 40)") << "}}";
    }
  }
  out << "]}";
  return out.str();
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

// The rooms view as the requests see it: every answer passes to the handler.
class counting_gui : public vmr_io::gui_interface {
public:
  void pairing_ended() override {}
  void paired_device(elv::rf_address, elv::device_type, elv::rf_address, std::string_view) override {}
  void detached_device(elv::rf_address, elv::device_type, elv::rf_address, std::string_view) override {}
  void faulty_device(elv::rf_address, elv::rf_address, int, bool, bool, bool) override {}
  void set_auto_scale() override {}
  void set_fixed_scale(elv::centigrade, elv::centigrade) override {}
  void set_ntp_list(elv::rf_address, const elv::servers_list::set&) override {}
  void update_connected(const elv::cube_descriptor&) override {}
  void update_cube(elv::rf_address, std::string_view, const sockets::server::socket_address&) override {}
  void update_cube_statistics(elv::rf_address, int) override {}
  int update_devices(vmr_io::settings_handler_ptr handler, elv::rf_address address, std::string_view,
                     const sockets::server::socket_address&, const vmr_io::devices_maps& devices,
                     const vmr_io::rooms_maps& rooms, int expected) override {
    ++answers;
    if (handler != nullptr) return handler->on_a_response(address, devices, rooms, expected);
    return expected > 0 ? expected - 1 : 0;
  }
  void update_data(elv::rf_address, const elv::device_data&, elv::centigrade) override {}
  void update_disconnected(const elv::cube_descriptor&) override {}
  void update_parameters(elv::rf_address, const elv::device_parameters&) override {}
  int update_status(vmr_io::settings_handler_ptr handler, vmr_io::cube_client& cube, bool error,
                    elv::ratio duty, int slots, int expected) override {
    ++answers;
    if (handler != nullptr) return handler->on_s_response(cube, error, duty, slots, expected);
    return expected > 0 ? expected - 1 : 0;
  }
  void update_version(int, int, vmr_io::version_status) override {}
  int answers = 0;
};

// What the program sets up before the worker runs: GTK, a main window for the router, and a
// folder of the benchmark's own (named after `name` and the process) holding the trace file.
// Empty without a display.
inline std::filesystem::path start_program(const std::string& name) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return {};
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(200));
  const auto folder = std::filesystem::temp_directory_path() /
                      ("varmora-bench-" + name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  vmr_trace::open_trace((folder / "trace.txt").string());
  return folder;
}

}  // namespace bench

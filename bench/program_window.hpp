// What the benchmarks of the program's main window share: the window with the pages the
// program builds (its own page-building code), a settings folder of the benchmark's own,
// houses of simulated gateways on loopback, and the main-loop probe: an idle source posted
// every 20 ms from a thread of its own (so a busy main loop does not delay the posting) and
// served at the default priority, as the router's requests are; its wait is noted when served.
#pragma once

#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cube_simulator.hpp"
#include "fifty_devices.hpp"
#include "gtk/accessible_names.hpp"
#include "gtk/main/router.hpp"
#include "stop_worker.hpp"
#include "varmora.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_io.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_trace.hpp"

namespace bench {

using clock_type = std::chrono::steady_clock;

// The folder own_settings_folder made, removed by end_run.
inline std::filesystem::path& settings_folder() {
  static std::filesystem::path folder;
  return folder;
}

// HOME and the XDG folders in a new folder of the benchmark's own, before GTK starts: the
// program's settings (the graphs' refresh period, the layout) are its defaults, whatever the
// user's are.
inline std::filesystem::path own_settings_folder(const std::string& name) {
  std::string folder =
      (std::filesystem::temp_directory_path() / (name + "-settingsXXXXXX")).string();
  if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  settings_folder() = folder;
  for (const char* key : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    setenv(key, folder.c_str(), 1);
  }
  setenv("GSETTINGS_BACKEND", "memory", 1);
  return folder;
}

// The main window as the program makes it, `view` as its rooms view when given (the
// program's own otherwise), shown with the Overview in front, and the device I/O layer
// started. Call after gtk_init; run under an accessibility bus (dbus-run-session, GTK_A11Y
// atspi) as the program runs on a desktop.
struct program_window {
  GtkWidget* window = nullptr;
  varmora::main_pages pages;
};
inline program_window start_window(vmr_rooms_list::rooms_list_record* view = nullptr,
                                   int width = 1024, int height = 680) {
  program_window result;
  gtk::accessible_names::name_controls();
  vmr_mqtt_server::state::create();
  result.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = result.window;
  gtk_window_set_default_size(GTK_WINDOW(result.window), width, height);
  gtk::main::router::init(GTK_WINDOW(result.window), std::chrono::milliseconds(200), 50000);
  vmr_icon_factory::init();
  if (view != nullptr) {
    // The program's own view has its commands installed by the constructor function; one
    // made and dropped here does that for a view of the benchmark's own.
    g_object_ref_sink(vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr)
                          ->get_widget());
  }
  result.pages = varmora::add_pages(result.window, view);
  gtk_widget_show_all(result.pages.notebook);
  result.pages.rooms->hide_mode();
  varmora::hide_pages_behind(result.pages.notebook);
  gtk_widget_show(result.window);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(result.pages.notebook), 0);
  vmr_io::start();
  return result;
}

// The end of the run: the worker and the simulators end; the process exits without taking
// the widgets down.
[[noreturn]] inline void end_run(std::vector<std::unique_ptr<cube_simulator>>& cubes) {
  std::fflush(stdout);
  stop_worker();
  vmr_io::set_gui(nullptr);
  cubes.clear();
  vmr_io::set_trace_box(nullptr);
  std::error_code ignored;
  if (!settings_folder().empty()) std::filesystem::remove_all(settings_folder(), ignored);
  std::_Exit(0);
}

// Gateway n of `rooms` rooms with `thermostats` radiator thermostats each (at most 250
// devices, as one gateway holds): address n0B0C, devices n00001 .. in room order.
inline std::string house_gateway(int n, int rooms, int thermostats) {
  std::string room_list, devices;
  int device = 0;
  for (int room = 1; room <= rooms; ++room) {
    room_list += std::string(room > 1 ? "," : "") + R"({"id": )" + std::to_string(room) +
                 R"(, "name": "Room )" + std::to_string(room) + R"(", "master": ")" +
                 hex(0x100000U * n + device + 1) + R"("})";
    for (int k = 0; k < thermostats; ++k) {
      ++device;
      devices += std::string(device > 1 ? "," : "") +
                 R"({"type": "radiator_thermostat", "address": ")" + hex(0x100000U * n + device) +
                 R"(", "serial": "KEQ)" + std::to_string(1000000 + 1000 * n + device) +
                 R"(", "name": "Device )" + std::to_string(device) + R"(", "room": )" +
                 std::to_string(room) +
                 R"(, "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": )" +
                 std::to_string(device % 100) + "}}";
    }
  }
  return R"({"cube": {"serial": "KEQ)" + std::to_string(523800 + n) + R"(", "address": ")" +
         hex(0x100000U * n + 0xB0C) + R"(", "firmware": "0113"}, "rooms": [)" + room_list +
         R"(], "devices": [)" + devices + "]}";
}

// The probes' waits, in seconds, with the time each probe was served.
class loop_probe {
public:
  struct wait {
    clock_type::time_point served;
    double seconds;
  };
  loop_probe() {
    poster_ = std::thread([this] {
      auto next = clock_type::now();
      while (probing_.load()) {
        auto* item = new posted{clock_type::now(), this};
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              std::unique_ptr<posted> self(static_cast<posted*>(data));
              const auto now = clock_type::now();
              const std::lock_guard lock(self->probe->mutex_);
              self->probe->waits_.push_back(
                  {now, std::chrono::duration<double>(now - self->at).count()});
              return G_SOURCE_REMOVE;
            },
            item, nullptr);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~loop_probe() { stop(); }
  loop_probe(const loop_probe&) = delete;
  loop_probe& operator=(const loop_probe&) = delete;
  void stop() {
    probing_ = false;
    if (poster_.joinable()) poster_.join();
  }
  // The waits of the probes served from `from` on (up to `to` when given).
  [[nodiscard]] std::vector<double> since(clock_type::time_point from,
                                          clock_type::time_point to = clock_type::time_point::max()) {
    const std::lock_guard lock(mutex_);
    std::vector<double> result;
    for (const wait& w : waits_) {
      if (w.served >= from && w.served <= to) result.push_back(w.seconds);
    }
    return result;
  }

private:
  struct posted {
    clock_type::time_point at;
    loop_probe* probe;
  };
  std::mutex mutex_;
  std::vector<wait> waits_;
  std::atomic<bool> probing_{true};
  std::thread poster_;
};

inline double worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Runs the main loop as gtk_main does until `done` holds or `limit` passed; a 5 ms timer
// keeps the condition checked when nothing else happens.
inline bool run_until(const std::function<bool()>& done, std::chrono::duration<double> limit) {
  const auto end = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(limit);
  const guint timer = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                    nullptr);
  bool reached = true;
  while (!done()) {
    if (clock_type::now() >= end) {
      reached = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(timer);
  return reached;
}

// Gateways 1 .. `gateways` of fifty devices each, simulated at `network` + n and connected to
// the program; `in` once every device's row is in the Overview (within 300 s), after which
// the start has 10 s more to settle.
struct fifty_device_house {
  std::vector<std::unique_ptr<cube_simulator>> cubes;
  bool in = false;
};
inline fifty_device_house connect_fifty_device_house(vmr_rooms_list::rooms_list view,
                                                     int gateways, const std::string& network,
                                                     const char* folder_template) {
  fifty_device_house house;
  for (int n = 1; n <= gateways; ++n) {
    house.cubes.push_back(std::make_unique<cube_simulator>(
        fifty_devices(n), network + std::to_string(n), folder_template));
  }
  for (int n = 1; n <= gateways; ++n) vmr_io::add_manually(network + std::to_string(n));
  const auto all_rows = [&] {
    for (int n = 1; n <= gateways; ++n) {
      for (int d = 1; d <= devices_per_cube; ++d) {
        if (view->find(vmr_rooms_list::rf_address(0x100000U * n + d)).stamp == 0) return false;
      }
    }
    return true;
  };
  house.in = run_until(all_rows, std::chrono::seconds(300));
  run_until([] { return false; }, std::chrono::seconds(10));
  return house;
}

// Runs the main loop for `period` with no source of its own but the one that ends it: a
// measure of the program at rest counts the program's wake-ups, not run_until's ticks.
inline void rest_for(std::chrono::duration<double> period) {
  bool over = false;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(period);
  g_timeout_add(static_cast<guint>(milliseconds.count()), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// The CPU time this process has used, in seconds (all its threads).
inline double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What the program did over a rest of `seconds`: its share of a core and the main loop's
// waits, as the at-rest benchmarks print them.
struct rest_figures {
  double elapsed = 0;     // seconds
  double cpu_share = 0;   // per cent of a core
  double worst_wait = 0;  // seconds
  std::size_t probes = 0;
  std::size_t late = 0;   // probes that waited over 50 ms
};

inline rest_figures measure_rest(double seconds) {
  loop_probe probe;
  const auto start = clock_type::now();
  const double cpu = process_cpu_seconds();
  rest_for(std::chrono::duration<double>(seconds));
  const double spent = process_cpu_seconds() - cpu;
  rest_figures figures;
  figures.elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  const std::vector<double> waits = probe.since(start);
  probe.stop();
  figures.cpu_share = 100.0 * spent / figures.elapsed;
  figures.worst_wait = worst(waits);
  figures.probes = waits.size();
  figures.late = static_cast<std::size_t>(
      std::count_if(waits.begin(), waits.end(), [](double w) { return w > 0.05; }));
  return figures;
}

}  // namespace bench

// One start of the program's main window, built by the program's own code, with its graphs
// (the monitor and the graphs pages) against simulated gateways on loopback, each of 50 devices (49 radiator thermostats and a
// wall thermostat) in ten rooms, with the real worker and gateway clients:
//  - how long the main loop keeps a default-priority source waiting while the gateways are
//    read: a probe posted from another thread every 20 ms notes its wait; the worst wait, the
//    median and the number of probes that waited more than 50 ms;
//  - when every device's configuration answer has reached the view (seconds from the start);
//  - the process's resident memory once they are in, and its peak.
// One round per process: bench/graphs_startup.sh runs the rounds, alternating with a program
// built from another tree when given one, and prints the medians, their ratios and the load.
//
//   bench_graphs_startup [gateways [seconds [plain]]]    (10 gateways; runs at least 20 s,
//       at most the given seconds, 180 unless given; "plain": the same pages, but the rooms
//       view feeds no graphs, to tell the graphs' share from the rest)
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "program_window.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using bench::devices_per_cube;
constexpr auto probe_period = std::chrono::milliseconds(20);

// The view, noting the devices whose configuration answers it has been given.
class counting_view : public vmr_rooms_list::rooms_list_record {
public:
  void update_parameters(vmr_rooms_list::rf_address cube,
                         const vmr_io::elv::device_parameters& parameters) override {
    rooms_list_record::update_parameters(cube, parameters);
    devices.insert(std::uint64_t(cube.value()) << 32 | parameters.address.value());
    ++answers;
  }
  std::set<std::uint64_t> devices;  // GTK thread
  int answers = 0;
};

// Resident and peak resident memory in MiB, from /proc/self/status.
std::pair<double, double> memory_mib() {
  std::ifstream status("/proc/self/status");
  double resident = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) resident = std::atof(line.c_str() + 6) / 1024.0;
    if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024.0;
  }
  return {resident, peak};
}

struct probe {
  clock_type::time_point posted;
  std::vector<double>* waits;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  bench::own_settings_folder("graphs_startup");
  gtk_init(&argc, &argv);
  const int gateways = argc >= 2 ? std::clamp(std::atoi(argv[1]), 1, 50) : 10;
  const double limit = argc >= 3 ? std::max(20.0, std::atof(argv[2])) : 180.0;
  const bool plain = argc >= 4 && std::string(argv[3]) == "plain";

  auto* rooms = new counting_view;
  // The window as the program builds it; "plain" keeps its pages but feeds no graphs.
  bench::start_window(rooms);
  if (plain) {
    rooms->history = nullptr;
    rooms->overview = nullptr;
  }

  std::vector<std::unique_ptr<bench::cube_simulator>> cubes;
  for (int n = 1; n <= gateways; ++n) {
    cubes.push_back(std::make_unique<bench::cube_simulator>(
        bench::fifty_devices(n), "127.0.135." + std::to_string(n), "/tmp/graphs_startupXXXXXX"));
  }
  const std::pair<double, double> before = memory_mib();

  // The probes: posted from their own thread, so that a busy main loop does not delay the
  // posting, and served at the default priority, as the router's requests are.
  std::vector<double> waits;
  std::atomic<bool> probing{true};
  std::thread poster([&] {
    auto next = clock_type::now();
    while (probing.load()) {
      auto* item = new probe{clock_type::now(), &waits};
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            std::unique_ptr<probe> self(static_cast<probe*>(data));
            self->waits->push_back(
                std::chrono::duration<double>(clock_type::now() - self->posted).count());
            return G_SOURCE_REMOVE;
          },
          item, nullptr);
      next += probe_period;
      std::this_thread::sleep_until(next);
    }
  });

  const auto start = clock_type::now();
  for (int n = 1; n <= gateways; ++n) vmr_io::add_manually("127.0.135." + std::to_string(n));
  const int expected = gateways * devices_per_cube;
  double all_in = -1;
  std::pair<double, double> settled{0, 0};
  const guint timer = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                    nullptr);
  for (;;) {
    g_main_context_iteration(nullptr, TRUE);
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    if (all_in < 0 && static_cast<int>(rooms->devices.size()) >= expected) {
      all_in = elapsed;
      settled = memory_mib();
    }
    if ((all_in >= 0 && elapsed >= 20.0) || elapsed >= limit) break;
  }
  g_source_remove(timer);
  probing = false;
  poster.join();
  const int answers = rooms->answers;
  const int answered = static_cast<int>(rooms->devices.size());
  if (all_in < 0) settled = memory_mib();

  const double worst = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
  const auto late = std::count_if(waits.begin(), waits.end(), [](double w) { return w > 0.05; });
  std::printf("gateways %d, devices %d, configuration answers %d, for %d of the devices\n",
              gateways, expected, answers, answered);
  std::printf("all configurations in: %.3f s%s\n", all_in < 0 ? limit : all_in,
              all_in < 0 ? " (not all: the run's limit)" : "");
  std::printf("main loop wait: worst %.3f ms, median %.3f ms, over 50 ms %ld of %zu probes\n",
              worst * 1e3, bench_rounds::median(waits) * 1e3, static_cast<long>(late),
              waits.size());
  std::printf("resident memory: %.1f MiB before connecting, %.1f MiB with the configurations "
              "in, peak %.1f MiB\n",
              before.first, settled.first, settled.second);
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  std::fflush(stdout);

  // The simulators and the worker end; the process exits without taking the widgets down.
  bench::end_run(cubes);
}

// One start of the program's rooms view with its graphs (the monitor and the graphs pages)
// against simulated gateways on loopback, each of 50 devices (49 radiator thermostats and a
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
//       at most the given seconds, 180 unless given; "plain": the rooms view without graphs,
//       to tell the graphs' share from the rest)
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
#include "cube_simulator.hpp"
#include "fifty_devices.hpp"
#include "gtk/main/router.hpp"
#include "stop_worker.hpp"
#include "vmr_graphs.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_io.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_trace.hpp"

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
  gtk_init(&argc, &argv);
  const int gateways = argc >= 2 ? std::clamp(std::atoi(argv[1]), 1, 50) : 10;
  const double limit = argc >= 3 ? std::max(20.0, std::atof(argv[2])) : 180.0;
  const bool plain = argc >= 4 && std::string(argv[3]) == "plain";

  vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
  g_object_ref_sink(box->get_widget());
  vmr_io::set_trace_box(box);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(200));
  vmr_icon_factory::init();
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  GtkWidget* notebook = gtk_notebook_new();
  const vmr_graphs::graphs_pair graphs = vmr_graphs::gtk_graphs_new();
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), graphs.overview->get_widget(),
                           gtk_label_new("Monitor"));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), graphs.history->get_widget(),
                           gtk_label_new("Graphs"));
  // The program's own view has its commands installed by the constructor function; one made
  // and dropped here does that for the counting view.
  g_object_ref_sink(vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr)
                        ->get_widget());
  auto* rooms = new counting_view;
  rooms->initialize(plain ? nullptr : graphs.history, plain ? nullptr : graphs.overview, nullptr,
                    nullptr, GTK_NOTEBOOK(notebook));
  gtk_notebook_insert_page(GTK_NOTEBOOK(notebook), rooms->get_widget(), gtk_label_new("Overview"),
                           0);
  gtk_container_add(GTK_CONTAINER(window), notebook);
  vmr_io::set_gui(rooms);
  gtk_widget_show_all(window);
  rooms->hide_mode();
  vmr_io::start();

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
  bench::stop_worker();
  vmr_io::set_gui(nullptr);
  cubes.clear();
  vmr_io::set_trace_box(nullptr);
  std::_Exit(0);
}

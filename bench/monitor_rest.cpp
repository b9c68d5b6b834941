// The Monitor page (the graphs' overview) shown and left open, at rest: simulated gateways on
// loopback polled each second as by default, the window built by the program's own code, no
// input. Once every device's row is in and the start has settled, for `seconds`:
//  - the share of a core the process uses (all its threads);
//  - the frames the window draws a second, and the graphs drawn a second (of the rows and
//    the time axis);
//  - the main-loop probe's worst wait and its waits over 50 ms.
// The house is 10 gateways of 50 devices (100 rooms, a few of them in view), or with "demo"
// the README's demo gateway of three rooms. One side per process: bench/monitor_rest.sh runs
// both in alternating rounds and prints the medians, the ratio and the load.
//
//   bench_monitor_rest [gateways|demo [seconds]]   (10 gateways, 20 s)
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "gtk/layered.hpp"
#include "program_window.hpp"

namespace {

using bench::clock_type;
using bench::devices_per_cube;

long frames = 0;
long graph_draws = 0;

// Counts the draws of the graphs (the layered widgets the oscilloscopes draw on).
gboolean count_graph_draw(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(g_value_get_object(&values[0]), gtk::layered::get_type())) {
    ++graph_draws;
  }
  return TRUE;
}

// The scenario the README's demo runs.
std::string demo_scenario() {
  std::ifstream file(std::string(VARMORA_SOURCE_DIR) + "/tests/support/demo_scenario.json");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const bool demo = argc >= 2 && std::string(argv[1]) == "demo";
  const int gateways = demo ? 1 : argc >= 2 ? std::clamp(std::atoi(argv[1]), 1, 10) : 10;
  const double seconds = argc >= 3 ? std::clamp(std::atof(argv[2]), 5.0, 600.0) : 20.0;
  bench::own_settings_folder("monitor_rest");
  gtk_init(&argc, &argv);

  const bench::program_window program = bench::start_window(nullptr, 1024, 600);
  vmr_rooms_list::rooms_list view = program.pages.rooms;

  std::vector<std::unique_ptr<bench::cube_simulator>> cubes;
  std::vector<unsigned> devices;
  if (demo) {
    cubes.push_back(std::make_unique<bench::cube_simulator>(demo_scenario(), "127.0.242.1",
                                                            "/tmp/monitor_restXXXXXX"));
    devices = {0x0A0001, 0x0A0002, 0x0A0003, 0x0A0005};
  } else {
    for (int n = 1; n <= gateways; ++n) {
      cubes.push_back(std::make_unique<bench::cube_simulator>(
          bench::fifty_devices(n), "127.0.242." + std::to_string(n), "/tmp/monitor_restXXXXXX"));
      for (int d = 1; d <= devices_per_cube; ++d) devices.push_back(0x100000U * n + d);
    }
  }
  for (int n = 1; n <= gateways; ++n) vmr_io::add_manually("127.0.242." + std::to_string(n));
  const auto all_rows = [&] {
    for (const unsigned device : devices) {
      if (view->find(vmr_rooms_list::rf_address(device)).stamp == 0) return false;
    }
    return true;
  };
  const bool in = bench::run_until(all_rows, std::chrono::seconds(300));
  // The Monitor in front, as a user leaves it open.
  GtkNotebook* notebook = GTK_NOTEBOOK(program.pages.notebook);
  GtkWidget* monitor = program.pages.graphs.overview->get_widget();
  while (gtk_widget_get_parent(monitor) != GTK_WIDGET(notebook)) monitor = gtk_widget_get_parent(monitor);
  gtk_notebook_set_current_page(notebook, gtk_notebook_page_num(notebook, monitor));
  bench::run_until([] { return false; }, std::chrono::seconds(10));

  g_signal_connect(gtk_widget_get_frame_clock(program.window), "after-paint",
                   G_CALLBACK(+[](GdkFrameClock*, gpointer) { ++frames; }), nullptr);
  g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, &count_graph_draw,
                             nullptr, nullptr);
  // For a profiler attached from here on.
  std::fprintf(stderr, "at rest, process %d\n", static_cast<int>(getpid()));
  const bench::rest_figures rest = bench::measure_rest(seconds);
  const double elapsed = rest.elapsed;

  std::printf("house: %s, %s, the Monitor %s\n",
              demo ? "the demo gateway of 3 rooms"
                   : (std::to_string(gateways) + " gateways of 50 devices").c_str(),
              in ? "all rows in" : "NOT all rows in (limit)",
              gtk_widget_get_mapped(program.pages.graphs.overview->get_widget()) ? "shown" : "NOT shown");
  std::printf("cpu share: %.2f %% of a core over %.1f s\n", rest.cpu_share, elapsed);
  std::printf("frames: %.2f a second, graphs drawn %.1f a second\n", frames / elapsed,
              graph_draws / elapsed);
  std::printf("main loop wait: worst %.1f ms, over 50 ms %zu of %zu probes\n",
              rest.worst_wait * 1e3, rest.late, rest.probes);
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  bench::end_run(cubes);
}

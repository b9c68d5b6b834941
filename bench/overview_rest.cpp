// The program's main window at rest: simulated gateways on loopback of 50 devices each,
// polled each second as by default, the window built by the program's own code, no input.
// Once every device's row is in and the start has settled, for `seconds`:
//  - the share of a core the process uses (all its threads);
//  - the frames the window draws a second, and the rows of the Overview's tree changed a
//    second (row-changed of its model);
//  - the main-loop probe's worst wait and its waits over 50 ms.
// The Overview is in front, or with "hidden" the Trace page is. One side per process:
// bench/overview_rest.sh runs both in alternating rounds and prints the medians, the ratio
// and the load.
//
//   bench_overview_rest [gateways [seconds [hidden]]]   (10 gateways, 20 s)
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "program_window.hpp"

namespace {

using bench::clock_type;
using bench::devices_per_cube;

long frames = 0;
long changed_rows = 0;

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int gateways = argc >= 2 ? std::clamp(std::atoi(argv[1]), 1, 10) : 10;
  const double seconds = argc >= 3 ? std::clamp(std::atof(argv[2]), 5.0, 600.0) : 20.0;
  const bool hidden = argc >= 4 && std::string(argv[3]) == "hidden";
  bench::own_settings_folder("overview_rest");
  gtk_init(&argc, &argv);

  const bench::program_window program = bench::start_window();
  vmr_rooms_list::rooms_list view = program.pages.rooms;
  if (hidden) gtk_notebook_set_current_page(GTK_NOTEBOOK(program.pages.notebook), 1);

  bench::fifty_device_house house =
      bench::connect_fifty_device_house(view, gateways, "127.0.241.", "/tmp/overview_restXXXXXX");
  std::vector<std::unique_ptr<bench::cube_simulator>>& cubes = house.cubes;
  const bool in = house.in;

  g_signal_connect(gtk_widget_get_frame_clock(program.window), "after-paint",
                   G_CALLBACK(+[](GdkFrameClock*, gpointer) { ++frames; }), nullptr);
  g_signal_connect(view->list, "row-changed",
                   G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer) {
                     ++changed_rows;
                   }),
                   nullptr);
  const bench::rest_figures rest = bench::measure_rest(seconds);
  const double elapsed = rest.elapsed;

  std::printf("house: %d gateways of %d devices, %s, the Overview %s\n", gateways,
              devices_per_cube, in ? "all rows in" : "NOT all rows in (limit)",
              hidden ? "hidden" : "shown");
  std::printf("cpu share: %.2f %% of a core over %.1f s\n", rest.cpu_share, elapsed);
  std::printf("frames: %.2f a second, changed rows %.1f a second\n", frames / elapsed,
              changed_rows / elapsed);
  std::printf("main loop wait: worst %.1f ms, over 50 ms %zu of %zu probes\n",
              rest.worst_wait * 1e3, rest.late, rest.probes);
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  bench::end_run(cubes);
}

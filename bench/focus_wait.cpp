// How long the program's main window keeps the main loop waiting when the keyboard focus
// moves, in a house of simulated gateways on loopback with the real worker and gateway
// clients, the window built by the program's own code:
//  - the window getting the focus from another window (as when a user clicks into it), and
//    losing it again: the X server's focus moves between the two windows;
//  - the focus going to the main notebook's tabs, and Down from there into the page in front
//    (the Overview's toolbar), as a key a user presses (xdotool, through the X server);
// each measured, once every room's page is made and the house has settled, as the worst wait
// of the main-loop probe in the 1.5 s after the move and the CPU time the process spent then.
// One house per process: bench/focus_wait.sh runs the houses in alternating rounds and prints
// the medians, their ratios against the house of one gateway of 10 rooms, and the load.
//
//   bench_focus_wait gateways rooms thermostats [moves]   (rooms and thermostats per gateway;
//       every move is measured `moves` times, 5 unless given)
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

struct figures {
  std::vector<double> waits;  // worst wait of each move, ms
  std::vector<double> cpu;    // the process's CPU time after each move, ms
};

// Runs the main loop for `seconds` after `move`, noting the worst probe wait and the CPU.
void measure(bench::loop_probe& probe, figures& into, const std::function<void()>& move,
             double seconds = 1.5) {
  const auto start = clock_type::now();
  const double cpu = bench::process_cpu_seconds();
  move();
  bench::run_until([] { return false; }, std::chrono::duration<double>(seconds));
  into.waits.push_back(bench::worst(probe.since(start)) * 1e3);
  into.cpu.push_back((bench::process_cpu_seconds() - cpu) * 1e3);
}

void focus(GtkWidget* window) {
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s gateways rooms thermostats [moves]\n", argv[0]);
    return 2;
  }
  const int gateways = std::clamp(std::atoi(argv[1]), 1, 10);
  const int rooms = std::clamp(std::atoi(argv[2]), 1, 100);
  const int thermostats = std::clamp(std::atoi(argv[3]), 1, 250 / rooms);
  const int moves = argc >= 5 ? std::clamp(std::atoi(argv[4]), 1, 50) : 5;
  bench::own_settings_folder("focus_wait");
  gtk_init(&argc, &argv);

  const bench::program_window program = bench::start_window();
  vmr_rooms_list::rooms_list view = program.pages.rooms;
  // The other window a user comes from.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
  gtk_window_move(GTK_WINDOW(other), 1100, 0);
  gtk_widget_show_all(other);

  std::vector<std::unique_ptr<bench::cube_simulator>> cubes;
  for (int n = 1; n <= gateways; ++n) {
    cubes.push_back(std::make_unique<bench::cube_simulator>(
        bench::house_gateway(n, rooms, thermostats), "127.0.240." + std::to_string(n),
        "/tmp/focus_waitXXXXXX"));
  }
  const auto start = clock_type::now();
  for (int n = 1; n <= gateways; ++n) vmr_io::add_manually("127.0.240." + std::to_string(n));
  const auto all_rows = [&] {
    for (int n = 1; n <= gateways; ++n) {
      for (int d = 1; d <= rooms * thermostats; ++d) {
        if (view->find(vmr_rooms_list::rf_address(0x100000U * n + d)).stamp == 0) return false;
      }
    }
    return true;
  };
  const bool in = bench::run_until(
      [&] { return all_rows() && program.pages.graphs.history->all_made(); },
      std::chrono::seconds(300));
  const double made = std::chrono::duration<double>(clock_type::now() - start).count();
  // Settled: the start's own work done.
  bench::run_until([] { return false; }, std::chrono::seconds(5));

  bench::loop_probe probe;
  figures window_in, window_out, to_tabs, into_page;
  GtkWidget* tabs = program.pages.notebook;
  focus(other);
  bench::run_until([] { return false; }, std::chrono::seconds(1));
  for (int round = 0; round < moves; ++round) {
    measure(probe, window_in, [&] { focus(program.window); });
    measure(probe, to_tabs, [&] { gtk_widget_grab_focus(tabs); });
    // A key as a user presses it, through the X server.
    measure(probe, into_page, [&] { g_spawn_command_line_async("xdotool key Down", nullptr); });
    measure(probe, window_out, [&] { focus(other); });
  }
  probe.stop();

  std::printf("house: %d gateways of %d rooms with %d thermostats, %s in %.1f s\n", gateways,
              rooms, thermostats, in ? "all rows and pages" : "NOT all rows and pages (limit)",
              made);
  for (const auto& [label, f] : {std::pair{"window gets the focus", &window_in},
                                 std::pair{"focus to the main tabs", &to_tabs},
                                 std::pair{"Down from the tabs into the page", &into_page},
                                 std::pair{"window loses the focus", &window_out}}) {
    std::printf("%s: worst wait %.1f ms, cpu %.1f ms (medians of %d moves)\n", label,
                bench_rounds::median(f->waits), bench_rounds::median(f->cpu), moves);
  }
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  bench::end_run(cubes);
}

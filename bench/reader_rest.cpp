// The program's main window with a screen reader on the accessibility bus: simulated gateways
// on loopback of 50 devices each, polled each second as by default, one reading of each
// gateway changing every 2 s, the window built by the program's own code, the Overview in
// front. bench/reader_client.py is the reader: it registers for every event and reviews
// every cell of the Overview's table with the bus's own time-out for each call. Once every
// device's row is in and the start has settled, the process's share of a core (all its
// threads) and the events the reader heard a second:
//  - before any reader came;
//  - with the reader listening, before its review;
//  - with the reader listening, after its review (every cell of the table made);
//  - after the reader left the bus;
// the review itself (cells, empty names, calls that timed out, seconds), and the focus
// moves (the window getting and losing the focus, the focus to the main tabs and Down into
// the page, each the worst wait of the main-loop probe in the 1.5 s after the move) before
// any reader and with the reader after its review, medians of `moves` moves each.
// bench/reader_rest.sh runs it on a virtual display in a bus session of its own.
//
//   bench_reader_rest [gateways [seconds [moves]]]   (10 gateways, 20 s a phase, 3 moves)
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "program_window.hpp"

namespace {

using bench::clock_type;
using bench::devices_per_cube;

// What the reader says of its phases: the CPU time and clock at each phase's beginning and
// end, and the figures it gives at the end.
struct phase {
  double cpu_begin = 0;
  double cpu_end = 0;
  clock_type::time_point begin{};
  clock_type::time_point end{};
  std::vector<std::string> figures;
  bool ended = false;
  [[nodiscard]] double seconds() const {
    return std::chrono::duration<double>(end - begin).count();
  }
  [[nodiscard]] double cpu_share() const {
    return seconds() > 0 ? 100.0 * (cpu_end - cpu_begin) / seconds() : 0;
  }
};

struct reader_state {
  std::map<std::string, phase> phases;
  std::string pending;
  bool gone = false;
  int input = -1;  // the reader's standard input
};

gboolean on_reader_output(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* reader = static_cast<reader_state*>(data);
  char buffer[4096];
  gsize length = 0;
  const GIOStatus status =
      g_io_channel_read_chars(channel, buffer, sizeof buffer, &length, nullptr);
  reader->pending.append(buffer, length);
  for (std::size_t end; (end = reader->pending.find('\n')) != std::string::npos;) {
    const std::string line = reader->pending.substr(0, end);
    reader->pending.erase(0, end + 1);
    std::istringstream words(line);
    std::string word, name;
    words >> word >> name;
    if (word == "begin") {
      phase& p = reader->phases[name];
      p.begin = clock_type::now();
      p.cpu_begin = bench::process_cpu_seconds();
    } else if (word == "end") {
      phase& p = reader->phases[name];
      p.end = clock_type::now();
      p.cpu_end = bench::process_cpu_seconds();
      for (std::string figure; words >> figure;) p.figures.push_back(figure);
      p.ended = true;
    } else if (!line.empty()) {
      std::printf("reader: %s\n", line.c_str());
    }
  }
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR || (condition & G_IO_HUP) != 0) {
    reader->gone = true;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

struct focus_figures {
  std::vector<double> window_in, to_tabs, into_page, window_out;  // worst waits, ms
};

// Runs the main loop for 1.5 s after `move`, noting the probe's worst wait.
void measure(bench::loop_probe& probe, std::vector<double>& into,
             const std::function<void()>& move) {
  const auto start = clock_type::now();
  move();
  bench::run_until([] { return false; }, std::chrono::duration<double>(1.5));
  into.push_back(bench::worst(probe.since(start)) * 1e3);
}

void focus(GtkWidget* window) {
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
}

// One probe for the whole run: a probe's posts may still wait in the main loop after it
// stopped.
bench::loop_probe& probe() {
  static auto* made = new bench::loop_probe;
  return *made;
}

focus_figures move_focus(GtkWidget* window, GtkWidget* other, GtkWidget* tabs, int moves) {
  focus_figures figures;
  focus(other);
  bench::run_until([] { return false; }, std::chrono::seconds(1));
  for (int round = 0; round < moves; ++round) {
    measure(probe(), figures.window_in, [&] { focus(window); });
    measure(probe(), figures.to_tabs, [&] { gtk_widget_grab_focus(tabs); });
    measure(probe(), figures.into_page,
            [&] { g_spawn_command_line_async("xdotool key Down", nullptr); });
    measure(probe(), figures.window_out, [&] { focus(other); });
  }
  return figures;
}

// The program at rest for `seconds`: its share of a core and the probe's worst wait.
struct rest {
  double cpu_share = 0;   // per cent of a core
  double worst_wait = 0;  // seconds
};
rest measure_rest(double seconds) {
  const auto start = clock_type::now();
  const double cpu = bench::process_cpu_seconds();
  bench::rest_for(std::chrono::duration<double>(seconds));
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  return {100.0 * (bench::process_cpu_seconds() - cpu) / elapsed,
          bench::worst(probe().since(start))};
}

double events_a_second(const phase& p) {
  if (p.figures.size() < 2) return 0;
  const double seconds = std::atof(p.figures[1].c_str());
  return seconds > 0 ? std::atof(p.figures[0].c_str()) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the reader's remarks as they come
  const int gateways = argc >= 2 ? std::clamp(std::atoi(argv[1]), 1, 10) : 10;
  const double seconds = argc >= 3 ? std::clamp(std::atof(argv[2]), 5.0, 600.0) : 20.0;
  const int moves = argc >= 4 ? std::clamp(std::atoi(argv[3]), 1, 20) : 3;
  bench::own_settings_folder("reader_rest");
  gtk_init(&argc, &argv);

  const bench::program_window program = bench::start_window();
  vmr_rooms_list::rooms_list view = program.pages.rooms;
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);  // the window a user comes from
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
  gtk_window_move(GTK_WINDOW(other), 1100, 0);
  gtk_widget_show_all(other);

  bench::fifty_device_house house =
      bench::connect_fifty_device_house(view, gateways, "127.0.242.", "/tmp/reader_restXXXXXX");
  std::vector<std::unique_ptr<bench::cube_simulator>>& cubes = house.cubes;
  const bool in = house.in;

  // One reading of each gateway changes every 2 s, device after device.
  struct readings {
    std::vector<std::unique_ptr<bench::cube_simulator>>* cubes;
    int step = 0;
  } changing{&cubes};
  g_timeout_add(
      2000,
      [](gpointer data) -> gboolean {
        auto* changing = static_cast<readings*>(data);
        const int step = changing->step++;
        int n = 0;
        for (auto& cube : *changing->cubes) {
          ++n;
          const unsigned device = 0x100000U * static_cast<unsigned>(n) +
                                  static_cast<unsigned>(step % (devices_per_cube - 1) + 1);
          char degrees[16];
          std::snprintf(degrees, sizeof degrees, "%.1f", 18.0 + (step % 40) * 0.1);
          cube->command("measure " + bench::hex(device) + " " + degrees);
        }
        return G_SOURCE_CONTINUE;
      },
      &changing);
  (void)probe();  // probing from here on, in every phase alike
  bench::run_until([] { return false; }, std::chrono::seconds(3));

  const rest before = measure_rest(seconds);
  const focus_figures focus_before =
      move_focus(program.window, other, program.pages.notebook, moves);
  focus(program.window);
  bench::run_until([] { return false; }, std::chrono::seconds(2));

  // The reader.
  reader_state reader;
  const std::string pid = std::to_string(getpid());
  const std::string listen = std::to_string(static_cast<int>(seconds));
  const std::string client = std::string(VARMORA_SOURCE_DIR) + "/bench/reader_client.py";
  std::vector<char*> args{const_cast<char*>("/usr/bin/python3"),
                          const_cast<char*>(client.c_str()),
                          const_cast<char*>(pid.c_str()),
                          const_cast<char*>(listen.c_str()),
                          const_cast<char*>("120"),
                          nullptr};
  GPid child = 0;
  gint output = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                &child, &reader.input, &output, nullptr, &error)) {
    std::fprintf(stderr, "cannot start the reader: %s\n", error->message);
    bench::end_run(cubes);
  }
  GIOChannel* channel = g_io_channel_unix_new(output);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);  // the main loop never waits for it
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_reader_output, &reader);
  const auto reached = [&](const char* name) {
    return [&reader, name] {
      const auto found = reader.phases.find(name);
      return reader.gone ||
             (found != reader.phases.end() && found->second.begin != clock_type::time_point{});
    };
  };
  bench::run_until(reached("focus"), std::chrono::seconds(600));
  focus_figures focus_with{};
  if (!reader.gone) {
    bench::run_until([] { return false; }, std::chrono::seconds(1));
    focus_with = move_focus(program.window, other, program.pages.notebook, moves);
    focus(program.window);
    (void)!write(reader.input, "done\n", 5);
  }
  bench::run_until([&] { return reader.gone; }, std::chrono::seconds(60));
  close(reader.input);
  g_spawn_close_pid(child);
  bench::run_until([] { return false; }, std::chrono::seconds(3));
  const rest after = measure_rest(seconds);

  const phase& listening = reader.phases["listen"];
  const phase& review = reader.phases["review"];
  const phase& listening_after = reader.phases["listen-after"];
  std::printf(
      "house: %d gateways of %d devices, %s, the Overview shown, one reading of each "
      "gateway changing every 2 s\n",
      gateways, devices_per_cube, in ? "all rows in" : "NOT all rows in (limit)");
  if (review.figures.size() >= 5) {
    std::printf(
        "review: %s cells (%s with an empty name) in %s s, %s calls timed out, %s; the "
        "program used %.1f %% of a core meanwhile\n",
        review.figures[0].c_str(), review.figures[1].c_str(), review.figures[3].c_str(),
        review.figures[2].c_str(), review.figures[4].c_str(), review.cpu_share());
  } else {
    std::printf("review: NOT ended\n");
  }
  std::printf("%-34s %16s %16s %16s %16s\n", "", "before a reader", "reader, no review",
              "reader, reviewed", "reader gone");
  std::printf("%-34s %16.2f %16.2f %16.2f %16.2f\n", "cpu share (% of a core)", before.cpu_share,
              listening.cpu_share(), listening_after.cpu_share(), after.cpu_share);
  std::printf("%-34s %16s %16.1f %16.1f %16s\n", "events a second the reader heard", "-",
              events_a_second(listening), events_a_second(listening_after), "-");
  std::printf("%-34s %16.1f %16s %16s %16.1f\n", "worst main loop wait (ms)",
              before.worst_wait * 1e3, "", "", after.worst_wait * 1e3);
  std::printf("focus moves, worst wait (ms, medians of %d)   before a reader   reader, reviewed\n",
              moves);
  for (const auto& [label, a, b] :
       {std::tuple{"window gets the focus", &focus_before.window_in, &focus_with.window_in},
        std::tuple{"focus to the main tabs", &focus_before.to_tabs, &focus_with.to_tabs},
        std::tuple{"Down from the tabs into the page", &focus_before.into_page,
                   &focus_with.into_page},
        std::tuple{"window loses the focus", &focus_before.window_out, &focus_with.window_out}}) {
    std::printf("  %-44s %16.1f %16.1f\n", label, bench_rounds::median(*a),
                b->empty() ? 0.0 : bench_rounds::median(*b));
  }
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  bench::end_run(cubes);
}

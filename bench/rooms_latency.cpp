// The rooms view's latency against one 0.2 s router tick, with the real worker, gateway
// client and simulated cubes on loopback:
//  - an L answer of 50 devices: from the moment the simulated cube starts sending it to the
//    last device's row showing the new reading (loopback, worker, gateway client, router,
//    rows), once with the view settled (the previous change drawn, as when answers come a
//    tick apart) and once back to back (the next answer comes while the previous change is
//    being drawn). The simulator notes when it started sending (same monotonic clock); the
//    time from the bench's command, which includes the simulator (a python process) waking
//    up and building the 808-octet line, is printed beside it and is not the program's;
//  - the main loop's latency (how long a default-priority source waits) while five cubes of
//    50 devices each keep answering with L.
// Each runs in five rounds; after the runs a summary prints the median of the rounds' medians,
// its ratio to the tick (goal: under 0.1) and the load average.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "cube_simulator.hpp"
#include "fifty_devices.hpp"
#include "gtk/main/router.hpp"
#include "main_loop.hpp"
#include "stop_worker.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_io.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_trace.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using vmr_rooms_list::rf_address;
constexpr double tick_seconds = 0.2;
using bench::devices_per_cube;
using bench::hex;

// The simulated cube number n with its scenario, on one loopback address.
std::unique_ptr<bench::cube_simulator> start_cube(int n, const std::string& host) {
  return std::make_unique<bench::cube_simulator>(bench::fifty_devices(n), host,
                                                 "/tmp/rooms_latencyXXXXXX", true);
}

// The main loop as gtk_main runs it; a 1 ms timer keeps the limit checked when nothing else
// happens.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return bench::pump_until(done, limit, std::chrono::milliseconds(1));
}

constexpr int rounds = 5;
vmr_rooms_list::rooms_list rooms = nullptr;
std::vector<std::unique_ptr<bench::cube_simulator>> cubes;
// Each round's median, in seconds: of the answers from their sending and from the bench's
// command, settled and back to back; and of the main loop's latency.
std::vector<double> settled_rounds, settled_command_rounds, back_to_back_rounds,
    back_to_back_command_rounds, loop_rounds;
double loop_max_seconds = 0;

double measured(rf_address device) {
  const GtkTreeIter row = rooms->find(device);
  if (row.stamp == 0) return -1000;
  gdouble value = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(rooms->list), const_cast<GtkTreeIter*>(&row),
                     vmr_rooms_list::is_column, &value, -1);
  return value;
}

bool all_rows(int count) {
  for (int n = 1; n <= count; ++n) {
    for (int i = 1; i <= devices_per_cube; ++i) {
      if (rooms->find(rf_address(0x100000U * n + i)).stamp == 0) return false;
    }
  }
  return true;
}

// state.range(0): 1 lets the main loop draw the previous change (100 ms, not timed) before
// each answer.
void l_answer_to_rows(benchmark::State& state) {
  const bool settled = state.range(0) != 0;
  const rf_address wall(0x100000U + devices_per_cube);
  double degrees = 20.0;
  // Per answer: the command's time, the row's time and the simulator's number of the answer;
  // the sending times are read from the simulator's notes after the runs.
  struct answer {
    clock_type::time_point command;
    clock_type::time_point shown;
    std::size_t number;
  };
  std::vector<answer> answers;
  std::vector<double> from_sending, from_command;
  for (auto _ : state) {
    if (settled) {
      state.PauseTiming();
      pump_until([] { return false; }, std::chrono::milliseconds(100));
      state.ResumeTiming();
    }
    degrees = degrees == 20.0 ? 21.0 : 20.0;
    const auto start = clock_type::now();
    cubes[0]->command("measure " + hex(wall.value()) + " " + std::to_string(degrees));
    if (!pump_until([&] { return measured(wall) == degrees; }, std::chrono::seconds(5))) {
      state.SkipWithError("the row did not change");
      return;
    }
    answers.push_back({start, clock_type::now(), cubes[0]->measures()});
    const double seconds = std::chrono::duration<double>(answers.back().shown - start).count();
    // The library's own time column counts from the command; the counters and the summary
    // count from the sending.
    state.SetIterationTime(seconds);
  }
  for (const answer& item : answers) {
    const auto sent = cubes[0]->sent_stamp(item.number);
    if (!sent || *sent < item.command || *sent > item.shown) {
      state.SkipWithError("the simulator noted no sending time for an answer");
      return;
    }
    from_sending.push_back(std::chrono::duration<double>(item.shown - *sent).count());
    from_command.push_back(std::chrono::duration<double>(item.shown - item.command).count());
  }
  const double median = bench_rounds::median(from_sending);
  (settled ? settled_rounds : back_to_back_rounds).push_back(median);
  (settled ? settled_command_rounds : back_to_back_command_rounds)
      .push_back(bench_rounds::median(from_command));
  state.counters["tick_ratio"] = median / tick_seconds;
  state.counters["from_sending_ms"] = median * 1e3;
}

void main_loop_under_load(benchmark::State& state) {
  if (cubes.size() < 5) {
    for (int n = 2; n <= 5; ++n) {
      cubes.push_back(start_cube(n, "127.0.133." + std::to_string(n)));
    }
    for (int n = 2; n <= 5; ++n) vmr_io::add_manually("127.0.133." + std::to_string(n));
    if (!pump_until([] { return all_rows(5); }, std::chrono::seconds(30))) {
      state.SkipWithError("the five cubes' rows did not all appear");
      return;
    }
  }
  std::atomic<bool> running{true};
  std::thread feeder([&] {
    double degrees = 18.0;
    while (running.load()) {
      degrees = degrees == 18.0 ? 18.5 : 18.0;
      for (int n = 1; n <= static_cast<int>(cubes.size()); ++n) {
        cubes[n - 1]->command("measure " + hex(0x100000U * n + devices_per_cube) + " " +
                              std::to_string(degrees));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::vector<double> samples;
  for (auto _ : state) {
    struct probe {
      clock_type::time_point start;
      std::atomic<bool> ran{false};
      double seconds = 0;
    } sample;
    sample.start = clock_type::now();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<probe*>(data);
          self->seconds = std::chrono::duration<double>(clock_type::now() - self->start).count();
          self->ran = true;
          return G_SOURCE_REMOVE;
        },
        &sample, nullptr);
    while (!sample.ran) g_main_context_iteration(nullptr, TRUE);
    state.SetIterationTime(sample.seconds);
    samples.push_back(sample.seconds);
    // Let the load go on between samples, as a tick would.
    pump_until([] { return false; }, std::chrono::milliseconds(5));
  }
  running = false;
  feeder.join();
  const double worst = *std::max_element(samples.begin(), samples.end());
  loop_rounds.push_back(bench_rounds::median(samples));
  loop_max_seconds = std::max(loop_max_seconds, worst);
  state.counters["tick_ratio"] = loop_rounds.back() / tick_seconds;
  state.counters["worst_tick_ratio"] = worst / tick_seconds;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  gtk_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);

  vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
  g_object_ref_sink(box->get_widget());
  vmr_io::set_trace_box(box);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(200));
  vmr_icon_factory::init();
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  rooms = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), rooms->get_widget());
  vmr_io::set_gui(rooms);
  gtk_widget_show_all(window);
  rooms->hide_mode();
  vmr_io::start();

  bool ready = true;
  try {
    cubes.push_back(start_cube(1, "127.0.133.1"));
    vmr_io::add_manually("127.0.133.1");
    ready = pump_until([] { return all_rows(1); }, std::chrono::seconds(20));
    if (ready) {
      benchmark::RegisterBenchmark("l_answer_to_rows", l_answer_to_rows)
          ->Arg(1)
          ->Repetitions(rounds)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(40);
      benchmark::RegisterBenchmark("l_answer_to_rows_back_to_back", l_answer_to_rows)
          ->Arg(0)
          ->Repetitions(rounds)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(40);
      benchmark::RegisterBenchmark("main_loop_under_five_cubes", main_loop_under_load)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond)
          ->Iterations(400)
          ->Repetitions(rounds);
      benchmark::RunSpecifiedBenchmarks();
      ready = !loop_rounds.empty();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rooms_latency: %s\n", error.what());
    ready = false;
  }

  if (!ready) {
    std::fprintf(stderr, "rooms_latency: the simulated cubes' rows did not all appear\n");
  } else {
    using bench_rounds::median;
    const auto milliseconds = [](const std::vector<double>& seconds) {
      return median(seconds) * 1e3;
    };
    std::printf(
        "\nL answer of %d devices, from its sending to the updated rows: %.3f ms, %.4f "
        "of a %.1f s tick (goal < 0.1; 5 ms = 0.025)\n",
        devices_per_cube, milliseconds(settled_rounds), median(settled_rounds) / tick_seconds,
        tick_seconds);
    std::printf(
        "  from the bench's command to the simulator (its python building the answer "
        "included): %.3f ms\n",
        milliseconds(settled_command_rounds));
    std::printf(
        "The same, answers back to back (the previous change still being drawn): %.3f ms, "
        "%.4f of a tick (from the command: %.3f ms)\n",
        milliseconds(back_to_back_rounds), median(back_to_back_rounds) / tick_seconds,
        milliseconds(back_to_back_command_rounds));
    std::printf(
        "Main loop latency under five cubes: %.3f ms (%.4f of a tick), worst of all "
        "probes %.3f ms (%.4f)\n",
        milliseconds(loop_rounds), median(loop_rounds) / tick_seconds, loop_max_seconds * 1e3,
        loop_max_seconds / tick_seconds);
    bench_rounds::print_load(loop_rounds.size(),
                             "rounds' medians (40 answers or 400 probes a round)");
  }

  bench::stop_worker();
  vmr_io::set_gui(nullptr);
  cubes.clear();
  vmr_io::set_trace_box(nullptr);
  gtk_widget_destroy(window);
  benchmark::Shutdown();
  return ready ? 0 : 1;
}

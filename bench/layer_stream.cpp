// Restoring a layer stream of n needles into a new widget, for n = 5 000 .. 80 000: the time
// per layer (items_per_second) stays flat while the restore is linear in the layer count, so
// each fourfold count takes four times as long (the summary's ratios, medians of interleaved
// rounds). Needs a display (bench/layer_stream.sh runs it under Xvfb).
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "bench_rounds.hpp"
#include "gtk/layered.hpp"
#include "gtk/layered/needle.hpp"
#include "gtk/layered/stream_io.hpp"
#include "storage_streams.hpp"

namespace {

using namespace gtk::layered;

gtk_layered new_widget() {
  gtk_layered widget = gtk_new();
  g_object_ref_sink(widget->get_object());
  return widget;
}

void drop(gtk_layered widget) {
  gtk_widget_destroy(widget->get_gtk_widget());
  g_object_unref(widget->get_object());
}

// The stored octets of a widget of `count` needles.
std::vector<std::uint8_t> stored_needles(int count) {
  gtk_layered source = new_widget();
  for (int i = 0; i < count; ++i) {
    needle::needle_layer::add_needle(*source, {50, 50}, 0.0, std::numbers::pi, 30.0, 2.0,
                                     CAIRO_LINE_CAP_BUTT, 0.0, 2.0, CAIRO_LINE_CAP_BUTT, {},
                                     nullptr, false);
  }
  storage_streams::storage_stream stream(1 << 16);
  stream_io::store(stream, *source);
  drop(source);
  std::vector<std::uint8_t> octets(stream.get_size());
  (void)stream.read(octets);
  return octets;
}

void restore_layers(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> octets = stored_needles(count);
  for (auto _ : state) {
    state.PauseTiming();
    storage_streams::storage_stream stream(1 << 16);
    stream.write(octets);
    gtk_layered widget = new_widget();
    state.ResumeTiming();
    stream_io::restore(stream, *widget);
    state.PauseTiming();
    drop(widget);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(restore_layers)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run under xvfb-run -a\n");
    return 1;
  }
  bench_rounds::median_reporter reporter;
  bench_rounds::run(argc, argv, reporter, 5);
  bench_rounds::print_ratios(
      reporter, "restore time of four times the needles (4.00 when linear):",
      {{"20,000 / 5,000 needles", "restore_layers/20000", "restore_layers/5000"},
       {"80,000 / 20,000 needles", "restore_layers/80000", "restore_layers/20000"}});
  return 0;
}

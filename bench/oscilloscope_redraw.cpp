// Frames per second of a 1000 x 400 oscilloscope with 4 channels of 10 000 points each:
// a full redraw (every layer invalidated) and the normal sliding redraw (the page moves on
// by one column while each channel gets a new point), against a drawing area of the same
// size drawing the same four polylines in plain Cairo, in rounds whose order alternates.
// Prints the median frame rates (of CPU time) and their ratios, beside the load average.
// Needs a display (bench/oscilloscope_redraw.sh runs it under Xvfb).
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "frame_time.hpp"
#include "gtk/oscilloscope.hpp"

namespace {

namespace osc = gtk::oscilloscope;

constexpr int width = 1000;
constexpr int height = 400;
constexpr int channels = 4;
constexpr int points = 10000;
constexpr double step = 0.01;  // seconds between points
// Seconds that one page spans: 10000 points at 0.01 s make 100 s.
constexpr double page = points * step;

// Two sines of amplitude 0.3 and 0.1 around 0.5 keep each value within 0.1 to 0.9, so the curve
// fits the 0 to 1 vertical range of both drawings without clipping. The channel number changes
// both frequencies, so the four curves differ.
double signal(int channel, double t) {
  return 0.5 + 0.3 * std::sin(t * (0.7 + channel)) + 0.1 * std::sin(t * 13.0 * (channel + 1));
}

struct scope_bench {
  scope_bench() {
    const GdkColor white{0, 65535, 65535, 65535};
    scope = osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr, std::chrono::seconds(3600),
                                                  white, points + 1000, channels);
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), scope->get_gtk_widget());
    gtk_widget_show_all(window);
    // The size is allocated while the main loop runs, so events are pumped, without blocking,
    // until the layers have the full width. The loop ends only when that width is exactly 1000.
    while (gtk_widget_get_allocated_width(scope->get_layers().get_gtk_widget()) != width) {
      gtk_main_iteration_do(FALSE);
    }
    GtkAdjustment* sweeper = scope->get_sweeper(osc::sweeper_type::lower);
    // With the sweeper frozen, the page is placed by show(), which keeps the frames repeatable.
    gtk::layered::waveform::sweeper::gtk_waveform_sweeper_record::from(sweeper)->set_frozen(true);
    const osc::group_number group = scope->add_group("");
    auto* amplifier = gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record::from(
        scope->get_amplifier(group));
    amplifier->set_auto_scaling(false);
    // Fixed range from 0 to 1 with a page size of 1, so the whole range is visible and no frame
    // spends time on rescaling.
    gtk_adjustment_configure(scope->get_amplifier(group), 0.0, 0.0, 1.0, 0.1, 0.5, 1.0);
    for (int c = 0; c < channels; ++c) {
      scope->add_channel(group, gtk::layered::interpolation_mode::linear, false, false, "",
                         osc::sweeper_type::lower, nullptr);
    }
    // Fills exactly one page before the first frame: t ends near 100, so show() starts the page
    // near 0.
    for (int i = 0; i < points; ++i) next_point();
    show(t - page);
  }
  ~scope_bench() { gtk_widget_destroy(window); }
  void next_point() {
    t += step;
    // The scope's channels are numbered from 1, those of signal() from 0.
    for (int c = 0; c < channels; ++c) scope->feed_seconds(c + 1, t, signal(c, t));
  }
  void show(double left) {
    GtkAdjustment* sweeper = scope->get_sweeper(osc::sweeper_type::lower);
    // GTK limits an adjustment's value to upper minus page size. Here that is left + page - page,
    // so left is the highest allowed value and is kept. With left = 0 the range runs from -100 to
    // 100 and the page shows 0 to 100.
    gtk_adjustment_configure(sweeper, left, left - page, left + page, page / 30, page / 3, page);
  }
  // Redraws the same data at the same position: no point is added, and the layers are marked as
  // changed before the refresh.
  void full(cairo_t* context) {
    scope->box_changed();
    scope->get_layers().updated = true;
    scope->get_layers().refresh(context);
  }
  // Each call moves the page by one step, 0.01 s of 100 s, so the newest point stays at its right
  // edge. Nothing is invalidated explicitly here.
  void sliding(cairo_t* context) {
    next_point();
    show(t - page);
    scope->get_layers().refresh(context);
  }
  osc::gtk_oscilloscope scope = nullptr;
  GtkWidget* window = nullptr;
  double t = 0.0;
};

// The same polylines in plain Cairo over the same window of points.
struct plain_bench {
  void next_point() {
    t += step;
    for (int c = 0; c < channels; ++c) data[c].push_back(signal(c, t));
  }
  plain_bench() {
    for (int i = 0; i < points; ++i) next_point();
  }
  void frame(cairo_t* context) {
    next_point();
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_set_line_width(context, 1.0);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    for (int c = 0; c < channels; ++c) {
      const std::vector<double>& v = data[c];
      cairo_new_path(context);
      // Draws the last 10000 values although data grows by one per frame. The constructor stores
      // that many first, so the subtraction cannot wrap below zero.
      const std::size_t first = v.size() - points;
      for (std::size_t i = first; i < v.size(); ++i) {
        // Spreads the points from x = 0 to x = 999, about ten per pixel column. Cairo's y axis
        // points down, hence 1 - v: a value of 0.9 lands at y = 40, 0.1 at y = 360.
        const double x = (i - first) * (width - 1.0) / (points - 1);
        const double y = height * (1.0 - v[i]);
        if (i == first) {
          cairo_move_to(context, x, y);
        } else {
          cairo_line_to(context, x, y);
        }
      }
      cairo_set_source_rgb(context, c == 0 ? 1 : 0, c == 1 ? 1 : 0, c >= 2 ? 1 : 0);
      cairo_stroke(context);
    }
  }
  std::vector<double> data[channels];
  double t = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run under xvfb-run -a\n");
    return 1;
  }
  scope_bench scope;
  plain_bench plain;
  // The position in this array is the mode number passed to the lambda below and the index into
  // rates: 0 full, 1 sliding, 2 plain.
  const std::function<void(cairo_t*, int)> modes[] = {[&](cairo_t* c, int) { scope.full(c); },
                                                      [&](cairo_t* c, int) { scope.sliding(c); },
                                                      [&](cairo_t* c, int) { plain.frame(c); }};
  constexpr int rounds = 7;
  const auto rates = bench_rounds::alternate(rounds, 3, [&](int mode) {
    // Turns microseconds per frame into frames per second: 2000 us gives 500.
    return 1e6 / bench_rounds::frame_time(width, height, modes[mode]);
  });
  std::printf("oscilloscope %d x %d, %d channels of %d points:\n", width, height, channels,
              points);
  bench_rounds::print_median("full redraw (every layer invalidated)", rates[0], "frames/s");
  bench_rounds::print_median("sliding redraw", rates[1], "frames/s");
  bench_rounds::print_median("plain Cairo polylines", rates[2], "frames/s");
  // These are ratios of rates, not times, so a value above 1 means the oscilloscope draws faster
  // than plain Cairo.
  bench_rounds::print_ratio("full / plain", rates[0], rates[2]);
  bench_rounds::print_ratio("sliding / plain", rates[1], rates[2]);
  bench_rounds::print_load(rounds, "rounds, the order of the modes alternating");
  return 0;
}

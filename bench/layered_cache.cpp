// Frame time of a layered widget of 200 still line layers under a cache with one moving
// line on top, on an 800 x 600 image surface: with the cache, without it, and the same
// lines as plain Cairo calls, in rounds whose order alternates. Prints each median frame
// time (CPU time) and both ratios to plain Cairo, beside the load average.
// Needs a display (bench/layered_cache.sh runs it under Xvfb).
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "frame_time.hpp"
#include "gtk/layered.hpp"
#include "gtk/layered/cache.hpp"
#include "gtk/layered/line.hpp"

namespace {

using namespace gtk::layered;

// These sizes serve as the range of the random end points, the widget's allocation and the size
// handed to frame_time, so the three modes draw the same scene over the same area.
constexpr int width = 800;
constexpr int height = 600;
constexpr int still_lines = 200;

// GdkColor holds 16-bit channels, which the widget's lines take as they are and plain_frame
// divides by 65535 for Cairo's 0 to 1 range.
struct segment {
  cairo_tuple from;
  cairo_tuple to;
  GdkColor color;
};

std::vector<segment> make_segments() {
  // The fixed seed gives the same lines on every run, so frame times of separate runs compare like
  // with like.
  std::mt19937 random(42);
  std::uniform_real_distribution<double> x(0, width);
  std::uniform_real_distribution<double> y(0, height);
  std::uniform_int_distribution<int> channel(0, 65535);
  std::vector<segment> segments;
  for (int i = 0; i < still_lines; ++i) {
    // Braced lists evaluate from left to right, which fixes the order of the random draws. The
    // leading 0 of the color is GdkColor's pixel field, not a channel.
    segments.push_back({{x(random), y(random)},
                        {x(random), y(random)},
                        {0, guint16(channel(random)), guint16(channel(random)),
                         guint16(channel(random))}});
  }
  return segments;
}

// Steps 0.01 radian a frame on a circle of radius 250 about the center: frame 0 gives (650, 300),
// frame 157 about (400, 550). The circle stays inside the 600 rows, so the moving line is never
// clipped.
cairo_tuple moving_end(int frame) {
  const double angle = frame * 0.01;
  return {width / 2.0 + 250.0 * std::cos(angle), height / 2.0 + 250.0 * std::sin(angle)};
}

// A widget allocated at the benchmark's size, with the still lines, an optional cache and
// the moving line on top.
struct bench_widget {
  explicit bench_widget(const std::vector<segment>& segments, bool cached) : widget(gtk_new()) {
    // Turns the floating reference of the new widget into one owned here, which the destructor
    // gives back.
    g_object_ref_sink(widget->get_object());
    // The widget has no parent to lay it out, so it is sized by hand. GTK skips the allocation of
    // a hidden child widget, and warns when the preferred sizes were not asked for first; their
    // values go unused.
    gtk_widget_show(widget->get_gtk_widget());
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_width(widget->get_gtk_widget(), &minimum, &natural);
    gtk_widget_get_preferred_height(widget->get_gtk_widget(), &minimum, &natural);
    GtkAllocation allocation{0, 0, width, height};
    gtk_widget_size_allocate(widget->get_gtk_widget(), &allocation);
    for (const auto& s : segments) {
      line::line_layer::add_line(*widget, s.from, s.to, 1.5, s.color, 1.0, CAIRO_LINE_CAP_BUTT,
                                 false, false);
    }
    // Added after the still lines and before the moving one, so that the line changing each frame
    // lies above the cache.
    if (cached) cache::cache_layer::add_cache(*widget);
    needle = line::line_layer::add_line(*widget, {width / 2.0, height / 2.0}, moving_end(0), 3.0,
                                        GdkColor{0, 0, 0, 65535}, 1.0, CAIRO_LINE_CAP_ROUND,
                                        false, false);
  }
  ~bench_widget() {
    // Destroying comes first, while the reference taken in the constructor still keeps the object
    // valid; the unref then releases it.
    gtk_widget_destroy(widget->get_gtk_widget());
    g_object_unref(widget->get_object());
  }
  void frame(cairo_t* context, int n) {
    needle->set({width / 2.0, height / 2.0}, moving_end(n), needle->get_line(), 1.0);
    widget->refresh(context);
  }
  gtk_layered widget;
  line::line_layer* needle = nullptr;
};

void plain_frame(cairo_t* context, const std::vector<segment>& segments, int n) {
  // SOURCE replaces whatever the previous frame left with opaque black; OVER then returns for the
  // lines.
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(context, 0, 0, 0);
  cairo_paint(context);
  cairo_set_operator(context, CAIRO_OPERATOR_OVER);
  // Set anew each frame, as the moving line below leaves the context at width 3 with round caps.
  cairo_set_line_width(context, 1.5);
  cairo_set_line_cap(context, CAIRO_LINE_CAP_BUTT);
  for (const auto& s : segments) {
    cairo_new_path(context);
    cairo_set_source_rgb(context, s.color.red / 65535.0, s.color.green / 65535.0,
                         s.color.blue / 65535.0);
    cairo_move_to(context, s.from.x, s.from.y);
    cairo_line_to(context, s.to.x, s.to.y);
    cairo_stroke(context);
  }
  const cairo_tuple end = moving_end(n);
  cairo_set_line_width(context, 3.0);
  cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
  // The same blue as the widget's GdkColor{0, 0, 0, 65535}.
  cairo_set_source_rgb(context, 0, 0, 1);
  cairo_move_to(context, width / 2.0, height / 2.0);
  cairo_line_to(context, end.x, end.y);
  cairo_stroke(context);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run under xvfb-run -a\n");
    return 1;
  }
  const auto segments = make_segments();
  // Both widgets are built once, ahead of the rounds, so building them is no part of a frame's
  // time. They must outlive `modes`, whose functions hold references to them.
  bench_widget cached(segments, true);
  bench_widget uncached(segments, false);
  // The position here is the mode number, and so the index into `times` below; a mode added or
  // moved needs the count given to `alternate` and the printed labels changed with it.
  const std::function<void(cairo_t*, int)> modes[] = {
      [&](cairo_t* c, int n) { cached.frame(c, n); },
      [&](cairo_t* c, int n) { uncached.frame(c, n); },
      [&](cairo_t* c, int n) { plain_frame(c, segments, n); }};
  constexpr int rounds = 7;
  const auto times = bench_rounds::alternate(
      rounds, 3, [&](int mode) { return bench_rounds::frame_time(width, height, modes[mode]); });
  std::printf("frame of %d lines and one moving line, %d x %d:\n", still_lines, width, height);
  bench_rounds::print_median("layered widget with cache", times[0], "us");
  bench_rounds::print_median("layered widget without cache", times[1], "us");
  bench_rounds::print_median("plain Cairo calls", times[2], "us");
  bench_rounds::print_ratio("with cache / plain", times[0], times[2]);
  bench_rounds::print_ratio("without cache / plain", times[1], times[2]);
  bench_rounds::print_load(rounds, "rounds, the order of the modes alternating");
  return 0;
}

// Frames per second of a round gauge (elliptic background, scale, annotation, needle and
// cap) redrawn with a moving needle on an 800 x 800 image surface: through the layered
// widget with a cache below the needle, without it, and the same primitives as plain
// Cairo calls; then a flat gauge (rectangular background, clip pair, flat needle, bar
// and label) through the widget and as plain Cairo. The five are measured in rounds whose
// order alternates; prints the median rates (of CPU time) and the ratios, beside the load
// average.
// Needs a display (bench/gauge_redraw.sh runs it under Xvfb).
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>

#include "frame_time.hpp"
#include "gtk/layered.hpp"
#include "gtk/layered/bar.hpp"
#include "gtk/layered/cache.hpp"
#include "gtk/layered/cap.hpp"
#include "gtk/layered/elliptic_annotation.hpp"
#include "gtk/layered/elliptic_background.hpp"
#include "gtk/layered/elliptic_scale.hpp"
#include "gtk/layered/flat_needle.hpp"
#include "gtk/layered/label.hpp"
#include "gtk/layered/needle.hpp"
#include "gtk/layered/rectangular_background.hpp"
#include "gtk/layered/rectangular_clip_region.hpp"
#include "pango/cairo/fonts.hpp"

namespace {

using namespace gtk::layered;
constexpr double pi = std::numbers::pi;
constexpr int side = 800;
constexpr double c = side / 2.0;
// Cairo's angles grow clockwise on a surface whose y runs down, so the sweep starts at 135
// degrees, lower left, and ends 270 degrees later at lower right, leaving a quarter turn open at
// the bottom.
constexpr double from = 3 * pi / 4;
constexpr double length = 3 * pi / 2;
const char* const labels[] = {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};

// The radius goes in twice, first as its reciprocal: circle(380) passes 1/380, then 380.
ellipse_parameters circle(double r) {
  return {{c, c}, 1.0 / r, r, 0.0};
}

// Stays within 0 to 1 and depends on the frame number alone, so each mode draws the same sequence:
// frame 0 gives 0.5, and a full swing takes about 126 frames.
double value_of(int frame) {
  return 0.5 + 0.5 * std::sin(frame * 0.05);
}

// The round gauge as layers, added from the bottom up in the order in which plain_frame paints the
// same shapes. The two must be changed together, or their ratio no longer compares equal pictures.
struct bench_widget {
  explicit bench_widget(bool cached) : widget(gtk_new()) {
    // The widget never enters a container that would take its floating reference, so the struct
    // takes it and the destructor gives it back.
    g_object_ref_sink(widget->get_object());
    // GTK ignores an allocation for a hidden child widget, so this comes before the size is set.
    gtk_widget_show(widget->get_gtk_widget());
    // The answers are not used: GTK 3 warns when a widget is allocated a size without having been
    // asked for its preferred one.
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_width(widget->get_gtk_widget(), &minimum, &natural);
    gtk_widget_get_preferred_height(widget->get_gtk_widget(), &minimum, &natural);
    GtkAllocation allocation{0, 0, side, side};
    gtk_widget_size_allocate(widget->get_gtk_widget(), &allocation);
    elliptic_background::elliptic_background_layer::add_elliptic_background(
        *widget, circle(380), 0, 2 * pi, GdkColor{0, 0xF000, 0xF000, 0xE000});
    elliptic_scale::elliptic_scale_layer::add_elliptic_scale(
        *widget, length / 50, 1, 5, circle(360), circle(340), from, length, 2, GdkColor{});
    elliptic_annotation::elliptic_annotation_layer::placement where;
    where.step = length / 10;
    where.ellipse = circle(300);
    where.from = from;
    where.length = length;
    where.face = pango::cairo::fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                                 CAIRO_FONT_WEIGHT_NORMAL);
    where.height = 24;
    elliptic_annotation::elliptic_annotation_layer::add_elliptic_annotation(
        *widget, "0 10 20 30 40 50 60 70 80 90 100", where, ' ');
    // The place in the order matters: background, scale and annotation stay the same from frame to
    // frame and lie below the cache, while the moving needle and the cap over it come after.
    if (cached) cache::cache_layer::add_cache(*widget);
    needle = needle::needle_layer::add_needle(*widget, {c, c}, from, length, 320, 6,
                                              CAIRO_LINE_CAP_ROUND, 40, 12, CAIRO_LINE_CAP_BUTT,
                                              GdkColor{0, 0xC000, 0, 0});
    cap::cap_layer::add_cap(*widget, {c, c}, 30, GdkColor{0, 0xFFFF, 0xFFFF, 0xFFFF},
                            GdkColor{0, 0x4000, 0x4000, 0x4000});
  }
  ~bench_widget() {
    // Destroying comes first, while the struct's own reference still keeps the object alive.
    gtk_widget_destroy(widget->get_gtk_widget());
    g_object_unref(widget->get_object());
  }
  void frame(cairo_t* context, int n) {
    // The value has to be set before the refresh, or the frame would show the previous position.
    needle->set_value(value_of(n));
    widget->refresh(context);
  }
  gtk_layered widget;
  // Set by the constructor and not freed here. The member may share the namespace's name because a
  // name before :: is looked up only among namespaces and types.
  needle::needle_layer* needle = nullptr;
};

// Takes the font face ready made, so that creating it is not part of the measured time. Each shape
// ends with its path consumed, since a leftover current point would be joined to the next
// cairo_arc by a line.
void plain_frame(cairo_t* context, cairo_font_face_t* face, int n) {
  cairo_set_source_rgb(context, 0xF000 / 65535.0, 0xF000 / 65535.0, 0xE000 / 65535.0);
  cairo_arc(context, c, c, 380, 0, 2 * pi);
  cairo_fill(context);
  // Ticks, every fifth left out.
  cairo_set_source_rgb(context, 0, 0, 0);
  cairo_set_line_width(context, 2);
  for (int i = 0; i <= 50; ++i) {
    // Leaves out i = 4, 9, ... 49, ten of the 51 positions; the ticks at 0, 5, 10 and so on, where
    // the labels stand, are kept.
    if (i % 5 == 4) continue;
    const double a = from + i * length / 50;
    cairo_move_to(context, c + 340 * std::cos(a), c + 340 * std::sin(a));
    cairo_line_to(context, c + 360 * std::cos(a), c + 360 * std::sin(a));
  }
  cairo_stroke(context);
  // Labels, each scaled to an ink height of 24.
  cairo_set_font_face(context, face);
  for (int i = 0; i <= 10; ++i) {
    const double a = from + i * length / 10;
    cairo_text_extents_t e;
    cairo_text_extents(context, labels[i], &e);
    // Measured before the scaling below, at the context's default font size: an ink height of 8
    // would give a gain of 3.
    const double gain = 24 / e.height;
    cairo_save(context);
    cairo_translate(context, c + 300 * std::cos(a), c + 300 * std::sin(a));
    cairo_scale(context, gain, gain);
    // Centres the ink, not the advance box, on the origin: with a width of 12 and a bearing of 1
    // the text starts at -7, so its ink runs from -6 to 6.
    cairo_move_to(context, -(e.width / 2 + e.x_bearing), -(e.height / 2 + e.y_bearing));
    cairo_show_text(context, labels[i]);
    cairo_restore(context);
  }
  // The needle.
  cairo_save(context);
  cairo_translate(context, c, c);
  // Turns the x axis along the needle, which can then be drawn lying flat: a value of 0.5 gives 3
  // pi / 2, straight up.
  cairo_rotate(context, from + length * value_of(n));
  // The slope of the sides, from a half width of 6 at the tail to 3 at the tip over 320 + 40 = 360
  // units. The path starts exactly where the tip's arc begins, at the angle a - pi / 2.
  const double a = std::atan2(3.0 - 6.0, 360.0);
  cairo_move_to(context, 320 + 3 * std::sin(a), -3 * std::cos(a));
  cairo_arc(context, 320, 0, 3, a - pi / 2, pi / 2 - a);
  cairo_line_to(context, -40, 6);
  cairo_line_to(context, -40, -6);
  cairo_close_path(context);
  cairo_set_source_rgb(context, 0xC000 / 65535.0, 0, 0);
  cairo_fill(context);
  cairo_restore(context);
  // The cap.
  cairo_save(context);
  cairo_translate(context, c, c);
  // From here the cap is a unit circle. Cairo fixes a pattern to the user space in force at
  // cairo_set_source, so the scaling must precede that call for the gradient to span the cap's
  // diagonal.
  cairo_scale(context, 30, 30);
  const double k = std::sqrt(0.5);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(-k, -k, k, k);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.25, 0.25, 0.25);
  cairo_set_source(context, gradient);
  cairo_arc(context, 0, 0, 1, 0, 2 * pi);
  cairo_fill(context);
  // The context holds its own reference to its source, so this one can go before the restore.
  cairo_pattern_destroy(gradient);
  cairo_restore(context);
}

// A flat gauge: a rounded background, a clip pair around a needle sliding along a line
// and a bar below it, a label above it.
struct flat_widget {
  flat_widget() : widget(gtk_new()) {
    g_object_ref_sink(widget->get_object());
    gtk_widget_show(widget->get_gtk_widget());
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_width(widget->get_gtk_widget(), &minimum, &natural);
    gtk_widget_get_preferred_height(widget->get_gtk_widget(), &minimum, &natural);
    GtkAllocation allocation{0, 0, side, side};
    gtk_widget_size_allocate(widget->get_gtk_widget(), &allocation);
    rectangular_background::rectangular_background_layer::add_rectangular_background(
        *widget, 300, 700, {c, c}, 0, 30, GdkColor{0, 0xF000, 0xF000, 0xE000});
    // Only the needle goes in through the closing half of the pair, which puts it inside the clip;
    // the bar and the label are added to the widget itself and stay unclipped.
    auto* clip = rectangular_clip_region::rectangular_clip_region_on_layer::
        add_rectangular_clip_region(*widget, 280, 680, {c, c}, 0, 20);
    needle = flat_needle::flat_needle_layer::add_flat_needle(
        *clip->get_off(), cairo_tuple{60, c}, cairo_tuple{740, c}, 120, 6, CAIRO_LINE_CAP_ROUND,
        20, 12, CAIRO_LINE_CAP_BUTT, GdkColor{0, 0xC000, 0, 0});
    bar = bar::bar_layer::add_bar(*widget, cairo_tuple{60, c + 100}, cairo_tuple{740, c + 100},
                                  16, GdkColor{0, 0, 0x8000, 0}, CAIRO_LINE_CAP_BUTT);
    label::label_layer::add_label(
        *widget, "Temperature", {c, c - 100},
        pango::cairo::fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                        CAIRO_FONT_WEIGHT_NORMAL),
        24);
  }
  ~flat_widget() {
    gtk_widget_destroy(widget->get_gtk_widget());
    g_object_unref(widget->get_object());
  }
  void frame(cairo_t* context, int n) {
    needle->set_value(value_of(n));
    bar->set_value(value_of(n));
    widget->refresh(context);
  }
  gtk_layered widget;
  flat_needle::flat_needle_layer* needle = nullptr;
  bar::bar_layer* bar = nullptr;
};

// The flat gauge's counterpart in plain calls, with the same sizes as flat_widget; they too must
// change together.
void plain_flat_frame(cairo_t* context, int n) {
  const double v = value_of(n);
  // Takes half sizes: the widget's 300 by 700 background is rounded(350, 150, 30) here. The
  // straight edges are not drawn explicitly, as each cairo_arc adds a line from the current point
  // to its own start.
  const auto rounded = [context](double w, double h, double r) {
    cairo_new_path(context);
    cairo_move_to(context, c - w + r, c - h);
    cairo_arc(context, c + w - r, c - h + r, r, 3 * pi / 2, 2 * pi);
    cairo_arc(context, c + w - r, c + h - r, r, 0, pi / 2);
    cairo_arc(context, c - w + r, c + h - r, r, pi / 2, pi);
    cairo_arc(context, c - w + r, c - h + r, r, pi, 3 * pi / 2);
    cairo_close_path(context);
  };
  rounded(350, 150, 30);
  cairo_set_source_rgb(context, 0xF000 / 65535.0, 0xF000 / 65535.0, 0xE000 / 65535.0);
  cairo_fill(context);
  cairo_save(context);
  rounded(340, 140, 20);
  cairo_clip(context);
  // Slides along x from 60 to 740, 400 at a value of 0.5. The rotation then points the x axis up,
  // so the tip is at 120 and the tail at -20.
  cairo_translate(context, 60 + 680 * v, c);
  cairo_rotate(context, -pi / 2);
  cairo_move_to(context, 120, -3);
  cairo_arc(context, 120, 0, 3, -pi / 2 + std::atan2(-3.0, 140.0), pi / 2 - std::atan2(-3.0, 140.0));
  cairo_line_to(context, -20, 6);
  cairo_line_to(context, -20, -6);
  cairo_close_path(context);
  cairo_set_source_rgb(context, 0xC000 / 65535.0, 0, 0);
  cairo_fill(context);
  // Ends the clip as well as the transformation, because a Cairo clip can otherwise only shrink;
  // the bar and label follow unclipped.
  cairo_restore(context);
  cairo_set_line_width(context, 16);
  cairo_set_source_rgb(context, 0, 0x8000 / 65535.0, 0);
  cairo_move_to(context, 60, c + 100);
  cairo_line_to(context, 60 + 680 * v, c + 100);
  cairo_stroke(context);
  cairo_save(context);
  cairo_font_options_t* options = cairo_font_options_create();
  // Hinted metrics would be rounded to whole pixels at the small measuring size, and the gain
  // would magnify that error.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(context, options);
  cairo_font_options_destroy(options);
  cairo_select_font_face(context, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_text_extents_t e;
  cairo_text_extents(context, "Temperature", &e);
  const double gain = 24 / e.height;
  cairo_translate(context, c, c - 100);
  cairo_scale(context, gain, gain);
  cairo_set_source_rgb(context, 0, 0, 0);
  cairo_move_to(context, -(e.width / 2 + e.x_bearing), -(e.height / 2 + e.y_bearing));
  cairo_show_text(context, "Temperature");
  cairo_restore(context);
}

}  // namespace

int main(int argc, char** argv) {
  // Unlike gtk_init, this returns when no display can be opened, so the message can be printed.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run under xvfb-run -a\n");
    return 1;
  }
  bench_widget cached(true);
  bench_widget uncached(false);
  cairo_font_face_t* face =
      cairo_toy_font_face_create("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  flat_widget flat;
  // The position in this array is the mode number, which also indexes the rates printed below. The
  // count passed to alternate must match it.
  const std::function<void(cairo_t*, int)> modes[] = {
      [&](cairo_t* c, int n) { cached.frame(c, n); },
      [&](cairo_t* c, int n) { uncached.frame(c, n); },
      [&](cairo_t* c, int n) { plain_frame(c, face, n); },
      [&](cairo_t* c, int n) { flat.frame(c, n); },
      [&](cairo_t* c, int n) { plain_flat_frame(c, n); }};
  constexpr int rounds = 7;
  // Turns microseconds per frame into a rate: 2,000 microseconds give 500 frames per second.
  const auto rates = bench_rounds::alternate(
      rounds, 5, [&](int mode) { return 1e6 / bench_rounds::frame_time(side, side, modes[mode]); });
  cairo_font_face_destroy(face);
  std::printf("round gauge with a moving needle, %d x %d:\n", side, side);
  bench_rounds::print_median("layered widget, cache below the needle", rates[0], "frames/s");
  bench_rounds::print_median("layered widget without cache", rates[1], "frames/s");
  bench_rounds::print_median("plain Cairo calls", rates[2], "frames/s");
  // These are ratios of rates, not of times, so a figure above 1 means the widget is the faster
  // one.
  bench_rounds::print_ratio("with cache / plain", rates[0], rates[2]);
  bench_rounds::print_ratio("without cache / plain", rates[1], rates[2]);
  std::printf("flat gauge with a moving needle, bar and label, %d x %d:\n", side, side);
  bench_rounds::print_median("layered widget", rates[3], "frames/s");
  bench_rounds::print_median("plain Cairo calls", rates[4], "frames/s");
  bench_rounds::print_ratio("widget / plain", rates[3], rates[4]);
  bench_rounds::print_load(rounds, "rounds, the order of the five alternating");
  return 0;
}

// Spans and steps too small to draw: an axis page that underflows, a scale whose ticks are
// denser than the pixels that would show them. Each frame ends (these used to stall the GTK
// thread for ever or for many seconds) and draws no ticks.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "gtk/layered/elliptic_scale.hpp"
#include "gtk/layered/flat_scale.hpp"
#include "gtk/layered/graph_paper.hpp"
#include "gtk/oscilloscope.hpp"
#include "gtk_test_support.hpp"
#include "picture_compare.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::shown_widget;

namespace {

constexpr double pi = std::numbers::pi;
const GdkColor black{0, 0, 0, 0};

// Compares against opaque white, which is what an untouched picture must hold here, and stops at
// the first pixel that differs, so one dark dot from a stray tick is enough to return false.
bool blank(cairo_surface_t* image, int width, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (picture_compare::pixel(image, x, y) != 0xFFFFFFFFu) return false;
    }
  }
  return true;
}

}  // namespace

TEST(TinySpans, ScalesWithTicksDenserThanPixelsDrawNone) {
  // The third field is the curvature of the major axis, the reciprocal of its radius: 1/40 beside
  // a minor radius of 40 gives a true circle.
  const ellipse_parameters circle{{50, 50}, 1.0 / 40.0, 40.0, 0.0};
  const ellipse_parameters inner{{50, 50}, 1.0 / 30.0, 30.0, 0.0};
  struct row {
    const char* what;
    std::function<void(layer_location&)> add;
  } const rows[] = {
      {"elliptic step 1e-9",
       [&](layer_location& under) {
         // A step of 1e-9 rad over 2 pi asks for about 6.3 thousand million ticks on a
         // circumference of some 251 pixels, so a loop over the ticks would not end in useful
         // time.
         elliptic_scale::elliptic_scale_layer::add_elliptic_scale(under, 1e-9, 1, 1'000'000,
                                                                  circle, inner, 0.0, 2 * pi);
       }},
      {"elliptic step clamped from -1",
       [&](layer_location& under) {
         // The scale is made with a drawable step of 0.1, and then property 13 is written, so this
         // row covers the path through the property setter instead of the constructor arguments.
         auto* s = elliptic_scale::elliptic_scale_layer::add_elliptic_scale(
             under, 0.1, 1, 1'000'000, circle, inner, 0.0, 2 * pi);
         GValue v = G_VALUE_INIT;
         g_value_init(&v, G_TYPE_DOUBLE);
         g_value_set_double(&v, -1.0);
         s->set_property_value(13, &v);
       }},
      {"flat step 1e-9",
       [](layer_location& under) {
         flat_scale::flat_scale_layer::add_flat_scale(under, 1e-9, 1, 1'000'000, {10, 50}, 80,
                                                      10, 0.0);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh widget per row keeps the previous row's scale out of the picture.
    shown_widget shown(100, 100);
    r.add(shown.widget());
    const auto image = make_image(100, 100);
    shown.widget().refresh(make_context(image.get()).get());
    EXPECT_TRUE(blank(image.get(), 100, 100));
  }
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST(TinySpans, AGraphPaperPageThatUnderflowsDrawsNoLines) {
  shown_widget shown(100, 100);
  // The smallest page there is: the least subnormal double, 4.9e-324.
  const double least = std::numeric_limits<double>::denorm_min();
  // The reference is sunk here because the test goes on using the adjustment after handing it to
  // the layer; g_object_unref at the end gives it back.
  GtkAdjustment* y =
      GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(0.0, 0.0, 1.0, least, least, 0.0)));
  gtk_adjustment_set_page_size(y, least);
  // Guards the premise: were the page stored as zero, the test would pass without reaching the
  // underflow. A length such as 99 divided by 4.9e-324 exceeds the largest double and becomes
  // infinite.
  ASSERT_GT(gtk_adjustment_get_page_size(y), 0.0);
  graph_paper::graph_paper_layer::add_graph_paper(shown.widget(), {0, 0, 99, 99}, 50, 50, 1.0,
                                                  1.0, black, black, CAIRO_LINE_CAP_BUTT,
                                                  CAIRO_LINE_CAP_BUTT, nullptr, y, false, false);
  const auto image = make_image(100, 100);
  shown.widget().refresh(make_context(image.get()).get());
  EXPECT_TRUE(blank(image.get(), 100, 100));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  g_object_unref(y);
}

TEST(TinySpans, AnAmplifierZoomedToAnUnderflowingSpanStillDraws) {
  namespace osc = gtk::oscilloscope;
  osc::gtk_oscilloscope scope = osc::gtk_oscilloscope_record::gtk_new(
      nullptr, nullptr, std::chrono::milliseconds(50), {0, 65535, 65535, 65535}, 100, 4);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  gtk_container_add(GTK_CONTAINER(window), scope->get_gtk_widget());
  gtk_widget_show_all(window);
  // GTK reports a width of 1 until a widget has been laid out, so the loop runs until the layers
  // have a real size, for at most five seconds.
  gtk_test_support::pump_until(
      [&] { return gtk_widget_get_allocated_width(scope->get_layers().get_gtk_widget()) > 1; },
      std::chrono::seconds(5));
  const osc::group_number group = scope->add_group("Tiny");
  scope->add_channel(group, interpolation_mode::linear, false, false, "A",
                     osc::sweeper_type::lower, nullptr);
  // Turned off before the zoom, so that the span under test is the one set by hand.
  scope->set_auto_scaling(group, false);
  // 1e-323 is also subnormal, just two units of the least double, so dividing by this span
  // overflows.
  scope->zoom_in(scope->get_amplifier(group), 0.0, 1e-323);
  const auto image = make_image(400, 200);
  scope->get_layers().refresh(make_context(image.get()).get());
  gtk_test_support::pump_for(std::chrono::milliseconds(100));
  // No picture is compared: the test passes when the refresh and the 100 ms of main loop return.
  gtk_widget_destroy(window);
  (void)gtk_test_support::take_faults();
}

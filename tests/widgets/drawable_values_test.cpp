// Values a layer cannot draw: property writes that would blank the window are refused and
// keep the old value, a refused line cap leaves the gauge storable and restorable, and a
// layer that fails while drawing (by raising or by putting its context in error) is traced
// and skipped while the layers around it, the caller's context and later texts still draw.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/arc.hpp"
#include "gtk/layered/cap.hpp"
#include "gtk/layered/label.hpp"
#include "gtk/layered/needle.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using picture_compare::make_context;
using picture_compare::make_image;
using picture_compare::pixel;
using widget_fixtures::double_property;
using widget_fixtures::memory_stream;
using widget_fixtures::shown_widget;
using widget_fixtures::spy_layer;
using widget_fixtures::value_holder;

namespace {

namespace fonts = pango::cairo::fonts;
constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();
const GdkColor navy{0, 0, 0, 0x8000};

fonts::pango_cairo_font toy() {
  return fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

needle::needle_layer* plain_needle(layer_location& under) {
  return needle::needle_layer::add_needle(under, {50, 50}, 0.0, pi, 30.0, 2.0,
                                          CAIRO_LINE_CAP_BUTT, 0.0, 2.0, CAIRO_LINE_CAP_BUTT,
                                          navy, nullptr, false);
}

// Whether any pixel of the rectangle differs from opaque white.
bool inked(cairo_surface_t* image, int x1, int y1, int x2, int y2) {
  for (int y = y1; y < y2; ++y) {
    for (int x = x1; x < x2; ++x) {
      if (pixel(image, x, y) != 0xFFFFFFFFu) return true;
    }
  }
  return false;
}

// A layer whose drawing leaves its context in error (a singular matrix).
class breaking_layer : public spy_layer {
public:
  using spy_layer::spy_layer;
  void draw(cairo_t* context, const area_type&) override {
    cairo_scale(context, 0.0, 0.0);
    cairo_move_to(context, 0.0, 0.0);
  }
};

}  // namespace

TEST(DrawableValues, PropertyWritesBeyondWhatCanBeDrawnKeepTheOldValue) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  struct row {
    const char* what;
    std::function<abstract_layer*(layer_location&)> make;
    guint property;
    double written;
  } const rows[] = {
      {"needle centre NaN", plain_needle, 2, std::nan("")},
      {"needle centre infinite", plain_needle, 3, -inf},
      {"needle centre huge", plain_needle, 2, 1e308},
      {"needle tip length huge", plain_needle, 6, 1e308},
      {"needle tip width infinite", plain_needle, 7, inf},
      {"needle rear length huge", plain_needle, 9, -1e300},
      {"cap radius huge",
       [](layer_location& under) { return cap::cap_layer::add_cap(under, {50, 50}, 10.0); }, 16,
       1e308},
      {"label height 1e5",
       [](layer_location& under) {
         return label::label_layer::add_label(under, "Text", {50, 50}, toy(), 12.0);
       },
       11, 1e5},
      {"arc width infinite",
       [](layer_location& under) {
         return arc::arc_layer::add_arc(under, {{50, 50}, 1.0 / 30.0, 30.0, 0.0});
       },
       10, inf},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    abstract_layer* layer = r.make(w);
    const double old = double_property(*layer, r.property);
    value_holder v;
    g_value_init(&v.value, G_TYPE_DOUBLE);
    g_value_set_double(&v.value, r.written);
    EXPECT_THROW(layer->set_property_value(r.property, &v.value), errors::constraint_error);
    EXPECT_EQ(double_property(*layer, r.property), old);
    free_layer(layer);
  }
}

TEST(DrawableValues, TextsMustBeUtf8) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  const std::string broken = "ab\xC3(\xFF";
  EXPECT_THROW(label::label_layer::add_label(w, broken, {50, 50}, toy()),
               errors::constraint_error);
  EXPECT_EQ(w.get_depth(), 0u);
  auto* label = label::label_layer::add_label(w, "kept", {50, 50}, toy());
  EXPECT_THROW(label->set_text(broken, false), errors::constraint_error);
  value_holder v;
  g_value_init(&v.value, G_TYPE_STRING);
  g_value_set_string(&v.value, broken.c_str());
  EXPECT_THROW(label->set_property_value(4, &v.value), errors::constraint_error);
  EXPECT_EQ(label->get_text(), "kept");
}

TEST(DrawableValues, ALineCapOutOfRangeIsRefusedAndTheGaugeStillRestores) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  needle::needle_layer* n = plain_needle(w);
  for (const guint property : {8u, 11u}) {
    value_holder v;
    g_value_init(&v.value, ::cairo::line_cap_property::get_type());
    g_value_set_enum(&v.value, 7);
    EXPECT_THROW(n->set_property_value(property, &v.value), errors::constraint_error);
  }
  memory_stream stream;
  n->store(stream);
  needle::needle_layer* copy = needle::needle_layer::add(w, stream);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->get_tip().cap, CAIRO_LINE_CAP_BUTT);
}

// A flat ellipse (curvature 0) is two lines: an arc of pi or more along it cannot be drawn.
// Made so it is refused; written so through a property, the old value stays.
TEST(DrawableValues, FlatArcsOfPiOrMoreAreRefused) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  const ellipse_parameters flat{{50, 50}, 0.0, 10.0, 0.0};
  EXPECT_THROW(arc::arc_layer::add_arc(w, flat, 0.1, pi, 2.0), errors::constraint_error);
  EXPECT_THROW(arc::arc_layer::add_arc(w, flat, 0.1, -4.0, 2.0), errors::constraint_error);
  arc::arc_layer* a = arc::arc_layer::add_arc(w, flat, 0.1, 1.0, 2.0);
  value_holder v;
  g_value_init(&v.value, G_TYPE_DOUBLE);
  g_value_set_double(&v.value, pi);
  a->set_property_value(9, &v.value);
  EXPECT_EQ(double_property(*a, 9), 1.0);
  g_value_set_double(&v.value, 2.5);
  a->set_property_value(9, &v.value);
  EXPECT_EQ(double_property(*a, 9), 2.5);
  arc::arc_layer* round = arc::arc_layer::add_arc(w, {{50, 50}, 0.1, 10.0, 0.0}, 0.1, 4.0, 2.0);
  g_value_set_double(&v.value, 0.0);
  round->set_property_value(5, &v.value);  // the curvature: 0 would make it flat
  EXPECT_EQ(double_property(*round, 5), 0.1);
}

// Each failing layer lies between a yellow square at the top left and a blue one at the
// bottom right: both still show, the failure is traced, and the caller's context stays sound.
TEST(DrawableValues, AFailingLayerIsTracedAndSkipped) {
  struct row {
    const char* what;
    std::function<void(layer_location&, std::vector<std::string>&)> add_failing;
  } const rows[] = {
      {"needle scaled beyond the drawable extent",
       [](layer_location& under, std::vector<std::string>&) {
         needle::needle_layer::add_needle(under, {0, 0}, 0.0, pi, 1e5, 0.01,
                                          CAIRO_LINE_CAP_ROUND, 0.0, 0.01, CAIRO_LINE_CAP_BUTT,
                                          navy, nullptr, true);
       }},
      {"text scaled beyond the largest height",
       [](layer_location& under, std::vector<std::string>&) {
         label::label_layer::add_label(under, "Big", {0, 0}, toy(), 1000.0, 1.0,
                                       text_transformation::moved_centered, {}, 0.0, 0.0, false,
                                       true);
       }},
      {"context put in error",
       [](layer_location& under, std::vector<std::string>& journal) {
         auto layer = std::make_unique<breaking_layer>("breaking", journal);
         layer->add(under);
         layer.release();
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    std::vector<std::string> journal;
    spy_layer::add_spy(w, "below", journal, {0, 0, 20, 20}, {1, 1, 0, 1});
    r.add_failing(w, journal);
    spy_layer::add_spy(w, "above", journal, {80, 80, 100, 100}, {0, 0, 1, 1});
    (void)gtk_test_support::take_faults();
    const auto image = make_image(100, 100);
    const auto context = make_context(image.get());
    w.refresh(context.get());
    EXPECT_EQ(pixel(image.get(), 10, 10), 0xFFFFFF00u);
    EXPECT_EQ(pixel(image.get(), 90, 90), 0xFF0000FFu);
    EXPECT_EQ(cairo_status(context.get()), CAIRO_STATUS_SUCCESS);
    const auto faults = gtk_test_support::take_faults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].find(" in Gtk.Layered.Refresh"), std::string::npos) << faults[0];
  }
  // Texts drawn afterwards, in a new widget, are not touched by the failures.
  shown_widget shown(100, 100);
  label::label_layer::add_label(shown.widget(), "After", {50, 50}, toy(), 20.0);
  const auto image = make_image(100, 100);
  shown.widget().refresh(make_context(image.get()).get());
  EXPECT_TRUE(inked(image.get(), 20, 35, 80, 65));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// Whole widgets in the layer stream: the golden octets, a stack of every storable gauge
// class stored, restored and stored again octet for octet, the order around bordered
// layers' foregrounds, and the refusals.
#include <gtest/gtest.h>

#include <numbers>

#include "gtk/layered/arc.hpp"
#include "gtk/layered/bar.hpp"
#include "gtk/layered/cache.hpp"
#include "gtk/layered/cap.hpp"
#include "gtk/layered/clock_hand.hpp"
#include "gtk/layered/elliptic_annotation.hpp"
#include "gtk/layered/elliptic_background.hpp"
#include "gtk/layered/elliptic_bar.hpp"
#include "gtk/layered/elliptic_scale.hpp"
#include "gtk/layered/flat_annotation.hpp"
#include "gtk/layered/flat_needle.hpp"
#include "gtk/layered/flat_scale.hpp"
#include "gtk/layered/line.hpp"
#include "gtk/layered/needle.hpp"
#include "gtk/layered/rectangular_background.hpp"
#include "gtk/layered/sector_needle.hpp"
#include "gtk/layered/stream_io.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using widget_fixtures::memory_stream;
using widget_fixtures::shown_widget;

namespace {

constexpr double pi = std::numbers::pi;
const GdkColor navy{0, 0, 0, 0x8000};

// One half-axis is given as a curvature and the other as a radius, so a circle needs both 1/r and
// r: radius 50 gives 0.02 and 50. The radius must not be 0.
ellipse_parameters circle(double cx, double cy, double r) {
  return {{cx, cy}, 1.0 / r, r, 0.0};
}

// Writes the whole widget, with aspect ratio, layers and end mark, as hex text.
std::string stored(const gtk_layered_record& widget) {
  memory_stream stream;
  stream_io::store(stream, widget);
  return stream.take_hex();
}

// Lists the layers from the bottom up; positions start at 1 and the top one equals the depth.
std::vector<std::string> class_names(const gtk_layered_record& widget) {
  std::vector<std::string> names;
  for (guint p = 1; p <= widget.get_depth(); ++p) {
    const std::string name = stream_io::get_class_name(*widget.get_layer(p));
    // Keeps what follows the last dot, so GTK.LAYERED.LINE.LINE_LAYER becomes LINE_LAYER. For a
    // name without a dot, npos + 1 wraps to 0 and the whole name stays.
    names.push_back(name.substr(name.rfind('.') + 1));
  }
  return names;
}

}  // namespace

TEST(LayerStreamFactory, GoldenOctets) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // The closing 00 ends the list of layers. Adding the cache puts its tag 03 in front of that mark
  // and changes nothing else.
  EXPECT_EQ(stored(w), "80 80 80 80 04 00 00");
  cache::cache_layer::add_cache(w);
  EXPECT_EQ(stored(w), "80 80 80 80 04 00 03 00");
  shown_widget other(100, 100);
  // Set to another value first, so the 1.0 read afterwards can come from nowhere but the stream.
  other.widget().set_aspect_ratio(2.0);
  memory_stream stream("80 80 80 80 04 00 03 00");
  stream_io::restore(stream, other.widget());
  EXPECT_EQ(other.widget().get_aspect_ratio(), 1.0);
  EXPECT_EQ(other.widget().get_depth(), 1u);
  EXPECT_TRUE(other.widget().get_lower()->is_caching());
}

TEST(LayerStreamFactory, EveryGaugeClassRoundTrips) {
  shown_widget shown(200, 200);
  auto& w = shown.widget();
  // Not the ratio of a new widget, so a restore that skipped it would be seen.
  w.set_aspect_ratio(1.5);
  auto* background = elliptic_background::elliptic_background_layer::add_elliptic_background(
      w, circle(100, 100, 90), circle(100, 100, 40), 0, 2 * pi, navy);
  // Layers added at the foreground's location go below it and above the background, so this group
  // tests nesting, while those added to the widget itself go on top.
  layer_location& inside = *background->get_foreground();
  elliptic_scale::elliptic_scale_layer::add_elliptic_scale(inside, 0.25, 1, 4,
                                                           circle(100, 100, 80),
                                                           circle(100, 100, 70), 0.5, 3);
  elliptic_annotation::elliptic_annotation_layer::placement where;
  where.ellipse = circle(100, 100, 60);
  where.face = pango::cairo::fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_ITALIC,
                                               CAIRO_FONT_WEIGHT_BOLD);
  elliptic_annotation::elliptic_annotation_layer::add_elliptic_annotation(inside, "a|<b>b</b>|c",
                                                                          where, '|', true);
  arc::arc_layer::add_arc(inside, circle(100, 100, 50), 1, 2, 3, navy);
  // The adjustment is passed on with its floating reference and no other holder here. Its value 2
  // in a range of 0 to 4 is the state the bar starts from.
  elliptic_bar::elliptic_bar_layer::add_elliptic_bar(inside, circle(100, 100, 45), 0, 1, 2, navy,
                                                     CAIRO_LINE_CAP_ROUND,
                                                     gtk_adjustment_new(2, 0, 4, 1, 1, 0));
  sector_needle::sector_needle_layer::add_sector_needle(inside, circle(100, 100, 30),
                                                        cairo_tuple{100, 100}, 0, 1, navy);
  // Added to the widget, so it lies above the background's foreground and below the needles that
  // follow.
  cache::cache_layer::add_cache(w);
  needle::needle_layer::add_needle(w, {100, 100}, 0.25, 1.5, 60, 4);
  clock_hand::clock_hand_layer::add_clock_hand(w, {100, 100});
  flat_needle::flat_needle_layer::add_flat_needle(w, cairo_tuple{10, 190}, cairo_tuple{190, 190});
  bar::bar_layer::add_bar(w, cairo_tuple{10, 180}, cairo_tuple{190, 180}, 3);
  flat_scale::flat_scale_layer::add_flat_scale(w, 10, 2, 5, {10, 170}, 180, 6, 0);
  flat_annotation::flat_annotation_layer::placement labels;
  labels.from = {10, 160};
  labels.length = 180;
  labels.step = 60;
  labels.face = pango::cairo::fonts::create_pango_from_description("DejaVu Sans 10");
  // Chosen, like the other unusual arguments here, to have more than plain defaults pass through
  // the record.
  labels.justify = alignment::right;
  flat_annotation::flat_annotation_layer::add_flat_annotation(w, "0,1,<i>2</i>", labels, ',', true);
  rectangular_background::rectangular_background_layer::add_rectangular_background(
      w, 20, 40, {100, 20}, 0.5, 4, navy);
  cap::cap_layer::add_cap(w, {100, 100}, 12, navy, navy, 2, 1,
                          {false, {0, 1, 2, 3}}, GTK_SHADOW_ETCHED_OUT);
  const std::string first = stored(w);
  const auto names = class_names(w);

  shown_widget again(200, 200);
  memory_stream stream(first);
  stream_io::restore(stream, again.widget());
  // Nothing may be left over: a layer that read too little would leave octets behind.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(again.widget().get_aspect_ratio(), 1.5);
  // The names show a wrong class or order in readable form; the octets compared next also cover
  // the parameters.
  EXPECT_EQ(class_names(again.widget()), names);
  EXPECT_EQ(stored(again.widget()), first);
}

// Background, scale, foreground tag, needle: the scale goes between the background and
// its foreground, the needle on top; layers already there stay below.
TEST(LayerStreamFactory, OrderAroundForegrounds) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // This one call puts two layers into the widget, the background and its foreground. That is how
  // four additions lead to the five names expected below.
  auto* background = elliptic_background::elliptic_background_layer::add_elliptic_background(
      w, circle(50, 50, 40), 0, pi, navy);
  elliptic_scale::elliptic_scale_layer::add_elliptic_scale(*background->get_foreground(), 0.5, 1,
                                                           tick_number_last, circle(50, 50, 40),
                                                           circle(50, 50, 30), 0, 1);
  // Added after the foreground, so the stream has to mark where the background's group closes;
  // otherwise the needle could land inside it.
  needle::needle_layer::add_needle(w);
  const std::string octets = stored(w);
  shown_widget target(100, 100);
  // The arc exists in the target alone. Its place at the head of the list shows that restoring
  // adds to a widget and does not empty it.
  arc::arc_layer::add_arc(target.widget(), circle(50, 50, 10));
  memory_stream stream(octets);
  stream_io::restore(stream, target.widget());
  EXPECT_EQ(class_names(target.widget()),
            (std::vector<std::string>{"ARC_LAYER", "ELLIPTIC_BACKGROUND_LAYER",
                                      "ELLIPTIC_SCALE_LAYER", "FOREGROUND_LAYER",
                                      "NEEDLE_LAYER"}));
}

TEST(LayerStreamFactory, Refusals) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // The arc can be stored and lies below the line, so the refusal comes while the layers are being
  // written, not at the first one.
  arc::arc_layer::add_arc(w, circle(50, 50, 10));
  line::line_layer::add_line(w, {0, 0}, {1, 1}, 1, navy, 1, CAIRO_LINE_CAP_BUTT, false, false);
  memory_stream out;
  try {
    stream_io::store(out, w);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    // The message carries the full class name, not the shortened one that class_names returns.
    EXPECT_STREQ(e.what(), "Don't know how to store GTK.LAYERED.LINE.LINE_LAYER");
  }

  // One target serves the three streams below, so its depth also shows what the earlier refusals
  // left behind.
  shown_widget target(100, 100);
  auto& t = target.widget();
  {
    // The octet 14 is hexadecimal, so the tag is 20 and beyond the known layer types; it is not
    // the label's decimal 14.
    memory_stream stream("80 80 80 80 04 00 14");
    try {
      stream_io::restore(stream, t);
      ADD_FAILURE();
    } catch (const errors::data_error& e) {
      EXPECT_STREQ(e.what(), "Layer_Type out of range");
    }
  }
  {
    // The aspect ratio is read and refused before any layer, so the cache tag behind it has no
    // effect and the depth stays 0.
    memory_stream stream("00 00 03 00");  // aspect ratio 0
    try {
      stream_io::restore(stream, t);
      ADD_FAILURE();
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), "Non-positive aspect ratio");
    }
    EXPECT_EQ(t.get_depth(), 0u);
  }
  {
    // A stream that ends after a layer: the end error; the layer read stays.
    memory_stream stream("80 80 80 80 04 00 03");
    EXPECT_THROW(stream_io::restore(stream, t), errors::end_error);
    EXPECT_EQ(t.get_depth(), 1u);
  }
}

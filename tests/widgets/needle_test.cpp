// The round gauge needle and what every gauge needle shares: refusals and their order,
// clamped property writes, the value and its adjustment, the outline of each end cap
// against plain Cairo pictures, and the stored record against the python3 codec.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/needle.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using needle::needle_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::double_property;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

constexpr double pi = std::numbers::pi;
const GdkColor navy{0, 0, 0, 0x8000};

// The needle turns about (50, 50) through half a turn, so value 0 points right, 0.5 straight down
// and 1 left. The whole arrow is the tip length plus the rear length: passing 1.0 and -2.0 gives
// -1, which the refusal test uses to make the construction fail.
needle_layer* plain_needle(layer_location& under, double tip_length = 1.0,
                           double rear_length = 0.0) {
  return needle_layer::add_needle(under, {50, 50}, 0.0, pi, tip_length, 2.0,
                                  CAIRO_LINE_CAP_BUTT, rear_length, 2.0, CAIRO_LINE_CAP_BUTT,
                                  navy, nullptr, false);
}

}  // namespace

// Angles up to a whole turn either way are stored as written, so 2 pi stays 2 pi and does not
// collapse to 0. Beyond that the nearest whole number of turns is taken off: 7 - 2 pi is about
// 0.717, while 10 lies nearer to two turns than to one, so 10 - 4 pi gives about -2.566.
TEST(GaugeConventions, AnglesOfPropertyWrites) {
  using gtk::layered::detail::angle_of_property;
  struct row {
    double written;
    double stored;
  } const rows[] = {{7.0, 0.7168146928204138},
                    {-7.0, -0.7168146928204138},
                    {10.0, -2.5663706143591725},
                    {6.283185307179586, 6.283185307179586},
                    {-6.283185307179586, -6.283185307179586},
                    {1.0, 1.0}};
  for (const row& r : rows) EXPECT_DOUBLE_EQ(angle_of_property(r.written), r.stored) << r.written;
}

// The arguments are lower, upper and value, and the result is the share of the range clamped to
// 0..1: (25 - 0) / (100 - 0) is 0.25, and 150 gives 1. An empty range (5, 5) or a reversed one (9,
// 5) yields 0 instead of a division. NaN cannot be clamped into the range and is refused.
TEST(GaugeConventions, AdjustmentMapping) {
  using gtk::layered::detail::adjustment_value;
  EXPECT_EQ(adjustment_value(0, 100, 25), 0.25);
  EXPECT_EQ(adjustment_value(0, 100, 150), 1.0);
  EXPECT_EQ(adjustment_value(0, 100, -5), 0.0);
  EXPECT_EQ(adjustment_value(5, 5, 7), 0.0);
  EXPECT_EQ(adjustment_value(9, 5, 7), 0.0);
  EXPECT_THROW((void)adjustment_value(0, 1, std::nan("")), errors::constraint_error);
}

TEST(NeedleLayer, RefusalsInTheirOrder) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  needle_layer* n = plain_needle(w);
  // The second row breaks both widths and still reports the tip, which fixes the order of the
  // checks. The last row shows that the arrow length is the sum of both ends: 1 + -1 is 0 and is
  // refused, although the tip length alone would pass.
  struct row {
    end_parameters tip;
    end_parameters rear;
    const char* message;
  } const rows[] = {
      {{1, -1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, "Negative tip width"},
      {{1, -1, CAIRO_LINE_CAP_BUTT}, {0, -0.1, CAIRO_LINE_CAP_BUTT}, "Negative tip width"},
      {{1, 1, CAIRO_LINE_CAP_BUTT}, {0, -0.1, CAIRO_LINE_CAP_BUTT}, "Negative rear end width"},
      {{0, 1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, "Non-positive tip length"},
      {{1, 1, CAIRO_LINE_CAP_BUTT}, {-1, 1, CAIRO_LINE_CAP_BUTT}, "Non-positive arrow length"},
  };
  for (const row& r : rows) {
    try {
      n->set({1, 1}, 0.5, 1.0, r.tip, r.rear, navy);
      ADD_FAILURE() << "accepted, expected " << r.message;
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    EXPECT_EQ(n->get_center(), (cairo_tuple{50, 50}));  // nothing stored
  }
  // A negative rear length is allowed as long as the sum stays positive, here 1 - 0.5 = 0.5; the
  // needle then starts on the tip's side of the pivot. The centre, start angle and ends set here
  // are what the scale checks below start from.
  n->set({1, 1}, 0.5, 1.0, {1, 1, CAIRO_LINE_CAP_BUTT}, {-0.5, 1, CAIRO_LINE_CAP_BUTT}, navy);
  EXPECT_EQ(n->get_rear().length, -0.5);

  // A constructor that fails leaves the widget as it was.
  widget_fixtures::signal_log added(w, "layer-added");
  // Both logs have to be connected before the failing construction, because they are the evidence
  // that the layer did enter the widget at position 2 and was taken out again. The depth alone
  // would look the same if nothing had ever been added.
  widget_fixtures::signal_log removed(w, "layer-removed");
  EXPECT_THROW(plain_needle(w, 1.0, -2.0), errors::constraint_error);
  EXPECT_EQ(w.get_depth(), 1u);
  EXPECT_EQ(added.values, std::vector<guint>{2});
  EXPECT_EQ(removed.values, std::vector<guint>{2});

  // scale: both ends follow the factor; 0 is refused and changes nothing.
  n->scale(2.0);
  EXPECT_EQ(n->get_tip().length, 2.0);
  EXPECT_EQ(n->get_rear().length, -1.0);
  // The width was set to 1 above, so 2 here means that scaling multiplies widths as well as
  // lengths. The centre and the start angle stay as they were.
  EXPECT_EQ(n->get_tip().width, 2.0);
  EXPECT_EQ(n->get_center(), (cairo_tuple{1, 1}));
  EXPECT_EQ(n->get_from(), 0.5);
  // A factor of 0 would make the tip length 2 * 0 = 0, so it meets the same refusal as set. The
  // old length of 2 must survive, which requires the check to come before anything is stored.
  try {
    n->scale(0.0);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Non-positive tip length");
  }
  EXPECT_EQ(n->get_tip().length, 2.0);
  EXPECT_THROW(n->move({INFINITY, 0}), errors::constraint_error);
}

TEST(NeedleLayer, PropertyWrites) {
  shown_widget shown(100, 100);
  needle_layer* n = plain_needle(shown.widget());
  ASSERT_EQ(n->get_properties_number(), 13u);
  const char* names[] = {"scaled",    "x",         "y",       "from",        "length",
                         "tip-length", "tip-width", "tip-cap", "rear-length", "rear-width",
                         "rear-cap",  "color",     "value"};
  // Property numbers start at 1, hence the p - 1 into the names. The order of the names is part of
  // what is tested, since the rows further down address properties by number. Each specification
  // comes back with a reference that the caller has to drop.
  for (guint p = 1; p <= 13; ++p) {
    GParamSpec* spec = n->get_property_specification(p);
    EXPECT_STREQ(g_param_spec_get_name(spec), names[p - 1]);
    EXPECT_TRUE((spec->flags & G_PARAM_READWRITE) == G_PARAM_READWRITE);
    g_param_spec_unref(spec);
  }
  GParamSpec* rear_width = n->get_property_specification(10);
  EXPECT_STREQ(g_param_spec_get_nick(rear_width), "read width");
  g_param_spec_unref(rear_width);
  GParamSpec* length = n->get_property_specification(5);
  EXPECT_STREQ(g_param_spec_get_blurb(length),
               "The length added to the value of the property from is the angle coresponding "
               "to the value 1");
  g_param_spec_unref(length);
  // 14 is one past the last property. Asking for the specification, reading and writing must all
  // refuse it.
  EXPECT_THROW((void)n->get_property_specification(14), errors::constraint_error);
  value_holder v;
  EXPECT_THROW(n->get_property_value(14, &v.value), errors::constraint_error);
  EXPECT_THROW(set_double_property(*n, 14, 0.0), errors::constraint_error);

  // All rows write to the same needle, so their order matters. The refused tip length falls back
  // to the 1.0 the needle was built with, and the rear length of -0.5 is accepted because 1 - 0.5
  // is still positive. Out-of-range writes are adjusted quietly here, whereas set throws for a
  // negative width.
  struct row {
    guint property;
    double written;
    double stored;
  } const rows[] = {
      {4, 7.0, 0.7168146928204138},
      {4, 10.0, -2.5663706143591725},
      {5, 6.283185307179586, 6.283185307179586},
      {7, -1.0, 0.0},   // tip width: negative becomes 0
      {10, -3.0, 0.0},  // rear width
      {6, -3.0, 1.0},   // tip length 0 would not restore: the old one stays
      {9, -2.0, 0.0},   // an arrow of length 0 would not restore: the old rear stays
      {9, -0.5, -0.5},
      {13, 2.0, 1.0},
      {13, -1.0, 0.0},
      {2, 12.5, 12.5},
  };
  for (const row& r : rows) {
    set_double_property(*n, r.property, r.written);
    EXPECT_DOUBLE_EQ(double_property(*n, r.property), r.stored)
        << "property " << r.property << " written " << r.written;
  }
  // Clamping covers numbers outside 0..1, but NaN has no nearest valid value, so this write
  // throws.
  EXPECT_THROW(set_double_property(*n, 13, std::nan("")), errors::constraint_error);
}

TEST(NeedleLayer, ValueAndAdjustment) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  needle_layer* n = plain_needle(w);
  (void)refreshed(w, 100, 100);
  // Drawing the widget clears the updated mark, so each check of the mark below follows a refresh.
  // The needle starts at value 0, which is why writing 0.0 must not ask for another drawing.
  EXPECT_FALSE(n->is_updated());
  n->set_value(0.0);
  EXPECT_FALSE(n->is_updated());  // unchanged
  n->set_value(0.5);
  EXPECT_TRUE(n->is_updated());
  (void)refreshed(w, 100, 100);
  n->set_value(0.5);
  EXPECT_FALSE(n->is_updated());
  EXPECT_THROW(n->set_value(std::nan("")), errors::constraint_error);
  EXPECT_EQ(n->get_value(), 0.5);

  GtkAdjustment* adjustment = gtk_adjustment_new(25, 0, 100, 1, 10, 0);
  // A new adjustment carries one floating reference, and this call adds a second that belongs to
  // the test. It keeps the adjustment alive after the needle is freed and lets the count at the
  // end show whether the needle gave back its share.
  g_object_ref(adjustment);
  needle_layer* bound = needle_layer::add_needle(w, {50, 50}, 0.0, pi, 30, 2,
                                                 CAIRO_LINE_CAP_BUTT, 0, 2, CAIRO_LINE_CAP_BUTT,
                                                 navy, adjustment, false);
  EXPECT_EQ(bound->get_adjustment(), adjustment);
  EXPECT_EQ(bound->get_value(), 0.25);
  gtk_adjustment_set_value(adjustment, 100);
  EXPECT_EQ(bound->get_value(), 1.0);
  // Moving a limit changes the value as well: 100 / 200 is 0.5. GTK reports changed limits and a
  // changed value through different signals, so the needle has to follow both.
  gtk_adjustment_set_upper(adjustment, 200);
  EXPECT_EQ(bound->get_value(), 0.5);

  // Taken out of its widget, the needle still follows its adjustment.
  bound->remove();
  gtk_adjustment_set_value(adjustment, 50);
  EXPECT_EQ(bound->get_value(), 0.25);
  // The needle was removed from the widget above, so the test has to free it itself. Freeing must
  // also disconnect it from the adjustment, which lives on.
  free_layer(bound);
  // No handler is left behind on the adjustment.
  EXPECT_EQ(G_OBJECT(adjustment)->ref_count, 1u);
  // A handler left connected would run here with a needle that has already been freed.
  gtk_adjustment_set_value(adjustment, 20);
  g_object_unref(adjustment);
}

// The outline of each end cap, drawn through the widget and again in plain Cairo.
TEST(NeedleLayer, OutlinesOfTheEndCaps) {
  const int size = 120;
  struct row {
    cairo_line_cap_t tip;
    cairo_line_cap_t rear;
    double value;
  } const rows[] = {
      {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_BUTT, 0.5},
      {CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_SQUARE, 1.0},
      {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_ROUND, 0.5},
      {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE, 1.0},
  };
  const double tl = 40;
  // These are half widths, which is why add_needle receives 2 * tr and 2 * rr. The rear is much
  // wider than the tip, so that the taper shows and the two ends cannot be confused.
  const double tr = 3;   // half widths
  const double rl = 12;
  const double rr = 8;
  for (const row& r : rows) {
    shown_widget shown(size, size);
    auto& w = shown.widget();
    needle_layer* n = needle_layer::add_needle(w, {60, 60}, pi / 4, pi / 2, tl, 2 * tr, r.tip,
                                               rl, 2 * rr, r.rear, navy, nullptr, false);
    n->set_value(r.value);
    auto actual = refreshed(w, size, size);

    auto expected = make_image(size, size);
    auto c = make_context(expected.get());
    // Moving the origin to the pivot before rotating makes the turn happen about the pivot. From
    // here on the needle lies along the positive x axis, with the tip at x = 40 and the rear at x
    // = -12. With value 0.5 the rotation is pi/4 + pi/4, straight down.
    cairo_translate(c.get(), 60, 60);
    cairo_rotate(c.get(), pi / 4 + pi / 2 * r.value);
    // The angle comes from the difference of the half widths over the whole length: atan2(3 - 8,
    // 12 + 40) is about -0.096 radians. It shifts where the arc of a round tip starts and ends.
    const double a = std::atan2(tr - rr, rl + tl);
    if (r.tip == CAIRO_LINE_CAP_ROUND) {
      // This is the point of the arc at angle a - pi / 2, about (39.71, -2.99), so cairo_arc
      // continues from it without an extra segment.
      cairo_move_to(c.get(), tl + tr * std::sin(a), -tr * std::cos(a));
      cairo_arc(c.get(), tl, 0, tr, a - pi / 2, pi / 2 - a);
    } else {
      cairo_move_to(c.get(), tl, -tr);
      // A square cap is drawn as a point rather than a box: its corner lies sqrt(2) half widths
      // beyond the end, at 40 + 4.24 = 44.24.
      cairo_line_to(c.get(), tl + std::sqrt(2.0) * tr, 0);
      cairo_line_to(c.get(), tl, tr);
      // For a butt cap the pointed path is thrown away and replaced by the straight edge from (40,
      // -3) to (40, 3).
      if (r.tip == CAIRO_LINE_CAP_BUTT) {
        cairo_new_path(c.get());
        cairo_move_to(c.get(), tl, -tr);
        cairo_line_to(c.get(), tl, tr);
      }
    }
    if (r.rear == CAIRO_LINE_CAP_ROUND) {
      const double b = std::atan2(rr - tr, rl + tl);
      cairo_line_to(c.get(), -rl - rr * std::sin(b), rr * std::cos(b));
      // The end angle is smaller than the start, so Cairo adds a full turn to it. The arc
      // therefore runs from about 1.47 to 4.81, round the back of the needle.
      cairo_arc(c.get(), -rl, 0, rr, pi / 2 - b, b - pi / 2);
      cairo_line_to(c.get(), -rl - rr * std::sin(b), -rr * std::cos(b));
    } else {
      cairo_line_to(c.get(), -rl, rr);
      if (r.rear == CAIRO_LINE_CAP_SQUARE) cairo_line_to(c.get(), -rl - std::sqrt(2.0) * rr, 0);
      cairo_line_to(c.get(), -rl, -rr);
    }
    cairo_close_path(c.get());
    cairo_set_source_rgb(c.get(), 0, 0, 0x8000 / 65535.0);
    cairo_fill(c.get());
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "needle_caps_" + std::to_string(int(r.tip)) +
                                                  "_" + std::to_string(int(r.rear)),
                                              {2, 0}));
  }
}

TEST(NeedleLayer, PointsAndScaledGeometry) {
  // from 0, length pi, value 0.5: the needle points straight down.
  {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    needle_layer* n = needle_layer::add_needle(w, {50, 20}, 0.0, pi, 60, 6,
                                               CAIRO_LINE_CAP_BUTT, 0, 6, CAIRO_LINE_CAP_BUTT,
                                               navy, nullptr, false);
    n->set_value(0.5);
    auto image = refreshed(w, 100, 100);
    // The pivot is at y = 20 and the tip 60 below it at y = 80, so (50, 75) is covered. (75, 20)
    // lies where value 0 would point and must stay white.
    EXPECT_NE(picture_compare::pixel(image.get(), 50, 75), 0xFFFFFFFFu);
    EXPECT_EQ(picture_compare::pixel(image.get(), 75, 20), 0xFFFFFFFFu);
  }
  // Scaled: the pivot at the widget's centre, the tip 0.4 of its size away.
  {
    shown_widget shown(200, 100);
    auto& w = shown.widget();
    needle_layer::add_needle(w, {0, 0}, 0.0, 0.0, 0.4, 0.04, CAIRO_LINE_CAP_BUTT, 0, 0.04,
                             CAIRO_LINE_CAP_BUTT, navy, nullptr, true);
    auto image = refreshed(w, 200, 100);
    // The smaller side, 100, is the unit: the tip ends 0.4 * 100 = 40 from the pivot at (100, 50),
    // so 38 is painted and 42 is not. Had the width of 200 been used, the tip would reach 80. The
    // pixel at 98 lies behind the pivot, where a rear of length 0 paints nothing.
    EXPECT_NE(picture_compare::pixel(image.get(), 100 + 38, 50), 0xFFFFFFFFu);
    EXPECT_EQ(picture_compare::pixel(image.get(), 100 + 42, 50), 0xFFFFFFFFu);
    EXPECT_EQ(picture_compare::pixel(image.get(), 98, 50), 0xFFFFFFFFu);
  }
}

// The record, written by the python3 codec item by item, is what the layer writes; read
// back, it gives the same needle.
TEST(NeedleLayer, StoredRecordAgreesWithTheCodec) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  const GdkColor color{0, 0x1234, 0xABCD, 0xFFFF};
  needle_layer* n = needle_layer::add_needle(w, {1.5, -2.25}, 0.75, -1.5, 0.4, 0.02,
                                             CAIRO_LINE_CAP_ROUND, -0.1, 0.03,
                                             CAIRO_LINE_CAP_SQUARE, color, nullptr, true);
  n->set_value(0.375);
  memory_stream stream;
  n->store(stream);
  const std::string written = stream.take_hex();

  const test_support::temp_dir dir;
  const std::string program =
      test_support::read_file(VARMORA_WIDGETS_TEST_DIR "/layer_stream_oracle.py");
  // The items stand in the order of the record, so swapping two of them breaks the comparison.
  // Caps are sent as Cairo's own numbers, 1 for round and 2 for square, and the colour in decimal:
  // 0x1234 is 4660 and 0xABCD is 43981.
  const std::string requests =
      "encode double 1.5\nencode double -2.25\nencode double 0.75\nencode double -1.5\n"
      "encode double 0.4\nencode double 0.02\nencode u16 1\n"
      "encode double -0.1\nencode double 0.03\nencode u16 2\n"
      "encode color 4660,43981,65535\nencode bools2 10\nencode double 0.375\n";
  std::istringstream answers(test_support::python(dir, program, requests));
  std::string expected;
  std::string line;
  while (std::getline(answers, line)) expected += (expected.empty() ? "" : " ") + line;
  EXPECT_EQ(written, expected);

  memory_stream again(written);
  needle_layer* copy = needle_layer::add(w, again);
  // Reading must use up the whole record. Bytes left over would be taken for the start of whatever
  // follows in a longer stream.
  EXPECT_EQ(again.get_size(), 0u);
  EXPECT_EQ(copy->get_center(), n->get_center());
  EXPECT_EQ(copy->get_tip().cap, CAIRO_LINE_CAP_ROUND);
  EXPECT_EQ(copy->get_rear().cap, CAIRO_LINE_CAP_SQUARE);
  EXPECT_EQ(copy->get_value(), 0.375);
  EXPECT_TRUE(copy->get_scaled());
  EXPECT_EQ(copy->get_adjustment(), nullptr);
  EXPECT_EQ(w.get_depth(), 2u);

  // With an adjustment: a new one with the same numbers and a page size of 0.
  GtkAdjustment* adjustment = gtk_adjustment_new(3, 1, 11, 0.5, 2, 7);
  needle_layer* bound = needle_layer::add_needle(w, {}, 0, 1, 5, 1, CAIRO_LINE_CAP_BUTT, 0, 1,
                                                 CAIRO_LINE_CAP_BUTT, color, adjustment, false);
  memory_stream record;
  bound->store(record);
  needle_layer* restored = needle_layer::add(w, record);
  GtkAdjustment* made = restored->get_adjustment();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, adjustment);
  EXPECT_EQ(gtk_adjustment_get_value(made), 3.0);
  EXPECT_EQ(gtk_adjustment_get_lower(made), 1.0);
  EXPECT_EQ(gtk_adjustment_get_upper(made), 11.0);
  EXPECT_EQ(gtk_adjustment_get_step_increment(made), 0.5);
  EXPECT_EQ(gtk_adjustment_get_page_increment(made), 2.0);
  EXPECT_EQ(gtk_adjustment_get_page_size(made), 0.0);
  // The value is worked out again from the restored limits: (3 - 1) / (11 - 1) = 0.2.
  EXPECT_EQ(restored->get_value(), 0.2);

  // A record that breaks the checks is refused with the check's text and adds nothing.
  memory_stream bad;
  // This needle is valid and serves as the source of a good record, which is then altered in one
  // item. It is freed before the depth is noted, so the final comparison concerns the refused
  // record alone.
  needle_layer* broken = needle_layer::add_needle(w, {}, 0, 1, 5, 1, CAIRO_LINE_CAP_BUTT, 0, 1,
                                                  CAIRO_LINE_CAP_BUTT, color, nullptr, false);
  broken->store(bad);
  std::string hex = bad.take_hex();
  free_layer(broken);
  const guint depth = w.get_depth();
  // tip length (the fifth double, after centre x, y, from, length) 5 -> 0: "00 00".
  memory_stream probe;
  gtk::layered::stream_io::store(probe, 0.0);
  gtk::layered::stream_io::store(probe, 0.0);
  gtk::layered::stream_io::store(probe, 0.0);
  gtk::layered::stream_io::store(probe, 1.0);
  const std::string head = probe.take_hex();
  // The altered item is found by position, so the record must really begin with these four
  // doubles. The assertion stops the test before a wrong place is overwritten.
  ASSERT_EQ(hex.rfind(head, 0), 0u);
  memory_stream five;
  gtk::layered::stream_io::store(five, 5.0);
  const std::string five_hex = five.take_hex();
  ASSERT_EQ(hex.compare(head.size() + 1, five_hex.size(), five_hex), 0);
  memory_stream zero;
  gtk::layered::stream_io::store(zero, 0.0);
  // The + 1 skips the space between two bytes of the hex text. Exactly the text of the 5 is cut
  // out, so the items behind it stay intact whatever the length of the text for 0.
  hex.replace(head.size() + 1, five_hex.size(), zero.take_hex());
  memory_stream forged(hex);
  try {
    needle_layer::add(w, forged);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Non-positive tip length");
  }
  EXPECT_EQ(w.get_depth(), depth);
}

// Under Xvfb: a shown widget redraws its needle when the adjustment moves.
TEST(NeedleLayer, FollowsItsAdjustmentOnScreen) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  GtkAdjustment* adjustment = gtk_adjustment_new(0, 0, 1, 0.1, 0.1, 0);
  needle_layer* n = needle_layer::add_needle(w, {50, 50}, 0.0, pi, 45, 6, CAIRO_LINE_CAP_BUTT,
                                             0, 6, CAIRO_LINE_CAP_BUTT, navy, adjustment, false);
  // Each pass handles what is waiting without blocking, and the loop ends once nothing was
  // dispatched. The limit of 50 keeps a steady supply of events from holding the test forever.
  const auto settle = [] {
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  };
  settle();
  gtk_adjustment_set_value(adjustment, 0.5);
  EXPECT_EQ(n->get_value(), 0.5);
  // The value and the mark change inside gtk_adjustment_set_value, before the main loop runs
  // again. The first settle lets pending drawing finish, so that the mark seen here comes from
  // this change.
  EXPECT_TRUE(n->is_updated());
  settle();
  auto image = make_image(100, 100);
  w.snapshot(make_context(image.get()).get());
  // The tip now reaches down to y = 95, so (50, 85) is painted. (85, 50) lay under the needle at
  // value 0 and must be white again.
  EXPECT_NE(picture_compare::pixel(image.get(), 50, 85), 0xFFFFFFFFu);
  EXPECT_EQ(picture_compare::pixel(image.get(), 85, 50), 0xFFFFFFFFu);
}

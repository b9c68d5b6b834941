// The flat annotation: texts along a straight line, each scaled to one ink height and
// aligned on its position, skipped positions, refusals, property writes and the record.
#include <gtest/gtest.h>

#include <array>
#include <numbers>

#include "gtk/layered/flat_annotation.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using flat_annotation::flat_annotation_layer;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;
namespace fonts = pango::cairo::fonts;

namespace {

// The ink box {x1, y1, x2, y2} within the columns [x1, x2); x1 < 0 for none.
std::array<int, 4> ink_box(cairo_surface_t* image, int from_x, int to_x) {
  // The box stays at -1 throughout when no pixel counts as ink, which callers use as the test for
  // an empty stretch.
  std::array<int, 4> box{-1, -1, -1, -1};
  for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
    for (int x = from_x; x < to_x; ++x) {
      // The lowest byte of a pixel is its blue channel. Values under half count as ink, so faint
      // antialiased edges are left out, and the measurements made from the box need a tolerance of
      // about a pixel.
      if ((picture_compare::pixel(image, x, y) & 0xFF) < 0x80) {
        if (box[0] < 0 || x < box[0]) box[0] = x;
        // Rows are visited from top to bottom, so the first hit fixes the top and the latest hit
        // is the bottom. Columns restart on each row and need a true minimum and maximum. Both
        // ends are inclusive.
        if (box[1] < 0) box[1] = y;
        box[2] = std::max(box[2], x);
        box[3] = y;
      }
    }
  }
  return box;
}

// A step of 100 over a length of 200 from x = 50 gives three positions, at x = 50, 150 and 250,
// all on y = 50. The tests cut the picture into columns around these.
flat_annotation_layer::placement line_of(alignment justify) {
  flat_annotation_layer::placement p;
  p.step = 100;
  p.from = {50, 50};
  p.length = 200;
  p.face = fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  p.height = 20;
  p.justify = justify;
  return p;
}

}  // namespace

TEST(FlatAnnotationLayer, HeightsAndAlignment) {
  struct row {
    alignment justify;
    int left;   // expected first ink column of the text at x = 150
    int right;  // expected last ink column
  };
  for (const alignment justify : {alignment::left, alignment::right, alignment::center}) {
    shown_widget shown(300, 100);
    auto& w = shown.widget();
    flat_annotation_layer::add_flat_annotation(w, "xo|XH", line_of(justify), '|');
    auto image = refreshed(w, 300, 100);
    // Columns 101 to 198 hold just the text placed at x = 150, away from its neighbours at 50 and
    // 250.
    const auto middle = ink_box(image.get(), 101, 199);
    // Without ink the box is all -1 and the measurements below would be meaningless, so the test
    // stops.
    ASSERT_GE(middle[0], 0);
    // The box is inclusive, so its height is the difference plus 1: rows 40 to 59 make 20. The
    // vertical centre stays on the line whatever the alignment.
    EXPECT_NEAR(middle[3] - middle[1] + 1, 20, 1.5);
    EXPECT_NEAR((middle[1] + middle[3]) / 2.0, 50, 1.5);
    switch (justify) {
      case alignment::left: EXPECT_NEAR(middle[0], 150, 1.5); break;
      // A text that ends at x = 150 has its last ink in column 149, since column 150 begins at
      // that coordinate; a text that starts there has its first ink in column 150.
      case alignment::right: EXPECT_NEAR(middle[2], 149, 1.5); break;
      case alignment::center: EXPECT_NEAR((middle[0] + middle[2]) / 2.0, 150, 1.5); break;
    }
    const auto first = ink_box(image.get(), 0, 100);
    // The lowercase "xo" is low in the font, yet it must be as tall as "XH": each text is scaled
    // by its own ink, not by the font size.
    EXPECT_NEAR(first[3] - first[1] + 1, 20, 1.5);
  }
  // Skipped positions: first 1, skipped 2 leaves the middle position empty.
  shown_widget shown(300, 100);
  auto where = line_of(alignment::center);
  where.skipped = 2;
  flat_annotation_layer::add_flat_annotation(shown.widget(), "A|B|C", where, '|');
  auto image = refreshed(shown.widget(), 300, 100);
  // The positions are numbered 1, 2, 1, so only the middle one is skipped and the numbering
  // carries on after it. These checks look for ink, not for which text is shown.
  EXPECT_GE(ink_box(image.get(), 0, 100)[0], 0);
  EXPECT_EQ(ink_box(image.get(), 101, 199)[0], -1);
  EXPECT_GE(ink_box(image.get(), 200, 300)[0], 0);
}

TEST(FlatAnnotationLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  auto where = line_of(alignment::left);
  where.first = 7;
  where.skipped = 5;
  flat_annotation_layer* a = flat_annotation_layer::add_flat_annotation(w, "1 2 3", where);
  // Adding lowers a first tick of 7 to the skipped 5, where set() refuses such a pair.
  EXPECT_EQ(a->get_ticks().first, 5u);
  const auto face = a->get_face();
  // Only the ticks, height and stretch vary; the other arguments are acceptable, including the
  // layer's own face, so a refusal comes from the varied ones.
  const auto attempt = [&](tick_parameters ticks, double height, double stretch) {
    a->set(ticks, {}, 1, 0, face, height, stretch, {}, 0, alignment::left);
  };
  // The message must match exactly. Returning without an exception is recorded as a failure, and
  // an exception of another type escapes and fails the test.
  const auto expect = [](auto action, const char* message) {
    try {
      action();
      ADD_FAILURE() << message;
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  expect([&] { attempt({1e-10, 1, 5}, 1, 1); }, "Step is too small");
  expect([&] { attempt({1, 6, 5}, 1, 1); }, "First tick is greater than the skipped tick");
  expect([&] { attempt({1, 1, 5}, 0, 1); }, "Non-positive height");
  expect([&] { attempt({1, 1, 5}, 1, 0); }, "Non-positive stretch");
  // A factor of 0 spoils the step and the height alike; the message shows that the step is checked
  // first.
  expect([&] { a->scale(0); }, "Step is too small");
  a->scale(2);
  // Twice the original 20, so the refused calls before it changed nothing; the length goes from
  // 200 to 400 likewise.
  EXPECT_EQ(a->get_height(), 40);
  EXPECT_EQ(a->get_length(), 400);
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_STRING);
  g_value_set_string(&v, "a\nb");
  // One string carries all the texts, a line for each, so "a\nb" replaces the three earlier texts
  // with two.
  a->set_property_value(2, &v);
  g_value_set_string(&v, "M");
  // The markup flags are a string too, read letter by letter: "M" marks the first text, and the
  // second, which has no letter, is plain. Texts are numbered from 1.
  a->set_property_value(3, &v);
  g_value_unset(&v);
  EXPECT_EQ(a->get_texts_number(), 2u);
  EXPECT_TRUE(a->get_markup(1));
  EXPECT_FALSE(a->get_markup(2));
  GParamSpec* spec = a->get_property_specification(16);
  EXPECT_STREQ(g_type_name(G_PARAM_SPEC_VALUE_TYPE(spec)), "text-alignment");
  g_param_spec_unref(spec);
  EXPECT_THROW((void)a->get_property_specification(21), errors::constraint_error);
  memory_stream stream;
  a->store(stream);
  flat_annotation_layer* copy = flat_annotation_layer::add(w, stream);
  // Reading must use up the record exactly, and the markup flag must come back with its text.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_text(1), "a");
  EXPECT_TRUE(copy->get_markup(1));
  EXPECT_EQ(copy->get_justify(), alignment::left);
  EXPECT_EQ(copy->get_height(), 40);
  EXPECT_EQ(stream_io::get_type(*copy), stream_io::layer_type::flat_annotation_layer);
}

// The annotation texts list (shared by the annotation layers) and the elliptic
// annotation layer: texts at tick positions, each scaled to the same ink height in
// DejaVu, skipped and empty texts, refusals, property writes and the stored record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gtk/layered/detail/annotation_texts.hpp"
#include "gtk/layered/elliptic_annotation.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using elliptic_annotation::elliptic_annotation_layer;
using gtk::layered::detail::annotation_text;
using gtk::layered::detail::annotation_texts;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;
namespace fonts = pango::cairo::fonts;

namespace {

// Checks first the list that holds the annotation texts, then the layer that places them along an
// ellipse. The layer tests build a placement with dial, adjust it and add a layer from one string
// split at a separator. Drawn results are judged by ink_rows, which finds the dark rows in a band
// of columns, so a band stands for one position on the dial. Properties go through GValue helpers
// by number, and the last test sends a layer through a stream and compares the copy.
constexpr double pi = std::numbers::pi;

// The caller's GValue must be given its type before the write, whereas for reading,
// get_property_value receives an empty one and sets the type itself.
void set_string(abstract_layer& layer, guint property, const char* text) {
  value_holder v;
  g_value_init(&v.value, G_TYPE_STRING);
  g_value_set_string(&v.value, text);
  layer.set_property_value(property, &v.value);
}

std::string get_string(const abstract_layer& layer, guint property) {
  value_holder v;
  layer.get_property_value(property, &v.value);
  // The text is copied into the returned std::string while the GValue still exists. It must not be
  // null.
  return g_value_get_string(&v.value);
}

// The type of the argument picks the GValue type: 7.0 is sent as a double and 5u as an unsigned
// integer, so the suffix at the call matters.
template <class T>
void set_number(abstract_layer& layer, guint property, T value) {
  value_holder v;
  if constexpr (std::is_same_v<T, double>) {
    g_value_init(&v.value, G_TYPE_DOUBLE);
    g_value_set_double(&v.value, value);
  } else {
    g_value_init(&v.value, G_TYPE_UINT);
    g_value_set_uint(&v.value, value);
  }
  layer.set_property_value(property, &v.value);
}

guint get_uint(const abstract_layer& layer, guint property) {
  value_holder v;
  layer.get_property_value(property, &v.value);
  return g_value_get_uint(&v.value);
}

// The rows [top, bottom] with ink within the columns [x1, x2); {-1, -1} for none.
std::pair<int, int> ink_rows(cairo_surface_t* image, int x1, int x2) {
  int top = -1;
  int bottom = -1;
  const int h = cairo_image_surface_get_height(image);
  for (int y = 0; y < h; ++y) {
    for (int x = x1; x < x2; ++x) {
      const std::uint32_t p = picture_compare::pixel(image, x, y);
      // The test looks at the lowest byte, blue, which is high on the white background and low
      // under dark ink.
      if ((p & 0xFF) < 0x80) {  // at least half covered
        if (top < 0) top = y;
        bottom = y;
        // One dark pixel settles a row. The bottom keeps moving down with later rows, so a gap
        // between two inked parts counts as inside.
        break;
      }
    }
  }
  return {top, bottom};
}

elliptic_annotation_layer::placement dial(double from, double length, double step) {
  elliptic_annotation_layer::placement p;
  // Curvature 1/60 and minor radius 60 make a circle, so the positions run from x = 40 to x = 160
  // around (100, 50).
  p.ellipse = {{100, 50}, 1.0 / 60, 60, 0};
  p.from = from;
  p.length = length;
  p.step = step;
  p.face = fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  p.height = 20;
  return p;
}

}  // namespace

TEST(AnnotationTexts, ListsAndSingleTexts) {
  // A separator at the end opens one more, empty text, so three separators give four texts. In the
  // same way an empty string gives one empty text, not none.
  auto parts = annotation_texts::from_string("0|10|20|", '|', false);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[3]->text(), "");
  EXPECT_EQ(annotation_texts::from_string("", '|', true).size(), 1u);
  const auto pieces = annotation_texts::from_string("a||b", '|', true);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1]->text(), "");
  EXPECT_TRUE(pieces[2]->markup);
  EXPECT_EQ(annotation_texts::from_string("|a", '|', false)[0]->text(), "");

  annotation_texts texts;
  EXPECT_EQ(texts.count(), 0u);
  // Texts are numbered from 1. set_text may change an existing text or add the one just after the
  // last, but it may not leave a gap: with one text, 3 is refused and 2 is accepted.
  expect_constraint([&] { (void)texts.get_text(1); }, "No such text");
  expect_constraint([&] { texts.set_text(2, "x", false); }, "No such text");
  texts.set_text(1, "first", false);
  expect_constraint([&] { texts.set_text(3, "x", false); }, "No such text");
  texts.set_text(2, "second", true);
  EXPECT_EQ(texts.count(), 2u);
  EXPECT_TRUE(texts.get_markup(2));
  // A shorter text reuses the entry and keeps its capacity; a longer one replaces it.
  const annotation_text* entry = texts.entry(1);
  texts.set_text(1, "ab", true);
  EXPECT_EQ(texts.entry(1), entry);
  // The buffer made for "first" holds 5 bytes and stays that size under "ab". "abcde" still fits,
  // and "abcdef" needs a new buffer of 6. Code that keeps a pointer from entry should not count on
  // it after a longer text.
  EXPECT_EQ(entry->buffer.size(), 5u);
  EXPECT_EQ(texts.get_text(1), "ab");
  texts.set_text(1, "abcde", false);
  EXPECT_EQ(texts.entry(1), entry);
  texts.set_text(1, "abcdef", false);
  EXPECT_EQ(texts.get_text(1), "abcdef");
  EXPECT_EQ(texts.entry(1)->buffer.size(), 6u);

  // In GLib a null pointer is a valid empty list. Replacing with it leaves a list that exists but
  // has no texts, and text 1 can be added to it again.
  GList* none = nullptr;
  texts.replace(annotation_texts::from_glist(none, false));
  EXPECT_TRUE(texts.has_list());
  EXPECT_EQ(texts.count(), 0u);
  expect_constraint([&] { (void)texts.get_markup(1); }, "No such text");
  texts.set_text(1, "again", false);
  EXPECT_EQ(texts.count(), 1u);
}

// Texts of small letters and of capitals come out equally high; the eighth of eight
// texts on a half turn of sixths is never drawn.
TEST(EllipticAnnotationLayer, InkHeightsAndPositions) {
  shown_widget shown(200, 100);
  auto& w = shown.widget();
  // Two positions: 0 (right, x = 160) and pi (left, x = 40).
  elliptic_annotation_layer::add_elliptic_annotation(w, "xo|XH|never", dial(0, pi, pi), '|');
  auto image = refreshed(w, 200, 100);
  const auto right = ink_rows(image.get(), 130, 200);
  const auto left = ink_rows(image.get(), 0, 70);
  ASSERT_GE(right.first, 0);
  ASSERT_GE(left.first, 0);
  // Both rows returned are inked, hence the + 1 for the height.
  EXPECT_NEAR(right.second - right.first + 1, 20, 1.5);
  EXPECT_NEAR(left.second - left.first + 1, 20, 1.5);
  // At angle 0 and at pi the position is level with the centre, so the ink is expected around y =
  // 50.
  EXPECT_NEAR((right.first + right.second) / 2.0, 50, 1.5);
  const auto middle = ink_rows(image.get(), 80, 120);
  // The columns around the centre belong to neither position and have to stay blank.
  EXPECT_EQ(middle.first, -1);
}

TEST(EllipticAnnotationLayer, SkippedAndEmptyTexts) {
  // Positions at 0, pi/2, pi, 3pi/2 (right, bottom, left, top); skipped 2: positions 1
  // and 3 are left out, so texts 1 and 3 show, at the right and the left.
  shown_widget shown(200, 140);
  auto& w = shown.widget();
  // Four positions a quarter turn apart; the taller picture leaves room for the ones at the top
  // and the bottom.
  elliptic_annotation_layer::placement p = dial(0, 3 * pi / 2, pi / 2);
  p.ellipse = {{100, 70}, 1.0 / 50, 50, 0};
  p.skipped = 2;
  elliptic_annotation_layer* a =
      elliptic_annotation_layer::add_elliptic_annotation(w, "A|B|C|D", p, '|');
  EXPECT_EQ(a->get_ticks().first, 1u);
  auto image = refreshed(w, 200, 140);
  EXPECT_GE(ink_rows(image.get(), 135, 170).first, 0);  // right
  EXPECT_GE(ink_rows(image.get(), 30, 65).first, 0);    // left
  // One band of columns covers both the top and the bottom position, so a single blank result
  // clears the two.
  const auto column = ink_rows(image.get(), 90, 110);   // top and bottom stay empty
  EXPECT_EQ(column.first, -1);
  // An empty text ends the drawing.
  set_number(*a, 21, 1000000u);
  // The skipped tick has just been made so large that none of the four positions is left out. What
  // is missing now is missing because of the empty second text: C at the left and D at the top are
  // not drawn, though they have text.
  a->set_texts("A||C|D", '|', false);
  auto cut = refreshed(w, 200, 140);
  EXPECT_GE(ink_rows(cut.get(), 135, 170).first, 0);
  EXPECT_EQ(ink_rows(cut.get(), 30, 65).first, -1);
  EXPECT_EQ(ink_rows(cut.get(), 90, 110).first, -1);
}

TEST(EllipticAnnotationLayer, RefusalsAndProperties) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  elliptic_annotation_layer::placement p = dial(0, pi, pi / 6);
  p.first = 9;
  p.skipped = 1000000;
  // No separator is passed here, and the spaces split the string into three texts.
  elliptic_annotation_layer* a = elliptic_annotation_layer::add_elliptic_annotation(w, "1 2 3", p);
  // The layer reports 1 as its first tick although the placement asked for 9.
  EXPECT_EQ(a->get_ticks().first, 1u);
  EXPECT_EQ(a->get_texts_number(), 3u);
  const auto face = a->get_face();
  const ellipse_parameters e = a->get_ellipse();
  const auto mode = text_transformation::rotated;
  // Each of these calls breaks one rule and keeps the other arguments valid, so the message tells
  // which check answered. The ticks are given as step, first and skipped.
  expect_constraint([&] { a->set(e, {5e-10, 1, 5}, 0, 1, face, mode, 1, 1, {}); },
                    "Step is too small");
  // First 6 lies above skipped 5, so it could never be reached in a round.
  expect_constraint([&] { a->set(e, {0.1, 6, 5}, 0, 1, face, mode, 1, 1, {}); },
                    "First tick is greater than the skipped tick");
  expect_constraint([&] { a->set({{0, 0}, 1, 0, 0}, {0.1, 1, 5}, 0, 1, face, mode, 1, 1, {}); },
                    "Non-positive ellipse radius");
  expect_constraint([&] { a->set({{0, 0}, -1, 1, 0}, {0.1, 1, 5}, 0, 1, face, mode, 1, 1, {}); },
                    "Negative ellipse curvature");
  expect_constraint([&] { a->set(e, {0.1, 1, 5}, 0, 1, face, mode, 0, 1, {}); },
                    "Non-positive height");
  expect_constraint([&] { a->set(e, {0.1, 1, 5}, 0, 1, face, mode, 1, 0, {}); },
                    "Non-positive stretch");
  // A factor of -1 would turn the radius 60 into -60, and is refused with the message for a bad
  // radius.
  expect_constraint([&] { a->scale(-1); }, "Non-positive ellipse radius");
  EXPECT_THROW(a->scale(0), errors::constraint_error);
  a->scale(2);
  // Height 20 and radius 60 have doubled exactly once, so the refused calls before changed
  // nothing. The stretch is a ratio and keeps its value.
  EXPECT_EQ(a->get_height(), 40);
  EXPECT_EQ(a->get_ellipse().minor_radius, 120);
  EXPECT_EQ(a->get_stretch(), 1);

  ASSERT_EQ(a->get_properties_number(), 22u);
  set_string(*a, 2, "1\n2\n3");
  EXPECT_EQ(a->get_texts_number(), 3u);
  // The property holds one letter for each text. Two letters are given for three texts, and the
  // third reads back as T. The texts themselves are untouched by this write.
  set_string(*a, 3, "MT");
  EXPECT_EQ(get_string(*a, 3), "MTT");
  EXPECT_EQ(get_string(*a, 2), "1\n2\n3");
  set_number(*a, 15, 7.0);
  // 7.0 is more than a turn and is stored as 7.0 - 2 * pi. A whole turn in either direction is
  // within range, so -2 * pi stays as written.
  EXPECT_DOUBLE_EQ(a->get_ellipse().angle, 0.7168146928204138);
  set_number(*a, 15, -2 * pi);
  EXPECT_EQ(a->get_ellipse().angle, -2 * pi);
  set_number(*a, 19, 5e-10);
  // The property write raises this step to 1e-6, although set refuses the same 5e-10.
  EXPECT_EQ(a->get_ticks().step, 1e-6);
  set_number(*a, 9, 0.0);  // would not restore: kept
  EXPECT_EQ(a->get_height(), 40);
  // The skipped tick is lowered first so that 10 lies above it; it was 1000000 before.
  set_number(*a, 21, 5u);
  set_number(*a, 20, 10u);  // above the skipped tick: kept
  EXPECT_EQ(a->get_ticks().first, 1u);
  // The font: a Pango font whose size is written and read in points.
  a->set_face(fonts::create_pango("DejaVu Sans", PANGO_STYLE_NORMAL, PANGO_VARIANT_NORMAL,
                                  PANGO_WEIGHT_NORMAL, PANGO_STRETCH_NORMAL, 12));
  set_number(*a, 7, 20u);
  // Pango keeps sizes in units of PANGO_SCALE to the point, so 20 points are stored as 20 *
  // PANGO_SCALE and divided again on reading.
  EXPECT_EQ(fonts::get_size(a->get_face()), 20 * PANGO_SCALE);
  EXPECT_EQ(get_uint(*a, 7), 20u);
  GParamSpec* spec = a->get_property_specification(5);
  EXPECT_STREQ(g_param_spec_get_name(spec), "font-familiy");
  EXPECT_STREQ(g_param_spec_get_nick(spec), "font famility");
  // The specification is handed over with a reference that the caller has to release.
  g_param_spec_unref(spec);
  EXPECT_THROW((void)a->get_property_specification(23), errors::constraint_error);
}

TEST(EllipticAnnotationLayer, StoredRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // The negative length lets the record carry a dial that runs backwards from 0.5.
  elliptic_annotation_layer::placement p = dial(0.5, -pi, pi / 4);
  p.mode = text_transformation::skewed;
  p.skipped = 4;
  p.color = {0, 1, 2, 3};
  elliptic_annotation_layer* a =
      elliptic_annotation_layer::add_elliptic_annotation(w, "<b>1</b>|2||4", p, '|', true, true);
  // One text loses its markup so that the record has to keep the flag for each text and not one
  // for the whole list.
  a->set_text(2, "two", false);
  memory_stream stream;
  a->store(stream);
  elliptic_annotation_layer* copy = elliptic_annotation_layer::add(w, stream);
  EXPECT_EQ(stream.get_size(), 0u);
  ASSERT_EQ(copy->get_texts_number(), 4u);
  EXPECT_EQ(copy->get_text(1), "<b>1</b>");
  EXPECT_TRUE(copy->get_markup(1));
  EXPECT_EQ(copy->get_text(2), "two");
  EXPECT_FALSE(copy->get_markup(2));
  // The empty third text is kept in its place, so the fourth does not move up.
  EXPECT_EQ(copy->get_text(3), "");
  EXPECT_EQ(copy->get_mode(), text_transformation::skewed);
  EXPECT_EQ(copy->get_ticks().skipped, 4u);
  // The copy gets a toy font again, as dial made it, and not merely a font of the same family.
  EXPECT_EQ(fonts::get_type(copy->get_face()), fonts::font_type::toy_font);
  EXPECT_EQ(fonts::get_family(copy->get_face()), "DejaVu Sans");
  EXPECT_TRUE(copy->get_scaled());
  EXPECT_EQ(copy->get_from(), 0.5);
  // Every placement mode draws without failing.
  for (int m = 0; m <= 4; ++m) {
    // Starting the dial at 0 for half a turn replaces the negative length from the record. The
    // loop's number is cast to the mode, from 0 to 4.
    copy->set(copy->get_ellipse(), copy->get_ticks(), 0, pi, copy->get_face(),
              text_transformation(m), 0.1, 1, {});
    (void)refreshed(w, 100, 100);
    EXPECT_FALSE(copy->is_updated()) << m;
  }
}

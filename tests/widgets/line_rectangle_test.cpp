// The line and rectangle layers: construction and refusals, geometry in plain, scaled and
// widened forms against plain Cairo pictures, properties, and their stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gtk/layered/line.hpp"
#include "gtk/layered/rectangle.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using line::line_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using rectangle::rectangle_layer;
using widget_fixtures::double_property;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

constexpr double pi = std::numbers::pi;
// The fields of GdkColor are pixel, red, green and blue, so the first 0 is not a colour channel.
// Channels have 16 bits: 0x8000 becomes 0x8000 / 65535.0, about 0.5, in the Cairo pictures below.
const GdkColor navy{0, 0, 0, 0x8000};
const GdkColor orange{0, 0xFFFF, 0x8000, 0};

template <class Action>
void expect_constraint(Action action, const std::string& message) {
  // An action that throws nothing is a failure of its own. An exception of another type is not
  // caught here and reaches the test framework, which reports it.
  try {
    action();
    ADD_FAILURE() << "no \"" << message << "\"";
  } catch (const errors::constraint_error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// The widget's refresh into a fresh white image.
}  // namespace

TEST(LineLayer, GeometryAndRefusals) {
  shown_widget shown(200, 200);
  auto& w = shown.widget();
  // This form takes an angle and a length in place of the second end: angle 0 and length 5 from
  // (10, 20) lead to (15, 20). The opacity of 1.5 is clamped to 1.
  line_layer* l = line_layer::add_line(w, {10, 20}, 0.0, 5.0, 1.0, navy, 1.5,
                                       CAIRO_LINE_CAP_BUTT, false, false);
  EXPECT_EQ(l->get_to(), (cairo_tuple{15, 20}));
  EXPECT_EQ(l->get_length(), 5.0);
  EXPECT_EQ(l->get_angle(), 0.0);
  EXPECT_EQ(l->get_opacity(), 1.0);
  l->set({0, 0}, {-1, 0}, l->get_line(), -0.5);
  EXPECT_EQ(l->get_angle(), pi);
  EXPECT_EQ(l->get_opacity(), 0.0);
  // The angle runs from -pi to pi as with atan2(y, x), so a line towards negative y has -pi / 2.
  l->set({0, 0}, {0, -1}, l->get_line(), 0.5);
  EXPECT_EQ(l->get_angle(), -pi / 2);
  // A line of no length can be set, but it has no direction, so asking for the angle throws.
  l->set({0, 0}, {0, 0}, l->get_line(), 0.5);
  EXPECT_THROW((void)l->get_angle(), errors::constraint_error);

  l->set({0, 0}, {3, 4}, l->get_line(), 1.0);
  // Both ends shift by (1, 2), so (3, 4) becomes (4, 6) and the line keeps its length and
  // direction.
  l->move({1, 2});
  EXPECT_EQ(l->get_from(), (cairo_tuple{1, 2}));
  EXPECT_EQ(l->get_to(), (cairo_tuple{4, 6}));
  // Scaling multiplies the coordinates of both ends, measured from the origin, and leaves the
  // width alone.
  l->scale(2);
  EXPECT_EQ(l->get_from(), (cairo_tuple{2, 4}));
  EXPECT_EQ(l->get_to(), (cairo_tuple{8, 12}));
  EXPECT_EQ(l->get_line().width, 1.0);

  expect_constraint([&] { l->set({0, 0}, {1, 1}, {0.0, navy, CAIRO_LINE_CAP_BUTT}, 1.0); },
                    "Non-positive line width");
  // The refused set() changed nothing: the end is still the one from the scaling, not (1, 1).
  EXPECT_EQ(l->get_to(), (cairo_tuple{8, 12}));
  expect_constraint([&] {
    line_layer::add_line(w, {0, 0}, {1, 1}, 0.0, navy, 1.0, CAIRO_LINE_CAP_BUTT, false, false);
  }, "Non-positive line width");
  EXPECT_EQ(w.get_depth(), 1u);  // no half-built layer stays
}

TEST(LineLayer, DrawsScaledWidenedAndTranslucent) {
  shown_widget shown(200, 200);
  auto& w = shown.widget();
  // Scaled ends are fractions of the allocation, measured from its centre: -0.5 * 200 + 100 = 0
  // and 0.5 * 200 + 100 = 200, with y at 100. The widened width is 0.01 * 200 = 2 pixels, as in
  // the expected picture.
  line_layer* l = line_layer::add_line(w, {-0.5, 0.0}, {0.5, 0.0}, 0.01, navy, 1.0,
                                       CAIRO_LINE_CAP_BUTT, true, true);
  const struct {
    const char* name;
    double opacity;
  } cases[] = {{"opaque", 1.0}, {"translucent", 0.999}, {"half", 0.5}};
  for (const auto& c : cases) {
    l->set(l->get_from(), l->get_to(), l->get_line(), c.opacity);
    const auto actual = refreshed(w, 200, 200);
    // The refresh has drawn the change made by set(), so the layer no longer counts as updated.
    EXPECT_FALSE(l->is_updated());
    const auto expected = make_image(200, 200);
    const auto x = make_context(expected.get());
    cairo_move_to(x.get(), 0, 100);
    cairo_line_to(x.get(), 200, 100);
    cairo_set_line_width(x.get(), 2.0);
    cairo_set_source_rgba(x.get(), 0, 0, 0x8000 / 65535.0, c.opacity);
    cairo_stroke(x.get());
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              std::string("line-") + c.name, {1, 0}));
  }
  // Round caps stick out by half the width.
  l->set({-0.25, -0.25}, {0.25, 0.25}, {0.05, orange, CAIRO_LINE_CAP_ROUND}, 1.0);
  // From here the width is in pixels, hence 9.0 in the next call, while the ends stay scaled:
  // -0.25 * 200 + 100 = 50 and 0.25 * 200 + 100 = 150.
  l->set_widened(false);
  l->set({-0.25, -0.25}, {0.25, 0.25}, {9.0, orange, CAIRO_LINE_CAP_ROUND}, 1.0);
  const auto actual = refreshed(w, 200, 200);
  const auto expected = make_image(200, 200);
  const auto x = make_context(expected.get());
  cairo_move_to(x.get(), 50, 50);
  cairo_line_to(x.get(), 150, 150);
  cairo_set_line_width(x.get(), 9.0);
  cairo_set_line_cap(x.get(), CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgb(x.get(), 1, 0x8000 / 65535.0, 0);
  cairo_stroke(x.get());
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "line-round", {1, 0}));
}

TEST(LineLayer, Properties) {
  shown_widget shown(50, 50);
  line_layer* l = line_layer::add_line(shown.widget(), {1, 2}, {3, 4}, 2.0, navy, 0.5,
                                       CAIRO_LINE_CAP_SQUARE, false, false);
  EXPECT_EQ(l->get_properties_number(), 10u);
  const char* names[] = {"scaled", "widened", "x0", "y0", "x1", "y1", "width", "color",
                         "line-cap", "opacity"};
  // Property numbers start at 1 and the array at 0. The value holder is new in each round, and the
  // value must come back with the type its specification promises. The caller owns the
  // specification and releases it.
  for (guint p = 1; p <= 10; ++p) {
    GParamSpec* spec = l->get_property_specification(p);
    EXPECT_STREQ(g_param_spec_get_name(spec), names[p - 1]);
    EXPECT_TRUE((spec->flags & G_PARAM_READWRITE) == G_PARAM_READWRITE);
    value_holder v;
    l->get_property_value(p, &v.value);
    EXPECT_EQ(G_VALUE_TYPE(&v.value), G_PARAM_SPEC_VALUE_TYPE(spec));
    g_param_spec_unref(spec);
  }
  GParamSpec* cap = l->get_property_specification(9);
  EXPECT_STREQ(g_type_name(G_PARAM_SPEC_VALUE_TYPE(cap)), "cairo-line-cap");
  // The class of the enumeration has to be loaded before its values can be looked up, and the
  // reference is given back once the name is checked.
  GEnumClass* caps = G_ENUM_CLASS(g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(cap)));
  EXPECT_STREQ(g_enum_get_value(caps, CAIRO_LINE_CAP_ROUND)->value_name, "CAIRO_LINE_CAP_ROUND");
  g_type_class_unref(caps);
  g_param_spec_unref(cap);
  EXPECT_THROW((void)l->get_property_specification(11), errors::constraint_error);
  EXPECT_THROW((void)l->get_property_specification(0), errors::constraint_error);
  value_holder v;
  EXPECT_THROW(l->get_property_value(11, &v.value), errors::constraint_error);

  // Number 3 is x0 and number 6 is y1, by the order of the names above.
  EXPECT_EQ(double_property(*l, 3), 1.0);
  EXPECT_EQ(double_property(*l, 6), 4.0);
  set_double_property(*l, 5, 7.5);
  EXPECT_EQ(l->get_to().x, 7.5);
  set_double_property(*l, 10, 1.05);  // the property is not clamped
  EXPECT_EQ(l->get_opacity(), 1.05);
  // A width of 0 or less keeps the old one, so that the layer still restores.
  set_double_property(*l, 7, -3.0);
  EXPECT_EQ(l->get_line().width, 2.0);
  set_double_property(*l, 7, 0.0);
  EXPECT_EQ(l->get_line().width, 2.0);
  set_double_property(*l, 7, 0.25);
  EXPECT_EQ(l->get_line().width, 0.25);
  // A width of 0 or less would be refused on reading, so storing and adding again shows that the
  // property calls left a layer that can be restored.
  memory_stream stream;
  l->store(stream);
  EXPECT_NO_THROW(line_layer::add(shown.widget(), stream));
}

TEST(LineLayer, StoredForm) {
  shown_widget shown(50, 50);
  line_layer* l = line_layer::add_line(shown.widget(), {1, 2}, {3, 4}, 2.0, orange, 0.5,
                                       CAIRO_LINE_CAP_ROUND, true, false);
  memory_stream stream;
  l->store(stream);
  // from, to, line (width, colour, cap), the flags (scaled in bit 0), the opacity
  EXPECT_EQ(stream.take_hex(),
            "80 80 80 80 04 00 80 80 80 80 04 04 80 80 80 80 03 08 80 80 80 80 04 08 "
            "80 80 80 80 04 04 FF FF 03 80 80 02 00 01 01 80 80 80 80 04 06");
  l->store(stream);
  // Adding at l puts the new layer under it, so it takes position 1 and l moves up to 2.
  line_layer* back = line_layer::add(*l, stream);
  EXPECT_EQ(back->get_position(), 1u);
  EXPECT_TRUE(back->get_scaled());
  EXPECT_FALSE(back->get_widened());
  EXPECT_EQ(back->get_to(), (cairo_tuple{3, 4}));
  EXPECT_EQ(back->get_line().color.green, 0x8000);
  EXPECT_EQ(back->get_line().line_cap, CAIRO_LINE_CAP_ROUND);
  EXPECT_EQ(back->get_opacity(), 0.5);

  // A stored width of 0 is refused and leaves no layer; an opacity above 1 is clamped.
  memory_stream bad;
  // Writes the fields by hand in the order in which a line stores them. The order must stay the
  // same as in the layer's own store(), as the stream is read in sequence.
  const auto put_line = [](memory_stream& stream, double width, double opacity) {
    stream_io::store(stream, cairo_tuple{0, 0});
    stream_io::store(stream, cairo_tuple{1, 1});
    stream_io::store(stream, line_parameters{width, {}, CAIRO_LINE_CAP_BUTT});
    stream_io::store(stream, false, true);
    stream_io::store(stream, opacity);
  };
  put_line(bad, 0.0, 0.5);
  expect_constraint([&] { line_layer::add(shown.widget(), bad); }, "Non-positive line width");
  // The two layers are l and its restored copy; the refused one is not among them.
  EXPECT_EQ(shown.widget().get_depth(), 2u);
  memory_stream bright;
  put_line(bright, 1.0, 2.0);
  EXPECT_EQ(line_layer::add(shown.widget(), bright)->get_opacity(), 1.0);
  // Three bytes end before the first point is complete. This gives an end_error, not a
  // constraint_error, and again no layer: the third one in the count is the bright line.
  memory_stream cut("00 00 00");
  EXPECT_THROW(line_layer::add(shown.widget(), cut), errors::end_error);
  EXPECT_EQ(shown.widget().get_depth(), 3u);
}

TEST(RectangleLayer, Refusals) {
  shown_widget shown(50, 50);
  rectangle_layer* r =
      rectangle_layer::add_rectangle(shown.widget(), {1, 2, 4, 6}, navy, 1.0, 1.0, false, false);
  // The box holds two corners, left and top before right and bottom: 5 - 10 is a negative width
  // here, and 1 - 10 a negative height in the next call.
  expect_constraint([&] { r->set({10, 0, 5, 1}, navy, 1.0, 1.0); }, "Negative box width");
  expect_constraint([&] { r->set({0, 10, 5, 1}, navy, 1.0, 1.0); }, "Negative box height");
  expect_constraint([&] { r->set({0, 0, 5, 5}, navy, -1.0, 1.0); }, "Negative line width");
  // set() refuses an opacity above 1, whereas the same value given through the property or read
  // from a stream is clamped to 1.
  EXPECT_THROW(r->set({0, 0, 5, 5}, navy, 1.0, 1.5), errors::constraint_error);
  EXPECT_EQ(r->get_box(), (cairo_box{1, 2, 4, 6}));
  r->set({3, 3, 3, 3}, navy, 0.0, 0.0);  // zero sizes are fine
  expect_constraint([&] {
    rectangle_layer::add_rectangle(shown.widget(), {5, 0, 1, 1}, navy, 1.0, 1.0, false, false);
  }, "Negative box width");
  EXPECT_EQ(shown.widget().get_depth(), 1u);
}

TEST(RectangleLayer, FillsAndOutlines) {
  shown_widget shown(160, 100);
  auto& w = shown.widget();
  rectangle_layer* r =
      rectangle_layer::add_rectangle(w, {20, 10, 120, 70}, orange, 2.0, 0.0, false, false);
  // A width of 0 leaves out the outline and an opacity of 0 the fill, so the last case must leave
  // the image blank.
  const struct {
    const char* name;
    double width;
    double opacity;
  } cases[] = {{"outline", 2.0, 0.0}, {"half-fill", 0.0, 0.5}, {"both", 3.0, 1.0},
               {"nothing", 0.0, 0.0}};
  for (const auto& c : cases) {
    r->set({20, 10, 120, 70}, orange, c.width, c.opacity);
    const auto actual = refreshed(w, 160, 100);
    EXPECT_FALSE(r->is_updated());
    const auto expected = make_image(160, 100);
    const auto x = make_context(expected.get());
    cairo_rectangle(x.get(), 20, 10, 100, 60);
    if (c.opacity > 0) {
      cairo_set_source_rgba(x.get(), 1, 0x8000 / 65535.0, 0, c.opacity);
      // The path is kept for the stroke that may follow. The fill comes first, so the inner half
      // of the outline lies over it.
      cairo_fill_preserve(x.get());
    }
    if (c.width > 0) {
      cairo_set_source_rgb(x.get(), 1, 0x8000 / 65535.0, 0);
      cairo_set_line_width(x.get(), c.width);
      cairo_stroke(x.get());
    }
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              std::string("rectangle-") + c.name, {1, 0}));
  }
  // Scaled to (-0.5, -0.5, 0.5, 0.5), the box covers the whole allocation, square or not.
  r->set_scaled(true);
  // Each axis is scaled by its own side: -0.5 * 160 + 80 = 0 to 160 across, and -0.5 * 100 + 50 =
  // 0 to 100 down.
  r->set({-0.5, -0.5, 0.5, 0.5}, navy, 0.0, 1.0);
  const auto full = refreshed(w, 160, 100);
  EXPECT_TRUE(picture_compare::same_picture(full.get(), make_image(160, 100, 0, 0, 0x8000 / 65535.0).get(),
                                            "rectangle-scaled"));
  // Widened: 0.01 of the size 100 is a line 1.0 wide.
  r->set_scaled(false);
  r->set_widened(true);
  r->set({20.5, 10.5, 120.5, 70.5}, navy, 0.01, 0.0);
  const auto thin = refreshed(w, 160, 100);
  const auto expected = make_image(160, 100);
  const auto x = make_context(expected.get());
  cairo_rectangle(x.get(), 20.5, 10.5, 100, 60);
  cairo_set_line_width(x.get(), 1.0);
  cairo_set_source_rgb(x.get(), 0, 0, 0x8000 / 65535.0);
  cairo_stroke(x.get());
  EXPECT_TRUE(picture_compare::same_picture(thin.get(), expected.get(), "rectangle-widened"));
}

TEST(RectangleLayer, PropertiesMovesAndStoredForm) {
  shown_widget shown(50, 50);
  rectangle_layer* r =
      rectangle_layer::add_rectangle(shown.widget(), {1, 2, 4, 6}, navy, 1.0, 0.25, false, true);
  EXPECT_EQ(r->get_properties_number(), 9u);
  // Setting the left edge moves the box and keeps its width of 3: x1 goes from 1 to 7 and x2 from
  // 4 to 10.
  set_double_property(*r, 3, 7.0);
  EXPECT_EQ(r->get_box(), (cairo_box{7, 2, 10, 6}));
  // Property 6 is the width, not the right edge: x2 becomes 7 + 5 = 12.
  set_double_property(*r, 6, 5.0);
  EXPECT_EQ(r->get_box().x2, 12.0);
  // The top goes to 0 and the height to 2, so the vertical range 2..6 becomes 0..4 and then 0..2.
  set_double_property(*r, 4, 0.0);
  set_double_property(*r, 5, 2.0);
  EXPECT_EQ(r->get_box(), (cairo_box{7, 0, 12, 2}));
  EXPECT_EQ(double_property(*r, 6), 5.0);
  set_double_property(*r, 9, 1.5);
  EXPECT_EQ(r->get_opacity(), 1.0);
  // A negative line width becomes 0 here, unlike the line layer, which keeps its old width.
  set_double_property(*r, 7, -3.0);
  EXPECT_EQ(r->get_line_width(), 0.0);
  EXPECT_THROW((void)r->get_property_specification(10), errors::constraint_error);
  GParamSpec* spec = r->get_property_specification(9);
  EXPECT_STREQ(g_param_spec_get_name(spec), "fill-opacity");
  EXPECT_STREQ(g_param_spec_get_nick(spec), "opacity");
  g_param_spec_unref(spec);
  // The move is an offset, not a new corner: (7, 0) becomes (8, 1). The scaling that follows
  // doubles all four coordinates from the origin.
  r->move({1, 1});
  EXPECT_EQ(r->get_box(), (cairo_box{8, 1, 13, 3}));
  r->scale(2);
  EXPECT_EQ(r->get_box(), (cairo_box{16, 2, 26, 6}));

  memory_stream stream;
  r->store(stream);
  rectangle_layer* back = rectangle_layer::add(shown.widget(), stream);
  EXPECT_FALSE(back->get_scaled());
  EXPECT_TRUE(back->get_widened());
  EXPECT_EQ(back->get_box(), (cairo_box{16, 2, 26, 6}));
  EXPECT_EQ(back->get_opacity(), 1.0);
  // Swapped corners and numbers out of range are repaired.
  memory_stream swapped;
  // The stored order is the two corners, the colour, the line width, the fill opacity and the
  // flags.
  stream_io::store(swapped, cairo_tuple{5, 6});
  stream_io::store(swapped, cairo_tuple{1, 2});
  stream_io::store(swapped, GdkColor{});
  stream_io::store(swapped, -1.0);
  stream_io::store(swapped, 1.5);
  stream_io::store(swapped, true, false);
  rectangle_layer* repaired = rectangle_layer::add(shown.widget(), swapped);
  // The corners are put in order on each axis: 5 and 1 become 1 to 5, 6 and 2 become 2 to 6. set()
  // would refuse the same box with an exception.
  EXPECT_EQ(repaired->get_box(), (cairo_box{1, 2, 5, 6}));
  EXPECT_EQ(repaired->get_line_width(), 0.0);
  EXPECT_EQ(repaired->get_opacity(), 1.0);
  EXPECT_TRUE(repaired->get_scaled());
}

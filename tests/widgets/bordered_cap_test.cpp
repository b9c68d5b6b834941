// The bordered layer and the cap: the frame widths of each shadow, the widget size seen
// between a bordered layer and its foreground, the foreground's place and links, the
// lens, the border colour and its properties, and the cap's gradient disc and record.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "gtk/layered/abstract_bordered.hpp"
#include "gtk/layered/cap.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using abstract_bordered::abstract_bordered_layer;
using abstract_bordered::foreground_layer;
using cap::cap_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;
using widget_fixtures::spy_layer;
using widget_fixtures::value_holder;

namespace {

constexpr double pi = std::numbers::pi;
const GdkColor grey{0, 0x8000, 0x8000, 0x8000};

// A bordered square of width `extent` centred on (50, 50) whose contents are blue.
class square_layer : public abstract_bordered_layer {
public:
  explicit square_layer(double extent) : extent_(extent) {}
  static square_layer* add_square(layer_location& under, double extent) {
    auto layer = std::make_unique<square_layer>(extent);
    layer->add(under);
    return layer.release();
  }
  void draw_contents(cairo_t* context, const area_type&) override {
    cairo_set_source_rgb(context, 0, 0, 1);
    cairo_fill(context);
  }
  void set_contents_path(cairo_t* context, const area_type&) override {
    cairo_rectangle(context, 50 - extent_ / 2, 50 - extent_ / 2, extent_, extent_);
  }
  void move(cairo_tuple) override {}
  void scale(double) override {}

private:
  double extent_;
};

// A spy that also notes the widget size it is drawn with.
class size_spy : public spy_layer {
public:
  using spy_layer::spy_layer;
  void draw(cairo_t* context, const area_type& area) override {
    sizes.push_back(get_widget().get_size());
    spy_layer::draw(context, area);
  }
  std::vector<double> sizes;
};

size_spy* add_size_spy(layer_location& under, std::vector<std::string>& journal) {
  auto layer = std::make_unique<size_spy>("s", journal);
  layer->add(under);
  return layer.release();
}

void set_double(abstract_layer& layer, guint property, double value) {
  value_holder v;
  g_value_init(&v.value, G_TYPE_DOUBLE);
  g_value_set_double(&v.value, value);
  layer.set_property_value(property, &v.value);
}

void set_boolean(abstract_layer& layer, guint property, bool value) {
  value_holder v;
  g_value_init(&v.value, G_TYPE_BOOLEAN);
  g_value_set_boolean(&v.value, value);
  layer.set_property_value(property, &v.value);
}

void set_color(abstract_layer& layer, guint property, const GdkColor& color) {
  value_holder v;
  g_value_init(&v.value, GDK_TYPE_COLOR);
  g_value_set_boxed(&v.value, &color);
  layer.set_property_value(property, &v.value);
}

// The ink columns of row y: first and last column whose pixel is not white.
std::pair<int, int> ink_columns(cairo_surface_t* image, int y) {
  int first = -1;
  int last = -1;
  for (int x = 0; x < cairo_image_surface_get_width(image); ++x) {
    if (picture_compare::pixel(image, x, y) != 0xFFFFFFFFu) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return {first, last};
}

}  // namespace

TEST(BorderedLayer, ForegroundPlaceAndLinks) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  std::vector<std::string> journal;
  spy_layer* top = spy_layer::add_spy(w, "top", journal);
  square_layer* under_top = square_layer::add_square(*top, 40);
  ASSERT_NE(under_top->get_foreground(), nullptr);
  EXPECT_EQ(w.get_depth(), 3u);
  EXPECT_EQ(under_top->above(), under_top->get_foreground());
  EXPECT_EQ(under_top->get_foreground()->above(), top);
  square_layer* on_top = square_layer::add_square(w, 40);
  EXPECT_EQ(w.get_upper(), on_top->get_foreground());
  (void)gtk_test_support::take_faults();
  EXPECT_THROW(on_top->add(w), errors::constraint_error);
  // The refused insertion is traced; the record is taken here, not left for a later test.
  EXPECT_EQ(gtk_test_support::take_faults(),
            std::vector<std::string>{
                "Fault: constraint_error: Layer is already inserted in Gtk.Layered.Add"});
  EXPECT_EQ(w.get_depth(), 5u);
  // Either finalisation order leaves no dangling link.
  foreground_layer* companion = on_top->get_foreground();
  free_layer(companion);
  EXPECT_EQ(on_top->get_foreground(), nullptr);
  free_layer(on_top);
  EXPECT_EQ(w.get_depth(), 3u);
  free_layer(under_top);
  EXPECT_EQ(w.get_depth(), 1u);
  EXPECT_EQ(w.get_lower(), top);
}

TEST(BorderedLayer, WidgetSizeBetweenTheLayerAndItsForeground) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  std::vector<std::string> journal;
  square_layer* frame = square_layer::add_square(w, 100);
  size_spy* inside = add_size_spy(*frame->get_foreground(), journal);
  size_spy* above = add_size_spy(w, journal);
  frame->set_scaled(true);
  frame->set(5, 2, {false, grey}, GTK_SHADOW_IN, {1, 1, 1, 0}, {0, 0, 0, 0});
  (void)refreshed(w, 100, 100);
  ASSERT_EQ(inside->sizes.size(), 1u);
  EXPECT_DOUBLE_EQ(inside->sizes[0], 100 * 0.86);
  EXPECT_DOUBLE_EQ(above->sizes[0], 100);
  EXPECT_FALSE(frame->is_updated());
}

// The frame's outer width, per shadow type, for a square of 40 with BW 5 and SD 2.
TEST(BorderedLayer, FrameWidths) {
  struct row {
    GtkShadowType shadow;
    bool scaled;
    int painted;  // width of the painted square
    int contents;  // width of the blue contents
  } const rows[] = {
      {GTK_SHADOW_NONE, false, 50, 40},       {GTK_SHADOW_IN, false, 54, 40},
      {GTK_SHADOW_OUT, false, 52, 40},        {GTK_SHADOW_ETCHED_IN, false, 54, 40},
      {GTK_SHADOW_NONE, true, 40, 30},        {GTK_SHADOW_IN, true, 40, 26},
      {GTK_SHADOW_ETCHED_OUT, true, 40, 22},
  };
  for (const row& r : rows) {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    square_layer* frame = square_layer::add_square(w, 40);
    frame->set_scaled(r.scaled);
    frame->set(5, 2, {false, grey}, r.shadow, {1, 1, 1, 0}, {0, 0, 0, 0});
    auto image = refreshed(w, 100, 100);
    const auto painted = ink_columns(image.get(), 50);
    EXPECT_NEAR(painted.second - painted.first + 1, r.painted, 1.01) << r.shadow << r.scaled;
    int blue = 0;
    for (int x = 0; x < 100; ++x) {
      if (picture_compare::pixel(image.get(), x, 50) == 0xFF0000FFu) ++blue;
    }
    EXPECT_NEAR(blue, r.contents, 1.01) << r.shadow << r.scaled;
  }
}

// A shadow band that would shrink to nothing is left out; the frame still ends well and
// the layers above are drawn.
TEST(BorderedLayer, DegenerateBandsAreSkipped) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  std::vector<std::string> journal;
  square_layer* frame = square_layer::add_square(w, 10);
  frame->set_scaled(true);
  frame->set(1, 5, {false, grey}, GTK_SHADOW_OUT, {1, 1, 1, 0}, {0, 0, 0, 0});
  spy_layer::add_spy(w, "after", journal, {0, 0, 5, 5});
  auto image = refreshed(w, 100, 100);
  EXPECT_EQ(picture_compare::pixel(image.get(), 2, 2), 0xFFFF0000u);
  EXPECT_EQ(picture_compare::pixel(image.get(), 50, 50), 0xFF0000FFu);  // contents of 3
  // An outline of no width paints nothing and still counts as drawn.
  square_layer* nothing = square_layer::add_square(w, 0);
  (void)refreshed(w, 100, 100);
  EXPECT_FALSE(nothing->is_updated());
}

TEST(BorderedLayer, LensAndProperties) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  square_layer* frame = square_layer::add_square(w, 60);
  set_double(*frame, 10, 1.7);
  EXPECT_EQ(frame->get_lens_reflex().alpha, 1.0);
  set_double(*frame, 10, -0.2);
  EXPECT_EQ(frame->get_lens_reflex().alpha, 0.0);
  set_double(*frame, 6, -3.0);
  EXPECT_EQ(frame->get_border_width(), 0.0);
  set_double(*frame, 7, 2.5);
  EXPECT_EQ(frame->get_border_depth(), 2.5);
  set_color(*frame, 4, {0, 1, 2, 3});  // ignored while the style's colour is used
  EXPECT_TRUE(frame->get_border_color().style_color);
  set_boolean(*frame, 3, false);
  EXPECT_FALSE(frame->get_border_color().style_color);
  set_color(*frame, 4, {0, 1, 2, 3});
  EXPECT_EQ(frame->get_border_color().color.blue, 3);
  EXPECT_THROW((void)frame->get_property_specification(14), errors::constraint_error);
  EXPECT_THROW((void)frame->get_foreground()->get_property_specification(1),
               errors::constraint_error);
  GParamSpec* spec = frame->get_property_specification(5);
  EXPECT_STREQ(g_param_spec_get_name(spec), "border-shadow-style");
  g_param_spec_unref(spec);

  // The lens reflex lightens the upper left of the contents; the shadow darkens the
  // lower right.
  auto plain = refreshed(w, 100, 100);
  set_double(*frame, 10, 0.8);
  set_double(*frame, 12, 0.8);
  auto lens = refreshed(w, 100, 100);
  EXPECT_NE(picture_compare::pixel(lens.get(), 32, 32), picture_compare::pixel(plain.get(), 32, 32));
  EXPECT_NE(picture_compare::pixel(lens.get(), 67, 67), picture_compare::pixel(plain.get(), 67, 67));
  EXPECT_EQ(picture_compare::pixel(lens.get(), 10, 10), 0xFFFFFFFFu);
}

TEST(CapLayer, GradientDiscAgainstPlainCairo) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  const GdkColor from{0, 0xFFFF, 0, 0};
  const GdkColor to{0, 0, 0, 0xFFFF};
  cap_layer::add_cap(w, {50, 50}, 30, from, to);
  auto actual = refreshed(w, 100, 100);
  auto expected = make_image(100, 100);
  auto c = make_context(expected.get());
  cairo_translate(c.get(), 50, 50);
  cairo_scale(c.get(), 30, 30);
  const double k = std::sqrt(0.5);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(-k, -k, k, k);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 1, 0, 0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0, 0, 1);
  cairo_set_source(c.get(), gradient);
  // The disc: a hard edge, within the (antialiased) outline.
  cairo_arc(c.get(), 0, 0, 1, 0, 2 * pi);
  cairo_clip(c.get());
  cairo_arc(c.get(), 0, 0, 1, 0, 2 * pi);
  cairo_set_antialias(c.get(), CAIRO_ANTIALIAS_NONE);
  cairo_fill(c.get());
  cairo_pattern_destroy(gradient);
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "cap_gradient", {3, 40}));
  // Upper left red, lower right blue.
  const std::uint32_t upper_left = picture_compare::pixel(actual.get(), 35, 35);
  const std::uint32_t lower_right = picture_compare::pixel(actual.get(), 65, 65);
  EXPECT_GT((upper_left >> 16) & 0xFF, 0xC0u);
  EXPECT_GT(lower_right & 0xFF, 0xC0u);
  EXPECT_EQ(picture_compare::pixel(actual.get(), 50, 15), 0xFFFFFFFFu);
}

TEST(CapLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(200, 100);
  auto& w = shown.widget();
  const guint depth = w.get_depth();
  try {
    cap_layer::add_cap(w, {}, 0);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Non-positive radius");
  }
  EXPECT_EQ(w.get_depth(), depth);
  cap_layer* c = cap_layer::add_cap(w, {0, 0}, 0.1, grey, grey, 0.01, 0.005,
                                    {false, {0, 10, 20, 30}}, GTK_SHADOW_ETCHED_IN, true, true,
                                    true);
  EXPECT_EQ(w.get_depth(), depth + 2);
  EXPECT_THROW(c->scale(-1), errors::constraint_error);
  EXPECT_EQ(c->get_radius(), 0.1);
  set_double(*c, 16, -1);
  EXPECT_EQ(c->get_radius(), 1.0e-6);
  set_double(*c, 16, 0.125);
  GParamSpec* spec = c->get_property_specification(15);
  EXPECT_STREQ(g_param_spec_get_name(spec), "outer-y");
  EXPECT_STREQ(g_param_spec_get_blurb(spec), "The y-coordinate of the caps's center");
  g_param_spec_unref(spec);
  EXPECT_THROW((void)c->get_property_specification(19), errors::constraint_error);
  // A scaled cap is centred in the widget with a radius of its size's fraction.
  auto image = refreshed(w, 200, 100);
  EXPECT_NE(picture_compare::pixel(image.get(), 100, 50), 0xFFFFFFFFu);
  EXPECT_EQ(picture_compare::pixel(image.get(), 100, 30), 0xFFFFFFFFu);

  memory_stream stream;
  c->store(stream);
  cap_layer* copy = cap_layer::add(w, stream);
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_radius(), 0.125);
  EXPECT_EQ(copy->get_border_shadow(), GTK_SHADOW_ETCHED_IN);
  EXPECT_FALSE(copy->get_border_color().style_color);
  EXPECT_EQ(copy->get_border_color().color.blue, 30);
  EXPECT_TRUE(copy->get_scaled());
  EXPECT_TRUE(copy->get_widened());
  EXPECT_TRUE(copy->get_deepened());
  ASSERT_NE(copy->get_foreground(), nullptr);

  // A stored radius of 0 is refused and leaves nothing behind.
  cap_layer* flat = cap_layer::add_cap(w, {}, 1);
  memory_stream zero;
  flat->store(zero);
  std::string hex = zero.take_hex();
  free_layer(flat);
  // centre (0, 0) is "00 00 00 00"; the radius 1 follows.
  memory_stream one;
  gtk::layered::stream_io::store(one, 1.0);
  const std::string one_hex = one.take_hex();
  ASSERT_EQ(hex.compare(12, one_hex.size(), one_hex), 0);
  hex.replace(12, one_hex.size(), "00 00");
  memory_stream forged(hex);
  const guint before = w.get_depth();
  EXPECT_THROW(cap_layer::add(w, forged), errors::constraint_error);
  EXPECT_EQ(w.get_depth(), before);
}

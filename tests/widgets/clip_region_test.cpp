// The rectangular clip region pair: a fill between the two leaves every pixel outside
// the outline untouched, layers outside the pair are not clipped, pairs nest, the pair
// leaves together, a pass that starts above the on-layer restores nothing, and stored
// stacks come back with their layers inside the pair.
#include <gtest/gtest.h>

#include <numbers>

#include "gtk/layered/cache.hpp"
#include "gtk/layered/rectangular_clip_region.hpp"
#include "gtk/layered/stream_io.hpp"
#include "gtk/layered/arc.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using picture_compare::make_context;
using picture_compare::make_image;
using rectangular_clip_region::rectangular_clip_region_on_layer;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;
using widget_fixtures::spy_layer;

namespace {

constexpr double pi = std::numbers::pi;

}  // namespace

TEST(ClipRegionLayers, FillBetweenThePairStaysInside) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  std::vector<std::string> journal;
  // The height comes before the width: the outline is 40 high and 60 wide, turned by pi / 4 about
  // (50, 50), with corners of radius 10.
  rectangular_clip_region_on_layer* on = rectangular_clip_region_on_layer::add_rectangular_clip_region(
      w, 40, 60, {50, 50}, pi / 4, 10);
  // Adding to the off-layer places the spy right below it, hence between the pair. It fills the
  // whole widget, so the clip alone shapes the red area.
  spy_layer::add_spy(*on->get_off(), "inside", journal, {0, 0, 100, 100});
  spy_layer::add_spy(w, "above", journal, {0, 0, 10, 10}, {0, 0, 1, 1});
  auto actual = refreshed(w, 100, 100);
  // The reference: the same outline filled red, and the unclipped blue square on top.
  auto expected = make_image(100, 100);
  auto c = make_context(expected.get());
  cairo_translate(c.get(), 50, 50);
  // Must follow the translation, so that the outline turns about its centre and not about the
  // corner of the picture.
  cairo_rotate(c.get(), pi / 4);
  cairo_move_to(c.get(), -20, -20);
  cairo_line_to(c.get(), 20, -20);
  // Each corner's centre lies 10 inside both edges, at x = 30 - 10 and y = 20 - 10. With y
  // pointing down, 3 * pi / 2 to 2 * pi is the upper right corner, and the others follow
  // clockwise.
  cairo_arc(c.get(), 20, -10, 10, 3 * pi / 2, 2 * pi);
  cairo_line_to(c.get(), 30, 10);
  cairo_arc(c.get(), 20, 10, 10, 0, pi / 2);
  cairo_line_to(c.get(), -20, 20);
  cairo_arc(c.get(), -20, 10, 10, pi / 2, pi);
  cairo_line_to(c.get(), -30, -10);
  cairo_arc(c.get(), -20, -10, 10, pi, 3 * pi / 2);
  cairo_close_path(c.get());
  cairo_set_source_rgb(c.get(), 1, 0, 0);
  cairo_fill(c.get());
  // The blue square is given in widget pixels, so the shift and rotation have to go first.
  cairo_identity_matrix(c.get());
  cairo_set_source_rgb(c.get(), 0, 0, 1);
  cairo_rectangle(c.get(), 0, 0, 10, 10);
  cairo_fill(c.get());
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "clip_pair", {24, 0}));
  EXPECT_EQ(picture_compare::pixel(actual.get(), 95, 95), 0xFFFFFFFFu);
}

TEST(ClipRegionLayers, NestingRemovalAndPasses) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  std::vector<std::string> journal;
  auto* outer = rectangular_clip_region_on_layer::add_rectangular_clip_region(w, 80, 80, {50, 50});
  // Nests the second pair by placing it below the outer off-layer. The outer clip spans 10 to 90
  // on both axes, the inner one 40 to 60.
  auto* inner = rectangular_clip_region_on_layer::add_rectangular_clip_region(
      *outer->get_off(), 20, 20, {50, 50});
  spy_layer::add_spy(*inner->get_off(), "innermost", journal, {0, 0, 100, 100}, {0, 1, 0, 1});
  // Lands above the inner off-layer but still below the outer one, so only the outer clip applies.
  // It would show red at (50, 50) alone if the inner clip were still in force.
  spy_layer::add_spy(*outer->get_off(), "after inner", journal, {0, 0, 100, 100});
  auto image = refreshed(w, 100, 100);
  EXPECT_EQ(picture_compare::pixel(image.get(), 50, 50), 0xFFFF0000u);   // red over green
  EXPECT_EQ(picture_compare::pixel(image.get(), 15, 15), 0xFFFF0000u);   // outer clip back
  EXPECT_EQ(picture_compare::pixel(image.get(), 5, 5), 0xFFFFFFFFu);     // outside both
  EXPECT_EQ(w.get_depth(), 6u);
  // Takes out both layers of the pair but not the spy between them, so the depth drops from 6 to
  // 4.
  inner->remove();
  free_layer(inner);
  EXPECT_EQ(w.get_depth(), 4u);

  // A cached pass that starts above the on-layer restores nothing; the frame stays whole.
  shown_widget other(100, 100);
  auto& o = other.widget();
  auto* pair = rectangular_clip_region_on_layer::add_rectangular_clip_region(o, 20, 20, {50, 50});
  // The cache sits between the pair, above the on-layer. Once the first refresh has filled it, a
  // later pass can begin there without running the on-layer.
  cache::cache_layer::add_cache(*pair->get_off());
  spy_layer* moving = spy_layer::add_spy(*pair->get_off(), "moving", journal, {0, 0, 100, 100});
  spy_layer::add_spy(o, "top", journal, {0, 0, 10, 10}, {0, 0, 1, 1});
  (void)refreshed(o, 100, 100);
  // Marks only a layer above the cache as changed, so the next pass may start from the cached
  // picture.
  moving->updated = true;
  auto second = make_image(100, 100);
  auto context = make_context(second.get());
  o.refresh(context.get());
  // A cairo_restore without its cairo_save puts the context into a lasting error state, after
  // which the blue square on top would not be painted either.
  EXPECT_EQ(cairo_status(context.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(picture_compare::pixel(second.get(), 5, 5), 0xFF0000FFu);
  // The off-layer has no properties; finalising it leaves the on-layer alone.
  EXPECT_THROW((void)pair->get_off()->get_property_specification(1), errors::constraint_error);
  free_layer(pair->get_off());
  EXPECT_EQ(pair->get_off(), nullptr);
}

TEST(ClipRegionLayers, ChecksAndStoredStacks) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  const guint depth = w.get_depth();
  // The corner radius is compared with the height before the sign of the height is checked, so -1
  // gives this message and only 0 reaches the next one.
  expect_constraint(
      [&] { rectangular_clip_region_on_layer::add_rectangular_clip_region(w, -1, 4); },
      "Corner radius is greater then the height");
  expect_constraint(
      [&] { rectangular_clip_region_on_layer::add_rectangular_clip_region(w, 0, 4); },
      "Non-positive rectangle height");
  EXPECT_EQ(w.get_depth(), depth);
  auto* pair = rectangular_clip_region_on_layer::add_rectangular_clip_region(w, 8, 4, {50, 50},
                                                                             0.5, 1, false);
  EXPECT_THROW(pair->scale(0), errors::constraint_error);
  pair->scale(2);
  // 8 doubled once: the refused factor before it changed nothing.
  EXPECT_EQ(pair->get_height(), 16);
  // One arc goes inside the pair and the next on top of the stack, giving on-layer, arc,
  // off-layer, arc. The restored widget is checked against this order, with positions counted from
  // 1 at the bottom.
  arc::arc_layer::add_arc(*pair->get_off(), {{50, 50}, 0.1, 10, 0});
  arc::arc_layer::add_arc(w, {{50, 50}, 0.05, 20, 0});
  memory_stream stream;
  stream_io::store(stream, w);
  const std::string octets = stream.take_hex();
  shown_widget other(100, 100);
  memory_stream again(octets);
  stream_io::restore(again, other.widget());
  auto& o = other.widget();
  ASSERT_EQ(o.get_depth(), 4u);
  auto* restored = dynamic_cast<rectangular_clip_region_on_layer*>(o.get_layer(1));
  ASSERT_NE(restored, nullptr);
  // The link between the two halves must be made anew on restoring, and must point to the
  // off-layer of the same stack.
  EXPECT_EQ(restored->get_off(), o.get_layer(3));
  EXPECT_EQ(restored->get_height(), 16);
  EXPECT_EQ(stream_io::get_class_name(*o.get_layer(2)), "GTK.LAYERED.ARC.ARC_LAYER");
  memory_stream back;
  stream_io::store(back, o);
  // Storing the restored stack again must give the same octets, which also covers stored fields
  // that have no check of their own.
  EXPECT_EQ(back.take_hex(), octets);
}

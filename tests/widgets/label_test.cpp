// The label: one text scaled to an ink height and placed by its transformation mode,
// against the same drawing in plain Cairo; refusals, property writes, the record (also as
// written by an independent codec), the layer stream factory, and text replaced from
// another thread while the GTK thread draws.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>

#include "gtk/layered/label.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using label::label_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;
namespace fonts = pango::cairo::fonts;

namespace {

constexpr double pi = std::numbers::pi;
const GdkColor black{0, 0, 0, 0};
// 0x8000 of 0xFFFF is the blue of 0.5 that the reference drawing sets.
const GdkColor navy{0, 0, 0, 0x8000};

// Must name the same family, slant and weight as the reference drawing selects, or the pictures
// would differ by their glyphs.
fonts::pango_cairo_font toy() {
  return fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

// The ink box {x1, y1, x2, y2} of dark pixels; x1 < 0 for none.
std::array<int, 4> ink_box(cairo_surface_t* image) {
  // Edges are inclusive pixel indices, so a width is x2 - x1 + 1. Darkness is judged by the low
  // byte alone, which is blue in Cairo's 32-bit pixels, and must be below 0x80; labels measured
  // this way are therefore drawn in black, as navy sits right at the limit.
  std::array<int, 4> box{-1, -1, -1, -1};
  for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(image); ++x) {
      if ((picture_compare::pixel(image, x, y) & 0xFF) < 0x80) {
        if (box[0] < 0 || x < box[0]) box[0] = x;
        // Rows are scanned from the top, so the first hit fixes y1 and the latest one y2. Columns
        // come in mixed order and need a true minimum and maximum.
        if (box[1] < 0) box[1] = y;
        box[2] = std::max(box[2], x);
        box[3] = y;
      }
    }
  }
  return box;
}

// The label drawn in plain Cairo with the toy face: measured, moved, scaled and shown.
picture_compare::surface_ptr reference(const char* text, double x, double y, double height,
                                       double stretch, double angle, double skew,
                                       text_transformation mode, int w, int h) {
  auto image = make_image(w, h);
  auto context = make_context(image.get());
  cairo_t* c = context.get();
  cairo_font_options_t* options = cairo_font_options_create();
  // With hinting off, the extents grow in proportion to the scale. Text measured at the default
  // size and then enlarged would otherwise not reach the wanted height exactly.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(c, options);
  cairo_font_options_destroy(options);
  cairo_select_font_face(c, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_text_extents_t e;
  cairo_text_extents(c, text, &e);
  // The height asked for is that of the ink, not of the font: ink 8 high with a wanted height of
  // 20 gives a gain of 2.5.
  const double gain = height / e.height;
  cairo_translate(c, x, y);
  // Half the scaled ink size, weighted by the direction of the angle. At angle 0 this is half the
  // stretched width and no vertical shift; at pi/2 it is half the height and no horizontal shift.
  // The stretch acts on the width alone.
  const double dx = std::cos(angle) * stretch * gain * e.width / 2.0;
  const double dy = std::sin(angle) * gain * e.height / 2.0;
  switch (mode) {
    case text_transformation::moved_inside: cairo_translate(c, -dx, -dy); break;
    case text_transformation::moved_centered: break;
    case text_transformation::moved_outside: cairo_translate(c, dx, dy); break;
    // The text runs at right angles to the given direction: an angle of -pi/2 leaves it level, and
    // 0 turns it by a quarter.
    case text_transformation::rotated: cairo_rotate(c, angle + pi / 2); break;
    case text_transformation::skewed: {
      cairo_rotate(c, angle);
      cairo_matrix_t m;
      // Gives x' = x - tan(skew) * y. As y grows downwards, a positive skew leans the upper part
      // to the right: at 0.4 a point 10 above the centre moves by about 4.2.
      cairo_matrix_init(&m, 1, 0, -std::tan(skew), 1, 0, 0);
      cairo_transform(c, &m);
      break;
    }
  }
  // Set last, so it acts on the glyphs first. The shifts above already contain the gain and must
  // not be scaled again, and the shear acts on text of final size.
  cairo_scale(c, gain * stretch, gain);
  cairo_set_source_rgb(c, 0, 0, 0.5);
  // The ink starts at the bearings, not at the text origin, so its centre is at bearing + half the
  // size. Starting at minus that point puts the centre on the anchor.
  cairo_move_to(c, -(e.width / 2 + e.x_bearing), -(e.height / 2 + e.y_bearing));
  cairo_show_text(c, text);
  return image;
}

// Passes when the action throws a constraint_error with exactly this text. A missing throw is
// recorded and the test goes on, while another kind of exception fails the whole test.
template <class Action>
void expect_refusal(Action action, const char* message) {
  try {
    action();
    ADD_FAILURE() << message;
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// Property numbers belong to the layer's own table. When the layer refuses by throwing, the unset
// is skipped, which loses nothing because a double holds no memory.
void write(label_layer& layer, guint property, double value) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_DOUBLE);
  g_value_set_double(&v, value);
  layer.set_property_value(property, &v);
  g_value_unset(&v);
}

// Gives the label's bare record, without the aspect ratio and layer tag that stream_io::store
// writes for a whole widget. Comparing two such strings compares the stored fields at once.
std::string stored(const label_layer& layer) {
  memory_stream stream;
  layer.store(stream);
  return stream.take_hex();
}

}  // namespace

TEST(LabelLayer, EveryModeMatchesPlainCairo) {
  struct row {
    text_transformation mode;
    double angle;
    double skew;
    double stretch;
  };
  // The angle matters for the moved modes just through the shift, and moved_centered ignores it,
  // so that row tries the stretch instead. The skew counts in the last row alone.
  const row rows[] = {{text_transformation::moved_inside, 0.0, 0.0, 1.0},
                      {text_transformation::moved_centered, 0.0, 0.0, 1.5},
                      {text_transformation::moved_outside, pi / 2, 0.0, 1.0},
                      {text_transformation::rotated, 0.3, 0.0, 1.0},
                      {text_transformation::skewed, 0.2, 0.4, 0.8}};
  for (const row& r : rows) {
    // A new widget for every row keeps earlier labels out of the picture.
    shown_widget shown(200, 120);
    // The text has a tall letter and one below the baseline, so a height measured from the
    // baseline or from the font would show.
    label_layer::add_label(shown.widget(), "Hxg", {100, 60}, toy(), 30, r.stretch, r.mode, navy,
                           r.angle, r.skew);
    auto actual = refreshed(shown.widget(), 200, 120);
    auto expected = reference("Hxg", 100, 60, 30, r.stretch, r.angle, r.skew, r.mode, 200, 120);
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "label_mode_" + std::to_string(int(r.mode)),
                                              {8, 20}));
  }
}

TEST(LabelLayer, InkBoxPlacedOnTheAnchor) {
  struct row {
    text_transformation mode;
    double angle;
    int edge;  // 0 centre, 1 right edge, 2 left edge, 3 bottom edge, 4 top edge on 100, 60
  };
  // Inside moves the label against the direction of the angle, outside along it. As y grows
  // downwards, inside at pi/2 lifts the label until its bottom edge rests on 60, and outside
  // lowers it until its top edge is there.
  const row rows[] = {{text_transformation::moved_centered, 0.0, 0},
                      {text_transformation::moved_inside, 0.0, 1},
                      {text_transformation::moved_outside, 0.0, 2},
                      {text_transformation::moved_inside, pi / 2, 3},
                      {text_transformation::moved_outside, pi / 2, 4}};
  for (const row& r : rows) {
    shown_widget shown(200, 120);
    // Capital H has flat ends and straight sides, so the ink edges are sharp enough to measure
    // within 1.5 pixels.
    label_layer::add_label(shown.widget(), "HH", {100, 60}, toy(), 20, 1, r.mode, black, r.angle);
    const auto box = ink_box(refreshed(shown.widget(), 200, 120).get());
    // Without ink the box holds -1, and the measurements below would mean nothing.
    ASSERT_GE(box[0], 0);
    EXPECT_NEAR(box[3] - box[1] + 1, 20, 1.5);
    switch (r.edge) {
      case 0:
        // The + 1 turns the last pixel's index into its outer edge: columns 80 to 119 have their
        // centre at (80 + 119 + 1) / 2 = 100. A left or top edge needs no such step.
        EXPECT_NEAR((box[0] + box[2] + 1) / 2.0, 100, 1.5);
        EXPECT_NEAR((box[1] + box[3] + 1) / 2.0, 60, 1.5);
        break;
      case 1: EXPECT_NEAR(box[2] + 1, 100, 1.5); break;
      case 2: EXPECT_NEAR(box[0], 100, 1.5); break;
      case 3: EXPECT_NEAR(box[3] + 1, 60, 1.5); break;
      default: EXPECT_NEAR(box[1], 60, 1.5); break;
    }
  }
  // Scaled: location and height in units of the widget's size, about its centre.
  shown_widget shown(200, 200);
  label_layer* scaled = label_layer::add_label(shown.widget(), "HH", {0.1, 0}, toy(), 0.1, 1,
                                               text_transformation::moved_centered, black, 0, 0,
                                               false, true);
  const double size = shown.widget().get_size();
  const auto box = ink_box(refreshed(shown.widget(), 200, 200).get());
  EXPECT_NEAR(box[3] - box[1] + 1, 0.1 * size, 1.5);
  EXPECT_NEAR((box[0] + box[2] + 1) / 2.0, shown.widget().get_center().x + 0.1 * size, 1.5);
  EXPECT_FALSE(scaled->is_updated());
}

TEST(LabelLayer, NothingToDrawStillClearsUpdated) {
  shown_widget shown(100, 60);
  auto& w = shown.widget();
  // Three ways to have nothing to show: no text, no face and an unclosed markup tag. The flag has
  // to be cleared in these cases too, or the layers would go on reporting a pending change.
  label_layer* empty = label_layer::add_label(w, "", {50, 30}, toy());
  label_layer* null_font = label_layer::add_label(w, "H", {50, 30}, fonts::pango_cairo_font());
  label_layer* bad_markup = label_layer::add_label(
      w, "<b>H", {50, 30}, fonts::create_pango_from_description("DejaVu Sans 10"), 12, 1,
      text_transformation::moved_centered, black, 0, 0, true);
  EXPECT_EQ(ink_box(refreshed(w, 100, 60).get())[0], -1);
  EXPECT_FALSE(empty->is_updated());
  EXPECT_FALSE(null_font->is_updated());
  EXPECT_FALSE(bad_markup->is_updated());
}

TEST(LabelLayer, RefusalsAndPropertyWrites) {
  shown_widget shown(100, 60);
  auto& w = shown.widget();
  // The refused label must not stay in the widget, hence the depth of 0 afterwards.
  expect_refusal([&] { label_layer::add_label(w, "x", {1, 1}, toy(), 0); },
                 "Non-positive height");
  EXPECT_EQ(w.get_depth(), 0u);
  label_layer* l = label_layer::add_label(w, "x", {1, 2}, toy(), 10);
  const auto face = l->get_face();
  const auto attempt = [&](double height, double stretch, double skew) {
    // The location 5, 5 differs from the label's own, so a set that stored some values before
    // refusing would be noticed below.
    l->set({5, 5}, face, height, stretch, text_transformation::moved_centered, black, 0, skew);
  };
  // Skew, height and stretch are all out of range here, and the skew is reported; with a valid
  // skew the height comes before the stretch. The limit itself is refused on both sides.
  expect_refusal([&] { attempt(0, 0, pi / 2); }, "Skew is greater than half Pi");
  expect_refusal([&] { attempt(0, 0, -pi / 2); }, "Skew is greater than half Pi");
  expect_refusal([&] { attempt(0, 0, 0); }, "Non-positive height");
  expect_refusal([&] { attempt(1, -1, 0); }, "Non-positive stretch");
  // NaN fails ordinary comparisons with a limit, so it needs a case of its own; the wording is
  // left open.
  EXPECT_THROW(attempt(1, 1, NAN), errors::constraint_error);
  EXPECT_EQ(l->get_location().x, 1);
  EXPECT_EQ(l->get_height(), 10);
  expect_refusal([&] { l->scale(0); }, "Non-positive height");
  // Scaling multiplies the height and leaves the location at 1, 2. Moving adds its offset to the
  // location: 1 + 3 = 4 and 2 + 4 = 6.
  l->scale(2);
  EXPECT_EQ(l->get_height(), 20);
  EXPECT_EQ(l->get_location().y, 2);
  l->move({3, 4});
  EXPECT_EQ(l->get_location().x, 4);
  EXPECT_EQ(l->get_location().y, 6);

  // Angles wrap; refused heights, stretches and skews keep the old value.
  struct row {
    guint property;
    double written;
    double read;
  };
  // The rows build on one another, so their order matters: a refused write reads back what came
  // before, such as 1.0 for the skew and the height of 20 left by scale. Wrapping removes full
  // turns and keeps the sign, so 6.0 stays and is not turned into -0.28. A skew of 7.0 is wrapped
  // first, to about 0.72, and so passes the limit.
  const row rows[] = {{13, 7.0, 7.0 - 2 * pi}, {13, -7.0, -7.0 + 2 * pi}, {13, 6.0, 6.0},
                      {14, 1.0, 1.0},          {14, pi / 2, 1.0},         {14, 7.0, 7.0 - 2 * pi},
                      {11, -1.0, 20.0},        {11, 0.0, 20.0},           {11, 3.0, 3.0},
                      {12, -1.0, 1.0},         {12, 2.5, 2.5}};
  for (const row& r : rows) {
    write(*l, r.property, r.written);
    GValue v = G_VALUE_INIT;
    // The value goes in without a type; the layer initializes it, so it has to be unset in each
    // round.
    l->get_property_value(r.property, &v);
    EXPECT_DOUBLE_EQ(g_value_get_double(&v), r.read) << r.property << " " << r.written;
    g_value_unset(&v);
  }
  // An infinite coordinate throws, unlike the heights and stretches above, which are dropped
  // silently.
  EXPECT_THROW(write(*l, 2, INFINITY), errors::constraint_error);
  EXPECT_THROW(write(*l, 17, 0), errors::constraint_error);
  EXPECT_THROW((void)l->get_property_specification(0), errors::constraint_error);

  // Text keeps the markup flag and the other way round.
  l->set_text("a", true);
  GValue s = G_VALUE_INIT;
  g_value_init(&s, G_TYPE_STRING);
  g_value_set_string(&s, "<i>b</i>");
  l->set_property_value(4, &s);
  g_value_unset(&s);
  EXPECT_TRUE(l->get_markup());
  // A freshly initialized boolean value is already false, so writing it as it is turns the markup
  // off.
  GValue b = G_VALUE_INIT;
  g_value_init(&b, G_TYPE_BOOLEAN);
  l->set_property_value(5, &b);
  g_value_unset(&b);
  EXPECT_EQ(l->get_text(), "<i>b</i>");
  EXPECT_FALSE(l->get_markup());

  // Font size in points; a shared Pango description changes for both labels.
  const auto pango_font = fonts::create_pango_from_description("DejaVu Sans 10");
  label_layer* p = label_layer::add_label(w, "p", {0, 0}, pango_font);
  label_layer* q = label_layer::add_label(w, "q", {0, 0}, pango_font);
  GValue u = G_VALUE_INIT;
  g_value_init(&u, G_TYPE_UINT);
  // A size of 0 is raised to 1 point, which is PANGO_SCALE in Pango units. It is written through p
  // and read through q, since both use the same description.
  g_value_set_uint(&u, 0);
  p->set_property_value(9, &u);
  g_value_unset(&u);
  EXPECT_EQ(fonts::get_size(q->get_face()), PANGO_SCALE);
  GValue f = G_VALUE_INIT;
  g_value_init(&f, G_TYPE_STRING);
  g_value_set_string(&f, "DejaVu Serif");
  p->set_property_value(7, &f);
  // For the toy font a new face replaces the old one: the face taken from the label earlier keeps
  // its family, in contrast to the shared Pango description.
  l->set_property_value(7, &f);
  g_value_unset(&f);
  EXPECT_EQ(fonts::get_family(q->get_face()), "DejaVu Serif");
  EXPECT_EQ(fonts::get_family(face), "DejaVu Sans");
  GParamSpec* spec = l->get_property_specification(7);
  // Name and nick are compared letter for letter with these spellings, so changing either one in
  // the layer has to be matched here.
  EXPECT_STREQ(g_param_spec_get_name(spec), "font-familiy");
  EXPECT_STREQ(g_param_spec_get_nick(spec), "font famility");
  g_param_spec_unref(spec);
}

TEST(LabelLayer, RecordRoundTripAndFactory) {
  shown_widget shown(100, 60);
  auto& w = shown.widget();
  // Nearly every argument differs from what the other tests pass, and the text has a letter of two
  // octets in UTF-8, so a length counted in characters would spoil the record.
  label_layer* l = label_layer::add_label(
      w, "<b>T</b>ä", {-1.5, 2.25}, fonts::create_pango_from_description("DejaVu Sans Bold 9"),
      0.2, 1.25, text_transformation::skewed, navy, 0.5, -0.25, true, true);
  const std::string octets = stored(*l);
  memory_stream stream(octets);
  label_layer* copy = label_layer::add(w, stream);
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_text(), "<b>T</b>ä");
  EXPECT_TRUE(copy->get_markup());
  EXPECT_TRUE(copy->get_scaled());
  EXPECT_EQ(copy->get_mode(), text_transformation::skewed);
  EXPECT_EQ(copy->get_location().x, -1.5);
  EXPECT_EQ(copy->get_skew(), -0.25);
  EXPECT_EQ(copy->get_color().blue, 0x8000);
  // Also covers the fields without a check of their own, such as the stretch, the angle and the
  // font.
  EXPECT_EQ(stored(*copy), octets);
  EXPECT_EQ(stream_io::get_type(*copy), stream_io::layer_type::label_layer);

  // A record with a height of 0 refuses to restore with the words of `set`.
  {
    // Built in the order of the record: location, font, height, then the remaining fields as ready
    // hex. A change of that order has to be repeated here.
    memory_stream bad;
    stream_io::store(bad, 0.0);
    stream_io::store(bad, 0.0);
    fonts::store(bad, fonts::pango_cairo_font());
    stream_io::store(bad, 0.0);  // height
    // stretch 1, mode, colour, angle, skew, flags, text
    memory_stream all(bad.take_hex() + " 80 80 80 80 04 00 01 00 00 00 00 00 00 00 00 00");
    expect_refusal([&] { label_layer::add(w, all); }, "Non-positive height");
  }

  // The whole widget through the factory, tag 14 among the others.
  const guint depth = w.get_depth();
  // A whole widget adds the aspect ratio in front, a tag before the layer and an end mark, which
  // the bare records above lack.
  memory_stream whole;
  stream_io::store(whole, w);
  const std::string first = whole.take_hex();
  shown_widget again(100, 60);
  memory_stream in(first);
  stream_io::restore(in, again.widget());
  EXPECT_EQ(again.widget().get_depth(), depth);
  memory_stream out;
  stream_io::store(out, again.widget());
  EXPECT_EQ(out.take_hex(), first);
}

// A label record written by the independent python3 codec restores, draws and is stored
// back octet for octet.
TEST(LabelLayer, RecordFromIndependentCodec) {
  const test_support::temp_dir dir;
  const std::string program =
      test_support::read_file(VARMORA_WIDGETS_TEST_DIR "/layer_stream_oracle.py");
  // One request for each field, in stream order. Mode 4 is skewed, and the closing 0 stands where
  // the next layer tag would be and ends the list.
  const std::string requests =
      "encode double 1.0\n"          // aspect ratio
      "encode u16 14\n"              // label
      "encode double 50\nencode double 30\n"
      "encode u16 2\nencode string 44656A6156752053616E73203130\n"  // "DejaVu Sans 10"
      "encode double 20\nencode double 1.5\n"
      "encode u16 4\n"
      "encode color 0,0,0\n"
      "encode double 0.5\nencode double -0.25\n"
      "encode bools2 01\n"
      "encode string 3C623E543C2F623E\n"  // "<b>T</b>"
      "encode u16 0\n";
  const std::string answers = test_support::python(dir, program, requests);
  std::istringstream lines(answers);
  std::string line;
  // The codec answers line by line; joined by single spaces, the lines have the form that take_hex
  // gives, so they can be compared at the end.
  std::string octets;
  while (std::getline(lines, line)) octets += (octets.empty() ? "" : " ") + line;
  shown_widget shown(100, 60);
  memory_stream in(octets);
  stream_io::restore(in, shown.widget());
  ASSERT_EQ(shown.widget().get_depth(), 1u);
  // The label is the widget's one layer, so the lowest is the label; the cast proves that tag 14
  // made the right class.
  const auto* l = dynamic_cast<label_layer*>(shown.widget().get_lower());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_text(), "<b>T</b>");
  EXPECT_TRUE(l->get_markup());
  EXPECT_FALSE(l->get_scaled());
  EXPECT_EQ(l->get_height(), 20);
  EXPECT_EQ(l->get_mode(), text_transformation::skewed);
  EXPECT_EQ(fonts::get_family(l->get_face()), "DejaVu Sans");
  EXPECT_GE(ink_box(refreshed(shown.widget(), 100, 60).get())[0], 0);
  memory_stream out;
  stream_io::store(out, shown.widget());
  EXPECT_EQ(out.take_hex(), octets);
}

// Another thread replaces the text while this one draws. No replacement is lost: after
// the last one either the layer is still marked updated, or the last drawing already
// showed the last text.
TEST(LabelLayer, TextReplacedFromAnotherThread) {
  shown_widget shown(120, 60);
  auto& w = shown.widget();
  label_layer* l = label_layer::add_label(w, "0", {60, 30}, toy(), 20);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The markup flag changes with every text, so the final pair must be "2000" with markup on, as
    // 2000 is even.
    for (int i = 1; i <= 2000; ++i) l->set_text(std::to_string(i), (i % 2) == 0);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Drawn once before the loop, so there is a picture to compare even if the writer finishes
  // first.
  auto last = refreshed(w, 120, 60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The main loop stays still meanwhile: its redraws would draw the label too.
    last = refreshed(w, 120, 60);
  }
  writer.join();
  ASSERT_TRUE(done.load());
  // Read after the join, when no further text can arrive, and before the main loop runs, whose
  // redraws would clear the flag.
  const bool pending = l->is_updated();
  EXPECT_EQ(l->get_text(), "2000");
  EXPECT_TRUE(l->get_markup());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  auto final_picture = refreshed(w, 120, 60);
  EXPECT_FALSE(l->is_updated());
  // A clear flag claims that the last picture shows "2000", so it must equal a new drawing. With
  // the flag set, that picture may be older and proves nothing.
  if (!pending) {
    EXPECT_TRUE(picture_compare::same_picture(last.get(), final_picture.get(), "label_threaded"));
  }
}

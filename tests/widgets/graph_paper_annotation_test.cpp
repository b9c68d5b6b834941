// The axis texts of a graph paper: number and time texts (the latter against python3's
// datetime with the time zone pinned), what the paper's news changes, the texts and
// properties the layer keeps, its stored record against the independent codec, and where
// its texts land on a drawn grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "gtk/layered/graph_paper.hpp"
#include "gtk/layered/graph_paper_annotation.hpp"
#include "gtk/layered/waveform.hpp"
#include "gtk_test_support.hpp"
#include "picture_compare.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using namespace gtk::layered::graph_paper_annotation;
using graph_paper::graph_paper_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using picture_compare::same_picture;
using widget_fixtures::memory_stream;
using widget_fixtures::shown_widget;

namespace {

const GdkColor black{0, 0, 0, 0};
// The first field of a GdkColor is the pixel value; red, green and blue follow with 16 bits
// apiece.
const GdkColor white{0, 0xFFFF, 0xFFFF, 0xFFFF};

// Makes the layer most tests here start from. Some of them rely on its values, such as the height
// 8.0 and the default location; the paper may be null, which leaves the layer without a source of
// texts.
graph_paper_annotation_layer* make_annotation(layer_location& under, graph_paper_layer* paper,
                                              const axis_location& at = {}) {
  return graph_paper_annotation_layer::add_graph_paper_annotation(
      under, paper, at, pango::cairo::fonts::create_pango_from_description("DejaVu Sans 10"),
      8.0, 1.0, black, 0.0, alignment::center, vertical_alignment::center, true, white, 2.0,
      -2.0, 1.0, false, false);
}

// Varies the one field the text functions are tested on: small is the power of ten the text must
// resolve, so -2 asks for two decimals.
waveform::rasters::scale raster_of_small(int small) {
  return {1.0, 0.0, 0, 1, small};
}

// The local time zone pinned for the time texts, restored afterwards.
class pinned_zone {
public:
  explicit pinned_zone(const char* zone) {
    // The old value is copied into a string before setenv, because the pointer from getenv may no
    // longer be valid once the variable changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps its own idea of the zone, so tzset must follow the change here and again
    // in the destructor.
    tzset();
  }
  ~pinned_zone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

private:
  std::string old_;
};

}  // namespace

TEST(GraphPaperAnnotation, NumberTexts) {
  shown_widget shown(100, 100);
  graph_paper_annotation_layer* layer = make_annotation(shown.widget(), nullptr);
  // Large or small rasters give exponents in steps of three, and the digits left over stay in the
  // mantissa: 0.00025 with small -5 becomes 0.25 times ten to the -3. From -3 to 1 the number is
  // written plainly, and zero gets no exponent whatever the raster.
  struct case_type {
    double value;
    int small;
    bool superscript;
    // Some expected literals are split before the "10" because a hex escape takes in as many hex
    // digits as follow it; joined up, the digits would become part of the escape.
    const char* text;
  } cases[] = {
      {25000.0, 3, true, "25\xC2\xB7" "10\xC2\xB3"},
      {25000.0, 3, false, "25E3"},
      {0.00025, -5, true, "0.25\xC2\xB7" "10\xE2\x81\xBB\xC2\xB3"},
      {0.00025, -5, false, "0.25E-3"},
      {0.0025, -4, true, "2.5\xC2\xB7" "10\xE2\x81\xBB\xC2\xB3"},
      {0.25, -2, true, "0.25"},
      {0.0, 3, true, "0"},
      {0.0, -6, false, "0"},
      {120.0, 1, true, "120"},
      {0.125, -3, true, "0.125"},
  };
  for (const case_type& c : cases) {
    SCOPED_TRACE(c.text);
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_BOOLEAN);
    g_value_set_boolean(&v, c.superscript);
    // Property 15 switches between raised exponents and the E form.
    layer->set_property_value(15, &v);
    EXPECT_EQ(layer->render(c.value, raster_of_small(c.small)), c.text);
  }
  layer->set_suffix(" V");
  // The suffix is added by image, and zero gets it like other values.
  EXPECT_EQ(layer->image(0.0), "0 V");
  EXPECT_EQ(layer->get_suffix(), " V");
}

TEST(GraphPaperAnnotation, TimeTextsAgreeWithPythonDatetime) {
  const pinned_zone zone("Europe/Berlin");
  shown_widget shown(100, 100);
  auto* layer = graph_paper_time_annotation_layer::add_graph_paper_time_annotation(
      shown.widget(), nullptr, {}, {}, 8.0, 1.0, black, 0.0, alignment::center,
      vertical_alignment::center, true, white, 2.0, -2.0, 1.0, false, false);
  // The layer counts seconds from the calendar clock's epoch while Python counts from the Unix
  // one. This offset is taken off each stamp before rendering.
  const double epoch = std::chrono::duration<double>(
                           waveform::get_calendar_epoch().time_since_epoch())
                           .count();
  // Unix times: a winter and a summer day, the end of a second, the end of a day.
  const double stamps[] = {1700000000.26, 1720000123.5, 1720000159.9996, 1703977199.74};
  // The values reach each form of the text: hours alone (5), with minutes (3, 2), with seconds (1,
  // 0) and with decimals (-1, -3).
  const int smalls[] = {5, 3, 2, 1, 0, -1, -3};
  std::ostringstream requests;
  std::vector<std::string> actual;
  for (double unix_time : stamps) {
    for (int s : smalls) {
      // Seventeen significant digits carry a double through text unchanged, so both sides round
      // the same number.
      requests.precision(17);
      requests << unix_time << ' ' << s << '\n';
      actual.push_back(layer->render(unix_time - epoch, raster_of_small(s)));
    }
  }
  const test_support::temp_dir dir;
  // The time of day, rounded to the precision shown before it is split.
  const std::string program = R"(
import datetime, sys
from zoneinfo import ZoneInfo
for line in sys.stdin:
    stamp, small = line.split()
    small = int(small)
    t = datetime.datetime.fromtimestamp(float(stamp), ZoneInfo("Europe/Berlin"))
    d = t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6
    if small < 0:
        d = round(d, -small)
    n = int(d // 1)
    text = "%02d" % (n // 3600)
    if small <= 3:
        text += ":%02d" % (n // 60 % 60)
    if small <= 1:
        text += ":%02d" % (n % 60)
    if small < 0 and d != n:  # a whole second has no fraction digits
        text += ("%.*f" % (-small, d - n))[1:]
    print(text)
)";
  // One run of Python answers all 28 requests in the order they were written. The stamp ending in
  // 159.9996 is 11:49:19.9996 in Berlin; at small -3 it rounds up to 11:49:20 and shows no
  // fraction.
  std::istringstream expected(test_support::python(dir, program, requests.str()));
  for (const std::string& text : actual) {
    std::string line;
    // If Python gave too few lines, line would stay empty and the comparison would fail rather
    // than pass unnoticed.
    std::getline(expected, line);
    EXPECT_EQ(text, line);
  }
}

TEST(GraphPaperAnnotation, StampAndIntervalTexts) {
  const pinned_zone zone("UTC");
  const auto now = waveform::calendar_clock::now();
  const std::string today = image(now);
  // A stamp of the current day is the time alone; an older one has a date and a space before it,
  // as the stamp 40 days back shows.
  EXPECT_EQ(today.find(' '), std::string::npos) << today;
  EXPECT_EQ(today[2], ':');
  const std::string other = image(now - std::chrono::hours(24 * 40));
  EXPECT_NE(other.find(' '), std::string::npos) << other;
  // The last millisecond of a minute rounds into the next minute, never to ":60".
  const auto minute = std::chrono::floor<std::chrono::minutes>(now) - std::chrono::minutes(1);
  // 59.9997 seconds become 60.000 when rounded to milliseconds, so the carry has to reach the
  // minutes. Starting one minute back keeps the stamp from lying in the future.
  const std::string rounded = image(minute + std::chrono::microseconds(59'999'700));
  EXPECT_EQ(rounded.find(":60"), std::string::npos) << rounded;
  // An interval picks the duration overload, and its length sets the decimals: six up to 1 second,
  // three for 1.5 and 10 seconds, none for 12. The values 1 and 10 still belong to the finer form.
  EXPECT_EQ(image(std::chrono::seconds(10)), "10.000");
  EXPECT_EQ(image(std::chrono::milliseconds(1500)), "1.500");
  EXPECT_EQ(image(std::chrono::seconds(1)), "1.000000");
  EXPECT_EQ(image(std::chrono::seconds(12)), "12");
  EXPECT_EQ(image(std::chrono::microseconds(250)), "0.000250");
}

TEST(GraphPaperAnnotation, TextsSuffixAndProperties) {
  shown_widget shown(100, 100);
  graph_paper_annotation_layer* layer = make_annotation(shown.widget(), nullptr);
  // Positions count from one. Writing at an existing position replaces the text, and writing one
  // past the end appends; position 4 after two texts would leave a gap and is refused.
  layer->set_text(1, "a");
  layer->set_text(2, "bb");
  layer->set_text(1, "ccc");
  EXPECT_EQ(layer->get_texts(), (std::vector<std::string>{"ccc", "bb"}));
  EXPECT_THROW(layer->set_text(4, "x"), errors::constraint_error);
  auto set_double = [&](guint property, double value) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_DOUBLE);
    g_value_set_double(&v, value);
    layer->set_property_value(property, &v);
  };
  // Angles beyond a full turn are brought back by whole turns, to the nearest multiple: 10 is 1.59
  // turns, so two are taken off and -2.57 remains. Exactly one turn is still in range and stays as
  // written.
  struct angle_case {
    double written;
    double stored;
  } angles[] = {{7.0, 7.0 - 2 * M_PI}, {10.0, 10.0 - 4 * M_PI}, {-7.0, -7.0 + 2 * M_PI},
                {2 * M_PI, 2 * M_PI}};
  for (const angle_case& c : angles) {
    set_double(16, c.written);
    EXPECT_NEAR(layer->get_text_angle(), c.stored, 1e-12);
  }
  // Through the properties, out-of-range numbers are clamped instead of refused: a negative height
  // becomes 0 and the opacity is held between 0 and 1.
  set_double(13, -3.0);
  EXPECT_EQ(layer->get_height(), 0.0);
  set_double(23, 1.5);
  EXPECT_EQ(layer->get_opacity(), 1.0);
  set_double(23, -0.2);
  EXPECT_EQ(layer->get_opacity(), 0.0);
  // Properties 5, 6 and 7 are from, to and value. The order matters: from pulls to up with it when
  // it passes it, so to is written afterwards to end at 200.
  set_double(5, 10.0);
  set_double(6, 200.0);
  set_double(7, 50.0);
  GValue flag = G_VALUE_INIT;
  g_value_init(&flag, G_TYPE_BOOLEAN);
  g_value_set_boolean(&flag, FALSE);
  layer->set_property_value(4, &flag);  // absolute
  g_value_set_boolean(&flag, TRUE);
  layer->set_property_value(3, &flag);  // vertical
  const axis_location at = layer->get_location();
  EXPECT_EQ(at.orientation, axis_orientation::vertical);
  EXPECT_EQ(at.alignment, axis_alignment::absolute);
  EXPECT_EQ(at.from, 10.0);
  EXPECT_EQ(at.to, 200.0);
  EXPECT_EQ(at.value, 50.0);
  set_double(5, 300.0);  // from above to pulls to up
  EXPECT_EQ(layer->get_location().to, 300.0);
  GValue size = G_VALUE_INIT;
  g_value_init(&size, G_TYPE_UINT);
  g_value_set_uint(&size, 0);
  // Zero is below the least value of property 11 and is raised to 1.
  layer->set_property_value(11, &size);
  GValue read = G_VALUE_INIT;
  // The value is handed over uninitialised, since the getter gives it its type; it must be unset
  // once read.
  layer->get_property_value(11, &read);
  EXPECT_EQ(g_value_get_uint(&read), 1u);
  g_value_unset(&read);
  EXPECT_THROW((void)layer->get_property_specification(24), errors::constraint_error);
}

TEST(GraphPaperAnnotation, SetMoveAndScale) {
  shown_widget shown(100, 100);
  graph_paper_annotation_layer* layer = make_annotation(shown.widget(), nullptr);
  // Unlike the height property, set refuses a height of zero, and the check below shows that the
  // failed call left the old height in place.
  EXPECT_THROW(layer->set({}, {}, 0.0, 1.0, black, 0, alignment::left, vertical_alignment::top,
                          true, white, 0, 0, 1.0),
               errors::constraint_error);
  EXPECT_EQ(layer->get_height(), 8.0);
  // The ends of the axis and the text height grow together: -0.5 to 0.5 becomes -1 to 1, and 8
  // becomes 16.
  layer->scale(2.0);
  EXPECT_EQ(layer->get_location().from, -1.0);
  EXPECT_EQ(layer->get_location().to, 1.0);
  EXPECT_EQ(layer->get_height(), 16.0);
  EXPECT_THROW(layer->scale(0.0), errors::constraint_error);
  layer->move({3.0, 4.0});  // relative: the value stays
  // The axis is horizontal, so its ends take the x offset: -1 + 3 = 2.
  EXPECT_EQ(layer->get_location().from, 2.0);
  EXPECT_EQ(layer->get_location().value, 0.0);
}

// The record written by the layer is the one the independent codec composes item by item.
TEST(GraphPaperAnnotation, StoredRecordAgreesWithTheIndependentCodec) {
  shown_widget shown(100, 100);
  // The location and the numbers passed below differ from one another, so two items swapped in the
  // record could not go unnoticed.
  axis_location at{axis_orientation::vertical, axis_alignment::relative, -0.25, 0.75, 3.5};
  auto* layer = graph_paper_annotation_layer::add_graph_paper_annotation(
      shown.widget(), nullptr, at, {}, 9.5, 1.25, GdkColor{0, 1, 2, 3}, 0.5, alignment::right,
      vertical_alignment::bottom, false, GdkColor{0, 40000, 50000, 60000}, 1.5, -0.5, 0.25,
      true, false);
  memory_stream stream;
  layer->store(stream);
  const std::string written = stream.take_hex();
  // These requests spell out the record in its stored order. A change to what the layer stores
  // needs the matching change at the same place here.
  const std::string requests =
      "encode u32 0\nencode double 9.5\nencode double 1.25\nencode double -0.25\n"
      "encode double 0.75\nencode double 3.5\nencode double 0.5\nencode color 1,2,3\n"
      "encode u16 1\nencode u16 2\nencode color 40000,50000,60000\nencode double 1.5\n"
      "encode double -0.5\nencode double 0.25\nencode bools5 10110\n";
  const test_support::temp_dir dir;
  std::istringstream answers(test_support::python(
      dir, test_support::read_file(VARMORA_WIDGETS_TEST_DIR "/layer_stream_oracle.py"),
      requests));
  std::string composed;
  // The codec answers with a line per item; joining them by single spaces gives the form take_hex
  // uses, and blank lines add nothing.
  for (std::string line; std::getline(answers, line);) {
    if (!composed.empty() && !line.empty()) composed += ' ';
    composed += line;
  }
  EXPECT_EQ(written, composed);
  // The layer reads back the codec's record, not its own, so reading is checked independently of
  // writing.
  memory_stream back(composed);
  auto* copy = graph_paper_annotation_layer::add(shown.widget(), back);
  EXPECT_EQ(copy->get_location().orientation, axis_orientation::vertical);
  EXPECT_EQ(copy->get_location().value, 3.5);
  EXPECT_EQ(copy->get_justify_y(), vertical_alignment::bottom);
  EXPECT_EQ(copy->get_background_color().green, 50000);
  EXPECT_TRUE(copy->get_scaled());
  EXPECT_FALSE(copy->get_superscript());
  EXPECT_EQ(copy->get_opacity(), 0.25);
}

TEST(GraphPaperAnnotation, FollowsItsPaperAndPlacesTexts) {
  shown_widget shown(220, 120);
  // A new adjustment has a floating reference. Sinking it gives the test a reference of its own,
  // which keeps the adjustment alive after the paper is removed and is released at the end.
  GtkAdjustment* x = GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(0, 0, 100, 1, 1, 10)));
  graph_paper_layer* paper = graph_paper_layer::add_graph_paper(
      shown.widget(), {10, 10, 209, 109}, 50, 50, 1.0, 1.0, black, black, CAIRO_LINE_CAP_BUTT,
      CAIRO_LINE_CAP_BUTT, x, nullptr, false, false);
  // The absolute value 115 puts the texts just below the paper, whose box ends at 109.
  axis_location at{axis_orientation::horizontal, axis_alignment::absolute, 0.0, 220.0, 115.0};
  graph_paper_annotation_layer* layer = make_annotation(shown.widget(), paper, at);
  EXPECT_EQ(layer->get_paper(), paper);
  auto image = make_image(220, 120);
  // The texts are rendered during the refresh, so they can be read from the layer only after it.
  shown.widget().refresh(make_context(image.get()).get());
  // Major ticks every 2 (N = 4 over 10): texts from the first major above the low end.
  ASSERT_GE(layer->get_texts().size(), 3u);
  EXPECT_EQ(layer->get_texts()[0], "2");
  EXPECT_EQ(layer->get_texts()[1], "4");
  EXPECT_FALSE(layer->is_updated());
  // Scrolling changes the texts; the old ones beyond the new last are not drawn.
  gtk_adjustment_set_value(x, 3.0);
  shown.widget().refresh(make_context(image.get()).get());
  // The page of 10 now runs from 3 to 13, so the first major tick inside it is 4.
  EXPECT_EQ(layer->get_texts()[0], "4");
  // Faults raised inside GTK callbacks are collected instead of thrown, so they have to be asked
  // for here.
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  shown.widget().remove(paper->get_position());  // the paper goes: the layer stays, detached
  EXPECT_EQ(layer->get_paper(), nullptr);
  g_object_unref(x);
}

// A redraw of unchanged texts makes no Pango layout and draws the same pixels; a new font makes
// them anew.
TEST(GraphPaperAnnotation, RedrawKeepsItsTextLayouts) {
  shown_widget shown(220, 120);
  GtkAdjustment* x = GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(0, 0, 100, 1, 1, 10)));
  graph_paper_layer* paper = graph_paper_layer::add_graph_paper(
      shown.widget(), {10, 10, 209, 109}, 50, 50, 1.0, 1.0, black, black, CAIRO_LINE_CAP_BUTT,
      CAIRO_LINE_CAP_BUTT, x, nullptr, false, false);
  axis_location at{axis_orientation::horizontal, axis_alignment::absolute, 0.0, 220.0, 60.0};
  graph_paper_annotation_layer* layer = make_annotation(shown.widget(), paper, at);
  // The layer alone drawn on a blank image, after a refresh has rendered its texts.
  auto draw = [&] {
    // The refresh goes to a scratch image because it draws the paper as well, whose lines would
    // hide differences in the texts.
    auto scratch = make_image(220, 120);
    shown.widget().refresh(make_context(scratch.get()).get());
    auto image = make_image(220, 120);
    layer->draw(make_context(image.get()).get(), area_type{0, 0, 220, 120});
    return image;
  };
  // The first draw makes the layouts that the rounds below must find again, so it stays outside
  // the counting.
  auto first = draw();
  // With no texts the rounds would make no layouts either and prove nothing.
  ASSERT_GE(layer->get_texts().size(), 3u);
  for (int round = 0; round < 3; ++round) {
    // The count spans the refresh and the separate draw, so neither may make a layout.
    const std::size_t before = pango::cairo::fonts::layouts_created();
    auto next = draw();
    EXPECT_EQ(pango::cairo::fonts::layouts_created() - before, 0u) << "round " << round;
    EXPECT_TRUE(same_picture(next.get(), first.get(), "annotation-redraw"));
  }
  // The new face must put the kept layouts out of use. At least three texts are shown, hence at
  // least three new layouts, and the changed pixels confirm that the old ones are no longer drawn.
  layer->set_face(pango::cairo::fonts::create_pango_from_description("DejaVu Sans Bold 10"));
  const std::size_t before = pango::cairo::fonts::layouts_created();
  auto bold = draw();
  EXPECT_GE(pango::cairo::fonts::layouts_created() - before, 3u);
  EXPECT_FALSE(same_picture(bold.get(), first.get(), "annotation-bold-differs"));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  g_object_unref(x);
}

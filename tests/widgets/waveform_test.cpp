// The waveform layer: reduction of samples to pixel columns against a brute-force
// reduction, incremental passes against full ones, the edge cases of windows and
// extrapolation, the flags its operations set, its properties, stream and point queries,
// and the pictures it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "gtk/layered/interpolation_mode_property.hpp"
#include "gtk/layered/waveform.hpp"
#include "gtk/layered/waveform/amplifier.hpp"
#include "gtk/layered/waveform/ring_data_buffer.hpp"
#include "gtk/layered/waveform/sweeper.hpp"
#include "gtk_test_support.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using namespace gtk::layered::waveform;
using picture_compare::make_context;
using picture_compare::make_image;
using ring_data_buffer::gtk_wavefrom_ring_data_buffer_record;
using widget_fixtures::memory_stream;
using widget_fixtures::shown_widget;

namespace {

const GdkColor black{0, 0, 0, 0};

// Holds one reference to a ring buffer for the length of a scope. Tests declare it before the
// layers that read it, so those are destroyed first.
struct buffer_holder {
  // The default of 1000 samples is enough for the short series; a test that puts in more has to
  // pass its own size, or the ring loses the oldest.
  explicit buffer_holder(std::int32_t size = 1000)
      : buffer(gtk_wavefrom_ring_data_buffer_record::gtk_new(size)) {}
  ~buffer_holder() { buffer->unref(); }
  gtk_wavefrom_ring_data_buffer_record* buffer;
};

// A layer outside any widget with a box of columns 0 .. 9 (rows 0 .. 99), the window
// t1 .. t1 + 10 (one second a column) and the values 0 .. 100.
std::unique_ptr<waveform_layer> make_layer(interpolation_mode mode, double t1 = 100.0,
                                           bool left = false, bool right = false) {
  auto layer = std::make_unique<waveform_layer>();
  // Ten columns come from corners 0 and 9 because the right corner is itself a column. With the
  // ten-second window, a sample at 103.4 falls into column 3.
  layer->set({0, 0, 9, 99}, {1.0, black, CAIRO_LINE_CAP_BUTT}, mode, left, right, 0.0);
  layer->sweep(t1, t1 + 10.0);
  layer->amplify(0.0, 100.0);
  return layer;
}

// Unrolls the ring of line points into drawing order. With 8 slots, first = 6 and count = 4 it
// reads slots 6, 7, 0 and 1. The y of a point is still the sample's value, not a pixel row.
std::vector<point_data> stored(const waveform_layer& layer) {
  const line_method_data& data = layer.get_line_data();
  std::vector<point_data> result;
  for (std::uint32_t i = 0; i < data.count; ++i) {
    result.push_back(data.points[(data.first + i) % data.points.size()]);
  }
  return result;
}

// Turns points into text so that a failure shows both lines in full. The stream's default six
// significant digits also hide rounding differences in the last bits.
std::string image(const std::vector<point_data>& points) {
  std::ostringstream text;
  for (const point_data& p : points) text << '(' << p.x << ' ' << p.y << ')';
  return text.str();
}

// Runs the sampling pass alone, without a widget or a drawing context; the area matches the box of
// make_layer.
void sample(waveform_layer& layer) {
  layer.prepare(nullptr, area_type{0, 0, 10, 100});
}

// The brute-force reduction of a window t1 .. t1 + 10 of one-second columns 0 .. 9 when
// samples lie before and after the window and none on its end: per opened column (one
// with a sample in [start, end)), the line's values at the column's two boundaries around
// the least and greatest sample of [start, end].
std::vector<point_data> reduce(const std::vector<point>& samples, double t1,
                               interpolation_mode mode) {
  // Needs a sample at or before t, and for a linear line one after it too, since both neighbours
  // are read without a check. This is why the cases fed to it reach past both ends of the window.
  auto value_at = [&](double t) {  // the waveform at t
    auto after = std::upper_bound(samples.begin(), samples.end(), t,
                                  [](double t, const point& p) { return t < p.t; });
    const point& l = *(after - 1);
    // A step line holds the earlier sample's value until the next one. The test for equal times
    // lets a linear line return the sample itself, without interpolating.
    if (mode == interpolation_mode::left || l.t == t) return l.v;
    return interpolate(t, l, *after);
  };
  std::vector<point_data> result;
  auto put = [&](int x, double v) { result.push_back({x, v}); };
  // The left edge gets a point of its own in column 0, even if no sample opens that column.
  put(0, value_at(t1));
  bool previous_opened = false;
  for (int c = 0; c < 10; ++c) {
    const double start = t1 + c;
    const double end = start + 1.0;
    std::vector<double> in;
    bool opened = false;
    for (const point& p : samples) {  // a sample on t1 is where the line comes from
      // The edge point already carries the value at t1, so a sample lying exactly there must not
      // open column 0 a second time.
      if (p.t <= t1) continue;
      // The two ranges differ on purpose: a sample on the boundary counts for the least and
      // greatest value of both columns, but opens the right one alone. At 101.0 it is in the range
      // of columns 0 and 1 and opens column 1.
      if (p.t >= start && p.t <= end) in.push_back(p.v);
      if (p.t >= start && p.t < end) opened = true;
    }
    const bool shared = previous_opened;  // a sample on the boundary ended the column before
    previous_opened = opened;
    // A column without a sample stores nothing; the line simply runs across it to the next point.
    if (!opened) continue;
    // An opened column has at least one value in its range, so neither iterator can be the end.
    const double low = *std::min_element(in.begin(), in.end());
    const double high = *std::max_element(in.begin(), in.end());
    // A lone sample on a linear line is stored as it is, because the straight pieces on both sides
    // already meet there.
    if (mode == interpolation_mode::linear && in.size() == 1) {
      put(c, in[0]);
      continue;
    }
    // A step line enters with the value held before the column's first sample, unless that
    // sample also closed the column before.
    double left = value_at(start);
    // For steps, the value at the boundary would already be the new one if a sample lies on it,
    // and the jump would be lost. Taking the sample before it keeps the upright stroke, except
    // where the column to the left was open and has drawn that jump itself.
    if (mode == interpolation_mode::left) {
      auto first = std::find_if(samples.begin(), samples.end(),
                                [&](const point& p) { return p.t >= start && p.t > t1; });
      if (!(first->t == start && shared)) left = (first - 1)->v;
    }
    const double right = value_at(end);
    put(c, left);
    // The extremes are stored only when they stick out beyond both ends. Together with the ends
    // this makes four points at most: entry, least, greatest, exit.
    if (low < left && low < right) put(c, low);
    if (high > left && high > right) put(c, high);
    // A column that is level throughout needs no exit point: samples of 5 entered at 5 leave the
    // single point (c, 5).
    if ((low < left && low < right) || (high > left && high > right) || left != right) {
      put(c, right);
    }
  }
  // The line ends one column past the box, at x = 10, where the window's end lies.
  put(10, value_at(t1 + 10.0));
  return result;
}

// Whole-number values from a fixed seed, so a run can be repeated. Steps such as 0.125, 1.0 and
// 2.5 add up exactly in binary, which keeps samples meant for a boundary on it.
std::vector<point> series(unsigned seed, double step, double from, double to) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 100);
  std::vector<point> result;
  for (double t = from; t <= to; t += step) result.push_back({t, double(value(random))});
  return result;
}

}  // namespace

// Runs the layer's first pass and the brute-force reduction over the same samples, in both modes,
// and compares the two lines as text.
TEST(WaveformSampling, FullPassAgreesWithBruteForceReduction) {
  struct case_type {
    const char* name;
    std::vector<point> samples;
  };
  std::vector<case_type> cases = {
      {"dense", series(1, 0.125, 95.0625, 115.0)},
      {"one per column off the boundaries", series(2, 1.0, 95.5, 115.5)},
      {"on the boundaries", series(3, 1.0, 95.0, 109.0)},
      {"sparse", series(4, 2.5, 94.25, 120.0)},
      {"a window between two samples", {{90.0, 10.0}, {120.0, 70.0}}},
      {"flat columns", {{99.0, 5.0}, {100.5, 5.0}, {100.75, 5.0}, {103.25, 5.0}, {111.0, 5.0}}},
      {"a sample on t1", {{99.0, 1.0}, {100.0, 50.0}, {100.5, 20.0}, {101.5, 80.0}, {111.0, 3.0}}},
  };
  // The series on the boundaries stops at 109 because the reduction allows no sample on the
  // window's end at 110; this one gives it the later sample it needs.
  cases[2].samples.push_back({110.5, 40.0});
  for (interpolation_mode mode : {interpolation_mode::left, interpolation_mode::linear}) {
    for (const case_type& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == interpolation_mode::left ? " left" : " linear"));
      buffer_holder source;
      for (const point& p : c.samples) source.buffer->put(p.t, p.v);
      auto layer = make_layer(mode);
      layer->set_source(*source.buffer);
      sample(*layer);
      EXPECT_TRUE(layer->is_sampled());
      std::vector<point_data> expected = reduce(c.samples, 100.0, mode);
      // With samples at 90 and 120 just the two edges remain: the linear line from 10 to 70 passes
      // 30 at column 0 and 50 at column 10.
      if (c.samples.size() == 2) expected = {expected.front(), expected.back()};
      EXPECT_EQ(image(stored(*layer)), image(expected));
      const std::vector<point_data> points = stored(*layer);
      for (const point_data& p : points) {  // the edges add a point to their columns
        // Column 0 and the columns from 9 on are left out, as they can hold an edge point on top
        // of their own four.
        if (p.x == 0 || p.x >= 9) continue;
        EXPECT_LE(std::count_if(points.begin(), points.end(),
                                [&](const point_data& q) { return q.x == p.x; }),
                  4);
      }
    }
  }
}

// The 90 arrives before the 10, yet the 10 is stored first: inside a column the order is by value,
// not by time, between the entry at 50 and the exit at 50.
TEST(WaveformSampling, ColumnStoresItsLeastValueBeforeItsGreatest) {
  buffer_holder source;
  for (point p : std::vector<point>{{99, 50}, {103.1, 50}, {103.2, 90}, {103.3, 10},
                                    {103.4, 50}, {111, 50}}) {
    source.buffer->put(p.t, p.v);
  }
  auto layer = make_layer(interpolation_mode::left);
  layer->set_source(*source.buffer);
  sample(*layer);
  EXPECT_EQ(image(stored(*layer)), "(0 50)(3 50)(3 10)(3 90)(3 50)(10 50)");
}

// Two layers share one source: the first may reuse its points from frame to frame, the second is
// forced to start over, and after each frame their lines must match inside the box.
TEST(WaveformSampling, IncrementalPassesAgreeWithFullPasses) {
  buffer_holder source;
  std::vector<point> samples = series(7, 0.3, 90.0, 112.0);
  for (const point& p : samples) source.buffer->put(p.t, p.v);
  for (interpolation_mode mode : {interpolation_mode::left, interpolation_mode::linear}) {
    auto incremental = make_layer(mode);
    auto full = make_layer(mode);
    // Forces a full pass for the reference layer, so its line does not depend on what earlier
    // frames left in the ring.
    full->set_preferred_method(waveform_drawing_method::resample_all_and_stroke);
    incremental->set_source(*source.buffer);
    full->set_source(*source.buffer);
    sample(*incremental);
    sample(*full);
    // The window goes back to 100 for the second mode, while the samples keep those added in the
    // first. The linear round therefore starts with data well past its window.
    double t1 = 100.0;
    std::mt19937 random(11);
    for (int frame = 0; frame < 12; ++frame) {
      SCOPED_TRACE(frame);
      // New samples arrive, the window slides right by 0 .. 3 whole columns.
      double t = samples.back().t;
      // Five samples add 1.5 seconds a frame, the average of a slide by 0 to 3 columns, so the
      // window stays near the newest data without keeping step with it.
      for (int i = 0; i < 5; ++i) {
        t += 0.3;
        samples.push_back({t, double(random() % 100)});
        source.buffer->put(t, samples.back().v);
      }
      // Moving by whole seconds keeps the column boundaries on the same times, so points of
      // columns already finished still fit after the slide.
      t1 += double(random() % 4);
      for (waveform_layer* layer : {incremental.get(), full.get()}) layer->sweep(t1, t1 + 10.0);
      // Guards the purpose of the test: if the slide or the new samples had made the line invalid,
      // two full passes would be compared and the agreement would say nothing.
      EXPECT_TRUE(incremental->is_valid());
      sample(*incremental);
      sample(*full);
      // The incremental ring keeps an older point left of the box where a full pass puts
      // the left edge; inside the box both are the same.
      auto inside = [](std::vector<point_data> points) {
        points.erase(std::remove_if(points.begin(), points.end(),
                                    [](const point_data& p) { return p.x <= 0; }),
                     points.end());
        return points;
      };
      EXPECT_EQ(image(inside(stored(*incremental))), image(inside(stored(*full))));
    }
  }
}

TEST(WaveformSampling, EdgeCases) {
  // left and right switch on extrapolation beyond the first and the last sample; stored is the
  // expected line in the text form made by image.
  struct case_type {
    const char* name;
    std::vector<point> samples;
    interpolation_mode mode;
    bool left;
    bool right;
    const char* stored;
  };
  // With right extrapolation the line ends in column 9, the box's last, otherwise in column 10. A
  // point after the window keeps its own column: 120 lies 20 seconds after 100 and is stored at x
  // = 20.
  const case_type cases[] = {
      {"empty source", {}, interpolation_mode::linear, true, true, ""},
      {"single sample", {{104.5, 30}}, interpolation_mode::linear, false, false, "(4 30)"},
      {"single sample extrapolated", {{104.5, 30}}, interpolation_mode::linear, true, true,
       "(0 30)(4 30)(9 30)"},
      {"all before, right", {{90, 10}, {95, 20}}, interpolation_mode::left, false, true,
       "(0 20)(9 20)"},
      {"all before", {{90, 10}, {95, 20}}, interpolation_mode::left, false, false, ""},
      {"all after", {{120, 10}, {125, 20}}, interpolation_mode::left, false, false, ""},
      {"all after, left", {{120, 10}}, interpolation_mode::linear, true, false,
       "(0 10)(20 10)"},
      {"between, left mode", {{90, 10}, {120, 70}}, interpolation_mode::left, false, false,
       "(0 10)(10 10)"},
      {"between, linear", {{90, 10}, {120, 70}}, interpolation_mode::linear, false, false,
       "(0 30)(10 50)"},
      {"step in one column", {{99, 10}, {103.5, 60}, {111, 60}}, interpolation_mode::left,
       false, false, "(0 10)(3 10)(3 60)(10 60)"},
      // The open column ends on the newest sample, not the column's greatest.
      {"live end", {{99, 10}, {105.1, 90}, {105.2, 20}}, interpolation_mode::left, false, true,
       "(0 10)(5 10)(5 90)(5 20)(9 20)"},
  };
  for (const case_type& c : cases) {
    SCOPED_TRACE(c.name);
    buffer_holder source;
    for (const point& p : c.samples) source.buffer->put(p.t, p.v);
    auto layer = make_layer(c.mode, 100.0, c.left, c.right);
    layer->set_source(*source.buffer);
    sample(*layer);
    // Holds for the empty lines too: sampled means that the pass is done, not that it found
    // points.
    EXPECT_TRUE(layer->is_sampled());
    EXPECT_EQ(image(stored(*layer)), c.stored);
  }
}

TEST(WaveformSampling, EmptyBoxOrWindowReadsNothing) {
  buffer_holder source;
  source.buffer->put(100.5, 1.0);
  auto layer = make_layer(interpolation_mode::linear);
  layer->set_source(*source.buffer);
  // Equal x corners make a box without width. The sample at 100.5 lies inside the window, so a
  // pass that read the source could have stored it.
  layer->set({5, 0, 5, 99}, layer->get_line(), interpolation_mode::linear, false, false, 0.0);
  sample(*layer);
  // The two flags part here: the pass counts as done, so it is not asked for again, but there is
  // no line to build on.
  EXPECT_TRUE(layer->is_sampled());
  EXPECT_FALSE(layer->is_valid());
  EXPECT_TRUE(stored(*layer).empty());
}

TEST(WaveformLayer, NewLayerDefaultsAndRefusals) {
  waveform_layer layer;
  // The start lies after the end, so a new layer has an empty window until it is swept.
  EXPECT_EQ(layer.get_t1(), 1.0);
  EXPECT_EQ(layer.get_t2(), 0.0);
  EXPECT_EQ(layer.get_v1(), 0.0);
  EXPECT_EQ(layer.get_opacity(), 1.0);
  EXPECT_EQ(layer.get_interpolation_mode(), interpolation_mode::linear);
  EXPECT_TRUE(layer.is_visible());
  EXPECT_TRUE(layer.is_updated());
  const line_parameters line{1.0, black, CAIRO_LINE_CAP_BUTT};
  // Equal left and right corners are accepted; the cases below show that only a negative width is
  // refused.
  layer.set({1, 1, 1, 5}, line, interpolation_mode::linear, false, false, 0.0);
  struct case_type {
    cairo_box box;
    double width;
    const char* message;
  } cases[] = {{{2, 1, 1.5, 5}, 1.0, "Negative box width"},
               {{1, 5, 2, 4}, 1.0, "Negative box height"},
               {{1, 1, 2, 5}, -1.0, "Negative line width"}};
  for (const case_type& c : cases) {
    try {
      layer.set(c.box, {c.width, black, CAIRO_LINE_CAP_BUTT}, interpolation_mode::linear,
                false, false, 0.0);
      // Reached if set returns without throwing; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The refused boxes end at 1.5 and 2, so an x2 still at 1.0 shows that the arguments are
    // checked before the layer is changed.
    EXPECT_EQ(layer.get_box().x2, 1.0);
  }
  EXPECT_THROW(layer.set_opacity(1.5), errors::constraint_error);
  try {
    // Equal limits are refused as well as reversed ones, since a span of zero leaves nothing to
    // divide by when values become rows.
    layer.amplify(5.0, 5.0);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Lower value is greater or equal to the upper value");
  }
  try {
    layer.sweep(5.0, 5.0);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Start time is not before the end time");
  }
  // The arguments go from lower to upper, but v1 belongs to the top of the box: amplify(2, 7)
  // gives v1 = 7 and v2 = 2.
  layer.amplify(2.0, 7.0);
  EXPECT_EQ(layer.get_v1(), 7.0);
  EXPECT_EQ(layer.get_v2(), 2.0);
}

// Changes mark the layer where they can change its line: inside the window and, for a line
// that is not of steps, past its end, where the line ends at the edge on its way to the
// first point after it.
TEST(WaveformLayer, ChangesMarkTheLayerOnlyWhereTheyCanChangeItsLine) {
  buffer_holder source;
  for (double t : {99.0, 101.0, 102.0, 112.0}) source.buffer->put(t, t);
  for (interpolation_mode mode : {interpolation_mode::left, interpolation_mode::linear}) {
    auto layer = make_layer(mode);
    layer->set_source(*source.buffer);
    sample(*layer);
    // Drawing clears the updated mark, so what is_updated says later comes from the calls to
    // changed.
    layer->draw(make_context(make_image(10, 100).get()).get(), {});
    layer->changed(80.0, 99.0);  // before the window
    layer->changed(112.0, 120.0);  // past the column after the window
    // The step line ends at the value held from 102, so a change from 112 on cannot alter it. The
    // linear line is on its way from 102 to 112 when it meets the edge at 110, so it can.
    EXPECT_EQ(layer->is_updated(), mode == interpolation_mode::linear);
  }
  // Starts again with a new layer, because the linear one above has already been marked by the
  // change past its end.
  auto layer = make_layer(interpolation_mode::linear);
  layer->set_source(*source.buffer);
  sample(*layer);
  layer->draw(make_context(make_image(10, 100).get()).get(), {});
  ASSERT_TRUE(layer->is_valid());
  ASSERT_FALSE(layer->is_updated());
  layer->changed(80.0, 99.0);
  EXPECT_FALSE(layer->is_updated());
  EXPECT_TRUE(layer->is_sampled());
  layer->changed(105.0, 105.0);  // after what was sampled: appended incrementally
  EXPECT_TRUE(layer->is_updated());
  // A change after the last completed sample at 102 asks for another pass but keeps the points
  // already stored, hence not sampled yet still valid.
  EXPECT_FALSE(layer->is_sampled());
  EXPECT_TRUE(layer->is_valid());
  // The range ends exactly on t1 = 100, which is enough to throw the stored line away, so the next
  // pass has to be a full one.
  layer->changed(90.0, 100.0);  // touches t1, before the last completed sample
  EXPECT_FALSE(layer->is_valid());
}

TEST(WaveformLayer, SourceAndAdjustmentCoupling) {
  buffer_holder first;
  buffer_holder second;
  // Declared after the buffers, so the layers are destroyed first, while their sources still
  // exist.
  waveform_layer a;
  waveform_layer b;
  a.set_source();  // no source: nothing
  EXPECT_EQ(a.get_source(), nullptr);
  a.set_source(*first.buffer);
  b.set_source(*first.buffer);
  EXPECT_EQ(first.buffer->get_connected(), 2u);
  // Taking a new source also leaves the old one, so the first buffer's count drops from 2 to 1,
  // with b still connected.
  a.set_source(*second.buffer);
  EXPECT_EQ(first.buffer->get_connected(), 1u);
  // The cast brings the buffer to the base type that get_source returns, so the comparison is
  // between pointers to the same subobject.
  EXPECT_EQ(a.get_source(), static_cast<waveform_data_source*>(second.buffer));

  auto* sweeper = sweeper::gtk_waveform_sweeper_record::gtk_new();
  // Takes over the floating reference; the unref at the end of the test releases it.
  sweeper->ref_sink();
  GtkAdjustment* plain = GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(3, 3, 20, 1, 1, 5)));
  a.set_sweeper(sweeper->get_adjustment());
  // Setting the same sweeper twice must be harmless and leave it connected.
  a.set_sweeper(sweeper->get_adjustment());
  EXPECT_EQ(a.get_sweeper(), sweeper->get_adjustment());
  a.set_sweeper(plain);
  EXPECT_EQ(a.get_t1(), 1.0);  // connecting reads nothing yet
  gtk_adjustment_set_value(plain, 4.0);  // the signal sweeps the window (no widget: logged)
  (void)gtk_test_support::take_faults();
  // The window is taken from the adjustment's value and page size: 4 to 4 + 5 = 9.
  EXPECT_EQ(a.get_t1(), 4.0);
  EXPECT_EQ(a.get_t2(), 9.0);
  a.set_sweeper(nullptr);
  // After the sweeper is taken away this signal must no longer reach the layer, so the start stays
  // at 4 and does not become 6.
  gtk_adjustment_set_value(plain, 6.0);
  EXPECT_EQ(a.get_t1(), 4.0);
  g_object_unref(plain);
  sweeper->unref();
}

// Where set, amplify and set_opacity throw on bad values, the properties bend them: they are
// clamped, or the partner is moved to keep the pair in order.
TEST(WaveformLayer, PropertiesKeepTheirPartnersInOrder) {
  waveform_layer layer;
  layer.set({0, 0, 10, 10}, {1.0, black, CAIRO_LINE_CAP_BUTT}, interpolation_mode::linear,
            false, false, 0.5);
  layer.amplify(0.0, 10.0);  // v1 = 10 (top), v2 = 0
  auto set = [&](guint property, double value) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_DOUBLE);
    g_value_set_double(&v, value);
    layer.set_property_value(property, &v);
  };
  // The layer initialises the empty GValue itself; the number is copied out before the value is
  // unset.
  auto get = [&](guint property) {
    GValue v = G_VALUE_INIT;
    layer.get_property_value(property, &v);
    const double result = g_value_get_double(&v);
    g_value_unset(&v);
    return result;
  };
  EXPECT_EQ(layer.get_properties_number(), 19u);
  set(9, 0.0);  // x2 = x1 keeps x1
  EXPECT_EQ(layer.get_box().x1, 0.0);
  set(11, 0.0);  // y2 = y1 moves y1 below
  // The heights behave unlike the widths: y2 = 0 meets y1 = 0, and y1 is pushed one below it, to
  // -1, where x1 stayed put.
  EXPECT_EQ(layer.get_box().y1, -1.0);
  set(3, 2.0);
  EXPECT_EQ(layer.get_opacity(), 1.0);
  set(3, -1.0);
  EXPECT_EQ(layer.get_opacity(), 0.0);
  set(14, get(14));  // writing back v1 keeps the curve the right way up
  // v1 is the top although its number comes first; a setter taking it for the lower limit would
  // have moved v2 on this unchanged write of 10.
  EXPECT_EQ(layer.get_v1(), 10.0);
  EXPECT_EQ(layer.get_v2(), 0.0);
  set(15, 12.0);  // v2 above v1 pushes v1 up
  // 12 is above the old top of 10, so the top moves to one above the new lower value, 13.
  EXPECT_EQ(layer.get_v1(), 13.0);
  set(17, -4.0);
  // The property clamps -4 to 0, while the set operation refuses a negative width.
  EXPECT_EQ(layer.get_line().width, 0.0);
  for (guint p = 1; p <= 19; ++p) {
    GParamSpec* spec = layer.get_property_specification(p);
    EXPECT_TRUE(spec->flags & G_PARAM_READWRITE);
    // Each call hands over a reference that the caller has to drop.
    g_param_spec_unref(spec);
  }
  GParamSpec* mode = layer.get_property_specification(6);
  EXPECT_STREQ(g_type_name(G_PARAM_SPEC_VALUE_TYPE(mode)), "interpolation-mode");
  g_param_spec_unref(mode);
  EXPECT_THROW((void)layer.get_property_specification(20), errors::constraint_error);
}

// Writes a layer whose settings differ from the defaults and reads it back into the same widget,
// so a field that was skipped or read out of order shows up as a wrong value.
TEST(WaveformLayer, StreamRoundTrip) {
  shown_widget shown(100, 100);
  auto* amp = amplifier::gtk_waveform_amplifier_record::gtk_new();
  amp->ref_sink();
  // Page size 5 is chosen to differ from zero, so that the later check on the copy can show that
  // the page size does not travel through the stream.
  GtkAdjustment* plain = GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(3, 1, 20, 1, 2, 5)));
  waveform_layer* layer = waveform_layer::add_waveform(
      shown.widget(), {1, 2, 50, 60}, 2.0, GdkColor{0, 0x1000, 0x2000, 0x3000},
      CAIRO_LINE_CAP_ROUND, plain, amp->get_adjustment(), interpolation_mode::left, true, false,
      0.25, false, true);
  // Sets the limits by hand, because these numbers, not the amplifier, are what the copy must come
  // back with.
  layer->amplify(-5.0, 5.0);
  memory_stream stream;
  layer->store(stream);
  waveform_layer* copy = waveform_layer::add(shown.widget(), stream);
  EXPECT_EQ(copy->get_box().x2, 50.0);
  EXPECT_EQ(copy->get_line().width, 2.0);
  EXPECT_EQ(copy->get_line().color.blue, 0x3000);
  EXPECT_EQ(copy->get_interpolation_mode(), interpolation_mode::left);
  EXPECT_TRUE(copy->get_left_extrapolation_mode());
  EXPECT_TRUE(copy->get_widened());
  EXPECT_EQ(copy->get_opacity(), 0.25);
  EXPECT_EQ(copy->get_amplifier(), nullptr);  // a waveform amplifier is stored as v1, v2
  EXPECT_EQ(copy->get_v1(), 5.0);
  EXPECT_EQ(copy->get_v2(), -5.0);
  ASSERT_NE(copy->get_sweeper(), nullptr);  // a plain adjustment is stored as one
  // The copy has an adjustment of its own with the range restored, but its page size is 0, not the
  // original's 5.
  EXPECT_EQ(gtk_adjustment_get_upper(copy->get_sweeper()), 20.0);
  EXPECT_EQ(gtk_adjustment_get_page_size(copy->get_sweeper()), 0.0);
  g_object_unref(plain);
  amp->unref();
  (void)gtk_test_support::take_faults();
}

TEST(WaveformLayer, PointQueries) {
  buffer_holder source;
  for (point p : std::vector<point>{{102, 10}, {104, 30}, {106, 30}}) {
    source.buffer->put(p.t, p.v);
  }
  auto layer = make_layer(interpolation_mode::linear);
  // Starts as true, so that the false checked below must have been written by the call.
  bool got_it = true;
  y_axis v = 0.0;
  layer->get(3.0, v, got_it);
  EXPECT_FALSE(got_it);
  // The short form has no flag to report a missing value, so it throws end_error where the long
  // form sets got_it to false.
  EXPECT_THROW((void)layer->get(3.0), errors::end_error);
  layer->set_source(*source.buffer);
  EXPECT_EQ(layer->get_t(0.0), 100.0);
  EXPECT_EQ(layer->get_x(100.0), 0.0);
  EXPECT_EQ(layer->get_x(110.0), 10.0);  // box.x2 + 1
  // The top of the box shows the greatest value, so v falls as y grows: row 0 is 100 and row 99 is
  // 0.
  EXPECT_EQ(layer->get_v(0.0), 100.0);
  EXPECT_EQ(layer->get_v(99.0), 0.0);
  // get_y spreads the values over 100 rows, from 99 down to -1, where get_v uses 99 rows. A round
  // trip through the two does not return the value it started from.
  EXPECT_EQ(layer->get_y(100.0), -1.0);  // not the inverse of get_v
  EXPECT_EQ(layer->get_y(0.0), 99.0);
  // Column 3 is the time 103, halfway between 10 at 102 and 30 at 104.
  EXPECT_EQ(layer->get(3.0), 20.0);
  EXPECT_EQ(layer->get(4.0), 30.0);  // on a sample
  // 106 has no later sample, but a query exactly on the last one needs none.
  EXPECT_EQ(layer->get(6.0), 30.0);  // on the last sample
  // 107 lies after the last sample, so without right extrapolation there is no value.
  layer->get(7.0, v, got_it);
  EXPECT_FALSE(got_it);
  // The first flag is the left side and the second the right. Each is tested alone, so a mix-up of
  // the two would show: column 7 gets the last value, 30, while column 1 stays without one.
  layer->set_extrapolation_mode(false, true);
  EXPECT_EQ(layer->get(7.0), 30.0);
  layer->get(1.0, v, got_it);
  EXPECT_FALSE(got_it);
  layer->set_extrapolation_mode(true, false);
  EXPECT_EQ(layer->get(1.0), 10.0);
  layer->get(7.0, v, got_it);
  EXPECT_FALSE(got_it);
  layer->set_interpolation_mode(interpolation_mode::left);
  // The same query that gave 20 on the linear line now gives 10, the value held since 102.
  EXPECT_EQ(layer->get(3.0), 10.0);
  x_axis t = 0.0;
  layer->get_point(3.5, t, v);
  EXPECT_EQ(t, 103.5);
}

// Draws one level line at three opacities and compares it with the same shapes made by plain cairo
// calls. Opacity 0 gives the line alone, 1 the filled area alone, and 0.25 both.
TEST(WaveformPictures, LineOnPixelCentresAndFills) {
  buffer_holder source;
  for (point p : std::vector<point>{{90, 50}, {120, 50}}) source.buffer->put(p.t, p.v);
  struct case_type {
    double opacity;
    double fill_alpha;  // of the area under the line
  } cases[] = {{0.0, 0.0}, {1.0, 1.0}, {0.25, 0.25}};
  for (const case_type& c : cases) {
    SCOPED_TRACE(c.opacity);
    auto layer = make_layer(interpolation_mode::linear);
    layer->set({0, 0, 9, 99}, {1.0, black, CAIRO_LINE_CAP_BUTT}, interpolation_mode::linear,
               false, false, c.opacity);
    layer->set_source(*source.buffer);
    sample(*layer);
    // The picture is larger than the box on the right and below, so paint that leaves the box
    // shows up as a difference.
    auto actual = make_image(12, 110);
    layer->draw(make_context(actual.get()).get(), {});
    auto expected = make_image(12, 110);
    {
      auto cr = make_context(expected.get());
      cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
      // Gives 49.5, halfway down the 99 rows.
      const double row = 99.0 - 0.5 * 99.0;  // the value 50 on rows 0 (100) .. 99 (0)
      if (c.fill_alpha > 0.0) {
        // The area reaches from the line down to the lower edge of the box and is 9 wide, the
        // distance between corners 0 and 9.
        cairo_rectangle(cr.get(), 0, row, 9, 99 - row);
        cairo_set_source_rgba(cr.get(), 0, 0, 0, c.fill_alpha);
        cairo_fill(cr.get());
      }
      if (c.opacity < 1.0) {
        // The half pixel puts a one-pixel line on pixel centres. It applies at opacity 0 alone;
        // beside a fill the line keeps the coordinates of the filled area's edge.
        const double offset = c.opacity == 0.0 ? 0.5 : 0.0;
        cairo_move_to(cr.get(), 0 + offset, row + offset);
        cairo_line_to(cr.get(), 10 + offset, row + offset);
        cairo_set_line_width(cr.get(), 1.0);
        cairo_rectangle(cr.get(), 0, 0, 9, 99);
        cairo_save(cr.get());
        cairo_new_path(cr.get());
        cairo_rectangle(cr.get(), 0, 0, 9, 99);
        // The line is drawn on to x = 10, and the clip cuts it at the box. The surrounding save
        // and restore keep the clip to this stroke.
        cairo_clip(cr.get());
        cairo_move_to(cr.get(), 0 + offset, row + offset);
        cairo_line_to(cr.get(), 10 + offset, row + offset);
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_stroke(cr.get());
        cairo_restore(cr.get());
      }
    }
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "waveform_fill_" + std::to_string(c.opacity),
                                              {2, 0}));
  }
}

TEST(WaveformPictures, AutoScalingAmplifierFollowsTheDataInAWidget) {
  shown_widget shown(120, 100);
  buffer_holder source;
  // Within the window from 100 to 110 the line starts near 333, peaks at 400 in 105 and ends near
  // 367, so the amplifier has to leave its initial range to show it.
  for (point p : std::vector<point>{{90, 200}, {105, 400}, {120, 300}}) {
    source.buffer->put(p.t, p.v);
  }
  auto* amp = amplifier::gtk_waveform_amplifier_record::gtk_new();
  amp->ref_sink();
  amp->set_raster_scaling(false);
  waveform_layer* layer = waveform_layer::add_waveform(
      shown.widget(), {0, 0, 99, 99}, 1.0, black, CAIRO_LINE_CAP_BUTT, nullptr,
      amp->get_adjustment(), interpolation_mode::linear, false, false, 0.0, false, false);
  layer->sweep(100.0, 110.0);
  layer->set_source(*source.buffer);
  auto image = make_image(120, 100);
  // The layer samples and reports its range during this refresh, after it has read its own limits,
  // so the amplifier is ahead of the layer until the second refresh.
  shown.widget().refresh(make_context(image.get()).get());
  // The sampled range 200 + 100/3 .. 400 reaches the amplifier; the next read applies it.
  EXPECT_GT(amp->get_value(), 150.0);
  EXPECT_LT(amp->get_value() + amp->get_page_size(), 500.0);
  shown.widget().refresh(make_context(image.get()).get());
  // The top of the curve is the adjustment's value plus its page, the upper end of the visible
  // span.
  EXPECT_EQ(layer->get_v1(), amp->get_value() + amp->get_page_size());
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  amp->unref();
}

TEST(WaveformPictures, SweeperFollowsTheDrawingTime) {
  shown_widget shown(120, 100);
  auto* sweeper = sweeper::gtk_waveform_sweeper_record::gtk_new();
  sweeper->ref_sink();
  buffer_holder source;
  waveform_layer* layer = waveform_layer::add_waveform(
      shown.widget(), {0, 0, 99, 99}, 1.0, black, CAIRO_LINE_CAP_BUTT,
      sweeper->get_adjustment(), nullptr, interpolation_mode::linear, false, false, 0.0, false,
      false);
  layer->set_source(*source.buffer);
  auto image = make_image(120, 100);
  // Lets real time pass before the refresh, so the drawing time lies past the moment the sweeper
  // was made.
  gtk_test_support::pump_for(std::chrono::milliseconds(30));
  shown.widget().refresh(make_context(image.get()).get());
  const double drawn = to_double(shown.widget().get_drawing_time());
  // The sweeper takes its upper end from the time of the frame, not from a clock read of its own,
  // so the two agree to a microsecond.
  EXPECT_NEAR(gtk_adjustment_get_upper(sweeper->get_adjustment()), drawn, 1e-6);
  // Sampling snaps the window to its column grid (0.2 s a column here).
  EXPECT_NEAR(layer->get_t2(), drawn, 0.2);
  // Snapping shifts both ends together, so the span keeps its 20 seconds; over 100 columns that is
  // the 0.2 of the tolerance above.
  EXPECT_NEAR(layer->get_t2() - layer->get_t1(), 20.0, 1e-6);
  EXPECT_FALSE(sweeper->is_active());
  sweeper->set_frozen(true);
  // Noted after freezing and before more time passes; the frame 30 ms later must leave the end
  // exactly here, hence the comparison without a tolerance.
  const double frozen_end = layer->get_t2();
  gtk_test_support::pump_for(std::chrono::milliseconds(30));
  shown.widget().refresh(make_context(image.get()).get());
  EXPECT_EQ(layer->get_t2(), frozen_end);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  sweeper->unref();
}

// Decimal time steps are not exact in binary: samples 1 ms apart (t = i * 0.001) in a window
// of 100 s over 1000 columns still give every column at most four points, columns left to
// right, and the line reaches the left edge.
TEST(WaveformSampling, DecimalTimeStepsKeepFourPointsAColumn) {
  for (interpolation_mode mode : {interpolation_mode::left, interpolation_mode::linear}) {
    SCOPED_TRACE(mode == interpolation_mode::left ? "left" : "linear");
    // Room for the full 110,000 samples; the default of 1000 would hold just one second of this
    // series.
    buffer_holder source(120'000);
    for (int i = 0; i < 110'000; ++i) {
      // The time is a product, not a running sum, so rounding errors do not build up. As 37 and
      // 101 share no factor, the values run through 0 to 100 in a scattered order, which gives the
      // columns of about 100 samples wide extremes.
      source.buffer->put(i * 0.001, double((i * 37) % 101));
    }
    auto layer = std::make_unique<waveform_layer>();
    layer->set({0, 0, 999, 99}, {1.0, black, CAIRO_LINE_CAP_BUTT}, mode, false, false, 0.0);
    // Samples run from 0 to just under 110, so the window has data before and after it, and no
    // extrapolation is needed at its edges.
    layer->sweep(5.0, 105.0);
    layer->amplify(0.0, 100.0);
    layer->set_source(*source.buffer);
    layer->prepare(nullptr, area_type{0, 0, 1000, 100});
    ASSERT_TRUE(layer->is_sampled());
    const std::vector<point_data> points = stored(*layer);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().x, 0);
    int column = points.front().x;
    int in_column = 0;
    for (const point_data& p : points) {
      // The count below relies on this order: with columns going from left to right, the points of
      // one column stand next to each other, so a change of x means that a new column has begun.
      ASSERT_GE(p.x, column);
      in_column = p.x == column ? in_column + 1 : 1;
      column = p.x;
      // The first and last columns are left out, because the line's edges can add a point there.
      if (p.x > 0 && p.x < 999) {
        EXPECT_LE(in_column, 4) << "column " << p.x;
      }
    }
  }
}

// The line through a curve's points leaves out those inside a level or upright run; what it
// strokes and fills is the same, pixel for pixel, as the line through every point. Random
// curves of held readings, columns and slopes, stroked and filled as curves are drawn.
TEST(WaveformPictures, ALineWithoutThePointsInsideStraightRunsDrawsTheSame) {
  std::mt19937 random(20261219);
  // Four of the levels lie on pixel centres; 17.25 does not, so rows that need rounding are
  // covered too.
  const double levels[] = {10.5, 20.5, 30.5, 17.25, 44.5};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<double, double>> points;
    double x = 0.5 + double(random() % 5);
    // Starts at one point, so the shortest curve is covered, where there is no run to shorten.
    const int count = 1 + int(random() % 40);
    for (int i = 0; i < count; ++i) {
      // About half of the draws choose between the first two levels only, which makes neighbours
      // of equal height, and so level runs, frequent.
      points.emplace_back(x, levels[random() % (random() % 2 == 0 ? 2 : 5)]);
      x += double(random() % 4);  // a step of 0 is a column's next point
    }
    const double width = 1.0 + double(random() % 3);
    const cairo_line_cap_t cap = std::array{CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND,
                                            CAIRO_LINE_CAP_SQUARE}[random() % 3];
    const bool filled = random() % 4 == 0;
    // Both pictures go through this one function and differ in how the path is traced;
    // antialiasing is off, so pixels are either painted or not.
    const auto draw = [&](bool every_point) {
      auto image = make_image(180, 60);
      cairo_t* context = cairo_create(image.get());
      cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
      cairo_new_path(context);
      const auto at = [&](std::uint32_t i) { return points[i]; };
      if (every_point) {
        for (std::uint32_t i = 0; i < points.size(); ++i) {
          if (i == 0) {
            cairo_move_to(context, points[i].first, points[i].second);
          } else {
            cairo_line_to(context, points[i].first, points[i].second);
          }
        }
      } else {
        // Builds the path from the number of points and a function giving the point at an index.
        // It leaves the path open and unpainted, so the fill below can go on from the last point.
        gtk::layered::waveform::trace_polyline(context, std::uint32_t(points.size()), at);
      }
      cairo_set_source_rgb(context, 1.0, 0.0, 0.0);
      if (filled) {
        // Closes the curve along row 55, below the lowest level at 44.5 and still inside the
        // picture of 60 rows.
        cairo_line_to(context, points.back().first, 55.0);
        cairo_line_to(context, points.front().first, 55.0);
        cairo_close_path(context);
        cairo_fill(context);
      } else {
        cairo_set_line_width(context, width);
        cairo_set_line_cap(context, cap);
        cairo_stroke(context);
      }
      cairo_destroy(context);
      return image;
    };
    const auto full = draw(true);
    const auto traced = draw(false);
    // Stops at the first round that differs, and the message names what is needed to rebuild that
    // curve's case: round, number of points, width, cap and whether it was filled.
    ASSERT_TRUE(picture_compare::same_picture(traced.get(), full.get(), "straight runs"))
        << "round " << round << ", " << points.size() << " points, width " << width << ", cap "
        << int(cap) << (filled ? ", filled" : "");
  }
}

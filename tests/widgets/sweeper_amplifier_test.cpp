// The time and value axes of waveform layers: the sweeper following the drawing time,
// freezing and window spans; the amplifier fitting its page to reported values, with and
// without the raster, and the signal counts of both.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "gtk/layered/waveform.hpp"
#include "gtk/layered/waveform/amplifier.hpp"
#include "gtk/layered/waveform/sweeper.hpp"
#include "textora/errors.hpp"

using namespace gtk::layered::waveform;
using amplifier::gtk_waveform_amplifier_record;
using sweeper::gtk_waveform_sweeper_record;
using namespace std::chrono_literals;

namespace {

// Exercises the two adjustments behind a waveform: the sweeper, whose page is a window of time,
// and the amplifier, whose page is fitted around reported values. A holder owns one reference to a
// record for the length of a case, and the state is read both from the record and from its plain
// GtkAdjustment. Handlers count signals, to show that a setting which changes nothing stays
// silent. Reports to the amplifier need a layer, and the cases share one static layer whose box is
// set anew for the height wanted.
template <class Record>
struct holder {
  holder() : record(Record::gtk_new()) { record->ref_sink(); }
  ~holder() { record->unref(); }
  Record* operator->() const { return record; }
  GtkAdjustment* adjustment() const { return record->get_adjustment(); }
  Record* record;
};

// The handler keeps the address of the counter, so the counter must stay valid while the signal
// can fire. The data is expected as the second argument, which fits signals that carry no
// arguments of their own.
int connect_count(gpointer object, const char* signal, int& counter) {
  return int(g_signal_connect(object, signal, G_CALLBACK(+[](GObject*, gpointer data) {
                                ++*static_cast<int*>(data);
                              }),
                              &counter));
}

// A layer with a box of the given height, to report ranges with.
waveform_layer& layer_of_height(double height) {
  // One layer serves all callers, so a later call changes the height behind a reference obtained
  // earlier.
  static waveform_layer layer;
  layer.set({0, 0, 100, height}, {1.0, {}, CAIRO_LINE_CAP_BUTT}, gtk::layered::interpolation_mode::linear,
            false, false, 0.0);
  return layer;
}

}  // namespace

TEST(WaveformSweeper, NewSweeperShowsTheLastTwentySeconds) {
  // The clock is read before and after the construction, and the right edge must lie between the
  // two readings.
  const double before = to_double(real_clock::now());
  holder<gtk_waveform_sweeper_record> s;
  const double after = to_double(real_clock::now());
  EXPECT_EQ(g_type_name(G_OBJECT_TYPE(s.adjustment())), std::string("GtkLayeredWaveformSweeper"));
  const double to = to_double(s->get_to());
  EXPECT_GE(to, before - 1e-6);
  EXPECT_LE(to, after + 1e-6);
  EXPECT_NEAR(to_double(s->get_from()), to - 20.0, 1e-6);
  EXPECT_NEAR(to_double(s->get_time()), to, 1e-6);
  EXPECT_EQ(s->get_offset(), 0ns);
  EXPECT_EQ(s->get_page_span(), 20s);
  EXPECT_FALSE(s->is_active());
  EXPECT_FALSE(s->get_frozen());
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(s.adjustment()), 2.0);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_increment(s.adjustment()), 20.0 / 3);
  EXPECT_EQ(as_sweeper(s.adjustment()), static_cast<waveform_sweeper*>(s.record));
  EXPECT_EQ(as_amplifier(s.adjustment()), nullptr);
}

TEST(WaveformSweeper, CurrentTimeMovesTheWindowUnlessFrozen) {
  holder<gtk_waveform_sweeper_record> s;
  const auto to = s->get_to();
  s->set_current_time(to + 5s, true);
  EXPECT_NEAR(to_double(s->get_to()), to_double(to) + 5.0, 1e-6);
  EXPECT_NEAR(to_double(s->get_time()), to_double(to) + 5.0, 1e-6);
  EXPECT_EQ(s->get_offset(), 0ns);

  int freezing = 0;
  connect_count(s.record->get_object(), "freezing-changed", freezing);
  s->set_frozen(false);
  EXPECT_EQ(freezing, 0);
  s->set_frozen(true);
  EXPECT_EQ(freezing, 1);
  // While frozen, the window stays at to + 5 s and the range alone grows to to + 10 s, so the
  // offset becomes 5 s, or 5e9 ns.
  s->set_current_time(to + 10s, true);
  EXPECT_NEAR(to_double(s->get_to()), to_double(to) + 10.0, 1e-6);
  EXPECT_NEAR(to_double(s->get_time()), to_double(to) + 5.0, 1e-6);
  EXPECT_NEAR(double(s->get_offset().count()), 5e9, 1e3);

  const auto from = s->get_from();
  s->set_current_time(from - 3s, false);  // before the range: lower follows
  EXPECT_NEAR(to_double(s->get_from()), to_double(from) - 3.0, 1e-6);
  const double upper = gtk_adjustment_get_upper(s.adjustment());
  s->set_current_time(from + 1s, true);  // inside: nothing changes
  EXPECT_EQ(gtk_adjustment_get_upper(s.adjustment()), upper);
}

TEST(WaveformSweeper, HandlersSeeTheSweeperActive) {
  holder<gtk_waveform_sweeper_record> s;
  struct seen_type {
    gtk_waveform_sweeper_record* sweeper;
    int active = 0;
    int calls = 0;
  } seen{s.record};
  g_signal_connect(s.adjustment(), "value-changed", G_CALLBACK(+[](GtkAdjustment*, gpointer d) {
                     auto* seen = static_cast<seen_type*>(d);
                     ++seen->calls;
                     if (seen->sweeper->is_active()) ++seen->active;
                   }),
                   &seen);
  s->set_current_time(s->get_to() + 1s, true);
  // At least one call is required, or the comparison below would hold with no handler run at all.
  EXPECT_GE(seen.calls, 1);
  EXPECT_EQ(seen.active, seen.calls);
  EXPECT_FALSE(s->is_active());
}

TEST(WaveformSweeper, PageSpanKeepsTheRightEdgeAndIsClamped) {
  holder<gtk_waveform_sweeper_record> s;
  const double edge = to_double(s->get_time());
  struct case_type {
    std::chrono::nanoseconds span;
    double page;
  } cases[] = {{5ns, 1.0e-8}, {10s, 10.0}, {std::chrono::nanoseconds::max(), 1844674407.3709552}};
  // 5 ns is raised to a page of 1e-8 s, and the largest nanosecond count, about 9.22e9 s, is
  // lowered to about 1.84e9 s. The cases run on the same sweeper, so the right edge must survive
  // both shrinking and growing.
  for (const case_type& c : cases) {
    s->set_page_span(c.span);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_size(s.adjustment()), c.page);
    EXPECT_NEAR(to_double(s->get_time()), edge, 1e-6 * std::max(1.0, std::fabs(edge)));
  }
}

TEST(WaveformSweeper, SetTimeStaysInTheRange) {
  holder<gtk_waveform_sweeper_record> s;
  gtk_adjustment_configure(s.adjustment(), 50.0, 0.0, 100.0, 1.0, 1.0, 10.0);
  // set_time gives the right edge, so the value is the time less the page of 10, held between 0
  // and 90: 200 gives 90, 5 would give -5 and becomes 0, 40 gives 30.
  s->set_time(200.0);
  EXPECT_EQ(gtk_adjustment_get_value(s.adjustment()), 90.0);
  s->set_time(5.0);
  EXPECT_EQ(gtk_adjustment_get_value(s.adjustment()), 0.0);
  s->set_time(40.0);
  EXPECT_EQ(gtk_adjustment_get_value(s.adjustment()), 30.0);
}

TEST(WaveformTimeAxis, EpochConversions) {
  EXPECT_EQ(to_double(get_epoch()), 0.0);
  EXPECT_EQ(to_time(0.0), get_epoch());
  EXPECT_EQ(to_calendar_time(0.0), get_calendar_epoch());
  // 1e10 seconds exceeds the 9.22e9 that a signed 64-bit count of nanoseconds can hold, and the
  // conversion throws instead of wrapping.
  EXPECT_THROW((void)to_time(1e10), errors::constraint_error);
  // The same moment read on both clocks lands at the same place on the axis.
  EXPECT_NEAR(to_double(real_clock::now()), to_double(calendar_clock::now()), 0.05);
}

TEST(WaveformAmplifier, NewAmplifier) {
  holder<gtk_waveform_amplifier_record> a;
  EXPECT_EQ(g_type_name(G_OBJECT_TYPE(a.adjustment())),
            std::string("GtkLayeredWaveformAmplifier"));
  EXPECT_EQ(a->get_value(), 0.0);
  EXPECT_EQ(a->get_page_size(), 1.0);
  EXPECT_EQ(a->get_lower(), 0.0);
  EXPECT_EQ(a->get_upper(), 1.0);
  EXPECT_TRUE(a->get_auto_scaling());
  EXPECT_TRUE(a->get_raster_scaling());
  EXPECT_EQ(a->get_scaling(), 0.2);
  EXPECT_EQ(a->get_tick_length(), 50);
  EXPECT_THROW(a->set_scaling(10.5), errors::constraint_error);
  EXPECT_THROW(a->set_tick_length(0), errors::constraint_error);
  EXPECT_EQ(a->get_scaling(), 0.2);
}

TEST(WaveformAmplifier, ReportsWithoutRaster) {
  holder<gtk_waveform_amplifier_record> a;
  a->set_raster_scaling(false);
  waveform_layer& layer = layer_of_height(300);
  a->add_range(layer, 0, 1, 10.0, 20.0);
  // The margin is the scaling 0.2 times the span 10, so the page is 8 to 22. The increments are
  // 0.2 and 0.8 of its size 14.
  EXPECT_EQ(a->get_value(), 8.0);
  EXPECT_EQ(a->get_page_size(), 14.0);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(a.adjustment()), 2.8);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_increment(a.adjustment()), 11.2);
  EXPECT_EQ(a->get_lower(), 0.0);
  EXPECT_EQ(a->get_upper(), 22.0);
  // Inside the page with less than a margin of room: nothing changes, reports stay pending.
  a->add_range(layer, 0, 1, 10.0, 20.0);
  EXPECT_EQ(a->get_value(), 8.0);
  EXPECT_TRUE(a->is_setting());
  // The union 10 .. 30 overflows the top; the bottom keeps its room (8 + 4 >= 10).
  a->add_range(layer, 0, 1, 12.0, 30.0);
  EXPECT_EQ(a->get_value(), 8.0);
  // The span 20 makes the margin 4, so the top is 34. Once the page has changed, is_setting turns
  // false again.
  EXPECT_DOUBLE_EQ(a->get_value() + a->get_page_size(), 34.0);
  EXPECT_FALSE(a->is_setting());
  // A flat line gives a page of size zero.
  holder<gtk_waveform_amplifier_record> flat;
  flat->set_raster_scaling(false);
  flat->add_range(layer, 0, 1, 5.0, 5.0);
  EXPECT_EQ(flat->get_page_size(), 0.0);
  EXPECT_EQ(flat->get_value(), 5.0);
}

TEST(WaveformAmplifier, UnionOfTwoLayersAndAutoScalingOff) {
  holder<gtk_waveform_amplifier_record> a;
  a->set_raster_scaling(false);
  a->set_auto_scaling(false);
  waveform_layer& layer = layer_of_height(300);
  a->add_range(layer, 0, 1, 0.0, 5.0);
  a->add_range(layer, 0, 1, 10.0, 15.0);
  EXPECT_EQ(a->get_value(), 0.0);
  EXPECT_EQ(a->get_page_size(), 1.0);
  a->set_auto_scaling(true);  // the union 0 .. 15 with margins of 3 where needed
  // Reports gathered while scaling was off are applied now. The bottom stays at 0 by the same rule
  // as in the case above, and the top is 15 + 3.
  EXPECT_DOUBLE_EQ(a->get_value(), 0.0);
  EXPECT_DOUBLE_EQ(a->get_page_size(), 18.0);
}

TEST(WaveformAmplifier, RasterPutsThePageEndsOnMultiplesOfTheStep) {
  holder<gtk_waveform_amplifier_record> a;
  waveform_layer& layer = layer_of_height(300);
  a->add_range(layer, 0, 1, 5.0, 5.0);  // a flat line
  const double start = a->get_value();
  const double end = start + a->get_page_size();
  EXPECT_GT(end, start);
  EXPECT_EQ(a->get_tick_count(), 6);
  const double minor = rasters::create(start, end, 6).minor;
  // std::remainder gives the signed distance to the nearest multiple, so it is near zero from
  // either side, where fmod could come out close to minor.
  EXPECT_NEAR(std::remainder(start, minor), 0.0, 1e-9);
  EXPECT_NEAR(std::remainder(end, minor), 0.0, 1e-9);
  EXPECT_LE(start, 5.0 - minor);
  EXPECT_GE(end, 5.0 + minor);

  waveform_layer& small = layer_of_height(10);
  // A height of 300 at the tick length of 50 gave six ticks; 10 is less than one tick length, and
  // the count is still 1. The name layer now refers to this lower box too.
  a->add_range(small, 0, 1, 0.0, 1.0);
  EXPECT_EQ(a->get_tick_count(), 1);
}

TEST(WaveformAmplifier, HugeAndNonFiniteReportsEnd) {
  holder<gtk_waveform_amplifier_record> a;
  waveform_layer& layer = layer_of_height(300);
  a->add_range(layer, 0, 1, NAN, INFINITY);
  EXPECT_FALSE(a->is_setting());
  // Near 1e300 neighbouring doubles lie about 1.5e284 apart, so adding an ordinary step changes
  // nothing. What counts here is that get_value returns.
  a->add_range(layer, 0, 1, 1e300, 1e300);
  (void)a->get_value();  // ends
  a->add_range(layer, 0, 1, -1e307, 1e307);
  (void)a->get_value();
  EXPECT_TRUE(std::isfinite(a->get_page_size()));
}

TEST(WaveformAmplifier, SignalsOnlyOnChange) {
  holder<gtk_waveform_amplifier_record> a;
  int autoscaling = 0;
  int raster = 0;
  connect_count(a.record->get_object(), "autoscaling-changed", autoscaling);
  connect_count(a.record->get_object(), "raster-mode-changed", raster);
  a->set_auto_scaling(true);
  a->set_raster_scaling(true);
  EXPECT_EQ(autoscaling + raster, 0);
  a->set_auto_scaling(false);
  a->set_raster_scaling(false);
  // The second call with false is no change, hence one signal.
  a->set_raster_scaling(false);
  EXPECT_EQ(autoscaling, 1);
  EXPECT_EQ(raster, 1);
}

// The refresh engine: periods and their timeouts, registration through weak references,
// and the walk that drops destroyed widgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "gtk/layered/rectangle.hpp"
#include "gtk/layered/refresh_engine.hpp"
#include "gtk/layered/waveform.hpp"
#include "gtk/layered/waveform/ring_data_buffer.hpp"
#include "gtk/layered/waveform/sweeper.hpp"
#include "gtk_test_support.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using refresh_engine::layered_refresh_engine;
using namespace std::chrono_literals;

namespace {

// The widgets the ring holds, from its head.
std::vector<GtkWidget*> ring(const layered_refresh_engine& engine) {
  std::vector<GtkWidget*> widgets;
  const auto* head = engine.get_list();
  if (head == nullptr) return widgets;
  const auto* element = head;
  do {
    widgets.push_back(element->widget.get());
    element = element->next;
  } while (element != head);
  return widgets;
}

// Counts the draws of a widget shown in an offscreen window, through a layer of it: a live
// one, whose picture changes at every refresh, unless `live` is false.
struct counted_widget {
  explicit counted_widget(bool live = true) : shown(20, 20) {
    spy = widget_fixtures::spy_layer::add_spy(shown.widget(), "spy", journal);
    spy->live = live;
  }
  [[nodiscard]] int draws() const {
    return static_cast<int>(std::count(journal.begin(), journal.end(), "draw spy"));
  }
  std::vector<std::string> journal;
  widget_fixtures::shown_widget shown;
  widget_fixtures::spy_layer* spy = nullptr;
};

}  // namespace

namespace {

// Sets the period with the main context's clock fresh (GLib keeps the time of the last
// iteration for new timeouts).
void set_fresh(layered_refresh_engine& engine, layered_refresh_engine::duration period) {
  g_main_context_iteration(nullptr, FALSE);
  engine.set_period(period);
}

// How far ahead the engine's timeout is due, in microseconds.
gint64 due_in(const layered_refresh_engine& engine) {
  GSource* source = g_main_context_find_source_by_id(nullptr, engine.get_timer());
  if (source == nullptr) return -1;
  return g_source_get_ready_time(source) - g_get_monotonic_time();
}

}  // namespace

TEST(RefreshEngine, PeriodsBecomeMillisecondTimeouts) {
  layered_refresh_engine engine;
  EXPECT_EQ(engine.get_period(), layered_refresh_engine::duration::max());
  EXPECT_EQ(engine.get_timer(), 0u);
  set_fresh(engine, 20ms);
  const guint first = engine.get_timer();
  EXPECT_NE(first, 0u);
  EXPECT_GT(due_in(engine), 19'000);
  EXPECT_LE(due_in(engine), 20'000);
  engine.set_period(20ms);  // the same period: the timeout stays
  EXPECT_EQ(engine.get_timer(), first);
  set_fresh(engine, 1500us);  // rounded half away from zero: 2 ms
  EXPECT_NE(engine.get_timer(), first);
  EXPECT_GT(due_in(engine), 1'000);
  EXPECT_LE(due_in(engine), 2'000);
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, first), nullptr);
  set_fresh(engine, 400us);  // under a millisecond: runs every millisecond, never busy
  EXPECT_EQ(engine.get_period(), 400us);
  EXPECT_GT(due_in(engine), 0);
  EXPECT_LE(due_in(engine), 1'000);
  const guint kept = engine.get_timer();
  EXPECT_THROW(engine.set_period(std::chrono::hours(24 * 60)), errors::constraint_error);
  EXPECT_THROW(engine.set_period(-1ms), errors::constraint_error);
  EXPECT_EQ(engine.get_timer(), kept);
  EXPECT_EQ(engine.get_period(), 400us);
  { layered_refresh_engine never_started; }  // nothing to remove
}

TEST(RefreshEngine, TheTimerQueuesRedrawsOfLiveWidgets) {
  counted_widget a;
  counted_widget b;
  gtk_test_support::pump_for(50ms);
  layered_refresh_engine engine;
  engine.add(a.shown.widget());
  engine.add(b.shown.widget());
  engine.add(a.shown.widget());  // once only
  EXPECT_EQ(ring(engine), (std::vector<GtkWidget*>{a.shown.gtk_widget(), b.shown.gtk_widget()}));
  const int a_before = a.draws();
  const int b_before = b.draws();
  engine.set_period(10ms);
  EXPECT_TRUE(gtk_test_support::wait_until(
      [&] { return a.draws() >= a_before + 3 && b.draws() >= b_before + 3; }));
  engine.delete_(a.shown.widget());
  EXPECT_EQ(ring(engine), (std::vector<GtkWidget*>{b.shown.gtk_widget()}));
  engine.delete_(a.shown.widget());  // not registered: nothing
  engine.delete_(b.shown.widget());
  EXPECT_EQ(engine.get_list(), nullptr);
}

namespace {

// An engine that counts its ticks.
class counting_engine : public layered_refresh_engine {
public:
  int ticks = 0;
  void refresh() override {
    ++ticks;
    layered_refresh_engine::refresh();
  }
};

}  // namespace

TEST(RefreshEngine, TicksOnlyWhileAWidgetIsMapped) {
  counted_widget a;
  counted_widget b;
  gtk_test_support::pump_for(50ms);
  counting_engine engine;
  engine.add(a.shown.widget());
  engine.add(b.shown.widget());
  gtk_widget_hide(a.shown.gtk_widget());
  gtk_widget_hide(b.shown.gtk_widget());
  engine.set_period(1ms);
  // The first tick finds nothing mapped and ends the timeout: no more ticks, however long.
  ASSERT_TRUE(gtk_test_support::wait_until([&] { return engine.get_timer() == 0; }));
  const int asleep = engine.ticks;
  EXPECT_EQ(asleep, 1);
  gtk_test_support::pump_for(50ms);
  EXPECT_EQ(engine.ticks, asleep);
  // A widget mapped wakes it, and its redraws come at the period again.
  gtk_widget_show(b.shown.gtk_widget());
  EXPECT_NE(engine.get_timer(), 0u);
  const int b_before = b.draws();
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return b.draws() >= b_before + 3; }));
  EXPECT_GT(engine.ticks, asleep);
  // Unregistered, a widget wakes it no more.
  gtk_widget_hide(b.shown.gtk_widget());
  ASSERT_TRUE(gtk_test_support::wait_until([&] { return engine.get_timer() == 0; }));
  engine.delete_(b.shown.widget());
  gtk_widget_show(b.shown.gtk_widget());
  EXPECT_EQ(engine.get_timer(), 0u);
  gtk_widget_show(a.shown.gtk_widget());
  EXPECT_NE(engine.get_timer(), 0u);
}

TEST(RefreshEngine, DestroyedWidgetsDropOut) {
  layered_refresh_engine engine;
  auto first = std::make_unique<counted_widget>();
  counted_widget second;
  counted_widget third;
  engine.add(first->shown.widget());
  engine.add(second.shown.widget());
  engine.add(third.shown.widget());
  first.reset();  // the head is destroyed
  engine.refresh();
  EXPECT_EQ(ring(engine),
            (std::vector<GtkWidget*>{second.shown.gtk_widget(), third.shown.gtk_widget()}));

  layered_refresh_engine lonely;
  {
    counted_widget gone;
    counted_widget also_gone;
    lonely.add(gone.shown.widget());
    lonely.add(also_gone.shown.widget());
  }
  lonely.refresh();
  EXPECT_EQ(lonely.get_list(), nullptr);
  lonely.refresh();  // an empty list: nothing
  EXPECT_FALSE(lonely.is_active());
}

namespace {

// An engine whose overriding refresh calls add and delete while the walk's flag is set.
class meddling_engine : public layered_refresh_engine {
public:
  gtk_layered_record* other = nullptr;
  std::vector<std::string> refusals;
  void refresh() override {
    active_ = true;
    for (const bool adding : {true, false}) {
      try {
        if (adding) {
          add(*other);
        } else {
          delete_(*other);
        }
      } catch (const errors::use_error& e) {
        refusals.emplace_back(e.what());
      }
    }
    active_ = false;
  }
};

}  // namespace

TEST(RefreshEngine, TheListCannotChangeDuringAWalk) {
  counted_widget kept;
  counted_widget other;
  meddling_engine engine;
  engine.add(kept.shown.widget());
  engine.other = &other.shown.widget();
  engine.refresh();
  EXPECT_EQ(engine.refusals, (std::vector<std::string>{"Adding a widget while engine is refreshing",
                                                       "Deleting a widget while engine is refreshing"}));
  EXPECT_EQ(ring(engine), (std::vector<GtkWidget*>{kept.shown.gtk_widget()}));
}

// A widget whose picture would not change is not redrawn: at rest it costs the engine a look
// at its layers, and a layer changed is drawn at the next tick.
TEST(RefreshEngine, RedrawsAWidgetOnlyWhenItsPictureWouldChange) {
  counted_widget still(false);
  gtk_test_support::pump_for(50ms);
  layered_refresh_engine engine;
  engine.add(still.shown.widget());
  engine.set_period(2ms);
  gtk_test_support::pump_for(50ms);
  const int rested = still.draws();
  gtk_test_support::pump_for(100ms);
  EXPECT_EQ(still.draws(), rested) << "redrawn at rest";
  still.spy->updated = true;
  ASSERT_TRUE(gtk_test_support::wait_until([&] { return still.draws() > rested; }));
  gtk_test_support::pump_for(50ms);
  EXPECT_EQ(still.draws(), rested + 1);
  still.shown.widget().updated = true;  // a full redraw asked for
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return still.draws() > rested + 1; }));
}

namespace {

namespace wf = gtk::layered::waveform;

// What an offscreen window shows, as an ARGB32 image.
picture_compare::surface_ptr shown_picture(GtkWidget* window, int width, int height) {
  auto image = picture_compare::make_image(width, height);
  auto context = picture_compare::make_context(image.get());
  cairo_set_source_surface(context.get(),
                           gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window)), 0, 0);
  cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(context.get());
  cairo_surface_flush(image.get());
  return image;
}

// The bottom layer of a graph: counts its draws and keeps the window of its time axis, and
// the end of its curve's window as sampled (on the curve's columns), when drawn: after every
// layer's preparation, which moves the axis and samples the curve.
class window_spy : public widget_fixtures::spy_layer {
public:
  window_spy(std::vector<std::string>& journal, GtkAdjustment*& axis)
      : spy_layer("spy", journal), axis_(axis) {}
  void draw(cairo_t* context, const area_type& area) override {
    if (axis_ != nullptr) drawn_from = gtk_adjustment_get_value(axis_);
    if (curve != nullptr) drawn_to = curve->get_t2();
    spy_layer::draw(context, area);
  }
  double drawn_from = 0.0;
  double drawn_to = 0.0;
  const wf::waveform_layer* curve = nullptr;

private:
  GtkAdjustment*& axis_;
};

// A graph of one curve on a white ground in an offscreen window, its draws counted.
class curve_graph {
public:
  static constexpr int width = 100;
  static constexpr int height = 60;
  curve_graph() : shown_(width, height) {
    auto spy = std::make_unique<window_spy>(journal_, axis_);
    spy->add(shown_.widget());
    spy_ = spy.release();
    rectangle::rectangle_layer::add_rectangle(shown_.widget(), {0, 0, width, height},
                                              {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0.0,
                                              fill_opacity(1.0), false, false);
  }
  // A new curve of `source` over the window t1 .. t2 and the values v1 .. v2, on `sweeper`
  // if not null.
  wf::waveform_layer& renew(wf::waveform_data_source& source, GtkAdjustment* sweeper, double t1,
                            double t2, double v1, double v2) {
    if (curve_ != nullptr) shown_.widget().remove(curve_->get_position());
    axis_ = sweeper;
    curve_ = wf::waveform_layer::add_waveform(
        shown_.widget(), {0, 0, width - 1, height - 1}, 1.0, {0, 0, 0, 0}, CAIRO_LINE_CAP_BUTT,
        sweeper, nullptr, interpolation_mode::linear, false, false, 0.0, false, false);
    spy_->curve = curve_;
    if (sweeper == nullptr) curve_->sweep(t1, t2);
    curve_->amplify(v1, v2);
    curve_->set_source(source);
    return *curve_;
  }
  [[nodiscard]] int draws() const {
    return static_cast<int>(std::count(journal_.begin(), journal_.end(), "draw spy"));
  }
  // The start of the time axis's window when the graph was last drawn, and the end of the
  // curve's window as it sampled it then.
  [[nodiscard]] double drawn_from() const { return spy_->drawn_from; }
  [[nodiscard]] double drawn_to() const { return spy_->drawn_to; }
  // Every change of the widget and its layers drawn.
  [[nodiscard]] bool settled() const {
    const gtk_layered_record& widget = shown_.widget();
    if (widget.updated) return false;
    for (abstract_layer* layer = widget.get_lower(); layer != nullptr;) {
      if (layer->is_updated()) return false;
      layer = layer->next == widget.get_lower() ? nullptr : layer->next;
    }
    return true;
  }
  [[nodiscard]] picture_compare::surface_ptr picture() const {
    return shown_picture(shown_.window(), width, height);
  }
  [[nodiscard]] gtk_layered_record& widget() const { return shown_.widget(); }
  [[nodiscard]] wf::waveform_layer& curve() const { return *curve_; }

private:
  std::vector<std::string> journal_;
  GtkAdjustment* axis_ = nullptr;
  widget_fixtures::shown_widget shown_;
  window_spy* spy_ = nullptr;
  wf::waveform_layer* curve_ = nullptr;
};

}  // namespace

// Two graphs on one moving time axis that the engine redraws only when their pictures would
// change: each is drawn once a pixel the axis moves and once a change inside its window, not
// at every tick, nor when the other's drawing moves the axis by less than a pixel. After every
// step of a random run of readings (at the time of the step, past the window's end until the
// axis moves on, or back inside the window; the first graph has three times as many), value
// ranges and pauses, each shows what a full redraw of the window it was last drawn at draws
// with the readings that had come by then, and every reading that came later lies past the
// end of that window as its curve sampled it.
TEST(RefreshEngine, GraphsOnAMovingTimeAxisShowWhatAFullRedrawWouldAndAreDrawnOnlyThen) {
  using ring = wf::ring_data_buffer::gtk_wavefrom_ring_data_buffer_record;
  auto* sweeper = wf::sweeper::gtk_waveform_sweeper_record::gtk_new();
  sweeper->ref_sink();
  sweeper->set_page_span(10s);  // about 0.1 s a pixel
  GtkAdjustment* axis = sweeper->get_adjustment();
  struct reading {
    double t;
    double v;
    int draws;  // the graph's draws when it came
  };
  struct live_graph {
    ring* buffer = ring::gtk_new(2000);
    curve_graph graph;
    std::vector<reading> readings;
    int changes = 0;
    ~live_graph() { buffer->unref(); }
  };
  std::array<live_graph, 2> live;
  for (live_graph& g : live) g.graph.renew(*g.buffer, axis, 0, 0, 0.0, 100.0);
  ring* known = ring::gtk_new(2000);  // the oracle's readings
  curve_graph oracle;                 // no engine and no time axis: drawn when asked
  gtk_test_support::pump_for(50ms);
  layered_refresh_engine engine;
  for (live_graph& g : live) engine.add(g.graph.widget());
  engine.set_period(2ms);
  auto settled = [&] { return live[0].graph.settled() && live[1].graph.settled(); };
  ASSERT_TRUE(gtk_test_support::wait_until(settled));
  const double start = gtk_adjustment_get_upper(axis);
  const int first = live[1].graph.draws();
  std::mt19937 random(20261219);
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const auto choice = random() % 6;
    live_graph& g = live[choice == 4 ? 1 : 0];
    if (choice == 0) {
      gtk_test_support::pump_for(std::chrono::milliseconds(random() % 60));
    } else if (choice == 5) {
      const double lower = -static_cast<double>(random() % 50);
      g.graph.curve().amplify(lower, lower + 100.0 + static_cast<double>(random() % 50));
      ++g.changes;
    } else {  // now, or up to 3 s back: inside the window
      const double back = random() % 2 == 0 ? 0.0 : static_cast<double>(random() % 3000) / 1000;
      const reading r{wf::to_double(wf::real_clock::now()) - back, double(random() % 100),
                      g.graph.draws()};
      g.buffer->put(r.t, r.v);
      g.readings.push_back(r);
      ++g.changes;
    }
    ASSERT_TRUE(gtk_test_support::wait_until(settled));
    for (std::size_t n = 0; n < live.size(); ++n) {
      SCOPED_TRACE("graph " + std::to_string(n));
      const curve_graph& graph = live[n].graph;
      const auto shown = graph.picture();
      const int drawn = graph.draws();
      const double t1 = graph.drawn_from();
      const double t2 = t1 + gtk_adjustment_get_page_size(axis);
      known->erase();
      for (const reading& r : live[n].readings) {
        if (r.draws < drawn) {
          known->put(r.t, r.v);
        } else {
          EXPECT_GT(r.t, graph.drawn_to()) << "a reading in the window shown is not drawn";
        }
      }
      oracle.renew(*known, nullptr, t1, t2, graph.curve().get_v2(), graph.curve().get_v1());
      const int asked = oracle.draws();
      gtk_widget_queue_draw(oracle.widget().get_gtk_widget());
      ASSERT_TRUE(gtk_test_support::wait_until([&] { return oracle.draws() > asked; }));
      // A curve sampled column by column as its window moves can draw its newest columns a
      // few pixels apart from one sampled whole (so it does when redrawn at every period
      // too): they are left out of the comparison. A reading left out is checked above.
      const auto expected = oracle.picture();
      for (cairo_surface_t* picture : {shown.get(), expected.get()}) {
        auto context = picture_compare::make_context(picture);
        cairo_rectangle(context.get(), curve_graph::width - 8, 0, 8, curve_graph::height);
        cairo_set_source_rgb(context.get(), 1, 1, 1);
        cairo_fill(context.get());
        cairo_surface_flush(picture);
      }
      ASSERT_TRUE(picture_compare::same_picture(
          shown.get(), expected.get(),
          "refresh_oracle_" + std::to_string(step) + "_" + std::to_string(n), {0, 4}));
    }
  }
  // The second graph's redraws for time each came a pixel or more after the one before; the
  // rest came from its own changes (and a few from GTK itself).
  const double pixels = (gtk_adjustment_get_upper(axis) - start) * (curve_graph::width - 1) /
                        gtk_adjustment_get_page_size(axis);
  EXPECT_LE(live[1].graph.draws() - first, static_cast<int>(pixels) + live[1].changes + 3);
  EXPECT_GT(pixels, 5.0) << "the axis kept moving";
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  known->unref();
  sweeper->unref();
}

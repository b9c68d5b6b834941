// The refresh engine: periods and their timeouts, registration through weak references,
// and the walk that drops destroyed widgets.
#include <gtest/gtest.h>

#include <algorithm>

#include "gtk/layered/refresh_engine.hpp"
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

// Counts the draws of a widget shown in an offscreen window, through a layer of it.
struct counted_widget {
  counted_widget() : shown(20, 20) {
    widget_fixtures::spy_layer::add_spy(shown.widget(), "spy", journal);
  }
  [[nodiscard]] int draws() const {
    return static_cast<int>(std::count(journal.begin(), journal.end(), "draw spy"));
  }
  std::vector<std::string> journal;
  widget_fixtures::shown_widget shown;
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

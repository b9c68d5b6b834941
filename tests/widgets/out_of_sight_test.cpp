// Graphs in a scrolled list, as a page of many rooms shows them: all are mapped, a few are in
// sight. Those scrolled out of the view cost nothing: the refresh engine neither redraws
// them nor keeps its timer for them, and their layers do not follow the time axis they share
// with the graphs in sight; scrolled into the view they are redrawn and follow it again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "gtk/layered/refresh_engine.hpp"
#include "gtk/oscilloscope.hpp"
#include "gtk_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace osc = gtk::oscilloscope;
using gtk::layered::interpolation_mode;
using gtk::layered::refresh_engine::layered_refresh_engine;
using osc::sweeper_type;

constexpr int rows = 8;
constexpr int row_height = 120;

// Draws of each graph's drawing area, counted as GTK emits "draw" (the layered widget's own
// handler ends the emission).
struct draw_count {
  int draws = 0;
};
gboolean count_draw(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* count = static_cast<draw_count*>(
      g_object_get_data(G_OBJECT(g_value_get_object(&values[0])), "out-of-sight-draws"));
  if (count != nullptr) ++count->draws;
  return TRUE;
}

// A window of 300 x 200 whose scrolled list holds `rows` graphs of 120 pixels, one curve each
// on the time axis of the first, the first two in sight at the top. `engine` redraws the
// graphs from `first_redrawn` on.
class scrolled_graphs {
public:
  scrolled_graphs(layered_refresh_engine& engine, int first_redrawn) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 200);
    scrolled_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(window_), scrolled_);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(scrolled_), column);
    const GdkColor black{0, 0, 0, 0};
    for (int n = 0; n < rows; ++n) {
      GtkAdjustment* shared = n == 0 ? nullptr : scopes_[0]->get_sweeper(sweeper_type::lower);
      osc::gtk_oscilloscope scope = osc::gtk_oscilloscope_record::gtk_new(
          shared, nullptr, n >= first_redrawn ? &engine : &idle_engine_, black, 100, 2);
      scope->add_channel(interpolation_mode::linear, false, false, "T", sweeper_type::lower,
                         nullptr);
      scope->set_time_grid(sweeper_type::lower, true);
      gtk_widget_set_size_request(scope->get_gtk_widget(), -1, row_height);
      gtk_box_pack_start(GTK_BOX(column), scope->get_gtk_widget(), FALSE, FALSE, 0);
      g_object_set_data(G_OBJECT(scope->get_layers().get_gtk_widget()), "out-of-sight-draws",
                        &counts_[n]);
      scopes_.push_back(scope);
    }
    draw_hook_ = g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0,
                                            &count_draw, nullptr, nullptr);
    gtk_widget_show_all(window_);
    EXPECT_TRUE(gtk_test_support::wait_until([&] {
      return gtk_adjustment_get_upper(vertical()) >= rows * row_height &&
             gtk_widget_get_mapped(scopes_.back()->get_gtk_widget());
    }));
  }
  ~scrolled_graphs() {
    g_signal_remove_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), draw_hook_);
    gtk_widget_destroy(window_);
  }
  scrolled_graphs(const scrolled_graphs&) = delete;
  scrolled_graphs& operator=(const scrolled_graphs&) = delete;

  [[nodiscard]] GtkAdjustment* vertical() const {
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled_));
  }
  [[nodiscard]] GtkAdjustment* time_axis() const {
    return scopes_[0]->get_sweeper(sweeper_type::lower);
  }
  [[nodiscard]] int draws(int row) const { return counts_[row].draws; }
  [[nodiscard]] osc::gtk_oscilloscope scope(int row) const { return scopes_[row]; }
  // The handlers that the shared time axis runs for the layers of a graph.
  [[nodiscard]] int followers(int row) const {
    int count = 0;
    gtk::layered::gtk_layered_record& layers = scopes_[row]->get_layers();
    gtk::layered::abstract_layer* const bottom = layers.get_lower();
    for (gtk::layered::abstract_layer* layer = bottom; layer != nullptr;) {
      for (gpointer data : {static_cast<gpointer>(layer), dynamic_cast<void*>(layer)}) {
        if (g_signal_handler_find(time_axis(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  data) != 0) {
          ++count;
          break;
        }
      }
      layer = layer->next == bottom ? nullptr : layer->next;
    }
    return count;
  }
  // Scrolls the list to `row` at the top of the view and lets the view settle.
  void scroll_to(int row) {
    gtk_adjustment_set_value(vertical(), row * row_height);
    gtk_test_support::pump_for(100ms);
  }

private:
  layered_refresh_engine idle_engine_;  // registered, with no period: never ticks
  GtkWidget* window_ = nullptr;
  GtkWidget* scrolled_ = nullptr;
  gulong draw_hook_ = 0;
  std::vector<osc::gtk_oscilloscope> scopes_;
  draw_count counts_[rows];
};

// Every graph of the list redrawn by an engine every 10 ms, the first frames drawn.
struct redrawn_graphs {
  layered_refresh_engine engine;
  scrolled_graphs graphs{engine, 0};
  redrawn_graphs() {
    engine.set_period(10ms);
    gtk_test_support::pump_for(200ms);
  }
};

}  // namespace

TEST(OutOfSight, TheEngineNeitherRedrawsNorTicksForGraphsScrolledAway) {
  layered_refresh_engine engine;
  // The engine has only the graphs below the first four: out of sight at the top.
  scrolled_graphs graphs(engine, 4);
  gtk_test_support::pump_for(200ms);
  engine.set_period(5ms);
  ASSERT_TRUE(gtk_test_support::wait_until([&] { return engine.get_timer() == 0; }))
      << "the timer ticks for graphs out of sight";
  const int before = graphs.draws(5);
  gtk_test_support::pump_for(200ms);
  EXPECT_EQ(graphs.draws(5), before);
  EXPECT_EQ(engine.get_timer(), 0u);
  // Scrolled into sight, they wake it and are redrawn at its period.
  graphs.scroll_to(5);
  EXPECT_NE(engine.get_timer(), 0u);
  const int shown = graphs.draws(5);
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return graphs.draws(5) >= shown + 5; }));
  // And away again, the timer ends again.
  graphs.scroll_to(0);
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return engine.get_timer() == 0; }));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST(OutOfSight, OnlyTheGraphsInSightFollowTheTimeAxisTheyShare) {
  redrawn_graphs redrawn;
  scrolled_graphs& graphs = redrawn.graphs;
  // In sight: the first two. Each has its curve and its graph paper on the time axis.
  EXPECT_GE(graphs.followers(0), 2);
  EXPECT_GE(graphs.followers(1), 2);
  for (int row = 2; row < rows; ++row) EXPECT_EQ(graphs.followers(row), 0) << "row " << row;
  // The time axis steps, as the curves in sight move it at every frame: the graphs out of
  // sight are not drawn.
  std::vector<int> before;
  for (int row = 0; row < rows; ++row) before.push_back(graphs.draws(row));
  for (int step = 1; step <= 20; ++step) {
    gtk_adjustment_set_upper(graphs.time_axis(), gtk_adjustment_get_upper(graphs.time_axis()) + 1);
    gtk_adjustment_set_value(graphs.time_axis(), gtk_adjustment_get_value(graphs.time_axis()) + 1);
  }
  gtk_test_support::pump_for(200ms);
  for (int row = 2; row < rows; ++row) EXPECT_EQ(graphs.draws(row), before[row]) << "row " << row;
  // Scrolled to the end, the last graphs follow it and move; the first ones rest.
  const double rested = graphs.scope(rows - 1)->get_waveform(1).get_t1();
  graphs.scroll_to(rows - 2);
  EXPECT_GE(graphs.followers(rows - 1), 2);
  EXPECT_EQ(graphs.followers(0), 0);
  const int last = graphs.draws(rows - 1);
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return graphs.draws(rows - 1) >= last + 3; }));
  // Its curve's window has moved on with the time axis, as the other's in sight.
  const auto& curve = graphs.scope(rows - 1)->get_waveform(1);
  EXPECT_NE(curve.get_t1(), rested);
  EXPECT_LT(curve.get_t1(), curve.get_t2());
  EXPECT_DOUBLE_EQ(curve.get_t1(), graphs.scope(rows - 2)->get_waveform(1).get_t1());
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

namespace {

// Counts the moves of a time axis: its "value-changed" emissions.
void count_move(GtkAdjustment*, gpointer data) {
  ++*static_cast<int*>(data);
}

}  // namespace

// GTK draws the graphs in sight in one frame. They show that frame's time, so the time axis
// they share moves once a frame, not once for each graph: every move runs the handlers of
// every layer in sight.
TEST(OutOfSight, TheGraphsOfAFrameMoveTheTimeAxisTheyShareOnce) {
  redrawn_graphs redrawn;
  scrolled_graphs& graphs = redrawn.graphs;
  int moves = 0;
  const gulong handler =
      g_signal_connect(graphs.time_axis(), "value-changed", G_CALLBACK(&count_move), &moves);
  const int first = graphs.draws(0);
  const int second = graphs.draws(1);
  gtk_test_support::pump_for(400ms);
  g_signal_handler_disconnect(graphs.time_axis(), handler);
  const int frames = graphs.draws(0) - first;
  ASSERT_GE(frames, 5);
  EXPECT_GE(graphs.draws(1) - second, frames - 2) << "both graphs in sight are drawn";
  // Two graphs each moving it made about twice as many moves as frames.
  EXPECT_LE(moves, frames + 2) << frames << " frames";
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// A list that unmaps its rows out of view (as the Monitor does) leaves their graphs resting:
// their layers do not follow the shared time axis. Mapped again, a graph follows it and is
// drawn where the others are.
TEST(OutOfSight, AGraphThatItsListUnmapsRestsUntilMappedAgain) {
  redrawn_graphs redrawn;
  scrolled_graphs& graphs = redrawn.graphs;
  ASSERT_GE(graphs.followers(1), 2);
  GtkWidget* row = graphs.scope(1)->get_gtk_widget();
  gtk_widget_set_child_visible(row, FALSE);
  gtk_test_support::pump_for(100ms);
  ASSERT_FALSE(gtk_widget_get_mapped(row));
  EXPECT_EQ(graphs.followers(1), 0);
  EXPECT_GE(graphs.followers(0), 2) << "the graph left in view follows";
  const double rested = graphs.scope(1)->get_waveform(1).get_t1();
  gtk_test_support::pump_for(200ms);
  gtk_widget_set_child_visible(row, TRUE);
  const int before = graphs.draws(1);
  ASSERT_TRUE(gtk_test_support::wait_until([&] { return graphs.draws(1) >= before + 3; }));
  EXPECT_GE(graphs.followers(1), 2);
  const auto& curve = graphs.scope(1)->get_waveform(1);
  EXPECT_NE(curve.get_t1(), rested);
  // Each graph is drawn when its picture changes, its window on its columns: within one.
  const double column = (curve.get_t2() - curve.get_t1()) /
                        gtk_widget_get_allocated_width(graphs.scope(1)->get_layers().get_gtk_widget());
  EXPECT_NEAR(curve.get_t1(), graphs.scope(0)->get_waveform(1).get_t1(), column);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

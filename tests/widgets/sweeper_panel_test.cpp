// The sweeper panel under Xvfb: its texts and the typed-time grammar as tables, its cells and
// button classes, and its controls steering a real oscilloscope (page span, hold and run,
// the step buttons, a delay typed by the user through xdotool).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk/generic_style_button.hpp"
#include "gtk/layered/waveform.hpp"
#include "gtk/oscilloscope.hpp"
#include "gtk/oscilloscope/sweeper_panel.hpp"
#include "gtk_test_support.hpp"
#include "time_zone_helpers.hpp"

// Checks the sweeper panel in two ways. The functions that turn spans and times into text, and
// typed text into times, are called directly with tables of cases. The rest builds a window with
// an oscilloscope above its panel, clicks the buttons or changes the entries, and then compares
// the oscilloscope's page, offset and frozen state with the texts and table cells of the panel. A
// case has to call build before it uses the panel, and the teardown destroys the window and fails
// the case if faults were collected.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

namespace osc = gtk::oscilloscope;
namespace panel_unit = gtk::oscilloscope::sweeper_panel;
using namespace std::chrono_literals;
using osc::sweeper_type;
using std::chrono::system_clock;

TEST(SweeperPanelTexts, SpansAndSeconds) {
  struct span_case {
    double seconds;
    const char* text;
  };
  // Three decimals are kept below 1000 s, which is why 999.9996 rounds up to 1000.000s while
  // 1000.4 prints as 1000s. Shorter spans move to ms, microseconds and ns; zero has a form without
  // decimals, and -0.5 goes out in ns.
  const span_case cases[] = {
      {0.25, "250.000ms"},          {0.000002, "2.000\u00B5s"}, {1500.0, "1500s"},
      {999.9996, "1000.000s"},      {1.5, "1.500s"},          {0.0, "0ns"},
      {-0.5, "-500000000.000ns"},   {0.0000000025, "2.500ns"}, {1000.4, "1000s"},
  };
  for (const span_case& c : cases) {
    EXPECT_EQ(panel_unit::span_text(c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(panel_unit::seconds_text(15.0), "15.000");
  EXPECT_EQ(panel_unit::seconds_text(10.0 * 2.0 / 3.0), "6.667");
  EXPECT_EQ(panel_unit::seconds_text(0.25), "0.250");
}

// 2026-06-10 00:00 UTC as a calendar time plus `seconds`.
system_clock::time_point june_10(double seconds) {
  // A double count of seconds does not convert to the clock's whole ticks by itself, so the cast
  // is needed; it drops what is finer than a tick.
  return system_clock::time_point(std::chrono::seconds(1781049600)) +
         std::chrono::duration_cast<system_clock::duration>(
             std::chrono::duration<double>(seconds));
}

TEST(SweeperPanelTexts, TypedTimes) {
  // Two hours east of UTC all year, so that the expected moments are plain arithmetic.
  const test_support::scoped_time_zone zone("XST-2");
  const system_clock::time_point today = june_10(12 * 3600.0);
  const system_clock::time_point march_4_2030(std::chrono::seconds(1898812800));
  struct typed_case {
    const char* text;
    std::optional<system_clock::time_point> moment;
  };
  // Takes seconds after local midnight and subtracts the two hours to reach UTC: 12:30 is 45000,
  // less 7200 is 37800, or 10:30 UTC.
  const auto at = [&](double local) { return june_10(local - 2 * 3600.0); };
  const auto in_2030 = [&](double local) {
    return march_4_2030 + std::chrono::duration_cast<system_clock::duration>(
                              std::chrono::duration<double>(local - 2 * 3600.0));
  };
  // A time without a date falls on the day of today. 24:00 and 23:59:60 both mean the next
  // midnight, but 24:00:01 and 12:30:60.5 are refused. Blanks may surround the parts, but tabs may
  // not, nor may a blank stand before the second dot of a date. A date must be complete and exist:
  // 2030.02.30 is refused, not rolled over into March.
  const typed_case cases[] = {
      {"12:30", at(12 * 3600.0 + 1800.0)},
      {"12", at(12 * 3600.0)},
      {"  7 ", at(7 * 3600.0)},
      {" 12 : 30 : 15.5 2030 . 03. 04 ", in_2030(12 * 3600.0 + 1800.0 + 15.5)},
      {"12:30:15 2030.03.04", in_2030(12 * 3600.0 + 1800.0 + 15.0)},
      {"24:00", at(24 * 3600.0)},
      {"23:59:60", at(24 * 3600.0)},
      {"0:0:0.25", at(0.25)},
      {"12:60", std::nullopt},
      {"25", std::nullopt},
      {"24:00:01", std::nullopt},
      {"12:30:00 2030.02.30", std::nullopt},
      {"12:30:00 2030", std::nullopt},
      {"12:30x", std::nullopt},
      {"12:30:15 2030.03.04x", std::nullopt},
      {"12:30:15 2030.03 .04", std::nullopt},
      {"\t12:30", std::nullopt},
      {"12:30\t", std::nullopt},
      {"", std::nullopt},
      {"12:30:60.5", std::nullopt},
      {"12:30:15 1900.03.04", std::nullopt},
      {"12:30:15 2030.13.04", std::nullopt},
      {"12:30:15.", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const typed_case& c : cases) {
    EXPECT_EQ(panel_unit::typed_time(c.text, today), c.moment) << '"' << c.text << '"';
  }
  // A leap day exists in 2028 and not in 2029.
  EXPECT_TRUE(panel_unit::typed_time("12:30:00 2028.02.29", today).has_value());
  EXPECT_FALSE(panel_unit::typed_time("12:30:00 2029.02.29", today).has_value());
}

constexpr GdkColor white{0, 65535, 65535, 65535};

// The window holds what is packed into it, so scope and panel are plain pointers that must not be
// used once it is destroyed. A case that destroys the window itself must set window to nullptr, or
// TearDown would destroy it again.
class PanelFixture : public testing::Test {
protected:
  void build(bool show_buttons, bool flat) {
    scope = osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr, 50ms, white, 100, 4);
    // The panel's page entry shows this span as 10.000 from the start, and the first click on
    // Slower in a later case counts on it.
    scope->set_page_span(sweeper_type::lower, 10s);
    panel = panel_unit::gtk_oscilloscope_sweeper_panel_record::gtk_new(
        scope, sweeper_type::lower, show_buttons, flat);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), scope->get_gtk_widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), panel->get_widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    // The window is mapped by way of the main loop, so the loop has to run before a case can work
    // with a visible window.
    gtk_test_support::pump_until([&] { return gtk_widget_get_mapped(window) != FALSE; });
  }
  void TearDown() override {
    if (window != nullptr) gtk_widget_destroy(window);
    EXPECT_TRUE(gtk_test_support::take_faults().empty());
  }
  // The cell of a child: left, right, top, bottom.
  [[nodiscard]] std::vector<guint> cell(GtkWidget* child) const {
    // The bounds are grid lines, so a child in the first column has left 0 and right 1. The call
    // takes a variable list that must end with nullptr.
    guint left = 0, right = 0, top = 0, bottom = 0;
    gtk_container_child_get(GTK_CONTAINER(panel->get_widget()), child, "left-attach", &left,
                            "right-attach", &right, "top-attach", &top, "bottom-attach", &bottom,
                            nullptr);
    return {left, right, top, bottom};
  }
  [[nodiscard]] std::string offset_text() const {
    return gtk_entry_get_text(GTK_ENTRY(panel->offset_edit));
  }
  osc::gtk_oscilloscope scope = nullptr;
  panel_unit::gtk_oscilloscope_sweeper_panel panel = nullptr;
  GtkWidget* window = nullptr;
};

TEST_F(PanelFixture, CellsAndButtonClassesFlatAndStacked) {
  build(false, true);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(panel->get_object()), "GtkOscilloscopeSweeperPanel");
  struct cell_case {
    GtkWidget* child;
    const char* type;  // the styled button class, or null
    const char* tip;
    std::vector<guint> flat;
  };
  const cell_case cases[] = {
      {panel->hold_button, "GtkOscilloscopeSweeperPanelHoldButton", "Hold", {0, 1, 0, 1}},
      {panel->page_slower, "GtkOscilloscopeSweeperPanelPageSlowerButton", "Slower", {1, 2, 0, 1}},
      {panel->page_edit, nullptr, nullptr, {2, 3, 0, 1}},
      {panel->page_unit, nullptr, nullptr, {3, 4, 0, 1}},
      {panel->page_faster, "GtkOscilloscopeSweeperPanelPageFasterButton", "Faster", {4, 5, 0, 1}},
      {panel->forward_button, "GtkOscilloscopeSweeperPanelForwardButton", "Latest", {5, 6, 0, 1}},
      {panel->offset_page_left, "GtkOscilloscopeSweeperPanelOffsetPageLeftButton",
       "Older, moves the window left", {6, 7, 0, 1}},
      {panel->offset_left, "GtkOscilloscopeSweeperPanelOffsetLeftButton",
       "Back, moves the window left", {7, 8, 0, 1}},
      {panel->offset_edit, nullptr, nullptr, {8, 9, 0, 1}},
      {panel->offset_unit, nullptr, nullptr, {9, 10, 0, 1}},
      {panel->offset_right, "GtkOscilloscopeSweeperPanelOffsetRightButton",
       "Forward, moves the window right", {10, 11, 0, 1}},
      {panel->offset_page_right, "GtkOscilloscopeSweeperPanelOffsetPageRightButton",
       "More recent, moves the window right", {11, 12, 0, 1}},
  };
  for (const cell_case& c : cases) {
    ASSERT_NE(c.child, nullptr);
    EXPECT_EQ(cell(c.child), c.flat) << G_OBJECT_TYPE_NAME(c.child);
    if (c.type != nullptr) {
      EXPECT_STREQ(G_OBJECT_TYPE_NAME(c.child), c.type);
      gchar* tip = nullptr;
      // The tip is a style property of the button. The call hands out a copy of the string, which
      // is freed below.
      gtk_widget_style_get(c.child, "tip", &tip, nullptr);
      EXPECT_STREQ(tip, c.tip);
      g_free(tip);
    }
  }
  EXPECT_EQ(panel->get_rows(), 1U);
  EXPECT_EQ(panel->get_columns(), 12U);
  EXPECT_EQ(panel->axis_button, nullptr);
  EXPECT_EQ(panel->time_stamp, nullptr);
  EXPECT_EQ(panel->run_button, nullptr);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel->page_edit)), "10.000");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(panel->page_edit), "The duration of the page");
  EXPECT_EQ(gtk_table_get_default_col_spacing(GTK_TABLE(panel->get_widget())), 3U);
  // build overwrites the pointers, and TearDown destroys just the window they hold last, so the
  // first window has to go here.
  gtk_widget_destroy(window);
  window = nullptr;

  build(true, false);
  EXPECT_EQ(panel->get_rows(), 5U);
  EXPECT_EQ(panel->get_columns(), 6U);
  // Stacked, the flat columns 6 to 11 become columns 0 to 5 of a second row, and the axis, grid
  // and time stamp controls take the full width of six below.
  EXPECT_EQ(cell(panel->offset_page_left), (std::vector<guint>{0, 1, 1, 2}));
  EXPECT_EQ(cell(panel->offset_page_right), (std::vector<guint>{5, 6, 1, 2}));
  EXPECT_EQ(cell(panel->axis_button), (std::vector<guint>{0, 6, 2, 3}));
  EXPECT_EQ(cell(panel->grid_button), (std::vector<guint>{0, 6, 3, 4}));
  EXPECT_EQ(cell(panel->time_stamp), (std::vector<guint>{0, 6, 4, 5}));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(panel->axis_button)), "Show axis");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(panel->grid_button)), "Show graph paper");
}

TEST_F(PanelFixture, PageSpanHoldRunAndSteps) {
  build(false, true);
  gtk_button_clicked(GTK_BUTTON(panel->page_slower));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel->page_edit)), "15.000");
  EXPECT_EQ(scope->get_page_span(sweeper_type::lower), 15s);
  gtk_entry_set_text(GTK_ENTRY(panel->page_edit), "10");
  gtk_button_clicked(GTK_BUTTON(panel->page_faster));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel->page_edit)), "6.667");
  // The span is read from the text that the button wrote, so it is 6667 ms and not exactly 10 s *
  // 2 / 3.
  EXPECT_EQ(scope->get_page_span(sweeper_type::lower), 6667ms);
  // Unreadable texts change nothing, silently.
  for (const char* text : {"", "abc", "1e999", "-"}) {
    gtk_entry_set_text(GTK_ENTRY(panel->page_edit), text);
    EXPECT_EQ(scope->get_page_span(sweeper_type::lower), 6667ms) << text;
  }
  gtk_entry_set_text(GTK_ENTRY(panel->page_edit), "10");

  // Hold puts the run button in the first cell and the right-margin time into the entry.
  GtkWidget* hold = panel->hold_button;
  gtk_button_clicked(GTK_BUTTON(hold));
  ASSERT_TRUE(scope->get_frozen(sweeper_type::lower));
  EXPECT_EQ(panel->hold_button, nullptr);
  ASSERT_NE(panel->run_button, nullptr);
  EXPECT_EQ(cell(panel->run_button), (std::vector<guint>{0, 1, 0, 1}));
  EXPECT_EQ(offset_text(), panel_unit::time_text(scope->get_time_calendar(sweeper_type::lower)));

  // Older data lies to the left: the left buttons move the right margin back.
  struct step_case {
    GtkWidget* button;
    std::chrono::nanoseconds by;
  };
  // With a page of 10 s the inner buttons move by a twentieth, 0.5 s, and the outer ones by a full
  // page. Both moves to the right follow an equal one to the left, so the margin does not need to
  // pass the place where it began.
  const step_case steps[] = {{panel->offset_left, -500ms},
                             {panel->offset_right, 500ms},
                             {panel->offset_page_left, -10s},
                             {panel->offset_page_right, 10s}};
  for (const step_case& s : steps) {
    const auto before = scope->get_time_calendar(sweeper_type::lower);
    gtk_button_clicked(GTK_BUTTON(s.button));
    const auto moved = scope->get_time_calendar(sweeper_type::lower) - before;
    EXPECT_LE(std::chrono::abs(moved - s.by), 1ms) << G_OBJECT_TYPE_NAME(s.button);
    EXPECT_EQ(offset_text(), panel_unit::time_text(scope->get_time_calendar(sweeper_type::lower)));
  }

  // A typed time three seconds back moves the right margin there; the text stays as typed
  // until the next move from elsewhere.
  {
    const test_support::scoped_time_zone zone("XST-2");
    // Rounded down to whole seconds because the typed text has no fraction. The zone set above
    // must cover both localtime_r and the panel's reading of the text, or the two could disagree
    // by hours.
    const auto target = std::chrono::floor<std::chrono::seconds>(
        scope->get_time_calendar(sweeper_type::lower) - 3s);
    const std::time_t seconds = system_clock::to_time_t(target);
    std::tm local{};
    localtime_r(&seconds, &local);
    char typed[64];
    std::snprintf(typed, sizeof typed, " %d : %d : %d %d . %02d. %02d", local.tm_hour,
                  local.tm_min, local.tm_sec, local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    gtk_entry_set_text(GTK_ENTRY(panel->offset_edit), typed);
    EXPECT_LE(std::chrono::abs(scope->get_time_calendar(sweeper_type::lower) - target), 1ms);
    EXPECT_EQ(offset_text(), typed);
    gtk_entry_set_text(GTK_ENTRY(panel->offset_edit), "12:60");
    EXPECT_LE(std::chrono::abs(scope->get_time_calendar(sweeper_type::lower) - target), 1ms);
    gtk_button_clicked(GTK_BUTTON(panel->offset_right));
    EXPECT_EQ(offset_text(), panel_unit::time_text(scope->get_time_calendar(sweeper_type::lower)));
  }

  // Run swaps back and shows the offset in seconds.
  gtk_button_clicked(GTK_BUTTON(panel->run_button));
  EXPECT_FALSE(scope->get_frozen(sweeper_type::lower));
  EXPECT_EQ(panel->run_button, nullptr);
  ASSERT_NE(panel->hold_button, nullptr);
  EXPECT_EQ(cell(panel->hold_button), (std::vector<guint>{0, 1, 0, 1}));
  // While running, the entry holds a delay in seconds instead of a moment, so the nanosecond count
  // is scaled by 1e-9.
  EXPECT_EQ(offset_text(), panel_unit::seconds_text(
                               double(scope->get_offset(sweeper_type::lower).count()) * 1e-9));
}

// Slower always lengthens the page and Faster shortens it, however short the page is: the
// text written reads back as the new span.
TEST_F(PanelFixture, SlowerAndFasterKeepChangingAShortPage) {
  build(false, true);
  // Three fixed decimals would write 0.0002 as 0.000, so a short page needs more digits. From 200
  // microseconds, six steps of 1.5 reach about 2.28 ms, and the tolerance of a thousandth allows
  // for rounding in the text.
  gtk_entry_set_text(GTK_ENTRY(panel->page_edit), "0.0002");
  std::chrono::nanoseconds before = scope->get_page_span(sweeper_type::lower);
  EXPECT_EQ(before, 200us);
  for (int click = 0; click < 6; ++click) {
    gtk_button_clicked(GTK_BUTTON(panel->page_slower));
    const std::chrono::nanoseconds now = scope->get_page_span(sweeper_type::lower);
    EXPECT_GT(now, before) << gtk_entry_get_text(GTK_ENTRY(panel->page_edit));
    EXPECT_NEAR(double(now.count()), double(before.count()) * 1.5, double(before.count()) * 0.001);
    before = now;
  }
  gtk_entry_set_text(GTK_ENTRY(panel->page_edit), "0.001");
  before = scope->get_page_span(sweeper_type::lower);
  for (int click = 0; click < 6; ++click) {
    gtk_button_clicked(GTK_BUTTON(panel->page_faster));
    const std::chrono::nanoseconds now = scope->get_page_span(sweeper_type::lower);
    EXPECT_LT(now, before) << gtk_entry_get_text(GTK_ENTRY(panel->page_edit));
    before = now;
  }
  // 0.0003 keeps four significant digits, where 15.0 gets by with three decimals.
  EXPECT_STREQ(panel_unit::page_text(0.0003).c_str(), "0.0003000");
  EXPECT_STREQ(panel_unit::page_text(15.0).c_str(), "15.000");
}

TEST_F(PanelFixture, DelayTypedByTheUser) {
  // The keyboard focus of a shared display belongs to whichever test's window took it last.
  gtk_test_support::use_private_display();
  build(false, true);
  gtk_button_clicked(GTK_BUTTON(panel->forward_button));
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(panel->offset_edit);
  const unsigned long id = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  // Ctrl+a selects the old text so that the typed digits replace it, and --sync waits for the
  // window to get the focus before the keys are sent.
  const std::string keys = "xdotool windowfocus --sync " + std::to_string(id) +
                           " key --clearmodifiers ctrl+a type --delay 30 '2.5'";
  // The command blocks until the keys are sent, while the main loop has to run to receive them, so
  // it goes into a thread of its own.
  std::thread user([&] { EXPECT_EQ(std::system(keys.c_str()), 0); });
  const bool typed = gtk_test_support::pump_until([&] { return offset_text() == "2.5"; }, 15s);
  // Joined before the ASSERT, which returns from the function on failure; destroying a thread that
  // is still joinable ends the program.
  user.join();
  ASSERT_TRUE(typed) << offset_text();
  // Each keystroke that leaves a number set the delay behind the latest data at once.
  EXPECT_LE(std::chrono::abs(scope->get_offset(sweeper_type::lower) - 2500ms), 1ms);
  EXPECT_FALSE(scope->get_frozen(sweeper_type::lower));
}

TEST_F(PanelFixture, HandlersGoWithThePanel) {
  build(true, true);
  // The extra reference keeps the oscilloscope alive to the end of this case, whatever the
  // destruction of the panel releases.
  g_object_ref(scope->get_object());
  GtkWidget* panel_widget = panel->get_widget();
  gtk_widget_destroy(panel_widget);
  // The oscilloscope outlives its panel: its signals find no handler of the panel left.
  scope->set_frozen(sweeper_type::lower, true);
  // Freezing and changing the axis are changes a panel would follow; a handler left behind would
  // work on destroyed widgets and could raise a fault for TearDown to report.
  scope->set_time_axis(sweeper_type::lower, false, true);
  scope->set_frozen(sweeper_type::lower, false);
  g_object_unref(scope->get_object());
}

}  // namespace

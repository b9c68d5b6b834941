// Schedule pages in a real notebook: the widgets of each thermostat kind, the tab marks,
// closing, and copying a day on one page and pasting it on another.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_test_support.hpp"
#include "vmr_schedule/page.hpp"
#include "vmr_trace.hpp"

// From the X11 backend of GDK; its header brings X11 macros that clash with the test framework.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using namespace vmr_schedule;
using namespace std::chrono_literals;
using codec::device_type;

vmr_io::device_parameters_data_handles device(device_type kind, std::uint32_t address,
                                              const std::string& name) {
  codec::device_parameters parameters(kind, name.size());
  parameters.name = name;
  parameters.address = vmr_io::rf_address(address);
  if (parameters.has_radiator()) {
    parameters.radiator().decalcification = {week_day::sa, std::chrono::hours(12)};
    parameters.radiator().boost_valve = codec::ratio::from_count(255);
    parameters.radiator().max_valve = codec::ratio::from_count(1024);
  }
  const std::array<set_point, 2> monday{set_point{6h, codec::centigrade(17.0)},
                                        set_point{24h, codec::centigrade(21.5)}};
  if (parameters.has_thermostat()) {
    parameters.thermostat().schedule[week_day::mo] = day_schedule(monday);
  }
  return vmr_io::device_parameters_data_handles::ref(
      new vmr_io::device_parameters_data(parameters, "Kitchen"));
}

struct pages : ::testing::Test {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkNotebook* notebook = GTK_NOTEBOOK(gtk_notebook_new());

  pages() {
    reset_page_state();
    // As large as the program's window: a window that must first grow to fit a new tab
    // allocates the notebook below its minimum for a moment, and GTK says so.
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(notebook));
    gtk_notebook_append_page(notebook, gtk_label_new("overview"), gtk_label_new("Overview"));
    gtk_widget_show_all(window);
  }
  ~pages() override {
    gtk_widget_destroy(window);
    gtk_test_support::pump_for(10ms);
  }

  schedule open(device_type kind, std::uint32_t address, const std::string& name,
                std::uint32_t box = 0x0A0B0C) {
    configure(notebook, nullptr, vmr_io::rf_address(box), device(kind, address, name));
    gtk_test_support::pump_for(10ms);
    return find_page(vmr_io::rf_address(box), vmr_io::rf_address(address));
  }

  static void select(schedule page, week_day day, int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(
        gtk_tree_view_get_selection(page->view[static_cast<std::size_t>(day)].view), path);
    gtk_tree_path_free(path);
  }
  static bool sensitive(GtkWidget* widget) { return gtk_widget_get_sensitive(widget) != FALSE; }
};

TEST_F(pages, EachKindGetsItsOwnWidgets) {
  schedule radiator = open(device_type::radiator_thermostat, 0x000102, "Valve");
  ASSERT_NE(radiator, nullptr);
  for (GtkWidget* widget :
       {radiator->window_time, radiator->boost_time, radiator->boost_valve, radiator->max_valve,
        radiator->valve_offset, radiator->decalc_day, radiator->decalc_time,
        radiator->all_room}) {
    EXPECT_NE(widget, nullptr);
  }
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(radiator->boost_valve)), "25");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(radiator->max_valve)), "100");
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(radiator->decalc_day)), 5);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(radiator->decalc_time)), 12);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(radiator->all_room)),
               "into in all thermostats in 'Kitchen'");
  EXPECT_FALSE(radiator->changed || radiator->valve || radiator->edited);

  schedule wall = open(device_type::wall_thermostat, 0x000203, "Wall");
  ASSERT_NE(wall, nullptr);
  EXPECT_NE(wall->offset, nullptr);
  EXPECT_NE(wall->window_open, nullptr);
  for (GtkWidget* widget :
       {wall->window_time, wall->boost_time, wall->boost_valve, wall->max_valve,
        wall->valve_offset, wall->decalc_day, wall->decalc_time, wall->all_room}) {
    EXPECT_EQ(widget, nullptr);
  }
  // Every day has 13 numbered rows; Monday's third is empty.
  GtkTreeModel* monday = GTK_TREE_MODEL(wall->view[0].list);
  EXPECT_EQ(gtk_tree_model_iter_n_children(monday, nullptr), 13);
  EXPECT_TRUE(wall->model.list(week_day::mo).get_empty(2));
  EXPECT_FALSE(wall->model.list(week_day::mo).get_empty(1));

  // Not a thermostat: nothing opens. The same thermostat again: no second page.
  const int count = gtk_notebook_get_n_pages(notebook);
  EXPECT_EQ(open(device_type::shutter_contact, 0x000304, "Window"), nullptr);
  EXPECT_EQ(open(device_type::wall_thermostat, 0x000203, "Wall"), wall);
  EXPECT_EQ(gtk_notebook_get_n_pages(notebook), count);
  // The same address on another gateway is another page.
  EXPECT_NE(open(device_type::wall_thermostat, 0x000203, "Wall", 0x0D0E0F), wall);
}

// On a 1024 by 600 screen, a desktop's panel, the window's title bar and the program's own
// tabs leave a page about 1024 by 480: the window keeps that size with a schedule page open,
// and the page's last control, reached with the keyboard, is scrolled into view.
TEST_F(pages, APageFitsASmallScreenAndScrollsToTheFocus) {
  gtk_window_resize(GTK_WINDOW(window), 1024, 480);
  schedule page = open(device_type::radiator_thermostat, 0x000102, "Valve");
  ASSERT_NE(page, nullptr);
  GtkWidget* last = page->decalc_time;
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return gtk_widget_get_mapped(last) && gtk_widget_get_allocated_height(last) > 1; },
      10s));
  gtk_test_support::pump_for(100ms);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  EXPECT_LE(width, 1024);
  EXPECT_LE(height, 480);

  gtk_widget_grab_focus(last);
  GtkAdjustment* vertical =
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page->scroller));
  GtkAdjustment* horizontal =
      gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(page->scroller));
  // In view: its area inside the scrolled window's visible part.
  const auto in_view = [&] {
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(last, page->widget, 0, 0, &x, &y);
    const double top = gtk_adjustment_get_value(vertical);
    const double left = gtk_adjustment_get_value(horizontal);
    return y >= top &&
           y + gtk_widget_get_allocated_height(last) <=
               top + gtk_adjustment_get_page_size(vertical) + 0.5 &&
           x >= left &&
           x + gtk_widget_get_allocated_width(last) <=
               left + gtk_adjustment_get_page_size(horizontal) + 0.5;
  };
  EXPECT_TRUE(gtk_test_support::pump_until(in_view, 10s));
}

TEST_F(pages, TabMarksFollowTheUndoHistoryAndClosing) {
  schedule page = open(device_type::radiator_thermostat_plus, 0x00ABCD, "Bath");
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page->name)), "00ABCD Bath");
  EXPECT_TRUE(gtk_widget_get_visible(page->intact));
  EXPECT_FALSE(gtk_widget_get_visible(page->modified));
  EXPECT_EQ(gtk_widget_get_parent(page->close), page->header);

  // A parameter edit alone leaves the page unmodified.
  gtk_entry_set_text(GTK_ENTRY(page->comfort), "22.5");
  EXPECT_TRUE(page->changed);
  EXPECT_TRUE(gtk_widget_get_visible(page->intact));

  page->model.erase(week_day::mo);
  EXPECT_TRUE(gtk_widget_get_visible(page->modified));
  EXPECT_FALSE(gtk_widget_get_visible(page->intact));
  EXPECT_TRUE(sensitive(page->undo));
  page->on_undo();
  EXPECT_TRUE(gtk_widget_get_visible(page->intact));
  EXPECT_FALSE(sensitive(page->undo));
  EXPECT_TRUE(sensitive(page->redo));

  // The close button shows only on the current schedule tab.
  gtk_notebook_set_current_page(notebook, 0);
  EXPECT_EQ(gtk_widget_get_parent(page->close), nullptr);
  gtk_notebook_set_current_page(notebook, page->find());
  EXPECT_EQ(gtk_widget_get_parent(page->close), page->header);

  rename(notebook, vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x00ABCD), "Bathroom");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page->name)), "00ABCD Bathroom");

  // Nothing to undo: closes without a question; the device can then open afresh.
  EXPECT_TRUE(page->can_close());
  close(notebook, vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x00ABCD));
  EXPECT_EQ(find_page(vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x00ABCD)), nullptr);
  schedule again = open(device_type::radiator_thermostat_plus, 0x00ABCD, "Bath");
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->model.is_modified());
}

TEST_F(pages, CopyOnOnePagePasteOnAnother) {
  schedule first = open(device_type::radiator_thermostat, 0x000111, "One");
  schedule second = open(device_type::radiator_thermostat, 0x000222, "Two");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(sensitive(second->paste));

  gtk_notebook_set_current_page(notebook, first->find());
  select(first, week_day::mo, 0);
  select(first, week_day::mo, 1);
  EXPECT_TRUE(sensitive(first->copy));
  first->on_copy();
  EXPECT_TRUE(sensitive(first->paste));

  // The other page's paste button follows when it becomes current.
  gtk_notebook_set_current_page(notebook, second->find());
  EXPECT_TRUE(sensitive(second->paste));
  select(second, week_day::we, 0);
  second->on_paste();
  EXPECT_EQ(second->model.get()[week_day::we], first->model.get()[week_day::mo]);
  EXPECT_TRUE(second->model.is_modified());
  EXPECT_TRUE(gtk_widget_get_visible(second->modified));
  second->on_undo();
  EXPECT_EQ(second->model.get()[week_day::we].length(), 0U);
}

// Answers the first "Schedule changed" question on screen with `response`.
gboolean answer(gpointer response) {
  GList* windows = gtk_window_list_toplevels();
  bool done = false;
  for (GList* item = windows; item != nullptr && !done; item = item->next) {
    if (!GTK_IS_DIALOG(item->data)) continue;
    const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (title == nullptr || std::string(title) != "Schedule changed") continue;
    gtk_dialog_response(GTK_DIALOG(item->data), GPOINTER_TO_INT(response));
    done = true;
  }
  g_list_free(windows);
  return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST_F(pages, AModifiedPageClosesOnlyWhenTheUserSaysYes) {
  schedule page = open(device_type::wall_thermostat, 0x000777, "Hall");
  ASSERT_NE(page, nullptr);
  GtkWidget* main_window = vmr_trace::window;
  vmr_trace::window = window;
  page->model.erase(week_day::mo);
  const guint no = g_timeout_add(50, answer, GINT_TO_POINTER(GTK_RESPONSE_NO));
  EXPECT_FALSE(page->can_close());
  const guint yes = g_timeout_add(50, answer, GINT_TO_POINTER(GTK_RESPONSE_YES));
  EXPECT_TRUE(page->can_close());
  vmr_trace::window = main_window;
  (void)no;
  (void)yes;
}

// The keyboard focus of a display belongs to whichever window took it last: a test that types
// makes its windows on a display of its own, before the fixture makes the first one.
struct on_own_display {
  on_own_display() { gtk_test_support::use_private_display(); }
};
struct typed_pages : on_own_display, pages {};

// Ctrl+W typed by the user (xdotool) in a page closes its tab as the close mark does, after
// the question about unsaved changes.
TEST_F(typed_pages, CtrlWClosesTheTabAfterItsQuestion) {
  schedule page = open(device_type::wall_thermostat, 0x000778, "Porch");
  ASSERT_NE(page, nullptr);
  gtk_notebook_set_current_page(notebook, page->find());
  GtkWidget* main_window = vmr_trace::window;
  vmr_trace::window = window;
  page->model.erase(week_day::mo);
  gtk_widget_grab_focus(GTK_WIDGET(page->view[0].view));
  const guint yes = g_timeout_add(50, answer, GINT_TO_POINTER(GTK_RESPONSE_YES));
  const std::string keys = "xdotool windowfocus --sync " +
                           std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))) +
                           " key --clearmodifiers ctrl+w";
  int status = -1;
  std::thread user([&] { status = std::system(keys.c_str()); });
  const bool closed = gtk_test_support::pump_until([&] {
    return find_page(vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x000778)) == nullptr;
  }, 15s);
  user.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(closed);
  vmr_trace::window = main_window;
  (void)yes;
}

// A schedule saved into a file only has not reached the thermostat: Ctrl+W asks, and No
// keeps the tab.
TEST_F(typed_pages, CtrlWAsksAfterASaveIntoAFile) {
  schedule page = open(device_type::radiator_thermostat, 0x000780, "Attic");
  ASSERT_NE(page, nullptr);
  gtk_notebook_set_current_page(notebook, page->find());
  GtkWidget* main_window = vmr_trace::window;
  vmr_trace::window = window;
  page->model.erase(week_day::mo);
  const std::string file = gtk_test_support::private_dir() + "/attic.sch";
  on_save_as_handler(file, page->widget);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(page->model.is_modified());
  gtk_widget_grab_focus(GTK_WIDGET(page->view[0].view));
  static bool asked = false;
  asked = false;
  const guint no = g_timeout_add(50, [](gpointer) -> gboolean {
    const gboolean pending = answer(GINT_TO_POINTER(GTK_RESPONSE_NO));
    if (pending == G_SOURCE_REMOVE) asked = true;
    return pending;
  }, nullptr);
  const std::string keys = "xdotool windowfocus --sync " +
                           std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))) +
                           " key --clearmodifiers ctrl+w";
  int status = -1;
  std::thread user([&] { status = std::system(keys.c_str()); });
  EXPECT_TRUE(gtk_test_support::pump_until([&] { return asked; }, 15s));
  user.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(find_page(vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x000780)), page);
  if (!asked) g_source_remove(no);
  vmr_trace::window = main_window;
}

// After the message box of a Send the keys reach the page again: Send gets back the focus
// that GTK took from it while it was insensitive. Ctrl+W then shows the page the schedule
// was opened from, not the tab beside it.
TEST_F(typed_pages, AfterASendsBoxCtrlWReturnsToThePageItWasOpenedFrom) {
  gtk_notebook_append_page(notebook, gtk_label_new("settings"), gtk_label_new("Settings"));
  gtk_widget_show_all(window);
  gtk_notebook_set_current_page(notebook, 0);
  schedule page = open(device_type::wall_thermostat, 0x000781, "Cellar");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(gtk_notebook_get_current_page(notebook), page->find());
  GtkWidget* main_window = vmr_trace::window;
  vmr_trace::window = window;
  gtk_widget_grab_focus(page->store);
  // What a store does to Send: insensitive while it runs, then the box.
  page->set_store_sensitive(false);
  page->set_store_sensitive(true);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), page->store);
  vmr_trace::say_data success{"Configuration has been successfully set", "Success",
                              "gtk-dialog-info", false};
  vmr_trace::service(success);
  GtkWidget* box = nullptr;
  ASSERT_TRUE(gtk_test_support::pump_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
      if (title != nullptr && std::string(title) == "Success" &&
          gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
        box = GTK_WIDGET(item->data);
      }
    }
    g_list_free(windows);
    return box != nullptr;
  }, 15s));
  // The user closes the box with Enter, and the window gets the keyboard back.
  const auto xid = [](GtkWidget* widget) {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
  };
  const std::string keys = "xdotool windowfocus --sync " + xid(box) +
                           " key --clearmodifiers Return windowfocus --sync " + xid(window) +
                           " key --clearmodifiers ctrl+w";
  int status = -1;
  std::thread user([&] { status = std::system(keys.c_str()); });
  const bool closed = gtk_test_support::pump_until([&] {
    return find_page(vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x000781)) == nullptr;
  }, 15s);
  user.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(gtk_notebook_get_current_page(notebook), 0);
  vmr_trace::window = main_window;
}

// The program's file dialog of that title, once it shows.
GtkWidget* shown_chooser(const std::string& title) {
  GtkWidget* found = nullptr;
  gtk_test_support::pump_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
      if (GTK_IS_FILE_CHOOSER(item->data) && text != nullptr && title == text &&
          gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found = GTK_WIDGET(item->data);
      }
    }
    g_list_free(windows);
    return found != nullptr;
  }, 10s);
  return found;
}

std::vector<std::string> filter_names(GtkWidget* chooser) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
  for (GSList* item = filters; item != nullptr; item = item->next) {
    names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
  }
  g_slist_free(filters);
  return names;
}

std::string tip(GtkWidget* chooser, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
  gchar* text = button != nullptr ? gtk_widget_get_tooltip_text(button) : nullptr;
  const std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Ctrl+S typed anywhere in a page opens the dialog that saves its schedule into a file, as
// the toolbar's button does.
TEST_F(typed_pages, CtrlSSavesIntoAFile) {
  schedule page = open(device_type::radiator_thermostat, 0x000779, "Study");
  ASSERT_NE(page, nullptr);
  gtk_notebook_set_current_page(notebook, page->find());
  gtk_widget_grab_focus(GTK_WIDGET(page->view[0].view));
  const std::string keys = "xdotool windowfocus --sync " +
                           std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))) +
                           " key --clearmodifiers ctrl+s";
  int status = -1;
  std::thread user([&] { status = std::system(keys.c_str()); });
  GtkWidget* chooser = shown_chooser("Select or create a schedule file");
  user.join();
  EXPECT_EQ(status, 0);
  ASSERT_NE(chooser, nullptr);
  gtk_test_support::pump_for(500ms);  // as a user takes (see below)
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
}

// The open and save-as buttons open the program's file dialogs and return at once; an
// accepted file loads as one undoable edit, becomes the page's file and clears the current
// day's selection, while saving under another name leaves the page's file as it was.
TEST_F(pages, ScheduleFileDialogsAreTheProgramsOwnAndNeverBlock) {
  schedule page = open(device_type::radiator_thermostat, 0x000333, "Files");
  ASSERT_NE(page, nullptr);
  gtk_test_support::pump_for(10ms);
  week_schedule program;
  const std::array<set_point, 1> tuesday{set_point{24h, codec::centigrade(19.5)}};
  program[week_day::tu] = day_schedule(tuesday);
  const std::string loaded = gtk_test_support::private_dir() + "/week.sch";
  file_failure failure;
  ASSERT_TRUE(save_file(loaded, program, failure)) << failure.text;

  const struct {
    GtkWidget* button;
    const char* title;
    const char* accept_tip;
  } dialogs[] = {
      {page->open, "Select schedule file", "Open the selected file"},
      {page->save_as, "Select or create a schedule file", "Store into the selected file"},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.title);
    gtk_button_clicked(GTK_BUTTON(d.button));
    GtkWidget* chooser = shown_chooser(d.title);
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(filter_names(chooser), (std::vector<std::string>{"Schedule file", "Any file"}));
    EXPECT_EQ(tip(chooser, GTK_RESPONSE_ACCEPT), d.accept_tip);
    EXPECT_EQ(tip(chooser, GTK_RESPONSE_CANCEL), "Close the file selection dialog");
    // GTK's file chooser follows its location entry through a timeout that only its
    // finalization removes; a chooser closed within that moment, while its own folder
    // queries still hold it, logs criticals from its disposed views. A user takes longer
    // than the moment: so does the test.
    gtk_test_support::pump_for(500ms);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  }

  // Open: the page shows the file's week, the current day's selection is cleared.
  select(page, page->selection->current(), 0);
  gtk_button_clicked(GTK_BUTTON(page->open));
  GtkWidget* chooser = shown_chooser("Select schedule file");
  ASSERT_NE(chooser, nullptr);
  g_object_ref(chooser);
  ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), loaded.c_str()));
  gtk_test_support::pump_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool ready = name != nullptr && loaded == name;
    g_free(name);
    return ready;
  }, 10s);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  g_object_unref(chooser);
  EXPECT_EQ(page->model.get(), program);
  EXPECT_EQ(page->file, loaded);
  EXPECT_TRUE(sensitive(page->save));
  const week_day current = page->selection->current();
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(
                page->view[static_cast<std::size_t>(current)].view)),
            0);
  page->on_undo();
  EXPECT_NE(page->model.get(), program);
  page->on_redo();

  // Save as: written under the new name (the filter's extension added), the file stays.
  gtk_button_clicked(GTK_BUTTON(page->save_as));
  chooser = shown_chooser("Select or create a schedule file");
  ASSERT_NE(chooser, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                      gtk_test_support::private_dir().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "copy");
  const std::string copy = gtk_test_support::private_dir() + "/copy.sch";
  gtk_test_support::pump_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool ready = name != nullptr && std::string(name) + ".sch" == copy;
    g_free(name);
    return ready;
  }, 10s);
  // A save dialog checks the name in the background before it answers.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  gtk_test_support::pump_until([&] { return std::filesystem::exists(copy); }, 10s);
  const std::optional<week_schedule> written = load_file(copy, failure);
  ASSERT_TRUE(written.has_value()) << failure.text;
  EXPECT_EQ(*written, program);
  EXPECT_EQ(page->file, loaded);
}

}  // namespace

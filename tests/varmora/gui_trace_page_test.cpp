// The trace page and the message boxes on real widgets under Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gtk/recent_manager_keys.hpp"
#include "gui_main.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/vmr_trace_detail.hpp"

namespace {

using vmr_trace::trace_type;

// The page's text with the embedded icons left out.
std::string page_text(vmr_trace::trace_box box) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(box->buffer, &start, &end);
  char* slice = gtk_text_buffer_get_slice(box->buffer, &start, &end, TRUE);
  std::string text(slice);
  g_free(slice);
  const std::string icon = "\xEF\xBF\xBC";  // the object replacement character
  for (std::size_t at; (at = text.find(icon)) != std::string::npos;) text.erase(at, icon.size());
  return text;
}

// Whether the page's view shows its text's last line, its own text in it.
bool end_in_view(vmr_trace::trace_box box) {
  GtkTextView* view = GTK_TEXT_VIEW(box->view);
  if (gtk_text_view_get_buffer(view) != box->buffer) return false;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(box->buffer, &end);
  GdkRectangle location;
  GdkRectangle visible;
  gtk_text_view_get_iter_location(view, &end, &location);
  gtk_text_view_get_visible_rect(view, &visible);
  return visible.height > 0 && location.y >= visible.y &&
         location.y + location.height <= visible.y + visible.height;
}

struct dialog_seen {
  std::string title;
  std::string text;
  int buttons = 0;
};

// The text of the message box's text view.
std::string dialog_text(GtkDialog* dialog) {
  std::string result;
  GtkWidget* content = gtk_dialog_get_content_area(dialog);
  GList* rows = gtk_container_get_children(GTK_CONTAINER(content));
  for (GList* row = rows; row != nullptr; row = row->next) {
    if (!GTK_IS_BOX(row->data)) continue;
    GList* parts = gtk_container_get_children(GTK_CONTAINER(row->data));
    for (GList* part = parts; part != nullptr; part = part->next) {
      if (!GTK_IS_TEXT_VIEW(part->data)) continue;
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(part->data));
      GtkTextIter start;
      GtkTextIter end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
      result = text;
      g_free(text);
    }
    g_list_free(parts);
  }
  g_list_free(rows);
  return result;
}

// Destroys the message boxes shown and tells what they were.
std::vector<dialog_seen> collect_dialogs() {
  std::vector<dialog_seen> seen;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_DIALOG(item->data)) continue;
    dialog_seen dialog;
    dialog.title = gtk_window_get_title(GTK_WINDOW(item->data));
    dialog.text = dialog_text(GTK_DIALOG(item->data));
    GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(item->data));
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(actions));
    dialog.buttons = static_cast<int>(g_list_length(buttons));
    g_list_free(buttons);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(item->data)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(item->data)),
              GTK_WINDOW(gui_test::main_window()));
    seen.push_back(dialog);
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);  // destroys it
  }
  g_list_free(windows);
  return seen;
}

class TracePage : public testing::Test {
protected:
  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box = vmr_trace::gtk_trace_box_new();
    gtk_container_add(GTK_CONTAINER(window), box->get_widget());
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    gtk_widget_show_all(window);
    gui_test::take_faults();
  }
  void TearDown() override {
    vmr_trace::close_trace();
    gtk_widget_destroy(window);
    gui_test::pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gui_test::take_faults().empty());
  }
  GtkWidget* window = nullptr;
  vmr_trace::trace_box box = nullptr;
  test_support::temp_dir dir;
};

TEST_F(TracePage, MessagesSplitAtControlCharacters) {
  struct {
    const char* message;
    const char* shown;
  } const cases[] = {
      {"a\r\nb", "Pa\rPb\r"}, {"abc\n", "Pabc\r"}, {"x\ty", "Px\rPy\r"}, {"", ""},
      {"\r\n", ""},           {"one", "Pone\r"},
  };
  for (const auto& c : cases) {
    vmr_trace::clear_trace(nullptr, box);
    box->trace(c.message, trace_type::received_text, "P");
    EXPECT_EQ(page_text(box), c.shown) << c.message;
  }
}

TEST_F(TracePage, HoldDropsMessagesButNotErrorsNorFileLines) {
  const std::string file = (dir.path() / "t.log").string();
  vmr_trace::detail::open_file(file, false);
  vmr_trace::hold_trace(nullptr, box);
  EXPECT_FALSE(gtk_widget_get_sensitive(box->hold));
  box->trace("held line", trace_type::sent_text);
  box->trace("failed", std::make_exception_ptr(errors::use_error("busy")));
  vmr_trace::continue_trace(nullptr, box);
  EXPECT_TRUE(gtk_widget_get_sensitive(box->hold));
  EXPECT_FALSE(gtk_widget_get_sensitive(box->continue_));
  box->trace("live line", trace_type::message_text);
  EXPECT_EQ(page_text(box), "failed: use_error: busy\rlive line\r");
  vmr_trace::close_trace();
  EXPECT_EQ(test_support::read_file(file),
            " < held line\n*** failed: use_error: busy\nlive line\n");
}

TEST_F(TracePage, KeepsAtMostTheLimitRemovingTwoOldestLinesAtATime) {
  constexpr int lines = 1500;  // 100 characters and an icon each: well over the limit
  for (int index = 0; index < lines; ++index) {
    char text[16];
    std::snprintf(text, sizeof text, "line %04d ", index);
    box->trace(std::string(text) + std::string(89, '.'), trace_type::message_text);
    ASSERT_LE(gtk_text_buffer_get_char_count(box->buffer), vmr_trace::max_trace_characters);
  }
  const std::string text = page_text(box);
  ASSERT_TRUE(text.starts_with("line ")) << text.substr(0, 20);
  const int first = std::stoi(text.substr(5, 4));
  EXPECT_GT(first, 0);
  EXPECT_EQ(first % 2, 0);
  EXPECT_TRUE(text.ends_with(std::string("line 1499 ") + std::string(89, '.') + "\r"));
}

// A page behind that laid its new lines out moved its scroll bars, which resized the
// window's notebook, and the notebook drew the page in front anew at every line. Shown again,
// the page shows every line and its end.
TEST(TracePageBehind, NewLinesDrawNothingInFrontAndShowOnceThePageIs) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* notebook = gtk_notebook_new();
  GtkWidget* front = gtk_drawing_area_new();
  vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), front, gtk_label_new("Front"));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box->get_widget(), gtk_label_new("Trace"));
  gtk_container_add(GTK_CONTAINER(window), notebook);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
  // Off the screen, where the windows of tests running beside this one on the same display
  // neither cover nor expose it.
  gtk_window_move(GTK_WINDOW(window), 4000, 4000);
  gtk_widget_show_all(window);
  // Until the front page has been drawn and a while has passed without its being drawn again
  // (the display's late exposures included).
  int drawn = 0;
  g_signal_connect(front, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &drawn);
  ASSERT_TRUE(gtk_test_support::wait_until([&] { return drawn > 0; }));
  int quiet = 0;
  ASSERT_TRUE(gtk_test_support::wait_until([&] {
    drawn = 0;
    gui_test::pump_for(std::chrono::milliseconds(300));
    quiet = drawn == 0 ? quiet + 1 : 0;
    return quiet == 2;
  }));
  // Six bursts of lines, each given time to be drawn: each resized the notebook, which drew
  // the whole front page.
  int allocated = 0;
  g_signal_connect(notebook, "size-allocate",
                   G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &allocated);
  for (int line = 1; line <= 60; ++line) {
    box->trace("L:" + std::string(400, 'A') + std::to_string(line), trace_type::received_text);
    if (line % 10 == 0) gui_test::pump_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(allocated, 0);
  EXPECT_LE(drawn, 1);  // and the display's exposures aside, nothing was drawn

  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 1);
  GtkTextView* view = GTK_TEXT_VIEW(box->view);
  EXPECT_EQ(gtk_text_view_get_buffer(view), box->buffer);
  EXPECT_TRUE(page_text(box).ends_with(std::string(400, 'A') + "60\r"));
  // The view goes to the end once it has laid the text out.
  EXPECT_TRUE(gui_test::pump_until([&] { return end_in_view(box); }));
  // Behind again and back, the end stays in view with the lines added meanwhile.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 0);
  box->trace("one more", trace_type::message_text);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 1);
  EXPECT_TRUE(gui_test::pump_until([&] { return end_in_view(box); }));
  gtk_widget_destroy(window);
  gui_test::pump_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gui_test::take_faults().empty());
}

namespace {

// A window whose notebook has a front page and the trace page, the trace page shown or not.
struct trace_notebook {
  explicit trace_notebook(bool trace_shown) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    notebook = gtk_notebook_new();
    box = vmr_trace::gtk_trace_box_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("front"),
                             gtk_label_new("Front"));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box->get_widget(), gtk_label_new("Trace"));
    gtk_container_add(GTK_CONTAINER(window), notebook);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    gtk_widget_show_all(window);
    show(trace_shown);
  }
  ~trace_notebook() {
    gtk_widget_destroy(window);
    gui_test::pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gui_test::take_faults().empty());
  }
  trace_notebook(const trace_notebook&) = delete;
  trace_notebook& operator=(const trace_notebook&) = delete;
  void show(bool trace_shown) const {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), trace_shown ? 1 : 0);
  }
  // `count` lines as a polling round traces them: received, sent and plain, time-stamped.
  void lines(int count) {
    static const trace_type kinds[] = {trace_type::received_text, trace_type::sent_text,
                                       trace_type::message_text, trace_type::mode_text};
    for (int line = 0; line < count; ++line, ++written) {
      box->trace("L:0A0B0C" + std::string(static_cast<std::size_t>(20 + written % 37), 'A') +
                     " line " + std::to_string(written),
                 kinds[written % 4], "12:00:00.00 127.0.0.1");
    }
  }
  // Lines in bursts, the main loop running a while after each, as they come from the gateways.
  void bursts(int count, int each) {
    for (int burst = 0; burst < count; ++burst) {
      lines(each);
      gui_test::pump_for(std::chrono::milliseconds(30));
    }
  }
  [[nodiscard]] bool end_in_view() const { return ::end_in_view(box); }
  // The view's end in view once it has laid out what came, and still after more lines came
  // in bursts.
  void follows(const char* where) {
    EXPECT_TRUE(gui_test::pump_until([&] { return end_in_view(); })) << where;
    for (int round = 0; round < 4; ++round) {
      bursts(3, 15);
      EXPECT_TRUE(gui_test::pump_until([&] { return end_in_view(); }))
          << where << ", round " << round;
    }
  }
  [[nodiscard]] GtkAdjustment* scroll() const {
    return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(box->view));
  }
  GtkWidget* window = nullptr;
  GtkWidget* notebook = nullptr;
  vmr_trace::trace_box box = nullptr;
  int written = 0;
};

}  // namespace

// The page follows its end as lines come, whether it was shown from the start or came to the
// front after lines had piled up behind it (the view laid out only part of them then).
TEST(TracePageEnd, InViewAsLinesComeShownFromTheStartOrAfterBeingBehind) {
  {
    trace_notebook page(true);
    gui_test::pump_for(std::chrono::milliseconds(50));
    page.bursts(20, 10);
    page.follows("shown from the start");
  }
  {
    trace_notebook page(false);
    gui_test::pump_for(std::chrono::milliseconds(50));
    page.bursts(40, 40);  // well past the limit: the oldest lines trimmed meanwhile
    page.show(true);
    page.follows("shown after being behind");
    // Behind and back once more.
    page.show(false);
    page.bursts(5, 20);
    page.show(true);
    page.follows("shown again");
  }
}

// Scrolled up, the view stays where the user put it; dragged back to the very end, it follows
// again, also while the oldest lines are trimmed at every new line.
TEST(TracePageEnd, DraggedToTheEndItFollowsAgainAsTheTopIsTrimmed) {
  trace_notebook page(true);
  page.bursts(30, 50);  // past the limit
  page.follows("filled");
  GtkAdjustment* scroll = page.scroll();
  gtk_adjustment_set_value(scroll, 0.0);
  page.bursts(3, 10);
  ASSERT_TRUE(gtk_test_support::settle());
  EXPECT_FALSE(page.end_in_view());
  EXPECT_LT(gtk_adjustment_get_value(scroll), gtk_adjustment_get_upper(scroll) / 2);
  // Dragged to the very end.
  gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) -
                                       gtk_adjustment_get_page_size(scroll));
  ASSERT_GE(gtk_text_buffer_get_char_count(page.box->buffer),
            vmr_trace::max_trace_characters - 200);  // trimmed at every line
  page.follows("dragged to the end");
}

// The text the user selected, and the primary selection it gave, stay through a page switch.
TEST(TracePageEnd, TheSelectionAndTheCursorStayAcrossAPageSwitch) {
  trace_notebook page(true);
  page.lines(30);
  ASSERT_TRUE(gtk_test_support::settle());
  GtkTextIter from;
  GtkTextIter to;
  gtk_text_buffer_get_iter_at_offset(page.box->buffer, &from, 3);
  gtk_text_buffer_get_iter_at_offset(page.box->buffer, &to, 20);
  gtk_text_buffer_select_range(page.box->buffer, &to, &from);  // the cursor at 20 (line 1)
  char* selected = gtk_text_buffer_get_text(page.box->buffer, &from, &to, FALSE);
  const std::string wanted = selected;
  g_free(selected);
  GtkClipboard* primary = gtk_widget_get_clipboard(page.box->view, GDK_SELECTION_PRIMARY);
  const auto primary_text = [&] {
    gchar* text = gtk_clipboard_wait_for_text(primary);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
  };
  ASSERT_EQ(primary_text(), wanted);
  page.show(false);
  page.lines(5);
  ASSERT_TRUE(gtk_test_support::settle());
  EXPECT_EQ(primary_text(), wanted) << "behind";
  page.show(true);
  ASSERT_TRUE(gtk_test_support::settle());
  GtkTextIter start;
  GtkTextIter end;
  ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(page.box->buffer, &start, &end));
  EXPECT_EQ(gtk_text_iter_get_offset(&start), 3);
  EXPECT_EQ(gtk_text_iter_get_offset(&end), 20);
  GtkTextIter cursor;
  gtk_text_buffer_get_iter_at_mark(page.box->buffer, &cursor,
                                   gtk_text_buffer_get_insert(page.box->buffer));
  EXPECT_EQ(gtk_text_iter_get_offset(&cursor), 20);
  EXPECT_EQ(primary_text(), wanted) << "shown again";
}

TEST_F(TracePage, AFileOpenedBeforeThePageShowsInItsControls) {
  vmr_trace::detail::open_file((dir.path() / "early.log").string(), false);
  vmr_trace::trace_box early = vmr_trace::gtk_trace_box_new();
  g_object_ref_sink(early->get_widget());
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(early->enable_file)));
  EXPECT_FALSE(gtk_widget_get_sensitive(early->file_name));
  EXPECT_FALSE(gtk_widget_get_sensitive(early->append_file));
  EXPECT_FALSE(gtk_widget_get_sensitive(early->browse));
  EXPECT_TRUE(vmr_trace::trace_open.load());  // building the page ran no handler
  gtk_widget_destroy(early->get_widget());
  g_object_unref(early->get_widget());
}

TEST_F(TracePage, TraceToFileControls) {
  // No name: a message box, and the box is cleared again.
  gtk_entry_set_text(GTK_ENTRY(box->file_name), "   ");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->enable_file), TRUE);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box->enable_file)));
  EXPECT_FALSE(vmr_trace::trace_open.load());

  const std::string file = (dir.path() / "page.log").string();
  gtk_entry_set_text(GTK_ENTRY(box->file_name), (" " + file + " ").c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->append_file), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->enable_file), TRUE);
  EXPECT_TRUE(vmr_trace::trace_open.load());
  EXPECT_FALSE(gtk_widget_get_sensitive(box->file_name));
  EXPECT_FALSE(gtk_widget_get_sensitive(box->append_file));
  EXPECT_FALSE(gtk_widget_get_sensitive(box->browse));
  EXPECT_EQ(gtk::recent_manager_keys::restore("trace-file", ""), file);
  EXPECT_EQ(gtk::recent_manager_keys::restore("trace-append", ""), "on");

  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->enable_file), FALSE);
  EXPECT_FALSE(vmr_trace::trace_open.load());
  EXPECT_TRUE(gtk_widget_get_sensitive(box->file_name));
  EXPECT_EQ(gtk::recent_manager_keys::restore("trace-file", "unset"), "");
  EXPECT_EQ(gtk::recent_manager_keys::restore("trace-append", ""), "on");

  // A name that is a folder cannot be opened: reported, and the box ends clear.
  gtk_entry_set_text(GTK_ENTRY(box->file_name), dir.path().c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->enable_file), TRUE);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box->enable_file)));
  EXPECT_FALSE(vmr_trace::trace_open.load());

  // The message boxes of both failures, once the main loop runs.
  std::vector<dialog_seen> seen;
  ASSERT_TRUE(gui_test::pump_until([&] {
    for (const dialog_seen& dialog : collect_dialogs()) seen.push_back(dialog);
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen[0].title, "Error");
  EXPECT_EQ(seen[0].text, "No trace file specified");
  EXPECT_EQ(seen[1].title, "Error");
  EXPECT_TRUE(seen[1].text.starts_with("Cannot open trace file \"" + dir.path().string() + "\": "))
      << seen[1].text;
}

// ---------------------------------------------------------------------------------------

TEST(MessageBoxes, FromAWorkerThreadWithTheButtonsOfTheirMode) {
  std::atomic<bool> sent = false;
  std::thread worker([&] {
    vmr_trace::say("Question?", "Asking", "gtk-dialog-question", false);
    vmr_trace::say("Shouted", "Upper", "GTK-DIALOG-QUESTION", true);
    vmr_trace::say("", "Empty", "gtk-dialog-info", false);
    sent = true;
  });
  std::vector<dialog_seen> seen;
  ASSERT_TRUE(gui_test::pump_until([&] {
    for (const dialog_seen& dialog : collect_dialogs()) seen.push_back(dialog);
    return sent && seen.size() == 3;
  }));
  worker.join();
  EXPECT_EQ(seen[0].title, "Asking");
  EXPECT_EQ(seen[0].buttons, 2);
  EXPECT_EQ(seen[1].title, "Upper");
  EXPECT_EQ(seen[1].buttons, 1);
  EXPECT_EQ(seen[2].title, "Empty");
  EXPECT_EQ(seen[2].buttons, 1);
  gui_test::pump_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(collect_dialogs().empty());
}

// The box's message takes no focus and cannot be edited; Enter presses the default button,
// OK, or No for a question.
TEST(MessageBoxes, EnterPressesTheDefaultButton) {
  const struct {
    const char* mode;
    gint response;
  } cases[] = {{"gtk-dialog-error", GTK_RESPONSE_OK}, {"gtk-dialog-question", GTK_RESPONSE_NO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    vmr_trace::say("Read me", "Enter", c.mode);
    GtkWidget* box = nullptr;
    ASSERT_TRUE(gui_test::pump_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item != nullptr; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (GTK_IS_DIALOG(item->data) && title != nullptr && std::string(title) == "Enter") {
          box = GTK_WIDGET(item->data);
        }
      }
      g_list_free(windows);
      return box != nullptr;
    }));
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), c.response);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(box)), button);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(box)), button);
    g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box));
    // The default button is the one with the focus: Enter activates it, and the box goes.
    EXPECT_TRUE(gtk_window_activate_default(GTK_WINDOW(box)));
    EXPECT_TRUE(gui_test::pump_until([&] { return box == nullptr; }));
  }
}

TEST(MessageBoxes, OnTheGtkThreadShownOnlyAfterReturningToTheLoop) {
  vmr_trace::say("Later", "Later", "gtk-dialog-info");
  EXPECT_TRUE(collect_dialogs().empty());
  std::vector<dialog_seen> seen;
  ASSERT_TRUE(gui_test::pump_until([&] {
    seen = collect_dialogs();
    return !seen.empty();
  }));
  EXPECT_EQ(seen[0].title, "Later");
}

TEST(MessageBoxes, WithoutAMainWindowAFaultIsLogged) {
  gui_test::take_faults();
  GtkWidget* saved = vmr_trace::window;
  vmr_trace::window = nullptr;
  vmr_trace::say_data message{"text", "title", "gtk-dialog-error", false};
  vmr_trace::service(message);
  vmr_trace::window = saved;
  const auto faults = gui_test::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_TRUE(faults[0].starts_with("Fault: ")) << faults[0];
  EXPECT_TRUE(faults[0].ends_with(" in VMR_Trace.Service (say)")) << faults[0];
  EXPECT_TRUE(collect_dialogs().empty());
}

}  // namespace

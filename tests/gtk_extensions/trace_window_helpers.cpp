/*
 * Drives the trace window from outside, as a user would: it finds widgets by walking the widget
 * tree, reads their state and presses them with real pointer events sent by xdotool. Nothing keeps
 * a pointer to the window; trace_dialog() looks it up anew on each call, so the helpers go on
 * working after it was closed and opened again. Waiting is done by running the main loop, with
 * script polling its steps from a timer. The clipboard helpers share the captured addresses, so
 * the capture comes before the expected text.
 */
#include "trace_window_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "gtk/main/router.hpp"
#include "gtk_test_main.hpp"
#include "platform/call_chain.hpp"

namespace trace_window_helpers {

namespace {

// Created by the first start_router() and passed again on later calls.
GtkWidget* main_window = nullptr;
// The addresses last put on the clipboard, from which the expected traceback is built.
std::vector<std::uintptr_t> pasted;

// The first descendant of `widget` that `match` accepts.
GtkWidget* find(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  // Accepting null lets callers pass trace_dialog() straight in when there may be no window.
  if (widget == nullptr) return nullptr;
  // The widget itself is tested before its children, so the search is depth first and can return
  // its own starting point.
  if (match(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
    found = find(GTK_WIDGET(item->data), match);
  }
  // The list belongs to the caller, the widgets in it do not; the same holds for the list of
  // toplevels below.
  g_list_free(children);
  return found;
}

GtkWidget* text_view() {
  return find(trace_dialog(), [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
}

// Handler for "populate-popup"; data points to the local variable of right_click_line().
void popup_seen(GtkTextView*, GtkWidget* popup, gpointer data) {
  *static_cast<GtkWidget**>(data) = popup;
}


}  // namespace

void start_router(unsigned editor_port) {
  if (main_window == nullptr) {
    main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  }
  gtk::main::router::init(GTK_WINDOW(main_window), std::chrono::milliseconds(10), editor_port);
}

GtkWidget* trace_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    // The title may be null, so it is checked before a string is made from it. The loop does not
    // stop at a match: with several such dialogs the last one listed is returned.
    if (GTK_IS_DIALOG(window) && title != nullptr && std::string(title) == "Trace") {
      found = GTK_WIDGET(window);
    }
  }
  g_list_free(windows);
  return found;
}

void close_trace_window() {
  if (GtkWidget* dialog = trace_dialog()) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  }
}

GtkWidget* button(const std::string& label, GtkWidget* dialog) {
  return find(dialog != nullptr ? dialog : trace_dialog(), [&](GtkWidget* w) {
    // Check and toggle buttons are GtkButtons too and have to be ruled out by type.
    if (!GTK_IS_BUTTON(w) || GTK_IS_TOGGLE_BUTTON(w)) return false;
    return find(w, [&](GtkWidget* child) {
             // The raw label keeps its underscore, so callers ask for "_Next", not "Next". The
             // inner search is needed because the label may sit deeper than the button's direct
             // child.
             return GTK_IS_LABEL(child) && label == gtk_label_get_label(GTK_LABEL(child));
           }) != nullptr;
  });
}

bool break_active() {
  GtkWidget* check = find(trace_dialog(), [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); });
  return check != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
}

// Waiting is read off "_Next": it must be sensitive and mapped, hence ready to be clicked.
bool is_waiting() {
  GtkWidget* dialog = trace_dialog();
  if (dialog == nullptr) return false;
  GtkWidget* next = button("_Next", dialog);
  return next != nullptr && gtk_widget_get_sensitive(next) && gtk_widget_get_mapped(next);
}

std::string window_text() {
  GtkWidget* view = text_view();
  if (view == nullptr) return "(no window)";
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string result(text);
  g_free(text);
  return result;
}

// Lines without a background add nothing, so an index here need not be a line number. Six texts
// that each end in a newline make seven buffer lines but six colours.
std::vector<GdkRGBA> text_colours() {
  std::vector<GdkRGBA> colours;
  GtkWidget* view = text_view();
  if (view == nullptr) return colours;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  for (int line = 0; line < gtk_text_buffer_get_line_count(buffer); ++line) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(buffer, &at, line);
    GSList* tags = gtk_text_iter_get_tags(&at);
    for (GSList* item = tags; item != nullptr; item = item->next) {
      GdkRGBA* colour = nullptr;
      // Reading a boxed property returns a copy that must be freed, or null when the tag sets no
      // background.
      g_object_get(item->data, "background-rgba", &colour, nullptr);
      if (colour != nullptr) {
        colours.push_back(*colour);
        gdk_rgba_free(colour);
        break;
      }
    }
    g_slist_free(tags);
  }
  return colours;
}

void click_at(int x, int y, int which) {
  const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                              " click " + std::to_string(which);
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

// Root-window coordinates of a point of the widget.
std::pair<int, int> on_screen(GtkWidget* widget, int x, int y) {
  // The point is first moved into the toplevel's coordinates, then shifted by that window's origin
  // on the screen: (5, 5) in a widget at (20, 30) of a window at (100, 200) gives (125, 235). The
  // toplevel must be realized to have a GdkWindow.
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int in_top_x = 0;
  int in_top_y = 0;
  gtk_widget_translate_coordinates(widget, top, x, y, &in_top_x, &in_top_y);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  return {origin_x + in_top_x, origin_y + in_top_y};
}

void click(GtkWidget* widget) {
  if (widget == nullptr) {
    ADD_FAILURE() << "no widget to click";
    return;
  }
  const auto [x, y] = on_screen(widget, gtk_widget_get_allocated_width(widget) / 2,
                                gtk_widget_get_allocated_height(widget) / 2);
  click_at(x, y, 1);
}

bool script::run(const std::function<bool()>& finished) {
  const guint timer = g_timeout_add(20, &tick, this);
  // finished is not asked before the last step is done. Since at_ is never set back, a script runs
  // its steps once.
  const bool ok = gtk_test::pump_until([&] { return at_ == steps_.size() && finished(); }, 
                                       std::chrono::seconds(30));
  // tick always asks to be called again, and it holds a pointer to this script, so the timer must
  // go before run returns.
  g_source_remove(timer);
  return ok;
}

gboolean script::tick(gpointer data) {
  auto& self = *static_cast<script*>(data);
  // At most one step completes per tick; a step that returns false is tried again on the next one.
  if (self.at_ < self.steps_.size() && self.steps_[self.at_]()) ++self.at_;
  return G_SOURCE_CONTINUE;
}

std::function<bool()> waiting_for(std::chrono::milliseconds time,
                                  std::function<bool()> condition, std::function<void()> action) {
  // The start time is shared through a pointer because std::function may copy the step and the
  // lambda cannot change what it captured by value.
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [=]() {
    if (!is_waiting() || !condition()) {
      // Any lapse restarts the clock, so the window must have waited without a break. With 300 ms,
      // the action runs on the first tick at least 300 ms after the one that set the time.
      since->reset();
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!since->has_value()) *since = now;
    if (now - **since < time) return false;
    action();
    return true;
  };
}

void call_chain_addresses_on_clipboard() {
  gtk_platform::call_chain::address addresses[2];
  gtk_platform::call_chain::capture(addresses);
  pasted.assign(std::begin(addresses), std::end(addresses));
  char text[64];
  // Two addresses of up to 16 digits with "0x", a space and the terminator need 38 characters,
  // which fit into the 64.
  std::snprintf(text, sizeof text, "0x%llx 0x%llx", static_cast<unsigned long long>(pasted[0]),
                static_cast<unsigned long long>(pasted[1]));
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
}

std::string expected_clipboard_traceback() {
  return "Symbolic stack traceback from the clipboard:\n" +
         gtk_platform::call_chain::symbolic(pasted) + "\n\n";
}

GtkWidget* right_click_line(int line) {
  GtkWidget* view = text_view();
  if (view == nullptr) return nullptr;
  gtk_test::pump_for(std::chrono::milliseconds(100));  // drawn and placed
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_line(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &at, line);
  GdkRectangle place;
  gtk_text_view_get_iter_location(GTK_TEXT_VIEW(view), &at, &place);
  int x = 0;
  int y = 0;
  // Converts from buffer to widget coordinates, which takes scrolling into account. The point lies
  // 4 pixels into the line and at half its height, so that the click lands on this line and not on
  // a neighbour.
  gtk_text_view_buffer_to_window_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_WIDGET,
                                        place.x + 4, place.y + place.height / 2, &x, &y);
  GtkWidget* menu = nullptr;
  const gulong handler =
      g_signal_connect_after(view, "populate-popup", G_CALLBACK(&popup_seen), &menu);
  const auto [root_x, root_y] = on_screen(view, x, y);
  click_at(root_x, root_y, 3);
  gtk_test::pump_until([&] { return menu != nullptr && gtk_widget_get_mapped(menu); },
                       std::chrono::seconds(10));
  // The handler writes to the local variable menu, so it must not outlive this call.
  g_signal_handler_disconnect(view, handler);
  return menu;
}

GtkWidget* menu_item(GtkWidget* menu, const std::string& label) {
  return find(menu, [&](GtkWidget* w) {
    if (!GTK_IS_MENU_ITEM(w)) return false;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    return text != nullptr && label == text;
  });
}

}  // namespace trace_window_helpers

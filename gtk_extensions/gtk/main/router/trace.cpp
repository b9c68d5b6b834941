#include "gtk/main/router/trace.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "gdk/color/ihls.hpp"
#include "glib/object.hpp"
#include "gtk/main/router/source_location.hpp"
#include "gtk/missed.hpp"
#include "platform/call_chain.hpp"

namespace gtk::main::router {

// Where a calling thread waits for the user's answer. The GTK thread never waits: it keeps
// the window, and every other window, working while the caller is held.
struct gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;

  void release() {
    {
      const std::lock_guard<std::mutex> guard(lock);
      open = true;
    }
    opened.notify_all();
  }
  // Returns on release, or once the router has quit (nobody is left to answer).
  void wait() {
    std::unique_lock<std::mutex> guard(lock);
    while (!open) {
      opened.wait_for(guard, std::chrono::milliseconds(200));
      if (!is_active()) return;
    }
  }
};

namespace {

// Set by never_hold_this_thread on a thread that other work depends on.
thread_local bool never_held = false;

namespace ihls = gdk::color::ihls;

constexpr int tag_count = 5;


// The window's state. GTK thread only, so nothing here is locked.
struct window_state {
  GtkWidget* trace_dialog = nullptr;  // none until the first text and after closing
  GtkTextBuffer* messages_list = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* step_button = nullptr;   // "_Next"
  GtkWidget* run_button = nullptr;    // "Con_tinue"
  GtkWidget* break_button = nullptr;  // "Break"
  std::array<GtkTextTag*, tag_count> tags{};
  int current_tag = 0;  // the colour slot of the next text; kept across windows
  int window_x = 0;     // the last button press in the view, window coordinates
  int window_y = 0;
  std::vector<std::shared_ptr<gate>> held;  // the callers waiting for an answer
};
window_state state;

// Texts cycle through five pale colours of equal luminance.
GdkRGBA pale_color(int slot) {
  const ihls::gdk_ihls_color base{0, 61440, 7424};
  return gtk::missed::to_rgba(ihls::to_rgb(ihls::val(base, static_cast<std::uint32_t>(slot), 5), false));
}

// The relative luminance of a colour, as contrast ratios are measured.
double luminance(const GdkRGBA& color) {
  const auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrast(const GdkRGBA& first, const GdkRGBA& second) {
  const double a = luminance(first);
  const double b = luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The colour of a text's background: the pale colour of its slot laid over the theme's
// base colour only as far as the theme's text colour stays readable on it (a contrast of
// 7:1 where the theme itself has it). On a light theme that is the pale colour itself; on
// a dark one a faint tint of the dark base.
GdkRGBA slot_color(GtkWidget* view, int slot) {
  const GdkRGBA pale = pale_color(slot);
  if (view == nullptr) return pale;
  GtkStyleContext* style = gtk_widget_get_style_context(view);
  GdkRGBA text{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &text);
  GdkRGBA base{};
  if (!gtk_style_context_lookup_color(style, "theme_base_color", &base)) {
    base = luminance(text) < 0.5 ? GdkRGBA{1.0, 1.0, 1.0, 1.0} : GdkRGBA{0.0, 0.0, 0.0, 1.0};
  }
  const double wanted = std::min(7.0, contrast(text, base));
  for (int step = 10; step > 0; --step) {
    const double part = step / 10.0;
    const GdkRGBA mixed{base.red + (pale.red - base.red) * part,
                        base.green + (pale.green - base.green) * part,
                        base.blue + (pale.blue - base.blue) * part, 1.0};
    if (contrast(text, mixed) >= wanted) return mixed;
  }
  return GdkRGBA{base.red, base.green, base.blue, 1.0};
}

// The theme changed: the texts' backgrounds follow it.
void on_style_updated(GtkWidget* view, gpointer) {
  for (std::size_t slot = 0; slot < state.tags.size(); ++slot) {
    if (state.tags[slot] == nullptr) continue;
    const GdkRGBA color = slot_color(view, static_cast<int>(slot));
    g_object_set(state.tags[slot], "background-rgba", &color, nullptr);
  }
}

// Lets every held caller go and leaves the answer buttons insensitive.
void release_all() {
  for (const std::shared_ptr<gate>& waiting : state.held) waiting->release();
  state.held.clear();
  if (state.step_button != nullptr) gtk_widget_set_sensitive(state.step_button, FALSE);
  if (state.run_button != nullptr) gtk_widget_set_sensitive(state.run_button, FALSE);
}

void forget_window() {
  release_all();
  state.trace_dialog = nullptr;
  state.messages_list = nullptr;
  state.view = nullptr;
  state.step_button = nullptr;
  state.run_button = nullptr;
  state.break_button = nullptr;
  state.tags.fill(nullptr);
}

void on_response(GtkDialog* dialog, gint response, gpointer) {
  switch (response) {
    case GTK_RESPONSE_OK:
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.break_button), TRUE);
      release_all();
      break;
    case GTK_RESPONSE_CANCEL:
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.break_button), FALSE);
      release_all();
      break;
    case GTK_RESPONSE_NONE:
      forget_window();
      break;
    default:
      forget_window();
      gtk_widget_destroy(GTK_WIDGET(dialog));
      break;
  }
}

// The window can also go with the main window; nothing may point to it afterwards.
void on_destroy(GtkWidget* dialog, gpointer) {
  if (state.trace_dialog == dialog) forget_window();
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) {
    state.window_x = static_cast<int>(std::lround(event->x));
    state.window_y = static_cast<int>(std::lround(event->y));
  }
  return FALSE;
}

void on_paste_trace(GtkMenuItem*, gpointer) {
  try {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const std::string text = glib::object::take(gtk_clipboard_wait_for_text(clipboard));
    const std::vector<std::uintptr_t> addresses = read_addresses(text);
    if (addresses.empty()) return;
    trace("Symbolic stack traceback from the clipboard:\n" +
              gtk_platform::call_chain::symbolic(addresses) + "\n",
          false);
  } catch (...) {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where("On_Paste_Trace"));
  }
}

GtkWidget* image_item(const char* label, const char* stock) {
  GtkWidget* item = gtk_image_menu_item_new_with_label(label);
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                gtk_image_new_from_stock(stock, GTK_ICON_SIZE_MENU));
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
  return item;
}

// The text of the line under the last button press.
std::string line_under_pointer(GtkTextView* view) {
  int x = 0;
  int y = 0;
  gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_WIDGET, state.window_x,
                                        state.window_y, &x, &y);
  GtkTextIter at;
  gtk::missed::get_iter_at_location(view, at, x, y);
  GtkTextIter first = at;
  GtkTextIter last = at;
  gtk_text_iter_set_line_offset(&first, 0);
  if (!gtk_text_iter_ends_line(&last)) gtk_text_iter_forward_to_line_end(&last);
  return glib::object::take(
      gtk_text_buffer_get_text(gtk_text_view_get_buffer(view), &first, &last, FALSE));
}

void on_populate_popup(GtkTextView* view, GtkWidget* popup, gpointer data) {
  if (!GTK_IS_MENU(popup)) return;
  try {
    GtkWidget* dialog = static_cast<GtkWidget*>(data);
    PangoFontDescription* font = nullptr;
    GtkStyleContext* style = gtk_widget_get_style_context(dialog);
    {
      const gtk::missed::style_state_read read(style, GTK_STATE_FLAG_NORMAL);
      gtk_style_context_get(style, GTK_STATE_FLAG_NORMAL, "font", &font, nullptr);
    }
    if (font != nullptr) {
      gtk_widget_override_font(popup, font);
      pango_font_description_free(font);
    }
    GtkMenuShell* menu = GTK_MENU_SHELL(popup);
    if (gtk_clipboard_wait_is_text_available(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))) {
      GtkWidget* paste = image_item("Paste stack traceback", "gtk-find");
      gtk_widget_show(paste);
      gtk_menu_shell_append(menu, paste);
      g_signal_connect(paste, "activate", G_CALLBACK(&on_paste_trace), nullptr);
    }
    const std::optional<std::string> location = parse_location(line_under_pointer(view));
    if (location) set_command("Editor.edit " + *location + "\n");
    GtkWidget* go = image_item("Go to the source location", "gtk-jump-to");
    gtk_widget_set_sensitive(go, location.has_value());
    gtk_widget_show(go);
    gtk_menu_shell_append(menu, go);
    g_signal_connect(go, "activate", G_CALLBACK(&on_go_to_location), nullptr);
  } catch (...) {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where("On_Populate_Popup"));
  }
}

void build_window() {
  PangoFontDescription* font = pango_font_description_from_string("monospace 10");
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Trace");
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  state.trace_dialog = dialog;
  state.tags.fill(nullptr);

  state.messages_list = gtk_text_buffer_new(nullptr);
  state.view = gtk_text_view_new_with_buffer(state.messages_list);
  g_object_unref(state.messages_list);  // the view keeps the only reference
  gtk_widget_override_font(state.view, font);
  pango_font_description_free(font);
  g_signal_connect(state.view, "populate-popup", G_CALLBACK(&on_populate_popup), dialog);
  g_signal_connect(state.view, "button-press-event", G_CALLBACK(&on_button_press), dialog);
  g_signal_connect(state.view, "style-updated", G_CALLBACK(&on_style_updated), nullptr);

  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroll), state.view);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroll, TRUE,
                     TRUE, 0);

  state.break_button = gtk_check_button_new_with_label("Break");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.break_button), TRUE);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_action_area(GTK_DIALOG(dialog))), state.break_button,
                     FALSE, FALSE, 0);

  state.step_button = gtk::missed::add_button_from_stock(
      GTK_DIALOG(dialog), GTK_RESPONSE_OK, "_Next", "gtk-media-next", true, GTK_ICON_SIZE_BUTTON,
      3, "Run to the next message", GTK_RELIEF_NORMAL);
  gtk_widget_set_can_default(state.step_button, TRUE);
  // Alt+C is the close button's.
  state.run_button = gtk::missed::add_button_from_stock(
      GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "Con_tinue", "gtk-media-record", true,
      GTK_ICON_SIZE_BUTTON, 3, "Continue without breaking", GTK_RELIEF_NORMAL);
  gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE, "_Close", "gtk-quit",
                                     true, GTK_ICON_SIZE_BUTTON, 3,
                                     "Close trace window and continue", GTK_RELIEF_NORMAL);

  // The answers are offered only while a caller is held.
  gtk_widget_set_sensitive(state.step_button, FALSE);
  gtk_widget_set_sensitive(state.run_button, FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(&on_destroy), nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 200, 400);
  gtk_widget_show_all(dialog);
  if (GtkWindow* main_window = get_parent(nullptr)) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), main_window);
  }
  // A modal dialog takes the input of every window of its group: the trace window has a
  // group of its own, so that its answers work while a file chooser or a message box waits.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);  // the window keeps it
}

void append(const std::string& text) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(state.messages_list, &end);
  const int offset = gtk_text_iter_get_offset(&end);
  gtk::missed::insert_alt(state.messages_list, end, text);
  GtkTextIter start;
  gtk_text_buffer_get_iter_at_offset(state.messages_list, &start, offset);
  gtk_text_view_scroll_to_iter(GTK_TEXT_VIEW(state.view), &start, 0.25, FALSE, 0.0, 0.0);
  GtkTextTag*& tag = state.tags[static_cast<std::size_t>(state.current_tag)];
  if (tag == nullptr) {
    tag = gtk_text_buffer_create_tag(state.messages_list, nullptr, nullptr);
    const GdkRGBA color = slot_color(state.view, state.current_tag);
    g_object_set(tag, "background-rgba", &color, nullptr);
  }
  gtk_text_buffer_get_end_iter(state.messages_list, &end);
  gtk_text_buffer_apply_tag(state.messages_list, tag, &start, &end);
  state.current_tag = (state.current_tag + 1) % tag_count;
}

// Break mode: the caller is held at `waiting` until the user answers; the window offers
// the answers but takes no input from the other windows.
void hold(const std::shared_ptr<gate>& waiting) {
  state.held.push_back(waiting);
  gtk_widget_set_sensitive(state.step_button, TRUE);
  gtk_widget_set_sensitive(state.run_button, TRUE);
  gtk_widget_grab_default(state.step_button);
  gtk_window_present(GTK_WINDOW(state.trace_dialog));
}

bool is_hex_digit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// One "0x" number at `position`, which moves past it.
bool read_address(std::string_view text, std::size_t& position, std::uintptr_t& value) {
  if (text.substr(position, 2) != "0x") return false;
  std::size_t at = position + 2;
  if (at >= text.size() || !is_hex_digit(text[at])) return false;
  value = 0;
  for (; at < text.size() && is_hex_digit(text[at]); ++at) {
    const char c = text[at];
    const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0')
                                    : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    value = (value << 4U) | digit;  // higher digits overflow out
  }
  position = at;
  return true;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    if (std::tolower(static_cast<unsigned char>(a[index])) !=
        std::tolower(static_cast<unsigned char>(b[index]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void never_hold_this_thread() noexcept { never_held = true; }

void trace(std::string_view message, bool break_) {
  trace_request request;
  request.text.reserve(message.size() + 1);
  request.text.append(message);
  request.text += '\n';
  request.length = request.text.size();
  request.break_ = break_;
  // The GTK thread is never held: its texts are shown and it goes on; nor is a thread
  // that others depend on.
  if (!is_gtk_thread() && !never_held) request.waiting = std::make_shared<gate>();
  trace_callback::request(static_cast<void (*)(trace_request*)>(&trace), &request);
  if (request.held) request.waiting->wait();
}

void trace(const std::exception_ptr& error, bool break_) {
  std::string text = glib::object::exception_information(error);
  const std::string stack = gtk_platform::call_chain::raise_traceback(error);
  if (!stack.empty()) text += "\n" + stack;
  trace(text, break_);
}

void trace(trace_request* request) {
  if (state.trace_dialog == nullptr) build_window();
  append(request->text);
  const bool wait =
      request->break_ || gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state.break_button));
  if (wait && !is_unattended() && request->waiting) {
    hold(request->waiting);
    request->held = true;
  }
}

bool is_unattended() {
  const char* value = std::getenv(unattended_variable);
  return value != nullptr && *value != '\0';
}

std::optional<std::string> parse_location(std::string_view line) {
  if (line.size() < 3 || !line.starts_with("0x")) return std::nullopt;
  std::size_t p = line.size();
  while (p > 0 && std::isdigit(static_cast<unsigned char>(line[p - 1])) != 0) --p;
  if (p == 0) return std::nullopt;
  --p;  // the last character that is not a digit
  if (line[p] != ':' || p < 4) return std::nullopt;
  bool known = false;
  for (const std::string_view extension : gtk_platform::call_chain::source_extensions) {
    if (p >= extension.size() &&
        same_letters(line.substr(p - extension.size(), extension.size()), extension)) {
      known = true;
    }
  }
  if (!known) return std::nullopt;
  std::string location(line);
  location[p] = ' ';
  // The nearest " at " before the file name's point.
  std::size_t current = p - 4;
  for (;;) {
    if (current < 4) return std::nullopt;
    if (line.substr(current - 4, 4) == " at ") break;
    --current;
  }
  return location.substr(current);
}

std::vector<std::uintptr_t> read_addresses(std::string_view text) {
  std::vector<std::uintptr_t> addresses;
  std::size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && text[position] == ' ') ++position;
    std::uintptr_t value = 0;
    if (!read_address(text, position, value)) break;
    addresses.push_back(value);
  }
  return addresses;
}

}  // namespace gtk::main::router

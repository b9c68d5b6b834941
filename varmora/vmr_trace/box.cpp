// The trace page: a read-only text view of trace lines with its controls. GTK thread.
#include "gtk/recent_manager_keys.hpp"
#include "textora.hpp"
#include "textora/quoted.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace vmr_trace {

namespace {

const char* stock_icon(trace_type mode) {
  switch (mode) {
    case trace_type::message_text:
      return "gtk-discard";
    case trace_type::received_text:
      return "gtk-go-forward";
    case trace_type::sent_text:
      return "gtk-go-back";
    case trace_type::error_text:
      return "gtk-dialog-error";
    case trace_type::mode_text:
      return "gtk-execute";
  }
  return "gtk-discard";
}

void insert_at_end(GtkTextBuffer* buffer, std::string_view text) {
  if (text.empty()) return;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert(buffer, &end, text.data(), static_cast<gint>(text.size()));
}

void insert_icon(GtkTextBuffer* buffer, GdkPixbuf* icon) {
  if (icon == nullptr) return;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert_pixbuf(buffer, &end, icon);
}

// The view holds the page's text only while it is shown: a view of a page behind laid out
// every new line and moved its scroll bars, which resized the window's notebook, and the
// notebook then drew the page in front anew, several times a second at rest. The text stays
// in the buffer, with the user's selection and the primary selection it gave; shown again,
// the view goes back to its end, or to the line it showed first.
constexpr const char* top_mark = "vmr-trace-top";

bool shown(trace_box box) {
  return gtk_text_view_get_buffer(GTK_TEXT_VIEW(box->view)) == box->buffer;
}

// Whether the view is unmapped as its page goes behind another (not as its window is hidden or
// destroyed, when the view keeps what it has).
bool page_goes_behind(GtkWidget* view) {
  GtkWidget* window = gtk_widget_get_toplevel(view);
  return !gtk_widget_in_destruction(view) && !gtk_widget_in_destruction(window) &&
         gtk_widget_get_visible(window);
}

GtkAdjustment* vertical(trace_box box) {
  return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(box->view));
}

// The view shows the last line of the text (all of it, when it fits).
bool at_end(GtkAdjustment* scroll) {
  return gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
         gtk_adjustment_get_upper(scroll) - 1.0;
}

// Moves the view to the end of what it has laid out so far. The view lays a long text out a
// few lines at a time and grows as it does (and shrinks as the oldest lines go): each time it
// does, a view that keeps to the end is moved there again (on_scroll_changed).
void pin_to_end(trace_box box) {
  GtkAdjustment* scroll = vertical(box);
  const double end = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
  box->seen_upper = gtk_adjustment_get_upper(scroll);
  box->seen_page = gtk_adjustment_get_page_size(scroll);
  if (gtk_adjustment_get_value(scroll) == end) return;
  box->pinning = true;
  gtk_adjustment_set_value(scroll, end);
  box->pinning = false;
}

void scroll_to_end(trace_box box) {
  box->follow_end = true;
  if (shown(box) && !box->restoring) pin_to_end(box);
}

// The end of the text is in view: new lines should keep it so.
bool end_is_visible(trace_box box) { return box->follow_end; }

trace_box box_of(gpointer page) {
  return static_cast<trace_box>(glib::object::find(G_OBJECT(page)));
}

// The view's height or the height in sight changed: the view laid out more of the text, or
// fewer lines are left, or the window was resized.
void on_scroll_changed(GtkAdjustment* scroll, gpointer page) {
  trace_box box = box_of(page);
  if (box == nullptr || !shown(box) || box->restoring) return;
  if (box->follow_end) {
    pin_to_end(box);
  } else {
    box->seen_upper = gtk_adjustment_get_upper(scroll);
    box->seen_page = gtk_adjustment_get_page_size(scroll);
  }
}

// The view moved. The user scrolled it (the page keeps to the end from now on exactly when
// the end is in view), unless the view moved because its height changed (its layout), which
// on_scroll_changed handles: that change may come first.
void on_scroll_moved(GtkAdjustment* scroll, gpointer page) {
  trace_box box = box_of(page);
  if (box == nullptr || !shown(box) || box->restoring || box->pinning) return;
  if (gtk_adjustment_get_upper(scroll) != box->seen_upper ||
      gtk_adjustment_get_page_size(scroll) != box->seen_page) {
    on_scroll_changed(scroll, page);
    return;
  }
  box->follow_end = at_end(scroll);
}

// The page and its view, held while a return to the shown place waits.
struct held_page {
  GObject* page;
  GtkWidget* view;
};

// Goes back to the end, or to the line shown first, once the view has started laying out what
// it shows (an idle after the view's own first validation).
gboolean go_back(gpointer data) {
  const auto* held = static_cast<const held_page*>(data);
  auto* box = static_cast<trace_box>(glib::object::find(held->page));
  if (box == nullptr || box->view != held->view) return G_SOURCE_REMOVE;
  box->restoring = false;
  if (gtk_widget_in_destruction(held->view) || !gtk_widget_get_mapped(held->view) ||
      !shown(box)) {
    return G_SOURCE_REMOVE;
  }
  if (box->follow_end) {
    pin_to_end(box);
  } else {
    // Once the view has laid out the lines there (a scroll to an iterator would go by the
    // heights it guessed for lines not laid out yet).
    GtkAdjustment* scroll = vertical(box);
    box->seen_upper = gtk_adjustment_get_upper(scroll);
    box->seen_page = gtk_adjustment_get_page_size(scroll);
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(box->view),
                                 gtk_text_buffer_get_mark(box->buffer, top_mark), 0.0, TRUE, 0.0,
                                 0.0);
  }
  return G_SOURCE_REMOVE;
}

void on_view_map(GtkWidget* view, gpointer data) {
  auto* box = static_cast<trace_box>(data);
  if (shown(box)) return;
  box->restoring = true;
  gtk_text_view_set_buffer(GTK_TEXT_VIEW(view), box->buffer);
  if (box->kept_primary != nullptr) {  // the view holds it again
    gtk_text_buffer_remove_selection_clipboard(box->buffer, box->kept_primary);
    box->kept_primary = nullptr;
  }
  if (gtk_text_buffer_get_char_count(box->buffer) == 0) {  // nowhere to go
    box->restoring = false;
    return;
  }
  auto* held = new held_page{G_OBJECT(g_object_ref(box->get_object())),
                             GTK_WIDGET(g_object_ref(view))};
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &go_back, held, [](gpointer data) {
    auto* done = static_cast<held_page*>(data);
    g_object_unref(done->view);
    g_object_unref(done->page);
    delete done;
  });
}

void on_view_unmap(GtkWidget* view, gpointer data) {
  auto* box = static_cast<trace_box>(data);
  if (!shown(box) || !page_goes_behind(view)) return;
  if (!box->restoring) box->follow_end = at_end(vertical(box));
  GdkRectangle visible;
  gtk_text_view_get_visible_rect(GTK_TEXT_VIEW(view), &visible);
  GtkTextIter top;
  gtk_text_view_get_iter_at_location(GTK_TEXT_VIEW(view), &top, visible.x, visible.y);
  gtk_text_buffer_move_mark_by_name(box->buffer, top_mark, &top);
  // The view gives up the primary selection with the text, which clears the selection: the
  // text holds it meanwhile.
  if (box->kept_primary == nullptr && gtk_widget_get_realized(view)) {
    box->kept_primary = gtk_widget_get_clipboard(view, GDK_SELECTION_PRIMARY);
    gtk_text_buffer_add_selection_clipboard(box->buffer, box->kept_primary);
  }
  box->restoring = true;  // the empty text's scroll position is not the user's
  gtk_text_view_set_buffer(GTK_TEXT_VIEW(view), box->unshown);
  box->restoring = false;
}

GtkWidget* pack_button(trace_box box, gtk::generic_style_button::gtk_style_button styled) {
  GtkWidget* button = styled->get_widget();
  gtk_box_pack_start(GTK_BOX(box->buttons), button, FALSE, FALSE, 0);
  return button;
}

void on_clear(GtkWidget* button, gpointer box) {
  clear_trace(button, static_cast<trace_box>(box));
}
void on_hold(GtkWidget* button, gpointer box) {
  hold_trace(button, static_cast<trace_box>(box));
}
void on_continue(GtkWidget* button, gpointer box) {
  continue_trace(button, static_cast<trace_box>(box));
}
void on_file(GtkWidget* button, gpointer box) {
  on_trace_to_file(button, static_cast<trace_box>(box));
}
void on_browse(GtkWidget* button, gpointer box) {
  on_browse_file(button, static_cast<trace_box>(box));
}

}  // namespace

trace_box gtk_trace_box_new() {
  auto* box = new trace_box_record;
  box->initialize();
  return box;
}

void trace_box_record::initialize() {
  set_object(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  GtkBox* page = GTK_BOX(get_object());
  const bool file_open = trace_open.load();

  buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_set_homogeneous(GTK_BOX(buttons), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(buttons), 3);
  gtk_box_pack_start(page, buttons, FALSE, FALSE, 0);

  clear = pack_button(this, vmr_icon_factory::clear_buttons::gtk_new());
  g_signal_connect(clear, "clicked", G_CALLBACK(on_clear), this);
  hold = pack_button(this, vmr_icon_factory::hold_buttons::gtk_new());
  g_signal_connect(hold, "clicked", G_CALLBACK(on_hold), this);
  continue_ = pack_button(this, vmr_icon_factory::continue_buttons::gtk_new());
  g_signal_connect(continue_, "clicked", G_CALLBACK(on_continue), this);

  enable_file = gtk_check_button_new_with_label("Trace to file");
  gtk_box_pack_start(GTK_BOX(buttons), enable_file, FALSE, FALSE, 0);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable_file), file_open);
  g_signal_connect(enable_file, "clicked", G_CALLBACK(on_file), this);

  append_file = gtk_check_button_new_with_label("Append");
  gtk_widget_set_tooltip_text(append_file,
                              "When checked the trace file is appended if exists. Otherwise the "
                              "file is overwritten each time when opened");
  gtk_box_pack_start(GTK_BOX(buttons), append_file, FALSE, FALSE, 0);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(append_file),
                               gtk::recent_manager_keys::restore("trace-append", "off") == "on");
  gtk_widget_set_sensitive(append_file, !file_open);

  file_name = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(buttons), file_name, TRUE, TRUE, 0);
  gtk_widget_set_valign(file_name, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(file_name, "The trace file name");
  gtk_entry_set_text(GTK_ENTRY(file_name),
                     gtk::recent_manager_keys::restore("trace-file", "").c_str());
  gtk_widget_set_sensitive(file_name, !file_open);

  browse = pack_button(this, vmr_icon_factory::trace_file_buttons::gtk_new());
  gtk_widget_set_sensitive(browse, !file_open);
  g_signal_connect(browse, "clicked", G_CALLBACK(on_browse), this);

  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
  gtk_box_pack_start(page, frame, TRUE, TRUE, 0);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(frame), scroll);
  buffer = gtk_text_buffer_new(nullptr);
  // The page owns the text, which its view shows only while the page is shown.
  g_object_set_data_full(G_OBJECT(page), "vmr-trace-buffer", buffer, &g_object_unref);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_create_mark(buffer, top_mark, &start, TRUE);
  unshown = gtk_text_buffer_new(nullptr);
  g_object_set_data_full(G_OBJECT(page), "vmr-trace-unshown", unshown, &g_object_unref);
  view = gtk_text_view_new_with_buffer(unshown);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  g_signal_connect(view, "map", G_CALLBACK(on_view_map), this);
  g_signal_connect(view, "unmap", G_CALLBACK(on_view_unmap), this);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  GtkAdjustment* vertical_scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
  g_signal_connect_object(vertical_scroll, "changed", G_CALLBACK(on_scroll_changed), page,
                          GConnectFlags(0));
  g_signal_connect_object(vertical_scroll, "value-changed", G_CALLBACK(on_scroll_moved), page,
                          GConnectFlags(0));
}

void trace_box_record::trace(std::string_view message, trace_type mode, std::string_view prefix) {
  try {
    if (trace_open.load()) trace_to_file(message, mode, prefix);
    if (exiting.load() || frozen) return;
    const glib::object::ref_ptr<GdkPixbuf> icon = to_pixbuf(mode);
    const bool follow = end_is_visible(this);
    std::size_t start = 0;
    while (start < message.size()) {
      std::size_t stop = start;
      while (stop < message.size() && static_cast<unsigned char>(message[stop]) >= 32) ++stop;
      if (stop > start) {
        insert_at_end(buffer, prefix);
        insert_icon(buffer, icon.get());
        std::string line = masked(std::string(message.substr(start, stop - start)));
        line += '\r';
        insert_at_end(buffer, line);
      }
      start = stop + 1;
    }
    trim(this);
    if (follow) scroll_to_end(this);
  } catch (...) {
    log_fault("Trace");
  }
}

void trace_box_record::trace(std::string_view message, const std::exception_ptr& error) {
  try {
    const glib::object::ref_ptr<GdkPixbuf> icon = to_pixbuf(trace_type::error_text);
    std::string text = masked(error_text(message, error, '\r'));
    text += '\r';
    if (trace_open.load()) {
      try {
        trace_to_file(message, error);
      } catch (...) {
      }
    }
    if (exiting.load()) return;
    insert_icon(buffer, icon.get());
    insert_at_end(buffer, text);
    trim(this);
    scroll_to_end(this);
  } catch (...) {
    log_fault("Trace (error)");
  }
}

glib::object::ref_ptr<GdkPixbuf> trace_box_record::to_pixbuf(trace_type mode) {
  return glib::object::ref_ptr<GdkPixbuf>::adopt(
      gtk_widget_render_icon_pixbuf(get_widget(), stock_icon(mode), GTK_ICON_SIZE_SMALL_TOOLBAR));
}

void trim(trace_box box) {
  try {
    while (gtk_text_buffer_get_char_count(box->buffer) > max_trace_characters) {
      GtkTextIter start;
      GtkTextIter third_line;
      gtk_text_buffer_get_start_iter(box->buffer, &start);
      gtk_text_buffer_get_iter_at_line(box->buffer, &third_line, 2);
      // A text of fewer than three lines cannot shrink by whole lines: drop it all.
      if (gtk_text_iter_get_line(&third_line) < 2)
        gtk_text_buffer_get_end_iter(box->buffer, &third_line);
      gtk_text_buffer_delete(box->buffer, &start, &third_line);
    }
  } catch (...) {
    log_fault("Trim");
  }
}

void clear_trace(GtkWidget*, trace_box box) {
  try {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(box->buffer, &start, &end);
    gtk_text_buffer_delete(box->buffer, &start, &end);
  } catch (...) {
    log_fault("Clear_Trace");
  }
}

void hold_trace(GtkWidget*, trace_box box) {
  try {
    if (!box->frozen) {
      gtk_widget_set_sensitive(box->hold, FALSE);
      gtk_widget_set_sensitive(box->continue_, TRUE);
      box->frozen = true;
    }
  } catch (...) {
    log_fault("Hold_Trace");
  }
}

void continue_trace(GtkWidget*, trace_box box) {
  try {
    if (box->frozen) {
      gtk_widget_set_sensitive(box->hold, TRUE);
      gtk_widget_set_sensitive(box->continue_, FALSE);
      box->frozen = false;
    }
  } catch (...) {
    log_fault("Continue_Trace");
  }
}

void on_trace_to_file(GtkWidget* button, trace_box box) {
  try {
    const bool ticked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button));
    if (ticked) {
      if (trace_open.load()) return;  // still open after a failed close: nothing to open
      const std::string name = textora::trim(gtk_entry_get_text(GTK_ENTRY(box->file_name)));
      if (name.empty()) {
        say("No trace file specified", "Error", "gtk-dialog-error", false);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
        return;
      }
      open_trace(name, box);
      if (!trace_open.load()) return;  // reported, and the box cleared, by open_trace
      gtk_widget_set_sensitive(box->file_name, FALSE);
      gtk_widget_set_sensitive(box->browse, FALSE);
      gtk_widget_set_sensitive(box->append_file, FALSE);
      gtk::recent_manager_keys::store("trace-file", name);
      gtk::recent_manager_keys::store(
          "trace-append",
          gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box->append_file)) ? "on" : "off");
    } else {
      if (trace_open.load()) {
        try {
          close_trace();
        } catch (const std::exception& error) {
          const std::string text =
              "Failed to close trace file " +
              textora::quoted::quote(gtk_entry_get_text(GTK_ENTRY(box->file_name))) + ": " +
              error.what();
          g_log(log_domain, G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
          return;
        }
      }
      gtk_widget_set_sensitive(box->file_name, TRUE);
      gtk_widget_set_sensitive(box->browse, TRUE);
      gtk_widget_set_sensitive(box->append_file, TRUE);
      gtk::recent_manager_keys::store("trace-file", "");
    }
  } catch (...) {
    log_fault("On_Trace_To_File");
  }
}

}  // namespace vmr_trace

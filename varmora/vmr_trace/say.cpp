// Message boxes that any thread may ask for, the fault records of the trace unit, and the
// program-wide flags.
#include "glib/object/checked_destroy.hpp"
#include "gtk/main/router.hpp"
#include "gtk/missed.hpp"
#include "vmr_trace.hpp"

namespace vmr_trace {

// While this is null, service raises use_error, logs it through its own handler and shows no box.
GtkWidget* window = nullptr;
std::atomic<bool> exiting{false};

void set_exiting() {
  exiting.store(true, std::memory_order_seq_cst);
}

namespace {
using say_messages = gtk::main::router::generic_message<say_data>;
}

// Masks the text before it enters the message, so the box and name_box get the masked form from
// service. The mode is a GTK stock icon name, and it also decides which buttons the box has.
void say(std::string_view text, std::string_view title, std::string_view mode, bool modal) {
  say_data data{masked(std::string(text)), std::string(title), std::string(mode), modal};
  try {
    say_messages::send(&service, data, std::chrono::milliseconds(500));
  } catch (const gtk::main::router::quit_error&) {
    // The main window is gone: nobody would see the box.
  }
}

// Builds the box from the message and returns without waiting for an answer: the response handler
// connected at the end closes it later. Whatever is raised on the way ends in log_fault, so no
// exception goes back to the caller.
void service(say_data& message) {
  try {
    GtkWidget* top = window == nullptr ? nullptr : gtk_widget_get_toplevel(window);
    if (top == nullptr) throw errors::use_error("No main window");
    // gtk_widget_get_toplevel gives the topmost ancestor, which is no window while the widget is
    // not packed into one. The message is then dropped without a fault record.
    if (!GTK_IS_WINDOW(top)) return;
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        message.title.c_str(), GTK_WINDOW(top),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
    gtk_widget_realize(dialog);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(content), 3);
    gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 10);

    GtkWidget* image = gtk_image_new_from_stock(message.mode.c_str(), GTK_ICON_SIZE_DIALOG);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 10);

    // Enter presses the default button: OK, or No for a question (the answer that changes
    // nothing).
    GtkWidget* default_button = nullptr;
    if (message.mode == "gtk-dialog-question") {
      gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_YES, "_Yes", "gtk-yes",
                                         true, GTK_ICON_SIZE_BUTTON, 3, {}, GTK_RELIEF_NORMAL);
      default_button = gtk::missed::add_button_from_stock(
          GTK_DIALOG(dialog), GTK_RESPONSE_NO, "_No", "gtk-cancel", true, GTK_ICON_SIZE_BUTTON,
          3, {}, GTK_RELIEF_NORMAL);
    } else {
      default_button = gtk::missed::add_button_from_stock(
          GTK_DIALOG(dialog), GTK_RESPONSE_OK, "_OK", "gtk-ok", true, GTK_ICON_SIZE_BUTTON, 3, {},
          GTK_RELIEF_NORMAL);
    }
    // gtk_widget_grab_default below needs a widget that can be the default, so this has to come
    // first.
    gtk_widget_set_can_default(default_button, TRUE);

    GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // The length is passed explicitly, so the insertion does not depend on a terminating zero.
    gtk_text_buffer_insert(buffer, &end, message.text.data(),
                           static_cast<gint>(message.text.size()));
    GtkWidget* view = gtk_text_view_new_with_buffer(buffer);
    // The view holds its own reference to the buffer. Dropping the one from gtk_text_buffer_new
    // leaves the view as owner, and the buffer goes away with it.
    g_object_unref(buffer);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    // The message is read, not edited: it takes no focus, so Enter reaches the buttons.
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_widget_set_can_focus(view, FALSE);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 10);
    gtk_widget_set_size_request(view, 400, -1);

    name_box(dialog, view, message.title, message.text);

    gtk_widget_show_all(dialog);
    // Both grabs come after the buttons are packed and shown, because default and focus belong to
    // the window that contains the button.
    gtk_widget_grab_default(default_button);
    gtk_widget_grab_focus(default_button);
    gtk_widget_realize(dialog);

    // The text reads as part of the box, not as an entry field.
    const GdkRGBA background = gtk::missed::get_background_color(
        gtk_widget_get_style_context(dialog), GTK_STATE_FLAG_NORMAL);
    gtk_widget_override_background_color(view, GTK_STATE_FLAG_NORMAL, &background);

    if (message.modal) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(do_destroy), nullptr);
  } catch (...) {
    log_fault("Service (say)");
  }
}

// Runs for every response, including the one GTK sends when the box is closed by its frame. The
// response number is ignored, so Yes and No both just destroy the box.
void do_destroy(GtkDialog* dialog, gint, gpointer) {
  GtkWidget* widget = GTK_WIDGET(dialog);
  glib::object::checked_destroy::checked_destroy(widget);
}

// The location part of a fault record: "Service (say)" becomes " in VMR_Trace.Service (say)".
std::string where(std::string_view name) {
  return " in VMR_Trace." + std::string(name);
}

// Call it from a catch block, while the exception to describe is still the current one. Building
// the text can itself raise; that second failure is swallowed, since the callers are already
// handling an error.
void log_fault_at(std::string_view location) noexcept {
  try {
    const std::string text =
        "Fault: " + glib::object::current_exception_information() + std::string(location);
    // The text goes in as an argument of "%s", so a percent sign in an exception message is not
    // read as a format.
    g_log(log_domain, G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
  } catch (...) {
  }
}

// Has a handler of its own because where allocates a string before log_fault_at is entered, and a
// raise out of a noexcept function would end the process.
void log_fault(std::string_view name) noexcept {
  try {
    log_fault_at(where(name));
  } catch (...) {
  }
}

}  // namespace vmr_trace

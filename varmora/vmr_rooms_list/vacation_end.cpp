// The vacation end dialog: a calendar, an hour and a half hour, written into the view's
// end-date entry on OK. It sends nothing to a gateway.
#include <ctime>
#include <string>
#include <string_view>

#include "gtk/missed.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

// Runs when GTK destroys the dialog, whichever way it was closed, and is what frees the record.
// Only the record goes: the rooms list it points to is left alone.
void on_calendar_destroy(GtkWidget*, gpointer record) {
  delete static_cast<calendar_dialog>(record);
}

// The dialog opens at the end the entry shows, read as Send reads it (to the half hour
// below), so that OK unchanged keeps that end; an entry that reads as no end leaves the
// calendar at today, 00:00.
void show_end(calendar_dialog record, std::string_view shown) {
  std::chrono::system_clock::time_point end;
  std::string message;
  // The message is dropped on purpose: an entry without a readable end is a normal start here, and
  // the widgets keep the values they already have.
  if (!read_end_date(shown, end, message)) return;
  const std::time_t stamp = std::chrono::system_clock::to_time_t(end);
  std::tm fields{};
  if (localtime_r(&stamp, &fields) == nullptr) return;
  GtkCalendar* calendar = GTK_CALENDAR(record->calendar);
  // The day first: a month shorter than the shown day's number would refuse the change.
  gtk_calendar_select_day(calendar, 1);
  // Both GtkCalendar and tm count months from 0, so the month passes unchanged, while tm counts
  // years from 1900: 124 becomes 2024.
  gtk_calendar_select_month(calendar, static_cast<guint>(fields.tm_mon),
                            static_cast<guint>(fields.tm_year + 1900));
  gtk_calendar_select_day(calendar, static_cast<guint>(fields.tm_mday));
  // Item numbers equal hours because the combo was filled with 00 to 23 in order.
  gtk_combo_box_set_active(GTK_COMBO_BOX(record->end_hour), fields.tm_hour);
  // Item 0 is "00" and item 1 is "30", so 17:45 shows as 17:30.
  gtk_combo_box_set_active(GTK_COMBO_BOX(record->end_minute), fields.tm_min < 30 ? 0 : 1);
}

}  // namespace

// Builds the dialog and returns while it is still open; the choice arrives later in
// on_calendar_response. The record carries the widgets and `rooms` there, so `rooms` must stay
// valid until the dialog is gone.
void on_calendar(GtkWidget*, rooms_list rooms) {
  try {
    GtkWidget* dialog = gtk_dialog_new();
    auto* record = new calendar_dialog_record;
    record->dialog = dialog;
    record->list = rooms;
    // From here the dialog owns the record.
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_calendar_destroy), record);
    gtk_window_set_title(GTK_WINDOW(dialog), "Select end of vacation time");
    if (vmr_trace::window != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vmr_trace::window));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Closing the parent also destroys this dialog, and through the destroy handler its record.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(content), 3);
    record->calendar = gtk_calendar_new();
    gtk_box_pack_start(GTK_BOX(content), record->calendar, TRUE, TRUE, 0);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 0);
    GtkWidget* end_label = gtk_label_new_with_mnemonic("_End time");
    gtk_box_pack_start(GTK_BOX(box), end_label, FALSE, FALSE, 0);
    record->end_hour = gtk_combo_box_text_new();
    gtk_label_set_mnemonic_widget(GTK_LABEL(end_label), record->end_hour);
    for (int hour = 0; hour < 24; ++hour) {
      // Two digits and a terminating zero: hour 7 gives "07", hour 23 gives "23".
      char text[3] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), 0};
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(record->end_hour), text);
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(record->end_hour), 0);
    gtk_box_pack_start(GTK_BOX(box), record->end_hour, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(":"), FALSE, FALSE, 0);
    record->end_minute = gtk_combo_box_text_new();
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(record->end_minute), "00");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(record->end_minute), "30");
    gtk_combo_box_set_active(GTK_COMBO_BOX(record->end_minute), 0);
    gtk_box_pack_start(GTK_BOX(box), record->end_minute, FALSE, FALSE, 0);
    // Must follow the filling of both combos, since show_end selects items by number and an empty
    // combo has none to select.
    show_end(record, gtk_entry_get_text(GTK_ENTRY(rooms->date)));
    gtk_box_pack_start(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), TRUE,
                       TRUE, 0);
    GtkWidget* ok = gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT,
                                                       "_OK", "gtk-ok", true, GTK_ICON_SIZE_BUTTON,
                                                       3, "Commit selected date");
    gtk_widget_set_can_default(ok, TRUE);
    (void)gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "_Cancel",
                                             "gtk-cancel", true, GTK_ICON_SIZE_BUTTON, 3,
                                             "Cancel date selection");
    g_signal_connect(dialog, "response", G_CALLBACK(on_calendar_response), record);
    gtk_widget_show_all(dialog);
  } catch (...) {
    // An exception must not leave a handler, because the caller is GTK's C code.
    log_fault("On_Calendar");
  }
}

// Every response closes the dialog, including the window's close button; only OK writes to the
// entry first.
void on_calendar_response(GtkDialog* dialog, gint response, gpointer data) {
  try {
    auto* record = static_cast<calendar_dialog>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
      // The inner try keeps a failure while making the text from skipping the destroy call below,
      // so the dialog closes anyway.
      try {
        guint year = 0, month = 0, day = 0;
        gtk_calendar_get_date(GTK_CALENDAR(record->calendar), &year, &month, &day);
        std::tm fields{};
        // The reverse of show_end: 2024 is stored as 124, and the month again needs no shift.
        fields.tm_year = static_cast<int>(year) - 1900;
        fields.tm_mon = static_cast<int>(month);
        fields.tm_mday = static_cast<int>(day);
        fields.tm_hour = gtk_combo_box_get_active(GTK_COMBO_BOX(record->end_hour));
        // Item 1 gives 30 minutes, item 0 gives 0.
        fields.tm_min = gtk_combo_box_get_active(GTK_COMBO_BOX(record->end_minute)) * 30;
        // A negative value lets mktime work out whether summer time applies on the chosen date; a
        // fixed 0 would move a summer end by an hour.
        fields.tm_isdst = -1;
        const std::time_t stamp = std::mktime(&fields);
        // mktime reports a time it cannot represent as -1; the entry then stays as it was.
        if (stamp != static_cast<std::time_t>(-1)) {
          const std::string text =
              vmr_trace::image(std::chrono::system_clock::from_time_t(stamp), false);
          gtk_entry_set_text(GTK_ENTRY(record->list->date), text.c_str());
        }
      } catch (...) {
        // The entry keeps its text.
      }
    }
    // This triggers on_calendar_destroy, which deletes the record, so `record` must not be used
    // after this call.
    gtk_widget_destroy(GTK_WIDGET(dialog));
  } catch (...) {
    log_fault("On_Calendar_Response");
  }
}

}  // namespace vmr_rooms_list

// What the rooms list's small modal dialogs (moving a device, renaming) share: the row a
// command acts on, the empty window that stays above the main window and goes with it, its
// heading, the dialog's own record, and the OK / Cancel pair.
#pragma once

#include <gtk/gtk.h>

#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list::dialog_support {

// Hides a command's button (none: nothing).
void hide_command(GtkWidget* button);

// The row a command acts on, `selected` or else the list's selection, and its gateway. False
// when there is no selection or the row belongs to no gateway; the command's `button` is then
// hidden when it was the selection that was asked for (`selected` null, or no selection).
[[nodiscard]] bool command_row(rooms_list rooms, const GtkTreeIter* selected, GtkWidget* button,
                               GtkTreeIter& row, rf_address& cube);

// A new modal dialog with this title, transient for the main window when there is one and
// destroyed with it.
[[nodiscard]] GtkWidget* new_dialog(const char* title);

// Packs a label showing `markup` (freed here) at the top of the dialog's content area, whose
// spacing becomes 3; returns the content area.
GtkWidget* add_heading(GtkWidget* dialog, gchar* markup);

// The dialog's own record under `key`: kept on the dialog (deleted when the dialog is
// finalized) and found again; null for no dialog or no record.
template <class Record>
void keep_record(GtkWidget* dialog, const char* key, Record* record) {
  g_object_set_data_full(G_OBJECT(dialog), key, record,
                         [](gpointer data) { delete static_cast<Record*>(data); });
}
template <class Record>
[[nodiscard]] Record* kept_record(GtkDialog* dialog, const char* key) {
  if (dialog == nullptr) return nullptr;
  return static_cast<Record*>(g_object_get_data(G_OBJECT(dialog), key));
}

// The "_OK" (default response, can be default) and "_Cancel" stock buttons with these
// tooltips, OK the default response; the dialog is set modal once more.
void add_ok_cancel(GtkDialog* dialog, const char* ok_tip, const char* cancel_tip);

}  // namespace vmr_rooms_list::dialog_support

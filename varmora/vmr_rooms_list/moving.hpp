// The rooms view's move command: a modal dialog in which the user picks another room of the
// same gateway for the selected device; on OK it closes the device's schedule page and
// queues the move for the gateway. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list::moving {

// The dialog's own data, kept on the GtkDialog (it goes when the dialog is finalized).
struct move_dialog_record {
  rooms_list list = nullptr;
  rf_address cube{};
  device_type kind_of = device_type::unknown;
  rf_address address{};
  GtkWidget* combo = nullptr;  // GtkComboBoxText
  vmr_io::room_to_device_list targets;
};

// Opens the dialog for `selected`, or for the view's selected row when `selected` is null;
// returns the dialog, or null when none was opened.
GtkDialog* move_selected(rooms_list rooms, const GtkTreeIter* selected);

// The dialog's "response" handler.
void on_response(GtkDialog* self, gint response, gpointer = nullptr);

// The dialog's record, null for another widget.
[[nodiscard]] move_dialog_record* get_record(GtkDialog* dialog);

// " in VMR_Rooms_List.Moving." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

}  // namespace vmr_rooms_list::moving

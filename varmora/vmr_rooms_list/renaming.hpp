// The rooms view's rename command: a modal dialog offering the current name of the selected
// device or room for editing; on OK it queues the rename for the gateway, renames the
// device's schedule page and the graphs at once and writes the name into the row. GTK thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list::renaming {

// The schedule editor's "rename the page of this device" on the main notebook (it does
// nothing when the device has no open page); null until the editor registers it.
using schedule_rename_procedure = void (*)(GtkNotebook* pages, rf_address cube,
                                           rf_address device, std::string_view name);
extern schedule_rename_procedure schedule_rename;

// What the graphs page offers for renaming; the rooms view's graphs page implements it
// beside its own interface.
class graphs_renaming_interface {
public:
  virtual ~graphs_renaming_interface() = default;
  virtual void rename(rf_address cube, rf_address device, std::string_view name) = 0;
  virtual void rename(rf_address cube, room_id room, std::string_view name) = 0;
};

// The dialog's own data, kept on the GtkDialog (it goes when the dialog is finalized).
struct rename_dialog_record {
  rooms_list list = nullptr;
  GtkWidget* edit = nullptr;  // GtkEntry
  rf_address cube{};
  rf_address address{};  // 0 for a room
  room_id room{};        // 0 for a device
  held_row row;          // the row renamed; gone when the gateway dropped it meanwhile
};

// Opens the dialog for `selected`, or for the view's selected row when `selected` is null;
// returns the dialog, or null when none was opened.
GtkDialog* rename_selected(rooms_list rooms, const GtkTreeIter* selected);

// The dialog's "response" handler.
void on_response(GtkDialog* self, gint response, gpointer = nullptr);

// The dialog's record, null for another widget.
[[nodiscard]] rename_dialog_record* get_record(GtkDialog* dialog);

// " in VMR_Rooms_List.Renaming." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

}  // namespace vmr_rooms_list::renaming

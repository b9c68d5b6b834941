/*
 * Runs a rename in two halves joined by a record that lives on the dialog. rename_selected builds
 * the dialog, fills the record with the row, the gateway address and either a device address or a
 * room id, and returns without waiting for the user. GTK later calls on_response, which reads the
 * record back, checks that the row still exists and passes the new name on, writing it into the
 * row last. The dialog owns the record once it is attached, and on_response ends by destroying the
 * dialog, so nothing in the record may be used afterwards.
 */
#include "vmr_rooms_list/renaming.hpp"

#include <string>

#include "textora/quoted.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_rooms_list/dialog_support.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list::renaming {

schedule_rename_procedure schedule_rename = nullptr;

namespace {

constexpr const char* record_key = "vmr-rename-dialog-record";

}  // namespace

rename_dialog_record* get_record(GtkDialog* dialog) {
  return dialog_support::kept_record<rename_dialog_record>(dialog, record_key);
}

std::string where(std::string_view name) {
  return " in VMR_Rooms_List.Renaming." + std::string(name);
}

GtkDialog* rename_selected(rooms_list rooms, const GtkTreeIter* selected) {
  GtkWidget* dialog = nullptr;
  try {
    GtkTreeIter row{};
    rf_address cube{};
    if (!dialog_support::command_row(rooms, selected, rooms->rename, row, cube)) return nullptr;
    auto record = std::make_unique<rename_dialog_record>();
    record->list = rooms;
    // The record keeps a held row rather than the bare iterator, because a GtkTreeIter cannot tell
    // that its row was removed while the dialog was open.
    record->row = held_row(rooms->list, row);
    record->cube = cube;
    gchar* heading = nullptr;
    std::string title;
    const device_type kind_of = rooms->get_kind(row);
    switch (kind_of) {
      // Gateways are not renamed here. The button is hidden only when the command was meant for
      // the view's own selection, not for a row passed in.
      case device_type::cube:
        if (selected == nullptr) dialog_support::hide_command(rooms->rename);
        return nullptr;
      case device_type::unknown:
      {
        // A room leaves the address at zero and a device leaves the room at zero; on_response
        // picks its branch by testing the room alone.
        record->room = rooms->get_room(row);
        // The user knows the room by its name; the id only names a room that has none.
        const std::string name = rooms->get_text(row, name_column);
        title = "Rename room " + (name.empty() ? std::to_string(unsigned(record->room.value()))
                                               : textora::quoted::quote(name));
        heading = g_markup_printf_escaped("<big><b> %s </b></big>", title.c_str());
        break;
      }
      default:
        title = "Rename device";
        record->address = rooms->get_address(row);
        heading = g_markup_printf_escaped("<big><b> Rename %s %s </b></big>",
                                          elv::image(kind_of).c_str(),
                                          elv::image(record->address).c_str());
        break;
    }
    dialog = dialog_support::new_dialog(title.c_str());
    gtk_widget_realize(dialog);
    // Ownership passes from the unique_ptr to the dialog here, so data is only borrowed for the
    // rest of the function.
    rename_dialog_record* data = record.release();
    dialog_support::keep_record(dialog, record_key, data);

    GtkWidget* content = dialog_support::add_heading(dialog, heading);

    data->edit = gtk_entry_new();
    // This limit is in characters: 200 letters of two octets each fit the entry, yet make 400
    // octets and are refused in on_response.
    gtk_entry_set_max_length(GTK_ENTRY(data->edit), 255);
    gtk_entry_set_text(GTK_ENTRY(data->edit), rooms->get_text(row, name_column).c_str());
    gtk_entry_set_alignment(GTK_ENTRY(data->edit), 0.0F);
    // Enter in the name accepts, as the Rename button does.
    gtk_entry_set_activates_default(GTK_ENTRY(data->edit), TRUE);
    gtk_box_pack_start(GTK_BOX(content), data->edit, FALSE, FALSE, 10);

    dialog_support::add_ok_cancel(GTK_DIALOG(dialog), "Rename", "Cancel renaming");
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    gtk_widget_show_all(dialog);
    return GTK_DIALOG(dialog);
  } catch (...) {
    vmr_trace::log_fault(where("Rename_Selected"));
    if (dialog != nullptr) gtk_widget_destroy(dialog);
    return nullptr;
  }
}

void on_response(GtkDialog* self, gint response, gpointer) {
  try {
    const rename_dialog_record* record = get_record(self);
    std::optional<GtkTreeIter> row;
    if (response == GTK_RESPONSE_OK && record != nullptr) {
      row = record->row.get();
      // The gateway may have dropped the row (and the device) while the dialog was open.
      if (!row) {
        vmr_io::trace("Rename ignored: the row renamed has gone",
                      vmr_trace::trace_type::error_text);
      }
    }
    if (row) {
      const std::string name = gtk_entry_get_text(GTK_ENTRY(record->edit));
      rooms_list rooms = record->list;
      // The cast gives null both without a graphs page and for a page that does not offer
      // renaming; the graphs are then skipped.
      auto* graphs = dynamic_cast<graphs_renaming_interface*>(rooms->history);
      // The entry counts characters, the gateway's names block one length octet of UTF-8:
      // a longer name is refused as a whole rather than cut.
      if (name.size() > 255) {
        vmr_trace::say(record->room == room_id{}
                           ? "The device name is longer than 255 characters"
                           : "The room name is longer than 255 characters",
                       "Error", "gtk-dialog-error", false);
      } else if (record->room == room_id{}) {
        // If queuing throws, the catch below is reached before the schedule page, the graphs or
        // the row are touched, so they keep the old name.
        vmr_io::renaming::rename(record->cube, record->address, name, false, nullptr);
        if (schedule_rename != nullptr) {
          schedule_rename(rooms->pages, record->cube, record->address, name);
        }
        if (graphs != nullptr) graphs->rename(record->cube, record->address, name);
      } else {
        vmr_io::renaming::rename(record->cube, record->room, name, false, nullptr);
        if (graphs != nullptr) graphs->rename(record->cube, record->room, name);
      }
      if (name.size() <= 255) rooms->set(*row, name_column, std::string_view(name));
    }
  } catch (...) {
    vmr_trace::log_fault(where("On_Response"));
  }
  // Reached on OK, cancel and failure alike, a refused long name included, so another try needs a
  // new dialog.
  gtk_widget_destroy(GTK_WIDGET(self));
}

}  // namespace vmr_rooms_list::renaming

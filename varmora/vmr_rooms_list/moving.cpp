/*
 * Opens a modal dialog that offers the rooms a device can move to, and queues the move when the
 * user accepts. move_selected gathers the target rooms into a record owned by the dialog and fills
 * the combo box from them in the same order. on_response finds that record through the dialog,
 * turns the chosen position and id back into a room, and destroys the dialog whatever the answer
 * was.
 */
#include "vmr_rooms_list/moving.hpp"

#include <charconv>
#include <iterator>

#include "textora/errors.hpp"
#include "vmr_rooms_list/dialog_support.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list::moving {

namespace {

constexpr const char* record_key = "vmr-move-dialog-record";

using dialog_support::hide_command;

}  // namespace

move_dialog_record* get_record(GtkDialog* dialog) {
  return dialog_support::kept_record<move_dialog_record>(dialog, record_key);
}

std::string where(std::string_view name) {
  return " in VMR_Rooms_List.Moving." + std::string(name);
}

GtkDialog* move_selected(rooms_list rooms, const GtkTreeIter* selected) {
  GtkWidget* dialog = nullptr;
  try {
    GtkTreeIter row{};
    rf_address cube{};
    // Fills row and cube, which the rest depends on; on false neither is used.
    if (!dialog_support::command_row(rooms, selected, rooms->move, row, cube)) return nullptr;
    const device_type kind_of = rooms->get_kind(row);
    // These four kinds are the ones moved between rooms. Another row, such as a gateway or a room,
    // hides the command instead.
    switch (kind_of) {
      case device_type::radiator_thermostat:
      case device_type::radiator_thermostat_plus:
      case device_type::wall_thermostat:
      case device_type::shutter_contact:
        break;
      default:
        hide_command(rooms->move);
        return nullptr;
    }
    GtkTreeIter parent{};
    room_id current{};
    if (gtk_tree_model_iter_parent(GTK_TREE_MODEL(rooms->list), &parent, &row)) {
      current = rooms->get_room(parent);
    }
    vmr_io::room_to_device_list targets =
        vmr_io::get_rooms_list(cube, vmr_io::device_type_set{});
    // The room the device already stands in is no target. With that room alone in the list nothing
    // is left, and no dialog opens.
    targets.erase(current);
    if (targets.empty()) {
      if (selected == nullptr) hide_command(rooms->move);
      return nullptr;
    }
    auto record = std::make_unique<move_dialog_record>();
    record->list = rooms;
    record->cube = cube;
    record->kind_of = kind_of;
    record->address = rooms->get_address(row);

    dialog = dialog_support::new_dialog("Move device");

    gchar* heading = g_markup_printf_escaped("<big><b> Move %s %s </b></big>",
                                             elv::image(kind_of).c_str(),
                                             elv::image(record->address).c_str());
    GtkWidget* content = dialog_support::add_heading(dialog, heading);

    record->combo = gtk_combo_box_text_new();
    gtk_box_pack_start(GTK_BOX(content), record->combo, TRUE, TRUE, 0);
    // Positions follow the map's order, so combo row 2 is the map's third entry; on_response
    // relies on this when it steps through targets.
    gint position = 0;
    for (const auto& [id, room] : targets) {
      gtk_combo_box_text_insert(GTK_COMBO_BOX_TEXT(record->combo), position++,
                                std::to_string(unsigned(id.value())).c_str(),
                                room->room.c_str());
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(record->combo), 0);
    gtk_widget_set_tooltip_text(record->combo, "Select a room to move the device into");
    // Moved only after the loop above has finished reading the map.
    record->targets = std::move(targets);
    // The dialog owns the record from here and the local pointer is null, so later code must go
    // through get_record.
    dialog_support::keep_record(dialog, record_key, record.release());

    gtk_widget_realize(dialog);
    dialog_support::add_ok_cancel(GTK_DIALOG(dialog), "Move", "Cancel moving");
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    gtk_widget_show_all(dialog);
    // The room is what a user chooses here: the keyboard starts on it.
    gtk_widget_grab_focus(get_record(GTK_DIALOG(dialog))->combo);
    return GTK_DIALOG(dialog);
  } catch (...) {
    vmr_trace::log_fault(where("Move_Selected"));
    if (dialog != nullptr) gtk_widget_destroy(dialog);
    return nullptr;
  }
}

void on_response(GtkDialog* self, gint response, gpointer) {
  try {
    const move_dialog_record* record = get_record(self);
    if (response == GTK_RESPONSE_OK && record != nullptr) {
      if (schedule_close != nullptr) {
        schedule_close(record->list->pages, record->cube, record->address);
      }
      const gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(record->combo));
      // GTK reports -1 when no row is active.
      if (active < 0 || std::size_t(active) >= record->targets.size()) {
        throw errors::constraint_error("No room selected");
      }
      const auto target = std::next(record->targets.begin(), active);
      const char* id_text = gtk_combo_box_get_active_id(GTK_COMBO_BOX(record->combo));
      const std::string_view id_view = id_text == nullptr ? "" : id_text;
      // 256 lies outside the room range, so the starting value cannot pass for a room.
      unsigned id = 256;
      const auto [end, failure] = std::from_chars(id_view.data(), id_view.data() + id_view.size(), id);
      // The whole id must be digits: "12" is taken, while "12a" stops early and is refused, as is
      // an empty text.
      if (failure != std::errc() || end != id_view.data() + id_view.size()) {
        throw errors::data_error("Invalid room id");
      }
      const room_id room(id);  // 0 .. 255, or a constraint error
      vmr_io::moving::move(record->cube, record->address, record->kind_of, room, target->second->room, false,
           nullptr);
    }
  } catch (...) {
    vmr_trace::log_fault(where("On_Response"));
  }
  // Reached after a fault too, so the dialog does not linger; the record goes with it.
  gtk_widget_destroy(GTK_WIDGET(self));
}

}  // namespace vmr_rooms_list::moving

#include "vmr_rooms_list/deleting.hpp"

#include "gtk/missed.hpp"
#include "image_xpm.hpp"
#include "textora/quoted.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list::deleting {

namespace {

constexpr const char* record_key = "vmr-delete-dialog-record";

void free_record(gpointer data) { delete static_cast<delete_dialog_record*>(data); }

// Every device kind but the gateway itself and unknown.
constexpr vmr_io::device_type_set devices_only{false, true, true, true, true, true, false};

GtkWidget* picture(device_type kind_of) {
  switch (kind_of) {
    case device_type::shutter_contact:
      return image_shutter_contact_xpm::image();
    case device_type::eco_button:
      return image_eco_switch_xpm::image();
    case device_type::wall_thermostat:
      return image_wall_thermostat_xpm::image();
    default:
      return image_radiator_thermostat_xpm::image();
  }
}

GtkWidget* markup_label(const std::string& markup, int width) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  if (width > 0) gtk_label_set_max_width_chars(GTK_LABEL(label), width);
  return label;
}

// A separator and an explanatory label below it.
void add_note(GtkWidget* content, std::string_view text) {
  gtk_box_pack_start(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE,
                     FALSE, 0);
  GtkWidget* label = gtk_label_new(std::string(text).c_str());
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 10);
}

std::string escaped(const char* format, const std::string& a, const std::string& b = {},
                    const std::string& c = {}) {
  gchar* text = g_markup_printf_escaped(format, a.c_str(), b.c_str(), c.c_str());
  std::string result = text;
  g_free(text);
  return result;
}

}  // namespace

std::string where(std::string_view name) {
  return " in VMR_Rooms_List.Deleting." + std::string(name);
}

void attach(GtkDialog* dialog, std::unique_ptr<delete_dialog_record> record) {
  record->dialog = dialog;
  g_object_set_data_full(G_OBJECT(dialog), record_key, record.release(), free_record);
}

delete_dialog_record* get_record(GtkDialog* dialog) {
  if (dialog == nullptr) return nullptr;
  return static_cast<delete_dialog_record*>(g_object_get_data(G_OBJECT(dialog), record_key));
}

GtkTreeIter delete_dialog_record::find_faulty(rf_address) { return GtkTreeIter{}; }

std::string delete_dialog_record::get_guessed(const GtkTreeIter&) { return "unknown"; }

void delete_dialog_record::start_deleting(rf_address box, const elv::rf_address_array& addresses) {
  const auto now = std::chrono::system_clock::now();
  faulty_device_map_handles& cube_map = list->faulty_list[box];
  if (!cube_map.is_valid()) cube_map = faulty_device_map_handles::ref(new faulty_device_map());
  for (const rf_address device : addresses) {
    std::string name = "?";
    std::string guessed = "unknown";
    device_type kind = device_type::unknown;
    const GtkTreeIter row = list->find(device);
    if (row.stamp != 0) {
      kind = list->get_kind(row);
      guessed = elv::image(kind);
      name = list->get_text(row, name_column);
    } else if (mode == delete_mode::faulty_mode) {
      const GtkTreeIter faulty = find_faulty(device);
      if (faulty.stamp != 0) {
        guessed = get_guessed(faulty);
        kind = guess_type(guessed);
      }
    }
    auto entry = faulty_device_data_handles::ref(new faulty_device_data(true, guessed));
    entry->name = name;
    entry->kind_of = kind;
    entry->deleted = now;
    entry->poll_no = vmr_io::poll_no.load() + 1;
    entry->serial_no = elv::to_serial("?");
    cube_map->map.insert_or_assign(device, entry);
  }
}

int delete_dialog_record::on_a_response(rf_address, const vmr_io::devices_maps&,
                                        const vmr_io::rooms_maps&, int expected) {
  return expected > 0 ? expected - 1 : expected;
}

int delete_dialog_record::on_s_response(vmr_io::cube_client& cube, bool error, elv::ratio duty,
                                        int slots, int expected) {
  try {
    if (list != nullptr) {
      if (auto* logger = dynamic_cast<status_logger_interface*>(list->logger)) {
        try {
          logger->update_status(cube.get_rf_address(), error, duty, slots);
        } catch (...) {
        }
      }
    }
    if (error) {
      vmr_trace::say("Failure deleting devices" + vmr_io::note(duty), "Device deletion error",
                     "gtk-dialog-error", false);
      return 0;
    }
    return expected > 0 ? expected - 1 : expected;
  } catch (...) {
    vmr_trace::log_fault(where("On_S_Response"));
    return expected;
  }
}

GtkDialog* delete_selected(rooms_list rooms, const GtkTreeIter* selected) {
  GtkWidget* dialog = nullptr;
  try {
    GtkTreeIter row{};
    if (selected != nullptr) {
      row = *selected;
    } else if (!rooms->get_selected(row)) {
      if (rooms->delete_device != nullptr) gtk_widget_hide(rooms->delete_device);
      return nullptr;
    }
    const rf_address cube = rooms->get_cube(row);
    if (cube == rf_address{}) {
      if (rooms->delete_device != nullptr) gtk_widget_hide(rooms->delete_device);
      return nullptr;
    }
    auto record = std::make_unique<delete_dialog_record>(delete_mode::device_mode);
    record->cube = cube;
    record->list = rooms;
    record->kind_of = rooms->get_kind(row);
    const std::string name = textora::quoted::quote(rooms->get_text(row, name_column), '\'');

    dialog = gtk_dialog_new();
    record->dialog = GTK_DIALOG(dialog);
    if (vmr_trace::window != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vmr_trace::window));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_widget_realize(dialog);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    const char* tip = nullptr;
    std::string device_tip;
    switch (record->kind_of) {
      case device_type::cube: {
        gtk_window_set_title(GTK_WINDOW(dialog), "Reset cube");
        gtk_box_set_spacing(GTK_BOX(content), 3);
        // The gateway's RF address identifies it: the row's name may be a mere location.
        gtk_box_pack_start(
            GTK_BOX(content),
            markup_label(escaped("<big><b>Reset the cube %s?</b></big>", elv::image(cube)), 0),
            FALSE, FALSE, 10);
        add_note(content,
                 "All devices and rooms of the cube will be deleted. The removed devices must "
                 "be paired again with this or other cube");
        tip = "Reset the cube";
        break;
      }
      case device_type::unknown: {
        gtk_window_set_title(GTK_WINDOW(dialog), "Delete room");
        record->room = rooms->get_room(row);
        record->devices = vmr_io::get_thermostats(cube, record->room, devices_only);
        gtk_box_pack_start(
            GTK_BOX(content),
            markup_label(escaped("<big><b>Delete room</b> <i>%s</i><b>?</b></big>", name), 30),
            FALSE, FALSE, 10);
        add_note(content, "Note that this will also remove all devices from this room: " +
                              vmr_io::image(record->devices));
        tip = "Delete room";
        break;
      }
      default: {
        gtk_window_set_title(GTK_WINDOW(dialog), "Delete device");
        record->address = rooms->get_address(row);
        record->room = rooms->get_room(record->address);
        record->devices = vmr_io::get_thermostats(cube, record->room, devices_only);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
        gtk_box_pack_start(GTK_BOX(content), box, FALSE, FALSE, 10);
        gtk_box_pack_start(GTK_BOX(box), picture(record->kind_of), FALSE, FALSE, 0);
        gtk_box_pack_start(
            GTK_BOX(box),
            markup_label(escaped("<big><b>Delete %s</b> <i>%s</i> <b>%s? </b></big>",
                                 elv::image(record->kind_of), name,
                                 elv::image(record->address)),
                         30),
            TRUE, TRUE, 0);
        if (record->devices.size() == 1) {
          add_note(content, "Note that this will also remove its room since it is the last "
                            "device there");
        }
        device_tip = "Delete the " + elv::image(record->kind_of);
        tip = device_tip.c_str();
        break;
      }
    }
    attach(GTK_DIALOG(dialog), std::move(record));
    GtkWidget* ok = gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_OK,
                                                       "_OK", "gtk-ok", true,
                                                       GTK_ICON_SIZE_BUTTON, 3, tip,
                                                       GTK_RELIEF_NORMAL);
    (void)ok;
    GtkWidget* cancel = gtk::missed::add_button_from_stock(
        GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "_Cancel", "gtk-cancel", true,
        GTK_ICON_SIZE_BUTTON, 3, "Cancel", GTK_RELIEF_NORMAL);
    // Deleting and resetting cannot be undone: Enter takes the safe answer, and acting takes
    // a click on OK.
    gtk_widget_set_can_default(cancel, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_delete_device_response), nullptr);
    gtk_widget_show_all(dialog);
    return GTK_DIALOG(dialog);
  } catch (...) {
    vmr_trace::log_fault(where("Delete_Selected"));
    if (dialog != nullptr) gtk_widget_destroy(dialog);
    return nullptr;
  }
}

void on_delete_device_response(GtkDialog* self, gint response, gpointer) {
  try {
    delete_dialog_record* record = get_record(self);
    if (response == GTK_RESPONSE_OK && record != nullptr) {
      switch (record->kind_of) {
        case device_type::cube:
          vmr_io::pairing::reset_cube(record->cube, false, record);
          break;
        case device_type::unknown:
          vmr_io::pairing::delete_room(record->cube, record->room, false, record);
          record->start_deleting(record->cube, vmr_io::to_array(record->devices));
          break;
        default:
          vmr_io::pairing::delete_paired_device(record->cube, record->address, false, false,
                                                record);
          record->start_deleting(record->cube, elv::rf_address_array{record->address});
          break;
      }
    }
  } catch (...) {
    vmr_trace::log_fault(where("On_Delete_Device_Response"));
  }
  gtk_widget_destroy(GTK_WIDGET(self));
}

}  // namespace vmr_rooms_list::deleting

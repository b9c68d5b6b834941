// The faulty-devices dialog: the rooms view's faulty list shown in two parts, the devices
// whose deletion is under way and the devices the gateways report as faulty. Delete hands
// every listed faulty device to its gateway for deletion; Reattach pairs one orphan anew.
// GTK thread only.
#include "gtk/missed.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_rooms_list/deleting.hpp"
#include "vmr_rooms_list/dialog_support.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list::deleting {

namespace {

constexpr const char* deleted_heading = "<big><b>Devices being deleted now...</b></big>";
constexpr const char* deleted_note =
    "<i>Note</i>, removing devices from the cube may take considerable time, up to several "
    "minutes. Until then the devices in the list above remain paired with the cube. Only "
    "after the cube finally deletes you will be able to pair them again. Sometimes the time "
    "can be reduced by starting pairing the cube with the device being removed. In order to "
    "work <b>both</b> the cube and the device must be in the pairing mode. Though cube will "
    "not find the device, it might remove it upon leaving the pairing mode.";
constexpr const char* faulty_heading =
    "<big><b>Delete or reattach listed faulty devices?</b></big>";

bool is_device_kind(device_type kind_of) {
  switch (kind_of) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
    case device_type::wall_thermostat:
    case device_type::shutter_contact:
    case device_type::eco_button: return true;
    default: return false;
  }
}

GtkWidget* markup_label(const char* markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  return label;
}

// A tree view over `model` with one expanding text cell per titled column.
GtkTreeView* text_view(GtkListStore* model,
                       std::initializer_list<std::pair<const char*, gint>> columns) {
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(model));
  for (const auto& [title, number] : columns) {
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(column, title);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, cell, TRUE);
    gtk_tree_view_column_add_attribute(column, cell, "text", number);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  }
  return GTK_TREE_VIEW(view);
}

// A scrolled window around `view`, scrolling vertically only, packed expanding.
void pack_scrolled(GtkWidget* content, GtkTreeView* view) {
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroll), GTK_WIDGET(view));
  gtk_box_pack_start(GTK_BOX(content), scroll, TRUE, TRUE, 10);
}

faulty_dialog_record* faulty_record(GtkDialog* dialog) {
  return dynamic_cast<faulty_dialog_record*>(get_record(dialog));
}

// The single selected row of the faulty view; false unless exactly one row is selected.
bool selected_row(const faulty_dialog_record& record, GtkTreeIter& row) {
  if (record.faulty_view == nullptr) return false;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(record.faulty_view);
  if (gtk_tree_selection_count_selected_rows(selection) != 1) return false;
  GtkTreeModel* model = nullptr;
  GList* rows = gtk_tree_selection_get_selected_rows(selection, &model);
  const bool found =
      rows != nullptr && gtk_tree_model_get_iter(model, &row, static_cast<GtkTreePath*>(rows->data));
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return found;
}

gint get_int(GtkListStore* store, GtkTreeIter* row, gint column) {
  gint value = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(store), row, column, &value, -1);
  return value;
}

// Delete: every listed faulty device, selected or not, one request per run of rows of the
// same gateway (the rows come gateway by gateway).
void delete_listed(faulty_dialog_record& record) {
  if (record.list == nullptr) return;
  rf_address current{};
  rf_address_array group;
  const auto close_group = [&] {
    if (group.empty()) return;
    vmr_io::pairing::delete_paired_device(current, group, false, false, &record);
    record.start_deleting(current, group);
    group.clear();
  };
  GtkTreeModel* model = GTK_TREE_MODEL(record.faulty_store);
  GtkTreeIter row;
  bool valid = gtk_tree_model_get_iter_first(model, &row) != FALSE;
  for (unsigned count = 0; valid && count < record.have_faulty; ++count) {
    const rf_address box(
        static_cast<std::uint32_t>(get_int(record.faulty_store, &row, faulty_dialog_record::cube_column)));
    const rf_address device(static_cast<std::uint32_t>(
        get_int(record.faulty_store, &row, faulty_dialog_record::device_column)));
    if (box != current) {
      close_group();
      current = box;
    }
    group.push_back(device);
    valid = gtk_tree_model_iter_next(model, &row) != FALSE;
  }
  close_group();
}

// Reattach: the selected orphan is paired anew, proposing no room and with no issuer.
void reattach_selected(faulty_dialog_record& record) {
  GtkTreeIter row;
  if (record.list == nullptr || !selected_row(record, row)) return;
  const device_type kind_of = guess_type(record.get_guessed(row));
  if (!is_device_kind(kind_of)) return;
  const rf_address box(
      static_cast<std::uint32_t>(get_int(record.faulty_store, &row, faulty_dialog_record::cube_column)));
  const rf_address device(static_cast<std::uint32_t>(
      get_int(record.faulty_store, &row, faulty_dialog_record::device_column)));
  const std::string serial_no =
      gtk::missed::get(record.faulty_store, &row, faulty_dialog_record::serial_column);
  record.list->pair_detached(box, device, kind_of, serial_no, "", nullptr);
}

// The view stops forwarding detached-device reports to a dialog that is gone, however it went
// (its answer, or the main window closing with it).
void on_destroy(GtkWidget* widget, gpointer) {
  faulty_dialog_record* record = faulty_record(GTK_DIALOG(widget));
  if (record != nullptr && record->list != nullptr && record->list->deleting == record) {
    record->list->deleting = nullptr;
  }
}

void forget_view(gpointer data, GObject*) {
  static_cast<faulty_dialog_record*>(data)->list = nullptr;
}

}  // namespace

faulty_dialog_record::~faulty_dialog_record() {
  if (list != nullptr) g_object_weak_unref(G_OBJECT(list->get_widget()), forget_view, this);
  if (deleted_store != nullptr) g_object_unref(deleted_store);
  if (faulty_store != nullptr) g_object_unref(faulty_store);
}

void faulty_dialog_record::watch(rooms_list rooms) {
  list = rooms;
  g_object_weak_ref(G_OBJECT(rooms->get_widget()), forget_view, this);
}

std::string state_text(const faulty_device_data& entry) {
  std::string text;
  const auto add = [&](const char* word) {
    if (!text.empty()) text += ", ";
    text += word;
  };
  if (entry.error) add("erroneous");
  if (!entry.initialized) add("not initialized");
  if (entry.orphaned) add("orphaned");
  return text;
}

void faulty_dialog_record::insert_deleted(rf_address device, const faulty_device_data& entry) {
  GtkTreeIter row;
  gtk_list_store_append(deleted_store, &row);
  gtk_list_store_set(deleted_store, &row, 0, entry.name.c_str(), 1, elv::image(device).c_str(),
                     2, entry.guessed.c_str(), 3, vmr_trace::image(entry.deleted, false).c_str(),
                     -1);
  ++have_deleted;
}

void faulty_dialog_record::insert_faulty(rf_address box, rf_address device,
                                         const faulty_device_data& entry) {
  GtkTreeIter row;
  gtk_list_store_append(faulty_store, &row);
  const std::string serial_no = elv::serial_text(entry.serial_no);
  gtk_list_store_set(faulty_store, &row, address_column, elv::image(device).c_str(),
                     state_column, state_text(entry).c_str(), guessed_column,
                     entry.guessed.c_str(), cube_column, static_cast<gint>(box.value()),
                     device_column, static_cast<gint>(device.value()), serial_column,
                     serial_no.c_str(), -1);
  ++have_faulty;
}

GtkTreeIter faulty_dialog_record::find_faulty(rf_address device) {
  GtkTreeIter row{};
  if (faulty_store == nullptr) return GtkTreeIter{};
  GtkTreeModel* model = GTK_TREE_MODEL(faulty_store);
  for (bool valid = gtk_tree_model_get_iter_first(model, &row) != FALSE; valid;
       valid = gtk_tree_model_iter_next(model, &row) != FALSE) {
    if (get_int(faulty_store, &row, device_column) == static_cast<gint>(device.value())) {
      return row;
    }
  }
  return GtkTreeIter{};
}

std::string faulty_dialog_record::get_guessed(const GtkTreeIter& row) {
  GtkTreeIter copy = row;
  return gtk::missed::get(faulty_store, &copy, guessed_column);
}

void faulty_dialog_record::detached_device(rf_address, device_type kind_of, rf_address device,
                                           std::string_view serial_no) {
  try {
    GtkTreeIter row = find_faulty(device);
    if (row.stamp == 0) return;
    gtk::missed::set(faulty_store, &row, guessed_column, elv::image(kind_of));
    gtk::missed::set(faulty_store, &row, serial_column, serial_no);
  } catch (...) {
    vmr_trace::log_fault(where("Detached_Device"));
  }
}

vmr_io::detached_interface* delete_faulty(rooms_list rooms) {
  GtkWidget* dialog = nullptr;
  try {
    if (rooms->faulty_list.empty()) {
      if (rooms->faulty != nullptr) gtk_widget_hide(rooms->faulty);
      return nullptr;
    }
    auto owned = std::make_unique<faulty_dialog_record>();
    faulty_dialog_record& record = *owned;
    dialog = dialog_support::new_dialog("Faulty devices");
    attach(GTK_DIALOG(dialog), std::move(owned));
    record.watch(rooms);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), nullptr);
    gtk_widget_realize(dialog);
    record.deleted_store =
        gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    record.faulty_store = gtk_list_store_new(6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                             G_TYPE_INT, G_TYPE_INT, G_TYPE_STRING);

    // Gateways from the last to the first, each one's devices in ascending address order;
    // gateways left without entries are dropped on the way.
    for (auto cube = rooms->faulty_list.end(); cube != rooms->faulty_list.begin();) {
      --cube;
      if (!cube->second.is_valid() || cube->second->map.empty()) {
        cube = rooms->faulty_list.erase(cube);
        continue;
      }
      for (const auto& [device, entry] : cube->second->map) {
        if (entry->pending_delete) {
          record.insert_deleted(device, *entry);
        } else {
          record.insert_faulty(cube->first, device, *entry);
        }
      }
    }

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    if (record.have_deleted > 0) {
      gtk_box_set_spacing(GTK_BOX(content), 3);
      gtk_box_pack_start(GTK_BOX(content), markup_label(deleted_heading), FALSE, FALSE, 0);
      pack_scrolled(content, text_view(record.deleted_store, {{"Name", 0},
                                                              {"Address", 1},
                                                              {"Device type", 2},
                                                              {"Started", 3}}));
      GtkWidget* note = markup_label(deleted_note);
      gtk_label_set_max_width_chars(GTK_LABEL(note), 80);
      gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
      gtk_box_pack_start(GTK_BOX(content), note, FALSE, FALSE, 0);
    }
    if (record.have_faulty > 0) {
      gtk_box_pack_start(GTK_BOX(content), markup_label(faulty_heading), FALSE, FALSE, 0);
      record.faulty_view =
          text_view(record.faulty_store, {{"Address", faulty_dialog_record::address_column},
                                          {"Device state", faulty_dialog_record::state_column},
                                          {"Guessed type", faulty_dialog_record::guessed_column},
                                          {"Serial No.", faulty_dialog_record::serial_column}});
      pack_scrolled(content, record.faulty_view);
      g_signal_connect(gtk_tree_view_get_selection(record.faulty_view), "changed",
                       G_CALLBACK(device_changed), dialog);
    }

    if (record.have_faulty > 0) {
      gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_OK, "_Delete",
                                         "gtk-delete", true, GTK_ICON_SIZE_BUTTON, 3,
                                         "Delete faulty devices", GTK_RELIEF_NORMAL);
      record.reattach = gtk::missed::add_button_from_stock(
          GTK_DIALOG(dialog), GTK_RESPONSE_APPLY, "_Reattach", "gtk-connect", true,
          GTK_ICON_SIZE_BUTTON, 3,
          "Try to reattach or delete faulty devices. Sometimes you can make the cube to "
          "connect an orphan device. Press this button to try it",
          GTK_RELIEF_NORMAL);
      gtk_widget_set_sensitive(record.reattach, FALSE);
      GtkWidget* cancel = gtk::missed::add_button_from_stock(
          GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "_Cancel", "gtk-cancel", true,
          GTK_ICON_SIZE_BUTTON, 3, "Cancel deleting faulty devices", GTK_RELIEF_NORMAL);
      // Enter closes the dialog: deleting every faulty device of every gateway takes a click
      // on Delete.
      gtk_widget_set_can_default(cancel, TRUE);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    } else {
      GtkWidget* ok = gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_OK,
                                                         "_OK", "gtk-ok", true,
                                                         GTK_ICON_SIZE_BUTTON, 3, "Close",
                                                         GTK_RELIEF_NORMAL);
      gtk_widget_set_can_default(ok, TRUE);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_faulty_device_response), nullptr);
    gtk_widget_show_all(dialog);
    return &record;
  } catch (...) {
    vmr_trace::log_fault(where("On_Faulty"));
    if (dialog != nullptr) gtk_widget_destroy(dialog);
    return nullptr;
  }
}

void device_changed(GtkTreeSelection*, gpointer dialog) {
  try {
    faulty_dialog_record* record = faulty_record(GTK_DIALOG(dialog));
    if (record == nullptr || record->reattach == nullptr) return;
    GtkTreeIter row;
    const bool device = selected_row(*record, row) &&
                        is_device_kind(guess_type(record->get_guessed(row)));
    gtk_widget_set_sensitive(record->reattach, device ? TRUE : FALSE);
  } catch (...) {
    vmr_trace::log_fault(where("Device_Changed"));
  }
}

void on_faulty_device_response(GtkDialog* self, gint response, gpointer) {
  faulty_dialog_record* record = faulty_record(self);
  try {
    if (record != nullptr) {
      if (response == GTK_RESPONSE_OK && record->have_faulty > 0) {
        delete_listed(*record);
      } else if (response == GTK_RESPONSE_APPLY) {
        reattach_selected(*record);
      }
    }
  } catch (...) {
    vmr_trace::log_fault(where("On_Faulty_Device_Response"));
  }
  if (record != nullptr && record->list != nullptr && record->list->deleting == record) {
    record->list->deleting = nullptr;
  }
  gtk_widget_destroy(GTK_WIDGET(self));
}

}  // namespace vmr_rooms_list::deleting

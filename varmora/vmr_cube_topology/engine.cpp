// The topology restore run: which step each saved device needs, the step table, and the run
// that carries out the ticked steps one at a time and goes on from each step's outcome.
#include <gtk/gtk.h>

#include <utility>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_cube_topology.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/deleting.hpp"

namespace vmr_cube_topology {

namespace {

namespace elv = vmr_io::elv;

void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

// Every row, depth first from the top.
template <class Visit>
void for_each_row(GtkTreeStore* list, Visit&& visit) {
  gtk_tree_model_foreach(
      GTK_TREE_MODEL(list),
      [](GtkTreeModel*, GtkTreePath*, GtkTreeIter* row, gpointer data) -> gboolean {
        (*static_cast<Visit*>(data))(*row);
        return FALSE;
      },
      &visit);
}

bool is_device(device_type kind) {
  switch (kind) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
    case device_type::wall_thermostat:
    case device_type::shutter_contact:
    case device_type::eco_button: return true;
    case device_type::cube:
    case device_type::unknown: break;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Steps

void restore_topology_record::set(const GtkTreeIter& row, op_type step) {
  GtkTreeIter* at = const_cast<GtkTreeIter*>(&row);
  const auto mark = [&](std::string_view icon, const char* text) {
    const std::string name(icon);
    gtk_tree_store_set(list, at, status_column, name.c_str(), action_text_column, text, -1);
  };
  switch (step) {
    case op_type::no_op:
      mark(success, "");
      gtk_tree_store_set(list, at, toggle_column, 2, -1);
      break;
    case op_type::conflicting_op:
      mark(conflicting, "the device has wrong serial number and cannot be used");
      gtk_tree_store_set(list, at, toggle_column, 2, -1);
      break;
    case op_type::ignore_op:
      gtk_tree_store_set(list, at, action_text_column, "", toggle_column, 2, -1);
      break;
    case op_type::rename_device_op: mark(renaming, "rename the device"); break;
    case op_type::move_device_op: mark(moving, "move the device from another room"); break;
    case op_type::delete_device_op: mark(removing, "remove the device from another cube"); break;
    case op_type::pair_device_op: mark(pairing, "pair the device with the cube"); break;
  }
  gtk_tree_store_set(list, at, action_column, static_cast<gint>(step), -1);
}

void restore_topology_record::update() {
  try {
    for_each_row(list, [&](GtkTreeIter& row) {
      const device_type kind = get_kind(row);
      if (kind == device_type::cube || kind == device_type::unknown) {
        set(row, op_type::ignore_op);
        return;
      }
      const int tick = get_toggle(row);
      if (tick != 0 && tick != 1) {
        // A device with another serial number or type stays unusable: showing it as in
        // place after the next step would be wrong.
        set(row, get_action(row) == op_type::conflicting_op ? op_type::conflicting_op
                                                              : op_type::no_op);
        return;
      }
      const GtkTreeIter live = rooms.find(get_address(row));
      if (live.stamp == 0) {
        set(row, op_type::pair_device_op);
        return;
      }
      if (rooms.get_text(live, vmr_rooms_list::serial_column) != get_text(row, serial_column) ||
          rooms.get_kind(live) != kind) {
        set(row, op_type::conflicting_op);
        return;
      }
      if (rooms.get_cube(live) != cube) {
        set(row, op_type::delete_device_op);
        return;
      }
      const std::string room = get_text(row, room_name_column);
      if (rooms.get_room_name(live) != room) {
        // The room of that name as the cube has it now; 0 makes the move create it.
        const room_id id = rooms.get_room(cube, room);
        gtk_tree_store_set(list, &row, room_id_column, static_cast<gint>(id.value()), -1);
        set(row, op_type::move_device_op);
        return;
      }
      if (rooms.get_text(live, vmr_rooms_list::name_column) != get_text(row, name_column)) {
        set(row, op_type::rename_device_op);
        return;
      }
      set(row, op_type::no_op);
    });
  } catch (...) {
    log_fault("Update");
  }
}

bool restore_topology_record::find() {
  current = GtkTreeIter{};
  try {
    for_each_row(list, [&](GtkTreeIter& row) {
      if (current.stamp == 0 && get_toggle(row) == 1) current = row;
    });
  } catch (...) {
    log_fault("Find");
    current = GtkTreeIter{};
  }
  return current.stamp != 0;
}

void restore_topology_record::clean_errors() {
  try {
    const std::string failed(failure);
    for_each_row(list, [&](GtkTreeIter& row) {
      if (get_text(row, status_column) == failed) set(row, status_column, pending);
    });
  } catch (...) {
    log_fault("Clean_Errors");
  }
}

// ---------------------------------------------------------------------------------------
// The run

void restore_topology_record::show_start(bool shown) {
  gtk_widget_set_visible(ok, shown);
  // Start stays insensitive while a request of the page still awaits its outcome: a second
  // request would run beside it.
  gtk_widget_set_sensitive(ok, !outstanding_);
}

void restore_topology_record::issued() {
  outstanding_ = true;
  rejected_ = false;
  gtk_widget_set_sensitive(ok, FALSE);
}

void restore_topology_record::on_restore() {
  try {
    if (outstanding_) return;
    clean_errors();
    do_restore();
  } catch (...) {
    log_fault("On_Restore");
  }
}

void restore_topology_record::do_restore() {
  try {
    active = true;
    gtk_widget_hide(warning);
    gtk_widget_hide(error);
    // Each skipped row changes its step, so a run passes every row at most twice; the bound
    // keeps a refresh that keeps failing from holding the GTK thread.
    int skipped = 0;
    int limit = 2;
    for_each_row(list, [&](GtkTreeIter&) { limit += 2; });
    for (;; ++skipped) {
      if (skipped > limit) throw errors::program_error("The steps do not settle");
      if (!find()) {
        gtk_label_set_text(GTK_LABEL(action), "Finished");
        active = false;
        show_start(true);
        return;
      }
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &current);
      const device_type kind = get_kind(current);
      const op_type step = get_action(current);
      const rf_address device = get_address(current);
      const std::string device_image = elv::image(kind);
      if (!is_device(kind)) {
        set(current, op_type::ignore_op);
        update();
        continue;
      }
      const bool eco = kind == device_type::eco_button;
      std::string text;
      switch (step) {
        case op_type::rename_device_op: {
          const std::string name = get_text(current, name_column);
          text = "Renaming " + device_image + " to " + textora::quoted::quote(name);
          gtk_label_set_text(GTK_LABEL(action), text.c_str());
          gtk_widget_hide(ok);
          vmr_io::renaming::rename(cube, device, name, true, this);
          issued();
          break;
        }
        case op_type::move_device_op: {
          if (eco) {
            // An eco button belongs to no room.
            set(current, op_type::ignore_op);
            update();
            continue;
          }
          const std::string room = get_text(current, room_name_column);
          text = "Moving " + device_image + " to " + room;
          gtk_label_set_text(GTK_LABEL(action), text.c_str());
          gtk_widget_hide(ok);
          vmr_io::moving::move(cube, device, kind, get_room_id(current), room, true, this);
          issued();
          break;
        }
        case op_type::delete_device_op: {
          const GtkTreeIter live = rooms.find(device);
          if (live.stamp == 0 || rooms.get_cube(live) == cube) {
            // The device left the other cube since the last refresh (it needs pairing now) or
            // is on this cube already, where a removal would undo what the restore is for.
            update();
            continue;
          }
          text = "Delete " + device_image;
          gtk_label_set_text(GTK_LABEL(action), text.c_str());
          gtk_widget_hide(ok);
          vmr_io::pairing::delete_paired_device(rooms.get_cube(live), device, false, true,
                                                this);
          issued();
          break;
        }
        case op_type::pair_device_op: {
          text = "Pairing " + device_image;
          gtk_label_set_text(GTK_LABEL(action), text.c_str());
          gtk_widget_hide(ok);
          const std::string room = eco ? std::string() : get_name(get_room_id(current));
          rooms.pair_missing(cube, room, device, kind, get_text(current, serial_column), this);
          break;
        }
        case op_type::no_op:
        case op_type::conflicting_op:
        case op_type::ignore_op:
          set(current, op_type::ignore_op);
          update();
          continue;
      }
      active = false;
      return;
    }
  } catch (const errors::use_error&) {
    try {
      gtk_label_set_text(GTK_LABEL(action), "Operation in progress");
      active = false;
      show_start(true);
    } catch (...) {
      log_fault("Do_Restore");
    }
  } catch (...) {
    log_fault("Do_Restore");
    // A run that failed must not leave the page without its start button, nor make a later
    // outcome only refresh the table.
    active = false;
    try {
      show_start(true);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------------------
// Outcomes

void restore_topology_record::rejected_outcome() {
  update();
  if (current.stamp != 0) set(current, status_column, failure);
  gtk_widget_show(error);
  show_start(true);
}

void restore_topology_record::finished() {
  try {
    outstanding_ = false;
    // The cube refused a command of the step: the request ended without its last part, so
    // the step failed although the request completed.
    if (std::exchange(rejected_, false)) {
      rejected_outcome();
      return;
    }
    update();
    if (!active) {
      gtk_label_set_text(GTK_LABEL(action), "");
      do_restore();
    }
  } catch (...) {
    log_fault("Finished");
  }
}

void restore_topology_record::canceled() {
  try {
    outstanding_ = false;
    rejected_ = false;
    rejected_outcome();
  } catch (...) {
    log_fault("Canceled");
  }
}

void restore_topology_record::completed(bool successful) {
  try {
    update();
    if (successful) {
      update();
      do_restore();
    } else {
      show_start(true);
    }
  } catch (...) {
    log_fault("Completed");
  }
}

int restore_topology_record::on_s_response(vmr_io::cube_client& client, bool failed,
                                           vmr_io::ratio duty, int slots, int expected) {
  try {
    if (rooms_object_ != nullptr) {
      if (auto* logger = dynamic_cast<vmr_rooms_list::deleting::status_logger_interface*>(
              rooms.get_logger())) {
        try {
          logger->update_status(client.get_rf_address(), failed, duty, slots);
        } catch (...) {
          // The database page reports its own failures.
        }
      }
    }
    GtkTreeIter top{};
    if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(list), &top)) {
      gtk_tree_store_set(list, &top, duty_column, elv::percent(duty), -1);
    }
    gtk_widget_set_visible(warning, duty.count() > duty_warning_count);
    if (failed) {
      rejected_ = true;
      gtk_widget_show(error);
      show_start(true);
    }
  } catch (...) {
    log_fault("On_S_Response");
  }
  return expected > 0 ? expected - 1 : 0;
}

int restore_topology_record::on_a_response(rf_address, const vmr_io::devices_maps&,
                                           const vmr_io::rooms_maps&, int expected) {
  return expected > 0 ? expected - 1 : 0;
}

}  // namespace vmr_cube_topology

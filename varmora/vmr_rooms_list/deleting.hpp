// The rooms view's delete command: a modal dialog confirming the reset of a gateway, the
// deletion of a device (and of its room when it is the last device there) or of a room
// with all its devices; on OK it queues the gateway's request and records every device
// handed over as a pending deletion in the view's faulty list. Beside it the faulty-devices
// command: a dialog listing the deletions under way and the devices the gateways report as
// faulty, which deletes them all or pairs one orphan anew. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list::deleting {

// Where a gateway's status goes for logging; the database logging page implements it beside
// the view's logger interface.
class status_logger_interface {
public:
  virtual ~status_logger_interface() = default;
  virtual void update_status(rf_address cube, bool error, elv::ratio duty, int slots) = 0;
};

enum class delete_mode : std::uint8_t { faulty_mode, device_mode };

// The dialog's own data, kept on the GtkDialog (it goes when the dialog is finalized). It
// is the handler of the requests it queues; the device I/O registry forgets it when the
// dialog is destroyed.
class delete_dialog_record : public vmr_io::detached_interface,
                             public vmr_io::settings_handler_interface {
public:
  explicit delete_dialog_record(delete_mode mode) : mode(mode) {}

  const delete_mode mode;
  GtkDialog* dialog = nullptr;
  rooms_list list = nullptr;
  // device_mode
  rf_address cube{};
  device_type kind_of = device_type::unknown;
  room_id room{};
  rf_address address{};
  vmr_io::rf_address_maps devices;

  // Records the devices as pending deletions of the gateway.
  virtual void start_deleting(rf_address box, const elv::rf_address_array& addresses);
  // The faulty list's row of a device; the null row when the dialog has none.
  [[nodiscard]] virtual GtkTreeIter find_faulty(rf_address device);
  // The text of the faulty list's guessed-type column of a row.
  [[nodiscard]] virtual std::string get_guessed(const GtkTreeIter& row);

  // vmr_io::detached_interface
  void detached_device(rf_address, device_type, rf_address, std::string_view) override {}
  // vmr_io::settings_handler_interface
  void canceled() override {}
  void finished() override {}
  [[nodiscard]] GObject* get_object() override { return G_OBJECT(dialog); }
  int on_a_response(rf_address address, const vmr_io::devices_maps& devices,
                    const vmr_io::rooms_maps& rooms, int expected) override;
  int on_s_response(vmr_io::cube_client& cube, bool error, elv::ratio duty, int slots,
                    int expected) override;
  void registered(vmr_io::settings_sequence_no) override {}
};

// The faulty-devices dialog. Its lists are snapshots of the view's faulty list at opening;
// only detached-device reports change the rows shown (guessed type and serial number).
class faulty_dialog_record : public delete_dialog_record {
public:
  // Columns of `faulty_store`.
  enum column : gint {
    address_column = 0,
    state_column = 1,
    guessed_column = 2,
    cube_column = 3,
    device_column = 4,
    serial_column = 5
  };

  faulty_dialog_record() : delete_dialog_record(delete_mode::faulty_mode) {}
  ~faulty_dialog_record() override;
  faulty_dialog_record(const faulty_dialog_record&) = delete;
  faulty_dialog_record& operator=(const faulty_dialog_record&) = delete;

  // Both stores are held here for as long as the dialog exists.
  GtkListStore* deleted_store = nullptr;  // name, address, guessed type, started
  GtkListStore* faulty_store = nullptr;   // see `column`
  GtkTreeView* faulty_view = nullptr;
  GtkWidget* reattach = nullptr;
  unsigned have_deleted = 0;
  unsigned have_faulty = 0;

  // Follows the rooms view: `list` becomes null when the view goes first.
  void watch(rooms_list rooms);

  void insert_deleted(rf_address device, const faulty_device_data& entry);
  void insert_faulty(rf_address box, rf_address device, const faulty_device_data& entry);

  [[nodiscard]] GtkTreeIter find_faulty(rf_address device) override;
  [[nodiscard]] std::string get_guessed(const GtkTreeIter& row) override;
  void detached_device(rf_address box, device_type kind_of, rf_address device,
                       std::string_view serial_no) override;
};

// Opens the faulty-devices dialog and returns it as the view's detached-device listener;
// null when the faulty list is empty (the view's faulty button is then hidden) or the dialog
// could not be built.
vmr_io::detached_interface* delete_faulty(rooms_list rooms);

// The faulty view's selection "changed": Reattach is sensitive only for exactly one selected
// row whose guessed type is a device kind. `dialog` is the faulty-devices dialog.
void device_changed(GtkTreeSelection* selection, gpointer dialog);

// The faulty-devices dialog's "response" handler.
void on_faulty_device_response(GtkDialog* self, gint response, gpointer = nullptr);

// The conditions of a reported faulty device: "erroneous", "not initialized", "orphaned" as
// they apply, in this order, joined by ", "; empty when none does.
[[nodiscard]] std::string state_text(const faulty_device_data& entry);

// Hands `record` to `dialog` (and sets its `dialog`): it is freed when the dialog is.
void attach(GtkDialog* dialog, std::unique_ptr<delete_dialog_record> record);

// Opens the delete dialog for `selected`, or for the view's selected row when `selected` is
// null; returns the dialog, or null when none was opened (the view's delete button is then
// hidden).
GtkDialog* delete_selected(rooms_list rooms, const GtkTreeIter* selected);

// The delete dialog's "response" handler.
void on_delete_device_response(GtkDialog* self, gint response, gpointer = nullptr);

// The dialog's record, null for another widget.
[[nodiscard]] delete_dialog_record* get_record(GtkDialog* dialog);

// " in VMR_Rooms_List.Deleting." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

}  // namespace vmr_rooms_list::deleting

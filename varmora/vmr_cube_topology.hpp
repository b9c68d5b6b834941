// The topology restore page: one tab of a cube's restore pages that re-creates the saved
// layout of rooms and devices on the cube.
//
// The page lists the cube, the saved rooms and the saved devices in a tree, compares every
// saved device with what the rooms view shows now and offers per device the step that brings
// the cube back to the saved state: pair it, rename it, move it into its room, or remove it
// from another cube first. The ticked steps run one at a time; each step is a device request
// (or the pairing dialog) that names the page as its handler (issuer), and the run goes on
// when the step's outcome comes back.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "glib/object.hpp"
#include "vmr_io.hpp"

namespace vmr_rooms_list {
class rooms_list_record;
}

namespace vmr_cube_topology {

using vmr_io::device_type;
using vmr_io::rf_address;
using vmr_io::room_id;

// The step a row stands for, in the order of the Action column's positions.
enum class op_type : std::uint8_t {
  no_op,             // nothing to do
  conflicting_op,    // the device cannot be used
  ignore_op,         // not a device step
  rename_device_op,
  move_device_op,
  delete_device_op,  // remove from another cube
  pair_device_op
};

// Status icon names.
inline constexpr std::string_view success = "gtk-apply";
inline constexpr std::string_view conflicting = "dialog-warning";
inline constexpr std::string_view failure = "dialog-error";
inline constexpr std::string_view moving = "go-previous";
inline constexpr std::string_view pairing = "gtk-connect";
inline constexpr std::string_view pending = "system-run";
inline constexpr std::string_view removing = "gtk-disconnect";
inline constexpr std::string_view renaming = "gtk-edit";

// An S answer whose duty cycle is above this many 1/1024 shows the radio warning.
inline constexpr unsigned duty_warning_count = 920;

// The store's columns.
enum column : gint {
  image_column = 0,        // pixbuf
  address_column = 1,      // text, 6 hexadecimal digits
  serial_column = 2,       // text
  duty_column = 3,         // integer, percent (cube row)
  name_column = 4,         // text
  room_id_column = 5,      // integer
  kind_column = 6,         // integer, position of the device type; 6 on room rows
  status_column = 7,       // text, icon name
  action_text_column = 8,  // text
  toggle_column = 9,       // integer: 0 unticked, 1 ticked, 2 no tick box
  action_column = 10,      // integer, position of the op_type
  room_name_column = 11,   // text
  column_count = 12
};

// The page. The box owns the record: it is deleted when the box is finalized. Requests
// name the page as their handler; the device I/O registry forgets the page when its box is
// destroyed.
class restore_topology_record : public glib::object::record, public vmr_io::pairing_issuer {
public:
  restore_topology_record(GtkNotebook* pages, GtkWidget* immediate,
                          vmr_rooms_list::rooms_list_record& rooms, rf_address cube);
  ~restore_topology_record() override;

  [[nodiscard]] GtkWidget* get_widget() const {
    return GTK_WIDGET(glib::object::record::get_object());
  }

  GtkNotebook* parent = nullptr;         // the main notebook
  GtkWidget* immediate_parent = nullptr;  // the restore tab's page in `parent`
  vmr_rooms_list::rooms_list_record& rooms;
  const rf_address cube;
  GtkWidget* cancel = nullptr;
  GtkWidget* ok = nullptr;  // the start button
  GtkWidget* warning = nullptr;
  GtkWidget* error = nullptr;
  GtkWidget* scroll = nullptr;
  GtkWidget* view = nullptr;
  GtkTreeStore* list = nullptr;
  GtkWidget* action = nullptr;
  GtkTreeIter current{};  // stamp 0: the null row
  bool active = false;    // a run executes inside one call

  // ---- vmr_io::pairing_issuer and settings_handler_interface
  void registered(vmr_io::settings_sequence_no) override {}
  // A request of the page failed or was cancelled.
  void canceled() override;
  // The pairing dialog that had the page as issuer ended without handing a request over.
  void completed(bool successful) override;
  // A request of the page completed.
  void finished() override;
  // The saved name of the device; empty when it has no row.
  [[nodiscard]] std::string get_name(rf_address device) override;
  [[nodiscard]] GObject* get_object() override { return glib::object::record::get_object(); }
  // The saved name of the device's room; empty when it has no row.
  [[nodiscard]] std::string get_room(rf_address device) override;
  int on_a_response(rf_address address, const vmr_io::devices_maps& devices,
                    const vmr_io::rooms_maps& list, int expected) override;
  int on_s_response(vmr_io::cube_client& cube, bool error, vmr_io::ratio duty, int slots,
                    int expected) override;

  // ---- the run
  // Every "dialog-error" status becomes "system-run".
  virtual void clean_errors();
  // Closes the cube's restore tab.
  virtual void do_cancel();
  // Makes the rooms view's restore button sensitive again (when the view still exists).
  void end_pending_restore();
  // Carries out the ticked steps from the first ticked row on, until one is under way.
  virtual void do_restore();
  // `current` := the first ticked row; whether there is one.
  virtual bool find();
  // The start button: clean_errors, then do_restore.
  virtual void on_restore();
  // Gives every row its step from what the rooms view shows now.
  virtual void update();

  // ---- lookups (depth first from the top; the null row when not found)
  [[nodiscard]] virtual GtkTreeIter find_device(rf_address device);
  [[nodiscard]] virtual GtkTreeIter find_room(room_id room);
  // The position of `immediate_parent` among the pages of `parent`; -1 when none.
  [[nodiscard]] virtual int find_page();
  // The saved name of the room; empty for 0 or an unknown room.
  [[nodiscard]] virtual std::string get_name(room_id room);

  // ---- row accessors
  [[nodiscard]] rf_address get_address(const GtkTreeIter& row);
  [[nodiscard]] room_id get_room_id(const GtkTreeIter& row);
  [[nodiscard]] device_type get_kind(const GtkTreeIter& row);
  [[nodiscard]] std::string get_text(const GtkTreeIter& row, column which);
  [[nodiscard]] op_type get_action(const GtkTreeIter& row);
  [[nodiscard]] int get_toggle(const GtkTreeIter& row);
  void set(const GtkTreeIter& row, column which, std::string_view text);
  // Applies the step table to the row.
  void set(const GtkTreeIter& row, op_type step);
  // Flips the tick of the row at `path`; rows without a tick box stay so.
  void toggle(const char* path);

  // Whether the page waits for the outcome of a request it issued.
  [[nodiscard]] bool outstanding() const { return outstanding_; }

private:
  void issued();
  void rejected_outcome();
  void show_start(bool shown);

  GObject* rooms_object_ = nullptr;  // weak: null once the rooms view is finalized
  bool outstanding_ = false;
  bool rejected_ = false;  // the cube refused a command of the current request
};
using restore_topology = restore_topology_record*;

// Builds the page for `cube_address` from the saved metadata block that `topology` holds.
// `immediate` is the restore tab's page in `pages`. A block that cannot be read fails with
// its data error; a cube that is not connected is no failure.
[[nodiscard]] restore_topology restore_topology_new(GtkNotebook* pages, GtkNotebook* immediate,
                                                    vmr_rooms_list::rooms_list_record& rooms,
                                                    rf_address cube_address,
                                                    const vmr_io::topology_handles& topology);

// The page of a box built by restore_topology_new; null for another widget.
[[nodiscard]] restore_topology get_record(GtkWidget* box);

// Hands the builder to the configuration restore pages. Called once before the main loop.
void init();

// " in VMR_Cube_Topology." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

}  // namespace vmr_cube_topology

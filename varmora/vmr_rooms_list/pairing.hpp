// The pairing dialog: puts a gateway into pairing mode with a progress bar over the pairing
// time, lists every device the gateway reports meanwhile in a form where the user names them
// and chooses or creates their room, then adds them (Accept) or deletes them from the gateway
// again. Opened for one known device it shows that device at once, without pairing mode.
//
// The dialog is the handler of every request it queues; it closes once each add or delete
// request it queued has completed, however it completed. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <string_view>

#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list::pairing {

// Which kind of request the gateway's answers belong to.
enum class pairing_action : std::uint8_t { add_paired_device, delete_paired_device };

// The dialog's own data, kept on the GtkDialog (it goes when the dialog is finalized). The
// form is the only record of the found devices: device i (from 1) holds the grid rows
// 4(i-1) .. 4(i-1)+3.
class pairing_dialog_record : public vmr_io::pairing_interface,
                              public vmr_io::settings_handler_interface {
public:
  pairing_dialog_record() = default;
  pairing_dialog_record(const pairing_dialog_record&) = delete;
  pairing_dialog_record& operator=(const pairing_dialog_record&) = delete;
  ~pairing_dialog_record() override;

  GtkDialog* dialog = nullptr;
  rooms_list list = nullptr;
  GtkWidget* scroll = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* grid = nullptr;
  GtkWidget* default_ = nullptr;  // Accept
  GtkWidget* cancel = nullptr;    // Cancel pairing
  GtkWidget* ignore = nullptr;    // Delete newly paired devices
  GtkWidget* stop = nullptr;      // End pairing mode
  GtkWidget* retry = nullptr;     // Try again
  GtkWidget* progress = nullptr;
  rf_address cube{};
  pairing_action action = pairing_action::add_paired_device;
  int grid_height = 0;
  // Add and delete requests queued and not yet completed.
  int pending = 0;
  room_id room{};
  bool successful = false;
  bool to_report = true;
  gint response = GTK_RESPONSE_DELETE_EVENT;
  GtkWidget* combo = nullptr;  // GtkComboBoxText with an entry
  std::chrono::steady_clock::time_point started{};
  vmr_io::settings_sequence_no no = vmr_io::no_request;
  vmr_io::duration interval{};
  // The issuer, null once its object has gone: it is never called after that.
  vmr_io::pairing_issuer* handler = nullptr;
  std::string head;

  // What each request the dialog registered is: counted ones (adds and deletes) close the
  // dialog when they complete; the device is the one an add names. Ordered by number,
  // which is the order in which the worker runs and completes them.
  struct request_data {
    bool counted = false;
    pairing_action kind = pairing_action::add_paired_device;
    rf_address device{};
  };
  std::map<vmr_io::settings_sequence_no, request_data> requests;
  // The request about to be queued, for registered().
  request_data registering;
  // Accepted, deleting or cancelling: the requests are out and closing only closes.
  bool sent = false;

  [[nodiscard]] int found() const { return grid_height / 4; }

  // Counts `completed` completions; closes the dialog when none is outstanding and the last
  // response does not keep it open. The dialog may be gone when this returns.
  virtual void on_response(int completed);
  // Device `index` (from 1) of the form.
  [[nodiscard]] virtual rf_address get_address(int index);
  [[nodiscard]] virtual device_type get_kind_of(int index);
  [[nodiscard]] virtual std::string get_name(int index);
  [[nodiscard]] virtual std::string get_serial_no(int index);
  // The room selector's text; empty without a selector.
  [[nodiscard]] virtual std::string get_room();
  // The active item's room ID; 0 when none is active (a typed name) or on any failure.
  [[nodiscard]] virtual room_id get_room_id();

  // vmr_io::settings_handler_interface
  void canceled() override;
  void finished() override;
  [[nodiscard]] GObject* get_object() override { return G_OBJECT(dialog); }
  int on_a_response(rf_address address, const vmr_io::devices_maps& devices,
                    const vmr_io::rooms_maps& rooms, int expected) override;
  int on_s_response(vmr_io::cube_client& client, bool error, elv::ratio duty, int slots,
                    int expected) override;
  void registered(vmr_io::settings_sequence_no number) override;

  // vmr_io::pairing_interface
  void pairing_ended() override;
  void paired_device(rf_address box, device_type device, rf_address address,
                     std::string_view serial_no) override;
  void ping_progress() override;

  // Holds `issuer` weakly: its object's going clears `handler`.
  void watch_issuer(vmr_io::pairing_issuer* issuer);
  void unwatch_issuer();

private:
  GObject* issuer_object_ = nullptr;
  gulong issuer_destroy_ = 0;
};
using pairing_dialog = pairing_dialog_record*;

// Opens the pairing dialog unless one is open already; returns once it is shown. `kind_of`
// unknown searches for new devices; any other type shows the known device `device` with
// `serial_no`. `room` is preselected in the room selector (0: none).
void pair_device(rooms_list rooms, std::string_view head, rf_address cube, room_id room,
                 device_type kind_of, rf_address device, std::string_view serial_no,
                 vmr_io::duration interval, vmr_io::pairing_issuer* handler);

// The add-device command on `row`, or on the view's selection for the null row (the toolbar's
// button is hidden when that is not exactly one row of a gateway).
void add_device(rooms_list rooms, const GtkTreeIter& row);

// " in " and the room name, or nothing for an eco button or an empty name: the end of the
// headings of a known device's pairing.
[[nodiscard]] std::string room_part(device_type kind_of, std::string_view room);
// The ID of the gateway's room called `room` as the view knows it; 0 for an eco button, an
// empty name or a room the gateway does not have.
[[nodiscard]] room_id proposed_room(rooms_list rooms, rf_address cube, device_type kind_of,
                                    std::string_view room);

// The "response" handler.
void on_response_pairing(GtkDialog* self, gint response, gpointer = nullptr);
// The "destroy" handler, with the rooms view as user data.
void on_destroy(GtkWidget* self, gpointer rooms);

// The dialog's record, null for another widget.
[[nodiscard]] pairing_dialog get_record(GtkDialog* dialog);

// " in VMR_Rooms_List.Pairing." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

// The serial number passed when no particular device is sought: "?" and nine blanks.
inline constexpr std::string_view unknown_serial = "?         ";

}  // namespace vmr_rooms_list::pairing

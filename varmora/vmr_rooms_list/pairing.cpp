/*
 * Runs the pairing dialog, from the search for new devices to adding or deleting them at the
 * gateway. Its record is owned by the GtkDialog and is also the handler passed with the requests.
 * Found devices live in the form itself: the getters read addresses, kinds and names back from the
 * grid's cells. Each add or delete raises a pending count, registered() and finished() follow the
 * requests in order, and the dialog closes when the count is back at zero. An issuer, if there is
 * one, is held weakly and told the outcome when the dialog is destroyed.
 */
#include "vmr_rooms_list/pairing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "glib/object.hpp"
#include "glib/object/checked_destroy.hpp"
#include "gtk/accessible_names.hpp"
#include "gtk/missed.hpp"
#include "image_xpm.hpp"
#include "textora/errors.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_rooms_list/deleting.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list::pairing {

namespace {

constexpr const char* record_key = "vmr-pairing-dialog-record";

// The gateway's names block gives a name one length octet: longer UTF-8 texts cannot be
// stored, and are refused whole rather than cut.
constexpr std::size_t max_name = 255;

// GLib calls this when the dialog's data is dropped; the cast is valid because pair_device stores
// exactly this type under the key.
void free_record(gpointer data) { delete static_cast<pairing_dialog_record*>(data); }

// Called from catch blocks inside GTK callbacks, so a fault of the logging itself is swallowed: no
// exception may pass through GTK's C code.
void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

void set_title(GtkWidget* label, std::string_view text) {
  // A string_view need not end in a null character, so it is copied for the C call. The formatting
  // escapes the text: a name such as "A & B" would otherwise be broken markup.
  const std::string plain(text);
  gchar* markup = g_markup_printf_escaped("<big><b>%s</b></big>", plain.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
}

// A null widget is accepted, so callers need not check whether a part of the dialog exists yet.
void show(GtkWidget* widget, bool visible) {
  if (widget == nullptr) return;
  if (visible) {
    gtk_widget_show(widget);
  } else {
    gtk_widget_hide(widget);
  }
}

GtkWidget* picture(device_type kind_of) {
  switch (kind_of) {
    case device_type::wall_thermostat: return image_wall_thermostat_xpm::image();
    case device_type::shutter_contact: return image_shutter_contact_xpm::image();
    case device_type::eco_button: return image_eco_switch_xpm::image();
    // Stands for both radiator thermostat kinds; paired_device turns away gateways and unknown
    // kinds before it asks for a picture.
    default: return image_radiator_thermostat_xpm::image();
  }
}

// An underscore in `text` marks the letter of the label's mnemonic.
GtkWidget* caption(const char* text) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  return label;
}

// The text shown is also the stored value: the getters parse these labels, so a change in how a
// kind or an address is written here changes what they read.
GtkWidget* value_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  return label;
}

std::string label_text(GtkWidget* widget) {
  if (widget == nullptr || !GTK_IS_LABEL(widget)) return {};
  return gtk_label_get_text(GTK_LABEL(widget));
}

// The searching state: the head as title, the bar from 0, Cancel pairing and Stop.
void start_searching(pairing_dialog record) {
  set_title(record->title, record->head);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(record->progress), 0.0);
  show(record->progress, true);
  show(record->cancel, true);
  show(record->stop, true);
  show(record->default_, false);
  show(record->ignore, false);
  show(record->retry, false);
  // Left uncounted, so the end of the pairing request does not lower the pending count.
  record->registering = {};
  vmr_io::pairing::pair(record->cube, record->interval, false, record);
  // The moment from which ping_progress measures.
  record->started = std::chrono::steady_clock::now();
}

// The addresses of the found devices in form order.
elv::rf_address_array found_addresses(pairing_dialog record) {
  elv::rf_address_array addresses;
  // Devices are numbered from 1, as in the getters.
  for (int index = 1; index <= record->found(); ++index) {
    addresses.push_back(record->get_address(index));
  }
  return addresses;
}

void send_delete(pairing_dialog record, bool cancel) {
  // Must be set before the request is issued, because registered() copies whatever stands here as
  // the description of the new request.
  record->registering = {true, pairing_action::delete_paired_device, rf_address{}};
  // One request deletes all the found devices, so it counts once however many there are.
  ++record->pending;
  vmr_io::pairing::delete_paired_device(record->cube, found_addresses(record), cancel, false,
                                        record);
}

// The first name the gateway could not store, with the model's message; empty when all fit.
std::string too_long(pairing_dialog record, bool with_room) {
  for (int index = 1; index <= record->found(); ++index) {
    // Counts bytes, while the entry limits characters: 200 letters of two bytes each fit into the
    // field but make 400 here.
    if (record->get_name(index).size() > max_name) {
      return "The device name is longer than 255 characters";
    }
  }
  // The room's name matters only when a room is to be created, that is, when no existing id is
  // selected and some device needs a room.
  if (with_room && record->get_room_id() == room_id{} && record->get_room().size() > max_name) {
    return "The room name is longer than 255 characters";
  }
  return {};
}

// Accept: one add request per found device, all sharing one room record. False when a name
// was refused and nothing went out.
bool accept(pairing_dialog record) {
  const int count = record->found();
  bool rooms_needed = false;
  for (int index = 1; index <= count; ++index) {
    // Eco buttons belong to no room; a form with nothing but eco buttons needs none.
    rooms_needed = rooms_needed || record->get_kind_of(index) != device_type::eco_button;
  }
  // Checked before the buttons, the flags or the gateway are touched, so that a refusal leaves the
  // dialog usable.
  const std::string refused = too_long(record, rooms_needed);
  if (!refused.empty()) {
    vmr_trace::say(refused, "Pairing error", "gtk-dialog-error", false);
    return false;
  }
  show(record->default_, false);
  show(record->ignore, false);
  show(record->retry, false);
  record->action = pairing_action::add_paired_device;
  // Assumed until on_s_response sees a refusal and clears it; on_destroy passes it on to the
  // issuer.
  record->successful = true;
  // From now on closing the dialog must not delete the devices.
  record->sent = count > 0;
  vmr_io::pairing::room_data_handles room;
  for (int index = 1; index <= count; ++index) {
    const device_type kind_of = record->get_kind_of(index);
    // Created at the first device that needs it and then reused: three thermostats accepted with a
    // new room name share one room instead of making three.
    if (kind_of != device_type::eco_button && !room.is_valid()) {
      room = vmr_io::pairing::create(record->get_room(), record->get_room_id());
    }
    const rf_address address = record->get_address(index);
    record->registering = {true, pairing_action::add_paired_device, address};
    // Raised before the request goes out. With two devices the count reaches 2, each completion
    // takes one off, and the second one closes the dialog.
    ++record->pending;
    vmr_io::pairing::add_paired_device(record->cube, kind_of, address,
                                       record->get_serial_no(index), record->get_name(index),
                                       room, false, record);
  }
  return true;
}

void on_issuer_destroy(GtkWidget*, gpointer data) {
  static_cast<pairing_dialog>(data)->unwatch_issuer();
}

void on_issuer_finalized(gpointer data, GObject*) {
  // Clearing the handler is enough: unwatch_issuer touches the object only while both pointers are
  // set, so the stale object pointer is not used.
  auto* record = static_cast<pairing_dialog>(data);
  // The object is gone: nothing to disconnect from.
  record->handler = nullptr;
}

}  // namespace

std::string where(std::string_view name) {
  return " in VMR_Rooms_List.Pairing." + std::string(name);
}

// Gives the end of a title, such as " in Kitchen", or nothing for an eco button or an unnamed
// room.
std::string room_part(device_type kind_of, std::string_view room) {
  if (kind_of == device_type::eco_button || room.empty()) return {};
  return " in " + std::string(room);
}

// A default id means that no room is proposed.
room_id proposed_room(rooms_list rooms, rf_address cube, device_type kind_of,
                      std::string_view room) {
  if (kind_of == device_type::eco_button || room.empty()) return room_id{};
  return rooms->get_room(cube, room);
}

// Serves both the toolbar and the row menu. A row with stamp 0 is no real row and stands for the
// toolbar, in which case the view's selected row is used.
void add_device(rooms_list rooms, const GtkTreeIter& row) {
  try {
    GtkTreeIter chosen = row;
    const bool toolbar = row.stamp == 0;
    // Hides the toolbar button when the command has nothing to act on; a call from the menu leaves
    // it alone.
    const auto none = [&] {
      if (toolbar && rooms->add_device != nullptr) gtk_widget_hide(rooms->add_device);
    };
    if (toolbar && !rooms->get_selected(chosen)) {
      none();
      return;
    }
    const rf_address cube = rooms->get_cube(chosen);
    // A default address means that the row leads to no gateway, and pairing needs one.
    if (cube == rf_address{}) {
      none();
      return;
    }
    // The unknown kind makes pair_device start a search instead of showing a given device.
    pair_device(rooms, "Looking for devices ...", cube, rooms->get_room(chosen),
                device_type::unknown, rf_address{}, unknown_serial,
                vmr_io::manual_pairing_time.load(), nullptr);
  } catch (...) {
    // A command of the view: its faults are the view's.
    vmr_rooms_list::log_fault(row.stamp == 0 ? "On_Add_Device" : "On_Add_Device_Menu");
  }
}

// Gives null for a null dialog and for one that carries no record; the record stays owned by the
// dialog.
pairing_dialog get_record(GtkDialog* dialog) {
  if (dialog == nullptr) return nullptr;
  return static_cast<pairing_dialog>(g_object_get_data(G_OBJECT(dialog), record_key));
}

// ---------------------------------------------------------------------------------------
// The issuer, held weakly

pairing_dialog_record::~pairing_dialog_record() { unwatch_issuer(); }

void pairing_dialog_record::watch_issuer(vmr_io::pairing_issuer* issuer) {
  // Set even for an issuer without a GObject behind it; then nothing is connected, and
  // unwatch_issuer has only the pointer to clear.
  handler = issuer;
  if (issuer == nullptr) return;
  issuer_object_ = issuer->get_object();
  if (issuer_object_ == nullptr) return;
  // A widget's "destroy" comes first, while its record still stands; the weak reference
  // covers an object that is only ever finalized.
  if (GTK_IS_WIDGET(issuer_object_)) {
    // The handler's id is kept because unwatch_issuer must disconnect it before this record is
    // freed; the signal would otherwise call into freed memory.
    issuer_destroy_ =
        g_signal_connect(issuer_object_, "destroy", G_CALLBACK(on_issuer_destroy), this);
  }
  g_object_weak_ref(issuer_object_, on_issuer_finalized, this);
}

// May run several times, from the issuer's destruction, from on_destroy and from the destructor:
// the first run clears the pointers and later ones find nothing to undo.
void pairing_dialog_record::unwatch_issuer() {
  if (handler != nullptr && issuer_object_ != nullptr) {
    if (issuer_destroy_ != 0) g_signal_handler_disconnect(issuer_object_, issuer_destroy_);
    g_object_weak_unref(issuer_object_, on_issuer_finalized, this);
  }
  issuer_destroy_ = 0;
  issuer_object_ = nullptr;
  handler = nullptr;
}

// ---------------------------------------------------------------------------------------
// Opening

void pair_device(rooms_list rooms, std::string_view head, rf_address cube, room_id room,
                 device_type kind_of, rf_address device, std::string_view serial_no,
                 vmr_io::duration interval, vmr_io::pairing_issuer* handler) {
  // Declared outside the try block so that the handler at the end can reach it.
  pairing_dialog record = nullptr;
  try {
    // A view has one pairing dialog at a time; while one is open a further call does nothing.
    if (rooms->pairing != nullptr) return;
    GtkWidget* dialog = gtk_dialog_new();
    auto owned = std::make_unique<pairing_dialog_record>();
    record = owned.get();
    // Ownership passes to the dialog, which frees the record through free_record. The plain
    // pointer kept here is only borrowed.
    g_object_set_data_full(G_OBJECT(dialog), record_key, owned.release(), free_record);
    record->dialog = GTK_DIALOG(dialog);
    gtk_window_set_title(GTK_WINDOW(dialog), "Pair with a new device");
    if (vmr_trace::window != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vmr_trace::window));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    record->list = rooms;
    record->head = std::string(head);
    record->cube = cube;
    record->room = room;
    record->interval = interval;
    record->watch_issuer(handler);
    gtk_widget_realize(dialog);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(content), 3);
    record->title = gtk_label_new("");
    // Packed first, so the title takes position 0 and paired_device can place the form at position
    // 1.
    gtk_box_pack_start(GTK_BOX(content), record->title, FALSE, FALSE, 0);
    record->progress = gtk_progress_bar_new();
    gtk_box_pack_end(GTK_BOX(content), record->progress, FALSE, FALSE, 0);

    const auto button = [&](GtkResponseType id, const char* label, const char* icon,
                            const char* tip) {
      return gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), id, label, icon, true,
                                                GTK_ICON_SIZE_BUTTON, 3, tip, GTK_RELIEF_NORMAL);
    };
    record->default_ = button(GTK_RESPONSE_OK, "_OK", "gtk-ok", "Accept this device");
    record->stop = button(GTK_RESPONSE_YES, "_Stop", "gtk-media-next", "End pairing mode");
    // Alt+R is the room's.
    record->retry = button(GTK_RESPONSE_APPLY, "Re_try", "gtk-refresh", "Try again");
    // Two buttons read Cancel. This one belongs to the ended state and deletes what was found; the
    // other belongs to the search and breaks it off. The states show one of them at a time.
    record->ignore = button(GTK_RESPONSE_CANCEL, "_Cancel", "gtk-cancel",
                            "Delete newly paired device(s)");
    record->cancel = button(GTK_RESPONSE_CLOSE, "_Cancel", "gtk-cancel", "Cancel pairing");
    // GTK lets a widget become the default only after this.
    gtk_widget_set_can_default(record->default_, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Shows everything, so the buttons of the ended state have to be hidden again afterwards.
    gtk_widget_show_all(dialog);
    show(record->default_, false);
    show(record->ignore, false);
    show(record->retry, false);

    // Set before any device can be reported, and before "destroy" is connected, because on_destroy
    // finds the record through this pointer.
    rooms->pairing = record;
    g_signal_connect(dialog, "response", G_CALLBACK(on_response_pairing), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), rooms);

    // With an unknown kind the gateway is searched. A known device needs no search: it is put
    // through the same two steps as a reported one, so the dialog opens with its form filled in
    // and ready to accept.
    if (kind_of == device_type::unknown) {
      start_searching(record);
    } else {
      rooms->paired_device(cube, kind_of, device, serial_no);
      rooms->pairing_ended();
    }
  } catch (...) {
    log_fault("Pair_Device");
    if (record != nullptr) record->list = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Responses, counting and closing

void on_response_pairing(GtkDialog* self, gint response, gpointer) {
  // Handles the buttons and the window's closing. It only issues requests and notes the response;
  // whether the dialog then closes is decided by on_response(0) at the end.
  pairing_dialog record = get_record(self);
  if (record == nullptr) return;
  // Kept for a refused accept: on_response(int) closes by the last response, so a leftover OK
  // could close the dialog later.
  const gint previous = record->response;
  try {
    record->response = response;
    const int count = record->found();
    switch (response) {
      case GTK_RESPONSE_CLOSE:
      case GTK_RESPONSE_DELETE_EVENT:
        // Once the devices were accepted or their deletion sent, closing only closes: a
        // second deletion would undo what the user accepted.
        if (count > 0 && !record->sent) {
          // Set first, so that closing again while the deletion is under way does not send a
          // second one.
          record->sent = true;
          // Ending the pairing mode is not counted, whereas the deletion queued after it is; the
          // dialog therefore waits for the deletion.
          record->registering = {};
          vmr_io::pairing::stop_pairing(record->cube, false, record);
          send_delete(record, true);
        }
        break;
      case GTK_RESPONSE_OK:
        if (!accept(record)) {
          // Refused before anything went out: the dialog stays as it was.
          record->response = previous;
          return;
        }
        break;
      // Stops the search only. The dialog stays open, and the form changes its buttons once
      // pairing_ended is called.
      case GTK_RESPONSE_YES:
        record->registering = {};
        vmr_io::pairing::stop_pairing(record->cube, false, record);
        record->interval = vmr_io::manual_pairing_time.load();
        break;
      // With devices in the form the dialog waits for their deletion; with none the count is 0 and
      // it closes at once.
      case GTK_RESPONSE_CANCEL:
        if (count > 0) {
          record->action = pairing_action::delete_paired_device;
          record->sent = true;
          send_delete(record, false);
        }
        break;
      case GTK_RESPONSE_APPLY:
        // Read again at each retry, so a changed pairing time takes effect here.
        record->interval = vmr_io::manual_pairing_time.load();
        start_searching(record);
        break;
      default: break;
    }
  } catch (...) {
    log_fault("On_Response_Pairing");
  }
  // Completes nothing, but closes the dialog if no request is awaited. The record may be gone
  // afterwards, so it must stay the last use.
  record->on_response(0);
}

void pairing_dialog_record::on_response(int completed) {
  try {
    // Held at zero, so a surplus completion cannot make the count negative and spoil the test
    // below.
    pending = std::max(0, pending - completed);
    // Retry and Stop keep the dialog open even with nothing pending, because the search or its
    // result is still to be shown.
    if (pending == 0 && response != GTK_RESPONSE_APPLY && response != GTK_RESPONSE_YES) {
      GtkWidget* widget = GTK_WIDGET(dialog);
      // The dialog, and this record with it, may be finalized here.
      glib::object::checked_destroy::checked_destroy(widget);
    }
  } catch (...) {
    log_fault("On_Response");
  }
}

void pairing_dialog_record::registered(vmr_io::settings_sequence_no number) {
  // The latest number is kept apart from the map, since on_destroy needs it even when the entry
  // has already been removed.
  no = number;
  // Ties the number to the description set just before the request was issued; finished() and
  // on_s_response look it up.
  requests[number] = registering;
}

// The worker runs the requests one at a time in the order they were queued, so the oldest
// outstanding one is the one that has completed. Each completed add or delete counts once,
// whether it was answered in full, timed out or never started.
void pairing_dialog_record::finished() {
  if (requests.empty()) return;
  // Copied out before the entry is erased.
  const bool counted = requests.begin()->second.counted;
  requests.erase(requests.begin());
  // Must come last: the call may close the dialog and free this record.
  if (counted) on_response(1);
}

// A canceled request counts as completed; otherwise the dialog would wait for it for ever.
void pairing_dialog_record::canceled() { finished(); }

// ---------------------------------------------------------------------------------------
// States and progress

void pairing_dialog_record::pairing_ended() {
  show(progress, false);
  show(cancel, false);
  show(stop, false);
  show(retry, true);
  // With no device found Accept stays hidden, which leaves the user Retry and Cancel.
  const int count = found();
  if (count > 0) {
    set_title(title, count == 1 ? "A new device found" : "New devices found");
    show(default_, true);
  } else {
    set_title(title, "No new devices found");
  }
  show(ignore, true);
  // Hidden meanwhile, Accept lost its place as the default: Enter takes it again.
  if (default_ != nullptr && gtk_widget_get_visible(default_)) gtk_widget_grab_default(default_);
}

// Shows the share of the pairing time that has passed: 15 seconds of 60 give 0.25.
void pairing_dialog_record::ping_progress() {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double total = std::chrono::duration<double>(interval).count();
  double fraction = elapsed / total;
  // A zero interval with zero elapsed time gives 0/0, which clamp would let through as it is. Any
  // later moment divided by zero is infinite and is clamped to 1.
  if (std::isnan(fraction)) {
    fraction = 0.0;
  } else {
    fraction = std::clamp(fraction, 0.0, 1.0);
  }
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), fraction);
}

// ---------------------------------------------------------------------------------------
// Destruction

void on_destroy(GtkWidget*, gpointer data) {
  // The data is the view, not the record. The view's pointer is cleared first, so that a new
  // dialog can be opened.
  try {
    auto* rooms = static_cast<rooms_list>(data);
    if (rooms == nullptr || rooms->pairing == nullptr) return;
    auto* record = dynamic_cast<pairing_dialog>(rooms->pairing);
    rooms->pairing = nullptr;
    if (record == nullptr) return;
    if (record->list != nullptr) record->list->pairing = nullptr;
    // These three are copied before unwatch_issuer, which clears the handler.
    vmr_io::pairing_issuer* issuer = record->handler;
    const bool successful = record->successful;
    const vmr_io::settings_sequence_no last = record->no;
    record->unwatch_issuer();
    if (issuer == nullptr) return;
    // If the last request can still take a new handler, the issuer takes the dialog's place there.
    // Otherwise, or when no request was made, it is told the outcome directly.
    if (last == vmr_io::no_request || !vmr_io::replace_handler(last, issuer)) {
      issuer->completed(successful);
    }
  } catch (...) {
    log_fault("On_Destroy");
  }
}

// ---------------------------------------------------------------------------------------
// The form of found devices

namespace {

GtkWidget* cell(GtkWidget* grid, int column, int row) {
  // Before the first device there is no grid, and the getters then read empty texts.
  if (grid == nullptr) return nullptr;
  return gtk_grid_get_child_at(GTK_GRID(grid), column, row);
}

// The room selector of the first device that goes into a room, at `row`.
void add_room_selector(pairing_dialog record, rf_address box, rf_address address, int row) {
  record->combo = gtk_combo_box_text_new_with_entry();
  gtk_grid_attach(GTK_GRID(record->grid), record->combo, 1, row, 1, 1);
  GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(record->combo)));
  gtk_entry_set_max_length(entry, 255);
  gtk_entry_set_activates_default(entry, TRUE);
  vmr_io::pairing_issuer* issuer = record->handler;
  // The room name the issuer wants for this device; empty without an issuer.
  const std::string wanted = issuer != nullptr ? issuer->get_room(address) : std::string();
  // Rooms only: no device kind is wanted.
  const vmr_io::device_type_set no_devices{};
  const vmr_io::room_to_device_list rooms = vmr_io::get_rooms_list(box, no_devices);
  GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(record->combo);
  int position = 0;
  bool active = false;
  for (const auto& [id, devices] : rooms) {
    const std::string name = devices.is_valid() ? devices->room : std::string();
    // The id travels as the row's id text, and get_room_id parses it back.
    const std::string item = std::to_string(id.value());
    gtk_combo_box_text_insert(combo, position, item.c_str(), name.c_str());
    // Matches the proposed room's id or, with an issuer, the wanted name. If two rows match, the
    // later one ends up active.
    if (id == record->room || (issuer != nullptr && wanted == name)) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), position);
      active = true;
    }
    ++position;
  }
  if (!rooms.empty()) {
    if (!active) {
      // Without a wanted name the first room is preselected. A wanted name that no room bears is
      // typed into the entry instead, which leaves no row active and so asks for a new room.
      if (wanted.empty()) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
      } else {
        gtk_entry_set_text(entry, wanted.c_str());
      }
    }
    gtk_widget_set_tooltip_text(
        record->combo,
        "Select a room to put the device in or else enter a name for a new room to create");
  } else {
    gtk_widget_set_tooltip_text(record->combo, "Enter the new room name");
    gtk_entry_set_text(entry, wanted.empty() ? "New room" : wanted.c_str());
  }
}

}  // namespace

void pairing_dialog_record::paired_device(rf_address box, device_type device, rf_address address,
                                          std::string_view serial_no) {
  // Neither kind can be added to a gateway as a device.
  if (device == device_type::cube || device == device_type::unknown) return;
  // A gateway may report a device again (a second pairing period, a repeated report): it
  // is in the form once, and added once.
  for (int index = 1; index <= found(); ++index) {
    if (get_address(index) == address) return;
  }
  GtkWidget* image = picture(device);
  // The form is built when the first device arrives; later ones only add rows to it.
  if (grid == nullptr) {
    grid_height = 0;
    grid = gtk_grid_new();
    gtk_grid_set_row_homogeneous(GTK_GRID(grid), FALSE);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 5);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 3);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 5);
    scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(scroll), grid);
    GtkWidget* content = gtk_dialog_get_content_area(dialog);
    gtk_box_pack_start(GTK_BOX(content), scroll, FALSE, TRUE, 0);
    // Right below the title, whatever was packed at the start since.
    gtk_box_reorder_child(GTK_BOX(content), scroll, 1);
    gtk_widget_show_all(scroll);
  }
  set_title(title, "A new device found");
  const int row = grid_height;
  // Four rows per device: type, address, serial number and name. Inserting pushes the room row
  // down: with one thermostat in rows 0 to 3 the room stands in row 4, and a second device takes
  // rows 4 to 7 and moves the room to row 8.
  for (int step = 0; step < 4; ++step) gtk_grid_insert_row(GTK_GRID(grid), row);
  // Only the first device that needs a room brings the selector, which then serves the whole form.
  const bool roomed = device != device_type::eco_button && combo == nullptr;
  gtk_grid_attach(GTK_GRID(grid), caption("Type"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), caption("Address"), 0, row + 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), caption("Serial No."), 0, row + 2, 1, 1);
  // Each device's name takes the next letter of "Name" that is free; the buttons and the
  // room hold O, T, C, S and R. Names beyond the fourth have none.
  static constexpr const char* name_captions[] = {"_Name", "N_ame", "Na_me", "Nam_e"};
  // The device's number counted from 0: row 4 gives 1, and so the caption "N_ame".
  const int number = row / 4;
  GtkWidget* name_label = caption(number < 4 ? name_captions[number] : "Name");
  gtk_grid_attach(GTK_GRID(grid), name_label, 0, row + 3, 1, 1);
  GtkWidget* room_label = roomed ? caption("_Room") : nullptr;
  if (roomed) gtk_grid_attach(GTK_GRID(grid), room_label, 0, row + 4, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), value_label(elv::image(device)), 1, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), value_label(elv::image(address)), 1, row + 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), value_label(std::string(serial_no)), 1, row + 2, 1, 1);
  GtkWidget* name = gtk_entry_new();
  gtk_widget_set_tooltip_text(name, "Enter the name of the new device");
  gtk_entry_set_max_length(GTK_ENTRY(name), 255);
  gtk_entry_set_alignment(GTK_ENTRY(name), 0.0F);
  // The issuer's name for the device comes first; without one it is "New " and the kind.
  std::string default_name = handler != nullptr ? handler->get_name(address) : std::string();
  if (default_name.empty()) default_name = "New " + elv::image(device);
  gtk_entry_set_text(GTK_ENTRY(name), default_name.c_str());
  // Enter in a field accepts, as in the program's other dialogs.
  gtk_entry_set_activates_default(GTK_ENTRY(name), TRUE);
  gtk_grid_attach(GTK_GRID(grid), name, 1, row + 3, 1, 1);
  gtk_label_set_mnemonic_widget(GTK_LABEL(name_label), name);
  if (roomed) {
    add_room_selector(this, box, address, row + 4);
    // The entry is what takes the keyboard: the label names it, and its mnemonic reaches it.
    gtk_label_set_mnemonic_widget(GTK_LABEL(room_label), gtk_bin_get_child(GTK_BIN(combo)));
  }
  gtk_grid_attach(GTK_GRID(grid), image, 2, row, 1, 4);
  // Counts the devices' rows but not the room's, so the next device is inserted above the room and
  // the getters' row arithmetic stays right.
  grid_height += 4;
  if (found() > 1) set_title(title, "New devices found");
  gtk_widget_show_all(grid);
  // Named again now that the labels stand: the new fields were mapped before.
  gtk::accessible_names::name_tree(grid);
  // The first device's name is the field a user fills in: it takes the keyboard focus.
  if (found() == 1) gtk_widget_grab_focus(name);
}

// The address is in the second row of a device's four: device 2 has it in row 5.
rf_address pairing_dialog_record::get_address(int index) {
  return vmr_io::value(label_text(cell(grid, 1, 4 * (index - 1) + 1)));
}

// Turns the label's text back into a kind. The first letter settles it, except for "r", which
// begins both radiator thermostats and needs the whole text. It depends on the spelling that
// elv::image gives.
device_type pairing_dialog_record::get_kind_of(int index) {
  const std::string text = label_text(cell(grid, 1, 4 * (index - 1)));
  if (text.empty()) return device_type::unknown;
  switch (text.front()) {
    case 'c': return device_type::cube;
    case 'e': return device_type::eco_button;
    case 'r':
      return text == "radiator thermostat" ? device_type::radiator_thermostat
                                           : device_type::radiator_thermostat_plus;
    case 's': return device_type::shutter_contact;
    case 'w': return device_type::wall_thermostat;
    default: return device_type::unknown;
  }
}

std::string pairing_dialog_record::get_serial_no(int index) {
  return label_text(cell(grid, 1, 4 * (index - 1) + 2));
}

// Returns what the entry holds now, including the user's changes.
std::string pairing_dialog_record::get_name(int index) {
  GtkWidget* entry = cell(grid, 1, 4 * (index - 1) + 3);
  if (entry == nullptr || !GTK_IS_ENTRY(entry)) return {};
  return gtk_entry_get_text(GTK_ENTRY(entry));
}

// The entry's text, whether it was chosen from the list or typed.
std::string pairing_dialog_record::get_room() {
  if (combo == nullptr) return {};
  return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo))));
}

// A default id means that a new room is wanted. Typing into the entry deactivates the selected
// row, so an edited name no longer yields the old room's id.
room_id pairing_dialog_record::get_room_id() {
  try {
    if (combo == nullptr) return room_id{};
    const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
    if (id == nullptr) return room_id{};
    const std::string_view text(id);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number up to 255; anything else counts as no room selected.
    if (error != std::errc() || end != text.data() + text.size() || value > 255) {
      return room_id{};
    }
    return room_id(value);
  } catch (...) {
    return room_id{};
  }
}

// ---------------------------------------------------------------------------------------
// The gateway's answers. They lower the awaited counts; the closing is counted at each
// request's completion, which also comes for a request that times out.

int pairing_dialog_record::on_a_response(rf_address, const vmr_io::devices_maps&,
                                         const vmr_io::rooms_maps&, int expected) {
  try {
    // Takes one awaited answer off, but does not go below zero.
    return expected > 0 ? expected - 1 : expected;
  } catch (...) {
    log_fault("On_A_Response");
    return expected;
  }
}

int pairing_dialog_record::on_s_response(vmr_io::cube_client& client, bool error,
                                         elv::ratio duty, int slots, int expected) {
  try {
    if (list != nullptr) {
      // The view's logger gets the status only if it offers that interface; a status error from it
      // does not disturb the pairing.
      if (auto* logger = dynamic_cast<deleting::status_logger_interface*>(list->get_logger())) {
        try {
          logger->update_status(client.get_rf_address(), error, duty, slots);
        } catch (const errors::status_error&) {
        }
      }
    }
    // The request answered: its own kind and device, so that a refusal names the refused
    // device; the dialog's last action and first device when it is not one of ours.
    pairing_action kind = action;
    // The fallback for an answer that belongs to no counted request, such as the end of the
    // pairing mode.
    rf_address address = found() > 0 ? get_address(1) : rf_address{};
    const auto request = requests.find(vmr_io::current_of(client.get_rf_address(true)));
    if (request != requests.end() && request->second.counted) {
      kind = request->second.kind;
      // A deletion covers all the found devices and records no single one, so the first device's
      // address stays.
      if (kind == pairing_action::add_paired_device) address = request->second.device;
    }
    int count = expected;
    if (kind == pairing_action::add_paired_device) {
      if (error) {
        if (count > 0) --count;
        successful = false;
        // One message is enough: the flag is cleared, and a later refusal shows no further box,
        // though it still marks the pairing as failed.
        if (to_report) {
          to_report = false;
          vmr_trace::say("Error reported when adding paired device " + elv::image(address) +
                             vmr_io::note(duty),
                         "Pairing error", "gtk-dialog-error", false);
        }
      } else if (count > 0) {
        --count;
      } else {
        // The first found device, which its own request has put into the client's model
        // before any later one began: the request that is current when this answer is
        // handled may be the next one, whose device the model does not hold yet.
        const vmr_io::io_blocker guard;
        // The result is dropped, since only the lookup matters: a status error from it leaves
        // through the handler below with the count unchanged.
        static_cast<void>(client.get_device_parameters(found() > 0 ? get_address(1) : address));
        // Stamp 0 means that the view has no row for this gateway.
        if (list != nullptr && list->find(client.get_rf_address()).stamp == 0) {
          successful = false;
          vmr_trace::say("No cube found when adding paired device " + elv::image(address) +
                             vmr_io::note(duty),
                         "Pairing error", "gtk-dialog-error", false);
        }
      }
    } else {
      // A deletion's answer lowers the count whether or not it reports an error.
      if (count > 0) --count;
      if (error) {
        successful = false;
        if (to_report) {
          to_report = false;
          vmr_trace::say("Failure deleting the paired device" + vmr_io::note(duty),
                         "Pairing error", "gtk-dialog-error", false);
        }
      }
    }
    return count;
  } catch (const errors::status_error&) {
    // Not logged, unlike other faults; the answer simply leaves the awaited count as it was.
    return expected;
  } catch (...) {
    log_fault("On_S_Response");
    return expected;
  }
}

}  // namespace vmr_rooms_list::pairing

// ---------------------------------------------------------------------------------------
// The rooms view's pairing commands

namespace vmr_rooms_list {

// The device is already known here, so its kind is handed on and the dialog opens with the form
// filled in, without a search.
void rooms_list_record::pair_detached(rf_address cube, rf_address device, device_type kind_of,
                                      std::string_view serial_no, std::string_view room,
                                      vmr_io::settings_handler_ptr) {
  const std::string head = "Pair orphaned " + elv::image(kind_of) + " " +
                           std::string(serial_no) + pairing::room_part(kind_of, room);
  pairing::pair_device(this, head, cube, pairing::proposed_room(this, cube, kind_of, room),
                       kind_of, device, serial_no, vmr_io::manual_pairing_time.load(), nullptr);
}

void rooms_list_record::pair_missing(rf_address cube, std::string_view room, rf_address device,
                                     device_type kind_of, std::string_view serial_no,
                                     vmr_io::pairing_issuer* handler) {
  const std::string head = "Pair missing " + elv::image(kind_of) + " " +
                           std::string(serial_no) + pairing::room_part(kind_of, room);
  // Passes the unknown kind on purpose, so that the gateway is searched; the real kind serves only
  // the title and the proposed room. The issuer goes along to supply names and to learn the
  // outcome.
  pairing::pair_device(this, head, cube, pairing::proposed_room(this, cube, kind_of, room),
                       device_type::unknown, device, serial_no,
                       vmr_io::manual_pairing_time.load(), handler);
}

}  // namespace vmr_rooms_list

// The rooms view: the overview page's tree of gateways, their rooms and devices, with the
// toolbar of commands above it. It is the device I/O layer's single GUI sink, the handler of
// the device requests it issues, and the keeper of the faulty devices the gateways report.
//
// Rows are found again by identity (RF address, room id, gateway descriptor) every time and
// never cached; new rows are placed by the orders the user stored by moving rows.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glib/object.hpp"
#include "object/handle.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list {

namespace elv = vmr_io::elv;
using elv::cube_descriptor;
using elv::device_type;
using elv::operating_mode;
using elv::rf_address;
using elv::rf_address_array;
using elv::room_id;

// =======================================================================================
// The pages the view feeds, held through what it needs of them. Pages that do not exist
// yet are null, and the view then skips what it would have told them.

// The graphs page: one page of temperature and valve graphs per room.
class graphs_interface {
public:
  virtual ~graphs_interface() = default;
  [[nodiscard]] virtual GObject* get_object() = 0;
  virtual void delete_(rf_address cube, room_id room) = 0;
  virtual void add(rf_address cube, room_id room, std::string_view name) = 0;
  // Brings the room's graphs in step with the room's thermostats as they are now; true when
  // the room's place among the graphs may have changed (its graphs were made anew), so that
  // the caller puts the graphs back in the view's order. Rebuilds them unless overridden.
  virtual bool update(rf_address cube, room_id room, std::string_view name) {
    delete_(cube, room);
    add(cube, room, name);
    return true;
  }
  // Moves the room's page to `position`, counted from 0.
  virtual void reorder(rf_address cube, room_id room, int position) = 0;
  // Points of a thermostat's curves.
  virtual void feed_temperature(rf_address device, elv::centigrade temperature,
                                std::chrono::system_clock::time_point stamp) = 0;
  virtual void feed_valve(rf_address device, elv::ratio position,
                          std::chrono::system_clock::time_point stamp) = 0;
  virtual void feed_set_point(rf_address device, elv::centigrade temperature,
                              elv::centigrade offset,
                              std::chrono::system_clock::time_point stamp) = 0;
  virtual void set_auto_scale() = 0;
  virtual void set_fixed_scale(elv::centigrade low, elv::centigrade high) = 0;
};

// The graphs overview (the monitor page).
class graphs_overview_interface {
public:
  virtual ~graphs_overview_interface() = default;
  [[nodiscard]] virtual GObject* get_object() = 0;
};

// The e-mail page, through which notifications are sent.
class mail_interface {
public:
  virtual ~mail_interface() = default;
  [[nodiscard]] virtual bool is_enabled() = 0;
  // Mails `text` (CR LF lines) and calls `done` once, on the GTK thread (possibly before
  // returning): true when the server accepted the mail, false when it failed (refused before
  // connecting, rejected or abandoned). Never throws.
  virtual void send(std::string text, std::function<void(bool delivered)> done) = 0;
};

// The database logging page that readings are written to.
class logger_interface {
public:
  virtual ~logger_interface() = default;
  // Every device reading, whatever the kind; the page handles its own failures.
  virtual void update_data(const elv::device_data& data, elv::centigrade offset) = 0;
};

// The control page; the view accepts it and does not use it.
class control_interface {
public:
  virtual ~control_interface() = default;
};

// The schedule editor's "close the page of this device" on the main notebook; null until
// the editor registers it.
using schedule_close_procedure = void (*)(GtkNotebook* pages, rf_address cube, rf_address device);
extern schedule_close_procedure schedule_close;
class rooms_list_record;
// The schedule editor's "open the page of this thermostat"; null until the editor registers it.
using schedule_configure_procedure = void (*)(GtkNotebook* pages, rooms_list_record* rooms,
                                              rf_address cube,
                                              const vmr_io::device_parameters_data_handles& device);
extern schedule_configure_procedure schedule_configure;
// The restore unit's "open the restore pages of this gateway" for a configuration read from
// a backup file; null until the restore unit registers it.
using restore_open_procedure = void (*)(GtkNotebook* pages, rooms_list_record& rooms,
                                        rf_address cube,
                                        const vmr_io::device_parameters_data_sets& thermostats,
                                        const vmr_io::topology_handles& topology);
extern restore_open_procedure restore_open;

// The display request of the device setting requests: queues a request that makes a wall
// thermostat show its measured or its set temperature. A replaceable procedure, so that a
// test can watch what the view asks for.
using set_display_mode_procedure = void (*)(rf_address cube, rf_address device,
                                            elv::display_mode mode, bool silent);
extern set_display_mode_procedure set_display_mode;

// =======================================================================================
// Stored orders

// One child of a gateway row: a room (kind unknown) or a device.
class room_reference : public object::entity {
public:
  room_reference(device_type kind_of, std::size_t name_length);
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_ROOMS_LIST.ROOM_REFERENCE";
  }
  const device_type kind_of;
  rf_address address{};                   // kind cube
  elv::device_parameters parameters;      // the device kinds
  room_id room{};                         // kind unknown
  std::string name;                       // kind unknown
};
using room_reference_handles = object::handle::handle<room_reference>;
using room_reference_array = std::vector<room_reference_handles>;
// Rooms by id, devices by address, gateways by address; different kinds differ.
[[nodiscard]] bool equal(const room_reference& left, const room_reference& right);
// Two valid handles by their references; two invalid handles are equal.
[[nodiscard]] bool equal(const room_reference_handles& left, const room_reference_handles& right);

// The stored device order of one room.
class restore_item : public object::entity {
public:
  explicit restore_item(std::size_t size) : list(size) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_ROOMS_LIST.RESTORE_ITEM";
  }
  rf_address_array list;
};
using restore_item_handles = object::handle::handle<restore_item>;
// The shared empty order.
[[nodiscard]] const restore_item_handles& null_list();

struct restore_key {
  rf_address cube;
  room_id room;
  friend auto operator<=>(const restore_key&, const restore_key&) = default;
};
using restore_item_maps = std::map<restore_key, restore_item_handles>;

// The readers of the stored texts. Every failure gives the empty result, never a part.
[[nodiscard]] rf_address_array read_cubes_order(std::string_view text);
[[nodiscard]] room_reference_array read_rooms_order(std::string_view text);
// Null for a malformed text; an item of size 0 for the empty text.
[[nodiscard]] restore_item_handles read_room_order(std::string_view text);

// The settings keys.
[[nodiscard]] std::string rooms_order_key(rf_address cube);
[[nodiscard]] std::string room_order_key(rf_address cube, room_id room);
// The key under which the device order of a room was kept before it named the gateway: read
// when the gateway's own key is absent, never written.
[[nodiscard]] std::string room_order_old_key(room_id room);

// The gateway order from the settings.
[[nodiscard]] rf_address_array restore();
// The order of a gateway's rooms and eco buttons from the settings.
[[nodiscard]] room_reference_array restore(rf_address cube);
// The battery report record of a device.
void store(rf_address address, bool battery_low, std::string_view stamp);

// =======================================================================================
// Faulty devices

class faulty_device_data : public object::entity {
public:
  faulty_device_data(bool pending_delete, std::string guessed)
      : pending_delete(pending_delete), guessed(std::move(guessed)) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_ROOMS_LIST.FAULTY_DEVICE_DATA";
  }
  const bool pending_delete;
  device_type kind_of = device_type::unknown;
  std::uint32_t poll_no = 0;
  bool queried = true;
  elv::serial_number serial_no = elv::to_serial("?");
  std::string guessed;
  // Pending deletion only.
  std::chrono::system_clock::time_point deleted{};
  std::string name;
  // Reported faults only.
  int length = 0;
  bool error = false;
  bool initialized = true;
  bool orphaned = true;
};
using faulty_device_data_handles = object::handle::handle<faulty_device_data>;
using faulty_device_maps = std::map<rf_address, faulty_device_data_handles>;

class faulty_device_map : public object::entity {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_ROOMS_LIST.FAULTY_DEVICE_MAP";
  }
  faulty_device_maps map;
};
using faulty_device_map_handles = object::handle::handle<faulty_device_map>;
using faulty_cube_maps = std::map<rf_address, faulty_device_map_handles>;

// The kind guessed from the length of a device's live data record.
[[nodiscard]] std::string guess_from_length(int length);
// A device-type text back to the device type (exact words; anything else: unknown).
[[nodiscard]] device_type guess_type(std::string_view text);

// =======================================================================================
// Battery reports

struct device_status_report {
  bool reported = true;
  bool battery_low = false;
  std::string stamp;  // YYYY-MM-DD HH:MM
};
using device_to_cache_map = std::map<rf_address, device_status_report>;
// The battery state of every device seen, for the whole program; GTK thread.
extern device_to_cache_map reports;
// After a battery mail that was not delivered, the next try waits until mail_retry_at; the
// wait doubles with each failure, from 1 minute up to 60. GTK thread.
extern std::chrono::steady_clock::time_point mail_retry_at;
extern std::chrono::minutes mail_retry_wait;
// Keeps the battery state of a reading; a change makes the device's entry unreported.
void update_reports(const elv::device_data& data);
// The 16 characters after the first "@" when exactly 16 follow it, else `now`.
[[nodiscard]] std::string get_stamp(std::string_view text, std::string_view now);
// The time to the next polling as the countdown label shows it.
[[nodiscard]] std::string countdown_text(float seconds);
// The picture of an operating mode in the tree, shared by every row that shows it and read
// to screen readers as the mode's name. GTK thread.
[[nodiscard]] GdkPixbuf* mode_picture(operating_mode mode);

// =======================================================================================
// The view

// Store columns.
enum column : gint {
  icon_column = 0,
  address_column = 1,
  is_column = 2,
  set_column = 3,
  state_column = 4,
  serial_column = 5,
  valve_column = 6,
  progress_column = 7,
  battery_column = 8,
  link_column = 9,
  name_column = 10,
  ip_column = 11,
  room_column = 12,
  no_is_column = 13,
  no_set_column = 14,
  kind_column = 15,
  mode_column = 16,
  last_column = 17,
  column_count = 18
};

// Which entries of a room id were touched by an update.
using room_flags = std::array<bool, 256>;

// The toolbar's command handlers (the commands are a unit of their own); a click on a
// button whose handler is not set does nothing.
enum class command : std::uint8_t {
  on_add, on_configure, on_select_all_thermostats, on_disconnect, on_reconnect, on_reboot,
  on_scan, on_save, on_export_to_max, on_set_ntp, on_restore, on_move_down, on_move_up,
  on_add_device, on_move, on_rename, on_delete, on_wake_up, on_faulty, on_about, on_store,
  on_calendar
};
inline constexpr std::size_t command_count = 22;
// A row of the view's store held across turns of the main loop (the row a context menu was
// opened on, the row a dialog edits): it follows the row while others come and go, and is
// empty once the row has gone, where a plain GtkTreeIter would point at a freed node.
class held_row {
public:
  held_row() = default;
  held_row(GtkTreeStore* store, const GtkTreeIter& row);
  held_row(held_row&& other) noexcept;
  held_row& operator=(held_row&& other) noexcept;
  held_row(const held_row&) = delete;
  held_row& operator=(const held_row&) = delete;
  ~held_row();

  // True when a row was given, whether or not it is still there.
  [[nodiscard]] bool is_set() const { return reference_ != nullptr; }
  // The row now; nullopt when none was given or it has gone.
  [[nodiscard]] std::optional<GtkTreeIter> get() const;

private:
  GtkTreeRowReference* reference_ = nullptr;
};

class rooms_list_record;
using rooms_list = rooms_list_record*;
using command_handler = void (*)(GtkWidget* button, rooms_list rooms);
extern std::array<command_handler, command_count> commands;

class rooms_list_record : public glib::object::record,
                          public vmr_io::gui_interface,
                          public vmr_io::settings_handler_interface {
public:
  [[nodiscard]] GtkWidget* get_widget() const {
    return GTK_WIDGET(glib::object::record::get_object());
  }

  GtkWidget* mode_label = nullptr;
  GtkWidget* mode = nullptr;
  GtkWidget* display = nullptr;
  GtkWidget* display_label = nullptr;  // names the display choice, shown while it is
  GtkWidget* temperature = nullptr;
  GtkWidget* date = nullptr;
  GtkWidget* degree_label = nullptr;
  GtkWidget* version_label = nullptr;
  GtkTreeView* view = nullptr;
  GtkTreeStore* list = nullptr;
  GtkWidget* empty_note = nullptr;  // why the tree is empty and where to go; shown while it is
  held_row right_click;  // the row of the open context menu
  vmr_io::rf_address_sets thermostats;
  mail_interface* mails = nullptr;
  logger_interface* logger = nullptr;
  graphs_interface* history = nullptr;
  graphs_overview_interface* overview = nullptr;
  guint timer = 0;
  unsigned ping_state = 0;
  std::array<GtkWidget*, 6> ping_icons{};
  // Shows one of ping_icons at a time. A picture that came and went in a box would resize
  // the window's notebook, which then draws every page anew, many times a second at rest.
  GtkWidget* ping_pictures = nullptr;
  GtkWidget* next_poll = nullptr;
  GtkWidget *about = nullptr, *add_cube = nullptr, *add_device = nullptr,
            *all_thermostats = nullptr, *calendar = nullptr, *configure = nullptr,
            *delete_device = nullptr, *export_to_max = nullptr, *faulty = nullptr,
            *move = nullptr, *move_down = nullptr, *move_up = nullptr, *set_ntp = nullptr,
            *wake_up = nullptr, *disconnect = nullptr;
  std::array<GtkWidget*, 11> play{};  // 1 .. 10
  GtkWidget *reboot = nullptr, *reconnect = nullptr, *rename = nullptr, *reset = nullptr,
            *restore_ = nullptr, *save = nullptr, *scan = nullptr, *store_ = nullptr;
  restore_item_maps orders;
  vmr_io::pairing_interface* pairing = nullptr;
  vmr_io::detached_interface* deleting = nullptr;
  faulty_cube_maps faulty_list;
  std::uint32_t poll_no = 0;
  vmr_io::device_list_monior_interface* shortcuts = nullptr;
  std::map<rf_address, elv::servers_list::set> ntp_servers;
  // The main notebook whose page switches show the current ping picture.
  GtkNotebook* pages = nullptr;
  // The rows by address text while one answer's readings come in (data_list_started ..
  // data_list_ended): the first row of each address in walk order, as find(address) gives,
  // and per gateway the rows under its own row, so that an answer's lookups walk the rows of
  // its gateway alone.
  struct answer_index {
    int depth = 0;                           // nested data_list_started calls
    bool built = false;                      // false: the next lookup walks and builds it
    std::array<gulong, 3> watches{};         // row-inserted, row-deleted, rows-reordered
    std::map<std::string, GtkTreeIter> rows;
    // By gateway address; made by the first lookup under that gateway, dropped with `built`.
    std::map<std::uint32_t, std::map<std::string, GtkTreeIter>> gateways;
  } answer_rows;

  // ---- lookups
  [[nodiscard]] virtual GtkTreeIter find(rf_address address);
  // The device's row under its gateway's row; as find(address) when the gateway has no row or
  // none for the device.
  [[nodiscard]] virtual GtkTreeIter find(rf_address cube, rf_address address);
  [[nodiscard]] virtual GtkTreeIter find(const GtkTreeIter& cube, room_id room);
  [[nodiscard]] virtual GtkTreeIter find(const cube_descriptor& id);
  [[nodiscard]] virtual GtkTreeIter find_cube(rf_address cube);
  [[nodiscard]] virtual rf_address get_address(const GtkTreeIter& row);
  [[nodiscard]] virtual room_id get_room(const GtkTreeIter& row);
  [[nodiscard]] virtual room_id get_room(rf_address device);
  [[nodiscard]] virtual room_id get_room(rf_address cube, std::string_view name);
  [[nodiscard]] virtual device_type get_kind(const GtkTreeIter& row);
  // The row's mode; `valid` false (and `mode` untouched) for a row without one.
  virtual void get_mode(const GtkTreeIter& row, operating_mode& mode, bool& valid);
  [[nodiscard]] virtual std::string get_text(const GtkTreeIter& row, gint column);
  [[nodiscard]] virtual rf_address get_cube(const GtkTreeIter& row);
  [[nodiscard]] virtual int get_rooms_count(const GtkTreeIter* row);
  [[nodiscard]] virtual std::string get_room_name(const GtkTreeIter& row);
  [[nodiscard]] virtual std::string get_room_name(rf_address cube, room_id room);
  virtual void get_thermostats(GtkListStore* store, rf_address exclude);
  [[nodiscard]] virtual int get_room_position(rf_address cube, room_id room);
  // The single selected row; false when none or several are selected.
  [[nodiscard]] virtual bool get_selected(GtkTreeIter& row);
  struct selection {
    rf_address box{};
    rf_address device{};
    device_type kind_of = device_type::unknown;
  };
  [[nodiscard]] virtual selection get_selected_record();
  [[nodiscard]] virtual rf_address get_selected_cube();
  [[nodiscard]] virtual sockets::server::ip_address get_selected_cube_address();
  [[nodiscard]] virtual bool has_thermostats(const GtkTreeIter* row);

  // ---- controls
  // The toolbar follows the selection (the selection's "changed").
  virtual void device_changed();
  // The entries that the chosen mode needs (the mode choice's "changed").
  virtual void mode_changed();
  // Sends the chosen display to the selected thermostats (the display choice's "changed").
  virtual void display_changed();
  virtual void hide_mode();
  // Shows ping_icons[state] and makes it the current state.
  void show_ping(unsigned state);
  virtual void add_shortcuts(vmr_io::device_list_monior_interface* page);
  [[nodiscard]] virtual GtkWidget* get_play_button(int index);
  [[nodiscard]] virtual GtkTreeStore* get_list() { return list; }
  [[nodiscard]] virtual logger_interface* get_logger() { return logger; }
  // Typed column setters.
  virtual void set(const GtkTreeIter& row, operating_mode mode);
  virtual void set(const GtkTreeIter& row, gint column, GdkPixbuf* icon);
  virtual void set(const GtkTreeIter& row, gint column, std::string_view text);
  virtual void set(const GtkTreeIter& row, gint column, gint data);
  virtual void set(const GtkTreeIter& row, gint column, bool flag);
  // Move down sensitive exactly when the row has a next sibling, move up when a previous.
  virtual void check_move_buttons(const GtkTreeIter& row);
  // The restore button is insensitive while a restore is pending.
  virtual void set_pending_restore(bool pending);
  // Opens the schedule editor of an activated thermostat row.
  virtual void activated(GtkTreePath* path);
  // Shows the gateway buttons that fit the selected gateway and does what the flags ask.
  virtual void update_selected_cube(bool do_reconnect, bool do_disconnect, bool do_reboot);

  // ---- live data
  virtual void set_is(const GtkTreeIter& device, elv::centigrade temperature);
  virtual void set_set(const GtkTreeIter& device, elv::centigrade temperature);
  [[nodiscard]] virtual elv::centigrade get_is(const GtkTreeIter& row);
  [[nodiscard]] virtual elv::centigrade get_set(const GtkTreeIter& row);

  // ---- stored orders
  [[nodiscard]] virtual restore_item_handles restore(rf_address cube, room_id room);
  virtual void store_order(const GtkTreeIter& row);
  virtual void reorder_graphs();

  // ---- topology
  [[nodiscard]] virtual bool add(rf_address address, std::string_view serial_no,
                                 const sockets::server::socket_address& source,
                                 GtkTreeIter& row);
  virtual void add(const GtkTreeIter& room, const elv::device_parameters& device,
                   const rf_address_array& order, rf_address address, bool& added);
  virtual void delete_(const GtkTreeIter& room, const elv::device_parameters& device,
                       bool& deleted);
  virtual void purge(rf_address address, room_flags& updated,
                     const std::function<bool(room_id)>& keep_room,
                     const std::function<bool(rf_address)>& keep_device);

  // ---- pairing
  // Opens the pairing dialog for the known device `device` of `cube` that belongs to no room,
  // proposing the room called `room` (may be empty). `handler` is not passed on: the pairing
  // has no issuer.
  virtual void pair_detached(rf_address cube, rf_address device, device_type kind_of,
                             std::string_view serial_no, std::string_view room,
                             vmr_io::settings_handler_ptr handler);
  // Opens the pairing dialog to find the missing device `device` of `cube` again, proposing
  // the room called `room`; `handler` (may be null) becomes the pairing's issuer.
  virtual void pair_missing(rf_address cube, std::string_view room, rf_address device,
                            device_type kind_of, std::string_view serial_no,
                            vmr_io::pairing_issuer* handler);

  // ---- vmr_io::pairing_interface, detached_interface, gui_interface
  void pairing_ended() override;
  void paired_device(rf_address cube, device_type device, rf_address address,
                     std::string_view serial_no) override;
  void detached_device(rf_address cube, device_type kind_of, rf_address device,
                       std::string_view serial_no) override;
  void faulty_device(rf_address cube, rf_address device, int length, bool error,
                     bool initialized, bool orphaned) override;
  void set_auto_scale() override;
  void set_fixed_scale(elv::centigrade low, elv::centigrade high) override;
  void set_ntp_list(rf_address cube, const elv::servers_list::set& list) override;
  void update_connected(const cube_descriptor& id) override;
  void update_cube(rf_address address, std::string_view serial_no,
                   const sockets::server::socket_address& source) override;
  void update_cube_statistics(rf_address address, int average) override;
  int update_devices(vmr_io::settings_handler_ptr handler, rf_address address,
                     std::string_view serial_no, const sockets::server::socket_address& source,
                     const vmr_io::devices_maps& devices, const vmr_io::rooms_maps& list,
                     int expected) override;
  void update_data(rf_address cube, const elv::device_data& data, elv::centigrade offset) override;
  // While the readings of one answer come in, find(address) looks rows up in an index that
  // one walk builds; a row added, removed or moved meanwhile makes the next lookup walk again.
  void data_list_started() noexcept override;
  void data_list_ended() noexcept override;
  void update_disconnected(const cube_descriptor& id) override;
  void update_parameters(rf_address cube, const elv::device_parameters& parameters) override;
  int update_status(vmr_io::settings_handler_ptr handler, vmr_io::cube_client& cube, bool error,
                    elv::ratio duty, int slots, int expected) override;
  void update_version(int major, int minor, vmr_io::version_status version) override;

  // ---- vmr_io::settings_handler_interface
  void canceled() override;
  void finished() override;
  [[nodiscard]] GObject* get_object() override { return glib::object::record::get_object(); }
  int on_a_response(rf_address address, const vmr_io::devices_maps& devices,
                    const vmr_io::rooms_maps& list, int expected) override;
  int on_s_response(vmr_io::cube_client& cube, bool error, elv::ratio duty, int slots,
                    int expected) override;
  // Pairs the number of the request just registered with the thermostat it was queued for.
  void registered(vmr_io::settings_sequence_no no) override;
  // The mode requests of the set-thermostat command awaiting their answer, by number.
  std::map<vmr_io::settings_sequence_no, rf_address> mode_requests;
  // The thermostats whose gateway answered a mode request with a failure (0 when the request
  // is not known), said in one box once no mode request is left awaiting its end.
  std::vector<rf_address> mode_failures;
  void settle_mode_requests();
  rf_address registering{};

  // The view is a vertical box; the widget owns the record.
  void initialize(graphs_interface* history, graphs_overview_interface* overview,
                  mail_interface* mails, logger_interface* logger, GtkNotebook* pages);
};

// A new, unshown view. `pages` is the main notebook; `control` is accepted and not kept.
[[nodiscard]] rooms_list gtk_rooms_list_new(graphs_interface* history,
                                            graphs_overview_interface* overview,
                                            mail_interface* mails, logger_interface* logger,
                                            control_interface* control, GtkNotebook* pages);

// One tick of the view's 150 ms timer: ping pictures, expiry of faulty devices, countdown,
// battery report. Always true: one failing job never ends the timer.
gboolean do_ping(gpointer rooms);
// The about box's response: its version label goes with it.
void do_about_dialog_destroy(GtkDialog* dialog, gint response, gpointer rooms);

// The trace page that the view writes its messages to; set once before the view is built.
void set_trace_box(vmr_trace::trace_box box);
extern vmr_trace::trace_box trace_page;

// " in VMR_Rooms_List." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);
// A critical record: "Fault: ", the information of the exception being handled, where(name).
// Call inside a catch block.
void log_fault(std::string_view name) noexcept;

// =======================================================================================
// Commands of the view

// The administration dialogs that the commands open, each given the view and the row to act
// on (the null row: the view's selection); null until those dialogs register themselves, and
// a command whose dialog is not registered does nothing.
struct administration_procedures {
  void (*move_selected)(rooms_list rooms, const GtkTreeIter& row) = nullptr;
  void (*rename_selected)(rooms_list rooms, const GtkTreeIter& row) = nullptr;
  void (*delete_selected)(rooms_list rooms, const GtkTreeIter& row) = nullptr;
  void (*set_selected_ntp)(rooms_list rooms) = nullptr;
  // The faulty-devices dialog, or null when it was not opened.
  vmr_io::detached_interface* (*delete_faulty)(rooms_list rooms) = nullptr;
  // Pairing a new device with the gateway of the row.
  void (*add_device)(rooms_list rooms, const GtkTreeIter& row) = nullptr;
};
extern administration_procedures administration;

// Fills the toolbar's command table with the handlers below (any number of times).
void install_commands();

// A right click on a row opens the context menu of the row's kind; always FALSE, so that the
// tree view handles the press as usual.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer rooms);
// Shift+F10 and the Menu key: the context menu of the selected row, below it.
gboolean on_popup_menu(GtkWidget* widget, gpointer rooms);
// The labels of the context menu a row of this kind gets (in their order); `thermostats` is
// whether the row has thermostats below it.
[[nodiscard]] std::vector<std::string> menu_labels(device_type kind_of, bool thermostats);

// Toolbar commands.
void on_configure(GtkWidget* button, rooms_list rooms);
void on_move(GtkWidget* button, rooms_list rooms);
void on_rename(GtkWidget* button, rooms_list rooms);
void on_delete(GtkWidget* button, rooms_list rooms);
void on_set_ntp(GtkWidget* button, rooms_list rooms);
void on_faulty(GtkWidget* button, rooms_list rooms);
void on_add(GtkWidget* button, rooms_list rooms);
void on_scan(GtkWidget* button, rooms_list rooms);
void on_disconnect(GtkWidget* button, rooms_list rooms);
void on_reconnect(GtkWidget* button, rooms_list rooms);
void on_reboot(GtkWidget* button, rooms_list rooms);
void on_select_all_thermostats(GtkWidget* button, rooms_list rooms);
// Saves the selected gateway's configuration into a file the user chooses.
void on_save(GtkWidget* button, rooms_list rooms);
// The selected row one place up or down among its siblings, its level's order stored.
void on_move_up(GtkWidget* button, rooms_list rooms);
void on_move_down(GtkWidget* button, rooms_list rooms);
// Looks for new devices of the selected row's gateway; hides its button without one.
void on_add_device(GtkWidget* button, rooms_list rooms);
// Context-menu commands: they act on the right-clicked row, and do nothing before the first
// right click on a row.
void on_configure_menu(GtkWidget* item, rooms_list rooms);
void on_move_menu(GtkWidget* item, rooms_list rooms);
void on_rename_menu(GtkWidget* item, rooms_list rooms);
void on_delete_menu(GtkWidget* item, rooms_list rooms);
void on_add_device_menu(GtkWidget* item, rooms_list rooms);
void on_select_thermostats(GtkWidget* item, rooms_list rooms);
// Selects every thermostat row at and below `row` (at any depth), unselecting `row` itself
// first when `deselect_row`; other rows keep their selection. The null row: nothing.
void select_thermostats(rooms_list rooms, const GtkTreeIter& row, bool deselect_row);
// Wake-up of the selected row (toolbar) or of the right-clicked row (menu).
void on_wake_up(GtkWidget* button, rooms_list rooms);
void on_wake_up_menu(GtkWidget* item, rooms_list rooms);

// The set-thermostat command: the chosen mode to every selected thermostat.
void on_store(GtkWidget* button, rooms_list rooms);
// The set-point text: a decimal number, blanks and tabs around it, rounded to the nearest
// tenth and limited to 0.0 .. 63.5. False with the message to show when it is not one.
[[nodiscard]] bool read_temperature(std::string_view text, elv::centigrade& value,
                                    std::string& message);
// The end-date text "YYYY-MM-DD [HH:[MM]]" (spaces allowed around every part; minutes go
// down to 00 or 30) as a local time. False with the message to show when it is not one.
[[nodiscard]] bool read_end_date(std::string_view text,
                                 std::chrono::system_clock::time_point& value,
                                 std::string& message);

// The about window; each opening starts the version check.
void on_about(GtkWidget* button, rooms_list rooms);
// Starts the background check for a newer version, whose outcome comes back through the
// view's update_version; null until the version check client registers it (the window
// then keeps "Checking for updates ...").
using version_check_procedure = void (*)();
extern version_check_procedure version_check;
// Cancels the checks started so far when the About box closes: an outcome belongs to its box.
extern version_check_procedure version_check_cancel;

// The vacation end dialog, which fills the end-date entry.
class calendar_dialog_record {
public:
  GtkWidget* dialog = nullptr;
  rooms_list list = nullptr;
  GtkWidget* calendar = nullptr;
  GtkWidget* end_hour = nullptr;
  GtkWidget* end_minute = nullptr;
};
using calendar_dialog = calendar_dialog_record*;
void on_calendar(GtkWidget* button, rooms_list rooms);
void on_calendar_response(GtkDialog* dialog, gint response, gpointer record);

// The export of the selected gateway's devices for the vendor's desktop software.
void on_export_to_max(GtkWidget* button, rooms_list rooms);
// The export's word for a device kind; empty for the kinds it leaves out.
[[nodiscard]] std::string export_word(device_type kind_of);
// "YYYY-MM-DD_HHMMSS-hh" of the local time.
[[nodiscard]] std::string export_stamp(std::chrono::system_clock::time_point date);
// The export's lines (CR LF) for the devices of a gateway by RF address.
[[nodiscard]] std::string export_text(const vmr_io::rf_address_maps& devices);
// Writes "devices.txt" into `folder`, the old one renamed to its backup first; empty when
// done, else the message to show and its `title`. A failure leaves the old export in place.
[[nodiscard]] std::string export_devices(const std::string& folder,
                                         const vmr_io::rf_address_maps& devices,
                                         std::chrono::system_clock::time_point now,
                                         std::string& title);

// The gateway address dialogs: an entry, OK and Cancel.
class add_dialog_record {
public:
  GtkWidget* dialog = nullptr;
  GtkWidget* edit = nullptr;
};
using add_dialog = add_dialog_record*;
using scan_dialog_record = add_dialog_record;
using scan_dialog = scan_dialog_record*;
void on_add_response(GtkDialog* dialog, gint response, gpointer record);
void on_scan_response(GtkDialog* dialog, gint response, gpointer record);
// The address the scan dialog proposes: the first IPv4 address of an adapter that is up and
// not the loopback, else the first the host name resolves to, else empty.
[[nodiscard]] std::string own_address();

// Store writers (the view's own writers of row columns).
void set_text(GtkTreeStore* list, const GtkTreeIter& row, gint column, std::string_view text);

}  // namespace vmr_rooms_list

// Recording device readings as rows of the table `datalog`, in a local SQLite file or an ODBC
// data source: the table's columns, the values last written for one device, the database
// sink that the database page holds (create the connection and the table, then seven insert
// operations that each fill a fixed set of columns), the texts of the page's trace lines,
// and the SQLite sink.
//
// Threads: everything here runs on the GTK thread, but for the ODBC sink's own thread
// (odbc_thread_data), which alone touches its odbc_data; a sink is never shared between
// threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <exception>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "glib/object.hpp"
#include "object.hpp"
#include "object/handle.hpp"
#include "odbc/api.hpp"
#include "odbc/bound_parameters.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "sqlite.hpp"
#include "vmr_trace.hpp"

namespace vmr_secrets {
struct restored;
}

namespace vmr_database_page {

using rf_address = sockets::connection_state_machine::elv_max_cube_client::rf_address;
using centigrade = sockets::connection_state_machine::elv_max_cube_client::centigrade;

// =======================================================================================
// The table

inline constexpr std::string_view table_name = "datalog";
inline constexpr std::string_view time_column = "time_stamp";
inline constexpr std::string_view address_column = "address";
inline constexpr std::string_view device_type_column = "device_type";
inline constexpr std::string_view set_temperature_column = "set_temperature";
inline constexpr std::string_view new_temperature_column = "new_temperature";
inline constexpr std::string_view is_temperature_column = "is_temperature";
inline constexpr std::string_view offset_column = "offset";
inline constexpr std::string_view valve_column = "valve_position";
inline constexpr std::string_view open_column = "contact_open";
inline constexpr std::string_view error_column = "error";
inline constexpr std::string_view duty_column = "duty";
inline constexpr std::string_view slots_column = "slots";
inline constexpr std::string_view battery_low_column = "battery_low";
inline constexpr std::string_view panel_locked_column = "panel_locked";
inline constexpr std::string_view mode_column = "current_mode";

// The values last written for one device. The initial values lie outside what a device
// reports, so that its first reading always differs from the record.
struct db_record {
  centigrade set_temperature = centigrade::from_tenths(centigrade::first_tenths);
  centigrade new_temperature = centigrade::from_tenths(centigrade::first_tenths);
  centigrade is_temperature = centigrade::from_tenths(centigrade::first_tenths);
  centigrade offset = centigrade::from_tenths(centigrade::first_tenths);
  std::int32_t slots = -1;
  std::uint8_t device_type = 255;  // position of the device type, 0 (cube) .. 5
  std::uint8_t valve = 255;        // percent
  std::uint8_t open = 255;
  std::uint8_t error = 255;
  std::uint8_t duty = 255;  // percent
  std::uint8_t battery_low = 255;
  std::uint8_t panel_locked = 255;
  std::uint8_t mode = 255;  // automatic 0, manual 1, vacation 2, boost 3
};

// Owned and freed by the page.
using db_record_ptr = db_record*;

// =======================================================================================
// What the sinks read of their surroundings

// The page's entries that name the database. The database page implements it; each
// report of a sink reads them anew.
class page_entries {
public:
  virtual ~page_entries() = default;
  [[nodiscard]] virtual std::string file_name() const = 0;  // the SQLite file
  [[nodiscard]] virtual std::string dsn() const = 0;        // the ODBC data source
  [[nodiscard]] virtual std::string user() const = 0;
  [[nodiscard]] virtual std::string password() const = 0;
};

// Whether "DB: " lines are written now: the database trace is on and a trace box exists.
[[nodiscard]] bool db_tracing();
// Writes a "DB: " line as a message into the trace box while db_tracing().
void trace_db(std::string_view line);

// The error report of a sink's `create`, called inside the handler of `error`: with
// `silent`, an error line of `context` and the exception in the trace box when one exists;
// otherwise a message box "Error" with `context`, ". " and the exception's message.
void report(std::string_view context, const std::exception_ptr& error, bool silent);

// Where trace_db and report go on a thread other than the GTK thread: to the GTK thread,
// in order, by way of the sink that runs there.
class report_outlet {
public:
  virtual ~report_outlet() = default;
  virtual void line(std::string_view text) = 0;
  virtual void report(std::string_view context, const std::exception_ptr& error, bool silent) = 0;
};
// Sets the calling thread's outlet (null: none, as on the GTK thread).
void set_report_outlet(report_outlet* outlet) noexcept;

// =======================================================================================
// The sink

// A database that rows are written to. The page holds it through a handle, calls `create`
// once and, when that succeeded, the insert operations any number of times. An insert
// returns once the row was handed to the database; its failures propagate.
class abstract_data_base : public object::entity {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_DATABASE_PAGE.ABSTRACT_DATA_BASE";
  }

  // Opens the database named by the page's entries, makes sure the table exists and
  // prepares the inserts. False on success; a failure it anticipates is reported (see
  // `report`) and gives true.
  virtual bool create(const page_entries& widget, bool silent) = 0;
  // Whether nothing handed to the sink is still under way (a sink that works on the
  // caller's thread always is).
  [[nodiscard]] virtual bool is_settled() const { return true; }
  // time_stamp, address, device_type, error, battery_low, panel_locked, current_mode.
  virtual void insert_minimal_device(rf_address address, const db_record& data) = 0;
  // The minimal columns, set_temperature, new_temperature, is_temperature, offset,
  // valve_position.
  virtual void insert_radiator_thermostat_full(rf_address address, const db_record& data) = 0;
  // As the full form without is_temperature.
  virtual void insert_radiator_thermostat_short(rf_address address, const db_record& data) = 0;
  // The minimal columns and contact_open.
  virtual void insert_shutter_contact(rf_address address, const db_record& data) = 0;
  // time_stamp, address, device_type, error, duty, slots: a gateway's status.
  virtual void insert_status(rf_address address, const db_record& data) = 0;
  // The minimal columns, set_temperature, new_temperature, is_temperature.
  virtual void insert_wall_thermostat_full(rf_address address, const db_record& data) = 0;
  // As the full form without is_temperature.
  virtual void insert_wall_thermostat_short(rf_address address, const db_record& data) = 0;
};

using data_base_handles = object::handle::handle<abstract_data_base>;

// The sink of a local SQLite file: one connection and one prepared statement per insert.
// Each insert binds all parameters of its statement, steps it and resets it; each row is its
// own transaction.
class sqlite_data : public abstract_data_base {
public:
  ~sqlite_data() noexcept override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_DATABASE_PAGE.SQLITE_DATA";
  }

  bool create(const page_entries& widget, bool silent) override;
  void insert_minimal_device(rf_address address, const db_record& data) override;
  void insert_radiator_thermostat_full(rf_address address, const db_record& data) override;
  void insert_radiator_thermostat_short(rf_address address, const db_record& data) override;
  void insert_shutter_contact(rf_address address, const db_record& data) override;
  void insert_status(rf_address address, const db_record& data) override;
  void insert_wall_thermostat_full(rf_address address, const db_record& data) override;
  void insert_wall_thermostat_short(rf_address address, const db_record& data) override;

  // The prepared inserts, in the order `create` prepares them; released in reverse order,
  // before the connection.
  struct prepared_inserts {
    sqlite::statement insert_status;
    sqlite::statement insert_minimal_device;
    sqlite::statement insert_shutter_contact;
    sqlite::statement insert_wall_thermostat_short;
    sqlite::statement insert_wall_thermostat_full;
    sqlite::statement insert_radiator_thermostat_short;
    sqlite::statement insert_radiator_thermostat_full;
  };

  sqlite::data_base db;
  prepared_inserts statements;
};

// The SQL texts of the SQLite sink, exactly as sent.
inline constexpr std::string_view sqlite_table_text =
    "CREATE TABLE IF NOT EXISTS datalog (time_stamp TEXT, address INTEGER, device_type INTEGER, "
    "set_temperature REAL, new_temperature REAL, is_temperature REAL, offset REAL, "
    "valve_position INTEGER, contact_open INTEGER, error INTEGER, duty INTEGER, slots INTEGER, "
    "battery_low INTEGER, panel_locked INTEGER, current_mode INTEGER );";
inline constexpr std::string_view sqlite_insert_status_text =
    "INSERT INTO datalog (time_stamp, address, device_type, error, duty, slots) "
    "VALUES (?,?,?,?,?,?);";
inline constexpr std::string_view sqlite_insert_minimal_device_text =
    "INSERT INTO datalog (time_stamp, address, device_type, error, battery_low, panel_locked, "
    "current_mode) VALUES (?,?,?,?,?,?,?);";
inline constexpr std::string_view sqlite_insert_shutter_contact_text =
    "INSERT INTO datalog (time_stamp, address, device_type, error, battery_low, panel_locked, "
    "current_mode, contact_open) VALUES (?,?,?,?,?,?,?,?);";
inline constexpr std::string_view sqlite_insert_wall_thermostat_short_text =
    "INSERT INTO datalog (time_stamp, address, device_type, error, battery_low, panel_locked, "
    "current_mode, set_temperature, new_temperature) VALUES (?,?,?,?,?,?,?,?,?);";
inline constexpr std::string_view sqlite_insert_wall_thermostat_full_text =
    "INSERT INTO datalog (time_stamp, address, device_type, error, battery_low, panel_locked, "
    "current_mode, set_temperature, new_temperature, is_temperature) "
    "VALUES (?,?,?,?,?,?,?,?,?,?);";
inline constexpr std::string_view sqlite_insert_radiator_thermostat_short_text =
    "INSERT INTO datalog (time_stamp, address, device_type, error, battery_low, panel_locked, "
    "current_mode, set_temperature, new_temperature, offset, valve_position) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?);";
inline constexpr std::string_view sqlite_insert_radiator_thermostat_full_text =
    "INSERT INTO datalog (time_stamp, address, device_type, error, battery_low, panel_locked, "
    "current_mode, set_temperature, new_temperature, is_temperature, offset, valve_position) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?);";

// =======================================================================================
// The ODBC sink

// The sink of any ODBC data source: its own environment, one connection with autocommit and
// one prepared statement per insert, whose parameters are bound once to the buffers below
// (one buffer per column, shared by the statements). The driver keeps the buffers'
// addresses, so the sink never moves: it lives on the heap behind a handle.
class odbc_data : public abstract_data_base {
public:
  odbc_data();
  ~odbc_data() noexcept override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_DATABASE_PAGE.ODBC_DATA";
  }

  bool create(const page_entries& widget, bool silent) override;
  void insert_minimal_device(rf_address address, const db_record& data) override;
  void insert_radiator_thermostat_full(rf_address address, const db_record& data) override;
  void insert_radiator_thermostat_short(rf_address address, const db_record& data) override;
  void insert_shutter_contact(rf_address address, const db_record& data) override;
  void insert_status(rf_address address, const db_record& data) override;
  void insert_wall_thermostat_full(rf_address address, const db_record& data) override;
  void insert_wall_thermostat_short(rf_address address, const db_record& data) override;
  // Releases the statements, then the connection (the environment goes with the sink).
  void finalize();

  // A type the driver offers for one kind of column.
  struct sql_type_info {
    odbc::sqltypes::sql_data_type data_type = 0;
    std::string name;
  };

  odbc::api::odbc_environment environment;
  std::unique_ptr<odbc::api::odbc_connection> db;
  std::unique_ptr<odbc::api::odbc_command> insert_status_command;
  std::unique_ptr<odbc::api::odbc_command> insert_minimal_device_command;
  std::unique_ptr<odbc::api::odbc_command> insert_shutter_contact_command;
  std::unique_ptr<odbc::api::odbc_command> insert_wall_thermostat_short_command;
  std::unique_ptr<odbc::api::odbc_command> insert_wall_thermostat_full_command;
  std::unique_ptr<odbc::api::odbc_command> insert_radiator_thermostat_short_command;
  std::unique_ptr<odbc::api::odbc_command> insert_radiator_thermostat_full_command;
  odbc::bound_parameters::sqluinteger_parameter address{0};
  odbc::bound_parameters::sqlutinyint_parameter device_type{0};
  odbc::bound_parameters::sqldouble_parameter set_temperature{0.0};
  odbc::bound_parameters::sqldouble_parameter new_temperature{0.0};
  odbc::bound_parameters::sqldouble_parameter is_temperature{0.0};
  odbc::bound_parameters::sqldouble_parameter offset{0.0};
  odbc::bound_parameters::sqlutinyint_parameter valve{0};
  odbc::bound_parameters::sqlutinyint_parameter open{0};
  odbc::bound_parameters::sqlutinyint_parameter error{0};
  odbc::bound_parameters::sqlutinyint_parameter duty{0};
  odbc::bound_parameters::sqluinteger_parameter slots{0};
  odbc::bound_parameters::sqlutinyint_parameter battery_low{0};
  odbc::bound_parameters::sqlutinyint_parameter panel_locked{0};
  odbc::bound_parameters::sqlutinyint_parameter mode{0};

  // The texts sent, with the column names quoted by the driver's identifier quote (empty:
  // none); filled by `create`.
  std::string table_text;
  std::array<std::string, 7> insert_texts;
};

// The waits an ODBC connection may make on the database: the login, and each statement
// (another client's table lock holds an insert until it is released).
inline constexpr std::chrono::seconds odbc_login_timeout{5};
inline constexpr std::chrono::seconds odbc_query_timeout{5};

// The ODBC sink as the page runs it: an odbc_data on a thread of its own, which connects
// and inserts, so that a database that is slow, locked or silent never holds the GTK
// thread. `create` starts the connection and returns at once; the inserts queue their rows
// and return. A row that fails stays queued and goes with the next one: after a failed
// write the database is opened again and the rows tried again, three attempts in all, and
// at most reading_logger::max_unwritten rows are kept (the oldest given up with a trace
// line). What the thread has to say reaches the GTK thread by a timer of this sink's: its
// trace lines and reports, `on_failed` when the database cannot be opened (the page turns
// logging off), and `on_state` with what the page shows. A thread still waiting on the
// database when its sink goes finishes on its own, within the time-outs, and is joined by
// finish_threads().
class odbc_thread_data : public abstract_data_base {
public:
  odbc_thread_data();
  ~odbc_thread_data() noexcept override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_DATABASE_PAGE.ODBC_THREAD_DATA";
  }

  // Reads the entries and starts the thread; always false (success so far): a failure to
  // open comes later, reported as an odbc_data's is, then through `on_failed`.
  bool create(const page_entries& widget, bool silent) override;
  [[nodiscard]] bool is_settled() const override;
  void insert_minimal_device(rf_address address, const db_record& data) override;
  void insert_radiator_thermostat_full(rf_address address, const db_record& data) override;
  void insert_radiator_thermostat_short(rf_address address, const db_record& data) override;
  void insert_shutter_contact(rf_address address, const db_record& data) override;
  void insert_status(rf_address address, const db_record& data) override;
  void insert_wall_thermostat_full(rf_address address, const db_record& data) override;
  void insert_wall_thermostat_short(rf_address address, const db_record& data) override;

  // GTK thread. `silent` as the open that failed was asked.
  std::function<void(bool silent)> on_failed;
  std::function<void(const std::string& state)> on_state;

  struct shared;  // what the thread and the GTK thread share (odbc_thread.cpp)

private:
  void queue(std::function<void(abstract_data_base&)> insert);
  static gboolean on_timer(gpointer self) noexcept;
  void deliver();

  std::shared_ptr<shared> shared_;
  guint timer_ = 0;
};

// Joins the ODBC threads whose sinks have gone; at the program's end (each ends within the
// time-outs).
void finish_threads() noexcept;

// The ODBC table text for the four type names (time stamps, unsigned, byte, real) with the
// column names quoted by `quote`.
[[nodiscard]] std::string odbc_table_text(std::string_view quote, std::string_view t,
                                          std::string_view u, std::string_view b,
                                          std::string_view r);
// The seven ODBC insert texts, in the order insert_status .. insert_radiator_thermostat_full.
[[nodiscard]] std::array<std::string, 7> odbc_insert_texts(std::string_view quote);
// Whether a driver's type name may stand in the table text: letters, digits, blanks, "_",
// "(", ")" and "," only, and not empty.
[[nodiscard]] bool is_safe_type_name(std::string_view name);
// The fixed mask that stands for a user name or a password in traces.
inline constexpr std::string_view credential_mask = vmr_trace::mask_text;
// `text` with every occurrence of the non-empty `user` and `password` masked.
[[nodiscard]] std::string mask_credentials(std::string text, std::string_view user,
                                           std::string_view password);

// =======================================================================================
// The reading logger

// The page's "Enable" switch as the logger sees it: setting it runs the page's toggle
// handler at once, which drops the sink (off) or opens a new one into the logger's `base`
// (on; a failure is shown and leaves `base` invalid and the switch off).
class logging_switch {
public:
  virtual ~logging_switch() = default;
  virtual void set_active(bool on) = 0;
};

using elv_device_data = sockets::connection_state_machine::elv_max_cube_client::device_data;
using elv_ratio = sockets::connection_state_machine::elv_max_cube_client::ratio;

// Writes one row per device reading or gateway status whose recorded values changed, through
// the current sink; a failed write re-opens the database through the switch and tries again,
// three attempts in all. GTK thread.
class reading_logger {
public:
  explicit reading_logger(logging_switch& enable) : enable(&enable) {}
  virtual ~reading_logger() = default;

  // The kept record of `address`, made with the initial values on first use.
  [[nodiscard]] virtual db_record_ptr get_data(rf_address address);
  virtual void update_data(const elv_device_data& data, centigrade offset);
  virtual void update_status(rf_address address, bool error, elv_ratio duty, std::int32_t slots);

  // A row to write: its trace line and its insert into a sink.
  struct pending_row {
    std::string line;
    std::function<void(abstract_data_base&)> insert;
  };
  // The most rows kept unwritten; beyond it the oldest is given up, with a trace line.
  static constexpr std::size_t max_unwritten = 1000;

  std::map<rf_address, std::unique_ptr<db_record>> last;
  data_base_handles base;
  logging_switch* enable;
  // Rows whose attempts all failed, oldest first: the reading is already in `last`, so the
  // same values would never make their row again. They go before the next row written.
  std::deque<pending_row> unwritten;

private:
  // After a failed write: true to try again.
  bool recover(const std::exception_ptr& error, int attempt);
  // Writes the kept rows and then `row`, three attempts in all; what still fails is kept.
  void write(pending_row row);
};

// A fraction as whole percent, halves up (128/1024 gives 13).
[[nodiscard]] std::uint8_t to_percent(elv_ratio value);

// =======================================================================================
// Texts of the page's trace lines and fault records

// " in VMR_Database_Page." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);
// `left` and the address: "x1193046 [123456]".
[[nodiscard]] std::string operator&(std::string_view left, rf_address right);
// `left` and the temperature's image.
[[nodiscard]] std::string operator&(std::string_view left, centigrade right);
// `left` and the decimal image.
[[nodiscard]] std::string operator&(std::string_view left, std::int32_t right);
[[nodiscard]] std::string operator&(std::string_view left, std::uint8_t right);
// "0 [cube]" .. "5 [eco button]"; any other value its decimal image alone.
[[nodiscard]] std::string device(std::uint8_t value);
// "0 [automatic]" .. "3 [boost]"; any other value its decimal image alone.
[[nodiscard]] std::string mode(std::uint8_t value);

// =======================================================================================
// The page

// The database tab of the settings notebook: the Enable switch, the interface (ODBC or
// SQLite), the data source name, user name and password, or the SQLite file. It owns the
// current sink (in the logger's `base`) and is the logger the rooms view writes readings
// through. The GTK box owns this record; the fields only refer to widgets. GTK thread.
//
// Settings: "enable-logging" ("on"/"off"), "dsn", "sqlite-file", "logging-method" ("0"
// ODBC, "1" SQLite); the user name and password are kept by vmr_secrets under the purpose
// `credentials_purpose`.
class vmr_database_record : public glib::object::record,
                            public page_entries,
                            public logging_switch,
                            public reading_logger {
public:
  vmr_database_record() : reading_logger(static_cast<logging_switch&>(*this)) {}

  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  GtkWidget* grid = nullptr;
  GtkWidget* enable = nullptr;
  GtkWidget* method = nullptr;
  GtkWidget* dsn_entry = nullptr;
  GtkWidget* file_name_entry = nullptr;
  GtkWidget* user_entry = nullptr;
  GtkWidget* password_entry = nullptr;
  GtkWidget* visible = nullptr;
  GtkWidget* browse = nullptr;
  GtkWidget* state = nullptr;  // what the database connection is doing

  // Whether the Enable switch is on.
  [[nodiscard]] virtual bool is_enabled() const;
  // Makes the widgets' sensitivity follow the switch and the interface: while logging is
  // on nothing of the connection can be edited; while it is off, the selected interface's
  // fields can.
  virtual void set_enabled();
  // Writes "enable-logging"; while logging is on also "dsn", "sqlite-file",
  // "logging-method" and, for ODBC with a user name or a password, the credentials, in this
  // order. A failure stops it: the keys before it stay written.
  virtual void store();

  // page_entries
  [[nodiscard]] std::string file_name() const override;
  [[nodiscard]] std::string dsn() const override;
  [[nodiscard]] std::string user() const override;
  [[nodiscard]] std::string password() const override;
  // logging_switch: sets the Enable switch, which runs its handler at once.
  void set_active(bool on) override;

  // Construction (see gtk_database_new).
  void initialize();
  void on_revert();
  void connect_signals();

  // The handlers' bodies.
  void on_toggled();
  void on_browse();
  void on_visible();
  void on_method_changed();
  void on_destroy();

  // `text` with the entries' user name and password masked.
  [[nodiscard]] std::string masked(std::string text) const;

private:
  // A new sink of the selected interface, opened; null with the switch off when it fails.
  // A silent open (at start) stores the settings but not the credentials it only read.
  void open(bool silent);
  void settle() noexcept;
  // store(), with the credentials only when `with_credentials`.
  void store_settings(bool with_credentials);
  // The ODBC sink could not open its database: logging goes off (a silent open's failure
  // stores nothing, as at start).
  void on_sink_failed(const abstract_data_base* sink, bool silent);
  // The credentials read at start have come from the keyring; `opening` while the switch
  // has not been touched since, so an ODBC connection that waited for them opens now.
  void on_credentials(const vmr_secrets::restored& found, bool opening);
  // Asks the keyring for the ODBC credentials, once: at start when ODBC is selected, else
  // when the user first selects it. SQLite has no password and never asks.
  void ask_credentials(bool at_start);
  bool credentials_asked_ = false;

  // Counts the switch's changes: a keyring that answers after the user has acted opens
  // nothing. Replies hold it weakly, so a reply for a page that has gone is dropped.
  std::shared_ptr<unsigned> turn_ = std::make_shared<unsigned>(0);
};
using vmr_database = vmr_database_record*;

// The purpose under which the ODBC user name and password are kept.
inline constexpr std::string_view credentials_purpose = "odbc";

// The page: builds the widgets, restores the settings, opens the database when logging was
// on (silently: failures become trace lines), then connects the handlers. Created once by
// the main procedure, after the trace box.
[[nodiscard]] vmr_database gtk_database_new();

// The logger that the rooms view writes readings through: the page once built, null
// before. GTK thread.
[[nodiscard]] reading_logger* get_logger();

}  // namespace vmr_database_page

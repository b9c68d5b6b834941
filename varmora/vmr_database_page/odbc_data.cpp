// The ODBC sink: connection, driver types, the table, and the prepared inserts bound once to
// the sink's own buffers.
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_database_page.hpp"

namespace vmr_database_page {

namespace {

namespace sqltypes = odbc::sqltypes;
using odbc::api::odbc_command;
using odbc::api::odbc_connection;

// The codes tried for each kind of column, in order.
constexpr sqltypes::sql_data_type time_stamp_codes[] = {93, 11};
// query_type() asks in this order and takes the first code the driver answers, so the order is the
// preference. A repeated code is merely asked again.
constexpr sqltypes::sql_data_type byte_codes[] = {-28, -26, -17, -15, 5, 5, -18,
                                                  -16, 4,   4,   -27, -25, -5};
constexpr sqltypes::sql_data_type unsigned_codes[] = {-18, -16, 4, 4, -27, -25};
constexpr sqltypes::sql_data_type real_codes[] = {8, 7, 6};

// Rethrows the stored exception to reach its what() text. A null pointer or an exception not
// derived from std::exception gives an empty string.
std::string message_of(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
  }
  return {};
}

// The failure being handled, its text masked.
std::exception_ptr masked(std::string_view user, std::string_view password) {
  // Needs to run inside a catch handler, where current_exception() is set. The result is a new
  // data_error, so the type of the original failure is not carried on.
  return std::make_exception_ptr(errors::data_error(
      mask_credentials(message_of(std::current_exception()), user, password)));
}

// Finds the driver's own type for one kind of column. The returned code is used for binding
// parameters, the returned name for CREATE TABLE.
template <std::size_t count>
odbc_data::sql_type_info query_type(odbc_command& command,
                                    const sqltypes::sql_data_type (&list)[count],
                                    std::string_view text) {
  for (const sqltypes::sql_data_type code : list) {
    odbc::api::type_info info;
    try {
      info = command.get_type_info(code);
    } catch (const std::exception&) {
      // The driver does not offer this code: the next one. Drivers say so differently:
      // HY004 (invalid type), or, as MariaDB's, a syntax error 42000 of their own query.
      continue;
    }
    // The name comes from the driver and goes unquoted into the CREATE TABLE text, so it is
    // checked first. A rejected name ends the search instead of moving on to the next code.
    if (!is_safe_type_name(info.type_name)) {
      throw errors::data_error("The database offers an unusable type name for " +
                               std::string(text));
    }
    return {info.data_type, info.type_name};
  }
  throw errors::data_error("The database does not support " + std::string(text));
}

// An attribute that a driver may not support: without it the driver's own behaviour holds.
template <class Setting>
void set_optional(Setting&& setting) {
  try {
    setting();
  } catch (const std::exception&) {
  }
}

// An empty quote gives the bare name; a double quote turns offset into "offset".
std::string column(std::string_view quote, std::string_view name) {
  return std::string(quote) + std::string(name) + std::string(quote);
}

// "INSERT INTO datalog (time_stamp, <columns>) VALUES (CURRENT_TIMESTAMP,?,...)".
std::string insert_text(std::string_view quote, std::initializer_list<std::string_view> columns) {
  std::string text = "INSERT INTO " + column(quote, table_name) + " (" + column(quote, time_column);
  // The time is filled in by the database and has no placeholder, so parameter 1 belongs to the
  // first entry of columns. Two columns give VALUES (CURRENT_TIMESTAMP,?,?).
  std::string values = "CURRENT_TIMESTAMP";
  for (const std::string_view name : columns) {
    text += ", " + column(quote, name);
    values += ",?";
  }
  return text + ") VALUES (" + values + ")";
}

// The sink's insert statements, in the order of odbc_insert_texts.
std::array<std::unique_ptr<odbc_command>*, 7> insert_commands(odbc_data& sink) {
  // Returns the addresses of the members, so that create() can fill the commands and finalize()
  // can reset them through the same list.
  return {&sink.insert_status_command,
          &sink.insert_minimal_device_command,
          &sink.insert_shutter_contact_command,
          &sink.insert_wall_thermostat_short_command,
          &sink.insert_wall_thermostat_full_command,
          &sink.insert_radiator_thermostat_short_command,
          &sink.insert_radiator_thermostat_full_command};
}

// Binds the parameters of insert `index` (the order of odbc_insert_texts) to the sink's
// buffers, in the order of its columns.
void bind_columns(odbc_command& command, std::size_t index, odbc_data& sink,
                  sqltypes::sql_data_type byte, sqltypes::sql_data_type unsigned_,
                  sqltypes::sql_data_type real) {
  // The commands refer to the sink's members from here on, and each execute() sends what they hold
  // at that moment. The sink must therefore stay in place while its commands exist.
  command.bind_parameter(1, sink.address, unsigned_);
  command.bind_parameter(2, sink.device_type, byte);
  command.bind_parameter(3, sink.error, byte);
  // The status row has no battery, panel or mode columns, so its own two follow directly as 4 and
  // 5.
  if (index == 0) {
    command.bind_parameter(4, sink.duty, byte);
    command.bind_parameter(5, sink.slots, unsigned_);
    return;
  }
  command.bind_parameter(4, sink.battery_low, byte);
  command.bind_parameter(5, sink.panel_locked, byte);
  command.bind_parameter(6, sink.mode, byte);
  if (index == 1) return;
  if (index == 2) {
    command.bind_parameter(7, sink.open, byte);
    return;
  }
  // The thermostats: the set and the new temperature, then what each kind adds.
  command.bind_parameter(7, sink.set_temperature, real);
  command.bind_parameter(8, sink.new_temperature, real);
  odbc::api::natural next = 9;
  // The running number closes the gap when a column is absent. Insert 4 has is_temperature at 9;
  // insert 5 has offset at 9 and valve at 10; insert 6 has all three at 9, 10 and 11.
  if (index == 4 || index == 6) command.bind_parameter(next++, sink.is_temperature, real);
  if (index == 5 || index == 6) {
    command.bind_parameter(next++, sink.offset, real);
    command.bind_parameter(next, sink.valve, byte);
  }
}

}  // namespace

// Accepts ASCII letters, digits, spaces, underscores, parentheses and commas, so "int unsigned"
// and "decimal(10,2)" pass. Quotes, semicolons, hyphens and an empty name are refused.
bool is_safe_type_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == ' ' || c == '_' || c == '(' || c == ')' || c == ',';
    if (!allowed) return false;
  }
  return true;
}

// Driver messages can repeat the login data, so failure texts go through here before they are
// reported.
std::string mask_credentials(std::string text, std::string_view user, std::string_view password) {
  const std::string_view secrets[] = {password, user};
  return vmr_trace::mask(std::move(text), secrets);
}

// The four type names are those of the time stamp, unsigned, byte and real columns. No column gets
// a constraint, because each insert fills only some of them.
std::string odbc_table_text(std::string_view quote, std::string_view t, std::string_view u,
                            std::string_view b, std::string_view r) {
  auto c = [quote](std::string_view name) { return column(quote, name); };
  std::string text = "CREATE TABLE " + c(table_name) + " (";
  text += c(time_column) + " " + std::string(t);
  text += ", " + c(address_column) + " " + std::string(u);
  text += ", " + c(device_type_column) + " " + std::string(b);
  text += ", " + c(set_temperature_column) + " " + std::string(r);
  text += ", " + c(new_temperature_column) + " " + std::string(r);
  text += ", " + c(is_temperature_column) + " " + std::string(r);
  text += ", " + c(offset_column) + " " + std::string(r);
  text += ", " + c(valve_column) + " " + std::string(b);
  text += ", " + c(open_column) + " " + std::string(b);
  text += ", " + c(error_column) + " " + std::string(b);
  text += ", " + c(duty_column) + " " + std::string(b);
  text += ", " + c(slots_column) + " " + std::string(u);
  text += ", " + c(battery_low_column) + " " + std::string(b);
  text += ", " + c(panel_locked_column) + " " + std::string(b);
  text += ", " + c(mode_column) + " " + std::string(b);
  return text + ")";
}

// The position in this array is the index used by insert_commands() and bind_columns(). A column
// added or moved here needs the same change in bind_columns(), or values land in the wrong
// columns.
std::array<std::string, 7> odbc_insert_texts(std::string_view quote) {
  const std::string_view a = address_column;
  const std::string_view d = device_type_column;
  const std::string_view e = error_column;
  const std::string_view bl = battery_low_column;
  const std::string_view pl = panel_locked_column;
  const std::string_view m = mode_column;
  return {
      insert_text(quote, {a, d, e, duty_column, slots_column}),
      insert_text(quote, {a, d, e, bl, pl, m}),
      insert_text(quote, {a, d, e, bl, pl, m, open_column}),
      insert_text(quote, {a, d, e, bl, pl, m, set_temperature_column, new_temperature_column}),
      insert_text(quote, {a, d, e, bl, pl, m, set_temperature_column, new_temperature_column,
                          is_temperature_column}),
      insert_text(quote, {a, d, e, bl, pl, m, set_temperature_column, new_temperature_column,
                          offset_column, valve_column}),
      insert_text(quote, {a, d, e, bl, pl, m, set_temperature_column, new_temperature_column,
                          is_temperature_column, offset_column, valve_column}),
  };
}

odbc_data::odbc_data() = default;

// finalize() writes trace lines and may throw; nothing may leave the destructor.
odbc_data::~odbc_data() noexcept {
  try {
    finalize();
  } catch (...) {
  }
}

void odbc_data::finalize() {
  // With nothing open this returns without tracing, so a repeated call does no harm.
  if (!db && !insert_status_command) return;
  trace_db("DB: Finalizing ODBC connection");
  // The commands were made on *db, so they go before the connection does.
  for (auto* command : insert_commands(*this)) command->reset();
  db.reset();
  trace_db("DB: ODBC connection finalized");
}

// Returns true on failure and false when the sink is ready for inserts. The steps build on each
// other: connect, ask for types, find or create the table, prepare the inserts.
bool odbc_data::create(const page_entries& widget, bool silent) {
  const std::string dsn = widget.dsn();
  const std::string user = widget.user();
  const std::string password = widget.password();
  const std::string source = textora::quoted::quote(dsn);
  const auto commands = insert_commands(*this);
  // Reports the failure being handled, its text masked; the sink stays unusable.
  auto failed = [&](const std::string& what) {
    // Only called from the catch blocks below, because masked() reads the exception being handled.
    report(" ODBC database " + source + " " + what, masked(user, password), silent);
    return true;
  };
  std::string quote;
  try {
    db = std::make_unique<odbc_connection>(environment);
    // A server that accepts and never answers must not hold the thread for ever.
    set_optional([&] { db->set_login_timeout(odbc_login_timeout); });
    set_optional([&] { db->set_connection_timeout(odbc_login_timeout); });
    trace_db("DB: Connecting to ODBC DSN " + source + ", user " + std::string(credential_mask) +
             ", password " + std::string(credential_mask) + ", autocommit");
    // The login time-out has to be set before this call to have an effect on it. With autocommit
    // on, a row that was inserted is not undone by the failure of a later one.
    db->connect(dsn, user, password, true);
    // An ODBC statement can only be allocated on an open connection, so the commands are made
    // after connect().
    for (auto* command : commands) {
      if (!*command) *command = std::make_unique<odbc_command>(*db);
      // Another client's table lock holds an insert for at most this long.
      set_optional([&] { (*command)->set_query_timeout(odbc_query_timeout); });
    }
    // Column names are quoted: "offset" is a reserved word of some databases.
    quote = db->get_identifier_quote_char();
    // ODBC reports a blank when the driver has no identifier quoting; the names are then written
    // plain.
    if (quote == " ") quote.clear();
  } catch (...) {
    return failed("connection error");
  }
  sql_type_info time_stamps;
  sql_type_info bytes;
  sql_type_info unsigneds;
  sql_type_info reals;
  try {
    trace_db("DB: ODBC querying capabilities of the driver");
    // The status command also serves for the type queries and for CREATE TABLE. Its own insert is
    // prepared only after these, since another statement run on it would replace the prepared one.
    time_stamps = query_type(*insert_status_command, time_stamp_codes, "time stamps");
    bytes = query_type(*insert_status_command, byte_codes, "byte");
    unsigneds = query_type(*insert_status_command, unsigned_codes, "unsigned");
    reals = query_type(*insert_status_command, real_codes, "real");
  } catch (...) {
    return failed("capacity error");
  }
  bool exists = false;
  try {
    exists = db->table_exists(table_name);
  } catch (...) {
    return failed("table lookup error");
  }
  const std::string table = textora::quoted::quote(table_name);
  // An existing table is taken as it is. The types queried above are still needed then, for
  // binding the parameters.
  if (exists) {
    trace_db("DB: Using existing table " + table);
  } else {
    trace_db("DB: Creating the table " + table);
    table_text = odbc_table_text(quote, time_stamps.name, unsigneds.name, bytes.name, reals.name);
    try {
      (void)insert_status_command->execute(table_text);
    } catch (...) {
      return failed("table creation command: " + textora::quoted::quote(table_text) + " fault");
    }
  }
  insert_texts = odbc_insert_texts(quote);
  for (std::size_t index = 0; index < 7; ++index) {
    try {
      std::unique_ptr<odbc_command>& command = *commands[index];
      if (!command) {
        command = std::make_unique<odbc_command>(*db);
        set_optional([&] { command->set_query_timeout(odbc_query_timeout); });
      }
      command->prepare(insert_texts[index]);
      // The same index selects the command, its text and its parameters. The types are the codes
      // the driver returned, which can differ from those asked for.
      bind_columns(*command, index, *this, bytes.data_type, unsigneds.data_type,
                   reals.data_type);
    } catch (...) {
      return failed("command: " + textora::quoted::quote(insert_texts[index]) + " prepare fault");
    }
  }
  return false;
}

namespace {

// Tenths to degrees: 215 becomes 21.5 and -5 becomes -0.5.
double degrees(centigrade value) { return value.tenths() * 0.1; }

// The columns every insert but the status one begins with.
void set_device(odbc_data& sink, rf_address where_, const db_record& data) {
  // Only fills the bound buffers; the row is sent by the execute() of the calling insert. All
  // inserts share these buffers, so two of them must not run at the same time.
  sink.address.value = where_.value();
  sink.device_type.value = data.device_type;
  sink.error.value = data.error;
  sink.battery_low.value = data.battery_low;
  sink.panel_locked.value = data.panel_locked;
  sink.mode.value = data.mode;
}

// The set and the new temperature that every thermostat's insert carries after those.
void set_device_temperatures(odbc_data& sink, rf_address where_, const db_record& data) {
  set_device(sink, where_, data);
  sink.set_temperature.value = degrees(data.set_temperature);
  sink.new_temperature.value = degrees(data.new_temperature);
}

}  // namespace

// Fills its buffers itself, since set_device() would also set the battery, panel and mode values
// that this statement does not carry.
void odbc_data::insert_status(rf_address where_, const db_record& data) {
  address.value = where_.value();
  device_type.value = data.device_type;
  error.value = data.error;
  duty.value = data.duty;
  slots.value = static_cast<odbc::sqltypes::sqluinteger>(data.slots);
  (void)insert_status_command->execute();
}

// Like the other inserts, it needs a create() that returned false, as the command is used
// unchecked. A failure of execute() passes to the caller, which still holds the row.
void odbc_data::insert_minimal_device(rf_address where_, const db_record& data) {
  set_device(*this, where_, data);
  (void)insert_minimal_device_command->execute();
}

void odbc_data::insert_shutter_contact(rf_address where_, const db_record& data) {
  set_device(*this, where_, data);
  open.value = data.open;
  (void)insert_shutter_contact_command->execute();
}

void odbc_data::insert_wall_thermostat_short(rf_address where_, const db_record& data) {
  // The is_temperature buffer may still hold another device's value. This statement neither names
  // nor binds that column, so the old value is not written.
  set_device_temperatures(*this, where_, data);
  (void)insert_wall_thermostat_short_command->execute();
}

void odbc_data::insert_wall_thermostat_full(rf_address where_, const db_record& data) {
  set_device_temperatures(*this, where_, data);
  is_temperature.value = degrees(data.is_temperature);
  (void)insert_wall_thermostat_full_command->execute();
}

void odbc_data::insert_radiator_thermostat_short(rf_address where_, const db_record& data) {
  set_device_temperatures(*this, where_, data);
  // The offset is converted from tenths like the temperatures, while the valve is already a whole
  // percent.
  offset.value = degrees(data.offset);
  valve.value = data.valve;
  (void)insert_radiator_thermostat_short_command->execute();
}

void odbc_data::insert_radiator_thermostat_full(rf_address where_, const db_record& data) {
  // Every one of the eleven bound parameters is set anew before execute(); one left out would
  // silently repeat the value of an earlier row.
  set_device_temperatures(*this, where_, data);
  is_temperature.value = degrees(data.is_temperature);
  offset.value = degrees(data.offset);
  valve.value = data.valve;
  (void)insert_radiator_thermostat_full_command->execute();
}

}  // namespace vmr_database_page

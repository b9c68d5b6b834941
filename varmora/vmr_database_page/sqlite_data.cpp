// The database sink of a local SQLite file.
#include <chrono>
#include <string>

#include "textora/quoted.hpp"
#include "vmr_database_page.hpp"

namespace vmr_database_page {

namespace {

using textora::quoted::quote;

// SQLite's "Unable to open the database file".
constexpr int cannot_open = 14;

std::string context(const page_entries& widget, std::string_view what) {
  return " SQLite database " + quote(widget.file_name()) + std::string(what);
}

// Time stamp, address, device type and error: the head of every insert.
void bind_head(const sqlite::statement& insert, rf_address address, const db_record& data) {
  insert.bind(1, std::string_view(vmr_trace::image(std::chrono::system_clock::now(), true)));
  insert.bind(2, static_cast<std::int32_t>(address.value()));
  insert.bind(3, std::int32_t{data.device_type});
  insert.bind(4, std::int32_t{data.error});
}

// Battery, panel lock and mode, at 5 .. 7: what every device insert has after the head.
void bind_device(const sqlite::statement& insert, const db_record& data) {
  insert.bind(5, std::int32_t{data.battery_low});
  insert.bind(6, std::int32_t{data.panel_locked});
  insert.bind(7, std::int32_t{data.mode});
}

// Degrees from the tenths, rounded once: 21.3 is stored as the double nearest to 21.3.
void bind_temperature(const sqlite::statement& insert, int parameter, centigrade value) {
  insert.bind(parameter, value.degrees());
}

// Steps the insert and makes it ready for the next row. A statement left unreset after a
// failed step refuses every later bind, so one busy moment would break all later rows of
// the sink: it is reset on the way out as well, and the step's error goes on to the caller.
void run(const sqlite::statement& insert) {
  try {
    insert.step();
  } catch (...) {
    insert.reset();
    throw;
  }
  insert.reset();
}

}  // namespace

sqlite_data::~sqlite_data() noexcept {
  try {
    trace_db("DB: Finalizing SQLite connection");
    trace_db("DB: SQLite connection finalized");
  } catch (...) {
  }
  // The members go now in reverse order: the inserts from the last prepared to the first,
  // then the connection, which closes with its last share.
}

bool sqlite_data::create(const page_entries& widget, bool silent) {
  trace_db("DB: Opening SQLite database " + quote(widget.file_name()));
  try {
    const std::string name = widget.file_name();
    // SQLite would open a private temporary database for the empty name and delete it on
    // closing: logging would seem on while every row is lost.
    if (name.empty()) sqlite::check(nullptr, cannot_open);
    db = sqlite::open(name, sqlite::readwrite | sqlite::create | sqlite::fullmutex);
    // Another program reading or writing the file for a moment makes a row wait for it
    // rather than fail at once.
    db.exec("PRAGMA busy_timeout = 2000");
  } catch (...) {
    report(context(widget, " open error"), std::current_exception(), silent);
    return true;
  }
  try {
    // With a write-ahead log, readers (a report open on the file) never block the rows.
    // A file that cannot switch (one on a network share, or not a database at all, which
    // the table's creation reports below) is written in its own journal mode.
    db.exec("PRAGMA journal_mode = WAL");
  } catch (...) {
    trace_db("DB: Write-ahead log not available: " +
             vmr_trace::exception_information(std::current_exception()));
  }
  try {
    db.exec(sqlite_table_text);
  } catch (...) {
    report(context(widget, " table creation command: " + quote(sqlite_table_text) + " fault"),
           std::current_exception(), silent);
    return true;
  }
  const struct {
    sqlite::statement& field;
    std::string_view text;
  } inserts[] = {
      {statements.insert_status, sqlite_insert_status_text},
      {statements.insert_minimal_device, sqlite_insert_minimal_device_text},
      {statements.insert_shutter_contact, sqlite_insert_shutter_contact_text},
      {statements.insert_wall_thermostat_short, sqlite_insert_wall_thermostat_short_text},
      {statements.insert_wall_thermostat_full, sqlite_insert_wall_thermostat_full_text},
      {statements.insert_radiator_thermostat_short, sqlite_insert_radiator_thermostat_short_text},
      {statements.insert_radiator_thermostat_full, sqlite_insert_radiator_thermostat_full_text},
  };
  for (const auto& insert : inserts) {
    try {
      insert.field = sqlite::prepare(db, insert.text);
    } catch (...) {
      report(context(widget, " command: " + quote(insert.text) + " prepare fault"),
             std::current_exception(), silent);
      return true;
    }
  }
  return false;
}

void sqlite_data::insert_status(rf_address address, const db_record& data) {
  const sqlite::statement& insert = statements.insert_status;
  bind_head(insert, address, data);
  insert.bind(5, std::int32_t{data.duty});
  insert.bind(6, data.slots);
  run(insert);
}

void sqlite_data::insert_minimal_device(rf_address address, const db_record& data) {
  const sqlite::statement& insert = statements.insert_minimal_device;
  bind_head(insert, address, data);
  bind_device(insert, data);
  run(insert);
}

void sqlite_data::insert_shutter_contact(rf_address address, const db_record& data) {
  const sqlite::statement& insert = statements.insert_shutter_contact;
  bind_head(insert, address, data);
  bind_device(insert, data);
  insert.bind(8, std::int32_t{data.open});
  run(insert);
}

void sqlite_data::insert_wall_thermostat_short(rf_address address, const db_record& data) {
  const sqlite::statement& insert = statements.insert_wall_thermostat_short;
  bind_head(insert, address, data);
  bind_device(insert, data);
  bind_temperature(insert, 8, data.set_temperature);
  bind_temperature(insert, 9, data.new_temperature);
  run(insert);
}

void sqlite_data::insert_wall_thermostat_full(rf_address address, const db_record& data) {
  const sqlite::statement& insert = statements.insert_wall_thermostat_full;
  bind_head(insert, address, data);
  bind_device(insert, data);
  bind_temperature(insert, 8, data.set_temperature);
  bind_temperature(insert, 9, data.new_temperature);
  bind_temperature(insert, 10, data.is_temperature);
  run(insert);
}

void sqlite_data::insert_radiator_thermostat_short(rf_address address, const db_record& data) {
  const sqlite::statement& insert = statements.insert_radiator_thermostat_short;
  bind_head(insert, address, data);
  bind_device(insert, data);
  bind_temperature(insert, 8, data.set_temperature);
  bind_temperature(insert, 9, data.new_temperature);
  bind_temperature(insert, 10, data.offset);
  insert.bind(11, std::int32_t{data.valve});
  run(insert);
}

void sqlite_data::insert_radiator_thermostat_full(rf_address address, const db_record& data) {
  const sqlite::statement& insert = statements.insert_radiator_thermostat_full;
  bind_head(insert, address, data);
  bind_device(insert, data);
  bind_temperature(insert, 8, data.set_temperature);
  bind_temperature(insert, 9, data.new_temperature);
  bind_temperature(insert, 10, data.is_temperature);
  bind_temperature(insert, 11, data.offset);
  insert.bind(12, std::int32_t{data.valve});
  run(insert);
}

}  // namespace vmr_database_page

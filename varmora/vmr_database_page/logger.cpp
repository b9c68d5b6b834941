// The reading logger: change detection per RF address and row writing with recovery.
#include <cmath>
#include <exception>
#include <string>

#include "glib/object.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace vmr_database_page {

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;

// Turns device readings and cube status reports into database rows, adding a row only when a value
// differs from the last record kept for that RF address. update_data and update_status overwrite
// that record first, then hand write() a pending row made of its trace text and an insert closure
// with its own copy of the record. write() puts it behind rows left over from earlier failures and
// drains the queue oldest first, calling recover() after a failed attempt. Because the record is
// already updated by then, a repeated reading does not produce a lost row again; only the queue
// carries it.
std::uint8_t octet(bool value) { return value ? 1 : 0; }

// Copies `incoming` into `kept` when they differ; true then.
template <class Value>
bool differs(Value incoming, Value& kept) {
  if (incoming == kept) return false;
  kept = incoming;
  return true;
}

bool updated(const elv_device_data& data, db_record& r) {
  bool changed = differs(static_cast<std::uint8_t>(data.kind_of()), r.device_type);
  // differs() stands left of || so that it runs even when changed is already true. With the
  // operands swapped, the remaining fields would not be copied and would count as changes at the
  // next reading.
  changed = differs(octet(data.error), r.error) || changed;
  changed = differs(octet(data.battery_low), r.battery_low) || changed;
  changed = differs(octet(data.panel_locked), r.panel_locked) || changed;
  changed = differs(static_cast<std::uint8_t>(data.mode), r.mode) || changed;
  return changed;
}

bool updated_schedule(const elv_device_data& data, db_record& r) {
  bool changed = differs(data.thermostat().set_temperature, r.set_temperature);
  changed = differs(data.thermostat().new_temperature, r.new_temperature) || changed;
  return changed;
}

bool updated_temperature(const elv_device_data& data, db_record& r) {
  return differs(data.thermostat().temperature, r.is_temperature);
}

// The valve is compared after rounding to percent, so small movements write no row: 512/1024 and
// 517/1024 both give 50, while 518/1024 gives 51.
bool updated_valve(const elv_device_data& data, centigrade offset, db_record& r) {
  bool changed = differs(offset, r.offset);
  changed = differs(to_percent(data.radiator().valve_position), r.valve) || changed;
  return changed;
}

bool updated_open(const elv_device_data& data, db_record& r) {
  return differs(octet(data.open()), r.open);
}

// Chosen once per reading; it selects both the trace text and the insert call, which must agree.
// The short kinds leave out the measured temperature.
enum class row_kind {
  none,
  minimal,
  radiator_short,
  radiator_full,
  wall_short,
  wall_full,
  shutter,
};

std::string trace_line(row_kind kind, rf_address address, const db_record& r) {
  // The parentheses around the & are needed: + binds tighter and would otherwise join the address
  // to the text after it.
  std::string line = ("DB: inserting address=" & address) + ", device_type=" + device(r.device_type);
  switch (kind) {
    case row_kind::radiator_short:
    case row_kind::radiator_full:
      line = (line + ", set_temperature=") & r.set_temperature;
      line = (line + ", new_temperature=") & r.new_temperature;
      if (kind == row_kind::radiator_full) line = (line + ", is_temperature=") & r.is_temperature;
      line = (line + ", offset=") & r.offset;
      line = (line + ", valve_position=") & r.valve;
      break;
    case row_kind::wall_short:
    case row_kind::wall_full:
      line = (line + ", set_temperature=") & r.set_temperature;
      line = (line + ", new_temperature=") & r.new_temperature;
      if (kind == row_kind::wall_full) line = (line + ", is_temperature=") & r.is_temperature;
      break;
    case row_kind::shutter:
      line = (line + ", contact_open=") & r.open;
      break;
    default:
      break;
  }
  line = (line + ", error=") & r.error;
  line = (line + ", battery_low=") & r.battery_low;
  line = (line + ", panel_locked=") & r.panel_locked;
  return line + ", current_mode=" + mode(r.mode);
}

// Runs inside catch blocks of the entry points. A second failure while logging is dropped here,
// since leaving a noexcept function by exception ends the program.
void log_fault(const char* name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

}  // namespace

// Scales 1024ths to percent and rounds half up: 5 gives 0.49 and so 0, 6 gives 0.59 and so 1, 1024
// gives 100.
std::uint8_t to_percent(elv_ratio value) {
  const float exact = static_cast<float>(value.count()) * 100.0F / 1024.0F;
  return static_cast<std::uint8_t>(std::floor(exact + 0.5F));
}

// Never returns null: the first use of an address creates its record. The record stays owned by
// the logger, and callers change it in place.
db_record_ptr reading_logger::get_data(rf_address address) {
  std::unique_ptr<db_record>& record = last[address];
  if (!record) record = std::make_unique<db_record>();
  return record.get();
}

// Tells write() whether another attempt makes sense; it must be called while the failed row is
// still queued.
bool reading_logger::recover(const std::exception_ptr& error, int attempt) {
  const vmr_trace::trace_box box = vmr_io::view;
  if (box == nullptr) return true;  // nothing reported or re-opened: the next attempt
  box->trace("DB: Database write error", error);
  base.invalidate();
  // Switching off first makes the following set_active(true) a real change of state. Whether
  // re-opening worked is read from base afterwards.
  enable->set_active(false);
  box->trace("DB: Trying to re-open the database", vmr_trace::trace_type::message_text, {});
  enable->set_active(true);
  if (!base.is_valid()) return false;
  // After the third failure the database has been re-opened once more, but the rows wait for the
  // next write().
  if (attempt == 3) {
    box->trace("DB: Giving up after 3 attempts", vmr_trace::trace_type::message_text, {});
    return false;
  }
  box->trace("DB: Trying again [" + std::to_string(attempt) + "/2]",
             vmr_trace::trace_type::message_text, {});
  return true;
}

void reading_logger::write(pending_row row) {
  unwritten.push_back(std::move(row));
  // The limit is applied before writing, so the oldest row is dropped and the new one stays.
  if (unwritten.size() > max_unwritten) {
    if (const vmr_trace::trace_box box = vmr_io::view; box != nullptr) {
      box->trace("DB: Row given up after failed writes: " + unwritten.front().line,
                 vmr_trace::trace_type::error_text, {});
    }
    unwritten.pop_front();
  }
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      // A row leaves the queue only after its insert has returned. If the second of three rows
      // throws, the next attempt starts with that one and does not repeat the first.
      while (!unwritten.empty()) {
        trace_db(unwritten.front().line);
        // Thrown into the catch below, so a missing database takes the same recovery path as a
        // failed insert.
        if (!base.is_valid()) throw errors::status_error("No database");
        unwritten.front().insert(*base.ptr());
        unwritten.pop_front();
      }
      return;
    } catch (...) {
      if (!recover(std::current_exception(), attempt)) break;
    }
  }
  if (const vmr_trace::trace_box box = vmr_io::view; box != nullptr) {
    box->trace("DB: " + std::to_string(unwritten.size()) +
                   " row(s) kept, to be written with the next one",
               vmr_trace::trace_type::message_text, {});
  }
}

void reading_logger::update_data(const elv_device_data& data, centigrade offset) {
  try {
    // Leaves before the record is touched, so a change that arrives without a database still
    // counts as one later.
    if (!base.is_valid()) return;
    db_record& r = *get_data(data.address);
    const bool no_measurement = data.has_thermostat() && data.thermostat().temperature == elv::no_temperature;
    row_kind kind = row_kind::none;
    bool changed = false;
    switch (data.kind_of()) {
      case elv::device_type::cube:
      case elv::device_type::eco_button:
        kind = row_kind::minimal;
        changed = updated(data, r);
        break;
      case elv::device_type::radiator_thermostat:
      case elv::device_type::radiator_thermostat_plus:
        changed = updated(data, r);
        changed = updated_schedule(data, r) || changed;
        changed = updated_valve(data, offset, r) || changed;
        // Without a measurement the record keeps the last measured temperature. If 21.5 is
        // followed by a gap and then 21.5 again, the temperature alone causes no new row.
        if (no_measurement) {
          kind = row_kind::radiator_short;
        } else {
          kind = row_kind::radiator_full;
          changed = updated_temperature(data, r) || changed;
        }
        break;
      case elv::device_type::wall_thermostat:
        changed = updated(data, r);
        changed = updated_schedule(data, r) || changed;
        if (no_measurement) {
          kind = row_kind::wall_short;
        } else {
          kind = row_kind::wall_full;
          changed = updated_temperature(data, r) || changed;
        }
        break;
      case elv::device_type::shutter_contact:
        kind = row_kind::shutter;
        changed = updated(data, r);
        changed = updated_open(data, r) || changed;
        break;
      default:
        return;
    }
    if (!changed) return;
    if (kind == row_kind::none) return;
    const rf_address address = data.address;
    // The record is captured by value because r changes with later readings, while a kept row must
    // still insert the values it was made from.
    write({trace_line(kind, address, r), [kind, address, record = r](abstract_data_base& sink) {
             switch (kind) {
               case row_kind::minimal: sink.insert_minimal_device(address, record); break;
               case row_kind::radiator_short: sink.insert_radiator_thermostat_short(address, record); break;
               case row_kind::radiator_full: sink.insert_radiator_thermostat_full(address, record); break;
               case row_kind::wall_short: sink.insert_wall_thermostat_short(address, record); break;
               case row_kind::wall_full: sink.insert_wall_thermostat_full(address, record); break;
               case row_kind::shutter: sink.insert_shutter_contact(address, record); break;
               case row_kind::none: break;
             }
           }});
  } catch (...) {
    log_fault("Update_Data");
  }
}

void reading_logger::update_status(rf_address address, bool error, elv_ratio duty,
                                   std::int32_t slots) {
  try {
    if (!base.is_valid()) return;
    db_record& r = *get_data(address);
    const std::uint8_t error_octet = octet(error);
    const std::uint8_t duty_percent = to_percent(duty);
    // Devices and status share one record per address, so a status also counts as changed when the
    // record last held another device type.
    if (r.device_type == 0 && r.error == error_octet && r.slots == slots && r.duty == duty_percent) {
      return;
    }
    r.device_type = 0;
    r.error = error_octet;
    r.duty = duty_percent;
    r.slots = slots;
    write({((((("DB: inserting address=" & address) + ", device_type=" + device(r.device_type) +
              ", error=") &
             r.error) +
            ", duty=") &
               r.duty) +
              ", slots=" + std::to_string(r.slots),
           [address, record = r](abstract_data_base& sink) { sink.insert_status(address, record); }});
  } catch (...) {
    log_fault("Update_Status");
  }
}

}  // namespace vmr_database_page

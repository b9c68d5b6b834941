// The restore run: pending rows one after the other, each row's ticked parts in the fixed
// order schedule, parameters, valve settings, one storing request at a time.
#include <charconv>
#include <chrono>

#include "glib/object.hpp"
#include "textora/errors.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_restore.hpp"
#include "vmr_trace.hpp"

namespace vmr_restore {

namespace {

// Called from catch blocks of noexcept methods, where a second exception would end the program.
// Building the name or writing the trace can throw, so whatever goes wrong here is dropped.
void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(" in VMR_Cube_Configuration." + std::string(name));
  } catch (...) {
  }
}

std::string address_image(vmr_io::rf_address address) {
  return vmr_io::elv::image(address);
}

// The source column read as a hexadecimal RF address; nothing for "-" or any other text.
std::optional<vmr_io::rf_address> source_address(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint32_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Parsing has to use up the whole text: " 1A2B " is trimmed and gives 6699, while "12G" stops at
  // the G and gives nothing. The range is checked before an address is built from the number.
  if (text.empty() || code != std::errc() || end != text.data() + text.size() ||
      value > vmr_io::rf_address::last) {
    return std::nullopt;
  }
  return vmr_io::rf_address(value);
}

}  // namespace

restore_io restore_io::device_io() {
  restore_io io;
  io.store = [](vmr_io::rf_address box, vmr_io::rf_address device,
                const vmr_io::elv::device_parameters& parameters, vmr_io::store_mode action,
                vmr_io::settings_handler_ptr handler) {
    vmr_io::storing_parameters::store_configuration(box, device, parameters, action, handler);
  };
  io.connected = [](vmr_io::rf_address box) { return vmr_io::get_cube(box).is_valid(); };
  return io;
}

std::string_view step_text(vmr_io::store_mode step) {
  switch (step) {
    case vmr_io::store_mode::store_start: return "starting thermostat configuration";
    case vmr_io::store_mode::store_schedule: return "storing thermostat schedule";
    case vmr_io::store_mode::store_parameters: return "storing thermostat parameters";
    case vmr_io::store_mode::store_valve: return "storing thermostat valve parameters";
    case vmr_io::store_mode::store_stop: return "stopping thermostat configuration";
  }
  return {};
}

restore_engine::restore_engine(restore_view& view, vmr_io::rf_address cube,
                               const vmr_io::device_parameters_data_sets& thermostats,
                               restore_io io)
    : view_(view), cube_(cube), parameters_(thermostats.begin(), thermostats.end()),
      io_(std::move(io)) {}

// The flag changes before the buttons do, so it holds the new value even if the view throws. Start
// and Retry are greyed while a request is under way; Cancel is left alone.
void restore_engine::set_outstanding(bool value) {
  outstanding_ = value;
  view_.set_buttons_sensitive(!value);
}

void restore_engine::on_restore() noexcept {
  try {
    // A request still under way ends in finished or canceled; starting again now would put
    // a second request of the page beside it.
    if (outstanding_) return;
    do_restore();
  } catch (...) {
    log_fault("On_Restore");
  }
}

// Turns failed rows back to pending and then runs like Start. A row that failed at its valve
// settings goes through all its ticked parts again, because start_row sets the step back to
// store_start.
void restore_engine::on_retry() noexcept {
  try {
    if (outstanding_) return;
    const std::size_t count = view_.row_count();
    for (std::size_t row = 0; row < count; ++row) {
      try {
        if (view_.state(row) == failed_icon) view_.set_state(row, pending_icon);
      } catch (...) {
        log_fault("Clean_Errors");
      }
    }
    do_restore();
  } catch (...) {
    log_fault("On_Retry");
  }
}

// Nothing escapes from here, so advance can call it for the next row without the caller seeing
// that row's errors. A use_error is shown as an operation in progress and is not logged as a
// fault; anything else is logged and the buttons are brought back.
void restore_engine::do_restore() noexcept {
  try {
    start_row();
  } catch (const errors::use_error&) {
    try {
      view_.set_action("Operation in progress");
      view_.show_start(true);
      view_.show_retry(true);
    } catch (...) {
      log_fault("Do_Restore");
    }
  } catch (...) {
    log_fault("Do_Restore");
    recover();
  }
}

void restore_engine::recover() noexcept {
  // A run that failed with no request outstanding would otherwise leave only Cancel.
  if (outstanding_) return;
  try {
    view_.show_start(true);
    view_.show_retry(true);
    view_.set_buttons_sensitive(true);
  } catch (...) {
    log_fault("Do_Restore");
  }
}

// Scans from the top for every row, so a row made pending during a run is still picked up. With no
// pending row left, no record for the source or no part ticked, the run ends with the summary.
void restore_engine::start_row() {
  view_.show_warning(false);
  view_.show_error(false);
  current_.reset();
  const std::size_t count = view_.row_count();
  for (std::size_t row = 0; row < count; ++row) {
    try {
      if (view_.state(row) == pending_icon) {
        current_ = row;
        break;
      }
    } catch (...) {
      log_fault("Find_Next");
    }
  }
  const auto finish = [this] {
    view_.set_action(summary());
    view_.show_start(true);
    view_.show_retry(true);
  };
  if (!current_) {
    finish();
    return;
  }
  const auto from = source_address(view_.source(*current_));
  to_ = view_.address(*current_);
  source_ = 0;
  if (from) {
    from_ = *from;
    // The record the row chose, so that the record shown is the one restored even when two
    // saved records carry the same address.
    const std::size_t chosen = view_.record_index(*current_);
    // Record indices count from 1, with 0 for no choice. The address is compared as well, so an
    // index that does not fit the row's source text is not used; the search by address then
    // decides, and the last match wins.
    if (chosen > 0 && chosen <= parameters_.size() &&
        parameters_[chosen - 1]->parameters.address == from_) {
      source_ = chosen;
    } else {
      for (std::size_t index = 1; index <= parameters_.size(); ++index) {
        if (parameters_[index - 1]->parameters.address == from_) source_ = index;
      }
    }
  }
  if (source_ > 0 &&
      (view_.schedule_ticked() || view_.parameters_ticked() || view_.valve_ticked())) {
    view_.show_start(false);
    view_.show_retry(false);
    status_ = vmr_io::store_mode::store_start;
    // Makes the first pass of advance take store_start as it stands; without it the step would be
    // moved on before it was looked at.
    repeat_ = true;
    rejected_ = false;
    advance();
  } else {
    finish();
  }
}

// With two rows restored, one failed and one pending with a source, this gives "Finished: 2 of 4
// thermostats restored".
std::string restore_engine::summary() {
  // Restored rows have given up their source; failed ones and those still waiting keep it.
  std::size_t restored = 0;
  std::size_t wanted = 0;
  const std::size_t count = view_.row_count();
  for (std::size_t row = 0; row < count; ++row) {
    const std::string state = view_.state(row);
    if (state == restored_icon) {
      ++restored;
      ++wanted;
    } else if (state == failed_icon || (state == pending_icon && view_.source(row) != ignore)) {
      ++wanted;
    }
  }
  return "Finished: " + std::to_string(restored) + " of " + std::to_string(wanted) +
         (wanted == 1 ? " thermostat" : " thermostats") + " restored";
}

void restore_engine::device_lost() {
  view_.show_error(true);
  view_.show_start(true);
  view_.show_retry(true);
  view_.set_action("Failed to restore some of the configurations " +
                   vmr_trace::image(std::chrono::system_clock::now(), false));
}

// Sends at most one request and returns; finished calls it again for the next part. The row is
// looked up by address each time, since its number may have changed while the radio was busy.
void restore_engine::advance() {
  const auto row = view_.find(to_);
  if (!row) {
    device_lost();
    return;
  }
  // The gateway answered with an error for this row, so its remaining parts are not sent and the
  // run stops here.
  if (rejected_) {
    view_.set_state(*row, failed_icon);
    return;
  }
  bool connected = false;
  try {
    connected = io_.connected(cube_);
  } catch (...) {
    log_fault("Finished");  // no worker, no gateway: taken as not connected
  }
  if (!connected) {
    // Nothing can be sent: the row stays pending and the user may start again once the
    // gateway is back, instead of a run that waits for an answer that never comes.
    device_lost();
    throw errors::status_error("Cube " + address_image(cube_) + " is not connected");
  }
  for (;;) {
    if (repeat_) {
      repeat_ = false;
    } else {
      // Moves to the next ticked part. The ticks are read at each step, so a box changed during a
      // run counts from the following step on.
      status_ = vmr_io::next(status_, view_.schedule_ticked(), view_.parameters_ticked(),
                             view_.valve_ticked(), &vmr_io::never);
    }
    const std::string pair = address_image(from_) + " into " + address_image(to_);
    switch (status_) {
      // The start step sends nothing; continue goes round the for loop, not just out of the
      // switch, to fetch the first ticked part.
      case vmr_io::store_mode::store_start: continue;
      case vmr_io::store_mode::store_schedule:
        view_.set_action("Restoring schedule of " + pair);
        break;
      case vmr_io::store_mode::store_parameters:
        view_.set_action("Restoring parameters of " + pair);
        break;
      case vmr_io::store_mode::store_valve:
        view_.set_action("Restoring valve settings of " + pair);
        break;
      case vmr_io::store_mode::store_stop:
        view_.set_source(*row, "-");
        view_.set_saved_name(*row, "");
        view_.set_state(*row, restored_icon);
        // Starts on the next pending row. Each row sends at least one request before it reaches
        // this point, as start_row requires a ticked part.
        do_restore();
        return;
    }
    break;
  }
  view_.show_error(false);
  view_.show_start(false);
  view_.show_retry(false);
  // Raised before the call, so that an answer arriving during it finds the flag set and can lower
  // it again.
  set_outstanding(true);
  try {
    io_.store(cube_, to_, parameters_[source_ - 1]->parameters, status_, this);
  } catch (...) {
    // No request went out, so no answer will lower the flag. Left up, it would block Start, Retry
    // and recover.
    set_outstanding(false);
    throw;
  }
}

void restore_engine::finished() {
  try {
    set_outstanding(false);
    advance();
  } catch (...) {
    log_fault("Finished");
    recover();
  }
}

void restore_engine::canceled() { canceled_by(vmr_io::cancel_cause::timed_out, {}); }

// Marks the row as failed and does not go on to the next one. The other pending rows wait for
// Start or Retry. The text names the step from status_, for example "while storing thermostat
// schedule".
void restore_engine::canceled_by(vmr_io::cancel_cause cause, std::string_view reason) {
  try {
    set_outstanding(false);
    if (const auto row = view_.find(to_)) view_.set_state(*row, failed_icon);
    view_.show_error(true);
    view_.show_start(true);
    view_.show_retry(true);
    std::string text = vmr_io::cancel_text(cause) + " while " + std::string(step_text(status_));
    if (!reason.empty()) text += ". " + std::string(reason);
    view_.set_action(text);
  } catch (...) {
    log_fault("Canceled");
  }
}

GObject* restore_engine::get_object() { return view_.object(); }

int restore_engine::on_a_response(vmr_io::rf_address, const vmr_io::devices_maps&,
                                  const vmr_io::rooms_maps&, int expected) {
  return expected > 0 ? expected - 1 : expected;
}

int restore_engine::on_s_response(vmr_io::cube_client&, bool error, vmr_io::ratio duty,
                                  int slots, int expected) {
  return on_status(error, duty, slots, expected);
}

// An error is remembered in rejected_ until the next row starts, and advance acts on it once the
// request has finished. The result is the number of answers still expected, which does not go
// below zero.
int restore_engine::on_status(bool error, vmr_io::ratio duty, int slots, int expected) noexcept {
  try {
    rejected_ = rejected_ || error;
    // Has its own handler so that a missing log entry does not keep the duty warning and the error
    // sign from being updated.
    try {
      view_.log_status(cube_, error, duty, slots);
    } catch (const errors::status_error&) {
      // The gateway's facts are not in the log yet: nothing to record against.
    }
    view_.show_warning(duty.count() > duty_warning_count);
    if (error) {
      view_.show_error(true);
      view_.show_start(true);
    }
  } catch (...) {
    log_fault("On_S_Response");
  }
  return expected > 0 ? expected - 1 : expected;
}

}  // namespace vmr_restore

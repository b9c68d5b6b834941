/*
 * Compares configuration updates, turns the client's callbacks into trace lines and hands out the
 * stored status. The callbacks that report something build a text and pass it to trace, which adds
 * the client's name and sends it to the listener's factory. The getters for serial number, version
 * and clock difference throw a status error until ready() contains got_h; the two strings are then
 * read under status_lock_, the other values through load().
 */
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"

#include <cstdlib>

#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"
#include "textora.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// Only the fields that matter for the kind are compared, so a serial number that differs does not
// make two device_parameters_update values unequal.
bool operator==(const update_data& left, const update_data& right) {
  if (left.kind_of != right.kind_of) return false;
  switch (left.kind_of) {
    case update_type::detached_device_update:
    case update_type::device_discovery_update:
      return left.device == right.device && left.address == right.address &&
             left.serial_no == right.serial_no;
    case update_type::device_parameters_update:
      return left.device == right.device && left.address == right.address;
    case update_type::ntp_servers_list_update: {
      const auto& a = left.ntp_servers_list;
      const auto& b = right.ntp_servers_list;
      if (a.get_size() != b.get_size()) return false;
      // Positions start at 1 and the order counts: the same servers listed in another order
      // compare unequal.
      for (std::int32_t i = 1; i <= a.get_size(); ++i) {
        if (a.get(containers::position{i}) != b.get(containers::position{i})) return false;
      }
      return true;
    }
    // The remaining kinds are equal as soon as the kinds match; no other field is looked at.
    default:
      return true;
  }
}

elv_max_cube_client::elv_max_cube_client(sockets::server::connections_server& listener,
                                         std::size_t line_length,
                                         sockets::server::buffer_length input_size,
                                         sockets::server::buffer_length output_size,
                                         std::size_t secondary_size)
    : state_machine(input_size, output_size),
      listener_(listener),
      secondary_(secondary_size),
      line_(line_length, '\r') {}

elv_max_cube_client::~elv_max_cube_client() noexcept(false) = default;

void elv_max_cube_client::enumerate_members(initialization_stream& stream) {
  state_machine::enumerate_members(stream);
  // The base class lists its members first, then line_, built with '\r' as its second argument,
  // and lf_ directly after it; keep this order in step with the layout of the input.
  enumerate_items(stream, line_, lf_);
}

// --- callbacks ---------------------------------------------------------------------------

void elv_max_cube_client::configuration_updated(const update_data& update) {
  // Kinds without a case of their own leave no trace. An empty server list leaves none either,
  // since the loop does not run.
  switch (update.kind_of) {
    case update_type::device_discovery_update:
      trace("Device found: " + image(update.device) + " " + image(update.address) + " S/N " +
            printable(to_string(update.serial_no)));
      break;
    case update_type::end_discovery_update:
      trace("Device discovery finished");
      break;
    case update_type::ntp_servers_list_update: {
      const auto& list = update.ntp_servers_list;
      const std::int32_t size = list.get_size();
      for (std::int32_t i = 1; i <= size; ++i) {
        trace("NTP server " + textora::integers::image(i) + "/" + textora::integers::image(size) +
              ": " + printable(list.get(containers::position{i})));
      }
      break;
    }
    default:
      break;
  }
}

void elv_max_cube_client::data_received(const device_data& data) {
  trace(image(data));
}

// The flags add to the text only when something is wrong, so initialized is reported when false:
// error set and initialized false end the line with ", error, uninitialized".
void elv_max_cube_client::faulty_device_received(rf_address address, std::size_t length, bool error,
                                                 bool initialized, bool orphaned) {
  std::string text = "Faulty device " + image(address) + ", data length " +
                     textora::integers64::image(static_cast<std::int64_t>(length));
  if (error) text += ", error";
  if (!initialized) text += ", uninitialized";
  if (orphaned) text += ", orphaned";
  trace(text);
}

void elv_max_cube_client::handshake_received() {}

// With error set, a duty of 12 percent and 40 slots this gives "Rejected, 12%, 40 free"; without
// error the text starts at the number.
void elv_max_cube_client::status_received(bool error, ratio duty, int slots) {
  std::string text = error ? "Rejected, " : "";
  text += textora::integers::image(percent(duty));
  text += "%, ";
  text += textora::integers::image(slots);
  text += " free";
  trace(text);
}

void elv_max_cube_client::trace(std::string_view message) {
  auto& factory = listener_.get_factory();
  std::string text = factory.get_client_name(*this);
  text += ' ';
  text += message;
  factory.trace(text);
}

// --- status getters ------------------------------------------------------------------------

ratio elv_max_cube_client::get_duty() const {
  return ratio::from_count(duty_.load());
}

bool elv_max_cube_client::get_error() const {
  return error_.load();
}

// With unchecked set the got_h test is skipped and the caller gets whatever address_ holds at that
// moment, even before an address is known.
rf_address elv_max_cube_client::get_rf_address(bool unchecked) const {
  if (!unchecked && !ready().has(got_h)) {
    throw errors::status_error("No radio frequency address known");
  }
  return rf_address(address_.load());
}

std::string elv_max_cube_client::get_serial_no() const {
  if (!ready().has(got_h)) throw errors::status_error("No serial number known");
  // The returned string is built before the guard is released, so the caller's copy cannot mix
  // with an update made under the same lock.
  std::lock_guard guard(status_lock_);
  return textora::trim(serial_no_);
}

std::string elv_max_cube_client::get_version() const {
  if (!ready().has(got_h)) throw errors::status_error("No version known");
  std::lock_guard guard(status_lock_);
  return textora::trim(version_);
}

duration elv_max_cube_client::get_clock_difference() const {
  if (!ready().has(got_h)) throw errors::status_error("No clock difference known");
  return duration(clock_diff_.load());
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client

// The device list reply (L): the live status of every device, one block per device. Each
// known device's status goes into its `last` record under the configuration lock, taken
// once per block and released before the callbacks, which get a copy.
//
// The positions kept for the trace of a failed block are 1-based, as the trace shows them.
#include <chrono>
#include <optional>
#include <span>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"
#include "sockets/server.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// Every block carries its address (offsets 1 .. 3), an unused octet and flags 1 (offset 5).
constexpr unsigned common_length = 5;

std::string octets_image(std::string_view data, std::int64_t from, std::int64_t to) {
  // Positions from .. to − 1, 1-based.
  if (to <= from) return {};
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.data()) + (from - 1);
  return sockets::server::image(
      std::span<const std::uint8_t>(first, static_cast<std::size_t>(to - from)), false);
}

// The minimum length octet of a kind's block and the words of its failure message.
struct kind_rule {
  unsigned minimum;
  const char* word;
};

std::optional<kind_rule> rule_of(device_type kind) {
  switch (kind) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
      return kind_rule{11, "radiator thermostat "};
    case device_type::wall_thermostat:
      return kind_rule{12, "wall thermostat "};
    case device_type::shutter_contact:
      return kind_rule{6, "shutter contact "};
    case device_type::eco_button:
      return kind_rule{6, "eco button "};
    default:
      return std::nullopt;
  }
}

void set_flags2(device_data& last, unsigned flags) {
  last.battery_low = (flags & 0x80) != 0;
  last.link_error = (flags & 0x40) != 0;
  last.panel_locked = (flags & 0x20) != 0;
  last.gateway_known = (flags & 0x10) != 0;
  last.dst = (flags & 0x08) != 0;
  last.mode = static_cast<operating_mode>(flags & 0x03);
}

// A value no device sends, which spoils this one block while the blocks around it stay
// sound: the block's own fault, found before anything of `last` changes. Empty when the
// block is sound.
std::string record_fault(device_type kind, std::string_view block, rf_address address) {
  if (is_radiator(kind) && block.size() > 7) {
    const unsigned valve = static_cast<unsigned char>(block[7]);
    if (valve > 100) {
      return "Invalid L-response, " + image(address) + " valve position " +
             textora::integers::image(static_cast<std::int32_t>(valve)) + "% above 100%";
    }
  }
  return {};
}

// The reported set point is what is shown: it is what the thermostat has. While the command
// that recorded a set point is still unanswered (its answer's place is beyond the `answered`
// answers in so far) this reply was asked for before that command ran, so the recorded set
// point stays as the one a step that follows builds on; its answer shows it (get_s). A reply
// asked for after an automatic line without a set point tells the one its program gave.
void take_set_point(device_descriptor& device, thermostat_data& thermostat,
                    centigrade reported, std::int64_t answered) {
  thermostat.set_temperature = reported;
  if (device.follows_program && device.program_answer <= answered) device.follows_program = false;
  if (device.set_point_answer > answered) return;
  thermostat.new_temperature = reported;
}

// Decodes the kind-specific part of one block (`block` starts at the length octet and holds
// length + 1 octets) into `last`. Nothing is changed when the block is too short.
void decode_status(device_descriptor& device, std::string_view block, rf_address address,
                   bool error, bool initialized, std::int64_t answered) {
  const device_type kind = device.kind_of();
  const unsigned length = static_cast<unsigned char>(block[0]);
  auto octet = [&](std::size_t offset) { return static_cast<unsigned char>(block[offset]); };
  if (const auto rule = rule_of(kind); rule && length < rule->minimum) {
    throw errors::data_error(
        std::string("Invalid L-response, wrong ") + rule->word + image(address) + " data length " +
        textora::integers::image(static_cast<std::int32_t>(length)) + ", expected at least " +
        textora::integers::image(static_cast<std::int32_t>(rule->minimum)));
  }
  auto& last = device.last;
  if (is_radiator(kind)) {
    const ratio valve(octet(7) / 100.0);  // at most 100 %: record_fault has checked it
    set_flags2(last, octet(6));
    last.radiator().valve_position = valve;
    auto& thermostat = last.thermostat();
    take_set_point(device, thermostat, centigrade::from_tenths(octet(8) * 5L), answered);
    thermostat.temperature = no_temperature;
    // A reading is the whole 9-bit value: 25.6 degrees is 256 tenths, whose low octet is 0.
    const long tenths = (octet(9) & 1) * 256L + octet(10);
    if ((last.mode == operating_mode::automatic || last.mode == operating_mode::manual) &&
        tenths != 0) {
      thermostat.temperature = centigrade::from_tenths(tenths);
      last.radiator().latest_temperature = thermostat.temperature;
      last.radiator().received_at = std::chrono::system_clock::now();
    }
  } else if (kind == device_type::wall_thermostat) {
    set_flags2(last, octet(6));
    auto& thermostat = last.thermostat();
    take_set_point(device, thermostat, centigrade::from_tenths((octet(8) & 0x3F) * 5L), answered);
    thermostat.temperature = centigrade::from_tenths((octet(8) / 128) * 256L + octet(12));
  } else if (kind == device_type::shutter_contact) {
    set_flags2(last, octet(6));
    last.set_open((octet(6) & 0x02) != 0);
  } else if (kind == device_type::eco_button) {
    set_flags2(last, octet(6));
  }
  last.address = address;
  last.error = error;
  last.initialized = initialized;
  device.init |= have_data;
}

}  // namespace

void elv_max_cube_client::get_l(std::string_view line) {
  const std::string data = from_reply_base64(line);
  const auto last_position = static_cast<std::int64_t>(data.size());
  std::int64_t pointer = 1;
  std::int64_t length = 0;
  std::int64_t next = 1;
  // The trace line of a failure in the current block: where it lies among the octets.
  const auto failure_text = [&](std::string_view message) {
    const std::int64_t start = next - length - 1;
    std::string text = "Error parsing L-response ";
    if (1 <= start && start <= last_position + 1 && 1 <= pointer && pointer <= last_position + 1 &&
        1 <= next && next <= last_position + 1) {
      text += octets_image(data, 1, start) + " [ " + octets_image(data, start, pointer) + " | " +
              octets_image(data, pointer, next) + " ] " +
              octets_image(data, next, last_position + 1);
    } else {
      text += octets_image(data, 1, last_position + 1) +
              " Pointer=" + textora::integers64::image(pointer) +
              " Length=" + textora::integers64::image(length) +
              " Next=" + textora::integers64::image(next);
    }
    return text + " (" + printable(message) + ")";
  };
  try {
    while (pointer <= last_position) {
      length = static_cast<unsigned char>(data[static_cast<std::size_t>(pointer - 1)]);
      ++pointer;
      if (pointer + length - 1 > last_position) {
        throw errors::data_error("Invalid L-response, wrong data length");
      }
      next = pointer + length;
      // A block too short for its address and flags would borrow the next block's octets.
      if (length < common_length) throw errors::data_error("Invalid L-response, wrong data length");
      const std::string_view block = std::string_view(data).substr(
          static_cast<std::size_t>(pointer - 2), static_cast<std::size_t>(length + 1));
      std::size_t at = 1;
      const rf_address address = get_address(block, at);
      const unsigned flags1 = static_cast<unsigned char>(block[5]);
      const bool error = (flags1 & 0x08) != 0;
      const bool initialized = (flags1 & 0x02) != 0;

      std::optional<device_data> copy;
      bool known = false;
      std::string fault;
      {
        topology_holder holder(*this);
        pointer += 5;
        const std::int32_t index = get_device_unchecked_unsafe(address);
        if (index > 0) {
          known = true;
          const auto device = topology.self->devices.get(containers::position{index});
          fault = record_fault(device->kind_of(), block, address);
          if (fault.empty()) {
            decode_status(*device, block, address, error, initialized, answers_in_.load());
            const device_type kind = device->kind_of();
            if (kind >= device_type::radiator_thermostat && kind <= device_type::eco_button) {
              copy.emplace(device->last);
            }
          }
        }
      }
      if (!fault.empty()) {
        // The framing holds: this device's status alone is lost, the others are decoded.
        trace(failure_text(fault));
      } else if (!known) {
        faulty_device_received(address, static_cast<std::size_t>(length), error, initialized, true);
      } else if (copy) {
        data_received(*copy);
      }
      pointer = next;
    }
  } catch (const std::exception& failure) {
    trace(failure_text(failure.what()));
    if (dynamic_cast<const errors::end_error*>(&failure) != nullptr) return;
    throw;
  }
  add_ready(got_l);
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client

// The JSON object of a device's state and the value texts shared with the state topics.
#include <array>
#include <cstdint>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_mqtt_server.hpp"

namespace vmr_mqtt_server {

namespace {

using elv::device_type;

const char* boolean(bool value) { return value ? "true" : "false"; }

// The device's kind as the gateway client's images name it; the state says just "unknown".
std::string type_word(device_type kind) {
  return kind == device_type::unknown ? "unknown" : image(kind);
}

// The length of the well-formed UTF-8 sequence at `text[at]`, or 0 when it is malformed;
// `seen` then counts the octets that belong to the malformed part (the lead and the
// continuation octets that were still acceptable), so that each malformed part becomes one
// replacement character, as common decoders do.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& seen) {
  // The octets are compared as unsigned numbers; where char is signed, a lead such as 0xC2 would
  // be negative and miss its range.
  const auto octet = [&](std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
  };
  const std::uint8_t lead = octet(at);
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would exceed U+10FFFF.
  // Like a stray continuation octet, they fall to the last branch and are malformed on their own.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrower bounds apply to the second octet alone. They exclude overlong forms after 0xE0
    // and 0xF0, surrogates after 0xED and values beyond U+10FFFF after 0xF4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    seen = 1;
    return 0;
  }
  for (std::size_t index = 1; index < length; ++index) {
    if (at + index >= text.size()) {
      seen = index;
      return 0;
    }
    const std::uint8_t next = octet(at + index);
    const std::uint8_t first = index == 1 ? low : 0x80;
    const std::uint8_t last = index == 1 ? high : 0xBF;
    if (next < first || next > last) {
      // The offending octet is not counted, as it may begin a character of its own: E2 82 41 gives
      // 2, so one replacement character is written and the "A" survives.
      seen = index;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string json_string(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    const auto octet = static_cast<std::uint8_t>(text[at]);
    if (octet < 0x80) {
      if (octet == '"' || octet == '\\') {
        result += '\\';
        result += static_cast<char>(octet);
      } else if (octet < 0x20) {
        result += "\\u00";
        result += digits[octet >> 4];
        result += digits[octet & 0xF];
      } else {
        result += static_cast<char>(octet);
      }
      ++at;
      continue;
    }
    std::size_t seen = 0;
    const std::size_t length = sequence_length(text, at, seen);
    if (length == 0) {
      result += "\xEF\xBF\xBD";  // U+FFFD
      // `seen` is at least 1 whenever the length is 0, which guarantees that the loop advances.
      at += seen;
    } else {
      result.append(text.substr(at, length));
      at += length;
    }
  }
  result += '"';
  return result;
}

std::string image(elv::operating_mode mode) {
  switch (mode) {
    case elv::operating_mode::automatic:
      return "automatic";
    case elv::operating_mode::manual:
      return "manual";
    case elv::operating_mode::vacation:
      return "vacation";
    case elv::operating_mode::boost:
      return "boost";
  }
  // Reached only for a value outside the enumeration, which is reported as automatic.
  return "automatic";
}

std::string temperature_image(centigrade value) {
  if (value.tenths() == 0) return "0";
  return elv::image(value);
}

int valve_percentage(ratio value) {
  // In single precision, as the gateway's own tools compute it.
  const float percent = static_cast<float>(value.count()) / 1024.0F * 100.0F;
  // The cast cuts off the fraction, so adding one half rounds: 128 of 1024 is 12.5 percent and
  // gives 13, while 5 of 1024 is 0.49 and gives 0.
  return static_cast<int>(percent + 0.5F);
}

std::string duty_image(ratio duty) {
  // Hundredths of count / 1024, rounded half up: exact in integers.
  const unsigned hundredths = (static_cast<unsigned>(duty.count()) * 25U + 128U) / 256U;
  if (hundredths == 0) return "0";
  std::string result = std::to_string(hundredths / 100);
  result += '.';
  result += static_cast<char>('0' + hundredths / 10 % 10);
  result += static_cast<char>('0' + hundredths % 10);
  return result;
}

std::string encode(const elv::device_data& data, std::string_view serial_no,
                   std::string_view name, centigrade offset) {
  // The address always comes first, so every later member can bring its own leading comma,
  // whichever of the optional ones follow.
  std::string text = "{ \"address\":";
  text += std::to_string(data.address.value());
  const std::array<std::pair<const char*, bool>, 7> flags{{
      {", \"error\":", data.error},
      {", \"initialized\":", data.initialized},
      {", \"battery_low\":", data.battery_low},
      {", \"link_error\":", data.link_error},
      {", \"panel_locked\":", data.panel_locked},
      {", \"gateway_known\":", data.gateway_known},
      {", \"summer_time\":", data.dst},
  }};
  for (const auto& [key, value] : flags) {
    text += key;
    text += boolean(value);
  }
  text += ", \"mode\":\"";
  text += image(data.mode);
  text += "\", \"type\":\"";
  text += type_word(data.kind_of());
  text += '"';
  // The kind decides which members appear and which accessors are called: open() for a shutter
  // contact, thermostat() for thermostats and radiator() only for those that are radiators. A kind
  // that is none of these keeps just the common members.
  const device_type kind = data.kind_of();
  if (kind == device_type::shutter_contact) {
    text += ", \"open\":";
    text += boolean(data.open());
  }
  if (elv::is_thermostat(kind)) {
    const elv::thermostat_data& thermostat = data.thermostat();
    text += ", \"set_temperature\":" + temperature_image(thermostat.set_temperature);
    text += ", \"new_temperature\":" + temperature_image(thermostat.new_temperature);
    if (elv::is_radiator(kind)) {
      const elv::radiator_data& radiator = data.radiator();
      text += ", \"valve\":" + std::to_string(valve_percentage(radiator.valve_position));
      // A radiator's current measurement takes precedence over the latest one kept. When neither
      // is known the member is left out, so readers must not expect it for every radiator.
      if (thermostat.temperature != elv::no_temperature) {
        text += ", \"temperature\":" + temperature_image(thermostat.temperature);
      } else if (radiator.latest_temperature != elv::no_temperature) {
        text += ", \"temperature\":" + temperature_image(radiator.latest_temperature);
      }
    } else {
      text += ", \"temperature\":" + temperature_image(thermostat.temperature);
    }
    text += ", \"offset\":" + temperature_image(offset);
  }
  // The serial number and the name are handed in as free text and therefore pass through
  // json_string, which adds the quotes as well.
  text += ", \"serial_no\":" + json_string(serial_no);
  text += ", \"name\":" + json_string(name);
  text += " }";
  return text;
}

}  // namespace vmr_mqtt_server

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "textora.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

// Seconds rounded to the nearest whole second, halves away from zero.
std::int64_t rounded_seconds(duration time) {
  const auto ns = time.count();
  const std::int64_t half = 500'000'000;
  return ns < 0 ? -((-ns + half) / 1'000'000'000) : (ns + half) / 1'000'000'000;
}

}  // namespace

std::string image(rf_address value) {
  std::string result(6, '0');
  std::uint32_t rest = value.value();
  for (std::size_t i = result.size(); i-- > 0; rest /= 16) result[i] = hex_digits[rest % 16];
  return result;
}

std::string image(centigrade value) {
  const int tenths = value.tenths();
  const int magnitude = std::abs(tenths);
  std::string result = tenths < 0 ? "-" : "";
  result += textora::integers::image(magnitude / 10);
  result += '.';
  result += static_cast<char>('0' + magnitude % 10);
  return result;
}

std::string image(device_type kind_of) {
  switch (kind_of) {
    case device_type::cube:
      return "cube";
    case device_type::radiator_thermostat:
      return "radiator thermostat";
    case device_type::radiator_thermostat_plus:
      return "radiator thermostat plus";
    case device_type::wall_thermostat:
      return "wall thermostat";
    case device_type::shutter_contact:
      return "shutter contact";
    case device_type::eco_button:
      return "eco button";
    case device_type::unknown:
      break;
  }
  return "unknown device";
}

std::string image(week_day day, bool short_) {
  static constexpr std::string_view long_names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
  static constexpr std::string_view short_names[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
  const auto index = static_cast<std::size_t>(day);
  if (index >= 7) throw errors::constraint_error("Invalid week day");
  return std::string(short_ ? short_names[index] : long_names[index]);
}

std::string image(const week_time& time, bool short_) {
  return image(time.day, short_) + " " + minutes(time.time);
}

std::string minutes(duration time) {
  const std::int64_t seconds = rounded_seconds(time);
  const std::int64_t total_minutes = seconds / 60;
  std::string result = image2(static_cast<int>(total_minutes / 60));
  result += ':';
  result += image2(static_cast<int>(total_minutes % 60));
  return result;
}

std::string image(const device_data& data) {
  std::string text = image(data.kind_of()) + " " + image(data.address);
  if (data.has_thermostat()) {
    static constexpr std::string_view modes[] = {", automatic", ", manual", ", vacation",
                                                 ", boost"};
    text += modes[static_cast<std::size_t>(data.mode) & 3];
  }
  if (data.error) text += ", error";
  if (data.initialized) text += ", initialized";
  const device_type kind = data.kind_of();
  if (kind == device_type::shutter_contact) {
    text += data.open() ? ", open" : ", closed";
  } else if (is_radiator(kind)) {
    const auto& thermostat = data.thermostat();
    text += ", valve ";
    text += textora::integers::image(percent(data.radiator().valve_position));
    text += "%, ";
    if (thermostat.temperature == no_temperature) {
      text += "no temperature, ";
    } else {
      text += image(thermostat.temperature) + ", ";
    }
    text += image(thermostat.set_temperature) + " -> " + image(thermostat.new_temperature);
  } else if (kind == device_type::wall_thermostat) {
    const auto& thermostat = data.thermostat();
    text += ", " + image(thermostat.temperature) + ", " + image(thermostat.set_temperature) +
            " -> " + image(thermostat.new_temperature);
  }
  if (kind != device_type::cube && kind != device_type::unknown) {
    text += data.panel_locked ? ", panel locked" : ", panel unlocked";
    if (data.battery_low) text += ", low battery";
    if (data.link_error) text += ", link error";
    text += data.dst ? ", summer time" : ", winter time";
  }
  return text;
}

std::string dump(std::string_view value) {
  std::string result;
  result.reserve(value.size() * 3);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto octet = static_cast<unsigned char>(value[i]);
    if (i > 0) result += ' ';
    result += hex_digits[octet / 16];
    result += hex_digits[octet % 16];
  }
  return result;
}

std::string image2(int value) {
  char buffer[2];
  std::size_t pointer = 0;
  if (value < 0) throw errors::layout_error();
  textora::integers::put(buffer, pointer, value, 10, false, 2, textora::alignment::right, '0');
  return {buffer, 2};
}

int percent(ratio value) {
  // count × 100 / 1024, rounded to nearest with halves up (counts are never negative).
  return (value.count() * 100 + ratio::one / 2) / ratio::one;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client

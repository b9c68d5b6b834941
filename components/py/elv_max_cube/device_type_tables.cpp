#include "py/elv_max_cube/device_type_tables.hpp"

namespace py::elv_max_cube {

namespace {

bool is_ascii_letter_or_digit(char octet) {
  return (octet >= '0' && octet <= '9') || (octet >= 'A' && octet <= 'Z') ||
         (octet >= 'a' && octet <= 'z');
}

device_type_tables::dictionary make_device_types() {
  device_type_tables::dictionary result;
  result.add("cube", device_type::cube);
  result.add("eco button", device_type::eco_button);
  result.add("radiator thermostat", device_type::radiator_thermostat);
  result.add("radiator thermostat plus", device_type::radiator_thermostat_plus);
  result.add("shutter contact", device_type::shutter_contact);
  result.add("thermostat", device_type::radiator_thermostat);
  result.add("thermostat plus", device_type::radiator_thermostat_plus);
  result.add("wall thermostat", device_type::wall_thermostat);
  return result;
}

}  // namespace

void check_spelling(std::string_view) {}

bool check_matched(std::string_view source, std::size_t pointer) {
  return !is_ascii_letter_or_digit(source[pointer]);
}

const device_type_tables::dictionary device_types = make_device_types();

}  // namespace py::elv_max_cube

#include "sockets/connection_state_machine/elv_max_cube_client/field_readers.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// Octets left at `pointer`, 0 when it stands at or past the end.
std::size_t remaining(std::string_view text, std::size_t pointer) {
  return pointer < text.size() ? text.size() - pointer : 0;
}

unsigned octet(std::string_view text, std::size_t position) {
  return static_cast<unsigned char>(text[position]);
}

}  // namespace

field_bounds get_field(std::string_view line, std::size_t& pointer) {
  const std::size_t from = pointer < line.size() ? pointer : line.size();
  const std::size_t comma = line.find(',', from);
  if (comma == std::string_view::npos) {
    pointer = line.size();
    return {from, line.size()};
  }
  pointer = comma + 1;
  return {from, comma};
}

void get_comma(std::string_view line, std::size_t& pointer) {
  if (remaining(line, pointer) == 0 || line[pointer] != ',') {
    throw errors::data_error("Invalid response, missing comma (,)");
  }
  ++pointer;
}

rf_address get_address(std::string_view octets, std::size_t& pointer) {
  if (remaining(octets, pointer) < 3) {
    throw errors::data_error("Invalid response, missing device RF address");
  }
  const rf_address result(octet(octets, pointer) * 65536 + octet(octets, pointer + 1) * 256 +
                          octet(octets, pointer + 2));
  pointer += 3;
  return result;
}

device_type get_type(std::string_view octets, std::size_t& pointer) {
  if (remaining(octets, pointer) == 0) {
    throw errors::data_error("Invalid response, missing device type");
  }
  const unsigned value = octet(octets, pointer);
  ++pointer;
  return value <= 5 ? static_cast<device_type>(value) : device_type::unknown;
}

centigrade get_temperature(std::string_view octets, std::size_t& pointer) {
  if (remaining(octets, pointer) == 0) {
    throw errors::data_error("Invalid response, missing temperature");
  }
  // Half degrees are 5 tenths: 255 gives 127.5, within the type's range.
  const auto result = centigrade::from_tenths(static_cast<long>(octet(octets, pointer)) * 5);
  ++pointer;
  return result;
}

duration get_duration(std::string_view octets, std::size_t& pointer) {
  if (remaining(octets, pointer) == 0) {
    throw errors::data_error("Invalid response, missing duration");
  }
  const duration result = std::chrono::seconds(octet(octets, pointer) * 300);
  ++pointer;
  return result;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client

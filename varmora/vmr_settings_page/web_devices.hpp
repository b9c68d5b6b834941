// The device steps the web control handlers share: the thermostat kinds and the lookup of a
// device the request names.
#pragma once

#include <cstdint>
#include <optional>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io.hpp"
#include "vmr_settings_page/web_control.hpp"

namespace vmr_settings_page {

inline bool is_thermostat_kind(vmr_io::elv::device_type kind) {
  using vmr_io::elv::device_type;
  return kind == device_type::radiator_thermostat || kind == device_type::radiator_thermostat_plus ||
         kind == device_type::wall_thermostat;
}

// The gateway a request names; refused when it names none.
inline vmr_io::elv::rf_address required_cube(const std::optional<std::uint32_t>& cube_number) {
  if (!cube_number) throw request_error("No cube RF-Address specified");
  return vmr_io::elv::rf_address(*cube_number);
}

// The worker's data of a device; refused when the worker knows no such gateway or device.
inline vmr_io::elv::device_data find_device(vmr_io::elv::rf_address cube, vmr_io::elv::rf_address device) {
  namespace elv = vmr_io::elv;
  bool absent = false;
  try {
    return vmr_io::get_device_data(cube, device, absent);
  } catch (const errors::end_error&) {
    throw request_error("No cube " + elv::image(cube) + " or device " + elv::image(device) + " found");
  }
}

}  // namespace vmr_settings_page

// The read-only queries of the web control interface: the gateways, the state of a
// gateway's devices and single values of one device.
#include <cmath>
#include <string>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io.hpp"
#include "vmr_mqtt_server.hpp"
#include "vmr_settings_page/listeners.hpp"
#include "vmr_settings_page/web_control.hpp"
#include "vmr_settings_page/web_devices.hpp"

namespace vmr_settings_page {

namespace {

namespace elv = vmr_io::elv;
using web_action = vmr_settings_page::action;

// The system clock may tick finer than a microsecond, and chrono converts to a coarser time point
// only through an explicit cast, which drops the remainder.
textora::calendar::time_value now_value() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// Narrower than is_thermostat_kind: a wall thermostat is left out, so whatever passes here is a
// thermostat kind too, but not the other way round.
bool is_radiator_kind(elv::device_type kind) {
  return kind == elv::device_type::radiator_thermostat || kind == elv::device_type::radiator_thermostat_plus;
}

// The valve position in whole percent, halves away from zero.
int valve_percent(elv::ratio valve) { return static_cast<int>(std::lround(valve.value() * 100.0)); }

std::string flag(bool value) { return value ? "1" : "0"; }

// The CSV row of one device: eighteen fields separated by ";", ending with CR LF.
std::string encode_csv(const elv::device_data& data, std::string_view serial_no, std::string_view name,
                       elv::centigrade offset) {
  const elv::device_type kind = data.kind_of();
  // Indexed by the mode's own number, so the order of the entries matters: vacation, at index 2,
  // is written as "3", and boost, at index 3, as "2". The "& 3" at the lookup keeps the index
  // inside the four entries.
  static const char* const modes[] = {"0", "1", "3", "2"};  // automatic, manual, vacation, boost
  std::string row = std::to_string(static_cast<int>(kind));
  // Writes the separator before its text. The row starts with the bare kind number, and the
  // seventeen calls below make up the eighteen fields, so a value that does not apply must still
  // be written, as "0", or the later columns would shift.
  const auto field = [&](const std::string& text) {
    row += ';';
    row += text;
  };
  field(elv::image(data.address));
  field(flag(data.error));
  field(flag(data.initialized));
  field(flag(data.battery_low));
  field(flag(data.link_error));
  field(flag(data.panel_locked));
  field(flag(data.gateway_known));
  field(flag(data.dst));
  field(modes[static_cast<int>(data.mode) & 3]);
  // Both the kind and the presence of the data are tested before thermostat() is read; a device
  // that fails either test gets "0" in both set point columns.
  const bool thermostat = is_thermostat_kind(kind) && data.has_thermostat();
  field(thermostat ? elv::image(data.thermostat().set_temperature) : "0");
  field(thermostat ? elv::image(data.thermostat().new_temperature) : "0");
  const bool radiator = is_radiator_kind(kind) && data.has_radiator();
  field(radiator ? std::to_string(valve_percent(data.radiator().valve_position)) : "0");
  // A radiator thermostat has two sources for the measured temperature: the thermostat part is
  // preferred, and the radiator part's latest value stands in when the first is no_temperature. If
  // neither has a reading the field is "0".
  if (radiator && thermostat) {
    const elv::centigrade measured = data.thermostat().temperature != elv::no_temperature
                                         ? data.thermostat().temperature
                                         : data.radiator().latest_temperature;
    field(measured != elv::no_temperature ? elv::image(measured) : "0");
  } else if (kind == elv::device_type::wall_thermostat && thermostat) {
    field(elv::image(data.thermostat().temperature));
  } else {
    field("0");
  }
  field(kind == elv::device_type::shutter_contact ? flag(data.open()) : "0");
  field(elv::image(offset));
  field(std::string(serial_no));
  field(std::string(name));
  return row + "\r\n";
}

// The serial number, name and offset of a device, when the worker has its parameters.
struct known_parameters {
  std::string serial_no;
  std::string name;
  // Stays 0.0 for kinds without a thermostat part, for example a shutter contact, so their rows
  // still carry an offset.
  elv::centigrade offset{0.0};
};
// Shared by the whole-gateway list and the single-device query, so both show the same serial
// number, name and offset for a device.
known_parameters known_of(const elv::device_parameters& parameters) {
  known_parameters result;
  result.serial_no = elv::serial_text(parameters.serial_no);
  result.name = parameters.name;
  if (is_thermostat_kind(parameters.kind_of()) && parameters.has_thermostat()) {
    result.offset = parameters.thermostat().offset;
  }
  return result;
}
// An invalid handle becomes nullopt, which the caller turns into a refusal. The values are copied
// into the result while the local handle is still held.
std::optional<known_parameters> parameters_of(elv::rf_address cube, elv::rf_address device) {
  const vmr_io::device_parameters_data_handles found = vmr_io::get_parameters(cube, device);
  if (!found.is_valid()) return std::nullopt;
  return known_of(found->parameters);
}

}  // namespace

// Sends a list either plainly or as a call of the callback. With `quote` the body becomes a JSON
// string argument, so the body a under the callback cb gives cb("a"); without it the body is
// inserted as it stands, which suits a body that is already JSON.
void vmr_http_client::reply_list(std::string_view body, bool quote, bool json,
                                 const std::optional<std::string>& callback, bool get) {
  // This check applies to JSONP replies alone and comes before the first header; when it refuses,
  // nothing is written here.
  if (callback && !command_allowed(get)) return;
  std::string text;
  if (callback) {
    // A quoted list (lines, CSV rows, room names) is written as a JSON string, so that the
    // script stays valid whatever the gateway's names hold.
    text = *callback + "(" + (quote ? vmr_mqtt_server::json_string(body) : std::string(body)) + ");";
  } else {
    text = body;
  }
  send_status_line(200, "OK", "HTTP/1.1");
  send_date(now_value());
  send_server();
  if (callback) {
    do_cors();
    send_content_type("application/json", "UTF-8");
  } else {
    send_content_type(json ? "application/json" : "text/plain", "UTF-8");
  }
  send_body(text, get);
}

// Takes no query and therefore no callback. The addresses are separated by one blank, and with no
// gateways the reply has an empty body.
void vmr_http_client::do_get_cubes(bool get) {
  std::string body;
  for (const elv::rf_address cube : vmr_io::get_cubes_list()) {
    if (!body.empty()) body += ' ';
    body += elv::image(cube);
  }
  send_status_line(200, "OK", "HTTP/1.1");
  send_date(now_value());
  send_content_type("text/plain", "UTF-8");
  send_connection(false);
  send_body(body, get);
}

void vmr_http_client::do_get_cubes_json(std::string_view query, bool get) {
  std::optional<std::string> callback;
  // parse_parameters fails on an empty query, yet a list request without parameters is valid, so
  // the empty case skips the loop.
  if (!query.empty()) {
    parse_parameters(query, [&](parameter kind, std::string_view text, std::size_t& pointer) {
      switch (kind) {
        case parameter::callback_parameter:
          read_callback(text, pointer, callback);
          return;
        case parameter::cube_address_parameter:
          // Addresses get their own messages because refuse_parameter would name them as time
          // parameters.
          throw request_error("Unexpected cube address parameter");
        case parameter::device_address_parameter:
          throw request_error("Unexpected device address parameter");
        default:
          refuse_parameter(kind);
      }
    });
  }
  std::string body = "[";
  for (const elv::rf_address cube : vmr_io::get_cubes_list()) {
    // The opening bracket already makes the size 1, so the comma is left out before the first
    // number.
    if (body.size() > 1) body += ',';
    // JSON gets the address as a decimal number, not as the hexadecimal text of the plain list:
    // 0A1B2C becomes 662316.
    body += std::to_string(cube.value());
  }
  body += ']';
  reply_value(body, true, callback, get);
}

// `kind_number` is an action's number and is cast back below. The query is read completely first,
// then a gateway is required; without a device the first switch answers for the whole gateway,
// with one the second switch answers for that device.
void vmr_http_client::do_get_status(std::string_view query, int kind_number, bool get) {
  const web_action command = static_cast<web_action>(kind_number);
  // These four actions concern the gateway as a whole. A device parameter is refused for them
  // while parsing, so they never reach the second switch.
  const bool gateway_figure = command == web_action::get_duty_action ||
                              command == web_action::get_valve_average_action ||
                              command == web_action::get_valve_max_action ||
                              command == web_action::get_valve_min_action;
  std::optional<std::string> callback;
  std::optional<std::uint32_t> cube_number;
  std::optional<std::uint32_t> device_number;
  parse_parameters(query, [&](parameter kind, std::string_view text, std::size_t& pointer) {
    switch (kind) {
      case parameter::callback_parameter:
        read_callback(text, pointer, callback);
        return;
      case parameter::cube_address_parameter:
        read_cube_address(text, pointer, cube_number);
        return;
      case parameter::device_address_parameter:
        // Tested before the address is read, so this message wins even when the address itself is
        // malformed.
        if (gateway_figure) {
          throw request_error("Device RF-Address is specified in a duty, valve average, min, or max command");
        }
        read_device_address(text, pointer, device_number);
        return;
      default:
        refuse_parameter(kind);
    }
  });
  // Checked after the whole query is parsed, so the gateway may be named before or after the other
  // parameters.
  const elv::rf_address cube = required_cube(cube_number);

  if (!device_number) {
    switch (command) {
      case web_action::get_duty_action: {
        const vmr_io::cube_client_handle client = vmr_io::get_cube(cube);
        // The handle's validity is tested first, since the connection test goes through it.
        if (!client.is_valid() || !client->is_connected()) {
          throw request_error("Cube " + elv::image(cube) + " is not connected");
        }
        // The duty is a fraction and is rounded to whole percent: 0.126 gives 12.6 and is sent as
        // "13%".
        const double duty = std::round(client->get_duty().value() * 100.0);
        reply_value(std::to_string(static_cast<int>(duty)) + "%", true, callback, get);
        return;
      }
      case web_action::get_valve_average_action:
      case web_action::get_valve_max_action:
      case web_action::get_valve_min_action: {
        const vmr_io::valves figures = vmr_io::get_valves(cube);
        const int value = command == web_action::get_valve_average_action ? figures.average
                          : command == web_action::get_valve_max_action   ? figures.max
                                                                          : figures.min;
        reply_value(std::to_string(value) + "%", true, callback, get);
        return;
      }
      case web_action::get_status_action:
      case web_action::get_status_csv_action:
      case web_action::get_status_json_action: {
        const bool csv = command == web_action::get_status_csv_action;
        const bool json = command == web_action::get_status_json_action;
        std::string body = json ? "{\"devices\" : [" : "";
        bool first = true;
        // Counts the entries looked at, skipped ones included: the 256th is still handled and the
        // 257th ends the loop.
        int position = 0;
        for (const vmr_io::device_status& device : vmr_io::get_devices_status(cube)) {
          const elv::device_data& data = device.data;
          // The list ends at the first position without data (or past the 256th).
          if (++position > 256 || (data.kind_of() == elv::device_type::unknown && data.address.value() == 0)) {
            break;
          }
          // An entry lacking both kind and address has already ended the loop, so here just one of
          // the two is missing; such an entry is passed over and the list goes on.
          if (data.kind_of() == elv::device_type::unknown || data.address.value() == 0) continue;
          if (csv || json) {
            // CSV and JSON need the serial number and name, so a device without parameters is left
            // out of the list, whereas a request for that single device is refused. The plain text
            // form does not need them.
            if (!device.parameters) continue;
            const known_parameters known = known_of(*device.parameters);
            if (csv) {
              // No separator is added, because encode_csv ends its row with CR LF.
              body += encode_csv(data, known.serial_no, known.name, known.offset);
            } else {
              if (!first) body += ',';
              body += vmr_mqtt_server::encode(data, known.serial_no, known.name, known.offset);
            }
          } else {
            if (!first) body += "\r\n";
            body += elv::image(data);
          }
          // Reached only for entries that were written, so a skipped first device leaves no stray
          // comma or blank line.
          first = false;
        }
        if (json) body += "]}";
        reply_list(body, !json, json, callback, get);
        return;
      }
      case web_action::get_rooms_list_action:
      case web_action::get_rooms_list_json_action: {
        const bool json = command == web_action::get_rooms_list_json_action;
        vmr_io::device_type_set every{};
        // Selects all device types, so the room list is not narrowed by kind.
        every.fill(true);
        std::string body = json ? "[" : "";
        bool first_room = true;
        for (const auto& [id, room] : vmr_io::get_rooms_list(cube, every)) {
          if (!room.is_valid()) continue;
          if (json) {
            if (!first_room) body += ", ";
            // The name goes through json_string because it is free text; the room id and the
            // device addresses are written as decimal numbers.
            body += "{\"name\": " + vmr_mqtt_server::json_string(room->room) + ", \"id\": " +
                    std::to_string(static_cast<int>(id.value())) + ", \"devices\": [";
            bool first_device = true;
            for (const auto& [address, parameters] : room->list) {
              if (!first_device) body += ", ";
              body += std::to_string(address.value());
              first_device = false;
            }
            body += "]}";
          } else {
            // The addresses come first, a blank after each, then the room: id 2 named Hall ends
            // its line with "#2 - Hall". A room without devices starts directly at the "#".
            for (const auto& [address, parameters] : room->list) body += elv::image(address) + " ";
            body += "#" + std::to_string(static_cast<int>(id.value())) + " - " + room->room + "\r\n";
          }
          first_room = false;
        }
        if (json) body += "]";
        reply_list(body, !json, false, callback, get);
        return;
      }
      default:
        // The remaining actions read a value of one device and cannot be answered for a gateway
        // alone.
        throw request_error("No Device RF-Address specified");
    }
  }

  const elv::rf_address device(*device_number);
  // Refuses an unknown gateway or device before the kind checks below, so those judge real data.
  const elv::device_data data = find_device(cube, device);
  const elv::device_type kind = data.kind_of();
  // Sends the 400 reply itself instead of throwing. It returns void, which lets the cases below
  // leave the method with "return not_thermostat(...)".
  const auto not_thermostat = [&](const char* what) {
    reply_text(400, "Bad request", "Device " + elv::image(device) + what, get);
  };
  switch (command) {
    case web_action::get_status_action:
      reply_value(elv::image(data), true, callback, get);
      return;
    case web_action::get_status_csv_action:
    case web_action::get_status_json_action: {
      const std::optional<known_parameters> known = parameters_of(cube, device);
      if (!known) throw request_error("No parameters of device " + elv::image(device) + " known");
      if (command == web_action::get_status_csv_action) {
        reply_value(encode_csv(data, known->serial_no, known->name, known->offset), true, callback, get);
      } else {
        reply_value(vmr_mqtt_server::encode(data, known->serial_no, known->name, known->offset), false,
                    callback, get);
      }
      return;
    }
    case web_action::get_temperature_action:
      if (!is_thermostat_kind(kind)) return not_thermostat(" is not a thermostat");
      // A missing reading is told in words here, while the CSV row writes "0" for a radiator
      // thermostat without one.
      reply_value(data.thermostat().temperature == elv::no_temperature
                      ? std::string("no temperature")
                      : elv::image(data.thermostat().temperature),
                  true, callback, get);
      return;
    case web_action::get_set_temperature_action:
      if (!is_thermostat_kind(kind)) return not_thermostat(" is not a thermostat");
      reply_value(elv::image(data.thermostat().set_temperature), true, callback, get);
      return;
    case web_action::get_thermostat_mode_action: {
      if (!is_thermostat_kind(kind)) return not_thermostat(" is not a thermostat");
      // Follows the mode's numbering directly, so index 2 is vacation and 3 is boost; the CSV
      // digits swap these two.
      static const char* const words[] = {"automatic", "manual", "vacation", "boost"};
      reply_value(words[static_cast<int>(data.mode) & 3], true, callback, get);
      return;
    }
    case web_action::get_battery_action:
      reply_value(data.battery_low ? "low" : "high", true, callback, get);
      return;
    case web_action::get_link_action:
      reply_value(data.link_error ? "error" : "ok", true, callback, get);
      return;
    case web_action::get_summer_time_action:
      reply_value(data.dst ? "yes" : "no", true, callback, get);
      return;
    case web_action::get_valve_action:
      // The narrower test is needed because a wall thermostat, accepted by the temperature and
      // mode queries, is not a radiator kind and has no valve position to report.
      if (!is_radiator_kind(kind)) return not_thermostat(" is not a radiator thermostat");
      reply_value(std::to_string(valve_percent(data.radiator().valve_position)) + "%", true, callback, get);
      return;
    // Room lists belong to a gateway, but their device parameter passes the parser, so it is
    // refused here, after the device lookup.
    case web_action::get_rooms_list_action:
    case web_action::get_rooms_list_json_action:
      reply_text(400, "Bad request", "Unexpected device address " + elv::image(device), get);
      return;
    default:
      throw request_error("This query is not available yet");
  }
}

}  // namespace vmr_settings_page

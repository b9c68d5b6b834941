// The commands of the web control interface: thermostat modes and the gateway reboot. Each
// validates its whole query, queues its request and answers at once; the outcome goes to
// the trace like that of requests made in the window.
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "sockets/connection_state_machine/elv_max_cube_client/discovery.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_settings_page/listeners.hpp"
#include "vmr_settings_page/web_control.hpp"
#include "vmr_settings_page/web_devices.hpp"

namespace vmr_settings_page {

namespace {

namespace elv = vmr_io::elv;
using web_action = vmr_settings_page::action;
using temperature_mode = vmr_io::set_mode::temperature_mode;

// A decimal number at the pointer (digits, an optional fraction and exponent); the pointer
// moves past it. Missing: no number there; invalid: signed, outside first .. last or not
// finite (a sign is a number given, out of range or malformed, not a missing one).
double read_number(std::string_view query, std::size_t& pointer, double first, double last,
                   const char* missing, const char* invalid) {
  // The view need not end in a zero byte, so the number is bounded by these two pointers and
  // std::from_chars cannot run past the query.
  const char* begin = query.data() + pointer;
  const char* end = query.data() + query.size();
  // std::from_chars would accept a leading minus but not a plus. Testing both here gives them the
  // same answer: `-5` and `+5` are reported as invalid, not as missing.
  if (begin != end && (*begin == '-' || *begin == '+')) throw request_error(invalid);
  // Demanding a digit or a point first also keeps out the words `inf` and `nan`, which
  // std::from_chars would read as numbers. They are reported as missing.
  if (begin == end || !((*begin >= '0' && *begin <= '9') || *begin == '.')) throw request_error(missing);
  double value = 0;
  const auto [stop, failure] = std::from_chars(begin, end, value, std::chars_format::general);
  // A lone `.` passes the test above but holds no digits, so it ends here as a missing number.
  if (failure == std::errc::invalid_argument) throw request_error(missing);
  // An overflowing number such as `1e999` sets result_out_of_range and is refused here. Both
  // limits are themselves allowed: with 0.0 .. 60.0 the value 60 passes and 60.04 does not,
  // because the range is tested before the caller rounds.
  if (failure != std::errc() || !std::isfinite(value) || value < first || value > last) {
    throw request_error(invalid);
  }
  // Moved only on success, to the first character that is not part of the number. In `20.3&cube=1`
  // that is the ampersand, which parse_parameters expects next.
  pointer = static_cast<std::size_t>(stop - query.data());
  return value;
}

// A temperature 0.0 .. 60.0, rounded to the nearest tenth (20.3 sets 20.3).
elv::centigrade read_temperature(std::string_view query, std::size_t& pointer) {
  const double value =
      read_number(query, pointer, 0.0, 60.0, "Missing temperature value", "Invalid temperature value");
  // Rounding instead of truncating matters because most tenths have no exact binary form. 20.3
  // becomes 203 tenths even if the product falls just below 203; 20.25 gives 202.5 and, as
  // std::lround rounds halves away from zero, 203 tenths.
  return elv::centigrade::from_tenths(static_cast<int>(std::lround(value * 10.0)));
}

// Refuses a device of another kind before anything is queued, so the client gets the reason in its
// answer. Callers need the gateway first, since the device is looked up under it.
void check_thermostat(elv::rf_address cube, elv::rf_address device) {
  if (!is_thermostat_kind(find_device(cube, device).kind_of())) {
    throw request_error("Device " + elv::image(device) + " is not a thermostat");
  }
}

// The words a setting command refuses the parameters it does not take with; a command that
// reads a duration itself has no `time`.
struct refusals {
  const char* callback;
  const char* time;
  const char* serial;
};

// The gateway and the device a setting command addresses, as its query names them.
struct setting_target {
  // Empty until the query names a gateway. The optional also lets read_cube_address detect a
  // second `cube=`, so it must not start with a number.
  std::optional<std::uint32_t> cube_number;
  // Empty means that no device was named. Setting a mode takes that as all thermostats of the
  // gateway, while thermostat() refuses it.
  std::optional<std::uint32_t> device_number;

  // Reads an address and refuses a callback, a serial number and (where the command has
  // words for it) a duration; false for the parameters the command reads itself.
  bool read(parameter kind, std::string_view text, std::size_t& pointer, const refusals& refused) {
    // Every case either consumes its value and returns true, throws, or returns false with the
    // pointer untouched, so the command can still read the value from the same place.
    switch (kind) {
      case parameter::callback_parameter:
        throw request_error(refused.callback);
      case parameter::cube_address_parameter:
        read_cube_address(text, pointer, cube_number);
        return true;
      case parameter::device_address_parameter:
        read_device_address(text, pointer, device_number);
        return true;
      case parameter::weeks_parameter:
      case parameter::days_parameter:
      case parameter::hours_parameter:
      case parameter::minutes_parameter:
        // A null text means the command takes durations, so the parameter is handed back. The test
        // must precede the throw, which would otherwise build an error from a null pointer.
        if (refused.time == nullptr) return false;
        throw request_error(refused.time);
      case parameter::serial_parameter:
        throw request_error(refused.serial);
      default:
        return false;
    }
  }

  // The gateway; refused when the query names none.
  [[nodiscard]] elv::rf_address cube() const { return required_cube(cube_number); }
  // The gateway and the one thermostat; refused when the query lacks either.
  [[nodiscard]] std::pair<elv::rf_address, elv::rf_address> thermostat() const {
    // The gateway is required first, so a query that names neither address is told about the
    // gateway.
    const elv::rf_address box = cube();
    if (!device_number) throw request_error("No thermostat RF-Address specified");
    return {box, elv::rf_address(*device_number)};
  }
};

// Whether the worker knows a gateway with this serial number (as its hello or its
// discovery answer gave it).
bool is_known_serial(std::string_view serial_no) {
  for (const elv::rf_address address : vmr_io::get_cubes_list()) {
    // The list holds addresses, not clients, so each one is looked up again and an address without
    // a valid handle is passed over before it is dereferenced.
    const vmr_io::cube_client_handle cube = vmr_io::get_cube(address);
    if (!cube.is_valid()) continue;
    try {
      // If asking for the serial number throws, the search does not end: the descriptor below is
      // still compared, and then the remaining gateways.
      if (cube->get_serial_no() == serial_no) return true;
    } catch (...) {
    }
    // A local copy that outlives the view made from it on the next line. The view takes its length
    // from the array, so no terminating zero is needed.
    const elv::cube_descriptor id = cube->get_id();
    if (std::string_view(id.serial_no.data(), id.serial_no.size()) == serial_no) return true;
  }
  return false;
}

// The client a command came from, as a trace line names it and as its commands take turns
// with other clients': its connection (address and port). Behind a proxy every user shares
// the host, so the host would make them one client.
std::string origin_of(const sockets::server::connection& client) {
  return "web client " + sockets::server::image(client.get_client_address());
}

}  // namespace

void vmr_http_client::do_set_thermostat_mode(std::string_view query, int kind_number, bool get) {
  // The automatic, manual, vacation and boost commands share this method. The number decides which
  // parameters are accepted while parsing and which are required afterwards.
  const web_action command = static_cast<web_action>(kind_number);
  // The null in the middle makes target.read() return the duration parameters to the handler
  // below, where the vacation command reads them.
  static constexpr refusals refused{"JSONP callback is not allowed when setting thermostat mode", nullptr,
                                    "Serial parameter is not allowed when setting thermostat mode"};
  setting_target target;
  std::optional<elv::centigrade> temperature;
  temperature_mode disposition = temperature_mode::absolute;
  std::optional<vmr_io::time_point> up_until;
  parse_parameters(query, [&](parameter kind, std::string_view text, std::size_t& pointer) {
    // The shared parameters are dealt with first; what reaches the switch below is a schedule, a
    // temperature or a duration.
    if (target.read(kind, text, pointer, refused)) return;
    switch (kind) {
      case parameter::schedule_parameter:
        throw request_error("Unexpected schedule parameter");
      case parameter::temperature_parameter:
      case parameter::inc_temperature_parameter:
      case parameter::dec_temperature_parameter:
      case parameter::airing_parameter:
      case parameter::comfort_parameter:
      case parameter::eco_parameter:
        if (command == web_action::set_boost_action) throw request_error("Unexpected temperature parameter");
        // All six spellings fill the same optional, so mixed forms are refused as well:
        // `temperature=20&eco` fails at `eco`.
        if (temperature) throw request_error("Temperature is specified twice");
        // The three forms with a number read it and return. The three bare words only choose the
        // disposition and leave by break to the shared assignment below.
        switch (kind) {
          case parameter::temperature_parameter:
            disposition = temperature_mode::absolute;
            temperature = read_temperature(text, pointer);
            return;
          case parameter::inc_temperature_parameter:
            disposition = temperature_mode::increment;
            temperature = read_temperature(text, pointer);
            return;
          case parameter::dec_temperature_parameter:
            disposition = temperature_mode::decrement;
            temperature = read_temperature(text, pointer);
            return;
          case parameter::airing_parameter:
            disposition = temperature_mode::airing;
            break;
          case parameter::comfort_parameter:
            disposition = temperature_mode::comfort;
            break;
          default:
            disposition = temperature_mode::eco;
            break;
        }
        // The words airing, comfort and eco carry no number, yet the optional must be filled: it
        // marks the temperature as given for the duplicate check and for the manual and vacation
        // checks below. What was asked for is carried by the disposition.
        temperature = elv::centigrade(19.0);
        return;
      case parameter::weeks_parameter:
      case parameter::days_parameter:
      case parameter::hours_parameter:
      case parameter::minutes_parameter: {
        if (command != web_action::set_vacation_action) throw request_error("Unexpected time parameter");
        // The four units share one end time and are not added up: `weeks=1&days=2` is refused, and
        // nine days are written as `days=9`.
        if (up_until) throw request_error("Duration is specified twice");
        const double count =
            read_number(text, pointer, 0.0, 100000.0, "Missing duration value", "Invalid duration value");
        // Seconds in one unit. A fraction is allowed, so `days=1.5` gives 1.5 * 86400 = 129600
        // seconds.
        const double unit = kind == parameter::weeks_parameter  ? 604800.0
                            : kind == parameter::days_parameter ? 86400.0
                            : kind == parameter::hours_parameter ? 3600.0
                                                                 : 60.0;
        // The end is counted from the moment this parameter is parsed. An empty result means that
        // no end time could be made from the duration, and it is refused like a malformed number.
        up_until = vmr_io::set_mode::vacation_end(std::chrono::system_clock::now(),
                                                  static_cast<long double>(count) * unit);
        if (!up_until) throw request_error("Invalid duration value");
        return;
      }
      default:
        return;
    }
  });
  // The required parameters are checked only after the whole query is parsed, so their order in
  // the query does not matter.
  const elv::rf_address cube = target.cube();
  // Address 0 stands for all thermostats of the gateway. A query cannot name it by accident, since
  // get_address accepts nothing below 1. Only a named device can be checked for its kind.
  const elv::rf_address device(target.device_number.value_or(0));
  if (target.device_number) check_thermostat(cube, device);
  const vmr_io::time_point now = std::chrono::system_clock::now();
  elv::operating_mode mode = elv::operating_mode::automatic;
  elv::centigrade value = elv::no_temperature;
  // Only the vacation command replaces this; the other modes pass the current time on.
  vmr_io::time_point until = now;
  temperature_mode how = temperature_mode::absolute;
  switch (command) {
    case web_action::set_automatic_action:
      // The temperature is optional for the automatic mode alone. Without one, no_temperature is
      // passed on together with the absolute disposition.
      if (temperature) {
        value = *temperature;
        how = disposition;
      }
      break;
    case web_action::set_manual_action:
      if (!temperature) throw request_error("No temperature specified");
      mode = elv::operating_mode::manual;
      value = *temperature;
      how = disposition;
      break;
    case web_action::set_vacation_action:
      if (!temperature) throw request_error("No temperature specified");
      // Both a temperature and a duration are needed: `cube=1A2B&temperature=16` alone is refused
      // here.
      if (!up_until) throw request_error("No vacation end time specified");
      mode = elv::operating_mode::vacation;
      value = *temperature;
      until = *up_until;
      how = disposition;
      break;
    // Boost is the remaining command. The parser has refused temperatures and durations for it, so
    // the value stays no_temperature and the end stays at the current time.
    default:
      mode = elv::operating_mode::boost;
      break;
  }
  const std::string origin = origin_of(*this);
  vmr_io::set_mode::set_thermostat_mode(cube, device, mode, value, until, how, true, nullptr, origin);
  // Sent once the request is handed over, hence the wording `Setting`: it does not tell whether
  // the thermostat has taken the mode.
  reply_text(200, "OK",
             target.device_number ? "Setting " + elv::image(device) + " on " + elv::image(cube)
                           : "Setting all thermostats on " + elv::image(cube),
             get);
}

void vmr_http_client::do_reboot(std::string_view query, bool get) {
  std::optional<std::string> callback;
  std::optional<std::string> serial;
  parse_parameters(query, [&](parameter kind, std::string_view text, std::size_t& pointer) {
    switch (kind) {
      case parameter::callback_parameter:
        read_callback(text, pointer, callback);
        return;
      case parameter::cube_address_parameter:
      case parameter::device_address_parameter:
        throw request_error("Unexpected address parameter");
      case parameter::serial_parameter: {
        if (serial) throw request_error("Cube serial nuumber is specified twice");
        const std::size_t start = pointer;
        // std::isalnum needs an unsigned char value, as a negative char would be undefined
        // behaviour. It also depends on the locale, so the second test keeps letters beyond ASCII
        // out.
        while (pointer < text.size() && std::isalnum(static_cast<unsigned char>(text[pointer])) != 0 &&
               static_cast<unsigned char>(text[pointer]) < 0x80) {
          ++pointer;
        }
        if (pointer == start) throw request_error("Missing serial nuumber");
        // The whole run of letters and digits is measured, so eleven characters are refused rather
        // than cut to ten.
        if (pointer - start != 10) throw request_error("Invalid serial nuumber");
        serial = std::string(text.substr(start, 10));
        return;
      }
      default:
        // The callback, the addresses and the serial number are handled above, which leaves the
        // temperature, schedule and duration kinds that refuse_parameter has words for. It throws,
        // so nothing falls through.
        refuse_parameter(kind);
    }
  });
  if (!serial) throw request_error("No cube serial number specified");
  // Only a gateway the program knows: the datagram goes to every host of the LAN.
  if (!is_known_serial(*serial)) throw request_error("No cube with serial " + *serial + " known");
  // Called before the answer is made, so an exception from it prevents the `rebooting` reply.
  elv::reboot(*serial, elv::discovery_port);
  reply_value("rebooting " + *serial, true, callback, get);
}

void vmr_http_client::do_set_eco_temperature(std::string_view query, bool get) {
  static constexpr refusals refused{"JSONP callback is not allowed when setting eco temperature",
                                    "Time parameter is not allowed when setting eco temperature",
                                    "Serial parameter is not allowed when setting eco temperature"};
  setting_target target;
  std::optional<elv::centigrade> temperature;
  parse_parameters(query, [&](parameter kind, std::string_view text, std::size_t& pointer) {
    // All three refusal texts are set here, so durations throw inside read() and only the schedule
    // and temperature kinds come back to the switch.
    if (target.read(kind, text, pointer, refused)) return;
    switch (kind) {
      case parameter::schedule_parameter:
        throw request_error("Schedule is not allowed when setting setting eco temperature");
      case parameter::temperature_parameter:
        if (temperature) throw request_error("Temperature is specified twice");
        temperature = read_temperature(text, pointer);
        return;
      case parameter::inc_temperature_parameter:
      case parameter::dec_temperature_parameter:
      case parameter::airing_parameter:
      case parameter::comfort_parameter:
      case parameter::eco_parameter:
        // The stored eco temperature is replaced by a plain value, so steps and the named
        // temperatures are turned away, `eco` itself included.
        throw request_error("Eco temperature must be in absolute format");
      default:
        return;
    }
  });
  // Unlike the mode commands, this one needs a single named thermostat: the parameters are read
  // and written per device.
  const auto [cube, device] = target.thermostat();
  if (!temperature) throw request_error("No temperature specified");
  check_thermostat(cube, device);
  const vmr_io::device_parameters_data_handles stored = vmr_io::get_parameters(cube, device);
  // The handle must be valid before it is dereferenced, and the parameters must have a thermostat
  // part before its eco field is touched.
  if (!stored.is_valid() || !stored->parameters.has_thermostat()) {
    throw request_error("No parameters of device " + elv::image(device) + " known");
  }
  // The complete stored set is copied and one field changed, because the whole set is written
  // back. Starting from an empty set would overwrite the other settings of the device.
  elv::device_parameters changed = stored->parameters;
  changed.thermostat().eco = *temperature;
  const std::string origin = origin_of(*this);
  vmr_io::storing_parameters::store_configuration(cube, device, changed, vmr_io::store_mode::store_parameters,
                                                  nullptr, origin);
  reply_text(200, "OK",
             "Setting eco temperature of " + elv::image(device) + " on " + elv::image(cube) + " to " +
                 elv::image(*temperature),
             get);
}

void vmr_http_client::do_set_schedule(std::string_view query, bool get) {
  static constexpr refusals refused{"JSONP callback is not allowed when setting schedule mode",
                                    "Time parameter is not allowed when setting schedule mode",
                                    "Serial parameter is not allowed when setting schedule mode"};
  setting_target target;
  std::optional<elv::week_schedule> schedule;
  parse_parameters(query, [&](parameter kind, std::string_view text, std::size_t& pointer) {
    if (target.read(kind, text, pointer, refused)) return;
    switch (kind) {
      case parameter::schedule_parameter: {
        if (schedule) throw request_error("Device schedule is specified twice");
        // Read into a local first, so `schedule` is filled only by a schedule that parsed
        // completely.
        elv::week_schedule read{};
        try {
          vmr_io::get(text, pointer, read);
        } catch (const errors::error& failure) {
          // Parsing errors are turned into request_error, the type used for every other refusal of
          // the query, with their text kept.
          throw request_error(failure.what());
        }
        schedule = read;
        return;
      }
      default:
        // read() has taken the addresses and refused callbacks, durations and the serial number,
        // so only the six temperature forms arrive here and the text fits them all.
        throw request_error("Temperature is not allowed when setting schedule mode");
    }
  });
  const auto [cube, device] = target.thermostat();
  if (!schedule) throw request_error("No schedule specified");
  // Runs after the check for a schedule, so an incomplete query is refused without looking up the
  // device.
  check_thermostat(cube, device);
  const std::string origin = origin_of(*this);
  vmr_io::set_schedule::set_thermostat_schedule(cube, device, *schedule, true, nullptr, origin);
  reply_text(200, "OK",
             "Setting " + elv::image(device) + " on " + elv::image(cube) + " to " + vmr_io::image(*schedule), get);
}

}  // namespace vmr_settings_page

/*
 * Carries out what a control script asks of the cubes, their devices and the MQTT broker by
 * turning each request into calls on vmr_io. Device queries go through read_device, which turns a
 * missing device into an error; those whose answer depends on the device kind then test the kind.
 * A mode change travels as mode_arguments through check and mode_rule before set_mode hands it on,
 * and julia_mode_arguments builds the same structure from plain values in which zero and an old
 * date mean "not given". Refusals leave as script_error with a text for the script, while
 * get_connection and get_duty answer an unknown cube with a value instead.
 */
#include <cmath>
#include <ctime>

#include "py/elv_max_cube/device_type_tables.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/discovery.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/quoted.hpp"
#include "vmr_mqtt_server.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_script_services.hpp"

namespace vmr_script_services {

void check_spelling(std::string_view) {}

bool check_matched(std::string_view, std::size_t) { return true; }

namespace {

// A control script's commands merge while they wait, as a client's do: a script that sets
// each thermostat every few seconds leaves one command waiting per thermostat, whatever the
// radio keeps up with, and its later set point replaces its waiting one.
constexpr std::string_view script_origin = "control script";

template <class Tag>
using dictionary = typename name_tables<Tag>::dictionary;

// image() spells these same four names in its own switch. A name changed in one place has to
// change in the other, or the name printed for a mode could no longer be looked up here.
dictionary<operating_mode> make_device_modes() {
  dictionary<operating_mode> result;
  result.add("automatic", operating_mode::automatic);
  result.add("boost", operating_mode::boost);
  result.add("manual", operating_mode::manual);
  result.add("vacation", operating_mode::vacation);
  return result;
}

dictionary<message_type> make_message_types() {
  dictionary<message_type> result;
  result.add("ignored", message_type::ignored);
  result.add("initial", message_type::initial);
  result.add("retained", message_type::retained);
  result.add("transient", message_type::transient);
  result.add("updated", message_type::updated);
  return result;
}

dictionary<temperature_mode> make_temperature_modes() {
  dictionary<temperature_mode> result;
  result.add("airing", temperature_mode::airing);
  result.add("absolute", temperature_mode::absolute);
  result.add("comfort", temperature_mode::comfort);
  result.add("decrement", temperature_mode::decrement);
  result.add("eco", temperature_mode::eco);
  result.add("increment", temperature_mode::increment);
  return result;
}

}  // namespace

// The three tables are filled during static initialization and stay constant afterwards. The
// static initializers of other source files cannot count on finding them filled.
const dictionary<operating_mode> device_modes = make_device_modes();
const dictionary<message_type> message_types = make_message_types();
const dictionary<temperature_mode> temperature_modes = make_temperature_modes();

device_type find_device_type(std::string_view name) {
  return py::elv_max_cube::device_types.find(name);
}

std::string image(operating_mode mode) {
  switch (mode) {
    case operating_mode::automatic:
      return "automatic";
    case operating_mode::manual:
      return "manual";
    case operating_mode::vacation:
      return "vacation";
    case operating_mode::boost:
      return "boost";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a number;
  // without it the function would run off its end.
  return "automatic";
}

// ---------------------------------------------------------------------------------------

std::vector<rf_address> get_cubes_list() {
  // The set is held by value and copied into a vector, so the caller gets a snapshot that later
  // changes to the cubes do not alter.
  const vmr_io::rf_address_sets list = vmr_io::get_cubes_list();
  return {list.begin(), list.end()};
}

std::vector<rf_address> get_devices_list(rf_address cube, const vmr_io::device_type_set& filter) {
  const vmr_io::rf_address_sets list = vmr_io::get_devices_list(cube, filter);
  return {list.begin(), list.end()};
}

// An unknown cube is an answer here, not an error, so a script can test for a cube's presence
// without handling an exception.
connection_state get_connection(rf_address cube) {
  const vmr_io::cube_client_handle client = vmr_io::get_cube(cube);
  if (!client.is_valid()) return connection_state::unknown;
  return client->is_connected() ? connection_state::connected : connection_state::disconnected;
}

// Acts only on a connected cube, so a second call in a row changes nothing, while an unknown cube
// is an error. The first argument of the client's reconnect is what sets this apart from
// reconnect() below, which passes true and acts only when the cube is not connected.
void disconnect(rf_address cube) {
  const vmr_io::cube_client_handle client = vmr_io::get_cube(cube);
  if (!client.is_valid()) throw script_error(std::string(no_cube_exists));
  if (client->is_connected()) client->reconnect(false, true);
}

void reconnect(rf_address cube) {
  const vmr_io::cube_client_handle client = vmr_io::get_cube(cube);
  if (!client.is_valid()) throw script_error(std::string(no_cube_exists));
  if (!client->is_connected()) client->reconnect(true, true);
}

// No value means that the cube is unknown. It has to stay distinct from a duty of zero, which is a
// valid reading.
std::optional<elv::ratio> get_duty(rf_address cube) {
  const vmr_io::cube_client_handle client = vmr_io::get_cube(cube);
  if (!client.is_valid()) return std::nullopt;
  return client->get_duty();
}

void reboot(std::string_view serial_no) {
  // Counted in characters, not octets: a serial number is ASCII, but a script may pass any
  // text.
  std::size_t characters = 0;
  // In UTF-8 the octets after the first of a character have the form 10xxxxxx; the mask keeps the
  // two top bits, so only first octets are counted.
  for (const char octet : serial_no) {
    if ((static_cast<unsigned char>(octet) & 0xC0) != 0x80) ++characters;
  }
  // Both counts must be ten, which for valid UTF-8 leaves ASCII only. Nine ASCII letters and one
  // "é" are ten characters but eleven octets, and eight letters with one "é" are ten octets but
  // nine characters; both are refused.
  if (characters != 10 || serial_no.size() != 10) throw script_error("Invalid serial number");
  elv::reboot(serial_no, reboot_port);
}

// ---------------------------------------------------------------------------------------

elv::device_data read_device(rf_address cube, rf_address device, missing_test test) {
  bool no_device = true;
  elv::device_data data = vmr_io::get_device_data(cube, device, no_device);
  // With missing_test::flag only the lookup's own answer counts. The other test also takes a
  // device of unknown kind as missing, which suits callers that go on to decide by kind: they
  // report that the device does not exist instead of that it is of the wrong kind.
  const bool missing = test == missing_test::flag ? no_device
                                                  : no_device || data.kind_of() == device_type::unknown;
  if (missing) throw script_error(std::string(no_device_exists));
  return data;
}

// A cube is listed as a device too, so it passes read_device and has to be refused by kind here.
bool battery_low(rf_address cube, rf_address device) {
  const elv::device_data data = read_device(cube, device, missing_test::kind);
  if (data.kind_of() == device_type::cube) throw script_error("The cube has no battery");
  return data.battery_low;
}

bool link_error(rf_address cube, rf_address device) {
  return read_device(cube, device, missing_test::flag).link_error;
}

operating_mode mode(rf_address cube, rf_address device) {
  return read_device(cube, device, missing_test::flag).mode;
}

elv::centigrade set_temperature(rf_address cube, rf_address device) {
  const elv::device_data data = read_device(cube, device, missing_test::kind);
  // The kind must be tested before thermostat() is asked for, since that part of the data belongs
  // to thermostats only.
  if (!elv::is_thermostat(data.kind_of())) throw script_error("The device is not a thermostat");
  return data.thermostat().set_temperature;
}

// The caller picks the test, and with it whether a device of unknown kind gives its flag or an
// error.
bool summer_time(rf_address cube, rf_address device, missing_test test) {
  return read_device(cube, device, test).dst;
}

elv::centigrade temperature(rf_address cube, rf_address device) {
  const elv::device_data data = read_device(cube, device, missing_test::kind);
  if (!elv::is_thermostat(data.kind_of())) throw script_error(std::string(not_thermostat));
  const elv::centigrade value = data.thermostat().temperature;
  // A thermostat that has not yet reported a measurement carries the no_temperature mark. It is
  // turned into an error so that a script does not calculate with the mark as if it were a
  // reading.
  if (value == elv::no_temperature) {
    throw script_error("The thermostat temperature is yet unknown");
  }
  return value;
}

elv::ratio valve(rf_address cube, rf_address device) {
  const elv::device_data data = read_device(cube, device, missing_test::kind);
  if (!elv::is_radiator(data.kind_of())) throw script_error(std::string(not_radiator));
  return data.radiator().valve_position;
}

elv::device_data status(rf_address cube, rf_address device) {
  return read_device(cube, device, missing_test::kind);
}

vmr_io::device_parameters_data_handles parameters(rf_address cube, rf_address device) {
  vmr_io::device_parameters_data_handles data = vmr_io::get_parameters(cube, device);
  if (data.is_valid()) return data;
  // An unknown cube is not the device's fault: without this test it would read as a
  // missing device of a cube that does not exist.
  if (!vmr_io::get_cube(cube).is_valid()) throw script_error(std::string(no_cube_exists), true);
  throw script_error("No device " + elv::image(device) + " known");
}

// ---------------------------------------------------------------------------------------

void trace(std::string_view text) { vmr_io::trace(text); }

std::string get_mqtt(std::string_view topic) {
  // The broker's state is a pointer that may be null, so it is tested on each call before use.
  if (vmr_io::mqtt_state == nullptr) throw script_error("The MQTT broker is not running", true);
  try {
    return vmr_io::mqtt_state->get_message(topic).get_message_text();
  } catch (const errors::constraint_error& error) {
    // The two failures are kept apart for the script: a topic that is malformed, and a well-formed
    // one under which no message is held.
    throw script_error(std::string("Invalid topic: ") + error.what());
  } catch (const errors::end_error&) {
    throw script_error("No topic " + textora::quoted::quote(topic) + " exists");
  }
}

void publish_mqtt(std::string_view topic, std::string_view message, message_type policy) {
  if (vmr_io::mqtt_state == nullptr) throw script_error("The MQTT broker is not running", true);
  // Subscribers take these for the gateways' and devices' real state, as they do from a
  // network client, which may not publish them either.
  if (vmr_mqtt_server::is_state_topic(topic)) {
    throw script_error("Topic " + textora::quoted::quote(topic) +
                       " is not allowed for publishing: the program publishes it");
  }
  try {
    vmr_io::mqtt_state->publish(topic, message, sockets::mqtt::qos_level::at_most_once, policy);
  } catch (const errors::end_error&) {
    // Passed on unchanged, so the caller sees an end_error and not a script_error. This handler
    // has to stand before the general one, which would otherwise convert it.
    throw;
  } catch (const std::exception& error) {
    throw script_error(error.what(), true);
  }
}

// ---------------------------------------------------------------------------------------

vmr_io::valves get_valve_statistics(rf_address cube) { return vmr_io::get_valves(cube); }

namespace {

// Holds the rules that tie a mode to its arguments; check and julia_mode_arguments share it, so
// both entry ways refuse with the same texts. Automatic takes no until, manual and boost need a
// temperature and take no until, and vacation needs both.
void mode_rule(operating_mode mode, bool temperature, bool until) {
  const std::string name = image(mode);
  switch (mode) {
    case operating_mode::automatic:
      if (until) throw script_error("Until argument cannot be specified for automatic mode");
      break;
    case operating_mode::manual:
    case operating_mode::boost:
      if (until) throw script_error("Until argument cannot be specified for " + name + " mode");
      if (!temperature) throw script_error("Temperature must be specified for " + name + " mode");
      break;
    case operating_mode::vacation:
      if (!until) throw script_error("Until argument must be specified for vacation mode");
      if (!temperature) throw script_error("Temperature must be specified for vacation mode");
      break;
  }
}

}  // namespace

// Without check_given, the mode and cube may still be absent and only the combination of the
// others is judged. A missing mode then counts as automatic, so an until given without a mode is
// refused.
void check(const mode_arguments& arguments, bool check_given) {
  if (check_given) {
    if (!arguments.mode) throw script_error("Missing mode argument");
    if (!arguments.cube) throw script_error("Missing cube RF address argument");
  }
  const bool temperature = arguments.temperature.has_value();
  const bool until = arguments.until.has_value();
  // The first three dispositions are a temperature or a change by one and need the number; the
  // other three name a set point and must come without it.
  switch (arguments.disposition) {
    case temperature_mode::absolute:
    case temperature_mode::increment:
    case temperature_mode::decrement:
      if (!temperature) throw script_error("No temperature specified");
      break;
    case temperature_mode::airing:
    case temperature_mode::comfort:
    case temperature_mode::eco:
      if (temperature) {
        throw script_error("Temperature cannot be specified for airing, comfort, eco disposition");
      }
      break;
  }
  mode_rule(arguments.mode.value_or(operating_mode::automatic), temperature, until);
}

void set_mode(const mode_arguments& arguments) {
  check(arguments);
  // The clock is read once, so the end of a vacation is counted from the same instant that serves
  // as until for the other modes.
  const auto now = std::chrono::system_clock::now();
  auto until = now;
  if (arguments.mode == operating_mode::vacation) {
    // The length comes from the script: checked before it meets the clock.
    const std::optional<vmr_io::time_point> end = vmr_io::set_mode::vacation_end(
        now, std::chrono::duration<long double>(arguments.until.value_or(std::chrono::nanoseconds::zero())).count());
    // No end means that the length cannot be used with the current time; the script gets an error
    // and no command is sent.
    if (!end) throw script_error("Wrong duration argument");
    until = *end;
  }
  // A missing temperature travels as the no_temperature mark. The cube is dereferenced unchecked,
  // so this relies on check having refused a missing one.
  vmr_io::set_mode::set_thermostat_mode(*arguments.cube, rf_address(arguments.thermostat),
                                        *arguments.mode,
                                        arguments.temperature.value_or(elv::no_temperature),
                                        until, arguments.disposition, false, nullptr, script_origin);
}

// The date that stands for "no until": midnight of 1 January 2020 in the local time zone. The mark
// therefore moves with the zone of the process.
std::chrono::system_clock::time_point julia_no_until() {
  std::tm local{};
  local.tm_year = 2020 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 1;
  // A negative value lets mktime find out whether summer time applies.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

mode_arguments julia_mode_arguments(operating_mode mode, std::uint32_t cube, std::uint32_t device,
                                    float temperature, temperature_mode disposition,
                                    std::chrono::system_clock::time_point until,
                                    std::chrono::system_clock::time_point now) {
  mode_arguments result;
  result.mode = mode;
  result.disposition = disposition;
  switch (disposition) {
    case temperature_mode::absolute:
    case temperature_mode::increment:
    case temperature_mode::decrement: {
      // Zero stands for "not given" here, because a plain float cannot be absent. In automatic
      // mode it goes on to the range test as a real 0.0.
      if (temperature == 0.0F && mode != operating_mode::automatic) {
        throw script_error("No temperature specified");
      }
      // The single-precision value widened exactly, then rounded to the nearest tenth.
      const double tenths = std::round(static_cast<double>(temperature) * 10.0);
      // Infinity and NaN are refused before the cast to long, for which they have no defined
      // result. For example, 21.55F holds slightly less than 21.55, so it gives 215 tenths, that
      // is 21.5 degrees.
      if (!std::isfinite(tenths) || tenths < elv::centigrade::first_tenths ||
          tenths > elv::centigrade::last_tenths) {
        throw script_error("Temperature is out of range");
      }
      result.temperature = elv::centigrade::from_tenths(static_cast<long>(tenths));
      break;
    }
    case temperature_mode::airing:
    case temperature_mode::comfort:
    case temperature_mode::eco:
      if (temperature != 0.0F) {
        throw script_error("Temperature cannot be specified for airing, comfort, eco disposition");
      }
      break;
  }
  // The date becomes a length from now, as set_mode expects: two hours ahead gives 7200 seconds in
  // nanoseconds. A date at or before the mark leaves until empty, while a later one already past
  // gives a negative length.
  if (until > julia_no_until()) {
    result.until = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
  }
  mode_rule(mode, temperature != 0.0F, result.until.has_value());
  result.cube = rf_address(cube);
  result.thermostat = rf_address(device);
  return result;
}

}  // namespace vmr_script_services

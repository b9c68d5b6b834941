/*
 * Implements the native functions that Julia code reaches through `ccall`, together with the
 * start-up that makes them reachable. init evaluates the generated module, evaluates the script,
 * fetches the enumeration converters from Main and hands back the script's controller. When the
 * script then calls a module function, a callback turns raw numbers and C strings into service
 * arguments, calls the service and converts the answer to a plain number or a Julia object. The
 * converters are kept in variables shared by the whole file, so conversions of enumerations need
 * init to have run first.
 */
#include "vmr_script_services/julia_callbacks.hpp"

#include <chrono>
#include <exception>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/quoted.hpp"

namespace vmr_script_services::julia {

namespace jl = ::julia;

namespace {

// Becomes true only after the module has been evaluated without a failure. It says nothing about
// whether a script was loaded.
bool initialized = false;
// The three converters are Julia functions that init finds in Main, and it looks them up again at
// each start of a script. Until then they hold no_value, and converted has nothing to call.
value_t to_device_type_function = jl::no_value;
value_t to_operating_mode_function = jl::no_value;
value_t to_week_day_function = jl::no_value;

using unsigned_arrays = jl::generic_1d_array<std::uint32_t, &jl::uint32_type>;
using selector_arrays = jl::generic_1d_array<std::int8_t, &jl::int8_type>;
using points_arrays = jl::generic_1d_array<value_t, &jl::anytuple_type>;

// The body of a callback with a plain result: a native failure becomes a Julia error, raised
// after the body's scope and the caught exception are gone.
template <class Result, class Body>
Result guarded_as(Body&& body) noexcept {
  // Declared outside the try block because the Julia error has to be raised after the handler has
  // ended. The raise leaves by a long jump, so the function does not run off its end without a
  // result.
  Result result{};
  try {
    result = body();
    return result;
  } catch (const std::exception& failure) {
    // The exception object dies with the handler, so its text has to be put aside here for the
    // raise below.
    jl::detail::keep_failure(failure.what());
  } catch (...) {
    jl::detail::keep_failure("Unknown failure");
  }
  jl::detail::raise_kept_failure();
}

// The code is passed as a Julia UInt8, the one argument type the generated converters accept. For
// the week day converter, code 3 comes back as the member We. The result is not rooted here, so
// the caller must do that before its next Julia allocation.
value_t converted(value_t function, std::uint8_t code) {
  return jl::call(function, jl::to_julia(code));
}

// The UInt32 elements agree with the `Array{Cuint}` and `Vector{Cuint}` results that the module
// declares. No addresses give an empty array.
value_t to_list(const std::vector<rf_address>& addresses) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(addresses.size());
  for (const rf_address address : addresses) numbers.push_back(address.value());
  return unsigned_arrays::to_julia(numbers);
}

// A named tuple built field by field, each value rooted from when it is made until the tuple
// has been made of them.
template <std::size_t Count>
class record {
public:
  // Slots count from 1, so the counter is raised before its use. The value is rooted first,
  // because a later Julia allocation could otherwise let the collector free it. Count must cover
  // the number of add calls on the longest path through the caller.
  void add(std::string_view name, value_t value) {
    roots_.set(jl::slot{++used_}, value);
    jl::add(list_, name, value);
  }
  // Call this while the record is still alive, since its roots protect the fields during the
  // building of the tuple. The returned tuple itself is not among those roots.
  value_t result() { return jl::to_julia(list_); }

private:
  jl::holder<Count> roots_;
  jl::tuple list_;
  std::size_t used_ = 0;
};

value_t text(std::string_view value) { return jl::to_julia(value); }
value_t flag(bool value) { return jl::to_julia(value); }
value_t address(rf_address value) { return jl::to_julia(value.value()); }

float degrees_of(elv::centigrade value) { return static_cast<float>(degrees(value)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Conversions

value_t to_julia(device_type kind) { return converted(to_device_type_function, code(kind)); }
value_t to_julia(operating_mode mode) { return converted(to_operating_mode_function, code(mode)); }
value_t to_julia(elv::week_day day) { return converted(to_week_day_function, code(day)); }
value_t to_julia(elv::centigrade value) { return jl::to_julia(degrees_of(value)); }
// A count of 1024 becomes 1.0 and a count of 512 becomes 0.5. The callbacks for duty and valve use
// the same divisor for their plain floats.
value_t to_julia(elv::ratio value) {
  return jl::to_julia(static_cast<float>(value.count() / 1024.0));
}

value_t time_of_day(elv::duration value) {
  // Dates.Time has no 24:00, where every day's last set point ends: the last nanosecond of the
  // day stands for it.
  constexpr elv::duration day = std::chrono::hours(24);
  // Longer values are cut as well: 24:00 and 25:00 both become 23:59:59.999999999, while 23:55
  // passes unchanged.
  if (value >= day) value = day - std::chrono::nanoseconds(1);
  return jl::to_julia(jl::day_duration(value));
}

value_t to_julia(const elv::week_time& value) {
  jl::holder<2> roots;
  const value_t day = to_julia(value.day);
  // Rooted before time_of_day runs, since that call creates a Julia object and may start a
  // collection while the day is held only by a C++ variable.
  roots.set(jl::slot{1}, day);
  const value_t time = time_of_day(value.time);
  roots.set(jl::slot{2}, time);
  const value_t pair[] = {day, time};
  return jl::to_julia(std::span<const value_t>(pair));
}

// Gives the tuple (time, temperature), in which the time is the end of the set point, not its
// start.
value_t to_julia(const elv::set_point& value) {
  jl::holder<2> roots;
  const value_t time = time_of_day(value.last);
  roots.set(jl::slot{1}, time);
  const value_t temperature = to_julia(value.point);
  roots.set(jl::slot{2}, temperature);
  const value_t pair[] = {time, temperature};
  return jl::to_julia(std::span<const value_t>(pair));
}

value_t to_julia(const elv::day_schedule& value) {
  jl::holder<elv::max_points> roots;
  // Julia's collector does not look into this C++ vector, so each element needs a root of its own.
  // Because push_back comes before the rooting, size() is already the slot of the new element: the
  // first point goes to slot 1.
  std::vector<value_t> points;
  for (const elv::set_point& point : value.points()) {
    points.push_back(to_julia(point));
    roots.set(jl::slot{points.size()}, points.back());
  }
  // The vector is made last and filled at once: no allocation between, so no barrier needed.
  return points_arrays::to_julia(points);
}

// The result has one field per day, named by elv::image. The loop relies on week_day running from
// 0 to 6, unlike the Julia enumeration Week_Day, which runs from 1 to 7.
value_t to_julia(const elv::week_schedule& value) {
  record<7> result;
  for (int day = 0; day < 7; ++day) {
    const auto which = static_cast<elv::week_day>(day);
    result.add(elv::image(which, true), to_julia(value[which]));
  }
  return result.result();
}

// ---------------------------------------------------------------------------------------
// The module and the script

pointer_texts callback_addresses() {
  using jl::ccall_address;
  // Position matters here, as module_text picks an entry by the numeric value of `callback`. With
  // two lines swapped, a Julia function would call the wrong native one, possibly with an argument
  // list that does not fit it.
  return {
      ccall_address(&vmr_julia_disconnect),
      ccall_address(&vmr_julia_get_battery),
      ccall_address(&vmr_julia_get_connection),
      ccall_address(&vmr_julia_get_cubes_list),
      ccall_address(&vmr_julia_get_devices_list),
      ccall_address(&vmr_julia_get_duty),
      ccall_address(&vmr_julia_get_link),
      ccall_address(&vmr_julia_get_mode),
      ccall_address(&vmr_julia_get_mqtt_message),
      ccall_address(&vmr_julia_get_parameters),
      ccall_address(&vmr_julia_get_set_temperature),
      ccall_address(&vmr_julia_get_status),
      ccall_address(&vmr_julia_get_summer_time),
      ccall_address(&vmr_julia_get_temperature),
      ccall_address(&vmr_julia_get_valve),
      ccall_address(&vmr_julia_get_valve_statistics),
      ccall_address(&vmr_julia_publish_mqtt),
      ccall_address(&vmr_julia_reboot),
      ccall_address(&vmr_julia_reconnect),
      ccall_address(&vmr_julia_set_mode),
      ccall_address(&vmr_julia_trace),
  };
}

bool is_initialized() noexcept { return initialized; }

// A start after the first successful one skips the module and evaluates only the file, so
// definitions that an earlier script left in Main are still there.
value_t init(std::string_view file) {
  if (!initialized) {
    // The runtime starts once per process; a module whose evaluation failed is evaluated
    // again by the next start of a script, on the runtime already running.
    jl::init();
    (void)jl::eval_string(module_text(callback_addresses()));
    initialized = true;
  }
  std::string script = read_script(file);
  const std::string quoted = textora::quoted::quote(file);
  if (script.empty()) throw jl::julia_error("File " + quoted + " is empty");
  // The zero becomes part of the text handed to Julia. It is added after the emptiness test, which
  // it would defeat by making the string one character long.
  script.push_back('\0');
  (void)jl::eval_char_array(script);
  // The converters are found under the prefixed names that the last lines of the module text bind
  // in Main.
  const value_t main = jl::main_module();
  try {
    to_device_type_function = jl::get_function(main, "elv_max_cube_to_device_type");
    to_operating_mode_function = jl::get_function(main, "elv_max_cube_to_operating_mode");
    to_week_day_function = jl::get_function(main, "elv_max_cube_to_week_day");
    return jl::get_function(main, "controller");
  } catch (const errors::end_error&) {
    throw errors::end_error("File " + quoted + " does not contain function 'controller'");
  }
}

// ---------------------------------------------------------------------------------------
// The callbacks

extern "C" {

// The rf_address is built inside the guarded body, so a failure of its construction would reach
// the script as a Julia error too.
void vmr_julia_disconnect(std::uint32_t cube) {
  (void)jl::guarded([&] { disconnect(rf_address(cube)); });
}

// Battery_Charge has low=0 and high=1, so a true battery_low gives 0. The module turns the byte
// into the enumeration member.
std::uint8_t vmr_julia_get_battery(std::uint32_t cube, std::uint32_t device) {
  return guarded_as<std::uint8_t>(
      [&] { return battery_code(battery_low(rf_address(cube), rf_address(device))); });
}

std::uint8_t vmr_julia_get_connection(std::uint32_t cube) {
  return guarded_as<std::uint8_t>([&] { return code(get_connection(rf_address(cube))); });
}

value_t vmr_julia_get_cubes_list() {
  return jl::guarded([&] { return to_list(get_cubes_list()); });
}

// The selector is the Int8 array that the module makes from the script's filter. Without a filter
// it is empty, and device_filter then selects all devices.
value_t vmr_julia_get_devices_list(std::uint32_t cube, value_t selector) {
  return jl::guarded([&] {
    const rf_address box(cube);
    // The selector's element type is checked before its storage is read.
    const std::vector<std::int8_t> codes = selector_arrays::value(selector);
    return to_list(get_devices_list(box, device_filter(codes)));
  });
}

float vmr_julia_get_duty(std::uint32_t cube) {
  return guarded_as<float>([&] {
    const std::optional<elv::ratio> duty = get_duty(rf_address(cube));
    // A missing value becomes an error, since a returned 0.0 would look like a real duty.
    if (!duty) throw script_error(std::string(no_cube_exists));
    return static_cast<float>(duty->count() / 1024.0);
  });
}

std::uint8_t vmr_julia_get_link(std::uint32_t cube, std::uint32_t device) {
  return guarded_as<std::uint8_t>(
      [&] { return link_code(link_error(rf_address(cube), rf_address(device))); });
}

std::uint8_t vmr_julia_get_mode(std::uint32_t cube, std::uint32_t device) {
  return guarded_as<std::uint8_t>(
      [&] { return code(mode(rf_address(cube), rf_address(device))); });
}

// A null topic counts as an empty one, because neither std::string nor std::string_view may be
// built from a null pointer.
value_t vmr_julia_get_mqtt_message(const char* topic) {
  return jl::guarded([&] {
    const std::string payload = get_mqtt(topic == nullptr ? "" : topic);
    return text(payload);
  });
}

value_t vmr_julia_get_parameters(std::uint32_t cube, std::uint32_t device) {
  return jl::guarded([&] {
    const vmr_io::device_parameters_data_handles data =
        parameters(rf_address(cube), rf_address(device));
    // This refers into what data holds, so data has to stay in scope as long as value is used.
    const elv::device_parameters& value = data->parameters;
    const device_type kind = value.kind_of();
    // The fields depend on the kind of device: 6 for every device, 7 more for a thermostat and 6
    // more for a radiator. A kind that passes both tests has 6 + 7 + 6 = 19, the size of the
    // record.
    record<19> result;
    result.add("type", to_julia(kind));
    result.add("room_id", jl::to_julia(static_cast<std::uint8_t>(value.room.value())));
    result.add("room", text(data->room));
    result.add("serial_no", text(elv::serial_text(value.serial_no)));
    result.add("name", text(value.name));
    result.add("address", address(value.address));
    if (elv::is_thermostat(kind)) {
      const elv::thermostat_parameters& thermostat = value.thermostat();
      result.add("comfort_temperature", to_julia(thermostat.comfort));
      result.add("eco_temperature", to_julia(thermostat.eco));
      result.add("maximum_temperature", to_julia(thermostat.max));
      result.add("minimum_temperature", to_julia(thermostat.min));
      result.add("schedule", to_julia(thermostat.schedule));
      result.add("temperature_offset", to_julia(thermostat.offset));
      result.add("airing_temperature", to_julia(thermostat.window_open));
    }
    if (elv::is_radiator(kind)) {
      const elv::radiator_parameters& radiator = value.radiator();
      // Both durations reach the script as text made by elv::minutes, not as numbers.
      result.add("airing_mode_delay", text(elv::minutes(radiator.window_time)));
      result.add("boost_duration", text(elv::minutes(radiator.boost_time)));
      result.add("boost_valve_position", to_julia(radiator.boost_valve));
      result.add("decalcification_time", to_julia(radiator.decalcification));
      result.add("maximum_valve_position", to_julia(radiator.max_valve));
      result.add("valve_offset", to_julia(radiator.valve_offset));
    }
    return result.result();
  });
}

float vmr_julia_get_set_temperature(std::uint32_t cube, std::uint32_t device) {
  return guarded_as<float>(
      [&] { return degrees_of(set_temperature(rf_address(cube), rf_address(device))); });
}

value_t vmr_julia_get_status(std::uint32_t cube, std::uint32_t device) {
  return jl::guarded([&] {
    const elv::device_data data = status(rf_address(cube), rf_address(device));
    const device_type kind = data.kind_of();
    // Thirteen slots cover the longest path: 4 common fields, 4 more for anything but a cube, then
    // mode, two set temperatures, valve and measured temperature for a radiator.
    record<13> result;
    result.add("type", to_julia(kind));
    result.add("address", address(data.address));
    result.add("error", flag(data.error));
    result.add("initialized", flag(data.initialized));
    // A cube's tuple ends here with 4 fields, so a script has to look at the type before it reads
    // any of the others.
    if (kind == device_type::cube) return result.result();
    result.add("panel_locked", flag(data.panel_locked));
    result.add("battery_low", flag(data.battery_low));
    result.add("link_error", flag(data.link_error));
    result.add("summer_time", flag(data.dst));
    if (kind == device_type::shutter_contact) result.add("open", flag(data.open()));
    if (elv::is_thermostat(kind)) {
      const elv::thermostat_data& thermostat = data.thermostat();
      result.add("mode", to_julia(data.mode));
      result.add("set_temperature", to_julia(thermostat.set_temperature));
      result.add("new_temperature", to_julia(thermostat.new_temperature));
      if (elv::is_radiator(kind)) result.add("valve", to_julia(data.radiator().valve_position));
      // The field is left out when there is no temperature, so a script must test for its presence
      // even on a thermostat.
      if (thermostat.temperature != elv::no_temperature) {
        result.add("temperature", to_julia(thermostat.temperature));
      }
    }
    return result.result();
  });
}

// The module declares the result as Any, so a Julia Bool object has to be returned. A plain C++
// bool would be taken for a pointer.
value_t vmr_julia_get_summer_time(std::uint32_t cube, std::uint32_t device) {
  return jl::guarded([&] {
    return flag(summer_time(rf_address(cube), rf_address(device), missing_test::flag));
  });
}

float vmr_julia_get_temperature(std::uint32_t cube, std::uint32_t device) {
  return guarded_as<float>(
      [&] { return degrees_of(temperature(rf_address(cube), rf_address(device))); });
}

float vmr_julia_get_valve(std::uint32_t cube, std::uint32_t device) {
  return guarded_as<float>([&] {
    return static_cast<float>(valve(rf_address(cube), rf_address(device)).count() / 1024.0);
  });
}

value_t vmr_julia_get_valve_statistics(std::uint32_t cube) {
  return jl::guarded([&] {
    const vmr_io::valves values = get_valve_statistics(rf_address(cube));
    record<3> result;
    result.add("average", jl::to_julia(static_cast<float>(values.average)));
    result.add("minimum", jl::to_julia(static_cast<float>(values.min)));
    result.add("maximum", jl::to_julia(static_cast<float>(values.max)));
    return result.result();
  });
}

void vmr_julia_publish_mqtt(const char* topic, const char* message, std::uint8_t policy) {
  (void)jl::guarded([&] {
    // Decoded before anything is published: a policy outside 0 to 4 raises an error and
    // publish_mqtt is not called.
    const message_type type = policy_of(policy);
    publish_mqtt(topic == nullptr ? "" : topic, message == nullptr ? "" : message, type);
  });
}

// The cube is named by its serial number here, whereas vmr_julia_reconnect takes its radio
// address.
void vmr_julia_reboot(const char* serial_no) {
  (void)jl::guarded([&] { reboot(serial_no == nullptr ? "" : serial_no); });
}

void vmr_julia_reconnect(std::uint32_t cube) {
  (void)jl::guarded([&] { reconnect(rf_address(cube)); });
}

void vmr_julia_set_mode(std::uint8_t mode, std::uint32_t cube, std::uint32_t device,
                        float temperature, std::uint8_t disposition, value_t until) {
  (void)jl::guarded([&] {
    // Mode, deadline and disposition are all decoded before set_mode runs, so a failure in any of
    // them means that no mode is set.
    const operating_mode decoded = mode_of(mode);
    // The module passes a DateTime on every call, its default being DateTime(2020), so this
    // conversion takes place in modes without a deadline too.
    const jl::time deadline = jl::value<jl::time>(until);
    const temperature_mode how = disposition_of(disposition);
    // The deadline is cast to this clock's own resolution below, so that both arguments are time
    // points of one type.
    const auto now = std::chrono::system_clock::now();
    const mode_arguments arguments = julia_mode_arguments(
        decoded, cube, device, temperature, how,
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(deadline), now);
    set_mode(arguments);
  });
}

void vmr_julia_trace(const char* text) {
  (void)jl::guarded([&] { trace(text == nullptr ? "" : text); });
}

}  // extern "C"

}  // namespace vmr_script_services::julia

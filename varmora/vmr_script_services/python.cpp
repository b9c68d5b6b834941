/*
 * Exposes the cube and MQTT services to Python scripts as the built-in module elv_max_cube. init
 * registers the module's entry point with the interpreter, which reaches the wrappers through the
 * static method table when a script calls them. Each wrapper in that table runs inside guarded,
 * converts its Python arguments to native values first, calls the service inside unlocked with the
 * interpreter lock given up, and builds the Python result once the lock is held again. That order
 * matters, because Python objects may only be touched under the lock. Failures travel as C++
 * exceptions and become a pending Python exception at the guarded boundary.
 */
#include "vmr_script_services/python.hpp"

#include <cmath>
#include <utility>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/quoted.hpp"

namespace vmr_script_services::python {

namespace {

using py::handle;

[[noreturn]] void type_error(const std::string& text) {
  // Sets the interpreter's pending exception first, then leaves by a C++ throw. guarded finds the
  // exception already pending and keeps it, so the script sees a TypeError with this text.
  py::throw_typeerror(text);
  throw py::python_error(text);
}

// A conversion failure replaces whatever the interpreter's own conversion had set.
[[noreturn]] void conversion_error(const std::string& text) {
  // Clearing comes first so that the text set by type_error is the one the script sees, for
  // instance "Wrong RF_Address" in place of an overflow message from the integer conversion.
  py::err_clear();
  type_error(text);
}

// The decimal image with the leading blank of a number that is not negative.
std::string image(py::ssize_t value) {
  // Callers join the result directly to a word: 3 gives " 3", so "arguments" + image(3) reads
  // "arguments 3". Zero also gets the blank.
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

// Runs `body` without the interpreter lock: the services wait for the worker thread, which
// may wait for the GTK thread, which may want the lock to stop the script. A script's own
// thread that takes the lock back while the interpreter finalizes is ended there by a forced
// unwind, which must pass this destructor and every frame above it up to the interpreter.
template <class Body>
auto unlocked(Body&& body) {
  // The lock is released when hold is initialized and taken back in its destructor, so it returns
  // both on a normal return and when body throws. The handlers in guarded therefore run with the
  // lock held and may set Python errors.
  struct relock {
    py::thread_state state;
    // Destructors are noexcept by default, and an unwind leaving one would then terminate the
    // process; noexcept(false) lets the forced unwind out of eval_restorethread.
    ~relock() noexcept(false) { py::eval_restorethread(state); }
  } hold{py::eval_savethread()};
  // The result is constructed before hold is destroyed, so it is produced without the lock. The
  // body must return native values only and must not touch Python objects; conversion belongs
  // after this call.
  return body();
}

// Calls `body`; its result as a new reference, or null with the failure pending. Not
// noexcept, and the forced unwind of a thread that the finalizing interpreter ends passes.
template <class Body>
py::object guarded(Body&& body) {
  // Handlers are tried in order, so the specific types stand before std::exception, which would
  // otherwise take those derived from it. Each inner try drops whatever setting the Python error
  // throws, so that an ordinary failure still ends in the null return below.
  try {
    // release gives up the handle's ownership, so the reference passes to the interpreter instead
    // of being dropped when the handle is destroyed.
    return body().release();
  } catch (const py::python_error& error) {
    try {
      // A python_error normally arrives with the exception already pending, as type_error leaves
      // it, and that one is kept. Only when nothing is pending is a SystemError made, because
      // returning null without a pending exception is itself an error to the interpreter.
      if (!py::is_err_occurred()) py::throw_systemerror(error);
    } catch (...) {
    }
  } catch (const script_error& error) {
    try {
      // The flag separates failures reported as SystemError from those reported as TypeError, the
      // latter carrying only the message text.
      if (error.system) {
        py::throw_systemerror(error);
      } else {
        py::throw_typeerror(error.what());
      }
    } catch (...) {
    }
  } catch (const errors::end_error& error) {
    try {
      py::throw_typeerror(error.what());
    } catch (...) {
    }
  } catch (const std::exception& error) {
    try {
      py::throw_systemerror(error);
    } catch (...) {
    }
  } catch (...) {
    // The forced unwind matches no typed handler: it comes here and goes on.
    if (py::is_thread_ending()) throw;
    // Reached only for an exception of a type outside the handlers above while the thread is not
    // being ended, so there is no message to pass on and a fixed one is used.
    try {
      py::throw_systemerror(errors::program_error("Unknown failure"));
    } catch (...) {
    }
  }
  // Null tells the interpreter to raise the pending exception in the script; a function without a
  // result must return no_value instead.
  return nullptr;
}

// Callers establish the tuple's size first, so position always lies within it.
handle argument(const handle& arguments, py::ssize_t position) {
  return py::tuple_getitem(arguments, position);
}

handle to_python(std::string_view text) { return py::unicode_fromstring(text); }
handle to_python(rf_address value) { return py::long_fromlong(static_cast<long>(value.value())); }
handle to_python(elv::centigrade value) { return py::float_fromdouble(degrees(value)); }
// The ratio counts in steps of 1/1024, so a count of 512 becomes 0.5 and 1024 becomes 1.0.
handle to_python(elv::ratio value) { return py::float_fromdouble(value.count() / 1024.0); }
// This overload also attracts plain character pointers: pointer to bool is a standard conversion
// and beats the user-defined one to std::string_view. Hence the explicit std::string_view around
// literals in the calls; without it "low" would reach the script as True.
handle to_python(bool value) { return py::to_python(value); }
handle to_python(device_type kind) { return to_python(std::string_view(elv::image(kind))); }
handle to_python(operating_mode mode) { return to_python(std::string_view(vmr_script_services::image(mode))); }

// Becomes a dictionary with the day's name and the time, both as text, so a script does no
// arithmetic on them without parsing.
handle to_python(const elv::week_time& value) {
  handle result = py::dict_new();
  py::dict_setitemstring(result, "day", to_python(std::string_view(elv::image(value.day, false))));
  py::dict_setitemstring(result, "time", to_python(std::string_view(elv::minutes(value.time))));
  return result;
}

// The temperature is a number, while the time up to which it holds is text from elv::minutes.
handle to_python(const elv::set_point& value) {
  handle result = py::dict_new();
  py::dict_setitemstring(result, "until", to_python(std::string_view(elv::minutes(value.last))));
  py::dict_setitemstring(result, "temperature", to_python(value.point));
  return result;
}

// The list keeps the order of points(); a day without points gives an empty list, not None.
handle to_python(const elv::day_schedule& value) {
  handle result = py::list_new(0);
  for (const elv::set_point& point : value.points()) py::list_append(result, to_python(point));
  return result;
}

handle to_python(const elv::week_schedule& value) {
  handle result = py::dict_new();
  // Relies on week_day being numbered 0 to 6 without gaps, and on week_schedule being indexed by
  // it. The result is a dictionary from day name to that day's list of set points.
  for (int day = 0; day < 7; ++day) {
    const auto which = static_cast<elv::week_day>(day);
    py::dict_setitemstring(result, elv::image(which, false), to_python(value[which]));
  }
  return result;
}

handle to_list(const std::vector<rf_address>& addresses) {
  handle result = py::list_new(0);
  for (const rf_address address : addresses) py::list_append(result, to_python(address));
  return result;
}

// The two RF addresses of a device service: the cube, then the device.
struct device_key {
  rf_address cube;
  rf_address device;
};

// Checks the count before reading either position. Both addresses fail with the same text, so the
// message does not tell which of the two was wrong.
device_key cube_and_device(const handle& arguments) {
  check_arguments_count(arguments, 2);
  const rf_address cube = to_rf_address(argument(arguments, 0));
  return {cube, to_rf_address(argument(arguments, 1))};
}

rf_address one_cube(const handle& arguments) {
  check_arguments_count(arguments, 1);
  return to_rf_address(argument(arguments, 0));
}

// ---------------------------------------------------------------------------------------
// The functions

py::object disconnect_(py::object, py::object args) {
  return guarded([&] {
    const rf_address cube = one_cube(handle::borrow(args));
    unlocked([&] { disconnect(cube); });
    return py::no_value();
  });
}

py::object get_battery_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    const bool low = unlocked([&] { return battery_low(cube, device); });
    return to_python(std::string_view(low ? "low" : "high"));
  });
}

py::object get_connection_(py::object, py::object args) {
  return guarded([&] {
    const rf_address cube = one_cube(handle::borrow(args));
    // Only the service call runs unlocked; the cases build Python strings and so run after the
    // lock is back. A value outside the enumerators also falls through to "unknown".
    switch (unlocked([&] { return get_connection(cube); })) {
      case connection_state::connected:
        return to_python(std::string_view("connected"));
      case connection_state::disconnected:
        return to_python(std::string_view("disconnected"));
      case connection_state::unknown:
        break;
    }
    return to_python(std::string_view("unknown"));
  });
}

py::object get_cubes_list_(py::object, py::object args) {
  return guarded([&] {
    check_arguments_count(handle::borrow(args), 0);
    return to_list(unlocked([] { return get_cubes_list(); }));
  });
}

// Both arguments are optional: no arguments leave the address at its default and select all kinds,
// one argument names the cube, and a second one narrows the kinds.
py::object get_devices_list_(py::object, py::object args) {
  return guarded([&] {
    const handle arguments = handle::borrow(args);
    const py::ssize_t count = py::tuple_size(arguments);
    if (count > 2) {
      type_error("Wrong number of arguments" + image(count) + ", expected 0 to 2");
    }
    const rf_address cube = count == 0 ? rf_address() : to_rf_address(argument(arguments, 0));
    vmr_io::device_type_set filter = vmr_io::all_devices;
    if (count == 2) {
      const handle list = argument(arguments, 1);
      const py::ssize_t size = py::list_size(list);
      // Separates a failed size query from an empty list: a negative size would just skip the
      // loop, and the script would get a result instead of an error.
      py::check_error();
      // The filter starts as all kinds and must be cleared before the named ones are switched on.
      // An empty list therefore leaves every kind switched off, unlike an omitted argument. A
      // repeated name sets the same flag again and changes nothing.
      filter.fill(false);
      for (py::ssize_t index = 0; index < size; ++index) {
        const std::string name = py::as_string(py::list_getitem(list, index));
        // Only the failed lookup is translated, so that the message can quote the offending name;
        // other exceptions go on to guarded unchanged.
        try {
          filter[static_cast<std::size_t>(find_device_type(name))] = true;
        } catch (const errors::end_error&) {
          type_error("Unknown device type " + textora::quoted::quote(name));
        }
      }
    }
    return to_list(unlocked([&] { return get_devices_list(cube, filter); }));
  });
}

py::object get_duty_(py::object, py::object args) {
  return guarded([&] {
    const rf_address cube = one_cube(handle::borrow(args));
    const std::optional<elv::ratio> duty = unlocked([&] { return get_duty(cube); });
    // An empty optional means that there is no duty value for this address. It is reported as an
    // error so that a script cannot take it for a duty of zero.
    if (!duty) throw script_error("Wrong cube address");
    return to_python(*duty);
  });
}

py::object get_link_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    const bool error = unlocked([&] { return link_error(cube, device); });
    return to_python(std::string_view(error ? "error" : "ok"));
  });
}

py::object get_mode_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    return to_python(unlocked([&] { return mode(cube, device); }));
  });
}

py::object get_mqtt_(py::object, py::object args) {
  return guarded([&] {
    const handle arguments = handle::borrow(args);
    check_arguments_count(arguments, 1);
    const std::string topic = to_text(argument(arguments, 0));
    // The temporary returned by unlocked lives to the end of the full expression, so the view
    // stays valid while the Python string is made.
    return to_python(std::string_view(unlocked([&] { return get_mqtt(topic); })));
  });
}

// The dictionary grows with the kind of device: common keys for all, temperatures and schedule for
// thermostats, valve and boost settings for radiator thermostats. Scripts must look at "type" or
// test for a key before reading the later ones.
py::object get_parameters_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    const vmr_io::device_parameters_data_handles data =
        unlocked([&] { return parameters(cube, device); });
    // A reference into the record held by data, so data must stay in scope until the last key is
    // set.
    const elv::device_parameters& value = data->parameters;
    const device_type kind = value.kind_of();
    handle result = py::dict_new();
    py::dict_setitemstring(result, "type", to_python(kind));
    py::dict_setitemstring(result, "room id", py::long_fromlong(value.room.value()));
    py::dict_setitemstring(result, "address", to_python(value.address));
    py::dict_setitemstring(result, "room", to_python(std::string_view(data->room)));
    py::dict_setitemstring(result, "serial no", to_python(elv::serial_text(value.serial_no)));
    py::dict_setitemstring(result, "name", to_python(std::string_view(value.name)));
    // The early returns also guard the accessors: thermostat() is called only for a thermostat
    // kind, and radiator() further down only for a radiator kind.
    if (!elv::is_thermostat(kind)) return result;
    const elv::thermostat_parameters& thermostat = value.thermostat();
    py::dict_setitemstring(result, "comfort temperature", to_python(thermostat.comfort));
    py::dict_setitemstring(result, "eco temperature", to_python(thermostat.eco));
    py::dict_setitemstring(result, "maximum temperature", to_python(thermostat.max));
    py::dict_setitemstring(result, "minimum temperature", to_python(thermostat.min));
    py::dict_setitemstring(result, "schedule", to_python(thermostat.schedule));
    py::dict_setitemstring(result, "temperature offset", to_python(thermostat.offset));
    py::dict_setitemstring(result, "airing temperature", to_python(thermostat.window_open));
    if (!elv::is_radiator(kind)) return result;
    const elv::radiator_parameters& radiator = value.radiator();
    py::dict_setitemstring(result, "airing mode delay",
                           to_python(std::string_view(elv::minutes(radiator.window_time))));
    py::dict_setitemstring(result, "boost duration",
                           to_python(std::string_view(elv::minutes(radiator.boost_time))));
    py::dict_setitemstring(result, "boost valve position", to_python(radiator.boost_valve));
    py::dict_setitemstring(result, "decalcification time", to_python(radiator.decalcification));
    py::dict_setitemstring(result, "maximum valve position", to_python(radiator.max_valve));
    py::dict_setitemstring(result, "valve offset", to_python(radiator.valve_offset));
    return result;
  });
}

py::object get_set_temperature_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    return to_python(unlocked([&] { return set_temperature(cube, device); }));
  });
}

// Which keys appear depends on the kind: "open" only for a shutter contact, "valve" only for
// radiator thermostats, and the panel, battery, link and summer time flags for everything but a
// cube.
py::object get_status_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    const elv::device_data data = unlocked([&] { return status(cube, device); });
    const device_type kind = data.kind_of();
    handle result = py::dict_new();
    py::dict_setitemstring(result, "type", to_python(kind));
    py::dict_setitemstring(result, "address", to_python(data.address));
    if (elv::is_thermostat(kind)) py::dict_setitemstring(result, "mode", to_python(data.mode));
    py::dict_setitemstring(result, "error", to_python(data.error));
    py::dict_setitemstring(result, "initialized", to_python(data.initialized));
    if (kind == device_type::shutter_contact) {
      py::dict_setitemstring(result, "open", to_python(data.open()));
    }
    if (elv::is_thermostat(kind)) {
      if (elv::is_radiator(kind)) {
        py::dict_setitemstring(result, "valve", to_python(data.radiator().valve_position));
      }
      const elv::thermostat_data& thermostat = data.thermostat();
      // elv::no_temperature marks a missing measurement. The key is then left out, so that the
      // marker never reaches a script as a real reading; scripts must test for "temperature" even
      // on a thermostat.
      if (thermostat.temperature != elv::no_temperature) {
        py::dict_setitemstring(result, "temperature", to_python(thermostat.temperature));
      }
      py::dict_setitemstring(result, "set temperature", to_python(thermostat.set_temperature));
      py::dict_setitemstring(result, "new temperature", to_python(thermostat.new_temperature));
    }
    if (kind != device_type::cube) {
      py::dict_setitemstring(result, "panel locked", to_python(data.panel_locked));
      py::dict_setitemstring(result, "battery low", to_python(data.battery_low));
      py::dict_setitemstring(result, "link error", to_python(data.link_error));
      py::dict_setitemstring(result, "summer time", to_python(data.dst));
    }
    return result;
  });
}

py::object get_summer_time_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    return to_python(unlocked([&] { return summer_time(cube, device, missing_test::kind); }));
  });
}

py::object get_temperature_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    return to_python(unlocked([&] { return temperature(cube, device); }));
  });
}

py::object get_valve_(py::object, py::object args) {
  return guarded([&] {
    const device_key key = cube_and_device(handle::borrow(args));
    const rf_address cube = key.cube;
    const rf_address device = key.device;
    return to_python(unlocked([&] { return valve(cube, device); }));
  });
}

py::object get_valve_statistics_(py::object, py::object args) {
  return guarded([&] {
    const rf_address cube = one_cube(handle::borrow(args));
    const vmr_io::valves values = unlocked([&] { return get_valve_statistics(cube); });
    handle result = py::dict_new();
    // The statistics are scaled by 100, so 45 becomes 0.45, matching the range 0..1 that get_valve
    // reports. The floating divisor keeps the fraction.
    py::dict_setitemstring(result, "average", py::float_fromdouble(values.average / 100.0));
    py::dict_setitemstring(result, "maximum", py::float_fromdouble(values.max / 100.0));
    py::dict_setitemstring(result, "minimum", py::float_fromdouble(values.min / 100.0));
    return result;
  });
}

py::object publish_mqtt_(py::object, py::object args) {
  return guarded([&] {
    const handle arguments = handle::borrow(args);
    const py::ssize_t count = py::tuple_size(arguments);
    if (count != 2 && count != 3) {
      type_error("Wrong number of arguments" + image(count) + ", expected 2 or 3");
    }
    // The policy is converted before topic and message, so when several arguments are wrong its
    // error is the one reported. Without a third argument the policy is updated.
    const message_type policy =
        count == 3 ? to_message_type(argument(arguments, 2)) : message_type::updated;
    const std::string topic = to_text(argument(arguments, 0));
    const std::string message = to_text(argument(arguments, 1));
    unlocked([&] { publish_mqtt(topic, message, policy); });
    return py::no_value();
  });
}

// The slots of set_mode in positional order.
enum class slot { mode, cube, thermostat, temperature, disposition, until };

// Converts one argument and stores it in its field. A value of the wrong type or range throws from
// the converter, which leaves that field untouched and abandons the call before set_mode is
// reached.
void take(mode_arguments& result, slot which, const handle& value) {
  switch (which) {
    case slot::mode:
      result.mode = to_operating_mode(value);
      break;
    case slot::cube:
      result.cube = to_rf_address(value);
      break;
    case slot::thermostat:
      result.thermostat = to_rf_address(value);
      break;
    case slot::temperature:
      result.temperature = to_centigrade(value);
      break;
    case slot::disposition:
      result.disposition = to_temperature_mode(value);
      break;
    case slot::until:
      result.until = to_duration(value);
      break;
  }
}

// Accepts two to six arguments in any mix of positional and keyword form. Positional ones fill the
// slots from the front, keywords fill the rest, and fields not given keep what mode_arguments
// initializes them to.
py::object set_mode_(py::object, py::object args, py::object keywords) {
  return guarded([&] {
    const handle arguments = handle::borrow(args);
    const handle keys = handle::borrow(keywords);
    const py::ssize_t positional = py::tuple_size(arguments);
    // The interpreter passes a null keyword dictionary when the call has no keywords, so its size
    // is only asked for a valid handle.
    py::ssize_t keyed = py::is_valid(keys) ? py::dict_size(keys) : 0;
    py::check_error();
    const py::ssize_t total = positional + keyed;
    // The upper limit also protects the cast to slot below: with at most 6 arguments in total,
    // positions stay within 0 to 5.
    if (total > 6) type_error("Wrong number of arguments" + image(total) + ", more than 6");
    if (total < 2) type_error("Wrong number of arguments" + image(total) + ", less than 2");
    mode_arguments result;
    for (py::ssize_t position = 0; position < positional; ++position) {
      take(result, static_cast<slot>(position), argument(arguments, position));
    }
    if (keyed > 0) {
      static constexpr const char* names[] = {"mode", "cube", "thermostat",
                                              "temperature", "disposition", "until"};
      // From the last slot back to the first one not taken positionally.
      for (py::ssize_t position = 5; position >= positional; --position) {
        handle value = py::dict_getitemstring(keys, names[position]);
        // "device" is a second name for the thermostat slot, looked up only when "thermostat" is
        // absent. Giving both leaves one unmatched, which fails below.
        if (!py::is_valid(value) && static_cast<slot>(position) == slot::thermostat) {
          value = py::dict_getitemstring(keys, "device");
        }
        if (!py::is_valid(value)) continue;
        take(result, static_cast<slot>(position), value);
        --keyed;
      }
    }
    // A remainder means an unknown keyword or one naming a slot already filled by position: cube
    // given as second argument and again as a keyword is never looked up, so keyed stays at 1.
    if (keyed > 0) type_error("Some keyed arguments do not match");
    unlocked([&] { set_mode(result); });
    return py::no_value();
  });
}

py::object reconnect_(py::object, py::object args) {
  return guarded([&] {
    const rf_address cube = one_cube(handle::borrow(args));
    unlocked([&] { reconnect(cube); });
    return py::no_value();
  });
}

py::object trace_(py::object, py::object args) {
  return guarded([&] {
    const handle arguments = handle::borrow(args);
    check_arguments_count(arguments, 1);
    const std::string text = to_text(argument(arguments, 0));
    unlocked([&] { trace(text); });
    return py::no_value();
  });
}

py::object reboot_(py::object, py::object args) {
  return guarded([&] {
    const handle arguments = handle::borrow(args);
    check_arguments_count(arguments, 1);
    const std::string serial = to_text(argument(arguments, 0));
    unlocked([&] { reboot(serial); });
    return py::no_value();
  });
}

constexpr int varargs = 1;
// The interpreter's flag for keyword arguments, 2, combined with varargs, 1. Python accepts
// keywords only together with positional arguments here.
constexpr int varargs_keywords = 3;

// The flags must agree with the member of meth that is set, since the interpreter chooses the call
// signature by them: this entry takes the module and the argument tuple, while one made by keyed
// also takes the keyword dictionary.
py::methoddef positional(const char* name, py::positional_entry entry, const char* doc) {
  py::methoddef result;
  result.name = name;
  result.meth.positional = entry;
  result.flags = varargs;
  result.doc = doc;
  return result;
}

py::methoddef keyed(const char* name, py::keyed_entry entry, const char* doc) {
  py::methoddef result;
  result.name = name;
  result.meth.keyed = entry;
  result.flags = varargs_keywords;
  result.doc = doc;
  return result;
}

// The interpreter keeps pointing at these for the rest of the process.
py::methoddef methods[] = {
    positional("disconnect", &disconnect_, "Disconnect from a MAX! cube"),
    positional("get_battery", &get_battery_,
               "Get battery state of a MAX! device by cube and device RF address"),
    positional("get_connection", &get_connection_, "Get connection status of a MAX! cube"),
    positional("get_cubes_list", &get_cubes_list_,
               "Get list of RF addresses of the MAX! cubes attached"),
    positional("get_devices_list", &get_devices_list_,
               "Get list of RF addresses of the MAX! devices connected to a cube or to any cube "
               "filtered by the device type"),
    positional("get_duty", &get_duty_,
               "Get cube's duty. The value in the range 0..1 indicates how much of the "
               "trafficquota has been used this hour"),
    positional("get_link", &get_link_,
               "Get link state of a MAX! device by cube and device RF address"),
    positional("get_mode", &get_mode_,
               "Get current mode of a MAX! device by cube and device RF address"),
    positional("get_mqtt_message", &get_mqtt_,
               "Get a retained MQTT message published on the broker"),
    positional("get_parameters", &get_parameters_, "Get parameters of a device"),
    positional("get_set_temperature", &get_set_temperature_,
               "Get set temperature of a thermostat in degree Celsius"),
    positional("get_status", &get_status_, "Get status of a device"),
    positional("get_summer_time", &get_summer_time_, "Check if the daytime saving mode is active"),
    positional("get_temperature", &get_temperature_,
               "Get measured temperature of a thermostat in degree Celsius"),
    positional("get_valve", &get_valve_,
               "Get valve position of a thermostat. The result is a number in the range 0..1. "
               "The value 1 corresponds to a fully open valve"),
    positional("get_valve_statistics", &get_valve_statistics_,
               "Get statistics of thermostat valve positions. The result contains minimum, "
               "maximum and average of current valve positions"),
    positional("publish_mqtt_message", &publish_mqtt_, "Publish a topic on the MQTT broker"),
    keyed("set_mode", &set_mode_, "Set thermostat mode"),
    positional("reconnect", &reconnect_, "Reconnect from a MAX! cube"),
    positional("trace", &trace_, "Write a message to the Varmora trace"),
    positional("reboot", &reboot_, "Reboot a MAX! cube"),
    py::end_method,
};

// Static because the interpreter keeps using the definition after the module is created. The size
// of -1 declares that the module keeps its state in globals and does not support sub-interpreters.
py::moduledef module = [] {
  py::moduledef result;
  result.base = py::moduledef_head_init;
  result.name = "elv_max_cube";
  result.doc = "elv_max_cube interface";
  result.size = -1;
  result.methods = methods;
  return result;
}();

}  // namespace

// ---------------------------------------------------------------------------------------

void init() {
  // The table of built-in modules is read when the interpreter starts, so init must run before the
  // interpreter is initialized; a later call would not make the module importable.
  if (py::import_appendinittab("elv_max_cube", &elv_max_cube_init) < 0) {
    throw py::python_error("Cannot append elv_max_cube");
  }
}

// Called by the interpreter on the first import of elv_max_cube, not by init, which only registers
// its address.
py::object elv_max_cube_init() { return py::module_create(&module, 1013); }

void check_arguments_count(const py::handle& arguments, py::ssize_t expected) {
  const py::ssize_t count = py::tuple_size(arguments);
  // A failed size query is reported as its own error here, before the count could be compared and
  // described as a wrong number of arguments.
  py::check_error();
  if (count != expected) {
    type_error("Wrong number of arguments" + image(count) + ", expected " + image(expected));
  }
}

rf_address to_rf_address(const py::handle& value) {
  // The accepted range is 0 to rf_address::last, both included. The check below also catches a -1
  // that comes back without an exception, and makes the cast to 32 bits preserve the value.
  long number = -1;
  try {
    number = py::long_aslong(value);
  } catch (const std::exception&) {
    conversion_error("Wrong RF_Address");
  }
  if (number < 0 || number > static_cast<long>(rf_address::last)) {
    conversion_error("Wrong RF_Address");
  }
  return rf_address(static_cast<std::uint32_t>(number));
}

namespace {

// Returns finite numbers only. NaN, the infinities and values that cannot be converted all fall
// through to the same failure text, which lets callers compare and scale the result without
// testing for them again.
double to_double(const py::handle& value, const char* failure) {
  try {
    const double result = py::float_asdouble(value);
    if (std::isfinite(result)) return result;
  } catch (const std::exception&) {
  }
  conversion_error(failure);
}

}  // namespace

elv::centigrade to_centigrade(const py::handle& value) {
  static constexpr const char* failure = "Wrong temperature argument";
  const double product = to_double(value, failure) * 10.0;
  // Checked before the cast, because converting a double outside the range of long is undefined.
  // The bounds are exclusive and one beyond the 16-bit range, since truncation brings -32768.5
  // back to -32768.
  if (!(product > -32769.0 && product < 32768.0)) conversion_error(failure);
  // Tenths are cut toward zero, not rounded: 21.57 gives 215.7 and then 215, that is 21.5 degrees.
  // The limits of centigrade are tested on this truncated value, so a number slightly beyond a
  // limit can still be accepted.
  const long tenths = static_cast<long>(std::trunc(product));
  if (tenths < elv::centigrade::first_tenths || tenths > elv::centigrade::last_tenths) {
    conversion_error(failure);
  }
  return elv::centigrade::from_tenths(tenths);
}

std::chrono::nanoseconds to_duration(const py::handle& value) {
  static constexpr const char* failure = "Wrong duration argument";
  // The script gives seconds: 1.5 becomes 1500000000 nanoseconds. Rounding removes the small
  // errors of the multiplication, which truncation could turn into a count one too low. Negative
  // durations pass this conversion.
  const double nanoseconds = std::round(to_double(value, failure) * 1e9);
  // 2^63 is exactly representable; the largest count below it is not, so compare against it.
  if (!(nanoseconds >= -9223372036854775808.0 && nanoseconds < 9223372036854775808.0)) {
    conversion_error(failure);
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

std::string to_text(const py::handle& value) {
  try {
    return py::as_string(value);
  } catch (const std::exception&) {
    conversion_error("Wrong string argument");
  }
}

namespace {

template <class Tag>
Tag look_up(const typename name_tables<Tag>::dictionary& table, const py::handle& value,
            const char* failure) {
  // Stands outside the try so that an argument that is not a string keeps the error of to_text,
  // "Wrong string argument", while text the table does not know gets the caller's failure text.
  const std::string text = to_text(value);
  try {
    return table.find(text);
  } catch (const std::exception&) {
    conversion_error(failure);
  }
}

}  // namespace

message_type to_message_type(const py::handle& value) {
  return look_up<message_type>(message_types, value, "Wrong MQTT publishing policy argument");
}

temperature_mode to_temperature_mode(const py::handle& value) {
  return look_up<temperature_mode>(temperature_modes, value, "Wrong disposition argument");
}

operating_mode to_operating_mode(const py::handle& value) {
  return look_up<operating_mode>(device_modes, value, "Wrong operating mode argument");
}

}  // namespace vmr_script_services::python

/*
 * Produces the source text of the Julia module, translates between its enumeration numbers and the
 * native enumerations, and reads script files. pieces lists the text as fragments in order, some
 * of which only mark a callback; module_text puts the given pointer texts in their place and joins
 * everything into one string. The numbers in the enumerations table, in the encoding functions and
 * in the decoding functions are written out separately and have to agree. For an unknown number
 * the decoders of policy, mode and disposition throw, while device_filter widens its answer to all
 * devices.
 */
#include "vmr_script_services/julia_module.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "textora/quoted.hpp"

namespace vmr_script_services::julia {

namespace {

constexpr std::string_view crlf = "\r\n";

// A piece of the text: fixed characters, or the pointer text of a callback.
struct piece {
  // The view does not own its characters. It points at string literals, which outlive the list of
  // pieces.
  std::string_view text;
  // A negative value means that text is used. From 0 on it is a `callback` number, and text is
  // ignored.
  int address = -1;
};

piece line_end() { return {crlf}; }
piece at(callback which) { return {{}, static_cast<int>(which)}; }

// One row yields an `@enum` block and, if converter is not empty, a function from UInt8 to that
// enumeration.
struct enumeration {
  std::string_view name;
  std::vector<std::string_view> members;  // "name=value"
  std::string_view converter;                         // empty: none
};

// The callbacks exchange these numbers as bytes, so a change here needs the same change in the
// matching C++ switch. For example, boost=2 belongs to code, which returns 2 for boost, and to
// mode_of, which turns 2 back into boost.
const enumeration enumerations[] = {
    {"Battery_Charge", {"low=0", "high=1"}, ""},
    {"Connection_State", {"connected=0", "disconnected=1", "undefined=2"}, "to_connection_state"},
    {"Device_Type",
     {"unknown=0", "cube=1", "radiator_thermostat=2", "radiator_thermostat_plus=3",
      "wall_thermostat=4", "shutter_contact=5", "eco_button=6"},
     "to_device_type"},
    {"Link_State", {"ok=0", "error=1"}, "to_link_state"},
    {"MQTT_Policy", {"transient=0", "retained=1", "updated=2", "initial=3", "ignored=4"},
     "to_mqtt_policy"},
    {"Operating_Mode", {"automatic=0", "manual=1", "boost=2", "vacation=3"}, "to_operating_mode"},
    {"Temperature_Disposition",
     {"absolute=0", "airing=1", "comfort=2", "decrement=3", "eco=4", "increment=5"},
     "to_temperature_disposition"},
    {"Week_Day", {"Mo=1", "Tu=2", "We=3", "Th=4", "Fr=5", "Sa=6", "Su=7"}, "to_week_day"},
};

// The exported names; get_mode, get_set_temperature and set_mode stay unexported, so that a
// script calls them with the module's prefix.
constexpr std::string_view export_line =
    "export disconnect, get_battery, get_connection,get_cubes_list, get_devices_list, trace, "
    "get_duty, get_link, get_mqtt_message, get_parameters, get_status, get_summer_time, "
    "get_temperature, get_valve, get_valve_statistics,publish_mqtt,reboot,reconnect";

// The order is bound by Julia: the enumerations precede the functions because argument types in a
// signature are evaluated when the function is defined, and the `using` lines need the finished
// module. The Week_Day row, for instance, ends in `function to_week_day(value::UInt8);`,
// `Week_Day(value)` and `end` on three lines.
std::vector<piece> pieces() {
  std::vector<piece> result;
  const auto add = [&](std::initializer_list<piece> items) {
    result.insert(result.end(), items.begin(), items.end());
  };
  add({{"module ELV_MAX_Cube"}, line_end(), {"import Dates"}, line_end()});
  for (const enumeration& each : enumerations) {
    add({{"@enum "}, {each.name}, {" begin"}, line_end()});
    for (const std::string_view member : each.members) add({{member}, line_end()});
    add({{"end"}, line_end()});
    // Battery_Charge is the row without a converter; get_battery applies the enumeration to the
    // byte directly.
    if (each.converter.empty()) continue;
    add({{"function "}, {each.converter}, {"(value::UInt8);"}, line_end(), {each.name},
         {"(value)"}, line_end(), {"end"}, line_end()});
  }
  add({{export_line}, line_end()});
  using enum callback;
  // The result type and argument tuple of a `ccall` have to match the C++ declaration of the
  // callback, since Julia cannot check them against a bare pointer. Here `(Cuint,)` stands for one
  // std::uint32_t.
  add({{"function disconnect(cube::UInt32); ccall("}, at(disconnect), {",Cvoid,(Cuint,),cube)"},
       line_end(), {"return nothing"}, line_end(), {"end"}, line_end()});
  // The callback returns a byte, and the enumeration's constructor makes a member of it. A number
  // the enumeration does not have would raise a Julia error there.
  add({{"function get_battery(cube::UInt32,device::UInt32);Battery_Charge(ccall("},
       at(get_battery), {",Cuchar,(Cuint,Cuint),cube,device))"}, line_end(), {"end"},
       line_end()});
  add({{"function get_connection(cube::UInt32);"}, line_end(), {"Connection_State(ccall("},
       line_end(), at(get_connection), {",Cuchar,(Cuint,),cube))"}, line_end(), {"end"},
       line_end()});
  add({{"function get_cubes_list(); ccall("}, at(get_cubes_list), {",Array{Cuint},())"},
       line_end(), {"end"}, line_end()});
  // The filter is copied into an Int8 array because the callback reads elements of that type, not
  // Device_Type values. A call without a filter passes an empty array, which selects all devices.
  add({{"function get_devices_list("}, {"cube::UInt32,"},
       {"filter::Vector{Device_Type}=Device_Type[]);"},
       {"selector = Array{Int8}(undef,length(filter))"}, line_end(),
       {"for i in 1:length(filter)"}, line_end(), {"selector[i] = Int8(filter[i])"}, line_end(),
       {"end"}, line_end(), {"ccall("}, at(get_devices_list), {",Vector{Cuint},(Cuint,Any),"},
       {"cube,selector)"}, line_end(), {"end"}, line_end()});
  add({{"function get_duty(cube::UInt32); ccall("}, at(get_duty), {",Cfloat,(Cuint,),cube)"},
       line_end(), {"end"}, line_end()});
  add({{"function get_link(cube::UInt32,device::UInt32);"}, {"Link_State(ccall("}, at(get_link),
       {",Cuchar,(Cuint,Cuint),cube,device))"}, line_end(), {"end"}, line_end()});
  add({{"function get_mode(cube::UInt32,device::UInt32);"}, {"Operating_Mode(ccall("},
       at(get_mode), {",Cuchar,(Cuint,Cuint),cube,device))"}, line_end(), {"end"}, line_end()});
  // For a `Cstring` argument Julia passes zero-terminated text and refuses a string with a zero
  // inside. The result type `Any` means that the callback returns a finished Julia object.
  add({{"function get_mqtt_message(topic::AbstractString);"}, {"ccall("}, at(get_mqtt_message),
       {",Any,(Cstring,),topic)"}, line_end(), {"end"}, line_end()});
  add({{"function get_parameters(cube::UInt32,device::UInt32);"}, {"ccall("},
       at(get_parameters), {",Any,(Cuint,Cuint),cube,device)"}, line_end(), {"end"},
       line_end()});
  add({{"function get_set_temperature("}, {"cube::UInt32,device::UInt32); ccall("},
       at(get_set_temperature), {",Cfloat,(Cuint,Cuint),cube,device)"}, line_end(), {"end"},
       line_end()});
  add({{"function get_status(cube::UInt32,device::UInt32);"}, {"ccall("}, at(get_status),
       {",Any,(Cuint,Cuint),cube,device)"}, line_end(), {"end"}, line_end()});
  add({{"function get_summer_time(cube::UInt32,device::UInt32);"}, {"ccall("},
       at(get_summer_time), {",Any,(Cuint,Cuint),cube,device)"}, line_end(), {"end"},
       line_end()});
  add({{"function get_temperature(cube::UInt32,device::UInt32);"}, {"ccall("},
       at(get_temperature), {",Float32,(Cuint,Cuint),cube,device)"}, line_end(), {"end"},
       line_end()});
  add({{"function get_valve(cube::UInt32,device::UInt32);"}, {"ccall("}, at(get_valve),
       {",Float32,(Cuint,Cuint),cube,device)"}, line_end(), {"end"}, line_end()});
  add({{"function get_valve_statistics(cube::UInt32);"}, {"ccall("}, at(get_valve_statistics),
       {",Any,(Cuint,),cube)"}, line_end(), {"end"}, line_end()});
  // The `ccall` converts the policy to Cuchar, so the default, updated, arrives in the callback as
  // 2.
  add({{"function publish_mqtt("}, {"topic::AbstractString,"}, {"message::AbstractString,"},
       {"policy::MQTT_Policy=updated"}, {"); ccall("}, at(publish_mqtt),
       {",Cvoid,(Cstring,Cstring,Cuchar),"}, {"topic,message,policy)"}, line_end(),
       {"return nothing"}, line_end(), {"end"}, line_end()});
  add({{"function reboot(cube::AbstractString); ccall("}, at(reboot),
       {",Cvoid,(Cstring,),cube)"}, line_end(), {"end"}, line_end()});
  add({{"function reconnect(cube::UInt32); ccall("}, at(reconnect), {",Cvoid,(Cuint,),cube)"},
       line_end(), {"end"}, line_end()});
  // The optional arguments are positional, so a script that gives a disposition has to give device
  // and temperature too. Omitted ones still reach the callback, as device 0, temperature 0.0,
  // disposition 0 and the start of 2020.
  add({{"function set_mode("}, {"mode::Operating_Mode,"}, {"cube::UInt32,"},
       {"device::UInt32=UInt32(0),"}, {"temperature::Float32=0.0f0,"},
       {"disposition::Temperature_Disposition=absolute,"},
       {"until::Dates.DateTime=Dates.DateTime(2020)"}, {"); ccall("}, at(set_mode),
       {",Cvoid,(Cuchar,Cuint,Cuint,Cfloat,Cuchar,Any),"}, {"mode,cube,device,temperature,"},
       {"disposition,until)"}, line_end(), {"end"}, line_end()});
  add({{"function trace(text::AbstractString); ccall("}, at(trace), {",Cvoid,(Cstring,),text)"},
       line_end(), {"return nothing"}, line_end(), {"end"}, line_end()});
  add({{"end"}, line_end()});
  // The converters in Main under prefixed names; the last line has no line end.
  bool first = true;
  // Gives lines such as `using .ELV_MAX_Cube: to_week_day as elv_max_cube_to_week_day`, the names
  // that init looks up. This form binds only the listed name, so it does not bring the module's
  // exported functions into Main.
  for (const enumeration& each : enumerations) {
    if (each.converter.empty()) continue;
    // The line end goes before each line but the first, which leaves none after the last.
    if (!first) add({line_end()});
    first = false;
    add({{"using .ELV_MAX_Cube: "}, {each.converter}, {" as elv_max_cube_"}, {each.converter}});
  }
  return result;
}

}  // namespace

// The addresses must be in the order of `callback`, as each mark is resolved by its number alone.
std::string module_text(const pointer_texts& addresses) {
  const std::vector<piece> all = pieces();
  // The first pass adds up the lengths so that the second can append without growing the string.
  // Both have to choose between text and address in the same way.
  std::size_t size = 0;
  for (const piece& each : all) {
    size += each.address < 0 ? each.text.size()
                             : addresses[static_cast<std::size_t>(each.address)].size();
  }
  std::string result;
  result.reserve(size);
  for (const piece& each : all) {
    if (each.address < 0) {
      result += each.text;
    } else {
      result += addresses[static_cast<std::size_t>(each.address)];
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------

std::uint8_t code(device_type kind) {
  switch (kind) {
    case device_type::cube:
      return 1;
    case device_type::radiator_thermostat:
      return 2;
    case device_type::radiator_thermostat_plus:
      return 3;
    case device_type::wall_thermostat:
      return 4;
    case device_type::shutter_contact:
      return 5;
    case device_type::eco_button:
      return 6;
    // Shares the result 0, unknown in Device_Type, with values outside the enumeration.
    case device_type::unknown:
      break;
  }
  return 0;
}

std::uint8_t code(operating_mode mode) {
  switch (mode) {
    case operating_mode::automatic:
      return 0;
    case operating_mode::manual:
      return 1;
    case operating_mode::boost:
      return 2;
    case operating_mode::vacation:
      return 3;
  }
  // Reached only by a value outside the enumeration, which is then reported as automatic.
  return 0;
}

std::uint8_t code(elv::week_day day) {
  switch (day) {
    case elv::week_day::mo:
      return 1;
    case elv::week_day::tu:
      return 2;
    case elv::week_day::we:
      return 3;
    case elv::week_day::th:
      return 4;
    case elv::week_day::fr:
      return 5;
    case elv::week_day::sa:
      return 6;
    case elv::week_day::su:
      return 7;
  }
  // The fallback is 1, Mo, and not 0 as above, because Week_Day has no member 0 and its converter
  // would fail on it.
  return 1;
}

std::uint8_t code(connection_state state) {
  switch (state) {
    case connection_state::connected:
      return 0;
    case connection_state::disconnected:
      return 1;
    // Julia's name for this state is undefined, number 2.
    case connection_state::unknown:
      break;
  }
  return 2;
}

// The two flags are coded in opposite senses, following low=0 and error=1: true gives 0 for a low
// battery but 1 for a link error.
std::uint8_t battery_code(bool low) { return low ? 0 : 1; }
std::uint8_t link_code(bool error) { return error ? 1 : 0; }

vmr_io::device_type_set device_filter(std::span<const std::int8_t> codes) {
  // No codes mean no restriction, rather than a selection of nothing.
  if (codes.empty()) return vmr_io::all_devices;
  vmr_io::device_type_set result{};
  // The set is indexed by the native enumeration's own value, which need not equal the script's
  // number; the switch below translates. A repeated code just sets the same flag again.
  const auto select = [&](device_type kind) { result[static_cast<std::size_t>(kind)] = true; };
  for (const std::int8_t value : codes) {
    switch (value) {
      case 1:
        select(device_type::cube);
        break;
      case 2:
        select(device_type::radiator_thermostat);
        break;
      case 3:
        select(device_type::radiator_thermostat_plus);
        break;
      case 4:
        select(device_type::wall_thermostat);
        break;
      case 5:
        select(device_type::shutter_contact);
        break;
      case 6:
        select(device_type::eco_button);
        break;
      default:  // unknown, or a number the enumeration does not have
        // One such number overrides all the others: the codes 2, 0, 5 give all devices, while 2, 5
        // give two types.
        return vmr_io::all_devices;
    }
  }
  return result;
}

message_type policy_of(std::uint8_t value) {
  switch (value) {
    case 0:
      return message_type::transient;
    case 1:
      return message_type::retained;
    case 2:
      return message_type::updated;
    case 3:
      return message_type::initial;
    case 4:
      return message_type::ignored;
    default:
      // Thrown inside a callback's guarded body, this reaches the script as a Julia error; a value
      // of 5 is the first to cause it.
      throw script_error("Invalid policy value");
  }
}

// The inverse of code for operating modes, but strict: code falls back to 0, whereas an unknown
// byte here must not turn into a mode that is then set.
operating_mode mode_of(std::uint8_t value) {
  switch (value) {
    case 0:
      return operating_mode::automatic;
    case 1:
      return operating_mode::manual;
    case 2:
      return operating_mode::boost;
    case 3:
      return operating_mode::vacation;
    default:
      throw script_error("Invalid operating mode");
  }
}

// The numbers are those of Temperature_Disposition, so 3 lowers and 5 raises, with eco between
// them as 4.
temperature_mode disposition_of(std::uint8_t value) {
  switch (value) {
    case 0:
      return temperature_mode::absolute;
    case 1:
      return temperature_mode::airing;
    case 2:
      return temperature_mode::comfort;
    case 3:
      return temperature_mode::decrement;
    case 4:
      return temperature_mode::eco;
    case 5:
      return temperature_mode::increment;
    default:
      throw script_error("Invalid temperature disposition");
  }
}

// ---------------------------------------------------------------------------------------

std::string read_script(std::string_view file) {
  if (file.empty()) throw errors::name_error("No Julia file specified");
  // fopen needs a terminating zero, which a string_view does not promise, hence the copy.
  const std::string name(file);
  const std::string quoted = textora::quoted::quote(file);
  // The stream is closed on every way out, including the exceptions below, and a null pointer is
  // not passed to fclose. Binary mode keeps the file's line ends as they are.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(name.c_str(), "rb"),
                                                                &std::fclose);
  if (stream == nullptr) {
    // Saved at once, because building the message may allocate memory and change errno.
    const int failure = errno;
    const std::string text = "Cannot read file " + quoted + ". Cannot open file " + quoted +
                             ". " + std::strerror(failure);
    // A path that leads to no file, or is too long, is a name_error. Other causes, such as a
    // missing permission, become a use_error.
    if (failure == ENOENT || failure == ENOTDIR || failure == ENAMETOOLONG) {
      throw errors::name_error(text);
    }
    throw errors::use_error(text);
  }
  std::string result;
  std::array<char, script_block> block{};
  for (;;) {
    const std::size_t count = std::fread(block.data(), 1, block.size(), stream.get());
    if (count > 0) result.append(block.data(), count);
    // A short count means either the end of the file or an error, and ferror tells them apart. A
    // file of exactly two blocks takes a third read, which returns 0 and ends the loop.
    if (count < block.size()) {
      if (std::ferror(stream.get()) != 0) {
        throw errors::use_error("Cannot read file " + quoted + ". " + std::strerror(errno));
      }
      break;
    }
  }
  // An empty file gives an empty string without an error; init is where it is rejected.
  return result;
}

}  // namespace vmr_script_services::julia

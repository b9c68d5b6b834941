// The keyword and media type tables of the web control interface and its query grammar.
#include "vmr_settings_page/web_control.hpp"

#include <utility>

#include "textora/errors.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"

namespace vmr_settings_page {

// Puts no restriction on the spelling of a keyword: the text is not looked at.
void check_spelling(std::string_view) {}
// Accepts any text at any position; neither argument is examined.
bool check_matched(std::string_view, std::size_t) { return true; }

namespace {

// The three lookup tables, filled by the constructor and afterwards reached only through const
// references, so lookups need no lock against writers.
struct web_tables {
  action_tables::dictionary actions;
  parameter_tables::dictionary parameters;
  mime_maps::map types;

  web_tables() {
    // The names by which find_action recognises a command. A new command needs a row here as well
    // as its enumerator.
    static constexpr std::pair<std::string_view, action> action_rows[] = {
        {"get-connection", action::get_connection_action},
        {"reconnect", action::reconnect_action},
        {"disconnect", action::disconnect_action},
        {"get-cubes-list", action::get_cubes_list_action},
        {"get-cubes-json-list", action::get_cubes_list_json_action},
        {"get-duty", action::get_duty_action},
        {"get-status", action::get_status_action},
        {"get-status-csv", action::get_status_csv_action},
        {"get-status-json", action::get_status_json_action},
        {"get-temperature", action::get_temperature_action},
        {"get-set-temperature", action::get_set_temperature_action},
        {"get-mode", action::get_thermostat_mode_action},
        {"get-battery", action::get_battery_action},
        {"get-link", action::get_link_action},
        {"get-summer-time", action::get_summer_time_action},
        {"get-rooms-list", action::get_rooms_list_action},
        {"get-rooms-json-list", action::get_rooms_list_json_action},
        {"get-valve", action::get_valve_action},
        {"get-valve-average", action::get_valve_average_action},
        {"get-valve-max", action::get_valve_max_action},
        {"get-valve-min", action::get_valve_min_action},
        {"set-automatic", action::set_automatic_action},
        {"set-manual", action::set_manual_action},
        {"set-vacation", action::set_vacation_action},
        {"set-boost", action::set_boost_action},
        {"set-eco-temperature", action::set_eco_temperature_action},
        {"set-schedule", action::set_schedule_action},
        {"reboot", action::reboot_action}};
    // The equals sign belongs to the keyword, so the pointer is left on the first character of the
    // value. It also separates the three temperature forms: `temperature=20` is absolute,
    // `temperature+=2` a step up and `temperature-=2` a step down. The words airing, comfort and
    // eco have no value and are followed directly by an ampersand or the end. Both `callback=` and
    // `jsonp=` give the same kind.
    static constexpr std::pair<std::string_view, parameter> parameter_rows[] = {
        {"callback=", parameter::callback_parameter},
        {"jsonp=", parameter::callback_parameter},
        {"cube=", parameter::cube_address_parameter},
        {"device=", parameter::device_address_parameter},
        {"temperature=", parameter::temperature_parameter},
        {"temperature+=", parameter::inc_temperature_parameter},
        {"temperature-=", parameter::dec_temperature_parameter},
        {"airing", parameter::airing_parameter},
        {"comfort", parameter::comfort_parameter},
        {"eco", parameter::eco_parameter},
        {"weeks=", parameter::weeks_parameter},
        {"days=", parameter::days_parameter},
        {"hours=", parameter::hours_parameter},
        {"minutes=", parameter::minutes_parameter},
        {"schedule=", parameter::schedule_parameter},
        {"serial=", parameter::serial_parameter}};
    // Image and audio types carry no charset; the upper-case keys exist only for the image,
    // style and sound files that cameras and old tools name in capitals.
    static constexpr std::pair<std::string_view, std::string_view> mime_rows[] = {
        {"BMP", "image/bmp"},   {"bmp", "image/bmp"},
        {"CSS", "text/css"},    {"css", "text/css"},
        {"GIF", "image/gif"},   {"gif", "image/gif"},
        {"ICO", "image/vnd.microsoft.icon"}, {"ico", "image/vnd.microsoft.icon"},
        {"JPEG", "image/jpeg"}, {"JPG", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
        {"PNG", "image/png"},   {"png", "image/png"},
        {"SVG", "image/svg+xml"}, {"svg", "image/svg+xml"},
        {"TIF", "image/tiff"},  {"TIFF", "image/tiff"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
        {"WAV", "audio/wave"},  {"wav", "audio/wave"},
        {"WEBP", "image/webp"}, {"webp", "image/webp"},
        {"htm", "text/html"},   {"html", "text/html"},
        {"js", "text/javascript"},
        {"sass", "text/x-sass"},
        {"scss", "text/x-scss"},
        {"ts", "application/x-typescript"}};
    for (const auto& [keyword, item] : action_rows) actions.add(keyword, item);
    for (const auto& [keyword, item] : parameter_rows) parameters.add(keyword, item);
    for (const auto& [extension, type] : mime_rows) types.add(std::string(extension), std::string(type));
  }
};

// A local static is constructed once, on the first call, even if several threads arrive together.
// It also works when another unit asks for a table during its own static initialisation.
const web_tables& the_tables() {
  static const web_tables instance;
  return instance;
}

// Made with the unit, before any listener can start, so no thread races the first use.
[[maybe_unused]] const web_tables& made_at_start = the_tables();

}  // namespace

// This and the next two accessors return references into the single static instance, so callers
// may keep them while the program runs.
const action_tables::dictionary& actions_list() { return the_tables().actions; }
const parameter_tables::dictionary& parameter_list() { return the_tables().parameters; }
const mime_maps::map& mime_types() { return the_tables().types; }

std::optional<action> find_action(std::string_view name) {
  const std::int32_t offset = actions_list().search(name);
  // Only a positive offset denotes an entry; it must be tested before gettag, which takes the
  // offset of an existing entry.
  if (offset <= 0) return std::nullopt;
  return actions_list().gettag(offset);
}

std::string find_mime_type(std::string_view extension) {
  const std::string key(extension);
  // An extension without an entry gives an empty string, which the caller has to treat as an
  // unknown type. The key is tested first so that get is asked only for keys that exist.
  if (mime_types().find(key) < 1) return {};
  return mime_types().get(key);
}

// Splits a query into keywords and lets the handler read each value. The handler must move the
// pointer past its value. For `cube=1A2B&eco` the keyword leaves the pointer at 5, the handler
// moves it to 9, the ampersand to 10, and `eco` ends at 13, the length. An empty query has no
// keyword and is refused.
void parse_parameters(std::string_view query, const parameter_handler& handle) {
  std::size_t pointer = 0;
  while (true) {
    parameter kind{};
    bool got_it = false;
    if (pointer <= query.size()) parameter_list().get(query, pointer, kind, got_it);
    if (!got_it) {
      // The rest of the query is quoted from the failing position. The minimum keeps substr from
      // throwing out_of_range for a pointer beyond the end.
      throw request_error("Unknown parameter starting at " +
                          textora::quoted::quote(query.substr(std::min(pointer, query.size()))));
    }
    handle(kind, query, pointer);
    // Tested after the handler, so a query may end only behind a complete parameter; a trailing
    // ampersand leads to another round and is refused. Characters the handler left over, as in
    // `temperature=20x`, fail in get_ampersand.
    if (pointer >= query.size()) return;
    pointer = get_ampersand(query, pointer);
  }
}

std::uint32_t get_address(std::string_view query, std::size_t& pointer) {
  std::int32_t value = 0;
  try {
    // Hexadecimal, within 24 bits: `1A2B` gives 6699. Zero is refused, which leaves it free for
    // the commands as the mark for all devices. The positive range also makes the cast to unsigned
    // below lossless.
    textora::integer_edit<std::int32_t>::get(query, pointer, value, 16, 1, 0xFFFFFF);
  } catch (const errors::end_error&) {
    throw request_error("Missing device RF-address");
  } catch (const errors::error&) {
    throw request_error("Invalid device RF-address");
  }
  return static_cast<std::uint32_t>(value);
}

std::size_t get_ampersand(std::string_view query, std::size_t pointer) {
  // The position is tested first, so the character is never read beyond the end of the query.
  if (pointer >= query.size() || query[pointer] != '&') {
    throw request_error("Missing parameter separating ampersand");
  }
  return pointer + 1;
}

// Takes everything up to the next ampersand or the end, without decoding or checking it;
// is_valid_callback judges the result. The pointer stays on the ampersand, where parse_parameters
// looks for it. An empty name is returned as such.
std::string get_callback(std::string_view query, std::size_t& pointer) {
  const std::size_t start = std::min(pointer, query.size());
  std::size_t end = query.find('&', start);
  if (end == std::string_view::npos) end = query.size();
  pointer = end;
  return std::string(query.substr(start, end - start));
}

// A JSONP reply wraps its data in a call of this name, so only identifiers joined by points pass:
// `app.show1` is accepted, while `1a`, `a..b`, `.a` and `a(b)` are not. An empty name is accepted
// too.
bool is_valid_callback(std::string_view name) {
  if (name.size() > 128) return false;
  if (name.empty()) return true;
  // True at the beginning of each part between points, where neither a digit nor another point may
  // stand.
  bool at_start = true;
  for (const char c : name) {
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && !at_start)) return false;
    at_start = false;
  }
  // Still true after a final point, so `app.` is refused for its empty last part.
  return !at_start;
}

void read_callback(std::string_view query, std::size_t& pointer, std::optional<std::string>& callback) {
  // Taken before get_callback moves the pointer. It tells a query that ends right after
  // `callback=` from one that goes on, as in `callback=&cube=1A2B`: the first leaves the optional
  // empty, the second stores an empty name.
  const bool inside = pointer < query.size();
  std::string name = get_callback(query, pointer);
  if (!is_valid_callback(name)) throw request_error("Invalid callback name");
  if (inside) {
    // A repeated callback replaces the earlier one, unlike the addresses, which may be given only
    // once.
    callback = std::move(name);
  } else {
    callback.reset();
  }
}

void read_cube_address(std::string_view query, std::size_t& pointer, std::optional<std::uint32_t>& number) {
  // Tested before reading, so the second address is refused whatever its value. As get_address
  // throws on bad input, the optional is filled only with a number from 1 to 0xFFFFFF.
  if (number) throw request_error("Cube RF-Address is specified twice");
  number = get_address(query, pointer);
}

void read_device_address(std::string_view query, std::size_t& pointer, std::optional<std::uint32_t>& number) {
  if (number) throw request_error("Device RF-Address is specified twice");
  number = get_address(query, pointer);
}

// For queries that take just a gateway and a callback. Both are optional here, so a caller that
// needs the gateway must test `cube` in the result.
cube_query parse_cube_query(std::string_view query) {
  cube_query result;
  parse_parameters(query, [&](parameter kind, std::string_view text, std::size_t& pointer) {
    switch (kind) {
      case parameter::callback_parameter:
        read_callback(text, pointer, result.callback);
        break;
      case parameter::cube_address_parameter:
        read_cube_address(text, pointer, result.cube);
        break;
      case parameter::device_address_parameter:
        throw request_error("Unexpected device address parameter");
      default:
        refuse_parameter(kind);
    }
  });
  return result;
}

// Never returns: every branch throws, so callers can use it as the last case of a switch.
void refuse_parameter(parameter kind) {
  switch (kind) {
    case parameter::temperature_parameter:
    case parameter::inc_temperature_parameter:
    case parameter::dec_temperature_parameter:
    case parameter::airing_parameter:
    case parameter::comfort_parameter:
    case parameter::eco_parameter:
      throw request_error("Unexpected temperature parameter");
    case parameter::schedule_parameter:
      throw request_error("Unexpected schedule parameter");
    case parameter::serial_parameter:
      throw request_error("Unexpected serial parameter");
    // Meant for the weeks, days, hours and minutes kinds. A callback or an address would get the
    // same text, so callers handle those kinds themselves first, as parse_cube_query does.
    default:
      throw request_error("Unexpected time parameter");
  }
}

}  // namespace vmr_settings_page

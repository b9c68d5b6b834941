// The state topics of the gateways and devices. Every call composes its messages anew: a
// message that the broker retained or still queues from an earlier call is never changed.
#include <array>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_mqtt_server.hpp"

namespace vmr_mqtt_server {

namespace {

using sockets::mqtt::mqtt_message;
using sockets::mqtt::qos_level;
using elv::device_type;

// The segment between the gateway and the device; empty for kinds without device topics.
std::string_view kind_segment(device_type kind) {
  // The slashes on both sides let the device publisher join gateway, segment and device without
  // adding any. The last two kinds fall out of the switch to the empty result, which makes that
  // publisher return without sending.
  switch (kind) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
      return "/radiator thermostat/";
    case device_type::wall_thermostat:
      return "/wall thermostat/";
    case device_type::shutter_contact:
      return "/shutter contact/";
    case device_type::eco_button:
      return "/eco button/";
    case device_type::cube:
    case device_type::unknown:
      break;
  }
  return {};
}

// The texts of kind_segment without their slashes. The two must change together: a kind added only
// there would be published under topics that is_state_topic does not recognise.
constexpr std::array<std::string_view, 4> kind_segments{
    "radiator thermostat", "wall thermostat", "shutter contact", "eco button"};
// Every last segment that the device publisher writes under a kind, in one list for all kinds. So
// is_state_topic also accepts pairs that are not published, such as "valve" under "eco button".
constexpr std::array<std::string_view, 10> field_words{
    "battery", "error",           "initialized", "link",  "panel locked",
    "mode",    "set temperature", "temperature", "valve", "status"};

// Exactly six characters, digits or upper-case A to F: "0A1B2C" passes, "0a1b2c" and "0A1B2" do
// not.
bool is_address_image(std::string_view text) {
  if (text.size() != 6) return false;
  for (const char character : text) {
    if (!((character >= '0' && character <= '9') || (character >= 'A' && character <= 'F'))) {
      return false;
    }
  }
  return true;
}

// N is deduced from the array, so the same function searches the four kinds and the ten fields.
// The match is exact, letter case included.
template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// A message holding its own new object.
void add(std::vector<mqtt_message>& batch, const std::string& topic, std::string_view payload) {
  batch.push_back(sockets::mqtt::compose(topic, payload));
}

}  // namespace

message_type to_broker(vmr_io::mqtt_message_type policy) {
  switch (policy) {
    case vmr_io::mqtt_message_type::transient:
      return message_type::transient;
    case vmr_io::mqtt_message_type::retained:
      return message_type::retained;
    case vmr_io::mqtt_message_type::updated:
      return message_type::updated;
    case vmr_io::mqtt_message_type::initial:
      return message_type::initial;
    case vmr_io::mqtt_message_type::ignored:
      return message_type::ignored;
  }
  // Reached only by a value that no case names; it is then handled as an update.
  return message_type::updated;
}

// Takes the topic apart from the left and refuses at the first part that does not fit. "0A1B2C/eco
// button/00FF10/battery" passes as gateway, kind, device and field.
bool is_state_topic(std::string_view topic) {
  const std::size_t slash = topic.find('/');
  // A topic without a slash is refused before substr uses the position. One that starts with a
  // slash has an empty gateway part and fails the length check.
  if (slash == std::string_view::npos || !is_address_image(topic.substr(0, slash))) return false;
  const std::string_view rest = topic.substr(slash + 1);
  // The gateway's own topics name no device, so they are compared whole. This must come before the
  // split below, which would refuse them for having fewer than two slashes.
  if (rest == "connection" || rest == "duty" || rest == "thermostat valves/max" ||
      rest == "thermostat valves/min" || rest == "thermostat valves/average") {
    return true;
  }
  // "<kind>/<device>/<field>" or "status/<device>/json".
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return false;
  const std::size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view kind = rest.substr(0, first);
  // For "eco button/00FF10/battery" the slashes are at 10 and 17, so the device is the 17 - 10 - 1
  // = 6 characters from 11.
  const std::string_view device = rest.substr(first + 1, second - first - 1);
  // Everything after the second slash, further slashes included: "battery/x" equals no field word
  // and is refused.
  const std::string_view field = rest.substr(second + 1);
  if (!is_address_image(device)) return false;
  // As a kind, "status" carries only the JSON summary; as a field word it is the shutter contact's
  // open or close.
  if (kind == "status") return field == "json";
  return is_one_of(kind, kind_segments) && is_one_of(field, field_words);
}

void publish(vmr_io::cube_client&, sockets::mqtt::server::mqtt_server& server, rf_address cube,
             bool connected, message_type policy) {
  server.publish(elv::image(cube) + "/connection", connected ? "on" : "off",
                 qos_level::at_most_once, policy);
}

void publish(vmr_io::cube_client&, sockets::mqtt::server::mqtt_server& server, rf_address cube,
             ratio duty, message_type policy) {
  server.publish(elv::image(cube) + "/duty", duty_image(duty), qos_level::at_most_once, policy);
}

// The three figures are plain integers taken as average, min, max, while the messages go out as
// max, min, average. Swapped arguments would compile and be published under the wrong topics.
void publish(sockets::mqtt::server::mqtt_server& server, rf_address cube, int average, int min,
             int max, message_type policy) {
  const std::string prefix = elv::image(cube) + "/thermostat valves/";
  std::vector<mqtt_message> batch;
  add(batch, prefix + "max", std::to_string(max));
  add(batch, prefix + "min", std::to_string(min));
  add(batch, prefix + "average", std::to_string(average));
  server.publish(batch, qos_level::at_most_once, policy);
}

void publish(vmr_io::cube_client& client, sockets::mqtt::server::mqtt_server& server,
             const elv::device_data& data, std::string_view serial_no, std::string_view name,
             centigrade offset, message_type policy) noexcept {
  try {
    const device_type kind = data.kind_of();
    const std::string_view segment = kind_segment(kind);
    // Leaves before anything is composed, so a cube or an unknown device publishes nothing, not
    // even the JSON topic.
    if (segment.empty()) return;
    const std::string cube = elv::image(client.get_rf_address());
    const std::string device = elv::image(data.address);
    // For example "0A1B2C/shutter contact/00FF10/", to which each field word is appended.
    const std::string prefix = cube + std::string(segment) + device + "/";
    const auto field = [&](std::vector<mqtt_message>& batch, const char* word,
                           std::string_view payload) { add(batch, prefix + word, payload); };
    const auto battery = [&](auto& batch) { field(batch, "battery", data.battery_low ? "low" : "high"); };
    const auto common = [&](auto& batch) {
      // The flags differ in sense: link_error and error report trouble when true, initialized when
      // false.
      field(batch, "link", data.link_error ? "error" : "ok");
      field(batch, "error", data.error ? "error" : "ok");
      field(batch, "initialized", data.initialized ? "ok" : "uninitialized");
      field(batch, "panel locked", data.panel_locked ? "locked" : "unlocked");
      // This topic lies outside `prefix`, with "status" in place of the kind, so it is built from
      // the two addresses.
      add(batch, cube + "/status/" + device + "/json", encode(data, serial_no, name, offset));
    };
    std::vector<mqtt_message> batch;
    switch (kind) {
      case device_type::radiator_thermostat:
      case device_type::radiator_thermostat_plus: {
        const elv::thermostat_data& thermostat = data.thermostat();
        battery(batch);
        field(batch, "mode", image(data.mode));
        field(batch, "set temperature", temperature_image(thermostat.set_temperature));
        field(batch, "valve", std::to_string(valve_percentage(data.radiator().valve_position)));
        common(batch);
        // A radiator thermostat reports its temperature only now and then: an unknown one
        // is not published, and the rest go out as updates whatever the setting says, so
        // that a subscriber is not flooded with repeats between two readings.
        if (thermostat.temperature == elv::no_temperature) {
          // The policy is applied only when the batch is handed over at the end, so this change
          // also covers the messages composed above. It is the function's own copy; the caller's
          // value stays as it was.
          policy = message_type::updated;
        } else {
          field(batch, "temperature", temperature_image(thermostat.temperature));
        }
        break;
      }
      case device_type::wall_thermostat: {
        const elv::thermostat_data& thermostat = data.thermostat();
        battery(batch);
        field(batch, "mode", image(data.mode));
        field(batch, "set temperature", temperature_image(thermostat.set_temperature));
        field(batch, "temperature", temperature_image(thermostat.temperature));
        common(batch);
        break;
      }
      case device_type::shutter_contact:
        battery(batch);
        field(batch, "status", data.open() ? "open" : "close");
        common(batch);
        break;
      // Only the eco button arrives here: the other kinds with a segment have their own cases, and
      // those without one returned earlier.
      default:
        battery(batch);
        common(batch);
        break;
    }
    // The broker gets the messages in one call, after all are composed. An exception while
    // composing therefore publishes none of them, rather than some.
    server.publish(batch, qos_level::at_most_once, policy);
  } catch (...) {
    // A device whose state cannot be published this time is left out without a trace:
    // the next reading publishes it again.
  }
}

void state_publishing::publish_connection(vmr_io::cube_client& client, rf_address cube,
                                          bool connected, vmr_io::mqtt_message_type policy) {
  // The type of the fourth argument selects the overload: a bool goes to "/connection", a ratio to
  // "/duty".
  publish(client, server_, cube, connected, to_broker(policy));
}

void state_publishing::publish_duty(vmr_io::cube_client& client, rf_address cube, ratio duty,
                                    vmr_io::mqtt_message_type policy) {
  publish(client, server_, cube, duty, to_broker(policy));
}

void state_publishing::publish_device(vmr_io::cube_client& client, const elv::device_data& data,
                                      std::string_view serial_no, std::string_view name,
                                      centigrade offset, vmr_io::mqtt_message_type policy) {
  // This overload takes no gateway address; it asks `client` for it. It is also noexcept, so a
  // failure to publish a device does not reach the caller from here.
  publish(client, server_, data, serial_no, name, offset, to_broker(policy));
}

}  // namespace vmr_mqtt_server

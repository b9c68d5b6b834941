// The state of the gateways and their devices as MQTT messages of the built-in broker: the
// one-line JSON object of a device, and the topic tree that the device I/O layer publishes
// when gateway events arrive.
//
// Threads: the texts are pure functions, callable from any thread. The publishing operations
// run on the threads of the device I/O layer's callers (the socket server's thread of the
// gateway connections, the worker's poll); each takes the broker's lock once for one message
// or one batch, so that no other publication falls inside a device's update.
#pragma once

#include <string>
#include <string_view>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "sockets/mqtt/server.hpp"
#include "vmr_io.hpp"

namespace vmr_mqtt_server {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using elv::centigrade;
using elv::ratio;
using elv::rf_address;
using sockets::mqtt::server::message_type;

// ---------------------------------------------------------------------------------------
// Texts

// The JSON object of one device's live state, on one line:
// { "address":1193046, "error":false, ..., "serial_no":"ABC0123456", "name":"Living room" }
// The members depend on the kind; strings are escaped as RFC 8259 asks (controls as \u00xx
// in lower case) and a name that is not valid UTF-8 gets U+FFFD for each malformed sequence,
// so that every reader accepts the text.
[[nodiscard]] std::string encode(const elv::device_data& data, std::string_view serial_no,
                                 std::string_view name, centigrade offset);

// "automatic", "manual", "vacation", "boost".
[[nodiscard]] std::string image(elv::operating_mode mode);
// Degrees with one decimal (21.5, -3.5, 135.0); zero is written "0".
[[nodiscard]] std::string temperature_image(centigrade value);
// The fraction as a whole percentage 0 .. 100, halves away from zero.
[[nodiscard]] int valve_percentage(ratio value);
// The duty cycle with two decimals (0.50, 0.05, 1.00); a duty that rounds to zero is "0".
[[nodiscard]] std::string duty_image(ratio duty);
// A JSON string literal of `text`, quotes included.
[[nodiscard]] std::string json_string(std::string_view text);

// Whether the topic is one of those the program publishes itself (the gateways' connection,
// duty and valve statistics, a device's field topics and its JSON state). Clients may not
// publish on them, whatever the allowed list says.
[[nodiscard]] bool is_state_topic(std::string_view topic);

// ---------------------------------------------------------------------------------------
// Publishing (at most once, with the policy given)

// "<cube>/connection": "on" or "off". Failures reach the caller.
void publish(vmr_io::cube_client& client, sockets::mqtt::server::mqtt_server& server,
             rf_address cube, bool connected, message_type policy);
// "<cube>/duty". Failures reach the caller.
void publish(vmr_io::cube_client& client, sockets::mqtt::server::mqtt_server& server,
             rf_address cube, ratio duty, message_type policy);
// "<cube>/thermostat valves/max", "min", "average", as one batch. Failures reach the caller.
void publish(sockets::mqtt::server::mqtt_server& server, rf_address cube, int average, int min,
             int max, message_type policy);
// The device's field topics and its JSON state, as one batch. Data of the gateway itself or of
// an unknown kind publish nothing. Never fails: a device whose state cannot be composed or
// published is left out silently.
void publish(vmr_io::cube_client& client, sockets::mqtt::server::mqtt_server& server,
             const elv::device_data& data, std::string_view serial_no, std::string_view name,
             centigrade offset, message_type policy) noexcept;

// The broker's policy of the device I/O layer's setting.
[[nodiscard]] message_type to_broker(vmr_io::mqtt_message_type policy);

// The device I/O layer's publisher seam over one broker: what the gateway callbacks publish
// goes to `server`.
class state_publishing : public vmr_io::state_publisher {
public:
  explicit state_publishing(sockets::mqtt::server::mqtt_server& server) : server_(server) {}
  void publish_connection(vmr_io::cube_client& client, rf_address cube, bool connected,
                          vmr_io::mqtt_message_type policy) override;
  void publish_duty(vmr_io::cube_client& client, rf_address cube, ratio duty,
                    vmr_io::mqtt_message_type policy) override;
  void publish_device(vmr_io::cube_client& client, const elv::device_data& data,
                      std::string_view serial_no, std::string_view name, centigrade offset,
                      vmr_io::mqtt_message_type policy) override;

private:
  sockets::mqtt::server::mqtt_server& server_;
};

}  // namespace vmr_mqtt_server

// The program's two listeners: the HTTP server of the web control interface (which also
// carries MQTT over WebSocket, subprotocol "mqtt" or "mqttv3.1") and the TCP listener of the
// built-in MQTT broker; their factories, limits, listen parameters and the request guard of the HTTP
// connections.
//
// Safety: nothing here authenticates a client (the gateways answer any host of the LAN
// too), but no web page may drive the heating: an empty listen address binds 127.0.0.1 only;
// an HTTP request whose Host is not exactly one of this machine's names or addresses (DNS
// rebinding) is refused with 403 "Host not allowed"; a WebSocket upgrade from a page of
// another origin, and a command or a JSONP read from a page of another site, with 403
// "Cross-site request refused", unless "cors-origin" names that host or origin.
//
// Threads: the page (GTK thread) starts and stops the listeners and writes the limits and
// options; each listener's worker reads them. The limits are atomics, the listen parameters
// and the options sit under shared mutexes, and the workers read copies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/connection_state_machine/http_server/websocket_server.hpp"
#include "sockets/server.hpp"
#include "vmr_settings_page.hpp"

namespace vmr_settings_page {

// Where a listener listens: an address text (empty: 127.0.0.1) and a port.
class listen_parameters {
public:
  listen_parameters(std::string address, std::uint16_t port) : address_(std::move(address)), port_(port) {}
  void set(std::string_view address, std::uint16_t port);
  [[nodiscard]] std::string address() const;
  [[nodiscard]] std::uint16_t port() const;

private:
  mutable std::shared_mutex lock_;
  std::string address_;
  std::uint16_t port_;
};
extern listen_parameters http_parameters;
extern listen_parameters mqtt_parameters;

// The IPv4 address to bind for an address text: 127.0.0.1 for the empty text, else the
// dotted address or the resolved host name (std::system_error when it resolves to nothing).
[[nodiscard]] sockets::server::ip_address listen_address(std::string_view text);

// The web server's options as the HTTP worker reads them (copies made at the start).
struct web_options {
  bool web_mqtt = false;          // "mqtt-webserver": upgrades to MQTT over WebSocket
  std::string cors_origin;        // origins (and so hosts) allowed besides this machine
  std::string cors_methods;
  std::string cors_headers;
  std::string cors_max_age;
  std::string default_page;
};
// Refuses (errors::constraint_error) CORS texts holding CR, LF or other control characters
// and a "cors-max-age" that is not a number: they would be written into reply headers.
void check_web_options(const web_options& options);

// Makes the broker connection of an accepted or WebSocket-carried MQTT client; null while no
// broker exists. The program connects it to its broker at start-up.
using broker_connection_maker = std::function<sockets::server::connection*(
    sockets::server::connections_server& listener, sockets::server::buffer_length input_size,
    sockets::server::buffer_length output_size, std::int32_t max_subscriptions)>;
void set_broker_connection_maker(broker_connection_maker maker);
// At the MQTT listener's connection cap: ends the connection of the listener that has waited
// longest for its CONNECT; false when none waits or no broker exists. The program connects it
// to its broker at start-up.
using broker_room_maker = std::function<bool(sockets::server::connections_server& listener)>;
void set_broker_room_maker(broker_room_maker maker);

// The limit on one MQTT packet read by a broker connection of the listeners: longer ones
// close the connection with a trace line.
inline constexpr sockets::server::octet_count largest_mqtt_packet = 256 * 1024;

// The factory of the WebSocket-carried MQTT connections: refuses while MQTT over WebSocket is
// off; applies the subscription limit, not the connection limit (the HTTP server's bound of
// WebSocket sessions holds them).
class vmr_mqtt_websocket_factory : public sockets::server::connections_factory {
public:
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address& from) override;
  void trace(std::string_view message) override;
  void trace_error(std::string_view context, const std::exception_ptr& error) override;
};

class bound_listener;

// The factory of the MQTT listener: at most the MQTT connection limit of clients at once;
// past it the one that has waited longest for its CONNECT makes room. With none to end (a
// working session never is), the newcomer is told: its CONNECT gets "server unavailable".
// A few such refusing connections wait at once beyond the limit, each for a short time;
// past that bound a newcomer is closed at once. The trace says so once per burst, with a
// count of the newcomers refused since. Its listeners are bound_listener objects, which keep
// the refusals.
class vmr_mqtt_factory : public sockets::server::connections_factory {
public:
  // Refusing connections that wait beyond the limit at once, and how long each may take to
  // send its CONNECT.
  static constexpr std::int32_t refusals_beyond_limit = 16;
  static constexpr std::chrono::seconds refusal_time{2};
  // A burst's count is written when it has gone on, or rested, this long.
  static constexpr std::chrono::seconds refusal_trace_period{5};

  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address& from) override;
  void trace(std::string_view message) override;
  void trace_error(std::string_view context, const std::exception_ptr& error) override;
  void trace_service_loop(sockets::server::service_loop_stage stage,
                          sockets::server::connections_server& listener) override;

private:
  // A newcomer past the limit: a refusing connection, or null (closed at once).
  sockets::server::connection* refuse(bound_listener& listener);
  void note_refusal(bound_listener& listener, bool closed, std::chrono::steady_clock::time_point now);
};

// One connection of the HTTP server. Requests pass the guard first; a WebSocket upgrade
// carries an MQTT connection; GET and HEAD name a web control action (HEAD performs it too
// and answers the same header lines without the body); other paths name a file of the
// default page's folder.
class vmr_http_client : public sockets::connection_state_machine::http_server::websocket_server::http_websocket_client {
public:
  vmr_http_client(sockets::server::connections_server& listener, web_options options);
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_SETTINGS_PAGE.VMR_HTTP_CLIENT";
  }

  void do_get() override;
  void do_head() override;
  void do_options() override;
  void do_post() override;
  void do_websocket() override;
  // The web control's actions take their parameters from the query: a request body is never
  // read, so never waited for.
  [[nodiscard]] bool reads_bodies() const override { return false; }
  // Beside the silence: an MQTT session that holds subscriptions (a dashboard that only
  // reads) or has published within published_lately serves its client however quiet it is.
  [[nodiscard]] bool websocket_serves_nobody(std::chrono::steady_clock::time_point now,
                                             std::chrono::nanoseconds grace) const override;
  static constexpr std::chrono::minutes published_lately{10};
  void body_sent(textora::octet_stream& stream, bool get) override;
  // The fetch metadata header is not in the server's table: it is kept here per request.
  void unsupported_header_received(std::string_view name, std::string_view value) override;
  void status_line_received(sockets::connection_state_machine::http_server::http_method method,
                            sockets::connection_state_machine::http_server::http_version version) override;
  void status_line_received(sockets::connection_state_machine::http_server::http_method method,
                            std::string_view path, std::string_view query,
                            sockets::connection_state_machine::http_server::http_version version) override;
  void status_line_received(sockets::connection_state_machine::http_server::scheme_type scheme,
                            sockets::connection_state_machine::http_server::http_method method,
                            std::string_view host, std::uint16_t port, std::string_view path,
                            std::string_view query,
                            sockets::connection_state_machine::http_server::http_version version) override;

  // The guard: false when it has answered 403 (the connection then closes).
  [[nodiscard]] bool host_allowed();
  [[nodiscard]] bool origin_allowed();
  [[nodiscard]] const web_options& get_options() const noexcept { return options_; }
  // Whether an Origin matches the server's own or one "cors-origin" allows.
  [[nodiscard]] bool is_allowed_origin(std::string_view origin);

  void do_get_head(bool get);
  // The CORS header lines: the request's Origin echoed when "cors-origin" allows it (with
  // "Vary: Origin"), "*" when it says "*", nothing otherwise.
  void do_cors();
  // The reply of a single value: plain text, or JSONP with a callback (the message as a
  // JSON string when `quote`; refused like a command for a page of another site).
  void reply_value(std::string_view message, bool quote, const std::optional<std::string>& callback,
                   bool get);

private:
  void not_found(bool get);
  // A command from a page of another site, or a read with a callback: a script tag of any
  // page may load that reply and run it, so it passes the same rule. Answered 403, false.
  [[nodiscard]] bool command_allowed(bool get);
  void do_connection_action(int kind, std::string_view query, bool get);
  // The read-only queries.
  void do_get_cubes(bool get);
  void do_get_cubes_json(std::string_view query, bool get);
  void do_get_status(std::string_view query, int kind, bool get);
  // The commands.
  void do_set_thermostat_mode(std::string_view query, int kind, bool get);
  void do_reboot(std::string_view query, bool get);
  void do_set_eco_temperature(std::string_view query, bool get);
  void do_set_schedule(std::string_view query, bool get);
  // The reply of a gateway-wide list: the body composed whole before the status line.
  void reply_list(std::string_view body, bool quote, bool json, const std::optional<std::string>& callback,
                  bool get);
  // The default page (a request without a path) and a file of its folder by name.
  void do_none(bool get);
  void do_file(std::string_view name, bool get);
  web_options options_;
  std::string sec_fetch_site_;                 // of the current request, lower case
  std::unique_ptr<textora::octet_stream> file_;  // the file being sent, at most one

};

// The factory of the HTTP server: at most max_connections clients at once; past it the one
// that has waited longest for a complete request head makes room, else a WebSocket session
// that serves nobody. WebSocket sessions (MQTT over WebSocket) take at most max_websockets of
// the places, so that requests of the web control always find room beside them; past that
// bound a new session takes the place of one that serves nobody (an upgrade without its
// CONNECT, or a session without subscriptions or recent publications, silent longer than the
// grace), and is refused with 503 when none does. One client address holds at most
// max_websockets_per_address of those places, so that one host cannot keep every other host's
// new sessions out; past its share that address's newcomer is dealt with the same way among
// its own sessions only. Local clients all come from one address, and the share leaves them
// far more than a few dashboards.
class vmr_http_factory : public sockets::connection_state_machine::http_server::http_factory {
public:
  vmr_http_factory() {
    set_max_websockets(max_websockets);
    set_max_websockets_per_address(max_websockets_per_address);
  }
  // The longest request line or header line: browsers send every cookie of the host (of
  // any port) and a week's schedule makes a long query, so lines are bounded as common
  // servers bound them (the whole head at 64 KiB).
  static constexpr std::int32_t request_length = 8 * 1024;
  static constexpr sockets::server::buffer_length input_size = 1024;
  static constexpr sockets::server::buffer_length output_size = 1024;
  static constexpr std::int32_t max_connections = 100;
  static constexpr std::int32_t max_websockets = max_connections * 3 / 4;
  static constexpr std::int32_t max_websockets_per_address = max_websockets / 2;

  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address& from) override;
  void trace(std::string_view message) override;
  void trace_error(std::string_view context, const std::exception_ptr& error) override;
  void set_options(web_options options);
  [[nodiscard]] web_options get_options() const;

private:
  mutable std::shared_mutex lock_;
  web_options options_;
};

// The limits of the MQTT listener and the WebSocket-carried connections (both the same).
void set_mqtt_limits(std::int32_t max_connections, std::int32_t max_subscriptions);
[[nodiscard]] std::int32_t get_mqtt_max_connections();
[[nodiscard]] std::int32_t get_mqtt_max_subscriptions();

extern vmr_http_factory http_factory;
extern vmr_mqtt_factory mqtt_factory;
extern vmr_mqtt_websocket_factory mqtt_websockets_factory;

// A listener bound to the address of its parameters. The constructor waits (bounded) until
// the worker has bound its socket: an address that does not resolve or a failed bind
// throws errors::use_error with the reason, and nothing listens.
class bound_listener : public sockets::server::connections_server {
public:
  bound_listener(sockets::server::connections_factory& factory, listen_parameters& parameters,
                 std::string_view name);
  ~bound_listener() override;
  [[nodiscard]] sockets::server::socket_address get_server_address() const override;
  sockets::server::socket_type create_socket(const sockets::server::socket_address& address) override;
  // Its worker serves every client of the listener: a fault record there never holds it.
  void on_worker_start() override;
  // The port bound (the parameters' port, or the one the system chose for port 0).
  [[nodiscard]] std::uint16_t get_bound_port() const noexcept { return bound_port_.load(); }
  // The newcomers refused past the listener's connection limit (the worker thread): the
  // refusing connections still open, which hold no place of the limit and are bounded on
  // their own, and the burst of refusals whose count the trace has not had yet.
  struct refusals {
    std::vector<const sockets::server::connection*> waiting;
    bool burst = false;  // a refusal traced, the count of those after it not yet
    std::chrono::steady_clock::time_point due{};  // when that count is written
    std::int32_t refused = 0;
    std::int32_t closed = 0;  // of them, closed without an answer
  };
  [[nodiscard]] refusals& get_refusals() noexcept { return refusals_; }
  void downed(sockets::server::connection& client) override;

private:
  refusals refusals_;
  listen_parameters& parameters_;
  std::string name_;
  std::mutex lock_;
  std::condition_variable bound_;
  bool done_ = false;
  std::string failure_;
  std::atomic<std::uint16_t> bound_port_{0};
};

// The settings page's servers: starts, stops, limits and traces of the two listeners.
class listeners final : public servers_interface {
public:
  void start_http(vmr_settings_record& page) override;
  void start_mqtt(vmr_settings_record& page, bool enable_list, const topic_set& topics) override;
  void stop_http() override;
  void stop_mqtt() override;
  void set_max_connections(int count) override;
  void set_max_subscriptions(int count) override;
  void set_http_trace(bool on) override;
  void set_mqtt_trace(bool on) override;
  [[nodiscard]] std::string check_topic(std::string_view topic) override;
  void set_web_mqtt(bool on) override;

  // What the broker does when the MQTT listener starts (publishing permission and queue
  // size) and how topics are checked: connected by the program to its broker.
  std::function<void(bool enable_list, const topic_set& topics, std::int32_t queue_size,
                     sockets::server::octet_count queued_octets)>
      on_mqtt_start;
  std::function<std::string(std::string_view topic)> topic_checker;
  std::function<void(bool on)> on_mqtt_trace;
};
// The instance the program hands the page.
[[nodiscard]] listeners& program_listeners();

}  // namespace vmr_settings_page

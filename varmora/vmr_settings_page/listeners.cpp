// The HTTP server and the MQTT listener: factories, limits, the request guard, binding and
// the page's starts and stops.
#include "vmr_settings_page/listeners.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>

#include "gtk/main/router/trace.hpp"
#include "sockets/mqtt/server.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/errors.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"
#include "vmr_io.hpp"
#include "vmr_settings_page/detail.hpp"
#include "vmr_settings_page/web_control.hpp"
#include "vmr_trace.hpp"

namespace vmr_settings_page {

namespace hs = sockets::connection_state_machine::http_server;
namespace broker = sockets::mqtt::server;
using sockets::server::connection;
using sockets::server::connections_server;
using sockets::server::socket_address;
using web_action = vmr_settings_page::action;
namespace elv = vmr_io::elv;

namespace {

std::atomic<std::int32_t> mqtt_max_connections{100};
std::atomic<std::int32_t> mqtt_max_subscriptions{20};

std::mutex maker_lock;
broker_connection_maker maker;
broker_room_maker room_maker;

connection* make_broker_connection(connections_server& listener) {
  broker_connection_maker copy;
  {
    std::lock_guard lock(maker_lock);
    copy = maker;
  }
  if (!copy) return nullptr;
  connection* client = copy(listener, 1024, 1024, mqtt_max_subscriptions.load());
  // Publications longer than the 1024-octet buffers are read through a buffer made for the
  // one packet.
  if (auto* peer = dynamic_cast<sockets::mqtt::mqtt_peer*>(client)) {
    peer->set_max_grown_message_size(largest_mqtt_packet);
  }
  return client;
}

// The I/O trace of the program, shared by the factories.
vmr_io::elv_factory& io_tracer() {
  static vmr_io::elv_factory tracer;
  return tracer;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = hs::lower(c);
  return result;
}

// The host of a Host header value or an origin's authority: without port and brackets.
std::string host_of(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t end = authority.find(']');
    return lower(authority.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  const std::size_t colon = authority.find(':');
  return lower(authority.substr(0, colon));
}

// The authority of an origin ("http://host:port" -> "host:port"); empty when it has none.
std::string authority_of(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  return lower(rest);
}

// The items of "cors-origin": origins separated by blanks or commas.
std::vector<std::string> allowed_origins(std::string_view text) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(" \t,", at);
    const std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!item.empty()) result.push_back(lower(item));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return result;
}

// The host an item of "cors-origin" names: an origin's host, or the item itself.
std::string allowed_host(std::string_view item) {
  return item.find("://") == std::string_view::npos ? host_of(item) : host_of(authority_of(item));
}

// Whether an address literal (dotted IPv4, or IPv6 without brackets) is a loopback address
// or an address of one of this machine's interfaces; false for a name.
bool is_own_address(std::string_view host) {
  const std::string text(host.substr(0, host.find('%')));  // without an IPv6 zone
  in_addr v4{};
  in6_addr v6{};
  bool is_v4 = ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
  if (!is_v4) {
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
      is_v4 = true;
    }
  }
  if (is_v4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* item = list; item != nullptr && !found; item = item->ifa_next) {
    if (item->ifa_addr == nullptr) continue;
    if (is_v4 && item->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr == v4.s_addr;
    } else if (!is_v4 && item->ifa_addr->sa_family == AF_INET6) {
      found = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr, &v6);
    }
  }
  ::freeifaddrs(list);
  return found;
}

// The machine's fully qualified name as this machine resolves its host name `name`, lower
// case; empty when it resolves to none. Resolved once per host name: a request must not wait
// on DNS each time.
std::string qualified_name(const std::string& name) {
  static std::mutex lock;
  static std::string resolved_for;
  static std::string qualified;
  std::lock_guard hold(lock);
  if (name != resolved_for) {
    resolved_for = name;
    qualified.clear();
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
      if (found != nullptr && found->ai_canonname != nullptr) qualified = lower(found->ai_canonname);
      ::freeaddrinfo(found);
    }
  }
  return qualified;
}

// Exact names only: a page whose own name begins with this machine's (a rebound
// "<host name>.attacker.example") must not pass, since its Origin then equals its Host.
bool is_this_machine(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;  // never sent to DNS
  if (is_own_address(host)) return true;
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
  const std::string name = lower(buffer);
  if (host == name) return true;
  // Only a name with a dot can be the qualified one.
  return host.find('.') != std::string_view::npos && host == qualified_name(name);
}

}  // namespace

// --- listen parameters -------------------------------------------------------------------------

listen_parameters http_parameters{"", 80};
listen_parameters mqtt_parameters{"", 1883};

void listen_parameters::set(std::string_view address, std::uint16_t port) {
  std::unique_lock lock(lock_);
  address_ = address;
  port_ = port;
}

std::string listen_parameters::address() const {
  std::shared_lock lock(lock_);
  return address_;
}

std::uint16_t listen_parameters::port() const {
  std::shared_lock lock(lock_);
  return port_;
}

sockets::server::ip_address listen_address(std::string_view text) {
  if (text.empty()) {
    sockets::server::ip_address loopback;
    loopback.octets = {127, 0, 0, 1};
    return loopback;
  }
  return sockets::server::to_addr(text);
}

void check_web_options(const web_options& options) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"cors-origin", &options.cors_origin},
      {"cors-methods", &options.cors_methods},
      {"cors-headers", &options.cors_headers},
      {"cors-max-age", &options.cors_max_age},
  };
  for (const auto& [name, text] : texts) {
    for (const char c : *text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        throw errors::constraint_error("The " + std::string(name) + " text holds a control character");
      }
    }
  }
  if (!options.cors_max_age.empty() &&
      options.cors_max_age.find_first_not_of("0123456789") != std::string::npos) {
    throw errors::constraint_error("The cors-max-age text is not a number of seconds");
  }
}

void set_broker_connection_maker(broker_connection_maker made) {
  std::lock_guard lock(maker_lock);
  maker = std::move(made);
}

void set_broker_room_maker(broker_room_maker made) {
  std::lock_guard lock(maker_lock);
  room_maker = std::move(made);
}

void set_mqtt_limits(std::int32_t max_connections, std::int32_t max_subscriptions) {
  mqtt_max_connections.store(max_connections);
  mqtt_max_subscriptions.store(max_subscriptions);
}
std::int32_t get_mqtt_max_connections() { return mqtt_max_connections.load(); }
std::int32_t get_mqtt_max_subscriptions() { return mqtt_max_subscriptions.load(); }

// --- factories -----------------------------------------------------------------------------------

vmr_http_factory http_factory;
vmr_mqtt_factory mqtt_factory;
vmr_mqtt_websocket_factory mqtt_websockets_factory;

connection* vmr_mqtt_websocket_factory::create(connections_server& listener, const socket_address&) {
  if (!http_factory.get_options().web_mqtt) return nullptr;
  return make_broker_connection(listener);
}
void vmr_mqtt_websocket_factory::trace(std::string_view message) { io_tracer().trace(message); }
void vmr_mqtt_websocket_factory::trace_error(std::string_view context, const std::exception_ptr& error) {
  io_tracer().trace_error(context, error);
}

connection* vmr_mqtt_factory::create(connections_server& listener, const socket_address&) {
  auto* bound = dynamic_cast<bound_listener*>(&listener);
  const auto refusing = bound == nullptr ? 0 : static_cast<std::int32_t>(bound->get_refusals().waiting.size());
  if (listener.get_clients_count() - refusing >= mqtt_max_connections.load()) {
    // Clients that hold a place without connecting (an open socket and nothing else) give
    // theirs up, longest first: they would lock everyone out until their CONNECT time ran out.
    broker_room_maker copy;
    {
      std::lock_guard lock(maker_lock);
      copy = room_maker;
    }
    if (!copy || !copy(listener)) return bound == nullptr ? nullptr : refuse(*bound);
  }
  return make_broker_connection(listener);
}

connection* vmr_mqtt_factory::refuse(bound_listener& listener) {
  const auto now = std::chrono::steady_clock::now();
  bound_listener::refusals& refusals = listener.get_refusals();
  connection* client = nullptr;
  if (static_cast<std::int32_t>(refusals.waiting.size()) < refusals_beyond_limit) {
    client = make_broker_connection(listener);
    if (auto* refusing = dynamic_cast<broker::mqtt_connection*>(client)) {
      refusing->refuse_at_connect();
      refusing->set_deadline(now + refusal_time);
      refusals.waiting.push_back(client);
    } else if (client != nullptr) {
      delete client;  // nobody holds it yet
      client = nullptr;
    }
  }
  note_refusal(listener, client == nullptr, now);
  return client;
}

void vmr_mqtt_factory::note_refusal(bound_listener& listener, bool closed,
                                    std::chrono::steady_clock::time_point now) {
  bound_listener::refusals& refusals = listener.get_refusals();
  if (!refusals.burst) {
    refusals.burst = true;
    refusals.due = now + refusal_trace_period;
    refusals.refused = 0;
    refusals.closed = 0;
    trace("MQTT connection limit of " + std::to_string(mqtt_max_connections.load()) +
          " reached: newcomers are refused (server unavailable)" +
          (closed ? ", this one closed at once" : ""));
    return;
  }
  ++refusals.refused;
  if (closed) ++refusals.closed;
}

void vmr_mqtt_factory::trace_service_loop(sockets::server::service_loop_stage stage,
                                          connections_server& listener) {
  if (stage != sockets::server::service_loop_stage::Service_Loop_Begin) return;
  auto* bound = dynamic_cast<bound_listener*>(&listener);
  if (bound == nullptr || !bound->get_refusals().burst) return;
  bound_listener::refusals& refusals = bound->get_refusals();
  const auto now = std::chrono::steady_clock::now();
  if (now < refusals.due) return;
  if (refusals.refused == 0) {
    refusals.burst = false;  // rested: the next refusal is traced at once
    return;
  }
  trace("MQTT connection limit of " + std::to_string(mqtt_max_connections.load()) + ": " +
        std::to_string(refusals.refused) + " more newcomers refused, " +
        std::to_string(refusals.closed) + " of them closed at once (past " +
        std::to_string(refusals_beyond_limit) + " waiting to be refused)");
  refusals.refused = 0;
  refusals.closed = 0;
  refusals.due = now + refusal_trace_period;
}
void vmr_mqtt_factory::trace(std::string_view message) { io_tracer().trace(message); }
void vmr_mqtt_factory::trace_error(std::string_view context, const std::exception_ptr& error) {
  io_tracer().trace_error(context, error);
}

connection* vmr_http_factory::create(connections_server& listener, const socket_address&) {
  // At the cap a client that sends its requests still gets in: clients that hold a place
  // without sending a head (one octet at a time, or nothing) give theirs up, longest first,
  // and else a WebSocket session that serves nobody.
  if (listener.get_clients_count() >= max_connections && !drop_longest_waiting(listener) &&
      !drop_longest_silent_websocket(listener)) {
    return nullptr;
  }
  return new vmr_http_client(listener, get_options());
}
void vmr_http_factory::trace(std::string_view message) { io_tracer().trace(message); }
void vmr_http_factory::trace_error(std::string_view context, const std::exception_ptr& error) {
  io_tracer().trace_error(context, error);
}
void vmr_http_factory::set_options(web_options options) {
  std::unique_lock lock(lock_);
  options_ = std::move(options);
}
web_options vmr_http_factory::get_options() const {
  std::shared_lock lock(lock_);
  return options_;
}

// --- the HTTP connection ----------------------------------------------------------------------------

vmr_http_client::vmr_http_client(connections_server& listener, web_options options)
    : http_websocket_client(&listener, vmr_http_factory::request_length, vmr_http_factory::input_size,
                            vmr_http_factory::output_size, mqtt_websockets_factory, 1024),
      options_(std::move(options)) {}

bool vmr_http_client::host_allowed() {
  const bool body = get_method() != hs::http_method::http_head;
  const hs::status_line line = get_status_line();
  std::vector<std::string> hosts;
  if (line.kind == hs::status_line_type::uri) {
    // An absolute target names the server by its authority (RFC 9112 section 3.2.2): that is
    // checked as a Host header is. A target of another scheme, or without a host, names
    // nothing this server has.
    if (line.scheme != hs::scheme_type::http_scheme || line.host.empty()) {
      reply_text(400, "Bad Request", "Request target not served here", body);
      return false;
    }
    hosts.push_back(lower(line.host));
  }
  const std::string value = get_header(hs::request_header::host_header);
  // Without one an HTTP/1.0 client; a browser always names the host.
  if (!value.empty()) hosts.push_back(host_of(value));
  const std::vector<std::string> allowed = allowed_origins(options_.cors_origin);
  const auto allowed_one = [&](const std::string& host) {
    return is_this_machine(host) || std::any_of(allowed.begin(), allowed.end(), [&](const std::string& item) {
             return item == "*" || allowed_host(item) == host;
           });
  };
  if (std::all_of(hosts.begin(), hosts.end(), allowed_one)) return true;
  reply_text(403, "Forbidden", "Host not allowed", body);
  return false;
}

bool vmr_http_client::is_allowed_origin(std::string_view text) {
  const std::string origin = lower(text);
  // The server's own origin: the authority the request was sent to.
  if (authority_of(origin) == lower(get_header(hs::request_header::host_header)) &&
      (origin.starts_with("http://") || origin.starts_with("https://"))) {
    return true;
  }
  for (const std::string& allowed : allowed_origins(options_.cors_origin)) {
    // An origin matches as a whole; a bare host name matches every origin of that host.
    if (allowed == "*" || allowed == origin ||
        (allowed.find("://") == std::string::npos && allowed_host(allowed) == host_of(authority_of(origin)))) {
      return true;
    }
  }
  return false;
}

bool vmr_http_client::origin_allowed() {
  const std::string origin = get_header(hs::request_header::origin_header);
  if (origin.empty()) return true;  // not sent by a browser
  if (is_allowed_origin(origin)) return true;
  reply_text(403, "Forbidden", "Cross-site request refused", true);
  return false;
}

bool vmr_http_client::command_allowed(bool get) {
  // A browser names the page that sent the request by its Origin, else its Referer; other
  // clients send neither and pass.
  std::string origin = get_header(hs::request_header::origin_header);
  if (origin.empty()) {
    const std::string referer = get_header(hs::request_header::referer_header);
    const std::size_t scheme = referer.find("://");
    if (scheme != std::string::npos) {
      const std::size_t end = referer.find_first_of("/?#", scheme + 3);
      origin = referer.substr(0, end);
    }
  }
  if (origin.empty()) {
    // A browser names the relation of the sending page by the fetch metadata even where it
    // sends neither (an <img> of another site pointing at this server).
    if (sec_fetch_site_ != "cross-site" && sec_fetch_site_ != "same-site") return true;
  } else if (is_allowed_origin(origin)) {
    return true;
  }
  reply_text(403, "Forbidden", "Cross-site request refused", get);
  return false;
}

void vmr_http_client::unsupported_header_received(std::string_view name, std::string_view value) {
  if (lower(name) == "sec-fetch-site") {
    sec_fetch_site_ = lower(value);
    return;
  }
  http_websocket_client::unsupported_header_received(name, value);
}

void vmr_http_client::status_line_received(hs::http_method method, hs::http_version version) {
  sec_fetch_site_.clear();
  http_websocket_client::status_line_received(method, version);
}

void vmr_http_client::status_line_received(hs::http_method method, std::string_view path,
                                           std::string_view query, hs::http_version version) {
  sec_fetch_site_.clear();
  http_websocket_client::status_line_received(method, path, query, version);
}

void vmr_http_client::status_line_received(hs::scheme_type scheme, hs::http_method method,
                                           std::string_view host, std::uint16_t port,
                                           std::string_view path, std::string_view query,
                                           hs::http_version version) {
  sec_fetch_site_.clear();
  http_websocket_client::status_line_received(scheme, method, host, port, path, query, version);
}

void vmr_http_client::not_found(bool get) { reply_text(404, "Not Found", "Not found", get); }

void vmr_http_client::do_cors() {
  const std::string origin = get_header(hs::request_header::origin_header);
  std::string value;
  for (const std::string& allowed : allowed_origins(options_.cors_origin)) {
    if (allowed == "*") {
      value = "*";
      break;
    }
  }
  if (value.empty() && !origin.empty()) {
    for (const std::string& allowed : allowed_origins(options_.cors_origin)) {
      const std::string wanted = lower(origin);
      if (allowed == wanted || (allowed.find("://") == std::string::npos &&
                                allowed_host(allowed) == host_of(authority_of(wanted)))) {
        value = origin;
        break;
      }
    }
  }
  if (value.empty()) return;
  // The texts were checked for control characters when the page stored them.
  send("Access-Control-Allow-Origin: " + value + "\r\n");
  if (value != "*") send("Vary: Origin\r\n");
  send("Access-Control-Allow-Methods: " + options_.cors_methods + "\r\n");
  send("Access-Control-Allow-Headers: " + options_.cors_headers + "\r\n");
  send("Access-Control-Max-Age: " + options_.cors_max_age + "\r\n");
}

namespace {

// The message as a JSON string: gateway names reach the replies.
std::string json_string(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': result += "\\\""; break;
      case '\\': result += "\\\\"; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          result += escape;
        } else {
          result += c;
        }
    }
  }
  return result + "\"";
}

textora::calendar::time_value now_value() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}


// A file being sent. A read failure after the header lines have gone out closes the
// connection: a 400 cannot follow them, and an ended chunked body would pass a truncated
// file for a whole one.
class file_stream final : public textora::octet_stream {
public:
  explicit file_stream(int descriptor) : descriptor_(descriptor) {}
  ~file_stream() override { ::close(descriptor_); }
  file_stream(const file_stream&) = delete;
  file_stream& operator=(const file_stream&) = delete;

  std::size_t read(std::span<std::uint8_t> data) override {
    for (;;) {
      const ssize_t count = ::read(descriptor_, data.data(), data.size());
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) throw errors::connection_error();
    }
  }
  void write(std::span<const std::uint8_t>) override { throw errors::connection_error(); }

private:
  int descriptor_;
};

// Whether a "/"-separated path has a segment beginning with "." (".", "..", hidden files).
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start && path[start] == '.') return true;
    start = end + 1;
  }
  return false;
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// The file `name` ("/"-separated) of the folder whose real path is `folder`: only when its
// real path lies in the folder, has no segment below it beginning with "." and is a regular
// file (a FIFO or device would stall or leak). Null otherwise.
std::unique_ptr<file_stream> open_in_folder(const std::string& folder, const std::string& name) {
  // A NUL would cut the name short: "app.js%00.png" must not reach app.js.
  if (folder.empty() || has_dot_segment(name) || name.find_first_of(std::string_view(":\0", 2)) != std::string::npos) {
    return nullptr;
  }
  const std::string real = real_path(folder + "/" + name);
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (real.size() <= prefix.size() || !real.starts_with(prefix)) return nullptr;
  if (has_dot_segment(std::string_view(real).substr(prefix.size()))) return nullptr;
  // Non-blocking so that a FIFO swapped in after the check cannot hold the worker.
  const int descriptor = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  return std::make_unique<file_stream>(descriptor);
}

// The media type of a file name by its last "."; image and audio types carry no charset.
std::string content_type_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string media = dot == std::string_view::npos ? std::string() : find_mime_type(name.substr(dot + 1));
  if (media.empty()) media = "text/plain";
  if (media.starts_with("image/") || media.starts_with("audio/")) return media;
  return media + "; charset=UTF-8";
}

}  // namespace

void vmr_http_client::do_none(bool get) {
  if (options_.default_page.empty()) {
    reply_text(404, "Not found", "Nothing here", get);
    return;
  }
  do_file({}, get);
}

// An empty name serves the default page itself; any other is looked up in its folder.
void vmr_http_client::do_file(std::string_view name, bool get) {
  const std::string& page = options_.default_page;
  if (page.empty()) {
    reply_text(404, "Not found", "No file " + textora::quoted::quote(name) + " found", get);
    return;
  }
  file_.reset();
  const std::size_t separator = page.find_last_of("/\\");
  const std::string shown =
      name.empty() ? page
                   : (separator == std::string::npos ? std::string() : page.substr(0, separator + 1)) +
                         std::string(name);
  std::unique_ptr<file_stream> file;
  // Only an absolute default page names a folder; a relative one would depend on the
  // working directory the program happened to be started in.
  if (page.front() == '/') {
    std::string wanted(name.empty() ? std::string_view(page).substr(separator + 1) : name);
    for (char& c : wanted) {
      if (c == '\\') c = '/';
    }
    file = open_in_folder(real_path(separator == 0 ? "/" : page.substr(0, separator)), wanted);
  }
  if (!file) {
    // A relative page is never looked up: say so rather than deny that the file exists.
    reply_text(404, "Not found",
               page.front() == '/'
                   ? "Page " + textora::quoted::quote(shown) + " file does not exist"
                   : "Page " + textora::quoted::quote(page) +
                         " is not an absolute path: only an absolute default page and its folder are served",
               get);
    return;
  }
  // The file has been checked; from the status line on, a failure closes the connection.
  try {
    send_status_line(200, "OK", "HTTP/1.1");
    send_date(now_value());
    send_server();
    send("Content-Type: " + content_type_of(shown) + "\r\n");
    file_ = std::move(file);
    send_body(*file_, get);
  } catch (const std::exception&) {
    // Not thrown on: the server would append its 400 reply to the lines already sent. The
    // file stays with the connection until it goes.
    shutdown();
  }
}

void vmr_http_client::body_sent(textora::octet_stream& stream, bool get) {
  if (&stream == file_.get()) {
    file_.reset();
    return;
  }
  http_websocket_client::body_sent(stream, get);
}

void vmr_http_client::reply_value(std::string_view message, bool quote,
                                  const std::optional<std::string>& callback, bool get) {
  if (callback && !command_allowed(get)) return;
  send_status_line(200, "OK", "HTTP/1.1");
  send_date(now_value());
  send_connection(false);
  if (!callback) {
    send_content_type("text/plain", "UTF-8");
    send_body(message, get);
    return;
  }
  do_cors();
  send_content_type("application/json", "UTF-8");
  const std::string body =
      *callback + "(" + (quote ? json_string(message) : std::string(message)) + ");";
  send_body(body, get);
}

void vmr_http_client::do_connection_action(int kind, std::string_view query, bool get) {
  const web_action which = static_cast<web_action>(kind);
  const cube_query read = parse_cube_query(query);
  if (!read.cube) throw request_error("No cube RF-Address specified");
  const elv::rf_address address(*read.cube);
  const vmr_io::cube_client_handle cube = vmr_io::get_cube(address);
  if (!cube.is_valid()) throw request_error("No cube " + elv::image(address) + " found");
  const bool connected = cube->is_connected();
  switch (which) {
    case web_action::reconnect_action:
      if (connected) {
        reply_value("connected", true, read.callback, get);
        return;
      }
      cube->reconnect(true, true);
      reply_value("connecting to " + elv::image(address), true, read.callback, get);
      return;
    case web_action::disconnect_action:
      if (!connected) {
        reply_value("disconnected", true, read.callback, get);
        return;
      }
      cube->reconnect(false, true);
      reply_value("disconnecting from " + elv::image(address), true, read.callback, get);
      return;
    default:
      reply_value(connected ? "connected" : "disconnected", true, read.callback, get);
      return;
  }
}

void vmr_http_client::do_get_head(bool get) {
  if (!host_allowed()) return;
  hs::status_line line = get_status_line();
  if (line.kind == hs::status_line_type::uri) {
    // An absolute target that passed the guard names this server: its path is served.
    line.kind = hs::status_line_type::file;
    line.file = line.path;
  }
  if (line.kind == hs::status_line_type::none || line.file.empty()) {
    do_none(get);
    return;
  }
  const std::size_t start = line.file.find_first_not_of("/\\");
  const std::string_view name =
      start == std::string::npos ? std::string_view() : std::string_view(line.file).substr(start);
  if (name.empty()) {
    do_none(get);
    return;
  }
  const std::optional<web_action> found = find_action(name);
  if (!found) {
    // Outside the handlers' catch: a failure after a file's header lines must not append a 400.
    do_file(name, get);
    return;
  }
  try {
    if (*found == web_action::get_cubes_list_action) {
      do_get_cubes(get);
      return;
    }
    if (*found == web_action::get_cubes_list_json_action) {
      do_get_cubes_json(line.query, get);
      return;
    }
    if (is_get_mode_action(*found)) {
      do_get_status(line.query, static_cast<int>(*found), get);
      return;
    }
    if (is_set_mode_action(*found)) {
      if (!command_allowed(get)) return;
      do_set_thermostat_mode(line.query, static_cast<int>(*found), get);
      return;
    }
    if (*found == web_action::set_eco_temperature_action) {
      if (!command_allowed(get)) return;
      do_set_eco_temperature(line.query, get);
      return;
    }
    if (*found == web_action::set_schedule_action) {
      if (!command_allowed(get)) return;
      do_set_schedule(line.query, get);
      return;
    }
    if (*found == web_action::reboot_action) {
      if (!command_allowed(get)) return;
      do_reboot(line.query, get);
      return;
    }
    if (is_cube_mode_action(*found)) {
      if (*found != web_action::get_connection_action && !command_allowed(get)) return;
      do_connection_action(static_cast<int>(*found), line.query, get);
      return;
    }
    not_found(get);
  } catch (const std::exception& failure) {
    // A wrong parameter, an unknown gateway, a worker that cannot answer: all end here,
    // before any header line is sent.
    reply_text(400, "Bad request", failure.what(), get);
  }
}

void vmr_http_client::do_get() { do_get_head(true); }
void vmr_http_client::do_head() { do_get_head(false); }
void vmr_http_client::do_options() {
  if (!host_allowed()) return;
  send_status_line(200, "OK", "HTTP/1.1");
  send_date(now_value());
  send_server();
  send_length(0);
  send_connection(false);
  send_allow(get_allowed());
  do_cors();
  send("\r\n");
}
void vmr_http_client::do_post() {
  if (host_allowed()) http_websocket_client::do_post();
}

bool vmr_http_client::websocket_serves_nobody(std::chrono::steady_clock::time_point now,
                                             std::chrono::nanoseconds grace) const {
  if (!http_websocket_client::websocket_serves_nobody(now, grace)) return false;
  const sockets::server::handles::handle carried = get_websocket_client();
  const auto* session = carried.is_valid() ? dynamic_cast<const broker::mqtt_connection*>(&*carried) : nullptr;
  return session == nullptr || !session->is_serving(now, published_lately);
}

void vmr_http_client::do_websocket() {
  if (!host_allowed() || !origin_allowed()) return;
  // The switch "mqtt-webserver" gates the upgrade: while it is off the carried connection's
  // factory makes none, and the upgrade gets its 400.
  http_websocket_client::do_websocket();
}

// --- listeners ----------------------------------------------------------------------------------------

bound_listener::bound_listener(sockets::server::connections_factory& factory,
                               listen_parameters& parameters, std::string_view name)
    : connections_server(factory, 1, false), parameters_(parameters), name_(name) {
  // Resolved here, so that a name that does not resolve starts nothing.
  try {
    (void)listen_address(parameters_.address());
  } catch (const std::exception& failure) {
    throw errors::use_error("The " + name_ + " listen address " + parameters_.address() +
                            " cannot be resolved: " + failure.what());
  }
  if (parameters_.port() == 0) {
    initialize();  // port 0: nothing listens
    return;
  }
  initialize();
  std::unique_lock lock(lock_);
  if (!bound_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
    failure_ = "the listening socket was not made in time";
  }
  if (!failure_.empty()) {
    const std::string reason = failure_;
    lock.unlock();
    finalize();
    throw errors::use_error("The " + name_ + " server cannot listen on " + parameters_.address() +
                            ":" + std::to_string(parameters_.port()) + ": " + reason);
  }
}

bound_listener::~bound_listener() {
  // Its thread traces a line for each connection it closes while the GTK thread, which
  // usually stops a listener, waits for it and services none of them.
  const gtk::main::router::waiting_scope waiting;
  finalize();
}

socket_address bound_listener::get_server_address() const {
  socket_address result;
  result.port = parameters_.port();
  try {
    result.address = listen_address(parameters_.address());
  } catch (...) {
    result.address = listen_address("");  // never any adapter by accident
  }
  return result;
}

void bound_listener::on_worker_start() { gtk::main::router::never_hold_this_thread(); }

void bound_listener::downed(connection& client) {
  connections_server::downed(client);
  std::vector<const connection*>& waiting = refusals_.waiting;
  const auto found = std::find(waiting.begin(), waiting.end(), &client);
  if (found != waiting.end()) waiting.erase(found);
}

sockets::server::socket_type bound_listener::create_socket(const socket_address& address) {
  std::string failure;
  sockets::server::socket_type socket = sockets::server::no_socket;
  try {
    socket = connections_server::create_socket(address);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    bound_port_.store(ntohs(bound.sin_port));
  } catch (const std::exception& error) {
    failure = error.what();
    if (failure.empty()) failure = "bind failed";
  }
  {
    std::lock_guard lock(lock_);
    failure_ = failure;
    done_ = true;
  }
  bound_.notify_all();
  if (!failure.empty()) {
    get_factory().trace("The " + name_ + " server cannot listen: " + failure);
    return sockets::server::no_socket;
  }
  return socket;
}

// --- the page's servers -------------------------------------------------------------------------------

namespace {

std::uint16_t read_port(GtkWidget* entry, listen_parameters& parameters) {
  try {
    const std::int32_t port = textora::integers::value(detail::text_of(entry), 10, 0, 65535);
    return static_cast<std::uint16_t>(port);
  } catch (...) {
    const std::uint16_t current = parameters.port();
    gtk_entry_set_text(GTK_ENTRY(entry), std::to_string(current).c_str());
    return current;
  }
}

}  // namespace

void listeners::start_http(vmr_settings_record& page) {
  const std::uint16_t port = read_port(page.http_port, http_parameters);
  const std::string address = detail::text_of(page.http_address);
  web_options options;
  options.web_mqtt = detail::is_checked(page.enable_web_mqtt);
  options.cors_origin = detail::text_of(page.http_cors_origin);
  options.cors_methods = detail::text_of(page.http_cors_methods);
  options.cors_headers = detail::text_of(page.http_cors_headers);
  options.cors_max_age = detail::text_of(page.http_cors_max_age);
  options.default_page = detail::text_of(page.http_default_page);
  check_web_options(options);
  http_parameters.set(address, port);
  vmr_io::trace("Starting HTTP server listening ... [" + address + ":" + std::to_string(port) + "]");
  detail::store("http-address", address);
  detail::store("http-port", std::to_string(port));
  detail::store("cors-origin", options.cors_origin);
  detail::store("cors-methods", options.cors_methods);
  detail::store("cors-headers", options.cors_headers);
  detail::store("cors-max-age", options.cors_max_age);
  detail::store("default-http-page", options.default_page);
  http_factory.set_options(std::move(options));
  stop_http();
  vmr_io::http_server = new bound_listener(http_factory, http_parameters, "HTTP");
}

void listeners::start_mqtt(vmr_settings_record& page, bool enable_list, const topic_set& topics) {
  const std::uint16_t port = read_port(page.mqtt_port, mqtt_parameters);
  std::int32_t queue_size = 20000;
  try {
    queue_size = textora::integers::value(detail::text_of(page.mqtt_max_messages), 10, 100, 10485760);
  } catch (...) {
    gtk_entry_set_text(GTK_ENTRY(page.mqtt_max_messages), "20000");
  }
  // At least the largest packet a client may send, so that one such message always fits.
  std::int32_t queued_kib = 4096;
  try {
    queued_kib = textora::integers::value(detail::text_of(page.mqtt_max_queued), 10,
                                          static_cast<std::int32_t>(largest_mqtt_packet / 1024), 1024 * 1024);
  } catch (...) {
    gtk_entry_set_text(GTK_ENTRY(page.mqtt_max_queued), "4096");
  }
  const std::string address = detail::text_of(page.mqtt_address);
  mqtt_parameters.set(address, port);
  vmr_io::trace("Starting MQTT server listening ... [" + address + ":" + std::to_string(port) + "]");
  detail::store("mqtt-address", address);
  detail::store("mqtt-port", std::to_string(port));
  detail::store("mqtt-max-messages", std::to_string(queue_size));
  detail::store("mqtt-max-queued", std::to_string(queued_kib));
  if (on_mqtt_start) on_mqtt_start(enable_list, topics, queue_size, sockets::server::octet_count{queued_kib} * 1024);
  stop_mqtt();
  vmr_io::mqtt_listener.store(new bound_listener(mqtt_factory, mqtt_parameters, "MQTT"),
                              std::memory_order_release);
}

void listeners::stop_http() {
  if (vmr_io::http_server == nullptr) return;
  vmr_io::trace("Stopping HTTP server...");
  delete std::exchange(vmr_io::http_server, nullptr);
}

void listeners::stop_mqtt() {
  // The gate closes before the listener goes: the gateways' and the worker's threads read it.
  auto* listener = vmr_io::mqtt_listener.exchange(nullptr, std::memory_order_acq_rel);
  if (listener == nullptr) return;
  vmr_io::trace("Stopping MQTT server...");
  delete listener;
}

void listeners::set_max_connections(int count) {
  mqtt_max_connections.store(count);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void listeners::set_max_subscriptions(int count) {
  mqtt_max_subscriptions.store(count);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void listeners::set_http_trace(bool on) {
  if (on) {
    http_factory.trace_on(sockets::server::io_tracing_mode::Trace_Decoded,
                          sockets::server::io_tracing_mode::Trace_Decoded);
  } else {
    http_factory.trace_off();
  }
}

void listeners::set_mqtt_trace(bool on) {
  for (sockets::server::connections_factory* factory :
       {static_cast<sockets::server::connections_factory*>(&mqtt_factory),
        static_cast<sockets::server::connections_factory*>(&mqtt_websockets_factory)}) {
    if (on) {
      factory->trace_on(sockets::server::io_tracing_mode::Trace_Decoded,
                        sockets::server::io_tracing_mode::Trace_Decoded);
    } else {
      factory->trace_off();
    }
  }
  if (on_mqtt_trace) on_mqtt_trace(on);
}

std::string listeners::check_topic(std::string_view topic) {
  if (topic_checker) return topic_checker(topic);
  return topic.empty() ? "Topic is empty" : "";
}

void listeners::set_web_mqtt(bool on) {
  web_options options = http_factory.get_options();
  options.web_mqtt = on;
  http_factory.set_options(std::move(options));
}

listeners& program_listeners() {
  static listeners instance;
  return instance;
}

}  // namespace vmr_settings_page

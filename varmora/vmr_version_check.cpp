// The version check's session, its page scanner and the starting operation.
#include "vmr_version_check.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>

#include "gtk/recent_manager_keys.hpp"
#include "sockets/connection_state_machine/http_client.hpp"
#include "sockets/server/handles.hpp"
#include "vmr_io.hpp"

namespace vmr_version_check {

namespace {

namespace http = sockets::connection_state_machine::http_client;
using sockets::connection_state_machine::http_server::request_header;

// The scanner's state numbers depend on these two lengths: the 12 characters here are states 1 to
// 12, and the 8 of the suffix are states 15 to 22. Changing either text means renumbering the
// states and the value that complete() tests.
constexpr std::string_view prefix = "<EM>version ";
constexpr std::string_view suffix = "/EM><BR>";
constexpr std::int32_t connect_attempts = 3;

// Adds a digit unless the number would overflow; false then.
bool add_digit(std::int32_t& number, char digit) {
  const std::int32_t value = digit - '0';
  // The test is made before multiplying, so nothing overflows. With 214748364 in number, a 7
  // passes and gives 2147483647, while an 8 is refused because the bound drops to 214748363.
  if (number > (2147483647 - value) / 10) return false;
  number = number * 10 + value;
  return true;
}

// The number of the check whose outcome counts: each start takes the next one, and cancel
// moves past all. An older session reports nothing and sends nothing more.
std::atomic<std::uint64_t> current_check{0};

// Passes each outcome on to the worker's notices unchanged; get_version hands this reporter to
// start.
class io_notices final : public reporter {
public:
  void update(int major, int minor) override { vmr_io::version_update(major, minor); }
  void uptodate(int major, int minor) override { vmr_io::version_uptodate(major, minor); }
  void unknown() override { vmr_io::version_unknown(); }
};

class vmr_http_client;

// Receives the page body: scans it, bounds its size and decides once a marker is complete.
class content final : public http::content_destination {
public:
  // Only the reference is stored. The client is still under construction when it creates its page,
  // so nothing may be called on it here.
  explicit content(vmr_http_client& client) : client_(client) {}
  void put(std::string_view data) override;
  void commit() override;
  scanner scan;
  std::int64_t size = 0;

private:
  vmr_http_client& client_;
};

// One session for one check. The callbacks end in decide when the page gave an answer and in
// unknown when none can come; reported_ lets only the first of them report, and is_current
// silences a check that has been replaced or cancelled.
class vmr_http_client final : public http::http_session {
public:
  vmr_http_client(sockets::server::connections_server& server, std::string target,
                  reporter& report, std::uint64_t number)
      // Lines up to 8192 characters: ordinary replies carry long cookies and policies.
      : http_session(server, 8192, 80, 80), page(*this), target_(std::move(target)),
        report_(report), number_(number) {}

  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_VERSION_CHECK.VMR_HTTP_CLIENT";
  }

  void activated() override {
    http_session::connected();
    // A reconnection after the outcome, or of a check that a newer one replaced, asks for
    // nothing.
    if (reported_.load() || !is_current()) {
      // Reports nothing in either case: reported_ is already set, or the number is stale and
      // cannot become current again. The call is made for its shutdown.
      unknown();
      return;
    }
    set_deadline(std::chrono::steady_clock::now() + no_outcome_limit);
    set_request_header(request_header::accept_header, "text/plain");
    get(target_, page);
  }
  void connect_error(std::errc) override {
    // Counts failures over the whole life of the session; the third one gives up.
    if (++attempts_ >= connect_attempts) unknown();
  }
  // A broken connection, the time bound or a refused reply: no marker will come.
  void disconnected() override {
    http_session::disconnected();
    unknown();
  }
  void downed() override {
    http_session::downed();
    unknown();
  }
  void deadline_expired() override { unknown(); }

  // The outcome from the scanner's state; the session is shut down in every case.
  void decide() {
    // The flag is taken before the reporter is called, so a later disconnected, commit or deadline
    // finds it set and stays silent. A stale check sets it too, but reports nothing.
    if (!reported_.exchange(true) && is_current()) {
      try {
        const scanner& found = page.scan;
        // Major 0 counts as no answer: the scanner accepts a marker without major digits, and its
        // number is then 0.
        if (!found.complete() || found.major == 0) {
          report_.unknown();
        } else {
          const auto [own_major, own_minor] = own();
          // Compared as numbers, not as text: with an own version of 5.1, a page that says 5.10 is
          // an update, because 10 is greater than 1.
          if (own_major < found.major || (own_major == found.major && own_minor < found.minor)) {
            report_.update(found.major, found.minor);
          } else {
            report_.uptodate(found.major, found.minor);
          }
        }
      } catch (...) {
      }
    }
    clear_deadline();
    shutdown();
  }

  // No marker will come: reports unknown once and ends the session, so that the server
  // does not connect it again.
  void unknown() {
    if (!reported_.exchange(true) && is_current()) {
      try {
        report_.unknown();
      } catch (...) {
      }
    }
    clear_deadline();
    shutdown();
  }

  content page;

private:
  // For "5.1" the first conversion stops at the full stop, and the second starts one character
  // after it. Without a minor part, minor stays 0.
  static std::pair<int, int> own() {
    const std::string_view text = own_version;
    int major = 0;
    int minor = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), major);
    if (code == std::errc() && end + 1 < text.data() + text.size()) {
      (void)std::from_chars(end + 1, text.data() + text.size(), minor);
    }
    return {major, minor};
  }

  [[nodiscard]] bool is_current() const { return number_ == current_check.load(); }

  std::string target_;
  reporter& report_;
  const std::uint64_t number_;
  std::atomic<bool> reported_{false};
  int attempts_ = 0;
};

void content::put(std::string_view data) {
  if (scan.complete()) return;
  size += static_cast<std::int64_t>(data.size());
  // The size is checked before scanning, so a marker in the piece that crosses the bound is not
  // looked at.
  if (size > largest_page) throw errors::data_error("The page is larger than 1 MiB");
  scan.put(data);
  if (scan.complete()) client_.decide();
}

// The body has ended. If a marker was completed earlier, the outcome is already out and this only
// repeats the shutdown; otherwise the incomplete scan is reported as unknown.
void content::commit() { client_.decide(); }

}  // namespace

// Takes one step for each character and keeps its state between calls, so a marker split over two
// pieces of the body is still found. "<EM>version 5.2</EM><BR>" reaches state 13 after the blank,
// 14 after the full stop, 15 after "<" and 23 at the end, with major 5 and minor 2.
void scanner::put(std::string_view text) {
  for (const char c : text) {
    if (state >= 1 && state <= 12) {
      if (c == prefix[static_cast<std::size_t>(state - 1)]) {
        ++state;
        major = 0;
      } else {
        state = 1;
      }
    } else if (state == 13) {
      if (c >= '0' && c <= '9') {
        // A number too large for 32 bits abandons the marker instead of wrapping round.
        if (!add_digit(major, c)) state = 1;
      } else if (c == '.') {
        state = 14;
        minor = 0;
      } else {
        state = 1;
      }
    } else if (state == 14) {
      if (c >= '0' && c <= '9') {
        if (!add_digit(minor, c)) state = 1;
      } else if (c == '<') {
        state = 15;
      } else {
        state = 1;
      }
    } else if (state >= 15 && state <= 22) {
      state = c == suffix[static_cast<std::size_t>(state - 15)] ? state + 1 : 1;
    } else if (state == 23) {
      return;
    } else {
      state = 1;
    }
  }
}

// Splits the text at the first slash after the scheme, then at the first colon of the part before
// it. What follows the scheme as "host:8080/v" gives the host "host", port 8080 and path "/v";
// without a slash the path is "/".
std::optional<address> parse_address(std::string_view text) {
  constexpr std::string_view scheme = "http://";
  if (text.size() <= scheme.size()) return std::nullopt;
  for (std::size_t index = 0; index < scheme.size(); ++index) {
    const char c = text[index];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != scheme[index]) return std::nullopt;
  }
  for (const char c : text) {
    // Blanks and control characters would break up the request line that the target is put into.
    // The cast keeps characters above 0x7F from comparing as negative numbers.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string_view rest = text.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  if (authority.find_first_of("@?#") != std::string_view::npos) return std::nullopt;
  address result;
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole rest must be a number from 1 to 65535: an empty port, "80x" and 65536 are all
    // refused.
    if (code != std::errc() || end != digits.data() + digits.size() || port == 0 ||
        port > 65535) {
      return std::nullopt;
    }
    result.port = static_cast<sockets::server::port_type>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  result.host = std::string(authority);
  // The target is rebuilt from the checked parts and leaves out port 80, so an address with ":80"
  // and one without give the same target.
  result.target = "http://" + result.host +
                  (result.port != 80 ? ":" + std::to_string(result.port) : std::string()) +
                  std::string(path);
  return result;
}

reporter& notices() {
  static io_notices instance;
  return instance;
}

// Taking the next number makes every earlier check stale at once, even if this one then fails to
// connect.
void start(sockets::server::connections_server& server, const address& where, reporter& report) {
  auto* client = new vmr_http_client(server, where.target, report, ++current_check);
  // The handle keeps the session referenced until this function returns, so the handler below can
  // still call it after connect has raised.
  sockets::server::handles::handle held =
      sockets::server::handles::ref(static_cast<sockets::server::connection*>(client));
  try {
    server.connect(*client, where.host, where.port, connect_attempts);
  } catch (...) {
    client->unknown();
  }
}

// No session carries the new number, so none can report any more. Connections are not closed here;
// a session ends at its next callback that calls decide or unknown.
void cancel() { ++current_check; }

void get_version() {
  try {
    const std::optional<address> where =
        parse_address(gtk::recent_manager_keys::restore(address_key, ""));
    if (!where) {
      vmr_io::version_unknown();
      return;
    }
    if (!vmr_io::hosting_server.is_valid()) {
      auto* data = new vmr_io::server_data(0, 0);
      vmr_io::hosting_server = vmr_io::server_data_handles::ref(data);
      // The factory is made first because the server is constructed with a reference to it.
      data->factory = std::make_unique<sockets::server::connections_factory>();
      data->server = std::make_unique<sockets::server::connections_server>(*data->factory, 0);
    }
    start(*vmr_io::hosting_server->server, *where, notices());
  } catch (...) {
    try {
      // The notice may raise as well, and nothing may leave this function.
      vmr_io::version_unknown();
    } catch (...) {
    }
  }
}

}  // namespace vmr_version_check

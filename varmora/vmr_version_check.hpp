// The version check: fetches a page over HTTP, looks for the release marker in its text and
// reports whether a newer release exists through the worker's version notices.
//
// The page's address is the setting "version-check-address" (an http URL: host, optional
// port, path); when it is empty no request is made and the outcome is unknown at once. The
// page's text is never shown: only the numbers of a complete marker are used.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sockets/server.hpp"

namespace vmr_version_check {

// The program's own release: a major number, a full stop and a minor number.
inline constexpr std::string_view own_version = "5.1";
inline constexpr std::string_view address_key = "version-check-address";

// Where the page is: the host to connect to and the absolute-form request target.
struct address {
  std::string host;
  sockets::server::port_type port = 80;
  std::string target;  // "http://host[:port]/path"
  friend bool operator==(const address&, const address&) = default;
};
// An http URL taken apart; nothing for an empty or malformed text.
[[nodiscard]] std::optional<address> parse_address(std::string_view text);

// The marker scanner: "<EM>version ", the major number, ".", the minor number, "<" and
// "/EM><BR>", exactly and case-sensitively. State 23 means a complete marker was found; the
// rest of the text is then ignored.
struct scanner {
  int state = 1;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  void put(std::string_view text);
  [[nodiscard]] bool complete() const { return state == 23; }
};

// Where outcomes go; by default the worker's version notices.
class reporter {
public:
  virtual ~reporter() = default;
  virtual void update(int major, int minor) = 0;
  virtual void uptodate(int major, int minor) = 0;
  virtual void unknown() = 0;
};
[[nodiscard]] reporter& notices();

// Bounds of one check: the body's size and the time to an outcome once connected.
inline constexpr std::int64_t largest_page = 1024 * 1024;
inline constexpr auto no_outcome_limit = std::chrono::seconds(30);

// Starts one check of the page at `where` on `server`; at most one outcome reaches `report`
// (which must outlive the server's connections): exactly one unless a newer check starts or
// cancel is called first, after which the older check reports nothing and sends no request.
// Failures to start report unknown. After its outcome a session sends nothing more.
void start(sockets::server::connections_server& server, const address& where, reporter& report);
// Cancels every check started so far (the About box that waits for it has closed).
void cancel();

// Called by the About box on the GTK thread: reads the setting and starts a check on the
// program's hosting server (made on first use). Never fails.
void get_version();

}  // namespace vmr_version_check

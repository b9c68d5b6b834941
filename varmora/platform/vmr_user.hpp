// What the program takes from the system's per-user and machine-wide configuration rather
// than from its own settings: the folder of the device vendor's PC software in the user's
// home, and the time servers the system's time service is configured to use.
//
// The Linux form: the home folder from GLib, and the time servers from the configuration
// of systemd-timesyncd, chrony and ntpd/ntpsec. Any thread; nothing is kept.
#pragma once

#include <string>
#include <string_view>

#include "generic_indefinite_set.hpp"

namespace vmr_user {

inline constexpr bool is_windows = false;
inline constexpr char directory_separator = '/';

// A sorted set of server names without duplicates (the gateway client's own list type).
using servers_list = generic_indefinite_set<std::string>;

// UTF-16 text (up to its first zero character) in UTF-8; with `normalize` every "/" is
// the directory separator. An empty or unconvertible text gives the empty string.
[[nodiscard]] std::string to_utf8_string(std::u16string_view text, bool normalize);

// The vendor software's folder: the home folder followed by "/.MAX"; the empty string when
// the home folder is unknown. The folder is neither created nor checked.
[[nodiscard]] std::string user_path();

// The configured time servers, read from the configuration files below `root` ("/" for the
// running system); empty when none can be read. Never fails.
[[nodiscard]] servers_list::set ntp_servers(std::string_view root = "/");

// The server names of one configuration value: separated by blanks, control characters,
// octets from 127 up and the characters " % < > \ ^ ` { | }; of each name the part before
// its first comma.
void add_names(servers_list::set& servers, std::string_view value);

}  // namespace vmr_user

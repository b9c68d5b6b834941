// The user folder and the system's time servers on Linux.
#include "platform/vmr_user.hpp"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vmr_user {

namespace {

namespace fs = std::filesystem;

// Tells whether an octet ends a server name: the blank (32) and 127 do, "!" (33) does not. A comma
// is no separator here, because add_names cuts each name at it afterwards.
bool is_separator(unsigned char octet) {
  if (octet < 33 || octet > 126) return true;
  return std::string_view("\"%<>\\^`{|}").find(static_cast<char>(octet)) !=
         std::string_view::npos;
}

// The result is a view into `text` and must not outlive the string behind it. For "  a b \r" the
// first kept position is 2, the last is 4 and the length 3; counting "\r" as blank lets files with
// CR LF line ends parse alike.
std::string_view trim(std::string_view text) {
  const std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A file that cannot be opened gives an empty list, so callers can try each possible place without
// checking first.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files of a drop-in folder with the extension, in the order they apply.
std::vector<fs::path> drop_ins(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // An entry whose type cannot be read is skipped; a successful increment then clears `error`,
    // so the listing goes on.
    if (entry->path().extension() == extension && entry->is_regular_file(error)) {
      files.push_back(entry->path());
    }
  }
  // The file system lists entries in no set order; sorting puts 10-a.conf before 20-b.conf, so the
  // later file can add to or clear what the earlier one set.
  std::sort(files.begin(), files.end());
  return files;
}

// systemd-timesyncd: the last "NTP=" of the [Time] sections, else the last "FallbackNTP=";
// drop-ins apply after the main file, and an empty assignment clears what came before.
void read_timesyncd(const fs::path& root, servers_list::set& servers) {
  // Paths below the root have no leading slash: joining an absolute path would replace `root`
  // altogether.
  std::vector<fs::path> files{root / "etc/systemd/timesyncd.conf"};
  for (const char* folder : {"usr/lib/systemd/timesyncd.conf.d", "etc/systemd/timesyncd.conf.d",
                             "run/systemd/timesyncd.conf.d"}) {
    for (const fs::path& file : drop_ins(root / folder, ".conf")) files.push_back(file);
  }
  std::string ntp;
  std::string fallback;
  bool ntp_set = false;
  bool fallback_set = false;
  for (const fs::path& file : files) {
    // Starts anew for each file, so a section open at the end of one does not reach into the next.
    bool in_time = false;
    for (const std::string& raw : lines_of(file)) {
      const std::string_view line = trim(raw);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        in_time = line == "[Time]";
        continue;
      }
      if (!in_time) continue;
      const std::size_t equal = line.find('=');
      if (equal == std::string_view::npos) continue;
      const std::string_view key = trim(line.substr(0, equal));
      const std::string_view value = trim(line.substr(equal + 1));
      if (key == "NTP") {
        // Assignments add up across lines and files: "NTP=a" then "NTP=b" gives "a b". A following
        // "NTP=" empties the text and resets ntp_set, so the fallback counts again unless a later
        // line names a server.
        ntp = value.empty() ? std::string() : (ntp.empty() ? "" : ntp + " ") + std::string(value);
        ntp_set = !ntp.empty();
      } else if (key == "FallbackNTP") {
        fallback = value.empty() ? std::string()
                                 : (fallback.empty() ? "" : fallback + " ") + std::string(value);
        fallback_set = !fallback.empty();
      }
    }
  }
  if (ntp_set) {
    add_names(servers, ntp);
  } else if (fallback_set) {
    add_names(servers, fallback);
  }
}

// chrony and ntpd: the name after each of the keywords at the start of a line.
void read_directives(const fs::path& file, std::initializer_list<std::string_view> keywords,
                     servers_list::set& servers) {
  for (const std::string& raw : lines_of(file)) {
    const std::string_view line = trim(raw);
    const std::size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) continue;
    const std::string_view keyword = line.substr(0, blank);
    // The whole first word must match, so "#server a" and "# server a" both drop out here without
    // a separate test for comments.
    if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) continue;
    const std::string_view rest = trim(line.substr(blank));
    // Options after the name are left out: "server a.b iburst" adds "a.b".
    add_names(servers, rest.substr(0, rest.find_first_of(" \t")));
  }
}

void read_chrony(const fs::path& root, servers_list::set& servers) {
  const auto keywords = {std::string_view("server"), std::string_view("pool"),
                         std::string_view("peer")};
  for (const char* file : {"etc/chrony/chrony.conf", "etc/chrony.conf"}) {
    read_directives(root / file, keywords, servers);
  }
  for (const fs::path& file : drop_ins(root / "etc/chrony/conf.d", ".conf")) {
    read_directives(file, keywords, servers);
  }
  for (const fs::path& file : drop_ins(root / "etc/chrony/sources.d", ".sources")) {
    read_directives(file, keywords, servers);
  }
}

void read_ntpd(const fs::path& root, servers_list::set& servers) {
  for (const char* file : {"etc/ntp.conf", "etc/ntpsec/ntp.conf"}) {
    read_directives(root / file, {std::string_view("server"), std::string_view("pool")}, servers);
  }
}

}  // namespace

std::string to_utf8_string(std::u16string_view text, bool normalize) {
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  if (text.empty()) return {};
  glong written = 0;
  gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                     static_cast<glong>(text.size()), nullptr, &written, nullptr);
  // An unpaired surrogate makes the conversion fail with null, and there is nothing to free then.
  if (converted == nullptr) return {};
  std::string result(converted, static_cast<std::size_t>(written));
  g_free(converted);
  if (normalize) std::replace(result.begin(), result.end(), '/', directory_separator);
  return result;
}

std::string user_path() {
  try {
    const char* home = g_get_home_dir();
    // GLib owns the home string, so it is copied below and not freed.
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + directory_separator + ".MAX";
  } catch (...) {
    return {};
  }
}

servers_list::set ntp_servers(std::string_view root) {
  servers_list::set servers;
  try {
    // An empty root would make every path relative to the working directory, so it stands for "/".
    const fs::path base(root.empty() ? std::string_view("/") : root);
    read_timesyncd(base, servers);
    read_chrony(base, servers);
    read_ntpd(base, servers);
  } catch (...) {
    // What was read before the failure stands.
  }
  return servers;
}

void add_names(servers_list::set& servers, std::string_view value) {
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && is_separator(static_cast<unsigned char>(value[at]))) ++at;
    const std::size_t start = at;
    while (at < value.size() && !is_separator(static_cast<unsigned char>(value[at]))) ++at;
    // Only separators were left, so `at` has reached the end and the loop stops.
    if (at == start) continue;
    const std::string_view token = value.substr(start, at - start);
    // "a.b,0x9" gives "a.b"; a token that starts with a comma gives an empty name, which is
    // dropped.
    const std::string_view name = token.substr(0, token.find(','));
    if (!name.empty()) servers.add(std::string(name));
  }
}

}  // namespace vmr_user

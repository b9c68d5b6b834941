// The records that the program itself logged in the domains of its own code ("Gtk", "Gdk",
// "GLib-GObject", "Lumbra+", "HVX", and "Atk", through which its widgets' accessibles
// answer; any level: the program shows each in its trace window or on its trace page; debug
// records only with G_MESSAGES_DEBUG = own_domains), read from its standard error or from
// the "glib| " lines of a driver script; those GTK emits by itself under Xvfb are left out.
// A program test expects none.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtk_test_support.hpp"

namespace program_logs {

// For G_MESSAGES_DEBUG, so that GLib writes the debug records of these domains too.
inline constexpr const char* own_domains = "Gtk Gdk GLib-GObject Lumbra+ HVX";

// From the "glib| <domain>\t<message>" lines of a driver script's output.
inline std::vector<std::string> reported(const std::string& output) {
  std::vector<std::string> result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("glib| ")) continue;
    const std::string record = line.substr(6);
    const std::size_t tab = record.find('\t');
    const std::string domain = record.substr(0, tab);
    const std::string message = tab == std::string::npos ? "" : record.substr(tab + 1);
    if (!gtk_test_support::program_log_allowed(domain, message)) {
      result.push_back(domain + ": " + message);
    }
  }
  return result;
}

// The lines of a driver script's output that start with `mark`, without it, followed by the
// program's own records ("logged: ..."), so that a comparison shows them.
inline std::vector<std::string> marked(const std::string& output, const std::string& mark) {
  std::vector<std::string> result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(mark)) result.push_back(line.substr(mark.size()));
  }
  for (const std::string& record : reported(output)) result.push_back("logged: " + record);
  return result;
}

// From the text GLib's default handler wrote to standard error.
inline std::vector<std::string> in_errors(const std::string& text) {
  static const std::regex own(
      R"(^\([^)]*\): (Gtk|Gdk|GLib-GObject|Atk|Lumbra\+|HVX)-(WARNING|CRITICAL|MESSAGE|INFO|DEBUG)(?: \*\*)?: (?:\d\d:\d\d:\d\d\.\d+: )?(.*)$)");
  std::vector<std::string> result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (!std::regex_match(line, found, own)) continue;
    if (!gtk_test_support::program_log_allowed(found[1].str(), found[3].str())) {
      result.push_back(found[1].str() + ": " + found[3].str());
    }
  }
  return result;
}

}  // namespace program_logs

/*
 * Finds a Python 3 library on disk, maps it and fills the shared table of entry points through
 * which the binding calls Python. Loading chooses a path, maps it, looks up the names of the link
 * table with dlsym, then checks that the demanded ones were found and registers the reserved
 * words. The loaded mark is set last, so a load that throws on the way leaves it unset and the
 * next call goes through the steps again.
 */
#include "py/load_python_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "py.hpp"
#include "runtime_library.hpp"
#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"

namespace py {

link_set links;
keyword_tables::table reserved;

namespace {

// Ties a pointer member of link_set to its exported symbol; resolving and checking walk the same
// table, so they cannot disagree on names.
struct link_entry {
  void* link_set::*member;
  const char* exported;
  bool demanded;
};

constexpr link_entry link_entries[] = {
#define VMR_PY_LINK(member, exported, demanded) {&link_set::member, exported, demanded},
#include "py/links.inc"
#undef VMR_PY_LINK
};

}  // namespace

// Entries that are not demanded may stay null, so code using one has to test it first. The words
// are added only when no demanded entry is missing.
void check_links(std::string_view library_name) {
  for (const link_entry& entry : link_entries) {
    if (entry.demanded && links.*entry.member == nullptr)
      throw errors::use_error(std::string("Failed to locate entry ") + entry.exported +
                              " in the Python DLL " + textora::quoted::quote(library_name));
  }
  static constexpr const char* words[] = {
      "False", "None",    "NotImplemented", "True",   "and",    "as",     "assert",
      "break", "class",   "continue",       "def",    "del",    "elif",   "else",
      "except", "finally", "for",           "from",   "global", "if",     "import",
      "in",    "is",      "lambda",         "nonlocal", "not",  "or",     "pass",
      "raise", "return",  "try",            "while",  "with",   "yield"};
  for (const char* word : words) reserved.add(word, true);
}

void load(std::string_view name) { load_python_library::load(name); }

namespace load_python_library {

namespace {

runtime_library::mapping mapped;

#if defined(__x86_64__)
constexpr const char* triplet = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* triplet = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr const char* triplet = "i386-linux-gnu";
#elif defined(__arm__)
constexpr const char* triplet = "arm-linux-gnueabihf";
#else
constexpr const char* triplet = "";
#endif

// The minor version N of "libpython3.N.so.1.0", or -1.
int minor_version(std::string_view file) {
  constexpr std::string_view prefix = "libpython3.";
  constexpr std::string_view suffix = ".so.1.0";
  // The length must exceed both parts together, which leaves at least one character between them:
  // "libpython3.11.so.1.0" gives "11", while "libpython3.so" is refused.
  if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) ||
      !file.ends_with(suffix))
    return -1;
  const std::string_view digits =
      file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
  // Three digits at most keep the value below far inside an int.
  if (digits.empty() || digits.size() > 3) return -1;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct found_library {
  std::string folder;
  std::string file;
};

// The order of folders outranks the version: with 3.9 in /usr/local/lib/ and 3.12 in /usr/lib/,
// the first is taken. Within a folder minors compare as numbers, so 10 beats 9.
found_library search(int major, std::string_view root) {
  for (const std::string& folder : library_folders(root)) {
    std::error_code error;
    int best = -1;
    std::string best_file;
    // A folder that cannot be opened sets error and yields no items, so the search moves on.
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      const std::string file = item.path().filename().string();
      const int minor = minor_version(file);
      if (minor >= major && minor > best) {
        best = minor;
        best_file = file;
      }
    }
    if (best >= 0) return {folder, best_file};
  }
  return {};
}

}  // namespace

std::vector<std::string> library_folders(std::string_view root) {
  std::vector<std::string> result;
  const std::string base(root);
  const std::string arch(triplet);
  for (const char* folder : {"/usr/local/lib/", "/usr/lib/", "/lib/"}) {
    if (!arch.empty()) result.push_back(base + folder + arch + "/");
    result.push_back(base + folder);
  }
  return result;
}

std::string get_python_path(int major, std::string_view root) { return search(major, root).folder; }

std::string get_default_name(int major, std::string_view root) {
  found_library found = search(major, root);
  // With nothing found the folder is empty too, so load joins the two into a bare name and leaves
  // the finding to the system's search.
  return found.file.empty() ? std::string("libpython3.so") : found.file;
}

std::string get_extension() { return "*.so*"; }

bool is_loaded() noexcept { return mapped.loaded; }

bool is_foreign_elf(const std::string& path) { return runtime_library::is_foreign_elf(path); }

void load(std::string_view name) {
  if (mapped.loaded) return;
  const std::string path =
      !name.empty() ? runtime_library::choose_path(name) : get_python_path(7) + get_default_name(7);
  void* const library = mapped.map_once(path, "Python");
  // Messages name the library actually mapped, which a later call's path need not be.
  links.addpendingcall = dlsym(library, "Py_AddPendingCall");
  // A missing symbol is stored as null here and judged only by check_links.
  for (const link_entry& entry : link_entries)
    links.*entry.member = dlsym(library, entry.exported);
  check_links(mapped.path);
  mapped.loaded = true;
}

}  // namespace load_python_library
}  // namespace py

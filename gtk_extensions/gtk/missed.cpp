// File, directory and process-name helpers of gtk.missed.
#include "gtk/missed.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

namespace gtk::missed {

using glib::object::c_string;

namespace {

// GLib wants null-terminated strings, which a string_view does not promise, so every element is
// copied before its address is taken.
std::string build(std::initializer_list<std::string_view> elements) {
  std::vector<std::string> copies(elements.begin(), elements.end());
  std::vector<char*> vector;
  // The addresses are taken only after `copies` is complete. Growing it later would move the
  // strings, and a short string's characters move with the string object.
  for (auto& element : copies) vector.push_back(element.data());
  // g_build_filenamev finds the end of the array by this null; it is given no count.
  vector.push_back(nullptr);
  return glib::object::take(g_build_filenamev(vector.data()));
}

}  // namespace

std::string where(std::string_view name) {
  return " in Gtk.Missed." + std::string(name);
}

std::string build_filename(std::string_view a, std::string_view b) {
  return build({a, b});
}
std::string build_filename(std::string_view a, std::string_view b, std::string_view c) {
  return build({a, b, c});
}
std::string build_filename(std::string_view a, std::string_view b, std::string_view c,
                           std::string_view d) {
  return build({a, b, c, d});
}
std::string build_filename(std::string_view a, std::string_view b, std::string_view c,
                           std::string_view d, std::string_view e) {
  return build({a, b, c, d, e});
}

std::string get_root(std::string_view file_name) {
  const std::string buffer(file_name);
  const char* rest = g_path_skip_root(buffer.c_str());
  if (rest == nullptr) throw errors::use_error();
  // `rest` points into `buffer` and runs to its end, so the root is whatever comes before it: for
  // "/usr/bin" the rest "usr/bin" has 7 of the 8 characters, which leaves "/".
  const std::size_t k = std::strlen(rest);
  if (k == 0) return buffer;
  return buffer.substr(0, buffer.size() - k);
}

std::string skip_root(std::string_view file_name) {
  const std::string buffer(file_name);
  const char* rest = g_path_skip_root(buffer.c_str());
  if (rest == nullptr) throw errors::use_error();
  // The text is copied into the result before `buffer`, which `rest` points into, is destroyed.
  return rest;
}

void dir_open(std::string_view path, gdir& dir, glib::object::error_ptr& error) {
  // GLib expects the error pointer to be null on entry, so an error left from an earlier call is
  // dropped first.
  error.reset();
  dir = g_dir_open(c_string(path), 0, glib::object::out_param(error));
}

std::string dir_read_name(gdir dir) {
  const char* name = g_dir_read_name(dir);
  // The end of the listing comes as an exception, so a reading loop ends in a handler. GLib leaves
  // out "." and "..", and owns the name only until the next read, hence the copy returned.
  if (name == nullptr) throw errors::end_error();
  return name;
}

void dir_close(gdir& dir) {
  // `dir` is nulled in the same step that hands the handle to GLib, so a second call does nothing.
  if (dir != nullptr) g_dir_close(std::exchange(dir, nullptr));
}

bool file_test(std::string_view file_name, gfiletest flags) {
  // The file_test_ constants have the bit values of GFileTest, so flags can be combined and cast
  // without a table.
  return g_file_test(c_string(file_name), static_cast<GFileTest>(flags)) != 0;
}

gfiletest file_test(std::string_view file_name) {
  const c_string name(file_name);
  if (!g_file_test(name, G_FILE_TEST_EXISTS)) return 0;
  // Directories come first because their search permission also counts as executable: "/usr" gives
  // 16 + 4 = 20, not 16 + 8.
  if (g_file_test(name, G_FILE_TEST_IS_DIR)) return file_test_exists | file_test_is_dir;
  if (g_file_test(name, G_FILE_TEST_IS_EXECUTABLE)) {
    return file_test_exists | file_test_is_executable;
  }
  // The other tests follow links, so a link to a directory or a program has already returned
  // above, and a dangling link counted as missing. Only a link to some other existing file gets
  // here, giving 16 + 2 = 18.
  if (g_file_test(name, G_FILE_TEST_IS_SYMLINK)) return file_test_exists | file_test_is_symlink;
  return file_test_exists | file_test_is_regular;
}

void remove(std::string_view file_name) {
  // Existence is asked only after a failure, so a file that another program deletes first is no
  // error either.
  if (::g_remove(c_string(file_name)) != 0 && file_test(file_name, file_test_exists)) {
    throw errors::use_error("File cannot be deleted");
  }
}

void remove_stale_temporaries(std::string_view folder, std::string_view prefix) noexcept {
  constexpr std::size_t suffix = 6;
  const auto is_suffix_character = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // Building paths and names can throw even though the iteration reports through `error`; in a
  // noexcept function an escaping exception would end the program.
  try {
    std::error_code error;
    const std::filesystem::path place = folder.empty() ? "." : std::filesystem::path(folder);
    for (std::filesystem::directory_iterator entry(place, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      // The length is compared first, so the range after the prefix is exactly six characters:
      // with the prefix "list." only names of 5 + 6 = 11 characters go on.
      if (name.size() != prefix.size() + suffix || !name.starts_with(prefix) ||
          !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       is_suffix_character)) {
        continue;
      }
      // lstat describes a link itself, not its target, so the regular-file test below leaves links
      // alone. A file dated in the future has a negative age and stays too.
      struct stat status {};
      // Another program (every GTK program writes the recently-used list so) or a second
      // instance may be writing the temporary right now, to rename it a moment later: only
      // one untouched for longer than any write takes was left behind.
      if (::lstat(entry->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          status.st_uid == ::geteuid() && std::time(nullptr) - status.st_mtime > stale_temporary_age) {
        ::unlink(entry->path().c_str());
      }
    }
  } catch (...) {
    // a folder that cannot be read has nothing to remove
  }
}

void rename(std::string_view old_file_name, std::string_view new_file_name) {
  if (::g_rename(c_string(old_file_name), c_string(new_file_name)) == 0) return;
  // The kind of error is chosen after the attempt: if the old name still exists, the fault is
  // reported as a failed rename, whatever its cause, such as an unwritable target folder.
  if (file_test(old_file_name, file_test_exists)) {
    throw errors::use_error("File cannot be renamed");
  }
  throw errors::name_error("File does not exist");
}

std::string find_program_in_path(std::string_view program) {
  return glib::object::take(g_find_program_in_path(c_string(program)));
}

std::string get_basename(std::string_view file_name) {
  // A trailing separator is ignored here but not by get_dirname: "/usr/bin/" has the base name
  // "bin" and the directory name "/usr/bin".
  return glib::object::take(g_path_get_basename(c_string(file_name)));
}

std::string get_dirname(std::string_view file_name) {
  return glib::object::take(g_path_get_dirname(c_string(file_name)));
}

bool is_absolute(std::string_view file_name) {
  return g_path_is_absolute(c_string(file_name)) != 0;
}

std::string get_current_dir() {
  return glib::object::take(g_get_current_dir());
}

namespace {

// For texts that GLib keeps: they are copied and never freed here, unlike the newly allocated
// results passed to `take`. Null is tested first because a std::string cannot be built from it.
std::string kept(const char* text) {
  if (text == nullptr) throw glib::object::dereference_error();
  return text;
}

}  // namespace

std::string get_user_special_dir(user_directory directory) {
  // The cast relies on user_directory listing its values in the order of GUserDirectory.
  return kept(g_get_user_special_dir(static_cast<GUserDirectory>(directory)));
}

std::string get_application_name() {
  // GLib falls back to the program name when no application name is set, so this throws only when
  // both are missing.
  return kept(g_get_application_name());
}

std::string get_prgname() {
  return kept(g_get_prgname());
}

}  // namespace gtk::missed

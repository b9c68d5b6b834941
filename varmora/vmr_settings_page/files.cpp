// Settings files (export and the start-up import) and the style-sheet skeleton export.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "gtk/widget/styles/css_store.hpp"
#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_settings_page.hpp"
#include "vmr_settings_page/detail.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace vmr_settings_page {

namespace {

using vmr_trace::trace_type;

constexpr std::string_view dashes = "-----------------------------";

// Folds ASCII letters without the locale; the bytes of multi-byte UTF-8 characters pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `part` must already be lower case: looking for "Secret" would fail
// even in "Secret".
bool contains_no_case(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t index = 0; index < part.size() && same; ++index) {
      same = lower(text[at + index]) == part[index];
    }
    if (same) return true;
  }
  return false;
}

// Why a text cannot stand in the shared list, or empty.
std::string text_fault(std::string_view text) {
  // With an explicit length, g_utf8_validate also refuses an embedded NUL.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) {
    return "Not a UTF-8 text";
  }
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters,
    // so every non-ASCII text would be refused without this cast.
    const auto octet = static_cast<unsigned char>(c);
    // Line feed and tab are refused as well, which is what keeps a setting on one line of the
    // file.
    if (octet < 0x20 || octet == 0x7F) return "Control character in the text";
  }
  return {};
}

// Why a setting cannot be imported or exported, or empty.
std::string setting_fault(std::string_view key, std::string_view value) {
  // Runs for both directions: parse_settings turns the text into a token's error,
  // settings_file_text into an entry of `left_out`. The value is looked at last, so a secret is
  // refused by its key alone. A "=" in the key is not tested here, because the parser cuts at the
  // first one; the export tests it itself.
  if (key.empty()) return "Key is empty";
  if (is_secret_key(key)) return "Secrets are not kept in settings files";
  if (is_script_key(key)) return "The control script is not kept in settings files";
  std::string fault = text_fault(key);
  if (fault.empty()) fault = text_fault(value);
  return fault;
}

// Collects the program's settings in the list's order.
class collector : public gtk::recent_manager_keys::key_enumerator {
public:
  void process(std::string_view key, std::string_view value, GtkRecentInfo*) override {
    // Recently-used files share the list with the settings and would otherwise end up in the
    // exported text.
    if (is_file_item(key)) return;
    items.emplace_back(std::string(key), std::string(value));
  }
  std::vector<std::pair<std::string, std::string>> items;
};

std::string header_time() {
  return vmr_trace::image(std::chrono::system_clock::now(), false);
}

std::string system_text(int error) { return std::strerror(error); }

// The whole file, or a use_error saying why it cannot be read.
std::string read_whole(const std::string& file_name) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging start-up; the S_ISREG test
  // below then refuses it.
  const int descriptor = ::open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) throw errors::use_error(system_text(errno));
  // Closes the descriptor on every way out, the throws below included.
  struct closer {
    int descriptor;
    ~closer() { ::close(descriptor); }
  } guard{descriptor};
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) throw errors::use_error(system_text(errno));
  if (!S_ISREG(status.st_mode)) throw errors::use_error("Not a regular file");
  // Refuses a large file before reading any of it; exactly 4194304 bytes still pass.
  if (static_cast<std::size_t>(status.st_size) > max_settings_file_size) {
    throw errors::use_error("The file is larger than " +
                            std::to_string(max_settings_file_size) + " bytes");
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw errors::use_error(system_text(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    // Checked again while reading, since the file may grow after fstat. The text exceeds the limit
    // by at most one buffer before this stops it.
    if (text.size() > max_settings_file_size) {
      throw errors::use_error("The file is larger than " +
                              std::to_string(max_settings_file_size) + " bytes");
    }
  }
  return text;
}

// Rethrows the exception being handled to get at its text, so it may be called only from inside a
// catch block; elsewhere the bare throw ends the program.
std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    return *error.what() != '\0' ? error.what() : "Unknown error";
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

bool is_secret_key(std::string_view key) {
  // Matches anywhere in the key and in any case, so "credentials-scrambler-key" counts as a secret
  // too, through "credential". A new setting with one of these words in its name is never exported
  // or imported.
  return contains_no_case(key, "password") || contains_no_case(key, "secret") ||
         contains_no_case(key, "credential");
}

bool is_script_key(std::string_view key) {
  // Compares whole keys, case included, unlike is_secret_key; a further setting that selects code
  // to run has to be added here by name.
  return key == "control-python-library" || key == "control-julia-library" ||
         key == "control-file";
}

bool is_file_item(std::string_view uri) {
  return uri.size() >= 5 && lower(uri[0]) == 'f' && lower(uri[1]) == 'i' &&
         lower(uri[2]) == 'l' && lower(uri[3]) == 'e' && uri[4] == ':';
}

std::vector<settings_token> parse_settings(std::string_view text) {
  std::vector<settings_token> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line feed; `start` then becomes size + 1, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Also skips the header that settings_file_text writes, as it begins with dashes.
    if (line.starts_with("--")) continue;
    // The first "=" ends the key, so a value may contain more of them.
    const std::size_t equal = line.find('=');
    if (equal == std::string_view::npos) continue;
    settings_token token;
    token.key = std::string(line.substr(0, equal));
    std::size_t pointer = equal + 1;
    // No blanks are allowed around "=": a="1" is read, while a = "1" gives the key "a " and this
    // error.
    if (pointer >= line.size() || line[pointer] != '"') {
      token.error = "No quotation mark right after '='";
    } else {
      try {
        token.value = textora::quoted::get_quoted(line, pointer);
        token.error = setting_fault(token.key, token.value);
      } catch (...) {
        token.error = "No closing quotation mark";
      }
    }
    // A refused line keeps its key for the message but not its value, so a password in the file is
    // not carried further.
    if (!token.error.empty()) token.value.clear();
    result.push_back(std::move(token));
  }
  return result;
}

messages_queues replace_settings(const std::string& file_name) {
  // Declared outside the try block, so the lines gathered before a failure are still returned.
  messages_queues messages;
  try {
    messages.push_back({trace_type::message_text,
                        "Replacing settings with ones from " + textora::quoted::quote(file_name)});
    std::string text;
    try {
      text = read_whole(file_name);
    } catch (...) {
      messages.push_back({trace_type::error_text, "Failed to replace settings with ones from " +
                                                      textora::quoted::quote(file_name) + ": " +
                                                      glib::object::current_exception_information()});
      // Returns before the key store is touched, so an unreadable file leaves the earlier settings
      // in place.
      return messages;
    }
    const std::vector<settings_token> tokens = parse_settings(text);
    std::vector<std::pair<std::string, std::string>> settings;
    for (const settings_token& token : tokens) {
      if (token.error.empty()) {
        settings.emplace_back(token.key, token.value);
      } else {
        // A bad line is reported and skipped; the good ones around it are still imported.
        messages.push_back({trace_type::error_text,
                            "Failed to replace settings token " + token.key + ": " + token.error});
      }
    }
    // In one step of the key store, so that a program ended half-way through cannot leave
    // a part of the new settings, nor bring back the earlier ones at its next start.
    gtk::recent_manager_keys::replace(settings, [](std::string_view key) {
      // The same three kinds of key that settings_file_text passes over silently; a kind added to
      // one belongs in the other.
      return is_file_item(key) || is_secret_key(key) || is_script_key(key);
    });
  } catch (...) {
    // Building the message can itself throw, for instance when memory runs out; that is swallowed
    // to keep the promise never to throw.
    try {
      messages.push_back({trace_type::error_text, "Failed to replace settings with ones from " +
                                                      textora::quoted::quote(file_name) + ": " +
                                                      glib::object::current_exception_information()});
    } catch (...) {
    }
  }
  return messages;
}

std::string settings_file_text(const std::vector<std::pair<std::string, std::string>>& settings,
                               std::vector<std::string>& left_out) {
  std::string text;
  text += std::string(dashes) + " Created " + header_time() + "  " + std::string(dashes) + "\n";
  text += "-- The file contains settings that are different from the defaults.\n";
  for (const auto& [key, value] : settings) {
    // Left out by design, hence not listed in `left_out` and not shown to the user.
    if (is_file_item(key) || is_secret_key(key) || is_script_key(key)) continue;
    // Besides faulty texts, this catches keys that would not read back as themselves. The key a=b
    // with the value c would be written as a=b="c" and parsed as key "a" without a quotation mark;
    // a leading blank would be stripped, and "--" would make the line a comment. setting_fault
    // goes first because it refuses an empty key, on which front() is undefined.
    if (!setting_fault(key, value).empty() || key.find('=') != std::string::npos ||
        key.front() == ' ' || key.starts_with("--")) {
      left_out.push_back(key);
      continue;
    }
    text += key + "=" + textora::quoted::quote(value) + "\n";
  }
  return text;
}

void write_file_atomically(const std::string& file_name, std::string_view text) {
  const std::size_t slash = file_name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file_name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  // The temporary file sits beside the target because rename cannot cross file systems.
  // "/tmp/a.txt" gives "/tmp/.a.txt.XXXXXX" and plain "a.txt" gives "./.a.txt.XXXXXX"; mkstemp
  // replaces the X's in place.
  std::string temporary = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) throw errors::use_error(system_text(errno));
  // Takes the error as an argument, so errno is read before close and unlink can overwrite it.
  // Always throws.
  auto fail = [&](int error) {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    throw errors::use_error(system_text(error));
  };
  // umask can be read only by setting it, so the old mask is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // mkstemp creates the file with mode 0600; this gives it the mode of an ordinarily created file,
  // such as 0644 under the mask 022.
  if (::fchmod(descriptor, 0666 & ~mask) != 0) fail(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take only a part of the text, so the loop goes on from the bytes already written.
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  // Forces the data out before the rename, so that after a crash the name does not refer to a file
  // whose contents never reached the disk.
  if (::fsync(descriptor) != 0) fail(errno);
  // Not handled through `fail`, which would close the descriptor a second time.
  if (::close(descriptor) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw errors::use_error(system_text(error));
  }
  // Replaces the target in one step: a reader sees the old file or the complete new one. A
  // symbolic link at `file_name` is itself replaced, not the file it points to.
  if (::rename(temporary.c_str(), file_name.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw errors::use_error(system_text(error));
  }
}

namespace {

void add_filter(GtkFileChooser* chooser, const char* name, const char* pattern) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  gtk_file_filter_add_pattern(filter, pattern);
  // The chooser takes over the new filter's floating reference, so nothing is released here.
  gtk_file_chooser_add_filter(chooser, filter);
}

// Returns normally after a failure too, once the user has been told; callers cannot tell the
// outcome.
void write_or_say(const std::string& file_name, std::string_view text) {
  try {
    write_file_atomically(file_name, text);
  } catch (...) {
    vmr_trace::say("Failed writing file " + textora::quoted::quote(file_name) + ": " +
                       exception_text(),
                   "Error", "gtk-dialog-error", false);
  }
}

}  // namespace

void on_export_settings(GtkWidget* widget, vmr_settings) {
  // Exceptions must not pass through GTK's C frames, so each handler here ends in a catch-all that
  // logs. The dialog is only shown here; the writing happens in on_export_file_select once a file
  // is chosen.
  try {
    vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select a file to export application settings", GTK_FILE_CHOOSER_ACTION_SAVE,
        &on_export_file_select, widget, "Use the selected file", "Close the file selection dialog");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
    add_filter(chooser, vmr_trace::txt_filter_name, "*.txt");
    add_filter(chooser, "Any file", "*");
    vmr_trace::suggest_name(dialog, "varmora-settings.txt");
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    detail::log_fault("On_Export_Settings");
  }
}

void on_export_css(GtkWidget* widget, vmr_settings) {
  try {
    vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select a file to export CSS", GTK_FILE_CHOOSER_ACTION_SAVE, &on_export_css_file_select,
        widget, "Use the selected file", "Close the file selection dialog");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
    add_filter(chooser, vmr_trace::css_filter_name, "*.css");
    add_filter(chooser, "Any file", "*");
    vmr_trace::suggest_name(dialog, "varmora.css");
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    detail::log_fault("On_Export_CSS");
  }
}

void on_export_file_select(const std::string& file_name, GtkWidget*) {
  try {
    collector current;
    gtk::recent_manager_keys::enumerate(current, "");
    std::vector<std::string> left_out;
    const std::string text = settings_file_text(current.items, left_out);
    write_or_say(file_name, text);
    // Tells the user which settings the written file lacks, since the file itself does not mention
    // them.
    if (!left_out.empty()) {
      std::string names;
      for (const std::string& key : left_out) {
        if (!names.empty()) names += ", ";
        names += textora::quoted::quote(key);
      }
      vmr_trace::say("Settings whose values do not fit on one line were left out: " + names,
                     "Warning", "gtk-dialog-warning", false);
    }
  } catch (...) {
    detail::log_fault("On_Export_File_Select");
  }
}

void on_export_css_file_select(const std::string& file_name, GtkWidget*) {
  try {
    // `pages` is null until the main procedure sets it; the error goes to the log, not into a box.
    if (pages == nullptr) throw errors::use_error("No main notebook");
    std::ostringstream text;
    text << "/*---------- Varmora CSS " << header_time() << " -----------*/\n";
    // The skeleton is built in memory first, so a failure while walking the widgets leaves an
    // existing file untouched.
    gtk::widget::styles::css_store::put_css_styles(text, pages, true);
    write_or_say(file_name, text.str());
  } catch (...) {
    detail::log_fault("On_Export_CSS_File_Select");
  }
}

}  // namespace vmr_settings_page

#include "gtk/recent_manager_keys.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <charconv>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "gtk/missed.hpp"

namespace gtk::recent_manager_keys {

namespace {

using namespace recent_manager_alt;

// ---------------------------------------------------------------------------------------
// The mirror file
//
// One line per setting: the application name, the key and the value, separated by tabs,
// with backslash, tab, CR and LF escaped. The whole file is rewritten atomically (a new
// file of mode 0600 renamed over the old one) whenever a value changes.

class mirror {
public:
  explicit mirror(std::string application) : application_(std::move(application)) { load(); }

  [[nodiscard]] const std::string* find(std::string_view key) const {
    auto it = entries_.find({application_, std::string(key)});
    return it == entries_.end() ? nullptr : &it->second;
  }

  // The keys of this application that begin with `prefix`, in key order.
  [[nodiscard]] std::map<std::string, std::string> with_prefix(std::string_view prefix) const {
    std::map<std::string, std::string> result;
    for (auto it = entries_.lower_bound({application_, std::string(prefix)});
         it != entries_.end() && it->first.first == application_ &&
         it->first.second.starts_with(prefix);
         ++it) {
      result.emplace(it->first.second, it->second);
    }
    return result;
  }

  void set(std::string_view key, std::string_view value) {
    auto [it, added] = entries_.try_emplace({application_, std::string(key)}, value);
    if (!added) {
      if (it->second == value) return;
      it->second = value;
    }
    changed_ = true;
  }

  void erase(std::string_view key) {
    if (entries_.erase({application_, std::string(key)}) > 0) changed_ = true;
  }

  // Every key of this application, with its value.
  [[nodiscard]] std::map<std::string, std::string> all() const { return with_prefix(""); }

  // Makes `settings` the whole set of this application's keys.
  void assign(const std::map<std::string, std::string>& settings) {
    for (const auto& [key, value] : all()) {
      if (!settings.contains(key)) erase(key);
    }
    for (const auto& [key, value] : settings) set(key, value);
  }

  // The mark of a set that replaced the whole earlier one here before the list held it:
  // while it stands, this file and not the list has this application's settings.
  [[nodiscard]] bool is_replacing() const { return entries_.contains(replacing_mark()); }
  void set_replacing(bool on) {
    if (on == is_replacing()) return;
    if (on) {
      entries_[replacing_mark()] = "unfinished";
    } else {
      entries_.erase(replacing_mark());
    }
    changed_ = true;
  }

  // Writes the file when something changed; throws use_error when it cannot.
  void save() {
    if (!changed_) return;
    const std::string file = get_mirror_file_name();
    const std::string folder = gtk::missed::get_dirname(file);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      throw errors::use_error("Cannot create the settings folder " + folder);
    }
    std::string text = "# Varmora settings: application, key and value, tab-separated\n";
    for (const auto& [name, value] : entries_) {
      text += escape(name.first) + '\t' + escape(name.second) + '\t' + escape(value) + '\n';
    }
    glib::object::error_ptr error;
    if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  glib::object::out_param(error))) {
      throw errors::use_error("Cannot write " + file + ": " + error->message);
    }
    changed_ = false;
  }

private:
  void load() {
    char* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(get_mirror_file_name().c_str(), &contents, &size, nullptr)) {
      return;  // no mirror yet
    }
    const glib::object::gchar_ptr owned(contents);
    std::string_view text(contents, size);
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      if (line.empty() || line.front() == '#') continue;
      const std::size_t first = line.find('\t');
      const std::size_t second = line.find('\t', first == line.npos ? first : first + 1);
      if (second == line.npos) continue;
      entries_[{unescape(line.substr(0, first)),
                unescape(line.substr(first + 1, second - first - 1))}] =
          unescape(line.substr(second + 1));
    }
  }

  static std::string escape(std::string_view text) {
    std::string result;
    for (char c : text) {
      switch (c) {
        case '\\':
          result += "\\\\";
          break;
        case '\t':
          result += "\\t";
          break;
        case '\n':
          result += "\\n";
          break;
        case '\r':
          result += "\\r";
          break;
        default:
          result += c;
      }
    }
    return result;
  }

  static std::string unescape(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        result += text[i];
        continue;
      }
      switch (text[++i]) {
        case 't':
          result += '\t';
          break;
        case 'n':
          result += '\n';
          break;
        case 'r':
          result += '\r';
          break;
        default:
          result += text[i];
      }
    }
    return result;
  }

  // No application registers this name in the list, so the line is never taken for a setting.
  [[nodiscard]] std::pair<std::string, std::string> replacing_mark() const {
    return {application_ + " (replacing)", "settings"};
  }

  std::string application_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  bool changed_ = false;
};

const std::string location = " in Gtk.Recent_Manager_Keys.";

void log_fault(std::string_view label) {
  glib::object::log_fault("Fault: " + glib::object::current_exception_information() + location +
                          std::string(label));
}

// GTK writes the list (which holds every setting) through g_file_set_contents: a temporary
// file created with the process's umask, 0644 under the usual 022, renamed over the list
// and only then narrowed to 0600. Its writer, the class handler of "changed", runs with the
// umask narrowed to the owner, so that no copy of the list is ever readable by others. The
// program changes the umask on the GTK thread only, where this runs.
using list_writer = void (*)(GtkRecentManager*);
list_writer gtk_list_writer = nullptr;

void private_list_writer(GtkRecentManager* manager) {
  const mode_t mask = ::umask(077);  // narrower than any usual mask; a wider one is kept
  if ((mask | 077) != 077) ::umask(mask | 077);
  gtk_list_writer(manager);
  ::umask(mask);
}

void narrow_list_writes() {
  static const bool narrowed = [] {
    // The class stays referenced for the life of the process, as GTK's own default manager.
    auto* manager_class =
        static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
    if (manager_class->changed != nullptr && manager_class->changed != private_list_writer) {
      gtk_list_writer = manager_class->changed;
      manager_class->changed = private_list_writer;
    }
    return true;
  }();
  (void)narrowed;
}

gtk_recent_manager chosen(gtk_recent_manager manager) {
  narrow_list_writes();
  return manager != nullptr ? manager : get_default();
}

// Adds or updates the item of a setting in the list.
void add(gtk_recent_manager manager, std::string_view key, std::string_view value,
         const std::string& application) {
  chosen(manager)->add_full(key, value, "stored value for " + std::string(key),
                            "application/octet-stream", application,
                            gtk::missed::get_prgname() + " %u", {}, false);
}

// The item's value when it is a setting of this application stored under exactly `key`.
const char* value_of(GtkRecentInfo* info, std::string_view key, const std::string& application) {
  if (has_application(info, application) && get_uri(info) == key) {
    return gtk_recent_info_get_display_name(info);
  }
  return nullptr;
}

// This application's settings that the list holds.
std::map<std::string, std::string> listed(gtk_recent_manager manager,
                                          const std::string& application) {
  std::map<std::string, std::string> result;
  for (const auto& item : chosen(manager)->get_items()) {
    if (has_application(item.get(), application)) {
      result[get_uri(item.get())] = get_display_name(item.get());
    }
  }
  return result;
}

// Makes the list hold exactly `settings` of this application (`held`: what it holds now) and
// has GTK write it at once: the list is otherwise written from the main loop a moment later,
// and a program ended before that would leave the file with the earlier set.
void put_into_list(gtk_recent_manager manager, const std::map<std::string, std::string>& settings,
                   const std::map<std::string, std::string>& held, const std::string& application) {
  bool changed = false;
  for (const auto& [key, value] : held) {
    if (settings.contains(key)) continue;
    glib::object::error_ptr ignored = chosen(manager)->remove_item(key);
    changed = true;
  }
  for (const auto& [key, value] : settings) {
    const auto found = held.find(key);
    if (found != held.end() && found->second == value) continue;
    add(manager, key, value, application);
    changed = true;
  }
  // The manager's class handler of "changed" writes a list with unsaved changes.
  if (changed) g_signal_emit_by_name(chosen(manager)->get_manager(), "changed");
}

// A replacement of the whole set that ended before the list was written: the mirror's set is
// the one that was meant, and the list takes it before anything is read.
void finish_replacement(gtk_recent_manager manager, mirror& keys, const std::string& application) {
  if (!keys.is_replacing()) return;
  put_into_list(manager, keys.all(), listed(manager, application), application);
  keys.set_replacing(false);
  keys.save();
}

class model_enumerator : public key_enumerator {
public:
  model_enumerator(GtkListStore* model, std::size_t length, int column, int max_row)
      : model_(model), length_(length), column_(column), max_row_(max_row) {}

  void process(std::string_view key, std::string_view value, GtkRecentInfo*) override {
    if (key.size() < length_ + 2 || key[length_] != '_') return;
    const std::string_view digits = key.substr(length_ + 1);
    int row = 0;
    const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
    if (fault != std::errc() || end != digits.data() + digits.size()) return;
    if (row < 1 || row > max_row_) return;
    GtkTreeModel* tree = GTK_TREE_MODEL(model_);
    GtkTreeIter target;
    int rows = gtk_tree_model_iter_n_children(tree, nullptr);
    if (rows < row) {
      while (rows < row) {
        gtk_list_store_append(model_, &target);
        ++rows;
      }
    } else {
      gtk_tree_model_iter_nth_child(tree, &target, nullptr, row - 1);
    }
    gtk::missed::set(model_, &target, column_, value);
  }

private:
  GtkListStore* model_;
  std::size_t length_;
  int column_;
  int max_row_;
};

// The mirror's application field of the private keys: no application registers this name
// in the list, so their lines are never taken for settings.
std::string private_owner() { return gtk::missed::get_application_name() + " (private)"; }

}  // namespace

void store_private(std::string_view key, std::string_view value) {
  try {
    mirror keys(private_owner());
    keys.set(key, value);
    keys.save();
  } catch (...) {
    log_fault("Store_Private");
  }
}

std::string restore_private(std::string_view key, std::string_view default_value) {
  try {
    mirror keys(private_owner());
    if (const std::string* kept = keys.find(key)) return *kept;
  } catch (...) {
    log_fault("Restore_Private");
  }
  return std::string(default_value);
}

void delete_private(std::string_view key) {
  try {
    mirror keys(private_owner());
    keys.erase(key);
    keys.save();
  } catch (...) {
    log_fault("Delete_Private");
  }
}

void remove_stale_temporaries(gtk_recent_manager manager) {
  try {
    const std::string mirror_file = get_mirror_file_name();
    gtk::missed::remove_stale_temporaries(gtk::missed::get_dirname(mirror_file),
                                          gtk::missed::get_basename(mirror_file) + ".");
    gchar* list_name = nullptr;
    g_object_get(chosen(manager)->get_manager(), "filename", &list_name, nullptr);
    const glib::object::gchar_ptr owned(list_name);
    if (list_name != nullptr) {
      gtk::missed::remove_stale_temporaries(gtk::missed::get_dirname(list_name),
                                            gtk::missed::get_basename(list_name) + ".");
    }
  } catch (...) {
    log_fault("Remove_Stale_Temporaries");
  }
}

std::string get_mirror_file_name() {
  return gtk::missed::build_filename(glib::object::copy(g_get_user_config_dir()), "varmora",
                                     "settings");
}

void store(std::string_view key, std::string_view value, gtk_recent_manager manager) {
  try {
    const std::string application = gtk::missed::get_application_name();
    // An unchanged value is not written again: each write of the list wakes every program
    // that watches it.
    item_info item = chosen(manager)->lookup_item(key);
    const char* stored = item.status == item_disposition::found
                             ? value_of(item.info.get(), key, application)
                             : nullptr;
    if (stored == nullptr || value != stored) add(manager, key, value, application);
    mirror keys(application);
    keys.set(key, value);
    keys.save();
  } catch (...) {
    log_fault("Store");
  }
}

std::string restore(std::string_view key, std::string_view default_value,
                    gtk_recent_manager manager) {
  try {
    const std::string application = gtk::missed::get_application_name();
    mirror keys(application);
    finish_replacement(manager, keys, application);
    item_info item = chosen(manager)->lookup_item(key);
    if (item.status == item_disposition::found) {
      if (const char* value = value_of(item.info.get(), key, application)) {
        std::string result = glib::object::copy(value);
        keys.set(key, result);  // the list is the store; the mirror follows it
        try {
          keys.save();
        } catch (...) {
          log_fault("Restore");  // the mirror lags; the setting is still the list's
        }
        return result;
      }
    }
    if (const std::string* kept = keys.find(key)) {
      add(manager, key, *kept, application);  // the list lost it: put it back
      return *kept;
    }
  } catch (...) {
    log_fault("Restore");
  }
  return std::string(default_value);
}

void delete_(std::string_view key, gtk_recent_manager manager) {
  try {
    glib::object::error_ptr ignored = chosen(manager)->remove_item(key);
    mirror keys(gtk::missed::get_application_name());
    keys.erase(key);
    keys.save();
  } catch (...) {
    log_fault("Delete");
  }
}

void replace(std::span<const std::pair<std::string, std::string>> settings,
             const std::function<bool(std::string_view key)>& kept, gtk_recent_manager manager) {
  try {
    const std::string application = gtk::missed::get_application_name();
    mirror keys(application);
    finish_replacement(manager, keys, application);
    const std::map<std::string, std::string> held = listed(manager, application);
    // The kept keys keep their values, the list's where it has one (it is the store).
    std::map<std::string, std::string> next;
    for (const auto& [key, value] : keys.all()) {
      if (kept(key)) next[key] = value;
    }
    for (const auto& [key, value] : held) {
      if (kept(key)) next[key] = value;
    }
    for (const auto& [key, value] : settings) {
      if (!kept(key)) next[key] = value;
    }
    // One write of the mirror holds the whole new set, marked until the list holds it too: a
    // program ended at any point leaves the earlier set or the new one, never a part.
    keys.assign(next);
    keys.set_replacing(true);
    keys.save();
    put_into_list(manager, next, held, application);
    keys.set_replacing(false);
    keys.save();
  } catch (...) {
    log_fault("Replace");
  }
}

void enumerate(key_enumerator& enumerator, std::string_view prefix, gtk_recent_manager manager) {
  try {
    const std::string application = gtk::missed::get_application_name();
    mirror keys(application);
    finish_replacement(manager, keys, application);
    std::set<std::string> seen;
    try {
      const gtk_recent_info_array items = chosen(manager)->get_items();
      for (const auto& item : items) {
        GtkRecentInfo* info = item.get();
        if (!has_application(info, application)) continue;
        const std::string key = get_uri(info);
        if (!key.starts_with(prefix)) continue;
        const std::string value = get_display_name(info);
        seen.insert(key);
        keys.set(key, value);
        enumerator.process(key, value, info);
      }
      for (const auto& [key, value] : keys.with_prefix(prefix)) {
        if (seen.contains(key)) continue;
        add(manager, key, value, application);
        item_info item = chosen(manager)->lookup_item(key);
        enumerator.process(key, value,
                           item.status == item_disposition::found ? item.info.get() : nullptr);
      }
    } catch (const errors::end_error&) {
      // the enumerator has seen enough
    }
    keys.save();
  } catch (...) {
    log_fault("Enumerate");
  }
}

void store(std::string_view key, GtkListStore* model, int column, int max_row,
           gtk_recent_manager manager) {
  try {
    GtkTreeIter row;
    bool more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(model), &row) != 0;
    for (int number = 1; more && number <= max_row; ++number) {
      store(std::string(key) + "_" + std::to_string(number), gtk::missed::get(model, &row, column),
            manager);
      more = gtk_tree_model_iter_next(GTK_TREE_MODEL(model), &row) != 0;
    }
  } catch (...) {
    log_fault("Store (list store)");
  }
}

void restore(std::string_view key, GtkListStore* model, int column, int max_row,
             gtk_recent_manager manager) {
  try {
    model_enumerator enumerator(model, key.size(), column, max_row);
    enumerate(enumerator, key, manager);
  } catch (...) {
    log_fault("Restore (list store)");
  }
}

}  // namespace gtk::recent_manager_keys

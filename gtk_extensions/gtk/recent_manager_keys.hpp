// The settings key store: every setting of the program is a string under a key.
//
// Each key/value pair is one item of the desktop's recently-used list (URI = the key,
// display name = the value), registered under the program's application name. Because
// GTK drops old items from that list, stores nothing in it while the desktop's
// recent-files switch is off, and any "clear history" wipes it, every key is also kept in
// a private mirror file, $XDG_CONFIG_HOME/varmora/settings (mode 0600). A key the list
// has lost is restored from the mirror and put back into the list.
//
// The store never throws: failures are logged to "Lumbra+" and the operation ends
// quietly (restore then gives its default). GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gtk/recent_manager_alt.hpp"

namespace gtk::recent_manager_keys {

// Every operation takes the recent manager to use; null means the default manager.
using recent_manager_alt::gtk_recent_manager;

// A visitor of stored settings.
class key_enumerator {
public:
  key_enumerator() = default;
  key_enumerator(const key_enumerator&) = delete;
  key_enumerator& operator=(const key_enumerator&) = delete;
  virtual ~key_enumerator() = default;
  // Called with a key, its value and the recently-used item (valid during the call only;
  // null when the list cannot hold the item, e.g. with the recent-files switch off).
  // Throwing errors::end_error stops the enumeration quietly.
  virtual void process(std::string_view key, std::string_view value, GtkRecentInfo* info) = 0;
};

void store(std::string_view key, std::string_view value, gtk_recent_manager manager = nullptr);

// The value stored under `key` by this program, else `default_value`.
[[nodiscard]] std::string restore(std::string_view key, std::string_view default_value,
                                  gtk_recent_manager manager = nullptr);

// Removes the setting (from the list and from the mirror).
void delete_(std::string_view key, gtk_recent_manager manager = nullptr);

// Makes `settings` (a later value of a key wins) the whole set of settings, but for the keys
// `kept` names, which keep their values and take none of `settings`. A program ended at any
// point of it leaves the earlier set or the new one whole: the new set is written to the
// mirror at once, marked as unfinished until the list is written; an unfinished set found
// there is put into the list by the next operation that reads settings.
void replace(std::span<const std::pair<std::string, std::string>> settings,
             const std::function<bool(std::string_view key)>& kept,
             gtk_recent_manager manager = nullptr);

// Visits every setting of this program whose key begins with `prefix`: those of the list
// in its order, then those that only the mirror still holds (put back into the list).
void enumerate(key_enumerator& enumerator, std::string_view prefix,
               gtk_recent_manager manager = nullptr);

// Stores column `column` of the first `max_row` rows under key_1, key_2, ...
void store(std::string_view key, GtkListStore* model, int column, int max_row,
           gtk_recent_manager manager = nullptr);

// Fills column `column` from the settings key_N (1 <= N <= max_row), appending rows as
// needed.
void restore(std::string_view key, GtkListStore* model, int column, int max_row,
             gtk_recent_manager manager = nullptr);

// Private keys: kept only in the mirror file (mode 0600), apart from the settings. They
// never enter the recently-used list, and neither `enumerate` nor `restore` of the ordinary
// keys sees them; a private key and an ordinary one of the same name are different keys.
void store_private(std::string_view key, std::string_view value);
[[nodiscard]] std::string restore_private(std::string_view key, std::string_view default_value);
void delete_private(std::string_view key);

// The mirror file: $XDG_CONFIG_HOME/varmora/settings.
[[nodiscard]] std::string get_mirror_file_name();

// At program start: removes the temporaries that a program ended while writing the mirror
// file or the recently-used list left beside them ("settings." and "recently-used.xbel."
// followed by six letters or digits, untouched for more than a minute: a younger one may be
// another program's, about to be renamed). Both files are private (mode 0600), and so is
// every temporary the store has written of them.
void remove_stale_temporaries(gtk_recent_manager manager = nullptr);

}  // namespace gtk::recent_manager_keys

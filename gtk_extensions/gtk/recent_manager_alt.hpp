// Typed access to GTK's list of recently used resources: the manager (GtkRecentManager)
// and its items (GtkRecentInfo). The settings key store is built on it.
//
// Items come back in recent_info_ptr holders that own one reference each. Errors GTK
// reports are returned as error_ptr values; nothing here logs. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "glib/object.hpp"

namespace glib::object {
template <>
struct ref_traits<GtkRecentInfo> {
  static void ref(GtkRecentInfo* p) noexcept { gtk_recent_info_ref(p); }
  static void unref(GtkRecentInfo* p) noexcept { gtk_recent_info_unref(p); }
};
}  // namespace glib::object

namespace gtk::recent_manager_alt {

using gtk_recent_info = GtkRecentInfo*;
// One counted reference to an item.
using recent_info_ptr = glib::object::ref_ptr<GtkRecentInfo>;
using gtk_recent_info_array = std::vector<recent_info_ptr>;
using time_point = std::chrono::system_clock::time_point;

enum class item_disposition : std::uint8_t { found, not_found, error };

// The result of lookup_item: the item when found, GTK's error when status is error.
struct item_info {
  item_disposition status = item_disposition::not_found;
  recent_info_ptr info;
  glib::object::error_ptr error;
};

// An application's registration of an item.
struct application_info {
  bool registered = false;
  std::uint32_t count = 0;
  time_point last_time{};
  std::string app_exec;  // empty when GTK gives none
};

// The program object of a GtkRecentManager. Its operations are virtual, so that a derived
// manager class can override them for every caller (the key store calls them through
// this class).
class gtk_recent_manager_record : public glib::object::record {
public:
  // Attaches a new GTK manager (gtk_recent_manager_new) to this object.
  void initialize();

  [[nodiscard]] GtkRecentManager* get_manager() const { return GTK_RECENT_MANAGER(get_object()); }

  virtual bool add_full(std::string_view uri, std::string_view display_name,
                        std::string_view description, std::string_view mime_type,
                        std::string_view app_name, std::string_view app_exec,
                        std::span<const std::string> groups, bool is_private);
  virtual bool add_item(std::string_view uri);
  [[nodiscard]] virtual gtk_recent_info_array get_items();
  [[nodiscard]] virtual bool has_item(std::string_view uri);
  // A missing item is status error with GTK's not-found error.
  [[nodiscard]] virtual item_info lookup_item(std::string_view uri);
  // Null on success, else GTK's error.
  virtual glib::object::error_ptr move_item(std::string_view uri, std::string_view new_uri);
  virtual void purge_items(glib::object::error_ptr& error, std::int32_t& removed);
  virtual glib::object::error_ptr remove_item(std::string_view uri);

protected:
  friend gtk_recent_manager_record* get_default();
  void attach(GtkRecentManager* manager) { set_object(G_OBJECT(manager)); }
};
using gtk_recent_manager = gtk_recent_manager_record*;

// The object bound to GTK's default manager, made on first use; always the same object.
// The caller neither frees nor unrefs it. constraint_error when an object of another
// class is bound there.
[[nodiscard]] gtk_recent_manager get_default();

// A new manager object with a new GTK manager. The caller owns one reference and gives
// it back with manager->unref(), which also frees the object.
void gtk_new(gtk_recent_manager& manager);

// Item operations.
[[nodiscard]] std::string get_uri(gtk_recent_info info);
[[nodiscard]] std::string get_display_name(gtk_recent_info info);
[[nodiscard]] std::string get_description(gtk_recent_info info);
[[nodiscard]] std::string get_mime_type(gtk_recent_info info);
// dereference_error when GTK gives no string.
[[nodiscard]] std::string get_short_name(gtk_recent_info info);
[[nodiscard]] std::string get_uri_display(gtk_recent_info info);
[[nodiscard]] std::string last_application(gtk_recent_info info);
// time_error when GTK has no time.
[[nodiscard]] time_point get_added(gtk_recent_info info);
[[nodiscard]] time_point get_modified(gtk_recent_info info);
[[nodiscard]] time_point get_visited(gtk_recent_info info);
// Whole days.
[[nodiscard]] std::chrono::nanoseconds get_age(gtk_recent_info info);
[[nodiscard]] application_info get_application_info(gtk_recent_info info,
                                                    std::string_view app_name);
[[nodiscard]] std::vector<std::string> get_applications(gtk_recent_info info);
[[nodiscard]] std::vector<std::string> get_groups(gtk_recent_info info);
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_icon(gtk_recent_info info, int size);
[[nodiscard]] bool get_private_hint(gtk_recent_info info);
[[nodiscard]] bool is_local(gtk_recent_info info);
[[nodiscard]] bool exists(gtk_recent_info info);
[[nodiscard]] bool has_application(gtk_recent_info info, std::string_view app_name);
[[nodiscard]] bool has_group(gtk_recent_info info, std::string_view group_name);
[[nodiscard]] bool match(gtk_recent_info info_a, gtk_recent_info info_b);
void ref(gtk_recent_info info);

// Seconds since 1970-01-01 00:00:00 UTC; -1 (GTK's missing time) is a time_error.
[[nodiscard]] time_point to_time(std::int64_t t);

}  // namespace gtk::recent_manager_alt

/*
 * Wraps GTK's recent-resources calls and turns their C results into strings, vectors, time points
 * and counted holders. The manager methods work on the GtkRecentManager that attach bound to the
 * object, so initialize or get_default has to come first. Items leave get_items and lookup_item in
 * owning holders, whose raw pointer then goes to the free functions below. Those functions copy
 * text that still belongs to the item and take over text GTK allocates for the caller. Times pass
 * through to_time, which throws when GTK has none.
 */
#include "gtk/recent_manager_alt.hpp"

#include "glib/chars_ptr_vectors.hpp"

namespace gtk::recent_manager_alt {

using glib::object::c_string;

void gtk_recent_manager_record::initialize() {
  attach(gtk_recent_manager_new());
}

// GtkRecentData holds plain `char*` fields, so each view is first copied into a NUL-terminated
// local. These locals must stay alive until the GTK call returns, as the structure only points at
// them.
bool gtk_recent_manager_record::add_full(std::string_view uri, std::string_view display_name,
                                         std::string_view description, std::string_view mime_type,
                                         std::string_view app_name, std::string_view app_exec,
                                         std::span<const std::string> groups, bool is_private) {
  const c_string display(display_name), text(description), mime(mime_type), name(app_name),
      exec(app_exec);
  // GTK wants a null-terminated array of writable pointers. The copies supply them and must not be
  // changed or resized afterwards, or the pointers would dangle. Groups "a" and "b" give three
  // entries, and no groups give just the null.
  std::vector<std::string> group_copies(groups.begin(), groups.end());
  std::vector<char*> group_vector;
  for (auto& group : group_copies) group_vector.push_back(group.data());
  group_vector.push_back(nullptr);
  GtkRecentData data{};
  data.display_name = const_cast<char*>(display.get());
  data.description = const_cast<char*>(text.get());
  data.mime_type = const_cast<char*>(mime.get());
  data.app_name = const_cast<char*>(name.get());
  data.app_exec = const_cast<char*>(exec.get());
  data.groups = group_vector.data();
  data.is_private = is_private ? TRUE : FALSE;
  return gtk_recent_manager_add_full(get_manager(), c_string(uri), &data) != 0;
}

// Goes straight to GTK, which fills in the type and application details itself. An override of
// add_full is therefore not called from here.
bool gtk_recent_manager_record::add_item(std::string_view uri) {
  return gtk_recent_manager_add_item(get_manager(), c_string(uri)) != 0;
}

gtk_recent_info_array gtk_recent_manager_record::get_items() {
  gtk_recent_info_array result;
  GList* list = gtk_recent_manager_get_items(get_manager());
  for (GList* cell = list; cell != nullptr; cell = cell->next) {
    // Each item in the list carries a reference for the caller, which the holder takes over. That
    // is why only the list cells are freed after the loop.
    result.push_back(recent_info_ptr::adopt(static_cast<GtkRecentInfo*>(cell->data)));
  }
  g_list_free(list);
  return result;
}

bool gtk_recent_manager_record::has_item(std::string_view uri) {
  return gtk_recent_manager_has_item(get_manager(), c_string(uri)) != 0;
}

// The returned item decides the status first, the error second. `not_found` remains for the case
// where GTK gives neither an item nor an error.
item_info gtk_recent_manager_record::lookup_item(std::string_view uri) {
  item_info result;
  GtkRecentInfo* info = gtk_recent_manager_lookup_item(get_manager(), c_string(uri),
                                                       glib::object::out_param(result.error));
  if (info != nullptr) {
    result.status = item_disposition::found;
    result.info = recent_info_ptr::adopt(info);
    result.error.reset();
  } else {
    result.status = result.error ? item_disposition::error : item_disposition::not_found;
  }
  return result;
}

// GTK's boolean result is dropped, because a failure also fills `error`.
glib::object::error_ptr gtk_recent_manager_record::move_item(std::string_view uri,
                                                             std::string_view new_uri) {
  glib::object::error_ptr error;
  gtk_recent_manager_move_item(get_manager(), c_string(uri), c_string(new_uri),
                               glib::object::out_param(error));
  return error;
}

void gtk_recent_manager_record::purge_items(glib::object::error_ptr& error, std::int32_t& removed) {
  // Clears an error left from an earlier call, so that after the call `error` speaks only of this
  // one.
  error.reset();
  removed = gtk_recent_manager_purge_items(get_manager(), glib::object::out_param(error));
}

glib::object::error_ptr gtk_recent_manager_record::remove_item(std::string_view uri) {
  glib::object::error_ptr error;
  gtk_recent_manager_remove_item(get_manager(), c_string(uri), glib::object::out_param(error));
  return error;
}

// Attaching makes the lookup at the end succeed, on this call and on later ones, so the object is
// made once. Both paths return through find_as, which also checks the class of an object bound
// earlier by someone else.
gtk_recent_manager get_default() {
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  if (glib::object::find(G_OBJECT(manager)) == nullptr) {
    auto* binding = new gtk_recent_manager_record;
    binding->attach(manager);
  }
  return glib::object::find_as<gtk_recent_manager_record>(G_OBJECT(manager));
}

// Overwrites `manager` without releasing what it pointed to, so a reference held there must be
// given back first.
void gtk_new(gtk_recent_manager& manager) {
  manager = new gtk_recent_manager_record;
  manager->initialize();
}

// This string and the next three belong to the item, so they are copied and outlive it.
std::string get_uri(gtk_recent_info info) {
  return glib::object::copy(gtk_recent_info_get_uri(info));
}
std::string get_display_name(gtk_recent_info info) {
  return glib::object::copy(gtk_recent_info_get_display_name(info));
}
std::string get_description(gtk_recent_info info) {
  return glib::object::copy(gtk_recent_info_get_description(info));
}
std::string get_mime_type(gtk_recent_info info) {
  return glib::object::copy(gtk_recent_info_get_mime_type(info));
}
// GTK allocates this string and the next two for the caller, so they are taken over instead of
// copied.
std::string get_short_name(gtk_recent_info info) {
  return glib::object::take_checked(gtk_recent_info_get_short_name(info));
}
std::string get_uri_display(gtk_recent_info info) {
  return glib::object::take_checked(gtk_recent_info_get_uri_display(info));
}
std::string last_application(gtk_recent_info info) {
  return glib::object::take_checked(gtk_recent_info_last_application(info));
}

time_point get_added(gtk_recent_info info) {
  return to_time(gtk_recent_info_get_added(info));
}
time_point get_modified(gtk_recent_info info) {
  return to_time(gtk_recent_info_get_modified(info));
}
time_point get_visited(gtk_recent_info info) {
  return to_time(gtk_recent_info_get_visited(info));
}

std::chrono::nanoseconds get_age(gtk_recent_info info) {
  // GTK gives the age in whole days, at 86400 seconds each: 3 days become 259200 s. Widening to 64
  // bits comes before the product, which would pass a 32-bit int beyond 24855 days.
  return std::chrono::seconds(std::int64_t{gtk_recent_info_get_age(info)} * 86400);
}

// An application that never registered the item gives the default result, with `registered` false
// and a count of 0. For a registered one, a missing time makes to_time throw.
application_info get_application_info(gtk_recent_info info, std::string_view app_name) {
  const char* app_exec = nullptr;
  guint count = 0;
  time_t stamp = 0;
  application_info result;
  if (!gtk_recent_info_get_application_info(info, c_string(app_name), &app_exec, &count, &stamp)) {
    return result;
  }
  result.registered = true;
  result.count = count;
  result.last_time = to_time(stamp);
  // `app_exec` points into the item's own data, so it is copied before the caller can release the
  // item.
  result.app_exec = glib::object::copy(app_exec);
  return result;
}

std::vector<std::string> get_applications(gtk_recent_info info) {
  // The length is not requested, since the array ends with a null pointer.
  return glib::chars_ptr_vectors::convert_and_free(gtk_recent_info_get_applications(info, nullptr));
}

std::vector<std::string> get_groups(gtk_recent_info info) {
  return glib::chars_ptr_vectors::convert_and_free(gtk_recent_info_get_groups(info, nullptr));
}

glib::object::ref_ptr<GdkPixbuf> get_icon(gtk_recent_info info, int size) {
  // The pixbuf comes with a reference for the caller, which the holder takes over.
  return glib::object::ref_ptr<GdkPixbuf>::adopt(gtk_recent_info_get_icon(info, size));
}

bool get_private_hint(gtk_recent_info info) {
  return gtk_recent_info_get_private_hint(info) != 0;
}
bool is_local(gtk_recent_info info) {
  return gtk_recent_info_is_local(info) != 0;
}
bool exists(gtk_recent_info info) {
  return gtk_recent_info_exists(info) != 0;
}
bool has_application(gtk_recent_info info, std::string_view app_name) {
  return gtk_recent_info_has_application(info, c_string(app_name)) != 0;
}
bool has_group(gtk_recent_info info, std::string_view group_name) {
  return gtk_recent_info_has_group(info, c_string(group_name)) != 0;
}
bool match(gtk_recent_info info_a, gtk_recent_info info_b) {
  return gtk_recent_info_match(info_a, info_b) != 0;
}
// The added reference has no holder, so the caller must balance it with an unref or let a holder
// adopt it.
void ref(gtk_recent_info info) {
  gtk_recent_info_ref(info);
}

// Only -1 is refused: 0 gives the epoch itself, and 86400 gives 1970-01-02 00:00 UTC. The cast
// changes whole seconds to the tick of the system clock.
time_point to_time(std::int64_t t) {
  if (t == -1) throw errors::time_error();
  return time_point(std::chrono::duration_cast<time_point::duration>(std::chrono::seconds(t)));
}

}  // namespace gtk::recent_manager_alt

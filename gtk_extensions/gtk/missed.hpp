// Small operations over GTK, GDK and GLib that the pages of the program use everywhere:
// file and directory helpers, dialogs and widgets, colours, and tree model relations.
//
// Texts go in as UTF-8 std::string_view and come back as owned std::string copies.
// Everything except the file helpers belongs to the GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "glib/object.hpp"

namespace gtk::missed {

// " in Gtk.Missed." followed by `name`: the location of this unit's fault texts.
[[nodiscard]] std::string where(std::string_view name);

// =======================================================================================
// Files and directories (any thread)

using gfiletest = std::uint32_t;
inline constexpr gfiletest file_test_is_regular = 1;
inline constexpr gfiletest file_test_is_symlink = 2;
inline constexpr gfiletest file_test_is_dir = 4;
inline constexpr gfiletest file_test_is_executable = 8;
inline constexpr gfiletest file_test_exists = 16;

using gdir = GDir*;

enum class user_directory : std::uint8_t {
  user_directory_desktop = 0,
  user_directory_documents = 1,
  user_directory_download = 2,
  user_directory_music = 3,
  user_directory_pictures = 4,
  user_directory_public_share = 5,
  user_directory_templates = 6,
  user_directory_videos = 7,
};

// Joins the elements with GLib's rules (one separator at each joint, empty ones skipped).
[[nodiscard]] std::string build_filename(std::string_view first_element,
                                         std::string_view second_element);
[[nodiscard]] std::string build_filename(std::string_view first_element,
                                         std::string_view second_element,
                                         std::string_view third_element);
[[nodiscard]] std::string build_filename(std::string_view first_element,
                                         std::string_view second_element,
                                         std::string_view third_element,
                                         std::string_view fourth_element);
[[nodiscard]] std::string build_filename(std::string_view first_element,
                                         std::string_view second_element,
                                         std::string_view third_element,
                                         std::string_view fourth_element,
                                         std::string_view fifth_element);

// The root of an absolute name ("/" of "/usr/bin"); use_error for a relative name.
[[nodiscard]] std::string get_root(std::string_view file_name);
// What follows the root ("usr/bin"); use_error for a relative name.
[[nodiscard]] std::string skip_root(std::string_view file_name);

// Opens a directory: `dir` is null and `error` set when it cannot be opened. No throw.
void dir_open(std::string_view path, gdir& dir, glib::object::error_ptr& error);
// The next entry's name; end_error when there are no more.
[[nodiscard]] std::string dir_read_name(gdir dir);
// Closes and nulls `dir`; a null handle is left alone.
void dir_close(gdir& dir);

// True when any of the tested conditions holds.
[[nodiscard]] bool file_test(std::string_view file_name, gfiletest flags);
// 0 for a missing name, else file_test_exists and one kind flag: dir, executable, symlink
// or regular, the first that holds in this order.
[[nodiscard]] gfiletest file_test(std::string_view file_name);

// Removes a file; a missing file is no error. use_error "File cannot be deleted".
void remove(std::string_view file_name);
// use_error "File cannot be renamed"; name_error "File does not exist".
void rename(std::string_view old_file_name, std::string_view new_file_name);
// Removes what a program ended between creating a temporary file and renaming it over its
// target left in `folder`: the regular files of this user named `prefix` followed by exactly
// six letters or digits, the XXXXXX that mkstemp and g_mkstemp fill in, last written more
// than stale_temporary_age seconds ago (a younger one may be another writer's, about to be
// renamed). Nothing else is touched, and nothing is raised.
inline constexpr long stale_temporary_age = 60;
void remove_stale_temporaries(std::string_view folder, std::string_view prefix) noexcept;
// The program's full path, or "" when it is not on the search path.
[[nodiscard]] std::string find_program_in_path(std::string_view program);

[[nodiscard]] std::string get_basename(std::string_view file_name);
[[nodiscard]] std::string get_dirname(std::string_view file_name);
[[nodiscard]] bool is_absolute(std::string_view file_name);
[[nodiscard]] std::string get_current_dir();
// dereference_error when the directory is not configured.
[[nodiscard]] std::string get_user_special_dir(user_directory directory);
// dereference_error when GLib has no name.
[[nodiscard]] std::string get_application_name();
[[nodiscard]] std::string get_prgname();

// =======================================================================================
// Dialogs and widgets (GTK thread)

// Shows a modal message box with the stock icon `mode` and waits for the answer, stored
// in `response` when given. "gtk-dialog-question" gives "_Yes" and "_No", any other mode
// "_OK". Without a top-level window behind `parent` nothing is shown and the answer is
// GTK_RESPONSE_CANCEL.
void message_dialog(std::string_view message, GtkWidget* parent, std::string_view title,
                    std::string_view mode, GtkJustification justification = GTK_JUSTIFY_LEFT,
                    GtkResponseType* response = nullptr);

// Adds to the dialog's action area a button of a stock icon and a mnemonic label (either
// may be empty) answering `response`, and returns it.
GtkWidget* add_button_from_stock(GtkDialog* dialog, GtkResponseType response,
                                 std::string_view label, std::string_view icon,
                                 bool icon_left = true, GtkIconSize size = GTK_ICON_SIZE_BUTTON,
                                 unsigned spacing = 3, std::string_view tip = {},
                                 GtkReliefStyle relief = GTK_RELIEF_NORMAL);

// The icon size of a picture `width` pixels wide: menu up to 16, small toolbar up to 18,
// large toolbar up to 24, DND up to 32, dialog above.
[[nodiscard]] GtkIconSize icon_size(int width);

// Registers one more picture of the named icon, at the size its width gives.
void add_named(std::string_view name, GdkPixbuf* icon);
// The icon set registered under `name`, or null.
[[nodiscard]] GtkIconSet* lookup_named(std::string_view name);

// Shows the watch cursor on the widget's window while the object lives. Nested wait
// cursors change and restore the cursor once; an unrealized widget is left alone.
class wait_cursor {
public:
  explicit wait_cursor(GtkWidget* widget);
  ~wait_cursor();
  wait_cursor(const wait_cursor&) = delete;
  wait_cursor& operator=(const wait_cursor&) = delete;

private:
  GtkWidget* widget_;
  bool realized_;
  GdkWindow* window_ = nullptr;
};

// Sets the background through a CSS provider of application priority. Never throws.
void set_background_color(GtkWidget* widget, const GdkRGBA& color);
// The "background-color" of the context in `state`; transparent black when unset. GTK 3.24
// reads styles only for the context's current state, so another state is set for the read
// alone (style_state_read) and the context is left as it was.
[[nodiscard]] GdkRGBA get_background_color(GtkStyleContext* context, GtkStateFlags state);

// Holds a style context in `state` while style properties are read for that state, then
// restores it. GTK 3.24 warns when a property is read for any state but the context's own.
class style_state_read {
public:
  style_state_read(GtkStyleContext* context, GtkStateFlags state);
  ~style_state_read();
  style_state_read(const style_state_read&) = delete;
  style_state_read& operator=(const style_state_read&) = delete;

private:
  GtkStyleContext* context_;
  bool saved_;
};

// A 16-bit colour from channels 0..1 (clamped; rounded half away from zero).
[[nodiscard]] GdkColor rgb(double red, double green, double blue);
[[nodiscard]] GdkRGBA to_rgba(const GdkColor& color);
[[nodiscard]] GdkColor from_rgba(const GdkRGBA& color);
// "65535, 0, 0" for pure red.
[[nodiscard]] std::string image(const GdkColor& color);

// status_error with the status text when the cairo context is in error.
void check(cairo_t* context);
[[nodiscard]] std::string to_string(cairo_status_t status);

// True when `element` is a direct child of `container`.
[[nodiscard]] bool is_in(GtkContainer* container, GtkWidget* element);
// Removes every child of the container.
void erase(GtkContainer* container);

// The text position nearest to buffer coordinates (x, y).
void get_iter_at_location(GtkTextView* view, GtkTextIter& iter, int x, int y);
void get_iter_at_position(GtkTextView* view, GtkTextIter& iter, int& trailing, int x, int y);
// Inserts the text at `iter` and moves `iter` past it.
void insert_alt(GtkTextBuffer* buffer, GtkTextIter& iter, std::string_view text);

struct point {
  int x;
  int y;
};
// The widget's origin in root-window coordinates.
[[nodiscard]] point get_screen_position(GtkWidget* widget);
// The clip rectangle of the cairo context, none when it has no clip.
[[nodiscard]] std::optional<GdkRectangle> get_clip_rectangle(cairo_t* context);

[[nodiscard]] std::string get_css_name(GtkWidgetClass* widget_class);
void set_css_name(GtkWidgetClass* widget_class, std::string_view name);
[[nodiscard]] glib::object::ref_ptr<GIcon> themed_icon_new(std::string_view icon_name);
[[nodiscard]] glib::object::ref_ptr<GIcon> themed_icon_new_with_default_fallbacks(
    std::string_view icon_name);
// Null when the class has no such property.
[[nodiscard]] GParamSpec* find_property(GObjectClass* object_class, std::string_view name);
// Null when the object's class is not loaded or has no such property.
[[nodiscard]] GParamSpec* find_property(GObject* object, std::string_view name);
void set_property(GObject* object, std::string_view name, float value);
void set(GValue* value, GObject* object);
void freeze_notify(GObject* object);
void thaw_notify(GObject* object);
// Removes the widget's tooltip.
void set_tip(GtkWidget* widget);
// The key's character in UTF-8; a key without a character gives one NUL character.
[[nodiscard]] std::string keyval_to_utf8(guint key_value);
[[nodiscard]] bool is_a(GType derived, GType ancestor);
// "delete-event" handler: false, so the window closes.
gboolean delete_event_handler(GtkWidget* widget, GdkEvent* event, gpointer = nullptr);
// "destroy" handler: ends the main loop.
void destroy_handler(GtkWidget* widget, gpointer = nullptr);
// From now on a request to close a popup window (a tooltip's, a menu's, a combo box's list)
// is dropped. No window manager manages such a window or closes it, but any client may send
// the request to any window of the program, as a tool that closes a program's windows by its
// process or name does, and GTK would destroy the window while its tooltip or menu still uses
// it: GTK's tooltip does not hold the window it shows in, and each widget unmapped afterwards
// (every one of them when the main window closes) is checked against the freed window.
// Call after GTK is initialised; it takes GDK's event handler, passing every other event on.
void keep_popups_open();

// =======================================================================================
// Tree views and tree models (GTK thread)
//
// A row is a path or an iterator of the model passed first. The null path (nullptr) and
// the null iterator (nullptr or stamp 0) stand for the invisible root above all rows.

enum class row_order : std::uint8_t { before = 0, equal = 1, after = 2 };

struct path_deleter {
  void operator()(GtkTreePath* p) const noexcept { gtk_tree_path_free(p); }
};
// A tree path the holder owns.
using path_ptr = std::unique_ptr<GtkTreePath, path_deleter>;

// Order of row a relative to row b: the root, then a depth-0 path, then GTK's path order.
[[nodiscard]] row_order compare(GtkTreeModel* model, GtkTreePath* a, GtkTreePath* b);
[[nodiscard]] row_order compare(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b);
[[nodiscard]] row_order compare(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b);
[[nodiscard]] row_order compare(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b);
// a is the direct parent of b.
[[nodiscard]] bool is_parent(GtkTreeModel* model, GtkTreePath* a, GtkTreePath* b);
[[nodiscard]] bool is_parent(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b);
[[nodiscard]] bool is_parent(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b);
[[nodiscard]] bool is_parent(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b);
// a and b have the same parent (a row is its own sibling).
[[nodiscard]] bool is_sibling(GtkTreeModel* model, GtkTreePath* a, GtkTreePath* b);
[[nodiscard]] bool is_sibling(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b);
[[nodiscard]] bool is_sibling(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b);
[[nodiscard]] bool is_sibling(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b);
// a lies strictly below b.
[[nodiscard]] bool is_in(GtkTreeModel* model, GtkTreePath* a, GtkTreePath* b);
[[nodiscard]] bool is_in(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b);
[[nodiscard]] bool is_in(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b);
[[nodiscard]] bool is_in(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b);

// Two iterators are equal when their stamps are, and, unless the stamp is 0, their data.
[[nodiscard]] bool equal(const GtkTreeIter* a, const GtkTreeIter* b);

// The row's position among its siblings, -1 for none.
[[nodiscard]] int get_row_no(GtkTreeModel* model, GtkTreePath* path);
[[nodiscard]] int get_row_no(GtkTreeModel* model, const GtkTreeIter* iter);

// The column's text; "" when the column holds no text or anything else fails.
[[nodiscard]] std::string get(GtkTreeModel* model, GtkTreeIter* row, int column);
[[nodiscard]] std::string get(GtkListStore* store, GtkTreeIter* row, int column);
[[nodiscard]] std::string get(GtkTreeStore* store, GtkTreeIter* row, int column);
void set(GtkListStore* store, GtkTreeIter* row, int column, std::string_view value);
void set(GtkTreeStore* store, GtkTreeIter* row, int column, std::string_view value);

// The tree view column a GValue points to, or null; constraint_error for another object.
[[nodiscard]] GtkTreeViewColumn* get_column(const GValue* value);
// The column's position in the view, -1 when it is not there.
[[nodiscard]] int get_column_no(GtkTreeView* tree_view, GtkTreeViewColumn* column);
// The first and last visible paths; both null when nothing is visible.
[[nodiscard]] std::pair<path_ptr, path_ptr> get_visible_range(GtkTreeView* tree_view);
[[nodiscard]] GdkRectangle get_background_area(GtkTreeView* tree_view, GtkTreePath* path,
                                               GtkTreeViewColumn* column = nullptr);

}  // namespace gtk::missed

// The presets page: a fixed number of shortcuts, each a set of per-thermostat mode changes
// (a mode with its set point and, for a vacation, its length), shown as columns beside the
// rooms view's tree of gateways, rooms and devices, stored target by target in the settings
// and run by the rooms view's run buttons, one button per shortcut.
//
// Settings, per shortcut N and thermostat RRRRRR (six upper-case hex digits; the gateway is
// not part of the key): "shortcut<N>#<RRRRRR>#mode" (the mode's display name),
// "...#temperature" (degrees as a decimal text, one decimal) and "...#duration" (the vacation
// length in hours as a decimal text); "Shortcut_Button_Name#<N>" holds the button's name.
// Decimal texts are read exactly and rounded to the nearest tenth (temperatures), never
// through single precision.
//
// GTK thread only. No handler lets a failure escape: each logs "Fault: ..." to "HVX".
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glib/object.hpp"
#include "gtk/cell_renderer_fixed.hpp"
#include "gtk/tree_model/extension_store.hpp"
#include "vmr_io.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_shortcuts_page {

namespace elv = vmr_io::elv;
using elv::centigrade;
using elv::rf_address;
using vmr_io::duration;
using vmr_io::shortcut_action;
using vmr_io::shortcut_mode;
using vmr_io::shortcut_target;

// Hours of a vacation: the default, the shortest and the longest (ten years).
inline constexpr double default_time = 0.5;
inline constexpr double first_time = 0.5;
inline constexpr double last_time = 87600.0;
// Degrees Celsius of a set point: the default, the lowest and the highest.
inline constexpr double default_t = 19.0;
inline constexpr double first_t = 0.0;
inline constexpr double last_t = 63.5;

// The rooms view's columns come first in the page's store.
inline constexpr int reference_columns = vmr_rooms_list::column_count;
// The five columns of a shortcut, counted from 1 within it.
enum shortcut_column : int {
  mode_name = 1,
  temperature_empty = 2,
  temperature_value = 3,
  duration_empty = 4,
  duration_value = 5,
  columns_per_shortcut = 5
};
// Extension column (counted from 1) of column `j` of shortcut `no`.
[[nodiscard]] constexpr int extension(int no, int j) { return columns_per_shortcut * (no - 1) + j; }
// The store's (and view's) column of column `j` of shortcut `no`.
[[nodiscard]] constexpr int store_column(int no, int j) {
  return reference_columns - 1 + extension(no, j);
}

// "shortcut<no>#<RRRRRR>#".
[[nodiscard]] std::string get_prefix(int no, rf_address address);
// The stored set point under `prefix`: 19.0 when missing or unreadable, held in 0.0 .. 63.5.
[[nodiscard]] centigrade restore_temperature(std::string_view prefix);
// The stored vacation length under `prefix`: 0.5 h when missing or unreadable, held in
// 0.5 .. 87600 h.
[[nodiscard]] duration restore_duration(std::string_view prefix);
// Hours to a duration (rounded to whole nanoseconds, halves away from zero; a constraint
// error when out of range) and back.
[[nodiscard]] duration to_duration(double hours);
[[nodiscard]] double to_hours(duration value);
// A decimal text (blanks around it allowed) in tenths, rounded to the nearest on its written
// digits; another form the text library's float reader takes ("7e1") rounded from its
// value; nullopt when the text is no number.
[[nodiscard]] std::optional<long long> read_tenths(std::string_view text);
// A decimal text of hours (blanks around it allowed) as a duration, rounded to the nearest
// nanosecond on its written digits; another form the float reader takes ("1e3") from its
// value; nullopt when the text is no number.
[[nodiscard]] std::optional<duration> read_duration(std::string_view text);
// A duration in hours as a decimal text of at most 13 decimals (trailing zeros dropped): a
// tenth of a nanosecond's precision, so that read_duration gives the same duration back.
[[nodiscard]] std::string duration_image(duration value);
// Degrees held in 0.0 .. 63.5 and rounded to the nearest tenth.
[[nodiscard]] centigrade to_set_point(double degrees);
// " in VMR_Shortcuts_Page." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

// The page's model: the rooms view's tree followed by five columns per shortcut (mode name,
// temperature blank, temperature, duration blank, duration in hours).
class shortcut_store_record : public gtk::tree_model::extension_store::gtk_extension_store_record {
public:
  // The caller owns the one reference on the store's GObject.
  static shortcut_store_record* gtk_new(GtkTreeModel* reference, int shortcut_count);

  // The rooms view's own changes are not passed on as changes of this store.
  void changed(GtkTreePath* path, const GtkTreeIter& row) override;
  // Extension column `column` of `row` as a double, held in first .. last.
  [[nodiscard]] virtual double get(const GtkTreeIter& row, int column, double first, double last);
  virtual void set(const GtkTreeIter& row, int column, double value);
  // Tells the store's views that `row` changed (the extension setters do not).
  void touch(const GtkTreeIter& row);

  [[nodiscard]] GtkTreeModel* model() const { return GTK_TREE_MODEL(get_object()); }

protected:
  shortcut_store_record() = default;
};
using shortcut_store = shortcut_store_record*;

class vmr_shortcuts_record : public glib::object::record,
                             public vmr_io::device_list_monior_interface {
public:
  explicit vmr_shortcuts_record(int count);

  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  const int shorcut_count;
  vmr_rooms_list::rooms_list rooms = nullptr;
  shortcut_store store = nullptr;
  GtkTreeView* view = nullptr;
  GtkListStore* modes = nullptr;
  // Indexed 1 .. shorcut_count; element 0 is unused.
  std::vector<GtkWidget*> button;
  std::vector<GtkCellRenderer*> combo;
  std::vector<gtk::cell_renderer_fixed::gtk_cell_renderer_fixed> temperature;
  std::vector<gtk::cell_renderer_fixed::gtk_cell_renderer_fixed> timeout;
  std::vector<vmr_io::shortcut_maps> shortcuts;
  std::vector<GtkWidget*> entries;

  // Loads a thermostat's stored actions into every shortcut as the rooms view adds its row.
  void device_added(rf_address cube, const elv::device_parameters& device) override;
  // Queues one mode request per target of shortcut `no`, in target order; a number outside
  // 1 .. shorcut_count does nothing. The first failure ends the run (logged).
  virtual void execute(int no);
  [[nodiscard]] virtual int button_to_no(GtkWidget* widget) const;
  [[nodiscard]] virtual int combo_to_no(GtkCellRenderer* cell) const;
  [[nodiscard]] virtual int entry_to_no(GtkWidget* widget) const;
  [[nodiscard]] virtual shortcut_target get_key(const GtkTreeIter& row);
  [[nodiscard]] virtual shortcut_mode get_mode(const GtkTreeIter& row, int no);
  // Writes or deletes the settings of one target of shortcut `no`.
  virtual void store_shortcut(int no, const shortcut_target& key, const shortcut_action& action);
  [[nodiscard]] virtual int temperature_to_no(GtkCellRenderer* cell) const;
  [[nodiscard]] virtual int timeout_to_no(GtkCellRenderer* cell) const;

  // Whether the store row stands for a radiator or wall thermostat.
  [[nodiscard]] bool is_thermostat(const GtkTreeIter& row);
  // Shows shortcut `no`'s bound button when its map has a target, hides it otherwise.
  void update_button(int no);
  // Reads a row's stored action of shortcut `no` into its columns and the map.
  void load_row(const GtkTreeIter& row, int no);
  // Sets the edit modes of shortcut `no`'s number cells for `row`.
  void set_edit_modes(const GtkTreeIter& row, int no);

  // Builds the widgets over the rooms view's tree and registers with the rooms view.
  void initialize(vmr_rooms_list::rooms_list rooms_view);

  // The handlers' bodies.
  void on_changed(GtkCellRenderer* cell, const char* path, GtkTreeIter* picked);
  void commit_temperature(GtkCellRenderer* cell);
  void commit_timeout(GtkCellRenderer* cell);
  void on_entry_changed(GtkWidget* entry);
};
using vmr_shortcuts = vmr_shortcuts_record*;

// The page over `rooms` with `count` shortcuts, registered with the rooms view as its
// device list monitor. GTK owns the page once it is packed.
[[nodiscard]] vmr_shortcuts gtk_shortcuts_new(vmr_rooms_list::rooms_list rooms, int count);
// Binds `button` to shortcut `no` (1 .. shorcut_count, else a constraint error): its clicks
// run the shortcut, it is shown while the shortcut has targets and is labelled with the
// shortcut's button name.
void add_button(vmr_shortcuts page, int no, GtkWidget* button);

}  // namespace vmr_shortcuts_page

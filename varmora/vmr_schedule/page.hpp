// The schedule editor's notebook page: one per thermostat, with its toolbar, the seven day
// lists and the parameter grid, and the register of open pages that the rooms view uses to
// open, rename and close them. GTK thread only.
#pragma once

#include <array>
#include <compare>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "gtk/cell_renderer_fixed.hpp"
#include "gtk/main/router.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_schedule.hpp"
#include "vmr_schedule/selection.hpp"
#include "vmr_schedule/storing.hpp"

namespace vmr_schedule {

struct key_type {
  vmr_io::rf_address box{};
  vmr_io::rf_address device{};
  friend auto operator<=>(const key_type&, const key_type&) = default;
};

class schedule_record;
using schedule = schedule_record*;

struct day_view {
  week_day day = week_day::mo;
  schedule_record* parent = nullptr;
  GtkWidget* box = nullptr;  // the title's event box
  GtkWidget* title = nullptr;
  GtkTreeView* view = nullptr;
  GtkListStore* list = nullptr;
  gtk::cell_renderer_fixed::gtk_cell_renderer_fixed_record* cell = nullptr;
};

// The widgets of one day that a deferred cursor move acts on. The message that carries
// them holds a reference on each, so they outlive a page closed before it runs.
struct focus_view {
  GtkTreeView* view = nullptr;
  GtkListStore* list = nullptr;
};

// One cursor move after a cell edit: the day and the point whose row it starts from.
struct focus_data {
  focus_view page;
  set_point point;
};

// Sent on the GTK thread after a cell edit, so the cursor moves from an idle callback,
// once GTK has finished the edit that triggered it.
using focus_messages = gtk::main::router::generic_message<focus_data>;

// After an until time: the cursor goes to the row of `point.last`, temperature column,
// editing. After a temperature: to the next row's until column, editing only when that
// row is empty. Both release the references the sender took, also when they fail.
void on_focus_temperature(focus_data& data);
void on_focus_until(focus_data& data);

class schedule_record : public store_port {
public:
  schedule_record(GtkNotebook* pages, vmr_rooms_list::rooms_list_record* rooms,
                  const codec::device_parameters& parameters);
  ~schedule_record() override;
  // Remembers `page` of the notebook as the one this page was opened from.
  void set_opener(GtkWidget* page);
  schedule_record(const schedule_record&) = delete;
  schedule_record& operator=(const schedule_record&) = delete;

  [[nodiscard]] GtkWidget* get_widget() const { return widget; }
  // The page's number in its notebook, -1 when it is not there.
  [[nodiscard]] int find() const;
  // Whether the thermostat holds the week program the page shows, as far as the page knows:
  // the program it showed when it opened, or the one it sent last with success.
  [[nodiscard]] bool is_sent() const;
  // Asks before closing a page with something to undo or a program the thermostat has not
  // received; true also when it cannot ask.
  bool can_close();
  void set_action_buttons();
  [[nodiscard]] week_schedule get() const { return model.get(); }

  // The toolbar's and entries' handlers.
  void on_copy();
  void on_cut();
  void on_paste();
  void on_delete();
  void on_erase();
  void on_select_all();
  void on_undo();
  void on_redo();
  void on_store();
  void on_open();
  void on_save();
  void on_save_as();
  void on_copy_from();

  // store_port
  void store_configuration(vmr_io::rf_address box, vmr_io::rf_address device,
                           const vmr_io::elv::device_parameters& parameters,
                           vmr_io::store_mode step, vmr_io::settings_handler_ptr handler) override;
  void update_status(vmr_io::rf_address box, bool error, vmr_io::ratio duty,
                     int slots) override;
  void say(const std::string& text, const std::string& title, const std::string& icon) override;
  void set_store_sensitive(bool sensitive) override;

  GtkWidget* widget = nullptr;  // the vertical box
  // The notebook page: the box in a scrolled window, so that the page fits a small screen.
  GtkWidget* scroller = nullptr;
  week_model model;
  std::unique_ptr<day_selection> selection;
  std::unique_ptr<store_chain> chain;
  bool edited = false;
  bool changed = false;
  bool valve = false;
  vmr_rooms_list::rooms_list_record* rooms = nullptr;
  GtkNotebook* parent = nullptr;
  key_type key;
  GtkWidget* name = nullptr;
  GtkWidget* close = nullptr;
  GtkWidget* all_room = nullptr;
  GtkWidget* intact = nullptr;
  GtkWidget* modified = nullptr;
  GtkWidget* buttons = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* schedule = nullptr;
  std::array<day_view, 7> view{};
  GdkRGBA selected{0.6, 0.75, 1.0, 1.0};
  GdkRGBA unselected{1.0, 1.0, 1.0, 1.0};
  std::string file;
  GtkWidget *delete_ = nullptr, *erase = nullptr, *copy = nullptr, *copy_from = nullptr,
            *cut = nullptr, *open = nullptr, *paste = nullptr, *undo = nullptr, *redo = nullptr,
            *save = nullptr, *save_as = nullptr, *select_all = nullptr, *store = nullptr;
  GtkWidget *comfort = nullptr, *eco = nullptr, *max = nullptr, *min = nullptr,
            *offset = nullptr, *window_open = nullptr, *window_time = nullptr,
            *boost_time = nullptr, *boost_valve = nullptr, *max_valve = nullptr,
            *valve_offset = nullptr;
  GtkWidget *decalc_time = nullptr, *decalc_day = nullptr;
  codec::device_parameters parameters;
  // The week program the thermostat holds as far as the page knows, and the one a running
  // store sends (it becomes `held` when the store succeeds); none while the store sends
  // parameters only.
  week_schedule held;
  std::optional<week_schedule> sending;
  // The notebook page that was shown when this one was opened, shown again when the user
  // closes this one; null once that page is gone (a weak pointer).
  GtkWidget* opener = nullptr;
  // Send had the keyboard focus when a store made it insensitive, which left the window
  // without a focus: it gets the focus back when the store ends.
  bool refocus = false;

private:
  void build_toolbar();
  void build_days();
  void build_parameters();
  void paint_titles();
  void focus_point(week_day day, const set_point& point, focus_move move);
  void show(const edit_outcome& outcome, week_day day);
  bool read_fields();
};

// Builds a page for a thermostat's parameters; neither registers nor places it.
[[nodiscard]] schedule gtk_schedule_new(GtkNotebook* pages,
                                        vmr_rooms_list::rooms_list_record* rooms,
                                        const codec::device_parameters& parameters);
// The page of a widget, or null when it is not a schedule page.
[[nodiscard]] schedule from_widget(GtkWidget* widget);

// The schedule file dialogs' handlers of the chosen file; `widget` is the page. Opening
// installs the file's week program as one undoable edit, remembers the file for the save
// button and clears the selection of the current day; saving under another name leaves the
// remembered file as it was.
void on_open_schedule(const std::string& name, GtkWidget* widget);
void on_save_as_handler(const std::string& name, GtkWidget* widget);

// Opens the device's page (only for thermostats), or brings its open page to the front.
void configure(GtkNotebook* pages, vmr_rooms_list::rooms_list_record* rooms,
               vmr_io::rf_address cube, const vmr_io::device_parameters_data_handles& data);
void rename(GtkNotebook* pages, vmr_io::rf_address cube, vmr_io::rf_address device,
            const std::string& name);
void close(GtkNotebook* pages, vmr_io::rf_address cube, vmr_io::rf_address device);
// The open page of a device, or null.
[[nodiscard]] schedule find_page(vmr_io::rf_address cube, vmr_io::rf_address device);
// Makes the rooms view open and close pages through this unit.
void init();
// Forgets the page-switch connection and empties the clipboard, as at start-up (for tests).
void reset_page_state();

}  // namespace vmr_schedule

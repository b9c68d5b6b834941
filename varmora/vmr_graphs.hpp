// The graphs page: for every room of every gateway, the measured temperatures, the set
// temperatures and the valve positions of its thermostats as live curves on oscilloscopes.
//
// Two widgets, built once at start-up and both handed to the rooms view, which drives them:
// - the history: a notebook with one page per room, one oscilloscope per thermostat;
// - the overview: a grid of two rows per room (its legend row above one oscilloscope for the
//   whole room, the newest room on top), scrolled above a time-axis row and a sweeper-panel
//   row shared by all rooms.
// Every oscilloscope is redrawn by the unit's one refresh engine at the refresh period.
// Faults never leave the unit: they are logged ("HVX" for the operations others call,
// "Lumbra+" for the page's own GTK handlers).
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glib/object.hpp"
#include "gtk/layered/refresh_engine.hpp"
#include "gtk/oscilloscope.hpp"
#include "gtk/oscilloscope/sweeper_panel.hpp"
#include "object/handle.hpp"
#include "vmr_io.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/renaming.hpp"

namespace vmr_graphs {

namespace elv = vmr_io::elv;
using elv::centigrade;
using elv::device_type;
using elv::ratio;
using elv::rf_address;
using elv::room_id;
using gtk::oscilloscope::channel_number;
using gtk::oscilloscope::gtk_oscilloscope;
using gtk::oscilloscope::sweeper_panel::gtk_oscilloscope_sweeper_panel;
using calendar_time = std::chrono::system_clock::time_point;

// A room of a gateway, as the graphs page knows it.
struct room_key {
  rf_address cube;
  room_id room;
  friend bool operator<(const room_key& left, const room_key& right) {
    return left.cube < right.cube || (left.cube == right.cube && left.room < right.room);
  }
  friend bool operator==(const room_key&, const room_key&) = default;
};

// One curve: its oscilloscope and channel, and in the overview the labels that show its
// latest value.
struct graph_data {
  gtk_oscilloscope oscilloscope = nullptr;
  channel_number channel = 0;
  GtkWidget* is_temperature = nullptr;
  GtkWidget* set_temperature = nullptr;
};

// A room shown in the overview: its oscilloscope, its title and the smoothed valve average.
class room_data : public object::entity {
public:
  gtk_oscilloscope oscilloscope = nullptr;
  GtkWidget* title = nullptr;
  double average = 0.0;
};
using room_data_handles = object::handle::handle<room_data>;

struct valve_data {
  channel_number channel = 0;
  room_data* room = nullptr;  // owned by the overview's slot of the room
};

struct thermostat_data {
  device_type kind_of = device_type::unknown;
  GtkWidget* name = nullptr;  // the legend label with the device's name
};

using graph_maps = std::map<rf_address, graph_data>;
using graph_overview_maps = std::map<room_key, room_data_handles>;
using valve_maps = std::map<rf_address, valve_data>;
using thermostat_data_maps = std::map<rf_address, thermostat_data>;

// Colours, bounds and texts set up when the program starts.
[[nodiscard]] const GdkColor& background();
[[nodiscard]] const GdkColor& major_line();
[[nodiscard]] const GdkColor& minor_line();
[[nodiscard]] const GdkColor& t_color();
[[nodiscard]] const GdkColor& valve_color();
[[nodiscard]] const GdkColor& t_set_color();
inline constexpr float min_period = 0.01F;
inline constexpr float max_period = 99.0F;
inline constexpr double averaging_factor = 0.8;
// The least height of a room's oscilloscope in the overview, in pixels: room for a curve and
// the ticks of its scale.
inline constexpr gint room_height = 100;
inline constexpr const char* refresh_tip =
    "The refresh period. The curves are updated (rendered) with the frequency determined by "
    "the period. Increase the period to reduce load caused by graphs' visualization";
inline constexpr const char* no_thermostats = "No thermostats in this room";

// The one engine that redraws every oscilloscope of the unit.
class vmr_refresh_engine : public gtk::layered::refresh_engine::layered_refresh_engine {
public:
  void refresh() override;
};
[[nodiscard]] vmr_refresh_engine& engine();

// The refresh period a stored "graphs-refresh" text gives, in seconds: clamped to
// min_period .. max_period; 0.02 for a text that is no number.
[[nodiscard]] float refresh_period(std::string_view stored);
// Whether a stored "grid" text leaves the graph paper on: all but the exact "off".
[[nodiscard]] bool grid_on(std::string_view stored);
// The colour of the n-th temperature device of an overview room (a palette of four hues
// starting at t_color).
[[nodiscard]] GdkColor room_color(unsigned n);
// A device's legend text: its name, " [", its RF address in six hexadecimal digits and "]".
[[nodiscard]] std::string device_label(std::string_view name, rf_address device);
// The valve channel's tooltip annotation for a room with `count` radiator thermostats.
[[nodiscard]] std::string valve_annotation(std::size_t count);

class graphs_record;
class graphs_overview_record;
class room_graphs_record;
using graphs = graphs_record*;
using graphs_overview = graphs_overview_record*;
using room_graphs = room_graphs_record*;

// The readings of a thermostat that came before its page's curves were made, oldest first:
// at most a ring buffer's worth of each curve, as a made curve would keep.
struct kept_readings {
  using samples = std::deque<std::pair<calendar_time, double>>;
  samples temperature;
  samples set_point;
  samples valve;
};
inline constexpr std::size_t curve_samples = 65536;

// One room's page of the history. A page of a room with thermostats is made in two steps:
// `add` puts it into the notebook empty, and its curves are made in a slice of their own
// between events, or at once when it is shown first. Building every room's curves in the
// dispatch that brought a gateway's devices kept the main loop waiting at start-up.
class room_graphs_record : public glib::object::record {
public:
  explicit room_graphs_record(std::size_t size) : oscilloscopes(size, nullptr) {}
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }
  [[nodiscard]] std::size_t size() const { return oscilloscopes.size(); }
  void bind(GObject* object) { set_object(object); }

  rf_address cube;
  room_id room;
  GtkWidget* name = nullptr;    // the label of the page's notebook tab
  GtkWidget* period = nullptr;  // spin button; null without thermostats
  GtkWidget* check = nullptr;   // "show graph paper"; null without thermostats
  thermostat_data_maps thermostats;
  std::vector<gtk_oscilloscope> oscilloscopes;  // position k holds the (k+1)-th thermostat's
  // Where thermostats come and go: the box of legend rows and oscilloscopes, which scrolls
  // above the time-axis row, and the oscilloscope whose time axis they follow.
  GtkWidget* column = nullptr;
  gtk_oscilloscope scaler = nullptr;
  // False while the curves are still to be made; `planned` then holds the thermostats the
  // page was added with and `kept` the readings of those it draws meanwhile.
  bool made = true;
  vmr_io::rf_address_maps planned;
  std::map<rf_address, kept_readings> kept;
};

// The overview (the monitor page).
class graphs_overview_record : public glib::object::record,
                               public vmr_rooms_list::graphs_overview_interface {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(record::get_object()); }
  [[nodiscard]] GObject* get_object() override { return record::get_object(); }
  void bind(GObject* object) { set_object(object); }

  // Whether the overview shows the room.
  [[nodiscard]] virtual bool is_in(rf_address cube, room_id room);
  // The room's rows (none when it has no thermostats); nothing when they exist.
  void add(rf_address cube, room_id room, std::string_view name);
  // Removes the room's rows and curves; the shared rows go with the last room.
  void remove(rf_address cube, room_id room);
  // The room's pair of rows counted from 0 at the top, or -1 when it has none.
  [[nodiscard]] gint pair_of(rf_address cube, room_id room) const;
  // Moves the room's pair of rows to `pair` (within the rooms shown).
  void move(rf_address cube, room_id room, gint pair);

  graph_overview_maps slots;
  graph_maps temperatures;
  valve_maps valves;
  graph_maps schedules;
  // The rooms' pairs of rows (GtkGrid), which scroll above the shared rows: the time axis and
  // the controls (a vertical box, while any room is shown), so that these stay in view.
  GtkWidget* room_rows = nullptr;
  GtkWidget* shared_rows = nullptr;
  gtk_oscilloscope scaler = nullptr;
  gtk_oscilloscope_sweeper_panel sweeper = nullptr;
  GtkWidget* check = nullptr;
  GtkWidget* period = nullptr;
  graphs history = nullptr;

private:
  void add_shared_rows(bool grid);
  void add_temperature(rf_address device, gtk_oscilloscope oscilloscope, GtkWidget* legend,
                       unsigned& n, bool grid, gtk::oscilloscope::group_number& group);
  void add_label(rf_address device, GtkWidget* header);
};

// The history (the graphs page).
class graphs_record : public glib::object::record,
                      public vmr_rooms_list::graphs_interface,
                      public vmr_rooms_list::renaming::graphs_renaming_interface {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(record::get_object()); }
  [[nodiscard]] GObject* get_object() override { return record::get_object(); }
  void bind(GObject* object) { set_object(object); }

  // Rooms.
  void add(rf_address cube, room_id room, std::string_view name) override;
  void delete_(rf_address cube, room_id room) override;
  // Adds and drops only the curves of thermostats that came or went; the overview rows of
  // a room whose thermostats changed are made anew in their place.
  bool update(rf_address cube, room_id room, std::string_view name) override;
  [[nodiscard]] virtual bool is_in(rf_address cube, room_id room);
  void rename(rf_address cube, room_id room, std::string_view name) override;
  void rename(rf_address cube, rf_address device, std::string_view name) override;
  // A negative position counts as 0.
  void reorder(rf_address cube, room_id room, int position) override;

  // Readings.
  void feed_temperature(rf_address device, centigrade temperature, calendar_time stamp) override;
  void feed_valve(rf_address device, ratio position, calendar_time stamp) override;
  void feed_set_point(rf_address device, centigrade temperature, centigrade offset,
                      calendar_time stamp) override;

  // Scale of the temperature axes.
  void set_auto_scale() override;
  void set_fixed_scale(centigrade low, centigrade high) override;

  // A new page for the room (not yet in the notebook).
  [[nodiscard]] virtual room_graphs gtk_room_graphs_new(rf_address cube, room_id room);

  // The room page at notebook position `page`, or null for a page of another kind.
  [[nodiscard]] room_graphs get_page(gint page) const;
  // Makes the curves of a page added without them (nothing for a made page).
  void make(room_graphs page);
  // Whether every page's curves are made.
  [[nodiscard]] bool all_made() const;
  // Handler of the history's "destroy": no page is made afterwards.
  static void on_destroy(GtkWidget* widget, gpointer history);

  GtkWidget* pages = nullptr;  // GtkNotebook
  graph_maps temperatures;
  graph_maps valves;
  graph_maps schedules;
  graphs_overview overview = nullptr;
  bool in_on_refresh = false;
  // The page not made yet that will draw a thermostat's curves, by the thermostat's address;
  // an address is here or in the three maps above, never in both.
  std::map<rf_address, room_graphs> waiting;
  // The sources that make pages: in slices between events, at a steady pace where the loop is
  // never idle, and the one shown.
  guint slice_source = 0;
  guint tick_source = 0;
  guint shown_source = 0;
  // Whether the room pages have been shown with a page in them: until then the first room in
  // the rooms view's order is the page in front, whichever gateway answered first.
  bool opened = false;
  // Handler of the room notebook's "map".
  static void on_pages_map(GtkWidget* notebook, gpointer history);
  // Only the page in front shows what it holds; the others keep their widgets hidden, so
  // that restyling the window (at every move of the focus) leaves them out: their controls'
  // pictures were drawn anew each time, for every room. Pages not in front are hidden by
  // `hide_unless_in_front`, and the "switch-page" handler swaps the two.
  void hide_unless_in_front(room_graphs page);
  static void show_content(room_graphs page, bool shown);
  static void on_switch_page(GtkNotebook* notebook, GtkWidget* page, guint number,
                             gpointer history);

private:
  // A page without curves yet, for the room's thermostats, which it claims from the pages
  // added before it, as a made page would.
  room_graphs new_unmade_page(rf_address cube, room_id room,
                              const vmr_io::rf_address_maps& thermostats);
  // A page's claims on its planned thermostats, kept in step with `thermostats`.
  void plan(room_graphs page, const vmr_io::rf_address_maps& thermostats);
  // Drops a page's claims (it goes, or is made).
  void release(room_graphs page);
  // Makes pages from idle sources.
  void make_later();
  bool make_next();
  static gboolean on_slice(gpointer history);
  static gboolean on_shown(gpointer history);
  static void on_page_map(GtkWidget* page, gpointer history);

  // The legend row and oscilloscope of a thermostat, appended to the page's column, with its
  // curves entered in the maps.
  // `claim`: whether the thermostat's curves take over the history's entries for it.
  void add_thermostat(room_graphs page, rf_address device, device_type kind_of, bool grid,
                      bool claim = true);
  // Takes out a thermostat's row, oscilloscope and the map entries that lead to it.
  void remove_thermostat(room_graphs page, rf_address device);
  // Removes the device's map entries that lead to `curves`.
  void forget(rf_address device, gtk_oscilloscope curves);
  // The page's rows in the order of its thermostats' addresses.
  static void put_in_order(room_graphs page);
  // The curves, panel and legend rows of a page of the given thermostats (not empty).
  // `claimed`: the thermostats whose curves take over the history's entries; null for all.
  void fill(room_graphs page, const vmr_io::rf_address_maps& thermostats, bool grid,
            const std::set<rf_address>* claimed);
};

// Both widgets, floating as new GTK widgets are; the period of engine() is set from the
// stored "graphs-refresh".
struct graphs_pair {
  graphs history = nullptr;
  graphs_overview overview = nullptr;
};
[[nodiscard]] graphs_pair gtk_graphs_new();

// The handlers of every refresh-period spin button and every "show graph paper" check
// button, with the history as data.
void on_refresh_changed(GtkWidget* widget, gpointer history);
void on_toggled_grid(GtkWidget* widget, gpointer history);

// " in VMR_Graphs." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

}  // namespace vmr_graphs

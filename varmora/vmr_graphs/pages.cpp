// The graphs page's start-up values, the two widgets, and the refresh-period and
// graph-paper controls that every room page and the overview share.
#include <cmath>

#include "gdk/color/ihls.hpp"
#include "gtk/layered/waveform.hpp"
#include "gtk/missed.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "textora/float_edit.hpp"
#include "vmr_graphs.hpp"
#include "vmr_graphs/detail.hpp"
#include "vmr_trace.hpp"

namespace vmr_graphs {

namespace osc = gtk::oscilloscope;
using osc::amplifier_type;
using osc::sweeper_type;

namespace {

// Maps the Monitor's rows that meet its scrolled view and unmaps the others (they keep their
// place and size): GTK walks every mapped row in each frame, and a hundred rooms are a
// thousand widgets. Curves of an unmapped row rest until it is scrolled into view.
void show_rows_in_view(GtkWidget* grid) {
  GtkWidget* view = gtk_widget_get_parent(grid);
  // A scrolled window puts a viewport around a child that cannot scroll itself, and the grid is
  // such a child. With another parent there is no view to measure against, and the rows stay as
  // they are.
  if (!GTK_IS_VIEWPORT(view)) return;
  GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  if (adjustment == nullptr) return;
  const double page = gtk_adjustment_get_page_size(adjustment);
  const double top = gtk_adjustment_get_value(adjustment);
  GtkAllocation placed;
  gtk_widget_get_allocation(grid, &placed);
  GList* rows = gtk_container_get_children(GTK_CONTAINER(grid));
  for (GList* row = rows; row != nullptr; row = row->next) {
    GtkWidget* widget = GTK_WIDGET(row->data);
    GtkAllocation allocation;
    // Both allocations are in the same coordinates, so the difference below is the row's offset
    // within the grid, which can be compared with the adjustment's value.
    gtk_widget_get_allocation(widget, &allocation);
    // Until the view is set up there is nothing to go by: every row is shown.
    const double y = allocation.y - placed.y;
    // With top 300 and page 400, a row at 250 of height 60 ends at 310 and is seen, while one
    // starting at 700 is not. The negated test also lets a page size of zero count as seen.
    const bool seen = !(page > 0.0) || (y < top + page && y + allocation.height > top);
    // This runs at every scroll step and allocation, so only rows whose state differs are touched.
    if ((gtk_widget_get_child_visible(widget) != FALSE) != seen) {
      gtk_widget_set_child_visible(widget, seen);
    }
  }
  // Frees the list alone; the widgets in it belong to the grid.
  g_list_free(rows);
}

}  // namespace

// Like the colours after it, made on the first call and kept for the rest of the run, so callers
// may hold the reference.
const GdkColor& background() {
  static const GdkColor color = gtk::missed::rgb(0.0, 0.0, 0.0);
  return color;
}
const GdkColor& major_line() {
  static const GdkColor color = gtk::missed::rgb(0.22, 0.22, 0.22);
  return color;
}
const GdkColor& minor_line() {
  static const GdkColor color = gtk::missed::rgb(0.12, 0.12, 0.12);
  return color;
}
const GdkColor& t_color() {
  static const GdkColor color = gtk::missed::rgb(1.0, 0.0, 0.0);
  return color;
}
const GdkColor& valve_color() {
  static const GdkColor color = gtk::missed::rgb(1.0, 1.0, 0.0);
  return color;
}
const GdkColor& t_set_color() {
  static const GdkColor color = gtk::missed::rgb(0.5, 0.5, 0.5);
  return color;
}

void vmr_refresh_engine::refresh() {
  layered_refresh_engine::refresh();
}

// The oscilloscopes from new_scaler and new_curves share this one engine, so a single set_period
// changes the pace of them all.
vmr_refresh_engine& engine() {
  // Lives as long as the program: its timer ends with the main loop's last iteration.
  static vmr_refresh_engine* const the_engine = new vmr_refresh_engine;
  return *the_engine;
}

// Period in seconds from stored text. Text that cannot be parsed gives 0.02, the same as the
// default gtk_graphs_new asks for, and a number beyond either limit becomes that limit.
float refresh_period(std::string_view stored) {
  float period = 0.0F;
  try {
    period = textora::floats::value(stored);
  } catch (...) {
    return 0.02F;
  }
  if (period < min_period) return min_period;
  if (period > max_period) return max_period;
  return period;
}

// Only the exact text "off" turns the paper off; an empty or unknown text counts as on.
bool grid_on(std::string_view stored) {
  return stored != "off";
}

// Takes the temperature curve's colour into the IHLS space, varies it there by n and converts it
// back, so the same n gives the same colour on each call.
GdkColor room_color(unsigned n) {
  namespace ihls = gdk::color::ihls;
  return ihls::to_rgb(ihls::val(ihls::to_ihls(t_color()), n, 4), false);
}

// A count of 1 gives "Valve ", 3 gives "Average of 3 valves ".
std::string valve_annotation(std::size_t count) {
  if (count == 1) return "Valve ";
  return "Average of " + std::to_string(count) + " valves ";
}

// The leading blank lets the result be appended directly to a fault's text: "Add" becomes " in
// VMR_Graphs.Add".
std::string where(std::string_view name) {
  return " in VMR_Graphs." + std::string(name);
}

// The record behind a notebook page, or null when there is no such page or its widget has no
// room_graphs record, so callers must test it. GTK takes a negative number as the last page.
room_graphs graphs_record::get_page(gint page) const {
  GtkWidget* child = gtk_notebook_get_nth_page(GTK_NOTEBOOK(pages), page);
  if (child == nullptr) return nullptr;
  return dynamic_cast<room_graphs>(glib::object::find(G_OBJECT(child)));
}

// Faults are logged here and not passed on. The result then holds just what was assigned before
// the fault, so a caller cannot count on both parts being complete.
graphs_pair gtk_graphs_new() {
  graphs_pair result;
  try {
    const std::string stored = gtk::recent_manager_keys::restore("graphs-refresh", "0.02");
    // The engine holds the current period from here on: new_panel reads it back as the starting
    // value of each refresh control.
    engine().set_period(detail::to_duration(double(refresh_period(stored))));

    auto* history = new graphs_record;
    history->bind(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
    result.history = history;
    history->pages = gtk_notebook_new();
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(history->pages), GTK_POS_BOTTOM);
    // A tab per room in one row would widen the window to all of them: with a hundred rooms
    // it grew thousands of pixels wide, and every frame of a shown graph repainted that width.
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(history->pages), TRUE);
    atk_object_set_name(gtk_widget_get_accessible(history->pages), "Room graphs");
    gtk_box_pack_start(GTK_BOX(history->get_widget()), history->pages, TRUE, TRUE, 0);
    // The handlers connected with the bare record as data rely on on_destroy, which disconnects
    // the notebook's handlers and removes the pending sources before they could run on a record
    // that is gone.
    g_signal_connect(history->get_widget(), "destroy", G_CALLBACK(&graphs_record::on_destroy),
                     history);
    g_signal_connect(history->pages, "map", G_CALLBACK(&graphs_record::on_pages_map), history);
    // Connected to run before the notebook's own handler; with an "after" connection
    // on_switch_page would find the new page already current and could not hide the old one.
    g_signal_connect(history->pages, "switch-page", G_CALLBACK(&graphs_record::on_switch_page),
                     history);

    auto* overview = new graphs_overview_record;
    overview->bind(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    result.overview = overview;
    // A hundred rooms are many screens of rows: they scroll, and the time axis and the
    // controls below them stay in view.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_box_pack_start(GTK_BOX(overview->get_widget()), scrolled, TRUE, TRUE, 0);
    overview->room_rows = gtk_grid_new();
    gtk_container_add(GTK_CONTAINER(scrolled), overview->room_rows);
    GtkAdjustment* rows_view = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    // Lets GTK scroll to the row that takes the keyboard focus.
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(overview->room_rows), rows_view);
    for (const char* signal : {"value-changed", "changed"}) {
      // Swapped, so the handler receives the grid and not the adjustment as its argument. The
      // object form also drops the connection when the grid goes.
      g_signal_connect_object(rows_view, signal, G_CALLBACK(&show_rows_in_view),
                              overview->room_rows, G_CONNECT_SWAPPED);
    }
    // The rows' places change when rooms come, go or move, and when the window is resized.
    g_signal_connect_after(overview->room_rows, "size-allocate", G_CALLBACK(&show_rows_in_view),
                           nullptr);
    overview->history = history;
    // Linked last, when the rows and their scrolling are in place. The feeding methods skip the
    // overview while this pointer is null.
    history->overview = overview;
  } catch (...) {
    detail::log_operation_fault("Gtk_Graphs_New");
  }
  return result;
}

// Carries one control's new period to the other pages and the overview, then to the engine and the
// store. The data is the history's widget, from which the record is looked up.
void on_refresh_changed(GtkWidget* widget, gpointer data) {
  auto* history = dynamic_cast<graphs>(glib::object::find(G_OBJECT(data)));
  if (history == nullptr || history->in_on_refresh) return;
  // Setting the other controls below emits their own value_changed and comes back here; the flag
  // makes those nested calls return at once.
  history->in_on_refresh = true;
  try {
    const double period = gtk_spin_button_get_value(GTK_SPIN_BUTTON(widget));
    const gint count = gtk_notebook_get_n_pages(GTK_NOTEBOOK(history->pages));
    for (gint page = 0; page < count; ++page) {
      const room_graphs room = history->get_page(page);
      // A page still to be made, or one without thermostats, has no control. A page made later
      // takes its value from the engine.
      if (room != nullptr && room->period != nullptr) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(room->period), period);
      }
    }
    if (history->overview != nullptr && history->overview->period != nullptr) {
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(history->overview->period), period);
    }
    engine().set_period(detail::to_duration(period));
    gtk::recent_manager_keys::store("graphs-refresh",
                                    textora::floats::image(static_cast<float>(period)));
    history->in_on_refresh = false;
  } catch (...) {
    // Cleared on a fault too, or later changes of the period would be ignored for the rest of the
    // run.
    history->in_on_refresh = false;
    detail::log_handler_fault("On_Refresh_Changed");
  }
}

void on_toggled_grid(GtkWidget* widget, gpointer data) {
  auto* history = dynamic_cast<graphs>(glib::object::find(G_OBJECT(data)));
  if (history == nullptr) return;
  try {
    const bool state = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) != FALSE;
    // The button that was clicked already shows the new state, so it is recognised by identity;
    // without that its own page would keep the old grid.
    const auto needs_update = [&](GtkWidget* button) {
      return button == widget ||
             (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE) != state;
    };
    const auto switch_grids = [&](gtk_oscilloscope oscilloscope) {
      oscilloscope->set_time_grid(sweeper_type::lower, state);
      oscilloscope->set_values_grid(amplifier_type::left, state);
    };
    const gint count = gtk_notebook_get_n_pages(GTK_NOTEBOOK(history->pages));
    for (gint page = 0; page < count; ++page) {
      const room_graphs room = history->get_page(page);
      if (room == nullptr || room->check == nullptr || !needs_update(room->check)) continue;
      for (gtk_oscilloscope oscilloscope : room->oscilloscopes) switch_grids(oscilloscope);
      // For a button that differs this emits "toggled" and calls the handler again for that
      // button. The recursion ends because buttons already in the new state are passed over and
      // setting an unchanged state emits nothing.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(room->check), state);
    }
    graphs_overview overview = history->overview;
    if (overview != nullptr && overview->check != nullptr && needs_update(overview->check)) {
      for (const auto& [key, slot] : overview->slots) switch_grids(slot->oscilloscope);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(overview->check), state);
    }
    // Pages made later start from this value through stored_grid_on.
    gtk::recent_manager_keys::store("grid", state ? "on" : "off");
  } catch (...) {
    detail::log_handler_fault("On_Toggled_Grid");
  }
}

// ---------------------------------------------------------------------------------------
// Shared parts

namespace detail {

// Called from catch blocks, and noexcept: a fault while logging is dropped, as letting it out
// would end the program.
void log_operation_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

// Reads the exception being handled, so it belongs inside a catch block. The GTK callbacks use it
// to keep exceptions from passing into GTK's C code.
void log_handler_fault(std::string_view name) noexcept {
  try {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where(name));
  } catch (...) {
  }
}

bool stored_grid_on() {
  return grid_on(gtk::recent_manager_keys::restore("grid", "on"));
}

std::chrono::nanoseconds to_duration(double seconds) {
  // Rounded, not cut off: 0.02 held as a float is slightly less, about 19999999.55 nanoseconds,
  // and becomes 20000000.
  const double count = std::round(seconds * 1.0e9);
  // The bounds lie just inside the 64-bit range, so the cast below is defined. Written as a
  // negation, the test also refuses NaN, for which both comparisons are false.
  if (!(count > -9.2e18 && count < 9.2e18)) throw errors::constraint_error("Duration out of range");
  return std::chrono::nanoseconds(static_cast<std::int64_t>(count));
}

GtkWidget* swatch(const char* text, const GdkColor& color) {
  GtkWidget* label = gtk_label_new(text);
  gtk::missed::set_background_color(label, gtk::missed::to_rgba(color));
  return label;
}

// An oscilloscope that serves as the time axis: new_curves takes its lower sweeper, so the curves
// built on it show the same stretch of time and one sweeper panel steers them together.
gtk_oscilloscope new_scaler() {
  const gtk_oscilloscope scaler = osc::gtk_oscilloscope_record::gtk_new(
      nullptr, nullptr, &engine(), gtk::missed::rgb(1.0, 1.0, 1.0), 10, 64);
  scaler->set_page_span(sweeper_type::lower, vmr_io::graph_width.load());
  scaler->set_time_axis(sweeper_type::lower, true, true);
  scaler->set_time_axis_height(sweeper_type::lower, 20);
  // Spare height goes to the curves, not to the axis.
  gtk_widget_set_vexpand(scaler->get_gtk_widget(), FALSE);
  return scaler;
}

gtk_oscilloscope new_curves(gtk_oscilloscope scaler) {
  return osc::gtk_oscilloscope_record::gtk_new(scaler->get_sweeper(sweeper_type::lower), nullptr,
                                               &engine(), background(), 65536, 64);
}

GtkWidget* time_axis_box(gtk_oscilloscope scaler) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_app_paintable(row, TRUE);
  GtkWidget* left = gtk_drawing_area_new();
  // The blank areas at both ends are as wide as the 42-pixel value axes that add_thermostat gives
  // the curves, so the time axis lines up with the plotted part. The height matches the axis
  // height in new_scaler.
  gtk_widget_set_size_request(left, 42, 20);
  gtk_box_pack_start(GTK_BOX(row), left, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), scaler->get_gtk_widget(), TRUE, TRUE, 0);
  GtkWidget* right = gtk_drawing_area_new();
  gtk_widget_set_size_request(right, 42, 20);
  gtk_box_pack_end(GTK_BOX(row), right, FALSE, FALSE, 0);
  return row;
}

panel_controls new_panel(gtk_oscilloscope scaler, graphs history, bool grid) {
  panel_controls controls;
  controls.panel = gtk::oscilloscope::sweeper_panel::gtk_oscilloscope_sweeper_panel_record::gtk_new(
      scaler, sweeper_type::lower, false, true);
  // The panel's own columns come first. If it has 6, it grows to 9, with the check button in
  // column 6, the period in 7 and its unit in 8.
  const guint c = controls.panel->get_columns();
  controls.panel->resize(controls.panel->get_rows(), c + 3);

  controls.check = gtk_check_button_new_with_label("show graph paper");
  // Set before the handler is connected, so that building a panel does not count as a toggle by
  // the user and switch the other pages.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(controls.check), grid);
  g_signal_connect(controls.check, "toggled", G_CALLBACK(&on_toggled_grid), history->get_object());
  controls.panel->attach(controls.check, c, c + 1, 0, 1);

  controls.period = gtk_spin_button_new_with_range(double(min_period), double(max_period),
                                                   double(min_period));
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(controls.period), TRUE);
  // A typed value is rounded to a whole number of steps, each min_period long.
  gtk_spin_button_set_snap_to_ticks(GTK_SPIN_BUTTON(controls.period), TRUE);
  // The engine's count is in nanoseconds: 20000000 gives 0.02. This too comes before the handler
  // is connected, so nothing is stored while the panel is built.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(controls.period),
                            double(engine().get_period().count()) * 1.0e-9);
  gtk_widget_set_tooltip_text(controls.period, refresh_tip);
  controls.panel->attach(controls.period, c + 1, c + 2, 0, 1);
  controls.panel->attach(gtk_label_new("s"), c + 2, c + 3, 0, 1);
  g_signal_connect(controls.period, "value_changed", G_CALLBACK(&on_refresh_changed),
                   history->get_object());
  return controls;
}

// Wraps a row so that it scrolls sideways when the window is narrower than the row, whose width
// would otherwise become the window's least width.
GtkWidget* sideways(GtkWidget* row) {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(scrolled), row);
  if (GTK_IS_CONTAINER(row)) {
    gtk_container_set_focus_hadjustment(
        GTK_CONTAINER(row), gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled)));
  }
  return scrolled;
}

void fix_scale(gtk_oscilloscope oscilloscope, double from, double to) {
  oscilloscope->set_values_scale(amplifier_type::left, false);
  // Automatic scaling goes off before the range is set, so that the oscilloscope does not replace
  // it with one of its own; set_auto_scale turns it on again.
  oscilloscope->set_auto_scaling(amplifier_type::left, false);
  // From 5 to 30 this gives steps of 5, page steps of 12.5 and a page of 25. The page is the whole
  // range, so GTK brings the middle value 17.5 down to 5 and there is nothing to scroll.
  gtk_adjustment_configure(oscilloscope->get_amplifier(amplifier_type::left), (from + to) / 2.0,
                           from, to, (to - from) / 5.0, (to - from) / 2.0, to - from);
}

void apply_fixed_scale_setting(gtk_oscilloscope oscilloscope) {
  // Without the setting the oscilloscope keeps the scaling it has.
  if (!vmr_io::graph_fixed_scale.load()) return;
  fix_scale(oscilloscope, vmr_io::temperature_low.tenths() * 0.1,
            vmr_io::temperature_high.tenths() * 0.1);
}

// Must come before apply_fixed_scale_setting, as in add_thermostat: it sets the left values scale
// to the grid's state and would undo the switching off done by fix_scale.
void set_paper(gtk_oscilloscope oscilloscope, bool grid) {
  oscilloscope->set_time_scale(sweeper_type::lower, grid);
  oscilloscope->set_time_scale(sweeper_type::upper, false);
  oscilloscope->set_values_scale(amplifier_type::left, grid);
  oscilloscope->set_values_scale(amplifier_type::right, false);
  oscilloscope->set_grid_colors(major_line(), minor_line());
  oscilloscope->set_time_grid(sweeper_type::lower, grid);
  oscilloscope->set_values_grid(amplifier_type::left, grid);
}

}  // namespace detail
}  // namespace vmr_graphs

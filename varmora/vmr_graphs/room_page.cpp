// One room's page of the history: an oscilloscope per thermostat with its legend row, a
// shared time axis and the sweeper panel with the graph-paper and refresh controls.
#include <set>
#include <utility>

#include "vmr_graphs.hpp"
#include "vmr_graphs/detail.hpp"

namespace vmr_graphs {

namespace osc = gtk::oscilloscope;
using gtk::layered::interpolation_mode;
using osc::amplifier_type;
using osc::sweeper_type;

namespace {

// A thermostat's curves, in the order add_thermostat adds them to its oscilloscope.
constexpr channel_number temperature_channel = 1;
constexpr channel_number set_point_channel = 2;
constexpr channel_number valve_channel = 3;

// The kinds of device that draw curves.
constexpr vmr_io::device_type_set thermostat_kinds{false, true, true, true, false, false, false};

// The legend row of one thermostat; returns the row and its name label.
std::pair<GtkWidget*, GtkWidget*> legend_row(const std::string& name) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(row), FALSE);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("°C "), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), detail::swatch("  ", t_color()), FALSE, FALSE, 0);
  GtkWidget* label = gtk_label_new(name.c_str());  // the gateway's text: plain, no markup
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), detail::swatch("  ", valve_color()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(" %"), FALSE, FALSE, 0);
  return {row, label};
}

}  // namespace

std::string device_label(std::string_view name, rf_address device) {
  return std::string(name) + " [" + elv::image(device) + "]";
}

room_graphs graphs_record::gtk_room_graphs_new(rf_address cube, room_id room) {
  const bool grid = detail::stored_grid_on();
  const vmr_io::rf_address_maps thermostats = vmr_io::get_thermostats(cube, room, thermostat_kinds);

  // The oscilloscopes are added one by one below.
  auto* page = new room_graphs_record(0);
  page->bind(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  page->cube = cube;
  page->room = room;
  if (thermostats.empty()) {
    gtk_box_pack_start(GTK_BOX(page->get_widget()), gtk_label_new(no_thermostats), TRUE, TRUE, 0);
    return page;
  }
  fill(page, thermostats, grid, nullptr);
  return page;
}

void graphs_record::fill(room_graphs page, const vmr_io::rf_address_maps& thermostats, bool grid,
                         const std::set<rf_address>* claimed) {
  GtkWidget* self = page->get_widget();
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
  gtk_widget_set_app_paintable(frame, TRUE);
  gtk_box_pack_start(GTK_BOX(self), frame, TRUE, TRUE, 0);
  GtkWidget* inside = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_container_add(GTK_CONTAINER(frame), inside);

  // The curves of a room of many thermostats scroll above the time axis: stacked, their
  // least heights made the page, and the main window, taller than a small screen.
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_box_pack_start(GTK_BOX(inside), scrolled, TRUE, TRUE, 0);
  page->column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_box_set_homogeneous(GTK_BOX(page->column), FALSE);
  gtk_container_add(GTK_CONTAINER(scrolled), page->column);

  page->scaler = detail::new_scaler();
  gtk_box_pack_end(GTK_BOX(inside), detail::time_axis_box(page->scaler), FALSE, FALSE, 0);

  const detail::panel_controls controls = detail::new_panel(page->scaler, this, grid);
  gtk_box_pack_start(GTK_BOX(self), detail::sideways(controls.panel->get_widget()), FALSE, FALSE,
                     0);
  page->check = controls.check;
  page->period = controls.period;

  for (const auto& [address, kind_of] : thermostats) {
    add_thermostat(page, address, kind_of, grid, claimed == nullptr || claimed->contains(address));
  }
}

// ---------------------------------------------------------------------------------------
// Pages made after they were added

room_graphs graphs_record::new_unmade_page(rf_address cube, room_id room,
                                           const vmr_io::rf_address_maps& thermostats) {
  auto* page = new room_graphs_record(0);
  page->bind(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  page->cube = cube;
  page->room = room;
  page->made = false;
  plan(page, thermostats);
  g_signal_connect(page->get_widget(), "map", G_CALLBACK(&on_page_map), this);
  make_later();
  return page;
}

void graphs_record::plan(room_graphs page, const vmr_io::rf_address_maps& thermostats) {
  for (const auto& [address, kind_of] : page->planned) {
    if (thermostats.contains(address)) continue;
    if (const auto claim = waiting.find(address); claim != waiting.end() && claim->second == page) {
      waiting.erase(claim);
    }
    page->kept.erase(address);
  }
  // A new page takes a thermostat's curves over from the pages before it, as a made one
  // replaces their entries.
  for (const auto& [address, kind_of] : thermostats) {
    if (page->planned.contains(address)) continue;
    for (graph_maps* map : {&temperatures, &schedules, &valves}) map->erase(address);
    waiting.insert_or_assign(address, page);
    page->kept.try_emplace(address);
  }
  page->planned = thermostats;
}

void graphs_record::release(room_graphs page) {
  for (const auto& [address, kind_of] : page->planned) {
    if (const auto claim = waiting.find(address); claim != waiting.end() && claim->second == page) {
      waiting.erase(claim);
    }
  }
  page->planned.clear();
  page->kept.clear();
}

void graphs_record::make(room_graphs page) {
  if (page == nullptr || page->made) return;
  try {
    const bool grid = detail::stored_grid_on();
    const vmr_io::rf_address_maps thermostats =
        vmr_io::get_thermostats(page->cube, page->room, thermostat_kinds);
    std::set<rf_address> claimed;
    for (const auto& [address, kind_of] : page->planned) {
      const auto claim = waiting.find(address);
      if (claim != waiting.end() && claim->second == page) claimed.insert(address);
    }
    const std::map<rf_address, kept_readings> kept = std::move(page->kept);
    release(page);
    page->made = true;
    if (thermostats.empty()) {
      gtk_box_pack_start(GTK_BOX(page->get_widget()), gtk_label_new(no_thermostats), TRUE, TRUE, 0);
    } else {
      fill(page, thermostats, grid, &claimed);
    }
    // What came meanwhile, in the order it came, into the curves that would have had it:
    // also those of a thermostat a later page has taken over since.
    std::size_t k = 0;
    for (const auto& [address, data] : page->thermostats) {
      const gtk_oscilloscope curves = page->oscilloscopes[k++];
      const auto readings = kept.find(address);
      if (readings == kept.end()) continue;
      for (const auto& [channel, samples] :
           {std::pair{temperature_channel, &readings->second.temperature},
            std::pair{set_point_channel, &readings->second.set_point},
            std::pair{valve_channel, &readings->second.valve}}) {
        for (const auto& [stamp, value] : *samples) curves->feed(channel, stamp, value);
      }
    }
    gtk_widget_show_all(page->get_widget());
    hide_unless_in_front(page);
  } catch (...) {
    detail::log_operation_fault("Add");
  }
}

void graphs_record::hide_unless_in_front(room_graphs page) {
  const gint current = gtk_notebook_get_current_page(GTK_NOTEBOOK(pages));
  if (gtk_notebook_get_nth_page(GTK_NOTEBOOK(pages), current) != page->get_widget()) {
    show_content(page, false);
  }
}

void graphs_record::show_content(room_graphs page, bool shown) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(page->get_widget()));
  for (GList* child = children; child != nullptr; child = child->next) {
    gtk_widget_set_visible(GTK_WIDGET(child->data), shown ? TRUE : FALSE);
  }
  g_list_free(children);
}

void graphs_record::on_switch_page(GtkNotebook* notebook, GtkWidget* widget, guint, gpointer data) {
  auto* history = static_cast<graphs>(data);
  // Before the notebook's own handler: the current page is still the one that goes.
  const room_graphs going = history->get_page(gtk_notebook_get_current_page(notebook));
  const room_graphs coming = dynamic_cast<room_graphs>(glib::object::find(G_OBJECT(widget)));
  if (going != nullptr && going != coming) show_content(going, false);
  if (coming != nullptr) show_content(coming, true);
}

bool graphs_record::all_made() const {
  for (gint index = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)) - 1; index >= 0; --index) {
    const room_graphs page = get_page(index);
    if (page != nullptr && !page->made) return false;
  }
  return true;
}

void graphs_record::make_later() {
  // Below the GTK's own work and the router's, so that a slice runs between events; and one
  // every quarter of a second all the same, for on a loaded machine the frames of the shown
  // curves can take longer than their interval, and a loop that is never idle would make none.
  if (slice_source == 0) {
    slice_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &on_slice, this, nullptr);
  }
  if (tick_source == 0) {
    tick_source = g_timeout_add_full(G_PRIORITY_DEFAULT, 250, &on_slice, this, nullptr);
  }
}

// Makes the first page still to be made; false, with both sources gone, when there is none.
bool graphs_record::make_next() {
  const gint count = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages));
  for (gint index = 0; index < count; ++index) {
    const room_graphs page = get_page(index);
    if (page != nullptr && !page->made) {
      make(page);
      return true;
    }
  }
  for (guint* source : {&slice_source, &tick_source}) {
    if (*source != 0) g_source_remove(std::exchange(*source, 0));
  }
  return false;
}

// Both sources' step.
gboolean graphs_record::on_slice(gpointer data) {
  static_cast<graphs>(data)->make_next();
  return G_SOURCE_CONTINUE;  // removed by make_next once every page is made
}

void graphs_record::on_page_map(GtkWidget*, gpointer data) {
  // Made just after the mapping, before the next frame is drawn.
  auto* history = static_cast<graphs>(data);
  if (history->shown_source == 0) {
    history->shown_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &on_shown, history, nullptr);
  }
}

gboolean graphs_record::on_shown(gpointer data) {
  auto* history = static_cast<graphs>(data);
  history->shown_source = 0;
  const gint count = gtk_notebook_get_n_pages(GTK_NOTEBOOK(history->pages));
  for (gint index = 0; index < count; ++index) {
    const room_graphs page = history->get_page(index);
    if (page != nullptr && !page->made && gtk_widget_get_mapped(page->get_widget())) {
      history->make(page);
    }
  }
  return G_SOURCE_REMOVE;
}

void graphs_record::on_destroy(GtkWidget*, gpointer data) {
  auto* history = static_cast<graphs>(data);
  // The room notebook switches pages while its pages go.
  if (history->pages != nullptr) g_signal_handlers_disconnect_by_data(history->pages, history);
  for (guint* source : {&history->slice_source, &history->tick_source, &history->shown_source}) {
    if (*source != 0) g_source_remove(std::exchange(*source, 0));
  }
}

void graphs_record::add_thermostat(room_graphs page, rf_address address, device_type kind_of,
                                   bool grid, bool claim) {
  const rf_address cube = page->cube;
  // Taking the curves over from a page still to be made, as from a made one.
  if (claim) waiting.erase(address);
  const auto [row, label] = legend_row(device_label(vmr_io::get_device_name(cube, address), address));
  const auto entry = page->thermostats.insert_or_assign(address, thermostat_data{kind_of, label});
  gtk_box_pack_start(GTK_BOX(page->column), row, FALSE, FALSE, 0);

  const gtk_oscilloscope curves = detail::new_curves(page->scaler);
  page->oscilloscopes.insert(
      page->oscilloscopes.begin() + std::distance(page->thermostats.begin(), entry.first), curves);
  gtk_box_pack_start(GTK_BOX(page->column), curves->get_gtk_widget(), TRUE, TRUE, 0);

  const channel_number temperature = curves->add_channel(
      t_color(), interpolation_mode::linear, false, false, "", sweeper_type::lower, nullptr);
  const osc::group_number group = curves->get_group(temperature);
  curves->set_group(amplifier_type::left, group);
  curves->set_tooltip_annotation(temperature, "Temperature ");
  curves->set_values_tooltip_suffix(temperature, "°C");
  curves->set_values_axis(amplifier_type::left, true);
  curves->set_values_axis_width(amplifier_type::left, 42);
  detail::set_paper(curves, grid);
  detail::apply_fixed_scale_setting(curves);
  if (claim) temperatures.insert_or_assign(address, graph_data{curves, temperature});

  const channel_number set_point =
      curves->add_channel(group, t_set_color(), interpolation_mode::linear, false, false, "",
                          sweeper_type::lower, nullptr);
  curves->set_tooltip_annotation(set_point, "Set temperature ");
  curves->set_values_tooltip_suffix(set_point,
                                    vmr_io::graph_add_offset.load() ? "°C - offset" : "°C");
  if (claim) schedules.insert_or_assign(address, graph_data{curves, set_point});

  const channel_number valve = curves->add_channel(
      valve_color(), interpolation_mode::linear, false, false, "", sweeper_type::lower, nullptr);
  curves->set_tooltip_annotation(valve, "Valve ");
  curves->set_values_tooltip_suffix(valve, "%");
  curves->set_group(amplifier_type::right, curves->get_group(valve));
  curves->set_values_axis(amplifier_type::right, true);
  curves->set_values_axis_width(amplifier_type::right, 42);
  curves->set_values_scale(amplifier_type::right, false);
  curves->set_values_grid(amplifier_type::right, false);
  curves->set_auto_scaling(amplifier_type::right, false);
  gtk_adjustment_configure(curves->get_amplifier(amplifier_type::right), 50.0, -5.0, 105.0,
                           10.0, 50.0, 110.0);
  if (claim) valves.insert_or_assign(address, graph_data{curves, valve});
}

void graphs_record::remove_thermostat(room_graphs page, rf_address address) {
  const auto entry = page->thermostats.find(address);
  if (entry == page->thermostats.end()) return;
  const auto at = page->oscilloscopes.begin() + std::distance(page->thermostats.begin(), entry);
  const gtk_oscilloscope curves = *at;
  forget(address, curves);
  gtk_widget_destroy(gtk_widget_get_parent(entry->second.name));
  gtk_widget_destroy(curves->get_gtk_widget());
  page->oscilloscopes.erase(at);
  page->thermostats.erase(entry);
}

// A device that moved to another room, or one of the same address at another gateway, has
// its entries leading to curves elsewhere: they stay.
void graphs_record::forget(rf_address address, gtk_oscilloscope curves) {
  for (graph_maps* map : {&temperatures, &schedules, &valves}) {
    const auto found = map->find(address);
    if (found != map->end() && found->second.oscilloscope == curves) map->erase(found);
  }
}

// Each thermostat's legend row and oscilloscope in address order.
void graphs_record::put_in_order(room_graphs page) {
  gint position = 0;
  std::size_t k = 0;
  for (const auto& [address, data] : page->thermostats) {
    gtk_box_reorder_child(GTK_BOX(page->column), gtk_widget_get_parent(data.name), position++);
    gtk_box_reorder_child(GTK_BOX(page->column), page->oscilloscopes[k++]->get_gtk_widget(),
                          position++);
  }
}

}  // namespace vmr_graphs

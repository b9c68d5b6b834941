// One room's page of the history: an oscilloscope per thermostat with its legend row, a
// shared time axis and the sweeper panel with the graph-paper and refresh controls.
#include "vmr_graphs.hpp"
#include "vmr_graphs/detail.hpp"

namespace vmr_graphs {

namespace osc = gtk::oscilloscope;
using gtk::layered::interpolation_mode;
using osc::amplifier_type;
using osc::sweeper_type;

namespace {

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
  GtkWidget* self = page->get_widget();
  if (thermostats.empty()) {
    gtk_box_pack_start(GTK_BOX(self), gtk_label_new(no_thermostats), TRUE, TRUE, 0);
    return page;
  }

  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
  gtk_widget_set_app_paintable(frame, TRUE);
  gtk_box_pack_start(GTK_BOX(self), frame, TRUE, TRUE, 0);
  page->column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_box_set_homogeneous(GTK_BOX(page->column), FALSE);
  gtk_container_add(GTK_CONTAINER(frame), page->column);

  page->scaler = detail::new_scaler();
  gtk_box_pack_end(GTK_BOX(page->column), detail::time_axis_box(page->scaler), FALSE, FALSE, 0);

  const detail::panel_controls controls = detail::new_panel(page->scaler, this, grid);
  gtk_box_pack_start(GTK_BOX(self), controls.panel->get_widget(), FALSE, FALSE, 0);
  page->check = controls.check;
  page->period = controls.period;

  for (const auto& [address, kind_of] : thermostats) add_thermostat(page, address, kind_of, grid);
  return page;
}

void graphs_record::add_thermostat(room_graphs page, rf_address address, device_type kind_of,
                                   bool grid) {
  const rf_address cube = page->cube;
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
  temperatures.insert_or_assign(address, graph_data{curves, temperature});

  const channel_number set_point =
      curves->add_channel(group, t_set_color(), interpolation_mode::linear, false, false, "",
                          sweeper_type::lower, nullptr);
  curves->set_tooltip_annotation(set_point, "Set temperature ");
  curves->set_values_tooltip_suffix(set_point,
                                    vmr_io::graph_add_offset.load() ? "°C - offset" : "°C");
  schedules.insert_or_assign(address, graph_data{curves, set_point});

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
  valves.insert_or_assign(address, graph_data{curves, valve});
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

// The time-axis row, packed first, keeps position 0; each thermostat's legend row and
// oscilloscope follow in address order.
void graphs_record::put_in_order(room_graphs page) {
  gint position = 1;
  std::size_t k = 0;
  for (const auto& [address, data] : page->thermostats) {
    gtk_box_reorder_child(GTK_BOX(page->column), gtk_widget_get_parent(data.name), position++);
    gtk_box_reorder_child(GTK_BOX(page->column), page->oscilloscopes[k++]->get_gtk_widget(),
                          position++);
  }
}

}  // namespace vmr_graphs

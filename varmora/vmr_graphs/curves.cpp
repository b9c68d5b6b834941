// Keeping the rooms of the history and the overview in step with the rooms view: adding,
// deleting, finding, renaming and reordering rooms, and the overview's rows of a room.
#include <algorithm>
#include <optional>
#include <vector>

#include "gtk/missed.hpp"
#include "vmr_graphs.hpp"
#include "vmr_graphs/detail.hpp"

namespace vmr_graphs {

namespace osc = gtk::oscilloscope;
using gtk::layered::interpolation_mode;
using osc::amplifier_type;
using osc::sweeper_type;

namespace {

// Pages and overview rows both ask get_thermostats with this one set, so the two views agree on
// which devices a room has.
constexpr vmr_io::device_type_set thermostat_kinds{false, true, true, true, false, false, false};

// The kinds whose devices feed the valve curve of an overview room; they supply its temperature
// curves only when the room has no wall thermostat.
bool is_radiator_kind(device_type kind_of) {
  return kind_of == device_type::radiator_thermostat ||
         kind_of == device_type::radiator_thermostat_plus;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// History

void graphs_record::add(rf_address cube, room_id room, std::string_view name) {
  try {
    // A second add of the same room ends here, before the overview is asked, so a room has one
    // page however often it is announced.
    if (is_in(cube, room)) return;
    // A room without thermostats gets its note at once; the curves of the others are made
    // later (between events, or when the page is shown).
    const vmr_io::rf_address_maps thermostats =
        vmr_io::get_thermostats(cube, room, thermostat_kinds);
    const room_graphs page = thermostats.empty() ? gtk_room_graphs_new(cube, room)
                                                 : new_unmade_page(cube, room, thermostats);
    GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    page->name = gtk_label_new(std::string(name).c_str());  // the gateway's text: plain
    gtk_box_pack_start(GTK_BOX(tab), page->name, TRUE, TRUE, 0);
    gtk_widget_show_all(tab);
    // Everything is shown before hide_unless_in_front runs, because a later gtk_widget_show_all
    // would make visible again whatever that call hides.
    gtk_widget_show_all(page->get_widget());
    gtk_notebook_append_page(GTK_NOTEBOOK(pages), page->get_widget(), tab);
    hide_unless_in_front(page);
    if (overview != nullptr) overview->add(cube, room, name);
  } catch (...) {
    detail::log_operation_fault("Add");
  }
}

void graphs_record::delete_(rf_address cube, room_id room) {
  try {
    // Counting down keeps the indices still to be visited valid after a removal: with pages 0 to
    // 4, removing 3 moves 4 down to 3, and the loop goes on with 2.
    for (gint index = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)) - 1; index >= 0; --index) {
      const room_graphs page = get_page(index);
      if (page == nullptr || page->cube != cube || page->room != room) continue;
      release(page);
      // k advances with the map, so this relies on oscilloscopes standing in the same order as the
      // thermostats: the first address in map order belongs to oscilloscopes[0].
      std::size_t k = 0;
      for (const auto& [address, data] : page->thermostats) forget(address, page->oscilloscopes[k++]);
      // The accessible of a notebook page asks the notebook for the page's tab label while
      // the page is being removed, when the notebook no longer has it (a GTK critical under
      // an assistive tool); it does not ask while the tabs are hidden.
      gtk_notebook_set_show_tabs(GTK_NOTEBOOK(pages), FALSE);
      gtk_notebook_remove_page(GTK_NOTEBOOK(pages), index);
      gtk_notebook_set_show_tabs(GTK_NOTEBOOK(pages), TRUE);
    }
    if (overview != nullptr) overview->remove(cube, room);
  } catch (...) {
    detail::log_operation_fault("Delete");
  }
}

// The result tells whether the room may have lost its place: true when its page was made anew at
// the end of the notebook, when it had no overview rows before, or after a fault; false when it
// stands where it stood.
bool graphs_record::update(rf_address cube, room_id room, std::string_view name) {
  try {
    room_graphs page = nullptr;
    for (gint index = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)) - 1; index >= 0; --index) {
      page = get_page(index);
      if (page != nullptr && page->cube == cube && page->room == room) break;
      // Without this reset a search that finds nothing would leave the last page looked at in the
      // variable, and the code below would change the wrong room.
      page = nullptr;
    }
    const vmr_io::rf_address_maps thermostats =
        vmr_io::get_thermostats(cube, room, thermostat_kinds);
    // A page without thermostats has no curves to keep; one that loses its last is the
    // label page: both are made anew, like a missing page.
    if (page == nullptr || (page->made && page->size() == 0) || thermostats.empty()) {
      delete_(cube, room);
      add(cube, room, name);
      return true;
    }
    const std::string text(name);
    if (page->name != nullptr && text != gtk_label_get_text(GTK_LABEL(page->name))) {
      gtk_label_set_text(GTK_LABEL(page->name), text.c_str());
    }
    // Only the address and the kind are compared, so a device that keeps its address but reports
    // another kind counts as a change.
    const auto same = [](const auto& shown, const auto& now) {
      return shown.first == now.first && shown.second.kind_of == now.second;
    };
    // The form of std::equal with both ends also sees a difference in length: A, B shown against
    // A, B, C now is a change. An unmade page has no curves to compare, so its plan is compared
    // instead.
    const bool unchanged =
        page->made ? std::equal(page->thermostats.begin(), page->thermostats.end(),
                                thermostats.begin(), thermostats.end(), same)
                   : page->planned == thermostats;
    if (unchanged) {
      if (overview != nullptr) {
        // The title needs setting by hand only on this path; when the thermostats changed, the
        // overview rows are made anew below with the new name.
        const auto slot = overview->slots.find(room_key{cube, room});
        if (slot != overview->slots.end() &&
            text != gtk_label_get_text(GTK_LABEL(slot->second->title))) {
          gtk_label_set_text(GTK_LABEL(slot->second->title), text.c_str());
        }
      }
      return false;
    }

    if (!page->made) {
      plan(page, thermostats);
    } else {
      // The lost addresses are collected first, so that remove_thermostat does not work on the
      // page while the loop is still walking its map.
      std::vector<rf_address> gone;
      for (const auto& [address, data] : page->thermostats) {
        const auto now = thermostats.find(address);
        if (now == thermostats.end()) {
          gone.push_back(address);
        } else {
          // Assigning to an existing entry adds and removes nothing, so the iteration stays valid.
          page->thermostats.at(address).kind_of = now->second;
        }
      }
      for (const rf_address address : gone) remove_thermostat(page, address);
      // New curves take the paper setting the page has now, from its own check button; a page
      // without the button gets the paper.
      const bool grid = page->check == nullptr ||
                        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->check)) != FALSE;
      // Only addresses the page lacks get curves. With A and B shown and B and C reported, A was
      // removed above, C is added here and B keeps the curves it has.
      for (const auto& [address, kind_of] : thermostats) {
        if (!page->thermostats.contains(address)) add_thermostat(page, address, kind_of, grid);
      }
      put_in_order(page);
      gtk_widget_show_all(page->column);
    }

    // The overview draws a room from all its thermostats at once: its rows are made anew,
    // in the place the old ones had.
    if (overview == nullptr) return false;
    // The place must be read before the removal, since it is found through the room's slot and
    // widget. For a room at pair 2, add puts the new rows at pair 0 and move brings them back to
    // 2.
    const gint pair = overview->pair_of(cube, room);
    overview->remove(cube, room);
    overview->add(cube, room, name);
    // The room had no rows before, so there is no place to restore and the new rows stay on top.
    if (pair < 0) return true;
    overview->move(cube, room, pair);
    return false;
  } catch (...) {
    detail::log_operation_fault("Update");
    return true;
  }
}

// A fault is logged and answered with false, the same answer as for a room without a page.
bool graphs_record::is_in(rf_address cube, room_id room) {
  try {
    for (gint index = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)) - 1; index >= 0; --index) {
      const room_graphs page = get_page(index);
      if (page != nullptr && page->cube == cube && page->room == room) return true;
    }
  } catch (...) {
    detail::log_operation_fault("Is_In");
  }
  return false;
}

void graphs_record::rename(rf_address cube, room_id room, std::string_view name) {
  try {
    const std::string text(name);
    for (gint index = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)) - 1; index >= 0; --index) {
      const room_graphs page = get_page(index);
      if (page != nullptr && page->cube == cube && page->room == room) {
        if (page->name != nullptr) gtk_label_set_text(GTK_LABEL(page->name), text.c_str());
        break;
      }
    }
    if (overview == nullptr) return;
    const auto slot = overview->slots.find(room_key{cube, room});
    // The title is null from the moment overview add stores the slot until it has built the
    // header.
    if (slot != overview->slots.end() && slot->second->title != nullptr) {
      gtk_label_set_text(GTK_LABEL(slot->second->title), text.c_str());
    }
  } catch (...) {
    detail::log_operation_fault("Rename (Room)");
  }
}

void graphs_record::rename(rf_address cube, rf_address device, std::string_view name) {
  try {
    const std::string text = device_label(name, device);
    for (gint index = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)) - 1; index >= 0; --index) {
      const room_graphs page = get_page(index);
      // The search does not stop at a match: every page of this cube that shows the device gets
      // the new text.
      if (page == nullptr || page->cube != cube) continue;
      const auto entry = page->thermostats.find(device);
      if (entry != page->thermostats.end()) {
        gtk_label_set_text(GTK_LABEL(entry->second.name), text.c_str());
      }
    }
  } catch (...) {
    detail::log_operation_fault("Rename (Device)");
  }
}

void graphs_record::reorder(rf_address cube, room_id room, int position) {
  try {
    // The rooms view counts from 0; a negative position would address rows above the grid.
    position = std::max(position, 0);
    for (gint index = gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)) - 1; index >= 0; --index) {
      const room_graphs page = get_page(index);
      if (page != nullptr && page->cube == cube && page->room == room) {
        // A position past the last page puts the page at the end; move likewise clamps it for the
        // overview, so a number too large is harmless in both.
        gtk_notebook_reorder_child(GTK_NOTEBOOK(pages), page->get_widget(), position);
        break;
      }
    }
    // The notebook keeps the page it had in front, the first one added: a room of the
    // gateway that answered first. Once the pages are shown, the one in front stays.
    if (gtk_widget_get_mapped(pages)) opened = true;
    // Until the pages have been opened, each reorder brings the first tab to the front again, so
    // the room that ends up at position 0 is the one seen first.
    if (!opened) gtk_notebook_set_current_page(GTK_NOTEBOOK(pages), 0);
    if (overview != nullptr) overview->move(cube, room, position);
  } catch (...) {
    detail::log_operation_fault("Reorder");
  }
}

void graphs_record::on_pages_map(GtkWidget* notebook, gpointer data) {
  auto* history = static_cast<graphs>(data);
  // Mapping an empty notebook does not count as opening it, as there is no page in front yet that
  // would have to stay there.
  if (gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)) > 0) history->opened = true;
}

// ---------------------------------------------------------------------------------------
// Overview

bool graphs_overview_record::is_in(rf_address cube, room_id room) {
  try {
    return slots.contains(room_key{cube, room});
  } catch (...) {
    detail::log_operation_fault("Is_In (Overview)");
    return false;
  }
}

void graphs_overview_record::add(rf_address cube, room_id room, std::string_view name) {
  // Faults are not caught in this function; they reach the handlers in the history's add and
  // update.
  if (is_in(cube, room)) return;
  const bool grid = detail::stored_grid_on();
  const vmr_io::rf_address_maps thermostats = vmr_io::get_thermostats(cube, room, thermostat_kinds);
  // Such a room gets neither rows nor a slot, so pair_of answers -1 for it, and move and remove do
  // nothing.
  if (thermostats.empty()) return;
  // This has to come before new_curves, which needs the scaler made here. An empty slots map is
  // the sign that the shared rows do not exist, and remove keeps it true by clearing them with the
  // last room.
  if (slots.empty()) add_shared_rows(detail::stored_grid_on());

  GtkGrid* rows = GTK_GRID(room_rows);
  // A room takes two grid rows, the legend at 2k and the curves at 2k + 1. A new room enters as
  // pair 0 and pushes the others down by two rows; pair_of, move and remove all count on this
  // layout.
  gtk_grid_insert_row(rows, 0);
  GtkWidget* legend = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_grid_attach(rows, legend, 0, 0, 1, 1);
  gtk_box_pack_start(GTK_BOX(legend), gtk_label_new("°C "), FALSE, FALSE, 0);

  const room_data_handles data = room_data_handles::ref(new room_data);
  unsigned n = 0;
  std::optional<rf_address> wall;
  std::vector<rf_address> radiators;
  for (const auto& [address, kind_of] : thermostats) {
    // With several wall thermostats the first in map order is taken, and the others get no curve
    // here.
    if (kind_of == device_type::wall_thermostat && !wall) wall = address;
    if (is_radiator_kind(kind_of)) radiators.push_back(address);
  }

  const gtk_oscilloscope scope = detail::new_curves(scaler);
  data->oscilloscope = scope;
  gtk_widget_set_hexpand(scope->get_gtk_widget(), TRUE);
  gtk_widget_set_vexpand(scope->get_gtk_widget(), TRUE);
  // Tall enough for a curve and a scale to read however many rooms there are: the rows
  // scroll.
  gtk_widget_set_size_request(scope->get_gtk_widget(), -1, room_height);
  gtk_grid_insert_row(rows, 1);
  gtk_grid_attach(rows, scope->get_gtk_widget(), 0, 1, 1, 1);
  slots.insert_or_assign(room_key{cube, room}, data);

  // The room has a single valve channel, which all its radiators share. It is added without a
  // group, apart from the temperatures, so that the right axis can be tied to it alone.
  const channel_number valve = scope->add_channel(valve_color(), interpolation_mode::linear, false,
                                                  false, "", sweeper_type::lower, nullptr);
  scope->set_tooltip_annotation(valve, valve_annotation(radiators.size()));
  scope->set_values_tooltip_suffix(valve, "%");
  scope->set_group(amplifier_type::right, scope->get_group(valve));
  scope->set_values_axis(amplifier_type::right, true);
  scope->set_values_axis_width(amplifier_type::right, 42);
  scope->set_values_scale(amplifier_type::right, false);
  scope->set_values_grid(amplifier_type::right, false);
  scope->set_auto_scaling(amplifier_type::right, false);
  // The bounds leave 5 to spare on either side of 0 to 100 %, and the page size of 110 equals the
  // whole span from -5 to 105. Auto scaling is switched off above so that these bounds hold.
  gtk_adjustment_configure(scope->get_amplifier(amplifier_type::right), 50.0, -5.0, 105.0, 10.0,
                           50.0, 110.0);
  // A valve claimed by another room stays with it.
  for (const rf_address address : radiators) valves.try_emplace(address, valve_data{valve, data.ptr()});

  // One wall thermostat stands for the whole room: with it and two radiators there is one
  // temperature curve and one set temperature curve, while both radiators still feed the valve
  // channel. Without it each radiator gets its own pair of curves.
  const std::vector<rf_address> shown = wall ? std::vector<rf_address>{*wall} : radiators;
  // Zero means no group yet; the first add_temperature call replaces it, and later calls join that
  // group.
  osc::group_number group = 0;
  for (const rf_address address : shown) add_temperature(address, scope, legend, n, grid, group);
  gtk_widget_show_all(scope->get_gtk_widget());

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  data->title = gtk_label_new(std::string(name).c_str());  // the gateway's text: plain
  gtk_box_pack_start(GTK_BOX(header), data->title, TRUE, TRUE, 0);
  // add_label looks the device up in the maps that add_temperature fills, so the curves must have
  // been added first.
  for (const rf_address address : shown) add_label(address, header);
  gtk_box_pack_start(GTK_BOX(legend), header, TRUE, TRUE, 0);
  if (!radiators.empty()) {
    gtk_box_pack_start(GTK_BOX(legend), detail::swatch("  ", valve_color()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(legend), gtk_label_new(" %"), FALSE, FALSE, 0);
  }
  gtk_widget_show_all(legend);
}

void graphs_overview_record::remove(rf_address cube, room_id room) {
  const auto slot = slots.find(room_key{cube, room});
  if (slot == slots.end()) return;
  const gtk_oscilloscope scope = slot->second->oscilloscope;
  // Entries are matched by oscilloscope rather than by device address, so a device whose entry now
  // points to another room's curves keeps it.
  std::erase_if(temperatures, [&](const auto& e) { return e.second.oscilloscope == scope; });
  std::erase_if(schedules, [&](const auto& e) { return e.second.oscilloscope == scope; });
  // The valve entries point to the room's data, so they are dropped while the slot still holds it,
  // before the slot is erased below.
  std::erase_if(valves, [&](const auto& e) { return e.second.room->oscilloscope == scope; });
  GtkGrid* grid = GTK_GRID(room_rows);
  const gint k = pair_of(cube, room);
  if (k >= 0) {
    // The same index is removed twice because the lower row moves up: for k = 1 the legend leaves
    // row 2, the curves slide from row 3 to row 2 and go next.
    gtk_grid_remove_row(grid, 2 * k);
    gtk_grid_remove_row(grid, 2 * k);
  }
  slots.erase(slot);
  // With the last room the time axis and the controls go too. The pointers into them are cleared
  // because their widgets are destroyed, and the next add builds new ones.
  if (slots.empty()) {
    gtk::missed::erase(GTK_CONTAINER(grid));
    if (shared_rows != nullptr) gtk_widget_destroy(shared_rows);
    shared_rows = nullptr;
    scaler = nullptr;
    sweeper = nullptr;
    check = nullptr;
    period = nullptr;
  }
}

// The place of a room is not stored anywhere but read from the grid, by looking for its curve
// widget in the odd rows; -1 means that the room has no rows.
gint graphs_overview_record::pair_of(rf_address cube, room_id room) const {
  const auto slot = slots.find(room_key{cube, room});
  if (slot == slots.end()) return -1;
  GtkGrid* grid = GTK_GRID(room_rows);
  GtkWidget* scope = slot->second->oscilloscope->get_gtk_widget();
  const auto rooms = static_cast<gint>(slots.size());
  for (gint k = 0; k < rooms; ++k) {
    if (gtk_grid_get_child_at(grid, 0, 2 * k + 1) == scope) return k;
  }
  return -1;
}

void graphs_overview_record::move(rf_address cube, room_id room, gint pair) {
  const gint k = pair_of(cube, room);
  if (k < 0) return;
  // The upper bound cannot be negative, as a room found by pair_of means at least one slot.
  const gint target = std::clamp(pair, 0, static_cast<gint>(slots.size()) - 1);
  if (k == target) return;
  GtkGrid* grid = GTK_GRID(room_rows);
  GtkWidget* legend = gtk_grid_get_child_at(grid, 0, 2 * k);
  GtkWidget* scope = gtk_grid_get_child_at(grid, 0, 2 * k + 1);
  // Removing a row drops the grid's reference to its widgets; without these extra ones the legend
  // and the curves would be destroyed before they are attached again.
  g_object_ref(legend);
  g_object_ref(scope);
  gtk_grid_remove_row(grid, 2 * k);
  gtk_grid_remove_row(grid, 2 * k);
  // The target counts places after the removal. Moving pair 0 to 2 among three rooms leaves the
  // others in rows 0 to 3, and the pair goes into rows 4 and 5.
  const gint row = 2 * target;
  gtk_grid_insert_row(grid, row);
  gtk_grid_insert_row(grid, row);
  gtk_grid_attach(grid, legend, 0, row, 1, 1);
  gtk_grid_attach(grid, scope, 0, row + 1, 1, 1);
  // The grid holds its own references again after the attach, so the temporary ones can go.
  g_object_unref(legend);
  g_object_unref(scope);
}

// Called for the first room only; the scaler it leaves behind is the one that every room's curves
// scroll with.
void graphs_overview_record::add_shared_rows(bool grid) {
  shared_rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(get_widget()), shared_rows, FALSE, FALSE, 0);
  GtkWidget* time_row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_box_set_homogeneous(GTK_BOX(time_row), FALSE);
  gtk_widget_set_app_paintable(time_row, TRUE);
  gtk_box_pack_start(GTK_BOX(shared_rows), time_row, FALSE, FALSE, 0);
  scaler = detail::new_scaler();
  gtk_box_pack_end(GTK_BOX(time_row), detail::time_axis_box(scaler), FALSE, FALSE, 0);
  const detail::panel_controls controls = detail::new_panel(scaler, history, grid);
  sweeper = controls.panel;
  check = controls.check;
  period = controls.period;
  gtk_box_pack_start(GTK_BOX(shared_rows), detail::sideways(sweeper->get_widget()), FALSE, FALSE,
                     0);
  gtk_widget_show_all(shared_rows);
}

// All temperature devices of a room share one group, so that the left axis, and the scale
// operations through it, reach every temperature curve of the room.
void graphs_overview_record::add_temperature(rf_address device, gtk_oscilloscope scope,
                                             GtkWidget* legend, unsigned& n, bool grid,
                                             osc::group_number& group) {
  // n and group are the caller's variables and carry over from device to device, which gives each
  // its own colour index but one common group.
  const GdkColor color = room_color(n++);
  const channel_number temperature =
      group == 0 ? scope->add_channel(color, interpolation_mode::linear, false, false, "",
                                      sweeper_type::lower, nullptr)
                 : scope->add_channel(group, color, interpolation_mode::linear, false, false, "",
                                      sweeper_type::lower, nullptr);
  const bool first = group == 0;
  group = scope->get_group(temperature);
  gtk_box_pack_start(GTK_BOX(legend), detail::swatch("  ", color), FALSE, FALSE, 0);
  scope->set_group(amplifier_type::left, group);
  scope->set_tooltip_annotation(temperature, "Temperature ");
  scope->set_values_tooltip_suffix(temperature, "°C [" + elv::image(device) + "]");
  scope->set_values_axis(amplifier_type::left, true);
  scope->set_values_axis_width(amplifier_type::left, 42);
  detail::set_paper(scope, grid);
  // The left scale belongs to the group, so setting it once, with the first device, is enough for
  // the room.
  if (first) detail::apply_fixed_scale_setting(scope);
  // The latest room to show a device takes over its entry, unlike the valves, where the first room
  // keeps it.
  temperatures.insert_or_assign(device, graph_data{scope, temperature});

  const channel_number set_point =
      scope->add_channel(group, t_set_color(), interpolation_mode::linear, false, false, "",
                         sweeper_type::lower, nullptr);
  scope->set_tooltip_annotation(set_point, "Set temperature ");
  scope->set_values_tooltip_suffix(set_point,
                                   vmr_io::graph_add_offset.load() ? "°C - offset" : "°C");
  schedules.insert_or_assign(device, graph_data{scope, set_point});
  gtk_widget_show_all(scope->get_gtk_widget());
}

// The labels start empty, and their pointers are kept in the device's entries so that values can
// be written to them later. A device without an entry gets no label.
void graphs_overview_record::add_label(rf_address device, GtkWidget* header) {
  if (const auto entry = temperatures.find(device); entry != temperatures.end()) {
    GtkWidget* label = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(header), label, FALSE, FALSE, 0);
    entry->second.is_temperature = label;
  }
  if (const auto entry = schedules.find(device); entry != schedules.end()) {
    GtkWidget* label = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(header), label, FALSE, FALSE, 0);
    entry->second.set_temperature = label;
  }
}

}  // namespace vmr_graphs

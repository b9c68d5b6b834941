// A device's live reading: the cells of its row, the database page, the graphs' points.
#include "gtk/accessible_cells.hpp"
#include "image_xpm.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

gint mode_code(operating_mode mode) {
  switch (mode) {
    case operating_mode::automatic: return 1;
    case operating_mode::manual: return 2;
    case operating_mode::boost: return 3;
    case operating_mode::vacation: return 4;
  }
  return 0;
}

glib::object::ref_ptr<GdkPixbuf> link_picture(bool link_error, bool error) {
  glib::object::ref_ptr<GdkPixbuf> picture;
  if (link_error) {
    picture = error ? image_error_no_link_xpm::get_pixbuf() : image_no_link_xpm::get_pixbuf();
  } else {
    picture = error ? image_error_link_xpm::get_pixbuf() : image_link_xpm::get_pixbuf();
  }
  gtk::accessible_cells::set_picture_text(
      picture.get(), link_error ? (error ? "no link, error" : "no link")
                                : (error ? "link, error" : "link"));
  return picture;
}

// The double of a temperature cell back in tenths, within the temperature's range.
elv::centigrade to_centigrade(double value) {
  if (value <= -4.0) return elv::centigrade::from_tenths(elv::centigrade::first_tenths);
  if (value >= 135.0) return elv::centigrade::from_tenths(elv::centigrade::last_tenths);
  return elv::centigrade::from_tenths(static_cast<long>(value * 10.0));
}

double cell_double(GtkTreeStore* list, const GtkTreeIter& row, gint column) {
  gdouble value = 0.0;
  gtk_tree_model_get(GTK_TREE_MODEL(list), const_cast<GtkTreeIter*>(&row), column, &value, -1);
  return value;
}

// The valve's opening in whole percent, halves away from zero: 128/1024 is 13%.
std::string valve_text(elv::ratio position) { return std::to_string(elv::percent(position)) + "%"; }

}  // namespace

void rooms_list_record::update_data(rf_address, const elv::device_data& data,
                                    elv::centigrade offset) {
  try {
    const vmr_io::io_blocker guard;
    const auto now = std::chrono::system_clock::now();
    update_reports(data);
    if (logger != nullptr) logger->update_data(data, offset);
    const GtkTreeIter row = find(data.address);
    if (ping_state != 0) {
      if (pages != nullptr && gtk_notebook_get_current_page(pages) == 0) {
        gtk_widget_hide(ping_icons[ping_state]);
        ping_state = 0;
        gtk_widget_show(ping_icons[0]);
      } else {
        ping_state = 0;
      }
    }
    if (row.stamp == 0) {
      vmr_io::trace("Cannot find tree view row for " + elv::image(data.address),
                    vmr_trace::trace_type::error_text);
      return;
    }
    auto* cell = const_cast<GtkTreeIter*>(&row);
    const device_type kind = data.kind_of();
    switch (kind) {
      case device_type::shutter_contact: {
        const bool open = data.open();
        const auto picture =
            open ? image_window_xpm::get_pixbuf() : image_window_closed_xpm::get_pixbuf();
        gtk_tree_store_set(list, cell, icon_column, picture.get(), state_column,
                           open ? "open" : "closed", -1);
        break;
      }
      case device_type::radiator_thermostat:
      case device_type::radiator_thermostat_plus: {
        const elv::thermostat_data& thermostat = data.thermostat();
        const elv::radiator_data& radiator = data.radiator();
        gtk_tree_store_set(list, cell, state_column, "set", -1);
        gtk_tree_store_set(list, cell, mode_column, mode_code(data.mode), -1);
        set_text(list, row, valve_column, valve_text(radiator.valve_position));
        set_set(row, thermostat.set_temperature);
        if (history != nullptr) {
          history->feed_valve(data.address, radiator.valve_position, now);
          history->feed_set_point(data.address, thermostat.set_temperature, offset, now);
        }
        if (thermostat.temperature != elv::no_temperature) {
          set_is(row, thermostat.temperature);
          gtk_tree_store_set(list, cell, no_is_column, FALSE, -1);
          set_text(list, row, last_column, vmr_trace::image(radiator.received_at, true));
          if (history != nullptr) {
            history->feed_temperature(data.address, thermostat.temperature, radiator.received_at);
          }
        }
        break;
      }
      case device_type::wall_thermostat: {
        const elv::thermostat_data& thermostat = data.thermostat();
        gtk_tree_store_set(list, cell, mode_column, mode_code(data.mode), -1);
        set_is(row, thermostat.temperature);
        gtk_tree_store_set(list, cell, no_is_column, FALSE, -1);
        set_set(row, thermostat.set_temperature);
        set_text(list, row, last_column, vmr_trace::image(now, true));
        if (history != nullptr) {
          history->feed_temperature(data.address, thermostat.temperature, now);
          history->feed_set_point(data.address, thermostat.set_temperature,
                                  elv::centigrade::from_tenths(0), now);
        }
        break;
      }
      case device_type::cube:
      case device_type::eco_button:
      case device_type::unknown: break;
    }
    if (kind != device_type::cube && kind != device_type::unknown) {
      const auto battery = data.battery_low ? image_battery_low_xpm::get_pixbuf()
                                            : image_battery_high_xpm::get_pixbuf();
      gtk::accessible_cells::set_picture_text(battery.get(),
                                              data.battery_low ? "battery low" : "battery good");
      gtk_tree_store_set(list, cell, battery_column, battery.get(), -1);
      const auto link = link_picture(data.link_error, data.error);
      gtk_tree_store_set(list, cell, link_column, link.get(), -1);
    }
  } catch (...) {
    log_fault("Update_Data");
  }
}

void rooms_list_record::set_is(const GtkTreeIter& device, elv::centigrade temperature) {
  try {
    gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&device), is_column,
                       static_cast<gdouble>(temperature.tenths()) * 0.1, -1);
  } catch (...) {
    log_fault("Set_Is");
  }
}

void rooms_list_record::set_set(const GtkTreeIter& device, elv::centigrade temperature) {
  try {
    gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&device), set_column,
                       static_cast<gdouble>(temperature.tenths()) * 0.1, no_set_column, FALSE,
                       -1);
  } catch (...) {
    log_fault("Set_Set");
  }
}

elv::centigrade rooms_list_record::get_is(const GtkTreeIter& row) {
  try {
    return to_centigrade(cell_double(list, row, is_column));
  } catch (...) {
    log_fault("Get_Is");
    return elv::centigrade::from_tenths(180);
  }
}

elv::centigrade rooms_list_record::get_set(const GtkTreeIter& row) {
  try {
    return to_centigrade(cell_double(list, row, set_column));
  } catch (...) {
    log_fault("Get_Set");
    return elv::centigrade::from_tenths(180);
  }
}

}  // namespace vmr_rooms_list

// A device's live reading: the cells of its row, the database page, the graphs' points.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "gtk/accessible_cells.hpp"
#include "gtk/rows_in_sight.hpp"
#include "image_xpm.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

// Turns one device reading into changes of the rooms view and feeds the data page and the graphs.
// update_data passes the reading to the reports and the logger first, then finds the device's row,
// collects its cells in a row_cells and writes them in one go. Pictures come from a cache filled
// on first use, whose stable pointers let row_cells recognise an unchanged picture. The set_ and
// get_ methods at the end change or read single temperature cells, stored as degrees in a double,
// while the program counts in tenths.
gint mode_code(operating_mode mode) {
  switch (mode) {
    case operating_mode::automatic: return 1;
    case operating_mode::manual: return 2;
    case operating_mode::boost: return 3;
    case operating_mode::vacation: return 4;
  }
  return 0;
}

// The pictures of the reading cells, each made once with its text for screen readers and
// then shared by every row that shows it (a pixbuf is never changed once made): a reading of
// fifty devices would otherwise decode a hundred pixbufs, and the view asks for a row's mode
// picture each time it measures or draws the row. GTK thread only.
enum class reading_picture : std::uint8_t {
  automatic,
  manual,
  vacation,
  boost,
  window_open,
  window_closed,
  battery_low,
  battery_good,
  link,
  link_error,
  no_link,
  no_link_error,
  count
};

// Makes the picture and attaches its text for screen readers. The two window pictures get none:
// their row says "open" or "closed" in the state column anyway.
glib::object::ref_ptr<GdkPixbuf> make_picture(reading_picture which) {
  glib::object::ref_ptr<GdkPixbuf> picture;
  const char* text = nullptr;
  switch (which) {
    case reading_picture::automatic:
      picture = image_automatic_xpm::get_pixbuf();
      text = "automatic";
      break;
    case reading_picture::manual:
      picture = image_manual_xpm::get_pixbuf();
      text = "manual";
      break;
    case reading_picture::vacation:
      picture = image_vacation_xpm::get_pixbuf();
      text = "vacation";
      break;
    case reading_picture::boost:
      picture = image_boost_xpm::get_pixbuf();
      text = "boost";
      break;
    case reading_picture::window_open: picture = image_window_xpm::get_pixbuf(); break;
    case reading_picture::window_closed: picture = image_window_closed_xpm::get_pixbuf(); break;
    case reading_picture::battery_low:
      picture = image_battery_low_xpm::get_pixbuf();
      text = "battery low";
      break;
    case reading_picture::battery_good:
      picture = image_battery_high_xpm::get_pixbuf();
      text = "battery good";
      break;
    case reading_picture::link:
      picture = image_link_xpm::get_pixbuf();
      text = "link";
      break;
    case reading_picture::link_error:
      picture = image_error_link_xpm::get_pixbuf();
      text = "link, error";
      break;
    case reading_picture::no_link:
      picture = image_no_link_xpm::get_pixbuf();
      text = "no link";
      break;
    case reading_picture::no_link_error:
      picture = image_error_no_link_xpm::get_pixbuf();
      text = "no link, error";
      break;
    // Not a picture but the size of the cache. picture_of never gets this far with it, since the
    // checked array access throws first.
    case reading_picture::count: break;
  }
  if (text != nullptr) gtk::accessible_cells::set_picture_text(picture.get(), text);
  return picture;
}

// Returns a borrowed pointer: the static array keeps a reference, so callers do not unref it. The
// same `which` gives the same pointer each time, which the comparison in holds relies on.
GdkPixbuf* picture_of(reading_picture which) {
  static std::array<glib::object::ref_ptr<GdkPixbuf>,
                    static_cast<std::size_t>(reading_picture::count)>
      made;
  glib::object::ref_ptr<GdkPixbuf>& picture = made.at(static_cast<std::size_t>(which));
  // If making the picture throws, the slot stays empty and the next call tries again.
  if (!picture) picture = make_picture(which);
  return picture.get();
}

// `link_error` chooses between link and no link, `error` the variant with the error mark: false
// and true give "link, error", true and false give "no link".
GdkPixbuf* link_picture(bool link_error, bool error) {
  if (link_error) {
    return picture_of(error ? reading_picture::no_link_error : reading_picture::no_link);
  }
  return picture_of(error ? reading_picture::link_error : reading_picture::link);
}

}  // namespace

// Null for a value outside the four modes, just as mode_code gives 0 for it.
GdkPixbuf* mode_picture(operating_mode mode) {
  switch (mode) {
    case operating_mode::automatic: return picture_of(reading_picture::automatic);
    case operating_mode::manual: return picture_of(reading_picture::manual);
    case operating_mode::vacation: return picture_of(reading_picture::vacation);
    case operating_mode::boost: return picture_of(reading_picture::boost);
  }
  return nullptr;
}

namespace {

// The double of a temperature cell back in tenths, within the temperature's range.
elv::centigrade to_centigrade(double value) {
  // The limits are tested before the conversion, because casting a double that does not fit into a
  // long is undefined.
  if (value <= -4.0) return elv::centigrade::from_tenths(elv::centigrade::first_tenths);
  if (value >= 135.0) return elv::centigrade::from_tenths(elv::centigrade::last_tenths);
  // The cast cuts off whatever is finer than a tenth: 21.5 gives 215, and so does 21.57.
  return elv::centigrade::from_tenths(static_cast<long>(value * 10.0));
}

double cell_double(GtkTreeStore* list, const GtkTreeIter& row, gint column) {
  gdouble value = 0.0;
  // GTK wants a non-const iterator though it only reads it. The column must be of type double, as
  // the value is written straight through the pointer.
  gtk_tree_model_get(GTK_TREE_MODEL(list), const_cast<GtkTreeIter*>(&row), column, &value, -1);
  return value;
}

// The valve's opening in whole percent, halves away from zero: 128/1024 is 13%.
std::string valve_text(elv::ratio position) { return std::to_string(elv::percent(position)) + "%"; }

// Whether the cell holds `value` already (of its column's type).
bool holds(GtkTreeStore* list, const GtkTreeIter& row, gint column, const GValue* value) {
  GValue current = G_VALUE_INIT;
  // Initialises `current` to the column's type and puts a copy or reference in it, which the unset
  // below has to release.
  gtk_tree_model_get_value(GTK_TREE_MODEL(list), const_cast<GtkTreeIter*>(&row), column, &current);
  bool same = false;
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value))) {
    case G_TYPE_STRING:
      // g_strcmp0 accepts null on either side, so a cell without text compares properly.
      same = g_strcmp0(g_value_get_string(&current), g_value_get_string(value)) == 0;
      break;
    case G_TYPE_INT: same = g_value_get_int(&current) == g_value_get_int(value); break;
    case G_TYPE_BOOLEAN: same = g_value_get_boolean(&current) == g_value_get_boolean(value); break;
    // Exact comparison is enough: equal tenths go through the same multiplication and give the
    // same double.
    case G_TYPE_DOUBLE: same = g_value_get_double(&current) == g_value_get_double(value); break;
    // Pictures are compared by pointer, not by content. A freshly decoded pixbuf would count as a
    // change at each reading; those from picture_of do not.
    case G_TYPE_OBJECT: same = g_value_get_object(&current) == g_value_get_object(value); break;
    // A type not handled here counts as different, so such a cell would be written each time.
    default: break;
  }
  g_value_unset(&current);
  return same;
}

// The cells that one reading writes into its row, set together: views and screen readers
// see the row change once, not once per cell, and not at all when every cell holds its value
// already (a changed row is measured and drawn again: each poll re-measured every row of the
// tree); the view learns of a row out of its sight once the row comes into sight. Each value
// takes its column's type.
class row_cells {
public:
  row_cells(GtkTreeStore* list, GtkTreeView* view) : list_(list), view_(view) {}
  row_cells(const row_cells&) = delete;
  row_cells& operator=(const row_cells&) = delete;
  ~row_cells() {
    // Only the first count_ values have been initialised; the rest are still zeroed and must not
    // be unset.
    for (std::size_t index = 0; index < count_; ++index) g_value_unset(&values_[index]);
  }
  void text(gint column, const char* value) { g_value_set_string(next(column), value); }
  void number(gint column, gint value) { g_value_set_int(next(column), value); }
  void flag(gint column, bool value) { g_value_set_boolean(next(column), value ? TRUE : FALSE); }
  void degrees(gint column, elv::centigrade value) {
    g_value_set_double(next(column), static_cast<gdouble>(value.tenths()) * 0.1);
  }
  void picture(gint column, GdkPixbuf* value) { g_value_set_object(next(column), value); }
  void write(const GtkTreeIter& row) {
    // The changed cells to the front, in their order.
    std::size_t changed = 0;
    // Example with four cells of which the first and third are unchanged: the second is swapped
    // into slot 0 and the fourth into slot 1, so `changed` ends at 2. Swapping, rather than
    // overwriting, keeps every initialised value in the array, and the destructor unsets each
    // exactly once. Only slots already examined are displaced.
    for (std::size_t index = 0; index < count_; ++index) {
      if (holds(list_, row, columns_[index], &values_[index])) continue;
      if (changed != index) {
        std::swap(columns_[changed], columns_[index]);
        std::swap(values_[changed], values_[index]);
      }
      ++changed;
    }
    // Nothing differs, so the view is not told of any change.
    if (changed == 0) return;
    gtk::rows_in_sight::set_values(view_, list_, const_cast<GtkTreeIter*>(&row),
                                   columns_.data(), values_.data(), static_cast<gint>(changed));
  }

private:
  // Hands out the next free slot, initialised to the column's own type; the setter called on it
  // must match that type. The count goes up only after the initialisation, so the destructor sees
  // no raw slot.
  GValue* next(gint column) {
    // There is room for one cell per column of the store. Setting a column twice uses two slots.
    if (count_ == values_.size()) throw std::length_error("Too many cells of one reading");
    GValue* value = &values_[count_];
    g_value_init(value, gtk_tree_model_get_column_type(GTK_TREE_MODEL(list_), column));
    columns_[count_++] = column;
    return value;
  }
  GtkTreeStore* list_;
  GtkTreeView* view_;
  std::array<gint, column_count> columns_{};
  std::array<GValue, column_count> values_{};
  std::size_t count_ = 0;
};

}  // namespace

void rooms_list_record::update_data(rf_address cube, const elv::device_data& data,
                                    elv::centigrade offset) {
  try {
    const vmr_io::io_blocker guard;
    const auto now = std::chrono::system_clock::now();
    // Reports and logger come before the row lookup, so a reading of a device without a row still
    // reaches them.
    update_reports(data);
    if (logger != nullptr) logger->update_data(data, offset);
    const GtkTreeIter row = find(cube, data.address);
    // A reading that arrives while ping_state is set ends that state: through show_ping when the
    // first page is in front, otherwise by clearing the number alone. This too happens whether or
    // not the row exists.
    if (ping_state != 0) {
      if (pages != nullptr && gtk_notebook_get_current_page(pages) == 0) {
        show_ping(0);
      } else {
        ping_state = 0;
      }
    }
    if (row.stamp == 0) {
      vmr_io::trace("Cannot find tree view row for " + elv::image(data.address),
                    vmr_trace::trace_type::error_text);
      return;
    }
    // Collects cells only; the row stays untouched until the write at the end. An exception before
    // that leaves the row with its old contents.
    row_cells cells(list, view);
    const device_type kind = data.kind_of();
    switch (kind) {
      case device_type::shutter_contact: {
        const bool open = data.open();
        cells.picture(icon_column, picture_of(open ? reading_picture::window_open
                                                   : reading_picture::window_closed));
        cells.text(state_column, open ? "open" : "closed");
        break;
      }
      case device_type::radiator_thermostat:
      case device_type::radiator_thermostat_plus: {
        const elv::thermostat_data& thermostat = data.thermostat();
        const elv::radiator_data& radiator = data.radiator();
        cells.text(state_column, "set");
        cells.number(mode_column, mode_code(data.mode));
        const std::string valve = valve_text(radiator.valve_position);
        cells.text(valve_column, valve.c_str());
        cells.degrees(set_column, thermostat.set_temperature);
        // The flag goes along with the temperature, so a row that was marked as having no set
        // temperature loses the mark in the same change.
        cells.flag(no_set_column, false);
        if (history != nullptr) {
          history->feed_valve(data.address, radiator.valve_position, now);
          history->feed_set_point(data.address, thermostat.set_temperature, offset, now);
        }
        // A radiator thermostat may report without a measured temperature. The old temperature and
        // its time then stay in the row, and the graph gets no point, while mode, valve and set
        // temperature are still updated.
        if (thermostat.temperature != elv::no_temperature) {
          cells.degrees(is_column, thermostat.temperature);
          cells.flag(no_is_column, false);
          // The time is that of the temperature's arrival, which may be earlier than this reading;
          // the graph point below uses the same time. Valve and set point are stamped with `now`.
          const std::string last = vmr_trace::image(radiator.received_at, true);
          cells.text(last_column, last.c_str());
          if (history != nullptr) {
            history->feed_temperature(data.address, thermostat.temperature, radiator.received_at);
          }
        }
        break;
      }
      case device_type::wall_thermostat: {
        const elv::thermostat_data& thermostat = data.thermostat();
        cells.number(mode_column, mode_code(data.mode));
        cells.degrees(is_column, thermostat.temperature);
        cells.flag(no_is_column, false);
        cells.degrees(set_column, thermostat.set_temperature);
        cells.flag(no_set_column, false);
        const std::string last = vmr_trace::image(now, true);
        cells.text(last_column, last.c_str());
        if (history != nullptr) {
          // Unlike the radiator case, the temperature is taken without a test and stamped with
          // `now`, and the set point is fed with an offset of zero.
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
    // An eco button gets these two cells only, since its case above adds none. Gateways and
    // unknown devices get no cells, so the write then does nothing.
    if (kind != device_type::cube && kind != device_type::unknown) {
      cells.picture(battery_column, picture_of(data.battery_low ? reading_picture::battery_low
                                                                : reading_picture::battery_good));
      cells.picture(link_column, link_picture(data.link_error, data.error));
    }
    cells.write(row);
  } catch (...) {
    log_fault("Update_Data");
  }
}

void rooms_list_record::set_is(const GtkTreeIter& device, elv::centigrade temperature) {
  try {
    // Writes the cell directly, with the same tenths-to-degrees multiplication as row_cells: 215
    // is stored as 21.5.
    gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&device), is_column,
                       static_cast<gdouble>(temperature.tenths()) * 0.1, -1);
  } catch (...) {
    log_fault("Set_Is");
  }
}

void rooms_list_record::set_set(const GtkTreeIter& device, elv::centigrade temperature) {
  try {
    // Temperature and flag are set in one call, so the store reports one change of the row, not
    // two.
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
    // The fallback after a failure is 18.0 degrees, so callers get a usable temperature and need
    // no error path. get_set does the same.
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

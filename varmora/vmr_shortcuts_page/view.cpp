// The page's widgets and the handlers through which the user edits the shortcuts.
//
// Mode choices are taken on thermostat rows only: a gateway or room row stands for device 0
// of its gateway, which the mode request reads as every thermostat of that gateway, so a
// choice there would switch them all. The number cells decide their edit mode in their own
// data functions, so an edit never starts on a cell that should be inert.
#include <cmath>

#include "gtk/recent_manager_keys.hpp"
#include "textora/errors.hpp"
#include "textora/integers/superscript.hpp"
#include "vmr_shortcuts_page.hpp"

namespace vmr_shortcuts_page {

namespace keys = gtk::recent_manager_keys;

// Defined in model.cpp around its file-local set_label. The signature has to match there, since no
// shared declaration is used here.
void label_button(GtkWidget* button, const char* text);

namespace {

// Call it only inside a catch block, as it describes the exception being handled. Handlers run
// from GTK's C code end in it, so that no exception travels through C frames.
void log_fault(std::string_view name) {
  g_log(vmr_trace::log_domain, G_LOG_LEVEL_CRITICAL, "%s",
        ("Fault: " + glib::object::current_exception_information() + where(name)).c_str());
}

// The key holds the shortcut's number alone, unlike get_prefix, which adds a device address: a
// name belongs to the button, an action to a thermostat.
std::string button_key(int no) { return "Shortcut_Button_Name#" + std::to_string(no); }

// The three modes for which store_shortcut writes a temperature. A new mode with a set point has
// to be added here too, or its temperature cell stays inert.
bool has_temperature(shortcut_mode mode) {
  return mode == shortcut_mode::automatic_with_temperature_shortcut ||
         mode == shortcut_mode::manual_shortcut || mode == shortcut_mode::vacation_shortcut;
}

// Loads a row on its first display. The mode text in the store doubles as the mark: while it is
// null or empty, load_row fetches the stored action and writes the mode's name, so later draws
// find the row loaded.
void combo_cell_data(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter* row,
                     gpointer data) {
  auto* page = static_cast<vmr_shortcuts>(data);
  try {
    const int no = page->combo_to_no(cell);
    if (no == 0 || row == nullptr) return;
    const bool thermostat = page->is_thermostat(*row);
    // One renderer draws all the rows, so the property is set both ways each time; otherwise a
    // gateway row would keep the TRUE left by the thermostat drawn before it.
    g_object_set(cell, "editable", thermostat ? TRUE : FALSE, nullptr);
    if (thermostat) {
      gchar* text = nullptr;
      gtk_tree_model_get(page->store->model(), row, store_column(no, mode_name), &text, -1);
      const bool loaded = text != nullptr && *text != '\0';
      g_free(text);
      if (!loaded) {
        page->load_row(*row, no);
        page->update_button(no);
        // GTK copies the "text" attribute into the renderer before it calls this function, so a
        // mode loaded just now has to be handed over directly, or this draw would show the old
        // empty text.
        g_object_set(cell, "text", vmr_io::to_string(page->get_mode(*row, no)).c_str(), nullptr);
      }
    }
    page->set_edit_modes(*row, no);
  } catch (...) {
    log_fault("Combo_Cell_Data");
  }
}

// The number cells' own data functions: only the edit mode.
void number_cell_data(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter* row,
                      gpointer data) {
  auto* page = static_cast<vmr_shortcuts>(data);
  try {
    // Both number columns share this function: the renderer is looked up among the temperatures
    // first, then among the durations. 0 from both lookups means it is not one of the page's
    // cells.
    int no = page->temperature_to_no(cell);
    if (no == 0) no = page->timeout_to_no(cell);
    if (no == 0 || row == nullptr) return;
    page->set_edit_modes(*row, no);
  } catch (...) {
    log_fault("Number_Cell_Data");
  }
}

// The forwarders from here to on_entry_changed need no try block, because the members they call
// catch and log their own exceptions.
void on_changed(GtkCellRendererCombo* cell, gchar* path, GtkTreeIter* picked, gpointer data) {
  static_cast<vmr_shortcuts>(data)->on_changed(GTK_CELL_RENDERER(cell), path, picked);
}

void on_commit_temperature(GtkCellRenderer* cell, gpointer data) {
  static_cast<vmr_shortcuts>(data)->commit_temperature(cell);
}

void on_commit_timeout(GtkCellRenderer* cell, gpointer data) {
  static_cast<vmr_shortcuts>(data)->commit_timeout(cell);
}

void on_entry_changed(GtkEditable* entry, gpointer data) {
  static_cast<vmr_shortcuts>(data)->on_entry_changed(GTK_WIDGET(entry));
}

// Marks the number cells of a new row as empty, since a fresh store cell holds FALSE and 0.0 and
// would show a zero. The mode text is left alone, so combo_cell_data still sees the row as not
// loaded.
void on_row_inserted(GtkTreeModel* model, GtkTreePath* path, GtkTreeIter*, gpointer data) {
  auto* page = static_cast<vmr_shortcuts>(data);
  try {
    GtkTreeIter row;
    if (gtk_tree_model_get_iter(model, &row, path)) {
      for (int no = 1; no <= page->shorcut_count; ++no) {
        page->store->set_extension(row, extension(no, temperature_empty), true);
        page->store->set_extension(row, extension(no, duration_empty), true);
      }
    }
    // A row inserted below a collapsed parent would stay hidden.
    gtk_tree_view_expand_all(page->view);
  } catch (...) {
    log_fault("On_Row_Inserted");
  }
}

GtkTreeViewColumn* text_column(const char* title, int column) {
  GtkTreeViewColumn* result = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(result, title);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(result, text, FALSE);
  gtk_tree_view_column_add_attribute(result, text, "text", column);
  return result;
}

}  // namespace

// Fills one row's cells and the matching entry of the shortcuts map from the settings. The row
// must be a thermostat, which combo_cell_data checks before the call. It reads the same keys as
// device_added, so both arrive at the same action.
void vmr_shortcuts_record::load_row(const GtkTreeIter& row, int no) {
  const GtkTreeIter reference = store->from_extension(row);
  const std::string prefix = get_prefix(no, rooms->get_address(reference));
  // The map key is the pair of gateway and thermostat, while the settings prefix above uses the
  // thermostat's address only.
  const shortcut_target key = get_key(row);
  shortcut_action action;
  action.mode = vmr_io::from_string(keys::restore(prefix + "mode", ""));
  // Writing the name is also what marks the row as loaded.
  store->set_extension(row, extension(no, mode_name), vmr_io::to_string(action.mode));
  switch (action.mode) {
    case shortcut_mode::unchanged_shortcut:
      store->set_extension(row, extension(no, temperature_empty), true);
      store->set_extension(row, extension(no, duration_empty), true);
      // Leaves without a map entry: update_button hides a button whose map is empty, so an
      // unchanged action must not be put there.
      return;
    case shortcut_mode::automatic_with_temperature_shortcut:
    case shortcut_mode::manual_shortcut: {
      // Already held in range: a missing or unreadable text gives 19.0 degrees, and a stored
      // "70.5" is read as 705 tenths and cut to 635, that is 63.5 degrees.
      const centigrade t = restore_temperature(prefix);
      store->set(row, extension(no, temperature_value), t.degrees());
      store->set_extension(row, extension(no, temperature_empty), false);
      // An action has a temperature field for each of these modes, and execute reads only the one
      // that belongs to the mode.
      if (action.mode == shortcut_mode::manual_shortcut) {
        action.manual_temperature = t;
      } else {
        action.automatic_temperature = t;
      }
      break;
    }
    case shortcut_mode::vacation_shortcut:
      action.vacation_temperature = restore_temperature(prefix);
      action.vacation_time = restore_duration(prefix);
      store->set(row, extension(no, temperature_value), action.vacation_temperature.degrees());
      store->set(row, extension(no, duration_value), to_hours(action.vacation_time));
      store->set_extension(row, extension(no, temperature_empty), false);
      store->set_extension(row, extension(no, duration_empty), false);
      break;
    default:
      store->set_extension(row, extension(no, temperature_empty), true);
      store->set_extension(row, extension(no, duration_empty), true);
      break;
  }
  shortcuts[no][key] = action;
}

// Sets the shared renderers up for one row, so it has to run again for each row drawn. The mode
// comes from the store's text, not from the map; rows other than thermostats count as unchanged,
// which makes both cells inert.
void vmr_shortcuts_record::set_edit_modes(const GtkTreeIter& row, int no) {
  const shortcut_mode mode =
      is_thermostat(row) ? get_mode(row, no) : shortcut_mode::unchanged_shortcut;
  temperature[no]->set_mode(has_temperature(mode) ? GTK_CELL_RENDERER_MODE_EDITABLE
                                                  : GTK_CELL_RENDERER_MODE_INERT);
  timeout[no]->set_mode(mode == shortcut_mode::vacation_shortcut ? GTK_CELL_RENDERER_MODE_EDITABLE
                                                                 : GTK_CELL_RENDERER_MODE_INERT);
}

// Takes a mode picked in the combo: the row's cells and the map change first, then the button, the
// mode text and the redraw, and the settings are written last. The path addresses the page's
// store, while picked is a row of the modes list.
void vmr_shortcuts_record::on_changed(GtkCellRenderer* cell, const char* path,
                                      GtkTreeIter* picked) {
  try {
    if (picked == nullptr || path == nullptr) return;
    const int no = combo_to_no(cell);
    GtkTreeIter row;
    if (no == 0 || !gtk_tree_model_get_iter_from_string(store->model(), &row, path)) return;
    if (!is_thermostat(row)) return;
    const shortcut_target key = get_key(row);
    gint position = 0;
    // Column 1 holds the mode's position, put there by initialize, so the choice does not depend
    // on the shown text. The range is checked before the cast to the enumeration.
    gtk_tree_model_get(GTK_TREE_MODEL(modes), picked, 1, &position, -1);
    if (position < 0 || position > static_cast<gint>(shortcut_mode::airing_shortcut)) return;
    shortcut_action action;
    action.mode = static_cast<shortcut_mode>(position);
    vmr_io::shortcut_maps& map = shortcuts[no];
    const auto blank = [&](int j, bool empty) { store->set_extension(row, extension(no, j), empty); };
    // The value column survives mode changes, as only the empty flag is switched: 21.5 set for
    // manual is offered again for vacation. A cell never filled holds 0.0, so a result of 0 tenths
    // is taken as no temperature yet and becomes default_t.
    centigrade t = to_set_point(store->get(row, extension(no, temperature_value), first_t, last_t));
    if (t.tenths() == 0) t = centigrade(default_t);
    switch (action.mode) {
      case shortcut_mode::unchanged_shortcut:
        blank(temperature_empty, true);
        blank(duration_empty, true);
        // Without its entry the thermostat is left out of the run, and when the last entry goes,
        // update_button hides the button.
        map.erase(key);
        break;
      case shortcut_mode::automatic_with_temperature_shortcut:
      case shortcut_mode::manual_shortcut:
        blank(temperature_empty, false);
        blank(duration_empty, true);
        store->set(row, extension(no, temperature_value), t.degrees());
        if (action.mode == shortcut_mode::manual_shortcut) {
          action.manual_temperature = t;
        } else {
          action.automatic_temperature = t;
        }
        map[key] = action;
        break;
      case shortcut_mode::vacation_shortcut: {
        // A duration never set reads as 0.0 and is held within first_time and last_time;
        // default_time is not used on this path.
        const double hours = store->get(row, extension(no, duration_value), first_time, last_time);
        action.vacation_temperature = t;
        action.vacation_time = to_duration(hours);
        blank(temperature_empty, false);
        blank(duration_empty, false);
        store->set(row, extension(no, temperature_value), t.degrees());
        // Written back from the rounded duration, so the cell shows the same length that the map
        // and the settings keep.
        store->set(row, extension(no, duration_value), to_hours(action.vacation_time));
        map[key] = action;
        break;
      }
      // Modes without numbers of their own. The cells are only flagged empty, and their old values
      // wait for a later change of mode.
      default:
        blank(temperature_empty, true);
        blank(duration_empty, true);
        map[key] = action;
        break;
    }
    update_button(no);
    // The mode text has to be in place before touch announces the row, because the redraw takes
    // the edit modes from it.
    store->set_extension(row, extension(no, mode_name), vmr_io::to_string(action.mode));
    store->touch(row);
    store_shortcut(no, key, action);
  } catch (...) {
    log_fault("On_Changed");
  }
}

// Takes a finished edit of a temperature cell, whose renderer supplies both the row's path and the
// new value. The row's mode decides which field of the action receives it.
void vmr_shortcuts_record::commit_temperature(GtkCellRenderer* cell) {
  try {
    const int no = temperature_to_no(cell);
    if (no == 0) return;
    GtkTreeIter row;
    const std::string path = temperature[no]->get_path();
    if (!gtk_tree_model_get_iter_from_string(store->model(), &row, path.c_str())) return;
    double t = temperature[no]->get_value();
    // NaN needs its own test: std::min(last_t, t) returns last_t when the comparison fails, so NaN
    // would otherwise end as the highest temperature.
    t = std::isnan(t) ? first_t : std::max(first_t, std::min(last_t, t));
    const shortcut_target key = get_key(row);
    const shortcut_mode mode = get_mode(row, no);
    vmr_io::shortcut_maps& map = shortcuts[no];
    shortcut_action entry;
    switch (mode) {
      case shortcut_mode::manual_shortcut:
        entry.mode = mode;
        entry.manual_temperature = to_set_point(t);
        break;
      case shortcut_mode::automatic_with_temperature_shortcut:
        entry.mode = mode;
        entry.automatic_temperature = to_set_point(t);
        break;
      case shortcut_mode::vacation_shortcut: {
        // A vacation has two numbers edited in two cells, so the held action is copied to keep its
        // duration. Only when the map has no vacation for this key does default_time stand in.
        const auto held = map.find(key);
        if (held != map.end() && held->second.mode == shortcut_mode::vacation_shortcut) {
          entry = held->second;
        } else {
          entry.mode = mode;
          entry.vacation_time = to_duration(default_time);
        }
        entry.vacation_temperature = to_set_point(t);
        break;
      }
      default:
        // The mode has no temperature, so the edit is dropped before the map, the store or the
        // settings change.
        return;
    }
    map[key] = entry;
    update_button(no);
    store->set(row, extension(no, temperature_value), t);
    store->touch(row);
    store_shortcut(no, key, entry);
  } catch (...) {
    log_fault("Commit_Temperature");
  }
}

// The counterpart of commit_temperature for the hours cell: here the held temperature is kept and
// the duration replaced, with default_t when the map has no vacation for the key.
void vmr_shortcuts_record::commit_timeout(GtkCellRenderer* cell) {
  try {
    const int no = timeout_to_no(cell);
    if (no == 0) return;
    GtkTreeIter row;
    const std::string path = timeout[no]->get_path();
    if (!gtk_tree_model_get_iter_from_string(store->model(), &row, path.c_str())) return;
    double hours = timeout[no]->get_value();
    hours = std::isnan(hours) ? first_time : std::max(first_time, std::min(last_time, hours));
    // Only a vacation has a duration; in other modes the edit is dropped with nothing changed.
    if (get_mode(row, no) != shortcut_mode::vacation_shortcut) return;
    const shortcut_target key = get_key(row);
    vmr_io::shortcut_maps& map = shortcuts[no];
    shortcut_action entry;
    const auto held = map.find(key);
    if (held != map.end() && held->second.mode == shortcut_mode::vacation_shortcut) {
      entry = held->second;
    } else {
      entry.mode = shortcut_mode::vacation_shortcut;
      entry.vacation_temperature = centigrade(default_t);
    }
    entry.vacation_time = to_duration(hours);
    map[key] = entry;
    update_button(no);
    store->set(row, extension(no, duration_value), hours);
    store->touch(row);
    store_shortcut(no, key, entry);
  } catch (...) {
    log_fault("Commit_Timeout");
  }
}

// Runs on each change of the text, so the name is stored while it is typed.
void vmr_shortcuts_record::on_entry_changed(GtkWidget* entry) {
  try {
    const int no = entry_to_no(entry);
    if (no == 0) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    keys::store(button_key(no), text);
    // The button is null until add_button registers it; add_button then takes the label from the
    // entry, so a name typed earlier is not lost.
    if (button[no] != nullptr) label_button(button[no], text);
  } catch (...) {
    log_fault("On_Entry_Changed");
  }
}

void vmr_shortcuts_record::initialize(vmr_rooms_list::rooms_list rooms_view) {
  rooms = rooms_view;
  // Bound before anything else is built, because gtk_shortcuts_new looks at this object to decide
  // how a half-built page is freed.
  set_object(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 6)));
  GtkBox* box = GTK_BOX(get_object());
  gtk_container_set_border_width(GTK_CONTAINER(box), 5);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_box_pack_start(box, scrolled, TRUE, TRUE, 0);

  store = shortcut_store_record::gtk_new(GTK_TREE_MODEL(rooms->get_list()), shorcut_count);
  view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(store->model()));
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_MULTIPLE);
  gtk_tree_view_set_activate_on_single_click(view, FALSE);
  // The view holds its own reference to the model, so the one from creation is dropped here. From
  // then on the store pointer is valid only as long as the view keeps the model.
  store->unref();
  gtk_container_add(GTK_CONTAINER(scrolled), GTK_WIDGET(view));

  modes = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_INT);
  // Relies on airing_shortcut being the last mode: one added behind it would be neither listed
  // here nor accepted by on_changed.
  for (int position = 0; position <= static_cast<int>(shortcut_mode::airing_shortcut); ++position) {
    GtkTreeIter item;
    gtk_list_store_append(modes, &item);
    gtk_list_store_set(modes, &item, 0,
                       vmr_io::to_string(static_cast<shortcut_mode>(position)).c_str(), 1, position,
                       -1);
  }

  {
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(column, "Name");
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    // The rooms list's column numbers are valid in the page's store as well; the columns added per
    // shortcut are addressed through store_column.
    gtk_tree_view_column_add_attribute(column, icon, "pixbuf", vmr_rooms_list::icon_column);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, text, TRUE);
    gtk_tree_view_column_add_attribute(column, text, "text", vmr_rooms_list::name_column);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(view, column);
  }
  gtk_tree_view_append_column(view, text_column("Address", vmr_rooms_list::address_column));
  gtk_tree_view_append_column(view, text_column("Serial No", vmr_rooms_list::serial_column));

  for (int no = 1; no <= shorcut_count; ++no) {
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(column, ("Button #" + std::to_string(no)).c_str());
    GtkCellRenderer* mode = gtk_cell_renderer_combo_new();
    // Recorded so that combo_to_no can turn the renderer given to a callback back into the
    // shortcut's number.
    combo[no] = mode;
    g_object_set(mode, "model", modes, "text-column", 0, "has-entry", FALSE, "editable", TRUE,
                 "xalign", 0.5F, nullptr);
    gtk_tree_view_column_pack_start(column, mode, FALSE);
    gtk_tree_view_column_add_attribute(column, mode, "text", store_column(no, mode_name));
    // The namespace is spelled out because inside this class the plain name finds the member
    // on_changed, not the handler.
    g_signal_connect_after(mode, "changed", G_CALLBACK(vmr_shortcuts_page::on_changed), this);
    gtk_tree_view_column_set_cell_data_func(column, mode, combo_cell_data, this, nullptr);
    gtk_tree_view_append_column(view, column);

    // Builds the temperature or the hours column. The cells parameter is the vector that keeps the
    // renderer's record, which the lookups by renderer and the commit handlers rely on.
    const auto number = [&](const char* title, int empty, int value, auto& cells,
                            void (*handler)(GtkCellRenderer*, gpointer)) {
      GtkTreeViewColumn* numbers = gtk_tree_view_column_new();
      gtk_tree_view_column_set_title(numbers, title);
      cells[no] = gtk::cell_renderer_fixed::gtk_cell_renderer_fixed_record::gtk_new(1);
      GtkCellRenderer* cell = cells[no]->get_renderer();
      gtk_tree_view_column_pack_start(numbers, cell, FALSE);
      gtk_tree_view_column_add_attribute(numbers, cell, "empty", store_column(no, empty));
      gtk_tree_view_column_add_attribute(numbers, cell, "value", store_column(no, value));
      gtk_tree_view_column_set_cell_data_func(numbers, cell, number_cell_data, this, nullptr);
      g_signal_connect(cell, "commit", G_CALLBACK(handler), this);
      gtk_tree_view_append_column(view, numbers);
    };
    number("  \u00B0C  ", temperature_empty, temperature_value, temperature,
           on_commit_temperature);
    number("hours", duration_empty, duration_value, timeout, on_commit_timeout);
  }
  // An empty column at the end takes the spare width, which GTK would otherwise give to the last
  // hours column.
  GtkTreeViewColumn* last = gtk_tree_view_column_new();
  gtk_tree_view_column_set_resizable(last, TRUE);
  gtk_tree_view_append_column(view, last);

  // Connected after the default handlers and after the view was made, so the view already knows
  // the new row when on_row_inserted expands it.
  g_signal_connect_after(store->model(), "row-inserted", G_CALLBACK(on_row_inserted), this);
  // The combo renderers hold the list through their "model" property, and the constructor demands
  // at least one shortcut, so the modes pointer stays usable in on_changed.
  g_object_unref(modes);
  gtk_tree_view_expand_all(view);

  GtkWidget* names = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(box, names, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(names), gtk_label_new("Button names"), FALSE, FALSE, 0);
  for (int no = 1; no <= shorcut_count; ++no) {
    // Without a stored name the button shows its number in superscript digits.
    const std::string name =
        keys::restore(button_key(no), textora::integers_superscript::image(no));
    GtkWidget* entry = gtk_entry_new();
    entries[no] = entry;
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 5);
    gtk_entry_set_max_width_chars(GTK_ENTRY(entry), 5);
    // Set before the handler is connected, so that filling in the name does not write it back to
    // the settings.
    gtk_entry_set_text(GTK_ENTRY(entry), name.c_str());
    gtk_box_pack_start(GTK_BOX(names), entry, FALSE, FALSE, 0);
    atk_object_set_name(gtk_widget_get_accessible(entry), ("Button name " + std::to_string(no)).c_str());
    g_signal_connect(entry, "changed", G_CALLBACK(vmr_shortcuts_page::on_entry_changed), this);
  }
  // Comes last, so the rooms list is not handed a page that a failure in the steps above would
  // free again.
  rooms->add_shortcuts(this);
}

// Creates the page and returns it with its widgets built. A count below 1 throws from the
// constructor, before the try block, and then there is no page to free.
vmr_shortcuts gtk_shortcuts_new(vmr_rooms_list::rooms_list rooms, int count) {
  auto* page = new vmr_shortcuts_record(count);
  try {
    page->initialize(rooms);
  } catch (...) {
    // Once bound to its box the page goes with it.
    if (page->get_object() != nullptr) {
      // The new box has a floating reference; sinking it gives an ordinary one, which the unref
      // below can drop.
      g_object_ref_sink(page->get_object());
      page->unref();
    } else {
      // No object was bound yet, so there is no reference count to end the record and it is
      // deleted directly.
      delete page;
    }
    throw;
  }
  return page;
}

}  // namespace vmr_shortcuts_page

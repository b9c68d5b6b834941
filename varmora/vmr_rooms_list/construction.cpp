// The rooms view's construction: the toolbar, the tree store and its view, the ping timer,
// and the widget's end. Also the unit's fault convention and the few operations that only
// forward to pages that are not there yet.
#include <glib.h>

#include <chrono>
#include <cmath>
#include <string>

#include "gtk/accessible_cells.hpp"
#include "gtk/cell_renderer_fixed.hpp"
#include "gtk/measured_cells.hpp"
#include "gtk/missed.hpp"
#include "image_xpm.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace buttons = vmr_icon_factory;

vmr_trace::trace_box trace_page = nullptr;

schedule_close_procedure schedule_close = nullptr;
schedule_configure_procedure schedule_configure = nullptr;
restore_open_procedure restore_open = nullptr;
namespace {
// The view does not follow the request's outcome: the thermostat's next reading shows it.
void send_display_mode(rf_address cube, rf_address device, elv::display_mode mode, bool silent) {
  vmr_io::set_display::set_display_mode(cube, device, mode, silent, nullptr);
}
}  // namespace
set_display_mode_procedure set_display_mode = &send_display_mode;
std::array<command_handler, command_count> commands{};

namespace {


void mode_cell_data(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter* row,
                    gpointer data) {
  auto* rooms = static_cast<rooms_list>(data);
  operating_mode mode = operating_mode::automatic;
  bool valid = false;
  rooms->get_mode(*row, mode, valid);
  g_object_set(cell, "pixbuf", valid ? mode_picture(mode) : nullptr, nullptr);
}

// The duty cycle's bar shows only on gateway rows.
void link_cell_data(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter* row,
                    gpointer data) {
  try {
    const bool cube = static_cast<rooms_list>(data)->get_kind(*row) == device_type::cube;
    g_object_set(cell, "visible", cube ? TRUE : FALSE, nullptr);
  } catch (...) {
    log_fault("Link_Cell_Data");
  }
}

void on_command(GtkWidget* button, gpointer data) {
  const auto index = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "vmr-command"));
  if (index < commands.size() && commands[index] != nullptr) {
    commands[index](button, static_cast<rooms_list>(data));
  }
}

GtkWidget* command_button(rooms_list rooms, GtkWidget* toolbar,
                          gtk::generic_style_button::gtk_style_button button, command which,
                          bool start = true) {
  GtkWidget* widget = button->get_widget();
  g_object_set_data(G_OBJECT(widget), "vmr-command",
                    GUINT_TO_POINTER(static_cast<unsigned>(which)));
  if (start) {
    gtk_box_pack_start(GTK_BOX(toolbar), widget, FALSE, FALSE, 0);
  } else {
    gtk_box_pack_end(GTK_BOX(toolbar), widget, FALSE, FALSE, 0);
  }
  g_signal_connect(widget, "clicked", G_CALLBACK(on_command), rooms);
  return widget;
}

void entry_width(GtkWidget* entry, gint width) {
  gtk_entry_set_width_chars(GTK_ENTRY(entry), width);
  if (gtk::missed::find_property(G_OBJECT(entry), "max-width-chars") != nullptr) {
    g_object_set(entry, "max-width-chars", width, nullptr);
  }
}

void on_display_changed(GtkComboBox*, gpointer data) { static_cast<rooms_list>(data)->display_changed(); }
void on_mode_changed(GtkComboBox*, gpointer data) { static_cast<rooms_list>(data)->mode_changed(); }
void on_row_activated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
  static_cast<rooms_list>(data)->activated(path);
}
void on_selection_changed(GtkTreeSelection*, gpointer data) {
  static_cast<rooms_list>(data)->device_changed();
}

// The overview shows the picture of the current ping state.
void on_page_switch(GtkNotebook*, GtkWidget*, guint, gpointer data) {
  try {
    auto* rooms = static_cast<rooms_list>(data);
    rooms->show_ping(rooms->ping_state);
  } catch (...) {
    log_fault("On_Page_Switch");
  }
}


void on_destroy(GtkWidget*, gpointer data) {
  auto* rooms = static_cast<rooms_list>(data);
  if (rooms->timer != 0) {
    g_source_remove(rooms->timer);
    rooms->timer = 0;
  }
  if (rooms->pages != nullptr) {
    g_signal_handlers_disconnect_by_func(rooms->pages, reinterpret_cast<gpointer>(&on_page_switch),
                                         rooms);
    rooms->pages = nullptr;
  }
  if (rooms->history != nullptr) {
    g_object_unref(rooms->history->get_object());
    rooms->history = nullptr;
  }
  if (rooms->overview != nullptr) {
    g_object_unref(rooms->overview->get_object());
    rooms->overview = nullptr;
  }
}

GtkWidget* header_image(glib::object::ref_ptr<GdkPixbuf> picture) {
  GtkWidget* image = gtk_image_new_from_pixbuf(picture.get());
  gtk_widget_show(image);
  return image;
}

GtkTreeViewColumn* fixed_column(GtkTreeView* view, const std::string& title, gint value,
                                gint empty) {
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, title.c_str());
  auto* renderer = gtk::cell_renderer_fixed::gtk_cell_renderer_fixed_record::gtk_new(1);
  GtkCellRenderer* cell = GTK_CELL_RENDERER(renderer->get_object());
  gtk_tree_view_column_pack_start(column, cell, FALSE);
  gtk_tree_view_column_add_attribute(column, cell, "empty", empty);
  gtk_tree_view_column_add_attribute(column, cell, "value", value);
  gtk_tree_view_append_column(view, column);
  gtk_tree_view_column_set_resizable(column, FALSE);
  return column;
}

GtkTreeViewColumn* text_column(GtkTreeView* view, const char* title, gint text, bool resizable,
                               float x_align = 0.0F) {
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, title);
  GtkCellRenderer* cell = gtk::measured_cells::text_renderer_new();
  if (x_align != 0.0F) g_object_set(cell, "xalign", x_align, nullptr);
  gtk_tree_view_column_pack_start(column, cell, FALSE);
  gtk_tree_view_column_add_attribute(column, cell, "text", text);
  gtk_tree_view_append_column(view, column);
  gtk_tree_view_column_set_resizable(column, resizable ? TRUE : FALSE);
  return column;
}

GtkTreeViewColumn* picture_column(GtkTreeView* view, GtkWidget* header, gint pixbuf) {
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_widget(column, header);
  GtkCellRenderer* cell = gtk::measured_cells::picture_renderer_new();
  gtk_tree_view_column_pack_start(column, cell, FALSE);
  if (pixbuf >= 0) gtk_tree_view_column_add_attribute(column, cell, "pixbuf", pixbuf);
  gtk_tree_view_append_column(view, column);
  gtk_tree_view_column_set_resizable(column, FALSE);
  return column;
}

// The toolbar's groups: the commands from the start, then the preset run buttons and the
// settings with the status from the end.
struct toolbar_rows {
  GtkWidget* commands;
  GtkWidget* presets;
  GtkWidget* settings;
};

// The arrow keys go on from one group, or line, of the toolbar to the next, as along a plain
// row: a flow itself would stop at the end of a group.
gboolean on_toolbar_focus(GtkWidget* flow, GtkDirectionType direction, gpointer) {
  if (direction != GTK_DIR_LEFT && direction != GTK_DIR_RIGHT) return FALSE;
  GList* places = gtk_container_get_children(GTK_CONTAINER(flow));
  const gint count = static_cast<gint>(g_list_length(places));
  const gint step = direction == GTK_DIR_RIGHT ? 1 : -1;
  gint at = g_list_index(places, gtk_container_get_focus_child(GTK_CONTAINER(flow)));
  if (at < 0) at = step > 0 ? 0 : count - 1;
  gboolean moved = FALSE;
  for (; !moved && at >= 0 && at < count; at += step) {
    moved = gtk_widget_child_focus(GTK_WIDGET(g_list_nth_data(places, at)), direction);
  }
  g_list_free(places);
  return moved;
}

// A flow of the toolbar: up to `per_line` children on a line, the rest on the lines below
// when the window is too narrow for them.
GtkWidget* new_flow(guint per_line) {
  GtkWidget* flow = gtk_flow_box_new();
  gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(flow), GTK_SELECTION_NONE);
  gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(flow), FALSE);
  gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(flow), 1);
  gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(flow), per_line);
  gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(flow), 3);
  gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(flow), 3);
  // Only the controls take the keyboard focus, in the order of a plain row.
  gtk_widget_set_can_focus(flow, FALSE);
  g_signal_connect(flow, "focus", G_CALLBACK(on_toolbar_focus), nullptr);
  return flow;
}

// Puts `child` into `flow` in a place of its own that is no control and adds no room around
// it; the place comes and goes with the child.
void flow_add(GtkWidget* flow, GtkWidget* child) {
  static GtkCssProvider* unpadded = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, "flowboxchild { padding: 0; }", -1, nullptr);
    return provider;
  }();
  gtk_flow_box_insert(GTK_FLOW_BOX(flow), child, -1);
  GtkWidget* place = gtk_widget_get_parent(child);
  gtk_widget_set_can_focus(place, FALSE);
  atk_object_set_role(gtk_widget_get_accessible(place), ATK_ROLE_PANEL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(place),
                                 GTK_STYLE_PROVIDER(unpadded),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The place of a hidden child would still take the spacing around it.
  g_object_bind_property(child, "visible", place, "visible", G_BINDING_SYNC_CREATE);
}

// The groups share one line while the window is wide enough for them, and take lines of
// their own when it is not: the commands first, then the preset run buttons, which wrap
// among themselves, and a thermostat's settings. The presets, as many as are defined, and the
// settings, which come and go with the selection, would otherwise widen the window past a
// small screen.
toolbar_rows new_toolbar(GtkBox* view) {
  GtkWidget* flow = new_flow(2);
  // To a screen reader it is the toolbar it is, not a table of cells.
  atk_object_set_role(gtk_widget_get_accessible(flow), ATK_ROLE_TOOL_BAR);
  gtk_box_pack_start(view, flow, FALSE, FALSE, 0);
  GtkWidget* right = new_flow(2);
  atk_object_set_role(gtk_widget_get_accessible(right), ATK_ROLE_PANEL);
  GtkWidget* presets = new_flow(10);
  // The run buttons, alike, in columns of one width.
  gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(presets), TRUE);
  atk_object_set_role(gtk_widget_get_accessible(presets), ATK_ROLE_PANEL);
  atk_object_set_name(gtk_widget_get_accessible(presets), "Presets");
  const toolbar_rows rows{gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3), presets,
                          gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3)};
  gtk_widget_set_halign(rows.commands, GTK_ALIGN_START);
  // The right-hand groups end at the right, on whichever line they stand: packed at the end
  // of a box that takes the line's spare room. The flow itself keeps its default alignment,
  // for GTK 3 lays out a flow of unequal children that is aligned to its end with sizes read
  // past the end of its own table (garbage places, and a crash in a large house).
  GtkWidget* end = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(end, TRUE);
  gtk_box_pack_end(GTK_BOX(end), right, FALSE, FALSE, 0);
  gtk_widget_set_halign(rows.presets, GTK_ALIGN_END);
  gtk_widget_set_halign(rows.settings, GTK_ALIGN_END);
  flow_add(flow, rows.commands);
  flow_add(flow, end);
  flow_add(right, rows.presets);
  flow_add(right, rows.settings);
  return rows;
}

// The vacation end proposed at start: two weeks ahead, to the minute.
std::string two_weeks_ahead() {
  const std::string text =
      vmr_trace::image(std::chrono::system_clock::now() + std::chrono::hours(24 * 14), false);
  return text.substr(0, std::min<std::size_t>(text.size(), 16));
}

}  // namespace

namespace {

// Why no gateway is listed, from the way the program looks for one, and where to change it.
std::string empty_overview_text() {
  std::string text = "No cube has been found yet. ";
  if (!vmr_io::discovery_on.load() && !vmr_io::cube_address.empty()) {
    // The address is set as advised: what keeps a cube that is on from answering is most
    // often another program that holds its one connection.
    return text + "The cube at " + vmr_io::cube_address +
           " has not let this program connect.\nA cube takes one program at a time: close "
           "any other program that is connected to it (the MAX! software, another Varmora). "
           "Varmora keeps trying and connects by itself within seconds once the cube is free. "
           "If the cube is off or has another address, check the \"Cube address\" on the "
           "Settings page (General).";
  }
  if (vmr_io::discovery_on.load()) {
    text += "The scan of the local network (LAN discovery) has found none.";
  } else {
    text += "LAN discovery is off and no cube address is set.";
  }
  text +=
      "\nEnter the cube's address as the \"Cube address\" on the Settings page (General) and "
      "untick \"Enable LAN discovery\"; both take effect at the next start.";
  return text;
}

// The note is the handlers' data, connected so that the handlers go with it.
void update_empty_note(GtkTreeModel* model, GtkWidget* note) {
  const bool empty = gtk_tree_model_iter_n_children(model, nullptr) == 0;
  if (empty) gtk_label_set_text(GTK_LABEL(note), empty_overview_text().c_str());
  gtk_widget_set_visible(note, empty);
}

void on_row_inserted(GtkTreeModel* model, GtkTreePath*, GtkTreeIter*, gpointer note) {
  update_empty_note(model, static_cast<GtkWidget*>(note));
}

void on_row_deleted(GtkTreeModel* model, GtkTreePath*, gpointer note) {
  update_empty_note(model, static_cast<GtkWidget*>(note));
}

}  // namespace

rooms_list gtk_rooms_list_new(graphs_interface* history, graphs_overview_interface* overview,
                              mail_interface* mails, logger_interface* logger,
                              control_interface*, GtkNotebook* pages) {
  install_commands();
  auto* rooms = new rooms_list_record;
  try {
    rooms->initialize(history, overview, mails, logger, pages);
  } catch (...) {
    if (rooms->glib::object::record::get_object() == nullptr) {
      delete rooms;
    } else {
      g_object_ref_sink(rooms->glib::object::record::get_object());
      gtk_widget_destroy(rooms->get_widget());
      g_object_unref(rooms->glib::object::record::get_object());
    }
    throw;
  }
  return rooms;
}

void rooms_list_record::initialize(graphs_interface* history_page,
                                   graphs_overview_interface* overview_page,
                                   mail_interface* mail_page, logger_interface* logger_page,
                                   GtkNotebook* main_pages) {
  set_object(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  GtkBox* box = GTK_BOX(get_widget());

  const toolbar_rows rows = new_toolbar(box);
  GtkWidget* toolbar = rows.commands;

  add_cube = command_button(this, toolbar, buttons::add_buttons::gtk_new(), command::on_add);
  configure = buttons::configure_buttons::gtk_new()->get_widget();
  gtk_widget_set_sensitive(configure, FALSE);
  g_object_set_data(G_OBJECT(configure), "vmr-command",
                    GUINT_TO_POINTER(static_cast<unsigned>(command::on_configure)));
  gtk_box_pack_start(GTK_BOX(toolbar), configure, FALSE, FALSE, 0);
  g_signal_connect(configure, "clicked", G_CALLBACK(on_command), this);
  all_thermostats = command_button(this, toolbar, buttons::select_thermostats_buttons::gtk_new(),
                                   command::on_select_all_thermostats);
  disconnect = command_button(this, toolbar, buttons::disconnect_buttons::gtk_new(),
                              command::on_disconnect);
  reconnect = command_button(this, toolbar, buttons::reconnect_buttons::gtk_new(),
                             command::on_reconnect);
  reboot = command_button(this, toolbar, buttons::reboot_buttons::gtk_new(), command::on_reboot);
  scan = command_button(this, toolbar, buttons::network_scan_buttons::gtk_new(), command::on_scan);
  save = command_button(this, toolbar, buttons::save_as_buttons::gtk_new(), command::on_save);
  export_to_max = command_button(this, toolbar, buttons::max_buttons::gtk_new(),
                                 command::on_export_to_max);
  set_ntp = command_button(this, toolbar, buttons::ntp_buttons::gtk_new(), command::on_set_ntp);
  restore_ = command_button(this, toolbar, buttons::restore_buttons::gtk_new(),
                            command::on_restore);
  move_down = buttons::down_buttons::gtk_new()->get_widget();
  gtk_widget_set_sensitive(move_down, FALSE);
  g_object_set_data(G_OBJECT(move_down), "vmr-command",
                    GUINT_TO_POINTER(static_cast<unsigned>(command::on_move_down)));
  gtk_box_pack_start(GTK_BOX(toolbar), move_down, FALSE, FALSE, 0);
  g_signal_connect(move_down, "clicked", G_CALLBACK(on_command), this);
  move_up = buttons::up_buttons::gtk_new()->get_widget();
  gtk_widget_set_sensitive(move_up, FALSE);
  g_object_set_data(G_OBJECT(move_up), "vmr-command",
                    GUINT_TO_POINTER(static_cast<unsigned>(command::on_move_up)));
  gtk_box_pack_start(GTK_BOX(toolbar), move_up, FALSE, FALSE, 0);
  g_signal_connect(move_up, "clicked", G_CALLBACK(on_command), this);
  add_device = command_button(this, toolbar, buttons::add_device_buttons::gtk_new(),
                              command::on_add_device);
  move = command_button(this, toolbar, buttons::move_buttons::gtk_new(), command::on_move);
  rename = command_button(this, toolbar, buttons::rename_buttons::gtk_new(), command::on_rename);
  delete_device = command_button(this, toolbar, buttons::delete_buttons::gtk_new(),
                                 command::on_delete);
  wake_up = command_button(this, toolbar, buttons::wake_up_buttons::gtk_new(),
                           command::on_wake_up);
  reset = command_button(this, toolbar, buttons::reset_buttons::gtk_new(), command::on_delete);
  faulty = command_button(this, toolbar, buttons::faulty_devices_buttons::gtk_new(),
                          command::on_faulty);
  about = command_button(this, toolbar, buttons::about_buttons::gtk_new(), command::on_about);

  const glib::object::ref_ptr<GdkPixbuf> pings[] = {
      image_ping_0_xpm::get_pixbuf(), image_ping_1_xpm::get_pixbuf(),
      image_ping_2_xpm::get_pixbuf(), image_ping_3_xpm::get_pixbuf(),
      image_ping_4_xpm::get_pixbuf(), image_ping_5_xpm::get_pixbuf()};
  toolbar = rows.settings;  // the rest, packed from the end
  ping_pictures = gtk_stack_new();
  for (std::size_t index = 0; index < ping_icons.size(); ++index) {
    ping_icons[index] = gtk_image_new_from_pixbuf(pings[index].get());
    gtk_widget_show(ping_icons[index]);  // a stack shows only a visible child
    gtk_container_add(GTK_CONTAINER(ping_pictures), ping_icons[index]);
  }
  gtk_box_pack_end(GTK_BOX(toolbar), ping_pictures, FALSE, FALSE, 0);

  next_poll = gtk_label_new("");
  gtk_widget_set_tooltip_text(next_poll, "Time to the cube next polling");
  gtk_label_set_width_chars(GTK_LABEL(next_poll), 4);
  gtk_box_pack_end(GTK_BOX(toolbar), next_poll, FALSE, FALSE, 0);

  display = gtk_combo_box_text_new();
  gtk_widget_set_tooltip_text(display, "The temperature to display by the wall mounted thermostat");
  for (const char* item : {"Keep", "Measured", "Set"}) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(display), item);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(display), 0);
  gtk_box_pack_end(GTK_BOX(toolbar), display, FALSE, FALSE, 0);
  g_signal_connect(display, "changed", G_CALLBACK(on_display_changed), this);
  // Its items alone ("Keep") do not say what is kept: a caption, as the mode choice has,
  // which also names it to screen readers.
  display_label = gtk_label_new("Display");
  gtk_label_set_mnemonic_widget(GTK_LABEL(display_label), display);
  gtk_box_pack_end(GTK_BOX(toolbar), display_label, FALSE, FALSE, 0);
  g_object_bind_property(display, "visible", display_label, "visible", G_BINDING_SYNC_CREATE);

  store_ = command_button(this, toolbar, buttons::set_thermostat_buttons::gtk_new(),
                          command::on_store, false);

  degree_label = gtk_label_new("°C");
  gtk_box_pack_end(GTK_BOX(toolbar), degree_label, FALSE, FALSE, 0);

  temperature = gtk_entry_new();
  gtk_entry_set_alignment(GTK_ENTRY(temperature), 0.5F);
  entry_width(temperature, 5);
  gtk_entry_set_text(GTK_ENTRY(temperature), "18.0");
  // Enter in the set point sends, as the set-thermostat button does.
  g_signal_connect(temperature, "activate", G_CALLBACK(+[](GtkEntry*, gpointer data) {
                     auto* rooms = static_cast<rooms_list>(data);
                     if (rooms->store_ != nullptr && gtk_widget_is_visible(rooms->store_) &&
                         gtk_widget_is_sensitive(rooms->store_)) {
                       gtk_button_clicked(GTK_BUTTON(rooms->store_));
                     }
                   }),
                   this);
  gtk_box_pack_end(GTK_BOX(toolbar), temperature, FALSE, FALSE, 0);
  atk_object_set_name(gtk_widget_get_accessible(temperature), "Set temperature, °C");

  calendar = command_button(this, toolbar, buttons::calendar_buttons::gtk_new(),
                            command::on_calendar, false);

  date = gtk_entry_new();
  gtk_entry_set_alignment(GTK_ENTRY(date), 0.5F);
  entry_width(date, 15);
  gtk_entry_set_text(GTK_ENTRY(date), two_weeks_ahead().c_str());
  gtk_box_pack_end(GTK_BOX(toolbar), date, FALSE, FALSE, 0);
  atk_object_set_name(gtk_widget_get_accessible(date), "Vacation end");

  mode = gtk_combo_box_text_new();
  gtk_widget_set_tooltip_text(mode, "Thermostat operating mode");
  for (const char* item : {"Automatic", "Manual", "Vacation", "Boost"}) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(mode), item);
  }
  gtk_box_pack_end(GTK_BOX(toolbar), mode, FALSE, FALSE, 0);
  mode_label = gtk_label_new("Mode");
  gtk_box_pack_end(GTK_BOX(toolbar), mode_label, FALSE, FALSE, 0);
  g_signal_connect(mode, "changed", G_CALLBACK(on_mode_changed), this);

  const gtk::generic_style_button::gtk_style_button presets[] = {
      buttons::play_buttons_10::gtk_new(), buttons::play_buttons_9::gtk_new(),
      buttons::play_buttons_8::gtk_new(),  buttons::play_buttons_7::gtk_new(),
      buttons::play_buttons_6::gtk_new(),  buttons::play_buttons_5::gtk_new(),
      buttons::play_buttons_4::gtk_new(),  buttons::play_buttons_3::gtk_new(),
      buttons::play_buttons_2::gtk_new(),  buttons::play_buttons_1::gtk_new()};
  for (int no = 1; no <= 10; ++no) {
    play[no] = presets[10 - no]->get_widget();
    flow_add(rows.presets, play[no]);
  }

  empty_note = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(empty_note), TRUE);
  gtk_label_set_xalign(GTK_LABEL(empty_note), 0.0F);
  gtk_widget_set_margin_start(empty_note, 6);
  gtk_widget_set_margin_top(empty_note, 6);
  gtk_widget_set_no_show_all(empty_note, TRUE);  // shown only while the tree is empty
  gtk_box_pack_start(box, empty_note, FALSE, FALSE, 0);

  GtkWidget* frame = gtk_frame_new("");
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
  gtk_box_pack_start(box, frame, TRUE, TRUE, 0);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(frame), scroll);

  list = gtk_tree_store_new(column_count, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_DOUBLE,
                            G_TYPE_DOUBLE, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT,
                            GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                            G_TYPE_INT, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN, G_TYPE_INT, G_TYPE_INT,
                            G_TYPE_STRING);
  // The picture cells (mode, battery, link) say their meaning to screen readers.
  gtk::accessible_cells::read_pictures();
  view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(list)));
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_MULTIPLE);
  gtk_tree_view_set_activate_on_single_click(view, FALSE);
  g_object_unref(list);
  gtk_container_add(GTK_CONTAINER(scroll), GTK_WIDGET(view));

  {  // Name: picture, text and the duty cycle's bar
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(column, "Name");
    GtkCellRenderer* picture = gtk::measured_cells::picture_renderer_new();
    gtk_tree_view_column_pack_start(column, picture, FALSE);
    gtk_tree_view_column_add_attribute(column, picture, "pixbuf", icon_column);
    GtkCellRenderer* text = gtk::measured_cells::text_renderer_new();
    // A long name ends in "…" rather than pushing the readings out of view; the full name
    // shows when the column is widened. An ellipsized cell asks only for the "…", so the
    // column keeps room for a usual name of its own accord.
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, "width-chars", 20, "max-width-chars",
                 32, nullptr);
    gtk_tree_view_column_pack_start(column, text, TRUE);
    gtk_tree_view_column_add_attribute(column, text, "text", name_column);
    GtkCellRenderer* progress = gtk_cell_renderer_progress_new();
    gtk_tree_view_column_pack_start(column, progress, FALSE);
    gtk_tree_view_column_add_attribute(column, progress, "value", progress_column);
    gtk_tree_view_column_set_cell_data_func(column, progress, link_cell_data, this, nullptr);
    gtk_tree_view_append_column(view, column);
    gtk_tree_view_column_set_resizable(column, TRUE);
    // The room the window has beyond the columns goes to the names, which need it, rather
    // than to the last column, whose times fit anyway.
    gtk_tree_view_column_set_expand(column, TRUE);
  }
  fixed_column(view, "°C", is_column, no_is_column);
  fixed_column(view, vmr_io::set_t + "°" + "C", set_column, no_set_column);
  {
    GtkTreeViewColumn* column =
        picture_column(view, header_image(image_operating_mode_xpm::get_pixbuf()), -1);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    gtk_tree_view_column_set_cell_data_func(column, GTK_CELL_RENDERER(cells->data),
                                            mode_cell_data, this, nullptr);
    g_list_free(cells);
  }
  text_column(view, "Address", address_column, false);
  text_column(view, "Serial No", serial_column, false);
  text_column(view, "Valve", valve_column, false, 1.0F);
  picture_column(view, header_image(image_battery_xpm::get_pixbuf()), battery_column);
  picture_column(view, header_image(image_link_xpm::get_pixbuf()), link_column);
  text_column(view, "Last measurement", last_column, true);

  history = history_page;
  overview = overview_page;
  mails = mail_page;
  logger = logger_page;
  if (history != nullptr) g_object_ref(history->get_object());
  if (overview != nullptr) g_object_ref(overview->get_object());

  g_signal_connect(view, "row-activated", G_CALLBACK(on_row_activated), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "popup-menu", G_CALLBACK(on_popup_menu), this);
  g_signal_connect(gtk_tree_view_get_selection(view), "changed", G_CALLBACK(on_selection_changed), this);
  g_signal_connect(get_widget(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect_object(list, "row-inserted", G_CALLBACK(on_row_inserted), empty_note,
                          GConnectFlags(0));
  g_signal_connect_object(list, "row-deleted", G_CALLBACK(on_row_deleted), empty_note,
                          GConnectFlags(0));
  update_empty_note(GTK_TREE_MODEL(list), empty_note);
  pages = main_pages;
  if (pages != nullptr) {
    g_signal_connect(pages, "switch-page", G_CALLBACK(on_page_switch), this);
  }
  timer = g_timeout_add(150, do_ping, this);
}

void rooms_list_record::add_shortcuts(vmr_io::device_list_monior_interface* page) {
  shortcuts = page;
}

GtkWidget* rooms_list_record::get_play_button(int index) {
  if (index < 1 || index > 10) throw errors::constraint_error("Preset button out of range");
  return play[index];
}

void set_trace_box(vmr_trace::trace_box box) { trace_page = box; }

std::string where(std::string_view name) {
  return " in VMR_Rooms_List." + std::string(name);
}

void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

// A cell that holds the text already is left alone: a store's row changes whenever a cell is
// set, and each change is measured, drawn and told to screen readers again (a gateway's
// statistics and its devices' names come again with every poll and configuration).
void set_text(GtkTreeStore* list, const GtkTreeIter& row, gint column, std::string_view text) {
  const std::string value(text);
  gchar* now = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(list), const_cast<GtkTreeIter*>(&row), column, &now, -1);
  const bool same = now != nullptr && value == now;
  g_free(now);
  if (same) return;
  gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&row), column, value.c_str(), -1);
}

// ---------------------------------------------------------------------------------------
// Operations whose pages come with the live data of the devices and gateways. Until then
// the view only keeps the request counts right.

void rooms_list_record::pairing_ended() {
  if (pairing != nullptr) pairing->pairing_ended();
}
void rooms_list_record::paired_device(rf_address cube, device_type device, rf_address address,
                                      std::string_view serial_no) {
  if (pairing != nullptr) pairing->paired_device(cube, device, address, serial_no);
}
// pair_detached and pair_missing open the pairing dialog (vmr_rooms_list/pairing.cpp).
void rooms_list_record::canceled() { settle_mode_requests(); }
void rooms_list_record::finished() { settle_mode_requests(); }
int rooms_list_record::on_a_response(rf_address, const vmr_io::devices_maps&,
                                     const vmr_io::rooms_maps&, int expected) {
  return expected > 0 ? expected - 1 : 0;
}

}  // namespace vmr_rooms_list

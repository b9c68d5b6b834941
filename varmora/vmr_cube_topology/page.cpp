// The topology restore page: its construction from the saved metadata block, its renderers,
// the tick boxes, the cancel button and the row lookups.
#include <gtk/gtk.h>

#include <algorithm>

#include "image_xpm.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/topology.hpp"
#include "textora/errors.hpp"
#include "vmr_cube_topology.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_restore.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_cube_topology {

namespace {

namespace elv = vmr_io::elv;
namespace snapshot = elv::topology;

// Callers sit in catch handlers inside GTK callbacks, where no exception may leave into C code.
// Building the text with where() can itself throw, so a failure to log is swallowed.
void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

// Room rows carry the kind unknown, so the fall-through picture is the room picture; a kind added
// to device_type without a case here would look like a room.
glib::object::ref_ptr<GdkPixbuf> picture(device_type kind) {
  switch (kind) {
    case device_type::cube: return image_cube_xpm::get_pixbuf();
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus: return image_radiator_xpm::get_pixbuf();
    case device_type::wall_thermostat: return image_thermometer_xpm::get_pixbuf();
    case device_type::shutter_contact: return image_window_closed_xpm::get_pixbuf();
    case device_type::eco_button: return image_eco_button_xpm::get_pixbuf();
    case device_type::unknown: break;
  }
  return image_room_xpm::get_pixbuf();
}

// Appends one saved device below `parent`, which is a room row, or the cube row for a device saved
// outside the rooms. Status, action text and step stay unset here; update() fills them in once the
// whole tree exists.
GtkTreeIter add_device(GtkTreeStore* list, GtkTreeIter* parent,
                       const snapshot::device_topology_data& device, std::string_view room) {
  GtkTreeIter row{};
  gtk_tree_store_append(list, &row, parent);
  const auto icon = picture(device.kind_of);
  const std::string address = elv::image(device.address);
  const std::string serial = elv::serial_text(device.serial_no);
  const std::string room_name(room);
  // The store copies the strings and takes its own reference on the picture, so the locals may go
  // at return. The tick starts at 1 because update() compares a device with the rooms view only
  // when its tick is 0 or 1; with 2 it would be marked as done without a look.
  gtk_tree_store_set(list, &row, image_column, icon.get(), address_column, address.c_str(),
                     serial_column, serial.c_str(), name_column, device.name.c_str(),
                     room_name_column, room_name.c_str(), room_id_column,
                     static_cast<gint>(device.room.value()), duty_column, 0, kind_column,
                     static_cast<gint>(device.kind_of), toggle_column, 1, -1);
  return row;
}

GtkWidget* sign(const char* icon, const char* tip) {
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_tooltip_text(image, tip);
  // Shown only by the run: showing the restore pages leaves it hidden.
  gtk_widget_set_no_show_all(image, TRUE);
  return image;
}

// The handlers are connected with a restore_topology pointer, and this cast is valid for exactly
// that type. The record has two base classes, so a pointer to one of them passed as data could
// arrive with a different address.
restore_topology page_of(gpointer data) { return static_cast<restore_topology>(data); }

void apply_cell_data(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model,
                     GtkTreeIter* row, gpointer) {
  try {
    // Starts at "no tick box", so a row whose value cannot be fetched shows none.
    gint toggle = 2;
    gtk_tree_model_get(model, row, toggle_column, &toggle, -1);
    gtk_cell_renderer_set_visible(cell, toggle == 0 || toggle == 1);
  } catch (...) {
    log_fault("Apply_Cell_Data");
  }
}

void cube_cell_data(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model,
                    GtkTreeIter* row, gpointer) {
  try {
    // Starts as a room row, which hides the bar. Device and room rows hold a duty of 0 that means
    // nothing, so the progress bar is drawn for the cube row alone.
    gint kind = 6;
    gtk_tree_model_get(model, row, kind_column, &kind, -1);
    gtk_cell_renderer_set_visible(cell, kind == static_cast<gint>(device_type::cube));
  } catch (...) {
    log_fault("Cube_Cell_Data");
  }
}

// The renderer only reports the click and gives the row as a path string; the tick on screen
// changes because toggle() writes the new value into the store.
void on_toggled(GtkCellRendererToggle*, gchar* path, gpointer data) {
  try {
    page_of(data)->toggle(path);
  } catch (...) {
    log_fault("On_Toggled");
  }
}

void on_cancel(GtkButton*, gpointer data) {
  try {
    page_of(data)->do_cancel();
  } catch (...) {
    log_fault("On_Cancel");
  }
}

void on_start(GtkButton*, gpointer data) {
  try {
    page_of(data)->on_restore();
  } catch (...) {
    log_fault("On_Restore");
  }
}

// The restore button of the rooms view comes back whatever closes the tab, not only Cancel.
void on_destroy(GtkWidget*, gpointer data) {
  // This can follow do_cancel(), which has released the button already; setting the pending state
  // to false a second time is intended to be harmless.
  try {
    page_of(data)->end_pending_restore();
  } catch (...) {
    log_fault("On_Destroy");
  }
}

void text_column(GtkWidget* view, const char* title, column data) {
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  GtkTreeViewColumn* result =
      gtk_tree_view_column_new_with_attributes(title, cell, "text", data, nullptr);
  gtk_tree_view_column_set_resizable(result, FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), result);
}

}  // namespace

std::string where(std::string_view name) {
  return " in VMR_Cube_Topology." + std::string(name);
}

// The box is created here and tied to the record by set_object. The parameter `rooms` hides the
// member of the same name in the body; both refer to the same view.
restore_topology_record::restore_topology_record(GtkNotebook* pages, GtkWidget* immediate,
                                                 vmr_rooms_list::rooms_list_record& rooms,
                                                 rf_address cube)
    : parent(pages), immediate_parent(immediate), rooms(rooms), cube(cube) {
  set_object(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  rooms_object_ = rooms.get_object();
  if (rooms_object_ != nullptr) {
    // GObject writes null into rooms_object_ when the rooms view is finalized. The reference
    // `rooms` cannot tell that its target is gone, so code that may run after the view closes has
    // to test rooms_object_ first. The address of the member is registered, so the record must
    // stay where it was allocated.
    g_object_add_weak_pointer(rooms_object_, reinterpret_cast<gpointer*>(&rooms_object_));
  }
}

restore_topology_record::~restore_topology_record() {
  // Without the removal, GObject would later write null into freed memory. When the view went
  // first, the pointer is null already and the registration went with it.
  if (rooms_object_ != nullptr) {
    g_object_remove_weak_pointer(rooms_object_, reinterpret_cast<gpointer*>(&rooms_object_));
  }
}

restore_topology restore_topology_new(GtkNotebook* pages, GtkNotebook* immediate,
                                      vmr_rooms_list::rooms_list_record& rooms,
                                      rf_address cube_address,
                                      const vmr_io::topology_handles& topology) {
  // Read first: a block that cannot be read leaves nothing behind.
  const snapshot::topology_data saved = snapshot::get_topology(topology->text());

  // The tab is itself a notebook lying in `pages`; it is kept as a plain widget because
  // find_page() compares it with the pages of the outer notebook.
  auto* page = new restore_topology_record(pages, GTK_WIDGET(immediate), rooms, cube_address);
  GtkWidget* box = page->get_widget();  // floating until the caller packs it
  try {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    gtk_box_set_homogeneous(GTK_BOX(bar), FALSE);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    page->cancel = vmr_icon_factory::cancel_topology_buttons::gtk_new()->get_widget();
    page->ok = vmr_icon_factory::start_topology_buttons::gtk_new()->get_widget();
    gtk_box_pack_start(GTK_BOX(bar), page->cancel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), page->ok, FALSE, FALSE, 0);

    // The types stand in the order of the column enumeration, column 0 to 11. A new column needs
    // its type at the same position and a higher column_count, or the reads and writes by column
    // number hit the wrong type.
    page->list = gtk_tree_store_new(column_count, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                                    G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT,
                                    G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT,
                                    G_TYPE_STRING);
    GtkTreeStore* list = page->list;

    // The cube row; what only a connected cube tells stays unset otherwise.
    GtkTreeIter cube_row{};
    // The cube has to be the first top-level row: on_s_response() writes the new duty into
    // whatever row comes first.
    gtk_tree_store_append(list, &cube_row, nullptr);
    {
      const auto icon = picture(device_type::cube);
      const std::string address = elv::image(cube_address);
      // The literal kind 0 has to agree with device_type::cube, which cube_cell_data() and
      // update() compare with.
      gtk_tree_store_set(list, &cube_row, image_column, icon.get(), address_column,
                         address.c_str(), kind_column, 0, -1);
    }
    // Sets the toggle to 2, so the row has no tick box and find() never picks it for a run.
    page->set(cube_row, op_type::ignore_op);
    vmr_io::cube_client_handle client;
    try {
      // Only status_error is absorbed, leaving the handle invalid; any other failure goes to the
      // outer handler, which takes the page down.
      client = vmr_io::get_cube(cube_address);
    } catch (const errors::status_error&) {
      // No worker runs: no cube is connected.
    }
    if (client.is_valid()) {
      const std::string serial = client->get_serial_no();
      const std::string name = "at " + sockets::server::image(client->get_client_address());
      gtk_tree_store_set(list, &cube_row, serial_column, serial.c_str(), name_column,
                         name.c_str(), room_id_column, 0, room_name_column, "", duty_column,
                         elv::percent(client->get_duty()), -1);
    }

    for (const snapshot::room_topology_data& room : saved.rooms) {
      GtkTreeIter room_row{};
      gtk_tree_store_append(list, &room_row, &cube_row);
      const auto icon = picture(device_type::unknown);
      // Kind 6 is read back as device_type::unknown, and that is how find_room() tells a room row
      // from a device row, which carries a room id as well.
      gtk_tree_store_set(list, &room_row, image_column, icon.get(), name_column,
                         room.name.c_str(), room_id_column, static_cast<gint>(room.id.value()),
                         room_name_column, room.name.c_str(), duty_column, 0, kind_column, 6,
                         -1);
      page->set(room_row, op_type::ignore_op);
      for (const snapshot::device_topology_data& device : room.devices) {
        // The name comes from the enclosing room, while the row's id comes from the device itself.
        // update() decides by name whether the device must move, so a room that has another id on
        // the cube today still counts as the same room.
        add_device(list, &room_row, device, room.name);
      }
    }
    for (const snapshot::device_topology_data& device : saved.devices) {
      // With an empty room name, update() asks for a move when the rooms view shows the device in
      // a named room.
      add_device(list, &cube_row, device, {});
    }
    // Runs after all rows are in. A saved device that the rooms view does not know gets the
    // pairing step and keeps its tick of 1; one that matches in serial number, type, cube, room
    // and name gets no_op, and its toggle becomes 2.
    page->update();

    page->scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(page->scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_box_pack_start(GTK_BOX(box), page->scroll, TRUE, TRUE, 0);
    page->view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(list));
    // From here on page->list is a borrowed pointer, valid as long as the view keeps its model.
    g_object_unref(list);  // the view holds it

    GtkTreeView* view = GTK_TREE_VIEW(page->view);
    GtkTreeViewColumn* name = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(name, "Name");
    GtkCellRenderer* cell = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(name, cell, FALSE);
    gtk_tree_view_column_add_attribute(name, cell, "pixbuf", image_column);
    cell = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(name, cell, TRUE);
    gtk_tree_view_column_add_attribute(name, cell, "text", name_column);
    cell = gtk_cell_renderer_progress_new();
    gtk_tree_view_column_pack_start(name, cell, FALSE);
    gtk_tree_view_column_add_attribute(name, cell, "value", duty_column);
    // The data function decides about visibility for each row as it is drawn; the column attribute
    // alone would show an empty bar on every room and device.
    gtk_tree_view_column_set_cell_data_func(name, cell, cube_cell_data, page, nullptr);
    gtk_tree_view_column_set_resizable(name, TRUE);
    gtk_tree_view_append_column(view, name);

    text_column(page->view, "Address", address_column);
    text_column(page->view, "Serial No", serial_column);
    cell = gtk_cell_renderer_pixbuf_new();
    GtkTreeViewColumn* status =
        gtk_tree_view_column_new_with_attributes("Status", cell, "icon-name", status_column,
                                                 nullptr);
    gtk_tree_view_column_set_resizable(status, FALSE);
    gtk_tree_view_append_column(view, status);

    GtkTreeViewColumn* step = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(step, "Restoring action");
    cell = gtk_cell_renderer_toggle_new();
    gtk_tree_view_column_pack_start(step, cell, FALSE);
    // The integer column is converted to a boolean: 0 shows unticked, 1 ticked. A 2 would also
    // count as ticked, which is why apply_cell_data() hides the box on those rows.
    gtk_tree_view_column_add_attribute(step, cell, "active", toggle_column);
    gtk_tree_view_column_set_cell_data_func(step, cell, apply_cell_data, page, nullptr);
    g_signal_connect(cell, "toggled", G_CALLBACK(on_toggled), page);
    cell = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(step, cell, TRUE);
    gtk_tree_view_column_add_attribute(step, cell, "text", action_text_column);
    gtk_tree_view_column_set_resizable(step, TRUE);
    gtk_tree_view_append_column(view, step);

    gtk_container_add(GTK_CONTAINER(page->scroll), page->view);
    // Expanding works on the rows present now, so it comes after the tree is filled and attached.
    gtk_tree_view_expand_all(view);
    gtk_tree_view_columns_autosize(view);

    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(bottom), FALSE);
    gtk_box_pack_start(GTK_BOX(box), bottom, FALSE, FALSE, 0);
    page->action = gtk_label_new("");
    gtk_label_set_justify(GTK_LABEL(page->action), GTK_JUSTIFY_RIGHT);
    gtk_box_pack_start(GTK_BOX(bottom), page->action, TRUE, TRUE, 0);
    page->warning =
        sign("dialog-warning",
             "The radio traffic is close to its limit. This may lead to a delay or failure for "
             "the operation to complete because the cube will wait for the radio band to become "
             "available again.");
    page->error =
        sign("dialog-error",
             "The last upload operation failed. Usually it is because the radio band limit has "
             "been reached. You may try to upload remaining Topologys into thermostats later.");
    gtk_box_pack_start(GTK_BOX(bottom), page->warning, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bottom), page->error, FALSE, FALSE, 0);

    GtkRequisition natural{};
    gtk_widget_get_preferred_size(page->view, nullptr, &natural);
    // The request follows the content up to a cap: a view that wants 640 by 220 pixels yields a
    // request of 500 by 220. Rows beyond the given height are reached by the vertical scroll bar.
    gtk_widget_set_size_request(page->scroll, std::min(natural.width, 500),
                                std::min(natural.height, 300));

    g_signal_connect(page->cancel, "clicked", G_CALLBACK(on_cancel), page);
    g_signal_connect(page->ok, "clicked", G_CALLBACK(on_start), page);
    // Connected before the rooms view is told of the pending restore, so that if the next call
    // throws, destroying the box in the handler below still takes the pending state back.
    g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), page);
    rooms.set_pending_restore(true);
  } catch (...) {
    // The box is still floating and has no owner. Sinking it gives this handler a real reference
    // to drop; the last unref finalizes the box, which deletes the record too. So `page` is not
    // deleted separately and must not be used afterwards.
    g_object_ref_sink(box);
    gtk_widget_destroy(box);
    g_object_unref(box);
    throw;
  }
  return page;
}

restore_topology get_record(GtkWidget* box) {
  if (box == nullptr) return nullptr;
  return dynamic_cast<restore_topology>(glib::object::find(G_OBJECT(box)));
}

void init() {
  // The restore pages reach this builder through the stored function and get back just the box;
  // get_record() leads from the box to the page again. A data error of the saved block passes
  // through to the caller.
  vmr_restore::topology_page = [](GtkNotebook* pages, GtkNotebook* immediate,
                                  vmr_rooms_list::rooms_list_record& rooms, rf_address cube,
                                  const vmr_io::topology_handles& topology) -> GtkWidget* {
    return restore_topology_new(pages, immediate, rooms, cube, topology)->get_widget();
  };
}

// ---------------------------------------------------------------------------------------
// Tick boxes, cancel and lookups

void restore_topology_record::toggle(const char* path) {
  // A path that is malformed or no longer names a row changes nothing.
  GtkTreeIter row{};
  if (path == nullptr || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(list), &row, path)) {
    return;
  }
  const int tick = get_toggle(row);
  if (tick != 0 && tick != 1) return;
  // Only the tick changes; step and status stay, so ticking again brings back the same step. The
  // run looks for the first ticked row anew before each step, so unticking a waiting row during a
  // run takes it out.
  gtk_tree_store_set(list, &row, toggle_column, tick == 0 ? 1 : 0, -1);
}

void restore_topology_record::end_pending_restore() {
  if (rooms_object_ != nullptr) rooms.set_pending_restore(false);
}

void restore_topology_record::do_cancel() {
  // Done before the search, so the restore button returns even when the tab is not found.
  end_pending_restore();
  int index = -1;
  try {
    index = find_page();
  } catch (...) {
    log_fault("Find_Page");
    index = -1;
  }
  // Removing the page can finalize the box and with it delete this record, so nothing may touch a
  // member after this call.
  if (index >= 0) gtk_notebook_remove_page(parent, index);
}

int restore_topology_record::find_page() {
  if (parent == nullptr) return -1;
  const int count = gtk_notebook_get_n_pages(parent);
  for (int index = 0; index < count; ++index) {
    // The position is searched for at each call, since tabs opened, closed or moved in the
    // meantime shift it.
    if (gtk_notebook_get_nth_page(parent, index) == immediate_parent) return index;
  }
  return -1;
}

namespace {

// The first row, depth first from the top, for which `wanted` holds; the null row if none.
template <class Wanted>
GtkTreeIter first_row(GtkTreeStore* list, Wanted&& wanted) {
  // Callers pass a temporary lambda. For a named one `Wanted` would be deduced as a reference
  // type, and a pointer to a reference does not compile.
  struct search {
    Wanted* wanted;
    GtkTreeIter found{};
  } state{&wanted};
  gtk_tree_model_foreach(
      GTK_TREE_MODEL(list),
      [](GtkTreeModel*, GtkTreePath*, GtkTreeIter* row, gpointer data) -> gboolean {
        auto* s = static_cast<search*>(data);
        if (!(*s->wanted)(*row)) return FALSE;
        s->found = *row;
        // TRUE ends the walk, so later matches are not looked at; with two rows for one address
        // the upper one wins.
        return TRUE;
      },
      &state);
  return state.found;
}

}  // namespace

GtkTreeIter restore_topology_record::find_device(rf_address device) {
  try {
    return first_row(list, [&](const GtkTreeIter& row) {
      // The kind is tested before the address is parsed, because room rows have no address text.
      // The cube row has one, but it is no device and is left out.
      const device_type kind = get_kind(row);
      return kind != device_type::cube && kind != device_type::unknown &&
             get_address(row) == device;
    });
  } catch (...) {
    log_fault("Find_Device");
    return GtkTreeIter{};
  }
}

GtkTreeIter restore_topology_record::find_room(room_id room) {
  try {
    return first_row(list, [&](const GtkTreeIter& row) {
      return get_kind(row) == device_type::unknown && get_room_id(row) == room;
    });
  } catch (...) {
    log_fault("Find_Room");
    return GtkTreeIter{};
  }
}

std::string restore_topology_record::get_name(rf_address device) {
  const GtkTreeIter row = find_device(device);
  // A zeroed iterator has stamp 0, which a GtkTreeStore does not use for its rows, so it serves as
  // "not found".
  if (row.stamp == 0) return {};
  return get_text(row, name_column);
}

std::string restore_topology_record::get_name(room_id room) {
  // Room 0 means no room, so it is answered without a search.
  if (room == room_id()) return {};
  const GtkTreeIter row = find_room(room);
  if (row.stamp == 0) return {};
  return get_text(row, name_column);
}

std::string restore_topology_record::get_room(rf_address device) {
  const GtkTreeIter row = find_device(device);
  if (row.stamp == 0) return {};
  // Goes by the row's room id, so a device with id 0 gets an empty name.
  return get_name(get_room_id(row));
}

// ---------------------------------------------------------------------------------------
// Row accessors

namespace {

// `which` must name an integer column, since GTK writes through the pointer according to the
// column's type. A cell never set reads as 0. The const_cast is there because GTK takes a
// non-const iterator; the row is only read.
gint integer(GtkTreeStore* list, const GtkTreeIter& row, column which) {
  gint value = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(list), const_cast<GtkTreeIter*>(&row), which, &value, -1);
  return value;
}

}  // namespace

rf_address restore_topology_record::get_address(const GtkTreeIter& row) {
  // Turns the hexadecimal text written by elv::image() back into an address, so it is meant for
  // the cube and device rows.
  return vmr_io::value(get_text(row, address_column));
}

room_id restore_topology_record::get_room_id(const GtkTreeIter& row) {
  const gint value = integer(list, row, room_id_column);
  // Checked while still signed: converted first, -1 would become a huge unsigned number.
  if (value < 0 || value > 255) throw errors::constraint_error("Room ID out of range");
  return room_id(static_cast<unsigned>(value));
}

device_type restore_topology_record::get_kind(const GtkTreeIter& row) {
  const gint value = integer(list, row, kind_column);
  // 6 is within the range because room rows use it; 7 or -1 would give an enumerator that the
  // switches over device_type do not know.
  if (value < 0 || value > 6) throw errors::constraint_error("Device type out of range");
  return static_cast<device_type>(value);
}

std::string restore_topology_record::get_text(const GtkTreeIter& row, column which) {
  gchar* text = nullptr;
  // For a text column GTK hands out a newly allocated copy, or null when the cell was never set,
  // which becomes an empty string here. The copy belongs to this function and is freed below.
  gtk_tree_model_get(GTK_TREE_MODEL(list), const_cast<GtkTreeIter*>(&row), which, &text, -1);
  std::string result = text == nullptr ? std::string() : std::string(text);
  g_free(text);
  return result;
}

op_type restore_topology_record::get_action(const GtkTreeIter& row) {
  const gint value = integer(list, row, action_column);
  // The positions run from no_op at 0 to pair_device_op at 6. A row whose step was never set reads
  // as no_op.
  if (value < 0 || value > 6) throw errors::constraint_error("Action out of range");
  return static_cast<op_type>(value);
}

int restore_topology_record::get_toggle(const GtkTreeIter& row) {
  // Not range checked: callers test for 0 and 1 and treat any other value as a row without a tick
  // box.
  return integer(list, row, toggle_column);
}

void restore_topology_record::set(const GtkTreeIter& row, column which, std::string_view text) {
  // A string_view need not end in a null character, which GTK relies on, hence the copy. `which`
  // must be a text column.
  const std::string value(text);
  gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&row), which, value.c_str(), -1);
}

}  // namespace vmr_cube_topology

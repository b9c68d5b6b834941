// Finding rows again by identity, reading typed values out of rows, and the selection.
// Every lookup is a linear walk: nothing is indexed or cached, so rows that updates add or
// remove can never leave a stale reference behind. The one exception lives only while the
// readings of one answer come in: fifty readings would otherwise walk the rows fifty times
// (and the rows of one gateway suffice for the readings of its answer). That index is dropped as soon as a row is added, removed or moved, and a row it gives is
// checked against its address before it is used.
#include <functional>

#include "textora.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

GtkTreeModel* model_of(GtkTreeStore* list) { return GTK_TREE_MODEL(list); }

// A gint is written through the pointer, so `column` must be an integer column of the model. The
// cast is there because GTK takes a non-const iterator.
gint int_of(GtkTreeStore* list, const GtkTreeIter& row, gint column) {
  gint value = 0;
  gtk_tree_model_get(model_of(list), const_cast<GtkTreeIter*>(&row), column, &value, -1);
  return value;
}

// Every row below `parent` in pre-order.
void walk_below(GtkTreeStore* list, GtkTreeIter& parent,
                const std::function<void(GtkTreeIter&)>& visit) {
  GtkTreeModel* model = model_of(list);
  GtkTreeIter row;
  bool more = gtk_tree_model_iter_children(model, &row, &parent);
  for (; more; more = gtk_tree_model_iter_next(model, &row)) {
    // The row is handed over before its own children, and `parent` itself is not visited.
    visit(row);
    walk_below(list, row, visit);
  }
}

// Every row in pre-order; `visit` returns false to stop the walk.
void walk(GtkTreeStore* list, const std::function<bool(GtkTreeIter&)>& visit) {
  GtkTreeModel* model = model_of(list);
  GtkTreeIter row;
  // An empty list ends here without a call of `visit`.
  if (!gtk_tree_model_get_iter_first(model, &row)) return;
  for (;;) {
    if (!visit(row)) return;
    GtkTreeIter next;
    // Children come before siblings, which makes the order pre-order without recursion.
    if (gtk_tree_model_iter_children(model, &next, &row)) {
      row = next;
      continue;
    }
    for (;;) {
      // gtk_tree_model_iter_next invalidates its iterator when there is no next sibling. Stepping
      // a copy keeps `row` usable for the climb to its parent below.
      next = row;
      if (gtk_tree_model_iter_next(model, &next)) {
        row = next;
        break;
      }
      GtkTreeIter parent;
      // A top-level row without a next sibling has nowhere left to climb, so the walk is complete.
      if (!gtk_tree_model_iter_parent(model, &parent, &row)) return;
      row = parent;
    }
  }
}

// A row added, removed or moved while an answer's readings come in: the index is rebuilt by
// the next lookup.
void drop_answer_index(gpointer data) {
  // `data` is the record that data_list_started passed when connecting. `rows` is left filled:
  // with `built` false it is not consulted, and find by address clears it before refilling.
  auto& index = static_cast<rooms_list>(data)->answer_rows;
  index.built = false;
  index.gateways.clear();
}
void on_row_inserted_in_answer(GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer data) {
  drop_answer_index(data);
}
void on_row_deleted_in_answer(GtkTreeModel*, GtkTreePath*, gpointer data) {
  drop_answer_index(data);
}
void on_rows_reordered_in_answer(GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer,
                                 gpointer data) {
  drop_answer_index(data);
}

// Reads the text as base 16 with the limits 0 and 0xFFFFFF, so an address is a 24-bit number:
// "0A1B2C" gives 0x0A1B2C.
rf_address hex_address(std::string_view text) {
  return rf_address(static_cast<std::uint32_t>(
      textora::integers::value(text, 16, 0, 0xFFFFFF)));
}

}  // namespace

// Calls may nest, and each needs its data_list_ended. Two starts bring the depth to 1 and then 2;
// the first end leaves 1 and keeps the index, the second reaches 0 and drops it.
void rooms_list_record::data_list_started() noexcept {
  // The depth is raised before the list is tested, so the count stays balanced with
  // data_list_ended even when there is no list.
  if (answer_rows.depth++ > 0 || list == nullptr) return;
  answer_rows.built = false;
  answer_rows.gateways.clear();
  // The handler ids are kept because data_list_ended needs them to disconnect. Changes of a cell's
  // value are not watched, which is why a lookup compares the address text again.
  answer_rows.watches = {
      g_signal_connect(list, "row-inserted", G_CALLBACK(on_row_inserted_in_answer), this),
      g_signal_connect(list, "row-deleted", G_CALLBACK(on_row_deleted_in_answer), this),
      g_signal_connect(list, "rows-reordered", G_CALLBACK(on_rows_reordered_in_answer), this)};
}

void rooms_list_record::data_list_ended() noexcept {
  // An end without a start is ignored, so the depth cannot go below zero.
  if (answer_rows.depth == 0 || --answer_rows.depth > 0) return;
  if (list != nullptr) {
    for (const gulong watch : answer_rows.watches) {
      if (watch != 0) g_signal_handler_disconnect(list, watch);
    }
  }
  answer_rows.watches = {};
  answer_rows.built = false;
  // Once the handlers are gone nothing would report a removed row, so no iterator may outlive this
  // point.
  answer_rows.rows.clear();
  answer_rows.gateways.clear();
}

// Searches the rows of one gateway first and falls back to the whole list when the gateway is
// unknown, the device is not below it, or something throws. A device filed under another gateway
// is therefore still found.
GtkTreeIter rooms_list_record::find(rf_address cube, rf_address address) {
  try {
    const std::string wanted = elv::image(address);
    auto index = answer_rows.gateways.find(cube.value());
    if (index == answer_rows.gateways.end()) {
      GtkTreeIter gateway = find_cube(cube);
      if (gateway.stamp == 0) return find(address);
      std::map<std::string, GtkTreeIter> rows;
      // emplace keeps the first row for a repeated address, the same one a pre-order walk would
      // meet first.
      walk_below(list, gateway, [&](GtkTreeIter& row) { rows.emplace(get_text(row, address_column), row); });
      // Kept only while an answer's readings come in.
      if (answer_rows.depth == 0) {
        // Outside an answer no handler watches the list, so this map serves one lookup and is
        // thrown away.
        const auto known = rows.find(wanted);
        return known != rows.end() ? known->second : find(address);
      }
      index = answer_rows.gateways.emplace(cube.value(), std::move(rows)).first;
    }
    const auto known = index->second.find(wanted);
    // An address can be rewritten in place without any of the watched signals, so the text is read
    // again before the row is trusted.
    if (known != index->second.end() && get_text(known->second, address_column) == wanted) {
      return known->second;
    }
  } catch (...) {
    log_fault("Find (by gateway and address)");
  }
  return find(address);
}

// Tries the index while an answer comes in, then walks the list. The result has a zero stamp when
// no row matches; callers must test that before using it.
GtkTreeIter rooms_list_record::find(rf_address address) {
  GtkTreeIter result{};
  try {
    const std::string wanted = elv::image(address);
    if (answer_rows.depth > 0) {
      if (!answer_rows.built) {
        answer_rows.rows.clear();
        walk(list, [&](GtkTreeIter& row) {
          answer_rows.rows.emplace(get_text(row, address_column), row);
          return true;
        });
        // Set after the walk has finished: if it throws midway, the flag stays false and the next
        // lookup starts over.
        answer_rows.built = true;
      }
      const auto known = answer_rows.rows.find(wanted);
      if (known != answer_rows.rows.end() && get_text(known->second, address_column) == wanted) {
        return known->second;
      }
    }
    // Also reached after a miss in the index, which catches a row whose address was written after
    // the index was built.
    walk(list, [&](GtkTreeIter& row) {
      if (get_text(row, address_column) != wanted) return true;
      result = row;
      return false;
    });
  } catch (...) {
    log_fault("Find (by address)");
    result = GtkTreeIter{};
  }
  return result;
}

// Looks at the direct children of the gateway row. Kind 6 marks a room; the kind is tested because
// rows of other kinds have a room column too.
GtkTreeIter rooms_list_record::find(const GtkTreeIter& cube, room_id room) {
  try {
    GtkTreeIter row;
    bool more = gtk_tree_model_iter_children(model_of(list), &row, const_cast<GtkTreeIter*>(&cube));
    for (; more; more = gtk_tree_model_iter_next(model_of(list), &row)) {
      if (int_of(list, row, kind_column) == 6 &&
          int_of(list, row, room_column) == static_cast<gint>(room.value())) {
        return row;
      }
    }
  } catch (...) {
    log_fault("Find (room)");
  }
  return GtkTreeIter{};
}

// A gateway added by hand never learns its serial number; its row keeps a blank serial, so
// the address alone identifies it when the descriptor carries no serial either.
GtkTreeIter rooms_list_record::find(const cube_descriptor& id) {
  try {
    const std::string serial(id.serial_no.data(), id.serial_no.size());
    // The serial counts when it is neither blank nor contains a NUL. get_text ends at the first
    // NUL, so a serial with one inside could never equal a row's text.
    const bool has_serial = !textora::trim(serial).empty() &&
                            serial.find('\0') == std::string::npos;
    const std::string address = sockets::server::image(id.address);
    GtkTreeIter row;
    bool more = gtk_tree_model_get_iter_first(model_of(list), &row);
    for (; more; more = gtk_tree_model_iter_next(model_of(list), &row)) {
      if (get_text(row, ip_column) != address) continue;
      // With a serial, both address and serial must match, so a row with a blank serial is passed
      // over. Without one, the first row with the address is taken.
      if (!has_serial || get_text(row, serial_column) == serial) return row;
    }
  } catch (...) {
    log_fault("Find (cube)");
  }
  return GtkTreeIter{};
}

// Gateways are the top-level rows, so nothing below them is visited. Addresses are compared as
// values, and a row with no address text reads as rf_address{}.
GtkTreeIter rooms_list_record::find_cube(rf_address cube) {
  try {
    GtkTreeIter row;
    bool more = gtk_tree_model_get_iter_first(model_of(list), &row);
    for (; more; more = gtk_tree_model_iter_next(model_of(list), &row)) {
      if (get_address(row) == cube) return row;
    }
  } catch (...) {
    log_fault("Find_Cube");
  }
  return GtkTreeIter{};
}

std::string rooms_list_record::get_text(const GtkTreeIter& row, gint column) {
  gchar* text = nullptr;
  // GTK hands out a newly allocated copy of the string, which is freed below. An unset cell gives
  // null and becomes an empty string.
  gtk_tree_model_get(model_of(list), const_cast<GtkTreeIter*>(&row), column, &text, -1);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

rf_address rooms_list_record::get_address(const GtkTreeIter& row) {
  const std::string text = get_text(row, address_column);
  // Rows without an address give the default value instead of going through the parser.
  if (text.empty()) return rf_address{};
  return hex_address(text);
}

room_id rooms_list_record::get_room(const GtkTreeIter& row) {
  try {
    const gint value = int_of(list, row, room_column);
    // A room number has to fit 0 to 255; 256 or -1 gives room_id{}, the same answer as a failed
    // read.
    if (value < 0 || value > 255) return room_id{};
    return room_id(static_cast<unsigned>(value));
  } catch (...) {
    return room_id{};
  }
}

room_id rooms_list_record::get_room(rf_address device) {
  try {
    const GtkTreeIter row = find(device);
    // A zero stamp means find had no match; reading a cell through such an iterator is not
    // allowed.
    if (row.stamp == 0) return room_id{};
    return get_room(row);
  } catch (...) {
    return room_id{};
  }
}

room_id rooms_list_record::get_room(rf_address cube, std::string_view name) {
  const GtkTreeIter gateway = find_cube(cube);
  if (gateway.stamp == 0) return room_id{};
  GtkTreeIter row;
  bool more =
      gtk_tree_model_iter_children(model_of(list), &row, const_cast<GtkTreeIter*>(&gateway));
  for (; more; more = gtk_tree_model_iter_next(model_of(list), &row)) {
    // The name must match exactly, including case, and the first such room below the gateway wins.
    if (int_of(list, row, kind_column) == 6 && get_text(row, name_column) == name) {
      return get_room(row);
    }
  }
  return room_id{};
}

device_type rooms_list_record::get_kind(const GtkTreeIter& row) {
  try {
    const gint value = int_of(list, row, kind_column);
    // The cast relies on the column holding the enumerator values of device_type, 0 to 6. Here 0
    // is a gateway, 1 to 3 are thermostats and 6 is a room.
    if (value < 0 || value > 6) return device_type::unknown;
    return static_cast<device_type>(value);
  } catch (...) {
    return device_type::unknown;
  }
}

// Callers must test `valid` first: for a cell outside 1 to 4, such as an unset 0, `mode_of` keeps
// whatever it held before.
void rooms_list_record::get_mode(const GtkTreeIter& row, operating_mode& mode_of, bool& valid) {
  valid = true;
  switch (int_of(list, row, mode_column)) {
    case 1: mode_of = operating_mode::automatic; break;
    case 2: mode_of = operating_mode::manual; break;
    case 3: mode_of = operating_mode::boost; break;
    case 4: mode_of = operating_mode::vacation; break;
    default: valid = false;
  }
}

// Climbs from a row at any depth to its top-level ancestor and reads the address there. A
// top-level row yields its own address.
rf_address rooms_list_record::get_cube(const GtkTreeIter& row) {
  try {
    GtkTreeIter top = row;
    GtkTreeIter parent;
    while (gtk_tree_model_iter_parent(model_of(list), &parent, &top)) top = parent;
    return hex_address(get_text(top, address_column));
  } catch (...) {
    return rf_address{};
  }
}

// Counts the direct children of the gateway that the row belongs to, whatever their kind. With
// four children, a device inside a room and the room itself both give 4; the gateway row gives 0.
int rooms_list_record::get_rooms_count(const GtkTreeIter* row) {
  if (row == nullptr || row->stamp == 0) return 0;
  GtkTreeModel* model = model_of(list);
  GtkTreeIter parent;
  if (!gtk_tree_model_iter_parent(model, &parent, const_cast<GtkTreeIter*>(row))) return 0;
  GtkTreeIter grand;
  // Having a grandparent means the row sits inside a room, so the gateway is two levels up rather
  // than one.
  if (gtk_tree_model_iter_parent(model, &grand, &parent)) {
    return gtk_tree_model_iter_n_children(model, &grand);
  }
  return gtk_tree_model_iter_n_children(model, &parent);
}

std::string rooms_list_record::get_room_name(const GtkTreeIter& row) {
  try {
    if (row.stamp == 0) return {};  // no row (a lookup that found none): no room
    GtkTreeIter parent;
    GtkTreeIter grand;
    // A room name needs two ancestors, room and gateway. A row directly below a gateway has one,
    // so it gets an empty name; "No name" is returned here when an exception occurs.
    if (!gtk_tree_model_iter_parent(model_of(list), &parent, const_cast<GtkTreeIter*>(&row)) ||
        !gtk_tree_model_iter_parent(model_of(list), &grand, &parent)) {
      return {};
    }
    return get_text(parent, name_column);
  } catch (...) {
    return "No name";
  }
}

// Unlike the overload for a row, a gateway or room that cannot be found gives "No name" and not an
// empty string.
std::string rooms_list_record::get_room_name(rf_address cube, room_id room) {
  try {
    const GtkTreeIter gateway = find(cube);
    if (gateway.stamp == 0) return "No name";
    const GtkTreeIter row = find(gateway, room);
    if (row.stamp == 0) return "No name";
    return get_text(row, name_column);
  } catch (...) {
    return "No name";
  }
}

// Appends to `store` without clearing it. Its columns must be name, address text, room name and,
// as an integer, the gateway's address.
void rooms_list_record::get_thermostats(GtkListStore* store, rf_address exclude) {
  try {
    walk(list, [&](GtkTreeIter& row) {
      // Caught per row, so one failing row is logged and the walk goes on with the next.
      try {
        const gint kind = int_of(list, row, kind_column);
        if (kind < 1 || kind > 3) return true;
        const rf_address address = get_address(row);
        if (address == exclude) return true;
        GtkTreeIter added;
        gtk_list_store_append(store, &added);
        const std::string name = get_text(row, name_column);
        const std::string image = elv::image(address);
        gtk_list_store_set(store, &added, 0, name.c_str(), 1, image.c_str(), -1);
        GtkTreeIter up;
        if (!gtk_tree_model_iter_parent(model_of(list), &up, &row)) return true;
        // A thermostat in a room takes the room's name and climbs one level further to the
        // gateway. One directly below the gateway skips this, and its room column stays unset.
        if (int_of(list, up, kind_column) == 6) {
          const std::string room = get_text(up, name_column);
          gtk_list_store_set(store, &added, 2, room.c_str(), -1);
          GtkTreeIter top;
          if (!gtk_tree_model_iter_parent(model_of(list), &top, &up)) return true;
          up = top;
        }
        if (int_of(list, up, kind_column) == 0) {
          gtk_list_store_set(store, &added, 3, static_cast<gint>(get_address(up).value()), -1);
        }
      } catch (...) {
        log_fault("Get_Thermostats.Visit");
      }
      return true;
    });
  } catch (...) {
    log_fault("Get_Thermostats");
  }
}

// The position is 1-based and counts room rows from the top of the list, those of earlier gateways
// included. If the first gateway has three rooms, the second room of the next one is at 5.
int rooms_list_record::get_room_position(rf_address cube, room_id room) {
  try {
    int count = 0;
    bool reached = false;
    walk(list, [&](GtkTreeIter& row) {
      try {
        const gint kind = int_of(list, row, kind_column);
        if (kind == 0) {
          if (!reached && get_address(row) == cube) reached = true;
        } else if (kind == 6) {
          ++count;
          if (reached && get_room(row) == room) return false;
        }
      } catch (...) {
        log_fault("Get_Room_Position.Visit");
      }
      return true;
    });
    // Without a match the count covers every room that was read, and a list without rooms gives 1,
    // so the result is never below 1.
    return count == 0 ? 1 : count;
  } catch (...) {
    log_fault("Get_Room_Position");
    return 1;
  }
}

// Succeeds for exactly one selected row; with none or several, `row` is not filled. The paths come
// from the view and are resolved against `list`, so the view must show that store directly.
bool rooms_list_record::get_selected(GtkTreeIter& row) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
  if (gtk_tree_selection_count_selected_rows(selection) != 1) return false;
  GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
  const bool found =
      rows != nullptr &&
      gtk_tree_model_get_iter(model_of(list), &row, static_cast<GtkTreePath*>(rows->data));
  // Both the list and the paths in it belong to the caller, hence the free function for each
  // element.
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return found;
}

// How much is filled in depends on the row: nothing for a gateway or no single selection, the
// gateway address for a room, and also kind and device address for a device.
rooms_list_record::selection rooms_list_record::get_selected_record() {
  selection result;
  GtkTreeIter row;
  if (!get_selected(row)) return result;
  const gint kind = int_of(list, row, kind_column);
  if (kind == 0) return result;
  result.box = get_cube(row);
  if (kind == 6) return result;
  result.kind_of = get_kind(row);
  result.device = get_address(row);
  return result;
}

rf_address rooms_list_record::get_selected_cube() {
  GtkTreeIter row;
  if (!get_selected(row)) return rf_address{};
  // There is no climb as in get_cube: the address is that of the selected row itself.
  return get_address(row);
}

sockets::server::ip_address rooms_list_record::get_selected_cube_address() {
  try {
    GtkTreeIter row;
    if (!get_selected(row)) return {};
    const std::string text = get_text(row, ip_column);
    // Lets through just the characters of numeric addresses. A host name such as "cube.local"
    // gives an empty address and never reaches to_addr.
    if (text.empty() || text.find_first_not_of("0123456789.:abcdefABCDEF") != std::string::npos) {
      return {};
    }
    return sockets::server::to_addr(text);
  } catch (...) {
    return {};
  }
}

// A thermostat row answers for itself; gateway and room rows are searched recursively up to the
// first hit. Null, a zero stamp or an empty room gives false.
bool rooms_list_record::has_thermostats(const GtkTreeIter* row) {
  if (row == nullptr || row->stamp == 0) return false;
  const gint kind = int_of(list, *row, kind_column);
  if (kind >= 1 && kind <= 3) return true;
  if (kind != 0 && kind != 6) return false;
  GtkTreeIter child;
  bool more =
      gtk_tree_model_iter_children(model_of(list), &child, const_cast<GtkTreeIter*>(row));
  for (; more; more = gtk_tree_model_iter_next(model_of(list), &child)) {
    if (has_thermostats(&child)) return true;
  }
  return false;
}

}  // namespace vmr_rooms_list

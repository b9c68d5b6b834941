// The orders the user gave the rows by moving them, kept in the settings store: the
// gateways', each gateway's rooms and eco buttons, and each room's devices. Rows created
// later, in this run or the next, are placed by them.
#include <algorithm>
#include <functional>

#include "gtk/recent_manager_keys.hpp"
#include "textora.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace keys = gtk::recent_manager_keys;

namespace {

// Stands for an absent key: a stored value never holds a control character.
constexpr std::string_view absent = "\x01";

// Reads a hexadecimal address of at most 24 bits and moves pointer past it, which the loops of the
// readers below count on to advance.
rf_address read_address(std::string_view text, std::size_t& pointer) {
  std::int32_t value = 0;
  textora::integers::get(text, pointer, value, 16, 0, 0xFFFFFF);
  return rf_address(static_cast<std::uint32_t>(value));
}

// Visits one level only, without descending; a null parent means the top level. A visitor that
// returns false ends the walk. It receives the loop's own iterator, so it must leave it unchanged.
void walk_children(GtkTreeStore* list, const GtkTreeIter* parent,
                   const std::function<bool(GtkTreeIter&)>& visit) {
  GtkTreeIter row;
  bool more = gtk_tree_model_iter_children(GTK_TREE_MODEL(list), &row,
                                           const_cast<GtkTreeIter*>(parent));
  for (; more; more = gtk_tree_model_iter_next(GTK_TREE_MODEL(list), &row)) {
    if (!visit(row)) return;
  }
}

}  // namespace

room_reference::room_reference(device_type kind, std::size_t name_length)
    : kind_of(kind), parameters(kind, 0), name(name_length, ' ') {}

// Compares identity, not content: a room is known by its id, a gateway by its address and a device
// by the address in its parameters. Names play no part, so a renamed room still equals its stored
// reference.
bool equal(const room_reference& left, const room_reference& right) {
  if (left.kind_of != right.kind_of) return false;
  switch (left.kind_of) {
    case device_type::unknown: return left.room == right.room;
    case device_type::cube: return left.address == right.address;
    default: return left.parameters.address == right.parameters.address;
  }
}

// Two invalid handles count as equal, an invalid and a valid one do not; only then may both be
// dereferenced.
bool equal(const room_reference_handles& left, const room_reference_handles& right) {
  if (!left.is_valid() || !right.is_valid()) return left.is_valid() == right.is_valid();
  return equal(*left.ptr(), *right.ptr());
}

// One shared empty list, built at the first call, lets callers receive a valid handle where no
// order is known.
const restore_item_handles& null_list() {
  static const restore_item_handles empty = restore_item_handles::ref(new restore_item(0));
  return empty;
}

rf_address_array read_cubes_order(std::string_view text) {
  try {
    if (text.empty()) return {};
    // One more address than commas: "0A1B2C,0D0E0F" holds two. A malformed entry drops the whole
    // order through the handler below, not just that entry.
    const auto count = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
    rf_address_array result;
    result.reserve(count);
    std::size_t pointer = 0;
    textora::get(text, pointer);
    for (std::size_t index = 0; index < count; ++index) {
      result.push_back(read_address(text, pointer));
      textora::get(text, pointer);
      if (pointer < text.size() && text[pointer] == ',') ++pointer;
    }
    return result;
  } catch (...) {
    return {};
  }
}

// Reads a gateway's mixed order, where "!" precedes an eco button's hexadecimal address and "@" a
// decimal room id. "!0A1B2C@5" gives two entries, the button and then room 5. Any other character
// at a marker's place yields an empty order.
room_reference_array read_rooms_order(std::string_view text) {
  try {
    const auto count = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c == '!' || c == '@'; }));
    if (count == 0) return {};
    // Sized by the number of markers; at() below would throw if an entry fell outside.
    room_reference_array result(count);
    std::size_t index = 0;
    std::size_t pointer = 0;
    // A marker that ends the text has nothing after it to read: its entry stays empty.
    while (pointer + 1 < text.size()) {
      if (text[pointer] == '!') {
        ++pointer;
        auto item = room_reference_handles::ref(new room_reference(device_type::eco_button, 0));
        item.ptr()->parameters.address = read_address(text, pointer);
        result.at(index++) = item;
      } else if (text[pointer] == '@') {
        ++pointer;
        std::int32_t value = 0;
        textora::integers::get(text, pointer, value, 10, 0, 255);
        auto item = room_reference_handles::ref(new room_reference(device_type::unknown, 0));
        item.ptr()->room = room_id(static_cast<unsigned>(value));
        result.at(index++) = item;
      } else {
        return {};
      }
    }
    return result;
  } catch (...) {
    return {};
  }
}

// Runs over the text twice, since the item needs its length when it is created. An empty text
// gives a valid list of length 0, while a malformed one gives an invalid handle, and restore tells
// the two apart.
restore_item_handles read_room_order(std::string_view text) {
  try {
    std::size_t count = 0;
    for (std::size_t pointer = 0; pointer < text.size(); ++pointer) {  // the separator
      (void)read_address(text, pointer);
      ++count;
    }
    auto item = restore_item_handles::ref(new restore_item(count));
    std::size_t index = 0;
    for (std::size_t pointer = 0; pointer < text.size(); ++pointer) {
      item.ptr()->list[index++] = read_address(text, pointer);
    }
    return item;
  } catch (...) {
    return {};
  }
}

std::string rooms_order_key(rf_address cube) { return "Rooms_order_of_" + elv::image(cube); }

// The gateway's address keeps equal room ids under two gateways apart.
std::string room_order_key(rf_address cube, room_id room) {
  return "Room_" + elv::image(cube) + "." + textora::integers::image(room.value());
}

// The form without a gateway address, such as "Room_5"; it is read as a fallback and not written
// by store_order.
std::string room_order_old_key(room_id room) {
  return "Room_" + textora::integers::image(room.value());
}

rf_address_array restore() { return read_cubes_order(keys::restore("cubes_order", "")); }

room_reference_array restore(rf_address cube) {
  return read_rooms_order(keys::restore(rooms_order_key(cube), ""));
}

restore_item_handles rooms_list_record::restore(rf_address cube, room_id room) {
  if (room == room_id{}) return null_list();
  const restore_key key{cube, room};
  // An order read once is served from memory afterwards. Failed reads are not kept, so they are
  // tried again at the next call.
  if (const auto kept = orders.find(key); kept != orders.end()) return kept->second;
  try {
    std::string text = keys::restore(room_order_key(cube, room), absent);
    // Only a missing key leads to the old one; an order stored as empty text stands as it is.
    if (text == absent) text = keys::restore(room_order_old_key(room), "");
    restore_item_handles item = read_room_order(text);
    if (!item.is_valid()) return null_list();
    orders.emplace(key, item);
    return item;
  } catch (...) {
    return null_list();
  }
}

// The row's kind decides which order is written, and the row's whole level is then read afresh
// from the tree, so the call belongs after the row has been moved.
void rooms_list_record::store_order(const GtkTreeIter& row) {
  const device_type kind = get_kind(row);
  GtkTreeIter parent;
  const bool has_parent =
      gtk_tree_model_iter_parent(GTK_TREE_MODEL(list), &parent, const_cast<GtkTreeIter*>(&row));
  switch (kind) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
    case device_type::wall_thermostat:
    case device_type::shutter_contact: {
      if (!has_parent) return;
      const rf_address cube = get_cube(row);
      const room_id room = get_room(row);
      if (room == room_id{}) return;
      std::string text;
      // Produces the comma-separated form that read_room_order takes.
      walk_children(list, &parent, [&](GtkTreeIter& child) {
        if (!text.empty()) text += ',';
        text += get_text(child, address_column);
        return true;
      });
      keys::store(room_order_key(cube, room), text);
      return;
    }
    case device_type::cube: {
      std::string text;
      walk_children(list, nullptr, [&](GtkTreeIter& top) {
        // Top-level rows of other kinds have no place in the gateways' order.
        if (get_kind(top) != device_type::cube) return true;
        if (!text.empty()) text += ',';
        text += elv::image(get_cube(top));
        return true;
      });
      keys::store("cubes_order", text);
      return;
    }
    // Rooms and eco buttons share the level below a gateway, so moving either one stores both,
    // each with its marker, as read_rooms_order expects.
    case device_type::eco_button:
    case device_type::unknown: {
      if (!has_parent) return;
      const rf_address cube = get_cube(row);
      std::string text;
      bool other = false;
      walk_children(list, &parent, [&](GtkTreeIter& child) {
        switch (get_kind(child)) {
          case device_type::eco_button:
            text += "!" + get_text(child, address_column);
            return true;
          case device_type::unknown:
            text += "@" + textora::integers::image(get_room(child).value());
            return true;
          default:
            // A child of another kind means this level is not a plain list of rooms and buttons:
            // the walk stops and the stored order is left untouched.
            other = true;
            return false;
        }
      });
      if (!other) keys::store(rooms_order_key(cube), text);
      return;
    }
  }
}

// Walks the whole tree depth first and numbers the rooms through all gateways. If the first
// gateway has two rooms, they get pages 0 and 1, and the next gateway's first room gets 2.
void rooms_list_record::reorder_graphs() {
  if (history == nullptr) return;
  try {
    int page = 0;
    rf_address cube{};
    GtkTreeModel* model = GTK_TREE_MODEL(list);
    std::function<void(const GtkTreeIter*)> visit = [&](const GtkTreeIter* parent) {
      GtkTreeIter row;
      bool more = gtk_tree_model_iter_children(model, &row, const_cast<GtkTreeIter*>(parent));
      for (; more; more = gtk_tree_model_iter_next(model, &row)) {
        try {
          switch (get_kind(row)) {
            // Remembered for the rooms below, which are visited after their gateway.
            case device_type::cube: cube = get_address(row); break;
            case device_type::unknown:
              history->reorder(cube, get_room(row), page);
              // Skipped when reorder throws, so a failed room uses up no page number.
              ++page;
              break;
            default: break;
          }
        } catch (...) {
          log_fault("Reorder_.Visit");
        }
        // Outside the inner try: a fault in one row does not keep its children from being visited.
        visit(&row);
      }
    };
    visit(nullptr);
  } catch (...) {
    log_fault("Reorder_Graphs");
  }
}

// The letter before "@" carries the battery state, l for low and h otherwise, and the stamp
// follows it.
void store(rf_address address, bool battery_low, std::string_view stamp) {
  keys::store(elv::image(address), std::string(battery_low ? "l@" : "h@") + std::string(stamp));
}

}  // namespace vmr_rooms_list

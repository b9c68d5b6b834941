// What the topology restore page's tests share: saved metadata blocks written octet by octet,
// the page's rows as text, a database logger that records the status answers, and the rooms
// view in a main notebook.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_test_support.hpp"
#include "vmr_cube_topology.hpp"
#include "vmr_restore.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/deleting.hpp"

namespace topology_test {

namespace elv = vmr_io::elv;
namespace topology = vmr_cube_topology;
using elv::device_type;
using elv::rf_address;
using elv::room_id;

struct saved_room {
  unsigned id;
  std::string name;
  std::uint32_t master;
};
struct saved_device {
  unsigned kind;  // the block's type octet
  std::uint32_t address;
  std::string serial;
  std::string name;
  unsigned room;
};

inline void put_address(std::string& block, std::uint32_t address) {
  block += static_cast<char>((address >> 16) & 0xFF);
  block += static_cast<char>((address >> 8) & 0xFF);
  block += static_cast<char>(address & 0xFF);
}

// A metadata block as the cube's M answer carries it: 'V', 2, the rooms, the devices.
inline std::string block(const std::vector<saved_room>& rooms,
                         const std::vector<saved_device>& devices) {
  std::string result{'V', '\x02'};
  result += static_cast<char>(rooms.size());
  for (const saved_room& room : rooms) {
    result += static_cast<char>(room.id);
    result += static_cast<char>(room.name.size());
    result += room.name;
    put_address(result, room.master);
  }
  result += static_cast<char>(devices.size());
  for (const saved_device& device : devices) {
    result += static_cast<char>(device.kind);
    put_address(result, device.address);
    std::string serial = device.serial;
    serial.resize(10, ' ');
    result += serial;
    result += static_cast<char>(device.name.size());
    result += device.name;
    result += static_cast<char>(device.room);
  }
  return result;
}

inline vmr_io::topology_handles handle_of(const std::string& data) {
  auto* object = new vmr_io::topology_object(data.size());
  object->metadata = data;
  object->length = data.size();
  return vmr_io::topology_handles::ref(object);
}

// One row as text: depth, address, serial, name, room ID, kind, status icon, action text,
// toggle, action, room name, joined by "|".
inline std::vector<std::string> rows(topology::restore_topology page) {
  std::vector<std::string> result;
  gtk_tree_model_foreach(
      GTK_TREE_MODEL(page->list),
      [](GtkTreeModel* model, GtkTreePath* path, GtkTreeIter* row, gpointer data) -> gboolean {
        gchar *address = nullptr, *serial = nullptr, *name = nullptr, *status = nullptr,
              *text = nullptr, *room = nullptr;
        gint room_id = 0, kind = 0, toggle = 0, action = 0;
        gtk_tree_model_get(model, row, topology::address_column, &address,
                           topology::serial_column, &serial, topology::name_column, &name,
                           topology::room_id_column, &room_id, topology::kind_column, &kind,
                           topology::status_column, &status, topology::action_text_column,
                           &text, topology::toggle_column, &toggle, topology::action_column,
                           &action, topology::room_name_column, &room, -1);
        const auto s = [](gchar* value) {
          std::string copy = value == nullptr ? "" : value;
          g_free(value);
          return copy;
        };
        static_cast<std::vector<std::string>*>(data)->push_back(
            std::to_string(gtk_tree_path_get_depth(path)) + "|" + s(address) + "|" +
            s(serial) + "|" + s(name) + "|" + std::to_string(room_id) + "|" +
            std::to_string(kind) + "|" + s(status) + "|" + s(text) + "|" +
            std::to_string(toggle) + "|" + std::to_string(action) + "|" + s(room));
        return FALSE;
      },
      &result);
  return result;
}

// The row of the device with this address image as text; empty when it has none.
inline std::string row_of(topology::restore_topology page, const std::string& address) {
  for (const std::string& line : rows(page)) {
    if (line.find("|" + address + "|") != std::string::npos) return line;
  }
  return {};
}

inline std::string text_of(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

inline bool shown(GtkWidget* widget) { return gtk_widget_get_visible(widget) != FALSE; }

// The database page as the rooms view sees it: readings are dropped, status answers recorded.
class status_recorder : public vmr_rooms_list::logger_interface,
                        public vmr_rooms_list::deleting::status_logger_interface {
public:
  void update_data(const elv::device_data&, elv::centigrade) override {}
  void update_status(rf_address cube, bool error, elv::ratio duty, int slots) override {
    statuses.push_back(elv::image(cube) + (error ? " rejected " : " ") +
                       std::to_string(duty.count()) + " " + std::to_string(slots));
  }
  std::vector<std::string> statuses;
};

// A window holding the main notebook, whose first page is the rooms view.
class view_holder {
public:
  explicit view_holder(vmr_rooms_list::logger_interface* logger) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window_), 4000, 4000);
    notebook = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window_), notebook);
    rooms = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, logger, nullptr,
                                               GTK_NOTEBOOK(notebook));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), rooms->get_widget(), gtk_label_new("O"));
    gtk_widget_show_all(window_);
  }
  ~view_holder() { gtk_widget_destroy(window_); }
  view_holder(const view_holder&) = delete;
  view_holder& operator=(const view_holder&) = delete;

  [[nodiscard]] int pages() const { return gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)); }

  // Opens the restore pages of `cube` with a saved topology; returns the topology page.
  topology::restore_topology open(rf_address cube, const std::string& data) {
    const int before = pages();
    GtkWidget* configuration = vmr_restore::restore(GTK_NOTEBOOK(notebook), *rooms, cube, {},
                                                    handle_of(data));
    if (configuration == nullptr || pages() != before + 1) return nullptr;
    GtkWidget* nested = gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), before);
    return topology::get_record(gtk_notebook_get_nth_page(GTK_NOTEBOOK(nested), 0));
  }

  GtkWidget* notebook = nullptr;
  vmr_rooms_list::rooms_list rooms = nullptr;

private:
  GtkWidget* window_ = nullptr;
};

}  // namespace topology_test

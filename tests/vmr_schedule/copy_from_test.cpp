// Copying another thermostat's week program into a schedule page, with the rooms view fed
// by the real worker from a simulated cube: the dialog offers the other thermostats, a
// radiator thermostat's program replaces the page's as one undoable step, and a wall
// thermostat or Cancel leave the page as it was.
#include <algorithm>

#include "io_fixture.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_schedule/page.hpp"

namespace {

using namespace io_test;
using namespace std::chrono_literals;

// These three addresses repeat those in the one_room text below and have to change together with
// it.
constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address heater{0x0A0001};
constexpr rf_address second{0x0A0004};

// Second's Monday differs from the single 17.0 point the others hold on every day.
const char* const one_room = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
     "name": "Wall", "room": 1, "status": {"mode": "automatic", "set": 20.0, "temperature": 21.0},
     "config": {"schedule": {"mo": [[23.0, "05:00"], [17.0, "24:00"]]}}},
    {"type": "radiator_thermostat", "address": "0A0004", "serial": "KEQ0000004",
     "name": "Second", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.0, "valve": 30},
     "config": {"schedule": {"mo": [[21.0, "06:00"], [19.5, "22:00"], [17.0, "24:00"]]}}}]})";

// The test finds the dialog by this exact title, so it must match what the page sets.
constexpr const char* dialog_title = "Select a thermostat to copy from";

// The page hands out no pointer to its dialog, so it is looked up among GTK's top-level windows.
// Null means that no such dialog is open, which choose() and TearDown() rely on. The widget is
// borrowed: only the list is freed here.
GtkWidget* find_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
    // A window may have no title, and building a std::string from null is undefined, so the null
    // check comes first.
    if (GTK_IS_DIALOG(item->data) && title != nullptr && std::string(title) == dialog_title) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Searches depth first and returns the first tree view. A tree view is itself a container, so it
// has to be recognised before the descent into children.
GtkTreeView* find_view(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// One row of the dialog's list, in column order; the cube's address is a number there, while the
// device's address is hex text.
struct offered {
  std::string name;
  std::string address;
  std::string room;
  gint cube = 0;
  friend bool operator==(const offered&, const offered&) = default;
};

// Lets a failed comparison print readable rows instead of raw bytes.
std::ostream& operator<<(std::ostream& stream, const offered& row) {
  return stream << row.name << " " << row.address << " " << row.room << " " << row.cube;
}

std::vector<offered> rows_of(GtkTreeView* view) {
  std::vector<offered> result;
  GtkTreeModel* rows = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  for (gboolean valid = gtk_tree_model_get_iter_first(rows, &row); valid != FALSE;
       valid = gtk_tree_model_iter_next(rows, &row)) {
    // Starts out null, so that a cell without text can be told apart and becomes an empty string
    // below.
    gchar* texts[3] = {};
    offered item;
    // The model returns copies of the strings, which are freed below after they are stored; -1
    // ends the column list.
    gtk_tree_model_get(rows, &row, 0, &texts[0], 1, &texts[1], 2, &texts[2], 3, &item.cube, -1);
    item.name = texts[0] != nullptr ? texts[0] : "";
    item.address = texts[1] != nullptr ? texts[1] : "";
    item.room = texts[2] != nullptr ? texts[2] : "";
    for (gchar* text : texts) g_free(text);
    result.push_back(item);
  }
  return result;
}

// Data runs from the simulated cube through the worker to the rooms view, and from there to the
// page and its dialog. SetUp() makes only the view; open_page() does the rest, since each test
// uses a loopback address of its own.
class CopyFrom : public worker_fixture {
protected:
  GtkNotebook* notebook = nullptr;
  vmr_rooms_list::rooms_list rooms = nullptr;
  std::unique_ptr<test_support::cube_simulator_process> cube;
  vmr_io::cube_client_handle client;

  void SetUp() override {
    worker_fixture::SetUp();
    rooms = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
    // The widget has no parent to own it, so the floating reference is taken over here and given
    // back in TearDown().
    g_object_ref_sink(rooms->get_widget());
    // Done before any cube is added, so the view gets the worker's reports from the start.
    vmr_io::set_gui(rooms);
  }
  void TearDown() override {
    // A test that stopped early may have left the dialog open; it goes before the page it belongs
    // to.
    if (GtkWidget* dialog = find_dialog()) gtk_widget_destroy(dialog);
    // Still null when open_page() gave up before making the notebook.
    if (notebook != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(notebook));
      g_object_unref(notebook);
    }
    // The worker ends first, while the view still exists; only then is the view detached and
    // destroyed.
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(rooms->get_widget());
    g_object_unref(rooms->get_widget());
    worker_fixture::TearDown();
  }

  // The page of the first radiator thermostat, once the rooms view shows all three.
  vmr_schedule::schedule open_page(const std::string& host) {
    // Kept in the fixture, so the simulator goes on running after this method returns.
    cube = simulated_cube(trace_.dir(), host, one_room);
    vmr_io::add_manually(host);
    client = wait_for_cube(cube_rf);
    if (!client.is_valid()) return nullptr;
    // Waits for the configuration and for a nonzero stamp on all three thermostats. A dialog
    // opened sooner could lack rows. On a timeout the method returns null, which the tests assert
    // against.
    if (!pump_until([&] {
          return client->is_configured() && rooms->find(heater).stamp != 0 &&
                 rooms->find(second).stamp != 0 && rooms->find(rf_address(0x0A0002)).stamp != 0;
        })) {
      return nullptr;
    }
    notebook = GTK_NOTEBOOK(gtk_notebook_new());
    g_object_ref_sink(notebook);
    // Page state outlives a single test, so it is reset before the new notebook gets its page.
    vmr_schedule::reset_page_state();
    vmr_schedule::configure(
        notebook, rooms, cube_rf,
        vmr_io::device_parameters_data_handles::ref(new vmr_io::device_parameters_data(
            client->get_device_parameters(heater), "Living")));
    return vmr_schedule::find_page(cube_rf, heater);
  }

  // Opens the dialog with the page's button; its list of thermostats.
  GtkTreeView* open_dialog(vmr_schedule::schedule page) {
    // gtk_button_clicked emits the signal even on an insensitive button, so this has to be checked
    // on its own.
    EXPECT_TRUE(gtk_widget_get_sensitive(page->copy_from));
    gtk_button_clicked(GTK_BUTTON(page->copy_from));
    // The dialog is expected as soon as the click returns, so the handler must not wait inside for
    // an answer.
    GtkWidget* dialog = find_dialog();
    return dialog != nullptr ? find_view(dialog) : nullptr;
  }

  // Selects the row of `name` and answers with the button of `response`; the dialog closes.
  void choose(GtkTreeView* view, const std::string& name, GtkResponseType response) {
    const std::vector<offered> rows = rows_of(view);
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const offered& item) { return item.name == name; });
    // A failed ASSERT leaves only this method, not the test that called it.
    ASSERT_NE(row, rows.end()) << name;
    // The list is flat and rows_of() keeps the model's order, so the index in the vector is also
    // the row's path.
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(row - rows.begin()), -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), path);
    gtk_tree_path_free(path);
    GtkWidget* dialog = find_dialog();
    ASSERT_NE(dialog, nullptr);
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    // Checked after the selection, in the state in which a user would press the button.
    EXPECT_TRUE(gtk_widget_get_sensitive(button));
    gtk_button_clicked(GTK_BUTTON(button));
    // Closing may need further turns of the main loop, so the test waits until the lookup finds
    // nothing.
    EXPECT_TRUE(gtk_test_support::wait_until([] { return find_dialog() == nullptr; }));
  }

  // Taken from the client and not from the page, so it stays an independent measure of what was
  // copied.
  elv::week_schedule held_by(rf_address device) const {
    return client->get_device_parameters(device).thermostat().schedule;
  }
};

// Compares day by day, with 0 to 6 covering the whole week.
bool same_week(const elv::week_schedule& one, const elv::week_schedule& other) {
  for (int day = 0; day < 7; ++day) {
    const auto which = static_cast<elv::week_day>(day);
    if (!(one[which] == other[which])) return false;
  }
  return true;
}

TEST_F(CopyFrom, OffersTheOtherThermostatsAndCopiesARadiatorThermostatsWeek) {
  vmr_schedule::schedule page = open_page("127.0.132.6");
  ASSERT_NE(page, nullptr);
  const elv::week_schedule before = page->model.get();
  // Without this difference the comparison after the copy would hold even if nothing was copied.
  ASSERT_FALSE(same_week(before, held_by(second)));

  GtkTreeView* view = open_dialog(page);
  ASSERT_NE(view, nullptr);
  std::vector<offered> rows = rows_of(view);
  // Sorted by address, so the test does not depend on the order in which the dialog lists the
  // thermostats.
  std::sort(rows.begin(), rows.end(),
            [](const offered& one, const offered& other) { return one.address < other.address; });
  const gint box = static_cast<gint>(cube_rf.value());
  const std::vector<offered> expected{{"Wall", "0A0002", "Living", box},
                                      {"Second", "0A0004", "Living", box}};
  EXPECT_EQ(rows, expected);  // never the page's own thermostat

  choose(view, "Second", GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(same_week(page->model.get(), held_by(second)));
  EXPECT_TRUE(page->model.is_modified());
  EXPECT_TRUE(gtk_widget_get_sensitive(page->undo));
  EXPECT_FALSE(page->changed);  // the parameters are not copied

  // A single undo has to bring back the whole week and clear the modified state; a copy recorded
  // day by day would need more.
  page->on_undo();
  EXPECT_TRUE(same_week(page->model.get(), before));
  EXPECT_FALSE(page->model.is_modified());
}

// Cancel is tried on Second, whose week would be copied on Accept, so the unchanged page is due to
// the answer and not to the row. Then Wall is accepted.
TEST_F(CopyFrom, CancelAndAWallThermostatCopyNothing) {
  vmr_schedule::schedule page = open_page("127.0.132.7");
  ASSERT_NE(page, nullptr);
  const elv::week_schedule before = page->model.get();
  // The wall thermostat's Monday starts with 23.0 until 05:00, so a copy made by mistake would
  // show.
  ASSERT_FALSE(same_week(before, held_by(rf_address(0x0A0002))));

  GtkTreeView* view = open_dialog(page);
  ASSERT_NE(view, nullptr);
  choose(view, "Second", GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(same_week(page->model.get(), before));
  EXPECT_FALSE(page->model.is_modified());

  // The first list went away with its dialog, so the pointer is renewed before it is used again.
  view = open_dialog(page);
  ASSERT_NE(view, nullptr);
  // choose() also expects the accept button to be sensitive with Wall selected, so the wall
  // thermostat is turned down after the answer, not by disabling the button.
  choose(view, "Wall", GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(same_week(page->model.get(), before));
  EXPECT_FALSE(page->model.is_modified());
}

}  // namespace

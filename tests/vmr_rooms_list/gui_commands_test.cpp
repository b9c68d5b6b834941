// The view's commands: the context menu of each row kind, the commands that hand a row to
// an administration dialog, the selection of thermostats, and adding a gateway through the
// address dialog with the real worker and a simulated cube.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gtk_texts.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "io_fixture.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/renaming.hpp"

namespace {

namespace elv = vmr_rooms_list::elv;
using elv::device_type;
using elv::rf_address;
using elv::room_id;

// Builds the parameters of one simulated device. The serial number is derived from the address:
// 0x0A0001 is 655361, which gives "KEQ655361". The modulo keeps the number to seven digits at
// most, and shorter numbers are not padded.
elv::device_parameters device(device_type kind, std::uint32_t address, unsigned room,
                              std::string name) {
  // The length has to be read here, before the name is moved from further down.
  elv::device_parameters result(kind, name.size());
  result.address = rf_address(address);
  result.room = room_id(room);
  result.serial_no = elv::to_serial("KEQ" + std::to_string(address % 10000000));
  result.name = std::move(name);
  return result;
}

// The popped-up menus on the screen, by their item labels.
std::vector<std::vector<std::string>> shown_menus() {
  std::vector<std::vector<std::string>> result;
  // GTK hands over the list but not the windows in it: the list must be freed, the widgets must
  // not be unreferenced.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // GTK puts a popup menu into a toplevel window of its own, so the menu is found as the single
    // child of such a window.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    // A menu that was popped down can stay among the toplevels, hence the test for visibility as
    // well as for the type.
    if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_visible(child)) continue;
    std::vector<std::string> labels;
    GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* entry = entries; entry != nullptr; entry = entry->next) {
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data)));
      // Image menu items are deprecated in GTK 3, so the warnings are silenced for just these two
      // checks: an icon must be set, and it must show even where the desktop settings hide menu
      // icons.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      EXPECT_TRUE(gtk_image_menu_item_get_always_show_image(GTK_IMAGE_MENU_ITEM(entry->data)));
      EXPECT_NE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(entry->data)), nullptr);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_list_free(entries);
    result.push_back(labels);
  }
  g_list_free(windows);
  return result;
}

// Pops down whatever menus there are, shown or not, and then lets the main loop run, because GTK
// finishes hiding them through events.
void close_menus() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && GTK_IS_MENU(child)) gtk_menu_popdown(GTK_MENU(child));
  }
  g_list_free(windows);
  // The condition is never true, so this is a fixed wait of 50 ms during which events are handled.
  gtk_test_support::pump_until([] { return false; }, std::chrono::milliseconds(50));
}

// Finds an open dialog by its exact title, or gives null. The loop does not stop at a match, so
// with several dialogs of one title the last in the list is returned.
GtkWidget* find_dialog(const char* title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // A window without a title gives null here, and a std::string must not be built from null.
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (GTK_IS_DIALOG(item->data) && text != nullptr && std::string(text) == title) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Reaches the text entry by position: the first child of the first child of the content area. The
// dialog must have that layout, since neither list is tested for being empty; a widget packed
// before the entry would be returned in its place.
GtkWidget* entry_of(GtkWidget* dialog) {
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GList* boxes = gtk_container_get_children(GTK_CONTAINER(content));
  GtkWidget* box = GTK_WIDGET(boxes->data);
  g_list_free(boxes);
  GList* entries = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* entry = GTK_WIDGET(entries->data);
  g_list_free(entries);
  return entry;
}

// Fixture with a real view in a mapped window, but no worker behind it. The view holds one cube
// with rooms and devices and a second cube with neither. Tests click its buttons or call its
// handlers directly, then read back the rows, the toplevel windows and the public fields of
// rooms_.
class Commands : public ::testing::Test {
protected:
  void SetUp() override {
    // The order of the cubes is kept outside the view, and the test of the moves stores one.
    // Clearing it first keeps the order of the rows from depending on which tests ran before.
    gtk::recent_manager_keys::store("cubes_order", "");
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    gtk_container_add(GTK_CONTAINER(window_), rooms_->get_widget());
    gtk_widget_show_all(window_);
    rooms_->hide_mode();
    vmr_io::devices_maps list;
    // Room 2 holds a thermostat and a shutter contact. Room 3, although named "Empty" below, holds
    // shutter contact T and so is the room without a thermostat. The eco button has room 0, which
    // is not in the map of rooms.
    for (const auto& item :
         {device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
          device(device_type::wall_thermostat, 0x0A0002, 2, "W"),
          device(device_type::shutter_contact, 0x0A0003, 2, "S"),
          device(device_type::shutter_contact, 0x0A0004, 3, "T"),
          device(device_type::eco_button, 0x0A0009, 0, "E")}) {
      list.emplace(item.address, item);
    }
    sockets::server::socket_address source;
    source.address = sockets::server::to_addr("127.0.131.9");
    source.port = 62910;
    (void)rooms_->update_devices(nullptr, rf_address(0x0A0B0C), "KEQ0523864", source, list,
                                 vmr_io::rooms_maps{{room_id(1), "Living"}, {room_id(2), "Bath"},
                                                    {room_id(3), "Empty"}},
                                 0);
    // The second cube reuses the port and gets no rooms or devices, which gives the tests a cube
    // row without thermostats and a sibling for moving cubes.
    source.address = sockets::server::to_addr("127.0.131.8");
    (void)rooms_->update_devices(nullptr, rf_address(0x0B0B0B), "KEQ0000002", source, {}, {}, 0);
    // A row under a collapsed parent has no cell area, so a press could not be aimed at it.
    gtk_tree_view_expand_all(rooms_->view);
    // Presses land by the rows' cell areas: wait until the view has laid out its last row
    // (a loaded machine may take longer than a fixed pause).
    const GtkTreeIter last = rooms_->find(rf_address(0x0A0009));
    // The wait gives up after ten seconds without failing by itself; a press on a row that is not
    // laid out would then miss.
    gtk_test_support::pump_until(
        [&] {
          if (!gtk_widget_get_mapped(GTK_WIDGET(rooms_->view))) return false;
          // GTK takes a non-const iterator although it just reads it, hence the cast. The path is
          // newly allocated and is freed in each round.
          GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(rooms_->list),
                                                      const_cast<GtkTreeIter*>(&last));
          GdkRectangle area{};
          gtk_tree_view_get_cell_area(rooms_->view, path, nullptr, &area);
          gtk_tree_path_free(path);
          // For a row that is not displayed GTK fills in zero for y and height. This row has
          // others above it, so a y of zero cannot be its real place.
          return area.height > 0 && area.y > 0;
        },
        std::chrono::seconds(10));
    gtk_test_support::pump_until([] { return false; }, std::chrono::milliseconds(100));
  }
  void TearDown() override {
    // The table of dialog callbacks is global, so a callback registered by one test would
    // otherwise still be called in the next.
    vmr_rooms_list::administration = {};
    close_menus();
    gtk_widget_destroy(window_);
    // Faults collected by the test support during the test make it fail here, after the window is
    // gone, so that those raised while it is destroyed count too.
    EXPECT_TRUE(gtk_test_support::take_faults().empty());
  }

  // Looks among the rooms of the first cube alone; a room that is not there gives an iterator with
  // stamp 0, as the checks in the tests expect.
  GtkTreeIter room(unsigned id) { return rooms_->find(rooms_->find(rf_address(0x0A0B0C)), room_id(id)); }

  // A press of `button` on the middle of `row`; the handler's answer.
  gboolean press(const GtkTreeIter& row, guint button) {
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(rooms_->list),
                                                const_cast<GtkTreeIter*>(&row));
    GdkRectangle area;
    // With no column given GTK leaves x at 0, so the press lands 5.4 pixels from the left edge.
    // For a row at y 48 with height 24 it lands at y 60.
    gtk_tree_view_get_cell_area(rooms_->view, path, nullptr, &area);
    gtk_tree_path_free(path);
    return press_at(area.x + 5.4, area.y + area.height / 2.0, button);
  }
  // A right click on `row` whose menu must show. A menu pops up only when it can grab the
  // pointer, and other tests on the same display grab it for their own popups for a moment:
  // the user's click is tried again until the menu shows (the handler's answer of the last).
  gboolean right_press(const GtkTreeIter& row) {
    gboolean result = press(row, 3);
    // A steady clock is not moved by changes of the system time, so the limit stays ten seconds.
    // When it runs out the last answer is returned without a menu, and callers that need one check
    // shown_menus themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown_menus().empty() && std::chrono::steady_clock::now() < deadline) {
      // Nothing is shown at this point; the call drops half-opened menus and gives other tests 50
      // ms to let go of the pointer.
      close_menus();
      result = press(row, 3);
    }
    return result;
  }
  // Calls the handler directly with a made-up event on the stack, so nothing passes through GTK's
  // event queue and the default handling of a click, such as selecting the row, does not take
  // place.
  gboolean press_at(double x, double y, guint button) {
    GdkEventButton event{};
    event.type = GDK_BUTTON_PRESS;
    // The tree view looks up rows by coordinates of its bin window, which leaves out the column
    // headers. The cell areas used by press are in the same coordinates.
    event.window = gtk_tree_view_get_bin_window(rooms_->view);
    event.x = x;
    event.y = y;
    event.button = button;
    event.time = GDK_CURRENT_TIME;
    return vmr_rooms_list::on_button_press(GTK_WIDGET(rooms_->view), &event, rooms_);
  }
  // Lists the selected rows from top to bottom as "kind address", where kind is the number of the
  // row kind. A thermostat gives "1 0A0001"; a room has no address text and gives "6 " with the
  // blank kept.
  std::vector<std::string> selected() {
    std::vector<std::string> result;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
    gtk_tree_selection_selected_foreach(
        selection,
        [](GtkTreeModel*, GtkTreePath*, GtkTreeIter* row, gpointer data) {
          auto* self = static_cast<Commands*>(data);
          self->selected_names_.push_back(
              std::to_string(static_cast<int>(self->rooms_->get_kind(*row))) + " " +
              self->rooms_->get_text(*row, vmr_rooms_list::address_column));
        },
        this);
    // The swap also empties the member, so the next call does not start with these names.
    result.swap(selected_names_);
    return result;
  }

  GtkWidget* window_ = nullptr;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
  std::vector<std::string> selected_names_;
};

using labels = std::vector<std::string>;

TEST_F(Commands, RightClickOpensTheMenuOfTheRowKind) {
  // The rows are looked up once before any click. That holds because clicks and menus do not
  // change the rows; after an update of the devices these iterators could be stale.
  const struct {
    GtkTreeIter row;
    labels expected;
  } cases[] = {
      {rooms_->find(rf_address(0x0A0B0C)), {"Select thermostats", "Add new device"}},
      {rooms_->find(rf_address(0x0B0B0B)), {"Add new device"}},
      {rooms_->find(rf_address(0x0A0001)),
       {"Configure", "Move to another room", "Rename", "Delete", "Wake up"}},
      {rooms_->find(rf_address(0x0A0002)),
       {"Configure", "Move to another room", "Rename", "Delete", "Wake up"}},
      {rooms_->find(rf_address(0x0A0003)), {"Move to another room", "Rename", "Delete", "Wake up"}},
      {rooms_->find(rf_address(0x0A0009)), {"Move to another room", "Rename", "Delete", "Wake up"}},
      {room(1), {"Select thermostats", "Rename", "Delete"}},
      {room(3), {"Rename", "Delete"}},
  };
  for (const auto& item : cases) {
    // find reports a missing row by stamp 0. Stopping here keeps a press from being aimed with an
    // iterator that points nowhere.
    ASSERT_NE(item.row.stamp, 0) << item.expected.size() << " " << item.expected.front();
    // FALSE tells GTK that the event is not consumed, so its own handling of the click goes on
    // after the menu is opened.
    EXPECT_FALSE(right_press(item.row));
    // The menu commands get no row of their own; they act on the row remembered here, so it has to
    // be the clicked one in both address and kind.
    const std::optional<GtkTreeIter> clicked = rooms_->right_click.get();
    ASSERT_TRUE(clicked.has_value());
    EXPECT_EQ(rooms_->get_address(*clicked), rooms_->get_address(item.row));
    EXPECT_EQ(rooms_->get_kind(*clicked), rooms_->get_kind(item.row));
    const auto menus = shown_menus();
    // Exactly one menu may show, which is why each round has to close its menu before the next
    // click.
    ASSERT_EQ(menus.size(), 1U);
    EXPECT_EQ(menus.front(), item.expected);
    close_menus();
  }
}

TEST_F(Commands, OtherButtonsAndEmptySpaceOpenNoMenu) {
  const GtkTreeIter thermostat = rooms_->find(rf_address(0x0A0001));
  // Buttons 1 and 2 are the left and the middle one. They must neither open a menu nor remember a
  // row for the menu commands.
  EXPECT_FALSE(press(thermostat, 1));
  EXPECT_FALSE(press(thermostat, 2));
  EXPECT_FALSE(rooms_->right_click.is_set());
  EXPECT_TRUE(shown_menus().empty());
  // This click gives right_click a value, so that the last line can tell "left alone" from "never
  // set".
  EXPECT_FALSE(right_press(thermostat));
  close_menus();
  // At y 690 in a window 700 pixels high the press is below the last row. It opens no menu and
  // leaves the remembered row as it was.
  EXPECT_FALSE(press_at(5, 690, 3));
  EXPECT_TRUE(shown_menus().empty());
  EXPECT_EQ(rooms_->get_address(rooms_->right_click.get().value()), rf_address(0x0A0001));
}

// These live outside the test because the recording lambdas have no captures and can reach nothing
// local to it.
GtkTreeIter forwarded_row{};
int forwarded = 0;

TEST_F(Commands, CommandsHandTheirRowToTheAdministrationDialogs) {
  vmr_rooms_list::administration.rename_selected = [](vmr_rooms_list::rooms_list,
                                                       const GtkTreeIter& row) {
    forwarded_row = row;
    ++forwarded;
  };
  // Both entries share one recorder, so the counter rises whichever of the two dialogs is asked
  // for.
  vmr_rooms_list::administration.delete_selected = vmr_rooms_list::administration.rename_selected;
  forwarded = 0;
  // Before any right click the menu commands do nothing.
  vmr_rooms_list::on_rename_menu(nullptr, rooms_);
  EXPECT_EQ(forwarded, 0);
  // The toolbar passes the null row; the delete and the reset buttons run the same command.
  gtk_button_clicked(GTK_BUTTON(rooms_->rename));
  EXPECT_EQ(forwarded, 1);
  // Stamp 0 marks the null row, by which a dialog can tell a toolbar command from one of a context
  // menu.
  EXPECT_EQ(forwarded_row.stamp, 0);
  gtk_button_clicked(GTK_BUTTON(rooms_->reset));
  gtk_button_clicked(GTK_BUTTON(rooms_->delete_device));
  // One call from the rename button and one each from the reset and delete buttons make three.
  EXPECT_EQ(forwarded, 3);
  // A single press is enough here: the command needs the remembered row, not a menu that really
  // shows.
  EXPECT_FALSE(press(room(2), 3));
  close_menus();
  vmr_rooms_list::on_delete_menu(nullptr, rooms_);
  EXPECT_EQ(forwarded, 4);
  EXPECT_EQ(rooms_->get_room(forwarded_row), room_id(2));
  // Unregistered dialogs: nothing happens.
  vmr_rooms_list::on_move_menu(nullptr, rooms_);
  gtk_button_clicked(GTK_BUTTON(rooms_->faulty));
  EXPECT_EQ(rooms_->deleting, nullptr);
}

// The cube reconnects without a device while the device's context menu (or its rename
// dialog) is open: the row has gone, and each command then does nothing rather than read a
// freed tree node or act on another row.
TEST_F(Commands, CommandsOfARowThatHasGoneDoNothing) {
  vmr_rooms_list::administration.rename_selected = [](vmr_rooms_list::rooms_list,
                                                       const GtkTreeIter& row) {
    forwarded_row = row;
    ++forwarded;
  };
  // One recorder serves all three dialogs, so a call to any of them would be seen in the counter.
  vmr_rooms_list::administration.delete_selected = vmr_rooms_list::administration.rename_selected;
  vmr_rooms_list::administration.move_selected = vmr_rooms_list::administration.rename_selected;
  sockets::server::socket_address source;
  source.address = sockets::server::to_addr("127.0.131.9");
  source.port = 62910;
  const vmr_io::rooms_maps rooms{{room_id(1), "Living"}, {room_id(2), "Bath"}};
  // Passes the whole device list of the cube again, with or without thermostat A. The list
  // replaces the former one, so leaving A out removes its row. The view is expanded again and
  // given time for its layout, because the next right click needs a cell area.
  const auto reconnect = [&](bool with_thermostat) {
    vmr_io::devices_maps list;
    if (with_thermostat) {
      list.emplace(rf_address(0x0A0001), device(device_type::radiator_thermostat, 0x0A0001, 1, "A"));
    }
    list.emplace(rf_address(0x0A0002), device(device_type::wall_thermostat, 0x0A0002, 2, "W"));
    (void)rooms_->update_devices(nullptr, rf_address(0x0A0B0C), "KEQ0523864", source, list,
                                 rooms, 0);
    gtk_tree_view_expand_all(rooms_->view);
    gtk_test_support::pump_until([] { return false; }, std::chrono::milliseconds(50));
  };
  const struct {
    const char* label;
    void (*command)(GtkWidget*, vmr_rooms_list::rooms_list);
  } cases[] = {
      {"Wake up", vmr_rooms_list::on_wake_up_menu},
      {"Delete", vmr_rooms_list::on_delete_menu},
      {"Rename", vmr_rooms_list::on_rename_menu},
      {"Move to another room", vmr_rooms_list::on_move_menu},
      {"Configure", vmr_rooms_list::on_configure_menu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The order matters: the row must exist for the click to remember it, and must be gone before
    // the command runs. The counter is cleared just before the command, so the click itself cannot
    // count.
    reconnect(true);
    const GtkTreeIter thermostat = rooms_->find(rf_address(0x0A0001));
    ASSERT_NE(thermostat.stamp, 0);
    EXPECT_FALSE(right_press(thermostat));
    reconnect(false);
    // From here on the local iterator is stale and may not be used; the row is looked up again by
    // its address.
    ASSERT_EQ(rooms_->find(rf_address(0x0A0001)).stamp, 0);
    forwarded = 0;
    c.command(nullptr, rooms_);
    EXPECT_EQ(forwarded, 0);
    close_menus();
  }

  // The rename dialog keeps its row the same way: OK after the row went renames nothing.
  vmr_rooms_list::administration = {};
  reconnect(true);
  const GtkTreeIter thermostat = rooms_->find(rf_address(0x0A0001));
  ASSERT_NE(thermostat.stamp, 0);
  GtkDialog* dialog = vmr_rooms_list::renaming::rename_selected(rooms_, &thermostat);
  ASSERT_NE(dialog, nullptr);
  // The new name is typed while the row still exists, so the dialog holds a changed text when OK
  // comes.
  gtk_entry_set_text(GTK_ENTRY(vmr_rooms_list::renaming::get_record(dialog)->edit), "Renamed");
  reconnect(false);
  vmr_rooms_list::renaming::on_response(dialog, GTK_RESPONSE_OK);
  // The thermostat is brought back, as a name can be read only from a row that is there.
  reconnect(true);
  EXPECT_EQ(rooms_->get_text(rooms_->find(rf_address(0x0A0001)), vmr_rooms_list::name_column),
            "A");
}

TEST_F(Commands, ConfigureWithoutASingleThermostatGreysItsButton) {
  // The button is switched on first, so that finding it off afterwards proves that the command did
  // it.
  gtk_widget_set_sensitive(rooms_->configure, TRUE);
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  vmr_rooms_list::on_configure(rooms_->configure, rooms_);
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->configure));
  gtk_widget_set_sensitive(rooms_->configure, TRUE);
  // Room 1 holds thermostat A, yet the clicked row is a room and not a thermostat, so the menu
  // command greys the button just as the toolbar does with nothing selected.
  EXPECT_FALSE(press(room(1), 3));
  close_menus();
  vmr_rooms_list::on_configure_menu(nullptr, rooms_);
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->configure));
}

TEST_F(Commands, SelectingThermostatsKeepsTheRestOfTheSelection) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  // The default mode allows one selected row at a time, and selecting the second row would drop
  // the first.
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  gtk_tree_selection_unselect_all(selection);
  GtkTreeIter shutter = rooms_->find(rf_address(0x0A0003));
  GtkTreeIter bath = room(2);
  gtk_tree_selection_select_iter(selection, &shutter);
  gtk_tree_selection_select_iter(selection, &bath);
  gtk_button_clicked(GTK_BUTTON(rooms_->all_thermostats));
  // The button adds thermostats A and W to the shutter contact and the room chosen before. The
  // four come in the order of the tree: A in room 1, then room 2 itself, then W and S inside it.
  EXPECT_EQ(selected(), (labels{"1 0A0001", "6 ", "3 0A0002", "4 0A0003"}));

  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_iter(selection, &bath);
  EXPECT_FALSE(press(bath, 3));
  close_menus();
  vmr_rooms_list::on_select_thermostats(nullptr, rooms_);
  // The menu command works on the clicked room: thermostat A of room 1 is not added, and the
  // room's own row is no longer selected.
  EXPECT_EQ(selected(), (labels{"3 0A0002"}));
}

TEST_F(Commands, MovesStayAmongSiblingsAndStoreTheirOrder) {
  namespace keys = gtk::recent_manager_keys;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  gtk_tree_selection_unselect_all(selection);
  // Nothing is selected, so there is no row to move; switching the button on first shows that the
  // click turned it off.
  gtk_widget_set_sensitive(rooms_->move_up, TRUE);
  gtk_button_clicked(GTK_BUTTON(rooms_->move_up));
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->move_up));

  keys::store("cubes_order", "");
  GtkTreeIter second = rooms_->find(rf_address(0x0B0B0B));
  gtk_tree_selection_select_iter(selection, &second);
  gtk_button_clicked(GTK_BUTTON(rooms_->move_up));
  // The second cube is now on top, so it can go down but not further up, and the buttons follow at
  // once.
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->move_up));
  EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->move_down));
  // The stored text is read back through the view's own parser, which compares the order of the
  // addresses and not the way they are written.
  EXPECT_EQ(vmr_rooms_list::read_cubes_order(keys::restore("cubes_order", "")),
            (elv::rf_address_array{rf_address(0x0B0B0B), rf_address(0x0A0B0C)}));
  // Already first: nothing moves, nothing is stored.
  keys::store("cubes_order", "");
  gtk_widget_set_sensitive(rooms_->move_up, TRUE);
  gtk_button_clicked(GTK_BUTTON(rooms_->move_up));
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->move_up));
  // The key was emptied before the click, so an order written by it would show here.
  EXPECT_EQ(keys::restore("cubes_order", ""), "");

  // The last device of a room does not move down into the next room.
  GtkTreeIter shutter = rooms_->find(rf_address(0x0A0003));
  GtkTreeIter wall = rooms_->find(rf_address(0x0A0002));
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_iter(selection, &wall);
  // Room 2 starts as W, S. This click swaps them to S, W, and the shutter contact stays in room 2.
  gtk_button_clicked(GTK_BUTTON(rooms_->move_down));
  EXPECT_EQ(rooms_->get_room(rf_address(0x0A0003)), room_id(2));
  // W is now last in its room, and the row below belongs to room 3. The click moves nothing and
  // greys the button.
  gtk_button_clicked(GTK_BUTTON(rooms_->move_down));
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->move_down));
  (void)shutter;
  GtkTreeIter bath = room(2);
  GtkTreeIter first{};
  ASSERT_TRUE(gtk_tree_model_iter_children(GTK_TREE_MODEL(rooms_->list), &first, &bath));
  // The shutter contact comes first, so the order changed once and the refused second click did
  // not undo it.
  EXPECT_EQ(rooms_->get_address(first), rf_address(0x0A0003));
}

TEST_F(Commands, AboutWindowWaitsForTheVersionCheck) {
  // The callback has no captures, so the counter is static; it is set to zero separately because a
  // static keeps its value when the test is repeated in one process.
  static int checks = 0;
  checks = 0;
  vmr_rooms_list::version_check = [] { ++checks; };
  // Two openings show that the check starts anew each time and that the label begins with the
  // waiting text again, even after an answer was shown in the first window.
  for (int opening = 1; opening <= 2; ++opening) {
    gtk_button_clicked(GTK_BUTTON(rooms_->about));
    GtkWidget* dialog = find_dialog("About Varmora");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(checks, opening);
    ASSERT_NE(rooms_->version_label, nullptr);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(rooms_->version_label))),
              "Checking for updates ...");
    if (opening == 1) {
      rooms_->update_version(5, 2, vmr_io::version_status::outdated);
      EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(rooms_->version_label))),
                "A newer version 5.2 is available");
    }
    // This is the response a dialog gives when its window is closed instead of answered with a
    // button.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    // The label is destroyed with the window. The pointer must be null by then, because an answer
    // of the check may still arrive, as the call two lines below imitates.
    EXPECT_EQ(rooms_->version_label, nullptr);
    EXPECT_EQ(find_dialog("About Varmora"), nullptr);
    rooms_->update_version(5, 2, vmr_io::version_status::uptodate);  // dropped
  }
  // TearDown resets the administration callbacks but not this one, so the test has to take it back
  // itself.
  vmr_rooms_list::version_check = nullptr;
}

TEST_F(Commands, VacationEndDialogWritesTheEndDateEntry) {
  const auto open = [&] {
    gtk_button_clicked(GTK_BUTTON(rooms_->calendar));
    return find_dialog("Select end of vacation time");
  };
  // The text is no date, yet the dialog has to open, and Cancel has to leave the text untouched.
  gtk_entry_set_text(GTK_ENTRY(rooms_->date), "kept");
  GtkWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(find_dialog("Select end of vacation time"), nullptr);
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(rooms_->date))), "kept");

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  // The widgets are found by position: the calendar comes first in the content area, then a row in
  // which the hour is the second child and the minute the fourth. Another packing order in the
  // dialog would need other numbers here.
  GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
  GtkWidget* calendar = GTK_WIDGET(parts->data);
  GList* times = gtk_container_get_children(GTK_CONTAINER(parts->next->data));
  GtkWidget* hour = GTK_WIDGET(g_list_nth_data(times, 1));
  GtkWidget* minute = GTK_WIDGET(g_list_nth_data(times, 3));
  g_list_free(times);
  g_list_free(parts);
  // GtkCalendar counts months from 0 and days from 1, so 0 is January. The month is chosen before
  // the day, so that day 31 is set in a month that has one.
  gtk_calendar_select_month(GTK_CALENDAR(calendar), 0, 2031);
  gtk_calendar_select_day(GTK_CALENDAR(calendar), 31);
  gtk_combo_box_set_active(GTK_COMBO_BOX(hour), 23);
  // The minute box goes in half hours: entry 1 is 30, while entry 23 of the hour box is 23.
  // Together they give "23:30".
  gtk_combo_box_set_active(GTK_COMBO_BOX(minute), 1);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(find_dialog("Select end of vacation time"), nullptr);
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(rooms_->date))), "2031-01-31 23:30");
}

// The picker opens at the end the entry shows, so that OK unchanged keeps it (to the half hour
// that Send reads from it) instead of giving today's midnight, which Send refuses as past.
TEST_F(Commands, VacationEndDialogOpensAtTheEndShown) {
  // Minutes are rounded down to the half hour: 47 becomes 30 and 5 becomes 0. The second date is a
  // leap day, which is lost if the day is set while the calendar still shows a month or year
  // without it.
  const struct {
    const char* shown;
    const char* kept;
  } cases[] = {{"2031-07-15 14:47", "2031-07-15 14:30"}, {"2032-02-29 09:05", "2032-02-29 09:00"}};
  for (const auto& c : cases) {
    gtk_entry_set_text(GTK_ENTRY(rooms_->date), c.shown);
    gtk_button_clicked(GTK_BUTTON(rooms_->calendar));
    GtkWidget* dialog = find_dialog("Select end of vacation time");
    ASSERT_NE(dialog, nullptr);
    // The real button is clicked instead of sending a response, so the dialog must have one tied
    // to ACCEPT.
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(ok, nullptr);
    gtk_button_clicked(GTK_BUTTON(ok));
    EXPECT_EQ(find_dialog("Select end of vacation time"), nullptr);
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(rooms_->date))), c.kept) << c.shown;
  }
}

TEST_F(Commands, SaveWithoutASingleRowShowsNothing) {
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  gtk_button_clicked(GTK_BUTTON(rooms_->save));
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // Only a visible file chooser counts as shown; one that exists but is hidden is accepted.
    EXPECT_FALSE(GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)));
  }
  g_list_free(windows);
}

// Counts the windows of this title and destroys them as well, so a second call gives 0. Unlike
// find_dialog it takes any toplevel window, not just dialogs.
int count_dialogs(const char* title) {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (text != nullptr && std::string(text) == title) {
      ++count;
      gtk_widget_destroy(GTK_WIDGET(item->data));
    }
  }
  g_list_free(windows);
  return count;
}

// The text of the one box titled `title`, destroying every box of that title; "" when
// there is none and "several" when there are more than one.
std::string take_box(const char* title) {
  std::string found;
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (text == nullptr || std::string(text) != title) continue;
    ++count;
    // The text has to be read before the window is destroyed. With more than one box it is
    // overwritten and "several" is returned, which no expected message begins with.
    found = gtk_test_support::dialog_text(GTK_WIDGET(item->data), false);
    gtk_widget_destroy(GTK_WIDGET(item->data));
  }
  g_list_free(windows);
  return count > 1 ? "several" : found;
}

TEST_F(Commands, ABadSetPointIsOneBoxListingTheThermostatsAndQueuesNothing) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  std::vector<std::string> names;
  // The shutter contact is selected too but left out of the names, since a set temperature
  // concerns thermostats alone.
  for (const std::uint32_t address : {0x0A0001U, 0x0A0002U, 0x0A0003U}) {
    GtkTreeIter row = rooms_->find(rf_address(address));
    gtk_tree_selection_select_iter(selection, &row);
    if (address != 0x0A0003U) names.push_back(rooms_->get_text(row, vmr_rooms_list::name_column));
  }
  // Fixes the names and their order, on which the text looked for in the box below depends.
  ASSERT_EQ(names, (std::vector<std::string>{"A", "W"}));
  const struct {
    int mode;
    const char* set_point;
    const char* title;
    const char* message;
    // The default is a year with nothing after it, which fails as an end date at the missing minus
    // sign. With set point "-1" the temperature error must still come first; "21,5" is accepted
    // with its comma, so there the date is what fails.
    const char* date = "2030";
  } cases[] = {
      {0, "", "Set temperature error", "No thermostat set temperature given"},
      {1, "100", "Set temperature error", "Thermostat set temperature 100 is not in 0.0..63.5"},
      // Vacation with a bad set point reads no end date.
      {2, "-1", "Set temperature error", "Thermostat set temperature -1 is not in 0.0..63.5"},
      {2, "21,5", "End date error", "Minus sign (-) is expected after the year number"},
      // A vacation that has already ended is never sent.
      {2, "16", "End date error", "The vacation end is not in the future", "2001-01-01 12:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set_point);
    gtk_entry_set_text(GTK_ENTRY(rooms_->date), c.date);
    // An address is put in beforehand, so that the empty set at the end shows that a refused order
    // clears the set and does not merely add nothing.
    rooms_->thermostats.insert(rf_address(0x0A0009));
    gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->mode), c.mode);
    gtk_entry_set_text(GTK_ENTRY(rooms_->temperature), c.set_point);
    gtk_button_clicked(GTK_BUTTON(rooms_->store_));
    std::string text;
    // The box may come some time after the click, so the events are handled until it is there. If
    // it never comes, take_box gives an empty text and the next check fails.
    gtk_test_support::pump_until([&] { return find_dialog(c.title) != nullptr; },
                                 std::chrono::seconds(10));
    text = take_box(c.title);
    // Searching backwards from position 0 can match at the start only, so this tests that the text
    // begins with the message.
    EXPECT_EQ(text.rfind(c.message, 0), 0U) << text;
    // The thermostats, one a line; the shutter contact is no part of the order.
    EXPECT_NE(text.find("\n  A\n  W"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n  S"), std::string::npos) << text;
    // The expected box was already taken away, so a further one under either title would be a
    // second message for the same order.
    EXPECT_EQ(count_dialogs("Set temperature error") + count_dialogs("End date error"), 0);
    EXPECT_TRUE(rooms_->thermostats.empty());
  }
}

// Fixture that joins the view to the real worker. The view is in no window here: the tests reach
// it through its buttons and fields, and the worker reaches it through set_gui.
class AddGateway : public io_test::worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    // A new widget has a floating reference that a container would normally take over. There is no
    // container, so the fixture takes it and must give it back in TearDown.
    g_object_ref_sink(rooms_->get_widget());
    vmr_io::set_gui(rooms_);
  }
  void TearDown() override {
    // The order keeps pointers valid: the worker is shut down first, then its pointer to the view
    // is cleared, and then the widget is destroyed. The fixture's own reference keeps the object
    // alive until the unref that follows.
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(rooms_->get_widget());
    g_object_unref(rooms_->get_widget());
    worker_fixture::TearDown();
  }
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

TEST_F(AddGateway, TheAddButtonConnectsTheCubesOfTheEnteredAddresses) {
  // The simulated cube is held in a variable for the whole test, since the connection needs it
  // until the end.
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.131.2", io_test::two_rooms);
  // Cancel changes nothing.
  gtk_button_clicked(GTK_BUTTON(rooms_->add_cube));
  GtkWidget* dialog = find_dialog("Enter address of a MAX! cube");
  ASSERT_NE(dialog, nullptr);
  gtk_entry_set_text(GTK_ENTRY(entry_of(dialog)), "127.0.131.2");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(find_dialog("Enter address of a MAX! cube"), nullptr);
  // The address typed before Cancel was a working one, so a connection made in spite of Cancel
  // could be found here.
  EXPECT_FALSE(vmr_io::get_cube(rf_address(0x0A0B0C)).is_valid());

  gtk_button_clicked(GTK_BUTTON(rooms_->add_cube));
  dialog = find_dialog("Enter address of a MAX! cube");
  ASSERT_NE(dialog, nullptr);
  // The field takes a list of addresses. The comma at the end leaves an empty last item, which
  // must not keep the first address from being connected.
  gtk_entry_set_text(GTK_ENTRY(entry_of(dialog)), "127.0.131.2,");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_EQ(find_dialog("Enter address of a MAX! cube"), nullptr);
  EXPECT_TRUE(wait_for_cube(rf_address(0x0A0B0C)).is_valid());
}

TEST_F(AddGateway, SetThermostatQueuesOneRequestPerSelectedThermostat) {
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.131.3", io_test::two_rooms);
  vmr_io::add_manually("127.0.131.3");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  // A valid handle is not enough: the client must be configured and its devices known, or the
  // copies made below would be incomplete.
  ASSERT_TRUE(io_test::pump_until([&] {
    return client->is_configured() &&
           !vmr_io::get_devices_list(rf_address(0x0A0B0C), vmr_io::all_devices).empty();
  }));
  // The view is filled from what the worker itself knows, so the rows selected below stand for
  // devices that it can find when the requests are made.
  vmr_io::devices_maps devices;
  for (const rf_address device : vmr_io::get_devices_list(rf_address(0x0A0B0C), vmr_io::all_devices)) {
    devices.emplace(device, vmr_io::get_parameters(rf_address(0x0A0B0C), device)->parameters);
  }
  vmr_io::rooms_maps rooms;
  for (const auto& [id, room] : vmr_io::get_rooms_list(rf_address(0x0A0B0C), vmr_io::all_devices)) {
    rooms.emplace(id, room->room);
  }
  sockets::server::socket_address source;
  source.address = sockets::server::to_addr("127.0.131.3");
  source.port = 62910;
  (void)rooms_->update_devices(nullptr, rf_address(0x0A0B0C), "KEQ0523864", source, devices, rooms, 0);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  std::set<rf_address> expected;
  GtkTreeIter top = rooms_->find(rf_address(0x0A0B0C));
  // The cube's row is selected as well, to show that a row that is no device adds no request.
  gtk_tree_selection_select_iter(selection, &top);
  for (const auto& [address, parameters] : devices) {
    GtkTreeIter row = rooms_->find(address);
    ASSERT_NE(row.stamp, 0);
    gtk_tree_selection_select_iter(selection, &row);
    // Three kinds count as thermostats. Other devices are selected too, but must be missing from
    // the result.
    if (parameters.kind_of() == device_type::radiator_thermostat ||
        parameters.kind_of() == device_type::radiator_thermostat_plus ||
        parameters.kind_of() == device_type::wall_thermostat) {
      expected.insert(address);
    }
  }
  // With no thermostat in the simulated house the comparisons below would hold for empty sets and
  // prove nothing.
  ASSERT_FALSE(expected.empty());
  gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->mode), 3);
  // Mode 3 does without a set point: the empty text is accepted here, while with mode 0 it is
  // refused with "No thermostat set temperature given".
  gtk_entry_set_text(GTK_ENTRY(rooms_->temperature), "");
  gtk_button_clicked(GTK_BUTTON(rooms_->store_));
  // The set shows that the right thermostats were taken, and the number of requests shows that
  // none was asked twice or left out.
  EXPECT_EQ(rooms_->thermostats, expected);
  EXPECT_EQ(rooms_->mode_requests.size(), expected.size());
}

TEST(ScanDialog, ProposesAnAdapterAddressAndCancelKeepsTheHost) {
  // The address depends on the machine, so the expected text is asked from the same function and
  // not written down here.
  const std::string proposed = vmr_rooms_list::own_address();
  vmr_io::host = "kept";
  // Opening the dialog needs neither the button nor the list, so both may be null.
  vmr_rooms_list::on_scan(nullptr, nullptr);
  GtkWidget* dialog = find_dialog("Enter address of the host");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(entry_of(dialog)))), proposed);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(find_dialog("Enter address of the host"), nullptr);
  EXPECT_EQ(vmr_io::host, "kept");
  // The host is a global of vmr_io; it is emptied so that later tests do not find "kept" in it.
  vmr_io::host.clear();
}

}  // namespace

// The topology restore page over a rooms view fed by hand (no worker, no cube connected): the
// rows built from saved topologies, the step of each row, the tick boxes, the renderers, the
// lookups the pairing dialog uses, the outcome of a pairing, and the ways the tab closes.
#include "image_xpm.hpp"
#include "topology_fixture.hpp"

namespace {

using namespace topology_test;

// The pages open for cube_a; cube_b is the neighbour that holds Guest. Rows print an address as
// six hex digits, so this one reads 0A0B0C in the expected text.
constexpr rf_address cube_a{0x0A0B0C};
constexpr rf_address cube_b{0x0B0B0C};

// Builds one live device as a cube would report it. The name's length goes to the constructor, so
// it has to be read before the name is moved into the result at the end.
elv::device_parameters device(device_type kind, std::uint32_t address, unsigned room,
                              std::string name, std::string serial) {
  elv::device_parameters result(kind, name.size());
  result.address = rf_address(address);
  result.room = room_id(room);
  result.serial_no = elv::to_serial(serial);
  result.name = std::move(name);
  return result;
}

// A loopback address 127.x.x.last that tells the two cubes apart in the rooms view.
sockets::server::socket_address peer(int last) {
  sockets::server::socket_address from;
  from.address.octets[0] = 127;
  from.address.octets[3] = static_cast<std::uint8_t>(last);
  from.port = 62910;
  return from;
}

// Compares size and row stride first, then the raw pixel bytes. The stride check comes before the
// byte comparison because both buffers are walked with the left picture's size. A null picture
// equals nothing, not even another null, so a missing image fails the test.
bool same_picture(GdkPixbuf* left, GdkPixbuf* right) {
  if (left == nullptr || right == nullptr) return false;
  const int width = gdk_pixbuf_get_width(left);
  const int height = gdk_pixbuf_get_height(left);
  if (width != gdk_pixbuf_get_width(right) || height != gdk_pixbuf_get_height(right) ||
      gdk_pixbuf_get_rowstride(left) != gdk_pixbuf_get_rowstride(right)) {
    return false;
  }
  const auto size = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(left)) * height;
  return std::equal(gdk_pixbuf_get_pixels(left), gdk_pixbuf_get_pixels(left) + size,
                    gdk_pixbuf_get_pixels(right));
}

// Holds a rooms view with two cubes whose content the tests change through feed_a and
// update_devices. Nothing is sent anywhere: a test plays the cube by feeding new devices and then
// looks at the page's rows.
class Page : public ::testing::Test {
protected:
  // Cube A gets its standard devices, cube B only Guest. Guest's room has ID 1 there, the same ID
  // as Living on cube A, so a room ID means something only together with its cube.
  void SetUp() override {
    holder_ = std::make_unique<view_holder>(&logger_);
    rooms_ = holder_->rooms;
    feed_a({});
    vmr_io::devices_maps b;
    const auto guest = device(device_type::radiator_thermostat, 0x0B0001, 1, "Guest",
                              "KEQ0000011");
    b.emplace(guest.address, guest);
    rooms_->update_devices(nullptr, cube_b, "KEQ0600000", peer(3), b, {{room_id(1), "Guest"}},
                           0);
  }
  // The view goes first, so that faults logged while its widgets are destroyed are drained as
  // well.
  void TearDown() override {
    holder_.reset();
    gtk_test_support::take_faults();
  }

  // The devices of cube A, and `more`.
  void feed_a(const std::vector<elv::device_parameters>& more) {
    vmr_io::devices_maps a;
    // The standard devices are picked to differ from every_step() in one respect or another: Towel
    // and Cold are in Bath, Misnamed has another name, Contact is a shutter contact. 0A0006 and
    // 0A0008 are left out on purpose, as the tests need devices that no cube has.
    for (const auto& d :
         {device(device_type::radiator_thermostat, 0x0A0001, 1, "Heater", "KEQ0000001"),
          device(device_type::wall_thermostat, 0x0A0002, 1, "Wall", "KEQ0000002"),
          device(device_type::radiator_thermostat, 0x0A0003, 2, "Towel", "KEQ0000003"),
          device(device_type::shutter_contact, 0x0A0004, 1, "Contact", "KEQ0000004"),
          device(device_type::radiator_thermostat, 0x0A0005, 1, "Misnamed", "KEQ0000005"),
          device(device_type::radiator_thermostat, 0x0A0007, 2, "Cold", "KEQ0000007")}) {
      a.emplace(d.address, d);
    }
    // An entry of `more` replaces the standard device of the same address, which emplace would not
    // do. Feeding 0A0005 as "Named" thus turns Misnamed into a correctly named device.
    for (const auto& d : more) a.insert_or_assign(d.address, d);
    rooms_->update_devices(nullptr, cube_a, "KEQ0523864", peer(2), a,
                           {{room_id(1), "Living"}, {room_id(2), "Bath"}}, 0);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The callers
  // therefore check for null again before they use the page.
  topology::restore_topology open(const std::string& data) {
    topology::restore_topology page = holder_->open(cube_a, data);
    EXPECT_NE(page, nullptr);
    return page;
  }

  // Declared before holder_, which keeps a pointer to it, so that it is destroyed after the
  // holder.
  status_recorder logger_;
  std::unique_ptr<view_holder> holder_;
  // Borrowed from holder_; not valid once the holder is reset.
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

const std::string warning_text = "the device has wrong serial number and cannot be used";

// Rooms are given as ID, name and an address; devices as type, address, serial number, name and
// room ID. Two devices conflict with cube A in different ways: Wall has another serial number,
// while Contact has the right one but is saved as type 3, a wall thermostat. Type 7 is one the
// page does not know.
std::string every_step() {
  return block({{1, "Living", 0x0A0001}, {9, "Attic", 0x0A0007}},
               {{1, 0x0A0001, "KEQ0000001", "Heater", 1},
                {3, 0x0A0002, "KEQ9999999", "Wall", 1},
                {3, 0x0A0004, "KEQ0000004", "Contact", 1},
                {1, 0x0A0003, "KEQ0000003", "Rail", 1},
                {1, 0x0A0005, "KEQ0000005", "Named", 1},
                {1, 0x0B0001, "KEQ0000011", "Guest", 1},
                {1, 0x0A0008, "KEQ0000008", "Lost", 1},
                {1, 0x0A0007, "KEQ0000007", "Cold", 9},
                {7, 0x0A0009, "KEQ0000009", "Odd", 0}});
}

// Rail differs from the live Towel in both room and name, yet its row shows the move: a wrong room
// takes precedence over a wrong name. Guest is found under cube B and must be removed there first,
// whereas Lost is under no cube and can be paired directly.
TEST_F(Page, EachSavedDeviceGetsTheStepThatRestoresIt) {
  topology::restore_topology page = open(every_step());
  ASSERT_NE(page, nullptr);
  // Fields of a row: depth in the tree, address, serial number, name, room ID, device type, status
  // icon, action text, tick, step, saved room name. The tick is 1 for ticked, 0 for unticked and 2
  // for no box. So "1|4" near the end is a ticked move, and "2|0" a device in place with nothing
  // to tick.
  const std::vector<std::string> expected{
      // No cube is connected: the cube row shows only its address.
      "1|0A0B0C|||0|0|||2|2|",
      "2|||Living|1|6|||2|2|Living",
      "3|0A0001|KEQ0000001|Heater|1|1|gtk-apply||2|0|Living",
      "3|0A0002|KEQ9999999|Wall|1|3|dialog-warning|" + warning_text + "|2|1|Living",
      "3|0A0004|KEQ0000004|Contact|1|3|dialog-warning|" + warning_text + "|2|1|Living",
      // Misplaced: the room of the saved name under the page's cube.
      "3|0A0003|KEQ0000003|Rail|1|1|go-previous|move the device from another room|1|4|Living",
      "3|0A0005|KEQ0000005|Named|1|1|gtk-edit|rename the device|1|3|Living",
      "3|0B0001|KEQ0000011|Guest|1|1|gtk-disconnect|remove the device from another cube|1|5|"
      "Living",
      "3|0A0008|KEQ0000008|Lost|1|1|gtk-connect|pair the device with the cube|1|6|Living",
      "2|||Attic|9|6|||2|2|Attic",
      // The cube has no room of that name: the move will create it.
      "3|0A0007|KEQ0000007|Cold|0|1|go-previous|move the device from another room|1|4|Attic",
      // Unknown type: no step, no tick box.
      "2|0A0009|KEQ0000009|Odd|0|6|||2|2|"};
  EXPECT_EQ(rows(page), expected);

  // The pictures: the cube's, a radiator's, the room's for a room and for an unknown device.
  const auto picture_at = [&](const char* path) {
    GtkTreeIter row{};
    EXPECT_TRUE(gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(page->list), &row, path));
    GdkPixbuf* pixbuf = nullptr;
    // For an object column the model hands out a new reference; adopting it lets the pointer
    // release it without taking another.
    gtk_tree_model_get(GTK_TREE_MODEL(page->list), &row, topology::image_column, &pixbuf, -1);
    auto held = glib::object::ref_ptr<GdkPixbuf>::adopt(pixbuf);
    return held;
  };
  EXPECT_TRUE(same_picture(picture_at("0").get(), image_cube_xpm::get_pixbuf().get()));
  EXPECT_TRUE(same_picture(picture_at("0:0").get(), image_room_xpm::get_pixbuf().get()));
  EXPECT_TRUE(same_picture(picture_at("0:0:0").get(), image_radiator_xpm::get_pixbuf().get()));
  EXPECT_TRUE(same_picture(picture_at("0:0:1").get(), image_thermometer_xpm::get_pixbuf().get()));
  EXPECT_TRUE(same_picture(picture_at("0:2").get(), image_room_xpm::get_pixbuf().get()));

  // The restore button stays insensitive while the page is open; the images wait for a run.
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->restore_));
  EXPECT_TRUE(shown(page->ok));
  EXPECT_TRUE(shown(page->cancel));
  EXPECT_FALSE(shown(page->warning));
  EXPECT_FALSE(shown(page->error));
  EXPECT_EQ(text_of(page->action), "");
}

TEST_F(Page, ASavedTopologyWithoutRoomsListsItsDevicesUnderTheCube) {
  topology::restore_topology page = open(
      block({}, {{1, 0x0A0001, "KEQ0000001", "Heater", 0}, {5, 0x0A0006, "KEQ0000006", "Eco", 0}}));
  ASSERT_NE(page, nullptr);
  const auto shown_rows = rows(page);
  ASSERT_EQ(shown_rows.size(), 3U);
  EXPECT_EQ(shown_rows[0], "1|0A0B0C|||0|0|||2|2|");
  // The heater is in Living now: a move with the empty room name.
  EXPECT_EQ(shown_rows[1],
            "2|0A0001|KEQ0000001|Heater|0|1|go-previous|move the device from another room|1|4|");
  // Cube A was not given 0A0006, so the eco button has to be paired even though no room was saved
  // for it.
  EXPECT_EQ(shown_rows[2],
            "2|0A0006|KEQ0000006|Eco|0|5|gtk-connect|pair the device with the cube|1|6|");
}

TEST_F(Page, AMalformedBlockOpensNoTopologyPage) {
  const int before = holder_->pages();
  // Called directly since open() expects a page. The block breaks off after the room's ID, where
  // the length of its name should follow.
  GtkWidget* configuration = vmr_restore::restore(GTK_NOTEBOOK(holder_->notebook), *rooms_,
                                                  cube_a, {}, handle_of("V\x02\x01\x01"));
  EXPECT_EQ(configuration, nullptr);
  EXPECT_EQ(holder_->pages(), before);
  bool logged = false;
  // The fault is searched for by its decisive phrase, so other faults or text around it do not
  // matter.
  for (const auto& fault : gtk_test_support::take_faults()) {
    logged = logged || fault.find("missing room name length (room 1)") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(Page, TickBoxesAndRenderers) {
  topology::restore_topology page = open(every_step());
  ASSERT_NE(page, nullptr);
  GtkTreeView* view = GTK_TREE_VIEW(page->view);
  ASSERT_EQ(gtk_tree_view_get_n_columns(view), 5U);
  const char* titles[] = {"Name", "Address", "Serial No", "Status", "Restoring action"};
  for (guint i = 0; i < 5; ++i) {
    EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(view, i)), titles[i]);
  }
  const auto cells = [&](int column) {
    GList* list = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(gtk_tree_view_get_column(view, column)));
    std::vector<GtkCellRenderer*> result;
    for (GList* item = list; item != nullptr; item = item->next) {
      result.push_back(GTK_CELL_RENDERER(item->data));
    }
    // Only the list belongs to the caller; the renderers stay with their column, which is why the
    // collected pointers remain usable.
    g_list_free(list);
    return result;
  };
  const auto visible = [&](int column, GtkCellRenderer* cell, const char* path) {
    GtkTreeIter row{};
    EXPECT_TRUE(gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(page->list), &row, path));
    // A renderer is shared by all rows of its column and keeps the values of the last row applied.
    // Loading the wanted row first makes the visibility read below that of this row.
    gtk_tree_view_column_cell_set_cell_data(gtk_tree_view_get_column(view, column),
                                            GTK_TREE_MODEL(page->list), &row, FALSE, FALSE);
    return gtk_cell_renderer_get_visible(cell) != FALSE;
  };
  // The third renderer of the name column, a progress bar, shows only on the cube's row.
  GtkCellRenderer* progress = cells(0).at(2);
  ASSERT_TRUE(GTK_IS_CELL_RENDERER_PROGRESS(progress));
  EXPECT_TRUE(visible(0, progress, "0"));
  EXPECT_FALSE(visible(0, progress, "0:0"));
  EXPECT_FALSE(visible(0, progress, "0:0:3"));
  GtkCellRenderer* tick = cells(4).at(0);
  ASSERT_TRUE(GTK_IS_CELL_RENDERER_TOGGLE(tick));
  EXPECT_FALSE(visible(4, tick, "0"));
  EXPECT_FALSE(visible(4, tick, "0:0:0"));  // in place
  EXPECT_FALSE(visible(4, tick, "0:0:1"));  // conflicting
  EXPECT_TRUE(visible(4, tick, "0:0:3"));   // move

  // A click flips the tick and changes nothing else; a row without a tick box keeps none.
  const auto before = rows(page);
  // Emits what a click on the box would, with the row's path as text. Path 0:0:3 is the fourth
  // device of Living, which is index 5 in the flat list after the cube, the room and three
  // devices.
  g_signal_emit_by_name(tick, "toggled", "0:0:3");
  auto after = rows(page);
  EXPECT_EQ(after[5], "3|0A0003|KEQ0000003|Rail|1|1|go-previous|move the device from another "
                      "room|0|4|Living");
  // With the one expected difference undone, comparing the whole lists proves that no other row
  // changed.
  after[5] = before[5];
  EXPECT_EQ(after, before);
  EXPECT_TRUE(visible(4, tick, "0:0:3"));  // an unticked box is still a box
  // The second toggle ticks Rail again. Heater and the cube have no box, so their value must stay
  // 2 instead of flipping to 0 or 1.
  g_signal_emit_by_name(tick, "toggled", "0:0:3");
  g_signal_emit_by_name(tick, "toggled", "0:0:0");
  g_signal_emit_by_name(tick, "toggled", "0");
  EXPECT_EQ(rows(page), before);

  // An unticked row is refreshed like the others.
  g_signal_emit_by_name(tick, "toggled", "0:0:4");
  feed_a({device(device_type::radiator_thermostat, 0x0A0005, 1, "Named", "KEQ0000005")});
  // The page works out its steps anew from the rooms view. The row was unticked (0) and is now in
  // place, so its tick becomes 2, the box disappearing with the step.
  page->update();
  EXPECT_EQ(row_of(page, "0A0005"), "3|0A0005|KEQ0000005|Named|1|1|gtk-apply||2|0|Living");
}

TEST_F(Page, LookupsForThePairingDialog) {
  topology::restore_topology page = open(every_step());
  ASSERT_NE(page, nullptr);
  // The pairing dialog knows the page only through this interface, so the lookups by address go
  // through it too.
  vmr_io::pairing_issuer& issuer = *page;
  EXPECT_EQ(issuer.get_name(rf_address(0x0A0008)), "Lost");
  EXPECT_EQ(issuer.get_room(rf_address(0x0A0008)), "Living");
  // A device of unknown type has no device row; neither has the cube.
  EXPECT_EQ(issuer.get_name(rf_address(0x0A0009)), "");
  EXPECT_EQ(issuer.get_name(cube_a), "");
  EXPECT_EQ(issuer.get_name(rf_address(0x123456)), "");
  EXPECT_EQ(issuer.get_room(rf_address(0x123456)), "");
  // The misplaced device's room ID now names the cube's room: none for Attic.
  EXPECT_EQ(issuer.get_room(rf_address(0x0A0007)), "");
  EXPECT_EQ(issuer.get_room(rf_address(0x0A0003)), "Living");
  // Given a room ID, the name comes from the saved rooms; 0 and unsaved IDs give an empty text.
  EXPECT_EQ(page->get_name(room_id(9)), "Attic");
  EXPECT_EQ(page->get_name(room_id(0)), "");
  EXPECT_EQ(page->get_name(room_id(5)), "");
  // A stamp of 0 marks an iterator that points to no row.
  EXPECT_EQ(page->find_device(rf_address(0x0A0009)).stamp, 0);
  EXPECT_EQ(page->get_text(page->find_room(room_id(1)), topology::name_column), "Living");
  // Bath has ID 2 on the live cube but is not in the saved topology, so the page has no row for
  // it.
  EXPECT_EQ(page->find_room(room_id(2)).stamp, 0);
  // The rooms view takes tab 0, the page the one after it.
  EXPECT_EQ(page->find_page(), 1);
  EXPECT_EQ(issuer.get_object(), G_OBJECT(page->get_widget()));
}

TEST_F(Page, NoTickedRowFinishesAtOnce) {
  // The heater is already in place, so its row has no tick box and the run has nothing to do. It
  // ends within the click itself, without the main loop being run.
  topology::restore_topology page = open(block({{1, "Living", 0x0A0001}},
                                               {{1, 0x0A0001, "KEQ0000001", "Heater", 1}}));
  ASSERT_NE(page, nullptr);
  gtk_button_clicked(GTK_BUTTON(page->ok));
  EXPECT_EQ(text_of(page->action), "Finished");
  EXPECT_TRUE(shown(page->ok));
  EXPECT_TRUE(gtk_widget_get_sensitive(page->ok));
  EXPECT_FALSE(page->active);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The pairing dialog's outcome, told through the issuer interface.
TEST_F(Page, APairingOutcomeRefreshesAndGoesOnWhenSuccessful) {
  topology::restore_topology page = open(block({{1, "Living", 0x0A0001}},
                                               {{1, 0x0A0001, "KEQ0000001", "Heater", 1},
                                                {1, 0x0A0008, "KEQ0000008", "Lost", 1}}));
  ASSERT_NE(page, nullptr);
  // Stands in for a run that waits for the pairing dialog, during which the start button is
  // hidden.
  gtk_widget_hide(page->ok);
  // Closed without a device: the start button comes back, the row keeps its step.
  page->completed(false);
  EXPECT_TRUE(shown(page->ok));
  EXPECT_EQ(text_of(page->action), "");
  EXPECT_EQ(row_of(page, "0A0008"),
            "3|0A0008|KEQ0000008|Lost|1|1|gtk-connect|pair the device with the cube|1|6|Living");

  // Paired: the rooms view shows the device where it was saved; the run goes on and ends.
  gtk_widget_hide(page->ok);
  // The view has to show the device before the outcome is told, because completed() refreshes the
  // rows from it; otherwise the row would still ask for pairing.
  feed_a({device(device_type::radiator_thermostat, 0x0A0008, 1, "Lost", "KEQ0000008")});
  page->completed(true);
  EXPECT_EQ(row_of(page, "0A0008"), "3|0A0008|KEQ0000008|Lost|1|1|gtk-apply||2|0|Living");
  EXPECT_EQ(text_of(page->action), "Finished");
  EXPECT_TRUE(shown(page->ok));
}

TEST_F(Page, CancelClosesTheTabAndGivesTheRestoreButtonBack) {
  topology::restore_topology page = open(every_step());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(holder_->pages(), 2);
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->restore_));
  GtkWidget* box = page->get_widget();
  // GObject sets `box` to null when the widget is disposed of, which shows below that cancelling
  // really destroyed the page. From then on `page` must not be used.
  g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box));
  gtk_button_clicked(GTK_BUTTON(page->cancel));
  EXPECT_EQ(holder_->pages(), 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->restore_));
  EXPECT_EQ(box, nullptr);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(Page, CancelAfterTheTabLeftTheNotebookOnlyGivesTheRestoreButtonBack) {
  topology::restore_topology page = open(every_step());
  ASSERT_NE(page, nullptr);
  GtkWidget* nested = gtk_notebook_get_nth_page(GTK_NOTEBOOK(holder_->notebook), 1);
  // Keeps the tab alive after the notebook drops its own reference, so that the page and its
  // cancel button can still be used.
  g_object_ref(nested);
  gtk_notebook_remove_page(GTK_NOTEBOOK(holder_->notebook), 1);
  GtkWidget* other = gtk_label_new("other");
  // The new tab takes index 1, where the page used to be. If cancelling removed a tab by a
  // remembered index, this one would go and the count below would be 1.
  gtk_notebook_append_page(GTK_NOTEBOOK(holder_->notebook), other, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->restore_));
  gtk_button_clicked(GTK_BUTTON(page->cancel));
  EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->restore_));
  EXPECT_EQ(holder_->pages(), 2);
  EXPECT_EQ(page->find_page(), -1);
  // The reference taken above is still held here, so the widget can be destroyed and then
  // released.
  gtk_widget_destroy(nested);
  g_object_unref(nested);
  EXPECT_EQ(holder_->pages(), 2);
}

TEST_F(Page, ClosingTheTabAnyOtherWayGivesTheRestoreButtonBack) {
  ASSERT_NE(open(every_step()), nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->restore_));
  // Unlike in the test before, nobody else holds the tab, so removing it destroys the page, and
  // that alone must give the button back.
  gtk_notebook_remove_page(GTK_NOTEBOOK(holder_->notebook), 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->restore_));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

}  // namespace

namespace {

using namespace topology_test;

// No worker runs here, so handing the rename over fails: the run stops with the start button
// back, and a later outcome may start it again.
TEST_F(Page, AFailureInsideARunShowsTheStartButtonAndClearsActive) {
  topology::restore_topology page = open(block({{1, "Living", 0x0A0001}},
                                               {{1, 0x0A0005, "KEQ0000005", "Named", 1}}));
  ASSERT_NE(page, nullptr);
  // Faults logged so far are dropped, so that the count of exactly one below belongs to the run.
  gtk_test_support::take_faults();
  gtk_button_clicked(GTK_BUTTON(page->ok));
  EXPECT_FALSE(page->active);
  EXPECT_FALSE(page->outstanding());
  EXPECT_TRUE(shown(page->ok));
  EXPECT_TRUE(gtk_widget_get_sensitive(page->ok));
  // The text of the failed step stays, since only a run that reaches its end writes "Finished".
  EXPECT_EQ(text_of(page->action), "Renaming radiator thermostat to \"Named\"");
  const auto faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  // Only the start and the end of the message are fixed; the error text between them is left open.
  EXPECT_TRUE(faults[0].starts_with("Fault: ")) << faults[0];
  EXPECT_TRUE(faults[0].ends_with(" in VMR_Cube_Topology.Do_Restore")) << faults[0];
}

}  // namespace

namespace {

using namespace topology_test;

// The steps are those of the last refresh; a device that has come to the page's cube since
// is not removed from it.
TEST_F(Page, ARemovalIsNotSentToThePagesOwnCube) {
  topology::restore_topology page = open(block({{1, "Living", 0x0A0001}},
                                               {{1, 0x0B0001, "KEQ0000011", "Guest", 1}}));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->get_action(page->find_device(rf_address(0x0B0001))),
            topology::op_type::delete_device_op);
  // An empty device map takes Guest away from cube B, and the next line shows it under cube A. The
  // page is deliberately not updated in between, so its row still holds the removal when the run
  // starts.
  rooms_->update_devices(nullptr, cube_b, "KEQ0600000", peer(3), {}, {}, 0);
  feed_a({device(device_type::radiator_thermostat, 0x0B0001, 1, "Guest", "KEQ0000011")});
  gtk_test_support::take_faults();
  gtk_button_clicked(GTK_BUTTON(page->ok));
  EXPECT_EQ(text_of(page->action), "Finished");
  EXPECT_EQ(row_of(page, "0B0001"), "3|0B0001|KEQ0000011|Guest|1|1|gtk-apply||2|0|Living");
  // With no worker, handing over a command would have logged a fault, as in the rename test above;
  // an empty list shows that no removal was attempted.
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

}  // namespace

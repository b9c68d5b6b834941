// The pairing dialog on the rooms view of a simulated cube (127.0.151.x): the search and the
// devices it finds, the form, Accept and what reaches the cube, the ways the dialog closes,
// a known device's pairing and an issuer's pairing of a missing device.
#include "dialogs_fixture.hpp"
#include "mnemonic_letters.hpp"
#include "vmr_rooms_list/pairing.hpp"

namespace {

using namespace dialogs_test;
namespace pairing = vmr_rooms_list::pairing;
using elv::device_type;
using elv::room_id;

// A cube with the rooms Kitchen (1) and Bath (2), a thermostat in each.
std::string scenario(const std::string& more) {
  return R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Kitchen", "master": "0A0001"},
            {"id": 2, "name": "Bath", "master": "0A0003"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "radiator_thermostat_plus", "address": "0A0003", "serial": "KEQ0000003",
     "name": "Towel", "room": 2,
     "status": {"mode": "manual", "set": 22.0, "temperature": 21.5, "valve": 60}}],
  "ntp": [])" + more + "}";
}

// A cube without rooms or devices.
std::string bare(const std::string& more) {
  return R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [], "devices": [], "ntp": [])" + more + "}";
}

// The JSON of a device the cube reports in pairing mode.
std::string found(const char* type, const char* address, const char* serial) {
  return std::string(R"({"type": ")") + type + R"(", "address": ")" + address +
         R"(", "serial": ")" + serial + R"("})";
}

// A rule answering the next "n:" with these reports (N: alone ends the pairing mode).
std::string pairing_rule(const std::vector<std::string>& lines) {
  std::string reply;
  for (const std::string& line : lines) reply += (reply.empty() ? "\"" : ", \"") + line + "\"";
  return R"({"prefix": "n:", "times": 1, "reply": [)" + reply + "]}";
}

// The N line of one found device: type, address, serial number, in Base64.
std::string n_line(device_type kind_of, std::uint32_t address, const std::string& serial) {
  std::string octets;
  octets += static_cast<char>(kind_of);
  octets += static_cast<char>((address >> 16) & 0xFF);
  octets += static_cast<char>((address >> 8) & 0xFF);
  octets += static_cast<char>(address & 0xFF);
  octets += serial;
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(octets.data()), octets.size());
  std::string line = std::string("N:") + text;
  g_free(text);
  return line;
}

// An issuer that supplies names and rooms and records what it is told, on a widget of its
// own.
class recording_issuer : public vmr_io::pairing_issuer {
public:
  recording_issuer() : widget_(gtk_label_new("issuer")) { g_object_ref_sink(widget_); }
  ~recording_issuer() override { destroy_widget(); }
  void destroy_widget() {
    if (widget_ == nullptr) return;
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
    widget_ = nullptr;
  }
  void completed(bool successful) override {
    events.push_back(successful ? "completed true" : "completed false");
  }
  std::string get_name(rf_address) override { return name; }
  std::string get_room(rf_address) override { return room; }
  void canceled() override { events.push_back("canceled"); }
  void finished() override { events.push_back("finished"); }
  GObject* get_object() override { return G_OBJECT(widget_); }
  int on_a_response(rf_address, const vmr_io::devices_maps&, const vmr_io::rooms_maps&,
                    int expected) override {
    return expected > 0 ? expected - 1 : 0;
  }
  int on_s_response(vmr_io::cube_client&, bool, elv::ratio, int, int expected) override {
    return expected > 0 ? expected - 1 : 0;
  }

  std::string name;
  std::string room;
  std::vector<std::string> events;

private:
  GtkWidget* widget_;
};

class PairingDialog : public rooms_fixture {
protected:
  // The cube of this test with the scenario's extra keys `more` (after "ntp").
  void start(const std::string& more, bool without_rooms = false) {
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::vector<std::string> order = {
        "SearchShowsTheFoundDevicesAndAcceptAddsThem", "TryAgainAppendsStopKeepsOpenDeleteCloses",
        "ClosingWithoutDevicesSendsNothing",          "RefusedAddNamesTheRefusedDeviceOnce",
        "AnAddThatTimesOutStillClosesTheDialog",      "ClosingWhileAcceptingSendsNothingMore",
        "KnownDeviceOpensEnded",                      "MissingDeviceWithAnIssuer",
        "CubeWithoutRoomsProposesANewRoom"};
    const auto index = std::find(order.begin(), order.end(), test) - order.begin();
    const std::string host = "127.0.151." + std::to_string(2 + index);
    cube_ = simulated_cube(trace_.dir(), host, without_rooms ? bare(more) : scenario(more));
    vmr_io::add_manually(host);
    ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
    const rf_address last = without_rooms ? cube_rf : rf_address(0x0A0003);
    ASSERT_TRUE(pump_until([&] {
      return rooms_->find(last).stamp != 0 && rooms_->ntp_servers.contains(cube_rf);
    }));
    cube_row_ = rooms_->find(cube_rf);
  }
  // The open dialog's record, watched in dialog_; null when none is open.
  pairing::pairing_dialog open() {
    auto* record = dynamic_cast<pairing::pairing_dialog>(rooms_->pairing);
    if (record != nullptr && dialog_ != record->dialog) watch(record->dialog);
    return record;
  }
  bool wait_ended(pairing::pairing_dialog record, int devices) {
    return pump_until([&] {
      return !gtk_widget_get_visible(record->stop) && gtk_widget_get_visible(record->retry) &&
             record->found() == devices;
    });
  }
  bool wait_closed() {
    return pump_until([&] { return dialog_ == nullptr && rooms_->pairing == nullptr; },
                      std::chrono::seconds(25));
  }
  std::size_t received(const std::string& prefix) {
    return count_prefix(cube_->commands(), prefix);
  }
  static std::string text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }
  static std::string cell(pairing::pairing_dialog record, int column, int row) {
    GtkWidget* widget = gtk_grid_get_child_at(GTK_GRID(record->grid), column, row);
    if (widget == nullptr) return "<none>";
    if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_LABEL(widget)) return text(widget);
    return "<widget>";
  }
  static GtkEntry* room_entry(pairing::pairing_dialog record) {
    return GTK_ENTRY(gtk_bin_get_child(GTK_BIN(record->combo)));
  }
  static void set_name(pairing::pairing_dialog record, int index, const char* name) {
    gtk_entry_set_text(
        GTK_ENTRY(gtk_grid_get_child_at(GTK_GRID(record->grid), 1, 4 * (index - 1) + 3)), name);
  }
  // The open message boxes titled "Pairing error", after the router has shown them.
  std::vector<std::string> errors_shown() {
    gtk_test_support::pump_for(std::chrono::milliseconds(300));
    return window_labels("Pairing error");
  }

  GtkTreeIter cube_row_{};
};

TEST_F(PairingDialog, SearchShowsTheFoundDevicesAndAcceptAddsThem) {
  // A cube report and a repeated report leave the form as it is.
  start(R"(, "pairing": [)" + found("radiator_thermostat", "0B0001", "KEQ1000001") + ", " +
        found("cube", "0B0005", "KEQ1000005") + ", " +
        found("radiator_thermostat", "0B0001", "KEQ1000001") + ", " +
        found("wall_thermostat", "0B0002", "KEQ1000002") + "]");
  // The toolbar's command on the selected room row preselects that room.
  GtkTreeIter bath = rooms_->find(cube_row_, room_id(2));
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(rooms_->view), &bath);
  vmr_rooms_list::on_add_device(rooms_->add_device, rooms_);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog_))), "Pair with a new device");
  EXPECT_EQ(record->head, "Looking for devices ...");
  EXPECT_EQ(record->interval, std::chrono::seconds(60));
  EXPECT_EQ(record->room, room_id(2));
  ASSERT_TRUE(wait_ended(record, 2));
  EXPECT_TRUE(pump_until([&] { return received("n:") == 1; }));

  EXPECT_EQ(text(record->title), "New devices found");
  EXPECT_TRUE(gtk_widget_get_visible(record->default_));
  EXPECT_TRUE(gtk_widget_get_visible(record->ignore));
  EXPECT_FALSE(gtk_widget_get_visible(record->progress));
  EXPECT_FALSE(gtk_widget_get_visible(record->cancel));
  const std::vector<std::string> form = {
      cell(record, 0, 0), cell(record, 1, 0), cell(record, 0, 1), cell(record, 1, 1),
      cell(record, 0, 2), cell(record, 1, 2), cell(record, 0, 3), cell(record, 1, 3),
      cell(record, 1, 4), cell(record, 1, 5), cell(record, 1, 6), cell(record, 1, 7),
      cell(record, 0, 8)};
  const std::vector<std::string> expected = {
      "Type", "radiator thermostat", "Address", "0B0001", "Serial No.", "KEQ1000001", "Name",
      "New radiator thermostat", "wall thermostat", "0B0002", "KEQ1000002", "New wall thermostat",
      "Room"};
  EXPECT_EQ(form, expected);
  // Alt and each letter reach one control: the two names, the room and the buttons shown.
  EXPECT_EQ(gtk_test_support::shared_mnemonics(GTK_WIDGET(dialog_)), std::vector<std::string>{});
  EXPECT_EQ(record->get_kind_of(1), device_type::radiator_thermostat);
  EXPECT_EQ(record->get_kind_of(2), device_type::wall_thermostat);
  EXPECT_EQ(record->get_address(2), rf_address(0x0B0002));
  // The room selector: the cube's rooms in ID order, the view's room active.
  GtkTreeModel* items = gtk_combo_box_get_model(GTK_COMBO_BOX(record->combo));
  EXPECT_EQ(gtk_tree_model_iter_n_children(items, nullptr), 2);
  EXPECT_EQ(record->get_room(), "Bath");
  EXPECT_EQ(record->get_room_id(), room_id(2));
  gchar* tip = gtk_widget_get_tooltip_text(record->combo);
  EXPECT_STREQ(tip,
               "Select a room to put the device in or else enter a name for a new room to create");
  g_free(tip);

  // Names are sent as typed and come back literally.
  set_name(record, 1, "Bob's <b>&amp;");
  gtk_dialog_response(record->dialog, GTK_RESPONSE_OK);
  ASSERT_TRUE(wait_closed());
  EXPECT_TRUE(pump_until([&] {
    return rooms_->find(rf_address(0x0B0001)).stamp != 0 &&
           rooms_->find(rf_address(0x0B0002)).stamp != 0;
  }));
  EXPECT_EQ(name_of(rooms_->find(rf_address(0x0B0001))), "Bob's <b>&amp;");
  EXPECT_EQ(rooms_->get_room(rf_address(0x0B0001)), room_id(2));
  EXPECT_EQ(rooms_->get_room(rf_address(0x0B0002)), room_id(2));
  EXPECT_GE(received("s:"), 2U);
  EXPECT_GE(received("m:"), 1U);
  EXPECT_EQ(received("t:"), 0U);
  EXPECT_TRUE(errors_shown().empty());
}

TEST_F(PairingDialog, TryAgainAppendsStopKeepsOpenDeleteCloses) {
  start(R"(, "rules": [)" +
        pairing_rule({n_line(device_type::shutter_contact, 0x0B0001, "KEQ1000001"), "N:"}) +
        ", " +
        pairing_rule({n_line(device_type::eco_button, 0x0B0002, "KEQ1000002"),
                      n_line(device_type::shutter_contact, 0x0B0001, "KEQ1000001"), "N:"}) +
        "]");
  // The context menu's command on the gateway row.
  rooms_->right_click = vmr_rooms_list::held_row(rooms_->list, cube_row_);
  vmr_rooms_list::on_add_device_menu(nullptr, rooms_);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(wait_ended(record, 1));
  EXPECT_EQ(text(record->title), "A new device found");
  // The cube has rooms and nothing is preselected: the first one.
  EXPECT_EQ(record->get_room(), "Kitchen");

  // The bar runs over the pairing time; a zero time is over at once.
  record->started = std::chrono::steady_clock::now() - std::chrono::seconds(30);
  record->ping_progress();
  EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(record->progress)), 0.5, 0.01);
  record->interval = vmr_io::duration::zero();
  record->ping_progress();
  EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(record->progress)), 1.0);

  gtk_dialog_response(record->dialog, GTK_RESPONSE_APPLY);
  ASSERT_NE(dialog_, nullptr);
  EXPECT_EQ(record->interval, std::chrono::seconds(60));
  ASSERT_TRUE(wait_ended(record, 2));
  EXPECT_EQ(received("n:"), 2U);
  EXPECT_EQ(text(record->title), "New devices found");
  EXPECT_EQ(cell(record, 1, 4), "eco button");
  // One room row for the shutter contact only.
  EXPECT_EQ(cell(record, 0, 8), "Room");
  EXPECT_EQ(cell(record, 0, 9), "<none>");

  gtk_dialog_response(record->dialog, GTK_RESPONSE_YES);
  EXPECT_TRUE(pump_until([&] { return received("x:") == 1; }));
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  ASSERT_NE(dialog_, nullptr);

  // Delete newly paired devices: one deletion of both, and the dialog closes when it is done.
  gtk_dialog_response(record->dialog, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_closed());
  const auto lines = cube_->commands();
  EXPECT_EQ(count_prefix(lines, "t:"), 1U);
  EXPECT_EQ(count_prefix(lines, "s:"), 0U);
  EXPECT_TRUE(errors_shown().empty());
}

TEST_F(PairingDialog, ClosingWithoutDevicesSendsNothing) {
  // The first search is not answered: the dialog stays searching.
  start(R"(, "rules": [{"prefix": "n:", "times": 1, "action": "silent"}])");
  // The toolbar's button with nothing selected hides itself and opens nothing.
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  gtk_widget_show(rooms_->add_device);
  vmr_rooms_list::on_add_device(rooms_->add_device, rooms_);
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->add_device));
  EXPECT_EQ(rooms_->pairing, nullptr);

  rooms_->right_click = vmr_rooms_list::held_row(rooms_->list, cube_row_);
  vmr_rooms_list::on_add_device_menu(nullptr, rooms_);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(text(record->title), "Looking for devices ...");
  EXPECT_TRUE(pump_until([&] { return received("n:") == 1; }));
  // A second opening while one is open does nothing.
  vmr_rooms_list::on_add_device_menu(nullptr, rooms_);
  EXPECT_EQ(open(), record);
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(received("n:"), 1U);
  // Cancel pairing before anything was found closes at once and sends nothing.
  gtk_dialog_response(record->dialog, GTK_RESPONSE_CLOSE);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_EQ(rooms_->pairing, nullptr);

  // This time the cube ends pairing mode without finding anything.
  vmr_rooms_list::on_add_device_menu(nullptr, rooms_);
  record = open();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(wait_ended(record, 0));
  EXPECT_EQ(text(record->title), "No new devices found");
  EXPECT_FALSE(gtk_widget_get_visible(record->default_));
  EXPECT_TRUE(gtk_widget_get_visible(record->ignore));
  gtk_dialog_response(record->dialog, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(dialog_, nullptr);
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(received("x:"), 0U);
  EXPECT_EQ(received("t:"), 0U);
  // Events with no dialog open change nothing.
  rooms_->paired_device(cube_rf, device_type::wall_thermostat, rf_address(0x0B0009), "KEQ1000009");
  rooms_->pairing_ended();
  EXPECT_EQ(rooms_->pairing, nullptr);
}

TEST_F(PairingDialog, RefusedAddNamesTheRefusedDeviceOnce) {
  // The first radio command is taken, every later one refused: the first device's add (the
  // new room's group command) succeeds, the second's (links and group command) fails.
  start(R"(, "s_error": [0, 1, 1, 1, 1, 1, 1, 1], "pairing": [)" +
        found("radiator_thermostat", "0B0001", "KEQ1000001") + ", " +
        found("radiator_thermostat", "0B0002", "KEQ1000002") + "]");
  rooms_->right_click = vmr_rooms_list::held_row(rooms_->list, cube_row_);
  vmr_rooms_list::on_add_device_menu(nullptr, rooms_);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(wait_ended(record, 2));
  // A typed name leaves no room active: a new room for both.
  gtk_entry_set_text(room_entry(record), "Den");
  EXPECT_EQ(record->get_room_id(), room_id());
  gtk_dialog_response(record->dialog, GTK_RESPONSE_OK);
  ASSERT_TRUE(wait_closed());
  EXPECT_TRUE(pump_until([&] { return !window_labels("Pairing error").empty(); }));
  const auto shown = errors_shown();
  EXPECT_EQ(count_prefix(shown, "Error reported when adding paired device"), 1U)
      << testing::PrintToString(shown);
  EXPECT_EQ(count_prefix(shown, "Error reported when adding paired device 0B0002"), 1U)
      << testing::PrintToString(shown);
}

TEST_F(PairingDialog, AnAddThatTimesOutStillClosesTheDialog) {
  start(R"(, "rules": [{"prefix": "s:", "times": 1, "action": "silent"}])");
  rooms_->pair_detached(cube_rf, rf_address(0x0B0001), device_type::radiator_thermostat,
                        "KEQ1000001", "Kitchen", nullptr);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  gtk_dialog_response(record->dialog, GTK_RESPONSE_OK);
  EXPECT_TRUE(pump_until([&] { return received("s:") >= 1; }));
  ASSERT_NE(dialog_, nullptr);
  // The request's deadline ends it without an answer; its completion closes the dialog.
  ASSERT_TRUE(wait_closed());
}

TEST_F(PairingDialog, ClosingWhileAcceptingSendsNothingMore) {
  start(R"(, "rules": [{"prefix": "s:", "times": 1, "delay": 1.5}], "pairing": [)" +
        found("wall_thermostat", "0B0001", "KEQ1000001") + "]");
  recording_issuer issuer;
  rooms_->pair_missing(cube_rf, "Kitchen", rf_address(0x0B0001), device_type::wall_thermostat,
                       "KEQ1000001", &issuer);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(wait_ended(record, 1));
  EXPECT_EQ(record->get_room_id(), room_id(1));
  gtk_dialog_response(record->dialog, GTK_RESPONSE_OK);
  EXPECT_TRUE(pump_until([&] { return received("s:") >= 1; }));
  ASSERT_NE(dialog_, nullptr);
  // The window manager's close: the dialog goes, the add runs on to its end.
  gtk_window_close(GTK_WINDOW(record->dialog));
  EXPECT_TRUE(pump_until([&] { return dialog_ == nullptr; }));
  EXPECT_EQ(rooms_->pairing, nullptr);
  // The issuer took over the add, which it hears the end of.
  EXPECT_TRUE(pump_until([&] { return !issuer.events.empty(); }));
  EXPECT_EQ(issuer.events, std::vector<std::string>{"finished"});
  EXPECT_TRUE(pump_until([&] { return rooms_->find(rf_address(0x0B0001)).stamp != 0; }));
  EXPECT_EQ(received("x:"), 0U);
  EXPECT_EQ(received("t:"), 0U);
}

TEST_F(PairingDialog, KnownDeviceOpensEnded) {
  start("");
  rooms_->pair_detached(cube_rf, rf_address(0x0B0001), device_type::radiator_thermostat,
                        "KEQ0000001", "Kitchen", rooms_);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->head, "Pair orphaned radiator thermostat KEQ0000001 in Kitchen");
  EXPECT_EQ(record->handler, nullptr);
  EXPECT_EQ(record->found(), 1);
  EXPECT_EQ(text(record->title), "A new device found");
  EXPECT_TRUE(gtk_widget_get_visible(record->default_));
  EXPECT_TRUE(gtk_widget_get_visible(record->ignore));
  EXPECT_TRUE(gtk_widget_get_visible(record->retry));
  EXPECT_FALSE(gtk_widget_get_visible(record->stop));
  EXPECT_FALSE(gtk_widget_get_visible(record->progress));
  EXPECT_EQ(record->get_room_id(), room_id(1));
  EXPECT_EQ(record->get_serial_no(1), "KEQ0000001");
  gtk_test_support::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(received("n:"), 0U);
  // A name the gateway cannot store is refused whole; nothing goes out.
  const std::string long_name = std::string(128, 'x') + std::string(64, 'y') + "\xC3\xA9" +
                                std::string(62, 'z');  // 255 characters, 256 octets
  set_name(record, 1, long_name.c_str());
  ASSERT_EQ(record->get_name(1), long_name);
  gtk_dialog_response(record->dialog, GTK_RESPONSE_OK);
  EXPECT_TRUE(pump_until([&] {
    return has(window_labels("Pairing error"), "The device name is longer than 255 characters");
  }));
  ASSERT_NE(dialog_, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(record->default_));
  EXPECT_EQ(received("s:"), 0U);
  // Delete newly paired devices deletes that device.
  gtk_dialog_response(record->dialog, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_closed());
  EXPECT_EQ(received("t:"), 1U);

  // An eco button has no room, neither in the heading nor in the form.
  rooms_->pair_detached(cube_rf, rf_address(0x0B0002), device_type::eco_button, "KEQ0000002",
                        "Kitchen", nullptr);
  record = open();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->head, "Pair orphaned eco button KEQ0000002");
  EXPECT_EQ(record->room, room_id());
  EXPECT_EQ(record->combo, nullptr);
  EXPECT_EQ(cell(record, 0, 4), "<none>");
  gtk_window_close(GTK_WINDOW(record->dialog));
  EXPECT_TRUE(pump_until([&] { return dialog_ == nullptr; }));
}

TEST_F(PairingDialog, MissingDeviceWithAnIssuer) {
  start(R"(, "rules": [{"prefix": "n:", "times": 1, "action": "silent"}], "pairing": [)" +
        found("radiator_thermostat", "0B0009", "KEQ0000009") + "]");
  // An issuer whose object goes while the dialog is open is never called.
  {
    recording_issuer gone;
    rooms_->pair_missing(cube_rf, "K<&'>", rf_address(0x0B0009),
                         device_type::radiator_thermostat, "KEQ<&'>", &gone);
    pairing::pairing_dialog record = open();
    ASSERT_NE(record, nullptr);
    // Texts from the cube go into the markup literally; an unknown room is not proposed.
    EXPECT_EQ(text(record->title), "Pair missing radiator thermostat KEQ<&'> in K<&'>");
    EXPECT_EQ(record->room, room_id());
    gone.destroy_widget();
    EXPECT_EQ(record->handler, nullptr);
    gtk_dialog_response(record->dialog, GTK_RESPONSE_CLOSE);
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_TRUE(gone.events.empty());
  }
  recording_issuer issuer;
  issuer.name = "Bob's <b>&amp;";
  issuer.room = "Bath";
  rooms_->pair_missing(cube_rf, "Kitchen", rf_address(0x0B0009),
                       device_type::radiator_thermostat, "KEQ0000009", &issuer);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(wait_ended(record, 1));
  // The view's room of that name is preselected, and the issuer's room wins as the later one.
  EXPECT_EQ(record->room, room_id(1));
  EXPECT_EQ(record->get_room(), "Bath");
  EXPECT_EQ(record->get_name(1), "Bob's <b>&amp;");
  gtk_dialog_response(record->dialog, GTK_RESPONSE_OK);
  ASSERT_TRUE(wait_closed());
  EXPECT_EQ(issuer.events, std::vector<std::string>{"completed true"});
  EXPECT_TRUE(pump_until([&] { return rooms_->find(rf_address(0x0B0009)).stamp != 0; }));
  EXPECT_EQ(name_of(rooms_->find(rf_address(0x0B0009))), "Bob's <b>&amp;");
  EXPECT_EQ(rooms_->get_room(rf_address(0x0B0009)), room_id(2));
}

TEST_F(PairingDialog, CubeWithoutRoomsProposesANewRoom) {
  // The room row comes with the first device that goes into a room, below every device.
  start(R"(, "pairing": [)" + found("eco_button", "0B0002", "KEQ1000002") + ", " +
            found("radiator_thermostat", "0B0001", "KEQ1000001") + "]",
        true);
  rooms_->right_click = vmr_rooms_list::held_row(rooms_->list, cube_row_);
  vmr_rooms_list::on_add_device_menu(nullptr, rooms_);
  pairing::pairing_dialog record = open();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(wait_ended(record, 2));
  EXPECT_EQ(cell(record, 1, 0), "eco button");
  EXPECT_EQ(cell(record, 0, 8), "Room");
  EXPECT_EQ(cell(record, 0, 9), "<none>");
  EXPECT_EQ(record->get_room(), "New room");
  EXPECT_EQ(record->get_room_id(), room_id());
  gchar* tip = gtk_widget_get_tooltip_text(record->combo);
  EXPECT_STREQ(tip, "Enter the new room name");
  g_free(tip);
  gtk_dialog_response(record->dialog, GTK_RESPONSE_OK);
  ASSERT_TRUE(wait_closed());
  EXPECT_TRUE(pump_until([&] {
    return rooms_->find(rf_address(0x0B0001)).stamp != 0 &&
           rooms_->find(rf_address(0x0B0002)).stamp != 0;
  }));
  const room_id room = rooms_->get_room(rf_address(0x0B0001));
  EXPECT_NE(room, room_id());
  EXPECT_EQ(rooms_->get_room_name(cube_rf, room), "New room");
  EXPECT_TRUE(errors_shown().empty());
}

}  // namespace

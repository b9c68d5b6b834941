// The faulty-devices dialog on the rooms view: the rows it shows of the faulty list, its
// sections and buttons, Reattach, detached-device reports, and the deletion requests that
// Delete hands to two simulated cubes (127.0.157.x and 127.0.158.x).
#include <ctime>

#include "dialogs_fixture.hpp"
#include "vmr_rooms_list/pairing.hpp"
#include "vmr_rooms_list/deleting.hpp"

namespace {

using namespace dialogs_test;
namespace deleting = vmr_rooms_list::deleting;
using deleting::faulty_dialog_record;
using elv::device_type;
using vmr_rooms_list::faulty_device_data;
using vmr_rooms_list::faulty_device_data_handles;
using vmr_rooms_list::faulty_device_map;
using vmr_rooms_list::faulty_device_map_handles;

// As a number this is 789774 against 658188 for cube_rf, so the dialog is expected to list this
// cube's devices first and to send its request first.
constexpr rf_address other_rf{0x0C0D0E};

// A second cube, above the first in RF address, with one room and one device.
const char* const other_cube = R"({
  "cube": {"serial": "KEQ0999999", "address": "0C0D0E", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Hall", "master": "0C0010"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0C0010", "serial": "KEQ0000010",
     "name": "Hall heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}}],
  "ntp": []})";

const char* const deleted_heading = "Devices being deleted now...";
const char* const faulty_heading = "Delete or reattach listed faulty devices?";

// One entry for add_fault. With the defaults, a test that gives just an address and a guessed type
// gets an initialized, orphaned device without an error.
struct fault {
  std::uint32_t device;
  std::string guessed;
  bool error = false;
  bool initialized = true;
  bool orphaned = true;
};

// One entry for add_pending; the time the deletion started is passed separately, because the
// dialog shows it in a column of its own.
struct pending_deletion {
  std::uint32_t device;
  std::string name;
  std::string guessed;
};

// SetUp connects no cube: most tests fill rooms_->faulty_list directly through add_fault,
// add_pending and map_of, then call open() and read the dialog's stores. A test that needs to see
// commands arrive connects its cubes itself.
class FaultyDialog : public rooms_fixture {
protected:
  void SetUp() override {
    rooms_fixture::SetUp();
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::vector<std::string> order = {"DeleteOverTwoCubesGroupsTheRequestsByCube",
                                            "AnAnswerThatFailsStillClearsTheListener"};
    // Found by name as in the delete tests: 0 for the first listed test, 1 for the second.
    // Unlisted tests get 2, which matters only once they call host(), since the index serves
    // nothing else.
    index_ = static_cast<int>(std::find(order.begin(), order.end(), test) - order.begin());
  }

  // The address of this test in `network` ("127.0.N.").
  std::string host(const std::string& network) const {
    return network + std::to_string(2 + index_);
  }
  void connect_other() {
    other_ = simulated_cube(trace_.dir(), host("127.0.158."), other_cube);
    vmr_io::add_manually(host("127.0.158."));
    ASSERT_TRUE(wait_for_cube(other_rf).is_valid());
    // A valid cube does not yet mean that its rows are in the view, so the wait goes on until its
    // one device has a row.
    ASSERT_TRUE(pump_until([&] { return rooms_->find(rf_address(0x0C0010)).stamp != 0; }));
  }

  // Creates the map on first use. Calling it for the address alone therefore leaves a gateway with
  // no entries, a state that some tests set up on purpose.
  faulty_device_map& map_of(rf_address cube) {
    auto& handle = rooms_->faulty_list[cube];
    if (!handle.is_valid()) handle = faulty_device_map_handles::ref(new faulty_device_map());
    return *handle.ptr();
  }
  void add_fault(rf_address cube, const fault& f) {
    // The first constructor argument separates the two kinds of entry: false here puts the device
    // among the faulty rows, true in add_pending among those being deleted.
    auto entry = faulty_device_data_handles::ref(new faulty_device_data(false, f.guessed));
    entry->error = f.error;
    entry->initialized = f.initialized;
    entry->orphaned = f.orphaned;
    entry->poll_no = vmr_io::poll_no.load();
    entry->serial_no = elv::to_serial("KEQ" + std::to_string(f.device % 10000000));
    // A second fault for the same address replaces the first instead of being ignored.
    map_of(cube).map.insert_or_assign(rf_address(f.device), entry);
  }
  void add_pending(rf_address cube, const pending_deletion& p,
                   std::chrono::system_clock::time_point started) {
    auto entry = faulty_device_data_handles::ref(new faulty_device_data(true, p.guessed));
    entry->name = p.name;
    entry->deleted = started;
    // One ahead of the current poll number, the same stamp that a deletion started from a dialog
    // is expected to carry.
    entry->poll_no = vmr_io::poll_no.load() + 1;
    map_of(cube).map.insert_or_assign(rf_address(p.device), entry);
  }
  // An unknown gateway, a null map and an unlisted device all give an invalid handle, and the
  // lookup adds nothing to the list. Tests that dereference the result directly rely on the device
  // being listed.
  faulty_device_data_handles entry(rf_address cube, std::uint32_t device) {
    const auto found = rooms_->faulty_list.find(cube);
    if (found == rooms_->faulty_list.end() || !found->second.is_valid()) return {};
    const auto item = found->second->map.find(rf_address(device));
    if (item == found->second->map.end()) return {};
    return item->second;
  }

  // The faulty-devices command as the toolbar runs it; the dialog it opened, or null.
  faulty_dialog_record* open() {
    // The handler is called directly, so its result can be read as soon as it returns. The view's
    // `deleting` listener then holds the dialog's record, and the cast gives null when there is
    // none.
    vmr_rooms_list::on_faulty(rooms_->faulty, rooms_);
    auto* record = dynamic_cast<faulty_dialog_record*>(rooms_->deleting);
    // Passing null matters too: it resets dialog_, so a test does not go on with the dialog of an
    // earlier call.
    watch(record != nullptr ? record->dialog : nullptr);
    return record;
  }

  // Returns one inner list per row, with the cells in the order of `columns`, so that whole tables
  // can be compared in one check. Integer cells become decimal text; other cells must hold a
  // non-null string.
  static std::vector<std::vector<std::string>> rows(GtkListStore* store,
                                                    std::initializer_list<gint> columns) {
    std::vector<std::vector<std::string>> result;
    GtkTreeIter row;
    for (bool valid = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &row) != FALSE; valid;
         valid = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &row) != FALSE) {
      std::vector<std::string> line;
      for (const gint column : columns) {
        // A GValue has to start out zeroed for each cell and be unset afterwards, because it owns
        // its copy of the cell's content.
        GValue value = G_VALUE_INIT;
        gtk_tree_model_get_value(GTK_TREE_MODEL(store), &row, column, &value);
        line.push_back(G_VALUE_HOLDS_INT(&value) ? std::to_string(g_value_get_int(&value))
                                                 : std::string(g_value_get_string(&value)));
        g_value_unset(&value);
      }
      result.push_back(line);
    }
    return result;
  }

  // The label and tooltip of the dialog's button answering `response`; empty when none.
  std::pair<std::string, std::string> button(gint response) {
    // A missing button gives two empty strings, which is what the tests compare with as no_button.
    // That lets one table state both which buttons exist and which do not.
    GtkWidget* widget = gtk_dialog_get_widget_for_response(dialog_, response);
    if (widget == nullptr) return {};
    const auto texts = labels(widget);
    // The tooltip comes back as a newly allocated string, or null when there is none; g_free
    // accepts both.
    gchar* tip = gtk_widget_get_tooltip_text(widget);
    std::pair<std::string, std::string> result{texts.empty() ? "" : texts.front(),
                                               tip != nullptr ? tip : ""};
    g_free(tip);
    return result;
  }
  // Translates the default widget into the response Enter would give, so tests can compare it with
  // a response code; GTK_RESPONSE_NONE stands for no default.
  gint default_response() {
    GtkWidget* widget = gtk_window_get_default_widget(GTK_WINDOW(dialog_));
    return widget == nullptr ? GTK_RESPONSE_NONE
                             : gtk_dialog_get_response_for_widget(dialog_, widget);
  }

  // Rows count from 0. The old selection is dropped first, so the dialog also passes through the
  // state with nothing selected.
  void select_row(faulty_dialog_record& record, int number) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(record.faulty_view);
    gtk_tree_selection_unselect_all(selection);
    GtkTreeIter row;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(record.faulty_store), &row, nullptr,
                                              number));
    gtk_tree_selection_select_iter(selection, &row);
  }

  // The devices of the delete lines ("t:") that `cube` received, one sorted list per line.
  static std::vector<std::vector<std::string>> delete_lines(
      const test_support::cube_simulator_process& cube) {
    std::vector<std::vector<std::string>> result;
    for (const std::string& line : cube.commands()) {
      if (!line.starts_with("t:")) continue;
      // t:<count, two hexadecimal digits>,<flag>,<base64 of the 3-octet addresses>
      const std::string encoded = line.substr(line.rfind(',') + 1);
      // The base64 alphabet has no comma, so the text after the last comma is the whole address
      // list. Octets 0A 01 01 become "0A0101"; six digits and the terminating zero fill the seven
      // characters of the buffer.
      gsize length = 0;
      guchar* octets = g_base64_decode(encoded.c_str(), &length);
      std::vector<std::string> devices;
      for (gsize at = 0; at + 3 <= length; at += 3) {
        char text[7];
        std::snprintf(text, sizeof text, "%02X%02X%02X", octets[at], octets[at + 1],
                      octets[at + 2]);
        devices.emplace_back(text);
      }
      g_free(octets);
      // Sorting makes the comparison independent of the order in which the client put the
      // addresses on the line.
      std::sort(devices.begin(), devices.end());
      // The two digits after "t:" must agree with the decoded list: "02" goes with six octets,
      // that is two addresses.
      EXPECT_EQ(std::stoi(line.substr(2, 2), nullptr, 16), static_cast<int>(devices.size()))
          << line;
      result.push_back(devices);
    }
    return result;
  }

  int index_ = 0;
  std::unique_ptr<test_support::cube_simulator_process> other_;
};

using lines = std::vector<std::vector<std::string>>;

TEST_F(FaultyDialog, DeleteOverTwoCubesGroupsTheRequestsByCube) {
  connect(host("127.0.157."), "[]");
  connect_other();
  // Built as local time so that the expected text holds in whatever time zone the test runs. Years
  // count from 1900 and months from 0, so 2 is March; -1 leaves it to mktime to find out whether
  // daylight saving applies.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 47;
  local.tm_isdst = -1;
  const auto started = std::chrono::system_clock::from_time_t(std::mktime(&local));

  // 0A0001 is also a device the view shows; 0B0000 is a gateway left without entries.
  add_fault(cube_rf, {0x0A0101, "shutter contact or eco button"});
  add_fault(cube_rf, {0x0A0001, "radiator thermostat", true, true, false});
  add_pending(cube_rf, {0x0A0102, "Old", "eco button"}, started);
  map_of(rf_address(0x0B0000));
  add_fault(other_rf, {0x0C0002, "wall-mounted thermostat"});
  // Added after 0C0002 although its address is lower, so the rows expected below show sorting
  // rather than the order of insertion.
  add_fault(other_rf, {0x0C0001, "eco button"});

  faulty_dialog_record* record = open();
  ASSERT_NE(record, nullptr);
  // The start at 10:47 is expected as 10:30: the dialog shows the time cut down to the half hour.
  EXPECT_EQ(rows(record->deleted_store, {0, 1, 2, 3}),
            (lines{{"Old", "0A0102", "eco button", "2026-03-15 10:30"}}));
  // Gateways run from the higher address to the lower, devices within a gateway from lower to
  // higher. The last cell is the gateway's address as a decimal number, 789774 for the first two
  // rows and 658188 for the others.
  const lines shown = {{"0C0001", "eco button", std::to_string(other_rf.value())},
                       {"0C0002", "wall-mounted thermostat", std::to_string(other_rf.value())},
                       {"0A0001", "radiator thermostat", std::to_string(cube_rf.value())},
                       {"0A0101", "shutter contact or eco button", std::to_string(cube_rf.value())}};
  EXPECT_EQ(rows(record->faulty_store, {0, 2, 3}), shown);
  EXPECT_FALSE(rooms_->faulty_list.contains(rf_address(0x0B0000)));

  // Enter answers Cancel: nothing is deleted.
  EXPECT_EQ(default_response(), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(gtk_window_activate_default(GTK_WINDOW(dialog_)));
  // Activating a button this way does not deliver its click at once, so the main loop has to run
  // until the weak pointer reports the dialog gone.
  EXPECT_TRUE(pump_until([&] { return dialog_ == nullptr; }, std::chrono::seconds(5)));
  EXPECT_EQ(rooms_->deleting, nullptr);
  // Gives a wrongly sent request time to arrive before the empty command lists are taken as proof.
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(delete_lines(*cube_).empty());
  EXPECT_TRUE(delete_lines(*other_).empty());
  EXPECT_FALSE(entry(cube_rf, 0x0A0101)->pending_delete);

  // Delete: one request per cube, the higher cube's first, each with its own devices.
  record = open();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(rows(record->faulty_store, {0, 2, 3}), shown);
  // Taken before the answer, since the entries are stamped from the number current at that moment.
  const std::uint32_t poll = vmr_io::poll_no.load();
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_EQ(rooms_->deleting, nullptr);
  // The cubes' logs and the trace fill independently of each other, so the wait covers both cubes
  // and both trace lines before the exact checks begin.
  ASSERT_TRUE(pump_until([&] {
    return !delete_lines(*cube_).empty() && !delete_lines(*other_).empty() &&
           trace_.with("Deleting devices").size() >= 2;
  }));
  // The cube client orders a line's devices its own way; the request keeps the rows' order.
  EXPECT_EQ(delete_lines(*other_), (lines{{"0C0001", "0C0002"}}));
  EXPECT_EQ(delete_lines(*cube_), (lines{{"0A0001", "0A0101"}}));
  const auto started_lines = trace_.with("Deleting devices");
  ASSERT_EQ(started_lines.size(), 2U);
  // The commands are logged per cube and cannot tell which request went first; the order of these
  // two trace lines can. They also show the devices in row order, unsorted by the test.
  EXPECT_TRUE(started_lines[0].ends_with("0C0001,0C0002 from the cube 0C0D0E"))
      << started_lines[0];
  EXPECT_TRUE(started_lines[1].ends_with("0A0001,0A0101 from the cube 0A0B0C"))
      << started_lines[1];

  // Every device handed over is a pending deletion: named by the view where it shows the
  // device, else "?" with the row's guessed type.
  struct expected_entry {
    rf_address cube;
    std::uint32_t device;
    const char* name;
    const char* guessed;
    device_type kind_of;
  };
  // "eco button" names one kind of device and is recorded as that type. "shutter contact or eco
  // button" and "wall-mounted thermostat" name no single kind, so they stay unknown, while 0A0001
  // gets its name and type from the view.
  for (const expected_entry& e : {
           expected_entry{cube_rf, 0x0A0001, "Heater", "radiator thermostat",
                          device_type::radiator_thermostat},
           expected_entry{cube_rf, 0x0A0101, "?", "shutter contact or eco button",
                          device_type::unknown},
           expected_entry{other_rf, 0x0C0001, "?", "eco button", device_type::eco_button},
           expected_entry{other_rf, 0x0C0002, "?", "wall-mounted thermostat",
                          device_type::unknown}}) {
    SCOPED_TRACE(e.device);
    const auto pending = entry(e.cube, e.device);
    ASSERT_TRUE(pending.is_valid());
    EXPECT_TRUE(pending->pending_delete);
    EXPECT_EQ(pending->name, e.name);
    EXPECT_EQ(pending->guessed, e.guessed);
    EXPECT_EQ(pending->kind_of, e.kind_of);
    EXPECT_EQ(pending->poll_no, poll + 1);
  }
  // A device that was already being deleted is not part of the new request, so its entry must keep
  // its name instead of being replaced by one called "?".
  EXPECT_EQ(entry(cube_rf, 0x0A0102)->name, "Old");
}

TEST_F(FaultyDialog, SectionsAndButtonsFollowTheFaultyList) {
  const auto now = std::chrono::system_clock::now();
  // One state of the faulty list and the dialog it should lead to. `fill` runs just before the
  // dialog opens; `buttons` pairs a response with its label and tooltip, and no_button says that
  // the response must have no button.
  struct kase {
    const char* what;
    std::function<void()> fill;
    bool opens;
    std::vector<const char*> headings;
    std::vector<std::pair<gint, std::pair<std::string, std::string>>> buttons;
    gint default_answer;
  };
  const std::pair<std::string, std::string> no_button{};
  const std::pair<std::string, std::string> ok{"OK", "Close"};
  const std::pair<std::string, std::string> delete_{"Delete", "Delete faulty devices"};
  const std::pair<std::string, std::string> reattach{
      "Reattach",
      "Try to reattach or delete faulty devices. Sometimes you can make the cube to connect an "
      "orphan device. Press this button to try it"};
  const std::pair<std::string, std::string> cancel{"Cancel", "Cancel deleting faulty devices"};
  // The first two cases differ in a subtle way: with no gateways at all the command opens nothing,
  // while gateways with empty maps still open a dialog that has no sections and just closes. Where
  // faulty rows exist, OK means Delete, so the default moves to Cancel.
  const kase cases[] = {
      {"empty list", [] {}, false, {}, {}, GTK_RESPONSE_NONE},
      {"only empty maps",
       [&] {
         map_of(cube_rf);
         map_of(other_rf);
       },
       true, {}, {{GTK_RESPONSE_OK, ok}, {GTK_RESPONSE_CANCEL, no_button}}, GTK_RESPONSE_OK},
      {"only pending deletions",
       [&] { add_pending(cube_rf, {0x0A0102, "Old", "eco button"}, now); },
       true, {deleted_heading}, {{GTK_RESPONSE_OK, ok}, {GTK_RESPONSE_APPLY, no_button}},
       GTK_RESPONSE_OK},
      {"only faulty devices",
       [&] { add_fault(cube_rf, {0x0A0101, "eco button"}); },
       true, {faulty_heading},
       {{GTK_RESPONSE_OK, delete_}, {GTK_RESPONSE_APPLY, reattach}, {GTK_RESPONSE_CANCEL, cancel}},
       GTK_RESPONSE_CANCEL},
      {"both",
       [&] {
         add_pending(other_rf, {0x0C0002, "Old", "eco button"}, now);
         add_fault(cube_rf, {0x0A0101, "eco button"});
       },
       true, {deleted_heading, faulty_heading},
       {{GTK_RESPONSE_OK, delete_}, {GTK_RESPONSE_APPLY, reattach}, {GTK_RESPONSE_CANCEL, cancel}},
       GTK_RESPONSE_CANCEL},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.what);
    rooms_->faulty_list.clear();
    c.fill();
    // Taken before opening, because opening drops the gateways without entries and the checks
    // below need to know which ones were there.
    const auto before = rooms_->faulty_list;
    // Shown for each case, so that the empty list is seen to hide the button rather than to find
    // it hidden.
    gtk_widget_show(rooms_->faulty);
    faulty_dialog_record* record = open();
    if (!c.opens) {
      EXPECT_EQ(record, nullptr);
      EXPECT_FALSE(gtk_widget_get_visible(rooms_->faulty));
      continue;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog_)), "Faulty devices");
    const auto texts = labels(GTK_WIDGET(dialog_));
    for (const char* heading : {deleted_heading, faulty_heading}) {
      // Both headings are looked for in each case, so a section that should be absent fails the
      // test just as a missing one does.
      const bool wanted = std::find_if(c.headings.begin(), c.headings.end(), [&](const char* h) {
                            return std::string_view(h) == heading;
                          }) != c.headings.end();
      EXPECT_EQ(has(texts, heading), wanted) << heading;
    }
    for (const auto& [response, expected] : c.buttons) {
      EXPECT_EQ(button(response), expected) << response;
    }
    EXPECT_EQ(default_response(), c.default_answer);
    // Gateways without entries are gone; the rest of the list is untouched.
    for (const auto& [cube, devices] : before) {
      EXPECT_EQ(rooms_->faulty_list.contains(cube), !devices->map.empty());
    }
    // The answer that changes nothing: OK where it only closes, else the window closed.
    gtk_dialog_response(dialog_, record->have_faulty > 0 ? GTK_RESPONSE_DELETE_EVENT
                                                         : GTK_RESPONSE_OK);
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_EQ(rooms_->deleting, nullptr);
    if (rooms_->faulty_list.contains(cube_rf)) {
      EXPECT_EQ(rooms_->faulty_list.at(cube_rf)->map.size(), before.at(cube_rf)->map.size());
    }
  }
}

TEST_F(FaultyDialog, StateTextNamesTheConditionsInOrder) {
  struct kase {
    fault entry;
    const char* state;
  };
  // The conditions are joined by ", " in a fixed order: erroneous, not initialized, orphaned. The
  // middle one appears when `initialized` is false, so {true, false, true} gives all three, and
  // {false, true, false} gives an empty text.
  const kase cases[] = {
      {{0x0A0101, "unknown", true, false, true}, "erroneous, not initialized, orphaned"},
      {{0x0A0102, "unknown", false, true, false}, ""},
      {{0x0A0103, "unknown", true, true, false}, "erroneous"},
      {{0x0A0104, "unknown", false, false, true}, "not initialized, orphaned"},
      {{0x0A0105, "unknown", true, true, true}, "erroneous, orphaned"},
  };
  for (const kase& c : cases) add_fault(cube_rf, c.entry);
  faulty_dialog_record* record = open();
  ASSERT_NE(record, nullptr);
  lines expected;
  // The cases are listed by rising address, the order in which the dialog shows the devices of one
  // gateway, so expected rows and cases line up.
  for (const kase& c : cases) expected.push_back({elv::image(rf_address(c.entry.device)), c.state});
  EXPECT_EQ(rows(record->faulty_store, {0, 1}), expected);
  gtk_dialog_response(dialog_, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(rooms_->deleting, nullptr);
}

TEST_F(FaultyDialog, ReattachNeedsOneRowOfAGuessedDeviceKind) {
  struct kase {
    const char* guessed;
    bool sensitive;
  };
  // Reattach needs a guess that names exactly one kind of device. A guess between two kinds,
  // "unknown" and the cube itself leave the button insensitive, and so does "wall-mounted
  // thermostat", unlike "wall thermostat".
  const kase cases[] = {
      {"radiator thermostat", true},  {"radiator thermostat plus", true},
      {"wall thermostat", true},      {"shutter contact", true},
      {"eco button", true},           {"unknown", false},
      {"cube", false},                {"shutter contact or eco button", false},
      {"wall-mounted thermostat", false},
  };
  std::uint32_t device = 0x0A0101;
  // Addresses rise by one from 0A0101, so the row number equals the index of the case; row 2, the
  // wall thermostat, is 0A0103.
  for (const kase& c : cases) add_fault(cube_rf, {device++, c.guessed});
  faulty_dialog_record* record = open();
  ASSERT_NE(record, nullptr);
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(record->faulty_view));
  EXPECT_FALSE(gtk_widget_get_sensitive(record->reattach));
  for (int number = 0; number < static_cast<int>(std::size(cases)); ++number) {
    SCOPED_TRACE(cases[number].guessed);
    select_row(*record, number);
    EXPECT_EQ(gtk_widget_get_sensitive(record->reattach) != FALSE, cases[number].sensitive);
  }
  // Checked again after a selection has been made: losing the selection must disable the button,
  // not just leave its initial state.
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(record->faulty_view));
  EXPECT_FALSE(gtk_widget_get_sensitive(record->reattach));
  // Reattach of the selected wall thermostat hands it to the view for pairing and closes;
  // nothing is deleted.
  select_row(*record, 2);
  gtk_button_clicked(GTK_BUTTON(record->reattach));
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_EQ(rooms_->deleting, nullptr);
  EXPECT_FALSE(entry(cube_rf, 0x0A0103)->pending_delete);
  // The view opens the pairing dialog for the orphan, known-device mode, no room proposed.
  auto* pairing = dynamic_cast<vmr_rooms_list::pairing::pairing_dialog>(rooms_->pairing);
  ASSERT_NE(pairing, nullptr);
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // heading begins.
  EXPECT_EQ(pairing->head.rfind("Pair orphaned wall thermostat ", 0), 0u) << pairing->head;
  EXPECT_EQ(pairing->head.find(" in "), std::string::npos) << pairing->head;
  // Closing the dialog must also clear the view's pairing listener, or the view would go on
  // reporting to a dialog that has been destroyed.
  gtk_widget_destroy(GTK_WIDGET(pairing->get_object()));
  EXPECT_EQ(rooms_->pairing, nullptr);
}

TEST_F(FaultyDialog, DetachedReportsUpdateListedRowsOnly) {
  add_fault(cube_rf, {0x0A0101, "unknown"});
  add_fault(cube_rf, {0x0A0102, "shutter contact or eco button"});
  faulty_dialog_record* record = open();
  ASSERT_NE(record, nullptr);
  // Columns 0, 2 and 5 are the address, the guessed type and the serial number: the key of a
  // report and the two cells it may change.
  const lines before = rows(record->faulty_store, {0, 2, 5});
  ASSERT_EQ(before.size(), 2U);

  // Through the view, as the device I/O layer reports them.
  rooms_->detached_device(cube_rf, device_type::eco_button, rf_address(0x0A0999), "KEQ1111111");
  EXPECT_EQ(rows(record->faulty_store, {0, 2, 5}), before);
  rooms_->detached_device(cube_rf, device_type::wall_thermostat, rf_address(0x0A0101),
                          "KEQ7654321");
  EXPECT_EQ(rows(record->faulty_store, {0, 2, 5}),
            (lines{{"0A0101", "wall thermostat", "KEQ7654321"}, before[1]}));
  // The row started as "unknown", which cannot be reattached. After the report it counts as a wall
  // thermostat, so selecting it now has to enable the button.
  select_row(*record, 0);
  EXPECT_TRUE(gtk_widget_get_sensitive(record->reattach));
  gtk_dialog_response(dialog_, GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(rooms_->deleting, nullptr);

  // A report after the dialog has gone reaches nothing of it.
  rooms_->detached_device(cube_rf, device_type::eco_button, rf_address(0x0A0102), "KEQ2222222");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(FaultyDialog, AnAnswerThatFailsStillClearsTheListener) {
  add_fault(cube_rf, {0x0A0101, "eco button"});
  // Stopping the worker before the dialog opens makes the request behind OK fail inside the
  // response handler. TearDown calls shut_down again, so it has to bear a second call.
  shut_down();  // the worker takes no more requests
  faulty_dialog_record* record = open();
  ASSERT_NE(record, nullptr);
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  // The failure must not cut the closing short: the dialog is destroyed and the listener cleared
  // as after a normal answer, otherwise later reports would go to a dead record.
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_EQ(rooms_->deleting, nullptr);
  const auto faults = gtk_test_support::take_faults();
  // One failed answer is reported exactly once, and the line ends with the name of the handler
  // that caught it.
  EXPECT_EQ(count_prefix(faults, "Fault: "), 1U) << testing::PrintToString(faults);
  ASSERT_FALSE(faults.empty());
  EXPECT_TRUE(faults.front().ends_with(" in VMR_Rooms_List.Deleting.On_Faulty_Device_Response"))
      << faults.front();
}

}  // namespace

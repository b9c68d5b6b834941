// Storing from a schedule page into simulated cubes: one thermostat part after the other,
// one message box at the end, on an S error or when the cube stays silent.
#include <algorithm>
#include <filesystem>

#include <glib.h>

#include "io_fixture.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_schedule/page.hpp"
#include "vmr_trace.hpp"

namespace {

using namespace io_test;
using lines_t = std::vector<std::string>;

constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address heater{0x0A0001};
constexpr rf_address second{0x0A0004};
// The store requests' commands: a day of the week program, the temperatures.
constexpr int week_program = 0x10;
constexpr int temperatures = 0x11;

// Two radiator thermostats and a wall thermostat in one room.
const char* const one_room = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
     "name": "Wall", "room": 1, "status": {"mode": "automatic", "set": 20.0, "temperature": 21.0}},
    {"type": "radiator_thermostat", "address": "0A0004", "serial": "KEQ0000004",
     "name": "Second", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.0, "valve": 30}}]})";

std::string with(const std::string& members) {
  std::string text = one_room;
  text.insert(text.rfind('}'), ", " + members);
  return text;
}

// The (command, addressee) of each s: line, repeats of the same pair folded.
std::vector<std::pair<int, std::uint32_t>> steps(const lines_t& lines) {
  std::vector<std::pair<int, std::uint32_t>> result;
  for (const std::string& line : lines) {
    if (!line.starts_with("s:")) continue;
    gsize size = 0;
    guchar* octets = g_base64_decode(line.c_str() + 2, &size);
    if (size >= 10) {
      const std::pair<int, std::uint32_t> step{
          octets[2], (std::uint32_t{octets[6]} << 16) | (octets[7] << 8) | octets[8]};
      if (result.empty() || result.back() != step) result.push_back(step);
    }
    g_free(octets);
  }
  return result;
}

// The message boxes on screen as "title: text", closed once read.
lines_t take_boxes() {
  lines_t result;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_DIALOG(item->data)) continue;
    GtkWidget* dialog = GTK_WIDGET(item->data);
    std::string text = gtk_window_get_title(GTK_WINDOW(dialog)) != nullptr
                           ? gtk_window_get_title(GTK_WINDOW(dialog))
                           : "";
    text += ":";
    std::function<void(GtkWidget*)> labels = [&](GtkWidget* widget) {
      if (GTK_IS_TEXT_VIEW(widget)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* content = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        text += std::string(" ") + content;
        g_free(content);
      }
      if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next) {
          labels(GTK_WIDGET(child->data));
        }
        g_list_free(children);
      }
    };
    labels(dialog);
    result.push_back(text);
    gtk_widget_destroy(dialog);
  }
  g_list_free(windows);
  return result;
}

// Answers every "Schedule changed" question with No, counting them: can_close runs its own
// loop while it asks.
struct questions {
  int asked = 0;
  guint source = 0;
  questions() {
    source = g_timeout_add(50, [](gpointer self) -> gboolean {
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item != nullptr; item = item->next) {
        if (!GTK_IS_DIALOG(item->data)) continue;
        const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title == nullptr || std::string(title) != "Schedule changed") continue;
        ++static_cast<questions*>(self)->asked;
        gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_NO);
      }
      g_list_free(windows);
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~questions() { g_source_remove(source); }
};

// Tuesday becomes one point at 25.0 until midnight: unlike anything the cube holds.
void change_tuesday(vmr_schedule::schedule page) {
  elv::week_schedule week = page->model.get();
  const std::array<elv::set_point, 1> day{
      elv::set_point{std::chrono::hours(24), elv::centigrade(25.0)}};
  week[elv::week_day::tu] = elv::day_schedule(day);
  page->model.replace(week);
}

class Storing : public worker_fixture {
protected:
  GtkNotebook* notebook = nullptr;
  std::unique_ptr<test_support::cube_simulator_process> cube;
  vmr_io::cube_client_handle client;

  vmr_rooms_list::rooms_list rooms = nullptr;

  // The program's own sink of the device I/O layer in place of the recording one: the
  // answers reach the page's chain through the rooms view.
  void use_rooms_view() {
    rooms = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
    g_object_ref_sink(rooms->get_widget());
    vmr_io::set_gui(rooms);
  }

  vmr_schedule::schedule open_page(const std::string& host, const std::string& scenario) {
    cube = simulated_cube(trace_.dir(), host, scenario);
    vmr_io::add_manually(host);
    client = wait_for_cube(cube_rf);
    if (!client.is_valid()) return nullptr;
    if (rooms != nullptr) {
      if (!pump_until([&] {
            return client->is_configured() && rooms->find(heater).stamp != 0 &&
                   rooms->find(second).stamp != 0;
          })) {
        return nullptr;
      }
    } else if (!wait_for_greeting(client)) {
      return nullptr;
    }
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    notebook = GTK_NOTEBOOK(gtk_notebook_new());
    g_object_ref_sink(notebook);
    vmr_schedule::reset_page_state();
    vmr_schedule::configure(
        notebook, rooms, cube_rf,
        vmr_io::device_parameters_data_handles::ref(new vmr_io::device_parameters_data(
            client->get_device_parameters(heater), "Living")));
    return vmr_schedule::find_page(cube_rf, heater);
  }
  void TearDown() override {
    if (notebook != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(notebook));
      g_object_unref(notebook);
    }
    take_boxes();
    if (rooms != nullptr) {
      shut_down();
      vmr_io::set_gui(nullptr);
      gtk_widget_destroy(rooms->get_widget());
      g_object_unref(rooms->get_widget());
    }
    worker_fixture::TearDown();
  }
  lines_t sent() const { return cube->commands(); }
  // Sends the page into the cube, expects the one box that says so, and returns the lines the
  // cube received meanwhile.
  lines_t send(const vmr_schedule::schedule& page) {
    const std::size_t before = sent().size();
    page->on_store();
    const lines_t shown = boxes(std::chrono::seconds(20));
    EXPECT_EQ(shown.size(), 1U);
    if (!shown.empty()) {
      EXPECT_NE(shown[0].find("Configuration has been successfully set"), std::string::npos)
          << shown[0];
    }
    const lines_t all = sent();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  // Flags the week program (and with `parameters` the parameter and valve parts, into the
  // whole room) with the values the cube already holds, stores, and expects only the
  // wake-ups, one per request, then the success message.
  void store_unchanged(const std::string& host, bool parameters, long wake_ups) {
    vmr_schedule::schedule page = open_page(host, one_room);
    ASSERT_NE(page, nullptr);
    page->model.replace(page->model.get());  // an edit that gives the same week
    ASSERT_TRUE(page->model.is_modified());
    if (parameters) {
      // Typing a field and typing it back flags its part with the value it had.
      for (GtkWidget* field : {page->comfort, page->boost_time}) {
        const std::string text = gtk_entry_get_text(GTK_ENTRY(field));
        gtk_entry_set_text(GTK_ENTRY(field), "");
        gtk_entry_set_text(GTK_ENTRY(field), text.c_str());
      }
      ASSERT_TRUE(page->changed);
      ASSERT_TRUE(page->valve);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->all_room), TRUE);
    }
    const lines_t lines = send(page);
    EXPECT_TRUE(steps(lines).empty());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("z:"); }),
              wake_ups);
    EXPECT_FALSE(page->model.is_modified());
    EXPECT_FALSE(page->changed);
    EXPECT_FALSE(page->valve);
    EXPECT_TRUE(gtk_widget_get_sensitive(page->store));
  }
  // The second thermostat with a Monday of its own; the page's thermostat gets a new
  // comfort temperature (with `edited` also a new Tuesday, saved into a file) into the whole
  // room: the store requests, and the second one's Monday afterwards.
  void store_into_room(const std::string& host, bool edited,
                       const std::vector<std::pair<int, std::uint32_t>>& expected) {
    std::string scenario = one_room;
    const std::string own = R"("name": "Second", "room": 1,)";
    scenario.insert(scenario.find(own) + own.size(),
                    R"( "config": {"schedule": {"mo": [[23.0, "05:00"], [17.0, "24:00"]]}},)");
    vmr_schedule::schedule page = open_page(host, scenario);
    ASSERT_NE(page, nullptr);
    const elv::day_schedule own_monday =
        client->get_device_parameters(second).thermostat().schedule[elv::week_day::mo];
    ASSERT_NE(own_monday, page->model.get()[elv::week_day::mo]);
    const test_support::temp_dir folder;
    if (edited) {
      change_tuesday(page);
      vmr_schedule::on_save_as_handler((folder.path() / "week.sch").string(), page->widget);
      ASSERT_FALSE(page->model.is_modified());
    }
    gtk_entry_set_text(GTK_ENTRY(page->comfort), "23");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->all_room), TRUE);
    const lines_t lines = send(page);
    EXPECT_EQ(steps(lines), expected);
    const elv::week_schedule now = client->get_device_parameters(second).thermostat().schedule;
    EXPECT_EQ(now[elv::week_day::mo],
              edited ? page->model.get()[elv::week_day::mo] : own_monday);
  }
  // Pumps until a message box shows, then a little longer for any that should not follow.
  lines_t boxes(std::chrono::milliseconds limit) {
    lines_t result;
    pump_until([&] {
      for (std::string& box : take_boxes()) result.push_back(std::move(box));
      return !result.empty();
    }, limit);
    pump_until([] { return false; }, std::chrono::milliseconds(1500));
    for (std::string& box : take_boxes()) result.push_back(std::move(box));
    return result;
  }
};

TEST_F(Storing, IntoTheWholeRoomOnePartAfterTheOther) {
  vmr_schedule::schedule page = open_page("127.0.132.1", one_room);
  ASSERT_NE(page, nullptr);
  change_tuesday(page);
  gtk_entry_set_text(GTK_ENTRY(page->comfort), "23");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->all_room), TRUE);
  const std::size_t before = sent().size();
  page->on_store();
  EXPECT_FALSE(gtk_widget_get_sensitive(page->store));
  const lines_t shown = boxes(std::chrono::seconds(20));
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_NE(shown[0].find("Configuration has been successfully set"), std::string::npos)
      << shown[0];
  const lines_t all = sent();
  const lines_t lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const std::vector<std::pair<int, std::uint32_t>> expected{
      {0x10, 0x0A0001}, {0x11, 0x0A0001}, {0x10, 0x0A0004}, {0x11, 0x0A0004}};
  EXPECT_EQ(steps(lines), expected);
  EXPECT_TRUE(gtk_widget_get_sensitive(page->store));
  EXPECT_FALSE(page->model.is_modified());
  EXPECT_FALSE(page->changed);
}

TEST_F(Storing, AnErrorMidChainGivesOneBox) {
  vmr_schedule::schedule page = open_page("127.0.132.2", with(R"("s_error": [0, 1])"));
  ASSERT_NE(page, nullptr);
  change_tuesday(page);
  gtk_entry_set_text(GTK_ENTRY(page->comfort), "23");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->all_room), TRUE);
  page->on_store();
  const lines_t shown = boxes(std::chrono::seconds(20));
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_NE(shown[0].find("Store error: Failure "), std::string::npos) << shown[0];
  EXPECT_TRUE(gtk_widget_get_sensitive(page->store));
}

// An erased day is refused before anything goes out, in words that name the thermostat and
// the day, not as a time-out.
TEST_F(Storing, AnEmptyDayIsRefusedBeforeAnythingIsSent) {
  vmr_schedule::schedule page = open_page("127.0.132.9", one_room);
  ASSERT_NE(page, nullptr);
  elv::week_schedule week = page->model.get();
  week[elv::week_day::we] = elv::day_schedule();
  page->model.replace(week);
  const std::size_t before = sent().size();
  page->on_store();
  const lines_t shown = boxes(std::chrono::seconds(20));
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0],
            "Store error: Refused storing thermostat schedule. The schedule of thermostat "
            "0A0001 has no set point on Wednesday; a day needs at least one");
  const lines_t all = sent();
  const lines_t lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("s:") || line.starts_with("z:");
  })) << testing::PrintToString(lines);
  EXPECT_TRUE(gtk_widget_get_sensitive(page->store));
  EXPECT_TRUE(page->model.is_modified());
}

TEST_F(Storing, SilenceEndsInATimeOut) {
  vmr_schedule::schedule page =
      open_page("127.0.132.3", with(R"("rules": [{"prefix": "s:", "action": "silent"}])"));
  ASSERT_NE(page, nullptr);
  gtk_entry_set_text(GTK_ENTRY(page->comfort), "23");
  page->on_store();
  const lines_t shown = boxes(std::chrono::seconds(20));
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_NE(shown[0].find("Timed out storing thermostat parameters"), std::string::npos)
      << shown[0];
  EXPECT_TRUE(gtk_widget_get_sensitive(page->store));
}

// Stores where nothing differs from what the cube holds: each request has nothing to send
// after its wake-up and must end at once, not wait for an answer that never comes, so the
// chain runs to the success message long before a request's time-out.
TEST_F(Storing, AnUnchangedScheduleCompletesAtOnce) {
  store_unchanged("127.0.132.4", false, 1);
}

TEST_F(Storing, UnchangedPartsIntoTwoThermostatsCompleteAtOnce) {
  store_unchanged("127.0.132.5", true, 6);
}

// The same through the rooms view, as the program runs: the wake-up's acknowledgement, the
// only answer such a request gets, reaches the chain through the view's device update.
TEST_F(Storing, UnchangedPartsCompleteAtOnceThroughTheRoomsView) {
  use_rooms_view();
  store_unchanged("127.0.132.8", true, 6);
}

// A program saved into a file is not in the thermostat: closing asks, and Send sends it
// although the save forgot the undo history; once sent, closing no longer asks.
TEST_F(Storing, AProgramSavedIntoAFileIsSentAndAskedForUntilItIs) {
  vmr_schedule::schedule page = open_page("127.0.132.10", one_room);
  ASSERT_NE(page, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* main_window = vmr_trace::window;
  vmr_trace::window = window;
  change_tuesday(page);
  const test_support::temp_dir folder;
  const std::string file = (folder.path() / "week.sch").string();
  vmr_schedule::on_save_as_handler(file, page->widget);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(page->model.is_modified());
  {
    questions answers;
    EXPECT_FALSE(page->can_close());
    EXPECT_EQ(answers.asked, 1);
  }

  const lines_t lines = send(page);
  const std::vector<std::pair<int, std::uint32_t>> expected{{0x10, heater.value()}};
  EXPECT_EQ(steps(lines), expected);
  // The cube answered for Tuesday: the client's copy of the thermostat holds it now.
  const elv::week_schedule held = client->get_device_parameters(heater).thermostat().schedule;
  EXPECT_EQ(held[elv::week_day::tu], page->model.get()[elv::week_day::tu]);
  {
    questions answers;
    EXPECT_TRUE(page->can_close());
    EXPECT_EQ(answers.asked, 0);
  }
  vmr_trace::window = main_window;
  gtk_widget_destroy(window);
}

// A Send into the whole room takes the week program along only when it was edited since the
// page's thermostat received it (a save into a file does not count), and then into every
// thermostat of the room; a program left as it was never replaces the other thermostat's own.
TEST_F(Storing, IntoTheWholeRoomAnUneditedProgramStays) {
  store_into_room("127.0.220.1", false,
                  {{temperatures, heater.value()}, {temperatures, second.value()}});
}

TEST_F(Storing, IntoTheWholeRoomAProgramSavedIntoAFileGoesToEach) {
  store_into_room("127.0.220.2", true,
                  {{week_program, heater.value()},
                   {temperatures, heater.value()},
                   {week_program, second.value()},
                   {temperatures, second.value()}});
}

}  // namespace

// The worker thread through its entries, against simulated cubes on loopback addresses of the
// tests' own (127.0.77.x, one per test, so parallel tests never meet), with the real router.
#include <sys/socket.h>

#include <future>
#include <thread>
#include <vector>

#include "gtk_texts.hpp"
#include "io_fixture.hpp"
#include "vmr_io/requests.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

using namespace io_test;
using vmr_io::no_request;

constexpr rf_address cube_rf{0x0A0B0C};

// True when a gtk dialog with `title` is on screen.
bool dialog_shown(const std::string& title) {
  bool found = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* text = gtk_window_get_title(window);
    if (GTK_IS_DIALOG(window) && text != nullptr && title == text &&
        gtk_widget_get_visible(GTK_WIDGET(window)))
      found = true;
  }
  g_list_free(windows);
  return found;
}

class Worker : public worker_fixture {};

TEST_F(Worker, SetPollClampsThePeriodAndReschedules) {
  const struct {
    vmr_io::duration asked;
    vmr_io::duration expected;
  } cases[] = {{0s, 100ms}, {50ms, 100ms}, {200000s, 86400s}, {30s, 30s}};
  for (const auto& item : cases) {
    vmr_io::set_poll_time(item.asked);
    const auto ahead = vmr_io::next_poll.load() - std::chrono::system_clock::now();
    EXPECT_LE(ahead, item.expected) << item.expected.count();
    EXPECT_GT(ahead, item.expected - 2s) << item.expected.count();
  }
  EXPECT_TRUE(trace_.has("IO loop: accept Set_Poll"));
}

TEST_F(Worker, FirstPollRunsAtOnceAndCounts) {
  ASSERT_TRUE(gtk_test_support::wait_until([] { return vmr_io::poll_no.load() >= 2; }));
  EXPECT_TRUE(trace_.has("IO loop: polling"));
  EXPECT_FALSE(trace_.with("IO loop: selecting, to poll ").empty());
}

TEST_F(Worker, AddressListsMakeOneCallPerAddress) {
  vmr_io::add_manually(";;127.0.77.201;;");
  vmr_io::add_manually(" , ;\t");
  vmr_io::add_manually("127.0.77.202, 127.0.77.201;");
  gtk_test_support::wait_until(
      [&] { return trace_.with("IO loop: accept Add_Manually").size() >= 3; });
  EXPECT_EQ(trace_.with("IO loop: accept Add_Manually").size(), 3u);
  // Unreachable gateways stay listed, with blank name and serial number.
  EXPECT_EQ(vmr_io::get_cubes_list().size(), 1u);  // both unknown: RF address 000000
  vmr_io::cube_client_handle cube = vmr_io::get_cube(sockets::server::to_addr("127.0.77.202"));
  ASSERT_TRUE(cube.is_valid());
  EXPECT_EQ(cube->get_id_text(), "127.0.77.202           ");
}

// An address that does not read is one box, titled as an address error, in the user's terms.
TEST_F(Worker, AnAddressThatDoesNotReadIsShownAsOneAddressError) {
  const struct {
    const char* address;
    const char* part;
  } cases[] = {{"no-such-cube.invalid", "no-such-cube.invalid"},
               {"192.168.0.300",
                "The cube address 192.168.0.300 is not a valid IPv4 address: it must be four "
                "numbers from 0 to 255 separated by points"}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.address);
    vmr_io::add_manually(item.address);
    EXPECT_TRUE(pump_until([] { return dialog_shown("MAX! cube address error"); }, 15s));
    gtk_test_support::pump_for(200ms);  // a second box would follow at once
    std::vector<std::string> boxes;
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry != nullptr; entry = entry->next) {
      if (GTK_IS_DIALOG(entry->data) && gtk_widget_get_visible(GTK_WIDGET(entry->data))) {
        boxes.push_back(gtk_test_support::dialog_text(GTK_WIDGET(entry->data), false));
        gtk_widget_destroy(GTK_WIDGET(entry->data));
      }
    }
    g_list_free(windows);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_NE(boxes[0].find(item.part), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[0].find("inet_pton"), std::string::npos) << boxes[0];
    EXPECT_FALSE(vmr_io::get_cube(rf_address(0)).is_valid());
  }
}

TEST_F(Worker, QueriesAnswerFromTheCubesModel) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.2", two_rooms);
  vmr_io::add_manually("127.0.77.2");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));

  EXPECT_EQ(vmr_io::get_cubes_list(), vmr_io::rf_address_sets{cube_rf});
  EXPECT_EQ(vmr_io::get_devices_list(cube_rf, vmr_io::all_devices).size(), 3u);
  EXPECT_EQ(vmr_io::get_device_name(cube_rf, rf_address(0x0A0002)), "Wall");
  EXPECT_EQ(vmr_io::get_device_name(cube_rf, rf_address(0x0B0002)), "");
  const auto parameters = vmr_io::get_parameters(cube_rf, rf_address(0x0A0003));
  ASSERT_TRUE(parameters.is_valid());
  EXPECT_EQ(parameters->room, "Bath");
  EXPECT_FALSE(vmr_io::get_parameters(rf_address(0x010101), rf_address(0x0A0003)).is_valid());
  EXPECT_EQ(vmr_io::get_radiator_thermostats(cube_rf, elv::room_id(1)),
            vmr_io::rf_address_sets{rf_address(0x0A0001)});
  EXPECT_TRUE(vmr_io::get_radiator_thermostats(cube_rf, elv::no_room).empty());
  EXPECT_EQ(vmr_io::get_thermostats(cube_rf, elv::no_room, vmr_io::all_devices).size(), 3u);
  EXPECT_EQ(vmr_io::get_thermostats().size(), 3u);
  const auto rooms = vmr_io::get_rooms_list(cube_rf, {false, false, false, true});
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms.at(elv::room_id(1))->room, "Living");
  EXPECT_EQ(rooms.at(elv::room_id(1))->list.size(), 1u);
  EXPECT_TRUE(rooms.at(elv::room_id(2))->list.empty());  // a room stays without matches
  EXPECT_TRUE(vmr_io::get_rooms_list(rf_address(0x010101), vmr_io::all_devices).empty());
  EXPECT_GT(vmr_io::get_topology(cube_rf)->length, 0u);
  EXPECT_EQ(vmr_io::get_topology(rf_address(0x010101))->length, 0u);

  bool no_device = false;
  const elv::device_data data = vmr_io::get_device_data(cube_rf, rf_address(0x0A0003), no_device);
  EXPECT_EQ(data.kind_of(), elv::device_type::radiator_thermostat_plus);
  try {
    no_device = false;
    (void)vmr_io::get_device_data(rf_address(0x012345), rf_address(0x123456), no_device);
    ADD_FAILURE() << "no error";
  } catch (const errors::end_error& error) {
    EXPECT_STREQ(error.what(), "No cube 012345 or device 123456 found");
  }
  no_device = true;
  EXPECT_EQ(vmr_io::get_device_data(cube_rf, rf_address(0x0B0B0B), no_device).kind_of(),
            elv::device_type::unknown);
  EXPECT_TRUE(no_device);
  int walked = 0;
  for (int index = 1;; ++index) {
    no_device = true;
    (void)vmr_io::get_device_data(cube_rf, index, no_device);
    if (no_device) break;
    ++walked;
  }
  EXPECT_EQ(walked, 3);

  // The poll keeps the valve statistics of the radiator thermostats: 40 and 60 of 255... as
  // the cube reports them.
  ASSERT_TRUE(pump_until([&] { return vmr_io::get_valves(cube_rf).max > 0; }));
  const vmr_io::valves valves = vmr_io::get_valves(cube_rf);
  EXPECT_LE(valves.min, valves.average);
  EXPECT_LE(valves.average, valves.max);
  EXPECT_TRUE(pump_until([&] {
    return std::any_of(gui_.calls.begin(), gui_.calls.end(), [](const std::string& call) {
      return call.starts_with("statistics 0A0B0C");
    });
  }));
}

TEST_F(Worker, TwoCubesAreWalkedInTheOrderOfTheirAddressTexts) {
  std::string second = two_rooms;
  second.replace(second.find("0A0B0C"), 6, "0D0E0F");
  second.replace(second.find("KEQ0523864"), 10, "KEQ7777777");
  second.replace(second.find("Living"), 6, "Lounge");
  auto nine = simulated_cube(trace_.dir(), "127.0.77.19", two_rooms);
  auto ten = simulated_cube(trace_.dir(), "127.0.77.110", second);
  vmr_io::add_manually("127.0.77.19 127.0.77.110");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  const vmr_io::cube_client_handle other = wait_for_cube(rf_address(0x0D0E0F));
  ASSERT_TRUE(other.is_valid());
  ASSERT_TRUE(pump_until([&] { return other->get_number_of_devices() == 3; }));
  EXPECT_EQ(vmr_io::get_cubes_list().size(), 2u);
  EXPECT_EQ(vmr_io::get_devices_list(rf_address(0), vmr_io::all_devices).size(), 3u)
      << "the same device addresses on both cubes";
  // Both cubes use rooms 1 and 2: the first in key order (".110" before ".19") gives them,
  // the other's rooms and devices are left out.
  const auto rooms = vmr_io::get_rooms_list(rf_address(0), vmr_io::all_devices);
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms.at(elv::room_id(1))->room, "Lounge");
  EXPECT_EQ(rooms.at(elv::room_id(1))->list.size(), 2u);
  EXPECT_EQ(vmr_io::get_device_name(rf_address(0x0D0E0F), rf_address(0x0A0003)), "Towel");
}

TEST_F(Worker, ReconnectBothWaysKeepsTheSameClient) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.3", two_rooms);
  vmr_io::add_manually("127.0.77.3");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  client->reconnect(true, true);  // connected already: only the accept line
  client->reconnect(false, true);
  ASSERT_TRUE(pump_until([&] { return !client->is_connected(); }));
  ASSERT_TRUE(pump_until([&] {
    const auto lines = cube->record();
    return std::count(lines.begin(), lines.end(), "#CLOSED") == 1;
  }));
  client->reconnect(false, true);  // not connected: only the accept line
  client->reconnect(true, false);
  ASSERT_TRUE(pump_until([&] { return client->is_connected(); }));
  EXPECT_EQ(vmr_io::get_cube(cube_rf).ptr(), client.ptr());
  EXPECT_TRUE(pump_until([&] {
    const auto record = cube->record();
    return std::count(record.begin(), record.end(), "#CONNECT") == 2;
  }));
  EXPECT_EQ(trace_.with("IO loop: accept Reconnect").size(), 4u);
}

TEST_F(Worker, ACubeThatDropsAndReturnsKeepsItsClientAndState) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.4", two_rooms);
  vmr_io::add_manually("127.0.77.4");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  // A set point sent now is kept by the cube and shows in its later answers. The cube
  // records the command before it carries it out: its answer, once handled, tells that the
  // set point is taken, and only then may the connection drop.
  const auto status_answers = [&] {
    return std::count_if(gui_.calls.begin(), gui_.calls.end(),
                         [](const std::string& call) { return call.starts_with("update_status"); });
  };
  const auto answered_before = status_answers();
  client->set_thermostat_temperature(rf_address(0x0A0001), elv::centigrade(23.5), true);
  ASSERT_TRUE(pump_until([&] {
    const auto lines = cube->commands();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.starts_with("s:"); }) &&
           status_answers() > answered_before;
  }));
  cube->command("drop");
  ASSERT_TRUE(pump_until(
      [&] {
        const auto lines = cube->record();
        return std::count(lines.begin(), lines.end(), "#CONNECT") >= 2;
      },
      40s));
  ASSERT_TRUE(pump_until(
      [&] {
        if (!client->is_configured() || !client->has_device_configuration(rf_address(0x0A0001)) ||
            !client->has_device_data(rf_address(0x0A0001))) {
          return false;
        }
        const elv::device_data data = client->get_device_data(rf_address(0x0A0001));
        return data.mode == elv::operating_mode::manual &&
               data.thermostat().set_temperature == elv::centigrade(23.5);
      },
      40s));
  EXPECT_EQ(vmr_io::get_cube(cube_rf).ptr(), client.ptr());
  EXPECT_EQ(vmr_io::get_cubes_list().size(), 1u);
}

TEST_F(Worker, RequestPathsLeaveTheirTraceLines) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.5", two_rooms);
  vmr_io::add_manually("127.0.77.5");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));

  // No cube for it: traced, canceled, the next one starts at once.
  recording_handler lost_handler;
  auto* lost = new scripted_request(rf_address(0x010101), 0, "set nowhere");
  vmr_io::register_(&lost_handler, lost);
  vmr_io::enqueue(lost);
  // Nothing awaited: continued and completed within the Enqueue follow-up.
  recording_handler quick_handler;
  auto* quick = new scripted_request(cube_rf, 0, "set at once");
  vmr_io::register_(&quick_handler, quick);
  vmr_io::enqueue(quick);
  ASSERT_TRUE(
      pump_until([&] { return !lost_handler.events.empty() && !quick_handler.events.empty(); }));
  EXPECT_EQ(lost_handler.events, std::vector<std::string>{"canceled"});
  EXPECT_EQ(quick_handler.events, std::vector<std::string>{"finished"});
  EXPECT_TRUE(trace_.has("Queue: No cube found to set nowhere"));
  EXPECT_TRUE(trace_.has("IO loop: accept Enqueue set at once"));
  EXPECT_TRUE(trace_.has("Queue: Starting to set at once"));
  EXPECT_TRUE(trace_.has("Queue: Continuing to set at once"));
  EXPECT_TRUE(trace_.has("Queue: Completing to set at once"));

  // Awaiting one answer: a Dequeue for another number changes nothing; the answer completes.
  recording_handler handler;
  auto* waiting = new scripted_request(cube_rf, 1, "set and wait");
  vmr_io::register_(&handler, waiting);
  const vmr_io::settings_sequence_no waiting_no = waiting->no;  // freed once it completes
  vmr_io::enqueue(waiting);
  ASSERT_TRUE(wait_started(waiting));
  vmr_io::dequeue(waiting->no + 100, false);
  EXPECT_TRUE(pump_until([&] {
    return trace_.has("IO loop: accept Dequeue [complete  " + std::to_string(waiting->no + 100) +
                      "]");
  }));
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  vmr_io::status_received_message answer{client, false, elv::ratio{}, 40,
                                         client->answers_requested()};
  vmr_io::service(answer);
  ASSERT_TRUE(pump_until([&] { return handler.events.size() == 2; }));
  EXPECT_EQ(handler.events, (std::vector<std::string>{"s 1", "finished"}));
  EXPECT_TRUE(trace_.has("IO loop: accept Dequeue [complete  " + std::to_string(waiting_no) + "]"));
  EXPECT_TRUE(trace_.has("IO loop: Continuing to set and wait. Outstanding requests: 0"));
  EXPECT_TRUE(trace_.has("IO loop: Completing to set and wait"));

  // A failing start is reported and canceled.
  recording_handler failing_handler;
  auto* failing = new scripted_request(cube_rf, 1, "set badly");
  failing->on_start = [](vmr_io::cube_client&) { throw errors::use_error("refused"); };
  vmr_io::register_(&failing_handler, failing);
  vmr_io::enqueue(failing);
  ASSERT_TRUE(pump_until([&] { return !failing_handler.events.empty(); }));
  EXPECT_EQ(failing_handler.events, std::vector<std::string>{"canceled"});
  EXPECT_FALSE(trace_.with("Failed to set badly").empty());
  EXPECT_TRUE(pump_until([&] {
    return trace_.has("! Unsuccessful attempt to set badly: use_error: refused");
  })) << "the silent report goes to the trace";
}

// A request of several steps, each awaiting one answer that is in before the step has
// counted it: the answer service lowers the count first when a quick gateway answers before
// the worker is back from sending, and then no word of the answer reaches the worker.
class early_answered_steps : public vmr_io::settings_request {
public:
  explicit early_answered_steps(rf_address box) { cube = box; }
  void start(vmr_io::cube_client&, const vmr_io::cube_list&) override { expected.store(0); }
  void continue_(vmr_io::cube_client&) override {
    if (taken == steps) return;
    ++taken;
    expected.fetch_sub(1);                 // the answer
    vmr_io::requests::await(*this, 1);     // the count of its line
  }
  [[nodiscard]] std::string image() const override { return "set early"; }
  static constexpr int steps = 3;
  static inline std::atomic<int> taken{0};  // the request is freed once it completes
};

TEST_F(Worker, StepsAnsweredBeforeTheyAreCountedGoOnToTheLastStep) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.16", two_rooms);
  vmr_io::add_manually("127.0.77.16");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  recording_handler handler;
  early_answered_steps::taken = 0;
  auto* request = new early_answered_steps(cube_rf);
  vmr_io::register_(&handler, request);
  vmr_io::enqueue(request);
  ASSERT_TRUE(pump_until([&] { return !handler.events.empty(); }));
  EXPECT_EQ(handler.events, std::vector<std::string>{"finished"});
  EXPECT_EQ(early_answered_steps::taken.load(), early_answered_steps::steps);
}

TEST_F(Worker, AnswersCountDownOncePerAnswer) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.6", two_rooms);
  vmr_io::add_manually("127.0.77.6");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  const struct {
    bool gui;
    bool with_handler;
    int expected;
    int gui_result_at_two;  // what the GUI answers for a count of 2 without handler
    int answers_to_finish;
  } cases[] = {
      {true, true, 2, 0, 2},    // the handler counts one per answer
      {true, false, 2, 1, 2},   // the GUI says one is left: stored, not lowered again
      {true, false, 2, 0, 1},   // the GUI says none is left
      {false, false, 2, 0, 2},  // no GUI: the core lowers the count itself
      {false, true, 3, 0, 3},
  };
  for (const auto& item : cases) {
    vmr_io::set_gui(item.gui ? &gui_ : nullptr);
    gui_.remaining = [&](int expected) {
      return expected == 2 ? item.gui_result_at_two : std::max(expected - 1, 0);
    };
    recording_handler handler;
    const int freed = scripted_request::freed.load();
    auto* request = new scripted_request(cube_rf, item.expected, "count");
    vmr_io::register_(item.with_handler ? &handler : nullptr, request);
    vmr_io::enqueue(request);
    ASSERT_TRUE(wait_started(request));
    int answers = 0;
    while (scripted_request::freed.load() == freed && answers < 5) {
      vmr_io::status_received_message answer{client, false, elv::ratio{}, 40,
                                             client->answers_requested()};
      vmr_io::service(answer);
      ++answers;
      pump_until([&] { return scripted_request::freed.load() != freed; }, 300ms);
    }
    EXPECT_EQ(answers, item.answers_to_finish) << item.gui << item.with_handler << item.expected;
    if (item.with_handler) {
      pump_until([&] { return !handler.events.empty() && handler.events.back() == "finished"; });
      if (item.gui) {
        EXPECT_EQ(handler.events.back(), "finished");
      } else {
        EXPECT_EQ(handler.events, std::vector<std::string>{"finished"});  // no GUI: no answers seen
      }
    }
  }
  vmr_io::set_gui(&gui_);
}

// Requests that wait one behind the other, each in progress for longer than the polling
// period: a request waiting for its gateway's answers holds no poll back, so the gateways
// are polled at the period while each is in progress, not only between two of them.
TEST_F(Worker, ThePollRunsAtItsPeriodWhileRequestsAreInProgress) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.20", two_rooms);
  vmr_io::add_manually("127.0.77.20");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  vmr_io::set_poll_time(200ms);
  constexpr int count = 5;
  std::vector<scripted_request*> requests;
  for (int index = 0; index < count; ++index) {
    requests.push_back(new scripted_request(cube_rf, 1, "set " + std::to_string(index)));
    vmr_io::register_(nullptr, requests.back());
  }
  for (scripted_request* request : requests) vmr_io::enqueue(request);
  for (int index = 0; index < count; ++index) {
    scripted_request* request = requests[index];
    const int freed = scripted_request::freed.load();
    ASSERT_TRUE(wait_started(request)) << index;
    const std::uint32_t polls = vmr_io::poll_no.load();
    pump_until([] { return false; }, 600ms);  // three periods
    EXPECT_GE(vmr_io::poll_no.load(), polls + 2) << "while request " << index << " was in progress";
    EXPECT_EQ(vmr_io::current_of(cube_rf), request->no) << index;
    vmr_io::status_received_message answer{client, false, elv::ratio{}, 40, client->answers_requested()};
    vmr_io::service(answer);
    ASSERT_TRUE(pump_until([&] { return scripted_request::freed.load() != freed; })) << index;
  }
}

TEST_F(Worker, RejectedCommandsAreReportedOnceForARequestWithoutHandler) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.7", two_rooms);
  vmr_io::add_manually("127.0.77.7");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(wait_for_greeting(client));
  auto* request = new scripted_request(cube_rf, 3, "set rejected");
  vmr_io::register_(nullptr, request);
  vmr_io::enqueue(request);
  ASSERT_TRUE(wait_started(request));
  for (int answer = 0; answer < 2; ++answer) {
    vmr_io::status_received_message rejected{client, true, elv::ratio::from_count(1000), 0,
                                             client->answers_requested()};
    vmr_io::service(rejected);
  }
  const std::string text =
      "! Failed set rejected. The cube rejected some of commands required to perform the "
      "operation. The cube has exhausted its radio traffic limit for this hour. You should wait "
      "for an hour before another attempt";
  ASSERT_TRUE(pump_until([&] { return trace_.has(text); }));
  gtk_test_support::pump_for(200ms);
  EXPECT_EQ(trace_.with("Failed set rejected").size(), 1u);
}

TEST_F(Worker, AHandlerMayIssueARequestFromItsAnswer) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.8", two_rooms);
  vmr_io::add_manually("127.0.77.8");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(wait_for_greeting(client));
  recording_handler second_handler;
  recording_handler first_handler;
  first_handler.on_status = [&](vmr_io::cube_client&, int) {
    auto* next = new scripted_request(cube_rf, 0, "follow up");
    vmr_io::register_(&second_handler, next);
    vmr_io::enqueue(next);
    return 0;
  };
  auto* first = new scripted_request(cube_rf, 1, "first");
  vmr_io::register_(&first_handler, first);
  vmr_io::enqueue(first);
  ASSERT_TRUE(wait_started(first));
  vmr_io::status_received_message answer{client, false, elv::ratio{}, 40,
                                         client->answers_requested()};
  vmr_io::service(answer);
  ASSERT_TRUE(pump_until(
      [&] { return !second_handler.events.empty() && first_handler.events.size() == 2; }));
  EXPECT_EQ(first_handler.events, (std::vector<std::string>{"s 1", "finished"}));
  EXPECT_EQ(second_handler.events, std::vector<std::string>{"finished"});
}

TEST_F(Worker, ASilentCubeRunsTheRequestIntoItsDeadline) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.9", two_rooms);
  vmr_io::add_manually("127.0.77.9");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  recording_handler handler;
  auto* request = new scripted_request(cube_rf, 1, "wait in vain");
  vmr_io::register_(&handler, request);
  const auto start = std::chrono::steady_clock::now();
  vmr_io::enqueue(request);
  ASSERT_TRUE(pump_until([&] { return !handler.events.empty(); }, 40s));
  EXPECT_EQ(handler.events, std::vector<std::string>{"canceled"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9500ms);
  EXPECT_FALSE(trace_.with("IO loop: handling operation timeout wait in vain started: ").empty());
  EXPECT_TRUE(pump_until([&] { return trace_.has("! Timed out when trying to wait in vain"); }));
}

// `scenario` with the simulator rules `rules` (a JSON array).
std::string with_rules(const char* scenario, const std::string& rules) {
  std::string text = scenario;
  text.insert(text.rfind('}'), ", \"rules\": " + rules);
  return text;
}

// A scripted request that sends one set point and awaits its one answer.
scripted_request* set_point_request(const std::string& name) {
  auto* request = new scripted_request(cube_rf, 1, name);
  request->on_start = [](vmr_io::cube_client& client) {
    client.set_thermostat_temperature(rf_address(0x0A0001), elv::centigrade(21.0), true);
  };
  return request;
}

using lines_t = std::vector<std::string>;

// Two gateways, one of which never answers a radio command: while a request waits for that
// gateway's answer, the other gateway's requests are carried out one after the other and it
// is polled at the period; the waiting request still ends at its own deadline.
TEST_F(Worker, ARequestWaitingForItsGatewayHoldsNeitherAnotherGatewaysRequestsNorItsPolls) {
  constexpr rf_address other_rf{0x0B0B0C};
  std::string other = two_rooms;
  other.replace(other.find("\"0A0B0C\""), 8, "\"0B0B0C\"");
  auto silent = simulated_cube(trace_.dir(), "127.0.77.31",
                               with_rules(two_rooms, R"([{"prefix": "s:", "action": "silent"}])"));
  auto answering = simulated_cube(trace_.dir(), "127.0.77.32", other);
  vmr_io::add_manually("127.0.77.31, 127.0.77.32");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  const vmr_io::cube_client_handle client = wait_for_cube(other_rf);
  ASSERT_TRUE(wait_for_greeting(client));
  recording_handler waiting_handler;
  auto* waiting = set_point_request("wait in vain");
  vmr_io::register_(&waiting_handler, waiting);
  const auto start = std::chrono::steady_clock::now();
  vmr_io::enqueue(waiting);
  ASSERT_TRUE(wait_started(waiting));
  const auto polls = [&] {
    const lines_t lines = answering->record();
    return std::count(lines.begin(), lines.end(), "l:");
  };
  const auto polled = polls();
  for (int index = 0; index < 3; ++index) {
    recording_handler handler;
    auto* request = new scripted_request(other_rf, 1, "set there " + std::to_string(index));
    request->on_start = [](vmr_io::cube_client& there) {
      there.set_thermostat_temperature(rf_address(0x0A0001), elv::centigrade(21.0), true);
    };
    vmr_io::register_(&handler, request);
    vmr_io::enqueue(request);
    ASSERT_TRUE(pump_until([&] { return handler.events.size() == 2; }, 5s)) << index;
    EXPECT_EQ(handler.events, (lines_t{"s 1", "finished"})) << index;
  }
  pump_until([&] { return std::chrono::steady_clock::now() - start >= 4s; }, 5s);
  EXPECT_TRUE(waiting_handler.events.empty()) << "the silent gateway's request still waits";
  EXPECT_GE(polls() - polled, 3) << "the other gateway's polls in 4 s";
  ASSERT_TRUE(pump_until([&] { return !waiting_handler.events.empty(); }, 20s));
  EXPECT_EQ(waiting_handler.events, lines_t{"canceled"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9500ms);
}

TEST_F(Worker, AnAnswerOwedByATimedOutRequestCompletesNoOtherRequest) {
  // The first answer comes after the deadline, and it is a rejection: a request that took
  // it for its own would hear "s! 1".
  auto cube = simulated_cube(
      trace_.dir(), "127.0.77.12",
      with_rules(two_rooms,
                 R"([{"prefix": "s:", "delay": 11, "times": 1, "reply": ["S:00,1,31"]}])"));
  vmr_io::add_manually("127.0.77.12");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  recording_handler handlers[4];
  for (int index = 0; index < 4; ++index) {
    auto* request = set_point_request("set point " + std::to_string(index));
    vmr_io::register_(&handlers[index], request);
    vmr_io::enqueue(request);
  }
  ASSERT_TRUE(pump_until([&] { return handlers[3].events.size() >= 2; }, 40s));
  EXPECT_EQ(handlers[0].events, lines_t{"canceled"});
  EXPECT_EQ(handlers[0].causes, std::vector<vmr_io::cancel_cause>{vmr_io::cancel_cause::timed_out});
  for (int index = 1; index < 4; ++index) {
    EXPECT_EQ(handlers[index].events, (lines_t{"s 1", "finished"})) << index;
  }
  // The answer still owed may never come: the connection started afresh, and the requests
  // behind waited for its greeting.
  EXPECT_TRUE(trace_.has(", answers are still owed"));
  EXPECT_FALSE(trace_.with("Queue: Waiting for the greeting of ").empty());
}

TEST_F(Worker, ADisconnectionFailsTheRequestAndTheGreetingAnswersNothing) {
  auto cube =
      simulated_cube(trace_.dir(), "127.0.77.13",
                     with_rules(two_rooms, R"([{"prefix": "s:", "action": "drop", "times": 1}])"));
  vmr_io::add_manually("127.0.77.13");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(wait_for_greeting(client));
  recording_handler lost;
  auto* request = set_point_request("set point while dropped");
  vmr_io::register_(&lost, request);
  vmr_io::enqueue(request);
  ASSERT_TRUE(pump_until([&] { return !lost.events.empty(); }, 40s));
  EXPECT_EQ(lost.events, lines_t{"canceled"});
  EXPECT_EQ(lost.causes, std::vector<vmr_io::cancel_cause>{vmr_io::cancel_cause::disconnected});
  EXPECT_TRUE(pump_until([&] {
    return trace_.has("! Unsuccessful attempt to set point while dropped: the cube disconnected");
  }));
  // Back on a new connection, the next request ends on its own answer.
  ASSERT_TRUE(pump_until(
      [&] {
        const auto lines = cube->record();
        return std::count(lines.begin(), lines.end(), "#CONNECT") >= 2;
      },
      40s));
  ASSERT_TRUE(wait_for_greeting(client));
  recording_handler next;
  auto* second = set_point_request("set point again");
  vmr_io::register_(&next, second);
  vmr_io::enqueue(second);
  ASSERT_TRUE(pump_until([&] { return next.events.size() >= 2; }, 40s));
  EXPECT_EQ(next.events, (lines_t{"s 1", "finished"}));
}

// A request times out while a line of it waits behind its first, unanswered one: the
// connection starts afresh without that line, so the next request's answer is its own.
TEST_F(Worker, ALineQueuedByATimedOutRequestNeverGoesOut) {
  auto cube = simulated_cube(
      trace_.dir(), "127.0.77.15",
      with_rules(two_rooms, R"([{"prefix": "s:", "action": "silent", "times": 1}])"));
  vmr_io::add_manually("127.0.77.15");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(wait_for_greeting(client));
  recording_handler timed_out;
  auto* first = new scripted_request(cube_rf, 2, "two set points");
  first->on_start = [](vmr_io::cube_client& cube) {
    cube.set_thermostat_temperature(rf_address(0x0A0001), elv::centigrade(25.0), true);
    cube.set_thermostat_temperature(rf_address(0x0A0001), elv::centigrade(26.0), true);
  };
  vmr_io::register_(&timed_out, first);
  vmr_io::enqueue(first);
  recording_handler next;
  auto* second = set_point_request("set point after the time-out");
  vmr_io::register_(&next, second);
  vmr_io::enqueue(second);
  ASSERT_TRUE(pump_until([&] { return next.events.size() >= 2; }, 40s));
  EXPECT_EQ(timed_out.causes, std::vector<vmr_io::cancel_cause>{vmr_io::cancel_cause::timed_out});
  EXPECT_EQ(next.events, (lines_t{"s 1", "finished"}));
  // On the new connection the cube heard the second request's line only.
  const auto lines = cube->record();
  const auto reconnected = std::find(lines.rbegin(), lines.rend(), "#CONNECT").base();
  EXPECT_EQ(std::count_if(reconnected, lines.end(),
                          [](const std::string& line) { return line.starts_with("s:"); }),
            1);
}

// The GTK thread asks for the gateways and ends requests while the worker is held for a
// long time (a LAN scan waits seconds for answers): neither waits for the worker.
TEST_F(Worker, TheCubesListAndADequeueDoNotWaitForABusyWorker) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.14", two_rooms);
  vmr_io::add_manually("127.0.77.14");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  auto* busy = new scripted_request(cube_rf, 0, "hold the worker");
  busy->on_start = [&](vmr_io::cube_client&) {
    held.store(true);
    for (int i = 0; i < 3000 && !release.load(); ++i) std::this_thread::sleep_for(10ms);
    held.store(false);
  };
  vmr_io::register_(nullptr, busy);
  vmr_io::enqueue(busy);
  ASSERT_TRUE(pump_until([&] { return held.load(); }));
  EXPECT_EQ(vmr_io::get_cubes_list(), vmr_io::rf_address_sets{cube_rf});
  vmr_io::dequeue(vmr_io::no_request, false);
  EXPECT_TRUE(held.load()) << "the calls returned only once the worker was free";
  release.store(true);
  EXPECT_TRUE(pump_until([&] { return trace_.has("IO loop: accept Dequeue [complete current]"); }));
}

// A hundred clients hand their set points over as fast as a thread can: each goes into the
// queue at once and merges there with what waits for its thermostat. A call of another entry
// still takes its turn at once, again and again: the web control's device lookup, and the
// gateway's answers, so the set points go on reaching the cube at its radio's pace.
TEST_F(Worker, AStreamOfHandedOverCommandsHoldsNoOtherCallBack) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.21",
                             with_rules(two_rooms, R"([{"prefix": "s:", "delay": 0.5}])"));
  vmr_io::add_manually("127.0.77.21");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  std::atomic<bool> streaming{true};
  std::atomic<int> handed{0};
  std::thread stream([&] {
    constexpr int clients = 100;
    for (int n = 0; streaming.load(); ++n) {
      const std::string origin = "MQTT client held-" + std::to_string(n % clients);
      vmr_io::set_mode::set_thermostat_mode(
          cube_rf, rf_address(n % 2 == 0 ? 0x0A0001 : 0x0A0003), elv::operating_mode::manual,
          elv::centigrade::from_tenths(100 + n % 100), std::chrono::system_clock::now(),
          vmr_io::set_mode::temperature_mode::absolute, true, nullptr, origin);
      ++handed;
    }
  });
  const auto stop_stream = [&] {
    if (!streaming.exchange(false)) return;
    stream.join();
  };
  const auto set_lines = [&] {
    const auto lines = cube->commands();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("s:"); });
  };
  // The lookups run beside the GTK thread, which the worker's posts need.
  const auto lookup = [] {
    bool absent = false;
    (void)vmr_io::get_device_data(cube_rf, rf_address(0x0A0003), absent);
  };
  // The set points that reached the cube while each lookup waited: the cube answers one every
  // half second, so a lookup held behind the stream sees them pass, however fast the machine.
  std::vector<long> passed;
  // From the first set point at the cube: the stream is under way.
  ASSERT_TRUE(pump_until([&] { return set_lines() > 0; }));
  const int before = handed.load();
  const auto set_before = set_lines();
  // The scene: twenty lookups, a thousand commands handed over and eight set points at the
  // cube while they ran. Its bound only keeps a broken worker from holding the case.
  const auto built = [&] {
    return passed.size() >= 20 && handed.load() - before > 1000 && set_lines() - set_before >= 8;
  };
  const auto scene_bound = std::chrono::steady_clock::now() + 120s;
  while (!built() && std::chrono::steady_clock::now() < scene_bound) {
    const auto set_at_start = set_lines();
    auto answer = std::async(std::launch::async, lookup);
    if (!gtk_test_support::wait_until([&] { return answer.wait_for(0s) == std::future_status::ready; })) {
      stop_stream();  // the lookup is answered once the stream ends
      ADD_FAILURE() << "a lookup was not answered while commands streamed in, after "
                    << passed.size() << " that were";
      break;
    }
    answer.get();
    passed.push_back(set_lines() - set_at_start);
    gtk_test_support::pump_for(50ms);
  }
  const int streamed = handed.load() - before;
  const auto set_meanwhile = set_lines() - set_before;
  stop_stream();
  ASSERT_FALSE(passed.empty());
  // A lookup waits for a call of each other entry at most, each over in moments: the line under
  // way may reach the cube as it waits, and the next, but not the stream's lines one by one.
  EXPECT_LE(*std::max_element(passed.begin(), passed.end()), 2) << passed.size() << " lookups";
  EXPECT_GT(streamed, 1000) << "commands handed over while the lookups ran";
  EXPECT_GE(set_meanwhile, 8) << "set points at the cube while the lookups ran";
}

TEST_F(Worker, ShutdownIsBoundedWhileTheWorkerIsHeldInALongStep) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.10", two_rooms);
  vmr_io::add_manually("127.0.77.10");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  auto* slow = new scripted_request(cube_rf, 0, "take long");
  std::atomic<bool> started{false};
  slow->on_start = [&](vmr_io::cube_client&) {
    started.store(true);
    std::this_thread::sleep_for(3s);
  };
  vmr_io::register_(nullptr, slow);
  vmr_io::enqueue(slow);
  ASSERT_TRUE(pump_until([&] { return started.load(); }));
  closed_ = true;
  const auto start = std::chrono::steady_clock::now();
  vmr_trace::set_exiting();
  vmr_io::exit_handler();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(trace_.with(" Timed out waiting for the worker task to exit, ignoring").empty());
  EXPECT_TRUE(trace_.has("Shutting down the worker task"));
  std::this_thread::sleep_for(3s);  // the abandoned worker finishes on its own
}

// Other threads keep asking the worker while the program closes, as the broker's threads ask
// for the gateways a reboot may name and the web control asks for a gateway. The
// close frees nothing of the worker while one of them is inside a call: a call made after
// the close gets nothing, or fails at once. More threads than cores: at any moment many of
// them have been set aside by the scheduler in the middle of a call, as a loaded machine
// sets aside the program's threads.
TEST_F(Worker, CallsFromOtherThreadsWhileTheProgramClosesReadNothingFreed) {
  const int threads = 4 * static_cast<int>(std::max(4U, std::thread::hardware_concurrency()));
  std::atomic<bool> asking{true};
  std::atomic<std::size_t> asked{0};
  std::vector<std::thread> askers;
  for (int n = 0; n < threads; ++n) {
    askers.emplace_back([&, n] {
      while (asking.load()) {
        if (n % 4 == 3) {
          try {
            static_cast<void>(vmr_io::get_cube(cube_rf));
          } catch (const errors::status_error&) {
          }
        } else {
          try {
            static_cast<void>(vmr_io::get_cubes_list());
          } catch (const errors::status_error&) {
          }
        }
        asked.fetch_add(1);
      }
    });
  }
  const bool under_way = pump_until([&] { return asked.load() > 10000; });
  shut_down();
  const std::size_t at_close = asked.load();
  const bool went_on = pump_until([&] { return asked.load() > at_close + 10000; });
  asking.store(false);
  for (std::thread& asker : askers) asker.join();
  EXPECT_TRUE(under_way);
  EXPECT_TRUE(went_on) << "calls after the close";
  EXPECT_TRUE(vmr_io::is_terminated());
}

TEST_F(Worker, ClosingTheWindowEndsTheWorkerPromptly) {
  auto cube = simulated_cube(trace_.dir(), "127.0.77.11", two_rooms);
  vmr_io::add_manually("127.0.77.11");
  ASSERT_TRUE(wait_for_greeting(wait_for_cube(cube_rf)));
  vmr_io::set_poll_time(3600s);  // the worker sleeps long
  auto* queued = new scripted_request(rf_address(0x010101), 0, "never");
  closed_ = true;
  const auto start = std::chrono::steady_clock::now();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window, "destroy", G_CALLBACK(vmr_io::destroy_handler), nullptr);
  gtk_widget_destroy(window);
  vmr_io::exit_handler();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_TRUE(vmr_io::is_terminated());
  EXPECT_TRUE(trace_.has("IO loop: exiting"));
  // Trailing blanks (the unknown serial number) are not written.
  EXPECT_TRUE(trace_.has("Working task: shutting down cube 127.0.77.11"));
  EXPECT_TRUE(trace_.has("Working task: shutting down"));
  EXPECT_THROW(vmr_io::enqueue(queued), errors::status_error);  // every call fails at once
  EXPECT_THROW((void)vmr_io::get_cubes_list(), errors::status_error);
  delete queued;
  const auto lines = trace_.lines();
  const auto position = [&](const std::string& tail) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.ends_with(tail); }) -
           lines.begin();
  };
  EXPECT_LT(position("Shutting down updates check server"), position("Shutting down SMTP server"));
  EXPECT_LT(position("Shutting down SMTP server"), position("Shutting down the worker task"));
}

}  // namespace

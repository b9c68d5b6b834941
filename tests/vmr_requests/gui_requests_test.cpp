// The device setting requests through their public procedures, the real worker and gateway
// client, against simulated cubes on loopback addresses of the tests' own (127.0.78.x, one
// per test; 127.0.76.x for the whole-gateway commands read while one goes out, which picks them
// as it goes).
// The lines each request sends are read back from the simulator's record; its answers reach
// the requests through the gateway client's callbacks.
#include <thread>

#include "io_fixture.hpp"
#include "vmr_io/requests.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

using namespace io_test;
using lines_t = std::vector<std::string>;

constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address heater{0x0A0001};
constexpr rf_address wall{0x0A0002};
constexpr rf_address towel{0x0A0003};

// The command lines that the simulated cube recorded, read as the test goes. The cube's
// answers reach the requests through the gateway client's callbacks.
// Whether a line is a request's rather than one of the connection's own (the device list
// and configuration polls, the NTP servers and version queries).
bool is_request_line(const std::string& line) {
  return !(line.starts_with("l:") || line.starts_with("c:") || line.starts_with("f:") ||
           line.starts_with("v:"));
}

class answer_feeder {
public:
  explicit answer_feeder(test_support::cube_simulator_process& cube) : cube_(cube) {
    done_ = cube_.commands().size();
  }
  void poll() {
    const lines_t lines = cube_.commands();
    for (; done_ < lines.size(); ++done_) sent.push_back(lines[done_]);
  }
  // The lines recorded since the last call.
  lines_t take() {
    poll();
    lines_t result;
    result.swap(sent);
    return result;
  }
  lines_t sent;

private:
  test_support::cube_simulator_process& cube_;
  std::size_t done_ = 0;
};

// `scenario` with more top-level fields (JSON members, without braces).
std::string with(const char* scenario, const std::string& members) {
  std::string text = scenario;
  text.insert(text.rfind('}'), ", " + members);
  return text;
}

class Requests : public worker_fixture {
protected:
  // A simulated cube on `host`, connected and configured.
  vmr_io::cube_client_handle connect(const std::string& host,
                                     std::unique_ptr<test_support::cube_simulator_process>& cube,
                                     rf_address box = cube_rf, const char* scenario = two_rooms) {
    cube = simulated_cube(trace_.dir(), host, scenario);
    vmr_io::add_manually(host);
    vmr_io::cube_client_handle client = wait_for_cube(box);
    EXPECT_TRUE(client.is_valid());
    if (!client.is_valid()) return client;
    // Settings and status of every device in, and the lines that follow a handshake sent.
    EXPECT_TRUE(pump_until([&] {
      if (!client->is_configured() || client->get_number_of_devices() != 3) return false;
      try {
        for (int i = 1; i <= 3; ++i) {
          static_cast<void>(
              client->get_device_data(client->get_device_parameters(elv::device_index(i)).address));
        }
        return true;
      } catch (const errors::status_error&) {
        return false;
      }
    }));
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    return client;
  }
  // Pumps the main loop and the feeder until `done` holds.
  bool run_until(answer_feeder& feeder, const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return pump_until(
        [&] {
          feeder.poll();
          return done();
        },
        limit);
  }
  static bool ended(const recording_handler& handler) {
    return std::any_of(handler.events.begin(), handler.events.end(), [](const std::string& e) {
      return e == "finished" || e == "canceled";
    });
  }
  static std::string outcome(const recording_handler& handler) {
    return handler.events.empty() ? "<none>" : handler.events.back();
  }
  // The lines without their payload after the kind: "s:" lines read as "s:"; the worker's
  // own polls ("l:", "c:") left out.
  static lines_t kinds(const lines_t& lines) {
    lines_t result;
    for (const std::string& line : lines) {
      if (!is_request_line(line)) continue;
      result.push_back(line.starts_with("s:") ? std::string("s:") : line);
    }
    return result;
  }
  static int answers_seen(const recording_handler& handler) {
    return static_cast<int>(std::count_if(handler.events.begin(), handler.events.end(),
                                          [](const std::string& e) {
                                            return e.starts_with("s ") || e.starts_with("s! ") ||
                                                   e.starts_with("a ");
                                          }));
  }
};

TEST_F(Requests, EachKindSendsItsLinesAndAwaitsTheirAnswers) {
  std::unique_ptr<test_support::cube_simulator_process> cube;
  const vmr_io::cube_client_handle client = connect("127.0.78.1", cube);
  ASSERT_TRUE(client.is_valid());
  answer_feeder feeder(*cube);

  elv::week_schedule stored = client->get_device_parameters(heater).thermostat().schedule;
  elv::week_schedule changed = stored;
  changed[elv::week_day::we] = elv::day_schedule(std::vector<elv::set_point>{
      {std::chrono::hours(6), elv::centigrade(17.0)}, {std::chrono::hours(24), elv::centigrade(21.0)}});
  changed[elv::week_day::sa] = elv::day_schedule(std::vector<elv::set_point>{
      {std::chrono::hours(24), elv::centigrade(19.5)}});
  const elv::device_parameters parameters = client->get_device_parameters(heater);
  elv::device_parameters warmer = parameters;
  warmer.thermostat().comfort = elv::centigrade(23.0);

  using vmr_io::set_mode::temperature_mode;
  const auto never = vmr_io::time_point{};
  const struct {
    const char* name;
    std::function<void(vmr_io::settings_handler_ptr)> issue;
    lines_t lines;  // "s:" lines by their kind only
    int answers;  // -1: not looked at (the request ended before its answers came)
    const char* outcome;
    const char* trace;  // a line of the trace that the request writes
  } cases[] = {
      {"manual mode",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_mode::set_thermostat_mode(cube_rf, heater, elv::operating_mode::manual,
                                               elv::centigrade(21.5), never,
                                               temperature_mode::absolute, true, handler);
       },
       {"z:1E,D,0A0001", "s:"}, 2, "finished", "Setting thermostat 0A0001 to manual mode 21.5"},
      {"increment",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_mode::set_thermostat_mode(cube_rf, towel, elv::operating_mode::manual,
                                               elv::centigrade(1.0), never,
                                               temperature_mode::increment, true, handler);
       },
       {"z:1E,D,0A0003", "s:"}, 2, "finished", "Setting thermostat 0A0003 to manual mode 23.0"},
      {"every radiator thermostat",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_mode::set_thermostat_mode(cube_rf, rf_address(), elv::operating_mode::automatic,
                                               elv::no_temperature, never,
                                               temperature_mode::absolute, true, handler);
       },
       {"z:1E,D,0A0001", "s:", "z:1E,D,0A0003", "s:"}, -1, "finished",
       "Setting thermostat 0A0003 to automatic mode"},
      {"a decrement below the range stops at its end",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_mode::set_thermostat_mode(cube_rf, towel, elv::operating_mode::manual,
                                               elv::centigrade(100.0), never,
                                               temperature_mode::decrement, true, handler);
       },
       {"z:1E,D,0A0003", "s:"}, 2, "finished", "Setting thermostat 0A0003 to manual mode -4.0"},
      {"wake up a room",
       [&](vmr_io::settings_handler_ptr handler) { vmr_io::set_mode::wake_up(cube_rf, elv::room_id(1), true, handler); },
       {"z:1E,G,01"}, 1, "finished", ""},
      {"wake up devices",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_mode::wake_up(cube_rf, elv::rf_address_array{towel, heater}, true, handler);
       },
       {"z:1E,D,0A0003", "z:1E,D,0A0001"}, 2, "finished", ""},
      {"wake up the cube (an empty list)",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_mode::wake_up(cube_rf, elv::rf_address_array{}, true, handler);
       },
       {"z:1E,A"}, 1, "finished", ""},
      {"wake up an unknown device",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_mode::wake_up(cube_rf, elv::rf_address_array{rf_address(0x0B0000)}, true,
                                   handler);
       },
       {}, 0, "canceled", "Waking up error: end_error: No device with the address 0B0000 exists"},
      {"display",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_display::set_display_mode(
             cube_rf, wall, elv::display_mode::display_is_temperature, true, handler);
       },
       {"s:"}, 1, "finished", "Setting wall thermostat display 0A0002 to measured termperature"},
      {"display of a radiator thermostat",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_display::set_display_mode(
             cube_rf, heater, elv::display_mode::display_set_temperature, true, handler);
       },
       {}, 0, "finished", "Setting wall thermostat display 0A0001 error: mode_error"},
      {"week program differing on two days",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::set_schedule::set_thermostat_schedule(cube_rf, heater, changed, true, handler);
       },
       {"z:1E,D,0A0001", "s:", "s:", "s:", "s:"}, 5, "finished",
       "Skipping thermostat 0A0001 Sunday schedule, it is same"},
      {"equal temperature parameters",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::storing_parameters::store_configuration(
             cube_rf, heater, parameters, vmr_io::store_mode::store_parameters, handler);
       },
       {"z:1E,D,0A0001"}, 1, "finished",
       "Skipping thermostat 0A0001 parameters, they are same"},
      {"different temperature parameters",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::storing_parameters::store_configuration(
             cube_rf, heater, warmer, vmr_io::store_mode::store_parameters, handler);
       },
       {"z:1E,D,0A0001", "s:"}, 2, "finished", "Setting thermostat 0A0001 parameters..."},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    feeder.take();
    recording_handler handler;
    item.issue(&handler);
    // A whole gateway's command ends as its rooms' changes take it: its lines go out after.
    ASSERT_TRUE(run_until(feeder, [&] { return ended(handler) && kinds(feeder.sent).size() >= item.lines.size(); }));
    pump_until([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(kinds(feeder.take()), item.lines);
    if (item.answers >= 0) {
      EXPECT_EQ(answers_seen(handler), item.answers);
    }
    EXPECT_EQ(outcome(handler), item.outcome);
    if (*item.trace != '\0') {
      EXPECT_TRUE(pump_until([&] { return !trace_.with(item.trace).empty(); }, std::chrono::seconds(2)))
          << item.trace;
    }
  }
  // The cube took the days it was sent; the client's copy follows the answers.
  EXPECT_EQ(client->get_device_parameters(heater).thermostat().schedule, changed);
  EXPECT_EQ(client->get_device_parameters(heater).thermostat().comfort, elv::centigrade(23.0));
}

TEST_F(Requests, AnotherCubesAnswerNeverCompletesTheRequest) {
  std::unique_ptr<test_support::cube_simulator_process> first;
  std::unique_ptr<test_support::cube_simulator_process> second;
  const std::string other_scenario = [] {
    std::string text = two_rooms;
    const std::string from = "0A0B0C";
    text.replace(text.find(from), from.size(), "0D0E0F");
    return text;
  }();
  // Cube A keeps its answers to itself: the test gives them.
  const std::string silent_a =
      with(two_rooms, R"("rules": [{"prefix": "z:", "action": "silent"},
                                    {"prefix": "s:", "action": "silent"}])");
  const vmr_io::cube_client_handle a = connect("127.0.78.2", first, cube_rf, silent_a.c_str());
  const vmr_io::cube_client_handle b =
      connect("127.0.78.3", second, rf_address(0x0D0E0F), other_scenario.c_str());
  ASSERT_TRUE(a.is_valid() && b.is_valid());
  answer_feeder feeder(*first);

  recording_handler handler;
  vmr_io::set_mode::set_thermostat_mode(cube_rf, heater, elv::operating_mode::boost,
                                        elv::no_temperature, {},
                                        vmr_io::set_mode::temperature_mode::absolute, true,
                                        &handler);
  ASSERT_TRUE(run_until(feeder, [&] { return kinds(feeder.sent).size() == 2; }));
  const auto outside = [&] {
    return std::count(gui_.calls.begin(), gui_.calls.end(), "update_status 0") +
           std::count(gui_.calls.begin(), gui_.calls.end(), "update_devices 0");
  };
  const auto outside_before = outside();
  for (int i = 0; i < 3; ++i) {
    vmr_io::status_received_message status{b, false, elv::ratio{}, 40, b->answers_requested()};
    vmr_io::service(status);
    vmr_io::update_devices_request list;
    list.address = rf_address(0x0D0E0F);
    list.answer = b->answers_requested();
    vmr_io::service(list);
  }
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(handler.events.empty()) << outcome(handler);
  EXPECT_EQ(outside(), outside_before + 6) << "the rooms view still hears of them";

  // Its own cube's two answers end it.
  vmr_io::status_received_message status{a, false, elv::ratio{}, 40, a->answers_requested()};
  vmr_io::service(status);
  EXPECT_TRUE(handler.events.empty() || !ended(handler)) << "one answer is still awaited";
  vmr_io::update_devices_request list;
  list.address = cube_rf;
  list.answer = a->answers_requested();
  vmr_io::service(list);
  ASSERT_TRUE(run_until(feeder, [&] { return ended(handler); }));
  EXPECT_EQ(handler.events, (lines_t{"s 2", "a 1", "finished"}));
}

TEST_F(Requests, AnUnansweredCommandEndsAtTheDeadline) {
  std::unique_ptr<test_support::cube_simulator_process> cube;
  const std::string silent = with(two_rooms, R"("rules": [{"prefix": "s:", "action": "silent"}])");
  const vmr_io::cube_client_handle client = connect("127.0.78.4", cube, cube_rf, silent.c_str());
  ASSERT_TRUE(client.is_valid());
  answer_feeder feeder(*cube);
  recording_handler handler;
  const auto start = std::chrono::steady_clock::now();
  vmr_io::set_display::set_display_mode(cube_rf, wall, elv::display_mode::display_set_temperature,
                                        true, &handler);
  ASSERT_TRUE(run_until(feeder, [&] { return ended(handler); }, std::chrono::seconds(15)));
  EXPECT_EQ(outcome(handler), "canceled");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_TRUE(pump_until([&] {
    return !trace_.with("Timed out when trying to set display 0A0002").empty();
  }, std::chrono::seconds(2)));
}

// A gateway `cube` ("0A0B0C") of eight radiator thermostats (0A0001 ..) at 21.0 in two rooms of
// four, 0.2 s a radio command; `members` more top-level fields.
std::string two_rooms_of_four(const std::string& cube, const std::string& members) {
  std::string devices;
  for (int number = 1; number <= 8; ++number) {
    const std::string address = cube.substr(0, 2) + "000" + std::to_string(number);
    if (number > 1) devices += ",";
    devices += R"({"type": "radiator_thermostat", "address": ")" + address + R"(", "serial": "KEQ)" + address +
               R"(0", "name": "Heater )" + std::to_string(number) + R"(", "room": )" +
               std::to_string((number - 1) / 4 + 1) +
               R"(, "config": {"eco": 17.0}, "status": {"mode": "manual", "set": 21.0, "temperature": 19.5, "valve": 40}})";
  }
  return R"({"cube": {"serial": "KEQ)" + cube + R"(0", "address": ")" + cube +
         R"(", "firmware": "0113", "clock": "2024-03-15 12:00"}, "rooms": [{"id": 1, "name": "One", "master": ")" +
         cube.substr(0, 2) + R"(0001"}, {"id": 2, "name": "Two", "master": ")" + cube.substr(0, 2) + R"(0005"}],)"
         R"( "devices": [)" + devices + R"(], "rules": [{"prefix": "s:", "delay": 0.2}])" + members + "}";
}

// A client's whole-gateway command is under way (a line a room: its first room's line out)
// when the same client's 999 whole-gateway steps, "+0.5" and "-0.5" in turn, are read: they fold
// into each room's change, so that a room gets one line more at most once they are all read, and
// every room ends as the commands in order leave it. The cube refusing the first line gives its
// room's change back before the steps: the room still ends as in order, at 21.0 after a step
// "-0.5", at 18.5 after an evening's setback "manual 18.0".
TEST_F(Requests, WholeGatewayCommandsReadWhileOneGoesOutEndAsInOrder) {
  using vmr_io::set_mode::temperature_mode;
  constexpr std::size_t house = 8;
  constexpr std::size_t rooms = 2;
  const char* const refuse_first = R"(, "s_error": [1, 0, 0, 0, 0, 0, 0, 0, 0, 0])";
  const struct {
    const char* name;
    std::uint32_t cube;
    const char* members;
    bool setback;  // the command under way: "manual 18.0", else a step "-0.5"
    double ends;   // every room, as the commands in order leave it
  } cases[] = {
      {"a step under way, all answered", 0x0A0B0C, "", false, 21.0},
      {"a step under way, its first line refused", 0x0C0B0C, refuse_first, false, 21.0},
      {"a setback under way, its first line refused", 0x0D0B0C, refuse_first, true, 18.5},
  };
  int host = 20;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    std::unique_ptr<test_support::cube_simulator_process> cube;
    const rf_address box(item.cube);
    const std::string scenario = two_rooms_of_four(elv::image(box), item.members);
    cube = simulated_cube(trace_.dir(), "127.0.76." + std::to_string(host++), scenario.c_str());
    vmr_io::add_manually("127.0.76." + std::to_string(host - 1));
    const vmr_io::cube_client_handle client = wait_for_cube(box);
    ASSERT_TRUE(client.is_valid());
    ASSERT_TRUE(wait_for_greeting(client));
    const std::size_t start = cube->commands().size();
    const auto lines = [&] {
      const lines_t all = cube->commands();
      return static_cast<std::size_t>(
          std::count_if(all.begin() + static_cast<std::ptrdiff_t>(start), all.end(),
                        [](const std::string& line) { return line.starts_with("s:"); }));
    };
    const auto command = [&](double degrees, temperature_mode how) {
      vmr_io::set_mode::set_thermostat_mode(box, rf_address(), elv::operating_mode::manual,
                                            elv::centigrade(degrees), vmr_io::time_point{}, how, true, nullptr,
                                            "client");
    };
    if (item.setback) {
      command(18.0, temperature_mode::absolute);
    } else {
      command(0.5, temperature_mode::decrement);
    }
    ASSERT_TRUE(pump_until([&] { return lines() > 0; }));
    for (int count = 1; count < 1000; ++count) {
      command(0.5, count % 2 == 1 ? temperature_mode::increment : temperature_mode::decrement);
    }
    // Counted from what had gone out once every step was read: what the program decided then.
    const std::size_t while_read = lines();
    ASSERT_TRUE(pump_until([&] { return worker_at_rest(); }, std::chrono::seconds(60)));
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    // A room's line more, and the refused one's again.
    EXPECT_LE(lines(), while_read + rooms + (*item.members != '\0' ? 1 : 0))
        << while_read << " lines before the steps were read";
    if (*item.members != '\0') EXPECT_FALSE(trace_.with("reached nothing").empty());
    for (std::size_t number = 1; number <= house; ++number) {
      EXPECT_EQ(client->get_device_data(rf_address((item.cube & 0xFF0000) + number)).thermostat().new_temperature,
                elv::centigrade(item.ends))
          << "thermostat " << number;
    }
    std::printf("%s: %zu lines, %zu of them before the steps were read\n", item.name, lines(), while_read);
  }
}

TEST_F(Requests, RefusedCommandsEndTheWeekProgramWithoutTheLaterDays) {
  std::unique_ptr<test_support::cube_simulator_process> cube;
  const std::string refusing = with(two_rooms, R"("s_error": 1)");
  const vmr_io::cube_client_handle client = connect("127.0.78.5", cube, cube_rf, refusing.c_str());
  ASSERT_TRUE(client.is_valid());
  answer_feeder feeder(*cube);
  elv::week_schedule changed = client->get_device_parameters(heater).thermostat().schedule;
  const elv::week_schedule before = changed;
  for (const auto day : {elv::week_day::mo, elv::week_day::tu}) {
    changed[day] = elv::day_schedule(std::vector<elv::set_point>{
        {std::chrono::hours(24), elv::centigrade(25.0)}});
  }
  vmr_io::set_schedule::set_thermostat_schedule(cube_rf, heater, changed, false, nullptr);
  ASSERT_TRUE(run_until(feeder, [&] {
    return !trace_.with("Completing to set schedule 0A0001").empty();
  }));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(kinds(feeder.take()), (lines_t{"z:1E,D,0A0001", "s:", "s:"}));
  EXPECT_EQ(client->get_device_parameters(heater).thermostat().schedule, before);
}

// The answers a request awaited are exactly those its lines brought.
int answers_of_lines(const lines_t& lines) {
  int total = 0;
  for (const std::string& line : lines) total += elv::answers_of(line).total();
  return total;
}

lines_t letters(const lines_t& lines) {
  lines_t result;
  for (const std::string& line : lines) {
    if (!is_request_line(line)) continue;
    const std::string kind = line.substr(0, 2);
    if (result.empty() || result.back() != kind) result.push_back(kind);
  }
  return result;
}

TEST_F(Requests, TopologyChangesAwaitTheirCommandsThenTheirNames) {
  std::unique_ptr<test_support::cube_simulator_process> cube;
  const vmr_io::cube_client_handle client = connect("127.0.78.6", cube);
  ASSERT_TRUE(client.is_valid());
  answer_feeder feeder(*cube);
  const rf_address fresh{0x0A0009};
  const rf_address second{0x0A000A};
  const rf_address button{0x0A000B};
  const auto kitchen = vmr_io::pairing::create("Kit\"chen", elv::room_id());
  const struct {
    const char* name;
    std::function<void(vmr_io::settings_handler_ptr)> issue;
    lines_t letters;  // the kinds of the lines in their order, repeats folded
    const char* trace;
  } cases[] = {
      {"rename a device",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::renaming::rename(cube_rf, heater, "Big \"one\"", true, handler);
       },
       {"m:"}, "Renaming device 0A0001 of the cube 0A0B0C to \"Big \"\"one\"\"\""},
      {"rename it to the same name",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::renaming::rename(cube_rf, heater, "Big \"one\"", true, handler);
       },
       {}, ""},
      {"rename a room",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::renaming::rename(cube_rf, elv::room_id(2), "Bad", true, handler);
       },
       {"m:"}, "Renaming room 2 of the cube 0A0B0C to \"Bad\""},
      {"move into an existing room",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::moving::move(cube_rf, towel, elv::device_type::radiator_thermostat_plus,
                              elv::room_id(1), "Living", true, handler);
       },
       {"z:", "s:", "m:", "s:", "m:"}, "Moving radiator thermostat plus 655363 of the cube 0A0B0C to the room \"Living\""},
      {"add the first device of a new room",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::add_paired_device(cube_rf, elv::device_type::radiator_thermostat, fresh,
                                            "KEQ0000009", "Fresh", kitchen, true, handler);
       },
       {"s:", "m:"}, "Adding radiator thermostat 0A0009 to the new room \"Kit\"\"chen\" of the cube 0A0B0C"},
      {"add the second device of that room",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::add_paired_device(cube_rf, elv::device_type::wall_thermostat, second,
                                            "KEQ0000010", "Second", kitchen, true, handler);
       },
       {"s:", "m:"}, "Adding wall thermostat 0A000A to the room \"Kit\"\"chen\" of the cube 0A0B0C"},
      {"add an eco button",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::add_paired_device(cube_rf, elv::device_type::eco_button, button,
                                            "KEQ0000011", "Eco", kitchen, true, handler);
       },
       {"m:"}, "Adding eco button 0A000B to the cube 0A0B0C"},
      {"cancel pairing and delete",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::delete_paired_device(cube_rf, elv::rf_address_array{fresh, second}, true,
                                               true, handler);
       },
       {"x:", "z:", "s:", "z:", "s:", "t:", "m:"}, "Deleting devices 0A0009,0A000A from the cube 0A0B0C"},
      {"delete a room",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::delete_room(cube_rf, elv::room_id(1), true, handler);
       },
       {"z:", "s:", "z:", "s:", "z:", "s:", "t:", "m:"}, "Deleting room 1 from the cube 0A0B0C"},
      {"pair", [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::pair(cube_rf, std::chrono::seconds(90), true, handler);
       },
       {"n:"}, "Initiate pairing to the cube 0A0B0C for 90s"},
      {"stop pairing",
       [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::stop_pairing(cube_rf, true, handler);
       },
       {"x:"}, "Stop pairing to the cube 0A0B0C"},
      {"reset", [&](vmr_io::settings_handler_ptr handler) {
         vmr_io::pairing::reset_cube(cube_rf, true, handler);
       },
       {"a:", "m:"}, "Reset the cube 0A0B0C"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    feeder.take();
    recording_handler handler;
    item.issue(&handler);
    ASSERT_TRUE(run_until(feeder, [&] { return ended(handler); }));
    pump_until([] { return false; }, std::chrono::milliseconds(150));
    const lines_t lines = feeder.take();
    EXPECT_EQ(letters(lines), item.letters);
    EXPECT_EQ(answers_seen(handler), answers_of_lines(lines));
    EXPECT_EQ(outcome(handler), "finished");
    if (*item.trace != '\0') {
      EXPECT_TRUE(pump_until([&] { return !trace_.with(item.trace).empty(); },
                             std::chrono::seconds(2)))
          << item.trace;
    }
    if (std::string(item.name) == "move into an existing room") {
      EXPECT_EQ(client->get_device_room(towel), elv::room_id(1));
      EXPECT_TRUE(trace_.has("re-attached to 1. New topology: ") || !trace_.with(
          "Device radiator thermostat plus 0A0003 re-attached to 1. New topology: ").empty());
    }
    if (std::string(item.name) == "add the second device of that room") {
      EXPECT_NE(kitchen->room, elv::room_id());
      EXPECT_EQ(client->get_device_room(second), kitchen->room);
      EXPECT_EQ(client->get_device_room(fresh), kitchen->room);
    }
  }
  EXPECT_EQ(client->get_number_of_devices(), 0);
  // The pairing request adds nothing to the trace page beyond its line; the details of a
  // topology change went to the trace file only.
  EXPECT_FALSE(trace_.with("Device(s) 0A0009,0A000A deleted. New topology: ").empty());
}

// A names block is read and checked before anything is queued; the reader's message or the
// check's comes back to the caller.
TEST(StoreTopology, MalformedBlocksAreRefusedBeforeQueueing) {
  const auto octet = [](int value) { return std::string(1, static_cast<char>(value)); };
  // One room (ID `room`, "A", master 0A0001) and one device of `kind` in it.
  const auto block = [&](int room, int kind) {
    return "V" + octet(2) + octet(1) + octet(room) + octet(1) + "A" + octet(0x0A) + octet(0) +
           octet(1) + octet(1) + octet(kind) + octet(0x0A) + octet(0) + octet(1) + "KEQ0000001" +
           octet(1) + "D" + octet(room);
  };
  const struct {
    std::string block;
    const char* message;  // a part of the refusal
  } cases[] = {{"", ""}, {"V", ""}, {block(1, 0), "type"}, {block(1, 6), "type"},
               {block(1, 9), "type"}};
  for (const auto& item : cases) {
    try {
      vmr_io::storing_parameters::store_topology(cube_rf, item.block, nullptr);
      ADD_FAILURE() << "accepted " << item.block.size() << " octets";
    } catch (const errors::data_error& error) {
      EXPECT_NE(std::string(error.what()).find(item.message), std::string::npos) << error.what();
    }
  }
}

// The busy retry on its own: a shared budget from the request's start, a pause between
// tries, the give-up reported once, other failures passed on.
TEST(BusyRetry, RetriesWithinTheBudgetThenGivesUp) {
  struct request : vmr_io::settings_request {
    void start(vmr_io::cube_client&, const vmr_io::cube_list&) override {}
    void continue_(vmr_io::cube_client&) override {}
    [[nodiscard]] std::string image() const override { return "retry"; }
  } item;
  const struct {
    std::chrono::milliseconds age;  // of the request when the first try is made
    int busy_tries;                 // tries refused as busy before one goes through
    bool sent;
    int min_tries;
    int max_tries;
  } cases[] = {{0ms, 3, true, 4, 4}, {1850ms, 100, false, 2, 3}, {2100ms, 100, false, 1, 1}};
  for (const auto& c : cases) {
    item.started = std::chrono::system_clock::now() - c.age;
    int tries = 0;
    std::vector<std::string> given_up;
    const bool sent = vmr_io::requests::with_busy_retry(
        item,
        [&] {
          if (++tries <= c.busy_tries) throw errors::use_error(std::string(elv::busy_error));
        },
        [&](const std::string& message) { given_up.push_back(message); });
    EXPECT_EQ(sent, c.sent) << c.age.count();
    EXPECT_GE(tries, c.min_tries) << c.age.count();
    EXPECT_LE(tries, c.max_tries) << c.age.count();
    EXPECT_EQ(given_up.size(), c.sent ? 0u : 1u);
  }
  EXPECT_THROW(vmr_io::requests::with_busy_retry(
                   item, [] { throw errors::use_error("other"); }, [](const std::string&) {}),
               errors::use_error);
}

}  // namespace

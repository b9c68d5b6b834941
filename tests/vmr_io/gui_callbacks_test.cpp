// The gateway client's events with the real client and worker against simulated cubes on
// loopback addresses of the tests' own (127.0.143.x), a recording GUI and a recording MQTT
// publisher; and the thermostat scanning steps as a table with an injected clock.
#include <cstdlib>
#include <ctime>

#include "io_fixture.hpp"

namespace {

using namespace io_test;
using test_support::wait_for;

constexpr rf_address cube_rf{0x0A0B0C};

class recording_publisher : public vmr_io::state_publisher {
public:
  void publish_connection(vmr_io::cube_client&, rf_address cube, bool connected,
                          vmr_io::mqtt_message_type policy) override {
    add(elv::image(cube) + "/connection " + (connected ? "on" : "off") + " " + name(policy));
  }
  void publish_duty(vmr_io::cube_client&, rf_address cube, elv::ratio duty,
                    vmr_io::mqtt_message_type policy) override {
    add(elv::image(cube) + "/duty " + std::to_string(duty.count()) + " " + name(policy));
  }
  void publish_device(vmr_io::cube_client&, const elv::device_data& data,
                      std::string_view serial_no, std::string_view device_name,
                      elv::centigrade offset, vmr_io::mqtt_message_type policy) override {
    add(elv::image(data.address) + " " + std::string(serial_no) + " " +
        std::string(device_name) + " " + elv::image(offset) + " " + name(policy));
  }
  [[nodiscard]] std::vector<std::string> all() const {
    std::lock_guard guard(lock_);
    return list_;
  }
  [[nodiscard]] bool has(const std::string& item) const {
    const auto items = all();
    return std::find(items.begin(), items.end(), item) != items.end();
  }

private:
  static std::string name(vmr_io::mqtt_message_type policy) {
    switch (policy) {
      case vmr_io::mqtt_message_type::transient:
        return "transient";
      case vmr_io::mqtt_message_type::retained:
        return "retained";
      case vmr_io::mqtt_message_type::updated:
        return "updated";
      case vmr_io::mqtt_message_type::initial:
        return "initial";
      case vmr_io::mqtt_message_type::ignored:
        break;
    }
    return "ignored";
  }
  void add(std::string item) {
    std::lock_guard guard(lock_);
    list_.push_back(std::move(item));
  }
  mutable std::mutex lock_;
  std::vector<std::string> list_;
};

// A scenario of two_rooms with the cube's clock `skew` seconds off and the greeting given.
std::string scenario(int skew, const std::string& greeting = R"(["H", "M", "C", "L"])") {
  std::string text = two_rooms;
  const std::string clock = R"("clock": "2024-03-15 12:00")";
  text.replace(text.find(clock), clock.size(), R"("clock_skew": )" + std::to_string(skew));
  text.insert(text.rfind('}'), R"(, "greeting": )" + greeting);
  return text;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

std::size_t count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(part) != std::string::npos;
  }));
}

class Callbacks : public worker_fixture {
protected:
  void SetUp() override {
    // Each test runs in a process of its own: the zone holds for the whole process.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    vmr_io::publisher.store(&publisher_);
    vmr_io::mqtt_connection_policy.store(vmr_io::mqtt_message_type::retained);
    vmr_io::mqtt_cube_policy.store(vmr_io::mqtt_message_type::transient);
    worker_fixture::SetUp();
  }
  void TearDown() override {
    worker_fixture::TearDown();
    vmr_io::publisher.store(nullptr);
  }
  recording_publisher publisher_;
};

TEST_F(Callbacks, HelloPublishesAnnouncesAndLeavesANearClockAlone) {
  auto cube = simulated_cube(trace_.dir(), "127.0.143.2", scenario(0));
  vmr_io::add_manually("127.0.143.2");
  ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
  ASSERT_TRUE(pump_until([&] { return contains(cube->commands(), "f:"); }));
  ASSERT_TRUE(pump_until([&] { return !trace_.with("has clock skew").empty(); }));
  EXPECT_FALSE(contains(cube->commands(), "v:"));
  EXPECT_EQ(trace_.with("Cube at 127.0.143.2:" + std::to_string(cube->port()) + " has clock skew ").size(), 1u);
  EXPECT_TRUE(trace_.with("Setting cube at").empty());
  // The duty at the hello goes with the connection policy, not the cube policy.
  EXPECT_TRUE(publisher_.has("0A0B0C/connection on retained"));
  EXPECT_TRUE(publisher_.has("0A0B0C/duty 0 retained"));
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "connected"); }));
  // The configuration reaches the GUI as snapshots, the server list as its own update.
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "update_cube"); }));
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "update_devices"); }));
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "set_ntp_list"); }));
  EXPECT_TRUE(trace_.with("configuration error").empty());
}

TEST_F(Callbacks, ComparisonsLookAtTheStoredSettings) {
  auto cube = simulated_cube(trace_.dir(), "127.0.143.9", scenario(0));
  vmr_io::add_manually("127.0.143.9");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  const rf_address radiator{0x0A0001};
  const rf_address wall{0x0A0002};
  ASSERT_TRUE(pump_until([&] {
    return client->has_device_configuration(radiator) && client->has_device_configuration(wall);
  }));
  const elv::device_parameters stored = client->get_device_parameters(radiator);
  const elv::device_parameters stored_wall = client->get_device_parameters(wall);
  EXPECT_FALSE(client->compare_parameters(radiator, stored));
  EXPECT_FALSE(client->compare_valve(radiator, stored));
  EXPECT_FALSE(client->compare_schedule(radiator, elv::week_day::mo, stored));
  EXPECT_FALSE(client->compare_parameters(wall, stored_wall));

  const struct {
    const char* name;
    std::function<void(elv::device_parameters&)> change;
    bool parameters;
    bool valve;
  } cases[] = {
      {"comfort", [](auto& p) { p.thermostat().comfort = elv::centigrade(30.5); }, true, false},
      {"window open", [](auto& p) { p.thermostat().window_open = elv::centigrade(4.5); }, true,
       false},
      {"window time", [](auto& p) { p.radiator().window_time += 5min; }, true, false},
      {"boost time", [](auto& p) { p.radiator().boost_time += 5s; }, false, true},
      {"max valve", [](auto& p) { p.radiator().max_valve = elv::ratio::from_count(100); }, false,
       true},
      {"decalcification day",
       [](auto& p) {
         p.radiator().decalcification.day = p.radiator().decalcification.day == elv::week_day::mo
                                                ? elv::week_day::tu
                                                : elv::week_day::mo;
       },
       false, true},
  };
  for (const auto& item : cases) {
    elv::device_parameters wanted = stored;
    item.change(wanted);
    EXPECT_EQ(client->compare_parameters(radiator, wanted), item.parameters) << item.name;
    EXPECT_EQ(client->compare_valve(radiator, wanted), item.valve) << item.name;
  }
  // A wall thermostat has no window time to compare; its valve comparison is always false.
  EXPECT_FALSE(client->compare_valve(wall, stored_wall));
  elv::device_parameters wall_wanted = stored_wall;
  wall_wanted.thermostat().eco = elv::centigrade(5.0);
  EXPECT_TRUE(client->compare_parameters(wall, wall_wanted));

  // One day only, point by point.
  elv::week_schedule schedule = stored.thermostat().schedule;
  std::vector<elv::set_point> points(schedule[elv::week_day::tu].points().begin(),
                                     schedule[elv::week_day::tu].points().end());
  points.push_back({24h, elv::centigrade(17.0)});
  if (points.size() > 13) points.erase(points.begin());
  schedule[elv::week_day::tu] = elv::day_schedule(points);
  EXPECT_TRUE(client->compare_schedule(radiator, elv::week_day::tu, schedule));
  EXPECT_FALSE(client->compare_schedule(radiator, elv::week_day::we, schedule));

  // Unknown devices and kinds without these settings answer false.
  const rf_address unknown{0x0F0F0F};
  EXPECT_FALSE(client->compare_parameters(unknown, stored));
  EXPECT_FALSE(client->compare_valve(unknown, stored));
  EXPECT_FALSE(client->compare_schedule(unknown, elv::week_day::mo, stored));
  const elv::device_parameters contact(elv::device_type::shutter_contact, 0);
  EXPECT_FALSE(client->compare_parameters(radiator, contact));
  EXPECT_FALSE(client->compare_schedule(radiator, elv::week_day::mo, contact));
}

TEST_F(Callbacks, AFaultyDeviceReachesTheGuiAndTheDecodedTrace) {
  vmr_io::decoded_trace.store(true);
  auto cube = simulated_cube(trace_.dir(), "127.0.143.10", scenario(0));
  vmr_io::add_manually("127.0.143.10");
  ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
  ASSERT_TRUE(pump_until([&] { return contains(gui_.calls, "update_data"); }));
  // A shutter contact's block from an address the cube's configuration lacks.
  const guchar block[] = {6, 0x0F, 0x0F, 0x0F, 0x00, 0x1A, 0x10};
  gchar* text = g_base64_encode(block, sizeof block);
  cube->command(std::string("send L:") + text);
  g_free(text);
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "faulty_device"); }));
  const auto lines = trace_.with("Faulty device 0F0F0F, data length ");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().ends_with(", error, orphaned")) << lines.front();
  vmr_io::decoded_trace.store(false);
}

TEST_F(Callbacks, TheDevicesOfOneAnswerReachTheGuiInTheirOrderAndAreThenPublished) {
  auto cube = simulated_cube(trace_.dir(), "127.0.143.11", scenario(0));
  vmr_io::add_manually("127.0.143.11");
  ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
  ASSERT_TRUE(pump_until([&] { return contains(gui_.calls, "update_data 0A0003"); }));
  sockets::server::connections_factory factory;
  sockets::server::connections_server broker(factory, 0, false);
  vmr_io::mqtt_listener = &broker;
  // Two thermostats of the configuration with a device it lacks between them.
  const guchar answer[] = {11,   0x0A, 0x00, 0x03, 0x00, 0x12, 0x10, 0x28, 0x28, 0x00, 0xC3, 0x00,
                           6,    0x0F, 0x0F, 0x0F, 0x00, 0x1A, 0x10,
                           11,   0x0A, 0x00, 0x01, 0x00, 0x12, 0x10, 0x28, 0x28, 0x00, 0xC3, 0x00};
  gchar* text = g_base64_encode(answer, sizeof answer);
  cube->command(std::string("send L:") + text);
  g_free(text);
  const std::vector<std::string> expected = {"update_data 0A0003", "faulty_device 0F0F0F",
                                             "update_data 0A0001"};
  const auto in_order = [&] {
    std::vector<std::string> seen;
    for (const std::string& call : gui_.calls) {
      if (call.starts_with("update_data") || call.starts_with("faulty_device")) {
        seen.push_back(call);
      }
    }
    return std::search(seen.begin(), seen.end(), expected.begin(), expected.end()) != seen.end();
  };
  EXPECT_TRUE(pump_until(in_order));
  EXPECT_TRUE(pump_until([&] {
    return contains(publisher_.all(), "0A0003 KEQ0000003 Towel") &&
           contains(publisher_.all(), "0A0001 KEQ0000001 Heater");
  }));
  vmr_io::mqtt_listener = nullptr;
}

TEST_F(Callbacks, AClockFarOffIsSetWithTheLocalRulesBeforeTheServersAreAsked) {
  auto cube = simulated_cube(trace_.dir(), "127.0.143.3", scenario(-3600));
  vmr_io::add_manually("127.0.143.3");
  ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
  ASSERT_TRUE(pump_until([&] { return contains(cube->commands(), "f:"); }));
  const auto commands = cube->commands();
  const auto clock = std::find_if(commands.begin(), commands.end(),
                                  [](const std::string& line) { return line.starts_with("v:"); });
  const auto servers = std::find_if(commands.begin(), commands.end(),
                                    [](const std::string& line) { return line.starts_with("f:"); });
  ASSERT_NE(clock, commands.end());
  EXPECT_LT(clock - commands.begin(), servers - commands.begin());
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& line) { return line.starts_with("v:"); }),
            1);
  ASSERT_TRUE(pump_until([&] { return !trace_.with("Setting cube at").empty(); }));
  const auto lines = trace_.with("Setting cube at 127.0.143.3:" + std::to_string(cube->port()) +
                                 " clock and time zone to ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("to CET +1.00, CEST +2.00 DST [CE"), std::string::npos) << lines[0];
  // The rule block carries both names (Base64 of the 24-octet block before the comma).
  const std::string block = clock->substr(2, clock->find(',') - 2);
  gsize length = 0;
  guchar* octets = g_base64_decode(block.c_str(), &length);
  const std::string decoded(reinterpret_cast<const char*>(octets), length);
  g_free(octets);
  EXPECT_NE(decoded.find("CET"), std::string::npos);
  EXPECT_NE(decoded.find("CEST"), std::string::npos);
}

TEST_F(Callbacks, StatusOrConfigurationBeforeTheHelloReconnects) {
  const struct {
    const char* host;
    const char* greeting;
    const char* what;
  } cases[] = {{"127.0.143.4", R"(["S:00,0,32"])", "status"},
               {"127.0.143.5", R"(["C"])", "configuration data"}};
  for (const auto& item : cases) {
    auto cube = simulated_cube(trace_.dir(), item.host, scenario(0, item.greeting));
    vmr_io::add_manually(item.host);
    const std::string line = std::string("Cube at ") + item.host + ":" + std::to_string(cube->port()) +
                             " is potentially malfunctioning. Sending " + item.what +
                             " without handshaking. Reconnecting...";
    EXPECT_TRUE(pump_until([&] { return !trace_.with(line).empty(); })) << item.what;
    EXPECT_TRUE(pump_until([&] { return count(cube->record(), "#CONNECT") >= 2; })) << item.what;
  }
  EXPECT_FALSE(contains(gui_.calls, "update_status"));
  EXPECT_FALSE(contains(gui_.calls, "update_cube"));
  // A gateway lost before its hello is published "off" under 000000.
  EXPECT_TRUE(pump_until([&] { return publisher_.has("000000/connection off retained"); }));
  EXPECT_FALSE(publisher_.has("000000/connection on retained"));
}

// A device list before the hello cannot be filed under a gateway yet: it is traced and
// dropped, no fault record is raised (one would stop the thread that serves every gateway),
// and the devices arrive with the list that follows the hello.
TEST_F(Callbacks, ADeviceListBeforeTheHelloIsTracedAndDropped) {
  gtk_test_support::take_faults();
  auto cube = simulated_cube(trace_.dir(), "127.0.143.12",
                             scenario(0, R"(["L", "H", "M", "C", "L"])"));
  vmr_io::add_manually("127.0.143.12");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  EXPECT_TRUE(wait_for_greeting(client));
  EXPECT_TRUE(pump_until([&] {
    return !trace_.with("Cube at 127.0.143.12:" + std::to_string(cube->port()) +
                        " sent the faulty device 0A0001 before its greeting (H): dropped")
                .empty();
  }));
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "update_data 0A0001"); }));
  EXPECT_FALSE(contains(gui_.calls, "faulty_device"));
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
  EXPECT_EQ(count(cube->record(), "#CONNECT"), 1U);
}

TEST_F(Callbacks, DecodedDataAndStatusReachTheTraceTheGuiAndTheBroker) {
  vmr_io::decoded_trace.store(true);
  auto cube = simulated_cube(trace_.dir(), "127.0.143.6", scenario(0));
  vmr_io::add_manually("127.0.143.6");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(pump_until([&] { return count(gui_.calls, "update_data") >= 3; }));
  // One received line per record, in the codec's words.
  ASSERT_TRUE(pump_until([&] { return !trace_.with("0A0003").empty(); }));
  // A status answer: its decoded line, and the GUI learns of it.
  cube->command("send S:5a,1,05");
  ASSERT_TRUE(pump_until([&] { return !trace_.with("Rejected, 90%, 5 free").empty(); }));
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "update_status"); }));
  // Without a broker the duty of a status answer is not published.
  EXPECT_FALSE(contains(publisher_.all(), "transient"));
  // With one, the status answer's duty goes with the cube policy and each record is published
  // with the stored serial number, name and offset.
  sockets::server::connections_factory factory;
  sockets::server::connections_server broker(factory, 0, false);
  vmr_io::mqtt_listener = &broker;
  cube->command("send S:00,0,05");
  EXPECT_TRUE(pump_until([&] { return publisher_.has("0A0B0C/duty 0 transient"); }));
  cube->command("send " + std::string("L:") + "CwoAAQASECgoAMMA");
  EXPECT_TRUE(pump_until([&] { return contains(publisher_.all(), "0A0001 KEQ0000001 Heater"); }));
  vmr_io::mqtt_listener = nullptr;
  // The loss of the connection: the GUI told, "off" published.
  cube->command("drop");
  EXPECT_TRUE(pump_until([&] { return contains(gui_.calls, "disconnected"); }));
  EXPECT_TRUE(pump_until([&] { return publisher_.has("0A0B0C/connection off retained"); }));
  vmr_io::decoded_trace.store(false);
}

// ---------------------------------------------------------------------------------------
// Scanning

// A gateway client that records the thermostat commands it is given, or refuses them as busy.
class recording_cube : public vmr_io::cube_client {
public:
  using cube_client::cube_client;
  using cube_client::set_thermostat_automatic;
  using cube_client::set_thermostat_temperature;
  void set_thermostat_automatic(rf_address address, elv::centigrade temperature) override {
    if (busy) throw errors::use_error(std::string(elv::busy_error));
    commands.push_back(elv::image(address) + " automatic " + elv::image(temperature));
  }
  void set_thermostat_temperature(rf_address address, elv::centigrade temperature,
                                  bool manual) override {
    if (busy) throw errors::use_error(std::string(elv::busy_error));
    commands.push_back(elv::image(address) + (manual ? " manual " : " set ") +
                       elv::image(temperature));
  }
  // As if the hello answer had given the cube's address.
  void know_address(rf_address address) { address_.store(address.value()); }
  std::vector<std::string> commands;
  bool busy = false;
};

constexpr rf_address thermostat{0x0A0001};
const vmr_io::time_point start = std::chrono::sys_days(std::chrono::year(2025) / 1 / 15);

// The thermostat's status: its mode, its set point and, unless none, the age of its
// latest measured temperature at `now`.
elv::device_data status(elv::operating_mode mode, double set, vmr_io::time_point now,
                        std::optional<vmr_io::duration> age) {
  elv::device_data data(elv::device_type::radiator_thermostat);
  data.address = thermostat;
  data.mode = mode;
  data.thermostat().set_temperature = elv::centigrade(set);
  if (age) {
    data.radiator().latest_temperature = elv::centigrade(19.5);
    data.radiator().received_at = now - *age;
  }
  return data;
}

class Scanning : public ::testing::Test {
protected:
  void SetUp() override {
    box_ = vmr_trace::gtk_trace_box_new();
    g_object_ref_sink(box_->get_widget());
    vmr_io::set_trace_box(box_);
    vmr_io::scan_period.store(300s);
    vmr_io::scan_timeout.store(120s);
    vmr_io::temperature_timeout.store(300s);
    cube_ = vmr_io::cube_client_handle::ref(new recording_cube(server_));
  }
  void TearDown() override {
    cube_.invalidate();
    vmr_io::set_trace_box(nullptr);
    gtk_widget_destroy(box_->get_widget());
  }
  recording_cube& cube() { return static_cast<recording_cube&>(*cube_); }
  // The trace lines about the thermostat once the router has serviced them.
  std::vector<std::string> lines(std::size_t at_least) {
    gtk_test_support::wait_until([&] { return trace_.with("0A0001").size() >= at_least; });
    return trace_.with("0A0001");
  }

  trace_file trace_;
  sockets::server::connections_factory factory_;
  sockets::server::connections_server server_{factory_, 0, false};
  vmr_io::cube_client_handle cube_;
  vmr_trace::trace_box box_ = nullptr;
};

TEST_F(Scanning, StartingSwitchesToTheOtherModeForHalfAPeriodAtMost) {
  const struct {
    elv::operating_mode from;
    vmr_io::duration period;
    const char* line;
    const char* command;
  } cases[] = {
      {elv::operating_mode::automatic, 300s,
       "Set the thermostat 0A0001 to manual forcing the measured temperature report (for 120s)",
       "0A0001 manual 21.5"},
      {elv::operating_mode::manual, 200s,
       "Set the thermostat 0A0001 to automatic forcing the measured temperature report (for "
       "100s)",
       "0A0001 automatic -4.0"},
  };
  std::size_t expected_lines = 0;
  for (const auto& item : cases) {
    vmr_io::scan_period.store(item.period);
    cube().commands.clear();
    vmr_io::device_control control;
    control.switch_forth(cube(), status(item.from, 21.5, start, std::nullopt), start);
    EXPECT_EQ(control.action, vmr_io::action_type::switch_forward);
    EXPECT_EQ(control.last_switch, start);
    EXPECT_EQ(control.temperature, elv::centigrade(21.5));
    EXPECT_EQ(cube().commands, std::vector<std::string>{item.command});
    const auto all = lines(++expected_lines);
    ASSERT_EQ(all.size(), expected_lines);
    EXPECT_TRUE(all.back().ends_with(item.line)) << all.back();
  }
}

TEST_F(Scanning, ABusyCubeLeavesTheScanStartedAndItIsTriedAgainAfterTheTimeout) {
  vmr_io::device_control control;
  cube().busy = true;
  control.switch_forth(cube(), status(elv::operating_mode::automatic, 20.0, start, std::nullopt),
                       start);
  EXPECT_EQ(control.action, vmr_io::action_type::switch_forward);
  EXPECT_TRUE(cube().commands.empty());
  cube().busy = false;
  // Before the time-out nothing happens; after it the attempt is repeated.
  control.switch_back(cube(), status(elv::operating_mode::automatic, 20.0, start + 60s, std::nullopt),
                      start + 60s);
  EXPECT_TRUE(cube().commands.empty());
  control.switch_back(cube(), status(elv::operating_mode::automatic, 20.0, start + 121s, std::nullopt),
                      start + 121s);
  EXPECT_EQ(cube().commands, std::vector<std::string>{"0A0001 manual 20.0"});
  const auto all = lines(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[1].ends_with("Busy, switching 0A0001 later ...")) << all[1];
  EXPECT_TRUE(all[2].ends_with(
      "Failed to switch the thermostat 0A0001 to manual mode after 121s, trying again"))
      << all[2];
}

TEST_F(Scanning, EachCaseOfARunningScan) {
  using elv::operating_mode;
  using vmr_io::action_type;
  const std::optional<vmr_io::duration> none;
  const std::optional<vmr_io::duration> fresh = 10s;
  const std::optional<vmr_io::duration> stale = 301s;
  const struct {
    const char* name;
    action_type before;
    operating_mode reported;
    std::optional<vmr_io::duration> age;
    vmr_io::duration after;  // since the last switch
    bool busy;
    action_type result;
    bool switched;  // last_switch moved to now
    const char* command;
    const char* line;
  } cases[] = {
      {"A", action_type::switch_forward, operating_mode::vacation, none, 10s, false,
       action_type::no_action, false, "",
       "The thermostat 0A0001 was switched to vacation, holding scanning for a while"},
      {"A", action_type::switch_backward, operating_mode::boost, fresh, 10s, false,
       action_type::no_action, false, "",
       "The thermostat 0A0001 was switched to boost, holding scanning for a while"},
      {"B1", action_type::switch_forward, operating_mode::automatic, fresh, 10s, false,
       action_type::no_action, false, "",
       "Have a new temperature from the thermostat 0A0001, keeping automatic mode"},
      {"B2", action_type::switch_forward, operating_mode::manual, fresh, 10s, false,
       action_type::switch_backward, true, "0A0001 automatic -4.0",
       "Have a new temperature from the thermostat 0A0001, returning it back to automatic mode"},
      {"B2 busy", action_type::switch_forward, operating_mode::manual, fresh, 10s, true,
       action_type::switch_backward, true, "", "Busy, switching 0A0001 back later ..."},
      {"C1a", action_type::switch_forward, operating_mode::automatic, stale, 121s, false,
       action_type::switch_forward, true, "0A0001 manual 20.0",
       "Failed to switch the thermostat 0A0001 to manual mode after 121s, trying again"},
      {"C1b", action_type::switch_backward, operating_mode::automatic, none, 121s, false,
       action_type::no_action, false, "",
       "Scan timeout expired for the thermostat 0A0001 after 121s, keeping automatic mode"},
      {"C2a", action_type::switch_forward, operating_mode::manual, none, 121s, false,
       action_type::switch_backward, true, "0A0001 automatic -4.0",
       "No new temperature for the thermostat 0A0001 within 121s, returning back to automatic "
       "mode"},
      {"C2b", action_type::switch_backward, operating_mode::manual, stale, 121s, false,
       action_type::switch_backward, true, "0A0001 automatic -4.0",
       "Failed to switch the thermostat 0A0001 back to automatic mode after 121s, trying again"},
      {"D", action_type::switch_forward, operating_mode::manual, none, 120s, false,
       action_type::switch_forward, false, "", nullptr},
  };
  std::size_t expected_lines = 0;
  for (const auto& item : cases) {
    vmr_io::device_control control;
    control.action = item.before;
    control.mode = vmr_io::managed_mode::automatic;
    control.temperature = elv::centigrade(20.0);
    control.timeout = 120s;
    control.last_switch = start;
    control.control = vmr_io::room_type::unmanaged_room;
    cube().commands.clear();
    cube().busy = item.busy;
    const vmr_io::time_point now = start + item.after;
    control.switch_back(cube(), status(item.reported, 21.0, now, item.age), now);
    EXPECT_EQ(control.action, item.result) << item.name;
    EXPECT_EQ(control.last_switch, item.switched ? now : start) << item.name;
    EXPECT_EQ(cube().commands.empty() ? std::string() : cube().commands.front(), item.command)
        << item.name;
    if (item.line != nullptr) {
      // A refused switch back follows the case's own line.
      expected_lines += item.busy ? 2 : 1;
      const auto all = lines(expected_lines);
      ASSERT_EQ(all.size(), expected_lines) << item.name;
      EXPECT_TRUE(all.back().ends_with(item.line)) << item.name << ": " << all.back();
    }
  }
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(lines(expected_lines).size(), expected_lines);
}

class Exiting : public Scanning {};

TEST_F(Exiting, TheCallbacksLeaveTheGuiTheBrokerAndTheCubeAlone) {
  recording_gui gui;
  recording_publisher publisher;
  vmr_io::set_gui(&gui);
  vmr_io::publisher.store(&publisher);
  vmr_io::decoded_trace.store(true);
  vmr_trace::set_exiting();
  cube().handshake_received();
  cube().status_received(false, elv::ratio::from_count(0), 5);
  cube().configuration_updated(elv::update_data(elv::update_type::end_discovery_update));
  cube().data_received(status(elv::operating_mode::automatic, 20.0, start, std::nullopt));
  cube().disconnected();
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(gui.calls.empty());
  EXPECT_TRUE(publisher.all().empty());
  EXPECT_TRUE(cube().commands.empty());
  vmr_io::publisher.store(nullptr);
  vmr_io::set_gui(nullptr);
  vmr_io::decoded_trace.store(false);
}

// The router's queue with one slot, which a message from another thread holds (on the GTK
// thread a message takes none; its service posts nothing itself) until the GTK thread runs;
// the GUI recorded, the cube's address known. `release` gives the queue its old size again.
class BusyRouter : public Scanning {
protected:
  void SetUp() override {
    Scanning::SetUp();
    vmr_io::set_gui(&gui);
    cube().know_address(cube_rf);
    old_max_ = gtk::main::router::get_max_asynchronous();
    gtk::main::router::set_max_asynchronous(1);
    std::thread([] {
      vmr_io::cube_statistics_messages::send(&vmr_io::service,
                                             vmr_io::cube_statistics_message{cube_rf, 1}, 1s);
    }).join();
  }
  void TearDown() override {
    release();
    vmr_io::set_gui(nullptr);
    Scanning::TearDown();
  }
  void release() { gtk::main::router::set_max_asynchronous(old_max_); }
  recording_gui gui;

private:
  std::size_t old_max_ = 0;
};

// The decoded line finds no room in the router's queue: it goes to the trace file, and the
// status answer still reaches the GUI once there is room again.
TEST_F(BusyRouter, AnOptionalTraceLineThatCannotBePostedStopsNothing) {
  vmr_io::decoded_trace.store(true);
  std::thread callback([&] { cube().status_received(true, elv::ratio::from_count(922), 5); });
  // The GTK thread is held until the trace post has given up and written its line to the
  // trace file; then the queue has room again.
  const bool filed = wait_for([&] { return !trace_.with("Rejected, 90%, 5 free").empty(); }, 8s);
  release();
  const bool reached = pump_until([&] { return contains(gui.calls, "update_status"); }, 10s);
  callback.join();
  EXPECT_TRUE(filed);
  EXPECT_TRUE(reached);
  EXPECT_EQ(trace_.with("Rejected, 90%, 5 free").size(), 1u);
  EXPECT_TRUE(trace_.with("Status_Received timeout").empty());
  vmr_io::decoded_trace.store(false);
}

// A configuration update waits for room in the router's queue as long as the cube's other
// messages do: a GUI that a burst keeps busy for a second still gets it, and nothing is
// logged as a fault.
TEST_F(BusyRouter, AConfigurationUpdateWaitsForRoomAsTheCubesOtherMessagesDo) {
  std::thread callback(
      [&] { cube().configuration_updated(elv::update_data(elv::update_type::end_discovery_update)); });
  std::this_thread::sleep_for(1500ms);  // the GTK thread busy for a while
  release();
  const bool reached = pump_until([&] { return contains(gui.calls, "pairing_ended"); }, 10s);
  callback.join();
  EXPECT_TRUE(reached);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The whole cycle with the worker's polls against the simulator, which applies the mode
// commands and reports a measured temperature when told.
TEST_F(Callbacks, AThermostatWithoutAWallThermostatIsScannedAndReturned) {
  std::string text = two_rooms;
  // The Bath thermostat (manual, 22.0) measures nothing until told.
  const std::string measured = R"("set": 22.0, "temperature": 21.5)";
  text.replace(text.find(measured), measured.size(), R"("set": 22.0, "temperature": 0)");
  auto cube = simulated_cube(trace_.dir(), "127.0.143.8", text);
  vmr_io::scan_on.store(true);
  vmr_io::set_poll_time(300ms);
  vmr_io::add_manually("127.0.143.8");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  const std::string forth =
      "Set the thermostat 0A0003 to automatic forcing the measured temperature report (for 120s)";
  ASSERT_TRUE(pump_until([&] { return !trace_.with(forth).empty(); }, 15s));
  // The Living thermostat shares its room with a wall thermostat: never switched.
  EXPECT_TRUE(trace_.with("thermostat 0A0001").empty());
  // Measured only once the thermostat shows the other mode.
  ASSERT_TRUE(pump_until([&] {
    try {
      return client->get_device_data(rf_address(0x0A0003)).mode == elv::operating_mode::automatic;
    } catch (...) {
      return false;
    }
  }, 15s));
  cube->command("measure 0A0003 20.5");
  ASSERT_TRUE(pump_until([&] {
    return !trace_.with("Have a new temperature from the thermostat 0A0003, returning it back to "
                        "manual mode").empty();
  }, 15s)) << ::testing::PrintToString(trace_.lines())
           << ::testing::PrintToString(cube->record());
  ASSERT_TRUE(pump_until([&] {
    return !trace_.with("Have a new temperature from the thermostat 0A0003, keeping manual mode")
                .empty();
  }, 15s));
  vmr_io::scan_on.store(false);
}

}  // namespace

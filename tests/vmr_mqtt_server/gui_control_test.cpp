// Control topics published by MQTT clients against the radio lines the simulated cube
// records; what the broker ignores; reconnecting a gateway; the allowed topics and the
// program's own topics as paho clients see them.
#include <functional>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <tuple>

#include "burst_client_run.hpp"
#include "control_fixture.hpp"
#include "http_reply_text.hpp"
#include "program_listener.hpp"
#include "vmr_io.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

using namespace broker_test;
using namespace control_test;
struct control_row {
  const char* topic;
  const char* payload;
  lines_t radio;  // what the cube receives for it, nothing for an ignored one
};

TEST_F(Control, PublishedCommandsReachTheCubeInOrder) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect("127.0.82.1").is_valid());
  const control_row table[] = {
      {"0A0B0C/set/0A0003/manual", "23", {"set 0A0003 manual 23.0"}},
      {"0A0B0C/set/0A0003/manual", "61", {}},
      {"0A0B0C/set/0A0003/manual", "21.56", {"set 0A0003 manual 21.5"}},
      {"0A0B0C/set/0A0001/automatic", "+1", {"set 0A0001 automatic 21.0"}},
      {"0a0b0c/set/0a0001/boost", "", {"set 0A0001 boost 0.0"}},
      {"0A0B0C/set/A0001/boost", "", {}},
      {"0A0B0C/set/0A0001/mode", "Boost", {}},
      {"0A0B0C/set/0A0001/mode", "manual 18.5", {"set 0A0001 manual 18.5"}},
      {"0A0B0C/set/0A0003/vacation", "18 2 weeks", {"set 0A0003 vacation 18.0"}},
      {"0A0B0C/set/0A0003/vacation", "18 2 Weeks", {}},
      {"0A0B0C/set/0A0003/eco", "+1", {}},
      {"0A0B0C/set/0A0003/eco", "16.5", {"temperatures 0A0003 eco 16.5"}},
      // Each day in two halves, Monday first (the gateway counts from Saturday).
      {"0A0B0C/set/0A0003/schedule", "Mo..Su(06:00=17.5, 24:00=21.0)",
       {"program 0A0003 02", "program 0A0003 12", "program 0A0003 03", "program 0A0003 13",
        "program 0A0003 04", "program 0A0003 14", "program 0A0003 05", "program 0A0003 15",
        "program 0A0003 06", "program 0A0003 16", "program 0A0003 00", "program 0A0003 10",
        "program 0A0003 01", "program 0A0003 11"}},
      {"0A0B0C/set/0A0003/schedule", "Mo..Su(06:00", {}},
      {"0A0B0C/set/0A0002/manual", "20", {"set 0A0002 manual 20.0"}},
  };
  lines_t expected;
  for (const control_row& row : table) {
    publish(row.topic, row.payload);
    expected.insert(expected.end(), row.radio.begin(), row.radio.end());
    // Each one in before the next: a later set point for the same thermostat would replace
    // one still queued.
    if (!row.radio.empty()) pump_until([&] { return radio_lines().size() >= expected.size(); });
  }
  EXPECT_EQ(radio_lines(), expected);
  EXPECT_TRUE(trace_.has("Published eco temperature is not absolute"));
  EXPECT_FALSE(trace_.with("Publishing schedule with the syntax error: ").empty());
}

TEST_F(Control, GatewaysDisconnectAndReconnectOnRequest) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  const vmr_io::cube_client_handle client = connect("127.0.82.2");
  ASSERT_TRUE(client.is_valid());
  const auto count = [&](const std::string& note) {
    const lines_t record = cube_->record();
    return std::count(record.begin(), record.end(), note);
  };
  publish("0A0B0C/reconnect", "");  // connected already: nothing happens
  publish("0A0B0C/disconnect", "");
  ASSERT_TRUE(pump_until([&] { return count("#CLOSED") == 1; }));
  EXPECT_EQ(count("#CONNECT"), 1);
  publish("0A0B0C/reconnect", "");
  EXPECT_TRUE(pump_until([&] { return count("#CONNECT") == 2; }));
  publish("0A0B0D/reconnect", "");
  EXPECT_TRUE(pump_until([&] {
    return trace_.has("Publishing cube connection control on non-existing cube 0A0B0D");
  }));
  // A reboot for a serial number that no known gateway has sends nothing.
  publish("reboot", "KEQ9999999");
  EXPECT_TRUE(pump_until([&] {
    return trace_.has("Rebooting MAX! cube fault: No known MAX! cube has the serial number KEQ9999999");
  }));
  publish("reboot", "KEQ99");
  EXPECT_TRUE(pump_until([&] { return trace_.has("Invalid MAX! cube serial number"); }));
}

// The worker polling as it does by default, once a second, and once in the time the cube's
// radio takes for a command: the device lists asked for while commands run cross them.
class PolledControl : public Control, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

std::string poll_name(const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
  return "Poll" + std::to_string(info.param.count()) + "ms";
}

// One client's commands wait while the cube's radio takes a second and a half for another
// thermostat's: a thermostat's step or boost after a command for the whole gateway starts
// from what that command leaves, as the commands one after the other would have, whatever
// device lists the polls bring meanwhile. The whole gateway's set point takes in the
// thermostat's command waiting before it, which it sets anew; the step or boost after it joins
// it and goes out with it (the step's thermostat gets one line, the two in turn).
TEST_P(PolledControl, AThermostatsStepOrBoostBuildsOnAWholeGatewayCommandBeforeIt) {
  vmr_io::set_poll_time(GetParam());
  // An address for each poll: ctest runs the two side by side.
  ASSERT_TRUE(connect_house(GetParam().count() == 1000 ? "127.0.82.6" : "127.0.82.8", 3, 21.0, 1.5).is_valid());
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> commands;  // after the busy one
    const char* device;
    lines_t lines;  // the device's set lines, in order
  } cases[] = {
      {"a step, the whole gateway's set point, a step",
       {{"0A0B0C/set/0A0001/manual", "-0.5"}, {"0A0B0C/set/manual", "18"}, {"0A0B0C/set/0A0001/manual", "+1"}},
       "0A0001",
       {"set 0A0001 manual 19.0"}},
      {"a vacation, the whole gateway's automatic mode, a boost",
       {{"0A0B0C/set/0A0003/vacation", "17 5 days"}, {"0A0B0C/set/automatic", ""}, {"0A0B0C/set/0A0003/boost", ""}},
       "0A0003",
       {"set 0A0003 automatic 0.0", "set 0A0003 boost 0.0"}},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    // The worker is busy with this one while the others come in: once its line is out, the
    // client's last command for 0A0002 cannot fold into it ahead of them.
    publish_as("house-client", "0A0B0C/set/0A0002/manual", "25");
    ASSERT_TRUE(pump_until([&] { return !set_lines("0A0002 manual 25.0", start).empty(); },
                           std::chrono::seconds(30)));
    for (const auto& [topic, payload] : item.commands) publish_as("house-client", topic, payload);
    // The client's last command, a set point that joins the whole gateway's and may go ahead
    // of it: once it is at the cube and the worker rests, every one before it is.
    publish_as("house-client", "0A0B0C/set/0A0002/manual", "24.5");
    ASSERT_TRUE(pump_until([&] { return !set_lines("0A0002 manual 24.5", start).empty() && worker_at_rest(); },
                           std::chrono::seconds(60)))
        << item.name;
    EXPECT_EQ(set_lines(item.device, start), item.lines) << item.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Polls, PolledControl,
                         ::testing::Values(std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)),
                         poll_name);

// "automatic 18" and then "+1": a step starts from the set point the automatic command
// gave, whether it comes after that command was sent (the worker idle when it came) or
// folds into it while it waits (the worker busy with another thermostat's command).
TEST_F(Control, AStepRightAfterAutomaticWithASetPointStartsFromIt) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect_house("127.0.82.7", 3, 21.0, 1.5).is_valid());
  const struct {
    const char* name;
    bool busy;
    const char* device;
    lines_t lines;
  } cases[] = {
      {"idle", false, "0A0001", {"set 0A0001 automatic 18.0", "set 0A0001 automatic 19.0"}},
      {"busy", true, "0A0003", {"set 0A0003 automatic 19.0"}},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    const std::string topic = std::string("0A0B0C/set/") + item.device + "/automatic";
    if (item.busy) {
      // Once its line is out it is in progress: the last command for 0A0002 cannot fold into it.
      publish_as("stepper", "0A0B0C/set/0A0002/manual", "25");
      ASSERT_TRUE(pump_until([&] { return !set_lines("0A0002 manual 25.0", start).empty(); },
                             std::chrono::seconds(30)));
    }
    publish_as("stepper", topic, "18");
    // Idle: the step comes once the automatic command has gone out.
    if (!item.busy) {
      ASSERT_TRUE(pump_until([&] { return !set_lines(item.device, start).empty(); })) << item.name;
    }
    publish_as("stepper", topic, "+1");
    publish_as("stepper", "0A0B0C/set/0A0002/manual", item.busy ? "24.5" : "23.5");  // the last
    ASSERT_TRUE(pump_until([&] { return !set_lines(std::string("0A0002 manual ") + (item.busy ? "24.5" : "23.5"), start).empty(); },
                           std::chrono::seconds(60)))
        << item.name;
    EXPECT_EQ(set_lines(item.device, start), item.lines) << item.name;
  }
}

// Clients publish through paho: the allowed patterns decide, the program's own topics never
// pass, and control topics are passed on after they have been carried out.
TEST_F(Control, AllowedTopicsAndOwnTopics) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect("127.0.82.3").is_valid());
  broker_->enable_publishing({"home/*", "alarm", "garden/+/light"});
  broker_->set_tracing_flags(sockets::mqtt::server::trace_pubishing);
  const std::string program = R"(
import sys, threading, time
import paho.mqtt.client as mqtt
port = int(sys.argv[1])
seen = []
done = []
def on_message(client, userdata, message):
    if message.retain:
        return
    # The thermostat set below has its new state published once the cube has answered: the
    # program's own topics, not a client's.
    if "/0A0003/" in message.topic and "/set/" not in message.topic:
        return
    seen.append(message.topic + "=" + message.payload.decode())
    if message.topic == "home/end":
        done.append(1)
subscribed = threading.Event()
listener = mqtt.Client("listener")
listener.on_message = on_message
listener.on_subscribe = lambda client, userdata, mid, granted: subscribed.set()
listener.connect("127.0.0.1", port)
listener.subscribe([("#", 0)])
listener.loop_start()
subscribed.wait(20)
sender = mqtt.Client("sender")
sender.connect("127.0.0.1", port)
sender.loop_start()
for topic, payload in [("home/kitchen/light", "on"), ("alarm", "1"), ("alarm/x", "2"),
                       ("Home/x", "3"), ("garden/front/light", "4"), ("garden/light", "5"),
                       ("0A0B0C/connection", "off"), ("0A0B0C/status/0A0001/json", "{}"),
                       ("0A0B0C/set/0A0003/manual", "19"), ("cafebabe1/x", "6"),
                       ("home/end", "")]:
    sender.publish(topic, payload, qos=1).wait_for_publish()
deadline = time.time() + 20
while not done and time.time() < deadline:
    time.sleep(0.05)
sender.disconnect()
listener.disconnect()
print("\n".join(seen))
)";
  const auto script = trace_.dir().path() / "clients.py";
  test_support::write_file(script, program);
  const std::string output = shell("/usr/bin/python3 '" + script.string() + "' " + port());
  EXPECT_EQ(output,
            "home/kitchen/light=on\n"
            "alarm=1\n"
            "garden/front/light=4\n"
            "0A0B0C/set/0A0003/manual=19\n"
            "home/end=\n");
  EXPECT_EQ(broker_->get_message("0A0B0C/connection").get_message_text(), "on");
  EXPECT_TRUE(pump_until([&] {
    const lines_t lines = radio_lines();
    return std::find(lines.begin(), lines.end(), "set 0A0003 manual 19.0") != lines.end();
  }));
  EXPECT_TRUE(trace_.has("Publising alarm=1"));
  EXPECT_TRUE(trace_.has("Ignoring topic alarm/x (not allowed for publishing)"));
  EXPECT_TRUE(trace_.has("Ignoring topic 0A0B0C/connection (not allowed for publishing)"));
  // The broker's own lines name the client by its address and port, its session after a bar.
  EXPECT_TRUE(pump_until([&] {
    for (const std::string& line : trace_.with(" 127.0.0.1:")) {
      if (line.find("Publish home/end=") != std::string::npos && line.ends_with("|sender")) {
        return true;
      }
    }
    return false;
  }));
  // Retained while allowed; once publishing is switched off only control topics pass.
  publish("home/kitchen/light", "on", true);
  EXPECT_NE(broker_->get_message_position("home/kitchen/light"), 0);
  broker_->disable_publishing();
  publish("home/hall/light", "off", true);
  EXPECT_EQ(broker_->get_message_position("home/hall/light"), 0);
  EXPECT_TRUE(pump_until([&] { return trace_.has("Publising disabled, ignoring topic home/hall/light"); }));
}

// Control messages flood the broker while the worker keeps polling and publishing device
// state: neither waits for the other, and the last command still reaches the cube.
TEST_F(Control, FloodOfControlMessagesWhileTheWorkerPublishes) {
  vmr_io::set_poll_time(std::chrono::milliseconds(100));
  ASSERT_TRUE(connect("127.0.82.4").is_valid());
  const std::string program = R"(
import sys
import paho.mqtt.client as mqtt
sender = mqtt.Client("flood")
sender.connect("127.0.0.1", int(sys.argv[1]))
sender.loop_start()
for n in range(100):
    sender.publish("0A0B0C/set/0A0003/manual", "61")
    sender.publish("0A0B0C/reconnect", "")
    sender.publish("0A0B0C/set/0A0009/eco", "17")
sender.publish("0A0B0C/set/0A0002/manual", "19.5", qos=1).wait_for_publish()
sender.disconnect()
)";
  const auto script = trace_.dir().path() / "flood.py";
  test_support::write_file(script, program);
  shell("/usr/bin/python3 '" + script.string() + "' " + port());
  EXPECT_TRUE(pump_until([&] {
    const lines_t lines = radio_lines();
    return std::find(lines.begin(), lines.end(), "set 0A0002 manual 19.5") != lines.end();
  }));
  EXPECT_FALSE(trace_.with("Publishing thermostat eco temperature error: ").empty());
}

}  // namespace

namespace {


// One client's burst of control messages (thousands at once, from MQTT or the web) does not
// hold up another client's command: the burst's thermostat and the other command's share a
// room, and the commands queued for a room merge where the first waits, the last one winning
// (steps add up), so the other command reaches the cube after a few of the burst's lines at
// most. Measured by what the cube receives.
TEST_F(ControlAndWeb, ABurstOfCommandsHoldsUpOtherCommandsByAFewAtMost) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect("127.0.82.5").is_valid());
  const std::string burst_topic = "0A0B0C/set/0A0001/manual";
  // 3000 set points, all different from the last one, and 3000 steps.
  const std::string set_points =
      "awk 'BEGIN { for (i = 0; i < 2999; i++) printf \"%.1f\\n\", 5 + (i % 250) / 10; print \"30.5\" }'";
  const std::string steps = "yes +0.5 | head -n 3000";
  const auto mqtt_burst = [&](const std::string& lines) {
    // QoS 1: once mosquitto_pub ends, the broker has taken every message.
    shell(lines + " | mosquitto_pub -h 127.0.0.1 -p " + port() +
          " -i burst -q 1 -M 4000 -l -t '" + burst_topic + "'");
  };
  const auto web_command = [&](const std::string& temperature) {
    const std::string reply = curl("", "set-manual?cube=0A0B0C&device=0A0002&temperature=" + temperature);
    EXPECT_EQ(test_support::body_of(reply), "Setting 0A0002 on 0A0B0C") << reply;
  };
  const struct {
    const char* name;
    std::function<void()> burst;
    std::function<void()> command;
    std::size_t size;        // the burst's commands
    const char* arrives;     // the other command's line at the cube
    bool stepped;            // the burst is of steps
  } cases[] = {
      {"MQTT set points, then a web command", [&] { mqtt_burst(set_points); }, [&] { web_command("29.5"); }, 3000,
       "set 0A0002 manual 29.5", false},
      // 250 requests on one curl: 5.0, 5.1, ... 29.9, then 30.5.
      {"web set points, then an MQTT command",
       [&] {
         curl("-o /dev/null", "set-manual?cube=0A0B0C&device=0A0001&temperature=[5-29].[0-9]");
         curl("", "set-manual?cube=0A0B0C&device=0A0001&temperature=30.5");
       },
       [&] { publish("0A0B0C/set/0A0002/manual", "28.5"); }, 251, "set 0A0002 manual 28.5", false},
      {"MQTT steps, then a web command", [&] { mqtt_burst(steps); }, [&] { web_command("27.5"); }, 3000,
       "set 0A0002 manual 27.5", true},
  };
  // The command in progress and the one merged command queued before the other command, and
  // one more that may start while the test looks.
  const std::size_t most = 3;
  const auto handed_over = [&] { return taken_in(trace_.with("IO loop: accept Enqueue set mode 0A0001")); };
  for (const auto& item : cases) {
    const std::size_t before = handed_over();
    item.burst();
    // The worker has taken the whole burst in (all but a few of its commands are still to
    // run when nothing holds them): from here the other command waits only behind what is
    // queued.
    ASSERT_TRUE(pump_until([&] { return handed_over() >= before + item.size; })) << item.name << ": " << handed_over() - before << " taken in";
    const std::size_t start = radio_lines().size();
    // The burst's lines the cube received from then on, up to `end`.
    const auto burst_lines = [&](const lines_t& lines, std::size_t end) {
      std::size_t count = 0;
      for (std::size_t index = start; index < end; ++index) {
        count += lines[index].starts_with("set 0A0001 ") ? 1 : 0;
      }
      return count;
    };
    item.command();
    // Until the command arrives, or clearly more of the burst than the bound allows did.
    lines_t lines;
    std::size_t at = 0;
    pump_until(
        [&] {
          lines = radio_lines();
          at = static_cast<std::size_t>(std::find(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                                  lines.end(), item.arrives) - lines.begin());
          return at < lines.size() || burst_lines(lines, lines.size()) > most + 10;
        },
        std::chrono::seconds(60));
    ASSERT_LT(at, lines.size()) << item.name << ": " << burst_lines(lines, lines.size())
                                << " of the burst reached the cube before the command";
    EXPECT_LE(burst_lines(lines, at), most) << item.name;
    // The room ends as the commands in the order read leave it: the two thermostats share a
    // room, which the gateway sets whole, so at the other command, read after the whole burst,
    // or, after steps, at the set point published for the burst's thermostat after it.
    const std::string last = item.stepped ? "set 0A0001 manual 12.5" : item.arrives;
    if (item.stepped) publish(burst_topic, "12.5");  // replaces the steps' sum
    ASSERT_TRUE(pump_until([&] {
      lines = radio_lines();
      const auto room = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.starts_with("set 0A0001 ") || line.starts_with("set 0A0002 ");
      });
      return room != lines.rend() && *room == last;
    })) << item.name;
    EXPECT_LE(burst_lines(lines, lines.size()), most + 1) << item.name;
  }
  EXPECT_TRUE(trace_.with("dropped").empty());
}

// Every command of a client that sets many thermostats at once reaches the cube, and every
// one was answered: over the web one after the other and all at once, over MQTT from one
// client and from separate runs without a client identifier (whose connections may reuse an
// address), and two users behind one host. The cube's radio takes half a second a command,
// so the commands wait in the queue meanwhile.
TEST_F(ControlAndWeb, EveryCommandOfAClientSettingManyThermostatsReachesTheCube) {
  // Every wait ends before the test's time-out, so that a command that never arrives is named.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect_house("127.0.200.1", 50, 20.0).is_valid());
  const std::string web = "'http://127.0.0.1:" + std::to_string(http_port_) + "/set-manual?cube=0A0B0C&device=0A00";
  const std::string codes = "curl -s -o /dev/null -w '%{http_code}\\n' --max-time 120 ";
  const std::string script = R"(
import sys
import paho.mqtt.client as mqtt
sender = mqtt.Client("house-script")
sender.connect("127.0.0.1", int(sys.argv[1]))
sender.loop_start()
sent = [sender.publish("0A0B0C/set/0A00%02d/manual" % n, sys.argv[2], qos=1) for n in range(1, 31)]
for message in sent:
    message.wait_for_publish()
    print("ok" if message.is_published() else "lost")
sender.disconnect()
sender.loop_stop()
)";
  const auto script_path = trace_.dir().path() / "house.py";
  test_support::write_file(script_path, script);
  const struct {
    const char* name;
    std::string command;    // the client(s), printing one word per answered command
    const char* answered;   // that word
    int count;              // the thermostats it sets, from 0A0001 on (the last one 0A0050 for 21)
    const char* temperature;
  } cases[] = {
      {"web, one after the other", codes + web + "[01-30]&temperature=17.5'", "200", 30, "17.5"},
      {"web, all at once", codes + "-Z --parallel-max 50 " + web + "[01-50]&temperature=18.5'", "200", 50, "18.5"},
      {"MQTT, one client", "/usr/bin/python3 '" + script_path.string() + "' " + port() + " 19.5", "ok", 30, "19.5"},
      {"MQTT, separate runs without a client identifier",
       "for n in $(seq -w 1 30); do mosquitto_pub -h 127.0.0.1 -p " + port() +
           " -q 1 -t 0A0B0C/set/0A00$n/manual -m 20.5 && echo ok; done",
       "ok", 30, "20.5"},
      {"two users behind one host",
       "(" + codes + "-Z --parallel-max 20 " + web + "[01-20]&temperature=16.5' & sleep 0.1; " + codes + web +
           "50&temperature=16.5'; wait)",
       "200", 21, "16.5"},
  };
  for (const auto& item : cases) {
    std::vector<int> wanted;
    for (int number = 1; number <= item.count; ++number) wanted.push_back(number);
    if (item.count == 21) wanted.back() = 50;
    const std::string output = shell(item.command);
    std::size_t answered = 0;
    std::istringstream words(output);
    for (std::string word; words >> word;) answered += word == item.answered ? 1 : 0;
    EXPECT_EQ(answered, wanted.size()) << item.name << ": " << output;
    const auto missing = [&] {
      const lines_t lines = radio_lines();
      std::vector<std::string> result;
      for (const int number : wanted) {
        const std::string line = "set " + thermostat(number) + " manual " + item.temperature;
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) result.push_back(thermostat(number));
      }
      return result;
    };
    // Half a second a command at the cube, and more on a loaded machine.
    pump_until([&] { return missing().empty(); },
               std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(1)));
    const std::vector<std::string> lost = missing();
    EXPECT_TRUE(lost.empty()) << item.name << ": " << lost.size() << " never reached the cube, the first "
                              << (lost.empty() ? std::string() : lost.front());
  }
  EXPECT_TRUE(trace_.with("dropped").empty());
}

// A hundred MQTT clients send sixteen steps each in one write, 1600 commands for forty
// thermostats: a user's web command right after them waits behind at most one command per
// thermostat (the steps of each thermostat fold into one), and every thermostat ends at the
// set point all of its steps give.
TEST_F(ControlAndWeb, ManyClientsHoldUpAUsersCommandByOneCommandPerThermostatAtMost) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect_house("127.0.200.2", 41, 10.0).is_valid());
  const std::string script = R"(
import sys
import paho.mqtt.client as mqtt
clients = []
for number in range(100):
    client = mqtt.Client("stepper-%d" % number)
    client.connect("127.0.0.1", int(sys.argv[1]))
    client.loop_start()
    clients.append(client)
sent = []
for number, client in enumerate(clients):
    for step in range(16):
        thermostat = 1 + (number * 16 + step) % 40
        sent.append(client.publish("0A0B0C/set/0A00%02d/manual" % thermostat, "+0.5", qos=1))
for message in sent:
    message.wait_for_publish()
print(sum(1 for message in sent if message.is_published()))
for client in clients:
    client.disconnect()
    client.loop_stop()
)";
  const auto script_path = trace_.dir().path() / "steppers.py";
  test_support::write_file(script_path, script);
  EXPECT_EQ(shell("/usr/bin/python3 '" + script_path.string() + "' " + port()), "1600\n");
  // Counted from what had gone out once every step was acknowledged, so read: what the program
  // decided then, however long the reading took beside the radio.
  const std::size_t start = radio_lines().size();
  const std::string reply = curl("", "set-manual?cube=0A0B0C&device=0A0041&temperature=17.5");
  EXPECT_EQ(test_support::body_of(reply), "Setting 0A0041 on 0A0B0C") << reply;
  // The steps' set lines before the user's command, stopping once clearly more than one per
  // thermostat went first.
  const std::string user = "set 0A0041 manual 17.5";
  lines_t lines;
  std::size_t before = 0;
  bool arrived = false;
  pump_until(
      [&] {
        lines = radio_lines();
        before = 0;
        for (std::size_t index = start; index < lines.size(); ++index) {
          if (lines[index] == user) {
            arrived = true;
            return true;
          }
          before += lines[index].starts_with("set ") ? 1 : 0;
        }
        return before > 60;
      },
      std::chrono::seconds(180));
  ASSERT_TRUE(arrived) << before << " of the steps' commands reached the cube before the user's";
  // Forty thermostats, and the one that may have started while the user's command came.
  EXPECT_LE(before, 41u);
  // Forty steps of +0.5 each from 10.0.
  const auto unfinished = [&] {
    lines = radio_lines();
    std::vector<std::string> result;
    for (int number = 1; number <= 40; ++number) {
      const std::string prefix = "set " + thermostat(number) + " ";
      const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                     [&](const std::string& line) { return line.starts_with(prefix); });
      if (last == lines.rend() || *last != prefix + "manual 30.0") {
        result.push_back(last == lines.rend() ? thermostat(number) + " none" : *last);
      }
    }
    return result;
  };
  pump_until([&] { return unfinished().empty(); }, std::chrono::seconds(180));
  EXPECT_EQ(unfinished(), std::vector<std::string>{});
}

// One client floods valid control messages as fast as its socket takes them, over TCP and
// over the HTTP listener's WebSocket bridge: the broker reads it no faster than the worker
// takes its commands in, so what waits stays bounded, a user's web command reaches the cube
// while the flood goes on, the flooding client stays connected, a set point after the flood
// wins at once, and the program closes without giving up on its worker.
TEST_F(ControlAndWeb, AFloodOfControlMessagesWaitsInTheSocketNotInTheProgram) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect("127.0.200.3").is_valid());
  namespace page = vmr_settings_page;
  bridge_websockets_to_the_broker();
  // Ten thousand set points a write, until told to stop; then the connection is reset, so
  // that what its socket still holds is not waited for. Prints the writes.
  const std::string tcp = R"(
import os
import socket
import struct
import sys
import time
from mqtt_frames import packet, text
port, stop, limit = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
def publish(value):
    return packet(0x30, text(b"0A0B0C/set/0A0001/manual") + value)
peer = socket.create_connection(("127.0.0.1", port))
peer.sendall(packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"flood")))
peer.recv(4)
burst = b"".join(publish(b"%.1f" % (5 + (n % 250) / 10)) for n in range(10000))
end = time.monotonic() + limit
writes = 0
while not os.path.exists(stop) and time.monotonic() < end:
    peer.sendall(burst)
    writes += 1
peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
peer.close()
print(writes)
)";
  // Set points as fast as paho writes them over a WebSocket, until told to stop; then one at
  // QoS 1 whose acknowledgement shows the connection held. Prints the set points, or -1.
  const std::string websocket = R"(
import os
import sys
import time
import paho.mqtt.client as mqtt
port, stop, limit = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
sender = mqtt.Client("flood", transport="websockets")
sender.ws_set_options(path="/mqtt")
sender.connect("127.0.0.1", port, 60)
sender.loop_start()
end = time.monotonic() + limit
count = 0
while not os.path.exists(stop) and time.monotonic() < end:
    while len(sender._out_packet) > 2000 and not os.path.exists(stop):
        time.sleep(0.001)
    sender.publish("0A0B0C/set/0A0001/manual", "%.1f" % (5 + (count % 250) / 10))
    count += 1
last = sender.publish("0A0B0C/set/0A0001/manual", "11.5", qos=1)
last.wait_for_publish(120)
print(count if last.is_published() else -1)
sender.disconnect()
sender.loop_stop()
)";
  const struct {
    const char* name;
    const std::string& script;
    std::uint16_t port;
    const char* user;  // the user's set point
  } cases[] = {{"TCP", tcp, listener_->port.load(), "23.5"}, {"WebSocket", websocket, http_port_, "24.5"}};
  for (const auto& item : cases) {
    const auto script_path = trace_.dir().path() / (std::string(item.name) + ".py");
    const auto stop = trace_.dir().path() / (std::string(item.name) + ".stop");
    test_support::write_file(script_path, item.script);
    auto flood = std::async(std::launch::async, [&] {
      // The framing module of the test clients stands beside their scripts.
      return test_support::run("PYTHONPATH='" + std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server' /usr/bin/python3 '" +
                               script_path.string() + "' " + std::to_string(item.port) +
                               " '" + stop.string() + "' 20 2>&1");
    });
    const auto flooding = [&] { return flood.wait_for(std::chrono::seconds(0)) != std::future_status::ready; };
    const auto taken = [&] { return taken_in(trace_.with("IO loop: accept Enqueue set mode 0A0001")); };
    std::size_t most_waiting = 0;
    const auto sample = [&] { most_waiting = std::max(most_waiting, requests_waiting()); };
    const std::size_t before = taken();
    ASSERT_TRUE(pump_until([&] {
      sample();
      return taken() >= before + 2000 || !flooding();
    })) << item.name;
    ASSERT_TRUE(flooding()) << item.name << ": " << flood.get();
    const std::size_t start = radio_lines().size();
    const std::string user = std::string("set 0A0003 manual ") + item.user;
    auto reply = std::async(std::launch::async, [&] {
      return test_support::run("curl -s -i --max-time 60 'http://127.0.0.1:" + std::to_string(http_port_) +
                               "/set-manual?cube=0A0B0C&device=0A0003&temperature=" + item.user + "' 2>&1");
    });
    bool arrived = false;
    pump_until(
        [&] {
          sample();
          const lines_t lines = radio_lines();
          arrived = std::find(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end(), user) != lines.end();
          return arrived || !flooding();
        },
        std::chrono::seconds(60));
    const bool during_flood = arrived && flooding();
    test_support::write_file(stop, "");
    pump_until([&] { return !flooding(); }, std::chrono::seconds(150));
    EXPECT_TRUE(during_flood) << item.name << ": the user's command "
                              << (arrived ? "arrived after the flood" : "never arrived");
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(test_support::body_of(reply.get()), "Setting 0A0003 on 0A0B0C") << item.name;
    const std::string sent = flood.get();
    EXPECT_GT(std::atoi(sent.c_str()), 0) << item.name << ": " << sent;
    EXPECT_LE(most_waiting, house_waiting_bound) << item.name;
    // What the program took of the flood is merged: a later set point follows it at once.
    // Once the reset connection is gone and its session has let it go, which it does only once
    // what the connection had read is all handed over: that is still taken in, before the
    // later set point.
    const auto flood_gone = [&] {
      try {
        return broker_->get_session("flood") == 0 || !broker_->is_session_active("flood");
      } catch (...) {
        return true;  // the session went between the two questions
      }
    };
    ASSERT_TRUE(pump_until([&] { return listener_->get_clients_count() == 0 && flood_gone(); }))
        << item.name;
    publish("0A0B0C/set/0A0001/manual", item.user);
    ASSERT_TRUE(pump_until([&] {
      const lines_t lines = radio_lines();
      const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                     [](const std::string& line) { return line.starts_with("set 0A0001 "); });
      return last != lines.rend() && *last == std::string("set 0A0001 manual ") + item.user;
    })) << item.name;
  }
  page::set_broker_connection_maker(nullptr);
  // Closed as the program closes, the broker's listener left to the fixture.
  vmr_io::mqtt_listener = nullptr;
  shut_down();
  EXPECT_TRUE(trace_.with("Timed out waiting for the worker task").empty());
}

}  // namespace

namespace {

// Clients that send a house's set points far faster than its radio carries them out
// (burst_client.py). Fifty clients each write set points for one thermostat as fast as their
// sockets take them for 2 s and then close: what they sent waits merged in the worker's queue
// without taking the polling and the web control with it. With the program's poll of once a second the gateway is
// polled at least 8 times in every 10 s, and a web user's set-manual every second is answered
// within 5 s, throughout and after the flood (20 s watched).
TEST_F(ControlAndWeb, WhatFloodingClientsLeftAtTheirEndLeavesThePollingAndTheWebControlTheirTurns) {
  constexpr int house = 50;
  ASSERT_TRUE(connect_house("127.0.200.15", house, 20.0).is_valid());
  auto flooding = std::async(std::launch::async, [&] {
    return test_support::run(
        burst_test::burst_command("flood-close " + port() + " 2000 " + std::to_string(house) + " 50 2"));
  });
  const auto polls = [&] {
    std::size_t count = 0;
    for (const std::string& line : cube_->commands()) count += line == "l:" ? 1 : 0;
    return count;
  };
  using clock_type = std::chrono::steady_clock;
  const auto start = clock_type::now();
  std::vector<std::pair<clock_type::time_point, std::size_t>> looks;  // the polls counted so far
  std::vector<std::string> slow;
  for (int second = 0; second < 20; ++second) {
    const auto asked = clock_type::now();
    const std::string temperature = std::to_string(15 + second % 10) + ".0";
    auto answer = std::async(std::launch::async, [&] {
      return test_support::run("curl -s -i --max-time 5 'http://127.0.0.1:" + std::to_string(http_port_) +
                               "/set-manual?cube=0A0B0C&device=0A0050&temperature=" + temperature + "' 2>&1 || true");
    });
    pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(30));
    const std::string reply = answer.get();
    const auto took = clock_type::now() - asked;
    if (took > std::chrono::seconds(5) || reply.find("200 OK") == std::string::npos) {
      slow.push_back(std::to_string(second) + ": " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms " +
                     reply.substr(0, reply.find('\r')));
    }
    looks.emplace_back(clock_type::now(), polls());
    pump_until([&] { return clock_type::now() >= start + std::chrono::seconds(second + 1); },
               std::chrono::seconds(5));
  }
  ASSERT_TRUE(pump_until([&] { return flooding.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(150)))
      << "the clients not done 150 s after the seconds watched";
  EXPECT_GT(std::atoll(flooding.get().c_str()), 10 * 1024 * 1024) << "octets the clients wrote";
  EXPECT_EQ(slow, std::vector<std::string>{});
  // Every 10 s window of the 20 s watched.
  for (std::size_t first = 0; first < looks.size(); ++first) {
    for (std::size_t last = first; last < looks.size(); ++last) {
      if (looks[last].first - looks[first].first < std::chrono::seconds(10)) continue;
      EXPECT_GE(looks[last].second - looks[first].second, 8u) << "polls from second " << first;
      break;
    }
  }
}

struct burst_case {
  const char* way;
  bool websocket;        // to the HTTP listener's WebSocket bridge, else to the MQTT listener
  int count;             // set points
  int thermostats = 12;  // of the house, each set in turn
};

// A case's name in the test list: its way and its count of set points.
std::string burst_case_name(const ::testing::TestParamInfo<burst_case>& info) {
  std::string name = info.param.way;
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_" + std::to_string(info.param.count);
}

// The last set point the client's script sends each thermostat among its first `read` set
// points (all of them unless told): the script sets them in turn, a round at a time, each
// round half a degree above the one before, seven values in a cycle; a burst's last round is
// at a value of its own (27.5), so that no earlier round ends where it does.
std::map<int, std::string> last_set_points(const burst_case& item, int read = -1) {
  std::map<int, std::string> wanted;
  const bool burst = std::string_view(item.way).starts_with("burst-");
  for (int n = 0; n < (read < 0 ? item.count : read); ++n) {
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", 10.0 + (n / item.thermostats % 7) * 0.5);
    wanted[n % item.thermostats + 1] = burst && n >= item.count - item.thermostats ? "27.5" : text;
  }
  return wanted;
}

void PrintTo(const burst_case& item, std::ostream* out) {
  *out << item.way << " " << item.count << " for " << item.thermostats;
}

// A house of thermostats whose radio takes half a second a command, and one client (of
// burst_client.py, its identifier "burst") that sends far more set points than the radio
// carries out meanwhile, on the MQTT listener and the WebSocket bridge.
class BurstClients : public ControlAndWeb {
protected:
  static constexpr int thermostats = 12;
  // Runs burst_client.py's `way` with `count` set points for the first `house` thermostats.
  std::string run_client(const char* way, bool websocket, int count, int house) {
    return burst_test::run_burst_client(client_arguments(way, websocket, count, house),
                                        [this](const std::string& command) { return shell(command); });
  }
  // The same in the background, the main loop the caller's to run meanwhile; its output once it
  // ends.
  std::future<std::string> start_client(const char* way, bool websocket, int count, int house) {
    return std::async(std::launch::async, [command = burst_test::burst_command(
                                               client_arguments(way, websocket, count, house))] {
      return test_support::run(command);
    });
  }
  [[nodiscard]] std::string client_arguments(const char* way, bool websocket, int count, int house) const {
    return std::string(way) + " " + (websocket ? std::to_string(http_port_) : port()) + " " + std::to_string(count) +
           " " + std::to_string(house);
  }
  static bool ended(const std::future<std::string>& client) {
    return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Runs the client of `item` to its end while the program reads it: the program never stands
  // still for as long as a client that is not read waits, and the client ends with "done".
  template <class Case>
  void write_while_read(const Case& item) {
    auto client = start_client(item.way, item.websocket, item.count, item.thermostats);
    const auto still = burst_test::pump_while_read([&] { return ended(client); }, [&] { return set_points_taken_in(); });
    EXPECT_LT(still, burst_test::stopped_reading) << "the program stopped reading the client's write";
    // A client left writing to a program that stopped reading gives up on its own.
    pump_until([&] { return ended(client); }, std::chrono::minutes(3));
    ASSERT_TRUE(ended(client));
    EXPECT_EQ(client.get(), "done\n");
  }
  // The set points the worker's queue has taken in so far, as the worker's trace counts them:
  // a line each, and a line for merged ones counts those it stands for (taken_in).
  [[nodiscard]] std::size_t set_points_taken_in() const { return taken_in(trace_.with("accept Enqueue set mode ")); }
  // The last set line of thermostat `number` at the cube, "none" before any.
  [[nodiscard]] std::string last_set_line(int number) const {
    const lines_t lines = set_lines(thermostat(number) + " ", 0);
    return lines.empty() ? "none" : lines.back();
  }
  void SetUp() override {
    ControlAndWeb::SetUp();
    vmr_io::set_poll_time(std::chrono::hours(24));
    bridge_websockets_to_the_broker();
  }
  void TearDown() override {
    vmr_settings_page::set_broker_connection_maker(nullptr);
    ControlAndWeb::TearDown();
  }
};

class ClientWay : public BurstClients, public ::testing::WithParamInterface<burst_case> {};

// Everything the client sent is carried out, in the order it sent it, whichever way it sends
// and ends (DISCONNECT, the end of the stream, a WebSocket Close, a reset, a second connection
// of its identifier): each command joins the worker's queue as it is read, and what a
// connection read before its end goes before its session lets it go and before what its next
// connection sends. So every thermostat ends at the last set point the client sent it, and
// what waits for the worker meanwhile stays within the house. A client whose close is a reset
// (it leaves what the program wrote to it unread) ends its connection, as with any server,
// with what the program had not read yet: every thermostat then ends where the set points read
// before it, in order, leave it.
TEST_P(ClientWay, EndsEveryThermostatAtItsLastSetPoint) {
  const burst_case& item = GetParam();
  ASSERT_TRUE(connect_house("127.0.200.10", item.thermostats, 20.0).is_valid());
  const burst_test::waiting_sampler waiting;
  const std::size_t before = set_points_taken_in();
  const std::string output = run_client(item.way, item.websocket, item.count, item.thermostats);
  EXPECT_EQ(output, "done\n");
  const std::string_view way = item.way;
  if (way.starts_with("reset-") || way.starts_with("paho-watching-") || way == "fragments-close") {
    pump_until(now_and_then([&] { return requests_waiting() == 0; }), std::chrono::seconds(90));
    // The count of a client's merged commands is written a second after them at most.
    pump_until([] { return false; }, std::chrono::seconds(2));
    const std::size_t taken = set_points_taken_in() - before;
    ASSERT_GT(taken, 0u) << "nothing of the burst was read";
    EXPECT_EQ(not_at(last_set_points(item, static_cast<int>(taken))), std::vector<std::string>{})
        << taken << " set points read";
    EXPECT_LE(waiting.most(), house_waiting_bound);
    return;
  }
  std::map<int, std::string> wanted = last_set_points(item);
  if (std::string_view(item.way) == "frames-publish") wanted[1] = "15.5";
  if (std::string_view(item.way) == "takeover") {
    for (int number = 1; number <= item.thermostats / 2; ++number) wanted[number] = "25.5";
  }
  pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(90));
  EXPECT_EQ(not_at(wanted), std::vector<std::string>{});
  EXPECT_TRUE(trace_.with("Invalid MQTT header").empty());
  EXPECT_LE(waiting.most(), house_waiting_bound);
}

INSTANTIATE_TEST_SUITE_P(Ways, ClientWay,
                         ::testing::Values(burst_case{"frames-ping", true, 2000}, burst_case{"frames-publish", true, 2000},
                                           burst_case{"paho-tcp", false, 200},
                                           burst_case{"paho-websocket", true, 200},
                                           burst_case{"paho-websocket", true, 2000},
                                           burst_case{"stream-end", false, 400},
                                           burst_case{"paho-watching-tcp", false, 200, 49},
                                           burst_case{"paho-watching-tcp", false, 2000, 49},
                                           burst_case{"paho-watching-websocket", true, 200, 49},
                                           burst_case{"paho-watching-websocket", true, 2000, 49},
                                           burst_case{"reset-tcp", false, 2000, 49},
                                           burst_case{"reset-websocket", true, 2000, 49},
                                           burst_case{"fragments-close", true, 2000, 49},
                                           burst_case{"takeover", false, 2000, 49}),
                         burst_case_name);

// A client that ends its connection right after a burst of about 5,000 commands, over TCP and
// over WebSocket, has its whole burst in the worker's queue at once, merged there, at the pace
// the program reads it and not at the radio's: by the time the worker's trace counts every
// command taken in, the radio (half a second a command) has sent fewer lines than a tenth of
// the burst's commands and still has most of the house to set; what waits stays within the
// house throughout, and every thermostat ends at its last set point. However long the reading
// takes on the machine, the program never stops reading meanwhile. The second burst is one
// round longer, so that every thermostat's last set point differs from the first burst's: the
// thermostats left at the first burst's values do not pass for the second's.
TEST_F(BurstClients, AnEndedClientsBurstIsQueuedAtOnceMergedWithinTheHouse) {
  constexpr int house = 49;
  ASSERT_TRUE(connect_house("127.0.200.12", house, 20.0).is_valid());
  for (const auto& [way, websocket, sent] :
       {std::tuple{"stream-end", false, 5000}, std::tuple{"paho-websocket", true, 5000 + house}}) {
    const burst_test::waiting_sampler waiting;
    const std::size_t before = set_points_taken_in();
    const std::size_t lines_before = radio_lines().size();
    std::map<int, std::string> wanted;
    for (int n = 0; n < sent; ++n) {
      char text[8];
      std::snprintf(text, sizeof text, "%.1f", 10.0 + (n / house % 7) * 0.5);
      wanted[n % house + 1] = text;
    }
    auto client = start_client(way, websocket, sent, house);
    // Until the client has ended and the worker's trace counts every command (it writes the
    // count of a client's merged commands a second after them at most), for as long as the
    // program goes on reading, and no longer than the radio takes for a line a tenth of the
    // burst's commands. (A lambda takes a copy: clang 14 refuses a structured binding there.)
    const auto count = static_cast<std::size_t>(sent);
    const auto lines = [&] { return radio_lines().size() - lines_before; };
    const auto still = burst_test::pump_while_read(
        [&] { return (ended(client) && set_points_taken_in() - before >= count) || lines() * 10 >= count; },
        [&] { return set_points_taken_in(); });
    const std::size_t sent_lines = lines();
    const std::size_t taken = set_points_taken_in() - before;
    const std::size_t still_waiting = requests_waiting();
    EXPECT_LT(still, burst_test::stopped_reading) << way << ": the program stopped reading; " << taken << " taken in";
    EXPECT_EQ(taken, count) << way << ": taken in";
    EXPECT_LT(sent_lines * 10, count) << way << ": " << sent_lines << " lines at the cube before the burst was taken in";
    EXPECT_GT(still_waiting, 0u) << way << ": the radio had carried out the whole burst already";
    std::printf("%s: %zu commands taken in while the radio sent %zu lines, %zu requests waiting then\n", way, taken,
                sent_lines, still_waiting);
    pump_until([&] { return ended(client); }, std::chrono::minutes(3));
    ASSERT_TRUE(ended(client)) << way;
    EXPECT_EQ(client.get(), "done\n") << way;
    // 49 merged commands at half a second each.
    pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(90));
    EXPECT_EQ(not_at(wanted), std::vector<std::string>{}) << way;
    EXPECT_EQ(set_points_taken_in() - before, std::size_t(sent)) << way;
    EXPECT_LE(waiting.most(), house_waiting_bound) << way;
  }
}

// Commands keep the order in which the program received them across clients: script A writes
// 2,000 set points for 49 thermostats and closes, so that most of them still wait, merged, in
// the worker's queue after its end; script B, 0.2 s after the program has read the last of
// them (a close that resets leaves what reached the program to be read still), sets each of
// the 49 once. What A sent had been received before B's, so B's values are the ones left, over
// TCP and over WebSocket alike.
TEST_F(BurstClients, WhatAnEndedClientSentNeverReplacesALaterClientsSetPoints) {
  constexpr int house = 49;
  ASSERT_TRUE(connect_house("127.0.200.13", house, 20.0).is_valid());
  const std::string later = R"(
import sys
import paho.mqtt.client as mqtt
port, thermostats, temperature, transport = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
sender = mqtt.Client("later", transport=transport)
if transport == "websockets":
    sender.ws_set_options(path="/mqtt")
sender.connect("127.0.0.1", port, 60)
sender.loop_start()
sent = [sender.publish("0A0B0C/set/0A00%02d/manual" % n, temperature, qos=1) for n in range(1, thermostats + 1)]
for message in sent:
    message.wait_for_publish(60)
print(sum(1 for message in sent if message.is_published()))
sender.disconnect()
sender.loop_stop()
)";
  const auto script = trace_.dir().path() / "later.py";
  test_support::write_file(script, later);
  for (const auto& [way, websocket, temperature] :
       {std::tuple{"stream-end", false, "25.5"}, std::tuple{"fragments-close", true, "26.0"}}) {
    const std::size_t before = set_points_taken_in();
    EXPECT_EQ(run_client(way, websocket, 2000, house), "done\n") << way;
    // The worker writes the count of a client's merged commands a second after them at most.
    EXPECT_TRUE(pump_until(now_and_then([&] { return set_points_taken_in() - before >= 2000; }),
                           std::chrono::seconds(60)))
        << way << ": " << set_points_taken_in() - before << " of A's taken in";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string port_of_b = websocket ? std::to_string(http_port_) : port();
    EXPECT_EQ(shell("timeout 60 /usr/bin/python3 '" + script.string() + "' " + port_of_b + " " +
                    std::to_string(house) + " " + temperature + " " + (websocket ? "websockets" : "tcp") +
                    " 2>&1"),
              std::to_string(house) + "\n");
    std::map<int, std::string> wanted;
    for (int number = 1; number <= house; ++number) wanted[number] = temperature;
    // Until the last command has been carried out, and a little longer.
    pump_until(now_and_then([&] { return not_at(wanted).empty(); }),
               std::chrono::seconds(90));
    pump_until([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(not_at(wanted), std::vector<std::string>{}) << way;
  }
}

// A person's web commands keep their place among what an ended client sent before them:
// script A writes 2,000 set points for 49 thermostats and closes; 0.2 s later a person sets 5
// of them through the web control, while most of A's still wait, merged, in the worker's
// queue. A's had been received before the person's, so the person's values are the ones left
// at the cube.
TEST_F(BurstClients, WhatAnEndedClientSentNeverUndoesAPersonsLaterWebCommands) {
  constexpr int house = 49;
  ASSERT_TRUE(connect_house("127.0.200.17", house, 20.0).is_valid());
  EXPECT_EQ(run_client("stream-end", false, 2000, house), "done\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::map<int, std::string> wanted;
  for (int number = 1; number <= 5; ++number) {
    wanted[number] = std::to_string(25 + number) + ".5";
    const std::string reply =
        curl("", "set-manual?cube=0A0B0C&device=" + thermostat(number) + "&temperature=" + wanted[number]);
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
  }
  EXPECT_GT(requests_waiting(), 0u) << "A's commands were all carried out before the person's";
  pump_until(now_and_then([&] { return not_at(wanted).empty(); }),
             std::chrono::seconds(90));
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(not_at(wanted), std::vector<std::string>{});
}

// A set point goes out with its room's octet, and the simulated gateway applies it to the
// whole room: 50 thermostats in 5 rooms, script A's 20,000 set points round robin, then 1 s
// after its close a person sets 0A0045 over the web and 0A0046 over MQTT, both in room 5,
// while A's commands for their room-mates still wait in the worker's queue. Whatever came of
// A's, the room's last set line is the person's last command, so the room ends at its value.
TEST_F(BurstClients, AnEndedClientsCommandsForRoomMatesNeverUndoAPersonsLaterCommand) {
  constexpr int house = 50;
  cube_ = simulated_cube(trace_.dir(), "127.0.200.18", house_scenario(house, 20.0, 0.5, "0A0B0C", 0, 10));
  ASSERT_TRUE(join_cube("127.0.200.18", cube_rf).is_valid());
  EXPECT_EQ(run_client("stream-end", false, 20000, house), "done\n");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_NE(curl("", "set-manual?cube=0A0B0C&device=0A0045&temperature=27.0").find("200 OK"), std::string::npos);
  publish_as("person", "0A0B0C/set/0A0046/manual", "27.5");
  EXPECT_GT(requests_waiting(), 0u) << "A's commands were all carried out before the person's";
  const auto room_ends_at = [&] {
    const lines_t lines = radio_lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (!line->starts_with("set 0A00")) continue;
      const long number = std::strtol(line->substr(8, 2).c_str(), nullptr, 10);
      if (number >= 41 && number <= 50) return *line;
    }
    return std::string("none");
  };
  // A's 20,000 commands wait merged, one a thermostat, the radio taking half a second each:
  // a minute or two on a busy machine.
  pump_until([&] { return room_ends_at() == "set 0A0046 manual 27.5"; },
             std::chrono::seconds(120));
  pump_until([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(room_ends_at(), "set 0A0046 manual 27.5");
}

// One client identifier reconnecting as fast as it can (ten connections, up to 15 a second),
// each connection writing set points for 40 thermostats as far as its socket takes them and
// left open until the next one takes its session over, as a script run in a loop does. Each
// connection's set points are parsed as they are read, so the program answers the next
// CONNECT once it has read its way to it: about one connection a second on the sanitized
// build, the kernel holding the loop back meanwhile. The loop's connections are waited for as
// long as the program goes on reading them. What waits for the worker stays within the house
// throughout, however many connections there were, and its last connection's 9 set points for
// the other thermostats reach the cube within a minute of the loop's end.
TEST_F(BurstClients, AClientThatReconnectsInALoopStaysWithinTheHouseAndItsLastCommandsAreCarriedOut) {
  constexpr int house = 49;
  constexpr int connections = 10;
  ASSERT_TRUE(connect_house("127.0.200.16", house, 20.0).is_valid());
  const burst_test::waiting_sampler waiting;
  const auto made = trace_.dir().path() / "again.made";
  const auto done = trace_.dir().path() / "again.done";
  auto looping = std::async(std::launch::async, [&] {
    return test_support::run(burst_test::burst_command("reconnect-loop " + port() + " 6000 40 " +
                                                       std::to_string(connections) + " '" + made.string() + "' '" +
                                                       done.string() + "'") +
                             " || true");
  });
  std::map<int, std::string> wanted;
  for (int number = 41; number <= house; ++number) wanted[number] = "23.5";
  const auto begun = std::chrono::steady_clock::now();
  const auto still = burst_test::pump_while_read(
      [&] { return std::filesystem::exists(made) || ended(looping); }, [&] { return set_points_taken_in(); });
  EXPECT_LT(still, burst_test::stopped_reading) << "the program stopped reading the loop's connections";
  ASSERT_TRUE(std::filesystem::exists(made)) << (ended(looping) ? looping.get() : "the loop still connecting");
  std::printf("the loop's %d connections made in %.1f s\n", connections,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
  // The cube's record is read and decoded whole for each look: looked at a few times a second,
  // not at every turn of the main loop, where on two cores it took a third of one from the
  // broker and the worker it waits for.
  const bool carried_out = pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(60));
  EXPECT_TRUE(carried_out) << testing::PrintToString(not_at(wanted));
  test_support::write_file(done, "");
  pump_until([&] { return ended(looping); }, std::chrono::seconds(90));
  ASSERT_TRUE(ended(looping));
  EXPECT_EQ(looping.get(), std::to_string(connections) + "\n") << "connections made, each taking the one before over";
  EXPECT_LE(waiting.most(), house_waiting_bound);
}

// A client floods set points over a WebSocket for 20 s while the program keeps a trace file:
// the commands that merge in the worker's queue are traced once a second with their count,
// not once each (thousands a second), what the broker posts to the GTK thread never overruns
// the router's queue, the trace grows by a few megabytes, not by hundreds, and what waits for
// the worker stays within the house.
TEST_F(BurstClients, AWebSocketFloodWritesLittleToTheTrace) {
  ASSERT_TRUE(connect_house("127.0.200.11", thermostats, 20.0).is_valid());
  const std::string flood = R"(
import sys
import time
import paho.mqtt.client as mqtt
port, thermostats = int(sys.argv[1]), int(sys.argv[2])
sender = mqtt.Client("flood", transport="websockets")
sender.ws_set_options(path="/mqtt")
sender.connect("127.0.0.1", port, 60)
sender.loop_start()
end = time.monotonic() + 20
count = 0
while time.monotonic() < end:
    # A thousand set points, then one at QoS 1 whose acknowledgement is awaited: the client
    # stays far ahead of the radio, and what its socket holds when the time is up is soon read.
    for n in range(1000):
        sender.publish("0A0B0C/set/0A00%02d/manual" % (count % thermostats + 1), "%.1f" % (5 + count % 250 / 10))
        count += 1
    sender.publish("0A0B0C/set/0A0002/manual", "5.0", qos=1).wait_for_publish(60)
last = sender.publish("0A0B0C/set/0A0001/manual", "11.5", qos=1)
last.wait_for_publish(60)
print(count if last.is_published() else -1)
sender.disconnect()
sender.loop_stop()
)";
  const auto script = trace_.dir().path() / "flood.py";
  test_support::write_file(script, flood);
  const burst_test::waiting_sampler waiting;
  const auto before = std::filesystem::file_size(trace_.path());
  const std::string sent = shell("timeout 120 /usr/bin/python3 '" + script.string() + "' " +
                                 std::to_string(http_port_) + " " + std::to_string(thermostats) + " 2>&1");
  EXPECT_GT(std::atoi(sent.c_str()), 2000) << sent;
  // The last set point is carried out: what the trace says is said by then.
  pump_until(now_and_then([&] { return not_at({{1, "11.5"}}).empty(); }), std::chrono::seconds(60));
  EXPECT_EQ(not_at({{1, "11.5"}}), std::vector<std::string>{});
  const auto grown = std::filesystem::file_size(trace_.path()) - before;
  EXPECT_LE(grown, 20u * 1024 * 1024) << "octets the trace grew by";
  const auto count = [&](const std::string& text) {
    return std::atoi(
        test_support::run("grep -c -- '" + text + "' '" + trace_.path().string() + "' || true").c_str());
  };
  EXPECT_EQ(count("busy_error"), 0);
  // The worker's lines of the merged commands: about one a second, not one a command.
  EXPECT_LE(count("IO loop: accept Enqueue"), 500);
  EXPECT_GT(taken_in(trace_.with("IO loop: accept Enqueue")), 2000u);
  EXPECT_LE(waiting.most(), house_waiting_bound);
}

// A client that writes 100,000 set points for 49 thermostats in one write, then DISCONNECT and
// a normal close (as mosquitto_pub -l does), over TCP and over WebSocket, loses nothing: the
// program reads it as fast as it parses, the kernel holding the rest back meanwhile, and each
// command joins the worker's queue as it is read, so that what waits stays within the house
// all along. A person's web set point for 0A0051, in a room of its own beside the burst's rooms
// of two, sent 0.2 s after the burst's last write, is at the cube within 5 s: it waits behind a
// command or two of the client. At the end every room is at its last set point (the burst's
// last round at 27.5, 0A0051 at the person's 24.5) and the client's will (thermostat 1 to 29.5)
// was not published after its DISCONNECT, also once its connection has gone. (A room-mate of
// the burst's would take the room only were it read after the burst's last command for it.)
class BurstClient : public BurstClients, public ::testing::WithParamInterface<burst_case> {};

TEST_P(BurstClient, LosesNothingAndLeavesNoWillAfterItsDisconnect) {
  const burst_case& item = GetParam();
  // Rooms of two: the person's thermostat stands alone after the room of the burst's last one.
  cube_ = simulated_cube(trace_.dir(), "127.0.200.17", house_scenario(item.thermostats + 2, 20.0, 0.5, "0A0B0C", 0, 2));
  ASSERT_TRUE(join_cube("127.0.200.17", cube_rf).is_valid());
  const std::string person = thermostat(item.thermostats + 2);
  const burst_test::waiting_sampler waiting;
  const std::size_t before = set_points_taken_in();
  ASSERT_NO_FATAL_FAILURE(write_while_read(item));
  // The script ends right after its last write.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  const std::size_t from = radio_lines().size();
  const auto asked = std::chrono::steady_clock::now();
  const std::string reply = curl("", "set-manual?cube=0A0B0C&device=" + person + "&temperature=24.5");
  EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
  const std::string line = "set " + person + " manual 24.5";
  pump_until(now_and_then([&] { return !set_lines(person, from).empty(); }, std::chrono::milliseconds(50)),
             std::chrono::seconds(30));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(set_lines(person, from), lines_t{line});
  EXPECT_LE(took, 5.0) << "seconds until the person's set point was at the cube";
  std::map<int, std::string> wanted = last_set_points(item);
  wanted[item.thermostats + 2] = "24.5";
  // The burst is parsed as it is read, a few tens of seconds for 100,000 on the sanitized
  // build: the rest of it, which the kernels held at the client's end, is waited for as long as
  // the program goes on reading; then the rooms' last set points wait merged, one a room, half
  // a second each.
  const auto sent = static_cast<std::size_t>(item.count);
  const auto rest_still = burst_test::pump_while_read([&] { return set_points_taken_in() - before >= sent; },
                                                      [&] { return set_points_taken_in(); });
  EXPECT_LT(rest_still, burst_test::stopped_reading) << "the program stopped reading the burst; "
                                                     << set_points_taken_in() - before << " of " << sent << " taken in";
  pump_until(now_and_then([&] { return rooms_not_at(wanted, 2).empty(); }), std::chrono::seconds(90));
  EXPECT_EQ(rooms_not_at(wanted, 2), std::vector<std::string>{});
  // Once nothing waits any more (the ended connection has gone), and the half second after
  // which a will would come.
  EXPECT_TRUE(pump_until([&] { return requests_waiting() == 0; }, std::chrono::seconds(30)));
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(rooms_not_at(wanted, 2), std::vector<std::string>{}) << "a will after the DISCONNECT";
  EXPECT_LE(waiting.most(), house_waiting_bound);
}

INSTANTIATE_TEST_SUITE_P(Bursts, BurstClient,
                         ::testing::Values(burst_case{"burst-disconnect", false, 100000, 49},
                                           burst_case{"burst-disconnect-websocket", true, 100000, 49}),
                         burst_case_name);

// A client that writes 60,000 set points for 49 thermostats in one write and then resets its
// connection, over TCP and over WebSocket: what the program read of it before the reset is
// carried out, in order, and then its will (thermostat 1 to 29.5), decided once its input has
// been read. How much was read, the worker's trace tells (each command the queue took in,
// merged ones counted with their line): every thermostat ends where those set points, run in
// order, leave it, thermostat 1 at the will's. The program reads the write as fast as it
// parses, however long that takes on the machine; it never stops reading while the client
// writes (the commands taken in grow all along).
class ResetClient : public BurstClients, public ::testing::WithParamInterface<burst_case> {};

TEST_P(ResetClient, CarriesOutWhatItSentBeforeTheResetAndThenItsWill) {
  const burst_case& item = GetParam();
  ASSERT_TRUE(connect_house("127.0.200.18", item.thermostats, 20.0).is_valid());
  const burst_test::waiting_sampler waiting;
  const std::size_t before = set_points_taken_in();
  ASSERT_NO_FATAL_FAILURE(write_while_read(item));
  EXPECT_TRUE(pump_until(now_and_then([&] {
                           return requests_waiting() == 0 && last_set_line(1) == "set " + thermostat(1) + " manual 29.5";
                         }),
                         std::chrono::seconds(90)))
      << last_set_line(1);
  // The count of a client's merged commands is written a second after them at most.
  pump_until([] { return false; }, std::chrono::seconds(2));
  const std::size_t taken = set_points_taken_in() - before;
  ASSERT_GT(taken, 1u) << "nothing of the burst was read";
  std::map<int, std::string> wanted = last_set_points(item, static_cast<int>(taken - 1));
  wanted[1] = "29.5";
  EXPECT_EQ(not_at(wanted), std::vector<std::string>{}) << taken - 1 << " set points read";
  EXPECT_LE(waiting.most(), house_waiting_bound);
}

INSTANTIATE_TEST_SUITE_P(Resets, ResetClient,
                         ::testing::Values(burst_case{"burst-reset", false, 60000, 49},
                                           burst_case{"burst-reset-websocket", true, 60000, 49}),
                         burst_case_name);

// Forty such clients at once, TCP and WebSocket in turn, 48 MB written in all: each is read to
// its DISCONNECT, the kernel holding back what the program has not read yet, so every
// thermostat ends at its client's last set point, no will (thermostat 1 to 29.5) is published,
// and what waits for the worker stays within the house. The set points' texts are padded with
// zeros (still exact decimals) so that the 48 MB take about a thousand commands a client
// rather than thirty thousand, and the case stays short. The clients are read as long as the
// program goes on reading them, however slowly the machine lets it; then the radio has the
// house to set.
TEST_F(BurstClients, FortyClientsThatEndCleanlyAreEachReadToTheEndWithoutAWill) {
  constexpr int clients = 40;
  constexpr int count = 1200;  // of about 1 KB each: 1.2 MB a client, 48 MB in all
  ASSERT_TRUE(connect_house("127.0.200.20", clients + 1, 20.0).is_valid());
  const burst_test::waiting_sampler waiting;
  const std::size_t before = set_points_taken_in();
  auto writing = std::async(std::launch::async, [&] {
    return test_support::run(burst_test::burst_command("crowd-disconnect " + port() + " " + std::to_string(count) +
                                                       " " + std::to_string(clients + 1) + " " +
                                                       std::to_string(clients) + " " + std::to_string(http_port_)));
  });
  std::map<int, std::string> wanted;
  for (int k = 0; k < clients; ++k) wanted[k + 2] = "27.5";
  // Each client ends once its kernel has taken all it wrote and the program has answered its
  // CONNACK; the program reads on what the kernels hold, until the worker's trace counts every
  // set point taken in.
  constexpr auto sent = static_cast<std::size_t>(clients) * count;
  const auto still = burst_test::pump_while_read(
      [&] { return ended(writing) && set_points_taken_in() - before >= sent; }, [&] { return set_points_taken_in(); });
  EXPECT_LT(still, burst_test::stopped_reading) << "the program stopped reading the clients; "
                                                << set_points_taken_in() - before << " of " << sent << " taken in";
  // A client left writing to a program that stopped reading gives up on its own.
  pump_until([&] { return ended(writing); }, std::chrono::minutes(3));
  ASSERT_TRUE(ended(writing));
  EXPECT_EQ(writing.get(), "done\n");
  // The clients' last set points wait merged, one a thermostat, half a second each.
  pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(90));
  EXPECT_EQ(not_at(wanted), std::vector<std::string>{});
  // Once nothing waits any more (the ended connections have gone), and the half second after
  // which a will would come.
  EXPECT_TRUE(pump_until([&] { return requests_waiting() == 0; }, std::chrono::seconds(30)));
  pump_until([] { return false; }, std::chrono::seconds(2));
  const lines_t lines = radio_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.starts_with("set " + thermostat(1) + " "); }),
            0) << "a will after a DISCONNECT";
  EXPECT_LE(waiting.most(), house_waiting_bound);
}

// Clients whose identifiers share their first 70 characters, all connected at once, are five
// clients, not one whose session each next one takes over: every one's commands are carried
// out.
TEST_F(BurstClients, ClientsWhoseIdentifiersShareTheirFirstCharactersAreKeptApart) {
  constexpr int clients = 5;
  ASSERT_TRUE(connect_house("127.0.200.19", clients, 20.0).is_valid());
  constexpr int count = 300;
  EXPECT_EQ(shell("timeout 60 /usr/bin/python3 '" + burst_test::script() + "' long-names " + port() + " " +
                  std::to_string(count) + " " + std::to_string(clients) + " " + std::to_string(clients) + " 2>&1"),
            "done\n");
  char last[8];
  std::snprintf(last, sizeof last, "%.1f", 10.0 + ((count - 1) % 7) * 0.5);
  std::map<int, std::string> wanted;
  for (int number = 1; number <= clients; ++number) wanted[number] = last;
  EXPECT_TRUE(pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(90)))
      << testing::PrintToString(not_at(wanted));
}

// A WebSocket client that writes 40,000 set points in one go and stays connected is served
// as a TCP one is, to the end of what it sent, what waits for the worker meanwhile staying
// within the house; a set point it sends after they are carried out is carried out too.
TEST_F(BurstClients, AWebSocketClientThatStaysConnectedIsServedToTheEndOfWhatItSent) {
  constexpr int house = 49;
  ASSERT_TRUE(connect_house("127.0.200.20", house, 20.0).is_valid());
  const auto go_on = trace_.dir().path() / "go-on";
  const std::string client = R"(
import os, sys, time
sys.argv = [sys.argv[0], "frames-ping", sys.argv[1], sys.argv[2], sys.argv[3]] + sys.argv[4:]
go_on = sys.argv[5]
source = open(sys.argv[6]).read().split("\nif way == \"crowd\":")[0]
sys.path.insert(0, os.path.dirname(sys.argv[6]))  # its framing module stands beside it
exec(source)
peer = websocket()
peer.peer.sendall(frame(connect))
assert peer.packet()[0] == 0x20
write(peer.peer, b"".join(frame(publish(topic(n), value(n))) for n in range(count)))
print("sent", flush=True)
# Its waits lie beyond the case's: its limit (300 s) for the first, its 30 s for the second.
end = time.monotonic() + 300
while not os.path.exists(go_on) and time.monotonic() < end:
    time.sleep(0.05)
write(peer.peer, frame(publish(topic(0), "27.5")))
end = time.monotonic() + 60
while not os.path.exists(go_on + "-end") and time.monotonic() < end:
    time.sleep(0.05)
write(peer.peer, frame(disconnect))
peer.peer.close()
)";
  const auto path = trace_.dir().path() / "live.py";
  test_support::write_file(path, client);
  constexpr int count = 40000;
  const burst_test::waiting_sampler waiting;
  const std::size_t before = set_points_taken_in();
  auto running = std::async(std::launch::async, [&] {
    return test_support::run("timeout 330 /usr/bin/python3 '" + path.string() + "' " + std::to_string(http_port_) +
                             " " + std::to_string(count) + " " + std::to_string(house) + " '" + go_on.string() +
                             "' '" + burst_test::script() + "' 2>&1");
  });
  std::map<int, std::string> wanted;
  for (int n = 0; n < count; ++n) {
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", 10.0 + (n / house % 7) * 0.5);
    wanted[n % house + 1] = text;
  }
  // 40,000 commands read as they come and merged, for as long as the program goes on reading
  // them on a machine that may be busy; then their last set points wait merged, one a
  // thermostat, half a second each.
  const auto still = burst_test::pump_while_read(
      [&] { return set_points_taken_in() - before >= static_cast<std::size_t>(count); },
      [&] { return set_points_taken_in(); });
  EXPECT_LT(still, burst_test::stopped_reading) << "the program stopped reading the client; "
                                                << set_points_taken_in() - before << " taken in";
  pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(90));
  EXPECT_EQ(not_at(wanted), std::vector<std::string>{});
  test_support::write_file(go_on, "");
  wanted[1] = "27.5";
  EXPECT_TRUE(pump_until(now_and_then([&] { return not_at(wanted).empty(); }), std::chrono::seconds(30)))
      << testing::PrintToString(not_at(wanted));
  test_support::write_file(go_on.string() + "-end", "");
  pump_until([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             std::chrono::seconds(40));
  EXPECT_EQ(running.get(), "sent\n");
  EXPECT_LE(waiting.most(), house_waiting_bound);
}

}  // namespace

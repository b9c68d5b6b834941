// Thousands of short MQTT connections from one address, each a fresh client writing a few
// kilobytes of whole-gateway steps and closing, beside a web user and an honest script: what
// waits for the gateway's radio is one command for each of its targets, whichever client sent
// it, so the others' commands reach the cube within seconds, and the steps end where running
// them in order ends. The program's default poll, a radio of half a second a command.
#include <mutex>
#include <thread>

#include "control_fixture.hpp"
#include "http_reply_text.hpp"

namespace {

using namespace broker_test;
using namespace control_test;
using clock_type = std::chrono::steady_clock;

// The value of a set line ("set <device> manual 21.5"), or -1 for another line.
double value_of(const std::string& line, const std::string& device) {
  const std::string head = "set " + device + " manual ";
  if (!line.starts_with(head)) return -1;
  return std::strtod(line.c_str() + head.size(), nullptr);
}

class ShortClients : public ControlAndWeb {};

TEST_F(ShortClients, ThousandsOfShortStepClientsKeepNeitherAWebUserNorAScriptFromTheRadio) {
  constexpr int house = 50;
  constexpr int script_thermostats = 9;  // 0A0001 ... 0A0009
  constexpr double script_set_point = 26.0;
  const std::string web_device = thermostat(house);
  ASSERT_TRUE(connect_house("127.0.200.30", house, 21.0).is_valid());
  const clock_type::time_point begin = clock_type::now();

  const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/short_clients.py";
  auto flood = std::async(std::launch::async, [&] {
    return test_support::run("timeout 60 /usr/bin/python3 '" + script + "' " + port() + " 3000 2 4096 2>&1");
  });

  // The web user: a set point for its thermostat every 2.5 s, each 2 degrees from the last,
  // from the flood's start on; the script: its nine set points half way through the flood.
  struct sent_command {
    double sent = -1;     // seconds from the start
    double at_cube = -1;  // seconds from the start until its line (a step folded in or not)
    double set_point = 0;
    std::string device;
    std::size_t from = 0;  // the radio line it is looked for from
  };
  std::mutex lock;  // guards `commands`
  std::vector<sent_command> commands;
  const auto since = [&] { return std::chrono::duration<double>(clock_type::now() - begin).count(); };
  const auto note = [&](const std::string& device, double set_point) {
    sent_command command{since(), -1, set_point, device, radio_lines().size()};
    std::lock_guard guard(lock);
    commands.push_back(command);
    return commands.size() - 1;
  };
  std::vector<std::string> web_replies;
  std::thread web_user([&] {
    for (int k = 0; k < 6; ++k) {
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(500 + 2500 * k));
      const double set_point = 6.0 + 2.0 * k;
      char value[8];
      std::snprintf(value, sizeof value, "%.1f", set_point);
      note(web_device, set_point);
      web_replies.push_back(test_support::run(
          "curl -s -i --max-time 20 'http://127.0.0.1:" + std::to_string(http_port_) +
          "/set-manual?cube=0A0B0C&device=" + web_device + "&temperature=" + value + "' 2>&1"));
    }
  });
  std::thread honest_script([&] {
    std::this_thread::sleep_until(begin + std::chrono::seconds(1));
    for (int k = 1; k <= script_thermostats; ++k) {
      note(thermostat(k), script_set_point);
      // The listener may turn it away while the flood's connections take every place: it
      // tries again, as a script that checks its publisher's status does.
      test_support::run("for try in $(seq 100); do mosquitto_pub -h 127.0.0.1 -p " + port() +
                        " -q 1 -i honest-script -t '0A0B0C/set/" + thermostat(k) +
                        "/manual' -m 26.0 >/dev/null 2>&1 && break; sleep 0.1; done; true");
    }
  });

  // A command is at its cube once a set line of its thermostat near its set point is: steps
  // received after it may have folded into it by then.
  const auto sample = [&] {
    const lines_t lines = radio_lines();
    const double now = since();
    std::lock_guard guard(lock);
    for (sent_command& command : commands) {
      if (command.at_cube >= 0) continue;
      for (std::size_t index = command.from; index < lines.size(); ++index) {
        const double value = value_of(lines[index], command.device);
        if (value >= 0 && std::abs(value - command.set_point) <= 0.75) {
          command.at_cube = now - command.sent;
          break;
        }
      }
    }
  };
  const auto sampled_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = clock_type::now() + limit;
    while (!done() && clock_type::now() < end) {
      sample();
      gtk_test_support::pump_for(std::chrono::milliseconds(200));
    }
    return done();
  };
  const auto all_at_cube = [&] {
    std::lock_guard guard(lock);
    return commands.size() == 6 + script_thermostats &&
           std::all_of(commands.begin(), commands.end(),
                       [](const sent_command& command) { return command.at_cube >= 0; });
  };
  const bool flooded = sampled_until(
      [&] { return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60));
  sampled_until(all_at_cube, std::chrono::seconds(60));
  web_user.join();
  honest_script.join();
  // Then until the broker has handed everything over and the radio has been quiet a while.
  std::size_t heard = radio_lines().size();
  auto quiet_since = clock_type::now();
  const bool settled = sampled_until(
      [&] {
        const std::size_t now = radio_lines().size();
        if (now != heard || broker_->get_kept_total() != 0 || broker_->get_parked_ended() != 0) {
          heard = now;
          quiet_since = clock_type::now();
        }
        return clock_type::now() - quiet_since > std::chrono::seconds(8);
      },
      std::chrono::seconds(120));
  const std::string flood_said = flood.get();

  ASSERT_TRUE(flooded);
  EXPECT_TRUE(flood_said.starts_with("written ")) << flood_said;
  EXPECT_TRUE(settled);
  std::lock_guard guard(lock);
  for (const sent_command& command : commands) {
    const double bound = command.device == web_device ? 10.0 : 30.0;
    EXPECT_TRUE(command.at_cube >= 0 && command.at_cube <= bound)
        << command.device << " to " << command.set_point << " sent at " << command.sent << " s: at its cube after "
        << command.at_cube << " s";
  }
  for (const std::string& reply : web_replies) {
    EXPECT_EQ(test_support::body_of(reply), "Setting " + web_device + " on 0A0B0C") << reply;
  }
  // Each connection's steps add up to nothing: the thermostats that nobody else set end where
  // they began.
  const lines_t lines = radio_lines();
  for (int k = script_thermostats + 1; k < house; ++k) {
    double last = 21.0;
    for (const std::string& line : lines) {
      if (const double value = value_of(line, thermostat(k)); value >= 0) last = value;
    }
    EXPECT_EQ(last, 21.0) << thermostat(k) << "; " << flood_said;
  }
}

}  // namespace

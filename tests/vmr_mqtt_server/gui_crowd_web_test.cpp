// A crowd of MQTT clients that write until their sockets take no more, and then reset, beside
// a web user: the web control answers in its usual time and its commands reach the cube within
// seconds, with the program's default poll and a radio that takes half a second a command.
#include <sched.h>

#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include "burst_client_run.hpp"
#include "control_fixture.hpp"
#include "http_reply_text.hpp"

namespace {

using namespace broker_test;
using namespace control_test;
using clock_type = std::chrono::steady_clock;

// What the web user saw of one command.
struct web_command {
  clock_type::time_point sent;
  double answered = -1;  // seconds until the reply, -1 without one
  std::string reply;
  double at_cube = -1;  // set-manual: seconds until its set point (or a later one) was at the cube
};

// The user's set point k (each differs from the 39 before and after it).
std::string user_set_point(std::size_t k) {
  char text[8];
  std::snprintf(text, sizeof text, "%.1f", 10.0 + static_cast<double>(k % 40) * 0.5);
  return text;
}

class CrowdWeb : public ControlAndWeb {
protected:
  void person_after_the_resets(const std::string& host, bool busy);
};

// As many MQTT TCP clients as the listener takes besides a few users, all from one address,
// each writing set points for six thermostats until its socket takes no more, kept so for
// 30 s and then reset; a web user asks for the gateways list and sets a thermostat of its
// own once a second all along, and for 40 s after the resets. Every list is answered within
// 2 s, every set point within 10 s and at the cube: what waits at the worker ahead of it is
// at most one merged command a thermostat, and what waits in all stays within the house.
TEST_F(CrowdWeb, TheWebControlAnswersBesideACrowdOfClientsAndTheirResets) {
  constexpr int house = 50;
  constexpr int crowd_thermostats = 6;
  const std::string user_device = thermostat(house);
  ASSERT_TRUE(connect_house("127.0.200.20", house, 20.0).is_valid());
  const int clients = vmr_settings_page::get_mqtt_max_connections() - 3;

  std::mutex lock;  // guards the two lists
  std::vector<web_command> gets;
  std::vector<web_command> sets;
  std::atomic<std::size_t> radio_seen{0};  // radio lines as the last sample found them
  std::vector<std::size_t> sets_from;      // the radio line each set point is looked for from
  std::atomic<bool> using_it{true};
  const std::string base =
      "curl -s -i --max-time 20 'http://127.0.0.1:" + std::to_string(http_port_) + "/";
  const auto user = [&](bool setting) {
    auto next = clock_type::now();
    for (std::size_t k = 0; using_it.load(); ++k) {
      std::this_thread::sleep_until(next);
      next += std::chrono::seconds(1);
      web_command command;
      command.sent = clock_type::now();
      std::size_t index = 0;
      if (setting) {
        std::lock_guard guard(lock);
        sets_from.push_back(radio_seen.load());
        sets.push_back(command);
        index = sets.size() - 1;
      }
      const std::string target = setting ? "set-manual?cube=0A0B0C&device=" + user_device +
                                               "&temperature=" + user_set_point(k)
                                         : "get-cubes-list";
      command.reply = test_support::run(base + target + "' 2>&1 || true");
      const double took = std::chrono::duration<double>(clock_type::now() - command.sent).count();
      std::lock_guard guard(lock);
      web_command& kept = setting ? sets[index] : gets.emplace_back(command);
      kept.reply = command.reply;
      if (command.reply.starts_with("HTTP/1.1 200")) kept.answered = took;
    }
  };
  // Each sample notes the set points that have reached the cube: the user's k-th, or one it
  // sent after it (a merge carries the earlier one with it).
  const auto sample = [&] {
    const lines_t lines = radio_lines();
    radio_seen.store(lines.size());
    const auto now = clock_type::now();
    std::lock_guard guard(lock);
    for (std::size_t k = 0; k < sets.size(); ++k) {
      if (sets[k].at_cube >= 0) continue;
      for (std::size_t later = k; later < sets.size() && sets[k].at_cube < 0; ++later) {
        const std::string line = "set " + user_device + " manual " + user_set_point(later);
        if (std::find(
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(sets_from[k], lines.size())),
                lines.end(), line) != lines.end()) {
          sets[k].at_cube = std::chrono::duration<double>(now - sets[k].sent).count();
        }
      }
    }
  };
  std::thread getting([&] { user(false); });
  std::thread setting([&] { user(true); });
  const auto stop_user = [&] {
    using_it.store(false);
    getting.join();
    setting.join();
  };

  const burst_test::waiting_sampler waiting;
  const auto output = trace_.dir().path() / "crowd.txt";
  auto crowd = std::async(std::launch::async, [&] {
    return test_support::run("timeout 120 /usr/bin/python3 '" + burst_test::script() + "' crowd " + port() +
                             " 10000 " + std::to_string(crowd_thermostats) + " " +
                             std::to_string(clients) + " 30 > '" + output.string() +
                             "' 2>&1; cat '" + output.string() + "'");
  });
  const auto crowd_over = [&] {
    return crowd.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  const auto sampled_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = clock_type::now() + limit;
    while (!done() && clock_type::now() < end) {
      sample();
      gtk_test_support::pump_for(std::chrono::milliseconds(250));
    }
    return done();
  };
  const bool full = sampled_until(
      [&] {
        return crowd_over() || test_support::read_file(output).find("full") != std::string::npos;
      },
      std::chrono::seconds(60));
  const std::int32_t connected = listener_->get_clients_count();
  const bool reset = sampled_until(crowd_over, std::chrono::seconds(60));
  sampled_until([] { return false; }, std::chrono::seconds(40));
  stop_user();
  // The last set points have their 10 s too.
  sampled_until(
      [&] {
        std::lock_guard guard(lock);
        return std::all_of(sets.begin(), sets.end(),
                           [](const web_command& command) { return command.at_cube >= 0; });
      },
      std::chrono::seconds(10));
  const std::string crowd_said = crowd.get();

  ASSERT_TRUE(full) << crowd_said;
  EXPECT_TRUE(reset) << crowd_said;
  EXPECT_EQ(crowd_said, "full\ndone\n");
  EXPECT_GE(connected, clients);
  EXPECT_GT(taken_in(trace_.with("accept Enqueue set mode ")), 100u * clients) << "set points taken in";
  EXPECT_LE(waiting.most(), house_waiting_bound);
  const auto late = [](const std::vector<web_command>& commands, double bound,
                       double web_command::*took) {
    std::vector<std::string> result;
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const double seconds = commands[k].*took;
      if (seconds < 0 || seconds > bound) {
        result.push_back("#" + std::to_string(k) + ": " +
                         (seconds < 0 ? std::string("never") : std::to_string(seconds)));
      }
    }
    return result;
  };
  EXPECT_GE(gets.size(), 70u);
  EXPECT_EQ(late(gets, 2.0, &web_command::answered), std::vector<std::string>{})
      << "lists of " << gets.size();
  EXPECT_EQ(late(sets, 10.0, &web_command::answered), std::vector<std::string>{})
      << "set points of " << sets.size();
  EXPECT_EQ(late(sets, 10.0, &web_command::at_cube), std::vector<std::string>{})
      << "set points at the cube";
  for (const web_command& command : gets)
    EXPECT_EQ(test_support::body_of(command.reply), "0A0B0C") << command.reply;
  for (const web_command& command : sets) {
    EXPECT_EQ(test_support::body_of(command.reply), "Setting " + user_device + " on 0A0B0C")
        << command.reply;
  }
}

// Keeps every core this process may use busy with three CPU hogs each (stress-ng) until it
// goes, or for `limit` at most: a machine as loaded as a shared build host.
class busy_machine {
public:
  explicit busy_machine(std::chrono::seconds limit) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    std::string args[] = {"stress-ng", "--quiet", "--cpu", std::to_string(3 * count), "--timeout",
                          std::to_string(limit.count()) + "s"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "stress-ng", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~busy_machine() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);  // stress-ng ends its hogs with itself
    waitpid(pid_, nullptr, 0);
  }
  busy_machine(const busy_machine&) = delete;
  busy_machine& operator=(const busy_machine&) = delete;
  // Whether it still runs (it has not met its limit or failed to start).
  [[nodiscard]] bool running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
    return pid_ > 0;
  }

private:
  pid_t pid_ = -1;
};

// As many MQTT TCP clients as the listener takes besides a few users, all from one address,
// each writing set points for six thermostats until its socket takes no more, kept so for
// 10 s and then reset; each command they sent joined the worker's queue as it was read,
// merged there with the others for its thermostat. Right after the resets a person sets a
// thermostat through the window's request path (no outside client) and a web user another,
// on a quiet machine or one whose every core is kept busy meanwhile: each is at its cube
// within a few radio commands' time (the person's within 5 s), since what waits ahead of
// them is a merged command a thermostat of the crowd's and the person's commands take turns
// with theirs.
void CrowdWeb::person_after_the_resets(const std::string& host, bool busy) {
  constexpr int house = 50;
  ASSERT_TRUE(connect_house(host, house, 20.0).is_valid());
  const int clients = vmr_settings_page::get_mqtt_max_connections() - 3;
  const burst_test::waiting_sampler waiting;
  const auto output = trace_.dir().path() / "crowd.txt";
  auto crowd = std::async(std::launch::async, [&] {
    return test_support::run("timeout 120 /usr/bin/python3 '" + burst_test::script() + "' crowd " + port() +
                             " 10000 6 " + std::to_string(clients) + " 10 > '" + output.string() + "' 2>&1; cat '" +
                             output.string() + "'");
  });
  const auto crowd_over = [&] { return crowd.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  ASSERT_TRUE(pump_until([&] { return crowd_over() || test_support::read_file(output).find("full") != std::string::npos; },
                         std::chrono::seconds(60)));
  const std::int32_t connected = listener_->get_clients_count();
  ASSERT_TRUE(pump_until(crowd_over, std::chrono::seconds(60)));
  const std::string crowd_said = crowd.get();
  ASSERT_EQ(crowd_said, "full\ndone\n");
  EXPECT_GE(connected, clients);
  // What the ended clients left still waits, merged, for the worker: the state this case is
  // about.
  EXPECT_GT(requests_waiting(), 0u) << "nothing the ended clients sent was left waiting";
  // What the crowd sent was read and queued: thousands of set points, each client's many.
  EXPECT_GT(taken_in(trace_.with("accept Enqueue set mode ")), 100u * clients) << "set points taken in";

  std::optional<busy_machine> load;
  if (busy) load.emplace(std::chrono::seconds(60));
  const std::size_t from = radio_lines().size();
  const auto sent = clock_type::now();
  const std::string person_device = thermostat(house - 1);
  const std::string web_device = thermostat(house);
  vmr_io::set_mode::set_thermostat_mode(cube_rf, rf_address(std::stoul(person_device, nullptr, 16)),
                                        elv::operating_mode::manual, elv::centigrade(27.5), std::chrono::system_clock::now(),
                                        vmr_io::set_mode::temperature_mode::absolute, true, nullptr);
  auto web = std::async(std::launch::async, [&] {
    return test_support::run("curl -s -i --max-time 20 'http://127.0.0.1:" + std::to_string(http_port_) +
                             "/set-manual?cube=0A0B0C&device=" + web_device + "&temperature=28.5' 2>&1");
  });
  double person_at = -1;
  double web_at = -1;
  pump_until(
      [&] {
        const lines_t lines = radio_lines();
        const double now = std::chrono::duration<double>(clock_type::now() - sent).count();
        for (std::size_t index = from; index < lines.size(); ++index) {
          if (person_at < 0 && lines[index] == "set " + person_device + " manual 27.5") person_at = now;
          if (web_at < 0 && lines[index] == "set " + web_device + " manual 28.5") web_at = now;
        }
        return person_at >= 0 && web_at >= 0;
      },
      std::chrono::seconds(40));
  const std::string web_said = web.get();
  if (busy) {
    EXPECT_TRUE(load->running()) << "the machine was not kept busy all along";
  }
  load.reset();
  EXPECT_LE(waiting.most(), house_waiting_bound);
  EXPECT_TRUE(person_at >= 0 && person_at <= 5.0) << "the person's set point at its cube after " << person_at << " s";
  // The web user's comes in its turn after the person's and one of the ended clients': on a
  // busy machine the sanitized build's radio commands and polls take over a second each.
  EXPECT_TRUE(web_at >= 0 && web_at <= 10.0) << "the web user's set point at its cube after " << web_at << " s";
  EXPECT_EQ(test_support::body_of(web_said), "Setting " + web_device + " on 0A0B0C") << web_said;
}

TEST_F(CrowdWeb, APersonsFirstSetPointAfterTheCrowdResetsIsAtItsCubeWithinSeconds) {
  person_after_the_resets("127.0.200.21", false);
}

TEST_F(CrowdWeb, APersonsFirstSetPointAfterTheCrowdResetsIsAtItsCubeWithinSecondsOnABusyMachine) {
  person_after_the_resets("127.0.200.22", true);
}

}  // namespace

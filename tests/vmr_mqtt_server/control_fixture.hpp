// The control tests' fixtures: the program's broker beside the real worker and a simulated
// gateway whose radio lines the tests read back as the messages they carry, and the web
// control's HTTP server beside them.
#pragma once

#include "vmr_io/worker.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "broker_fixture.hpp"
#include "program_listener.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace control_test {

using namespace broker_test;
using lines_t = std::vector<std::string>;

inline constexpr rf_address cube_rf{0x0A0B0C};

// A recorded "s:" line as the radio message it carries: a set-temperature message as
// "set <device> <mode> <temperature>", any other as its command octet and device.
inline std::string radio(const std::string& line) {
  const std::vector<std::uint8_t> octets = base64(std::string_view(line).substr(2));
  if (octets.size() < 9) return "short " + line;
  char device[8];
  std::snprintf(device, sizeof device, "%02X%02X%02X", octets[6], octets[7], octets[8]);
  if (octets[2] == 0x40 && octets.size() >= 11) {
    static constexpr const char* modes[] = {"automatic", "manual", "vacation", "boost"};
    const int tenths = (octets[10] & 0x3F) * 5;
    return std::string("set ") + device + " " + modes[octets[10] >> 6] + " " +
           std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  }
  if (octets[2] == 0x11 && octets.size() >= 12) {  // the temperatures: comfort, then eco
    const int tenths = octets[11] * 5;
    return std::string("temperatures ") + device + " eco " + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10);
  }
  if (octets[2] == 0x10 && octets.size() >= 11) {  // one half of a day's program
    char day[4];
    std::snprintf(day, sizeof day, "%02X", octets[10]);
    return std::string("program ") + device + " " + day;
  }
  char command[4];
  std::snprintf(command, sizeof command, "%02X", octets[2]);
  return std::string("radio ") + command + " " + device;
}

// How many commands the worker took in by the lines given: one a line, and the commands a
// line for merged commands counts as written with it.
inline std::size_t taken_in(const lines_t& lines) {
  std::size_t count = 0;
  for (const std::string& line : lines) {
    ++count;
    const std::size_t at = line.find("; and ");
    if (at != std::string::npos) count += std::strtoul(line.c_str() + at + 6, nullptr, 10);
  }
  return count;
}

// The requests that wait in the worker's queue, merged there as they were read. Bounded by
// the house: a command per thermostat and kind, a whole gateway's, the program's own.
inline std::size_t requests_waiting() {
  vmr_io::worker::task* worker = vmr_io::worker::instance();
  return worker == nullptr ? 0 : worker->queue.size();
}
// A house of 50 thermostats: a mode and a store waiting for each, a whole gateway's walk, and
// the copies of set points that joined it.
inline constexpr std::size_t house_waiting_bound = 3 * 50 + 4;

class Control : public broker_fixture {
protected:
  vmr_io::cube_client_handle connect(const std::string& host) {
    cube_ = simulated_cube(trace_.dir(), host, two_rooms);
    return join_cube(host, cube_rf);
  }
  // A cube of `count` radiator thermostats (house_scenario) at `set`, whose radio answers
  // every command after half a second, as a real gateway's takes.
  vmr_io::cube_client_handle connect_house(const std::string& host, int count, double set, double delay = 0.5) {
    cube_ = simulated_cube(trace_.dir(), host, house_scenario(count, set, delay));
    return join_cube(host, cube_rf);
  }
  static std::string thermostat(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "0A00%02d", number);
    return text;
  }
  // Publishes as the MQTT client `id` (QoS 1: the broker has the message on return); the
  // runs of one identifier are one client, whose commands keep their order.
  void publish_as(const std::string& id, const std::string& topic, const std::string& payload) {
    shell("mosquitto_pub -h 127.0.0.1 -p " + port() + " -q 1 -i '" + id + "' -t '" + topic + "' " +
          (payload.empty() ? std::string("-n") : "-m '" + payload + "'"));
  }
  // The set lines of `device` (or that begin with `device` and more) that the cube received
  // from line `start` on.
  lines_t set_lines(const std::string& device, std::size_t start) const {
    const lines_t lines = radio_lines();
    lines_t result;
    for (std::size_t index = start; index < lines.size(); ++index) {
      if (lines[index].starts_with("set " + device)) result.push_back(lines[index]);
    }
    return result;
  }
  // The radio messages recorded so far.
  lines_t radio_lines() const {
    lines_t result;
    for (const std::string& line : cube_->commands()) {
      if (line.starts_with("s:")) result.push_back(radio(line));
    }
    return result;
  }
  // Each room of `per_room` (thermostats 1 .. in turn) whose last set line at the cube is not
  // the one `wanted` gives its highest-numbered thermostat, as "<line> (wanted)": the gateway
  // gives each line to the whole room, and the line names the thermostat of the latest command
  // for the room (the cases set a room's thermostats in turn).
  std::vector<std::string> rooms_not_at(const std::map<int, std::string>& wanted, int per_room) const {
    const lines_t lines = radio_lines();
    std::vector<std::string> result;
    const int highest = wanted.empty() ? 0 : wanted.rbegin()->first;
    for (int first = 1; first <= highest; first += per_room) {
      int latest = 0;
      for (const auto& [number, temperature] : wanted) {
        if (number >= first && number < first + per_room) latest = number;
      }
      if (latest == 0) continue;
      const auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
        for (int number = first; number < first + per_room; ++number) {
          if (line.starts_with("set " + thermostat(number) + " ")) return true;
        }
        return false;
      });
      const std::string line = "set " + thermostat(latest) + " manual " + wanted.at(latest);
      if (last == lines.rend() || *last != line) {
        result.push_back((last == lines.rend() ? "room of " + thermostat(first) + " none" : *last) + " (" + line + ")");
      }
    }
    return result;
  }
  // Each thermostat's last set line at the cube that is not `wanted`'s, as "<line> (wanted)".
  std::vector<std::string> not_at(const std::map<int, std::string>& wanted) const {
    const lines_t lines = radio_lines();
    std::vector<std::string> result;
    for (const auto& [number, temperature] : wanted) {
      const std::string prefix = "set " + thermostat(number) + " ";
      const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                     [&](const std::string& line) { return line.starts_with(prefix); });
      const std::string line = prefix + "manual " + temperature;
      if (last == lines.rend() || *last != line) {
        result.push_back((last == lines.rend() ? prefix + "none" : *last) + " (" + temperature + ")");
      }
    }
    return result;
  }
  std::unique_ptr<test_support::cube_simulator_process> cube_;
};


// The web control's HTTP server beside the broker: commands from both reach one worker.
class ControlAndWeb : public Control {
protected:
  void SetUp() override {
    Control::SetUp();
    serve_web_control();
  }
  // curl in the background while the main loop runs.
  std::string curl(const std::string& arguments, const std::string& target) {
    auto reply = std::async(std::launch::async, [&] {
      return test_support::run("curl -s -i --max-time 60 " + arguments + " 'http://127.0.0.1:" +
                               std::to_string(http_port_) + "/" + target + "' 2>&1");
    });
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(70));
    return reply.get();
  }
  // The program's own MQTT listener in front of the fixture's broker, on a free loopback port
  // (mqtt_port_), its connections the program's and room made among them as the program makes
  // it; with `websockets`, MQTT over WebSocket through the HTTP listener too. Until
  // stop_listening_as_the_program().
  void listen_as_the_program(bool websockets) {
    namespace page = vmr_settings_page;
    if (websockets) page::http_factory.set_options({true, "", "GET", "", "60", ""});
    page::set_broker_connection_maker([this](sockets::server::connections_server& listener,
                                             sockets::server::buffer_length in, sockets::server::buffer_length out,
                                             std::int32_t subscriptions) -> sockets::server::connection* {
      return new vmr_io::vmr_mqtt_client(*broker_, &listener, in, out, subscriptions);
    });
    page::set_broker_room_maker(
        [this](sockets::server::connections_server& listener) { return broker_->drop_longest_unconnected(listener); });
    mqtt_port_ = test_support::listener_on_free_port([this](std::uint16_t candidate) {
      page::mqtt_parameters.set("", candidate);
      mqtt_ = std::make_unique<page::bound_listener>(page::mqtt_factory, page::mqtt_parameters, "MQTT");
    });
  }
  void stop_listening_as_the_program() {
    mqtt_.reset();
    vmr_settings_page::set_broker_connection_maker(nullptr);
    vmr_settings_page::set_broker_room_maker(nullptr);
  }
  std::unique_ptr<vmr_settings_page::bound_listener> mqtt_;
  std::uint16_t mqtt_port_ = 0;

  // Lets MQTT over WebSocket through the HTTP listener, to the fixture's broker; until
  // set_broker_connection_maker(nullptr).
  void bridge_websockets_to_the_broker() {
    namespace page = vmr_settings_page;
    page::http_factory.set_options({true, "", "GET", "", "60", ""});
    page::set_broker_connection_maker([this](sockets::server::connections_server& listener,
                                             sockets::server::buffer_length in, sockets::server::buffer_length out,
                                             std::int32_t subscriptions) -> sockets::server::connection* {
      return new sockets::mqtt::server::mqtt_connection(*broker_, &listener, in, out, subscriptions);
    });
  }
};

}  // namespace control_test

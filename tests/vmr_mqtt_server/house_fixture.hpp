// The program's broker and web control beside the real worker, which talks to simulated
// gateways of radiator thermostats whose radio takes its time for every command; and the
// radio lines the simulated gateways record, read back as the mode commands they carry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "broker_fixture.hpp"
#include "http_reply_text.hpp"

namespace broker_test {

using lines_t = std::vector<std::string>;

inline std::string degrees(int halves) {
  const int tenths = halves * 5;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// A recorded "s:" line as "set <device> <mode> <temperature>" for a mode command, as
// "temperatures <device> eco <temperature>" for stored temperatures, else empty.
inline std::string radio(const std::string& line) {
  const std::vector<std::uint8_t> octets = base64(std::string_view(line).substr(2));
  if (octets.size() < 11) return {};
  char device[8];
  std::snprintf(device, sizeof device, "%02X%02X%02X", octets[6], octets[7], octets[8]);
  if (octets[2] == 0x40) {
    static constexpr const char* modes[] = {"automatic", "manual", "vacation", "boost"};
    return std::string("set ") + device + " " + modes[octets[10] >> 6] + " " + degrees(octets[10] & 0x3F);
  }
  if (octets[2] == 0x11 && octets.size() >= 12) return std::string("temperatures ") + device + " eco " + degrees(octets[11]);
  return {};
}

// The thermostat `number` of gateway `gateway`: 0A0001 ... of the first, 0B0001 ... of the
// second, and so on.
inline std::string thermostat(int number, int gateway = 0) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X00%02d", 0x0A + gateway, number);
  return text;
}

// The gateway `gateway`'s address: 0A0B0C, 0B0B0C ...
inline std::string gateway_address(int gateway) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X0B0C", 0x0A + gateway);
  return text;
}

// Gateways of radiator thermostats (0A0001 ...), `per_room` a room, each in manual mode at
// 21.0 with the stored eco temperature 17.0, whose radio answers every command after the
// house's delay; and the web control's HTTP server beside the broker.
class house_fixture : public broker_fixture {
protected:
  void SetUp() override {
    broker_fixture::SetUp();
    serve_web_control();
  }
  // Connects the next gateway, at `host`, with `count` thermostats and a radio of `radio`
  // seconds a command.
  void connect_house(const std::string& host, int count, double radio = 1.5, int per_room = 1) {
    const int gateway = static_cast<int>(cubes_.size());
    const std::string address = gateway_address(gateway);
    cubes_.push_back(simulated_cube(trace_.dir(), host, house_scenario(count, 21.0, radio, address, 0, per_room)));
    if (gateway == 0) cube_ = cubes_.front().get();
    ASSERT_TRUE(join_cube(host, rf_address(std::stoul(address, nullptr, 16))).is_valid());
  }
  // Publishes as the MQTT client `id`, QoS 1: the broker has the message on return.
  void publish_as(const std::string& id, const std::string& topic, const std::string& payload) {
    shell("mosquitto_pub -h 127.0.0.1 -p " + port() + " -q 1 -i '" + id + "' -t '" + topic + "' " +
          (payload.empty() ? std::string("-n") : "-m '" + payload + "'"));
  }
  // A web control command's reply status line and body.
  std::string web(const std::string& target) {
    auto reply = std::async(std::launch::async, [&] {
      return test_support::run("curl -s -i --max-time 60 'http://127.0.0.1:" + std::to_string(http_port_) + "/" +
                               target + "' 2>&1");
    });
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(70));
    const std::string text = reply.get();
    return text.substr(0, text.find('\r')) + " " + test_support::body_of(text);
  }
  // The mode and stored-temperature lines of `device` from radio line `start` on, at the
  // gateway `gateway`.
  lines_t lines_of(const std::string& device, std::size_t start, int gateway = 0) const {
    lines_t result;
    const lines_t lines = radio_lines(gateway);
    for (std::size_t index = start; index < lines.size(); ++index) {
      if (lines[index].find(" " + device + " ") != std::string::npos) result.push_back(lines[index]);
    }
    return result;
  }
  // Whether a set line for `device` within `within` degrees of `degrees` reached the gateway
  // `gateway` from radio line `from` on. A room's commands fold into one change as they wait,
  // so the line that carries a set point may carry the steps read after it as well.
  bool set_near(const std::string& device, double degrees, double within, std::size_t from, int gateway = 0) const {
    const lines_t lines = radio_lines(gateway);
    const std::string prefix = "set " + device + " manual ";
    for (std::size_t index = std::min(from, lines.size()); index < lines.size(); ++index) {
      if (!lines[index].starts_with(prefix)) continue;
      if (std::abs(std::strtod(lines[index].c_str() + prefix.size(), nullptr) - degrees) <= within + 1e-9) return true;
    }
    return false;
  }
  lines_t radio_lines(int gateway = 0) const {
    lines_t result;
    for (const std::string& line : cubes_[static_cast<std::size_t>(gateway)]->commands()) {
      if (line.starts_with("s:")) result.push_back(radio(line));
    }
    return result;
  }
  std::vector<std::unique_ptr<test_support::cube_simulator_process>> cubes_;
  test_support::cube_simulator_process* cube_ = nullptr;  // the first gateway's
};

}  // namespace broker_test

// The program's broker served on a loopback port of the test's own, through the factory of
// the broker's connections, while the real worker talks to simulated cubes; with a simulated
// cube whose radio lines the tests read, and the web control's HTTP server beside the broker.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io_fixture.hpp"
#include "program_listener.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace broker_test {

using namespace io_test;
namespace net = sockets::server;

// The octets of a base64 text, as the simulated cube records the radio messages it is sent;
// written apart from the program's codec, so that the two check each other.
inline std::vector<std::uint8_t> base64(std::string_view text) {
  std::vector<std::uint8_t> result;
  unsigned bits = 0;
  int count = 0;
  for (const char character : text) {
    int value = -1;
    if (character >= 'A' && character <= 'Z') value = character - 'A';
    if (character >= 'a' && character <= 'z') value = character - 'a' + 26;
    if (character >= '0' && character <= '9') value = character - '0' + 52;
    if (character == '+') value = 62;
    if (character == '/') value = 63;
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      result.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return result;
}

// Listens on 127.0.0.1 at a port the system picks (the 1 only says that it listens).
class loopback_listener : public net::connections_server {
public:
  explicit loopback_listener(net::connections_factory& factory)
      : net::connections_server(factory, 1, false) {
    initialize();
  }
  ~loopback_listener() override { finalize(); }
  net::socket_type create_socket(const net::socket_address&) override {
    net::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    loopback.port = 0;
    const auto socket = net::connections_server::create_socket(loopback);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    port.store(ntohs(bound.sin_port));
    return socket;
  }
  std::atomic<net::port_type> port{0};
};

class broker_fixture : public worker_fixture {
protected:
  void SetUp() override {
    set_up([] {
      vmr_mqtt_server::state::create();
      vmr_io::start();
    });
    broker_ = vmr_mqtt_server::state::state;
    factory_ = std::make_unique<vmr_io::vmr_mqtt_factory>(*broker_, 65536, 65536, 64);
    listener_ = std::make_unique<loopback_listener>(*factory_);
    ASSERT_TRUE(pump_until([&] { return listener_->port.load() != 0; }));
    // Device state goes out while a listener runs.
    vmr_io::mqtt_listener = listener_.get();
  }
  void TearDown() override {
    vmr_io::mqtt_listener = nullptr;
    listener_.reset();
    factory_.reset();
    worker_fixture::TearDown();
    vmr_mqtt_server::state::finalize();
  }

  [[nodiscard]] std::string port() const { return std::to_string(listener_->port.load()); }

  // Adds the cube `box` at `host` (its simulator already started) and waits until the worker has
  // its greeting.
  vmr_io::cube_client_handle join_cube(const std::string& host, rf_address box) {
    vmr_io::add_manually(host);
    vmr_io::cube_client_handle client = wait_for_cube(box);
    EXPECT_TRUE(client.is_valid());
    if (client.is_valid()) {
      EXPECT_TRUE(wait_for_greeting(client));
    }
    return client;
  }

  // Runs a shell command off the GTK thread (the gateway callbacks wait for it) and returns
  // its output.
  std::string shell(const std::string& command) {
    std::string output;
    off_gtk_thread([&] { output = test_support::run(command); });
    return output;
  }

  // Publishes with mosquitto_pub (QoS 1, so that the broker has the message when it returns).
  void publish(const std::string& topic, const std::string& payload, bool retain = false) {
    shell("mosquitto_pub -h 127.0.0.1 -p " + port() + " -q 1 " + (retain ? "-r " : "") + "-t '" +
          topic + "' " + (payload.empty() ? std::string("-n") : "-m '" + payload + "'"));
  }

  vmr_mqtt_server::state::vmr_server_state* broker_ = nullptr;
  std::unique_ptr<vmr_io::vmr_mqtt_factory> factory_;
  std::unique_ptr<loopback_listener> listener_;
};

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

class Control : public broker_fixture {
protected:
  vmr_io::cube_client_handle connect(const std::string& host) {
    cube_ = simulated_cube(trace_.dir(), host, two_rooms);
    return join_cube(host, cube_rf);
  }
  // A cube of `count` radiator thermostats (0A0001, 0A0002 ... written as decimal digits:
  // 0A0010 follows 0A0009), one a room, each in manual mode at `set`, whose radio answers
  // every command after half a second, as a real gateway's takes.
  vmr_io::cube_client_handle connect_house(const std::string& host, int count, double set, double delay = 0.5) {
    std::string devices;
    std::string rooms;
    for (int number = 1; number <= count; ++number) {
      const std::string address = thermostat(number);
      const std::string room = std::to_string(number);
      if (number > 1) {
        devices += ",";
        rooms += ",";
      }
      rooms += R"({"id": )" + room + R"(, "name": "Room )" + room + R"(", "master": ")" + address + R"("})";
      devices += R"({"type": "radiator_thermostat", "address": ")" + address + R"(", "serial": "KEQ00000)" +
                 (number < 10 ? "0" : "") + room + R"(", "name": "Heater )" + room + R"(", "room": )" + room +
                 R"(, "status": {"mode": "manual", "set": )" + std::to_string(set) +
                 R"(, "temperature": 19.5, "valve": 40}})";
    }
    const std::string scenario = R"({"cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
      "clock": "2024-03-15 12:00"}, "rooms": [)" + rooms + R"(], "devices": [)" + devices +
                                 R"(], "rules": [{"prefix": "s:", "delay": )" + std::to_string(delay) + "}]}";
    cube_ = simulated_cube(trace_.dir(), host, scenario);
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
  std::unique_ptr<test_support::cube_simulator_process> cube_;
};

// The web control's HTTP server beside the broker: commands from both reach one worker.
class ControlAndWeb : public Control {
protected:
  void SetUp() override {
    Control::SetUp();
    namespace page = vmr_settings_page;
    page::http_factory.set_options({false, "", "GET", "", "60", ""});
    http_port_ = test_support::listener_on_free_port([this](std::uint16_t candidate) {
      page::http_parameters.set("", candidate);
      http_ = std::make_unique<page::bound_listener>(page::http_factory, page::http_parameters, "HTTP");
    });
  }
  void TearDown() override {
    http_.reset();
    Control::TearDown();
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
  std::uint16_t http_port_ = 0;
  std::unique_ptr<vmr_settings_page::bound_listener> http_;
};

}  // namespace broker_test

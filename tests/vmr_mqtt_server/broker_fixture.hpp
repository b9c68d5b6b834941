// The program's broker served on a loopback port of the test's own, through the factory of
// the broker's connections, while the real worker talks to simulated cubes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io_fixture.hpp"
#include "program_listener.hpp"
#include "vmr_settings_page/listeners.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_mqtt_server/state.hpp"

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

// The scenario of a simulated cube with the RF address `cube` and `count` radiator
// thermostats (for 0A0B0C: 0A0001, 0A0002 ... written as decimal digits, 0A0010 following
// 0A0009; for 0B0B0C: 0B0001 ...), `per_room` a room, each in manual mode at `set` with the
// stored eco temperature 17.0; its radio takes `radio` seconds for every command and, when
// `list` is not 0, it takes that long for a device list.
inline std::string house_scenario(int count, double set, double radio, const std::string& cube = "0A0B0C",
                                  double list = 0, int per_room = 1) {
  std::string devices;
  std::string rooms;
  for (int number = 1; number <= count; ++number) {
    char address[8];
    std::snprintf(address, sizeof address, "%s00%02d", cube.substr(0, 2).c_str(), number);
    const std::string room = std::to_string((number - 1) / per_room + 1);
    if (number > 1) devices += ",";
    if ((number - 1) % per_room == 0) {
      if (number > 1) rooms += ",";
      rooms += R"({"id": )" + room + R"(, "name": "Room )" + room + R"(", "master": ")" + address + R"("})";
    }
    devices += R"({"type": "radiator_thermostat", "address": ")" + std::string(address) + R"(", "serial": "KEQ)" +
               address + R"(0", "name": "Heater )" + std::to_string(number) + R"(", "room": )" + room +
               R"(, "config": {"eco": 17.0}, "status": {"mode": "manual", "set": )" + std::to_string(set) +
               R"(, "temperature": 19.5, "valve": 40}})";
  }
  return R"({"cube": {"serial": "KEQ)" + cube + R"(0", "address": ")" + cube +
         R"(", "firmware": "0113", "clock": "2024-03-15 12:00"}, "rooms": [)" + rooms + R"(], "devices": [)" + devices +
         R"(], "rules": [{"prefix": "s:", "delay": )" + std::to_string(radio) + "}" +
         (list > 0 ? R"(, {"prefix": "l:", "delay": )" + std::to_string(list) + "}" : std::string()) + "]}";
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
    http_.reset();
    vmr_io::mqtt_listener = nullptr;
    listener_.reset();
    factory_.reset();
    worker_fixture::TearDown();
    vmr_mqtt_server::state::finalize();
  }

  [[nodiscard]] std::string port() const { return std::to_string(listener_->port.load()); }

  // Serves the web control beside the broker, at a free loopback port (`http_port_`).
  void serve_web_control() {
    namespace page = vmr_settings_page;
    page::http_factory.set_options({false, "", "GET", "", "60", ""});
    http_port_ = test_support::listener_on_free_port([this](std::uint16_t candidate) {
      page::http_parameters.set("", candidate);
      http_ = std::make_unique<page::bound_listener>(page::http_factory, page::http_parameters, "HTTP");
    });
  }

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
  std::uint16_t http_port_ = 0;
  std::unique_ptr<vmr_settings_page::bound_listener> http_;
};

}  // namespace broker_test

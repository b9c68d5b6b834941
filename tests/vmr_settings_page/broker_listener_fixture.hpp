// The program's listeners in a test, in front of a broker of the test's own: the makers that
// connect them to it, a listener on a free loopback port, and clients run while the main loop
// runs (which carries the listeners' trace lines).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "gtk_test_support.hpp"
#include "program_listener.hpp"
#include "sockets/mqtt/server.hpp"
#include "test_helpers.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace settings_page_test {

class broker_listener_fixture : public ::testing::Test {
protected:
  void SetUp() override {
    vmr_settings_page::set_broker_connection_maker(
        [this](sockets::server::connections_server& listener, sockets::server::buffer_length in,
               sockets::server::buffer_length out, std::int32_t subscriptions) {
          return new sockets::mqtt::server::mqtt_connection(server, &listener, in, out, subscriptions);
        });
    vmr_settings_page::set_broker_room_maker([this](sockets::server::connections_server& listener) {
      return server.drop_longest_unconnected(listener);
    });
    vmr_settings_page::set_mqtt_limits(100, 20);
  }
  void TearDown() override {
    vmr_settings_page::set_broker_connection_maker(nullptr);
    vmr_settings_page::set_broker_room_maker(nullptr);
    vmr_settings_page::set_mqtt_limits(100, 20);
  }
  // A listener of the program with factory on 127.0.0.1 and a free port, which goes to port.
  static std::unique_ptr<vmr_settings_page::bound_listener> listen(
      sockets::server::connections_factory& factory, vmr_settings_page::listen_parameters& parameters,
      const char* name, std::uint16_t& port) {
    std::unique_ptr<vmr_settings_page::bound_listener> listener;
    port = test_support::listener_on_free_port([&](std::uint16_t candidate) {
      parameters.set("", candidate);
      listener = std::make_unique<vmr_settings_page::bound_listener>(factory, parameters, name);
    });
    return listener;
  }
  // The output of a client command (bounded by its own timeout) run while the main loop
  // runs: the listeners' trace lines pass through it, and a busy client makes many.
  static std::string run_client(const std::string& command) {
    std::string output;
    std::atomic<bool> done{false};
    std::jthread runner([&] {
      output = test_support::run(command + " 2>&1; echo exit $?");
      done.store(true);
    });
    gtk_test_support::pump_until([&] { return done.load(); }, std::chrono::minutes(5));
    return output;
  }

  sockets::mqtt::server::mqtt_server server;
  test_support::temp_dir dir;
};

}  // namespace settings_page_test

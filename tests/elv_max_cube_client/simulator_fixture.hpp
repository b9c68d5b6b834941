// The fixture of the client tests against the cube simulator: a running socket server, the
// one client it connects, dropped after the server has ended, and a folder for the
// simulator's scenario and record files.
#pragma once

#include <gtest/gtest.h>

#include "client_probe.hpp"
#include "cube_simulator_process.hpp"
#include "test_helpers.hpp"

namespace test_support {

class simulator_fixture : public ::testing::Test {
protected:
  void TearDown() override {
    server_.finalize();
    client_ = {};
  }

  // Takes `client` (just made with new) into the fixture's keeping and makes one connection
  // attempt to `cube`.
  template <class Probe>
  Probe& connect_to(cube_simulator_process& cube, Probe* client) {
    client_ = object::handle::ref<sockets::server::connection>(client);
    server_.connect(*client, "127.0.0.1", static_cast<sockets::server::port_type>(cube.port()), 1);
    return *client;
  }

  temp_dir dir_;
  recording_factory factory_;
  sockets::server::connections_server server_{factory_, 0};
  object::handle::handle<sockets::server::connection> client_;
};

}  // namespace test_support

// The fixture of the client tests that run without a network: probes attached to a socket
// server whose worker never runs, so that what a client writes stays in its output buffer
// until the test drains it, and the server's traces are recorded.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "client_probe.hpp"

namespace test_support {

class client_fixture : public ::testing::Test {
protected:
  void TearDown() override { clients_.clear(); }

  // Takes `client` (just made with new) into the fixture's keeping and connects it, which
  // registers its line items.
  template <class Probe>
  Probe& attach(Probe* client) {
    clients_.push_back(object::handle::ref<sockets::server::connection>(client));
    client->set_client_data({}, &server_);
    client->connected();
    return *client;
  }

  recording_factory factory_;
  sockets::server::connections_server server_{factory_, 0, false};
  std::vector<object::handle::handle<sockets::server::connection>> clients_;
};

}  // namespace test_support

// One of the program's own listeners (the HTTP server, the MQTT broker's TCP listener) started
// by a test on a free loopback port. Their settings take no port 0, which turns a listener
// off, so the test picks a port that is free at the time of asking and hands it over; another
// program on the machine can bind it in between, and the listener then fails with "Address
// already in use". The test starts it again on another port instead of failing.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "loopback_port.hpp"

namespace test_support {

// The most ports that listener_on_free_port tries before it gives up.
inline constexpr int listener_attempts = 20;

// Calls start(port) with a port from pick (by default one free on 127.0.0.1 now) until the
// listener starts, and returns that port. start throws when the listener cannot listen, as
// the program's listeners do; when the failure's text says the port was taken, another port
// is tried, up to listener_attempts in all. Any other failure, and the last one, reaches the
// caller unchanged, so that a test that expects a listener to fail still sees it fail.
template <class Start>
std::uint16_t listener_on_free_port(Start&& start, const std::function<int()>& pick = free_loopback_port) {
  for (int attempt = 1;; ++attempt) {
    const int port = pick();
    if (port <= 0 || port > 65535) throw std::runtime_error("no free loopback port to listen on");
    try {
      start(static_cast<std::uint16_t>(port));
      return static_cast<std::uint16_t>(port);
    } catch (const std::exception& failure) {
      if (attempt >= listener_attempts || !says_port_was_taken(failure.what())) throw;
    }
  }
}

}  // namespace test_support

// A gateway client fed directly, as in the client tests: attached to a socket server whose
// worker never runs, so that what it writes stays in its output buffer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "replies_probe.hpp"

namespace fuzz_support {

// Drops the traces: a run feeds millions of inputs, and what one of them traced is of no use
// to the next.
class quiet_factory : public sockets::server::connections_factory {
public:
  void trace(std::string_view) override {}
  void trace_error(std::string_view, const std::exception_ptr&) override {}
};

class cube_client {
public:
  cube_client()
      : probe_(new test_support::replies_probe(server(), 65536, 64 * 1024, 4096)),
        handle_(object::handle::ref<sockets::server::connection>(probe_)) {
    probe_->set_client_data({}, &server());
    probe_->connected();
  }
  test_support::replies_probe* operator->() { return probe_; }
  test_support::replies_probe& operator*() { return *probe_; }

private:
  static sockets::server::connections_server& server() {
    static quiet_factory factory;
    static sockets::server::connections_server listener(factory, 0, false);
    return listener;
  }

  test_support::replies_probe* probe_;
  object::handle::handle<sockets::server::connection> handle_;
};

// The updates a client was told about, as comparable texts.
inline std::vector<std::string> shown(test_support::replies_probe& client) {
  std::vector<std::string> result = client.events();
  for (const auto& update : client.updates()) {
    result.push_back("update " + std::to_string(static_cast<int>(update.kind_of)));
  }
  result.push_back("statuses " + std::to_string(client.statuses().size()));
  return result;
}

}  // namespace fuzz_support

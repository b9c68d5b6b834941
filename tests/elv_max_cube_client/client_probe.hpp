// A gateway client for tests: it records its callbacks, can be fed octets directly and can
// show (and drain) what it wrote into its output buffer, and a factory that records traces.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/server.hpp"

namespace test_support {

namespace cube = sockets::connection_state_machine::elv_max_cube_client;

class recording_factory : public sockets::server::connections_factory {
public:
  void trace(std::string_view message) override {
    std::lock_guard guard(lock_);
    traces_.emplace_back(message);
  }
  void trace_error(std::string_view context, const std::exception_ptr& error) override {
    std::string text(context);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text += ": ";
      text += e.what();
    }
    std::lock_guard guard(lock_);
    errors_.push_back(text);
  }
  std::vector<std::string> traces() {
    std::lock_guard guard(lock_);
    return traces_;
  }
  std::vector<std::string> errors() {
    std::lock_guard guard(lock_);
    return errors_;
  }

private:
  std::mutex lock_;
  std::vector<std::string> traces_;
  std::vector<std::string> errors_;
};

class client_probe : public cube::elv_max_cube_client {
public:
  client_probe(sockets::server::connections_server& listener, std::size_t line_length = 65536,
               sockets::server::buffer_length output_size = 2000, std::size_t secondary_size = 2048)
      : elv_max_cube_client(listener, line_length, 200, output_size, secondary_size) {}

  [[nodiscard]] const char* full_name() const noexcept override { return "TEST.CLIENT_PROBE"; }

  // Events in the order the callbacks came, as short texts.
  std::vector<std::string> events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  int disconnections() {
    std::lock_guard guard(lock_);
    return disconnections_;
  }

  void status_received(bool error, cube::ratio duty, int slots) override {
    note("S " + std::to_string(error) + " " + std::to_string(duty.count()) + " " +
         std::to_string(slots));
    elv_max_cube_client::status_received(error, duty, slots);
  }
  void handshake_received() override { note("H"); }
  void configuration_updated(const cube::update_data& update) override {
    note("U " + std::to_string(static_cast<int>(update.kind_of)));
    elv_max_cube_client::configuration_updated(update);
  }
  void disconnected() override {
    elv_max_cube_client::disconnected();
    std::lock_guard guard(lock_);
    ++disconnections_;
    changed_.notify_all();
  }

  // Feeds `octets` to the line items in pieces of the given sizes (cycled), as the socket
  // server's worker would.
  void feed(std::string_view octets, std::span<const std::size_t> pieces = {}) {
    std::size_t at = 0, piece = 0;
    while (at < octets.size()) {
      std::size_t size = pieces.empty() ? octets.size() : pieces[piece++ % pieces.size()];
      if (size == 0) size = 1;
      if (size > octets.size() - at) size = octets.size() - at;
      const auto* data = reinterpret_cast<const std::uint8_t*>(octets.data() + at);
      std::size_t pointer = 0;
      received(std::span<const std::uint8_t>(data, size), pointer);
      at += size;
    }
  }

  // What was written into the output buffer and not yet taken, which is then taken (as the
  // worker would after writing it to the socket).
  std::string drain() {
    auto& out = output();
    const auto size = out.size;
    auto first = out.first_written.load();
    const auto free = out.free_to_write.load();
    std::string text;
    while (first != free) {
      text += static_cast<char>(out.written[static_cast<std::size_t>(first)]);
      first = first == size ? 0 : first + 1;
    }
    out.first_written.store(first);
    return text;
  }

  using elv_max_cube_client::add_ready;
  using elv_max_cube_client::ready;
  using elv_max_cube_client::roomless;
  using elv_max_cube_client::sent;

private:
  void note(std::string text) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(text));
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  int disconnections_ = 0;
};

}  // namespace test_support

// Fixtures of the HTTP server tests: a connection driven without sockets (octets go straight
// into `received`, replies are read from the output buffer), and a recording factory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/server.hpp"
#include "textora/octet_stream.hpp"

namespace http_test {

namespace hs = sockets::connection_state_machine::http_server;
using sockets::server::connections_factory;
using sockets::server::connections_server;

class recording_factory : public hs::http_factory {
public:
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  void trace(std::string_view message) override { lines.emplace_back(message); }
  void trace_error(std::string_view context, const std::exception_ptr& error) override {
    errors.push_back(std::string(context) + ": " + sockets::server::exception_information(error));
  }
  [[nodiscard]] bool traced(const std::string& part) const {
    for (const auto& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Collects a body.
class text_destination : public hs::content_destination {
public:
  std::string text;
  int commits = 0;
  void put(std::string_view data) override { text += data; }
  void commit() override { ++commits; }
};

// An octet stream over a text (reply bodies) that can stop early.
class text_stream : public textora::octet_stream {
public:
  explicit text_stream(std::string text) : text_(std::move(text)) {}
  std::size_t read(std::span<std::uint8_t> data) override {
    const std::size_t count = std::min(data.size(), text_.size() - at_);
    std::copy_n(text_.data() + at_, count, data.data());
    at_ += count;
    return count;
  }
  void write(std::span<const std::uint8_t> data) override {
    text_.append(reinterpret_cast<const char*>(data.data()), data.size());
  }
  [[nodiscard]] const std::string& text() const { return text_; }

private:
  std::string text_;
  std::size_t at_ = 0;
};

// Gives its pieces one after another, then the empty text.
class pieces_source : public hs::content_source {
public:
  explicit pieces_source(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::string get() override {
    if (at_ < pieces_.size()) return pieces_[at_++];
    return {};
  }

private:
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
};

// A connection whose hooks the test sets.
class probe : public hs::http_client {
public:
  explicit probe(connections_server& server, std::int32_t request_length = 256,
                 sockets::server::buffer_length output_size = 4096)
      : http_client(&server, request_length, 4096, output_size) {
    sockets::server::socket_address address;
    address.address.octets = {127, 0, 0, 1};
    set_client_data(address, &server);
  }
  std::function<void(probe&)> on_get;
  std::function<void(probe&)> on_post;
  std::function<void(probe&)> on_body;
  std::function<void(probe&)> on_received;
  std::vector<std::string> calls;

  void do_get() override {
    calls.push_back("get");
    if (on_get) on_get(*this); else http_client::do_get();
  }
  void do_post() override {
    calls.push_back("post");
    if (on_post) on_post(*this); else http_client::do_post();
  }
  void do_body() override {
    calls.push_back("body");
    if (on_body) on_body(*this);
  }
  void body_received(hs::content_destination&) override {
    calls.push_back("received");
    if (on_received) on_received(*this);
  }
  void body_received(hs::cgi_keys_table&) override {
    calls.push_back("received form");
    if (on_received) on_received(*this);
  }
  void body_received(textora::octet_stream&) override { calls.push_back("received stream"); }
  void body_sent(textora::octet_stream&, bool get) override {
    calls.push_back(get ? "sent" : "sent head");
  }
  [[nodiscard]] std::size_t dispatched() const {
    std::size_t n = 0;
    for (const auto& call : calls) n += call == "get" || call == "post" ? 1 : 0;
    return n;
  }
};

// Takes what the output buffer holds, as the worker would write it.
inline std::string drain(sockets::server::connection& client) {
  auto& out = client.output();
  std::string result;
  auto first = out.first_written.load();
  const auto free = out.free_to_write.load();
  while (first != free) {
    result += static_cast<char>(out.written[static_cast<std::size_t>(first)]);
    first = first == out.size ? 0 : first + 1;
  }
  out.first_written.store(first);
  return result;
}

struct exchange {
  std::string output;
  bool closed = false;
};

// Writes and notifies until the connection has nothing more to say (bounded).
inline exchange pump(hs::http_client& client, exchange result = {}) {
  for (int round = 0; round < 100000; ++round) {
    const std::string part = drain(client);
    result.output += part;
    try {
      client.sent();
    } catch (const errors::connection_error&) {
      result.output += drain(client);
      result.closed = true;
      return result;
    }
    if (client.is_closing() || client.is_lingering()) {  // lingering: closed once the peer has stopped sending
      result.output += drain(client);
      result.closed = true;
      return result;
    }
    if (part.empty() && client.output().first_written.load() == client.output().free_to_write.load()) {
      // Nothing was written and nothing new was queued.
      const std::string more = drain(client);
      result.output += more;
      if (more.empty()) return result;
    }
  }
  ADD_FAILURE() << "the connection never went quiet";
  return result;
}

// Feeds the octets in pieces of `step` (0: all at once), pumping the output in between.
inline exchange feed(hs::http_client& client, const std::string& input, std::size_t step = 0) {
  exchange result;
  std::size_t at = 0;
  std::string pending;
  while (at < input.size() || !pending.empty()) {
    const std::size_t count = step == 0 ? input.size() - at : std::min(step, input.size() - at);
    pending += input.substr(at, count);
    at += count;
    std::size_t pointer = 0;
    const auto octets = textora::as_octets(pending);
    client.received(octets, pointer);
    pending.erase(0, pointer);
    result = pump(client, result);
    if (result.closed) break;
    if (at >= input.size() && !pending.empty() && pointer == 0) {
      // The connection holds input back only while a reply is streaming; pump again.
      result = pump(client, result);
      std::size_t again = 0;
      client.received(textora::as_octets(pending), again);
      pending.erase(0, again);
      if (again == 0) break;
    }
  }
  return result;
}

inline std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const errors::error& e) {
    return e.what();
  }
  return "no error";
}

// The part of a reply after its header block.
inline std::string body_of(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace http_test

// Fixtures of the HTTP client tests: a session that issues its request once connected and
// logs every outcome, octet streams and content sources that fail on request, and one
// exchange with a peer on loopback (the scripted python3 server or any other).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "socket_fixtures.hpp"
#include "sockets/connection_state_machine/http_client.hpp"
#include "sockets/server/handles.hpp"
#include "test_helpers.hpp"

namespace http_client_test {

using namespace sockets_test;
using namespace sockets::connection_state_machine::http_client;
using sockets::connection_state_machine::http_server::content_not_ready;
using sockets::connection_state_machine::http_server::request_header;
using handle = sockets::server::handles::handle;

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

class page : public content_destination {
public:
  void put(std::string_view data) override {
    if (text.size() + data.size() > room) throw std::runtime_error("Page full");
    text += data;
  }
  void commit() override { committed = true; }
  std::string text;
  bool committed = false;
  std::size_t room = never;
};

// Reads hand out `data` as far as asked (a short read ends the stream) and raise once
// `fail_at` octets have been taken; writes append to `written` and raise when it would grow
// past `room`.
class test_stream : public octet_stream {
public:
  test_stream() = default;
  explicit test_stream(std::string contents, std::size_t failing_at = never)
      : data(std::move(contents)), fail_at(failing_at) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    if (position >= fail_at) throw std::runtime_error("Stream broke");
    const std::size_t count = std::min(into.size(), data.size() - position);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
    position += count;
    return count;
  }
  void write(std::span<const std::uint8_t> octets) override {
    if (written.size() + octets.size() > room) throw std::runtime_error("Disk full");
    written.append(reinterpret_cast<const char*>(octets.data()), octets.size());
  }
  std::string data;
  std::size_t position = 0;
  std::size_t fail_at = never;
  std::string written;
  std::size_t room = never;
};

// Gives its pieces in order, then the empty text; the piece "!not ready" raises
// content_not_ready and "!broken" another error.
class test_source : public content_source {
public:
  explicit test_source(std::vector<std::string> contents) : pieces(std::move(contents)) {}
  std::string get() override {
    if (next >= pieces.size()) return {};
    const std::string piece = pieces[next++];
    if (piece == "!not ready") throw content_not_ready("later");
    if (piece == "!broken") throw std::runtime_error("Source broke");
    return piece;
  }
  std::vector<std::string> pieces;
  std::size_t next = 0;
};

// Issues `request` once connected; every outcome becomes a line of the log.
class recording_session : public http_session {
public:
  recording_session(connections_server& listener, event_log& log)
      : http_session(listener, 80, 80, 80), log_(log) {}
  std::function<void(recording_session&)> request;
  std::function<void(recording_session&)> next;  // issued from the first completion
  page body;
  test_stream sink;
  bool forgive_store_errors = false;  // message_store_error returns instead of raising

  void activated() override {
    connected();
    attempt(request);
  }
  void disconnected() override {
    http_session::disconnected();
    log_.add(std::string("down ") + (is_active() ? "pending" : "idle"));
  }
  void completed(http_method, int status) override {
    log_.add("completed " + std::to_string(status));
    follow();
  }
  void completed(http_method, int status, octet_stream&) override {
    // A long body is told by its length; the test reads it from the exchange.
    log_.add("completed " + std::to_string(status) + " stream |" +
             (sink.written.size() > 200 ? std::to_string(sink.written.size()) + " octets"
                                        : sink.written) +
             "|");
    follow();
  }
  void completed(http_method, int status, content_destination&) override {
    log_.add("reason |" + get_response_reason() + "| cookie |" +
             get_response_header(response_header::set_cookie_header) + "| type |" +
             get_response_header(response_header::content_type_header) + "|");
    log_.add("completed " + std::to_string(status) + " |" + body.text + "|" +
             (body.committed ? " committed" : ""));
    follow();
  }
  void message_store_error(octet_stream& message, std::exception_ptr error) override {
    if (!forgive_store_errors) http_session::message_store_error(message, error);
    log_.add("stream store error");
  }
  void message_store_error(content_destination& message, std::exception_ptr error) override {
    if (!forgive_store_errors) http_session::message_store_error(message, error);
    log_.add("page store error");
  }
  // A request written by hand: the reply to it is parsed as usual.
  void expect(http_method method) { expect_reply(method, &body); }
  void note(std::string line) { log_.add(std::move(line)); }

private:
  void attempt(const std::function<void(recording_session&)>& issue) {
    if (!issue) return;
    try {
      issue(*this);
    } catch (const std::exception& failure) {
      log_.add(std::string("refused ") + failure.what() + (is_active() ? " pending" : " idle"));
    }
  }
  void follow() {
    if (!next) return;
    const auto issue = std::move(next);
    next = nullptr;
    body.text.clear();
    body.committed = false;
    sink.written.clear();
    attempt(issue);
  }

  event_log& log_;
};

// One exchange: the request's octets (from the scripted server) and the log's lines.
struct exchange {
  std::string request;
  std::vector<std::string> outcome;
  std::vector<std::string> traces;
  port_type port = 0;
  std::string streamed;  // what the reply wrote into the session's stream
};

// Connects a recording session to 127.0.0.1:port and waits until `wait_for` comes to the
// session's log or, for a refused reply, to the traces.
inline void converse(exchange& result, const std::function<void(recording_session&)>& request,
                     const std::string& wait_for,
                     const std::function<void(recording_session&)>& next,
                     std::chrono::seconds limit = 10s) {
  event_log log;
  recording_factory factory;
  {
    test_server server(factory, false);
    auto* raw = new recording_session(server, log);
    handle client = sockets::server::handles::ref(static_cast<sockets::server::connection*>(raw));
    raw->request = request;
    raw->next = next;
    server.connect(*raw, "127.0.0.1", result.port, 1);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      seen = log.wait_line(wait_for, 20ms) || factory.traces.count(wait_for) > 0;
    }
    EXPECT_TRUE(seen) << wait_for << " not seen: " << ::testing::PrintToString(log.lines())
                      << ::testing::PrintToString(factory.traces.lines());
    result.streamed = raw->sink.written;  // complete once its completion was logged
  }
  result.outcome = log.lines();
  result.traces = factory.traces.lines();
}

// One exchange with the scripted python3 server, which replies `reply` octet by octet.
inline exchange run(const std::string& reply,
                    const std::function<void(recording_session&)>& request,
                    const std::string& wait_for = "completed",
                    const std::function<void(recording_session&)>& next = nullptr) {
  test_support::temp_dir folder;
  test_support::write_file(folder.path() / "reply", reply);
  exchange result;
  {
    peer server_peer("http_reply_peer.py", "'" + (folder.path() / "reply").string() + "' '" +
                                               (folder.path() / "log").string() + "'");
    const std::string ready = server_peer.line();
    EXPECT_TRUE(ready.starts_with("READY ")) << ready;
    if (!ready.starts_with("READY ")) return result;
    result.port = static_cast<port_type>(std::stoi(ready.substr(6)));
    converse(result, request, wait_for, next);
    server_peer.finish();
  }
  result.request = test_support::read_file(folder.path() / "log");
  return result;
}

inline bool has(const std::vector<std::string>& lines, const std::string& part) {
  return event_log::count_in(lines, part) > 0;
}

}  // namespace http_client_test

// Requests one after another on a connection kept alive, against Python's own HTTP/1.1 server
// (http.server), which reads every request exactly as its framing says and closes the
// connection on anything else.
#include <gtest/gtest.h>

#include "scripted_exchange.hpp"

namespace {

using namespace http_client_test;
using sockets::connection_state_machine::http_server::connection_close;

using step = std::function<void(recording_session&)>;

// Issues steps[at] now and each later step from the completion of the one before.
void issue_in_turn(recording_session& session, const std::vector<step>& steps, std::size_t at) {
  if (at + 1 < steps.size()) {
    session.next = [&steps, at](recording_session& s) { issue_in_turn(s, steps, at + 1); };
  }
  steps[at](session);
}

// One connection to a fresh http.server; the exchange ends once the session has gone down.
exchange with_python_server(const std::function<void(recording_session&)>& request) {
  exchange result;
  peer server_peer("http_server_peer.py", "");
  const std::string ready = server_peer.line();
  EXPECT_TRUE(ready.starts_with("READY ")) << ready;
  if (!ready.starts_with("READY ")) return result;
  result.port = static_cast<port_type>(std::stoi(ready.substr(6)));
  converse(result, request, "down", nullptr);
  server_peer.finish();
  return result;
}

std::vector<std::string> completions(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    if (line.starts_with("completed") || line.starts_with("refused") ||
        line.starts_with("down")) {
      result.push_back(line);
    }
  }
  return result;
}

TEST(HttpClientKeepAlive, RequestsWithBodiesFollowEachOtherOnOneConnection) {
  const std::string octets = "xyz";
  test_stream sized("abcdef"), chunked(std::string(300, 'c'));
  test_source source({"he", "llo"});
  const std::vector<step> steps{
      [](recording_session& s) {
        s.set_keep_alive(true);
        s.post("/text", "a=b", s.body);
      },
      [&](recording_session& s) {
        s.put("/octets", textora::as_octets(octets), s.body, "application/octet-stream");
      },
      [&](recording_session& s) { s.put("/stream", sized, 3, s.body); },
      [&](recording_session& s) { s.post("/chunked", chunked, s.body); },
      [&](recording_session& s) { s.post("/source", source, 5, s.body); },
      [](recording_session& s) {
        s.set_keep_alive(false);
        s.get("/last", s.body);
      },
  };
  const exchange result =
      with_python_server([&](recording_session& s) { issue_in_turn(s, steps, 0); });
  const std::vector<std::string> expected{
      "completed 200 |POST /text a=b| committed",
      "completed 200 |PUT /octets xyz| committed",
      "completed 200 |PUT /stream abc| committed",
      "completed 200 |POST /chunked " + std::string(300, 'c') + "| committed",
      "completed 200 |POST /source hello| committed",
      "completed 200 |GET /last | committed",
      "down idle",
  };
  EXPECT_EQ(completions(result.outcome), expected) << ::testing::PrintToString(result.traces);
}

// An endless body: the reply always comes before it has gone.
class endless_stream : public octet_stream {
public:
  std::size_t read(std::span<std::uint8_t> into) override {
    std::fill(into.begin(), into.end(), 'e');
    return into.size();
  }
  void write(std::span<const std::uint8_t>) override {}
};

TEST(HttpClientKeepAlive, EarlyReplyReportsTheCloseAndRefusesTheNextRequest) {
  endless_stream body;
  const exchange result = with_python_server([&](recording_session& s) {
    s.set_keep_alive(true);
    s.post("/early", body, s.body);
    s.next = [](recording_session& t) {
      t.note(std::string("closing ") +
             ((t.get_response_connection_flags() & connection_close) != 0 ? "yes" : "no"));
      t.get("/after", t.body);
    };
  });
  const std::vector<std::string> expected{"completed 413 || committed",
                                          "refused Not connected idle", "down idle"};
  EXPECT_EQ(completions(result.outcome), expected);
  EXPECT_TRUE(has(result.outcome, "closing yes")) << ::testing::PrintToString(result.outcome);
}

}  // namespace

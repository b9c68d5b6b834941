// Request bodies from texts, octets, streams and content sources, replies into streams and
// destinations, and the raw send, against the python3 server that records the request's
// octets exactly and replies one octet at a time, through 80-octet buffers.
#include <gtest/gtest.h>

#include <regex>

#include "scripted_exchange.hpp"

namespace {

using namespace http_client_test;

const std::string ok_reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nreply";
const std::string letters = "abcdefghijklmnopqrstuvwxyz";

std::string head_of(const std::string& word, const std::string& length_line,
                    const std::string& mime, port_type port) {
  return word + " /up HTTP/1.1\r\n" + length_line + "Connection: close\r\n" +
         (mime.empty() ? "" : "Content-Type: " + mime + "\r\n") + "Host: 127.0.0.1:" +
         std::to_string(port) + "\r\n\r\n";
}

TEST(HttpClientBodies, EachBodyGoesOutWithItsLengthOrInChunks) {
  struct body_case {
    const char* name;
    std::function<void(recording_session&)> issue;
    std::string word;
    std::string length_line;
    std::string mime;
    std::string wire;  // what follows the head
    std::string outcome;
  };
  const std::string octets{'\0', '\x01', '\r', '\xff'};
  const std::string hundred(100, 'h');
  test_stream empty_stream(""), long_stream(letters + letters);
  test_source greeting({"hello", " world"}), nothing({}), big({hundred, "!"}),
      split({"hel", "lo"}), overlong({"hello", " world"});
  const auto span_of = [](const std::string& text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size());
  };
  const std::vector<body_case> cases{
      {"text, reply into a stream",
       [](recording_session& s) { s.post("/up", "a=b", s.sink); }, "POST",
       "Content-Length: 3\r\n", std::string(post_mime), "a=b", "completed 200 stream |reply|"},
      {"octets, reply into a destination",
       [&](recording_session& s) { s.put("/up", span_of(octets), s.body, "application/x"); },
       "PUT", "Content-Length: 4\r\n", "application/x", octets,
       "completed 200 |reply| committed"},
      {"empty stream without a length",
       [&](recording_session& s) { s.put("/up", empty_stream, s.sink); }, "PUT",
       "Transfer-Encoding: chunked\r\n", std::string(put_mime), "0\r\n\r\n",
       "completed 200 stream |reply|"},
      {"stream with a length sends exactly that many octets",
       [&](recording_session& s) { s.put("/up", long_stream, 30, s.body); }, "PUT",
       "Content-Length: 30\r\n", std::string(put_mime), letters + "abcd",
       "completed 200 |reply| committed"},
      {"source without a length",
       [&](recording_session& s) { s.post("/up", greeting, s.sink, "text/plain"); }, "POST",
       "Transfer-Encoding: chunked\r\n", "text/plain", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       "completed 200 stream |reply|"},
      {"source empty from the start",
       [&](recording_session& s) { s.put("/up", nothing); }, "PUT",
       "Transfer-Encoding: chunked\r\n", std::string(put_mime), "0\r\n\r\n", "completed 200"},
      {"source pieces longer than the buffer",
       [&](recording_session& s) { s.post("/up", big, s.body); }, "POST",
       "Transfer-Encoding: chunked\r\n", std::string(post_mime),
       "64\r\n" + hundred + "\r\n1\r\n!\r\n0\r\n\r\n", "completed 200 |reply| committed"},
      {"source with a length, in pieces",
       [&](recording_session& s) { s.post("/up", split, 5); }, "POST", "Content-Length: 5\r\n",
       std::string(post_mime), "hello", "completed 200"},
      {"source giving more than its length",
       [&](recording_session& s) { s.put("/up", overlong, 7, s.sink); }, "PUT",
       "Content-Length: 7\r\n", std::string(put_mime), "hello w",
       "completed 200 stream |reply|"},
      {"delete into a stream", [](recording_session& s) { s.delete_("/up", s.sink); }, "DELETE",
       "", "", "", "completed 200 stream |reply|"},
      {"options into a destination", [](recording_session& s) { s.options("/up", s.body); },
       "OPTIONS", "", "", "", "completed 200 |reply| committed"},
      {"get into a stream", [](recording_session& s) { s.get("/up", s.sink); }, "GET", "", "",
       "", "completed 200 stream |reply|"},
  };
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.name);
    const exchange result = run(ok_reply, [&](recording_session& session) {
      session.set_request_date(false);
      c.issue(session);
    });
    EXPECT_EQ(result.request, head_of(c.word, c.length_line, c.mime, result.port) + c.wire);
    EXPECT_TRUE(has(result.outcome, c.outcome)) << ::testing::PrintToString(result.outcome);
  }
}

TEST(HttpClientBodies, BlocksOfAStreamAreFramedAsChunks) {
  event_log log;
  recording_factory factory;
  test_server server(factory, false);
  recording_session session(server, log);
  const auto block = textora::as_octets(letters);
  // A block in the middle, the last block, and an empty last block.
  EXPECT_EQ(session.get_prefix(block, false) + letters + session.get_suffix(block, false),
            "1A\r\n" + letters + "\r\n");
  EXPECT_EQ(session.get_prefix(block, true) + letters + session.get_suffix(block, true),
            "1A\r\n" + letters + "\r\n0\r\n\r\n");
  EXPECT_EQ(session.get_prefix({}, true) + session.get_suffix({}, true), "0\r\n\r\n");
  const std::string large(0x1234, 'l');
  EXPECT_EQ(session.get_prefix(textora::as_octets(large), false), "1234\r\n");
}

// Undoes the chunked coding as a server would, insisting on the form this client writes:
// upper-case hexadecimal sizes without leading zeros, no extensions, no trailer lines.
std::string dechunk(std::string_view wire, std::size_t& chunks) {
  std::string body;
  chunks = 0;
  for (;;) {
    const std::size_t end = wire.find("\r\n");
    if (end == std::string_view::npos) return "(no size line)";
    const std::string size_text(wire.substr(0, end));
    if (!std::regex_match(size_text, std::regex("0|[1-9A-F][0-9A-F]*"))) return "(bad size)";
    const std::size_t size = std::stoul(size_text, nullptr, 16);
    wire.remove_prefix(end + 2);
    if (size == 0) return wire == "\r\n" ? body : "(bad end)";
    if (wire.size() < size + 2 || wire.substr(size, 2) != "\r\n") return "(bad chunk)";
    body += wire.substr(0, size);
    wire.remove_prefix(size + 2);
    ++chunks;
  }
}

TEST(HttpClientBodies, LongStreamGoesOutInChunksThatFitTheBuffer) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>((i * 7 + i / 251) & 0xFF);
  test_stream contents(data);
  const exchange result = run(ok_reply, [&](recording_session& session) {
    session.set_request_date(false);
    session.put("/up", contents, session.sink);
  });
  const std::string head =
      head_of("PUT", "Transfer-Encoding: chunked\r\n", std::string(put_mime), result.port);
  ASSERT_TRUE(result.request.starts_with(head)) << result.request.substr(0, 200);
  std::size_t chunks = 0;
  EXPECT_EQ(dechunk(std::string_view(result.request).substr(head.size()), chunks), data);
  // Each chunk with its frame fits the 80-octet output buffer.
  EXPECT_GE(chunks, data.size() / 80);
  EXPECT_TRUE(has(result.outcome, "completed 200 stream |reply|"));
}

TEST(HttpClientBodies, FailingBodyEndsTheExchangeAndClosesTheConnection) {
  struct failure_case {
    const char* name;
    std::function<void(recording_session&)> issue;
    std::string error;
    std::string word;
    std::string length_line;
    std::string mime;
    std::string sent;  // the body's octets that went out before the failure
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string post_type(post_mime), put_type(put_mime);
  const std::string long_text(3000, 'x');
  test_source not_ready({"hello", "!not ready"}), broken({"hello", "!broken"}),
      short_source({"hello"});
  test_stream short_stream(letters), breaking(long_text, 1000), breaking_sized(long_text, 100);
  const std::vector<failure_case> cases{
      {"source not ready", [&](recording_session& s) { s.post("/up", not_ready, s.body); },
       "Content not ready", "POST", chunked, post_type, "5\r\nhello\r\n"},
      {"source raising", [&](recording_session& s) { s.put("/up", broken); }, "Source broke",
       "PUT", chunked, put_type, "5\r\nhello\r\n"},
      {"source ending early", [&](recording_session& s) { s.post("/up", short_source, 10); },
       "Missing 5 contents data to transfer", "POST", "Content-Length: 10\r\n", post_type,
       "hello"},
      {"stream ending early",
       [&](recording_session& s) { s.put("/up", short_stream, 30, s.sink); },
       "Missing 4 streamed data to transfer", "PUT", "Content-Length: 30\r\n", put_type,
       letters},
      {"stream raising in the middle of chunks",
       [&](recording_session& s) { s.post("/up", breaking); }, "Stream broke", "POST", chunked,
       post_type, ""},
      {"stream raising in the middle of a declared length",
       [&](recording_session& s) { s.post("/up", breaking_sized, 3000); }, "Stream broke",
       "POST", "Content-Length: 3000\r\n", post_type, std::string(100, 'x')},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    const exchange result = run(ok_reply, [&](recording_session& session) {
      session.set_request_date(false);
      c.issue(session);
    }, "down");
    // Raised by the request operation itself or later by the worker's transmission.
    EXPECT_TRUE(has(result.outcome, "refused " + c.error + " idle") || has(result.traces, c.error))
        << ::testing::PrintToString(result.outcome) << ::testing::PrintToString(result.traces);
    EXPECT_TRUE(has(result.outcome, "down idle")) << ::testing::PrintToString(result.outcome);
    EXPECT_FALSE(has(result.outcome, "completed"));
    // The peer saw at most the head and the body's first octets: the connection closes with
    // whatever of them was still queued.
    const std::string expected = head_of(c.word, c.length_line, c.mime, result.port) + c.sent;
    const std::size_t common = std::min(result.request.size(), expected.size());
    EXPECT_EQ(result.request.substr(0, common), expected.substr(0, common));
  }
}

TEST(HttpClientBodies, StoreFailuresRaiseUnlessForgivenThenTheRestIsDropped) {
  const std::string two_replies =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n"
      "0\r\n\r\n=== reply\nHTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nnext";
  struct store_case {
    const char* name;
    bool forgive;
    bool into_stream;
    std::vector<std::string> expected;  // lines of the log, in order of appearance
  };
  const std::vector<store_case> cases{
      {"stream, forgiven", true, true,
       {"stream store error", "completed 200", "completed 200 stream |next|"}},
      {"destination, forgiven", true, false,
       {"page store error", "completed 200", "completed 200 |next| committed"}},
  };
  for (const store_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto again = [&](recording_session& s) {
      s.sink.room = never;
      s.body.room = never;
      if (c.into_stream) {
        s.get("/two", s.sink);
      } else {
        s.get("/two", s.body);
      }
    };
    const exchange result = run(two_replies, [&](recording_session& s) {
      s.set_keep_alive(true);
      s.forgive_store_errors = c.forgive;
      s.sink.room = 3;
      s.body.room = 3;
      if (c.into_stream) {
        s.get("/one", s.sink);
      } else {
        s.get("/one", s.body);
      }
    }, c.expected.back(), again);
    std::vector<std::string> seen;
    for (const std::string& line : result.outcome) {
      if (line.starts_with("reason") || line.starts_with("down")) continue;
      seen.push_back(line);
    }
    EXPECT_EQ(seen, c.expected);
  }
  // Not forgiven: the store error ends the exchange with the failure's message.
  for (const bool into_stream : {true, false}) {
    const exchange result = run(two_replies, [&](recording_session& s) {
      s.sink.room = 3;
      s.body.room = 3;
      if (into_stream) {
        s.get("/one", s.sink);
      } else {
        s.get("/one", s.body);
      }
    }, "down");
    EXPECT_TRUE(has(result.traces, into_stream ? "Disk full" : "Page full"))
        << ::testing::PrintToString(result.traces);
    EXPECT_FALSE(has(result.outcome, "completed"));
  }
}

TEST(HttpClientBodies, HandWrittenRequestGoesOutThroughSendAndAQueuedAction) {
  const exchange result = run(ok_reply, [](recording_session& session) {
    session.expect(http_method::http_get);
    session.send("GET /raw HTTP/1.1\r\n");
    session.queue_action([](http_session& s) {
      s.send(std::string_view("Host: peer\r\n\r\n"));
      static_cast<recording_session&>(s).note("action ran");
    });
  });
  EXPECT_EQ(result.request, "GET /raw HTTP/1.1\r\nHost: peer\r\n\r\n");
  EXPECT_EQ(event_log::count_in(result.outcome, "action ran"), 1U);
  EXPECT_TRUE(has(result.outcome, "completed 200 |reply| committed"));
}

TEST(HttpClientBodies, ActionQueuedAfterARequestRunsOnceItIsAllInTheBuffer) {
  const std::string text(500, 't');
  const exchange result = run(ok_reply, [&](recording_session& session) {
    session.set_request_date(false);
    session.post("/up", text, session.sink);
    session.queue_action([](http_session& s) {
      static_cast<recording_session&>(s).note("request out, active " +
                                              std::to_string(s.is_active()));
    });
  });
  EXPECT_EQ(result.request,
            head_of("POST", "Content-Length: 500\r\n", std::string(post_mime), result.port) +
                text);
  EXPECT_EQ(event_log::count_in(result.outcome, "request out, active 1"), 1U);
  const auto out = std::find(result.outcome.begin(), result.outcome.end(), "request out, active 1");
  const auto done = std::find(result.outcome.begin(), result.outcome.end(),
                              "completed 200 stream |reply|");
  EXPECT_LT(out, done) << ::testing::PrintToString(result.outcome);
}

TEST(HttpClientBodies, SendThatDoesNotFitNamesTheNumbers) {
  const exchange result = run(ok_reply, [](recording_session& session) {
    try {
      session.send(std::string(200, 'x'));
      session.note("accepted");
    } catch (const errors::data_error& failure) {
      session.note(failure.what());
    }
    session.shutdown();
  }, "down");
  const std::regex form(
      "Output buffer overrun, ([0-9]+) elements queued, space for at least more ([0-9]+) "
      "requred \\(available 0\\)");
  std::smatch parts;
  ASSERT_FALSE(result.outcome.empty());
  ASSERT_TRUE(std::regex_match(result.outcome.front(), parts, form)) << result.outcome.front();
  EXPECT_EQ(std::stoi(parts[1]) + std::stoi(parts[2]), 200);
}

}  // namespace

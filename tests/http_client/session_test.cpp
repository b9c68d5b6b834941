// The HTTP client session against a python3 server that records the request's octets and
// sends its scripted reply one octet at a time, through 80-octet buffers.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "scripted_exchange.hpp"

namespace {

using namespace http_client_test;

TEST(HttpClientSession, RepliesFedOctetByOctetCompleteWithTheirBodies) {
  // `outcome` is looked up as a part of a log line, so it may leave out the end of that line.
  // `head` selects a HEAD request, which names no destination for a body.
  struct reply_case {
    const char* name;
    std::string reply;
    bool head;
    std::string outcome;
  };
  // The chunk sizes are hexadecimal and leave out the line ends: 5 for "hello", 6 for " world"
  // with its space, then 0 before the trailers. The replies to 204, 304 and HEAD declare a length
  // but carry no body, so a session that waited for those octets would not complete. With no
  // length and no chunks, the body lasts until the peer closes the connection.
  const std::vector<reply_case> cases{
      {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
       "completed 200 |hello| committed"},
      {"chunked with trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;name=value\r\nhello\r\n"
       "6\r\n world\r\n0\r\nExpires: 0\r\nX-Other: 1\r\n\r\n",
       false, "completed 200 |hello world| committed"},
      {"interim replies skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       false, "completed 200 |ok| committed"},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false,
       "completed 204 || committed"},
      {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false,
       "completed 304 || committed"},
      {"head", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true, "completed 200"},
      {"close-delimited", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end", false,
       "completed 200 |to the end| committed"},
      {"no version", "200 OK\r\nContent-Length: 0\r\n\r\n", false, "completed 200 || committed"},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.name);
    const exchange result = run(c.reply, [&](recording_session& session) {
      // Without a destination the completion is logged as the bare status, which is why the
      // expected text for this case has no bars.
      if (c.head) {
        session.head("/page");
      } else {
        session.get("/page", session.body);
      }
    });
    EXPECT_TRUE(has(result.outcome, c.outcome)) << ::testing::PrintToString(result.outcome);
    EXPECT_FALSE(has(result.traces, "Unsolicited")) << ::testing::PrintToString(result.traces);
  }
}

TEST(HttpClientSession, FaultyRepliesAreRefusedWithTheirMessage) {
  struct fault_case {
    std::string reply;
    std::string trace;
  };
  // The header text of 100 characters passes the limit of 80, 600 lies past the last status class,
  // "zz" is not a hexadecimal chunk size, and the X stands where the line feed after a carriage
  // return belongs.
  const std::vector<fault_case> cases{
      {"HTTP/1.1 200 OK\r\nServer: " + std::string(100, 's') + "\r\n\r\n",
       "Terminated string length exceeds 80 characters"},
      {"HTTP/1.1 600 Too Far\r\n\r\n", "Illegal status code"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "Malformed data chunk header line"},
      {"HTTP/1.1 200 OK\rX", "Wrong input octet"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.trace);
    // Waits for the trace itself: the default "completed" is not expected here, and waiting for it
    // would use up the whole time limit.
    const exchange result =
        run(c.reply, [](recording_session& session) { session.get("/", session.body); }, c.trace);
    EXPECT_TRUE(has(result.traces, c.trace)) << ::testing::PrintToString(result.traces);
    EXPECT_FALSE(has(result.outcome, "completed"));
  }
}

TEST(HttpClientSession, RequestHeadGoesOutWholeThroughASmallBuffer) {
  const std::string agent(200, 'a');  // longer than the output buffer
  const exchange result =
      run("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", [&](recording_session& session) {
        // Without the Date header, whose text changes with the clock, the request can be compared
        // with a fixed text, octet for octet.
        session.set_request_date(false);
        session.set_request_header(request_header::user_agent_header, agent);
        session.set_request_header(request_header::accept_header, "text/plain");
        // The absolute URL is expected unchanged in the request line, while Host names the peer's
        // address together with its port.
        session.get("http://127.0.0.1/index.html", session.body);
      });
  EXPECT_EQ(result.request, "GET http://127.0.0.1/index.html HTTP/1.1\r\nConnection: close\r\n"
                            "Accept: text/plain\r\nHost: 127.0.0.1:" +
                                std::to_string(result.port) + "\r\nUser-Agent: " + agent +
                                "\r\n\r\n");
}

TEST(HttpClientSession, PostCarriesItsBodyRangeAndDates) {
  const exchange result =
      run("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", [](recording_session& session) {
        // The time of day is given as a duration since midnight: 8 h, 49 min and 37 s must come
        // out as 08:49:37 GMT in the header below.
        session.set_request_if_modified_since(textora::calendar::make(1994, 11, 6, std::chrono::hours(8) + std::chrono::minutes(49) + std::chrono::seconds(37), 0));
        session.post("/form", "a=b", session.body);
      });
  // A pattern is needed because the Date header is left on and the port differs between runs.
  // regex_match demands that the whole request fits, so an additional header or an octet after
  // "a=b" fails the test. The Content-Type is the one sent when `post` is given no type.
  const std::regex expected(
      "POST /form HTTP/1\\.1\r\nContent-Length: 3\r\nConnection: close\r\n"
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n"
      "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nHost: 127\\.0\\.0\\.1:[0-9]+\r\n\r\n"
      "a=b");
  EXPECT_TRUE(std::regex_match(result.request, expected)) << result.request;
  EXPECT_TRUE(has(result.outcome, "completed 201"));
}

TEST(HttpClientSession, RefusedArgumentsLeaveTheSessionIdle) {
  // A space or line end in the target, or a line end in a header, would break up the request head.
  // The length 4 keeps the NUL inside the third target, since a string made from the bare literal
  // would end at "/a".
  const std::vector<std::function<void(recording_session&)>> refused{
      [](recording_session& s) { s.get("/a b", s.body); },
      [](recording_session& s) { s.get("/a\r\nX: y", s.body); },
      [](recording_session& s) { s.get(std::string("/a\0b", 4), s.body); },
      [](recording_session& s) { s.get("", s.body); },
      [](recording_session& s) { s.set_request_header(request_header::from_header, "a\nb"); },
      [](recording_session& s) { s.post("/form", "x", std::string_view("text/\x7f")); },
  };
  const exchange result =
      run("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", [&](recording_session& session) {
        // The refusals are tried on one connected session before its real request. Each must leave
        // it inactive, or the valid `get` after the loop would be refused as well.
        for (const auto& attempt : refused) {
          try {
            attempt(session);
            ADD_FAILURE() << "accepted";
          } catch (const errors::constraint_error&) {
          }
          EXPECT_FALSE(session.is_active());
        }
        session.get("/ok", session.body);
        try {
          // The first request is still pending here, as its reply cannot be handled before this
          // function returns. The refusal is caught on the spot and must leave the first request
          // to complete normally.
          session.get("/again", session.body);
          ADD_FAILURE() << "a second request was accepted while one is pending";
        } catch (const errors::use_error& failure) {
          EXPECT_STREQ(failure.what(), "A request is pending");
        }
      });
  // The record begins with the valid request, so no octet of a refused one went out before it.
  EXPECT_TRUE(result.request.starts_with("GET /ok HTTP/1.1\r\n")) << result.request;
  EXPECT_TRUE(has(result.outcome, "completed 200 |ok| committed"));
}

TEST(HttpClientSession, KeptAliveSessionCarriesASecondRequest) {
  // The text "=== reply" parts the two scripted replies and is not in the first body, whose
  // declared 5 octets are "first". The wait is for "|second|" because "completed" would already
  // match the first reply. The second request is issued from the first completion, on the same
  // connection.
  const exchange result = run(
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst=== reply\n"
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 6\r\n\r\nsecond",
      [](recording_session& session) {
        session.set_request_date(false);
        session.set_keep_alive(true);
        session.post("/one", "x=1", session.body);
      },
      "|second|", [](recording_session& session) { session.get("/two", session.body); });
  EXPECT_TRUE(has(result.outcome, "completed 200 |first| committed"));
  EXPECT_TRUE(has(result.outcome, "completed 200 |second| committed"));
  // Cuts off the first request. If the second was not recorded, `find` gives npos and `substr`
  // raises, which fails the test.
  const std::string second = result.request.substr(result.request.find("GET /two"));
  // The upload's Content-Type is not sent again; the other settings are.
  EXPECT_EQ(second, "GET /two HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: \r\nHost: "
                    "127.0.0.1:" + std::to_string(result.port) + "\r\n\r\n");
}

TEST(HttpClientSession, ResponseHeadersKeepTheFirstTextAndTheLastLength) {
  // The lengths disagree on purpose: with 9 the session would wait for six octets beyond "abc",
  // with 3 it completes. The two cookie headers differ in case yet count as the same header, and
  // Content-Type has no space after its colon.
  const exchange result = run(
      "HTTP/1.1 200 Fine Here\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Length: 9\r\n"
      "Content-Length: 3\r\nContent-Type:text/plain\r\n\r\nabc",
      [](recording_session& session) { session.get("/", session.body); });
  EXPECT_TRUE(has(result.outcome, "completed 200 |abc| committed"))
      << ::testing::PrintToString(result.outcome);
  EXPECT_TRUE(has(result.outcome, "reason |Fine Here| cookie |a=1| type |text/plain|"))
      << ::testing::PrintToString(result.outcome);
  EXPECT_FALSE(has(result.traces, "Unsupported header"));
  EXPECT_EQ(image(response_header::content_md5_header), "Content-Md5");
  EXPECT_EQ(image(response_header::access_control_allow_methods), "Access-Control-Allow-Methods");
  // The lookup by name ignores case, and an unknown name is reported through `none` instead of an
  // exception.
  EXPECT_FALSE(value("content-length").none);
  EXPECT_TRUE(value("X-Custom").none);
}

}  // namespace

// Request bodies: plain, chunked, forms and multipart.
#include <gtest/gtest.h>

#include "http_fixture.hpp"

namespace {

using namespace http_test;
using hs::request_header;

// Every test gets its own factory and server, so trace lines and connections do not leak from one
// test into another. Each probe is built on this server and then fed request text.
class HttpBodies : public ::testing::Test {
protected:
  // Declared before server because members are built in this order and the server's initializer
  // takes the factory.
  recording_factory factory;
  connections_server server{factory, 0, false};
};

// Builds a POST request. Each header line must bring its own CRLF, since only the empty line that
// ends the head is added here. Nothing is counted: the caller states the length or the chunking of
// the body, and may state a wrong one on purpose.
std::string post(const std::string& headers, const std::string& body) {
  return "POST /p HTTP/1.1\r\n" + headers + "\r\n" + body;
}

TEST_F(HttpBodies, PlainBodyInManyReads) {
  const std::string body = "0123456789abcdefghij";
  // The request is a 40-octet head and a 20-octet body. In pieces of 3 octets, the fourteenth
  // piece holds the last octet of the head and the first two of the body, so one read has to serve
  // both.
  for (std::size_t step : {1U, 3U, 0U}) {
    probe client(server);
    text_destination destination;
    client.on_body = [&](probe& c) { c.receive_body(destination); };
    client.on_post = [](probe& c) { c.reply_text(200, "OK", "", true); };
    (void)feed(client, post("Content-Length: 20\r\n", body), step);
    EXPECT_EQ(destination.text, body);
    // However many pieces the body came in, the destination is committed once, when the body is
    // complete.
    EXPECT_EQ(destination.commits, 1);
    // The order matters to handlers: the body hook must choose a destination before any octet is
    // stored, and the request itself is handled only after the whole body has been received.
    EXPECT_EQ(client.calls, (std::vector<std::string>{"body", "received", "post"}));
  }
}

TEST_F(HttpBodies, BodyTraceTellsWhatIsExpected) {
  probe client(server);
  client.receive_body_tracing(true);
  client.on_post = [](probe& c) { c.reply_text(200, "OK", "", true); };
  (void)feed(client, post("Content-Length: 4\r\n", "abcd"), 38);
  EXPECT_TRUE(factory.traced(" more expected"));
  EXPECT_TRUE(factory.traced(" No more expected"));
}

TEST_F(HttpBodies, NoBodyMeansNoBodyHook) {
  probe client(server);
  client.on_post = [](probe& c) { c.reply_text(200, "OK", "", true); };
  (void)feed(client, post("Content-Length: 0\r\n", ""));
  // With a length of zero neither the body hook nor the received hook runs, so a handler cannot
  // count on them for setup.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"post"}));
}

TEST_F(HttpBodies, ChunkedBodies) {
  struct chunked_case {
    std::string body;
    std::string text;  // or the refusal message
    bool ok;
  };
  // Sizes are hexadecimal and anything after a semicolon is ignored: 1a is 26, the length of the
  // alphabet that follows. The refused rows are a size that is not hexadecimal, an empty one, one
  // after a blank and a lone sign.
  const chunked_case cases[] = {
      {"3\r\nabc\r\n0\r\n\r\n", "abc", true},
      {"1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", "abcdefghijklmnopqrstuvwxyz", true},
      {"2\r\nab\r\n1\r\nc\r\n0\r\n\r\n", "abc", true},
      {"0\r\n\r\n", "", true},
      {"zz\r\n", "Malformed data chunk header line", false},
      {"\r\n", "Malformed data chunk header line", false},
      {" 3\r\n", "Malformed data chunk header line", false},
      {"-\r\n", "Malformed data chunk header line", false},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {0U, 1U}) {
      probe client(server);
      text_destination destination;
      client.on_body = [&](probe& p) { p.receive_body(destination); };
      client.on_post = [](probe& p) { p.reply_text(200, "OK", "", true); };
      // The good bodies use the spelling "Chunked" and the bad ones "chunked", so the name of the
      // coding is matched without regard to case.
      if (c.ok) {
        (void)feed(client, post("Transfer-Encoding: Chunked\r\n", c.body) + "GET / HTTP/1.1\r\n\r\n", step);
        EXPECT_EQ(destination.text, c.text) << c.body;
        // This holds for the row with only the zero chunk too: an empty chunked body still gets a
        // destination and a commit, unlike a body with Content-Length 0.
        EXPECT_EQ(destination.commits, 1) << c.body;
        EXPECT_EQ(client.dispatched(), 1U) << c.body;  // the reply closes the connection
      } else {
        EXPECT_EQ(failure([&] { (void)feed(client, post("Transfer-Encoding: chunked\r\n", c.body), step); }),
                  c.text);
        EXPECT_EQ(client.dispatched(), 0U);
      }
    }
  }
}

// A body whose length two readers could take differently is never read: otherwise what
// one of them takes for body would be a hidden second request to the other.
TEST_F(HttpBodies, FramingThatReadersCouldTakeDifferentlyIsRefused) {
  struct framing_case {
    std::string headers;
    std::string status;
    std::string message;
  };
  const std::string both = "Both Transfer-Encoding and Content-Length";
  const std::string last = "The last transfer coding is not chunked";
  // The rows also fix which check wins. With both headers present the answer is about the pair,
  // even where gzip alone would be refused as the last coding. "gzip, chunked" ends in chunked, so
  // its framing is clear and only the coding is unsupported, hence 501 and not 400. A list "2, 2"
  // in one Content-Length is malformed, although two equal Content-Length lines are accepted in
  // the next test.
  const framing_case cases[] = {
      {"Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", "HTTP/1.1 400 Bad Request", both},
      {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "HTTP/1.1 400 Bad Request", both},
      {"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 400 Bad Request", both},
      {"Transfer-Encoding: gzip\r\n", "HTTP/1.1 400 Bad Request", last},
      {"Transfer-Encoding: chunked, gzip\r\n", "HTTP/1.1 400 Bad Request", last},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", "HTTP/1.1 400 Bad Request", last},
      {"Transfer-Encoding: chunked, chunked\r\n", "HTTP/1.1 400 Bad Request", last},
      {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501 Not Implemented",
       "Transfer coding is not supported"},
      {"Content-Length: 2\r\nContent-Length: 30\r\n", "HTTP/1.1 400 Bad Request",
       "Content-Length values differ"},
      {"Content-Length: +2\r\n", "HTTP/1.1 400 Bad Request", "Malformed Content-Length"},
      {"Content-Length: 2, 2\r\n", "HTTP/1.1 400 Bad Request", "Malformed Content-Length"},
      {"Content-Length : 2\r\n", "HTTP/1.1 400 Bad Request", "Blank in a header name"},
      {"Transfer-Encoding\t: chunked\r\n", "HTTP/1.1 400 Bad Request", "Blank in a header name"},
  };
  // Read as chunked, this is the body "ab" and then a second request for /hidden. Read by a length
  // of 2 or 30, the body would end elsewhere.
  const std::string body = "2\r\nab\r\n0\r\n\r\nGET /hidden HTTP/1.1\r\n\r\n";
  for (const auto& c : cases) {
    for (std::size_t step : {0U, 1U}) {
      probe client(server);
      text_destination destination;
      client.on_body = [&](probe& p) { p.receive_body(destination); };
      // These refusals are answered to the client with a status line and a message, whereas a
      // malformed chunk header is reported through failure.
      const exchange result = feed(client, post(c.headers, body), step);
      EXPECT_EQ(result.output.substr(0, c.status.size()), c.status) << c.headers;
      EXPECT_EQ(body_of(result.output), c.message) << c.headers;
      EXPECT_TRUE(result.closed) << c.headers;
      // Neither the POST nor the hidden GET reaches a handler, and closing the connection keeps
      // the remaining octets from being read as a request.
      EXPECT_TRUE(client.calls.empty()) << c.headers;
      EXPECT_EQ(destination.text, "") << c.headers;
    }
  }
}

TEST_F(HttpBodies, AgreeingFramingIsServed) {
  struct agreeing_case {
    std::string headers;
    std::string body;
  };
  // Equal lengths may repeat, blanks and tabs around a value are dropped, and an empty element in
  // the coding list is skipped. Content-Lengths is a different header, so that request has no
  // body: taking 5 from it would swallow the start of the GET that follows.
  const agreeing_case cases[] = {
      {"Content-Length: 2\r\nContent-Length: 2\r\n", "ab"},
      {"Content-Length:\t2 \r\n", "ab"},
      {"Transfer-Encoding:  Chunked \r\n", "2\r\nab\r\n0\r\n\r\n"},
      {"Transfer-Encoding: ,chunked\r\n", "2\r\nab\r\n0\r\n\r\n"},
      {"Content-Lengths: 5\r\n", ""},
  };
  for (const auto& c : cases) {
    probe client(server);
    text_destination destination;
    client.on_body = [&](probe& p) { p.receive_body(destination); };
    client.on_post = [](probe& p) {
      // The reply is sent in steps to keep the connection open, because reply_text would close it
      // and the second request could not be dispatched.
      p.send_status_line(200, "OK", "HTTP/1.1");
      p.send_connection(true);
      p.send_body("", true);
    };
    (void)feed(client, post(c.headers, c.body) + "GET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(destination.text, c.body.empty() ? "" : "ab") << c.headers;
    // The POST and the GET behind it. A body read too long or too short would spoil the second
    // request.
    EXPECT_EQ(client.dispatched(), 2U) << c.headers;
  }
}

// Trailer fields after the last chunk are read up to the empty line, and the request after
// them is the next request, not a trailer line read as one.
TEST_F(HttpBodies, ChunkedTrailersEndWithTheEmptyLine) {
  for (std::size_t step : {0U, 1U}) {
    probe client(server);
    text_destination destination;
    client.on_body = [&](probe& p) { p.receive_body(destination); };
    client.on_post = [](probe& p) {
      p.send_status_line(200, "OK", "HTTP/1.1");
      p.send_connection(true);
      p.send_body("", true);
    };
    // The reply carries the requested name, so the output tells which of the two GET lines was
    // served.
    client.on_get = [](probe& p) { p.reply_text(200, "OK", p.get_status_line().file, true); };
    const exchange result =
        feed(client, post("Transfer-Encoding: chunked\r\n",
                          "3\r\nabc\r\n0\r\nX-Sum: 1\r\nGET /trailer HTTP/1.1\r\n\r\n") +
                         "GET /next HTTP/1.1\r\n\r\n",
             step);
    EXPECT_EQ(destination.text, "abc");
    EXPECT_EQ(client.calls, (std::vector<std::string>{"body", "received", "post", "get"}));
    // The POST reply has an empty body, so the first body_of leaves the whole GET reply and the
    // second leaves its text. "trailer" here would mean that a trailer line was taken for a
    // request.
    EXPECT_EQ(body_of(body_of(result.output)), "next");
  }
}

// One form body with the way its keys are declared, which selects the receive_body overload, and
// the table that must result.
struct form_case {
  std::string body;
  std::string declared;  // "*" any key; "" the caller's table of a and b; else a list
  std::string expected;  // key=value pairs in table order, joined with ";"
};

TEST_F(HttpBodies, FormsAreDecoded) {
  // The first value of a repeated key wins, and undeclared keys are dropped. A pair whose key has
  // a bad escape, or that has no equals sign before the end, is dropped as well. A key runs up to
  // the equals sign, so "b&c=2" gives the key "b&c". In a declared list an empty element between
  // delimiters is an empty key, but a trailing delimiter adds none. A value of 24 octets just
  // fits, while a key of 30 is cut to 24.
  const form_case cases[] = {
      {"a=1&b=2&a=3", "", "a=1;b=2"},
      {"x=123&a=5", "", "a=5;b="},
      {"a=1&%zz=2", "*", "a=1"},
      {"a+b=c%2Bd", "*", "a b=c+d"},
      {"a=1&b&c=2", "*", "a=1;b&c=2"},
      {"a=1&b", "*", "a=1"},
      {"a=1&b=2", "a,,b", "=;a=1;b=2"},
      {"a=1&b=2&c=3", "a,b,", "a=1;b=2"},
      {"k=" + std::string(24, 'v'), "*", "k=" + std::string(24, 'v')},
      {std::string(30, 'k') + "=1", "*", std::string(24, 'k') + "=1"},
  };
  for (const auto& c : cases) {
    probe client(server, 24);
    hs::cgi_keys_table table;
    table.add("a", std::nullopt);
    // The old value must not survive: the row "x=123&a=5" sends no b and expects it empty.
    table.add("b", std::string_view("stale"));
    std::string got;
    client.on_body = [&](probe& p) {
      if (c.declared == "*") {
        p.receive_body();
      } else if (c.declared.empty()) {
        p.receive_body(table);
      } else {
        p.receive_body(c.declared, ',');
      }
    };
    client.on_received = [&](probe& p) {
      // Keys are numbered from 1 up to and including the size; index 1 of an empty table is
      // already an error.
      for (std::int32_t i = 1; i <= p.get_cgi_size(); ++i) {
        if (!got.empty()) got += ";";
        got += p.get_cgi_key(i) + "=" + p.get_cgi_value(i);
      }
    };
    client.on_post = [](probe& p) { p.reply_text(200, "OK", "", true); };
    (void)feed(client, post("Content-Length: " + std::to_string(c.body.size()) + "\r\n", c.body), 3);
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

TEST_F(HttpBodies, FormFailures) {
  probe client(server, 24);
  EXPECT_EQ(client.get_cgi_size(), 0);
  EXPECT_EQ(failure([&] { (void)client.get_cgi_key(1); }), "Invalid key index");
  client.on_body = [](probe& p) { p.receive_body(); };
  // One octet over the limit of 24. A long value fails the request, while a long key is only
  // shortened.
  const std::string body = "k=" + std::string(25, 'v') + "&z=1";
  EXPECT_EQ(failure([&] {
              (void)feed(client, post("Content-Length: " + std::to_string(body.size()) + "\r\n", body));
            }),
            "CGI value is longer than 24 bytes");
  probe last(server, 24);
  last.on_body = [](probe& p) { p.receive_body(); };
  // A bad escape in a value is an error, unlike one in a key, which only loses its pair.
  EXPECT_EQ(failure([&] { (void)feed(last, post("Content-Length: 5\r\n", "a=%zz")); }),
            "Illegal escape sequence");
}

// A body that no handler reads is dropped, up to a limit.
class small_limit : public probe {
public:
  using probe::probe;
  // The limit is inclusive: below, 10 unread octets are dropped and the request is served, but 11
  // are answered with 413 and no handler runs.
  [[nodiscard]] std::int64_t get_unread_body_limit() const override { return 10; }
};

TEST_F(HttpBodies, UnreadBodiesAreBounded) {
  {
    small_limit client(server);
    client.on_post = [](probe& p) { p.reply_text(200, "OK", "", true); };
    const exchange result = feed(client, post("Content-Length: 10\r\n", std::string(10, 'x')));
    EXPECT_EQ(result.output.substr(0, 15), "HTTP/1.1 200 OK");
  }
  {
    small_limit client(server);
    const exchange result = feed(client, post("Content-Length: 11\r\n", std::string(11, 'x')));
    EXPECT_EQ(result.output.substr(0, 30), "HTTP/1.1 413 Payload Too Large");
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(client.dispatched(), 0U);
  }
  {
    small_limit client(server);
    // Each chunk of 8 is within the limit, but the sum of 16 is not, so the count runs across
    // chunks.
    const exchange result =
        feed(client, post("Transfer-Encoding: chunked\r\n", "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n"));
    EXPECT_EQ(result.output.substr(0, 30), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(client.dispatched(), 0U);
  }
}

// A connection that reads no bodies answers as soon as the head is complete and closes: a
// body sent slowly, or never, holds nothing up.
class body_blind : public probe {
public:
  using probe::probe;
  [[nodiscard]] bool reads_bodies() const override { return false; }
};

TEST_F(HttpBodies, ABodyNobodyReadsIsNotWaitedFor) {
  // Each head announces a body that is missing or has only just begun, in one case with the first
  // two octets of a multipart delimiter.
  const std::string heads[] = {
      "GET /a HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n",
      "GET /a HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nx",
      "GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
      "GET /a HTTP/1.1\r\nContent-Type: multipart/mixed; boundary=B\r\nContent-Length: 50\r\n\r\n--",
  };
  for (const std::string& head : heads) {
    body_blind client(server);
    client.on_get = [](probe& p) { p.reply_text(200, "OK", "", true); };
    // The text of GET /b arrives where the announced body belongs, so it must not be served as a
    // request.
    const exchange result = feed(client, head + "GET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(result.output.substr(0, 15), "HTTP/1.1 200 OK") << head;
    // Without reading the body there is no telling where the next request starts, so the
    // connection cannot be kept.
    EXPECT_NE(result.output.find("Connection: close\r\n"), std::string::npos) << head;
    EXPECT_TRUE(result.closed) << head;
    EXPECT_EQ(client.calls, std::vector<std::string>{"get"}) << head;
  }
}

// --- multipart ----------------------------------------------------------------------------------

// Collects every part with its headers.
class part_collector : public probe {
public:
  using probe::probe;
  std::vector<std::string> parts;
  text_destination current;
  // Runs once for each part, not once for the request.
  void do_body() override {
    calls.push_back("body");
    current.text.clear();
    receive_body(current);
  }
  // Runs at the end of a part, while the multipart headers are still those of that part. A header
  // the part lacks gives an empty string, so a part without headers is stored as "||two".
  void body_received(hs::content_destination&) override {
    parts.push_back(get_multipart_header(request_header::content_disposition_header) + "|" +
                    get_multipart_header(request_header::content_type_header) + "|" + current.text);
  }
  void do_post() override {
    calls.push_back("post");
    reply_text(200, "OK", "", true);
  }
};

// The preamble and the epilogue belong to no part, and of two Content-Type lines the first counts.
// The text "\r\n--XyQ" shares six octets with the real delimiter, so octets held back as a
// possible delimiter must be returned to the part once the match fails. The CRLF before a
// delimiter belongs to the delimiter, not to the part.
const std::string multipart_body =
    "preamble line\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"a\"\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "one\r\n-- not a delimiter\r\n--XyQ nor this\r\n"
    "--XyZ\r\n"
    "\r\n"
    "two\r\n"
    "--XyZ--\r\n"
    "epilogue\r\n";

TEST_F(HttpBodies, MultipartPartsInEverySplit) {
  const std::vector<std::string> expected{
      "form-data; name=\"a\"|text/plain|one\r\n-- not a delimiter\r\n--XyQ nor this", "||two"};
  // The closing delimiter with both its line ends is 11 octets, so the steps cover pieces shorter
  // than it and longer than it.
  for (std::size_t step = 1; step <= 13; ++step) {
    part_collector client(server);
    SCOPED_TRACE(step);
    (void)feed(client,
               post("Content-Type: multipart/form-data; boundary=\"XyZ\"\r\nContent-Length: " +
                        std::to_string(multipart_body.size()) + "\r\n",
                    multipart_body),
               step);
    EXPECT_EQ(client.parts, expected) << step;
    EXPECT_EQ(client.dispatched(), 1U) << step;
  }
}

TEST_F(HttpBodies, MultipartDelimiterSplitAtEveryPosition) {
  const std::string body = "--b\r\n\r\nxx\r\n--b--\r\n";
  // Only the head is built here, with the length of the real body, so that the body can be cut by
  // hand.
  const std::string head = post("Content-Type: multipart/mixed; boundary=b\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n",
                                "");
  // The body has 18 octets, which gives 17 cuts with neither half empty; the first read also
  // carries the whole head.
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    part_collector client(server);
    std::size_t pointer = 0;
    const std::string first = head + body.substr(0, cut);
    client.received(textora::as_octets(first), pointer);
    const std::string second = body.substr(cut);
    // The position counts within one piece, so it starts again at zero for the second.
    pointer = 0;
    client.received(textora::as_octets(second), pointer);
    EXPECT_EQ(client.parts, (std::vector<std::string>{"||xx"})) << cut;
    EXPECT_EQ(client.dispatched(), 1U) << cut;
  }
}

TEST_F(HttpBodies, MultipartEdges) {
  {
    part_collector client(server);
    const std::string body = "--b--\r\n";
    (void)feed(client, post("Content-Type: multipart/mixed; boundary=b\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n", body));
    // A closing delimiter at the very start means no parts: the body hook is not called, yet the
    // request is handled.
    EXPECT_EQ(client.calls, (std::vector<std::string>{"post"}));
  }
  {
    part_collector client(server);
    // Content-Length is satisfied here, but no closing delimiter came, so the end of the octets
    // alone does not complete a part.
    const std::string body = "--b\r\n\r\nxx";
    EXPECT_EQ(failure([&] {
                (void)feed(client, post("Content-Type: multipart/mixed; boundary=b\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n", body));
              }),
              "Malformed multipart body");
  }
  {
    part_collector client(server);
    const std::string body = "--b\r\n\r\nxx\r\n--b-- \r\n--\r\n";
    (void)feed(client, post("Content-Type: multipart/mixed; boundary=b\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n", body));
    // A blank after the closing delimiter is only traced. The part before it is kept, and the line
    // after it does not disturb the result.
    EXPECT_TRUE(factory.traced("Malformed ending of a multipart body: -- "));
    EXPECT_EQ(client.parts, (std::vector<std::string>{"||xx"}));
  }
  {
    // A multipart body in chunked coding, its lines cut by the chunks.
    part_collector client(server);
    const std::string body = "--b\r\nContent-Type: a\r\n\r\nxx\r\n--b--\r\n";
    std::string chunked;
    // Chunks of 4 octets cut the 35-octet body without regard to its lines: the first chunk is
    // "--b\r", and its line feed opens the second. The last chunk holds the 3 octets left over.
    for (std::size_t at = 0; at < body.size(); at += 4) {
      const std::string piece = body.substr(at, 4);
      chunked += hs::hexadecimal(piece.size()) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    (void)feed(client, post("Content-Type: multipart/mixed; boundary=b\r\nTransfer-Encoding: chunked\r\n",
                            chunked), 5);
    EXPECT_EQ(client.parts, (std::vector<std::string>{"|a|xx"}));
    EXPECT_EQ(client.dispatched(), 1U);
  }
}

}  // namespace

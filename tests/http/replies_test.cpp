// Replies: header lines, bodies and their transfer through a small output buffer.
#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "textora/time_conversions.hpp"

namespace {

using namespace http_test;

// Unlike the loopback server, this one is never initialized here: the tests call received() and
// sent() on the connection themselves. The factory comes first because the server takes a
// reference to it.
class HttpReplies : public ::testing::Test {
protected:
  recording_factory factory;
  connections_server server{factory, 0, false};
};

TEST_F(HttpReplies, HeaderLines) {
  probe client(server);
  // The full set lists its methods in alphabetical order. The empty set in the next call still
  // produces the header, with nothing after the colon.
  client.send_allow(hs::http_allowed().set());
  client.send_allow(hs::http_allowed());
  client.send_accept_ranges(true);
  client.send_accept_ranges(false);
  client.send_content_range(0, 9, 100);
  client.send_content_type("text/html", "UTF-8");
  using namespace std::chrono_literals;
  // Ages are rounded to whole seconds, so 1.4 gives 1 and 1.5 gives 2. A negative age becomes 0,
  // and anything above 2147483648 is sent as that number, even the largest duration nanoseconds
  // can hold.
  client.send_age(1400ms);
  client.send_age(1500ms);
  client.send_age(-1s);
  client.send_age(std::chrono::seconds(5'000'000'000));
  client.send_age(std::chrono::nanoseconds::max());
  client.send_date(textora::time_conversions::to_time("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_EQ(drain(client),
            "Allow:CONNECT, DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT, TRACE\r\n"
            "Allow:\r\n"
            "Accept-Ranges: bytes\r\nAccept-Ranges: none\r\n"
            "Content-Range: bytes 0-9/100\r\n"
            "Content-Type: text/html; charset=UTF-8\r\n"
            "Age: 1\r\nAge: 2\r\nAge: 0\r\nAge: 2147483648\r\nAge: 2147483648\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
}

TEST_F(HttpReplies, SendThatDoesNotFitFails) {
  probe client(server, 256, 16);
  client.send("12345");
  // The buffer holds 16 octets and 5 are queued. Another 20 make 25, which is 9 too many; the 11
  // that fit have been queued by then, hence 16 queued and 0 available.
  EXPECT_EQ(failure([&] { client.send(std::string(20, 'x')); }),
            "Output buffer overrun, 16 elements queued, space for at least more 9 requred (available 0)");
}

TEST_F(HttpReplies, TextBodySendsExactlyItsLength) {
  probe client(server);
  client.on_get = [](probe& c) {
    c.send_status_line(200, "OK", "HTTP/1.1");
    // True offers to keep the connection, but the request has the last word: its Connection: close
    // turns the reply line into close. With no such request header, as here, the line says
    // keep-alive.
    c.send_connection(true);
    c.send_body("Not implemented", true);
  };
  const exchange result = feed(client, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(result.output, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 15\r\n\r\nNot implemented");
  EXPECT_FALSE(result.closed);
}

TEST_F(HttpReplies, ConnectionLineFollowsTheRequest) {
  probe client(server);
  client.on_get = [](probe& c) {
    c.send_status_line(200, "OK", "HTTP/1.1");
    c.send_connection(true);
    c.send_body("", true);
  };
  const exchange result = feed(client, "GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(result.output.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(result.closed);
  EXPECT_EQ(client.dispatched(), 1U);  // nothing is read after a closing reply
}

TEST_F(HttpReplies, Http10WithoutKeepAliveIsClosedAndNotChunked) {
  probe client(server);
  text_stream stream("abcdef");
  client.on_get = [&](probe& c) {
    c.send_status_line(200, "OK", "HTTP/1.1");
    c.send_connection(true);
    // The stream comes without a length and HTTP/1.0 knows no chunks, so the end of the body can
    // be marked only by closing. That is why neither a length nor a coding line is expected.
    c.send_body(stream, true);
  };
  const exchange result = feed(client, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(result.output, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcdef");
  EXPECT_TRUE(result.closed);
}

// A chunked stream body is framed whole whatever room the buffer has after the header lines
// and wherever the ring wraps: two requests on one connection, bodies of many lengths.
TEST_F(HttpReplies, ChunkedStreamBodiesAreWholeInAnyBufferSize) {
  // Returns the position just after the closing chunk, or npos if the framing is broken. For a
  // body 5, hello, 0 the first chunk ends at 1 + 4 + 5 = 10, and the closing one at 11 + 4 + 0 =
  // 15, the full length.
  const auto dechunked = [](const std::string& body, std::string& plain) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = body.find("\r\n", at);
      if (end == std::string::npos) return std::string::npos;
      const std::size_t size = std::stoul(body.substr(at, end - at), nullptr, 16);
      if (body.substr(end + 2 + size, 2) != "\r\n") return std::string::npos;
      plain += body.substr(end + 2, size);
      at = end + 4 + size;
      if (size == 0) return at;
    }
  };
  // The header block of these replies is 47 octets long, so the smallest buffer has room for just
  // one more when the body begins.
  for (const std::int32_t buffer : {48, 64, 100, 257, 1024}) {
    for (const std::size_t length : {0U, 1U, 29U, 30U, 31U, 200U, 1000U, 5000U}) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
      probe client(server, 256, buffer);
      // The body is read after on_get has returned, so the streams must outlive the callback.
      // Holding them by pointer also keeps the first one in place when the vector grows for the
      // second reply.
      std::vector<std::unique_ptr<text_stream>> streams;
      client.on_get = [&](probe& c) {
        streams.push_back(std::make_unique<text_stream>(text));
        c.send_status_line(200, "OK", "HTTP/1.1");
        c.send_body(*streams.back(), true);
      };
      const exchange result = feed(client, "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
      const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      std::size_t at = 0;
      for (int reply = 0; reply < 2; ++reply) {
        ASSERT_EQ(result.output.substr(at, head.size()), head) << buffer << " " << length;
        std::string plain;
        const std::size_t used = dechunked(result.output.substr(at + head.size()), plain);
        ASSERT_NE(used, std::string::npos) << buffer << " " << length;
        EXPECT_EQ(plain, text) << buffer << " " << length;
        at += head.size() + used;
      }
      // After both replies the position must be at the very end, so there are no stray octets
      // between or behind them.
      EXPECT_EQ(at, result.output.size()) << buffer << " " << length;
    }
  }
}

TEST_F(HttpReplies, StreamBodiesThroughATinyBuffer) {
  const std::string text(100, 'q');
  {
    probe client(server, 256, 48);
    text_stream stream(text);
    client.on_get = [&](probe& c) {
      c.send_status_line(200, "OK", "HTTP/1.1");
      c.send_body(stream, static_cast<std::int64_t>(text.size()), true);
    };
    const exchange result = feed(client, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body_of(result.output), text);
    // The connection reports the stream through body_sent() once the transfer is over, as the last
    // call.
    EXPECT_EQ(client.calls.back(), "sent");
  }
  {
    probe client(server, 256, 48);
    text_stream stream(text);
    client.on_get = [&](probe& c) {
      c.send_status_line(200, "OK", "HTTP/1.1");
      c.send_body(stream, true);
    };
    const exchange result = feed(client, "GET / HTTP/1.1\r\n\r\n");
    std::string body = body_of(result.output);
    // De-chunk.
    std::string plain;
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = body.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const std::size_t size = std::stoul(body.substr(at, end - at), nullptr, 16);
      if (size == 0) {
        // What remains after the digit 0 is the end of its size line and the empty line that
        // closes the body.
        EXPECT_EQ(body.substr(end), "\r\n\r\n");
        break;
      }
      plain += body.substr(end + 2, size);
      EXPECT_EQ(body.substr(end + 2 + size, 2), "\r\n");
      at = end + 4 + size;
    }
    EXPECT_EQ(plain, text);
  }
  {
    probe client(server, 256, 48);
    // The stream ends after 60 of the 100 octets announced, so 40 are missing. pump() catches
    // connection errors only; this one passes through feed() and reaches failure().
    text_stream stream(std::string(60, 'x'));
    client.on_get = [&](probe& c) {
      c.send_status_line(200, "OK", "HTTP/1.1");
      c.send_body(stream, 100, true);
    };
    EXPECT_EQ(failure([&] { (void)feed(client, "GET / HTTP/1.1\r\n\r\n"); }),
              "Missing 40 streamed data to transfer");
  }
  {
    probe client(server);
    text_stream stream("x");
    client.on_get = [&](probe& c) {
      c.send_status_line(200, "OK", "HTTP/1.1");
      c.send_body(stream, 1, false);
    };
    const exchange result = feed(client, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body_of(result.output), "");
    // With get set to false no body goes out, yet body_sent() is still called, so its owner learns
    // that the stream is no longer needed.
    EXPECT_EQ(client.calls.back(), "sent head");
  }
}

struct source_case {
  std::vector<std::string> pieces;
  std::int64_t length;  // -1: chunked
  std::string body;
  bool error;
};

TEST_F(HttpReplies, ContentSourcesThroughATinyBuffer) {
  // A source longer than the announced length is cut: 7 octets with a length of 5 give abcde. A
  // shorter one sends what it has and fails with 2 missing. With -1 each piece becomes a chunk,
  // and no pieces at all leave just the closing chunk.
  const source_case cases[] = {
      {{"abcdefg"}, 5, "abcde", false},
      {{"abc"}, 5, "abc", true},
      {{"hello"}, -1, "5\r\nhello\r\n0\r\n\r\n", false},
      {{std::string(26, 'z')}, -1, "1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", false},
      {{std::string(90, 'a'), std::string(10, 'b')}, 100, std::string(90, 'a') + std::string(10, 'b'), false},
      {{}, -1, "0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    // The factory is shared by all cases, so an error of an earlier one would be counted again.
    factory.errors.clear();
    probe client(server, 256, 48);
    pieces_source source(c.pieces);
    client.on_get = [&](probe& p) {
      p.send_status_line(200, "OK", "HTTP/1.1");
      if (c.length < 0) {
        p.send_body(source, true);
      } else {
        p.send_body(source, c.length, true);
      }
    };
    const exchange result = feed(client, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body_of(result.output), c.body);
    EXPECT_EQ(factory.errors.size(), c.error ? 1U : 0U);
    // Here the failure does not leave feed() as an exception; it is traced and the connection
    // closes. The client was promised 5 octets and got 3, so closing is what tells it that the
    // body is incomplete.
    if (c.error) {
      EXPECT_NE(factory.errors[0].find("Sending content chunk"), std::string::npos);
      EXPECT_NE(factory.errors[0].find("Missing 2 contents data to transfer"), std::string::npos);
      EXPECT_TRUE(result.closed);
    }
  }
}

TEST_F(HttpReplies, AccumulatedAndQueuedContent) {
  probe client(server);
  const std::vector<std::uint8_t> two{'d', 'e'};
  client.accumulate_body("abc");
  client.accumulate_body(&two);
  // Text and octets add up, 3 + 2. The reply below has a length of 8, which is 3 + 2 + 3, so what
  // was gathered before the request does not carry over into it.
  EXPECT_EQ(client.accumulated_body_length(), 5);
  std::string again = "xyz";
  client.on_get = [&](probe& p) {
    p.accumulate_body("abc");
    p.accumulate_body(&two);
    p.accumulate_body(&again);
    p.send_status_line(200, "OK", "HTTP/1.1");
    p.send_body(true);
  };
  const exchange result = feed(client, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(result.output.find("Content-Length: 8\r\n"), std::string::npos);
  EXPECT_EQ(body_of(result.output), "abcdexyz");

  probe small(server, 256, 16);
  // Content may exceed the buffer: 20 octets go into one of 16 without the overrun that send()
  // raises. The rest waits and leaves in order as pump() makes room.
  small.send_content(std::string(20, '1'));
  small.send_content(std::string(5, '2'));
  const exchange sent = pump(small);
  EXPECT_EQ(sent.output, std::string(20, '1') + std::string(5, '2'));
}

TEST_F(HttpReplies, PipelinedRequestWaitsForAStreamingReply) {
  // The header block takes 64 of the 80 octets, so most of the 200 octet body is still waiting
  // when on_get returns.
  probe client(server, 256, 80);
  const std::string long_text(200, 'L');
  std::vector<std::string> paths;
  client.on_get = [&](probe& p) {
    paths.push_back(p.get_status_line().file);
    p.send_status_line(200, "OK", "HTTP/1.1");
    p.send_connection(true);
    p.send_body(long_text, true);
  };
  // Both requests in one read: the second must not reset what the first reply reads.
  const std::string input = "GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\n\r\n";
  std::size_t pointer = 0;
  client.received(textora::as_octets(input), pointer);
  // The first request is 21 octets long. received() stops right behind it while its reply is
  // unfinished, and the caller must keep the remaining octets and offer them again, as done below
  // after pump().
  EXPECT_EQ(pointer, 21U);
  EXPECT_EQ(paths, (std::vector<std::string>{"one"}));
  exchange result = pump(client);
  std::size_t rest = 0;
  client.received(textora::as_octets(input.substr(pointer)), rest);
  result = pump(client, result);
  EXPECT_EQ(paths, (std::vector<std::string>{"one", "two"}));
  const std::string one = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 200\r\n\r\n" + long_text;
  EXPECT_EQ(result.output, one + one);
}

}  // namespace

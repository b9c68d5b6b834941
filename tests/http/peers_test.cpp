// The HTTP server against real peers on loopback: curl, python3 http.client and nc.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/server.hpp"
#include "loopback_server.hpp"
#include "test_helpers.hpp"

namespace {

using http_test::loopback_server;
namespace hs = sockets::connection_state_machine::http_server;
using namespace std::chrono_literals;
using test_support::run;
using test_support::temp_dir;

// Text is only ever appended here, so whoever reuses a collector must clear it first, as do_body()
// does.
class collector : public hs::content_destination {
public:
  std::string text;
  void put(std::string_view data) override { text += data; }
};

// Three calls give 5000 octets each and the fourth gives the empty text that ends the body, 15000
// octets in all. The count is not reset, and the source lives as long as its connection, so a
// connection can give the full /stream body once.
class slow_source : public hs::content_source {
public:
  int left = 3;
  std::string get() override { return left-- > 0 ? std::string(5000, 'S') : std::string(); }
};

// Some 30 KB that never repeats with the period of the output ring: octets sent out of order
// or twice show.
std::string long_text() {
  std::string text;
  // The loop ends at exactly 30000 octets: 20 for the one-digit numbers with their spaces, 270 for
  // two digits, 3600 for three, and 5222 four-digit numbers at 5 octets each.
  for (int i = 0; text.size() < 30000; ++i) text += std::to_string(i) + ' ';
  return text;
}

// What the bench and the peers talk to: echoes what it understood of each request.
class demo_connection : public hs::http_client {
public:
  // The last argument is the size of the output buffer. At 1024 octets it is far smaller than the
  // /long and /stream bodies, so these have to be sent in many rounds.
  explicit demo_connection(sockets::server::connections_server& server)
      : http_client(&server, 1024, 8192, 1024) {}

  void do_body() override {
    const std::string type = get_multipart_header(hs::request_header::content_disposition_header);
    // A form goes to receive_body() without a destination and comes back as a key table;
    // everything else goes into the collector. The two body_received() overloads below match these
    // two ways.
    if (get_header(hs::request_header::content_type_header).starts_with("application/x-www-form")) {
      receive_body();
    } else {
      // The same collector serves every part of a multipart body. Without this, the second part of
      // the upload test would start with the text of the file before it.
      part.text.clear();
      receive_body(part);
    }
  }
  void body_received(hs::content_destination&) override {
    // A body that is not multipart has no disposition, so its entry begins with a bare colon: a
    // chunked body abc is echoed as [:abc].
    answer += "[" + get_multipart_header(hs::request_header::content_disposition_header) + ":" +
              part.text + "]";
  }
  void body_received(hs::cgi_keys_table&) override {
    // Keys are counted from 1 up to and including the size. The form a=1&b=2+3 becomes a=1;b=2 3;
    // with the plus sign already decoded.
    for (std::int32_t i = 1; i <= get_cgi_size(); ++i) {
      answer += get_cgi_key(i) + "=" + get_cgi_value(i) + ";";
    }
  }
  // The echo gathered by the body callbacks is moved out, which leaves the member empty for the
  // next request on the same connection.
  void do_post() override { reply(std::exchange(answer, {}), true); }
  void do_get() override {
    const hs::status_line line = get_status_line();
    // The file name comes without its leading slash and with escapes decoded, so /stream is
    // compared as stream and /a%20b is echoed as a b. The query keeps its raw form.
    if (line.file == "stream") {
      send_status_line(200, "OK", "HTTP/1.1");
      send_connection(true);
      // No length is given with the source, so the framing depends on the request: chunks for
      // HTTP/1.1, and for HTTP/1.0 a plain body that ends when the connection closes.
      send_body(source, true);
      return;
    }
    if (line.file == "long") {
      reply(long_text(), true);
      return;
    }
    if (line.file == "nodelay") {
      int value = 0;
      // The value starts at 0, so a call that fails reports nodelay=0 and the test notices.
      socklen_t length = sizeof value;
      ::getsockopt(get_socket(), IPPROTO_TCP, TCP_NODELAY, &value, &length);
      reply("nodelay=" + std::to_string(value), true);
      return;
    }
    std::string text = "path=" + line.file + ";query=" + line.query;
    const hs::ranges_set ranges = get_ranges();
    // Positions in the range set start at 1. A request for 0-9,20-29 adds ;range=0-9;range=20-29
    // to the echo.
    for (std::int32_t i = 1; i <= ranges.set.get_size(); ++i) {
      text += ";range=" + std::to_string(ranges.set.from(containers::position(i))) + "-" +
              std::to_string(ranges.set.to(containers::position(i)));
    }
    reply(text, true);
  }
  // Passing false sends the same header lines, including the length of the text, but not the text
  // itself.
  void do_head() override { reply("path=" + get_status_line().file, false); }

private:
  // The order matters: the status line comes first and send_body() last, because it adds the
  // length line and the empty line that ends the header block. A header sent after it would land
  // in the body.
  void reply(const std::string& text, bool get) {
    send_status_line(200, "OK", "HTTP/1.1");
    send_date(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    send_server();
    send_content_type("text/plain", "UTF-8");
    send_connection(true);
    send_body(text, get);
  }
  collector part;
  std::string answer;
  slow_source source;
};

// The server calls the trace functions from its own thread while a test may be asking traced(), so
// both sides take the lock.
class demo_factory : public hs::http_factory {
public:
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address&) override {
    return new demo_connection(listener);
  }
  sockets::server::duration get_polling_timeout() override { return 50ms; }
  void trace(std::string_view message) override {
    std::lock_guard lock(lock_);
    lines.emplace_back(message);
  }
  bool traced(const std::string& part) {
    std::lock_guard lock(lock_);
    for (const auto& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void trace_error(std::string_view context, const std::exception_ptr& error) override {
    std::lock_guard lock(lock_);
    errors.push_back(std::string(context) + ": " + sockets::server::exception_information(error));
  }
  std::mutex lock_;
  std::vector<std::string> errors;
  std::vector<std::string> lines;
};

class HttpPeers : public ::testing::Test {
protected:
  // The factory must stay declared before the server, which is built with a reference to it.
  // Members are destroyed in reverse order, so the server is finalized while the factory still
  // exists.
  demo_factory factory;
  loopback_server server{factory};
  temp_dir dir;
  std::string url(const std::string& path) {
    // port() waits up to 5 seconds for the server to bind its socket, so a test can build a URL
    // straight away.
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  std::string curl(const std::string& arguments) {
    return run("curl -s --max-time 10 " + arguments + " 2>&1");
  }
};

TEST_F(HttpPeers, CurlRequests) {
  EXPECT_EQ(curl("'" + url("/a%20b?x=1") + "'"), "path=a b;query=x=1");
  EXPECT_EQ(curl("--data 'a=1&b=2+3' " + url("/form")), "a=1;b=2 3;");
  EXPECT_EQ(curl("-r 0-9,20-29 " + url("/r")), "path=r;query=;range=0-9;range=20-29");
  test_support::write_file(dir.path() / "upload.txt", "line one\r\n--not a boundary\r\n");
  // The file holds a line that starts like a boundary, to show that only the real one ends a part.
  // The line end that closes the file belongs to its text and must be kept; the one curl adds
  // before the boundary must not appear.
  EXPECT_EQ(curl("-F 'f=@" + (dir.path() / "upload.txt").string() + "' -F x=y " + url("/multi")),
            "[form-data; name=\"f\"; filename=\"upload.txt\":line one\r\n--not a boundary\r\n]"
            "[form-data; name=\"x\":y]");
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' -H 'Content-Type: text/plain' --data-binary @" +
                 (dir.path() / "upload.txt").string() + " " + url("/chunked")),
            "[:line one\r\n--not a boundary\r\n]");
  const std::string head = curl("-I " + url("/h"));
  // The text would be path=h, which is 6 octets long.
  EXPECT_NE(head.find("Content-Length: 6"), std::string::npos) << head;
  EXPECT_EQ(curl(url("/stream")).size(), 15000U);
  EXPECT_TRUE(factory.errors.empty());
}

TEST_F(HttpPeers, PythonKeepsTheConnection) {
  // All five requests go through one connection object, and each body is read to its end before
  // the next request. If the chunks of /stream ended in the wrong place, the reply to /three could
  // not be parsed.
  const std::string program =
      "import http.client, sys\n"
      "c = http.client.HTTPConnection('127.0.0.1', " + std::to_string(server.port()) + ", timeout=10)\n"
      "for path in ['/one', '/two?q', '/stream', '/three']:\n"
      "    c.request('GET', path)\n"
      "    r = c.getresponse()\n"
      "    body = r.read()\n"
      "    print(r.status, len(body) if path == '/stream' else body.decode())\n"
      "c.request('POST', '/f', body='k=v', headers={'Content-Type': 'application/x-www-form-urlencoded'})\n"
      "r = c.getresponse(); print(r.status, r.read().decode())\n";
  EXPECT_EQ(test_support::python(dir, program),
            "200 path=one;query=\n200 path=two;query=q\n200 15000\n200 path=three;query=\n200 k=v;\n");
}

// A reply is several small writes: without TCP_NODELAY on the accepted socket, each reply
// of a kept-alive connection waits some 40 ms for the peer's delayed ACK.
TEST_F(HttpPeers, AcceptedConnectionsSendWithoutDelay) {
  EXPECT_EQ(curl(url("/nodelay")), "nodelay=1");
}

TEST_F(HttpPeers, RawRequestsThroughNetcat) {
  const auto nc = [&](const std::string& input) {
    test_support::write_file(dir.path() / "raw.txt", input);
    // The option -q 1 keeps nc open for a second after its input ends, which leaves time for the
    // reply. The input goes through a file so that its line ends need no shell quoting.
    return run("timeout 10 nc -q 1 127.0.0.1 " + std::to_string(server.port()) + " < '" +
               (dir.path() / "raw.txt").string() + "'");
  };
  const std::string refused = nc("BREW / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(refused.substr(0, 28), "HTTP/1.1 501 Not Implemented");
  EXPECT_NE(refused.find("Method BREW is not supported"), std::string::npos);
  // Both requests arrive in one go. The first leaves the connection open and the second asks to
  // close it, so both answers and one closing line are expected.
  const std::string pipelined = nc("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(pipelined.find("path=a;"), std::string::npos);
  EXPECT_NE(pipelined.find("path=b;"), std::string::npos);
  EXPECT_NE(pipelined.find("Connection: close"), std::string::npos);
  const std::string old = nc("GET /stream HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.find("chunked"), std::string::npos);
  // The text is split at the first empty line only, so what is counted is the whole body: 3 * 5000
  // octets without any chunk framing.
  EXPECT_EQ(test_support::python(dir, "import sys\nd = sys.stdin.read()\nprint(len(d.split('\\r\\n\\r\\n', 1)[1]))\n", old),
            "15000\n");
}

TEST_F(HttpPeers, RequestSplitIntoSlowPieces) {
  // The pieces break inside the method, inside the path, between CR and LF and inside the final
  // empty line. The pauses make it likely that the server reads them separately and has to resume
  // at each of these places.
  const std::string program =
      "import socket, time\n"
      "s = socket.create_connection(('127.0.0.1', " + std::to_string(server.port()) + "), timeout=10)\n"
      "for piece in [b'GE', b'T /sl', b'ow HTTP/1.1\\r', b'\\nHost: x\\r\\n', b'Connection: close\\r\\n\\r', b'\\n']:\n"
      "    s.sendall(piece); time.sleep(0.05)\n"
      "data = b''\n"
      "while True:\n"
      "    d = s.recv(4096)\n"
      "    if not d: break\n"
      "    data += d\n"
      "print(data.split(b'\\r\\n\\r\\n', 1)[1].decode())\n";
  EXPECT_EQ(test_support::python(dir, program), "path=slow;query=\n");
}

// What a raw client gets for its octets: everything the server sends until it closes (or 10 s).
// A slow reader has a small receive window and starts reading only after a while.
std::string raw_exchange(temp_dir& dir, int port, const std::string& octets, bool slow = false) {
  // The marker <timeout> lets a test tell a connection that the server closed from one that merely
  // went silent. The small receive buffer is set before connecting, since the window is agreed on
  // then. Latin-1 maps every octet to one character, so no output fails to decode.
  const std::string program =
      "import socket, sys, time\n"
      "s = socket.socket()\n"
      "s.settimeout(10)\n" +
      std::string(slow ? "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)\n" : "") +
      "s.connect(('127.0.0.1', " + std::to_string(port) + "))\n"
      "s.sendall(sys.stdin.buffer.read())\n" +
      std::string(slow ? "time.sleep(0.3)\n" : "") +
      "data = b''\n"
      "try:\n"
      "    while True:\n"
      "        d = s.recv(4096)\n"
      "        if not d: break\n"
      "        data += d\n"
      "except socket.timeout:\n"
      "    data += b'<timeout>'\n"
      "sys.stdout.write(data.decode('latin-1'))\n";
  return test_support::python(dir, program, octets);
}

// Long replies through the output ring, to a reader that takes them at once and to one whose
// small window keeps the ring full: the requests pipelined behind them wait for their end.
TEST_F(HttpPeers, LongRepliesAcrossTheRingThenPipelinedRequests) {
  const std::string body = long_text();
  // The pattern runs from the end of one header block through the whole body into the next status
  // line. One octet lost, doubled or out of order anywhere in between makes the search fail.
  const std::string follows = "\r\n\r\n" + body + "HTTP/1.1 200 OK\r\n";
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow reader" : "fast reader");
    const std::string output = raw_exchange(
        dir, server.port(),
        "GET /long HTTP/1.1\r\n\r\nGET /long HTTP/1.1\r\n\r\nGET /a HTTP/1.1\r\nConnection: close\r\n\r\n",
        slow);
    const std::size_t first = output.find(follows);
    ASSERT_NE(first, std::string::npos) << output.substr(0, 300);
    // The second search starts past the beginning of the first match, so it cannot find that one
    // again. It needs the second long body with the reply to /a right behind it.
    EXPECT_NE(output.find(follows, first + body.size()), std::string::npos) << output.size();
    EXPECT_TRUE(output.ends_with("\r\n\r\npath=a;query=")) << output.substr(output.size() - 100);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(factory.errors.empty()) << factory.errors.front();
  }
}

TEST_F(HttpPeers, AmbiguousFramingNeverSmugglesARequest) {
  // The body length is in doubt in the first three inputs. In the first, chunks end the body after
  // 5 octets, which makes the GET a new request, while a length of 30 makes it part of the body.
  // The others have an unsupported coding, a blank before the colon, and lines that end in a bare
  // LF.
  const std::string inputs[] = {
      "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 30\r\n\r\n"
      "0\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
      "POST /p HTTP/1.1\r\nContent-Length: 30\r\nTransfer-Encoding: gzip\r\n\r\n"
      "GET /smuggled HTTP/1.1\r\n\r\n",
      "POST /p HTTP/1.1\r\nContent-Length : 30\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
      "GET /lf HTTP/1.1\nHost: x\n\n",
  };
  for (const auto& input : inputs) {
    const std::string answer = raw_exchange(dir, server.port(), input);
    EXPECT_EQ(answer.substr(0, 24), "HTTP/1.1 400 Bad Request") << answer;
    EXPECT_EQ(answer.find("smuggled"), std::string::npos) << answer;
    // No marker means that the server closed the connection after the refusal, so the octets
    // behind the refused head are not read as another request.
    EXPECT_EQ(answer.find("<timeout>"), std::string::npos) << answer;
  }
  // Trailer lines end at the empty line; the request after them is served.
  const std::string trailers = raw_exchange(
      dir, server.port(),
      "POST /t HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"
      "GET /after HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(trailers.find("[:abc]"), std::string::npos) << trailers;
  EXPECT_NE(trailers.find("path=after;"), std::string::npos) << trailers;
}

TEST_F(HttpPeers, SilentAndIdleConnectionsAreDropped) {
  // The deadlines are shortened before the first connection is made. They stay far below the 10
  // seconds the client waits, so a connection that is not dropped shows up as <timeout>.
  factory.set_head_deadline(300ms);
  factory.set_idle_deadline(300ms);
  factory.set_body_deadline(300ms);
  const std::string half = raw_exchange(dir, server.port(), "GET /half HTTP/1.1\r\nHost: x\r\n");
  // The head lacks its empty line, so there is no request to answer: the connection closes without
  // a single octet and without the marker.
  EXPECT_EQ(half, "");
  // A body that is read and never comes whole holds its place no longer than a head would.
  const std::string body = raw_exchange(dir, server.port(), "POST /p HTTP/1.1\r\nContent-Length: 100\r\n\r\nab");
  // Only 2 of the 100 announced octets arrive. The connection is dropped without a reply here as
  // well, and the trace names the body deadline.
  EXPECT_EQ(body, "");
  EXPECT_TRUE(factory.traced("Request body not complete within 0.3"));
  const std::string idle = raw_exchange(dir, server.port(), "GET /once HTTP/1.1\r\n\r\n");
  // This request is complete and gets its answer; the connection is dropped only afterwards, while
  // it waits for another request. The separate trace texts show which of the deadlines ended which
  // connection.
  EXPECT_NE(idle.find("path=once;"), std::string::npos) << idle;
  EXPECT_EQ(idle.find("<timeout>"), std::string::npos) << idle;
  EXPECT_TRUE(factory.traced("Request head not complete within 0.3"));
  EXPECT_TRUE(factory.traced("Idle for more than 0.3"));
}

}  // namespace

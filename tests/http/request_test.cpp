// Request lines, header lines, refusals and dispatch.
#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "textora/time_conversions.hpp"

namespace {

using namespace http_test;
using hs::http_method;
using hs::request_header;
using hs::status_line_type;

class HttpRequest : public ::testing::Test {
protected:
  recording_factory factory;
  connections_server server{factory, 0, false};
};

struct line_case {
  std::string line;
  http_method method;
  status_line_type kind;
  std::string path;  // file, or uri path
  std::string query;
  int version;
  std::string host = {};
  int port = 0;
  hs::scheme_type scheme = hs::scheme_type::unknown_scheme;
};

TEST_F(HttpRequest, RequestLinesAreParsed) {
  const line_case cases[] = {
      {"GET / HTTP/1.1", http_method::http_get, status_line_type::file, "", "", 11},
      {"GET /a%20b?x=1?y HTTP/1.0", http_method::http_get, status_line_type::file, "a b", "x=1?y", 10},
      {"get /a+b HTTP/1.1", http_method::http_get, status_line_type::file, "a+b", "", 11},
      {"GET /%41%2f HTTP/1.1", http_method::http_get, status_line_type::file, "A/", "", 11},
      {"GET http://host:8080/p?q HTTP/1.1", http_method::http_get, status_line_type::uri, "p", "q", 11,
       "host", 8080, hs::scheme_type::http_scheme},
      {"GET http://host HTTP/1.1", http_method::http_get, status_line_type::uri, "", "", 11, "host", 80,
       hs::scheme_type::http_scheme},
      {"GET news:comp HTTP/1.1", http_method::http_get, status_line_type::uri, "comp", "", 11, "", 0,
       hs::scheme_type::news_scheme},
      {"GET FTP://h/ HTTP/1.1", http_method::http_get, status_line_type::uri, "", "", 11, "h", 80,
       hs::scheme_type::ftp_scheme},
      {"OPTIONS * HTTP/1.1", http_method::http_options, status_line_type::none, "", "", 11},
      {"GET / HTTP/1.4", http_method::http_get, status_line_type::file, "", "", 14},
      // One empty line before a request line is ignored (RFC 9112 section 2.2).
      {"\r\nGET /e HTTP/1.1", http_method::http_get, status_line_type::file, "e", "", 11},
  };
  for (const auto& c : cases) {
    probe client(server);
    client.on_get = [](probe&) {};
    (void)feed(client, c.line + "\r\n\r\n");
    EXPECT_EQ(client.get_method(), c.method) << c.line;
    const hs::status_line status = client.get_status_line();
    EXPECT_EQ(status.kind, c.kind) << c.line;
    EXPECT_EQ(status.kind == status_line_type::uri ? status.path : status.file, c.path) << c.line;
    EXPECT_EQ(status.query, c.query) << c.line;
    EXPECT_EQ(client.get_version().tenths, c.version) << c.line;
    EXPECT_EQ(status.host, c.host) << c.line;
    EXPECT_EQ(status.port, c.port) << c.line;
    if (c.kind == status_line_type::uri) {
      EXPECT_EQ(status.scheme, c.scheme) << c.line;
    }
  }
}

struct refusal_case {
  std::string input;
  std::string status;
  std::string message;
};

TEST_F(HttpRequest, RefusedHeadsAreAnsweredAndDispatchNothing) {
  using namespace std::string_literals;
  const std::string long_line = "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n";
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "Accept: */*\r\n";
  many += "\r\n";
  const refusal_case cases[] = {
      {"BREW / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented", "Method BREW is not supported"},
      {"\r\n\r\n", "HTTP/1.1 501 Not Implemented", "Method  is not supported"},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", "Missing request-URI"},
      {"GET  /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "URI does not contain scheme followed by colon ':'"},
      {"GET http:///p HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Empty host address in URI"},
      {"GET http://h:0/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Port number is not in range"},
      {"GET http://h:/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "No port number after colon ':' in URI"},
      {"GET /a%4 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Illegal escape sequence"},
      {"GET / HTTP/1.1\rX", "HTTP/1.1 400 Bad Request", "Wrong input octet 88, expected 10"},
      {long_line, "HTTP/1.1 414 URI Too Long", "Terminated string length exceeds 256 characters"},
      {"GET / HTTP/1.1\r\nHost: " + std::string(300, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "Terminated string length exceeds 256 characters"},
      {many, "HTTP/1.1 431 Request Header Fields Too Large", "Too many header lines"},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed Content-Length"},
      {"GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed Content-Length"},
      {"POST / HTTP/1.1\r\nContent-Type: Multipart/mixed\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Missing multipart boundary specification"},
      {"GET / HTTP/1.1\r\nRange: items=0-1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Illegal or missing range units specification"},
      {"GET / HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 Bad Request", "Request head line ended by a bare LF"},
      {"GET / HTTP/1.1\r\nHost: x\n\n", "HTTP/1.1 400 Bad Request", "Request head line ended by a bare LF"},
      {"GET / HTTP/1.1\r\nAccept: a\0b\r\n\r\n"s, "HTTP/1.1 400 Bad Request", "NUL in a header value"},
      {"GET / HTTP/1.1\r\nX-Own: \0\r\n\r\n"s, "HTTP/1.1 400 Bad Request", "NUL in a header value"},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Blank in a header name"},
      {"GET / HTTP/1.1\r\n Host: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Blank in a header name"},
      // The request line is exactly method, target and version, one blank between them: a
      // blank in the target does not cut it short, nor is a version assumed.
      {"GET /set-manual?cube=0A0B0C&temperature=24 X&device=0A0002 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET /a HTTP/1.1 x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET /a  HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET /a HTTP/1.1 \r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET\t/a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET /a\tb HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET /a HTTP/1.1\t\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"OPTIONS *x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "URI does not contain scheme followed by colon ':'"},
      {"GET http://h/p?q x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      // Four parts, the middle two no target: the blank is not part of a scheme's name.
      {"GET a b:/set-manual?cube=0A0B0C&device=0A0001&temperature=24 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET a b:/m HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Malformed request line"},
      {"GET http://h?q HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET http://h:80x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line"},
      {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request", "No HTTP version specified"},
      {"GET http://h/p\r\n\r\n", "HTTP/1.1 400 Bad Request", "No HTTP version specified"},
      {"GET / HTTP/1.1x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed HTTP version"},
      {"GET / http/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed HTTP version"},
      {"GET / HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed HTTP version"},
      {"GET / HTTP/1.19\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed HTTP version"},
      {"GET / HTTP/0.9\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", "HTTP version not supported"},
      {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", "HTTP version not supported"},
  };
  for (const auto& c : cases) {
    factory.errors.clear();
    probe client(server);
    const exchange result = feed(client, c.input + "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(result.output.substr(0, c.status.size()), c.status) << c.input.substr(0, 40);
    EXPECT_EQ(body_of(result.output), c.message) << c.input.substr(0, 40);
    EXPECT_NE(result.output.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(result.closed) << c.input.substr(0, 40);
    EXPECT_EQ(client.dispatched(), 0U) << c.input.substr(0, 40);
    EXPECT_EQ(factory.errors.size(), 1U);
  }
}

TEST_F(HttpRequest, ALineOfExactlyTheLimitIsAccepted) {
  probe client(server, 20);
  client.on_get = [](probe&) {};
  const std::string line = "GET /" + std::string(20 - 14, 'a') + " HTTP/1.1";
  ASSERT_EQ(line.size(), 20U);
  (void)feed(client, line + "\r\n\r\n");
  EXPECT_EQ(client.dispatched(), 1U);
}

TEST_F(HttpRequest, HeaderLines) {
  probe client(server);
  std::vector<std::string> seen;
  client.on_get = [&](probe& c) {
    seen.push_back(c.get_header(request_header::host_header));
    seen.push_back(c.get_header(request_header::content_type_header));
    seen.push_back(c.get_header(request_header::accept_header));
    seen.push_back(c.get_header(request_header::user_agent_header));
  };
  (void)feed(client,
             "GET / HTTP/1.1\r\nHost:  example\r\nContent-Type: a\r\nContent-Type: b\r\n"
             "X-Foo: 1\r\nNonsense\r\nAccept:x \t\r\n\r\n");
  // Blanks around a value are not part of it.
  EXPECT_EQ(seen, (std::vector<std::string>{"example", "a", "x", ""}));
  EXPECT_TRUE(factory.traced("Unsupported header 'X-Foo'"));
  EXPECT_TRUE(factory.traced("Malformed header Nonsense"));
}

// A connection type that reads a header the table does not know.
class fetch_site_reader : public probe {
public:
  using probe::probe;
  std::string site;
  void unsupported_header_received(std::string_view name, std::string_view value) override {
    if (hs::compare(name, "sec-fetch-site")) site = value;
  }
};

TEST_F(HttpRequest, UnknownHeadersReachAHook) {
  fetch_site_reader client(server);
  client.on_get = [](probe&) {};
  (void)feed(client, "GET / HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\n\r\n");
  EXPECT_EQ(client.site, "same-origin");
  EXPECT_FALSE(factory.traced("Unsupported header"));
}

TEST_F(HttpRequest, ParsedHeaders) {
  probe client(server);
  std::int64_t length = -1;
  bool closing = false;
  client.on_post = [&](probe& c) {
    closing = c.get_closing();
    EXPECT_EQ(c.get_last_modified(), textora::time_conversions::to_time("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(c.get_if_modified_since(), textora::time_conversions::to_time("Mon, 07 Nov 1994 08:49:37 GMT"));
    EXPECT_THROW((void)c.get_date(), errors::time_error);
    c.reply_text(200, "OK", "x", true);
  };
  client.on_body = [&](probe& c) { length = c.get_unread_body_limit() > 0 ? 2 : 0; };
  (void)feed(client,
             "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\nConnection: TE, close\r\n"
             "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
             "If-Modified-Since: Mon, 07 Nov 1994 08:49:37 GMT\r\n\r\nab");
  EXPECT_EQ(length, 2);
  EXPECT_TRUE(closing);
  EXPECT_EQ(client.dispatched(), 1U);
}

TEST_F(HttpRequest, RangeValues) {
  struct range_case {
    std::string value;
    std::string error;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    bool suffix = false;
    std::int64_t tail = 0;
  };
  const range_case cases[] = {
      {"bytes=0-99,200-299", "", {{0, 99}, {200, 299}}},
      {"bytes=500-", "", {}, true, 500},
      {"bytes=-500", "", {}},
      {"bytes=-5,0-1", "Suffix range is not the last on of the range specification", {}},
      {"bytes=0-99, 200-299", "Missing or wrong lower range bound specification", {}},
      {"items=0-1", "Illegal or missing range units specification", {}},
      {"bytes=9-1", "Illegal range specification", {}},
      {"bytes=5", "Missing minus in the range specification", {}},
      {"bytes=5-x", "Missing or wrong upper range bound specification", {}},
      {"bytes=0-1;2-3", "Missing comma in the ranges specification", {}},
  };
  for (const auto& c : cases) {
    probe client(server);
    hs::ranges_set got;
    client.on_get = [&](probe& p) {
      got = p.get_ranges();
      p.reply_text(200, "OK", "", true);
    };
    const exchange result = feed(client, "GET / HTTP/1.1\r\nRange: " + c.value + "\r\n\r\n");
    if (!c.error.empty()) {
      EXPECT_EQ(body_of(result.output), c.error) << c.value;
      continue;
    }
    ASSERT_EQ(client.dispatched(), 1U) << c.value;
    ASSERT_EQ(got.set.get_size(), static_cast<std::int32_t>(c.ranges.size())) << c.value;
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(got.set.from(containers::position(static_cast<std::int32_t>(i + 1))), c.ranges[i].first);
      EXPECT_EQ(got.set.to(containers::position(static_cast<std::int32_t>(i + 1))), c.ranges[i].second);
    }
    EXPECT_EQ(got.kind == hs::range_type::suffix_range, c.suffix) << c.value;
    if (c.suffix) {
      EXPECT_EQ(got.tail, c.tail);
    }
  }
}

TEST_F(HttpRequest, RequestStateDoesNotCarryOver) {
  probe client(server);
  std::vector<std::string> seen;
  client.on_get = [&](probe& c) {
    seen.push_back(std::to_string(c.get_closing()) + std::to_string(static_cast<int>(c.get_ranges().kind)) +
                   c.get_header(request_header::accept_header));
    c.send_status_line(200, "OK", "HTTP/1.1");
    c.send_connection(true);
    c.send_body("", true);
  };
  // An empty line before the second request line is no request of its own.
  (void)feed(client,
             "GET / HTTP/1.1\r\nConnection: keep-alive\r\nRange: bytes=5-\r\nAccept: a\r\n\r\n"
             "\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"01a", "00"}));
}

TEST_F(HttpRequest, DefaultHooksAnswerAndClose) {
  struct hook_case {
    std::string request;
    std::string status;
    std::string body;
    std::string line;
  };
  const hook_case cases[] = {
      {"GET / HTTP/1.1", "HTTP/1.1 200 OK", "Not implemented", "Content-Length: 15\r\n"},
      {"HEAD / HTTP/1.1", "HTTP/1.1 200 OK", "", "Content-Length: 15\r\n"},
      {"OPTIONS * HTTP/1.1", "HTTP/1.1 200 OK", "", "Allow:GET, HEAD, OPTIONS\r\n"},
      {"POST / HTTP/1.1", "HTTP/1.1 501 Not implemented", "Not implemented", ""},
      {"PUT / HTTP/1.1", "HTTP/1.1 501 Not implemented", "Not implemented", ""},
      {"DELETE / HTTP/1.1", "HTTP/1.1 501 Not implemented", "Not implemented", ""},
      {"TRACE / HTTP/1.1", "HTTP/1.1 501 Not implemented", "Not implemented", ""},
      {"CONNECT h:1 HTTP/1.1", "HTTP/1.1 501 Not implemented", "Not implemented", ""},
      {"PATCH / HTTP/1.1", "HTTP/1.1 501 Not implemented", "Not implemented", ""},
      {"GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
       "HTTP/1.1 501 Not implemented", "Not implemented", ""},
  };
  for (const auto& c : cases) {
    hs::http_client client(&server, 256, 4096, 4096);
    sockets::server::socket_address address;
    client.set_client_data(address, &server);
    const exchange result = feed(client, c.request + "\r\n\r\n");
    EXPECT_EQ(result.output.substr(0, c.status.size()), c.status) << c.request;
    EXPECT_EQ(body_of(result.output), c.body) << c.request;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << c.request;
    EXPECT_NE(result.output.find("Connection: close\r\n"), std::string::npos) << c.request;
    EXPECT_TRUE(result.closed) << c.request;
  }
}

TEST_F(HttpRequest, ReadsInAnySplitGiveTheSameRequests) {
  const std::string input =
      "GET /one HTTP/1.1\r\nHost: a\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
      "GET /three HTTP/1.1\r\n\r\n";
  for (std::size_t step : {0U, 1U, 2U, 7U}) {
    probe client(server);
    std::vector<std::string> paths;
    const auto answer = [&](probe& c) {
      paths.push_back(c.get_status_line().file);
      c.send_status_line(200, "OK", "HTTP/1.1");
      c.send_connection(true);
      c.send_body("ok", true);
    };
    client.on_get = answer;
    client.on_post = answer;
    (void)feed(client, input, step);
    EXPECT_EQ(paths, (std::vector<std::string>{"one", "two", "three"})) << step;
  }
}

TEST_F(HttpRequest, SecretHeaderValuesAreRedactedInTraces) {
  probe client(server);
  client.receive_header_tracing(true);
  client.on_get = [](probe&) {};
  const std::string head =
      "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: id=42\r\nHost: h\r\n"
      "X-CSRF-TOKEN: t0k\r\nContent-Length: 2\r\n\r\nab";
  // The received-octets trace, in two blocks cut inside a secret value.
  std::string image = client.redacted_image(textora::as_octets(head.substr(0, 35)));
  image += client.redacted_image(textora::as_octets(head.substr(35)));
  EXPECT_EQ(image.find("c2VjcmV0"), std::string::npos) << image;
  EXPECT_EQ(image.find("id=42"), std::string::npos);
  EXPECT_EQ(image.find("t0k"), std::string::npos);
  EXPECT_NE(image.find("Host: h"), std::string::npos);
  EXPECT_EQ(hs::redact_lines("Cookie: a=1\r\nHost: h\r\nauthorization:x"),
            "Cookie:<redacted>\r\nHost: h\r\nauthorization:<redacted>");
  client.receive_body_tracing(true);
  (void)feed(client, head);
  EXPECT_TRUE(factory.traced("   AUTHORIZATION_HEADER=<redacted>"));
  EXPECT_TRUE(factory.traced("   COOKIE_HEADER=<redacted>"));
  EXPECT_TRUE(factory.traced("   HOST_HEADER='h'"));
  for (const auto& line : factory.lines) EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos);
}

}  // namespace

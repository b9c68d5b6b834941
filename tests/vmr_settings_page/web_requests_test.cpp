// The web control interface on the program's HTTP server on loopback, driven by curl: how
// paths dispatch, the error replies, HEAD beside GET, OPTIONS with the CORS lines, and the
// guard that keeps pages of other sites from sending commands.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "test_helpers.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

namespace page_ns = vmr_settings_page;

std::uint16_t any_free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length);
  ::close(s);
  return ntohs(where.sin_port);
}

class web_requests : public ::testing::Test {
protected:
  void SetUp() override {
    port = any_free_port();
    page_ns::http_parameters.set("", port);
  }
  void TearDown() override { http.reset(); }
  void start(page_ns::web_options options) {
    page_ns::check_web_options(options);
    page_ns::http_factory.set_options(std::move(options));
    http = std::make_unique<page_ns::bound_listener>(page_ns::http_factory, page_ns::http_parameters, "HTTP");
  }
  // The whole reply (header lines and body) of curl for a path with query.
  std::string curl(const std::string& arguments, const std::string& target) {
    return test_support::run("curl -s -i --max-time 10 " + arguments + " 'http://127.0.0.1:" +
                             std::to_string(port) + "/" + target + "' 2>&1");
  }
  static std::string body_of(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
  }
  static std::string header_of(const std::string& reply, const std::string& name) {
    const std::size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + name.size() + 4;
    return reply.substr(start, reply.find("\r\n", start) - start);
  }

  std::uint16_t port = 0;
  std::unique_ptr<page_ns::bound_listener> http;
};

TEST_F(web_requests, WrongRequestsAreAnsweredWithTheirMessage) {
  start({});
  struct row {
    std::string target;
    std::string status;
    std::string text;
  };
  const row rows[] = {
      {"get-connection", "400 Bad request", "Unknown parameter starting at \"\""},
      {"GET-CONNECTION?cube=0a1b2c&", "400 Bad request", "Unknown parameter starting at \"\""},
      {"//get-connection?cube=1&cube=2", "400 Bad request", "Cube RF-Address is specified twice"},
      {"/\\get-connection?cube=0", "400 Bad request", "Invalid device RF-address"},
      {"get-connection?cube=xyz", "400 Bad request", "Missing device RF-address"},
      {"get-connection?cube=0A1B2Cxyz", "400 Bad request", "Missing parameter separating ampersand"},
      {"get-connection?callback=cb", "400 Bad request", "No cube RF-Address specified"},
      {"get-connection?cube=1&callback=x%28%29", "400 Bad request", "Invalid callback name"},
      // A percent-encoded "&" separates like a plain one: the query is decoded first.
      {"get-connection?cube=1%26cube=2", "400 Bad request", "Cube RF-Address is specified twice"},
      {"get-connection/", "404 Not Found", "Not found"},
  };
  for (const row& item : rows) {
    const std::string reply = curl("", item.target);
    EXPECT_EQ(reply.substr(0, 9 + item.status.size()), "HTTP/1.1 " + item.status) << item.target << "\n" << reply;
    EXPECT_EQ(body_of(reply), item.text) << item.target;
    EXPECT_EQ(header_of(reply, "Content-Type"), "text/plain; charset=UTF-8") << item.target;
    // HEAD: the same status and header lines, the length included, and no body.
    const std::string head = curl("-I", item.target);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), reply.substr(0, reply.find("\r\n"))) << item.target;
    EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(item.text.size())) << item.target;
    EXPECT_EQ(body_of(head), "") << item.target;
  }
}

TEST_F(web_requests, AbsoluteUrisAreNotFound) {
  start({});
  const std::string reply = test_support::run(
      "printf 'GET http://127.0.0.1/get-status?x HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' | "
      "curl -s --max-time 5 telnet://127.0.0.1:" + std::to_string(port) + " 2>&1");
  EXPECT_NE(reply.find("HTTP/1.1 404 Not found"), std::string::npos) << reply;
  EXPECT_NE(reply.find("No URI \"get-status\" found"), std::string::npos) << reply;
}

TEST_F(web_requests, OptionsCarriesTheCorsLinesOfAnAllowedOrigin) {
  start({false, "http://allowed.example", "GET, HEAD", "X-Requested-With", "600", ""});
  const std::string allowed = curl("-X OPTIONS -H 'Origin: http://allowed.example'", "anything");
  EXPECT_EQ(allowed.substr(0, 15), "HTTP/1.1 200 OK") << allowed;
  EXPECT_EQ(header_of(allowed, "Content-Length"), "0");
  EXPECT_NE(allowed.find("\r\nAllow:"), std::string::npos) << allowed;
  EXPECT_EQ(header_of(allowed, "Access-Control-Allow-Origin"), "http://allowed.example");
  EXPECT_EQ(header_of(allowed, "Vary"), "Origin");
  EXPECT_EQ(header_of(allowed, "Access-Control-Allow-Methods"), "GET, HEAD");
  EXPECT_EQ(header_of(allowed, "Access-Control-Allow-Headers"), "X-Requested-With");
  EXPECT_EQ(header_of(allowed, "Access-Control-Max-Age"), "600");
  const std::string foreign = curl("-X OPTIONS -H 'Origin: http://foreign.example'", "anything");
  EXPECT_EQ(header_of(foreign, "Access-Control-Allow-Origin"), "(none)");
}

TEST_F(web_requests, CommandsFromPagesOfOtherSitesAreRefused) {
  start({false, "http://allowed.example", "", "", "", ""});
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct row {
    std::string headers;
    bool refused;
  };
  const row rows[] = {
      {"-H 'Origin: http://evil.example'", true},
      {"-H 'Referer: http://evil.example/page.html'", true},
      {"-H 'Origin: http://allowed.example'", false},
      {"-H 'Referer: " + own + "/index.html'", false},
      {"", false},
  };
  // Requests that pass the guard go on to the gateway lookup (no gateway is known here), so
  // they fail on their query instead.
  for (const std::string action : {"reconnect", "disconnect"}) {
    for (const row& item : rows) {
      const std::string reply = curl(item.headers, action + "?cube=0A1B2C&eco");
      if (item.refused) {
        EXPECT_EQ(reply.substr(0, 22), "HTTP/1.1 403 Forbidden") << action << " " << item.headers;
        EXPECT_EQ(body_of(reply), "Cross-site request refused") << action << " " << item.headers;
      } else {
        EXPECT_EQ(body_of(reply), "Unexpected temperature parameter") << action << " " << item.headers;
      }
    }
  }
  // Reading the connection state is no command.
  const std::string query = curl("-H 'Origin: http://evil.example'", "get-connection?cube=0A1B2C&eco");
  EXPECT_EQ(body_of(query), "Unexpected temperature parameter");
}

}  // namespace

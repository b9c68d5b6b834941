// The web control interface on the program's HTTP server on loopback, driven by curl: how
// paths dispatch, the error replies, HEAD beside GET, OPTIONS with the CORS lines, and the
// guard that keeps pages of other sites from sending commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file_server.hpp"
#include "headless_chromium.hpp"
#include "http_reply_text.hpp"
#include "program_listener.hpp"
#include "test_helpers.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

namespace page_ns = vmr_settings_page;

using test_support::body_of;
using test_support::header_of;

class web_requests : public ::testing::Test {
protected:
  void TearDown() override { http.reset(); }
  // The program's HTTP server on 127.0.0.1 and a free port, which goes to `port`.
  void start(page_ns::web_options options) {
    page_ns::check_web_options(options);
    page_ns::http_factory.set_options(std::move(options));
    port = test_support::listener_on_free_port([this](std::uint16_t candidate) {
      page_ns::http_parameters.set("", candidate);
      http = std::make_unique<page_ns::bound_listener>(page_ns::http_factory, page_ns::http_parameters, "HTTP");
    });
  }
  std::string curl(const std::string& arguments, const std::string& target) {
    return test_support::curl_reply(arguments, port, target);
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

// An absolute target names the server by its authority: it is served as its path when the
// authority passes the Host check, and refused otherwise (never "not found"). One empty line
// before a request line is ignored.
TEST_F(web_requests, AbsoluteTargetsAreServedAsTheirPathOrRefused) {
  start({});
  const std::string own = "127.0.0.1:" + std::to_string(port);
  struct row {
    std::string line;
    std::string status;
    std::string text;
  };
  // The action's own answer shows that it was served.
  const row rows[] = {
      {"GET http://" + own + "/get-connection?cube=xyz HTTP/1.1", "400 Bad request", "Missing device RF-address"},
      {"GET http://localhost/get-connection?cube=xyz HTTP/1.1", "400 Bad request", "Missing device RF-address"},
      {"\\r\\nGET /get-connection?cube=xyz HTTP/1.1", "400 Bad request", "Missing device RF-address"},
      {"GET http://evil.example:" + std::to_string(port) + "/get-connection?cube=xyz HTTP/1.1", "403 Forbidden",
       "Host not allowed"},
      {"GET ftp://" + own + "/get-connection?cube=xyz HTTP/1.1", "400 Bad Request", "Request target not served here"},
      {"GET b:/get-connection?cube=xyz HTTP/1.1", "400 Bad Request", "Request target not served here"},
      {"GET http://" + own + "?x HTTP/1.1", "400 Bad Request", "Malformed request line"},
  };
  for (const row& item : rows) {
    const std::string reply = test_support::run(
        "printf '" + item.line + "\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' | "
        "curl -s --max-time 5 telnet://127.0.0.1:" + std::to_string(port) + " 2>&1");
    EXPECT_EQ(reply.substr(0, 9 + item.status.size()), "HTTP/1.1 " + item.status) << item.line << "\n" << reply;
    EXPECT_EQ(body_of(reply), item.text) << item.line;
  }
}

// A request line is method, target and version, one blank between them: a target with a
// blank in it (a hand-made client that did not encode it) is refused, not cut short at the
// blank and served as the shorter request.
TEST_F(web_requests, RequestLinesWithBlanksInTheTargetAreRefused) {
  start({});
  const std::pair<std::string, std::string> cases[] = {
      {"GET /set-manual?cube=0A0B0C&temperature=24 X&device=0A0002 HTTP/1.1", "Malformed request line"},
      {"GET /index.html x HTTP/1.1", "Malformed request line"},
      {"GET /index.html HTTP/1.1 x", "Malformed request line"},
      {"GET /index.html", "No HTTP version specified"},
      // Four parts: the third is no scheme with a blank in its name.
      {"GET a b:/set-manual?cube=0A0B0C&device=0A0001&temperature=24 HTTP/1.1", "Malformed request line"},
  };
  for (const auto& [line, text] : cases) {
    const std::string reply = test_support::run(
        "printf '" + line + "\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' | "
        "curl -s --max-time 5 telnet://127.0.0.1:" + std::to_string(port) + " 2>&1");
    EXPECT_EQ(reply.substr(0, 24), "HTTP/1.1 400 Bad Request") << line << "\n" << reply;
    EXPECT_EQ(body_of(reply), text) << line;
  }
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
      // What a browser sends for an <img> of another page, with neither Origin nor Referer.
      {"-H 'Sec-Fetch-Site: cross-site'", true},
      {"-H 'Sec-Fetch-Site: Same-Site'", true},
      {"-H 'Sec-Fetch-Site: same-origin'", false},
      {"-H 'Sec-Fetch-Site: none'", false},
      {"-H 'Sec-Fetch-Site: cross-site' -H 'Origin: http://allowed.example'", false},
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

// A folder of files beside one outside it: the default page's folder is the only one served.
class served_folder {
public:
  served_folder() {
    char name[] = "/tmp/vmr_web_files_XXXXXX";
    root = ::mkdtemp(name);
    test_support::run("cd '" + root + "' && mkdir -p web/img web/sub && printf '<p>home</p>' > web/index.html"
                      " && printf 'run();' > web/app.js && printf 'PNG' > web/img/logo.PNG"
                      " && printf 'plain' > web/readme.TXT && printf 'secret' > web/.secret"
                      " && printf 'outside' > outside.txt && ln -s ../outside.txt web/out"
                      " && mkfifo web/fifo");
  }
  ~served_folder() { test_support::run("rm -rf '" + root + "'"); }
  std::string root;
};

TEST_F(web_requests, FilesComeOnlyFromTheDefaultPagesFolder) {
  const served_folder folder;
  const std::string web = folder.root + "/web/";
  start({false, "", "", "", "", web + "index.html"});
  struct row {
    std::string target;
    std::string status;
    std::string type;  // "" for a refused file
    std::string body;
  };
  const std::string missing = "Page \"";
  const row rows[] = {
      {"", "200 OK", "text/html; charset=UTF-8", "<p>home</p>"},
      {"app.js", "200 OK", "text/javascript; charset=UTF-8", "run();"},
      {"img/logo.PNG", "200 OK", "image/png", "PNG"},
      {"img\\logo.PNG", "200 OK", "image/png", "PNG"},
      {"readme.TXT", "200 OK", "text/plain; charset=UTF-8", "plain"},
      {"../outside.txt", "404 Not found", "", missing + web + "../outside.txt\" file does not exist"},
      {"img/../app.js", "404 Not found", "", missing + web + "img/../app.js\" file does not exist"},
      {"out", "404 Not found", "", missing + web + "out\" file does not exist"},
      {".secret", "404 Not found", "", missing + web + ".secret\" file does not exist"},
      {"fifo", "404 Not found", "", missing + web + "fifo\" file does not exist"},
      {"sub", "404 Not found", "", missing + web + "sub\" file does not exist"},
      {"nothing.html", "404 Not found", "", missing + web + "nothing.html\" file does not exist"},
      {"%2e%2e/outside.txt", "404 Not found", "", missing + web + "../outside.txt\" file does not exist"},
      {"app.js%00.png", "404 Not found", "", missing + web + std::string("app.js\0.png", 11) + "\" file does not exist"},
  };
  for (const row& item : rows) {
    const std::string reply = curl("--path-as-is", item.target);
    EXPECT_EQ(reply.substr(0, 9 + item.status.size()), "HTTP/1.1 " + item.status) << item.target << "\n" << reply;
    EXPECT_EQ(body_of(reply), item.body) << item.target;
    if (item.type.empty()) continue;
    EXPECT_EQ(header_of(reply, "Content-Type"), item.type) << item.target;
    EXPECT_EQ(header_of(reply, "Transfer-Encoding"), "chunked") << item.target;
    EXPECT_EQ(header_of(reply, "Content-Length"), "(none)") << item.target;
    const std::string head = curl("-I --path-as-is", item.target);
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << item.target;
    EXPECT_EQ(header_of(head, "Content-Type"), item.type) << item.target;
    EXPECT_EQ(body_of(head), "") << item.target;
  }
}

TEST_F(web_requests, NoFilesWithoutAnAbsoluteDefaultPage) {
  const served_folder folder;
  const std::string not_absolute =
      " is not an absolute path: only an absolute default page and its folder are served";
  struct row {
    std::string page;
    std::string target;
    std::string body;
  };
  const row rows[] = {
      {"", "", "Nothing here"},
      {"", "app.js", "No file \"app.js\" found"},
      // An action's name with more after it names a file.
      {"", "get-connection/", "No file \"get-connection/\" found"},
      // Relative to whatever folder the program was started in: nothing is served, and the
      // reply says why rather than deny that the file exists.
      {"index.html", "", "Page \"index.html\"" + not_absolute},
      {"web/index.html", "", "Page \"web/index.html\"" + not_absolute},
      {"web/index.html", "app.js", "Page \"web/index.html\"" + not_absolute},
  };
  // The program's working directory holds the files the relative names would reach.
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir(folder.root.c_str()), 0);
  for (const row& item : rows) {
    http.reset();
    start({false, "", "", "", "", item.page});
    const std::string reply = curl("", item.target);
    EXPECT_EQ(reply.substr(0, 22), "HTTP/1.1 404 Not found") << item.page << " " << item.target;
    EXPECT_EQ(body_of(reply), item.body) << item.page << " " << item.target;
  }
  EXPECT_EQ(::chdir(before), 0);
}

// No worker runs here, so a query's reply is its refusal; what matters is whether the page's
// script may read it.
const std::string query_reply = "status-400:The worker task is not running";

// Headless Chromium: a page's fetch of a query action from the program's own page, and a
// cross-site <img> whose command is refused.
class browser_pages : public web_requests {
protected:
  void SetUp() override {
    web_requests::SetUp();
    if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
    if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  }
  void TearDown() override {
    other.reset();
    web_requests::TearDown();
  }
  // A page whose script fetches url with a header that needs a preflight and puts what it
  // read (or "failed") in the title.
  static std::string fetching_page(const std::string& url) {
    return "<html><head><title>waiting</title></head><body><script>"
           "fetch('" + url + "', {headers: {'X-Requested-With': 'fetch'}})"
           ".then(r => r.text().then(t => { document.title = 'status-' + r.status + ':' + t; }))"
           ".catch(() => { document.title = 'failed'; });"
           "</script></body></html>";
  }
  // Serves folder on a second port (python3's file server): other_origin.
  void serve_other(const std::string& folder) {
    other = std::make_unique<test_support::file_server>(folder);
    other_origin = other->origin();
  }
  // The title of the page at url after its script ran, with a fresh profile; the browser's
  // network log goes to log when given. A browser that did not start ends the test.
  static std::string title_of(const std::string& url, const std::string& log = "") {
    std::vector<std::string> options;
    if (!log.empty()) options = {"--log-net-log=" + log, "--net-log-capture-mode=Everything"};
    return test_support::title_of(test_support::dump_page(url, options));
  }

  std::unique_ptr<test_support::file_server> other;
  std::string other_origin;
};

TEST_F(browser_pages, TheProgramsOwnPageFetchesAQuery) {
  const served_folder folder;
  const std::string web = folder.root + "/web/";
  test_support::write_file(web + "page.html", fetching_page("get-cubes-list"));
  start({false, "", "", "", "", web + "page.html"});
  EXPECT_EQ(title_of("http://127.0.0.1:" + std::to_string(port) + "/"), query_reply);
}

TEST_F(browser_pages, ACrossSiteImageSendsNoCommand) {
  const served_folder folder;
  start({false, "", "", "", "", ""});
  const std::string command = "http://127.0.0.1:" + std::to_string(port) + "/set-boost?cube=0A1B2C";
  test_support::write_file(folder.root + "/page.html",
                           "<html><head><title>waiting</title></head><body><img src='" + command +
                               "' onerror=\"document.title='done'\" onload=\"document.title='done'\">"
                               "</body></html>");
  serve_other(folder.root);
  ASSERT_NE(other->port(), 0);
  const std::string log = folder.root + "/net.json";
  EXPECT_EQ(title_of(other_origin + "/page.html", log), "done");
  // The browser's network log holds the reply the image request got.
  const std::string replies = test_support::run("grep -o 'HTTP/1.1 [0-9][0-9][0-9] [A-Za-z ]*' '" + log + "' | sort -u");
  EXPECT_NE(replies.find("HTTP/1.1 403 Forbidden"), std::string::npos) << replies;
  EXPECT_EQ(replies.find("HTTP/1.1 400"), std::string::npos) << replies;
}

}  // namespace

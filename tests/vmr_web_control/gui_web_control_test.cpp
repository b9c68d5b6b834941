// The connection actions and status queries of the web control interface against a simulated
// cube through the real worker: the state and values they report, the JSONP form, HEAD beside
// GET, and a disconnect and reconnect that the gateway sees.
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

#include "file_server.hpp"
#include "headless_chromium.hpp"
#include "http_reply_text.hpp"
#include "io_fixture.hpp"
#include "program_listener.hpp"
#include "test_helpers.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

using namespace io_test;
namespace page_ns = vmr_settings_page;

using test_support::body_of;
using test_support::header_of;

// Fixture for tests that talk to a real HTTP listener on a free local port while a simulated cube
// answers the worker. The test's own thread runs the main loop; curl, python3 and Chromium run on
// a second thread and block there. Requests made any other way from the test's thread would wait
// for a loop that is not running.
class WebControlLive : public worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    // The options are set before the listener exists. The second field is the allowed origin that
    // the cross-site checks below rely on; tests that need another one replace the whole set while
    // the listener runs.
    page_ns::http_factory.set_options({false, "http://allowed.example", "GET", "", "60", ""});
    // The callback may see more than one candidate port, so it sets the port and builds the
    // listener anew each time; assigning http_ drops a listener left from an earlier candidate.
    // port_ ends up as the port that every request URL uses.
    port_ = test_support::listener_on_free_port([this](std::uint16_t candidate) {
      page_ns::http_parameters.set("", candidate);
      http_ = std::make_unique<page_ns::bound_listener>(page_ns::http_factory, page_ns::http_parameters, "HTTP");
    });
  }
  // Undoes SetUp in reverse: the file server goes first because it serves the test's folder, then
  // the listener, and the worker fixture last, so that no request can arrive while the worker is
  // being taken down.
  void TearDown() override {
    stop_pages();
    http_.reset();
    worker_fixture::TearDown();
  }
  // curl in the background while the main loop runs, as the program's would.
  std::string curl(const std::string& arguments, const std::string& target) {
    // The lambda captures the arguments by reference, which holds because get() below waits for
    // the thread before this function returns.
    auto reply = std::async(std::launch::async, [&] { return test_support::curl_reply(arguments, port_, target); });
    // A zero wait only asks whether curl has finished, so the loop is never blocked by the
    // question. The result is ignored: after 15 seconds the loop stops being pumped, and get()
    // then waits for curl to end by itself.
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(15));
    return reply.get();
  }

  // python3's file server for the test's folder on a second port: pages of another origin.
  // Its origin; the server stops with the test.
  std::string serve_pages() {
    // The folder is served as it is at each request, so a page may be written before or after this
    // call. Calling it again replaces the earlier server, and with it the origin returned.
    page_server_ = std::make_unique<test_support::file_server>(trace_.dir().path());
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a string. The test therefore goes on after a failure at this point.
    EXPECT_NE(page_server_->port(), 0);
    return page_server_->origin();
  }
  void stop_pages() { page_server_.reset(); }
  // The title of the page after its scripts ran, in headless Chromium with a fresh profile,
  // while the main loop runs. A browser that did not start ends the test.
  std::string title_of(const std::string& url) {
    // Same pattern as curl(): the page's own requests go to the listener, so the loop has to run
    // while the browser loads it. The limit is longer, 70 seconds, and url stays valid because
    // get() is reached before the return.
    auto page = std::async(std::launch::async, [&] { return test_support::dump_page(url); });
    pump_until([&] { return page.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(70));
    return test_support::title_of(page.get());
  }

  // Zero until SetUp has found a port; pages and URLs that embed it must be built after that.
  std::uint16_t port_ = 0;
  // Owned here rather than by the base fixture, so TearDown has to release it explicitly before
  // the base class is torn down.
  std::unique_ptr<page_ns::bound_listener> http_;
  std::unique_ptr<test_support::file_server> page_server_;
};

// The steps build on one another: the queries expect a connected cube, then a refused request must
// leave it so, and only then is it disconnected and connected again.
TEST_F(WebControlLive, ReportAndChangeTheGatewayConnection) {
  auto cube = simulated_cube(trace_.dir(), "127.0.0.61", two_rooms);
  // Each test in this file gives its cube a loopback address of its own, so a cube from one test
  // cannot be taken for that of another.
  vmr_io::add_manually("127.0.0.61");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  // An ASSERT, because the handle is dereferenced from the next line on.
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(pump_until([&] { return client->is_connected(); }));

  struct row {
    std::string target;
    std::string headers;
    std::string type;
    std::string body;
  };
  // The cube address is read in either letter case. An empty callback still selects the JSONP
  // form, giving a call without a name, while an empty jsonp parameter leaves plain text. Asking
  // to reconnect a connected cube only reports its state, and an unknown address is answered in
  // words with the same content type.
  const row rows[] = {
      {"get-connection?cube=0a0b0c", "", "text/plain; charset=UTF-8", "connected"},
      {"get-connection?cube=0A0B0C&callback=cb", "", "application/json; charset=UTF-8", "cb(\"connected\");"},
      {"get-connection?callback=&cube=0A0B0C", "", "application/json; charset=UTF-8", "(\"connected\");"},
      {"get-connection?cube=0A0B0C&jsonp=", "", "text/plain; charset=UTF-8", "connected"},
      {"reconnect?cube=0A0B0C", "", "text/plain; charset=UTF-8", "connected"},
      {"get-connection?cube=0A0B0D", "", "text/plain; charset=UTF-8", "No cube 0A0B0D found"},
  };
  // Every target is asked for twice, by GET and then by HEAD. That is harmless for the reconnect
  // row, as the cube is still connected both times. A new row must likewise leave the state as it
  // found it.
  for (const row& item : rows) {
    const std::string reply = curl(item.headers, item.target);
    EXPECT_EQ(header_of(reply, "Content-Type"), item.type) << item.target << "\n" << reply;
    EXPECT_EQ(body_of(reply), item.body) << item.target;
    const std::string head = curl("-I", item.target);
    // HEAD has to announce the length that GET would send, while sending no body: 9 for connected,
    // 16 for cb("connected"); with its quotes, brackets and semicolon.
    EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(item.body.size())) << item.target;
    EXPECT_EQ(body_of(head), "") << item.target;
  }

  // The CORS lines go with a JSONP reply to an allowed page.
  const std::string cors = curl("-H 'Origin: http://allowed.example'", "get-connection?cube=0A0B0C&callback=a.b");
  // The origin echoed is the one allowed in SetUp. The request also shows that a callback name may
  // hold a dot.
  EXPECT_EQ(header_of(cors, "Access-Control-Allow-Origin"), "http://allowed.example") << cors;
  EXPECT_EQ(body_of(cors), "a.b(\"connected\");");

  // A page of another site cannot disconnect the gateway; the request changes nothing.
  const std::string refused = curl("-H 'Origin: http://evil.example'", "disconnect?cube=0A0B0C");
  EXPECT_EQ(body_of(refused), "Cross-site request refused");
  EXPECT_TRUE(client->is_connected());

  // HEAD performs the command like GET.
  const std::string head = curl("-I", "disconnect?cube=0A0B0C");
  // The length, 25, is that of the text for a disconnect that has begun, which tells it apart from
  // the 12 characters of "disconnected". The connection ends later, hence the pumping on the next
  // line.
  EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(std::string("disconnecting from 0A0B0C").size()));
  ASSERT_TRUE(pump_until([&] { return !client->is_connected(); }));
  EXPECT_EQ(body_of(curl("", "get-connection?cube=0A0B0C")), "disconnected");
  // A second disconnect finds nothing to do and reports the state instead of an action. The
  // reconnect after it answers before the connection is up, so the state has to be awaited before
  // it is queried.
  EXPECT_EQ(body_of(curl("", "disconnect?cube=0A0B0C")), "disconnected");
  EXPECT_EQ(body_of(curl("", "reconnect?cube=0A0B0C")), "connecting to 0A0B0C");
  ASSERT_TRUE(pump_until([&] { return client->is_connected(); }));
  EXPECT_EQ(body_of(curl("", "get-connection?cube=0A0B0C")), "connected");
}

}  // namespace

namespace {

// Reads the values of the two_rooms scenario through each query: devices 0A0001 and 0A0002 in room
// 1, 0A0003 in room 2. Nothing here changes the cube, so the rows can stand in any order.
TEST_F(WebControlLive, StatusQueriesReadTheGatewayState) {
  auto cube = simulated_cube(trace_.dir(), "127.0.0.62", two_rooms);
  vmr_io::add_manually("127.0.0.62");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  // Being connected is not enough here: the rows read device values, which are there only after
  // the cube's greeting.
  ASSERT_TRUE(wait_for_greeting(client));

  struct row {
    std::string target;
    std::string status;
    std::string body;
  };
  // Numeric lists give addresses in decimal: 0A0B0C is 10 * 65536 + 11 * 256 + 12 = 658188.
  // Parameters may come in either order. A jsonp parameter leaves the list unwrapped, whereas
  // callback wraps it, and the JSON list of cubes is then passed as a string, not as an array. The
  // valve maximum of an unknown cube is 0% with status 200, unlike the single-device queries,
  // which refuse what they cannot find.
  const row rows[] = {
      {"get-cubes-list?jsonp=cb", "200 OK", "0A0B0C"},
      {"get-cubes-json-list", "200 OK", "[658188]"},
      {"get-cubes-json-list?callback=cb", "200 OK", "cb(\"[658188]\");"},
      {"get-cubes-json-list?cube=0A0B0C", "400 Bad request", "Unexpected cube address parameter"},
      {"get-temperature?cube=0A0B0C&device=0A0001", "200 OK", "19.5"},
      {"get-set-temperature?cube=0A0B0C&device=0a0003", "200 OK", "22.0"},
      {"get-mode?cube=0A0B0C&device=0A0003", "200 OK", "manual"},
      {"get-mode?device=0A0001&cube=0A0B0C&callback=cb", "200 OK", "cb(\"automatic\");"},
      {"get-valve?cube=0A0B0C&device=0A0001", "200 OK", "40%"},
      {"get-valve?cube=0A0B0C&device=0A0002", "400 Bad request", "Device 0A0002 is not a radiator thermostat"},
      {"get-battery?cube=0A0B0C&device=0A0002", "200 OK", "high"},
      {"get-link?cube=0A0B0C&device=0A0002", "200 OK", "ok"},
      {"get-temperature?cube=0A0B0C", "400 Bad request", "No Device RF-Address specified"},
      {"get-duty?device=0A0001&cube=0A0B0C", "400 Bad request",
       "Device RF-Address is specified in a duty, valve average, min, or max command"},
      {"get-status?device=0A0001", "400 Bad request", "No cube RF-Address specified"},
      {"get-status", "400 Bad request", "Unknown parameter starting at \"\""},
      {"get-valve?cube=0A0B0C&device=0A0001&device=0A0001", "400 Bad request", "Device RF-Address is specified twice"},
      {"get-valve?cube=0A0B0C&device=0B0001", "400 Bad request", "No cube 0A0B0C or device 0B0001 found"},
      {"get-rooms-list?cube=0A0B0C&device=0A0001", "400 Bad request", "Unexpected device address 0A0001"},
      {"get-valve-max?cube=0A0B0D", "200 OK", "0%"},
      // A quoted list is a JSON string inside the callback.
      {"get-rooms-list?cube=0A0B0C&callback=cb", "200 OK",
       "cb(\"0A0001 0A0002 #1 - Living\\u000d\\u000a0A0003 #2 - Bath\\u000d\\u000a\");"},
  };
  for (const row& item : rows) {
    const std::string reply = curl("", item.target);
    // 9 is the length of "HTTP/1.1 " with its space, so for "200 OK" the first 15 characters of
    // the reply are compared.
    EXPECT_EQ(reply.substr(0, 9 + item.status.size()), "HTTP/1.1 " + item.status) << item.target << "\n" << reply;
    EXPECT_EQ(body_of(reply), item.body) << item.target;
    const std::string head = curl("-I", item.target);
    // The whole status line, up to the first CR LF, must be the same for HEAD and GET, refused
    // queries included.
    EXPECT_EQ(head.substr(0, head.find("\r\n")), reply.substr(0, reply.find("\r\n"))) << item.target;
    EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(item.body.size())) << item.target;
    EXPECT_EQ(body_of(head), "") << item.target;
  }
  // The status text list: one line per device, CR LF between lines only.
  const std::string list = body_of(curl("", "get-status?cube=0A0B0C"));
  EXPECT_NE(list.find("0A0001"), std::string::npos) << list;
  EXPECT_NE(list.find("0A0003"), std::string::npos) << list;
  EXPECT_FALSE(list.ends_with("\r\n")) << list;

  // The lists read by python3's csv and json modules.
  const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/";
  // The program is passed to the shell in single quotes and must not contain one itself; the base
  // URL arrives as sys.argv[1]. Standard error is merged in, so a Python traceback shows up in the
  // failed comparison. The loop is pumped because the script sends its requests to this listener.
  const auto python = [&](const std::string& program) {
    auto reply = std::async(std::launch::async, [&] {
      return test_support::run("python3 -c '" + program + "' '" + base + "' 2>&1");
    });
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(20));
    return reply.get();
  };
  // The first CSV row is already a device, with no heading before it. It must have 18 fields, and
  // fields 12 and 13 must repeat what get-valve and get-temperature gave for 0A0001 above: 40 and
  // 19.5.
  EXPECT_EQ(python("import csv,io,sys,urllib.request as u\n"
                   "rows=list(csv.reader(io.StringIO(u.urlopen(sys.argv[1]+\"get-status-csv?cube=0A0B0C\").read().decode()),delimiter=\";\"))\n"
                   "print(len(rows[0]), rows[0][1], rows[0][10], rows[0][12], rows[0][13], rows[0][16], rows[0][17])"),
            "18 0A0001 20.0 40 19.5 KEQ0000001 Heater\n");
  // Device addresses are numbers in the JSON lists: 0A0001 is 10 * 65536 + 1 = 655361. The rooms
  // must come with the devices that belong to them.
  EXPECT_EQ(python("import json,sys,urllib.request as u\n"
                   "d=json.load(u.urlopen(sys.argv[1]+\"get-status-json?cube=0A0B0C\"))\n"
                   "print([x[\"address\"] for x in d[\"devices\"]])\n"
                   "r=json.load(u.urlopen(sys.argv[1]+\"get-rooms-json-list?cube=0A0B0C\"))\n"
                   "print([(x[\"name\"], x[\"id\"], x[\"devices\"]) for x in r])"),
            "[655361, 655362, 655363]\n[(\'Living\', 1, [655361, 655362]), (\'Bath\', 2, [655363])]\n");
  const std::string json = body_of(curl("", "get-status-json?cube=0A0B0C"));
  // The json module would accept any spacing; this pins the exact opening bytes, with the space on
  // both sides of the colon.
  EXPECT_TRUE(json.starts_with("{\"devices\" : [{")) << json;
  // Here the last line ends with CR LF too, unlike the get-status list checked above.
  EXPECT_EQ(body_of(curl("", "get-rooms-list?cube=0A0B0C")),
            "0A0001 0A0002 #1 - Living\r\n0A0003 #2 - Bath\r\n");
}

}  // namespace

namespace {

// Refused commands come first and must leave the number of commands at the cube unchanged; valid
// ones follow. A valid command moved ahead of the refused ones would spoil that comparison.
TEST_F(WebControlLive, CommandsAreQueuedOnlyWhenValid) {
  auto cube = simulated_cube(trace_.dir(), "127.0.0.63", two_rooms);
  vmr_io::add_manually("127.0.0.63");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  // Counts only the lines starting with "s:" that the simulated cube has received, so it measures
  // what arrived there, not what the program has queued.
  const auto sent = [&] {
    int count = 0;
    for (const std::string& line : cube->commands()) count += line.starts_with("s:") ? 1 : 0;
    return count;
  };
  // Taken after the greeting, so commands sent up to now do not count against the refused
  // requests.
  const int before = sent();

  struct row {
    std::string target;
    std::string status;
    std::string body;
  };
  // Where a request both holds a parameter its command does not take and lacks one it needs, the
  // set commands name the unwanted one: set-schedule with weeks=1 complains of the time, not of
  // the missing schedule. A serial number has ten characters: 5 or 12 are invalid, a stray "-"
  // after ten is a missing ampersand, and ten that match no cube are unknown. 5000 weeks are about
  // 95 years, beyond 2063. At hour 24 only minute 0 is in range, so 24:05 fails.
  const row refused[] = {
      {"set-manual?cube=0A0B0C&device=0A0001", "400 Bad request", "No temperature specified"},
      {"set-boost?cube=0A0B0C&temperature=20", "400 Bad request", "Unexpected temperature parameter"},
      {"set-vacation?cube=0A0B0C&temperature=16", "400 Bad request", "No vacation end time specified"},
      {"set-automatic?cube=0A0B0C&days=1", "400 Bad request", "Unexpected time parameter"},
      // Ends the thermostats cannot keep (after 2063), lengths the clock cannot hold, and
      // a vacation that ends at once are refused before anything is queued.
      {"set-vacation?cube=0A0B0C&device=0A0001&temperature=16&days=100000", "400 Bad request",
       "Invalid duration value"},
      {"set-vacation?cube=0A0B0C&device=0A0001&temperature=16&weeks=100000", "400 Bad request",
       "Invalid duration value"},
      {"set-vacation?cube=0A0B0C&device=0A0001&temperature=16&weeks=5000", "400 Bad request",
       "Invalid duration value"},
      {"set-vacation?cube=0A0B0C&device=0A0001&temperature=16&minutes=0", "400 Bad request",
       "Invalid duration value"},
      {"set-manual?cube=0A0B0C&temperature=60.1", "400 Bad request", "Invalid temperature value"},
      {"set-manual?cube=0A0B0C&temperature=&eco", "400 Bad request", "Missing temperature value"},
      {"set-manual?cube=0A0B0C&temperature=-1", "400 Bad request", "Invalid temperature value"},
      {"set-vacation?cube=0A0B0C&temperature=16&days=-1", "400 Bad request", "Invalid duration value"},
      {"set-manual?cube=0A0B0C&eco&temperature=20", "400 Bad request", "Temperature is specified twice"},
      {"set-manual?cube=0A0B0C&temperature=20&callback=cb", "400 Bad request",
       "JSONP callback is not allowed when setting thermostat mode"},
      {"set-manual?cube=0A0B0C&device=0B0001&temperature=20", "400 Bad request",
       "No cube 0A0B0C or device 0B0001 found"},
      {"set-eco-temperature?cube=0A0B0C&device=0A0001&temperature+=1", "400 Bad request",
       "Eco temperature must be in absolute format"},
      {"set-eco-temperature?cube=0A0B0C&temperature=17", "400 Bad request", "No thermostat RF-Address specified"},
      {"set-eco-temperature?cube=0A0B0C&device=0A0001&schedule=x", "400 Bad request",
       "Schedule is not allowed when setting setting eco temperature"},
      {"set-schedule?cube=0A0B0C&device=0A0001&callback=cb", "400 Bad request",
       "JSONP callback is not allowed when setting schedule mode"},
      {"set-schedule?cube=0A0B0C&device=0A0001", "400 Bad request", "No schedule specified"},
      {"set-schedule?cube=0A0B0C&device=0A0001&schedule=Mo..Su(24:05=20)", "400 Bad request",
       "Minute is out of range 0..0 at 05=20)"},
      {"reboot?serial=KEQ01", "400 Bad request", "Invalid serial nuumber"},
      {"reboot?serial=KEQ012345678", "400 Bad request", "Invalid serial nuumber"},
      {"reboot?serial=KEQ0123456-", "400 Bad request", "Missing parameter separating ampersand"},
      {"reboot?serial=KEQ0123456", "400 Bad request", "No cube with serial KEQ0123456 known"},
      // Each command refuses what it does not take in words of its own.
      {"set-manual?cube=0A0B0C&serial=KEQ0123456", "400 Bad request",
       "Serial parameter is not allowed when setting thermostat mode"},
      {"set-eco-temperature?device=0A0001&temperature=17", "400 Bad request", "No cube RF-Address specified"},
      {"set-eco-temperature?cube=0A0B0C&jsonp=cb", "400 Bad request",
       "JSONP callback is not allowed when setting eco temperature"},
      {"set-eco-temperature?cube=0A0B0C&device=0A0001&hours=1", "400 Bad request",
       "Time parameter is not allowed when setting eco temperature"},
      {"set-eco-temperature?cube=0A0B0C&serial=KEQ0123456", "400 Bad request",
       "Serial parameter is not allowed when setting eco temperature"},
      {"set-schedule?cube=0A0B0C&weeks=1", "400 Bad request", "Time parameter is not allowed when setting schedule mode"},
      {"set-schedule?cube=0A0B0C&serial=KEQ0123456", "400 Bad request",
       "Serial parameter is not allowed when setting schedule mode"},
      {"set-schedule?cube=0A0B0C&eco", "400 Bad request", "Temperature is not allowed when setting schedule mode"},
      {"reboot?device=0A0001", "400 Bad request", "Unexpected address parameter"},
      {"reboot?comfort", "400 Bad request", "Unexpected temperature parameter"},
      {"reboot?schedule=x", "400 Bad request", "Unexpected schedule parameter"},
      {"reboot?minutes=5", "400 Bad request", "Unexpected time parameter"},
      {"reboot?jsonp=cb", "400 Bad request", "No cube serial number specified"},
  };
  for (const row& item : refused) {
    const std::string reply = curl("", item.target);
    EXPECT_EQ(reply.substr(0, 9 + item.status.size()), "HTTP/1.1 " + item.status) << item.target << "\n" << reply;
    EXPECT_EQ(body_of(reply), item.body) << item.target;
  }
  // A page of another site cannot set a mode.
  EXPECT_EQ(body_of(curl("-H 'Origin: http://evil.example'", "set-manual?cube=0A0B0C&device=0A0001&temperature=21")),
            "Cross-site request refused");
  // Nor a page rebound under a name that begins with this machine's.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string rebound = std::string(name) + ".evil.example:" + std::to_string(port_);
  // Host and Origin name the same foreign host, so comparing the two with each other would find
  // nothing wrong. The request must fail on the host name itself, which only begins with this
  // machine's name.
  const std::string foreign =
      curl("-H 'Host: " + rebound + "' -H 'Origin: http://" + rebound + "'",
           "set-manual?cube=0A0B0C&device=0A0001&temperature=25.5");
  EXPECT_EQ(foreign.substr(0, 22), "HTTP/1.1 403 Forbidden") << foreign;
  EXPECT_EQ(body_of(foreign), "Host not allowed");
  // The condition is never true, so this simply runs the loop for 300 milliseconds. A command
  // queued by mistake gets that time to reach the cube; without it the count below could match too
  // early.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(sent(), before);

  // A valid command is queued and reaches the gateway; HEAD performs it too.
  const std::string head = curl("-I", "set-manual?cube=0A0B0C&device=0A0001&temperature=20.3");
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;
  EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(std::string("Setting 0A0001 on 0A0B0C").size()));
  // The reply only says that the command was accepted; the growing count shows that it reached the
  // cube. The commands after this one are checked by their reply text alone.
  EXPECT_TRUE(pump_until([&] { return sent() > before; }));
  EXPECT_EQ(body_of(curl("", "set-boost?cube=0A0B0C")), "Setting all thermostats on 0A0B0C");
  EXPECT_EQ(body_of(curl("", "set-vacation?cube=0A0B0C&device=0A0001&temperature=16&weeks=2")),
            "Setting 0A0001 on 0A0B0C");
  // The schedule is echoed in the program's own notation, not as typed: mo..su(24:00=20) comes
  // back as Mo..Su(24:00=20.0).
  EXPECT_EQ(body_of(curl("", "set-schedule?cube=0A0B0C&device=0A0001&schedule=mo..su(24:00=20)")),
            "Setting 0A0001 on 0A0B0C to Mo..Su(24:00=20.0)");
  EXPECT_EQ(body_of(curl("", "set-eco-temperature?cube=0A0B0C&device=0A0003&temperature=16.5")),
            "Setting eco temperature of 0A0003 on 0A0B0C to 16.5");
}

}  // namespace

namespace {

// JSONP replies run as a script in node's vm module: the callback is called once with the
// value, names holding quotes, backslashes and line ends included.
TEST_F(WebControlLive, JsonpRepliesCallTheCallbackWithTheValue) {
  if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  std::string scenario = two_rooms;
  scenario.replace(scenario.find("\"Living\""), 8, R"("Say \"hi\" \\ </script>")");
  auto cube = simulated_cube(trace_.dir(), "127.0.0.64", scenario);
  vmr_io::add_manually("127.0.0.64");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));

  // node prints the values the callback got, as JSON, one call per line.
  const auto run_in_vm = [&](const std::string& callback, const std::string& script) {
    test_support::write_file(trace_.dir().path() / "reply.js", script);
    const std::string program =
        "const vm = require('vm'); const fs = require('fs'); const calls = [];"
        "const context = {}; let at = context; const names = process.argv[2].split('.');"
        "names.slice(0, -1).forEach((n) => { at = at[n] = {}; });"
        "at[names[names.length - 1]] = (...values) => calls.push(JSON.stringify(values));"
        "vm.runInNewContext(fs.readFileSync(process.argv[1], 'utf8'), context);"
        "process.stdout.write(calls.join('\\n'));";
    return test_support::run("node -e \"" + program + "\" '" + (trace_.dir().path() / "reply.js").string() +
                             "' '" + callback + "' 2>&1");
  };
  struct row {
    std::string target;
    std::string callback;
    std::string calls;  // the arguments of each call, as JSON
  };
  // Each expected text is the argument list of a single call; a second call would add a line and
  // fail the comparison. The cube list arrives as the string "[658188]", and the room name has to
  // come out of the script with the same quotes and backslash that went into the scenario.
  const row rows[] = {
      {"get-connection?cube=0A0B0C&callback=cb", "cb", R"(["connected"])"},
      {"get-temperature?cube=0A0B0C&device=0A0001&callback=page.show", "page.show", R"(["19.5"])"},
      {"get-cubes-json-list?callback=cb", "cb", R"(["[658188]"])"},
      {"get-rooms-list?cube=0A0B0C&callback=cb", "cb",
       R"(["0A0001 0A0002 #1 - Say \"hi\" \\ </script>\r\n0A0003 #2 - Bath\r\n"])"},
  };
  for (const row& item : rows) {
    const std::string reply = curl("", item.target);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << item.target << "\n" << reply;
    EXPECT_EQ(run_in_vm(item.callback, body_of(reply)), item.calls) << item.target << "\n" << body_of(reply);
  }
}

}  // namespace

namespace {

// Headless Chromium on a page of another origin (python3's file server on a second port)
// fetching a query's JSONP form (the replies that carry the CORS lines) with a header that
// needs a preflight: only an origin in "cors-origin" may read the reply.
TEST_F(WebControlLive, OnlyAnAllowedOriginsPageReadsAQuery) {
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  auto cube = simulated_cube(trace_.dir(), "127.0.0.65", two_rooms);
  vmr_io::add_manually("127.0.0.65");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));

  // The title records the outcome: the status and text if the reply could be read, failed if the
  // browser withheld it, and waiting if the script never finished. X-Requested-With is what makes
  // the browser send a preflight.
  test_support::write_file(trace_.dir().path() / "page.html",
                           "<html><head><title>waiting</title></head><body><script>"
                           "fetch('http://127.0.0.1:" + std::to_string(port_) +
                               "/get-temperature?cube=0A0B0C&device=0A0001&callback=show', {headers: {'X-Requested-With': 'fetch'}})"
                               ".then(r => r.text().then(t => { document.title = 'status-' + r.status + ':' + t; }))"
                               ".catch(() => { document.title = 'failed'; });"
                               "</script></body></html>");
  const std::string other_origin = serve_pages();
  struct row {
    std::string cors_origin;
    std::string title;
  };
  // The page and its request are the same for every row; only the allowed origin differs, so the
  // title depends on that alone.
  const row rows[] = {
      {other_origin, "status-200:show(\"19.5\");"},
      {"127.0.0.1", "status-200:show(\"19.5\");"},  // a host name allows its origins
      {"http://allowed.example", "failed"},
      {"", "failed"},
  };
  for (const row& item : rows) {
    // Replaces the options of the running listener without binding it again. As title_of starts
    // from a fresh browser profile, a preflight answer kept from one row cannot decide the next.
    page_ns::http_factory.set_options({false, item.cors_origin, "GET, HEAD", "X-Requested-With", "600", ""});
    EXPECT_EQ(title_of(other_origin + "/page.html"), item.title) << item.cors_origin;
  }
}

}  // namespace

namespace {

// A page of another site loading a status list through a script tag (JSONP) reads it only
// when "cors-origin" names the page's origin; curl and scripts without a callback, which no
// page can make a browser run, read as before.
TEST_F(WebControlLive, JsonpReadsFromOtherSitesFollowTheCommandRule) {
  auto cube = simulated_cube(trace_.dir(), "127.0.68.1", two_rooms);
  vmr_io::add_manually("127.0.68.1");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));

  struct row {
    std::string headers;
    std::string target;
    std::string status;
  };
  const row rows[] = {
      {"", "get-status-json?cube=0A0B0C&callback=cb", "200 OK"},
      {"-H 'Sec-Fetch-Site: cross-site'", "get-status-json?cube=0A0B0C&callback=cb", "403 Forbidden"},
      {"-H 'Sec-Fetch-Site: same-site'", "get-connection?cube=0A0B0C&callback=cb", "403 Forbidden"},
      {"-H 'Referer: http://evil.example/page.html'", "get-mode?cube=0A0B0C&device=0A0001&callback=cb",
       "403 Forbidden"},
      {"-H 'Referer: http://allowed.example/page.html' -H 'Sec-Fetch-Site: cross-site'",
       "get-status-json?cube=0A0B0C&callback=cb", "200 OK"},
      {"-H 'Sec-Fetch-Site: same-origin'", "get-rooms-list?cube=0A0B0C&callback=cb", "200 OK"},
      // Without a callback no browser runs the reply: read as before.
      {"-H 'Sec-Fetch-Site: cross-site'", "get-status-json?cube=0A0B0C", "200 OK"},
  };
  for (const row& item : rows) {
    const std::string reply = curl(item.headers, item.target);
    EXPECT_EQ(reply.substr(0, 9 + item.status.size()), "HTTP/1.1 " + item.status) << item.headers << "\n" << reply;
    if (item.status != "200 OK") {
      EXPECT_EQ(body_of(reply), "Cross-site request refused");
    }
  }

  // The curl rows have already run at this point; without Chromium only the browser part is left
  // out.
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  const std::string other_origin = serve_pages();
  test_support::write_file(trace_.dir().path() / "steal.html",
                           "<html><head><title>waiting</title></head><body><script>"
                           "function cb(value) { document.title = 'read:' + value.devices.length; }"
                           "</script><script src='http://localhost:" + std::to_string(port_) +
                               "/get-status-json?cube=0A0B0C&callback=cb' "
                               "onerror=\"document.title = 'refused'\"></script></body></html>");
  // Three is the number of devices in two_rooms, so read:3 shows that the page got the real list
  // and not just some call of cb.
  const struct {
    std::string cors_origin;
    std::string title;
  } pages[] = {
      {"", "refused"},
      {other_origin, "read:3"},
  };
  for (const auto& page : pages) {
    page_ns::http_factory.set_options({false, page.cors_origin, "GET", "", "60", ""});
    EXPECT_EQ(title_of(other_origin + "/steal.html"), page.title) << page.cors_origin;
  }
}

}  // namespace

namespace {

// With every raise traced, as "Trace to file" has it: a request answered, whether its reply
// closes the connection or the client ends a connection kept alive, leaves no error in the
// trace; a request whose head is refused still does, with the context of its refusal.
TEST_F(WebControlLive, AnAnsweredRequestTracesNoErrorAndARefusedHeadDoes) {
  auto cube = simulated_cube(trace_.dir(), "127.0.0.97", two_rooms);
  vmr_io::add_manually("127.0.0.97");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  // Switched on only after the greeting, so nothing raised while connecting is counted. No ASSERT
  // follows before it is switched off at the end, so a failed check does not leave it on.
  vmr_trace::trace_exceptions(true);
  // Counts the trace lines that begin with "++! " and the given kind. An empty kind therefore
  // counts every such line.
  const auto records = [&](const std::string& kind) {
    std::size_t count = 0;
    for (const std::string& line : trace_.lines()) count += line.starts_with("++! " + kind) ? 1 : 0;
    return count;
  };
  struct row {
    std::string arguments;
    std::string target;
    std::string status;
  };
  // A cross-site request turned away with 403 belongs here too: it has been answered and must not
  // leave a raised error. The HTTP/1.0 request covers a connection that closes after its reply;
  // that reply still starts with HTTP/1.1.
  const row answered[] = {
      {"", "get-connection?cube=0A0B0C", "200 OK"},
      {"-I", "get-set-temperature?cube=0A0B0C&device=0A0003", "200 OK"},
      {"", "get-status-json?cube=0A0B0C", "200 OK"},
      {"", "set-manual?cube=0A0B0C&device=0A0003&temperature=21.5", "200 OK"},
      {"-H 'Origin: http://evil.example'", "set-manual?cube=0A0B0C&device=0A0001&temperature=21",
       "403 Forbidden"},
      {"--http1.0", "get-mode?cube=0A0B0C&device=0A0003", "200 OK"},
  };
  for (const row& item : answered) {
    const std::string reply = curl(item.arguments, item.target);
    EXPECT_EQ(reply.substr(0, 9 + item.status.size()), "HTTP/1.1 " + item.status) << item.target << "\n" << reply;
  }
  // The last connection's end is the worker's: give it the time of a few cycles.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(records(""), 0u) << "raised while requests were answered";

  // 20000 characters in the request line make the head too long to accept. Either status is right,
  // for a long URI or for large header fields, and the failure message is cut to 200 characters.
  const std::string refused = curl("", "get-status?cube=" + std::string(20000, 'A'));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 414") || refused.starts_with("HTTP/1.1 431")) << refused.substr(0, 200);
  // Curl may have its reply before the trace is complete, so both the error and its context are
  // awaited rather than checked once.
  EXPECT_TRUE(pump_until([&] { return records("data_error") > 0 && !trace_.with("Processing received").empty(); }));
  EXPECT_EQ(records("connection_error"), 0u);
  vmr_trace::trace_exceptions(false);
}

}  // namespace

// Whole version checks against nginx on loopback, started by the test with a private
// configuration in a temporary folder and serving marker pages.
#include <gtest/gtest.h>

#include "nginx_peer.hpp"
#include "socket_fixtures.hpp"
#include "test_helpers.hpp"
#include "vmr_version_check.hpp"

namespace {

using namespace sockets_test;
using test_support::nginx_peer;
using test_support::unused_port;

class recording_reporter : public vmr_version_check::reporter {
public:
  explicit recording_reporter(event_log& log) : log_(log) {}
  void update(int major, int minor) override {
    log_.add("update " + std::to_string(major) + "." + std::to_string(minor));
  }
  void uptodate(int major, int minor) override {
    log_.add("uptodate " + std::to_string(major) + "." + std::to_string(minor));
  }
  void unknown() override { log_.add("unknown"); }

private:
  event_log& log_;
};

std::string marker(const std::string& release) {
  return "<EM>version " + release + "</EM><BR>";
}

// The outcome of one check of `target` (the only line of the log, once it came).
std::vector<std::string> check(const std::string& host, port_type port, const std::string& path) {
  event_log log;
  recording_reporter report(log);
  recording_factory factory;
  {
    test_server server(factory, false);
    const auto where = vmr_version_check::parse_address("http://" + host + ":" +
                                                        std::to_string(port) + path);
    EXPECT_TRUE(where.has_value());
    if (!where) return {};
    vmr_version_check::start(server, *where, report);
    EXPECT_TRUE(log.wait_for([](const auto& lines) { return !lines.empty(); }, 60s));
    // Whatever the session does after its outcome, it reports nothing more.
    eventually([&] { return server.get_servers_count() == 0; }, 10s);
  }
  return log.lines();
}

TEST(VersionCheckPeer, MarkerPagesServedByNginxGiveTheirOutcomes) {
  const std::string filler(75, 'x');  // puts the marker across the 80-octet input buffer
  std::string large(1100 * 1024, 'y');
  large += marker("9.9");
  nginx_peer nginx({
      {"newer.html", "<html><body>" + marker("5.2") + "</body></html>"},
      {"same.html", marker("5.1")},
      {"older.html", marker("4.9")},
      {"major.html", marker("6.0")},
      {"lower.html", "<em>version 5.2</em><br>"},
      {"split.html", filler + marker("5.2") + filler},
      {"truncated.html", "<EM>version 5.2</EM"},
      {"large.html", large},
  });
  ASSERT_TRUE(nginx.ready());
  struct page_case {
    std::string path;
    std::string outcome;
  };
  const std::vector<page_case> cases{
      {"/newer.html", "update 5.2"},     {"/same.html", "uptodate 5.1"},
      {"/older.html", "uptodate 4.9"},   {"/major.html", "update 6.0"},
      {"/lower.html", "unknown"},        {"/split.html", "update 5.2"},
      {"/truncated.html", "unknown"},    {"/large.html", "unknown"},
      {"/missing.html", "unknown"},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(check("127.0.0.1", nginx.port(), c.path), std::vector<std::string>{c.outcome});
  }
}

TEST(VersionCheckPeer, AnUnreachablePortReportsUnknown) {
  EXPECT_EQ(check("127.0.0.1", unused_port(), "/index.html"),
            std::vector<std::string>{"unknown"});
}

}  // namespace

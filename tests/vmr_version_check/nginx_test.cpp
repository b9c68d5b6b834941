// Whole version checks against nginx on loopback, started by the test with a private
// configuration in a temporary folder and serving marker pages.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "loopback_port.hpp"
#include "nginx_peer.hpp"
#include "socket_fixtures.hpp"
#include "test_helpers.hpp"
#include "vmr_version_check.hpp"

namespace {

using namespace sockets_test;
using test_support::nginx_peer;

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
  const test_support::refusing_port refusing;
  EXPECT_EQ(check("127.0.0.1", refusing.port(), "/index.html"),
            std::vector<std::string>{"unknown"});
}

// A peer that counts the requests it gets for a few seconds and answers none: each
// connection is closed once its head has come. Prints its port, then the count.
const char* const closing_peer =
    "import socket, time\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(8)\n"
    "s.settimeout(0.2)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "count, end = 0, time.time() + 4\n"
    "while time.time() < end:\n"
    "    try:\n"
    "        c, _ = s.accept()\n"
    "    except socket.timeout:\n"
    "        continue\n"
    "    c.settimeout(1)\n"
    "    try:\n"
    "        count += c.recv(4096).startswith(b'GET ')\n"
    "    except OSError:\n"
    "        pass\n"
    "    c.close()\n"
    "print(count, flush=True)\n";

// A peer whose connection breaks before any marker reports unknown once, and the session
// asks no more: the server does not connect it again for another GET.
TEST(VersionCheckPeer, NoRequestFollowsTheOutcome) {
  test_support::temp_dir dir;
  test_support::write_file(dir.path() / "peer.py", closing_peer);
  FILE* peer = ::popen(("timeout 20 /usr/bin/python3 " + (dir.path() / "peer.py").string()).c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  const int port = std::atoi(line);
  event_log log;
  recording_reporter report(log);
  recording_factory factory;
  {
    test_server server(factory, false);
    const auto where = vmr_version_check::parse_address("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(where.has_value());
    vmr_version_check::start(server, *where, report);
    EXPECT_TRUE(log.wait_for([](const auto& lines) { return !lines.empty(); }, 20s));
    eventually([&] { return server.get_servers_count() == 0; }, 10s);
  }
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  ::pclose(peer);
  EXPECT_STREQ(line, "1\n");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"unknown"});
}

// An outcome belongs to the check that started it: a newer check, or cancel (the About box
// closed), silences an older one that has not decided yet, whatever becomes of it later.
TEST(VersionCheckPeer, ANewerCheckOrACancelSilencesOlderOnes) {
  nginx_peer nginx({{"newer.html", marker("5.2")}});
  ASSERT_TRUE(nginx.ready());
  // A listener that never accepts: the older checks connect and wait for their replies.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t length = sizeof where;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&where), &length);
  const auto stalled = vmr_version_check::parse_address("http://127.0.0.1:" + std::to_string(ntohs(where.sin_port)) + "/");
  const auto answered = vmr_version_check::parse_address("http://127.0.0.1:" + std::to_string(nginx.port()) + "/newer.html");
  ASSERT_TRUE(stalled && answered);

  event_log log;
  recording_reporter report(log);
  recording_factory factory;
  {
    test_server server(factory, false);
    vmr_version_check::start(server, *stalled, report);
    std::this_thread::sleep_for(300ms);
    vmr_version_check::start(server, *answered, report);
    EXPECT_TRUE(log.wait_for([](const auto& lines) { return !lines.empty(); }, 20s));
    vmr_version_check::start(server, *stalled, report);
    std::this_thread::sleep_for(300ms);
    vmr_version_check::cancel();
    // Closing the listener resets the stalled connections: their sessions end now, and
    // would have reported unknown.
    ::close(silent);
    eventually([&] { return server.get_servers_count() == 0; }, 10s);
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"update 5.2"});
}

}  // namespace

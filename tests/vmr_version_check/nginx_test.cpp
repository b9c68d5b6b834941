// Whole version checks against nginx on loopback, started by the test with a private
// configuration in a temporary folder and serving marker pages.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "socket_fixtures.hpp"
#include "test_helpers.hpp"
#include "vmr_version_check.hpp"

namespace {

using namespace sockets_test;

port_type unused_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
  ::close(socket);
  return ntohs(where.sin_port);
}

bool accepting(port_type port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  ::close(socket);
  return ok;
}

// nginx in the foreground, serving folder/www on 127.0.0.1:port; stopped by its pid.
class nginx_peer {
public:
  explicit nginx_peer(const std::vector<std::pair<std::string, std::string>>& pages)
      : port_(unused_port()) {
    const auto& root = folder_.path();
    std::filesystem::create_directories(root / "www");
    std::filesystem::create_directories(root / "temp");
    for (const auto& [name, text] : pages) test_support::write_file(root / "www" / name, text);
    const std::string r = root.string();
    test_support::write_file(
        root / "nginx.conf",
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + r + "/nginx.pid;\n"
        "error_log " + r + "/error.log;\nevents { worker_connections 16; }\n"
        "http {\n access_log off;\n default_type text/html;\n"
        " client_body_temp_path " + r + "/temp/body;\n proxy_temp_path " + r + "/temp/proxy;\n"
        " fastcgi_temp_path " + r + "/temp/fastcgi;\n uwsgi_temp_path " + r + "/temp/uwsgi;\n"
        " scgi_temp_path " + r + "/temp/scgi;\n"
        " server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + r + "/www; }\n}\n");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", r.c_str(), "-e", (r + "/error.log").c_str(),
              "-c", (r + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ready_ = eventually([&] { return accepting(port_); }, 10s);
  }
  ~nginx_peer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  nginx_peer(const nginx_peer&) = delete;
  nginx_peer& operator=(const nginx_peer&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] port_type port() const { return port_; }

private:
  test_support::temp_dir folder_;
  port_type port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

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

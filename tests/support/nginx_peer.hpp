// nginx on loopback for the tests, started in the foreground with a private configuration in a
// temporary folder, serving the pages it is given; stopped by its pid.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_port.hpp"
#include "test_helpers.hpp"

namespace test_support {

inline bool accepting(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  ::close(socket);
  return ok;
}

// nginx in the foreground, serving folder/www on 127.0.0.1:port; `server_lines` go into its
// server block (locations of a test's own).
class nginx_peer {
public:
  explicit nginx_peer(const std::vector<std::pair<std::string, std::string>>& pages,
                      const std::string& server_lines = {}) {
    const auto& root = folder_.path();
    std::filesystem::create_directories(root / "www");
    std::filesystem::create_directories(root / "temp");
    for (const auto& [name, text] : pages) write_file(root / "www" / name, text);
    // Another program can take the port picked before nginx binds it: nginx then ends, and
    // starts again on another.
    for (int attempt = 0; attempt < 5 && !ready_ && pid_ <= 0; ++attempt) start(server_lines);
  }
  ~nginx_peer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  nginx_peer(const nginx_peer&) = delete;
  nginx_peer& operator=(const nginx_peer&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The folder whose www/ nginx serves.
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

private:
  void start(const std::string& server_lines) {
    port_ = static_cast<std::uint16_t>(free_loopback_port());
    const std::string r = folder_.path().string();
    write_file(
        folder_.path() / "nginx.conf",
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + r + "/nginx.pid;\n"
        "error_log " + r + "/error.log;\nevents { worker_connections 16; }\n"
        "http {\n access_log off;\n default_type text/html;\n"
        " client_body_temp_path " + r + "/temp/body;\n proxy_temp_path " + r + "/temp/proxy;\n"
        " fastcgi_temp_path " + r + "/temp/fastcgi;\n uwsgi_temp_path " + r + "/temp/uwsgi;\n"
        " scgi_temp_path " + r + "/temp/scgi;\n"
        " server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + r + "/www;\n" +
        server_lines + " }\n}\n");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", r.c_str(), "-e", (r + "/error.log").c_str(),
              "-c", (r + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // nginx writes its pid file once it listens; one that ends has not bound the port.
    const auto pid_file = folder_.path() / "nginx.pid";
    for (int i = 0; i < 500; ++i) {
      std::error_code missing;
      if (std::filesystem::file_size(pid_file, missing) > 0 && !missing) {
        ready_ = accepting(port_);
        return;
      }
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  temp_dir folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace test_support

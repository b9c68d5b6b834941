// A mosquitto broker of a test's own on a loopback port, stopped by its process id: the peer
// the tests compare the program's broker with.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "loopback_port.hpp"
#include "test_helpers.hpp"

extern char** environ;

namespace mqtt_test {

class mosquitto_broker {
public:
  mosquitto_broker() {
    // Started again on another port when the one picked was taken before mosquitto bound it
    // (mosquitto then ends).
    for (int attempt = 0; attempt < 5 && pid_ == 0; ++attempt) start();
  }
  ~mosquitto_broker() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  mosquitto_broker(const mosquitto_broker&) = delete;
  mosquitto_broker& operator=(const mosquitto_broker&) = delete;
  [[nodiscard]] bool running() const { return pid_ != 0; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

private:
  void start() {
    port_ = static_cast<std::uint16_t>(test_support::free_loopback_port());
    const auto config = dir_.path() / "mosquitto.conf";
    test_support::write_file(config, "listener " + std::to_string(port_) +
                                         " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                         "log_dest none\n");
    const std::string path = config.string();
    char* arguments[] = {const_cast<char*>("mosquitto"), const_cast<char*>("-c"),
                         const_cast<char*>(path.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "mosquitto", nullptr, nullptr, arguments, environ) != 0) pid_ = 0;
    for (int i = 0; pid_ != 0 && i < 200 && !test_support::accepts_on_loopback(port_); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  test_support::temp_dir dir_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace mqtt_test

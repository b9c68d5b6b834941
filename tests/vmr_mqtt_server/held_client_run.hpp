// Running held_client.py so that the broker holds its client at once, and reading the holds
// the trace tells of.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io_fixture.hpp"
#include "vmr_io/registry.hpp"

namespace held_test {

// The trace lines that say the client `origin` was held: the first of each burst of waits.
inline std::vector<std::string> holds_of(const io_test::trace_file& trace, std::string_view origin) {
  std::vector<std::string> result;
  const std::string client = std::string(origin) + " has ";
  for (const std::string& line : trace.with(" commands waiting for the worker; its further input is read")) {
    if (line.find(client) != std::string::npos) result.push_back(line);
  }
  return result;
}

// Runs held_client.py with `arguments` (its way, the port and what the way takes) through
// `shell`, and returns what it printed. The requests' registry is held from before the client
// connects until a new hold of `origin` is traced (20 s at most), so that the broker's command
// thread cannot hand its commands over meanwhile: they reach the bound at once and the client
// is held, however fast the worker takes a short burst on this machine.
inline std::string run_held_client(const io_test::trace_file& trace, std::string_view origin,
                                   const std::string& arguments,
                                   const std::function<std::string(const std::string&)>& shell) {
  const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/held_client.py";
  const std::size_t before = holds_of(trace, origin).size();
  std::promise<void> stalled;
  std::atomic<bool> over{false};
  std::thread stall([&] {
    std::unique_lock registry(vmr_io::registry::mapping_mutex);
    stalled.set_value();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!over.load() && holds_of(trace, origin).size() == before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  stalled.get_future().wait();
  std::string output;
  try {
    output = shell("timeout 120 /usr/bin/python3 '" + script + "' " + arguments + " 2>&1");
  } catch (...) {
    over.store(true);
    stall.join();
    throw;
  }
  over.store(true);
  stall.join();
  return output;
}

}  // namespace held_test

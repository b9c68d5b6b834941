// A gateway client for the reply tests: records every update, status and faulty device it is
// told about, can make its callbacks fail, and opens the protected lookups and the metadata
// operations to the tests.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client_probe.hpp"
#include "textora/base64.hpp"

namespace test_support {

class replies_probe : public client_probe {
public:
  using client_probe::client_probe;

  void configuration_updated(const cube::update_data& update) override {
    {
      std::lock_guard guard(lock_);
      updates_.push_back(update);
    }
    if (fail_updates) throw std::runtime_error("application failure");
    client_probe::configuration_updated(update);
  }
  void data_received(const cube::device_data& data) override {
    {
      std::lock_guard guard(lock_);
      statuses_.push_back(data);
    }
    if (on_data) on_data(data);
  }
  void faulty_device_received(cube::rf_address address, std::size_t length, bool error,
                              bool initialized, bool orphaned) override {
    {
      std::lock_guard guard(lock_);
      faulty_.push_back(address);
    }
    elv_max_cube_client::faulty_device_received(address, length, error, initialized, orphaned);
  }

  std::vector<cube::update_data> updates() {
    std::lock_guard guard(lock_);
    return updates_;
  }
  std::vector<cube::device_data> statuses() {
    std::lock_guard guard(lock_);
    return statuses_;
  }
  std::vector<cube::rf_address> faulty() {
    std::lock_guard guard(lock_);
    return faulty_;
  }

  // Feeds one reply line (CR LF added); the failure's message, or "" when it went through.
  std::string reply(const std::string& line) {
    try {
      feed(line + "\r\n");
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  // An M reply of one chunk holding `block`.
  std::string metadata_reply(const std::string& block) {
    return reply("M:00,01," + textora::base64::to_base64(block));
  }

  bool fail_updates = false;
  std::function<void(const cube::device_data&)> on_data;

  using elv_max_cube_client::find_room_unchecked;
  using elv_max_cube_client::get_device_unchecked;
  using elv_max_cube_client::get_device_unchecked_unsafe;
  using elv_max_cube_client::metadata;
  using elv_max_cube_client::set_from_metadata_unchecked;
  using elv_max_cube_client::set_metadata_unchecked;

private:
  std::mutex lock_;
  std::vector<cube::update_data> updates_;
  std::vector<cube::device_data> statuses_;
  std::vector<cube::rf_address> faulty_;
};

}  // namespace test_support

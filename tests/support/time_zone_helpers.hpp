// Tests that read or write local times run under a time zone of their own: TZ is set for the
// scope and tzset() makes the C library see it (localtime_r alone does not re-read TZ).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace test_support {

class scoped_time_zone {
public:
  explicit scoped_time_zone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~scoped_time_zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  scoped_time_zone(const scoped_time_zone&) = delete;
  scoped_time_zone& operator=(const scoped_time_zone&) = delete;

private:
  std::optional<std::string> saved_;
};

}  // namespace test_support

// GnuTLS's debug log through the page's switch: lines while on, none after off, a file that
// is a symbolic link refused, and switching while other threads run sessions.
#include <gtest/gtest.h>

#include <gnutls/gnutls.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_settings_page.hpp"

namespace {

namespace page_ns = vmr_settings_page;
using test_support::temp_dir;

// A client session made and dropped: GnuTLS logs its record layer at level 5.
void session() {
  gnutls_session_t s = nullptr;
  ASSERT_EQ(gnutls_init(&s, GNUTLS_CLIENT), GNUTLS_E_SUCCESS);
  gnutls_set_default_priority(s);
  gnutls_deinit(s);
}

TEST(gnutls_trace, lines_while_on_none_after_off) {
  temp_dir dir;
  const auto file = dir.path() / "tls.log";
  page_ns::start_gnutls_trace(file.string(), 9);
  session();
  page_ns::stop_gnutls_trace();
  const std::string on = test_support::read_file(file);
  EXPECT_NE(on.find("GnuTLS<5> REC["), std::string::npos) << on;
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  session();
  EXPECT_EQ(test_support::read_file(file), on);
}

TEST(gnutls_trace, refuses_a_symbolic_link_and_levels) {
  temp_dir dir;
  const auto target = dir.path() / "target";
  test_support::write_file(target, "keep");
  const auto link = dir.path() / "link.log";
  std::filesystem::create_symlink(target, link);
  EXPECT_THROW(page_ns::start_gnutls_trace(link.string(), 5), std::exception);
  EXPECT_EQ(test_support::read_file(target), "keep");
  EXPECT_THROW(page_ns::start_gnutls_trace((dir.path() / "no" / "x.log").string(), 5),
               std::exception);
  EXPECT_EQ(page_ns::gnutls_level("x"), 5);
  EXPECT_EQ(page_ns::gnutls_level("150"), 99);
  EXPECT_EQ(page_ns::gnutls_level("-3"), 0);
  EXPECT_EQ(page_ns::gnutls_level(" 7 "), 7);
  EXPECT_EQ(page_ns::gnutls_level("99999999999"), 5);
}

TEST(gnutls_trace, switching_while_sessions_run) {
  temp_dir dir;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int index = 0; index < 2; ++index) {
    threads.emplace_back([&stop] {
      while (!stop.load()) session();
    });
  }
  for (int round = 0; round < 40; ++round) {
    page_ns::start_gnutls_trace((dir.path() / ("t" + std::to_string(round % 3) + ".log")).string(),
                                9);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    page_ns::stop_gnutls_trace();
  }
  stop.store(true);
  for (auto& thread : threads) thread.join();
  const std::string last = test_support::read_file(dir.path() / "t0.log");
  session();
  EXPECT_EQ(test_support::read_file(dir.path() / "t0.log"), last);
}

}  // namespace

// GnuTLS's debug log through the page's switch: lines while on, none after off, a file that
// is a symbolic link refused, and switching while other threads run sessions.
#include <gtest/gtest.h>

#include <gnutls/gnutls.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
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
  // No transport is set and no handshake follows, so making and dropping the session is all that
  // can produce log lines here.
  gnutls_set_default_priority(s);
  gnutls_deinit(s);
}

// A whole anonymous TLS session between two ends of a socket pair (no network): handshake,
// one record each way, close.
void handshake() {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // Both ends block in their handshake, so the server needs a thread of its own. The descriptor is
  // captured by value, and this thread alone uses and closes it.
  std::thread server([fd = ends[1]] {
    gnutls_anon_server_credentials_t credentials = nullptr;
    gnutls_anon_allocate_server_credentials(&credentials);
    gnutls_session_t s = nullptr;
    gnutls_init(&s, GNUTLS_SERVER);
    // NORMAL leaves anonymous key exchange out, so each end has to add it; with it neither end
    // needs a certificate.
    gnutls_priority_set_direct(s, "NORMAL:+ANON-ECDH:+ANON-DH", nullptr);
    gnutls_credentials_set(s, GNUTLS_CRD_ANON, credentials);
    gnutls_transport_set_int(s, fd);
    // In milliseconds: a peer that stalls fails the handshake after ten seconds, so the join below
    // is not held up by it.
    gnutls_handshake_set_timeout(s, 10000);
    if (gnutls_handshake(s) == GNUTLS_E_SUCCESS) {
      char buffer[16];
      if (gnutls_record_recv(s, buffer, sizeof buffer) > 0) gnutls_record_send(s, "pong", 4);
      gnutls_bye(s, GNUTLS_SHUT_WR);
    }
    gnutls_deinit(s);
    gnutls_anon_free_server_credentials(credentials);
    close(fd);
  });
  gnutls_anon_client_credentials_t credentials = nullptr;
  gnutls_anon_allocate_client_credentials(&credentials);
  gnutls_session_t s = nullptr;
  gnutls_init(&s, GNUTLS_CLIENT);
  gnutls_priority_set_direct(s, "NORMAL:+ANON-ECDH:+ANON-DH", nullptr);
  gnutls_credentials_set(s, GNUTLS_CRD_ANON, credentials);
  gnutls_transport_set_int(s, ends[0]);
  gnutls_handshake_set_timeout(s, 10000);
  // Kept and checked only after the join: an ASSERT here would return while the server thread is
  // still joinable, and destroying such a thread ends the process.
  const int result = gnutls_handshake(s);
  if (result == GNUTLS_E_SUCCESS) {
    gnutls_record_send(s, "ping", 4);
    char buffer[16];
    EXPECT_EQ(gnutls_record_recv(s, buffer, sizeof buffer), 4);
    gnutls_bye(s, GNUTLS_SHUT_WR);
  }
  gnutls_deinit(s);
  gnutls_anon_free_client_credentials(credentials);
  // Closed before the join, so that a server still waiting to read sees the end of the stream.
  close(ends[0]);
  server.join();
  EXPECT_EQ(result, GNUTLS_E_SUCCESS) << gnutls_strerror(result);
}

TEST(gnutls_trace, a_session_is_traced) {
  temp_dir dir;
  const auto file = dir.path() / "session.log";
  page_ns::start_gnutls_trace(file.string(), 9);
  handshake();
  page_ns::stop_gnutls_trace();
  const std::string text = test_support::read_file(file);
  EXPECT_NE(text.find("HSK["), std::string::npos) << text.substr(0, 2000);
  // This session runs with the trace off; the file must still equal the earlier text exactly,
  // which rules out even one late line.
  handshake();
  EXPECT_EQ(test_support::read_file(file), text);
}

TEST(gnutls_trace, lines_while_on_none_after_off) {
  temp_dir dir;
  const auto file = dir.path() / "tls.log";
  page_ns::start_gnutls_trace(file.string(), 9);
  session();
  page_ns::stop_gnutls_trace();
  const std::string on = test_support::read_file(file);
  // The number in angle brackets is the line's own level, 5, which passes because the trace was
  // started at 9.
  EXPECT_NE(on.find("GnuTLS<5> REC["), std::string::npos) << on;
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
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
  // The refusal must come before the target is emptied or written through the link.
  EXPECT_EQ(test_support::read_file(target), "keep");
  // The directory "no" was never made, so the file cannot be created.
  EXPECT_THROW(page_ns::start_gnutls_trace((dir.path() / "no" / "x.log").string(), 5),
               std::exception);
  // Text that is no number gives 5. Numbers are clamped to 0 to 99, so 150 becomes 99 and -3
  // becomes 0, and blanks around a number are ignored. The last value does not fit a 32-bit int
  // and gives 5, not 99.
  EXPECT_EQ(page_ns::gnutls_level("x"), 5);
  EXPECT_EQ(page_ns::gnutls_level("150"), 99);
  EXPECT_EQ(page_ns::gnutls_level("-3"), 0);
  EXPECT_EQ(page_ns::gnutls_level(" 7 "), 7);
  EXPECT_EQ(page_ns::gnutls_level("99999999999"), 5);
}

// Ticking the trace with a FIFO named as its file would wait for a reader for ever; with a
// reader it is still no file to trace into. Both are refused at once, and a regular file
// that held text is emptied.
TEST(gnutls_trace, refuses_fifos_without_waiting_and_empties_a_regular_file) {
  temp_dir dir;
  const auto fifo = dir.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader");
    // A non-blocking open for reading succeeds without a writer. In the second pass this end stays
    // open during the switch, so opening the FIFO for writing could succeed.
    const int end = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    // The switch runs on another thread so that the wait for it can be bounded; an exception comes
    // back as its text, to compare with "started".
    auto pending = std::async(std::launch::async, [&] {
      try {
        page_ns::start_gnutls_trace(fifo.string(), 5);
        return std::string("started");
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the FIFO blocked the switch";
    const std::string outcome = pending.get();
    if (end >= 0) ::close(end);
    EXPECT_NE(outcome, "started");
    EXPECT_NE(outcome.find("fifo.log"), std::string::npos) << outcome;
  }
  page_ns::stop_gnutls_trace();
  const auto file = dir.path() / "old.log";
  test_support::write_file(file, "earlier text\n");
  // No session runs between start and stop, so the empty file below comes from the opening alone.
  page_ns::start_gnutls_trace(file.string(), 0);
  page_ns::stop_gnutls_trace();
  EXPECT_EQ(test_support::read_file(file), "");
}

TEST(gnutls_trace, switching_while_sessions_run) {
  temp_dir dir;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int index = 0; index < 2; ++index) {
    threads.emplace_back([&stop, index] {
      while (!stop.load()) {
        if (index == 0) {
          handshake();
        } else {
          session();
        }
      }
    });
  }
  // Rounds cycle through t0, t1 and t2, so each file is opened again while the sessions go on.
  for (int round = 0; round < 40; ++round) {
    page_ns::start_gnutls_trace((dir.path() / ("t" + std::to_string(round % 3) + ".log")).string(),
                                9);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    page_ns::stop_gnutls_trace();
  }
  stop.store(true);
  for (auto& thread : threads) thread.join();
  // The last round is 39, and 39 % 3 is 0, so t0.log is the file traced last. With the threads
  // joined, only the session below could still add to it.
  const std::string last = test_support::read_file(dir.path() / "t0.log");
  session();
  EXPECT_EQ(test_support::read_file(dir.path() / "t0.log"), last);
}

}  // namespace

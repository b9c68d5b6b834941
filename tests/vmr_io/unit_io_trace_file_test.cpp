// The socket factories' trace file: a regular file only, never through a symbolic link,
// never waiting on a FIFO; new files private, existing files keep their mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "sockets/server.hpp"
#include "test_helpers.hpp"

namespace {

using sockets::server::io_tracing_mode;

// The status starts zeroed, so a path that cannot be read gives mode 0 and fails the comparisons
// below. The mask drops the file type bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

TEST(FactoryTraceFile, NewFileIsPrivateAndAnExistingOneKeepsItsMode) {
  test_support::temp_dir dir;
  sockets::server::connections_factory factory;
  const auto fresh = dir.path() / "fresh.txt";
  factory.trace_on(fresh.string(), io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any);
  factory.trace("one line");
  factory.trace_off();
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_NE(test_support::read_file(fresh).find("one line"), std::string::npos);

  // Mode 0640 differs from the 0600 of a new file, so replacing the file instead of reopening it
  // would show. Its old content must still go: tracing starts from an empty file.
  const auto shared = dir.path() / "shared.txt";
  test_support::write_file(shared, "old content\n");
  ::chmod(shared.c_str(), 0640);
  factory.trace_on(shared.string(), io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any);
  factory.trace_off();
  EXPECT_EQ(mode_of(shared), 0640u);
  EXPECT_EQ(test_support::read_file(shared).find("old content"), std::string::npos);
}

TEST(FactoryTraceFile, SymbolicLinksAndFifosAreRefusedUntouched) {
  test_support::temp_dir dir;
  sockets::server::connections_factory factory;
  const auto target = dir.path() / "target.txt";
  test_support::write_file(target, "keep me\n");
  const auto link = dir.path() / "link.txt";
  std::filesystem::create_symlink(target, link);
  EXPECT_ANY_THROW(
      factory.trace_on(link.string(), io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any));
  // Since trace_on empties a file it accepts, the link has to be refused before anything is opened
  // for truncation; a later check would find the target already emptied.
  EXPECT_EQ(test_support::read_file(target), "keep me\n");

  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open of a FIFO for writing waits until a reader appears, and none ever does here.
  // The time limit shows that the refusal comes at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(
      factory.trace_on(fifo.string(), io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace

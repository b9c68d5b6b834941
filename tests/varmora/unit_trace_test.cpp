// The trace unit without a display: time and duration texts, the trace file's records and
// opening rules, the exception records, and fitting the stored window layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "gtk/main/router.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "varmora.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/vmr_trace_detail.hpp"

namespace {

using namespace std::chrono;
using vmr_trace::trace_type;

// Reads the fields as local wall-clock time, so the expected texts below hold in whatever zone the
// tests run.
system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second,
                                    milliseconds fraction = {}) {
  std::tm fields{};
  // tm counts years from 1900 and months from 0: March 2024 goes in as 124 and 2.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A negative value lets mktime find out whether daylight saving applies on that date; a fixed 0
  // would move a summer time by the zone's shift.
  fields.tm_isdst = -1;
  // mktime works in whole seconds, so the milliseconds are added to the finished time point.
  return system_clock::from_time_t(std::mktime(&fields)) + fraction;
}

// Splits at each newline. A final newline ends the last line and adds no empty one, so "a\n" gives
// one line, "a\n\nb" gives three and an empty text gives none. The tests that count lines rely on
// this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last piece without a newline is kept as a line. The loop has to end here: npos + 1 wraps
    // to 0 and would start over from the beginning.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Keeps the records of raises and drops the call stack frames and other lines between them, so a
// test can count raises without knowing how deep a stack is.
std::vector<std::string> exception_records(const std::string& text) {
  std::vector<std::string> records;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with("++! ")) records.push_back(line);
  }
  return records;
}

// ---------------------------------------------------------------------------------------

TEST(TimeTexts, DateAndTimeWithAndWithoutFraction) {
  // With the fraction, milliseconds become hundredths: 250 gives .25 and 700 gives .70. Without
  // it, the minutes fall back to the half hour already begun: 10:29:59 reads 10:00, 10:30:00 reads
  // 10:30 and 07:59:59.999 reads 07:30.
  struct {
    system_clock::time_point time;
    bool fraction;
    const char* text;
  } const cases[] = {
      {local_time(2024, 3, 5, 7, 8, 9, milliseconds(250)), true, "2024-03-05 07:08:09.25"},
      {local_time(2024, 3, 5, 12, 0, 59, milliseconds(700)), true, "2024-03-05 12:00:59.70"},
      // The hundredths are capped at 99: the second never rolls over.
      {local_time(2024, 3, 5, 10, 0, 0, milliseconds(996)), true, "2024-03-05 10:00:00.99"},
      {local_time(2024, 12, 31, 23, 59, 59, milliseconds(999)), true, "2024-12-31 23:59:59.99"},
      {local_time(2024, 3, 5, 10, 29, 59), false, "2024-03-05 10:00"},
      {local_time(2024, 3, 5, 10, 30, 0), false, "2024-03-05 10:30"},
      {local_time(2024, 3, 5, 7, 0, 0), false, "2024-03-05 07:00"},
      {local_time(2024, 3, 5, 7, 59, 59, milliseconds(999)), false, "2024-03-05 07:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmr_trace::image(c.time, c.fraction), c.text);
  }
  // The width is fixed whatever the moment: 10 characters of date, a blank, 8 of time and 3 of
  // fraction make 22; without seconds and fraction, 10 + 1 + 5 make 16.
  EXPECT_EQ(vmr_trace::image(system_clock::now(), true).size(), 22U);
  EXPECT_EQ(vmr_trace::image(system_clock::now(), false).size(), 16U);
}

TEST(TimeTexts, DurationsInTheLargestFittingUnit) {
  // The unit follows the magnitude, and the sign is kept: 60 s is already 1min, and -7200 s reads
  // -2h. A remainder is dropped: 30 days are 4 weeks and 2 days and read "4 weeks", while 62 days
  // have reached the months and read "2 months".
  struct {
    double seconds;
    const char* text;
  } const cases[] = {
      {45, "45s"},
      {-45, "-45s"},
      {0, "0s"},
      {60, "1min"},
      {120, "2min"},
      {7200, "2h"},
      {3 * 86400, "3 days"},
      {14 * 86400, "2 weeks"},
      {30 * 86400, "4 weeks"},
      {62 * 86400, "2 months"},
      {730 * 86400.0, "2 years"},
      {-7200, "-2h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmr_trace::image(duration<double>(c.seconds)), c.text) << c.seconds;
  }
}

TEST(TimeTexts, OctetsAsPrintableText) {
  // The values sit on both sides of the printable range: 32 (a blank) and 126 (~) stay, while 31,
  // 127 and 255 each become a dot. One octet gives one character, eight in all.
  const std::uint8_t data[] = {65, 10, 66, 31, 32, 126, 127, 255};
  EXPECT_EQ(vmr_trace::to_string(data), "A.B. ~..");
  EXPECT_EQ(vmr_trace::to_string({}), "");
}

TEST(WindowLayout, AFirstStartIsLargeEnoughAndCentredInsideTheScreen) {
  // The wanted size is 1024 x 680, cut to the screen and then centred. On 1920 x 1080, x is (1920
  // - 1024) / 2 = 448 and y is (1080 - 680) / 2 = 200. On 1024 x 600 the height is cut to 600,
  // which leaves 0 for y.
  struct {
    int screen_width;
    int screen_height;
    varmora::layout first;
  } const cases[] = {
      {1920, 1080, {448, 200, 1024, 680}},
      {1024, 600, {0, 0, 1024, 600}},
      {1280, 720, {128, 20, 1024, 680}},
      {800, 480, {0, 0, 800, 480}},
  };
  for (const auto& c : cases) {
    const varmora::layout result = varmora::first_layout(c.screen_width, c.screen_height);
    EXPECT_EQ(result.x, c.first.x) << c.screen_width;
    EXPECT_EQ(result.y, c.first.y) << c.screen_width;
    EXPECT_EQ(result.width, c.first.width) << c.screen_width;
    EXPECT_EQ(result.height, c.first.height) << c.screen_width;
  }
}

TEST(WindowLayout, FittedToTheScreen) {
  // Size is settled before position. A width of 5000 is cut to 1920, and 150 x 50 grows to the
  // least size, 200 x 100. A window reaching over the edge is then moved, not shrunk: x becomes
  // 1920 - 400 = 1520 and y becomes 1080 - 300 = 780. Negative positions become 0.
  struct {
    varmora::layout stored;
    varmora::layout fitted;
  } const cases[] = {
      {{0, 0, 400, 200}, {0, 0, 400, 200}},       {{0, 0, 5000, 200}, {0, 0, 1920, 200}},
      {{1800, 0, 400, 200}, {1520, 0, 400, 200}}, {{-10, -20, 400, 200}, {0, 0, 400, 200}},
      {{10, 10, 150, 50}, {10, 10, 200, 100}},    {{100, 1000, 400, 300}, {100, 780, 400, 300}},
  };
  for (const auto& c : cases) {
    const varmora::layout result = varmora::fit_layout(c.stored, 1920, 1080);
    EXPECT_EQ(result.x, c.fitted.x);
    EXPECT_EQ(result.y, c.fitted.y);
    EXPECT_EQ(result.width, c.fitted.width);
    EXPECT_EQ(result.height, c.fitted.height);
  }
  // A screen smaller than the least size: as large as the screen, at its corner.
  const varmora::layout tiny = varmora::fit_layout({50, 50, 400, 200}, 150, 80);
  // The screen's limit wins over the least size of 200 x 100; otherwise part of the window would
  // lie outside.
  EXPECT_EQ(tiny.x, 0);
  EXPECT_EQ(tiny.y, 0);
  EXPECT_EQ(tiny.width, 150);
  EXPECT_EQ(tiny.height, 80);
}

// The window and its frame lie inside the work area: a restored layout on a 1024 x 600 screen
// whose window manager adds a 20-pixel title bar keeps no part of it off the screen, and
// a desktop panel is kept free.
TEST(WindowLayout, FittedWithItsFrameInsideTheWorkArea) {
  // Positions are those of the frame's corner, sizes those of the window without its frame. In the
  // third case the width is 1024 - 1 - 1 = 1022 and the height 576 - 20 - 1 = 555, placed at y 24
  // below the panel. The last two cases use an area that starts at x 1920: a window stored at x 0
  // is pulled to 1920, and one at 2000 stays there.
  struct {
    varmora::layout stored;
    varmora::layout area;
    varmora::frame_sizes frame;
    varmora::layout fitted;
  } const cases[] = {
      {{0, 20, 1024, 580}, {0, 0, 1024, 600}, {0, 20, 0, 0}, {0, 0, 1024, 580}},
      {{0, 20, 1024, 680}, {0, 0, 1024, 600}, {0, 20, 0, 0}, {0, 0, 1024, 580}},
      {{128, 20, 1024, 680}, {0, 24, 1024, 576}, {1, 20, 1, 1}, {0, 24, 1022, 555}},
      {{2000, 900, 400, 300}, {1920, 0, 1280, 1024}, {}, {2000, 724, 400, 300}},
      {{0, 0, 400, 300}, {1920, 0, 1280, 1024}, {}, {1920, 0, 400, 300}},
  };
  for (const auto& c : cases) {
    const varmora::layout result = varmora::fit_layout(c.stored, c.area, c.frame);
    EXPECT_EQ(result.x, c.fitted.x) << c.stored.y << " " << c.stored.height;
    EXPECT_EQ(result.y, c.fitted.y) << c.stored.y << " " << c.stored.height;
    EXPECT_EQ(result.width, c.fitted.width) << c.stored.y << " " << c.stored.height;
    EXPECT_EQ(result.height, c.fitted.height) << c.stored.y << " " << c.stored.height;
  }
}

// ---------------------------------------------------------------------------------------

class TraceFile : public testing::Test {
protected:
  // The open trace file and the switch for exceptions belong to the whole process, not to the
  // fixture. Both are reset here, which also runs after a failed ASSERT, so that the next test
  // starts closed and switched off. Closing twice does no harm, so tests may close the file
  // themselves.
  void TearDown() override {
    vmr_trace::trace_exceptions(false);
    vmr_trace::close_trace();
  }
  std::string name(const char* leaf) const { return (dir.path() / leaf).string(); }
  // The test framework builds a new fixture object for each test, so no test sees the files of
  // another. The folder outlives TearDown, where the trace is closed.
  test_support::temp_dir dir;
};

TEST_F(TraceFile, AppendingToAnExistingFileWritesTheHeader) {
  // The header is expected because there is earlier text to set apart; compare the next test,
  // where the file is missing and stays empty.
  test_support::write_file(name("t.log"), "old line\n");
  vmr_trace::detail::open_file(name("t.log"), true);
  vmr_trace::trace_to_file("new", trace_type::message_text);
  vmr_trace::close_trace();
  const auto lines = lines_of(test_support::read_file(name("t.log")));
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "old line");
  // The moment of opening can't be known in advance, so the pattern checks its form. The minutes
  // can be just 00 or 30, because the header uses the time text without fraction.
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("-{29} Appended \\d{4}-\\d\\d-\\d\\d \\d\\d:(00|30) -{29}")))
      << lines[1];
  EXPECT_EQ(lines[2], "new");
}

TEST_F(TraceFile, AppendingToAMissingFileCreatesItPrivateWithoutHeader) {
  vmr_trace::detail::open_file(name("new.log"), true);
  EXPECT_TRUE(vmr_trace::trace_open.load());
  vmr_trace::close_trace();
  EXPECT_FALSE(vmr_trace::trace_open.load());
  EXPECT_EQ(test_support::read_file(name("new.log")), "");
  struct stat status {};
  ASSERT_EQ(stat(name("new.log").c_str(), &status), 0);
  // The mask removes the file type, which st_mode holds as well. What remains must let the owner
  // read and write and give nobody else access, since a trace may hold private text.
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST_F(TraceFile, StartingAfreshTruncatesWithoutHeader) {
  test_support::write_file(name("t.log"), "old line\n");
  // With false as the second argument the old content goes, so there is nothing to set apart and
  // no header comes.
  vmr_trace::detail::open_file(name("t.log"), false);
  vmr_trace::trace_to_file("new", trace_type::message_text);
  vmr_trace::close_trace();
  EXPECT_EQ(test_support::read_file(name("t.log")), "new\n");
}

TEST_F(TraceFile, SymbolicLinksAndOtherKindsAreRefusedUntouched) {
  test_support::write_file(name("target"), "keep me\n");
  std::filesystem::create_symlink(name("target"), name("link"));
  std::filesystem::create_directory(name("folder"));
  // A blocking open of a FIFO for writing waits until somebody reads it. Nobody does here, so an
  // open that waited would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(name("fifo").c_str(), 0600), 0);
  for (const char* leaf : {"link", "folder", "fifo"}) {
    // Both ways of opening are tried, as they would do different damage through a link: one
    // empties the target, the other adds a header to it. The target's text is compared after the
    // loop.
    for (const bool append : {false, true}) {
      EXPECT_THROW(vmr_trace::detail::open_file(name(leaf), append), errors::use_error) << leaf;
      EXPECT_FALSE(vmr_trace::trace_open.load());
    }
  }
  EXPECT_EQ(test_support::read_file(name("target")), "keep me\n");
  // A dangling link is not followed to create its target either.
  std::filesystem::create_symlink(name("nowhere"), name("dangling"));
  // Appending is the mode that creates a missing file, so a link that was followed would leave
  // "nowhere" behind.
  EXPECT_THROW(vmr_trace::detail::open_file(name("dangling"), true), errors::use_error);
  EXPECT_FALSE(std::filesystem::exists(name("nowhere")));
}

TEST_F(TraceFile, LinesCarryTheSignOfTheirKind) {
  vmr_trace::detail::open_file(name("t.log"), false);
  // The sign stands between prefix and text. Received and sent lines keep the blank before their
  // sign even without a prefix (" > abc"), whereas error and mode lines have it just after a
  // prefix: "! abc" but "P ! abc".
  struct {
    trace_type mode;
    const char* prefix;
    const char* line;
  } const cases[] = {
      {trace_type::message_text, "", "abc"},     {trace_type::message_text, "P", "Pabc"},
      {trace_type::received_text, "", " > abc"}, {trace_type::received_text, "P", "P > abc"},
      {trace_type::sent_text, "", " < abc"},     {trace_type::sent_text, "P", "P < abc"},
      {trace_type::error_text, "", "! abc"},     {trace_type::error_text, "P", "P ! abc"},
      {trace_type::mode_text, "", ": abc"},      {trace_type::mode_text, "P", "P : abc"},
  };
  // Each text ends in blanks and control characters, down to a backspace. All of them are cut off,
  // so that every call gives exactly one line.
  for (const auto& c : cases) vmr_trace::trace_to_file("abc \t\r\n\v\f\b", c.mode, c.prefix);
  vmr_trace::trace_to_file(" \t\r\n", trace_type::sent_text, "P");  // blanks only: nothing
  vmr_trace::trace_to_file("", trace_type::message_text);
  // Leading blanks stay, and the sign goes before the first line alone: " > " and "  two" give
  // three blanks in a row, and "lines" follows bare.
  vmr_trace::trace_to_file("  two\nlines", trace_type::received_text);
  vmr_trace::close_trace();
  const auto lines = lines_of(test_support::read_file(name("t.log")));
  // Ten cases and the two lines of the last text make 12; a line left by the blank or the empty
  // text would raise the count.
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    EXPECT_EQ(lines[index], cases[index].line);
  }
  EXPECT_EQ(lines[std::size(cases)], " >   two");
  EXPECT_EQ(lines[std::size(cases) + 1], "lines");
}

TEST_F(TraceFile, NothingIsWrittenWhileClosed) {
  vmr_trace::trace_to_file("lost", trace_type::message_text);
  // The overload for exceptions has its own path to the file and must also accept a call while
  // nothing is open.
  vmr_trace::trace_to_file("lost", std::make_exception_ptr(errors::data_error("x")));
  EXPECT_NO_THROW(vmr_trace::close_trace());
  EXPECT_FALSE(std::filesystem::exists(name("t.log")));
}

// The line a user reads says what failed and why, apart; the frames of the raise follow on
// lines of their own.
TEST_F(TraceFile, ErrorRecordSaysWhatFailedAndWhyOnItsFirstLine) {
  vmr_trace::detail::open_file(name("t.log"), false);
  // This exception is made without being thrown, so it has no call stack and its record is a
  // single line. The thrown one below brings its frames.
  vmr_trace::trace_to_file("Reading failed",
                           std::make_exception_ptr(errors::end_error("No such room")));
  std::string stack;
  try {
    throw errors::end_error("Connection closed");
  } catch (...) {
    // Taken inside the handler and on the raising thread, to be compared with what the file holds
    // after the record.
    stack = vmr_trace::exception_call_stack(std::current_exception());
    vmr_trace::trace_to_file("Failed to wake up 0A0001", std::current_exception());
  }
  vmr_trace::close_trace();
  ASSERT_FALSE(stack.empty());
  const std::string text = test_support::read_file(name("t.log"));
  // The texts are written with plain newlines; a carriage return would also stay at the end of the
  // lines compared below.
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[0], "*** Reading failed: end_error: No such room");
  EXPECT_EQ(lines[1], "*** Failed to wake up 0A0001: end_error: Connection closed");
  // Everything after the two records must be the frames of the second, in the same order and with
  // nothing added. This also shows that the first record brought no frames.
  EXPECT_EQ(lines_of(stack), std::vector<std::string>(lines.begin() + 2, lines.end()));
}

TEST_F(TraceFile, ConcurrentWritersGiveWholeLines) {
  vmr_trace::detail::open_file(name("t.log"), false);
  constexpr int writers = 4;
  constexpr int count = 300;
  std::vector<std::thread> threads;
  for (int writer = 0; writer < writers; ++writer) {
    // The number is captured by value: the loop changes its variable while the threads are already
    // running.
    threads.emplace_back([writer] {
      // The long tail gives two writers more room to mix their text if a line were not written as
      // a whole.
      const std::string text = "writer " + std::to_string(writer) + " " + std::string(200, 'x');
      for (int index = 0; index < count; ++index) {
        vmr_trace::trace_to_file(text, trace_type::mode_text, "T");
      }
    });
  }
  // All writers must be done before the file is closed, because a line traced after that is
  // dropped and the count would fall short.
  for (auto& thread : threads) thread.join();
  vmr_trace::close_trace();
  const auto lines = lines_of(test_support::read_file(name("t.log")));
  // The count of 4 * 300 = 1200 shows that no line was lost or split, and the comparison with the
  // four possible texts shows that none was mixed. The order among the writers is left open.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * count));
  std::set<std::string> expected;
  for (int writer = 0; writer < writers; ++writer) {
    expected.insert("T : writer " + std::to_string(writer) + " " + std::string(200, 'x'));
  }
  for (const std::string& line : lines) EXPECT_TRUE(expected.contains(line)) << line;
}

// ---------------------------------------------------------------------------------------

class ExceptionTracing : public TraceFile {
protected:
  // Each test starts with the switch on and an empty file; the inherited TearDown undoes both.
  void SetUp() override {
    vmr_trace::trace_exceptions(true);
    vmr_trace::detail::open_file(name("t.log"), false);
  }
  // Closes the file before reading it, so raises after this call are not recorded. Call it once,
  // after the last raise of a test.
  std::vector<std::string> records() {
    vmr_trace::close_trace();
    return exception_records(test_support::read_file(name("t.log")));
  }
};

// Throws a copy whose type is E, the static type of the argument, and that is the type name the
// record shows. E must derive from std::exception, or the exception leaves the function.
template <class E>
void raise_and_handle(const E& error) {
  try {
    throw error;
  } catch (const std::exception&) {
  }
}

TEST_F(ExceptionTracing, EveryRaiseIsRecordedEvenWhenHandledAtOnce) {
  raise_and_handle(errors::data_error("Bad text"));
  raise_and_handle(std::runtime_error("plain"));
  try {
    // An int does not derive from std::exception, so the helper could not catch it. It has no
    // message either, and the record is the type name alone.
    throw 42;
  } catch (int) {
  }
  const auto found = records();
  ASSERT_EQ(found.size(), 3U);
  EXPECT_EQ(found[0], "++! data_error: Bad text");
  EXPECT_EQ(found[1], "++! std::runtime_error: plain");
  EXPECT_EQ(found[2], "++! int");
}

// The first and the last error have the same type and differ in their code. A timeout is left out
// and a refused connection is recorded, so the choice looks at the code and not just at the type.
TEST_F(ExceptionTracing, ExpectedKindsAreNotRecorded) {
  raise_and_handle(std::system_error(std::make_error_code(std::errc::timed_out), "connect"));
  raise_and_handle(gtk::main::router::quit_error("Quitted"));
  raise_and_handle(
      std::system_error(std::make_error_code(std::errc::connection_refused), "connect"));
  const auto found = records();
  ASSERT_EQ(found.size(), 1U);
  // The rest of the message is the system's own wording for the code, so the start alone is
  // compared.
  EXPECT_TRUE(found[0].starts_with("++! std::system_error: connect")) << found[0];
}

TEST_F(ExceptionTracing, SwitchingOffStopsAndOnResumes) {
  // The file stays open all the time; the switch alone decides what is recorded.
  vmr_trace::trace_exceptions(false);
  raise_and_handle(errors::use_error("off"));
  vmr_trace::trace_exceptions(true);
  raise_and_handle(errors::use_error("on"));
  const auto found = records();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0], "++! use_error: on");
}

TEST_F(ExceptionTracing, NothingWhileNoFileIsOpen) {
  vmr_trace::close_trace();
  raise_and_handle(errors::use_error("unseen"));
  // Opened for appending on purpose: starting afresh would wipe a wrongly written "unseen" and
  // hide the failure. A header line is dropped by the filter in records().
  vmr_trace::detail::open_file(name("t.log"), true);
  raise_and_handle(errors::use_error("seen"));
  const auto found = records();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0], "++! use_error: seen");
}

// A database driver names the user in its failure, and every raise is recorded: the user
// name and the password read as the mask in each kind of record, as in a message box.
TEST_F(ExceptionTracing, MaskedTextsNeverReachTheFile) {
  // One masked text is the beginning of the other. The expected "*****" for alice-pw shows that
  // the longer one is replaced whole; masking alice first would leave "*****-pw".
  vmr_trace::set_masked("database", {"alice", "alice-pw", ""});
  raise_and_handle(errors::data_error("Access denied for user 'alice' using alice-pw"));
  vmr_trace::trace_to_file("Connecting as alice", trace_type::message_text);
  // Both parts of the record are masked, the caller's text and the message of the exception.
  vmr_trace::trace_to_file("Login alice", std::make_exception_ptr(errors::data_error("alice")));
  // An empty list under the same key lifts the masks, so the next raise shows the name again.
  vmr_trace::set_masked("database", {});
  raise_and_handle(errors::data_error("alice again"));
  vmr_trace::close_trace();
  const std::vector<std::string> lines = lines_of(test_support::read_file(name("t.log")));
  const std::vector<std::string> expected{
      "++! data_error: Access denied for user '*****' using *****",
      "Connecting as *****",
      "*** Login *****: data_error: *****",
      "++! data_error: alice again",
  };
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // Frames start with their address and vary from build to build. Without them the records can
    // be compared whole and in order.
    if (!line.starts_with("0x")) found.push_back(line);
  }
  EXPECT_EQ(found, expected);
}

TEST_F(ExceptionTracing, OtherThreadsAndTheirCallStacks) {
  std::string stack;
  std::thread([&] {
    try {
      throw errors::status_error("worker");
    } catch (...) {
      // The call stack must be asked for on the thread that raised: each thread knows its own
      // raises, and the main thread would get an empty text.
      stack = vmr_trace::exception_call_stack(std::current_exception());
    }
  }).join();
  EXPECT_FALSE(stack.empty());
  // Read while the trace is still open, so the record and its frames must already be in the file
  // by then, not just after closing. records() closes it on the next line.
  const std::string text = test_support::read_file(name("t.log"));
  const auto found = records();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0], "++! status_error: worker");
  // The call stack follows the record on lines of its own.
  EXPECT_NE(text.find("++! status_error: worker\n" + stack.substr(0, stack.find('\n'))),
            std::string::npos);
}

}  // namespace

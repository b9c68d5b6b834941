// Schedule files: malformed files are refused with their message, saving replaces the
// target whole, and files agree with an independent python3 reader and writer.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_helpers.hpp"
#include "vmr_schedule.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vmr_schedule;

// Builds a week that a file can hold and give back unchanged: 0 to 13 points a day, times strictly
// rising in 5-minute steps, temperatures in half degrees. The order of the calls to random is part
// of the result, so changing it changes the weeks that a given seed produces.
week_schedule random_week(std::mt19937& random) {
  week_schedule week;
  for (int day = 0; day < 7; ++day) {
    const int count = static_cast<int>(random() % 14);
    std::vector<set_point> points;
    int step = 0;
    for (int index = 0; index < count && step < 288; ++index) {
      // Adding at least 1 keeps the times distinct and rising, and makes 00:05 the earliest one.
      // Step 288 is 24:00, the last time allowed: the loop ends after it, and a step beyond it is
      // dropped together with the rest of the day.
      step += 1 + static_cast<int>(random() % 30);
      if (step > 288) break;
      // The random part is 0..127, and times 5 tenths that spans 0.0 to 63.5 degrees.
      points.push_back({std::chrono::minutes(step * 5),
                        centigrade::from_tenths(static_cast<long>(random() % 128) * 5)});
    }
    week[static_cast<week_day>(day)] = day_schedule(points);
  }
  return week;
}

// The python side's text of a week.
std::string text_of(const week_schedule& week) {
  // Indexed by the numeric value of week_day, so the order must stay Monday first.
  static const char* const days[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  std::string text;
  for (int day = 0; day < 7; ++day) {
    text += days[day];
    for (const set_point& point : week[static_cast<week_day>(day)].points()) {
      const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(point.last).count();
      char item[32];
      // Whole degrees and tenths are split with integer arithmetic, 215 giving 21 and 5. This
      // relies on temperatures that are not negative, as random_week makes them.
      std::snprintf(item, sizeof item, " %02d:%02d=%d.%d", static_cast<int>(minutes / 60),
                    static_cast<int>(minutes % 60), point.point.tenths() / 10,
                    point.point.tenths() % 10);
      text += item;
    }
    text += '\n';
  }
  return text;
}

// Each day starts with an octet that counts its points, so seven zeros are a complete file with
// seven empty days.
TEST(ScheduleFiles, SevenZeroOctetsAreAnEmptyWeek) {
  test_support::temp_dir dir;
  const auto name = (dir.path() / "empty.sch").string();
  test_support::write_file(name, std::string(7, '\0'));
  file_failure failure;
  const std::optional<week_schedule> week = load_file(name, failure);
  ASSERT_TRUE(week) << failure.text;
  EXPECT_EQ(*week, week_schedule{});
}

// The first case has plenty of octets after its length, so it is the limit of 13 points that
// refuses it and not the end of the file. Six zeros fail because the seventh day has no length
// octet.
TEST(ScheduleFiles, MalformedFilesAreRefusedWithTheirReason) {
  test_support::temp_dir dir;
  struct {
    std::string octets;
    std::string title;
    std::string reason;  // empty: any
  } const cases[] = {
      {std::string("\x0e") + std::string(40, '\0'), "File read error",
       "Day schedule 14 length is longer than 13 items"},
      {std::string("\x02\x2a\x48"), "File read error", ""},  // ends inside Monday
      {std::string(6, '\0'), "File read error", ""},
      {"", "File read error", ""},
  };
  for (const auto& c : cases) {
    const auto name = (dir.path() / "bad.sch").string();
    test_support::write_file(name, c.octets);
    file_failure failure;
    EXPECT_FALSE(load_file(name, failure));
    EXPECT_EQ(failure.title, c.title);
    const std::string prefix = "File " + name + ": ";
    EXPECT_EQ(failure.text.substr(0, prefix.size()), prefix);
    // Even where the wording is left open, something must follow the file name, so the user is
    // never shown a bare prefix.
    EXPECT_GT(failure.text.size(), prefix.size());
    if (!c.reason.empty()) {
      EXPECT_EQ(failure.text, prefix + c.reason);
    }
  }
  file_failure failure;
  EXPECT_FALSE(load_file((dir.path() / "missing.sch").string(), failure));
  EXPECT_EQ(failure.title, "Open file error");
}

// A FIFO without a writer would hold the GUI for ever, a folder reads as an error only later:
// both are refused at once, as is any file that is not a regular one.
TEST(ScheduleFiles, FifosAndFoldersAreRefusedWithoutWaiting) {
  test_support::temp_dir dir;
  const auto fifo = (dir.path() / "fifo.sch").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = (dir.path() / "folder.sch").string();
  std::filesystem::create_directory(folder);
  for (const std::string& name : {fifo, folder}) {
    file_failure failure;
    // The load runs in its own thread so that a blocked open shows up as a time-out.
    // std::launch::async is needed: a deferred task would not start until get, and wait_for would
    // not report ready. The thread writes failure, which is read only after get has joined the
    // two.
    auto pending = std::async(std::launch::async, [&] { return load_file(name, failure); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << name << " blocked the load";
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(failure.title, "Open file error");
    EXPECT_EQ(failure.text, "File " + name + ": Not a regular file");
  }
}

TEST(ScheduleFiles, SavingReplacesTheTargetWholeOrNotAtAll) {
  test_support::temp_dir dir;
  const auto name = (dir.path() / "week.sch").string();
  test_support::write_file(name, "old");
  week_schedule week;
  week[week_day::we] = day_schedule(std::vector<set_point>{{6h, centigrade(21.5)}, {24h, centigrade(17)}});
  file_failure failure;
  ASSERT_TRUE(save_file(name, week, failure)) << failure.text;
  // Seven length octets and two octets for each of the two points make 11. The length is passed
  // explicitly because the text begins with a zero, where the plain constructor would stop.
  EXPECT_EQ(test_support::read_file(name),
            std::string("\0\0\x02\x56\x48\x45\x20\0\0\0\0", 11));
  // The target must be the only entry left in the folder, so a save may not leave a helper file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  if (::geteuid() != 0) {  // root writes into read-only folders
    ::chmod(dir.path().c_str(), 0500);
    // Replacing a file by a new one needs write permission on the folder, which mode 0500 takes
    // away. The save must then fail and leave the earlier 11 octets in place.
    EXPECT_FALSE(save_file(name, week_schedule{}, failure));
    EXPECT_EQ(failure.title, "Output file open error");
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(test_support::read_file(name).size(), 11u);
  }
  // Saving does not create missing folders.
  EXPECT_FALSE(save_file((dir.path() / "no" / "such.sch").string(), week, failure));
  EXPECT_EQ(failure.title, "Output file open error");
}

// Both directions are checked on the same weeks. Python reads our files and prints them as text,
// and it also writes files of its own from the texts of text_of, which load_file must read back as
// equal weeks. An error shared by our reader and writer would pass a plain round trip, but not
// this.
TEST(ScheduleFiles, AgreeWithAnIndependentReaderAndWriter) {
  test_support::temp_dir dir;
  // The fixed seed makes a failing round repeatable, since std::mt19937 gives the same sequence
  // everywhere.
  std::mt19937 random(33);
  constexpr int rounds = 40;
  std::vector<week_schedule> weeks;
  for (int round = 0; round < rounds; ++round) {
    weeks.push_back(random_week(random));
    const auto round_name = std::to_string(round);
    file_failure failure;
    ASSERT_TRUE(save_file((dir.path() / ("ours" + round_name + ".sch")).string(), weeks.back(),
                          failure))
        << failure.text;
    test_support::write_file(dir.path() / ("week" + round_name + ".txt"), text_of(weeks.back()));
  }
  // One python3 run reads our files and writes its own from the texts.
  const std::string program =
      "import sys\nsys.path.insert(0, '" + std::string(VARMORA_SOURCE_DIR) +
      "/tests/support')\nimport sch_file\nd = '" + dir.path().string() +
      "/'\nfor n in range(" + std::to_string(rounds) +
      "):\n"
      "    sys.stdout.write(sch_file.image(sch_file.read(open(d + 'ours%d.sch' % n, 'rb').read())))\n"
      "    open(d + 'theirs%d.sch' % n, 'wb').write(sch_file.write(sch_file.value(open(d + "
      "'week%d.txt' % n).read())))\n";
  const std::string read_back = test_support::python(dir, program);
  std::string expected;
  for (int round = 0; round < rounds; ++round) {
    // The program prints its weeks in the order of n, so the expected text has to be joined in the
    // same order.
    expected += text_of(weeks[round]);
    file_failure failure;
    const std::optional<week_schedule> back =
        load_file((dir.path() / ("theirs" + std::to_string(round) + ".sch")).string(), failure);
    ASSERT_TRUE(back) << failure.text;
    EXPECT_EQ(*back, weeks[round]);
  }
  EXPECT_EQ(read_back, expected);
}

// set fills the model without recording anything, so the Monday program is the unmodified starting
// state. A refused load must keep both that state and the empty history.
TEST(ScheduleFiles, LoadingIsOneUndoableStepAndOnlyASuccessfulSaveClearsTheHistory) {
  test_support::temp_dir dir;
  week_model model;
  model.set(week_day::mo, day_schedule(std::vector<set_point>{{7h, centigrade(21)}}));
  const week_schedule shown = model.get();
  const auto name = (dir.path() / "load.sch").string();
  file_failure failure;

  test_support::write_file(name, std::string("\x0e") + std::string(30, '\0'));
  EXPECT_FALSE(open_schedule(model, name, failure));
  EXPECT_EQ(model.get(), shown);
  EXPECT_FALSE(model.is_modified());

  week_schedule loaded;
  loaded[week_day::sa] = day_schedule(std::vector<set_point>{{9h, centigrade(22)}});
  ASSERT_TRUE(save_file(name, loaded, failure));
  ASSERT_TRUE(open_schedule(model, name, failure)) << failure.text;
  EXPECT_EQ(model.get(), loaded);
  // A single undo must bring the former week back, although the load emptied Monday and filled
  // Saturday.
  model.undo();
  EXPECT_EQ(model.get(), shown);
  model.redo();
  EXPECT_TRUE(model.is_modified());

  // A failed save must leave the model modified, or the user could lose the week believing it was
  // stored.
  EXPECT_FALSE(save_to_file(model, (dir.path() / "no" / "such.sch").string(), failure));
  EXPECT_TRUE(model.is_modified());
  ASSERT_TRUE(save_to_file(model, (dir.path() / "saved.sch").string(), failure));
  EXPECT_FALSE(model.is_modified());
  EXPECT_TRUE(model.data.redo.is_empty());
}

}  // namespace

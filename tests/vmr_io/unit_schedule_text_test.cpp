// The week schedule text: the reader's cases, the writer, round trips, and agreement with an
// independent python3 reader and writer on a corpus of valid and damaged texts.
#include <gtest/gtest.h>

#include <random>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "test_helpers.hpp"
#include "vmr_io.hpp"

namespace {

namespace elv = vmr_io::elv;
using elv::week_day;

// Runs the schedule reader and writer over fixed cases, random weeks and damaged texts. read()
// parses a text, writes the parsed week back and folds either that image or the reader's message
// into an outcome the tests compare. random_week() makes weeks whose written form reads back, and
// damage() spoils such texts for the comparison with the python3 program. json_string() feeds that
// program one line per text, and the answers are matched by position. The generators have fixed
// seeds, so a failing text comes up again on the next run.
struct outcome {
  std::string image;  // the written week when the text reads
  std::size_t rest = 0;
  std::string error;  // else the reader's message
};

// The image is the week written afresh, not the input, so "7=20" comes back as "07:00=20.0". A
// data_error becomes a message; another kind of exception escapes and fails the test. When the
// reader throws, image stays empty and rest stays 0.
outcome read(std::string_view text) {
  outcome result;
  elv::week_schedule week;
  std::size_t pointer = 0;
  try {
    vmr_io::get(text, pointer, week);
    result.image = vmr_io::image(week);
    result.rest = pointer;
  } catch (const errors::data_error& error) {
    result.error = error.what();
  }
  return result;
}

struct reader_case {
  const char* text;
  const char* image;  // expected image, or null
  const char* error;  // expected message, or null
};

// A message that ends in a piece of the input also fixes where the reader stopped: 24:05 fails at
// "05=20)" because hour 24 allows minute 0 alone. Accepted values may change on the way: 07:33
// becomes 07:30, 20.15 becomes 20.2 and 20.149 becomes 20.1. A point repeated with the same
// temperature counts once; with another temperature it is refused.
TEST(ScheduleText, ReaderCases) {
  const reader_case cases[] = {
      {"mo..su(24:00=20)", "Mo..Su(24:00=20.0)", nullptr},
      {"Mo..Su(7=20)", "Mo..Su(07:00=20.0)", nullptr},
      {"Mo..Su(7 :30=20)", "Mo..Su(07:30=20.0)", nullptr},
      {"Mo..Su(7\t:30=20)", nullptr, "= is expected after time at :30=20)"},
      {"Mo..Su(24:05=20)", nullptr, "Minute is out of range 0..0 at 05=20)"},
      {"Mo..Su(07:33=20)", "Mo..Su(07:30=20.0)", nullptr},
      {"Mo..Su(25:00=20)", nullptr, "Hour is out of range 0..24 at 25:00=20)"},
      {"Mo..Su(x=20)", nullptr, "Hour is expected at x=20)"},
      {"Mo..Su(07:60=20)", nullptr, "Minute is out of range 0..59 at 60=20)"},
      {"Mo..Su(07:=20)", nullptr, "Minute is expected at =20)"},
      {"Mo..Su(07:00=61)", nullptr, "Temperature is out of range 0..60 at 61)"},
      {"Mo..Su(07:00=)", nullptr, "Temperature is expected at )"},
      {"Mo..Su(10:00=20, 08:00=18)", nullptr,
       "The list of scheduling points is not ascending at 08:00=18)"},
      {"Mo..Su(10:00=20, 10:00=20, 24:00=18)", "Mo..Su(10:00=20.0, 24:00=18.0)", nullptr},
      {"Mo..Su(10:00=20, 10:00=21)", nullptr,
       "The list of scheduling points has different temperatures for the same time at "
       "10:00=21)"},
      {"Fr..Mo(24:00=20)", nullptr, "Invalid week days range at Fr..Mo(24:00=20)"},
      {"Mo..Fr(24:00=20), We(24:00=18)", nullptr,
       "The week day specified second time at We(24:00=18)"},
      {"Mo..Sa(24:00=20)", nullptr, "No schedule is specified for Sunday"},
      {"", nullptr, "Week day (Mo, Tu etc) is expected at "},
      {"M", nullptr, "Week day (Mo, Tu etc) is expected at M"},
      {"Mo..Su 24:00=20)", nullptr, "Opening bracket is expected at 24:00=20)"},
      {"Mo..Su(24:00=20", nullptr, "Closing bracket is expected at "},
      // Decimals are exact: no binary conversion moves a value to the tenth below.
      {"Mo..Su(24:00=20.3)", "Mo..Su(24:00=20.3)", nullptr},
      {"Mo..Su(24:00=21.7)", "Mo..Su(24:00=21.7)", nullptr},
      {"Mo..Su(24:00=20.15)", "Mo..Su(24:00=20.2)", nullptr},
      {"Mo..Su(24:00=20.149)", "Mo..Su(24:00=20.1)", nullptr},
      {"Mo..Fr(06:00=17.5, 22:00=21.5, 24:00=17.5), Sa..Su(08:00=17.5, 23:00=21.5, 24:00=17.5)",
       "Mo..Fr(06:00=17.5, 22:00=21.5, 24:00=17.5), Sa..Su(08:00=17.5, 23:00=21.5, 24:00=17.5)",
       nullptr},
      {"Mo(24:00=20), Tu..Su(24:00=20)", "Mo..Su(24:00=20.0)", nullptr},
  };
  for (const reader_case& item : cases) {
    const outcome got = read(item.text);
    if (item.image != nullptr) {
      EXPECT_EQ(got.error, "") << item.text;
      EXPECT_EQ(got.image, item.image) << item.text;
    } else {
      // A text that reads by mistake leaves the message empty and fails here, as no row expects an
      // empty message.
      EXPECT_EQ(got.error, item.error) << item.text;
    }
  }
}

TEST(ScheduleText, ThirteenPointsReadAndTheFourteenthFails) {
  std::string points;
  // Hours 1 to 13 ascend without repeats, so the number of points is the one thing left to refuse
  // when 14:00 joins them.
  for (int hour = 1; hour <= 13; ++hour) {
    if (hour > 1) points += ", ";
    points += std::to_string(hour) + ":00=20";
  }
  EXPECT_EQ(read("Mo..Su(" + points + ")").error, "");
  const outcome fourteen = read("Mo..Su(" + points + ", 14:00=20)");
  EXPECT_EQ(fourteen.error, "Too many scheduling points (more than 13) at 14:00=20)");
}

TEST(ScheduleText, TextAfterTheWeekIsLeftToTheCaller) {
  const std::string text = "Mo..Su(24:00=20)  ; rest";
  const outcome got = read(text);
  EXPECT_EQ(got.error, "");
  // The reader also passes the blanks behind the closing bracket: the bracket is at 15, the blanks
  // at 16 and 17, and rest is 18, at the semicolon.
  EXPECT_EQ(text.substr(got.rest), "; rest");
}

// The reader fills the caller's week as it goes and does not undo it on an error: Monday is
// complete before "x" fails as Tuesday's hour. A caller that wants all or nothing has to read into
// a separate week first.
TEST(ScheduleText, FailureKeepsTheDaysAlreadyRead) {
  elv::week_schedule week;
  std::size_t pointer = 0;
  EXPECT_THROW(vmr_io::get("Mo(12:00=19), Tu(x)", pointer, week), errors::data_error);
  ASSERT_EQ(week[week_day::mo].length(), 1u);
  EXPECT_EQ(week[week_day::mo].point(0).point, elv::centigrade(19.0));
  EXPECT_EQ(week[week_day::tu].length(), 0u);
}

TEST(ScheduleText, WriterGroupsOnlyAdjacentEqualDays) {
  elv::week_schedule week;
  const elv::set_point warm{std::chrono::hours(24), elv::centigrade(21.0)};
  const elv::set_point cold{std::chrono::hours(24), elv::centigrade(17.0)};
  for (int day = 0; day < 7; ++day) {
    // Days count from Monday as 0, so 2 is We and 5 is Sa; these two split the warm days into
    // Mo..Tu, Th..Fr and Su.
    const elv::set_point point = day == 2 || day == 5 ? cold : warm;
    week[static_cast<week_day>(day)] = elv::day_schedule(std::span(&point, 1));
  }
  EXPECT_EQ(vmr_io::image(week),
            "Mo..Tu(24:00=21.0), We(24:00=17.0), Th..Fr(24:00=21.0), Sa(24:00=17.0), "
            "Su(24:00=21.0)");
  elv::week_schedule empty_monday = week;
  empty_monday[week_day::mo] = elv::day_schedule();
  EXPECT_TRUE(vmr_io::image(empty_monday).starts_with("Mo(), Tu(24:00=21.0)"));
  // An empty day can be written but not read back, so weeks meant for a round trip need a point on
  // every day.
  EXPECT_NE(read(vmr_io::image(empty_monday)).error, "");
}

// A random week within the round-trip conditions: 1 .. 13 increasing multiples of five
// minutes, temperatures in half degrees.
elv::week_schedule random_week(std::mt19937& random) {
  elv::week_schedule week;
  for (int day = 0; day < 7; ++day) {
    // About one day in three repeats the day before, otherwise equal neighbours would be too rare
    // to test the writer's ranges. Monday has no day before it.
    if (day > 0 && random() % 3 == 0) {
      week[static_cast<week_day>(day)] = week[static_cast<week_day>(day - 1)];
      continue;
    }
    // 1 to 13: none would write an empty day, which does not read back, and 14 is over the
    // reader's limit.
    const int count = 1 + static_cast<int>(random() % 13);
    std::vector<int> slots;
    // Draws again on a repeated slot, as two points at one time would be merged or refused. It
    // ends because at most 13 of the 288 slots are wanted.
    while (static_cast<int>(slots.size()) < count) {
      // Slots 1 to 288 of five minutes give 00:05 to 24:00 (288 * 5 = 1440).
      const int slot = 1 + static_cast<int>(random() % 288);
      if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    }
    // The draws come in random order, and the reader refuses points that do not ascend.
    std::sort(slots.begin(), slots.end());
    elv::points_list points;
    for (const int slot : slots) {
      // 0 to 120 steps of five tenths: 0.0 to 60.0 degrees, the reader's whole range.
      points.push_back({std::chrono::minutes(slot * 5),
                        elv::centigrade::from_tenths(static_cast<long>(random() % 121) * 5)});
    }
    week[static_cast<week_day>(day)] = elv::day_schedule(points);
  }
  return week;
}

TEST(ScheduleText, WrittenWeeksReadBackUnchanged) {
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    const elv::week_schedule week = random_week(random);
    const std::string text = vmr_io::image(week);
    elv::week_schedule back;
    std::size_t pointer = 0;
    vmr_io::get(text, pointer, back);
    EXPECT_EQ(back, week) << text;
    EXPECT_EQ(pointer, text.size());
    EXPECT_EQ(vmr_io::image(back), text);
  }
}

// Makes one line of plain ASCII out of any bytes. A line break must be escaped, because the
// python3 program gets one text per line and damage() can put a break inside a text.
std::string json_string(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    // Unsigned, or where char is signed a byte above 127 would be negative and print as eight hex
    // digits instead of four.
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\t') {
      result += "\\t";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\f') {
      result += "\\f";
    } else if (code < 32 || code > 126) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
      result += buffer;
    } else {
      result += c;
    }
  }
  return result + "\"";
}

// Damages a text: drops, doubles or replaces a few characters with ones the grammar uses.
std::string damage(std::string text, std::mt19937& random) {
  static const std::string alphabet = "0123456789:=,.() \t\nMoTuWThFrSau-+x";
  const int changes = 1 + static_cast<int>(random() % 3);
  // An erase can empty the text, and the remainder by a size of zero would be undefined, so the
  // loop stops then.
  for (int change = 0; change < changes && !text.empty(); ++change) {
    const std::size_t at = random() % text.size();
    switch (random() % 3) {
      case 0:
        text.erase(at, 1);
        break;
      case 1:
        text.insert(at, 1, alphabet[random() % alphabet.size()]);
        break;
      default:
        // May pick the character already there, so a damaged text can still be valid; the
        // comparison holds for both kinds.
        text[at] = alphabet[random() % alphabet.size()];
        break;
    }
  }
  return text;
}

TEST(ScheduleText, AgreesWithAnIndependentReaderAndWriter) {
  std::mt19937 random(4711);
  std::vector<std::string> texts = {"Mo..Su(24:00=20.15)", "Mo..Su(7 :30=20.25), x",
                                    "mO..sU( 6 : 05 = 17.45 , 24 = 19 )"};
  for (int round = 0; round < 400; ++round) {
    const std::string text = vmr_io::image(random_week(random));
    // 100 of the 400 texts stay whole and 300 go through damage(); with the three above that makes
    // 403.
    texts.push_back(round % 4 == 0 ? text : damage(text, random));
  }
  std::string input;
  std::vector<outcome> ours;
  for (const std::string& text : texts) {
    input += json_string(text) + "\n";
    ours.push_back(read(text));
  }
  test_support::temp_dir dir;
  const std::string program =
      test_support::read_file(std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_io/schedule_text_oracle.py");
  const std::vector<std::string> theirs = [&] {
    std::vector<std::string> lines;
    std::string all = test_support::python(dir, program, input);
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    return lines;
  }();
  // ASSERT, as the loop below uses one index for both lists.
  ASSERT_EQ(theirs.size(), texts.size());
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const outcome& mine = ours[index];
    const std::string expected =
        mine.error.empty()
            ? "{\"image\": " + json_string(mine.image) + ", \"rest\": " + std::to_string(mine.rest) +
                  "}"
            : "{\"error\": " + json_string(mine.error) + "}";
    // The oracle writes JSON with Python's escapes; compare after normalising both sides.
    const std::string normalise =
        "import json,sys\nfor l in sys.stdin: print(json.dumps(json.loads(l), sort_keys=True))\n";
    (void)normalise;
    // Python starts again just for a pair that differs as text, which may be no more than spacing
    // or another escape for the same character.
    if (theirs[index] != expected) {
      const std::string both = test_support::python(
          dir, normalise, theirs[index] + "\n" + expected + "\n");
      const std::size_t split = both.find('\n');
      // both holds two lines, each with its break: the length size - split - 2 leaves out the
      // first line, its break and the last break.
      EXPECT_EQ(both.substr(0, split), both.substr(split + 1, both.size() - split - 2))
          << json_string(texts[index]);
    }
  }
}

}  // namespace

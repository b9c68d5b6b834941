// The control topics as read from the topic and payload alone: the command each one becomes,
// what is ignored, the trace lines, and the allowed-topic patterns.
#include <gtest/gtest.h>

#include <string>

#include "vmr_mqtt_server/state.hpp"

namespace {

using namespace vmr_mqtt_server::state;
using namespace std::chrono_literals;

// Every decision in these tests is taken at this instant, 08:00 UTC on 17 December 2026, never at
// the system clock's time. The limit on vacation ends depends on it: 1900 weeks are 13300 days and
// end in May 2063, just before 2064, while 5000 weeks run almost 96 years and are refused. Moving
// the date can turn the 1900 weeks row over.
const time_point now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 8h;

// A view of the text's own octets, without a copy, so the text has to outlive the span; the
// literals used here do. The closing zero of a literal is not counted, and "" gives an empty span.
std::span<const std::uint8_t> octets(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One row of the table: what is published, and the two things compared for it, the outcome in
// words and the trace text.
struct control_case {
  const char* topic;
  const char* payload;
  // "external", "ignored", or the image of the command; a passed control topic without a
  // command does not occur.
  const char* expected;
  // A row that leaves this out still checks it: it demands that nothing was traced.
  const char* line = "";  // the one trace line, if any
};

// Neighbouring rows mark where a rule turns. 21.45 becomes 21.5 and 60 passes, but 60.01 is
// ignored though it would round to 60.0. A sign makes the value relative, so "-2" is a decrement
// of 2.0. The address 0AB1234 is taken as AB1234, while AB1234 without a leading digit is ignored.
// "Comfort" and "AIRING" are taken in either case, but the word in a mode payload is not:
// "boostnow" is a boost and "Boost" is ignored. Rows that carry no temperature expect -4.0.
const control_case table[] = {
    // Mode rows.
    {"12EF00/set/00AB12/manual", "21.5", "mode 12EF00 00AB12 manual 21.5 absolute"},
    {"12EF00/set/00AB12/manual", "21.56", "mode 12EF00 00AB12 manual 21.6 absolute"},
    {"12EF00/set/00AB12/manual", "21.45", "mode 12EF00 00AB12 manual 21.5 absolute"},
    {"12EF00/set/00AB12/manual", "2.15e1", "mode 12EF00 00AB12 manual 21.5 absolute"},
    {"12EF00/set/00AB12/manual", "60", "mode 12EF00 00AB12 manual 60.0 absolute"},
    {"12EF00/set/00AB12/manual", "60.01", "ignored"},
    {"12EF00/set/00AB12/manual", "61", "ignored"},
    {"12EF00/set/00AB12/manual", "21.5 ", "ignored"},
    {"12EF00/set/00AB12/manual", "", "ignored"},
    {"12EF00/set/00AB12/manual", "-2", "mode 12EF00 00AB12 manual 2.0 decrement"},
    {"12EF00/set/00AB12/manual", "+ 2", "ignored"},
    {"12EF00/set/00AB12/automatic", "", "mode 12EF00 00AB12 automatic -4.0 absolute"},
    {"12EF00/set/00AB12/automatic", "+1", "mode 12EF00 00AB12 automatic 1.0 increment"},
    {"12EF00/set/00AB12/automatic", "Comfort", "mode 12EF00 00AB12 automatic 19.0 comfort"},
    {"12EF00/set/00AB12/automatic", "AIRING", "mode 12EF00 00AB12 automatic 19.0 airing"},
    {"12EF00/set/00AB12/automatic", "eco", "mode 12EF00 00AB12 automatic 19.0 eco"},
    {"12EF00/set/00AB12/automatic", "warm", "ignored"},
    {"12EF00/set/automatic", "", "mode 12EF00 000000 automatic -4.0 absolute"},
    {"12EF00/set/0AB1234/boost", "anything", "mode 12EF00 AB1234 boost -4.0 absolute"},
    {"12EF00/set/AB1234/boost", "", "ignored"},
    {"12ef00/set/00ab12/boost", "", "mode 12EF00 00AB12 boost -4.0 absolute"},
    {"12EF00/set/0/boost", "", "ignored"},
    {"12EF00/set/00AB12/vacation", "18 2 weeks", "mode 12EF00 00AB12 vacation 18.0 absolute"},
    {"12EF00/set/00AB12/vacation", "18 2 Weeks", "ignored"},
    {"12EF00/set/00AB12/vacation", "18 2", "ignored"},
    // An end the thermostats keep: before 2064; a longer or empty vacation is traced.
    {"12EF00/set/00AB12/vacation", "18 1900 weeks", "mode 12EF00 00AB12 vacation 18.0 absolute"},
    {"12EF00/set/00AB12/vacation", "18 1e30 weeks", "ignored", "Published vacation end is out of range"},
    {"12EF00/set/00AB12/vacation", "18 100000 days", "ignored", "Published vacation end is out of range"},
    {"12EF00/set/00AB12/vacation", "18 5000 weeks", "ignored", "Published vacation end is out of range"},
    {"12EF00/set/00AB12/vacation", "18 0 minutes", "ignored", "Published vacation end is out of range"},
    {"12EF00/set/00AB12/mode", "vacation 18 2 weeks", "mode 12EF00 00AB12 vacation 18.0 absolute"},
    {"12EF00/set/00AB12/mode", "boostnow", "mode 12EF00 00AB12 boost -4.0 absolute"},
    {"12EF00/set/00AB12/mode", "Boost", "ignored"},
    {"12EF00/set/00AB12/mode", "automatic", "mode 12EF00 00AB12 automatic -4.0 absolute"},
    {"12EF00/set/00AB12/mode", "manual 20", "mode 12EF00 00AB12 manual 20.0 absolute"},
    {"12EF00/set/00AB12/mode", "manual", "ignored"},
    {"12EF00/set/00AB12/unknown", "", "ignored"},
    {"12EF00/set/00AB12/manual/x", "20", "ignored"},
    // Schedules and eco temperatures.
    {"12EF00/set/00AB12/schedule", "Mo..Su(06:00=17.5, 24:00=21.0)",
     "schedule 12EF00 00AB12 Mo..Su(06:00=17.5, 24:00=21.0)"},
    {"12EF00/set/00AB12/eco", "17", "eco 12EF00 00AB12 17.0"},
    {"12EF00/set/00AB12/eco", "+1", "ignored", "Published eco temperature is not absolute"},
    {"12EF00/set/00AB12/eco", "17 x", "ignored"},
    // Gateways.
    {"12EF00/reconnect", "", "reconnect 12EF00"},
    {"12EF00/disconnect", "x", "disconnect 12EF00"},
    {"reboot", "KEQ0523864", "ignored"},
    {"reboot", "KEQ052386", "ignored", "Invalid MAX! cube serial number"},
    // Other topics.
    {"cafebabe1/x", "", "ignored"},
    {"0/x", "", "ignored"},
    {"bedroom/x", "", "external"},
    {"12EF00/connection", "on", "external"},
    {"home/kitchen", "", "external"},
    {"Reboot", "KEQ0523864", "external"},
};

// Each row is decided on its own and reduced to one word or one command image, so a failure names
// the topic and payload.
TEST(ControlTopics, EachTopicAndPayloadBecomesItsCommand) {
  for (const control_case& item : table) {
    const decision result = decide(item.topic, octets(item.payload), now);
    std::string got;
    if (result.kind == topic_class::external) {
      got = "external";
    } else if (result.ignored) {
      // Asked before the command is looked at, so a decision that is ignored and still has a
      // command reads as "ignored" here. The valid reboot row is such a case, and its command is
      // checked in the next test.
      got = "ignored";
    } else {
      // The optional is tested before it is read. No row expects the other text, so a passed
      // decision without a command shows up as a mismatch.
      got = result.order ? image(*result.order) : "passed without command";
    }
    EXPECT_EQ(got, item.expected) << item.topic << " " << item.payload;
    std::string lines;
    // Joined without a separator: a second line of text would lengthen the result and fail the
    // comparison with the single expected line.
    for (const trace_line& line : result.lines) lines += line.text;
    EXPECT_EQ(lines, item.line) << item.topic << " " << item.payload;
  }
}

// A reboot is the case where both hold at once: the decision is ignored as a publication and yet
// has a command to carry out.
TEST(ControlTopics, RebootCarriesTheSerialAndIsNeverPassedOn) {
  const decision result = decide("reboot", octets("KEQ0523864"), now);
  // An assertion that ends the test, because the lines below read through the optional.
  ASSERT_TRUE(result.order.has_value());
  EXPECT_TRUE(result.ignored);
  EXPECT_EQ(result.order->kind, command_kind::reboot);
  EXPECT_EQ(result.order->serial_no, "KEQ0523864");
}

// A manual mode has no end of its own and gets the instant of the decision. A vacation's length is
// added to that instant: 2 weeks are 14 * 86400 = 1209600 s, and 1.5 minutes are 90 s, so
// fractions count. The last payload also shows a word taking the place of the temperature.
TEST(ControlTopics, ModeCommandsEndNowAndVacationsLater) {
  const decision manual = decide("12EF00/set/00AB12/manual", octets("20"), now);
  ASSERT_TRUE(manual.order.has_value());
  EXPECT_EQ(manual.order->until, now);
  const decision vacation = decide("12EF00/set/00AB12/vacation", octets("18 2 weeks"), now);
  ASSERT_TRUE(vacation.order.has_value());
  EXPECT_EQ(vacation.order->until - now, std::chrono::seconds(1209600));
  const decision minutes = decide("12EF00/set/00AB12/vacation", octets("comfort 1.5 minutes"), now);
  ASSERT_TRUE(minutes.order.has_value());
  EXPECT_EQ(minutes.order->until - now, std::chrono::seconds(90));
  EXPECT_EQ(minutes.order->disposition, vmr_io::set_mode::temperature_mode::comfort);
}

// The payload breaks off inside the parenthesis. Only the start of the trace line is compared,
// which leaves the wording of the error itself free to change.
TEST(ControlTopics, ScheduleSyntaxErrorsAreTraced) {
  const decision result = decide("12EF00/set/00AB12/schedule", octets("Mo..Su(06:00"), now);
  EXPECT_TRUE(result.ignored);
  ASSERT_EQ(result.lines.size(), 1U);
  EXPECT_TRUE(result.lines[0].text.starts_with("Publishing schedule with the syntax error: "))
      << result.lines[0].text;
}

TEST(AllowedTopics, FiltersAndTextWildcards) {
  const std::tuple<const char*, const char*, bool> table[] = {
      {"home/kitchen/light", "home/*", true},
      {"alarm", "alarm", true},
      {"alarm/x", "alarm", false},
      {"Home/x", "home/*", false},
      {"home/kitchen/light", "home/+/light", true},
      {"home/kitchen/lamp", "home/+/light", false},
      {"home", "home/#", true},
      {"home/a/b", "home/#", true},
      {"home/a*b", "home/a*b", true},
      {"home/aXYZb", "home/a*b", true},
  };
  // The topic goes first and the pattern second; both are text, so a swap would compile.
  for (const auto& [topic, pattern, allowed] : table) {
    EXPECT_EQ(is_allowed(topic, pattern), allowed) << topic << " " << pattern;
  }
}

}  // namespace

// The cube's clock line and NTP server list, without a network: lines are read back from the
// client's output buffer and replies fed to it directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "client_fixture.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/time_zones.hpp"
#include "test_helpers.hpp"
#include "textora/base64.hpp"

namespace {

using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using test_support::client_probe;

// Records the server lists reported; can be told to fail in its callback.
class ntp_probe : public client_probe {
public:
  using client_probe::client_probe;
  // The list is stored before the throw, so a test can still see that the callback ran. When it
  // throws, the base probe is not reached and records no event.
  void configuration_updated(const update_data& update) override {
    if (update.kind_of == update_type::ntp_servers_list_update) {
      lists.push_back(names(update.ntp_servers_list));
      if (fail) throw std::runtime_error("application failure");
    }
    client_probe::configuration_updated(update);
  }
  // Positions in the set count from 1, and the names come out in its sorted order.
  static std::vector<std::string> names(const servers_list::set& set) {
    std::vector<std::string> result;
    for (std::int32_t i = 1; i <= set.get_size(); ++i) {
      result.push_back(set.get(containers::position{i}));
    }
    return result;
  }
  std::vector<std::vector<std::string>> lists;
  bool fail = false;
};

class ClockNtpTest : public test_support::client_fixture {
protected:
  // The fixture takes over the new probe and connects it, so the caller needs no cleanup.
  ntp_probe& make() { return attach(new ntp_probe(server_)); }
};

// ------------------------------------------------------------------------------- NTP

TEST(NtpServers, CreateListSplitsTrimsAndSorts) {
  // Empty parts vanish, doubled names merge and spaces inside a name stay. In the last case the
  // tab belongs to the name, and as octet 9 it sorts before the digit 1.
  struct {
    std::string text;
    std::vector<std::string> names;
  } const cases[] = {
      {"", {}},
      {" , ,, ", {}},
      {"b.org, a.org ,b.org", {"a.org", "b.org"}},
      {",x,", {"x"}},
      {"  inner space  ", {"inner space"}},
      {"\tntp\t, 1.2.3.4", {"\tntp\t", "1.2.3.4"}},  // only spaces are trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ntp_probe::names(create_list(c.text)), c.names) << c.text;
  }
}

TEST_F(ClockNtpTest, QueryAndSetLines) {
  auto& client = make();
  client.query_ntp_servers();
  EXPECT_EQ(client.drain(), "f:\r\n");
  client.feed("F:\r\n");  // the reply frees the queue of the blocking "f:" line
  // A reply without names is still reported, as an empty list, and adds no NTP trace.
  ASSERT_EQ(client.lists.size(), 1u);
  EXPECT_TRUE(client.lists[0].empty());

  client.set_ntp_servers("pool.ntp.org, ntp.homematic.com,pool.ntp.org");
  const std::string line = client.drain();
  // The line is built from the set, so the doubled name is sent once and the order is sorted, not
  // the caller's.
  EXPECT_EQ(line, "f:ntp.homematic.com,pool.ntp.org\r\n");
  // 4 octets for f: and the line end, 17 and 12 for the names and 1 for the comma make 34.
  EXPECT_EQ(line.size(), 4u + 17 + 12 + 1);
  client.send("l:\r\n");  // waits behind the blocking line
  EXPECT_EQ(client.drain(), "");
  client.feed("F:pool.ntp.org,ntp.homematic.com\r\n");
  EXPECT_EQ(client.drain(), "l:\r\n");
  EXPECT_EQ(client.lists.back(), (std::vector<std::string>{"ntp.homematic.com", "pool.ntp.org"}));

  const auto traces = factory_.traces();
  // Stops the test here if traces are missing, since size() - 2 would otherwise wrap around and
  // index far outside the vector.
  ASSERT_GE(traces.size(), 2u);
  EXPECT_NE(traces[traces.size() - 2].find("NTP server 1/2: ntp.homematic.com"), std::string::npos);
  EXPECT_NE(traces.back().find("NTP server 2/2: pool.ntp.org"), std::string::npos);
}

// Both overloads are covered, the one taking text and the one taking a set. Text of just
// separators and spaces counts as empty, and the check comes before a line is written.
TEST_F(ClockNtpTest, EmptyListIsRefusedAndNothingSent) {
  auto& client = make();
  for (const char* text : {"", " , ,"}) {
    try {
      client.set_ntp_servers(text);
      ADD_FAILURE() << "no failure for '" << text << "'";
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), "Empty list of NTP servers");
    }
  }
  EXPECT_THROW(client.set_ntp_servers(servers_list::set{}), errors::constraint_error);
  EXPECT_EQ(client.drain(), "");
}

TEST_F(ClockNtpTest, FailingCallbackLeavesTheConnectionAlone) {
  auto& client = make();
  client.fail = true;
  // Both lines arrive in one piece. The exception from the F callback must neither leave feed nor
  // keep the S line behind it from being handled.
  EXPECT_NO_THROW(client.feed("F:a,b\r\nS:00,0,32\r\n"));
  EXPECT_EQ(client.lists.size(), 1u);
  EXPECT_EQ(client.events().back(), "S 0 0 50");
}

// ------------------------------------------------------------------------------- clock

std::string block_of(const std::string& line) {
  EXPECT_EQ(line.substr(0, 2), "v:");
  const auto comma = line.find(',');
  // Two rules of 12 octets make 24, which base64 turns into 32 characters without padding; they
  // follow the two octets of v:.
  EXPECT_EQ(comma, 2u + 32);
  return textora::base64::from_base64(line.substr(2, comma - 2), false);
}

std::string seconds_of(const std::string& line) {
  const auto comma = line.find(',');
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  // The 3 stands for the comma and the line end. With the comma at 34 and a line of 38 octets, 38
  // - 34 - 3 leaves one digit.
  return line.substr(comma + 1, line.size() - comma - 3);
}

std::string hex(const std::string& octets) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // The unsigned type matters: as a negative char, an octet from 80 up would index before the
  // digits.
  for (unsigned char c : octets) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

const calendar_time new_year_2026 =
    calendar_time(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1));

// A rule is the name filled with zeros to 5 octets, then month, weekday, hour and the offset in
// seconds as 4 octets, high octet first: 1h is 00 00 0E 10, and -5h is FF FF B9 B0. If both rules
// name the same month, the summer one moves by half a year: 10 becomes 4, 6 becomes 12 and 7
// becomes 1.
TEST(Clock, RuleBlocks) {
  struct {
    zone_data winter;
    zone_data summer;
    std::string block;
  } const cases[] = {
      {cet, cest, "43 45 54 00 00 0A 00 03 00 00 0E 10 43 45 53 54 00 03 00 02 00 00 1C 20"},
      {gmt, gmt, "47 4D 54 00 00 0A 00 03 00 00 00 00 47 4D 54 00 00 04 00 03 00 00 00 00"},
      {zone_data("A", 6, day_of_week::sa, 0, -5h), zone_data("ABCDE", 6, day_of_week::mo, 23, 13h),
       "41 00 00 00 00 06 06 00 FF FF B9 B0 41 42 43 44 45 0C 01 17 00 00 B6 D0"},
      {zone_data("", 7, day_of_week::su, 1, -12h), zone_data("X", 7, day_of_week::su, 1, 30min),
       "00 00 00 00 00 07 00 01 FF FF 57 40 58 00 00 00 00 01 00 01 00 00 07 08"},
      {time_zones::pst, time_zones::pdt,
       "50 53 54 00 00 0A 00 03 FF FF 8F 80 50 44 54 00 00 03 00 02 FF FF 9D 90"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(block_of(clock_line(c.winter, c.summer, new_year_2026))), c.block)
        << c.winter.name();
  }
  // The seconds count from 2000-01-01 and are written in lower-case hexadecimal without leading
  // zeros. Fractions are rounded to the nearest second, with a half going up.
  EXPECT_EQ(seconds_of(clock_line(cet, cest, new_year_2026)), "30e87580");
  EXPECT_EQ(seconds_of(clock_line(cet, cest, epoch + 15s)), "f");
  EXPECT_EQ(seconds_of(clock_line(cet, cest, epoch + 1499ms)), "1");
  EXPECT_EQ(seconds_of(clock_line(cet, cest, epoch + 1500ms)), "2");
  // A name may have at most 5 characters. An offset of 13h is accepted in the table above, 14h is
  // not.
  EXPECT_THROW((void)zone_data("TOOLONG", 1, day_of_week::su, 0, 0h), errors::constraint_error);
  EXPECT_THROW((void)zone_data("X", 13, day_of_week::su, 0, 0h), errors::constraint_error);
  EXPECT_THROW((void)zone_data("X", 1, day_of_week::su, 0, 14h), errors::constraint_error);
}

// The limit is that of a signed 32-bit number, reached in January 2068. One second more would
// still fit eight hexadecimal digits but is refused.
TEST(Clock, TimesBeyondThirtyTwoBitsAreRefused) {
  const calendar_time last = epoch + std::chrono::seconds(INT32_MAX);
  EXPECT_EQ(seconds_of(clock_line(cet, cest, last)), "7fffffff");
  EXPECT_THROW((void)clock_line(cet, cest, last + 1s), errors::constraint_error);
  EXPECT_THROW(
      (void)clock_line(cet, cest,
                       calendar_time(std::chrono::sys_days(std::chrono::year(2068) / 6 / 1))),
      errors::constraint_error);
}

// The cube counts seconds of UTC: whatever the local time zone and its daylight-saving
// switches, consecutive seconds stay consecutive. python3 turns each instant into the local
// wall-clock time of the zone and back, and gives the cube seconds of what it got.
TEST(Clock, LocalTimeZoneAndDaylightSavingDoNotMatter) {
  test_support::temp_dir dir;
  const char* const zones[] = {"UTC0", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                               "CET-1CEST,M3.5.0,M10.5.0/3"};
  using std::chrono::sys_days;
  using std::chrono::year;
  // One second before and at the switches of 2026 in Europe, the US and Lord Howe Island.
  const calendar_time instants[] = {
      sys_days(year(2026) / 3 / 29) + 59min + 59s,      sys_days(year(2026) / 3 / 29) + 1h,
      sys_days(year(2026) / 10 / 25) + 59min + 59s,     sys_days(year(2026) / 10 / 25) + 1h,
      sys_days(year(2026) / 3 / 8) + 6h + 59min + 59s,  sys_days(year(2026) / 3 / 8) + 7h,
      sys_days(year(2026) / 4 / 4) + 14h + 59min + 59s, sys_days(year(2026) / 4 / 4) + 15h,
  };
  const char* const old = std::getenv("TZ");
  // The text is copied because setenv below may invalidate the pointer from getenv. The optional
  // keeps an unset TZ apart from an empty one, so that either can be restored.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  std::string input;
  // One line per zone and instant, 40 in all, in the same nested order as the loop that fills got;
  // the two outputs are compared as whole texts.
  for (const char* zone : zones) {
    for (const auto& instant : instants) {
      input += std::string(zone) + " " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch())
                       .count()) +
               "\n";
    }
  }
  // localtime also notes whether daylight saving applies, so mktime can tell the two passes of a
  // repeated hour apart. 946684800 is the Unix time of 2000-01-01, where the cube's count starts.
  const std::string expected = test_support::python(dir, R"(
import os, sys, time
for line in sys.stdin:
    zone, moment = line.split()
    os.environ['TZ'] = zone
    time.tzset()
    local = time.localtime(int(moment))
    print('%x' % (int(time.mktime(local)) - 946684800))
)",
                                                    input);
  std::string got;
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed TZ; the same call after the loop puts the restored
    // zone into effect for the tests that follow.
    tzset();
    for (const auto& instant : instants) got += seconds_of(clock_line(cet, cest, instant)) + "\n";
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(got, expected);
}

TEST_F(ClockNtpTest, SetTimeSendsTheCurrentTime) {
  auto& client = make();
  test_support::temp_dir dir;
  const auto started = std::chrono::steady_clock::now();
  client.set_time(cet, cest);
  const std::string line = client.drain();
  // The rule block does not depend on the moment, so it can be compared with that of a fixed date.
  EXPECT_EQ(hex(block_of(line)), hex(block_of(clock_line(cet, cest, new_year_2026))));
  const long long ours = std::stoll(seconds_of(line), nullptr, 16);
  const long long python =
      std::stoll(test_support::python(dir, "import time\nprint(int(time.time()) - 946684800)\n"));
  // Python reads the clock after ours, however long a loaded machine takes to start it: its
  // time lies between ours and ours plus the time that has passed since set_time began.
  const long long elapsed =
      std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  // Ours is rounded to the nearest second and Python's is cut off: at 100.6 ours is 101 and
  // Python's may be 100, hence the second of slack.
  EXPECT_GE(python, ours - 1);
  EXPECT_LE(python, ours + elapsed + 1);
}

}  // namespace

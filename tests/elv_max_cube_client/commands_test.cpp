// The client's commands without a network: thermostat set points, modes and configuration,
// device queries, reset and wake-up, pairing, room masters and links, adding and attaching
// devices, renaming. The model is built directly; the lines the client writes are read back
// from its output buffer, each blocking line answered with an S reply.
#include <functional>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>

#include "client_fixture.hpp"
#include "commands_probe.hpp"
#include "test_text.hpp"
#include "textora/base64.hpp"

namespace {

using test_support::failure;
using test_support::address_octets;
using test_support::octets;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using test_support::commands_probe;
using lines_t = std::vector<std::string>;

// The "s:" line of the given octets (without CR LF).
std::string s_line(const std::string& data) {
  // The result can be compared directly with an entry of lines(), which also leaves out the line
  // end.
  return "s:" + textora::base64::to_base64(data);
}

// This form takes the octets as numbers, so an expected message can be written out field by field
// in a test.
std::string s_line(std::initializer_list<int> values) {
  return s_line(octets(values));
}

constexpr auto radiator = device_type::radiator_thermostat;
constexpr auto radiator_plus = device_type::radiator_thermostat_plus;
constexpr auto wall = device_type::wall_thermostat;
constexpr auto shutter = device_type::shutter_contact;
constexpr auto eco = device_type::eco_button;

// Each test gets its client from make, builds the rooms and devices it needs, gives commands and
// compares the lines written. Several tests call make once per table row, so that no queued line,
// owed answer or recorded set point carries over from one row to the next.
class CommandsTest : public test_support::client_fixture {
protected:
  // The second size bounds the lines that wait behind a blocking one. The default is ample;
  // ABusyCubeLeavesTheModelAsItWas lowers it to 64 to reach the refusal.
  commands_probe& make(std::int64_t output_size = 4000, std::size_t secondary_size = 8192) {
    return attach(new commands_probe(server_, 65536, output_size, secondary_size));
  }

  // Whether another thread can take the configuration lock within a second.
  static bool lock_is_free(commands_probe& client) {
    // The attempt has to come from another thread. The lock can be taken again by the thread that
    // holds it, as tests below do with a topology_holder around client.room, so a try from the
    // test's own thread would succeed even if a command had kept it.
    auto taken = std::async(std::launch::async, [&] { topology_holder holder(client); });
    return taken.wait_for(1s) == std::future_status::ready;
  }
};

// The cube's H reply, with its line end, ready to be fed. Tests feed it to give the client a clock
// difference or the got_h state.
const std::string hello =
    "H:KEQ0523864,0a1b2c,0113,00000000,477719c0,00,32,0d0c09,1404,03,0000\r\n";

// ------------------------------------------------------------------- thermostat radio commands

TEST_F(CommandsTest, SetPointsAndModesGoOutAsTheirRadioMessages) {
  // The final octet of a set point message holds the mode in its top two bits and half degrees in
  // the other six. 21.0 automatic is 42, 0x2A; 20.5 manual is 0x40 + 41 = 0x69; boost is 0xC0
  // without a temperature.
  auto& client = make();
  client.add_room(1, "Living", 0x0A1B2C);
  client.add_device(radiator, 0x0A1B2C, 1);
  const rf_address thermostat(0x0A1B2C);

  client.set_thermostat_automatic(thermostat, centigrade(21.0));
  // The no_temperature mark and 0.0 both go out as octet 0, which leaves the set point to the week
  // program. At the other end 40.0 is cut to 31.5, so it gives the same line as the call before
  // it.
  client.set_thermostat_automatic(thermostat, centigrade(-4.0));
  client.set_thermostat_automatic(device_index(1), centigrade(0.0));
  client.set_thermostat_automatic(thermostat, centigrade(31.5));
  client.set_thermostat_automatic(thermostat, centigrade(40.0));
  client.set_thermostat_temperature(thermostat, centigrade(20.5), true);
  client.set_thermostat_boost(thermostat);
  EXPECT_EQ(client.lines(),
            (lines_t{"s:AARAAAAAChssASo=", "s:AARAAAAAChssAQA=", "s:AARAAAAAChssAQA=",
                     s_line({0, 4, 0x40, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1, 0x3F}),
                     s_line({0, 4, 0x40, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1, 0x3F}),
                     "s:AARAAAAAChssAWk=", "s:AARAAAAAChssAcA="}));
}

TEST_F(CommandsTest, SetPointWithoutManualKeepsOnlyTheAutomaticMode) {
  // The last mode decides the octet. In automatic mode it is 41, 0x29, with the mode bits left at
  // 0. The other three modes turn to manual: 0x40 + 41 = 0x69.
  const struct {
    operating_mode last;
    int octet;
  } cases[] = {{operating_mode::automatic, 0x29},
               {operating_mode::manual, 0x69},
               {operating_mode::vacation, 0x69},
               {operating_mode::boost, 0x69}};
  for (const auto& c : cases) {
    auto& client = make();
    client.add_room(1, "Living");
    const auto device = client.add_device(radiator, 0x0A1B2C, 1);
    // The live data is set directly in place of a device list reply, because the command reads the
    // thermostat's current mode from there.
    device->last.mode = c.last;
    client.set_thermostat_temperature(rf_address(0x0A1B2C), centigrade(20.5), false);
    EXPECT_EQ(client.lines(), lines_t{s_line({0, 4, 0x40, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1, c.octet})})
        << static_cast<int>(c.last);
    // The set point is recorded in the live data when the command is given, and the mode it came
    // from makes no difference to that.
    EXPECT_EQ(device->last.thermostat().new_temperature, centigrade(20.5));
  }
}

// Every mode command with a set point of its own leaves it in the thermostat's live data, so
// that a step sent right after starts from it; automatic without one leaves the set point to
// the thermostat's program and the live data as it was until the next poll.
TEST_F(CommandsTest, ModeCommandsWithASetPointRecordIt) {
  // The column recorded is the new_temperature expected afterwards. A row with 21.0 says that the
  // command must leave the starting value alone.
  const struct {
    const char* name;
    std::function<void(elv_max_cube_client&, rf_address)> command;
    double recorded;
  } cases[] = {
      {"automatic 18", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, centigrade(18.0)); }, 18.0},
      {"automatic by position", [](elv_max_cube_client& client, rf_address) { client.set_thermostat_automatic(device_index(1), centigrade(17.5)); }, 17.5},
      {"automatic, the program's", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, centigrade(-4.0)); }, 21.0},
      {"manual 19", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_temperature(at, centigrade(19.0), true); }, 19.0},
      {"boost", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_boost(at); }, 21.0},
  };
  for (const auto& c : cases) {
    auto& client = make();
    client.add_room(1, "Living");
    const auto device = client.add_device(radiator, 0x0A1B2C, 1);
    // The start differs from the default of 18.0 on purpose: the first row records 18.0, and with
    // the default in place a command that recorded nothing would pass it too.
    device->last.thermostat().new_temperature = centigrade(21.0);
    c.command(client, rf_address(0x0A1B2C));
    EXPECT_EQ(device->last.thermostat().new_temperature, centigrade(c.recorded)) << c.name;
  }
}

// A device list reply asked for before a mode command ran still reports the set point from
// before it: it leaves the set point the command recorded for the steps that follow until the
// command's answer is in, and shows what the thermostat has; the command's answer shows the
// recorded set point, unless it refuses the command. After that answer a reply is the truth,
// whatever the command set. Commands that record no set point leave the reply's. A lost
// connection owes nothing: on the next one, the lists after its commands' answers are taken.
TEST_F(CommandsTest, ADeviceListBeforeACommandsAnswerLeavesTheSetPointItRecorded) {
  // The thermostat at 20.5 (41 half degrees), manual, as the cube reports it.
  const auto list_at = [](int half_degrees) {
    // One device block: its length 11, then three octets of address and eight of data. The set
    // point is the fifth data octet, in half degrees, so 41 reports 20.5.
    return "L:" + textora::base64::to_base64(octets({11}) + address_octets(0x0A1B2C) +
                                             octets({0, 0x12, 0x09, 40, half_degrees, 0, 200, 0})) +
           "\r\n";
  };
  // Rows with 20.5 are the commands that record no set point of their own. 0.2 belongs to them
  // because it rounds to octet 0 and so goes out like an automatic line without a set point.
  const struct {
    const char* name;
    std::function<void(elv_max_cube_client&, rf_address)> command;
    double before_answer;  // the recorded set point while the answer is owed, shown at the answer
  } cases[] = {
      {"manual 18", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_temperature(at, centigrade(18.0), true); }, 18.0},
      {"without manual", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_temperature(at, centigrade(19.5), false); }, 19.5},
      {"vacation 17", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_temperature(at, centigrade(17.0), calendar_time(std::chrono::hours(500000))); }, 17.0},
      {"automatic 22", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, centigrade(22.0)); }, 22.0},
      {"automatic 0.2, octet 0", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, centigrade(0.2)); }, 20.5},
      {"automatic without one", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, no_temperature); }, 20.5},
      {"boost", [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_boost(at); }, 20.5},
  };
  for (const auto& c : cases) {
    auto& client = make();
    client.add_room(1, "Living");
    const auto device = client.add_device(radiator, 0x0A1B2C, 1);
    // The reply before any command sets both temperatures to 20.5, the state from which each row
    // starts.
    client.feed(list_at(41));
    // A wake-up's A answer first, as the mode requests send them.
    client.wake_up(rf_address(0x0A1B2C), 30s);
    c.command(client, rf_address(0x0A1B2C));
    // The output is thrown away with drain and not read with lines(), because lines() feeds S
    // replies and would settle the very answer that must still be owed.
    static_cast<void>(client.drain());
    // The data is fetched anew at each call, so that a check sees the state after the latest
    // reply.
    const auto seen = [&] { return client.get_device_data(rf_address(0x0A1B2C)).thermostat(); };
    // In the first round nothing has been answered, in the second the wake-up has had its A. The
    // command's S is owed in both, so an A must not be taken for it, and the list that follows
    // must be treated the same way.
    for (const char* answer : {"", "A:\r\n"}) {
      client.feed(answer);
      client.feed(list_at(41));
      // While the answer is owed the two temperatures part: new_temperature keeps what the command
      // recorded, and set_temperature shows what the thermostat reports, 20.5.
      EXPECT_EQ(seen().new_temperature, centigrade(c.before_answer)) << c.name << " " << answer;
      EXPECT_EQ(seen().set_temperature, centigrade(20.5)) << c.name << " " << answer;
    }
    // A refused command shows nothing new; an accepted one shows what it recorded.
    if (c.before_answer != 20.5) {
      auto& refused = make();
      refused.add_room(1, "Living");
      refused.add_device(radiator, 0x0A1B2C, 1);
      refused.feed(list_at(41));
      c.command(refused, rf_address(0x0A1B2C));
      static_cast<void>(refused.drain());
      // The middle field of an S reply tells the outcome: 1 means the cube refused the line, 0
      // that it took it.
      refused.feed("S:00,1,31\r\n");
      EXPECT_EQ(refused.get_device_data(rf_address(0x0A1B2C)).thermostat().set_temperature, centigrade(20.5))
          << c.name << " refused";
    }
    // An accepting answer moves the recorded set point into set_temperature without waiting for a
    // device list.
    client.feed("S:00,0,31\r\n");
    EXPECT_EQ(seen().set_temperature, centigrade(c.before_answer)) << c.name << " at its answer";
    // Refused or not carried out yet: the reply after the answer says what the thermostat has.
    client.feed(list_at(42));
    // 42 half degrees is 21.0, which none of the rows set. Seeing it in both fields shows that the
    // list was taken and not held back by a command already answered.
    EXPECT_EQ(seen().new_temperature, centigrade(21.0)) << c.name;
    EXPECT_EQ(seen().set_temperature, centigrade(21.0)) << c.name;
  }
  // A lost connection answers nothing it owed: on the next one a command's answer is the
  // first that comes, and the device list after it is taken again.
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(radiator, 0x0A1B2C, 1);
  client.set_thermostat_temperature(rf_address(0x0A1B2C), centigrade(18.0), true);
  client.set_thermostat_temperature(rf_address(0x0A1B2C), centigrade(18.5), true);
  client.drop_pending();
  client.disconnected();
  // What is left in the output buffer belongs to the old connection and is dropped before the
  // model is built again.
  static_cast<void>(client.drain());
  client.add_room(1, "Living");
  client.add_device(radiator, 0x0A1B2C, 1);
  client.set_thermostat_temperature(rf_address(0x0A1B2C), centigrade(19.0), true);
  client.feed("S:00,0,31\r\n");
  client.feed(list_at(42));
  EXPECT_EQ(client.get_device_data(rf_address(0x0A1B2C)).thermostat().new_temperature, centigrade(21.0));
}

// An automatic line without a set point leaves the thermostat at its week program's, which
// only a device list asked for after the line's answer tells: until then a step builds on
// the program's set point. A later line with a set point of its own, or such a list, ends
// that; a boost or a list asked for before the answer does not.
TEST_F(CommandsTest, AnAutomaticLineWithoutASetPointFollowsTheProgramUntilTheThermostatTellsItsOwn) {
  // The same one-device list reply as in the test before, except for one octet of status. The
  // argument is again the set point in half degrees.
  const auto list_at = [](int half_degrees) {
    return "L:" + textora::base64::to_base64(octets({11}) + address_octets(0x0A1B2C) +
                                             octets({0, 0x12, 0x08, 40, half_degrees, 0, 200, 0})) +
           "\r\n";
  };
  using command = std::function<void(elv_max_cube_client&, rf_address)>;
  // The mark no_temperature asks for the week program's own set point, which goes out as octet 0.
  const command automatic_0 = [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, no_temperature); };
  // The field follows is the state expected at the end of a row. list_after_answer says whether
  // the commands are answered and a fresh list is fed before that final check.
  const struct {
    const char* name;
    std::vector<command> commands;
    bool list_after_answer;
    bool follows;
  } cases[] = {
      {"automatic without one", {automatic_0}, false, true},
      {"automatic 0.2, octet 0", {[](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, centigrade(0.2)); }}, false, true},
      {"then a boost", {automatic_0, [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_boost(at); }}, false, true},
      {"then the list after its answer", {automatic_0}, true, false},
      {"automatic 23 (comfort)", {[](elv_max_cube_client& client, rf_address at) { client.set_thermostat_automatic(at, centigrade(23.0)); }}, false, false},
      {"then manual 19", {automatic_0, [](elv_max_cube_client& client, rf_address at) { client.set_thermostat_temperature(at, centigrade(19.0), true); }}, false, false},
  };
  for (const auto& c : cases) {
    auto& client = make();
    client.add_room(1, "Living");
    client.add_device(radiator, 0x0A1B2C, 1);
    client.feed(list_at(41));
    // Following the program starts with a command; a thermostat known from a device list alone
    // does not have the mark.
    EXPECT_FALSE(client.follows_program(rf_address(0x0A1B2C))) << c.name;
    // The commands are given one after another without an answer between them, so a later one
    // meets the mark that an earlier one has left.
    for (const command& each : c.commands) each(client, rf_address(0x0A1B2C));
    static_cast<void>(client.drain());
    // Asked for before the answers: the set point from before them.
    client.feed(list_at(41));
    // This check binds the rows that must still follow the program at the end. For the others it
    // passes in either state, and their result is checked after the last step.
    EXPECT_TRUE(client.follows_program(rf_address(0x0A1B2C)) || !c.follows) << c.name;
    if (c.list_after_answer) {
      // Each command sent one line, so one S per command settles all that is owed. A list fed
      // before the last of these answers would still count as an old one.
      for (std::size_t each = 0; each < c.commands.size(); ++each) client.feed("S:00,0,31\r\n");
      // 34 half degrees is 17.0, standing for the program's set point. Once the list has told it,
      // the thermostat no longer needs the mark.
      client.feed(list_at(34));
      EXPECT_EQ(client.get_device_data(rf_address(0x0A1B2C)).thermostat().new_temperature, centigrade(17.0)) << c.name;
    }
    EXPECT_EQ(client.follows_program(rf_address(0x0A1B2C)), c.follows) << c.name;
  }
}

// A line the cube refuses sets nothing: the set point it recorded for its room, and the mark
// that an automatic line without one leaves, go back to what they were before it, so that a
// step right after builds on what the thermostats have. A line recorded after the refused one
// keeps its own; refused as well, the room has what it had before both.
TEST_F(CommandsTest, ARefusedLineGivesBackTheSetPointItRecorded) {
  // One reply with two blocks of 12 octets, one per thermostat in the room, so that both can be
  // given a set point in the same line.
  const auto list_at = [](int first, int second) {
    // The leading 11 counts the octets behind it: three of address and eight of data.
    const auto block = [](std::uint32_t address, int half_degrees) {
      return octets({11}) + address_octets(address) +
             octets({0, 0x12, 0x09, 40, half_degrees, 0, 200, 0});
    };
    return "L:" + textora::base64::to_base64(block(0x0A1B2C, first) + block(0x0A1B2D, second)) +
           "\r\n";
  };
  using command = std::function<void(elv_max_cube_client&, rf_address)>;
  // The commands are kept apart as named values so that a row can combine them in any order with
  // the answers beside them.
  const command manual_18 = [](elv_max_cube_client& client, rf_address at) {
    client.set_thermostat_temperature(at, centigrade(18.0), true);
  };
  // The end of the vacation, 500000 hours after the epoch, falls in January 2027, inside the years
  // 2000 to 2127 that the packed date can hold.
  const command vacation_17 = [](elv_max_cube_client& client, rf_address at) {
    client.set_thermostat_temperature(at, centigrade(17.0),
                                      calendar_time(std::chrono::hours(500000)));
  };
  const command automatic_0 = [](elv_max_cube_client& client, rf_address at) {
    client.set_thermostat_automatic(at, no_temperature);
  };
  const command automatic_22 = [](elv_max_cube_client& client, rf_address at) {
    client.set_thermostat_automatic(at, centigrade(22.0));
  };
  // The entries of refused match commands by position. A row with a refusal and an acceptance
  // shows which of the two records survives: 18 refused and 22 carried out must end at 22, not at
  // the 20.5 from before both.
  const struct {
    const char* name;
    std::vector<command> commands;  // for the first thermostat of the room, in turn
    std::vector<bool> refused;      // their answers
    double recorded;                // the room's recorded set point after the answers
    bool follows;
  } cases[] = {
      {"manual 18 refused", {manual_18}, {true}, 20.5, false},
      {"vacation 17 refused", {vacation_17}, {true}, 20.5, false},
      {"automatic 22 refused", {automatic_22}, {true}, 20.5, false},
      {"automatic without a set point refused", {automatic_0}, {true}, 20.5, false},
      {"manual 18 refused, automatic 22 carried out",
       {manual_18, automatic_22},
       {true, false},
       22.0,
       false},
      {"manual 18 carried out, automatic without one refused",
       {manual_18, automatic_0},
       {false, true},
       18.0,
       false},
      {"automatic without one carried out, manual 18 refused",
       {automatic_0, manual_18},
       {false, true},
       20.5,
       true},
      {"both refused", {manual_18, vacation_17}, {true, true}, 20.5, false},
  };
  for (const auto& c : cases) {
    auto& client = make();
    client.add_room(1, "Living");
    client.add_device(radiator, 0x0A1B2C, 1);
    client.add_device(radiator, 0x0A1B2D, 1);
    // Both thermostats start at 20.5, which is therefore the value a refused line has to give
    // back.
    client.feed(list_at(41, 41));
    // Each command addresses the first thermostat alone. The set point is still recorded for the
    // whole room, which is why the second one is checked as well.
    for (const command& each : c.commands) each(client, rf_address(0x0A1B2C));
    static_cast<void>(client.drain());
    // Answers carry no name of their line, so they are matched in the order the lines were sent.
    // With an automatic line carried out and then 18.0 refused, the second answer takes back 18.0
    // and the mark of the first stays: 20.5 and following.
    for (const bool refused : c.refused) client.feed(refused ? "S:00,1,31\r\n" : "S:00,0,31\r\n");
    // The thermostat that was not addressed must go back together with the other. Giving back one
    // of them would leave the room with two different set points.
    for (const std::uint32_t address : {0x0A1B2Cu, 0x0A1B2Du}) {
      const rf_address thermostat(address);
      EXPECT_EQ(client.get_device_data(thermostat).thermostat().new_temperature,
                centigrade(c.recorded))
          << c.name << ", " << image(thermostat);
      EXPECT_EQ(client.follows_program(thermostat), c.follows)
          << c.name << ", " << image(thermostat);
    }
  }
}

// The clock line that the program sends at a hello whose clock is off brings one A answer:
// counted as that line's, it leaves the next command's answer its own, so a device list that
// comes between that command and its answer still leaves the set point it recorded.
TEST_F(CommandsTest, TheClockLinesAnswerIsCountedAsItsOwn) {
  // A one-device list reply as in the tests above; 41 stands for 20.5 and 42 for 21.0.
  const auto list_at = [](int half_degrees) {
    return "L:" + textora::base64::to_base64(octets({11}) + address_octets(0x0A1B2C) +
                                             octets({0, 0x12, 0x09, 40, half_degrees, 0, 200, 0})) +
           "\r\n";
  };
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(radiator, 0x0A1B2C, 1);
  client.feed(list_at(41));
  // The counter is a running total, so the test takes the difference across the call instead of
  // expecting an absolute value.
  const std::int64_t before = client.answers_requested();
  client.set_time(cet, cest);
  EXPECT_EQ(client.answers_requested() - before, 1);
  // Two characters are enough to know the line by its kind; its remainder depends on the current
  // clock.
  EXPECT_EQ(client.drain().substr(0, 2), "v:");
  // The A settles the clock line before the first set point is sent, so from here on each answer
  // fed belongs to the latest command.
  client.feed("A:\r\n");
  const auto seen = [&] { return client.get_device_data(rf_address(0x0A1B2C)).thermostat(); };
  // Three rounds are run because a count that is off by one shows in the steps after the first: an
  // answer would be put down to the wrong command and the list would be taken or held back at the
  // wrong moment.
  for (const double set_point : {18.0, 18.5, 19.0}) {
    client.set_thermostat_temperature(rf_address(0x0A1B2C), centigrade(set_point), true);
    static_cast<void>(client.drain());
    // This list comes between the command and its answer, so it may change set_temperature back to
    // 20.5 but must leave new_temperature at the set point just recorded.
    client.feed(list_at(41));
    EXPECT_EQ(seen().set_temperature, centigrade(20.5));
    EXPECT_EQ(seen().new_temperature, centigrade(set_point));
    client.feed("S:00,0,31\r\n");
    EXPECT_EQ(seen().set_temperature, centigrade(set_point));
    // After the answer the list is taken in full, so 21.0 replaces the set point of this round and
    // the next one starts from the same state.
    client.feed(list_at(42));
    EXPECT_EQ(seen().set_temperature, centigrade(21.0)) << set_point;
  }
}

TEST_F(CommandsTest, WallThermostatDisplay) {
  // The last octet picks what the display shows: 4 for the measured temperature, 0 for the set
  // one. The two calls also cover both ways to name the device, by address and by position.
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(wall, 0x0A1B2C, 1);
  client.set_thermostat_display(rf_address(0x0A1B2C), display_mode::display_is_temperature);
  client.set_thermostat_display(device_index(1), display_mode::display_set_temperature);
  EXPECT_EQ(client.lines(),
            (lines_t{"s:AASCAAAAChssAQQ=", s_line({0, 4, 0x82, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1, 0})}));
}

TEST_F(CommandsTest, VacationEndIsShiftedToTheCubesClock) {
  auto& client = make();
  client.add_room(2, "Living");
  client.add_device(radiator_plus, 0x0A1B2C, 2);
  // The comparison goes through encode as well, so the expected octets agree with the client's in
  // whatever time zone the test runs.
  const calendar_time until = std::chrono::sys_days(std::chrono::year(2030) / 6 / 10) + 15h;
  client.set_thermostat_temperature(rf_address(0x0A1B2C), centigrade(17.0), until);
  // The octet 0x80 | 34 is the vacation mode in the top two bits and 17.0 as 34 half degrees. The
  // octet before it is the room, 2.
  const std::string head = octets({0, 4, 0x40, 0, 0, 0, 0x0A, 0x1B, 0x2C, 2, 0x80 | 34});
  // No H reply has come yet, so no clock difference is known and the end is sent unshifted.
  EXPECT_EQ(client.lines(), lines_t{s_line(head + encode(until))});
  client.feed(hello);
  // The difference is read from the client and not written as a number, because it compares the
  // cube's clock in the hello with the clock of the machine.
  const duration shift = client.get_clock_difference();
  client.set_thermostat_temperature(device_index(1), centigrade(17.0), until);
  const auto lines = client.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], s_line(head + encode(until + shift)));
  // 11 octets of head and 3 of date make 14, which base64 turns into 20 characters, with 2 more
  // for the prefix.
  EXPECT_EQ(lines[0].size(), 2u + 20u);
}

TEST_F(CommandsTest, ThermostatCommandsRefuseOtherDevicesAndUnknownTargets) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(shutter, 0x0C3D4E, 1);
  client.add_device(radiator, 0x0A1B2C, 1);
  client.add_device(radiator, 0x0B0B0B, 0);  // a thermostat in no room
  // The checks run before a line is built: kind first for a device that is known, then whether it
  // has a room. A refused command must leave neither output nor a held lock.
  EXPECT_EQ(failure<errors::mode_error>([&] { client.set_thermostat_boost(rf_address(0x0C3D4E)); }),
            "The device 0C3D4E is not a thermostat");
  EXPECT_EQ(failure<errors::mode_error>([&] {
              client.set_thermostat_temperature(rf_address(0x0C3D4E), centigrade(20.0), true);
            }),
            "The device 0C3D4E is not a thermostat");
  EXPECT_EQ(failure<errors::mode_error>([&] {
              client.set_thermostat_display(rf_address(0x0A1B2C),
                                            display_mode::display_is_temperature);
            }),
            "The device 0A1B2C is not a wall thermostat");
  EXPECT_EQ(failure<errors::end_error>(
                [&] { client.set_thermostat_automatic(rf_address(0x123456), centigrade(20.0)); }),
            "No device 123456 known");
  // The helper failure returns "<no failure>" when nothing is thrown, so this form asks for the
  // exception type and leaves its message open. There are three devices, hence position 4 is the
  // first that does not exist.
  EXPECT_NE(
      failure<errors::constraint_error>([&] { client.set_thermostat_boost(device_index(4)); }),
      "<no failure>");
  // This device is a thermostat and is known, but a radio message names the room, and it has none.
  EXPECT_NE(
      failure<errors::constraint_error>([&] { client.set_thermostat_boost(rf_address(0x0B0B0B)); }),
      "<no failure>");
  EXPECT_TRUE(client.lines().empty());
  // Several of these exceptions leave the client after the model was looked at, so the lock must
  // have been given back on the way out.
  EXPECT_TRUE(lock_is_free(client));
}

// ----------------------------------------------------------- thermostat configuration commands

TEST_F(CommandsTest, RadiatorParametersAreSentOrRecordedByMode) {
  auto& client = make();
  client.add_room(1, "Living");
  const auto device = client.add_device(radiator, 0x0A1B2C, 1);
  // This is a copy and not a reference, so later changes of the device's own record can be seen
  // against it.
  const device_parameters before = device->data;
  // The mode is the one thing that varies between the calls: s_command sends the line, s_response
  // records the values in the model, and an empty mode does neither.
  const auto set = [&](setting_mode mode) {
    client.set_thermostat_parameters(rf_address(0x0A1B2C), centigrade(21.0), centigrade(17.0),
                                     centigrade(30.5), centigrade(4.5), centigrade(0.0),
                                     centigrade(12.0), 15min, mode);
  };
  set(s_command);
  // The octets behind the room are 42, 34, 61 and 9 half degrees for comfort, eco, maximum and
  // minimum, then 7 for an offset of 0.0, 24 for 12.0 at an open window and 3 for 15 minutes. The
  // model stays as it was, since the line is sent but not recorded.
  EXPECT_EQ(client.lines(), lines_t{"s:AAARAAAAChssASoiPQkHGAM="});
  EXPECT_EQ(device->data, before);
  set(setting_mode{});
  EXPECT_TRUE(client.lines().empty());
  EXPECT_EQ(device->data, before);
  set(s_response);
  // Recording writes no line, so the two halves can be used apart: the line first, and the model
  // when the cube has answered.
  EXPECT_TRUE(client.lines().empty());
  const auto& thermostat = device->data.thermostat();
  EXPECT_EQ(thermostat.comfort, centigrade(21.0));
  EXPECT_EQ(thermostat.eco, centigrade(17.0));
  EXPECT_EQ(thermostat.max, centigrade(30.5));
  EXPECT_EQ(thermostat.min, centigrade(4.5));
  EXPECT_EQ(thermostat.offset, centigrade(0.0));
  EXPECT_EQ(thermostat.window_open, centigrade(12.0));
  EXPECT_EQ(device->data.radiator().window_time, duration(15min));
}

TEST_F(CommandsTest, OpenWindowTimeAndOffsetOctets) {
  // The offset octet is (offset + 3.5) * 2, so -3.5 to 3.5 becomes 0 to 14. The window time counts
  // steps of 5 minutes rounded up: 1 s gives 1 and 301 s gives 2. It stops at 255, which is 76500
  // s, so 24 hours also gives 0xFF.
  const struct {
    duration window_time;
    double offset;
    int offset_octet;
    int last_octet;
  } cases[] = {{0s, -3.5, 0, 0x00},    {1s, 3.5, 14, 0x01},  {15min, 0.0, 7, 0x03},
               {76500s, 1.0, 9, 0xFF}, {24h, -1.0, 5, 0xFF}, {301s, 0.5, 8, 0x02}};
  for (const auto& c : cases) {
    auto& client = make();
    client.add_room(1, "Living");
    client.add_device(radiator, 0x0A1B2C, 1);
    client.set_thermostat_parameters(device_index(1), centigrade(21.0), centigrade(17.0),
                                     centigrade(30.5), centigrade(4.5), centigrade(c.offset),
                                     centigrade(12.0), c.window_time, s_command);
    // The octets other than the offset and the last one are the same in each row, which shows that
    // neither value spills into its neighbours.
    EXPECT_EQ(client.lines(), lines_t{s_line({0, 0, 0x11, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1, 0x2A, 0x22,
                                              0x3D, 0x09, c.offset_octet, 0x18, c.last_octet})})
        << c.window_time.count();
  }
}

TEST_F(CommandsTest, WallParametersEndInZeroAndKeepTheirOwnFields) {
  auto& client = make();
  client.add_room(1, "Living");
  const auto device = client.add_device(wall, 0x0A1B2C, 1);
  // With both mode bits set one call sends the line and records the values.
  client.set_thermostat_parameters(rf_address(0x0A1B2C), centigrade(21.0), centigrade(17.0),
                                   centigrade(30.5), centigrade(4.5), centigrade(0.0),
                                   centigrade(12.0), s_command | s_response);
  // The message is as long as the one for a radiator thermostat. A wall thermostat has no window
  // time, so the place of that octet is filled with 0.
  EXPECT_EQ(client.lines(), lines_t{s_line({0, 0, 0x11, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1, 0x2A, 0x22,
                                            0x3D, 0x09, 0x07, 0x18, 0x00})});
  EXPECT_EQ(device->data.thermostat().comfort, centigrade(21.0));
  EXPECT_FALSE(device->data.has_radiator());
  // The forms are not interchangeable.
  EXPECT_EQ(failure<errors::mode_error>([&] {
              client.set_thermostat_parameters(device_index(1), centigrade(21.0), centigrade(17.0),
                                               centigrade(30.5), centigrade(4.5), centigrade(0.0),
                                               centigrade(12.0), 15min, s_command);
            }),
            "The device 0A1B2C is not a radiator thermostat");
  client.add_device(radiator, 0x0B0B0B, 1);
  EXPECT_EQ(failure<errors::mode_error>([&] {
              client.set_thermostat_parameters(rf_address(0x0B0B0B), centigrade(21.0),
                                               centigrade(17.0), centigrade(30.5), centigrade(4.5),
                                               centigrade(0.0), centigrade(12.0), s_command);
            }),
            "The device 0B0B0B is not a wall thermostat");
  EXPECT_TRUE(client.lines().empty());
}

TEST_F(CommandsTest, WeekProgramDayIsPackedIntoTwoMessages) {
  auto& client = make();
  client.add_room(1, "Living");
  const auto device = client.add_device(radiator, 0x0A1B2C, 1);
  // Each point gives the time at which its temperature ends, so 17.0 holds until 06:00, then 21.0
  // until 22:00, then 17.0 again.
  const points_list day = {
      {6h, centigrade(17.0)}, {22h, centigrade(21.0)}, {23h, centigrade(17.0)}};
  // A point is one 16-bit word, half degrees * 512 plus the end in steps of 5 minutes. 17.0 until
  // 06:00 is 34 * 512 + 72 = 0x4448, and the closing word 34 * 512 + 288 = 0x4520 is repeated
  // until 13 words are filled, seven in the first message and six in the second.
  client.set_thermostat_schedule(rf_address(0x0A1B2C), week_day::mo, day, s_command | s_response);
  // The last point is sent as 24:00 whatever it says, but stored as given.
  EXPECT_EQ(client.lines(), (lines_t{"s:AAQQAAAAChssAQJESFUIRSBFIEUgRSBFIA==",
                                     "s:AAQQAAAAChssARJFIEUgRSBFIEUgRSA="}));
  const auto& stored = device->data.thermostat().schedule[week_day::mo];
  ASSERT_EQ(stored.length(), 3u);
  // Points are counted from 0, so this is the third one. It still ends at 23:00 although the line
  // said 24:00.
  EXPECT_EQ(stored.point(2).last, duration(23h));
  EXPECT_EQ(device->data.thermostat().schedule[week_day::tu].length(), 0u);
}

// Every line a command sender hands over adds the answers the table gives its kind; the
// difference across a call is what the caller awaits.
TEST_F(CommandsTest, SendersCountTheAnswersOfTheirLines) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(radiator, 0x0A1B2C, 1);
  // The lines are read, and so answered, after each sender, because otherwise waiting lines would
  // pile up from one check to the next. The total counts requests, so these answers do not lower
  // it.
  const auto answers = [&](const std::function<void()>& send) {
    const std::int64_t before = client.answers_requested();
    send();
    client.lines();
    return client.answers_requested() - before;
  };
  const points_list day = {{6h, centigrade(17.0)}, {23h, centigrade(21.0)}};
  EXPECT_EQ(answers([&] { client.wake_up(rf_address(0x0A1B2C), 30s); }), 1);
  EXPECT_EQ(answers([&] { client.set_thermostat_boost(rf_address(0x0A1B2C)); }), 1);
  // One day takes two messages, so the caller has two answers to await. The same call with
  // s_response alone writes nothing and adds none.
  EXPECT_EQ(answers([&] {
              client.set_thermostat_schedule(rf_address(0x0A1B2C), week_day::tu, day, s_command);
            }),
            2);
  EXPECT_EQ(answers([&] {
              client.set_thermostat_schedule(rf_address(0x0A1B2C), week_day::tu, day, s_response);
            }),
            0);
  // The query for the device list is answered by an L reply, which is not among the answers
  // counted here, so the difference is 0.
  EXPECT_EQ(answers([&] { client.query_devices(); }), 0);
  // The two numbers are the S and the A answers that a line brings. An s: line brings one S; z:,
  // m:, t:, a: and v: bring one A; l:, c:, n: and an empty line bring neither.
  const struct {
    const char* line;
    answer_count answers;
  } table[] = {{"s:AAQ=", {1, 0}}, {"z:1E,A", {0, 1}}, {"m:00,AA==", {0, 1}},
               {"t:01,1,Chss", {0, 1}}, {"a:", {0, 1}},
               {"v:Q0VUAAAKAQMAAA4QQ0VTVAADAQIAABwg,30e87580", {0, 1}}, {"l:", {0, 0}},
               {"c:0A1B2C", {0, 0}},
               {"n:003C", {0, 0}}, {"", {0, 0}}};
  for (const auto& item : table) EXPECT_EQ(answers_of(item.line), item.answers) << item.line;
}

TEST_F(CommandsTest, WeekProgramEdges) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(wall, 0x0A1B2C, 1);
  // Builds the expected run of equal words, each with its high octet first, as the messages carry
  // them.
  const auto words = [](int word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += octets({word >> 8, word & 0xFF});
    return text;
  };
  // The part common to both messages of a day, up to the room. The octet that follows holds the
  // day, with 0x10 added in the second message.
  const std::string head = octets({0, 4, 0x10, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1});

  // A single point keeps its own end time in all 13 words (20.0 is 40, 06:00 is 72).
  client.set_thermostat_schedule(device_index(1), week_day::sa, {{6h, centigrade(20.0)}},
                                 s_command);
  // The general rule would make the last point end at 24:00, which is 288; with a single point the
  // low nine bits keep 72.
  const int single = 40 * 512 + 72;
  EXPECT_EQ(client.lines(), (lines_t{s_line(head + octets({0x00}) + words(single, 7)),
                                     s_line(head + octets({0x10}) + words(single, 6))}));

  // 13 points fill both messages without repetition.
  points_list full;
  std::string packed;
  // The loop works out the words beside the points. Point i ends at 60 * i + 5 minutes, which is
  // 12 * i + 1 steps, and 10 + i degrees are 20 + 2 * i halves. The first word is 22 * 512 + 13.
  // The thirteenth is sent with 288 in place of its own 157.
  for (int i = 1; i <= 13; ++i) {
    full.push_back({duration(std::chrono::minutes(60 * i + 5)), centigrade(10.0 + i)});
    const int end = i == 13 ? 288 : 12 * i + 1;
    packed += octets({((20 + 2 * i) * 512 + end) >> 8, ((20 + 2 * i) * 512 + end) & 0xFF});
  }
  client.set_thermostat_schedule(device_index(1), week_day::fr, full, s_command);
  // 14 octets are the first seven words, and the 12 that remain are the other six. Friday is 6, so
  // the two day octets are 0x06 and 0x16.
  EXPECT_EQ(client.lines(), (lines_t{s_line(head + octets({0x06}) + packed.substr(0, 14)),
                                     s_line(head + octets({0x16}) + packed.substr(14))}));

  // A fourteenth point has no place in the messages and must be refused as a whole, not cut off.
  full.push_back({24h, centigrade(17.0)});
  EXPECT_NE(failure<errors::constraint_error>([&] {
              client.set_thermostat_schedule(device_index(1), week_day::fr, full, s_command);
            }),
            "<no failure>");
  // Times must rise strictly, so two points at 06:00 are refused. The message counts points from 1
  // and names the later of the two.
  EXPECT_EQ(failure<errors::mode_error>([&] {
              client.set_thermostat_schedule(device_index(1), week_day::fr,
                                             {{6h, centigrade(17.0)}, {6h, centigrade(20.0)}},
                                             s_command | s_response);
            }),
            "Invalid day schedule, point 2 has a lesser or equal scheduled time");
  EXPECT_EQ(failure<errors::mode_error>([&] {
              client.set_thermostat_schedule(device_index(1), week_day::fr, {}, s_command);
            }),
            "Empty day schedule");
  // The three refusals come before the first of the two messages is handed over, so no half of a
  // day goes out.
  EXPECT_TRUE(client.lines().empty());
}

TEST_F(CommandsTest, ValveSettings) {
  auto& client = make();
  client.add_room(1, "Living");
  const auto device = client.add_device(radiator, 0x0A1B2C, 1);
  // The valve offset is held at 0.0 in these calls, which is why the last octet of each expected
  // message is 0.
  const auto valve = [&](duration boost, double boost_valve, week_time decalcification,
                         double max_valve, setting_mode mode) {
    client.set_thermostat_valve(rf_address(0x0A1B2C), boost, ratio(boost_valve), decalcification,
                                ratio(max_valve), ratio(0.0), mode);
  };
  // The second octet of the settings is the day in the top three bits and the hour in the other
  // five: Saturday is 0, so 12:00 gives 0x0C. The maximum valve is scaled to 255, so 1.0 gives
  // 0xFF.
  valve(5min, 0.5, {week_day::sa, 12h}, 1.0, s_command);
  // 23:30 rounds up to hour 24, which still fits beside Sunday's 1: 32 + 24 = 0x38. Half of 255 is
  // 127.5 and goes out as 0x80.
  valve(60min, 1.0, {week_day::su, 23h + 30min}, 0.5, s_command);
  // One minute less rounds down to 23, and Monday is 2: 64 + 23 = 0x57. Together with the call
  // before it this fixes the limit at the half hour.
  valve(30min, 0.0, {week_day::mo, 23h + 29min}, 0.0, s_command);
  const std::string head = octets({0, 4, 0x12, 0, 0, 0, 0x0A, 0x1B, 0x2C, 1});
  EXPECT_EQ(client.lines(), (lines_t{s_line(head + octets({0x2A, 0x0C, 0xFF, 0x00})),
                                     s_line(head + octets({0xF4, 0x38, 0x80, 0x00})),
                                     s_line(head + octets({0xC0, 0x57, 0x00, 0x00}))}));
  valve(10min, 0.25, {week_day::we, 3h}, 0.75, s_response);
  EXPECT_TRUE(client.lines().empty());
  // Recording keeps the values exactly as given, such as a valve of 0.25, and not the coarser
  // steps that a message would carry.
  const auto& radiator_part = device->data.radiator();
  EXPECT_EQ(radiator_part.boost_time, duration(10min));
  EXPECT_EQ(radiator_part.boost_valve, ratio(0.25));
  EXPECT_EQ(radiator_part.decalcification, (week_time{week_day::we, 3h}));
  EXPECT_EQ(radiator_part.max_valve, ratio(0.75));
}

TEST_F(CommandsTest, BoostTimesWithoutACodeAreRefusedBeforeAnythingHappens) {
  auto& client = make();
  client.add_room(1, "Living");
  const auto device = client.add_device(radiator, 0x0A1B2C, 1);
  const device_parameters before = device->data;
  // 37:30 is the first time that rounds beyond the three-bit field and 59:59 the last before the
  // code for an hour. A negative time is refused by the same check.
  for (const duration boost :
       {duration(37min + 30s), duration(45min), duration(59min + 59s), duration(-1s)}) {
    EXPECT_EQ(failure<errors::constraint_error>([&] {
                client.set_thermostat_valve(device_index(1), boost, ratio(0.5), {week_day::sa, 12h},
                                            ratio(1.0), ratio(0.0), s_command | s_response);
              }),
              "Invalid boost time, the thermostat takes 0 to 30 minutes or 60 minutes");
  }
  // Both mode bits were set in the refused calls, so this shows that the check precedes the
  // recording as well as the sending.
  EXPECT_EQ(device->data, before);
  EXPECT_TRUE(client.lines().empty());
  // 34 minutes still rounds down to the 30-minute code.
  client.set_thermostat_valve(device_index(1), 34min, ratio(0.0), {week_day::sa, 0h}, ratio(0.0),
                              ratio(0.0), s_command);
  EXPECT_EQ(client.lines().size(), 1u);
}

TEST_F(CommandsTest, ConfigurationCommandsCheckTheKindWhateverTheMode) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(shutter, 0x0C3D4E, 1);
  client.add_device(eco, 0x0E0E0E, 1);
  client.add_device(device_type::cube, 0x0F0F0F, 1);
  for (const std::uint32_t value : {0x0C3D4Eu, 0x0E0E0Eu, 0x0F0F0Fu}) {
    const rf_address address(value);
    // The empty mode is tried too: a call that would neither send nor record still has to report a
    // device of the wrong kind.
    for (const setting_mode mode :
         {setting_mode{}, s_command, s_response, s_command | s_response}) {
      const std::string name = image(address);
      EXPECT_EQ(failure<errors::mode_error>([&] {
                  client.set_thermostat_parameters(address, centigrade(21.0), centigrade(17.0),
                                                   centigrade(30.5), centigrade(4.5),
                                                   centigrade(0.0), centigrade(12.0), 15min, mode);
                }),
                "The device " + name + " is not a radiator thermostat");
      EXPECT_EQ(failure<errors::mode_error>([&] {
                  client.set_thermostat_parameters(address, centigrade(21.0), centigrade(17.0),
                                                   centigrade(30.5), centigrade(4.5),
                                                   centigrade(0.0), centigrade(12.0), mode);
                }),
                "The device " + name + " is not a wall thermostat");
      EXPECT_EQ(failure<errors::mode_error>([&] {
                  client.set_thermostat_valve(address, 5min, ratio(0.5), {week_day::sa, 12h},
                                              ratio(1.0), ratio(0.0), mode);
                }),
                "The device " + name + " is not a radiator thermostat");
      EXPECT_EQ(
          failure<errors::mode_error>([&] {
            client.set_thermostat_schedule(address, week_day::mo, {{6h, centigrade(17.0)}}, mode);
          }),
          "The device " + name + " is not a thermostat");
      // An empty schedule is reported first, even for a device that is no thermostat, so the order
      // of the two checks is part of what callers see.
      EXPECT_EQ(failure<errors::mode_error>(
                    [&] { client.set_thermostat_schedule(address, week_day::mo, {}, mode); }),
                "Empty day schedule");
    }
  }
  EXPECT_TRUE(client.lines().empty());
  EXPECT_TRUE(lock_is_free(client));
}

TEST_F(CommandsTest, ABusyCubeLeavesTheModelAsItWas) {
  // A queue of 64 octets: one blocking line goes out, one more waits, the next is refused.
  auto& client = make(4000, 64);
  client.add_room(1, "Living", 0x0A1B2C);
  const auto device = client.add_device(radiator, 0x0A1B2C, 1);
  // The first line goes out at once and awaits its answer; the second takes up room in the queue
  // of 64 octets.
  client.set_thermostat_boost(device_index(1));
  client.set_thermostat_boost(device_index(1));
  const device_parameters before = device->data;
  // The configuration line is longer than a boost line and finds no room behind the waiting one.
  // Both mode bits are set, so the recording must come after the sending: the values may not enter
  // the model when the line was refused.
  EXPECT_EQ(failure<errors::use_error>([&] {
              client.set_thermostat_parameters(device_index(1), centigrade(21.0), centigrade(17.0),
                                               centigrade(30.5), centigrade(4.5), centigrade(0.0),
                                               centigrade(12.0), 15min, s_command | s_response);
            }),
            "Cube is busy (cannot send data right now)");
  // Adding a wall thermostat needs several lines, and the queue fills up between them. The device
  // must not appear in the model even though its first link line has already been accepted.
  EXPECT_EQ(failure<errors::use_error>([&] {
              client.add_new_device(room_id(1), room_device_type(wall), "KEQ0000002", "Wall",
                                    rf_address(0x112233), s_command | s_response);
            }),
            "Cube is busy (cannot send data right now)");
  EXPECT_EQ(device->data, before);
  // Room 1 still holds its one device; the position of the new one has not been taken.
  EXPECT_EQ(client.keys(), lines_t{"1/1:0A1B2C"});
  // The link line that still found room stays handed over; the group line did not.
  EXPECT_EQ(client.lines(),
            (lines_t{"s:AARAAAAAChssAcA=", "s:AARAAAAAChssAcA=", "s:AAQgAAAAChssAREiMwM="}));
  EXPECT_TRUE(lock_is_free(client));
}

// ---------------------------------------------------------------- queries, reset and wake-up

TEST_F(CommandsTest, SimpleQueriesAndWakeUps) {
  auto& client = make();
  client.add_room(12, "Attic");
  client.add_device(radiator, 0x001234, 12);
  // Most of these calls give a query or wake-up line in turn, and the order of the expected list
  // is the order of the calls.
  client.query_devices();
  // 4660 is 0x1234, which is written with leading zeros to six hexadecimal digits.
  client.query_device_configuration(rf_address(4660));
  client.query_device_configuration(rf_address(0xABCDEF));  // not in the model: sent all the same
  client.reset_error();
  // Times are sent in whole seconds, rounded to the nearest with halves going up: 500 ms gives 01
  // here and 1500 ms gives 02 further down. They are hexadecimal, so 60 s is 3C.
  client.wake_up(500ms);
  client.wake_up(60s);
  client.wake_up(0s);
  client.wake_up(duration(30s));
  client.wake_up(room_id(12), 30s);
  client.wake_up(rf_address(0x001234), 1500ms);
  // The unchecked form skips the look into the model, so a line for room 77, 4D, is written
  // although no such room exists. The checked form below refuses room 7.
  client.wake_up_unchecked(room_id(77), 30s);
  EXPECT_EQ(client.lines(), (lines_t{"l:", "c:001234", "c:ABCDEF", "r:", "z:01,A", "z:3C,A", "z:00,A",
                                     "z:1E,A", "z:1E,G,0C", "z:02,D,001234", "z:1E,G,4D"}));
  EXPECT_EQ(failure<errors::end_error>([&] { client.wake_up(rf_address(0x00BEEF), 30s); }),
            "No device with the address 00BEEF exists");
  EXPECT_EQ(failure<errors::end_error>([&] { client.wake_up(room_id(7), 30s); }),
            "No room 7 exists");
  // The two probes lie beyond either end, one far too long and one negative; both must fail
  // instead of being cut to fit the field.
  EXPECT_NE(failure<errors::constraint_error>([&] { client.wake_up(duration(3000000000s)); }),
            "<no failure>");
  EXPECT_NE(failure<errors::constraint_error>([&] { client.wake_up(duration(-2s)); }),
            "<no failure>");
  client.wake_up(duration(300s));  // wider than two digits: as many as it takes
  // 300 is 0x12C. The refused calls in between have left no line in front of it.
  EXPECT_EQ(client.lines(), lines_t{"z:12C,A"});
  EXPECT_TRUE(client.lines().empty());
}

TEST_F(CommandsTest, UnconfiguredDevicesAreQueriedInModelOrder) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_room(3, "Kitchen");
  // Devices are added out of order on purpose. The queries must follow the keys, room first and
  // then number, so room 1 comes before room 3 although its devices were added later.
  client.add_device(eco, 0x000005, 0);
  client.add_device(shutter, 0x000031, 3);
  client.add_device(radiator, 0x000011, 1);
  client.add_device(device_type::cube, 0x000012, 1);
  // What counts is have_settings. The wall thermostat has it and is skipped, while the next device
  // has live data alone and is still queried. The eco button and the cube get no query in either
  // round.
  client.add_device(wall, 0x000013, 1)->init = have_settings;
  client.add_device(radiator_plus, 0x000014, 1)->init = have_data;
  client.query_unconfigured_devices();
  EXPECT_EQ(client.lines(), (lines_t{"c:000011", "c:000014", "c:000031"}));
  // One device gets its settings alone and another both marks. Either is enough, so the second
  // call writes nothing.
  client.device(0x000011)->init = have_settings;
  client.device(0x000014)->init = have_settings | have_data;
  client.device(0x000031)->init = have_settings;
  client.query_unconfigured_devices();
  EXPECT_TRUE(client.lines().empty());
}

TEST_F(CommandsTest, ResetDevicesEmptiesTheModelAndUploadsEmptyNames) {
  auto& client = make();
  // The reset also works on an empty model and then writes the same two lines, the reset itself
  // and the upload of empty names. That gives the text to expect again below, once the model has
  // been filled.
  client.reset_devices();
  EXPECT_EQ(client.lines(), (lines_t{"a:", "m:00,VgIAAAE="}));
  client.feed(hello);
  client.add_room(1, "Living", 0x0A1B2C);
  client.add_device(radiator, 0x0A1B2C, 1);
  client.add_device(eco, 0x000005, 0);
  client.reset_devices();
  EXPECT_EQ(client.lines(), (lines_t{"a:", "m:00,VgIAAAE="}));
  EXPECT_EQ(client.get_number_of_devices(), 0);
  EXPECT_EQ(client.get_number_of_rooms(), 0);
  // The count of roomless devices is kept beside the device map and has to go back with it, or the
  // next eco button would get number 2 in an empty model.
  EXPECT_EQ(client.roomless, 0);
  // Emptying the model leaves the state of the connection alone: the hello fed above still counts
  // as received.
  EXPECT_TRUE(client.ready().has(got_h));
}

// ------------------------------------------------------------------------------------ pairing

TEST_F(CommandsTest, PairingTimeouts) {
  auto& client = make();
  // The timeout is sent as four hexadecimal digits of whole seconds: 60 is 003C and 300 is 012C.
  // 500 ms rounds up to 1 and 1499 ms rounds down to it; FFFF is the largest that fits.
  client.pair(60s);
  client.pair(500ms);
  client.pair(300s);
  client.pair(65535s);
  client.pair(1499ms);
  client.cancel_pairing();
  EXPECT_EQ(client.lines(), (lines_t{"n:003C", "n:0001", "n:012C", "n:FFFF", "n:0001", "x:"}));
  // The range is checked on the rounded value: 400 ms becomes 0 and is too short, while 65535.5 s
  // becomes 65536 and needs a fifth digit. The last entry makes sure that a huge time is refused
  // and not wrapped.
  for (const duration bad : {duration(400ms), duration(0s), duration(-5s), duration(65536s),
                             duration(65535s + 500ms), duration(std::chrono::hours(1000000))}) {
    EXPECT_EQ(failure<errors::constraint_error>([&] { client.pair(bad); }), "Invalid timeout value")
        << bad.count();
  }
  EXPECT_TRUE(client.lines().empty());
}

TEST_F(CommandsTest, PairingRepliesReportFoundDevicesAndTheEnd) {
  auto& client = make();
  // The smallest complete report is 14 octets: the type, three of address and ten of serial
  // number. Type 3 is a wall thermostat.
  const std::string found = octets({3, 0x11, 0x22, 0x33}) + "KEQ1234567";
  // An N reply without data means that pairing mode is over; one with data reports a device that
  // was found.
  client.feed("N:\r\n");
  client.feed("N:" + textora::base64::to_base64(found) + "\r\n");
  // Octets behind the first 14 are ignored, so this reply gives the same update as the one before
  // it.
  client.feed("N:" + textora::base64::to_base64(found + "extra!") + "\r\n");
  const auto updates = client.updates();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].kind_of, update_type::end_discovery_update);
  update_data expected(update_type::device_discovery_update);
  expected.device = wall;
  expected.address = rf_address(0x112233);
  expected.serial_no = to_serial("KEQ1234567");
  EXPECT_EQ(updates[1], expected);
  EXPECT_EQ(updates[2], expected);
  // One octet short of 14 is an error that reaches the caller, and the count after it shows that
  // no update was given out for the broken reply.
  EXPECT_EQ(failure<errors::data_error>([&] {
              client.feed("N:" + textora::base64::to_base64(found.substr(0, 13)) + "\r\n");
            }),
            "Invalid N-response length 13, expected at least 14");
  EXPECT_EQ(client.updates().size(), 3u);
  const auto traces = factory_.traces();
  // The comparison is made on the end of the text, so whatever a trace line puts in front does not
  // matter.
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
    return t.ends_with("Device discovery finished");
  }));
}

// ------------------------------------------------------------------------- masters and links

TEST_F(CommandsTest, WallThermostatIsLinkedWithTheRadiatorBothWays) {
  // The two rounds differ in whether the radiator thermostat is the room's master. That shows in
  // the second octet of the message sent to it, 4 against 0; the other two lines are the same.
  for (const bool master : {true, false}) {
    auto& client = make();
    client.add_room(1, "Living", master ? 0x0A1B2C : 0);
    client.add_device(radiator, 0x0A1B2C, 1);
    const std::int32_t count = client.add_new_device(
        room_id(1), room_device_type(wall), "KEQ0000002", "Wall", rf_address(0x112233), s_command);
    // Three messages: the partner is told of the new device, the new device of the partner, and
    // then the new device is told its room.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(client.lines(), (lines_t{master ? "s:AAQgAAAAChssAREiMwM=" : "s:AAAgAAAAChssAREiMwM=",
                                       "s:AAAgAAAAESIzAQobLAE=", "s:AAAiAAAAESIzAAE="}));
    // With s_command alone nothing enters the model, so the room still has its single device.
    EXPECT_EQ(client.get_number_of_devices(), 1);
  }
}

TEST_F(CommandsTest, UnlinkingGoesToTheDeviceFirst) {
  auto& client = make();
  client.add_room(1, "Living", 0x0A1B2C);
  client.add_device(radiator, 0x0A1B2C, 1);
  client.add_device(wall, 0x112233, 1);
  // The workers named unchecked are called with the configuration lock already held, which the
  // holder provides here. The calls to room and lines inside it work because this thread may take
  // the lock again.
  topology_holder holder(client);
  const auto room = client.room(1);
  // The last argument is a running count to which the worker adds, so 1 with two messages gives 3.
  // Linking goes to the partner first, while unlinking goes to the leaving device first.
  EXPECT_EQ(client.unlink_unchecked(partner_device_type(wall), rf_address(0x112233), *room, 1), 3);
  EXPECT_EQ(client.lines(), (lines_t{"s:AAAhAAAAESIzAQobLAE=", "s:AAQhAAAAChssAREiMwM="}));
  // The device's own entry gets no message with itself.
  EXPECT_EQ(client.link_unchecked(partner_device_type(wall), rf_address(0x112233), *room, 0), 2);
  EXPECT_EQ(client.lines().size(), 2u);
}

TEST_F(CommandsTest, OnlyPartnerKindsAreLinked) {
  // Each partner found gives two messages, one each way. Two radiator thermostats are no partners,
  // nor are a shutter contact and an eco button. The plus form with a wall thermostat, a shutter
  // contact, an eco button and another radiator thermostat has three partners and so 6 messages.
  const struct {
    device_type entering;
    std::vector<device_type> room;
    int messages;
  } cases[] = {
      {radiator, {radiator, radiator_plus}, 0},
      {shutter, {radiator, eco}, 2},
      {eco, {shutter, wall, radiator_plus}, 4},
      {wall, {wall, shutter, device_type::cube, device_type::unknown}, 2},
      {radiator_plus, {wall, shutter, eco, radiator}, 6},
  };
  for (const auto& c : cases) {
    auto& client = make();
    client.add_room(1, "Living");
    std::uint32_t address = 0x100;
    // The addresses run from 0x101 and stay clear of 0x999, the device that enters, so none is
    // skipped as the device's own entry.
    for (const auto kind : c.room) client.add_device(kind, ++address, 1);
    topology_holder holder(client);
    EXPECT_EQ(client.link_unchecked(partner_device_type(c.entering), rf_address(0x999),
                                    *client.room(1), 0),
              c.messages)
        << static_cast<int>(c.entering);
    EXPECT_EQ(client.unlink_unchecked(partner_device_type(c.entering), rf_address(0x999),
                                      *client.room(1), 0),
              c.messages);
    // Linking and unlinking find the same partners and write the same number of lines, hence the
    // factor 2.
    EXPECT_EQ(client.lines().size(), static_cast<std::size_t>(2 * c.messages));
  }
}

TEST_F(CommandsTest, MasterRule) {
  auto& client = make();
  // The rooms cover the states of a master: a radiator thermostat, a wall thermostat, none, and an
  // address that belongs to no device in the model.
  client.add_room(1, "Radiator master", 0x000011);
  client.add_room(2, "Wall master", 0x000021);
  client.add_room(3, "No master");
  client.add_room(4, "Lost master", 0x0BEEF0);
  client.add_device(radiator, 0x000011, 1);
  client.add_device(wall, 0x000021, 2);
  topology_holder holder(client);
  // A wall thermostat becomes the master unless another wall thermostat already is. A radiator
  // thermostat does so in a room without a master. The other kinds do not become one even there.
  const struct {
    device_type kind;
    unsigned room;
    bool expected;
  } cases[] = {{radiator, 3, true},       {radiator, 1, false},
               {radiator_plus, 2, false}, {wall, 1, true},
               {wall, 2, false},          {wall, 3, true},
               {wall, 4, true},           {shutter, 3, false},
               {eco, 3, false},           {device_type::cube, 3, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(client.is_new_master(c.kind, *client.room(c.room)), c.expected)
        << static_cast<int>(c.kind) << " in room " << c.room;
  }
}

// ------------------------------------------------------------------------ adding and attaching

TEST_F(CommandsTest, NewRoomIsChosenByTheCommandAndMadeByTheResponse) {
  auto& client = make();
  room_id id{};
  // With s_command the room is chosen and its id handed back through the argument, but it is not
  // made yet. There is no partner in a new room, so one message telling the device its room is
  // enough.
  EXPECT_EQ(client.add_new_device("Office", room_device_type(wall), "KEQ0000002", "Wall",
                                  rf_address(0x112233), id, s_command),
            1);
  EXPECT_EQ(id, room_id(1));
  EXPECT_EQ(client.lines(), lines_t{"s:AAAiAAAAESIzAAE="});
  EXPECT_EQ(client.get_number_of_rooms(), 0);

  // The second step gets the id from the first, makes the room and adds the device. It returns 0
  // because the lines it writes are no radio messages: a query for the device's settings and the
  // upload of the names.
  EXPECT_EQ(client.add_new_device("Office", room_device_type(wall), "KEQ0000002", "Wall",
                                  rf_address(0x112233), id, s_response),
            0);
  const auto lines = client.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "c:112233");
  // The expected upload is taken from the client after the call, so it must already contain the
  // new room and the new device.
  EXPECT_EQ(lines[1], "m:00," + textora::base64::to_base64(client.get_metadata()));
  EXPECT_EQ(client.get_room_name(room_id(1)), "Office");
  // The room began without a master, so the wall thermostat has become it.
  EXPECT_EQ(client.get_room_rf_address(room_id(1)), rf_address(0x112233));
  EXPECT_EQ(client.keys(), lines_t{"1/1:112233"});
  EXPECT_EQ(client.get_device_serial_no(rf_address(0x112233)), "KEQ0000002");
  EXPECT_EQ(client.get_device_name(rf_address(0x112233)), "Wall");
  // The query for the settings has gone out but no reply was fed, so the device is known without a
  // configuration.
  EXPECT_FALSE(client.has_device_configuration(rf_address(0x112233)));
  EXPECT_TRUE(client.is_in(room_id(1), device_index(1)));
}

TEST_F(CommandsTest, LinkCountsOfARoomWithMasterAndShutter) {
  // A wall thermostat links with both the radiator thermostat and the shutter contact, 4 messages
  // and one for the room, 5 in all. A radiator thermostat links with the shutter contact alone, 2
  // + 1 = 3.
  for (const auto& [kind, expected] : {std::pair{wall, 5}, std::pair{radiator, 3}}) {
    auto& client = make();
    client.add_room(1, "Living", 0x0A1B2C);
    client.add_device(radiator, 0x0A1B2C, 1);
    client.add_device(shutter, 0x0C3D4E, 1);
    EXPECT_EQ(client.add_new_device(room_index(1), room_device_type(kind), "KEQ0000002", "New",
                                    rf_address(0x112233), s_command),
              expected);
    EXPECT_EQ(client.lines().size(), static_cast<std::size_t>(expected));
  }
}

TEST_F(CommandsTest, RoomIdsAndNames) {
  auto& client = make();
  // Id 3 is left free in the middle, so the test can tell the lowest free id from the one after
  // the highest, which would be 5.
  for (const unsigned id : {1u, 2u, 4u}) client.add_room(id, "Room " + std::to_string(id));
  room_id id{};
  client.add_new_device("Room 3", room_device_type(shutter), "KEQ0000002", "A",
                        rf_address(0x000001), id, s_command);
  EXPECT_EQ(id, room_id(3));
  // This name belongs to an existing room, so its id is given back and no new one is chosen.
  client.add_new_device("Room 2", room_device_type(shutter), "KEQ0000002", "A",
                        rf_address(0x000001), id, s_command);
  EXPECT_EQ(id, room_id(2));
  // Names compare exactly.
  client.add_new_device("room 2", room_device_type(shutter), "KEQ0000002", "A",
                        rf_address(0x000001), id, s_command);
  // Id 3 is free again, or rather still: the first call ran with s_command alone and made no room.
  EXPECT_EQ(id, room_id(3));
  (void)client.lines();

  auto& full = make();
  // The ids 1 to 255 are used up; 0 stands for no room. A further name is refused before a line is
  // written.
  for (unsigned i = 1; i <= 255; ++i) full.add_room(i, "R" + std::to_string(i));
  EXPECT_EQ(failure<errors::constraint_error>([&] {
              full.add_new_device("Another", room_device_type(shutter), "KEQ0000002", "A",
                                  rf_address(0x000001), id, s_command);
            }),
            "The cube cannot have more than 255 rooms");
  EXPECT_TRUE(full.lines().empty());
}

TEST_F(CommandsTest, ResponseAppendsTheDeviceAndRenumbersPositions) {
  auto& client = make();
  client.add_room(1, "Living", 0x000011);
  client.add_room(2, "Kitchen");
  // The keys sort by room and then by number, and room 0, for devices without a room, comes first.
  // So the device in room 2 is at position 5 before the call.
  client.add_device(eco, 0x000001, 0);
  client.add_device(radiator, 0x000011, 1);
  client.add_device(shutter, 0x000012, 1);
  client.add_device(wall, 0x000013, 1);
  client.add_device(shutter, 0x000021, 2);
  client.add_new_device(room_id(1), room_device_type(radiator_plus), "KEQ0000002", "New",
                        rf_address(0x000014), s_command | s_response);
  // The new device takes number 4 in room 1 and comes before the device of room 2, whose position
  // moves from 5 to 6 while its key stays 2/1.
  EXPECT_EQ(client.keys(), (lines_t{"0/1:000001", "1/1:000011", "1/2:000012", "1/3:000013",
                                    "1/4:000014", "2/1:000021"}));
  // The positions held for the addresses have to be built again after an insertion. Going from
  // position to address and back finds any entry that still points to the old place.
  for (std::int32_t i = 1; i <= 6; ++i) {
    EXPECT_EQ(client.get_device(client.get_device_rf_address(device_index(i))), device_index(i));
  }
  EXPECT_EQ(client.get_number_of_devices(room_id(1)), 4);
  // A radiator thermostat does not take over from another master.
  EXPECT_EQ(client.get_room_rf_address(room_id(1)), rf_address(0x000011));

  // A new room for a shutter contact has no master.
  room_id id{};
  // Both mode bits let one call choose the room and make it, so the id handed back is that of a
  // room that exists.
  client.add_new_device("Hall", room_device_type(shutter), "KEQ0000003", "Door",
                        rf_address(0x000031), id, s_command | s_response);
  EXPECT_EQ(id, room_id(3));
  EXPECT_EQ(client.get_room_rf_address(room_id(3)), rf_address());
  (void)client.lines();
}

TEST_F(CommandsTest, RoomlessEcoButton) {
  auto& client = make();
  client.add_device(eco, 0x000001, 0);
  // A device without a room has no partners and no room to be told of, so the command step sends
  // nothing and returns 0.
  EXPECT_EQ(client.add_new_device("KEQ0000002", "Button", rf_address(0x000002), s_command), 0);
  EXPECT_TRUE(client.lines().empty());
  EXPECT_EQ(client.add_new_device("KEQ0000002", "Button", rf_address(0x000002), s_response), 0);
  const auto lines = client.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "c:000002");
  // Roomless devices are numbered by their own counter, so the second one gets 0/2 and the counter
  // stands at 2.
  EXPECT_EQ(client.keys(), (lines_t{"0/1:000001", "0/2:000002"}));
  EXPECT_EQ(client.roomless, 2);
  // The device has no room handle, so code that walks from a device to its room has to test for
  // this case.
  EXPECT_FALSE(client.device(0x000002)->room.is_valid());
  EXPECT_EQ(client.get_device_type(rf_address(0x000002)), eco);
}

TEST_F(CommandsTest, AddingChecksComeFirstAndLeaveNoTrace) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(radiator, 0x0A1B2C, 1);
  room_id id{};
  // The four modes are gone through because the checks must not depend on whether the call would
  // send or record.
  for (const setting_mode mode : {setting_mode{}, s_command, s_response, s_command | s_response}) {
    EXPECT_EQ(failure<errors::name_error>([&] {
                client.add_new_device(room_id(1), room_device_type(wall), "KEQ0000002", "Wall",
                                      rf_address(0x0A1B2C), mode);
              }),
              "A device 0A1B2C already exists");
    // The form for eco buttons looks through the same addresses: a device in a room blocks a
    // roomless one with its address.
    EXPECT_EQ(failure<errors::name_error>(
                  [&] { client.add_new_device("KEQ0000002", "Eco", rf_address(0x0A1B2C), mode); }),
              "A device 0A1B2C already exists");
    // A bad serial number is refused before a new room is made for it.
    for (const std::string_view serial : {"KEQ", "KEQ00000021"}) {
      EXPECT_EQ(failure<errors::constraint_error>([&] {
                  id = room_id(9);
                  client.add_new_device("Cellar", room_device_type(wall), serial, "Wall",
                                        rf_address(0x112233), id, mode);
                }),
                "The serial number must have exactly 10 characters");
    }
    // 256 is the first length that does not fit; RenamingChangesOnlyTheNameAndUploadsIt shows that
    // 255 is accepted for a room.
    EXPECT_EQ(failure<errors::constraint_error>([&] {
                client.add_new_device(room_id(1), room_device_type(wall), "KEQ0000002",
                                      std::string(256, 'x'), rf_address(0x112233), mode);
              }),
              "The device name is longer than 255 characters");
    EXPECT_EQ(failure<errors::constraint_error>([&] {
                client.add_new_device(std::string(256, 'x'), room_device_type(wall), "KEQ0000002",
                                      "Wall", rf_address(0x112233), id, mode);
              }),
              "The room name is longer than 255 characters");
  }
  EXPECT_EQ(failure<errors::end_error>([&] {
              client.add_new_device(room_id(5), room_device_type(wall), "KEQ0000002", "Wall",
                                    rf_address(0x112233), s_command);
            }),
            "No such room");
  // There is one room, so position 2 is outside. A missing id fails as a search without a result,
  // a bad position as a value out of range, which gives two different exception types.
  EXPECT_NE(failure<errors::constraint_error>([&] {
              client.add_new_device(room_index(2), room_device_type(wall), "KEQ0000002", "Wall",
                                    rf_address(0x112233), s_command);
            }),
            "<no failure>");
  EXPECT_TRUE(client.lines().empty());
  // Several refused calls named a new room and had s_response set. The count of 1 shows that no
  // room was made before the device had passed its checks.
  EXPECT_EQ(client.get_number_of_rooms(), 1);
  EXPECT_EQ(client.keys(), lines_t{"1/1:0A1B2C"});
  EXPECT_TRUE(lock_is_free(client));
}

TEST_F(CommandsTest, FullRoomsAndTooManyRoomlessDevices) {
  auto& client = make();
  const auto room = client.add_room(1, "Living");
  room->count = 255;  // the devices themselves are not needed for the check
  EXPECT_EQ(failure<errors::constraint_error>([&] {
              client.add_new_device(room_id(1), room_device_type(wall), "KEQ0000002", "Wall",
                                    rf_address(0x112233), s_command);
            }),
            "The number of devices in a room cannot exceed 255");
  // Attaching puts a device into a room as adding does, so it has to meet the same limit.
  client.add_detached(wall, 0x445566, 1);
  EXPECT_EQ(failure<errors::constraint_error>(
                [&] { client.attach_device(rf_address(0x445566), room_id(1), s_response); }),
            "The number of devices in a room cannot exceed 255");
  // The counter is set directly, which spares the test adding 255 eco buttons.
  client.roomless = 255;
  EXPECT_EQ(failure<errors::constraint_error>([&] {
              client.add_new_device("KEQ0000002", "Eco", rf_address(0x112233), s_command);
            }),
            "The number of roomless devices cannot exceed 255");
  EXPECT_TRUE(client.lines().empty());
  // The counts go back to what the maps really hold before the client is taken down.
  room->count = 0;
  client.roomless = 0;
}

TEST_F(CommandsTest, AttachingMovesTheSameDescriptorBack) {
  auto& client = make();
  client.add_room(1, "Living", 0x0A1B2C);
  client.add_device(radiator, 0x0A1B2C, 1);
  const auto detached = client.add_detached(wall, 0x112233, 1, "Wall", "KEQ0000002");
  // The device has been configured before it was detached. These marks and the comfort temperature
  // of 23.5 are what must survive the move.
  detached->init = have_settings | have_data;
  detached->data.thermostat().comfort = centigrade(23.5);

  // The command step sends the two link messages and the one for the room but does not move
  // anything yet, so the device is still in the detached map afterwards.
  EXPECT_EQ(client.attach_device(rf_address(0x112233), room_id(1), s_command), 3);
  EXPECT_EQ(client.lines(),
            (lines_t{"s:AAQgAAAAChssAREiMwM=", "s:AAAgAAAAESIzAQobLAE=", "s:AAAiAAAAESIzAAE="}));
  {
    topology_holder holder(client);
    EXPECT_TRUE(client.topology.detached.is_in(rf_address(0x112233)));
  }
  EXPECT_EQ(client.attach_device(rf_address(0x112233), room_index(1), s_response), 0);
  const auto lines = client.lines();
  ASSERT_EQ(lines.size(), 1u);  // the names only: the device keeps its configuration
  EXPECT_TRUE(lines[0].starts_with("m:00,"));
  // The pointer is compared because the very same descriptor must return. Handles that others kept
  // to it then stay good, and its settings need no new query.
  EXPECT_EQ(client.device(0x112233).ptr(), detached.ptr());
  EXPECT_EQ(detached->data.thermostat().comfort, centigrade(23.5));
  EXPECT_EQ(detached->init, have_settings | have_data);
  EXPECT_EQ(client.keys(), (lines_t{"1/1:0A1B2C", "1/2:112233"}));
  // A wall thermostat takes over from the radiator thermostat.
  EXPECT_EQ(client.get_room_rf_address(room_id(1)), rf_address(0x112233));
  {
    topology_holder holder(client);
    EXPECT_FALSE(client.topology.detached.is_in(rf_address(0x112233)));
  }
  // The move took the device out of the detached map, so a second attempt does not find it there.
  EXPECT_EQ(failure<errors::end_error>(
                [&] { client.attach_device(rf_address(0x112233), room_id(1), s_command); }),
            "There is no detached device 112233");
}

TEST_F(CommandsTest, AttachingToAnUnknownNameMakesANewRoom) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(radiator, 0x0A1B2C, 1);
  const auto detached = client.add_detached(shutter, 0x0C3D4E, 1, "Door", "KEQ0000004");
  // In a room that does not exist yet the shutter contact has no partners, so a single message
  // goes out. Its last octet is the id chosen for the room, 2.
  EXPECT_EQ(client.attach_device(rf_address(0x0C3D4E), "Hall", s_command), 1);
  EXPECT_EQ(client.lines(), lines_t{s_line({0, 0, 0x22, 0, 0, 0, 0x0C, 0x3D, 0x4E, 0, 2})});
  // The chosen id is noted in the detached device by the command step, although room 2 is not made
  // until the response step.
  EXPECT_EQ(detached->data.room, room_id(2));
  EXPECT_EQ(client.get_number_of_rooms(), 1);

  EXPECT_EQ(client.attach_device(rf_address(0x0C3D4E), "Hall", s_response), 0);
  const auto lines = client.lines();
  ASSERT_EQ(lines.size(), 2u);
  // This device had no settings yet, so they are queried, unlike in the test before.
  EXPECT_EQ(lines[0], "c:0C3D4E");
  EXPECT_EQ(client.get_room_name(room_id(2)), "Hall");
  EXPECT_EQ(client.keys(), (lines_t{"1/1:0A1B2C", "2/1:0C3D4E"}));
  EXPECT_EQ(client.get_device_name(rf_address(0x0C3D4E)), "Door");
  EXPECT_EQ(client.get_device_serial_no(rf_address(0x0C3D4E)), "KEQ0000004");
  // Here the device in the room is a new descriptor that has taken over the name and the serial
  // number; the old handle no longer refers to the one in the model.
  EXPECT_NE(client.device(0x0C3D4E).ptr(), detached.ptr());
  {
    topology_holder holder(client);
    EXPECT_TRUE(client.topology.detached.is_empty());
  }
  // An existing name attaches to that room.
  client.add_detached(wall, 0x112233, 1);
  // The radiator thermostat in the room gives two messages and the room one more, 3 in all. The
  // new key 1/2 comes before 2/1.
  EXPECT_EQ(client.attach_device(rf_address(0x112233), "Living", s_command | s_response), 3);
  EXPECT_EQ(client.keys(), (lines_t{"1/1:0A1B2C", "1/2:112233", "2/1:0C3D4E"}));
  (void)client.lines();
}

TEST_F(CommandsTest, AttachingADeviceWhoseAddressCameBackIsRefused) {
  auto& client = make();
  client.add_room(1, "Living");
  client.add_device(wall, 0x112233, 1);
  client.add_detached(wall, 0x112233, 1);
  // The address is in the device map and among the detached devices at once. Attaching must not
  // put it into the model twice, since devices are looked up by address.
  EXPECT_EQ(failure<errors::name_error>(
                [&] { client.attach_device(rf_address(0x112233), room_id(1), s_response); }),
            "A device 112233 already exists");
  EXPECT_EQ(client.keys(), lines_t{"1/1:112233"});
  EXPECT_TRUE(client.lines().empty());
}

// ------------------------------------------------------------------------------------ renaming

TEST_F(CommandsTest, RenamingChangesOnlyTheNameAndUploadsIt) {
  auto& client = make();
  client.add_room(1, "Kitchen", 0x0A1B2C);
  client.add_room(2, "Hall");
  const auto heater = client.add_device(radiator, 0x0A1B2C, 1, "Heater");
  client.add_device(shutter, 0x0C3D4E, 1, "");
  heater->init = have_settings | have_data;
  heater->last.mode = operating_mode::boost;
  const auto keys = client.keys();

  // These three calls give the names that are already there, an empty one among them, and so write
  // no upload.
  client.rename_device(rf_address(0x0A1B2C), "Heater");
  client.rename_room(room_id(1), "Kitchen");
  client.rename_device(rf_address(0x0C3D4E), "");
  EXPECT_TRUE(client.lines().empty());

  client.rename_device(rf_address(0x0A1B2C), "Radiator under the window");
  client.rename_room(room_id(1), "Bathroom");
  // 255 characters is the longest name allowed. The next call empties it again, which is a real
  // change and brings an upload of its own.
  client.rename_room(room_index(2), std::string(255, 'h'));
  client.rename_room(room_index(2), "");
  const auto lines = client.lines();
  // One upload for each of the four changes. The last of them is compared with the current
  // metadata, since the earlier ones describe states that have passed.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "m:00," + textora::base64::to_base64(client.get_metadata()));

  EXPECT_EQ(client.keys(), keys);
  // The handle from before still refers to the device in the model. Its settings, mode and marks
  // are checked next because a new name must not cost the device any of them.
  EXPECT_EQ(client.device(0x0A1B2C).ptr(), heater.ptr());
  EXPECT_EQ(heater->data.name, "Radiator under the window");
  EXPECT_EQ(heater->init, have_settings | have_data);
  EXPECT_EQ(heater->last.mode, operating_mode::boost);
  EXPECT_EQ(heater->room->name, "Bathroom");
  // The room in the map and the room the device refers to must be one object. If they were two, a
  // later change would reach one of them and not the other.
  EXPECT_EQ(client.room(1).ptr(), heater->room.ptr());
  EXPECT_EQ(client.get_room_rf_address(room_id(1)), rf_address(0x0A1B2C));
  EXPECT_EQ(client.get_number_of_devices(room_id(1)), 2);
  EXPECT_EQ(client.get_room_name(room_index(2)), "");

  EXPECT_EQ(failure<errors::constraint_error>(
                [&] { client.rename_device(rf_address(0x0A1B2C), std::string(256, 'x')); }),
            "The device name is longer than 255 characters");
  EXPECT_EQ(failure<errors::constraint_error>(
                [&] { client.rename_room(room_id(1), std::string(256, 'x')); }),
            "The room name is longer than 255 characters");
  EXPECT_EQ(failure<errors::end_error>([&] { client.rename_device(rf_address(0x00BEEF), "x"); }),
            "No device 00BEEF known");
  EXPECT_EQ(failure<errors::end_error>([&] { client.rename_room(room_id(9), "x"); }),
            "No such room");
  // There are two rooms, so position 3 is out of range, while the unknown id 9 above fails as a
  // search without a result.
  EXPECT_NE(failure<errors::constraint_error>([&] { client.rename_room(room_index(3), "x"); }),
            "<no failure>");
  // The refused calls come after the last read of the output, so an empty result shows that none
  // of them reached the upload.
  EXPECT_TRUE(client.lines().empty());
  EXPECT_TRUE(lock_is_free(client));
}

}  // namespace

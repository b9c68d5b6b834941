// The client against the cube simulator on loopback, through the real socket server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "child_process_io.hpp"
#include "client_probe.hpp"
#include "simulator_fixture.hpp"

namespace {

using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using test_support::client_probe;
using test_support::cube_simulator_process;
using test_support::wait_for;

// Matches a whole line exactly, so "l:" is not found inside a longer line.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SimulatorTest : public test_support::simulator_fixture {
protected:
  // Connects a new client to the simulator; one connection attempt only.
  client_probe& connect(cube_simulator_process& cube, std::int64_t output_size = 2000) {
    // The probe is created with new, but the tests see it only through the returned reference and
    // do not delete it.
    return connect_to(cube, new client_probe(server_, 65536, output_size, 2048));
  }
};

TEST_F(SimulatorTest, GreetingArrivesWholeThroughArbitrarySplits) {
  cube_simulator_process cube(dir_, R"({
    "cube": {"serial": "KEQ0523864", "address": "0A1B2C", "firmware": "0113",
             "clock": "2024-03-15 12:00"},
    "greeting": ["H", "S:00,0,32", "A:", "X:unknown", "S:19,1,0a"],
    "split": [1, 2, 3, 5, 7], "split_pause": 0.001})");
  auto& client = connect(cube);
  // The cube writes the S fields in hexadecimal: 32 is 50 slots and 0a is 10. The duty field is a
  // percentage that the client reports in 1/1024 parts, so 19 is 25 percent and becomes 25 * 1024
  // / 100 = 256.
  const std::vector<std::string> expected = {"U 0", "H", "S 0 0 50", "U 1", "S 1 256 10"};
  // Waiting for at least the expected count lets the full comparison below also catch a surplus
  // event that has already arrived.
  ASSERT_TRUE(wait_for([&] { return client.events().size() >= expected.size(); }));
  EXPECT_EQ(client.events(), expected);
  EXPECT_EQ(client.get_serial_no(), "KEQ0523864");
  EXPECT_EQ(client.get_version(), "1.1.3");
  EXPECT_EQ(client.get_rf_address(), rf_address(0x0A1B2C));
  EXPECT_TRUE(factory_.errors().empty());
}

TEST_F(SimulatorTest, LineWithoutItsEndWaits) {
  cube_simulator_process cube(dir_, R"({"greeting": ["H"]})");
  auto& client = connect(cube);
  // A greeting of only H produces two events, "U 0" and "H", which is the starting count in most
  // tests here.
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 2; }));
  cube.command("raw S:00,0,32");
  // The absence of an event cannot be waited for, so the client gets a fixed time in which to
  // report the unfinished line wrongly.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client.events().size(), 2u);
  // The doubled backslashes pass the escape as text to the simulator, which turns it into the two
  // line-end octets.
  cube.command("raw \\r\\n");
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 3; }));
  EXPECT_EQ(client.events().back(), "S 0 0 50");
}

TEST_F(SimulatorTest, BlockingLineHoldsTheNextUntilTheCubeAnswers) {
  // The silent rule leaves the radio command unanswered, so the test itself decides when the
  // answer comes.
  cube_simulator_process cube(dir_, R"({"greeting": ["H"],
    "rules": [{"prefix": "s:", "action": "silent"}]})");
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 2; }));
  client.send("s:AARAAAAACgsMAQ==\r\n");
  client.send("l:\r\n");
  // The first command must have reached the cube before the pause begins; otherwise the missing
  // "l:" would prove nothing.
  ASSERT_TRUE(wait_for([&] { return contains(cube.record(), "s:AARAAAAACgsMAQ=="); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(contains(cube.record(), "l:"));
  cube.command("send S:00,0,31");
  ASSERT_TRUE(wait_for([&] { return contains(cube.record(), "l:"); }));
  const auto record = cube.record();
  // The range needs three recorded lines. Comparing only these three checks the order without
  // depending on what follows.
  EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 3),
            (std::vector<std::string>{"#CONNECT", "s:AARAAAAACgsMAQ==", "l:"}));
}

TEST_F(SimulatorTest, LostConnectionEmptiesTheModel) {
  cube_simulator_process cube(dir_, R"({"greeting": ["H", "S:32,0,10"]})", {"--connections", "1"});
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 3; }));
  {
    // The holder lives in its own block, so it is destroyed before the drop is commanded and the
    // client empties the model without it.
    topology_holder holder(client);
    // One room, one device and one radio address give each container an entry, so the zero sizes
    // checked later show real removal. The same room handle is shared by the room table and the
    // device.
    auto* room = new room_descriptor(0);
    room->id = room_id(1);
    room->count = 1;
    const auto room_handle = object::handle::ref(room);
    client.topology.rooms.add(room_id(1), room_handle);
    auto* device = new device_descriptor(device_type::shutter_contact, 0);
    device->room = room_handle;
    device->data.room = room_id(1);
    client.topology.devices.add({room_id(1), 1}, object::handle::ref(device));
    client.topology.rf.add(rf_address(0x0C3D4E), 1);
  }
  cube.command("drop");
  ASSERT_TRUE(wait_for([&] { return client.disconnections() >= 1; }));
  {
    topology_holder holder(client);
    EXPECT_EQ(client.topology.devices.get_size(), 0);
    EXPECT_EQ(client.topology.rooms.get_size(), 0);
    EXPECT_EQ(client.topology.rf.get_size(), 0);
  }
  // Data from the H line is no longer available after the loss, so asking for it throws, while the
  // duty below keeps its last value: hexadecimal 32 is 50 percent, and 50 * 1024 / 100 = 512.
  EXPECT_THROW((void)client.get_version(), errors::status_error);
  EXPECT_EQ(client.get_duty().count(), 512);
}

TEST_F(SimulatorTest, CarriageReturnWithoutLineFeedStopsTheConnection) {
  cube_simulator_process cube(dir_, R"({"greeting": ["H"]})", {"--connections", "1"});
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 2; }));
  cube.command("raw S:00,0,32\\rX");
  ASSERT_TRUE(wait_for([&] { return client.disconnections() >= 1; }));
  // The status text before the carriage return was complete, yet it yields no event because its
  // line never ended properly.
  EXPECT_EQ(client.events().size(), 2u);
  // Octet 88 is the X sent where line feed, octet 10, has to follow. The failure message tests for
  // an empty list first, since front() on an empty vector is undefined.
  EXPECT_TRUE(contains(factory_.errors(), "Processing received: Wrong input octet 88, expected 10"))
      << (factory_.errors().empty() ? "" : factory_.errors().front());
  EXPECT_THROW((void)client.get_serial_no(), errors::status_error);
}

}  // namespace

namespace {

TEST_F(SimulatorTest, RadioCommandsAreAnsweredWithOrWithoutTheErrorFlag) {
  // The two s_error values apply to successive radio commands: the first is accepted, the second
  // refused.
  cube_simulator_process cube(dir_, R"({"greeting": ["H"], "s_error": [0, 1]})");
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 2; }));
  client.send("s:AARAAAAACgsMAQ==\r\n");
  client.send("s:AARAAAAACgsMAQ==\r\n");
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 4; }));
  // A refused command holds no memory slot.
  EXPECT_EQ(client.events()[2], "S 0 0 49");
  EXPECT_EQ(client.events()[3], "S 1 0 50");
  // The flag follows the latest answer, which here is the refused one.
  EXPECT_TRUE(client.get_error());
}

// A radio command holds a memory slot only while the radio sends it: more commands than the
// cube has slots, one after the other, each find all but their own free.
TEST_F(SimulatorTest, RadioCommandsFreeTheirSlotOnceSent) {
  cube_simulator_process cube(dir_, R"({"greeting": ["H"], "cube": {"slots": 50}})");
  auto& client = connect(cube);
  ASSERT_TRUE(wait_for([&] { return client.events().size() == 2; }));
  // Sixty commands exceed the 50 slots. If slots stayed taken, the second answer would already
  // report 48 instead of 49.
  for (std::size_t sent = 1; sent <= 60; ++sent) {
    client.send("s:AARAAAAACgsMAQ==\r\n");
    // Each answer is awaited before the next command goes out, so no two commands overlap. With
    // the two greeting events, command 1 waits for 3 events and command 60 for 62.
    ASSERT_TRUE(wait_for([&] { return client.events().size() == 2 + sent; }));
    ASSERT_EQ(client.events().back(), "S 0 0 49") << sent;
  }
}

// The simulator's reply lines, checked against the protocol's worked examples, so that the
// tests that lean on it rest on known octets.
TEST(CubeSimulatorProtocol, RepliesMatchTheWorkedExamples) {
  test_support::temp_dir dir;
  // The raw string is interrupted so that the directory macro expands; the adjacent literals then
  // join into one script that can import cube_protocol from there.
  const std::string output = test_support::python(dir, R"(
import sys
sys.path.insert(0, ")" VARMORA_TEST_SUPPORT_DIR R"(")
import cube_protocol as p
print(p.device_list_line([
  {"type": "radiator_thermostat", "address": "0A1B2C",
   "status": {"dst": True, "set": 20.0, "temperature": 21.1}},
  {"type": "wall_thermostat", "address": "0B2C3D",
   "status": {"dst": True, "mode": "manual", "set": 21.0, "temperature": 26.0}}]))
print(p.device_list_line([{"type": "shutter_contact", "address": "0C3D4E",
                           "status": {"open": True}}]))
print(p.hello_line({"serial": "KEQ0523864", "address": "0A1B2C", "clock": "2013-12-09 20:04"}))
print(p.metadata_lines([], [])[0])
print(p.status_line(0, 0, 50))
)");
  // Each print adds the newline seen here. In the H line the clock is hexadecimal: 2013-12-09
  // gives 0d0c09 and 20:04 gives 1404. The address comes out in lower case.
  EXPECT_EQ(output,
            "L:CwobLAASGAAoANMADAssPQASGQCqAAAABA==\n"
            "L:Bgw9TgASEg==\n"
            "H:KEQ0523864,0a1b2c,0113,00000000,00000000,00,00,0d0c09,1404,03,0000\n"
            "M:00,01,VgIAAAE=\n"
            "S:00,0,32\n");
}

// Started by hand as the README shows (on a port of its own choosing here), the simulator
// says where it listens and how to stop it, and Ctrl+C stops it.
TEST(SimulatorByHand, SaysWhereItListensAndHowToStopIt) {
  const std::string support = VARMORA_TEST_SUPPORT_DIR;
  int from_child[2];
  ASSERT_EQ(pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output and standard error share one pipe, so a startup error would show up in the
  // lines read below.
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 2);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  pid_t pid = -1;
  const int rc = test_support::spawn({"python3", support + "/cube_simulator.py", "--scenario",
                                      support + "/demo_scenario.json", "--host", "127.0.0.1",
                                      "--port", "0", "--lifetime", "0"},
                                     actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or the pipe would not report end of file when
  // the child exits.
  close(from_child[1]);
  ASSERT_EQ(rc, 0);
  // Port 0 lets the system choose a free port, so the real number is known only from this first
  // line.
  const std::string port_line = test_support::read_line(from_child[0], std::chrono::seconds(10));
  const std::string told = test_support::read_line(from_child[0], std::chrono::seconds(10));
  ASSERT_TRUE(port_line.starts_with("PORT ")) << port_line;
  // Skips the five characters of "PORT ", whose presence was just asserted.
  const std::string port = port_line.substr(5);
  EXPECT_NE(told.find("listening on 127.0.0.1 port " + port), std::string::npos) << told;
  EXPECT_NE(told.find("\"Cube address\": 127.0.0.1"), std::string::npos) << told;
  EXPECT_NE(told.find("stop it with Ctrl+C"), std::string::npos) << told;
  kill(pid, SIGINT);
  int status = 0;
  bool ended = false;
  // What is asked is that it stops, not how soon: 30 s, for a machine busy beside it.
  for (int i = 0; i < 600 && !ended; ++i) {
    // With WNOHANG the call returns 0 while the child still runs and its pid once it has ended,
    // which also reaps it.
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    // SIGKILL cannot be caught, so the blocking wait that follows returns and leaves no zombie.
    // The flag stays false, so the test still fails.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(from_child[0]);
  EXPECT_TRUE(ended) << "Ctrl+C did not stop it";
}

}  // namespace

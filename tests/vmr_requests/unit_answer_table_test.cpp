// The simulated cube answers each kind of command line as the gateway client's answer table
// says a cube does: the requests' counts and the simulator's answers come from one rule.
#include <gtest/gtest.h>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "test_helpers.hpp"

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;

// One Python process answers the whole batch: it gets the commands on standard input, hands them
// one by one to default_answer and prints the command with its S: and A: reply counts. The loop
// below asks answers_of about the echoed command, so both sides judge the same text.
TEST(AnswerTable, TheSimulatedCubeAnswersAsTheTableSays) {
  const std::vector<std::string> lines = {
      "s:AARAAAAACgABBWg=", "z:1E,D,0A0001", "z:1E,G,01", "z:1E,A", "m:00,VgIAAAE=",
      "t:01,1,CgAB",        "a:",            "l:",        "c:0A0001", "r:", "x:", "q:",
      "v:Q0VUAAAKAQMAAA4QQ0VTVAADAQIAABwg,30e87580"};
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  test_support::temp_dir dir;
  // The raw string is split so that the compiled-in directory becomes the import path. A new
  // Session is built for each line, so no command sees state left by an earlier one.
  const std::string program = std::string(R"(
import sys
sys.path.insert(0, ")") + VARMORA_TEST_SUPPORT_DIR + R"(")
import cube_simulator as sim
class Session:
    def __init__(self):
        self.scenario = {"cube": {}, "devices": []}
        self.radio_commands = 0
        self.slots = 50
        self.uploaded = []
for line in sys.stdin.read().split("\n"):
    if not line:
        continue
    replies = sim.default_answer(Session(), line)
    s = sum(1 for r in replies if r.startswith("S:"))
    a = sum(1 for r in replies if r.startswith("A:"))
    print(line, s, a)
)";
  const std::string output = test_support::python(dir, program, input);
  std::istringstream in(output);
  std::size_t seen = 0;
  for (std::string line; std::getline(in, line); ++seen) {
    std::istringstream fields(line);
    std::string command;
    // If a count is missing from the output the variable keeps -1, which no number of replies can
    // equal.
    int s = -1;
    int a = -1;
    fields >> command >> s >> a;
    const elv::answer_count expected = elv::answers_of(command);
    EXPECT_EQ(s, expected.s) << command;
    EXPECT_EQ(a, expected.a) << command;
  }
  // Without this check, a script that printed nothing would pass, as the loop would compare
  // nothing.
  EXPECT_EQ(seen, lines.size());
}

}  // namespace

// Discovery and reboot broadcasts, sent only inside network namespaces that each test makes
// for itself: the client side and a python3 responder side joined by a veth pair with
// addresses of their own. Nothing reaches the machine's interfaces. Without the right to
// make namespaces (not root) the tests are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process_io.hpp"
#include "network_namespaces.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/discovery.hpp"
#include "test_helpers.hpp"

namespace {

using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;

// The responder, discover() and reboot() all use this one port. FailuresNameTheStep spells it out
// as 23272 in an expected message, so a change of discovery_port must be carried over there.
constexpr sockets::server::port_type port = discovery_port;

// Runs `work` on a thread of its own that has entered the namespace `name`; a failure
// inside is thrown again here.
void run_in(const std::string& name, const std::function<void()>& work) {
  // An exception that leaves a thread's function ends the program, so the worker stores it here.
  // The join comes before the read, which keeps the variable free of a race and also lets `work`
  // capture the caller's locals by reference.
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      if (!test_support::namespace_pair::enter(name))
        throw std::runtime_error("cannot enter the namespace " + name);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// The python3 responder in the cubes namespace; ended with the object.
class responder_process {
public:
  responder_process(const test_support::namespace_pair& net, const test_support::temp_dir& dir,
                    const std::string& answers_json) {
    // Numbers the record and answers files, so that two responders sharing one folder don't
    // overwrite each other's.
    static int counter = 0;
    const std::string n = std::to_string(++counter);
    record_ = dir.path() / ("datagrams" + n + ".txt");
    const auto answers = dir.path() / ("answers" + n + ".json");
    test_support::write_file(answers, answers_json);
    // The record exists, empty, before the responder starts, so datagrams() has a file to read
    // even when nothing has arrived.
    test_support::write_file(record_, "");
    int from_child[2];
    if (pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how READY gets back
    // to this process.
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::vector<std::string> args = {
        "ip",         "netns",
        "exec",       net.cubes,
        "python3",    std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_discovery_responder.py",
        "--port",     std::to_string(port),
        "--record",   record_.string(),
        "--answers",  answers.string(),
        "--lifetime", "30"};
    // `ip netns exec` replaces itself with the command it runs, so pid_ is the python process
    // itself and the signals in stop() reach it.
    const int rc = test_support::spawn(args, actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end; while it held one, the pipe could never
    // report end of file if the responder died early.
    close(from_child[1]);
    if (rc != 0) {
      close(from_child[0]);
      throw std::runtime_error("cannot start the responder");
    }
    // Wait (bounded) for READY.
    // The pipe stays open while the responder runs, so that it never writes into a closed one.
    output_ = from_child[0];
    const std::string line = test_support::read_line(output_, 10s);
    if (line != "READY") {
      // The destructor doesn't run for an object whose constructor throws, so the child and the
      // pipe are released by hand.
      stop();
      throw std::runtime_error("the responder did not start: " + line);
    }
  }
  ~responder_process() { stop(); }
  responder_process(const responder_process&) = delete;
  responder_process& operator=(const responder_process&) = delete;

  // The datagrams received so far, as hexadecimal octets, one a line.
  [[nodiscard]] std::vector<std::string> datagrams() const {
    return test_support::lines_of(test_support::read_file(record_));
  }

private:
  // Needs a pid_ from a successful spawn: kill() with 0 would signal the whole process group of
  // the test. The constructor's earlier throws therefore don't come through here. The child gets
  // about 2 s (100 polls of 20 ms) to end on SIGTERM, then SIGKILL and a blocking wait, so it is
  // reaped on either path.
  void stop() {
    kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  pid_t pid_ = 0;
  int output_ = -1;
  std::filesystem::path record_;
};

std::string hex(const std::string& octets) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The unsigned type matters: a plain char of 0x80 or more could be negative and index before the
  // table. 'e' (0x65) gives "65".
  for (unsigned char c : octets) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// One entry of the responder's JSON list. The octets travel as hexadecimal, so NULs and control
// characters need no JSON escaping; `from` is pasted in as it is.
std::string answer(const std::string& from, const std::string& octets) {
  return R"({"from": ")" + from + R"(", "hex": ")" + hex(octets) + R"("})";
}

// Takes the full array length rather than stopping at a NUL, so a name such as "eQ3\0\0xAp"
// compares with all 8 characters.
std::string text_of(const std::array<char, 8>& name) {
  return {name.data(), name.size()};
}
std::string text_of(const std::array<char, 10>& serial) {
  return {serial.data(), serial.size()};
}

sockets::server::ip_address ip(const char* text) {
  return sockets::server::to_addr(text);
}

class Discovery : public ::testing::Test {
protected:
  // A skip here keeps the test body from running. net_ is a member and so is constructed before
  // this check, also when the user isn't root.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!net_.ready()) GTEST_SKIP() << "cannot create a network namespace with a veth pair";
  }
  // "client" (10.77.0.1) and "cubes" (10.77.0.2 and 10.77.0.3).
  test_support::namespace_pair net_{"vmr_d", "10.77.0.1/24", {"10.77.0.2/24", "10.77.0.3/24"}};
  test_support::temp_dir dir_;
};

TEST_F(Discovery, ListsEachCubeOnceAndOnlyAnswersOfACubesShape) {
  // An accepted answer has 26 octets: 8 of name, 10 of serial number and this tail of 8. The list
  // below breaks one thing at a time: control characters in the serial number, 25 octets, 27
  // octets and, last, a foreign name. The two remaining entries are the expected cubes, one with
  // NULs in its name, hence the explicit length 18.
  const std::string tail(8, '\x01');
  const std::string answers =
      "[" +
      answer("10.77.0.3", "eQ3MaxAp" + std::string("KEQ\x01\x02\x03\x04\x05\x06\x07") + tail) +
      "," + answer("10.77.0.3", std::string("eQ3MaxApKEQ0000003") + std::string(7, '\0')) + "," +
      answer("10.77.0.3", std::string("eQ3MaxApKEQ0000003") + std::string(9, '\0')) + "," +
      answer("10.77.0.2", "eQ3MaxApKEQ0000001" + tail) + "," +
      answer("10.77.0.3", std::string("eQ3\0\0xApKEQ0000002", 18) + tail) + "," +
      answer("10.77.0.2", "OtherNamKEQ9999999" + tail) + "]";
  responder_process responder(net_, dir_, answers);
  for (const char* host : {"", "10.77.0.1"}) {
    cube_descriptor_array cubes;
    run_in(net_.client, [&] { cubes = discover(600ms, 2, host, port); });
    ASSERT_EQ(cubes.size(), 2u) << host;
    EXPECT_EQ(cubes[0].address, ip("10.77.0.2"));
    EXPECT_EQ(text_of(cubes[0].name), "eQ3MaxAp");
    EXPECT_EQ(text_of(cubes[0].serial_no), "KEQ0000001");
    EXPECT_EQ(cubes[1].address, ip("10.77.0.3"));
    EXPECT_EQ(text_of(cubes[1].name), std::string("eQ3\0\0xAp", 8));
    EXPECT_EQ(text_of(cubes[1].serial_no), "KEQ0000002");
  }
  // One identify datagram per attempt, as the cubes expect it.
  const std::string identify = hex(std::string("eQ3Max*\0**********I", 19));
  EXPECT_EQ(responder.datagrams(), std::vector<std::string>(4, identify));
}

TEST_F(Discovery, NoAnswerGivesAnEmptyListAfterTheTimeout) {
  responder_process responder(net_, dir_, "[]");
  cube_descriptor_array cubes;
  const auto start = std::chrono::steady_clock::now();
  run_in(net_.client, [&] { cubes = discover(300ms, 1, "", port); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(cubes.empty());
  // The lower bound shows that discover() listens for the whole timeout; the upper one is wide, to
  // allow for a slow machine.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 5s);
}

TEST_F(Discovery, FailuresNameTheStep) {
  const auto message = [&](const std::string& host, const std::string& where) {
    // Stays as it is when nothing is thrown, so the expectation fails with a readable text.
    // Exceptions other than system_error pass on through run_in.
    std::string text = "<no failure>";
    run_in(where, [&] {
      try {
        (void)discover(100ms, 1, host, port);
      } catch (const std::system_error& e) {
        text = e.what();
      }
    });
    return text;
  };
  // The address lies in the veth subnet but belongs to neither end, so binding to it fails.
  const std::string not_local = message("10.77.0.99", net_.client);
  EXPECT_TRUE(not_local.ends_with(", when binding the socket to 10.77.0.99:23272")) << not_local;
  // The cubes' namespace has no route to a name server, so the lookup fails at once.
  const std::string unknown = message("no-such-cube.invalid", net_.cubes);
  EXPECT_TRUE(unknown.ends_with(", when getting address from host name no-such-cube.invalid"))
      << unknown;
  EXPECT_THROW((void)discover(100ms, 0, "", port), errors::constraint_error);
}

TEST_F(Discovery, RebootIsBroadcastOnce) {
  responder_process responder(net_, dir_, "[]");
  run_in(net_.client, [&] {
    // Nine characters instead of ten. The single datagram expected at the end also proves that
    // this refused call sent nothing.
    EXPECT_THROW(reboot("KEQ052386", port), errors::constraint_error);
    reboot("KEQ0523864", port);
  });
  const std::string expected = hex(std::string("eQ3Max*\0KEQ0523864R", 19));
  std::vector<std::string> got;
  // Polls for up to 2 s until the first datagram is recorded; the further 100 ms after the loop
  // give a second one time to show up.
  for (int i = 0; i < 100 && got.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    got = responder.datagrams();
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(responder.datagrams(), std::vector<std::string>{expected});
}

}  // namespace

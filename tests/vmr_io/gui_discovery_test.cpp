// LAN discovery through the worker, inside network namespaces that each test makes: the
// worker is started from a thread in a "client" namespace (so the worker and its socket
// server run there, while the GTK thread stays with the display), whose adapter is
// 10.77.0.1/25; a "cubes" namespace holds the discovery responder and a simulated
// cube at 10.77.0.2. Nothing reaches the machine's interfaces. Skipped when not root.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "child_process_io.hpp"
#include "io_fixture.hpp"

namespace {

using namespace io_test;

bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class namespaces {
public:
  namespaces() {
    const std::string tag = std::to_string(getpid());
    client = "vmr_ic" + tag;
    cubes = "vmr_iq" + tag;
    if (!shell("ip netns add " + client)) return;
    made_client_ = true;
    if (!shell("ip netns add " + cubes)) return;
    made_cubes_ = true;
    ready_ = shell("ip -n " + client + " link add vc type veth peer name vq netns " + cubes) &&
             shell("ip -n " + client + " addr add 10.77.0.1/25 dev vc") &&
             shell("ip -n " + client + " link set vc up") &&
             shell("ip -n " + client + " link set lo up") &&
             shell("ip -n " + client + " route add default dev vc") &&
             shell("ip -n " + cubes + " addr add 10.77.0.2/24 dev vq") &&
             shell("ip -n " + cubes + " addr add 10.77.0.200/24 dev vq") &&
             shell("ip -n " + cubes + " link set vq up") &&
             shell("ip -n " + cubes + " link set lo up");
  }
  ~namespaces() {
    if (made_cubes_) shell("ip netns del " + cubes);
    if (made_client_) shell("ip netns del " + client);
  }
  [[nodiscard]] bool ready() const { return ready_; }
  // Moves the calling thread into the client namespace; threads it starts afterwards are
  // there too.
  [[nodiscard]] bool enter_client() const {
    const int fd = ::open(("/run/netns/" + client).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
  }
  std::string client;
  std::string cubes;

private:
  bool made_client_ = false;
  bool made_cubes_ = false;
  bool ready_ = false;
};

// A python3 helper run in the cubes namespace; ended with the object.
class helper_process {
public:
  helper_process(const std::string& ns, std::vector<std::string> arguments,
                 const std::string& ready_prefix) {
    std::vector<std::string> args = {"ip", "netns", "exec", ns, "python3"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    int from_child[2];
    int to_child[2];
    if (pipe(from_child) != 0 || pipe(to_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    const int rc = test_support::spawn(args, actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    close(from_child[1]);
    close(to_child[0]);
    output_ = from_child[0];
    input_ = to_child[1];
    if (rc != 0) throw std::runtime_error("cannot start " + arguments.front());
    const std::string line = test_support::read_line(output_, 10s);
    if (!line.starts_with(ready_prefix)) throw std::runtime_error("helper said: " + line);
  }
  ~helper_process() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        close(output_);
        close(input_);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(output_);
    close(input_);
  }

private:
  pid_t pid_ = 0;
  int output_ = -1;
  int input_ = -1;
};

std::string hex(const std::string& octets) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : octets) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// An answer to the identify datagram: "eQ3MaxAp", the serial number, and the rest of the
// 26 octets.
std::string answer(const std::string& from, const std::string& serial) {
  std::string octets = "eQ3MaxAp" + serial + std::string("\x00\x01\x0a\x0b\x0c\x01\x13\x00", 8);
  return R"({"from": ")" + from + R"(", "hex": ")" + hex(octets) + R"("})";
}

class Discovery : public worker_fixture {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!net_.ready()) GTEST_SKIP() << "cannot create network namespaces with a veth pair";
    bool entered = false;
    set_up([&] {
      std::thread starter([&] {
        entered = net_.enter_client();
        if (entered) vmr_io::start();
      });
      starter.join();
    });
    started_ = true;
    if (!entered) GTEST_SKIP() << "cannot enter the client namespace";
  }
  void TearDown() override {
    if (started_) worker_fixture::TearDown();
  }
  std::unique_ptr<helper_process> responder(const std::string& answers) {
    const auto file = trace_.dir().path() / ("answers" + std::to_string(++count_) + ".json");
    test_support::write_file(file, answers);
    return std::make_unique<helper_process>(
        net_.cubes,
        std::vector<std::string>{std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_discovery_responder.py",
                                 "--port", "23272", "--record",
                                 (trace_.dir().path() / "datagrams.txt").string(), "--answers",
                                 file.string(), "--lifetime", "30"},
        "READY");
  }
  std::unique_ptr<helper_process> cube_at(const std::string& address) {
    const auto file = trace_.dir().path() / "scenario.json";
    test_support::write_file(file, two_rooms);
    return std::make_unique<helper_process>(
        net_.cubes,
        std::vector<std::string>{std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_simulator.py",
                                 "--scenario", file.string(), "--host", address, "--port",
                                 "62910", "--lifetime", "30"},
        "PORT");
  }

  namespaces net_;
  bool started_ = false;
  int count_ = 0;
};

TEST_F(Discovery, FoundCubesOnTheSegmentAreConnectedOthersIgnored) {
  auto cube = cube_at("10.77.0.2");
  // 10.77.0.200 lies outside the adapter's /25 segment: its answer is not taken.
  auto cubes = responder("[" + answer("10.77.0.2", "KEQ0523864") + ", " +
                         answer("10.77.0.200", "KEQ9999999") + "]");
  vmr_io::scan("10.77.0.1");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  EXPECT_EQ(vmr_io::to_string(std::string_view(client->id.serial_no.data(), 10)), "KEQ0523864");
  EXPECT_FALSE(vmr_io::get_cube(sockets::server::to_addr("10.77.0.200")).is_valid());
  ASSERT_TRUE(pump_until([&] { return trace_.has("Searching LAN segment for MAX! cubes... [10.77.0.1]"); }));
  ASSERT_TRUE(pump_until([&] { return trace_.has("MAX! cube at 10.77.0.2 eQ3MaxAp KEQ0523864"); }));
  // A second scan finds only listed cubes: its search line and nothing else.
  vmr_io::scan("10.77.0.1");
  ASSERT_TRUE(pump_until([&] {
    return trace_.with("Searching LAN segment for MAX! cubes... [10.77.0.1]").size() == 2;
  }));
  gtk_test_support::pump_for(2500ms);
  EXPECT_EQ(trace_.with("MAX! cube at ").size(), 1u);
  EXPECT_FALSE(trace_.has("No new MAX! cube discovered"));
}

TEST_F(Discovery, AnEmptyAdapterTextScansEveryInterfaceAddress) {
  auto cubes = responder("[]");
  vmr_io::scan("");
  ASSERT_TRUE(pump_until([&] { return trace_.has("No new MAX! cube discovered"); }));
  const auto hosts = trace_.with(" has addresses to scan: ");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_TRUE(hosts[0].ends_with(" has addresses to scan: 10.77.0.1")) << hosts[0];
  EXPECT_TRUE(trace_.has("Searching LAN segment for MAX! cubes... [10.77.0.1]"));
}

}  // namespace

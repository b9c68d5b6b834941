// The "reboot" control topic inside network namespaces that the test makes: the worker, the
// broker's command thread and its listener run in a "client" namespace (10.77.0.1/25); a
// "cubes" namespace holds the simulated cube (10.77.0.2) and a recorder of the datagrams on
// the discovery port. The reboot datagram goes out for the gateway the program knows, and
// for no other serial number. Nothing reaches the machine's interfaces. Skipped when not root.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "broker_fixture.hpp"
#include "child_process_io.hpp"

namespace {

using namespace broker_test;

bool quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class namespaces {
public:
  namespaces() {
    const std::string tag = std::to_string(getpid());
    client = "vmr_mc" + tag;
    cubes = "vmr_mq" + tag;
    if (!quiet("ip netns add " + client)) return;
    made_client_ = true;
    if (!quiet("ip netns add " + cubes)) return;
    made_cubes_ = true;
    ready_ = quiet("ip -n " + client + " link add vc type veth peer name vq netns " + cubes) &&
             quiet("ip -n " + client + " addr add 10.77.0.1/25 dev vc") &&
             quiet("ip -n " + client + " link set vc up") &&
             quiet("ip -n " + client + " link set lo up") &&
             quiet("ip -n " + client + " route add default dev vc") &&
             quiet("ip -n " + cubes + " addr add 10.77.0.2/24 dev vq") &&
             quiet("ip -n " + cubes + " link set vq up") &&
             quiet("ip -n " + cubes + " link set lo up");
  }
  ~namespaces() {
    if (made_cubes_) quiet("ip netns del " + cubes);
    if (made_client_) quiet("ip netns del " + client);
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

// A python3 helper in the cubes namespace, ended with the object. Its standard input stays
// open: the simulator ends when it closes.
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

class Reboot : public broker_fixture {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!net_.ready()) GTEST_SKIP() << "cannot create network namespaces with a veth pair";
    bool entered = false;
    set_up([&] {
      std::thread starter([&] {
        entered = net_.enter_client();
        if (!entered) return;
        vmr_mqtt_server::state::create();
        vmr_io::start();
        broker_ = vmr_mqtt_server::state::state;
        factory_ = std::make_unique<vmr_io::vmr_mqtt_factory>(*broker_, 65536, 65536, 64);
        listener_ = std::make_unique<loopback_listener>(*factory_);
      });
      starter.join();
    });
    started_ = true;
    if (!entered) GTEST_SKIP() << "cannot enter the client namespace";
    ASSERT_TRUE(pump_until([&] { return listener_->port.load() != 0; }));
  }
  void TearDown() override {
    if (started_) broker_fixture::TearDown();
  }
  // mosquitto_pub in the client namespace, where the listener is.
  void publish_there(const std::string& topic, const std::string& payload) {
    shell("ip netns exec " + net_.client + " mosquitto_pub -h 127.0.0.1 -p " + port() +
          " -q 1 -t '" + topic + "' -m '" + payload + "'");
  }

  namespaces net_;
  bool started_ = false;
};

TEST_F(Reboot, OnlyTheKnownGatewayIsRebooted) {
  const auto scenario = trace_.dir().path() / "scenario.json";
  test_support::write_file(scenario, two_rooms);
  helper_process cube(net_.cubes,
                      {std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_simulator.py", "--scenario",
                       scenario.string(), "--host", "10.77.0.2", "--port", "62910",
                       "--lifetime", "30"},
                      "PORT");
  const auto datagrams = trace_.dir().path() / "datagrams.txt";
  helper_process recorder(net_.cubes,
                          {std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_discovery_responder.py",
                           "--port", "23272", "--record", datagrams.string(), "--lifetime", "30"},
                          "READY");
  vmr_io::add_manually("10.77.0.2");
  const vmr_io::cube_client_handle client = wait_for_cube(rf_address(0x0A0B0C));
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(pump_until([&] {
    try {
      return client->get_serial_no() == "KEQ0523864";
    } catch (...) {
      return false;
    }
  }));
  publish_there("reboot", "KEQ9999999");
  publish_there("reboot", "KEQ0523864");
  ASSERT_TRUE(pump_until([&] { return !test_support::read_file(datagrams).empty(); }));
  // "eQ3Max*", NUL, the serial number, "R".
  EXPECT_EQ(test_support::read_file(datagrams),
            "6551334d61782a004b45513035323338363452\n");
  EXPECT_TRUE(pump_until([&] { return trace_.has("Rebooting the cube KEQ0523864..."); }));
  EXPECT_TRUE(trace_.has(
      "Rebooting MAX! cube fault: No known MAX! cube has the serial number KEQ9999999"));
  EXPECT_EQ(broker_->get_message_position("reboot"), 0);
}

}  // namespace

// LAN discovery through the worker, inside network namespaces that each test makes: the
// worker is started from a thread in a "client" namespace (so the worker and its socket
// server run there, while the GTK thread stays with the display), whose adapter is
// 10.77.0.1/25; a "cubes" namespace holds the discovery responder and a simulated
// cube at 10.77.0.2. Nothing reaches the machine's interfaces. Skipped when not root.
#include "io_fixture.hpp"
#include "network_namespaces.hpp"

namespace {

using namespace io_test;
using helper_process = test_support::namespace_python;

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
    set_up([&] { entered = net_.start_in_client(vmr_io::start); });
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

  test_support::namespace_pair net_{"vmr_i", "10.77.0.1/25", {"10.77.0.2/24", "10.77.0.200/24"}};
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

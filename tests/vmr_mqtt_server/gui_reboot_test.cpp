// The "reboot" control topic inside network namespaces that the test makes: the worker, the
// broker's command thread and its listener run in a "client" namespace (10.77.0.1/25); a
// "cubes" namespace holds the simulated cube (10.77.0.2) and a recorder of the datagrams on
// the discovery port. The reboot datagram goes out for the gateway the program knows, and
// for no other serial number. Nothing reaches the machine's interfaces. Skipped when not root.
#include "broker_fixture.hpp"
#include "namespace_gateway.hpp"

namespace {

using namespace broker_test;

class Reboot : public broker_fixture {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!net_.ready()) GTEST_SKIP() << "cannot create network namespaces with a veth pair";
    bool entered = false;
    set_up([&] {
      entered = net_.start_in_client([&] {
        vmr_mqtt_server::state::create();
        vmr_io::start();
        broker_ = vmr_mqtt_server::state::state;
        factory_ = std::make_unique<vmr_io::vmr_mqtt_factory>(*broker_, 65536, 65536, 64);
        listener_ = std::make_unique<loopback_listener>(*factory_);
      });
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

  test_support::namespace_pair net_{"vmr_m", "10.77.0.1/25", {"10.77.0.2/24"}};
  bool started_ = false;
};

TEST_F(Reboot, OnlyTheKnownGatewayIsRebooted) {
  const namespace_gateway gateway(net_, trace_.dir());
  ASSERT_TRUE(namespace_gateway::knows_serial(wait_for_cube(rf_address(0x0A0B0C))));
  publish_there("reboot", "KEQ9999999");
  publish_there("reboot", "KEQ0523864");
  ASSERT_TRUE(pump_until([&] { return !gateway.datagrams().empty(); }));
  // "eQ3Max*", NUL, the serial number, "R".
  EXPECT_EQ(gateway.datagrams(),
            "6551334d61782a004b45513035323338363452\n");
  EXPECT_TRUE(pump_until([&] { return trace_.has("Rebooting the cube KEQ0523864..."); }));
  EXPECT_TRUE(trace_.has(
      "Rebooting MAX! cube fault: No known MAX! cube has the serial number KEQ9999999"));
  EXPECT_EQ(broker_->get_message_position("reboot"), 0);
}

}  // namespace

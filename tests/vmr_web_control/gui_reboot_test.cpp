// The reboot action inside network namespaces that the test makes: the worker and the HTTP
// listener run in a "client" namespace (10.77.0.1/25); a "cubes" namespace holds the simulated
// cube (10.77.0.2) and a recorder of the datagrams on the discovery port. The reboot datagram
// goes out for the gateway the program knows, and for no other serial number; a cross-site
// request sends none. Nothing reaches the machine's interfaces. Skipped when not root.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

#include "io_fixture.hpp"
#include "namespace_gateway.hpp"
#include "test_helpers.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

using namespace io_test;
namespace page_ns = vmr_settings_page;

class WebReboot : public worker_fixture {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!net_.ready()) GTEST_SKIP() << "cannot create network namespaces with a veth pair";
    bool entered = false;
    set_up([&] {
      entered = net_.start_in_client([&] {
        vmr_io::start();
        // Loopback of the client namespace; the port is free there, the namespace being new.
        page_ns::http_parameters.set("", port_);
        page_ns::http_factory.set_options({false, "", "", "", "", ""});
        http_ = std::make_unique<page_ns::bound_listener>(page_ns::http_factory, page_ns::http_parameters, "HTTP");
      });
    });
    started_ = true;
    if (!entered) GTEST_SKIP() << "cannot enter the client namespace";
  }
  void TearDown() override {
    http_.reset();
    if (started_) worker_fixture::TearDown();
  }
  // curl in the client namespace while the main loop runs.
  std::string curl_there(const std::string& arguments, const std::string& target) {
    auto reply = std::async(std::launch::async, [&] {
      return test_support::run("ip netns exec " + net_.client + " curl -s --max-time 10 " + arguments +
                               " 'http://127.0.0.1:" + std::to_string(port_) + "/" + target + "' 2>&1");
    });
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(15));
    return reply.get();
  }

  test_support::namespace_pair net_{"vmr_w", "10.77.0.1/25", {"10.77.0.2/24"}};
  std::uint16_t port_ = 18080;
  std::unique_ptr<page_ns::bound_listener> http_;
  bool started_ = false;
};

TEST_F(WebReboot, OnlyTheKnownGatewayIsRebooted) {
  const namespace_gateway gateway(net_, trace_.dir());
  ASSERT_TRUE(namespace_gateway::knows_serial(wait_for_cube(rf_address(0x0A0B0C))));
  EXPECT_EQ(curl_there("", "reboot?serial=KEQ9999999"), "No cube with serial KEQ9999999 known");
  EXPECT_EQ(curl_there("-H 'Origin: http://evil.example'", "reboot?serial=KEQ0523864"), "Cross-site request refused");
  EXPECT_EQ(curl_there("-H 'Sec-Fetch-Site: cross-site'", "reboot?serial=KEQ0523864"), "Cross-site request refused");
  const std::string accepted = curl_there("", "reboot?serial=KEQ0523864");
  ASSERT_TRUE(pump_until([&] { return !gateway.datagrams().empty(); })) << accepted;
  // "eQ3Max*", NUL, the serial number, "R": one datagram, for the known gateway only.
  EXPECT_EQ(gateway.datagrams(), "6551334d61782a004b45513035323338363452\n");
}

}  // namespace

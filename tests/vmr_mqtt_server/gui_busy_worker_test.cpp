// What a gateway says reaches the MQTT clients while the worker is busy: its connection's
// thread publishes the devices' state without waiting on the worker, so that it is free for
// the gateways' input and for the lines the worker hands over.
#include <atomic>
#include <thread>

#include "control_fixture.hpp"

namespace {

using namespace broker_test;
using namespace control_test;
using clock_type = std::chrono::steady_clock;

class BusyWorker : public Control {};

// The worker is kept in a call of its own (as a burst of handed-over commands keeps it busy)
// while the gateway reports a new reading: the reading's state is published within a few
// seconds all the same, before the worker is free again.
TEST_F(BusyWorker, AGatewaysReadingIsPublishedWhileTheWorkerIsBusy) {
  vmr_io::set_poll_time(std::chrono::hours(24));
  ASSERT_TRUE(connect_house("127.0.201.1", 4, 20.0).is_valid());
  const std::string topic = "0A0B0C/status/0A0001/json";
  const auto reading = [&] {
    return broker_->get_message_position(topic) != 0 &&
           broker_->get_message(topic).get_message_text().find("\"temperature\":23.5") != std::string::npos;
  };
  ASSERT_TRUE(pump_until([&] { return broker_->get_message_position(topic) != 0; }));
  ASSERT_FALSE(reading());

  std::atomic<bool> busy{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    vmr_io::worker::call_entry(vmr_io::worker::wake_up_entry, [&](vmr_io::worker::task&) {
      busy.store(true);
      const auto limit = clock_type::now() + std::chrono::seconds(20);
      while (!release.load() && clock_type::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      busy.store(false);
    });
  });
  const bool held = pump_until([&] { return busy.load(); });
  cube_->command("measure 0A0001 23.5");  // the gateway sends its device list with it
  const bool published = pump_until(reading, std::chrono::seconds(10));
  const bool still_busy = busy.load();
  release.store(true);
  holder.join();
  ASSERT_TRUE(held) << "the worker never took the call that keeps it busy";
  EXPECT_TRUE(still_busy) << "the worker was free again before the end";
  EXPECT_TRUE(published) << "the reading was not published while the worker was busy";
}

}  // namespace

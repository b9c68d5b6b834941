// The store chain: the order of its requests, its one message per outcome and the store
// button's sensitivity, with the request queue and message boxes recorded.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vmr_schedule/storing.hpp"

namespace {

using vmr_io::store_mode;
namespace elv = vmr_io::elv;

// Stands in for the request queue and the message boxes. Calls are written to one log, so a test
// can check their order across requests, status updates and messages. Nothing is answered from
// here: the test plays the device by calling the chain itself.
struct recording_port : vmr_schedule::store_port {
  std::vector<std::string> log;
  bool sensitive = true;
  void store_configuration(vmr_io::rf_address box, vmr_io::rf_address device,
                           const elv::device_parameters&, store_mode step,
                           vmr_io::settings_handler_ptr) override {
    log.push_back(elv::image(box) + " " + elv::image(device) + " " + vmr_io::image(step));
  }
  void update_status(vmr_io::rf_address box, bool error, vmr_io::ratio, int slots) override {
    log.push_back("status " + elv::image(box) + (error ? " error " : " ok ") +
                  std::to_string(slots));
  }
  void say(const std::string& text, const std::string& title, const std::string&) override {
    log.push_back(title + ": " + text);
  }
  // Kept out of the log; only the latest value is remembered.
  void set_store_sensitive(bool value) override { sensitive = value; }
};

// The chain asks for its flags through the lambdas, so a test can change them while it runs. The
// last lambda is called on success and clears them. port and the flags are declared before chain
// because members are built in that order and destroyed in reverse, which keeps them alive as long
// as the chain.
struct storing : ::testing::Test {
  recording_port port;
  bool schedule = true, parameters = true, valve = false;
  int stored = 0;
  vmr_schedule::store_chain chain{port,
                                  {[this] { return schedule; }, [this] { return parameters; },
                                   [this] { return valve; },
                                   [this] {
                                     ++stored;
                                     schedule = parameters = valve = false;
                                   }},
                                  nullptr};
  const elv::device_parameters record{elv::device_type::radiator_thermostat, 0};
  const vmr_io::rf_address box{0x0A0B0C};
  const vmr_io::rf_address a{0x000A01}, b{0x000B02};
};

// Two thermostats with two flagged parts each make four requests; the valve flag is off and its
// part is skipped. The requests go by ascending address, 000A01 first, although the list names b
// first.
TEST_F(storing, StoresEachFlaggedPartOfEachThermostatInTurn) {
  ASSERT_TRUE(chain.start(box, {b, a}, record));
  EXPECT_FALSE(port.sensitive);
  EXPECT_FALSE(chain.start(box, {a}, record));  // one chain at a time
  // A response only updates the status; it is finished that sends the next request. The fourth one
  // outside the loop finds nothing left and ends the chain with the message.
  for (int step = 0; step < 3; ++step) {
    chain.s_response(box, false, vmr_io::ratio(0.1), 40, 1);
    chain.finished();
  }
  chain.finished();
  EXPECT_EQ(port.log, (std::vector<std::string>{
                          "0A0B0C 000A01 storing thermostat schedule",
                          "status 0A0B0C ok 40",
                          "0A0B0C 000A01 storing thermostat parameters",
                          "status 0A0B0C ok 40",
                          "0A0B0C 000B02 storing thermostat schedule",
                          "status 0A0B0C ok 40",
                          "0A0B0C 000B02 storing thermostat parameters",
                          "Success: Configuration has been successfully set",
                      }));
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(port.sensitive);
  EXPECT_EQ(chain.status(), store_mode::store_stop);
}

// Clearing schedule during the first request spares b that part, while raising valve adds it to a,
// which is still in progress. The flags seen by start therefore do not fix the list of requests.
TEST_F(storing, FlagsAreReadAgainAtEveryStep) {
  parameters = false;
  ASSERT_TRUE(chain.start(box, {a, b}, record));
  schedule = false;  // e.g. saved to a file meanwhile
  valve = true;
  chain.finished();
  chain.finished();
  EXPECT_EQ(port.log, (std::vector<std::string>{
                          "0A0B0C 000A01 storing thermostat schedule",
                          "0A0B0C 000A01 storing thermostat valve parameters",
                          "0A0B0C 000B02 storing thermostat valve parameters",
                      }));
}

// The first finished moves the chain from the schedule of a to its parameters, the part named in
// the message.
TEST_F(storing, AnErrorMidChainGivesOneMessageAndNothingMore) {
  ASSERT_TRUE(chain.start(box, {a, b}, record));
  chain.finished();
  port.log.clear();
  chain.s_response(box, true, vmr_io::ratio(0.5), 3, 1);
  // A second error still updates the status but may not open another message box, and the finished
  // after it must not go on to b.
  chain.s_response(box, true, vmr_io::ratio(0.5), 3, 0);
  chain.finished();
  EXPECT_EQ(port.log, (std::vector<std::string>{
                          "status 0A0B0C error 3",
                          "Store error: Failure storing thermostat parameters into 000A01",
                          "status 0A0B0C error 3",
                      }));
  EXPECT_EQ(stored, 0);
  EXPECT_TRUE(port.sensitive);
  // Flags are cleared only on success, so after a failure the parts still count as changed and can
  // be stored again.
  EXPECT_TRUE(schedule && parameters);
}

// A cancel without a cause is worded as a time-out and must release the button and the chain, or
// no further store could start.
TEST_F(storing, SilenceEndsTheChainWithATimeOut) {
  schedule = false;
  ASSERT_TRUE(chain.start(box, {a}, record));
  chain.canceled();
  EXPECT_EQ(port.log.back(), "Store error: Timed out storing thermostat parameters");
  EXPECT_TRUE(port.sensitive);
  EXPECT_FALSE(chain.is_running());
  EXPECT_TRUE(chain.start(box, {a}, record));  // the user may try again
}

// The cause selects the first word of the message, and a reason, if there is one, is added as a
// sentence of its own. The log grows over the cases, so only its last entry is compared.
TEST_F(storing, EachCancelIsWordedByItsCause) {
  const struct {
    vmr_io::cancel_cause cause;
    const char* reason;
    const char* text;
  } cases[] = {
      {vmr_io::cancel_cause::timed_out, "", "Store error: Timed out storing thermostat parameters"},
      {vmr_io::cancel_cause::disconnected, "", "Store error: Disconnected storing thermostat parameters"},
      {vmr_io::cancel_cause::refused, "No room",
       "Store error: Refused storing thermostat parameters. No room"},
      {vmr_io::cancel_cause::withdrawn, "", "Store error: Canceled storing thermostat parameters"},
  };
  schedule = false;
  for (const auto& item : cases) {
    // A part must be flagged, or start would report success at once and leave no request to
    // cancel.
    parameters = true;
    ASSERT_TRUE(chain.start(box, {a}, record));
    chain.canceled_by(item.cause, item.reason);
    EXPECT_EQ(port.log.back(), item.text);
    EXPECT_TRUE(port.sensitive);
    EXPECT_FALSE(chain.is_running());
  }
}

// With no part flagged, start still returns true and reports success itself, without waiting for a
// call of finished.
TEST_F(storing, NothingChangedStoresNothing) {
  schedule = parameters = false;
  ASSERT_TRUE(chain.start(box, {a}, record));
  EXPECT_EQ(port.log, std::vector<std::string>{"Success: Configuration has been successfully set"});
}

}  // namespace

// The restore run's rules: row order, the ticked parts in fixed order, rejection, time-out,
// retry, device loss, and one request at a time.
#include <gtest/gtest.h>

#include <map>

#include "vmr_restore.hpp"

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using vmr_io::store_mode;

// One row of the fake page. The state is an icon name and drives the run: "system-run" waits to be
// restored, "gtk-apply" is done, "dialog-error" failed, and an empty state takes no part. The
// source is the address of the saved record in hex, or "-" for none. The saved name starts
// non-empty so that a test can see the engine clear it.
struct row_data {
  std::uint32_t address;
  std::string state;
  std::string source;
  std::string saved = "saved";
};

// Stands in for the dialog: the engine's setters write to plain members that the tests read, and
// the tests change the same members to act as the user. Rows are accessed with at(), so an index
// past the end throws instead of reading stray memory.
class page : public vmr_restore::restore_view {
public:
  std::vector<row_data> rows;
  bool schedule = true, parameters = true, valve = true;
  std::string action;
  bool warning = false, error = false, start = true, retry = false, sensitive = true;
  std::vector<std::tuple<bool, unsigned, int>> logged;
  std::map<std::size_t, std::size_t> chosen;
  // Zero means that no particular record was chosen, and the source address then decides. Other
  // values count the saved records from 1.
  std::size_t record_index(std::size_t row) override {
    const auto found = chosen.find(row);
    return found == chosen.end() ? 0 : found->second;
  }

  std::size_t row_count() override { return rows.size(); }
  std::string state(std::size_t row) override { return rows.at(row).state; }
  void set_state(std::size_t row, std::string_view icon) override { rows.at(row).state = icon; }
  std::string source(std::size_t row) override { return rows.at(row).source; }
  void set_source(std::size_t row, std::string_view text) override { rows.at(row).source = text; }
  void set_saved_name(std::size_t row, std::string_view text) override {
    rows.at(row).saved = text;
  }
  vmr_io::rf_address address(std::size_t row) override {
    return vmr_io::rf_address(rows.at(row).address);
  }
  // Looks a device up by address rather than by position. Emptying the rows makes this return
  // nothing, which is how a test lets a device vanish during a run.
  std::optional<std::size_t> find(vmr_io::rf_address device) override {
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (rows[row].address == device.value()) return row;
    }
    return std::nullopt;
  }
  bool schedule_ticked() override { return schedule; }
  bool parameters_ticked() override { return parameters; }
  bool valve_ticked() override { return valve; }
  void set_action(std::string_view text) override { action = text; }
  void show_warning(bool shown) override { warning = shown; }
  void show_error(bool shown) override { error = shown; }
  void show_start(bool shown) override { start = shown; }
  void show_retry(bool shown) override { retry = shown; }
  void set_buttons_sensitive(bool value) override { sensitive = value; }
  // Keeps the duty as its raw count, so tests compare exact integers; the device address is not
  // recorded.
  void log_status(vmr_io::rf_address, bool failed, vmr_io::ratio duty, int slots) override {
    logged.emplace_back(failed, duty.count(), slots);
  }
  GObject* object() override { return nullptr; }
};

// One store request: the device written to, the address of the record whose settings are sent, and
// the part. The two addresses differ when one thermostat's settings go into another. The defaulted
// comparison lets whole request lists be compared.
struct sent {
  std::uint32_t device;
  std::uint32_t record;
  store_mode action;
  friend bool operator==(const sent&, const sent&) = default;
};

elv::device_parameters radiator(std::uint32_t address) {
  elv::device_parameters p(elv::device_type::radiator_thermostat, 2);
  p.name = "Rt";
  p.address = elv::rf_address(address);
  return p;
}

// Runs the engine without a gateway. The store function only notes each request, and nothing
// answers it, so a test plays the gateway by calling finished(), canceled() or on_status() itself.
// The engine is declared last and therefore destroyed first, while the view and the records it was
// built on still exist.
class restore_run : public ::testing::Test {
protected:
  page view;
  std::vector<sent> requests;
  bool connected = true;
  vmr_io::device_parameters_data_sets saved;
  std::unique_ptr<vmr_restore::restore_engine> engine;

  void make(std::initializer_list<std::uint32_t> records) {
    // Records are added to those already saved: a second call without saved.clear() leaves
    // duplicates of the same address.
    for (const auto address : records) vmr_io::add(saved, radiator(address), "Room");
    vmr_restore::restore_io io;
    io.store = [this](vmr_io::rf_address, vmr_io::rf_address device,
                      const elv::device_parameters& parameters, store_mode action,
                      vmr_io::settings_handler_ptr handler) {
      // The engine passes itself as the handler of its requests, so answers come back to the
      // object that keeps the state of the run.
      EXPECT_EQ(handler, engine.get());
      requests.push_back({device.value(), parameters.address.value(), action});
    };
    // Reads the member at each call, so a test can drop the connection after the engine is built.
    io.connected = [this](vmr_io::rf_address) { return connected; };
    engine = std::make_unique<vmr_restore::restore_engine>(view, vmr_io::rf_address(0x0A0B0C),
                                                           saved, std::move(io));
  }
  // Ends every request as it is sent, until the run stops sending.
  void run_to_end() {
    // finished() may send the next request before it returns, which keeps outstanding() true. The
    // bound of 50 ends the loop if an engine never stops sending.
    for (std::size_t done = 0; done < 50 && engine->outstanding(); ++done) engine->finished();
  }
};

TEST_F(restore_run, rows_in_order_with_parts_in_fixed_order) {
  // The first row has no state and is skipped. The second takes the settings of another device and
  // the third its own, so mixing up source and target would show in the requests.
  view.rows = {{0x111111, "", "-"}, {0x222222, "system-run", "333333"},
               {0x444444, "system-run", "444444"}};
  make({0x333333, 0x444444});
  engine->on_restore();
  // One request is out at this point. The text names the source first and the target second, and
  // the buttons stay insensitive while it runs.
  EXPECT_EQ(view.action, "Restoring schedule of 333333 into 222222");
  EXPECT_FALSE(view.start);
  EXPECT_FALSE(view.sensitive);
  run_to_end();
  const std::vector<sent> expected = {
      {0x222222, 0x333333, store_mode::store_schedule},
      {0x222222, 0x333333, store_mode::store_parameters},
      {0x222222, 0x333333, store_mode::store_valve},
      {0x444444, 0x444444, store_mode::store_schedule},
      {0x444444, 0x444444, store_mode::store_parameters},
      {0x444444, 0x444444, store_mode::store_valve}};
  EXPECT_EQ(requests, expected);
  // The end says how many rows given a saved record were restored; the first had none.
  EXPECT_EQ(view.action, "Finished: 2 of 2 thermostats restored");
  EXPECT_TRUE(view.start && view.retry && view.sensitive);
  EXPECT_EQ(view.rows[0].state, "");
  // A restored row gives up its source and saved name, so it no longer offers a record to restore.
  for (std::size_t row = 1; row < 3; ++row) {
    EXPECT_EQ(view.rows[row].state, "gtk-apply");
    EXPECT_EQ(view.rows[row].source, "-");
    EXPECT_EQ(view.rows[row].saved, "");
  }
}

TEST_F(restore_run, ticked_parts_decide_the_requests) {
  struct tick_case {
    bool schedule, parameters, valve;
    std::vector<store_mode> steps;
    std::string first_action;
  };
  // The last case ticks nothing: the run finishes at once without a request, and the row stays
  // pending yet counts in the total, giving 0 of 1.
  const std::vector<tick_case> cases = {
      {false,
       false,
       true,
       {store_mode::store_valve},
       "Restoring valve settings of 333333 into 222222"},
      {false,
       true,
       false,
       {store_mode::store_parameters},
       "Restoring parameters of 333333 into 222222"},
      {true,
       false,
       true,
       {store_mode::store_schedule, store_mode::store_valve},
       "Restoring schedule of 333333 into 222222"},
      {false, false, false, {}, "Finished: 0 of 1 thermostat restored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_action);
    requests.clear();
    // make() appends, so the record of the previous case has to go first. The page is reset by
    // assignment, which keeps it the same object.
    saved.clear();
    view = page();
    view.rows = {{0x222222, "system-run", "333333"}};
    view.schedule = c.schedule;
    view.parameters = c.parameters;
    view.valve = c.valve;
    make({0x333333});
    engine->on_restore();
    EXPECT_EQ(view.action, c.first_action);
    run_to_end();
    std::vector<store_mode> steps;
    for (const auto& r : requests) steps.push_back(r.action);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(view.rows[0].state, c.steps.empty() ? "system-run" : "gtk-apply");
    EXPECT_EQ(view.action, c.steps.empty() ? "Finished: 0 of 1 thermostat restored"
                                           : "Finished: 1 of 1 thermostat restored");
  }
}

// With two records of one address, the address in the source column cannot tell them apart, so the
// choice must. The records are compared by pointer because their contents are alike.
TEST_F(restore_run, chosen_record_wins_over_another_with_the_same_address) {
  view.rows = {{0x222222, "system-run", "333333"}};
  make({0x333333, 0x333333});
  std::vector<const elv::device_parameters*> order;
  // The order is taken from the set itself, since choices count in that order: choice 1 is
  // order[0] and choice 2 is order[1].
  for (const auto& record : saved) order.push_back(&record->parameters);
  for (const std::size_t choice : {1U, 2U}) {
    SCOPED_TRACE(choice);
    requests.clear();
    // The row is made pending again for each choice, as the engine only takes up rows in that
    // state.
    view.rows[0] = {0x222222, "system-run", "333333"};
    view.chosen[0] = choice;
    view.valve = false;
    view.parameters = false;
    const elv::device_parameters* sent_record = nullptr;
    engine = nullptr;
    vmr_restore::restore_io io;
    // This store function keeps the address of the parameters it is handed, so the comparison
    // below also shows that the engine passes on the saved record itself and not a copy.
    io.store = [&](vmr_io::rf_address, vmr_io::rf_address, const elv::device_parameters& p,
                   store_mode, vmr_io::settings_handler_ptr) { sent_record = &p; };
    io.connected = [](vmr_io::rf_address) { return true; };
    engine = std::make_unique<vmr_restore::restore_engine>(view, vmr_io::rf_address(0x0A0B0C),
                                                           saved, std::move(io));
    engine->on_restore();
    ASSERT_NE(sent_record, nullptr);
    // The engine keeps its own handles to the same records.
    EXPECT_EQ(sent_record, order[choice - 1]);
  }
}

// The source names 555555 but only 333333 is saved. The row is passed over without an error, stays
// pending and still counts in the total.
TEST_F(restore_run, no_source_record_leaves_row_pending) {
  view.rows = {{0x222222, "system-run", "555555"}};
  make({0x333333});
  engine->on_restore();
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(view.action, "Finished: 0 of 1 thermostat restored");
  EXPECT_EQ(view.rows[0].state, "system-run");
}

TEST_F(restore_run, rejection_pauses_and_start_skips_failed_row) {
  view.rows = {{0x222222, "system-run", "333333"}, {0x444444, "system-run", "333333"}};
  make({0x333333});
  engine->on_restore();
  // A rejection arrives while the request is still open. The error and Start show at once, but the
  // row is marked and the buttons are released only when finished() ends the request.
  EXPECT_EQ(engine->on_status(true, vmr_io::ratio::from_count(100), 40, 1), 0);
  EXPECT_TRUE(view.error);
  EXPECT_TRUE(view.start);
  EXPECT_FALSE(view.sensitive);  // the request has not ended yet
  engine->on_restore();          // ignored while outstanding
  EXPECT_EQ(requests.size(), 1U);
  engine->finished();
  EXPECT_EQ(view.rows[0].state, "dialog-error");
  // Retry is not offered after a rejection, unlike after a time-out.
  EXPECT_FALSE(view.retry);
  EXPECT_TRUE(view.sensitive);
  EXPECT_EQ(requests.size(), 1U);
  engine->on_restore();
  run_to_end();
  EXPECT_EQ(view.rows[0].state, "dialog-error");
  EXPECT_EQ(view.rows[1].state, "gtk-apply");
  // One rejected request for the first row plus three parts for the second make four.
  EXPECT_EQ(requests.size(), 4U);
  ASSERT_EQ(view.logged.size(), 1U);
  EXPECT_EQ(view.logged[0], std::make_tuple(true, 100U, 40));
}

TEST_F(restore_run, duty_cycle_warning_threshold) {
  view.rows = {{0x222222, "system-run", "333333"}};
  make({0x333333});
  engine->on_restore();
  // The warning starts above a count of 920: 921 raises it and 920 takes it back. It follows the
  // latest status, so a lower duty clears an earlier warning, and it does not count as an error.
  EXPECT_EQ(engine->on_status(false, vmr_io::ratio::from_count(921), 1, 0), 0);
  EXPECT_TRUE(view.warning);
  engine->on_status(false, vmr_io::ratio::from_count(920), 1, 2);
  EXPECT_FALSE(view.warning);
  EXPECT_FALSE(view.error);
}

// Each cause has its own opening words, followed by the step under way. A reason is added after a
// full stop, and an empty one leaves no trailing punctuation.
TEST_F(restore_run, a_cancel_is_worded_by_its_cause) {
  const struct {
    vmr_io::cancel_cause cause;
    const char* reason;
    const char* action;
  } cases[] = {
      {vmr_io::cancel_cause::disconnected, "", "Disconnected while storing thermostat schedule"},
      {vmr_io::cancel_cause::refused, "No day",
       "Refused while storing thermostat schedule. No day"},
      {vmr_io::cancel_cause::timed_out, "", "Timed out while storing thermostat schedule"},
  };
  for (const auto& item : cases) {
    view.rows = {{0x222222, "system-run", "333333"}};
    // A new engine for each cause starts with nothing outstanding. The saved records pile up here,
    // but they are alike and no choice is made, so the outcome is the same.
    make({0x333333});
    engine->on_restore();
    engine->canceled_by(item.cause, item.reason);
    EXPECT_EQ(view.action, item.action);
    EXPECT_EQ(view.rows[0].state, "dialog-error");
  }
}

TEST_F(restore_run, time_out_then_retry_restarts_row) {
  view.rows = {{0x222222, "system-run", "333333"}};
  make({0x333333});
  engine->on_restore();
  engine->finished();  // schedule done, parameters sent
  // A cancel without a cause is worded as a time-out. It ends the request itself, so no finished()
  // follows and the buttons are usable at once.
  engine->canceled();
  EXPECT_EQ(view.action, "Timed out while storing thermostat parameters");
  EXPECT_EQ(view.rows[0].state, "dialog-error");
  EXPECT_TRUE(view.error && view.start && view.retry && view.sensitive);
  engine->on_restore();  // Start skips the failed row
  EXPECT_EQ(view.action, "Finished: 0 of 1 thermostat restored");
  EXPECT_EQ(requests.size(), 2U);
  // Retry takes up the failed row that Start passed over, and begins again with the schedule
  // although that part had already been stored.
  engine->on_retry();
  EXPECT_EQ(requests.back().action, store_mode::store_schedule);
  run_to_end();
  EXPECT_EQ(view.rows[0].state, "gtk-apply");
}

TEST_F(restore_run, lost_row_or_gateway_gives_device_lost) {
  view.rows = {{0x222222, "system-run", "333333"}};
  make({0x333333});
  engine->on_restore();
  // The row disappears while its schedule request is open. When the request ends, the engine
  // cannot find the device again and stops with an error instead of sending the next part.
  view.rows.clear();
  engine->finished();
  // Searching backwards from position 0 tests for a prefix, so the rest of the message is left
  // open.
  EXPECT_EQ(view.action.rfind("Failed to restore some of the configurations ", 0), 0U);
  EXPECT_TRUE(view.error && view.start && view.retry && view.sensitive);

  view.rows = {{0x222222, "system-run", "333333"}};
  // The same engine is started again, now without a gateway. It sends nothing, and the row stays
  // pending rather than failed, so a later Start can still take it up.
  connected = false;
  requests.clear();
  engine->on_restore();
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(view.action.rfind("Failed to restore some of the configurations ", 0), 0U);
  EXPECT_TRUE(view.error && view.start && view.retry && view.sensitive);
  EXPECT_EQ(view.rows[0].state, "system-run");
}

// These phrases complete messages such as "Timed out while ...", hence the lower case and the lack
// of a full stop. The wording for schedule and parameters is covered by the cancel tests above.
TEST(restore_steps, texts) {
  EXPECT_EQ(vmr_restore::step_text(store_mode::store_start), "starting thermostat configuration");
  EXPECT_EQ(vmr_restore::step_text(store_mode::store_valve), "storing thermostat valve parameters");
  EXPECT_EQ(vmr_restore::step_text(store_mode::store_stop), "stopping thermostat configuration");
}

}  // namespace

// The device setting requests: one request class per kind of change sent to a gateway, each
// queued on the device I/O worker by its public procedure.
//
// Every public procedure (any thread but the worker's) creates its request, registers it
// with its handler (or none) and hands it to the worker. The worker calls `start`, then
// `continue_` each time every answer that the request awaits has arrived, until nothing more
// is awaited. A request awaits exactly the answers that the lines it sent bring (the gateway
// client counts them from its answer table), so a wake-up and a mode command await two.
// The handler learns the outcome on the GTK thread (finished or canceled).
#pragma once

#include <algorithm>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vmr_io.hpp"

namespace vmr_io {

// The wake-up interval of every request that wakes devices up.
inline constexpr duration wake_up_interval = std::chrono::seconds(30);
// How long a busy connection is retried, counted from the request's start, and the pause.
inline constexpr duration busy_budget = std::chrono::milliseconds(2000);
inline constexpr duration busy_pause = std::chrono::milliseconds(100);

// Whether the thermostat's stored program for `day` differs from `schedule`'s; false when
// equal and when the stored configuration cannot be read.
[[nodiscard]] bool compare_schedule(const cube_client& client, rf_address device, elv::week_day day,
                                    const elv::week_schedule& schedule);
[[nodiscard]] bool compare_schedule(const cube_client& client, rf_address device, elv::week_day day,
                                    const elv::device_parameters& parameters);
// Whether any stored temperature parameter (valve parameter) differs; false when all are
// equal or on any failure.
[[nodiscard]] bool compare_parameters(const cube_client& client, rf_address device,
                                      const elv::device_parameters& parameters);
[[nodiscard]] bool compare_valve(const cube_client& client, rf_address device,
                                 const elv::device_parameters& parameters);

// Registers the request with `handler` and hands it to the worker; on a failure of either
// the request is freed (when the worker has not taken it) and the failure passes on.
void issue(settings_handler_ptr handler, settings_request* request);

// What became of a line handed to the client through the requests' busy retry: sent, given
// up past the busy budget, or left to wait for room.
enum class requests_handed : std::uint8_t { sent, given_up, waits };

// ---------------------------------------------------------------------------------------
// Modes and wake-ups

namespace set_mode {

// How the temperature argument of a mode request becomes a thermostat's set point.
enum class temperature_mode : std::uint8_t { absolute, increment, decrement, airing, comfort, eco };

// "automatic", "manual", "vacation", "boost".
[[nodiscard]] std::string image(elv::operating_mode mode);

// Vacation ends. The thermostats keep the year of an end in six bits, so a vacation may end
// no later than the last moment of 2063, local time (the rooms view's end-date entry has the
// same bound); a later end would come back as a wrapped year. Every place that makes an end
// (the rooms view, presets, the web control, MQTT, scripts) passes it through one of these
// two before anything is sent.

// The end of a vacation lasting `seconds` from `now`; none when the length is not finite,
// not positive, or reaches past the gateways' range. Checked before any clock arithmetic,
// so any number from outside may be passed.
[[nodiscard]] std::optional<time_point> vacation_end(time_point now, long double seconds);
// Whether `end` may be sent at `now` as a vacation end: after now and within the range.
[[nodiscard]] bool is_vacation_end(time_point now, time_point end);

class set_mode_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  // Sends the whole gateway's lines that waited for room.
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  // Takes in a queued mode request for the same thermostat or one of its room (or for all of
  // the cube's, when both name no thermostat) so that it sets what the two in turn would have
  // set; a whole gateway's setting of its own takes in one for a thermostat too. A mode with a
  // set point of its own (absolute, or the stored temperature its disposition names) replaces
  // it. A step (+/-) or a boost builds on it: the request then carries the queued one's
  // commands and its own, and its start runs them in order on the set point and stored
  // temperatures of the thermostats they name as it finds them there, each line setting the
  // room (a step stops at the ends of the range of temperatures, -4.0 and 135.0), and sends
  // one command (and a boost, when one follows). A step after an automatic mode that may give
  // the program's set point (none, or one at or below 0.0) is kept waiting for it: the set
  // point it steps from is known only once that mode is set.
  // The commands it then carries are folded (fold): a merge costs the new request's own
  // commands and the few the queued one carries, however many were folded into those.
  [[nodiscard]] merging merge(settings_request& queued, bool fold) override;
  // What a command that builds on what came before (a step or a boost) must not fold
  // across: a mode request for the same thermostat, or one for the whole gateway and one for
  // one of its thermostats, each changing that thermostat; stored temperatures or a week
  // program of a thermostat it reaches, which a command before them may read. A setting of
  // its own for a thermostat waits only for a whole-gateway step: that one's first
  // thermostat taken out of range ends it for those after it, so what it meets must stay
  // as the commands in order leave it. A setting of its own for the whole gateway replaces
  // whatever waited, on every thermostat, and waits for nothing.
  [[nodiscard]] bool waits_for(const settings_request& earlier) const override;
  // Whether it sets its target anew whatever the target had (no step or boost first).
  [[nodiscard]] bool sets_outright() const { return !builds(); }
  // The receipt of the first command it carries.
  [[nodiscard]] std::uint64_t first_receipt() const;

  // Rooms by room_key: a room's bit, or for a thermostat in none its key in a list (a house
  // whose thermostats are all in rooms copies no list with a command).
  class room_set {
  public:
    [[nodiscard]] bool empty() const { return rooms_.none() && others_.empty(); }
    [[nodiscard]] bool contains(std::uint32_t key) const {
      return key < 256 ? rooms_.test(key) : std::find(others_.begin(), others_.end(), key) != others_.end();
    }
    void insert(std::uint32_t key) {
      if (key < 256) {
        rooms_.set(key);
      } else if (!contains(key)) {
        others_.insert(std::upper_bound(others_.begin(), others_.end(), key), key);
      }
    }
    void clear() {
      rooms_.reset();
      others_.clear();
    }
    bool operator==(const room_set&) const = default;

  private:
    std::bitset<256> rooms_;
    std::vector<std::uint32_t> others_;  // in order
  };

  // One command a request carries, with the receipt of the request that brought it.
  struct command {
    elv::operating_mode mode = elv::operating_mode::automatic;
    centigrade temperature = elv::no_temperature;
    time_point until{};
    temperature_mode disposition = temperature_mode::absolute;
    std::uint64_t receipt = 0;
    // For a whole gateway's request: 0, a command for every thermostat; else the thermostat
    // whose line a command that joined the walk (below) sends, setting its room.
    rf_address only{};
    // For such a command, once a copy of its request went ahead of the walk: the set point the
    // thermostat had then, which the walk's commands received before it start from.
    std::optional<centigrade> before{};
    // For a step, what it does to the set point x it starts from, in tenths of a degree:
    // x -> min(high, max(low, x + offset)). A step never leaves the range of temperatures; it
    // stops at its end. A run of steps folds into one such change (fold).
    std::int32_t offset = 0;
    std::int16_t low = centigrade::first_tenths;
    std::int16_t high = centigrade::last_tenths;
    // For a request for one thermostat: the thermostat the command named, one of the room's.
    // Its set point is the one a step starts from and its stored temperatures the ones a
    // stored disposition gives, until a command before it has set the room.
    rf_address named{};
    // For a set point that joined: a later one that joined for its thermostat ends it. It
    // stays in its place, setting nothing, while that one may still be refused: given back
    // then, it sets the thermostat there again, and the whole gateway's commands after it
    // build on it. The latest such one a thermostat has is kept, those before it go.
    bool ended = false;
    // For a command that joined: its thermostat's room (room_key), whose thermostats the line
    // sets; 0 when not known, the thermostat then a room of its own.
    std::uint32_t room = 0;
    // For a whole gateway's step: the rooms (room_key) it leaves to commands of their own. Once
    // a command that joined has set a room, a step for every thermostat reaches that room
    // through a copy that joined for it, so that the room's commands fold into one change.
    room_set skips;
  };
  // What names a thermostat's room among a walk's commands: the room, or for a thermostat in
  // none the thermostat itself.
  [[nodiscard]] static std::uint32_t room_key(rf_address thermostat, room_id room) {
    return room != room_id() ? room.value() : (0x1000000U | thermostat.value());
  }
  // The fewest commands that set what `list` (in order of receipt) sets, whatever the
  // thermostats had before: everything before a command that sets every target outright goes,
  // a run of steps is one clamped change, a set point and the steps after it one set point, and
  // a boost that a later command ends goes. So a request's commands are bounded by the
  // thermostats it reaches, however many commands were folded into it, and each merge costs
  // what its own commands cost.
  static void fold(std::vector<command>& list);
  // The commands it carries in order: its own alone, unless it took queued ones in.
  [[nodiscard]] std::vector<command> commands() const;
  // How many commands every mode request together has copied from one list to another
  // (merging, splitting, planning): what the queue's merging costs, which stays in
  // proportion to the commands merged.
  [[nodiscard]] static std::uint64_t commands_copied();
  // After some commands: whether a step among them starts from a set point known only once
  // a command before it has been carried out, and whether the set point is unknown so after
  // the last.
  struct unknown_points {
    bool stepped_on = false;
    bool at_end = false;
  };
  // `list` (in order of receipt) in runs that each plan as one: a new run starts at a step
  // that starts from a set point known only once a command before it is carried out (after
  // an automatic mode that may leave a thermostat at its week program's).
  [[nodiscard]] static std::vector<std::vector<command>> runs(const std::vector<command>& list);
  // Carries `list` (in order of receipt, not empty) as if it had taken those commands in.
  void carry(std::vector<command> list);
  // Whether any of them, or of those it gives back should the cube refuse it (replaced),
  // reads the thermostat's stored temperatures (airing, comfort, eco).
  [[nodiscard]] bool reads_stored() const;
  // Whether any of them (or of those it gives back) is an automatic mode, which follows the
  // week program, or a step.
  [[nodiscard]] bool reads_program() const;

  // A thermostat as the request finds it at its start: its set point and, when the cube
  // stores them, its window-open, comfort and eco temperatures.
  struct stored_temperatures {
    centigrade airing, comfort, eco;
  };
  struct found {
    rf_address address{};  // for the commands of a whole gateway's request that name one
    room_id room{};        // the gateway gives a line to the whole room
    centigrade point;
    std::optional<stored_temperatures> stored;
  };
  // What it sends a thermostat: a mode command (`sends`) and then a boost (`boost`), or
  // only a boost, or nothing when no command took effect. `fails` when a lone command
  // (or, for one thermostat, every step) left the range there: the request then fails at
  // that thermostat, as that command alone would have. `given_up` when a command needs
  // stored temperatures the cube lacks for it.
  struct planned {
    bool sends = false;
    centigrade point;
    elv::operating_mode mode = elv::operating_mode::automatic;
    time_point until{};
    bool boost = false;
    bool fails = false;
    bool given_up = false;
    // The receipt of the last of its commands that set its mode and set point, or of its
    // boost when none did.
    std::uint64_t last = 0;
    // Whether that command joined a walk and its copy went ahead: the thermostat has it.
    bool ahead = false;
  };
  // The commands run in order on `thermostats` (one, or the whole gateway's in device
  // order).
  [[nodiscard]] std::vector<planned> plan(const std::vector<found>& thermostats) const;
  // The order in which a whole gateway's planned lines go out (indexes into `wanted`, whose
  // thermostats are in device order and in the rooms `rooms`): the gateway gives each line to
  // the whole room, so within a room the line of the thermostat changed last in the order
  // of receipt goes last (device order among those one command changed last). A thermostat
  // that a copy which went ahead set last is left out, unless a room-mate's line follows; one
  // boosted after it gets the boost alone (its `sends` cleared).
  [[nodiscard]] static std::vector<std::size_t> send_order(std::vector<planned>& wanted,
                                                           const std::vector<room_id>& rooms);
  [[nodiscard]] static std::vector<std::size_t> send_order(const std::vector<planned>& wanted,
                                                           const std::vector<room_id>& rooms) {
    std::vector<planned> copy = wanted;
    return send_order(copy, rooms);
  }

  // A whole gateway's request, queued, takes in the commands of `single`, an outright command
  // for one of its thermostats received after some of its own (its steps from a flood of
  // clients, say): in the order of receipt they set that thermostat among the walk's commands.
  // A copy of `single` may then go to the radio at once, ahead of the walk (the queue's):
  // the walk still plans that thermostat's commands received before it, from what it had
  // before the copy (a step that leaves the temperatures there stops for the thermostats
  // after it), sets it anew at its place and sends its line last among its room when nothing
  // after it changed the room.
  // False, and nothing changed, when it cannot be planned so. What its set point ends for that
  // room among the walk's commands stays there, ended, and is given back should the cube
  // refuse `single` (unjoin).
  // With `building`, a step or boost of `single` (the same sender's) joins too: it then goes
  // out with the walk alone, at the walk's end, where it was read.
  [[nodiscard]] bool join(const set_mode_request& single, bool building = false);
  // `single`, which joined it, was refused: its commands go, and `given`, what it took in
  // (commands named for its thermostats), joins in their places.
  void unjoin(const set_mode_request& single, const std::vector<command>& given);
  // Whether it carries a command for `single`'s thermostat with `single`'s receipt, taken in
  // by join.
  [[nodiscard]] bool carries(const set_mode_request& single) const;
  // A copy of `single`, which it carries, goes ahead of it: the thermostat's set point is
  // `point` before that copy.
  void went_ahead(const set_mode_request& single, centigrade point);
  [[nodiscard]] bool has_joined() const;

  // For a command from outside that took queued ones in: what those set, folded (for a whole
  // gateway's, a thermostat's commands as joined ones for it, and the set points that joined
  // it since). They ran in order before it, so should the cube refuse it, they go out in its
  // place, as one (the queue's `failed`). For a walk that took a queued one in (take_in):
  // what that one set, until the first line carrying it is answered.
  std::vector<command> replaced;
  // Whether it joined a queued walk of its gateway (join): should the cube refuse it, the walk
  // leaves its commands out and sets what it took in, in their places.
  bool joined_walk = false;
  // Its place in the queue's order: that of the earliest request it took in, else its own
  // receipt (the queue's).
  std::uint64_t place = 0;

  // A whole gateway's command hands its lines over `batch` thermostats at a time, each
  // batch once the answers of the one before are in, so that the gateway's poll and its next
  // request may go between two batches (the worker's). True while lines are left to send.
  static constexpr std::size_t batch = 4;
  [[nodiscard]] bool lines_left() const { return walked_ < walk_.size(); }
  // Whether `later`, received after it for the same gateway, may go between two of its
  // batches: a mode command for one thermostat, a wake-up or a wall thermostat's display.
  // Not one for the whole gateway, nor a store or program of a thermostat, which it may read,
  // nor a step after it leaves the thermostats following the week program.
  [[nodiscard]] bool lets_through(const settings_request& later) const;
  // When `later` reaches a thermostat whose lines it has still to send, or one of its room
  // (which the gateway gives every line), makes the last of those its next batch, alone, and
  // leaves out the room's others, which that one sets anew, so that `later` comes after the
  // walk's setting of the room as it was received after it; false when nothing of it is left
  // to send first.
  bool bring_forward(const settings_request& later);
  // Between two batches, the whole gateway's command `queued` (a client's, queued next for the
  // gateway, received after it; `at` its place in the queue's order) is taken in: the lines
  // still to send carry the two in turn, and every thermostat whose line went out gets one
  // more with what `queued` makes of it there (as `client` shows it now), so that the two
  // take one walk besides the lines already sent, and the house ends as they in order leave
  // it. The first of those lines goes alone: should the cube refuse it, `queued` goes out
  // again in its place (`replaced`). False, and nothing changed, when it cannot be planned so
  // (a line of either that fails or is given up, a step after this one leaves the
  // thermostats following their program, a set point that joined either).
  bool take_in(const set_mode_request& queued, std::uint64_t at, const cube_client& client);
  // At its deadline: when a thermostat of the last batch never answered, traces it as not
  // set, leaves it and makes the lines after it go out again (on a new connection); false
  // when none of its lines is unanswered.
  bool unanswered(const cube_client& client);
  // The thermostats given up for want of an answer, as a trace line names them.
  [[nodiscard]] const std::string& not_answered() const { return not_answered_; }

  rf_address thermostat{};  // 0: every radiator thermostat of the cube
  elv::operating_mode new_mode = elv::operating_mode::automatic;
  centigrade new_temperature = elv::no_temperature;
  time_point up_until{};
  temperature_mode new_disposition = temperature_mode::absolute;

  // Whether, after its commands, the thermostat follows its week program with no set point
  // recorded (the last mode command automatic with octet 0); none when it sets no mode.
  [[nodiscard]] std::optional<bool> leaves_following() const;

private:
  // `list` run in order on the thermostat of a request for one, the room's other thermostats
  // that the commands name among `thermostats`.
  [[nodiscard]] planned plan_room(const std::vector<command>& list, const std::vector<found>& thermostats) const;
  // The set point a step starts from at `address`: the one the program shows, or the week
  // program's now where the gateway has not told it since an automatic line without one.
  [[nodiscard]] centigrade step_base(const cube_client& client, rf_address address) const;
  // A thermostat as a request finds it: its set point a step starts from (`steps`) and its
  // stored temperatures (`stored`).
  [[nodiscard]] found find(const cube_client& client, rf_address address, bool steps, bool stored) const;
  // Whether its first command builds on what the thermostat has: a step or a boost.
  [[nodiscard]] bool builds() const;
  [[nodiscard]] bool is_relative() const;
  // Whether `test` holds for any of its commands, without copying them.
  template <class Test>
  [[nodiscard]] bool any_command(Test&& test) const;
  // Sends the thermostat's planned lines from `at` on (0 the mode command, 1 the boost, 2
  // none left), `at` moving past each line handed over. With `waits_from`, a line that finds
  // the connection busy once the request has sent lines since that count of awaited answers
  // waits for their answers (`at` stays at it); else the busy budget counts from `since`.
  requests_handed send(cube_client& client, rf_address address, const planned& wanted, int& at,
                       time_point since, std::optional<std::int64_t> waits_from);
  // The failure of a busy connection past its budget, told as a message box unless silent.
  void fault(const std::string& message) const;
  // The whole gateway's thermostats in device order (or as brought forward), a batch at a
  // time: the walk goes on from there in continue_ once the batch's answers are in. A line
  // that finds the client's pending queue full waits for the answers of those before it;
  // past the busy budget with nothing out the rest is given up, and the trace names the
  // thermostats not set.
  void walk(cube_client& client);
  // Traces the failure in flight of its start or a later step.
  void trace_failure() const;
  struct walking {
    rf_address address;
    planned wanted;
    bool woken = false;
    int at = 0;  // the next of its planned lines, as send counts them
    // The client's count of answers requested once its lines were handed over: they are
    // all in once the client has received that many.
    std::int64_t answered_by = 0;
    room_id room{};
  };
  std::vector<walking> walk_;
  std::size_t walked_ = 0;
  // How many thermostats the next batch takes when brought forward; 0: a whole batch.
  std::size_t forward_ = 0;
  // A whole gateway's thermostats as its start found them, in device order, and their rooms.
  std::vector<found> house_;
  std::vector<room_id> rooms_;
  std::string not_answered_;

  // The commands taken in and its own, in order; empty when it took none in.
  std::vector<command> taken_;
  // What unknown_points tells of `taken_`, kept as it grows, so that a merge looks only at
  // the commands it adds.
  unknown_points unknown_;
  // What `unknown_` is for its commands (`taken_`, or its own alone).
  [[nodiscard]] unknown_points unknown_now() const;
  // Its commands, moved out: it carries none taken in afterwards.
  [[nodiscard]] std::vector<command> release_commands();
};

// `device` 0 means every radiator thermostat of the cube `box`; -4.0 stands for no
// temperature; `up_until` counts for vacation only. `origin` names the outside client of a
// command from MQTT, the web or a control script (without handler): such commands merge
// while queued and take turns with other clients' (request_queue).
void set_thermostat_mode(rf_address box, rf_address device, elv::operating_mode mode,
                         centigrade temperature, time_point up_until,
                         temperature_mode disposition, bool silent, settings_handler_ptr handler,
                         std::string_view origin = {});

class wake_up_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  room_id room{};                  // not 0: the room
  elv::rf_address_array devices;  // else, when not empty: these devices; else the cube
};

void wake_up(rf_address box, bool silent, settings_handler_ptr handler);
void wake_up(rf_address box, const elv::rf_address_array& devices, bool silent,
             settings_handler_ptr handler);
void wake_up(rf_address box, room_id room, bool silent, settings_handler_ptr handler);

}  // namespace set_mode

// ---------------------------------------------------------------------------------------
// A wall thermostat's display

namespace set_display {

// "set termperature", "measured termperature".
[[nodiscard]] std::string image(elv::display_mode mode);

class set_display_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  rf_address thermostat{};
  elv::display_mode temperature = elv::display_mode::display_set_temperature;
};

void set_display_mode(rf_address box, rf_address device, elv::display_mode temperature,
                      bool silent, settings_handler_ptr handler);

}  // namespace set_display

// ---------------------------------------------------------------------------------------
// A week program

namespace set_schedule {

enum class processing_status : std::uint8_t { starting, working, finished };

class set_schedule_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  // A week program replaces a queued one for the same thermostat, but not across an
  // automatic mode of that thermostat, which follows the program that is stored then.
  [[nodiscard]] bool supersedes(const settings_request& queued) const override;
  [[nodiscard]] bool waits_for(const settings_request& earlier) const override;

  rf_address thermostat{};
  elv::week_schedule schedule;
  elv::week_day day = elv::week_day::mo;
  processing_status status = processing_status::starting;
};

// `origin` as for set_thermostat_mode.
void set_thermostat_schedule(rf_address box, rf_address device,
                             const elv::week_schedule& schedule, bool silent,
                             settings_handler_ptr handler, std::string_view origin = {});

}  // namespace set_schedule

// ---------------------------------------------------------------------------------------
// Stored configuration and metadata

namespace storing_parameters {

class store_request : public settings_request {
public:
  explicit store_request(const elv::device_parameters& parameters) : parameters(parameters) {}
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  // Stored temperature parameters replace queued ones for the same thermostat: each request
  // carries the whole set. Not across a mode of that thermostat that reads them (airing,
  // comfort, eco), nor, for a week program, across an automatic mode, which follows it.
  [[nodiscard]] bool supersedes(const settings_request& queued) const override;
  [[nodiscard]] bool waits_for(const settings_request& earlier) const override;

  bool wake_up = true;
  elv::week_day day = elv::week_day::mo;
  elv::setting_mode mode = elv::s_command;
  rf_address thermostat{};
  store_mode action = store_mode::store_schedule;
  const elv::device_parameters parameters;

private:
  void store_schedule(cube_client& client);
  void store_values(cube_client& client, bool valve);
  void send_values(cube_client& client, bool valve, elv::setting_mode how);
};

// `action` is one of store_schedule, store_parameters, store_valve (else a constraint
// error). Always silent. `origin` as for set_mode::set_thermostat_mode.
void store_configuration(rf_address box, rf_address device,
                         const elv::device_parameters& parameters, store_mode action,
                         settings_handler_ptr handler, std::string_view origin = {});

class topology_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  std::string topology;  // the block as the client's encoder writes it
};

// Reads and checks the metadata block first (room IDs 1 .. 255, known device kinds, names
// of at most 255 octets); a malformed block is refused with errors::data_error before
// anything is queued. The cube gets the block as the client's encoder writes it. Always
// silent.
void store_topology(rf_address box, std::string_view topology, settings_handler_ptr handler);

}  // namespace storing_parameters

// ---------------------------------------------------------------------------------------
// Pairing, adding, deleting and resetting

namespace pairing {

// The room that devices paired together go to: `room` 0 until the first add request that
// creates the room called `name` stores its ID. Worker thread only, once shared.
class room_data : public object::entity {
public:
  room_data(std::string_view name, room_id room) : room(room), name(name) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.PAIRING.ROOM_DATA";
  }
  room_id room;
  const std::string name;
};
using room_data_handles = object::handle::handle<room_data>;

[[nodiscard]] room_data_handles create(std::string_view name, room_id room);

class add_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;

  device_type kind_of = device_type::unknown;
  bool new_room = false;
  bool completing = false;
  room_data_handles room;
  rf_address address{};
  elv::serial_number serial_no{};
  std::string name;

private:
  void add(cube_client& client, elv::setting_mode mode);
};

class pair_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;
  duration time{};
};

class stop_pair_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;
};

class delete_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  bool cancel = false;
  bool completing = false;
  elv::rf_address_array devices;
};

class delete_room_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  room_id room{};
  bool completing = false;
};

class reset_cube_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;
};

// An eco button never goes into a room, whatever `room` says.
void add_paired_device(rf_address box, device_type kind_of, rf_address address,
                       std::string_view serial_no, std::string_view name,
                       const room_data_handles& room, bool silent, settings_handler_ptr handler);
void pair(rf_address box, duration time, bool silent, settings_handler_ptr handler);
void stop_pairing(rf_address box, bool silent, settings_handler_ptr handler);
void delete_paired_device(rf_address box, rf_address address, bool cancel, bool silent,
                          settings_handler_ptr handler);
// An empty list queues nothing.
void delete_paired_device(rf_address box, const elv::rf_address_array& addresses, bool cancel,
                          bool silent, settings_handler_ptr handler);
void delete_room(rf_address box, room_id room, bool silent, settings_handler_ptr handler);
void reset_cube(rf_address box, bool silent, settings_handler_ptr handler);

}  // namespace pairing

// ---------------------------------------------------------------------------------------
// Moving a device into another room

namespace moving {

enum class action_type : std::uint8_t {
  detach_command,
  detach_response,
  attach_command,
  attach_response,
  done
};

class move_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;

  rf_address address{};
  device_type kind_of = device_type::unknown;
  room_id room{};  // 0: a new room called `name`
  action_type action = action_type::detach_command;
  std::string name;
};

void move(rf_address box, rf_address address, device_type kind_of, room_id room,
          std::string_view name, bool silent, settings_handler_ptr handler);

}  // namespace moving

// ---------------------------------------------------------------------------------------
// Renaming a device or a room

namespace renaming {

class rename_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  rf_address address{};
  room_id room{};  // not 0: the room form
  std::string name;
};

void rename(rf_address box, rf_address address, std::string_view name, bool silent,
            settings_handler_ptr handler);
void rename(rf_address box, room_id room, std::string_view name, bool silent,
            settings_handler_ptr handler);

}  // namespace renaming

}  // namespace vmr_io

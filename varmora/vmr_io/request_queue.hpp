// The requests that wait for the worker: the commands of every sender (the window, the web
// control, MQTT clients over TCP and WebSocket, the Control page's scripts), folded as they are
// read, and the turns the senders take.
//
// The one invariant: the house ends as the commands, run one after the other in the order the
// program read them, would leave it. Every source hands each command over as it reads it (the
// broker as it parses a packet, the web control as it reads a request, a script as it calls),
// and add() folds it in at once, so none ever comes after one read later was carried out.
//
// The room is what a set point sets: the gateway gives a line with the room's octet to the whole
// room (a thermostat in no room is a room of its own). So a gateway's waiting mode commands are
// one change per room, whichever sender sent them: a thermostat's command folds into its room's
// change, a whole gateway's into every room's, where it names the room's last thermostat in
// device order (the one whose line would end the room, every thermostat getting one). A change
// has a fixed size however many commands fold into it (set_mode_request::fold: the last set point
// wins, a step folds in, a boost follows), so a command costs the same whatever waits, a whole
// gateway's at most one fold per room, and what waits is bounded by the house, not by the
// clients, senders or messages.
//
// Requests of other kinds (stored configuration, week programs, pairing, moving, ...) fold with
// nothing: each ends a stage of its gateway's queue, running after the changes read before it,
// and the commands read after it fold into the next stage. A client's stored configuration or
// week program replaces one from outside for the same thermostat that ends the last stage.
//
// Senders take turns at each gateway, a line at a time: the next line is the change of the next
// sender's earliest waiting room, so a command waits behind at most one line of each other
// sender, never behind a whole walk of the house or another sender's stream. A room's line serves
// every sender whose commands folded into it, and each of them has had its turn: a sender served
// by none comes first. The gateways' radios work side by side: a turn at one is not spent by the
// sender's commands for another.
//
// A refused line (an error answer, or a failure before any of it went out) gives its room's
// change back, composed before whatever reached that room since, in the stage it came from and at
// the front of its sender's turn; nothing else is given back, sent twice or lost. Refused again,
// it goes: the cube refuses while its radio budget is spent, and would be asked without end.
//
// Any thread: one lock of its own guards everything, held for no longer than a fold. Never held
// while a request completes: what add() ends is completed by its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vmr_io.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace vmr_io {

class request_queue {
public:
  struct outcome {
    // The requests whose commands another now carries (a queued one the new one took over, or
    // the new one itself): the caller completes them as done.
    std::vector<std::unique_ptr<settings_request>> ended;
  };

  // Folds `request` in as above; its receipt is its place in the order.
  outcome add(std::unique_ptr<settings_request> request);
  // The next request to run; null when the queue is empty.
  std::unique_ptr<settings_request> take();
  // The next request to run of a gateway that `may_start` accepts (one with no request in
  // progress); null when there is none.
  std::unique_ptr<settings_request> take(const std::function<bool(rf_address cube)>& may_start);
  // The same, asked of the request itself. Called with the queue's lock held: `may_start` must
  // not call back.
  std::unique_ptr<settings_request> take_if(const std::function<bool(const settings_request& request)>& may_start);
  [[nodiscard]] bool empty() const;
  // How many requests wait: a change per room and stage, and the requests that fold with nothing.
  [[nodiscard]] std::size_t size() const;
  // The cube refused `request` (an error answer), or it failed before any of its lines went out:
  // its room's change goes back (above).
  void failed(const settings_request& request);

  // The room of a gateway's thermostat; unset: as the running worker's gateways know it.
  std::function<room_id(rf_address cube, rf_address thermostat)> rooms;
  // A gateway's radiator thermostats in device order, with their rooms; unset: likewise.
  std::function<std::vector<std::pair<rf_address, room_id>>(rf_address cube)> house;

  // What names a thermostat's room: the room, or for a thermostat in none the thermostat itself.
  [[nodiscard]] static std::uint32_t room_key(rf_address thermostat, room_id room) {
    return room != room_id() ? room.value() : (0x1000000U | thermostat.value());
  }

private:
  using mode_request = set_mode::set_mode_request;
  // A room's waiting change: the request that carries it, and the serial that names it for the
  // senders' claims.
  struct change {
    std::unique_ptr<mode_request> carrier;
    std::uint64_t serial = 0;
    // The senders whose commands folded into it: its line serves each of them.
    std::vector<std::string> claimants;
  };
  // The changes read between two requests that fold with nothing, and the one read after them.
  struct stage {
    std::uint64_t id = 0;
    std::unordered_map<std::uint32_t, change> rooms;
    std::unique_ptr<settings_request> then;
  };
  // A sender's claim on a room's change: its turn takes that change, while it waits.
  struct claim {
    std::uint64_t stage = 0;
    std::uint32_t room = 0;
    std::uint64_t serial = 0;
  };
  struct sender {
    std::string name;
    std::deque<claim> claims;  // in the order read
    std::unordered_map<std::uint32_t, std::uint64_t> claimed;  // room: the serial claimed last
  };
  struct gateway {
    std::deque<stage> stages;  // by id
    std::list<sender> turns;   // the front one is served next
    std::unordered_map<std::string, std::list<sender>::iterator> senders;
  };

  // The gateway's queue, made when it has none.
  gateway& gateway_of(rf_address cube);
  // The stage the commands read now fold into.
  stage& open_stage(gateway& at);
  // Folds `list` into the change of room `key` in `into`; the change is new when the room had
  // none there. `request`, a thermostat's, carries the change from now on unless the one that
  // carries it is the program's own and `request` a client's: its own handler then hears of
  // the line. Otherwise `make` gives the carrier of a new change. With `back`, `list` comes back
  // refused: read before what waits there.
  change& fold(stage& into, std::uint32_t key, std::vector<mode_request::command> list,
               std::unique_ptr<mode_request> request, const std::function<std::unique_ptr<mode_request>()>& make,
               outcome& result, bool back = false);
  // Spreads a whole gateway's command over the rooms of its gateway in `into`; false, and
  // nothing changed, when no radiator thermostat of it is known.
  bool spread(gateway& at, stage& into, mode_request& whole);
  void add_other(gateway& at, std::unique_ptr<settings_request> request, outcome& result);
  // The next request of `at`; a whole gateway's command whose rooms became known goes to `spent`,
  // spread over them.
  std::unique_ptr<settings_request> take_from(gateway& at, const std::function<bool(const settings_request&)>& may_start,
                                              std::vector<std::unique_ptr<settings_request>>& spent);
  // The sender whose turn takes a change of `from`; the end of the turns when none claims one.
  std::list<sender>::iterator next_sender(gateway& at, const stage& from);
  void claim_room(gateway& at, const std::string& name, stage& in, std::uint32_t key, std::uint64_t serial,
                  bool first = false);
  [[nodiscard]] bool waits(const gateway& at, const claim& item) const;
  [[nodiscard]] static std::unique_ptr<mode_request> like(const mode_request& model);
  room_id room_of(rf_address cube, rf_address thermostat) const;
  std::vector<std::pair<rf_address, room_id>> house_of(rf_address cube) const;

  mutable std::mutex lock_;
  std::uint64_t next_stamp_ = 0;
  std::uint64_t next_serial_ = 0;
  // Stage ids grow along a gateway's queue; a stage given back before the first takes one below
  // it, so they start high.
  std::uint64_t next_stage_ = std::uint64_t{1} << 40;
  std::size_t size_ = 0;
  std::map<std::uint32_t, gateway> gateways_;
  std::list<std::uint32_t> order_;  // the gateways with work, in the order it came
  // The rooms of the thermostats and the gateways' houses looked up, until a request of another
  // kind comes (it may move or add devices).
  mutable std::map<std::pair<std::uint32_t, std::uint32_t>, room_id> room_cache_;
  mutable std::map<std::uint32_t, std::vector<std::pair<rf_address, room_id>>> house_cache_;
};

}  // namespace vmr_io

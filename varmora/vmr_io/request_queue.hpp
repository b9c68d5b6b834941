// The requests that wait for the worker, with the merging of the commands of clients (MQTT
// clients, web clients, control scripts) and the turns those clients take.
//
// The one invariant: the house ends as the commands, run one after the other in the order
// the program read them, would leave it. Every source hands each command over as it reads
// it (the broker as it parses a packet, the web control as it reads a request, a script as
// it calls), and add() puts it in its place at once: a command's place in the order is the
// moment it reaches the queue, so none ever comes after one read later was carried out, and
// the queue never sends anything again but where the cube refused a merge (below).
//
// A client may send commands faster than the gateways carry them out: a burst of a thousand
// set points for one thermostat, or a hundred clients with a few steps each. Nothing a client
// was told is taken is dropped; instead, merging keeps what waits bounded by the house:
// - A client's command merges with the client commands queued for the same room (a set point
//   goes out with the room's octet and the gateway gives it to the whole room; a thermostat in
//   no room is a room of its own), or the same whole gateway, and kind: the new one takes the
//   queued one in so that it sets what running both in order sets (a later set point replaces
//   an earlier one, a step folds into it, a boost follows it; the commands it then carries are
//   folded into the fewest that set the same, so a fold's size does not grow with the commands
//   in it), the queued one leaves the queue as done and the new one takes its place: a fold
//   keeps the place of the earliest request in it, so a stream over many rooms reaches each in
//   turn. It takes nothing in across a request it must not pass (the program's own for its
//   room, the whole gateway's, a store or week program that it or the one before reads), so
//   its place changes nothing; a whole gateway's setting of its own takes in the thermostats'
//   commands before it, which it sets anew. So at most one command per room and kind waits,
//   whatever the number of clients or messages, besides those that must wait for a request
//   between (settings_request::waits_for): a thermostat's step or boost waits behind a whole
//   gateway's command queued after the room's own command; a step or boost does not fold
//   across stored temperatures or a week program, which the command before may read, nor does
//   a store replace another across a mode that reads it.
// - A command from a client that took earlier ones in remembers what they set, folded: should
//   the cube refuse it (an error answer) or should it fail before any line went out, that goes
//   out in its place, once and as one (failed), as in order it was carried out before; nothing
//   read after it stands between, so it overrides nothing.
// - Clients take turns at each gateway: the worker takes the oldest command of each client for
//   a gateway in turn, so that a client's first command waits behind at most one command of
//   every other client for that gateway (and the commands read before it that it must not
//   pass, below). The gateways' radios work side by side: a turn at one is not spent by the
//   client's commands for another. The program's own requests (no origin: the window, the
//   program itself) are not merged; they keep their order, and are taken when they are the
//   oldest queued, or else in a turn of their own among the clients'.
// - An outright set point from a client for one thermostat, read while a queued walk of its
//   gateway (a whole-gateway request: a flood of steps, say) waits, joins that walk, which sets
//   the thermostat in its place among its commands; the set point itself stays queued as a
//   copy that may go ahead of that walk. So a flood of whole-gateway steps keeps a person's
//   set point from the radio no longer than the walk in progress takes to let it between its
//   lines.
// - No request is taken ahead of one read before it for the same gateway that it does not
//   commute with: a thermostat's mode with one for the gateway, one for a thermostat of the
//   same room (a set point goes out with the room's octet, and a gateway may apply it to the
//   room), and any other kind of request with every request of its gateway. A client whose
//   turn it is has the earlier command it waits for taken first.
// The request in progress is never touched, but a walk in progress from a client, between two
// of its batches, takes in a client's whole-gateway command queued next for its gateway
// (hand_over), as a queued walk would: a stream of whole-gateway steps read while one walk
// goes out takes that walk, not a second one after it.
//
// Any thread: one lock of its own guards everything, held for no longer than a merge. Never
// held while a request completes: what add() and take() end is completed by their callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vmr_io.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace vmr_io {

class request_queue {
public:
  struct outcome {
    // The queued requests the new one took in, oldest first. The caller completes them as
    // done: their effect is carried by the new one.
    std::vector<std::unique_ptr<settings_request>> ended;
  };

  // Queues `request` after the merging above; its receipt is its place in the order.
  outcome add(std::unique_ptr<settings_request> request);
  // The next request to run; null when the queue is empty.
  std::unique_ptr<settings_request> take();
  // The next request to run among those whose gateway `may_start` accepts (one with no
  // request in progress); null when there is none.
  std::unique_ptr<settings_request> take(const std::function<bool(rf_address cube)>& may_start);
  // The same among the requests `may_start` accepts (and whose earlier requests it must not
  // pass it accepts too). Called with the queue's lock held: `may_start` must not call back.
  // The copies of what joined a walk it takes leave the queue as done, in `ended`.
  std::unique_ptr<settings_request> take_if(const std::function<bool(const settings_request& request)>& may_start,
                                            std::vector<std::unique_ptr<settings_request>>* ended = nullptr);
  // The next request queued for the gateway of `running`, a client's walk in progress, when
  // it is a client's whole-gateway command (none joined) that `takes` takes in (given its
  // place in the order): it leaves the queue, for the caller to complete as done. Called
  // with the queue's lock held: `takes` must not call back.
  std::unique_ptr<settings_request> hand_over(
      const settings_request& running,
      const std::function<bool(const set_mode::set_mode_request& queued, std::uint64_t at)>& takes);
  // Whether `request`, taken, is the copy of what joined a walk that is still queued.
  [[nodiscard]] bool copy_of_walk(const settings_request& request);
  [[nodiscard]] bool empty() const;
  [[nodiscard]] std::size_t size() const;
  // How many requests of `origin` are queued.
  [[nodiscard]] std::size_t queued_from(const std::string& origin) const;
  // The cube refused `request` (an error answer), or it failed before any of its lines went
  // out: what it set reached nothing. What it took in (set_mode_request::replaced: for a
  // whole gateway's, the walk before it, the thermostats' commands and the set points that
  // joined it) would have been carried out in order before it, and now goes out in its place
  // as one of the program's own requests (two where a step waited for an automatic mode
  // before it). The copy of what joined a walk leaves the walk instead: the walk sets what
  // that copy took in, where it was read.
  void failed(const settings_request& request);
  // `request` starts: when it is the copy of an outright command for one thermostat that
  // joined a queued walk of its gateway (below), that walk learns the set point the
  // thermostat has before it (`recorded`; none when unknown), which the walk's commands
  // read before that command start from: one of them that leaves the temperatures there
  // stops for the thermostats after it, as it would in order.
  void went_ahead(const settings_request& request,
                  const std::function<std::optional<centigrade>(rf_address thermostat)>& recorded);

  // The room of a gateway's thermostat; unset: as the running worker's gateways know it.
  std::function<room_id(rf_address cube, rf_address thermostat)> rooms;

private:
  struct entry {
    std::uint64_t stamp = 0;
    std::unique_ptr<settings_request> request;
  };
  using lane = std::deque<entry>;

  // Where a queued request stands: in a client's lane or among the program's own.
  struct place {
    std::uint64_t stamp;
    std::deque<entry>* queue;
    std::size_t index;
    bool own;
  };

  // `at`, when not 0, is the request's place in the order (that of a refused one it
  // stands for); else it comes last.
  outcome add_locked(std::unique_ptr<settings_request> request, std::uint64_t at = 0);
  std::unique_ptr<settings_request> take_next(const std::function<bool(const settings_request& request)>& may_start);
  void drop_empty_lanes();
  void compact(rf_address cube, std::vector<entry>& ended);
  // Every queued request of `cube`, in the order of receipt.
  std::vector<place> of_cube(rf_address cube);
  // `later`, a command for one thermostat, took in requests read before it that set `given`
  // (by their places): what they set, folded, is what runs should the cube refuse `later`.
  static void keep_replaced(settings_request& later,
                            std::vector<std::pair<std::uint64_t, std::vector<set_mode::set_mode_request::command>>>& given);
  // Whether `copy`, the copy of what joined a walk, and `single`, just joined, are carried
  // by the same walk.
  bool same_walk(const settings_request& copy, const settings_request& single);
  // The earliest queued request read before the one at `at` that it must not pass.
  std::optional<place> blocker(const place& at);
  // An outright command for one thermostat from a client, read while the latest queued walk
  // of its gateway (a whole gateway's mode request) waits, joins that walk: it sets the
  // thermostat there in the order read, so the walk ends what running them in order ends.
  // The command itself stays queued as a copy that may go ahead of that walk (not of another
  // request it must not pass). The walk, once taken, leaves the copies out. A step or boost
  // joins the walk of its own sender and goes out with it alone. False when it joined none.
  bool join_walk(const settings_request& request);
  // The queued walk that `single`, which joined one, is set by; null when none is left.
  set_mode::set_mode_request* walk_joined(const set_mode::set_mode_request& single);
  // Whether `walk`, queued, carries the command `request`, so that `request` may go ahead of it.
  static bool carried_by(const settings_request& walk, const settings_request& request);
  // Whether `request` is the copy of what joined a queued walk.
  bool is_copy(const settings_request& request);
  // The walk `taken` is carried out: the copies of what joined it, still queued, end.
  void drop_copies(const settings_request& taken, std::vector<std::unique_ptr<settings_request>>& ended);
  room_id room_of(rf_address cube, rf_address thermostat) const;
  void add_turn(const std::string& sender, rf_address cube);

  mutable std::mutex lock_;
  std::uint64_t next_stamp_ = 0;
  std::size_t size_ = 0;
  std::deque<entry> own_;
  // The clients with commands queued, each in arrival order, and their turns: the client at
  // the front of `turns` is served next.
  std::map<std::string, lane, std::less<>> lanes_;
  // A sender's turn at one gateway: a client's origin or own_turn for the program's own
  // requests, and the gateway it has requests queued for.
  struct turn {
    std::string sender;
    std::uint32_t cube = 0;
    bool operator==(const turn& other) const = default;
  };
  std::deque<turn> turns_;
  // No origin is empty (they are trace texts).
  static inline const std::string own_turn{};
  // The rooms of the thermostats looked up (room_of), until a request of another kind comes.
  mutable std::map<std::pair<std::uint32_t, std::uint32_t>, room_id> room_cache_;
};

}  // namespace vmr_io

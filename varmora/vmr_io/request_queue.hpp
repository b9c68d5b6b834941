// The requests that wait for the worker, with the merging of commands from outside (MQTT
// clients, web clients) and the turns those clients take.
//
// A client may send commands faster than the gateways carry them out: a burst of a thousand
// set points for one thermostat, or a hundred clients with a few steps each, would keep every
// later command, anybody's, waiting for minutes. Nothing a client was told is taken is
// dropped; instead:
// - A command from outside merges with the outside command queued for the same thermostat
//   (or the same whole gateway) and kind: the new one takes the queued one in so that it
//   sets what running both in order would have set (a later set point replaces an earlier
//   one, a step folds into it, a boost follows it), the queued one leaves the queue as done
//   and the new one takes its place among its client's commands by its receipt (for a
//   command that came in order, the end). So at most one command per
//   thermostat and kind waits, whatever the number of clients or messages, besides those
//   that must wait for a request between (settings_request::waits_for): a command for the
//   whole gateway changes each of its thermostats, so a thermostat's step or boost waits
//   behind one queued after the thermostat's own command; a step or boost does not fold
//   across the thermostat's stored temperatures or week program, which the command before
//   may read, nor does a store replace another across a mode that reads it; and so on.
// - Outside clients take turns: the worker takes the oldest command of each client in turn,
//   so that a client's first command waits behind at most one command of every other client
//   (and the commands received before it that it must not pass, below). The clients whose
//   connection has ended (what they sent handed over from the broker's backlog afterwards)
//   share one turn, the oldest of their commands first: thousands of short connections, or a
//   crowd that resets, weigh as one client.
// - The program's own requests (no origin: the window, the program itself) are not merged;
//   they keep their order, and are taken when they are the oldest queued, or else in a turn
//   of their own among the clients', so that a person's command waits behind at most one
//   command of each client still connected and one of those that ended (and the commands
//   received before it that it must not pass).
// - Commands run as if in the order the program received them (settings_request::receipt),
//   from every source, whenever each reaches the worker: a command whose octets were read
//   before others' but that comes later (an ended client's backlog, parsed at the hold's
//   pace) takes its place among them. It is left out when a command received after it, queued
//   or carried out, sets its thermostat (or whole gateway) anew, as running them in that
//   order would have replaced it (a boost also when a later command set a mode, which ends
//   a boost); left out commands are traced once per burst, with their count. What was
//   carried out after a late command and builds on what it leaves runs again after it, in
//   the order received (set_again_after); a command refused as out of range too, as in
//   order it might have been carried out. A command that reached the queue late and falls among the commands one queued
//   request carries for its target goes among them in order; one that falls among those a
//   queued request carries for a target it does not commute with (below) goes between them:
//   that request is split into what was received before it and the rest.
// - An outright set point from outside for one thermostat, received while a queued walk of
//   its gateway (a whole-gateway request: a flood of steps, say) holds commands received
//   before it, joins that walk, which sets the thermostat in its place among them; the set
//   point itself stays queued as a copy that may go ahead of that walk. So a flood of
//   whole-gateway steps from thousands of short clients, handed over at the hold's pace with
//   their early receipts, keeps a person's set point from the radio no longer than the walk
//   in progress takes to let it between its lines.
// - No request is taken ahead of one received before it for the same gateway that it does
//   not commute with: a thermostat's mode with one for the gateway, one for a thermostat of
//   the same room (a set point goes out with the room's octet, and a gateway may apply it to
//   the room), and any other kind of request with every request of its gateway. A client
//   whose turn it is has the earlier command it waits for taken first.
// The request in progress is never touched.
//
// Worker thread only: no lock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

  // Queues `request` after the merging above.
  outcome add(std::unique_ptr<settings_request> request);
  // The next request to run; null when the queue is empty.
  std::unique_ptr<settings_request> take();
  // The next request to run among those whose gateway `may_start` accepts (one with no
  // request in progress); null when there is none.
  std::unique_ptr<settings_request> take(const std::function<bool(rf_address cube)>& may_start);
  // The same among the requests `may_start` accepts (and whose earlier requests it must not
  // pass it accepts too).
  std::unique_ptr<settings_request> take_if(const std::function<bool(const settings_request& request)>& may_start);
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // How many requests of `origin` are queued.
  [[nodiscard]] std::size_t queued_from(const std::string& origin) const;
  // The commands of `origin` queued came from its connection after it had ended: they take
  // the ended clients' shared turn until none of `origin`'s is left.
  void client_ended(const std::string& origin);
  // The worker has carried `request` out (its gateway answered, no error): a set point it
  // gave outright leaves every mode command received before it for that thermostat (or the
  // whole gateway) out, however late that one comes; a step or boost it carried runs again
  // after such a late one, which it builds on.
  void carried_out(const settings_request& request);
  // The worker refused `request` for one thermostat as out of range: it sets nothing and
  // leaves nothing out, but a late command received before it changes the set point it
  // builds on, after which running in order may carry it out; it then runs again after that
  // one.
  void refused(const settings_request& request);
  // The cube refused `request` (an error answer), or it failed before any of its lines went
  // out: what it set reached nothing. The command it replaced or left out as received before
  // it (set_mode_request::replaced) would have been carried out in order before it, and now
  // goes out as one of the program's own requests, in its place among the commands received.
  void failed(const settings_request& request);
  // `request` starts: when it is the copy of an outright command for one thermostat that
  // joined a queued walk of its gateway (below), that walk learns the set point the
  // thermostat has before it (`recorded`; none when unknown), which the walk's commands
  // received before that command start from: one of them that leaves the temperatures there
  // stops for the thermostats after it, as it would in order.
  void went_ahead(const settings_request& request,
                  const std::function<std::optional<centigrade>(rf_address thermostat)>& recorded);

  // The room of a gateway's thermostat; unset: as the running worker's gateways know it.
  std::function<room_id(rf_address cube, rf_address thermostat)> rooms;
  // The radiator thermostats of a gateway's room in the gateway's device order, the order in
  // which a whole gateway's command sends their lines; unset: as the running worker's
  // gateways know them.
  std::function<std::vector<rf_address>(rf_address cube, room_id room)> room_mates;
  // How long a client's left out commands are counted after the last before the count is
  // traced.
  static constexpr std::chrono::seconds left_out_gap{2};

private:
  // A place in the order of receipt: the receipt, then for those of one receipt (the packets
  // of one read) the order in which they reached the queue.
  struct key {
    std::uint64_t receipt = 0;
    std::uint64_t arrival = 0;
    friend auto operator<=>(const key&, const key&) = default;
  };
  struct entry {
    key stamp;
    std::unique_ptr<settings_request> request;
  };
  using lane = std::deque<entry>;

  // Where a queued request stands: in a client's lane or among the program's own.
  struct place {
    key stamp;
    std::deque<entry>* queue;
    std::size_t index;
    bool own;
  };

  std::unique_ptr<settings_request> take_next(const std::function<bool(const settings_request& request)>& may_start);
  void drop_empty_lanes();
  void compact(rf_address cube, std::vector<entry>& ended);
  // Every queued request of `cube`, in the order of receipt.
  std::vector<place> of_cube(rf_address cube);
  // Whether `request`, received before others carried out (or, with `queued_too`, queued),
  // is left out. One left out for a queued command for its thermostat is remembered there
  // (keep_replaced).
  bool left_out(const settings_request& request, bool queued_too);
  // `later`, an outright command for one thermostat, replaces or leaves out `earlier`,
  // received before it: remembered as what runs should the cube refuse `later`, when it is
  // the latest received of those.
  static void keep_replaced(settings_request& later, const settings_request& earlier);
  // Whether a queued request spanning `request`'s receipt takes it in.
  bool taken_between(const settings_request& request);
  // Splits every queued mode request that carries commands received before and after
  // `late` and does not commute with it into the part received before it and the rest, so
  // that `late` goes between the two.
  void split_around(const settings_request& late);
  // The earliest queued request received before the one at `at` that it must not pass.
  std::optional<place> blocker(const place& at);
  static void insert(std::deque<entry>& queue, entry item);
  // An outright command for one thermostat from outside, received while the latest queued
  // walk of its gateway (a whole gateway's mode request) holds commands received before it,
  // joins that walk: it sets the thermostat there in the order of receipt, so the walk ends
  // what running them in order ends. The command itself stays queued as a copy that may go
  // ahead of that walk (not of another request it must not pass): a flood of whole-gateway
  // steps received before it, still coming in, then keeps it from the radio no longer than
  // the walk in progress lets it between its lines. The walk, once taken, leaves the copies
  // out. False when it joined none.
  bool join_walk(const settings_request& request);
  // Whether `walk`, queued, carries the command `request`, so that `request` may go ahead of it.
  static bool carried_by(const settings_request& walk, const settings_request& request);
  // Whether `request` is the copy of what joined a queued walk.
  bool is_copy(const settings_request& request);
  // The walk `taken` is carried out: the copies of what joined it, still queued, end.
  void drop_copies(const settings_request& taken);
  room_id room_of(rf_address cube, rf_address thermostat) const;
  std::vector<rf_address> room_mates_of(rf_address cube, room_id room) const;
  // Whether a request of its gateway received after it is queued.
  [[nodiscard]] bool is_late(const settings_request& request) const;
  // After `late`, which reached the queue once commands received after it for thermostats
  // it may reach (its own, its room's, or every one for the whole gateway) were carried out,
  // those run once more, so that they end as the order of receipt leaves them: its own
  // thermostat's are taken into `late` (with, for a step or boost, those since the
  // thermostat was last set outright), a room-mate's are sent again from the last command
  // that set it outright.
  void set_again_after(settings_request& late);
  // Queues `commands` for `thermostat` as one of the program's own requests, in their place
  // by receipt, unless one for it with the same last receipt is queued already; `settled`:
  // built whole, to go out as it is.
  void send_again(rf_address cube, rf_address thermostat, room_id room,
                  std::vector<set_mode::set_mode_request::command> commands, bool settled);
  // Queues `rest`, the commands of a request for `thermostat` from a step on that builds on a
  // set point known only once the commands before it are carried out, to go out as they are:
  // with those of such a request queued up to the same command, if there is one.
  void send_rest(rf_address cube, rf_address thermostat, room_id room, std::vector<set_mode::set_mode_request::command> rest);
  // The requests of its own that the queue built whole, to go out as they are: they carry
  // no command of their own to be placed among those carried out.
  std::set<const settings_request*> settled_;
  void note_left_out(const std::string& origin);
  void trace_left_out(bool all);

  std::uint64_t next_stamp_ = 0;
  std::size_t size_ = 0;
  std::deque<entry> own_;
  // The outside clients with commands queued, each in arrival order, and their turns: the
  // client at the front of `turns` is served next.
  std::map<std::string, lane, std::less<>> lanes_;
  // The turns, each a client's origin, own_turn for the program's own requests, or
  // ended_turn for the clients in `ended_` together.
  std::deque<std::string> turns_;
  std::set<std::string, std::less<>> ended_;
  // No origin is empty, nor holds a line break (they are trace texts).
  static inline const std::string own_turn{};
  static inline const std::string ended_turn{"\n"};
  void add_turn(const std::string& turn);
  // By gateway and thermostat (0: the whole gateway), the commands carried out for it, in
  // the order of receipt, from the last that set it outright on (`based`; else as many as
  // are kept, the oldest gone), and its thermostat's room.
  struct carried {
    room_id room{};
    bool based = false;
    std::vector<set_mode::set_mode_request::command> commands;
  };
  static constexpr std::size_t carried_commands = 64;
  void record(const settings_request& request, bool refused);
  // The receipts of the commands in `carried_` that were refused, not carried out: never the
  // last that set a thermostat outright.
  std::set<std::uint64_t> refused_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, carried> carried_;
  // The commands left out by client after the first of their burst (which is traced at once),
  // traced once the client has had none left out for left_out_gap.
  struct left_out_burst {
    std::size_t count = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::map<std::string, left_out_burst, std::less<>> left_out_;
  // The rooms of the thermostats looked up (room_of), until a request of another kind comes.
  mutable std::map<std::pair<std::uint32_t, std::uint32_t>, room_id> room_cache_;
};

}  // namespace vmr_io

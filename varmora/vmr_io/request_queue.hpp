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
//   and the new one goes to the end of its client's commands. So at most one command per
//   thermostat and kind waits, whatever the number of clients or messages, besides those
//   that must wait for a request between (settings_request::waits_for): a command for the
//   whole gateway changes each of its thermostats, so a thermostat's step or boost waits
//   behind one queued after the thermostat's own command; a step or boost does not fold
//   across the thermostat's stored temperatures or week program, which the command before
//   may read, nor does a store replace another across a mode that reads it; and so on.
// - Outside clients take turns: the worker takes the oldest command of each client in turn,
//   so that a client's first command waits behind at most one command of every other client.
// - The program's own requests (no origin) are neither merged nor turned: each waits only for
//   the requests queued before it, as in a plain first-in first-out queue.
// The request in progress is never touched.
//
// Worker thread only: no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vmr_io.hpp"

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
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // How many requests of `origin` are queued.
  [[nodiscard]] std::size_t queued_from(const std::string& origin) const;

private:
  struct entry {
    std::uint64_t stamp = 0;  // the order of arrival
    std::unique_ptr<settings_request> request;
  };
  using lane = std::deque<entry>;

  void drop_empty_lanes();
  void compact(rf_address cube, std::vector<entry>& ended);

  std::uint64_t next_stamp_ = 0;
  std::size_t size_ = 0;
  std::deque<entry> own_;
  // The outside clients with commands queued, each in arrival order, and their turns: the
  // client at the front of `turns` is served next.
  std::map<std::string, lane, std::less<>> lanes_;
  std::deque<std::string> turns_;
};

}  // namespace vmr_io

// The requests that wait for the worker, first in first out, with what commands from outside
// (MQTT clients, web clients) may queue.
//
// A client may send commands faster than the gateways carry them out: a burst of a thousand
// set points for one thermostat would keep every later command, anybody's, waiting for
// minutes. So a command from outside that makes a queued one pointless (a later mode or set
// point for the same thermostat, a later week program, a later eco temperature) replaces it:
// the queued one leaves the queue and the new one goes to the end, after everything that was
// queued before it, as if the earlier one had run and been overwritten. And one client keeps
// at most `bound` commands queued; past that its commands are dropped until the worker has
// taken its queued ones. The program's own requests (no origin) are neither merged nor
// bounded, and the request in progress is never touched.
//
// Worker thread only: no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vmr_io.hpp"

namespace vmr_io {

// What one outside client may keep queued: enough to set every thermostat of a large
// installation one by one, few enough that a user's command waits behind a few seconds of
// radio traffic per busy client, not minutes.
inline constexpr std::size_t outside_queue_bound = 16;

class request_queue {
public:
  explicit request_queue(std::size_t bound = outside_queue_bound) : bound_(bound) {}

  enum class verdict : std::uint8_t {
    queued,
    // Dropped: its client has `bound` commands queued. `first` in the outcome says whether
    // this is the first drop since that client's queue was last empty.
    dropped
  };
  struct outcome {
    verdict result = verdict::queued;
    bool first = false;
    // The queued requests the new one replaced, oldest first; or, when dropped, the new one.
    // The caller completes them.
    std::vector<std::unique_ptr<settings_request>> ended;
  };

  // Queues `request` at the end, after the merging and the bound above.
  outcome add(std::unique_ptr<settings_request> request);
  // The oldest request; null when the queue is empty.
  std::unique_ptr<settings_request> take();
  [[nodiscard]] bool empty() const noexcept { return queue_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return queue_.size(); }
  // How many requests of `origin` are queued.
  [[nodiscard]] std::size_t queued_from(const std::string& origin) const;
  [[nodiscard]] std::size_t bound() const noexcept { return bound_; }

private:
  struct client_state {
    std::size_t queued = 0;
    bool dropping = false;
  };
  // Counts `request` out of its client's queue; `adding` is the client whose command is
  // being queued (its entry stays).
  void forget(const settings_request& request, std::string_view adding);

  std::size_t bound_;
  std::deque<std::unique_ptr<settings_request>> queue_;
  // Only clients with requests queued (or dropped since their queue was last empty).
  std::map<std::string, client_state, std::less<>> clients_;
};

}  // namespace vmr_io

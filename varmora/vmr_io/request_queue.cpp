// The worker's request queue: merging the commands from outside and the clients' turns.
#include "vmr_io/request_queue.hpp"

#include <algorithm>
#include <limits>

namespace vmr_io {

using merging = settings_request::merging;

request_queue::outcome request_queue::add(std::unique_ptr<settings_request> request) {
  outcome result;
  const std::uint64_t stamp = next_stamp_++;
  if (request->origin.empty()) {
    own_.push_back({stamp, std::move(request)});
    ++size_;
    return result;
  }
  // The queued outside commands, newest first: the new one takes in one after the other as
  // long as each merges, so that what it carries is what they and it would have set in turn.
  struct place {
    std::uint64_t stamp;
    lane* queue;
    std::size_t index;
  };
  std::vector<place> queued;
  for (auto& [name, commands] : lanes_) {
    for (std::size_t index = 0; index < commands.size(); ++index) {
      if (commands[index].request->cube == request->cube) {
        queued.push_back({commands[index].stamp, &commands, index});
      }
    }
  }
  std::sort(queued.begin(), queued.end(),
            [](const place& left, const place& right) { return left.stamp > right.stamp; });
  std::vector<place> taken;
  for (const place& candidate : queued) {
    const settings_request& old = *(*candidate.queue)[candidate.index].request;
    // A request of the program's own for this gateway after the queued one runs between the
    // two: the new one may then replace the queued one, not build on it, and not even that
    // when it must wait for that request.
    bool fold = true;
    bool waits = false;
    for (const entry& own : own_) {
      if (own.stamp > candidate.stamp && own.request->cube == old.cube) {
        fold = false;
        waits = waits || request->waits_for(*own.request);
      }
    }
    if (waits) break;
    const merging how = request->merge(old, fold);
    if (how == merging::merged) {
      taken.push_back(candidate);
    } else if (how == merging::kept || request->waits_for(old)) {
      break;  // the new one builds on it, and so on everything before it
    }
  }
  // Removed from the back of each lane first, so that the indexes still hold.
  std::sort(taken.begin(), taken.end(), [](const place& left, const place& right) {
    return left.queue != right.queue ? left.queue < right.queue : left.index > right.index;
  });
  std::vector<entry> ended;
  for (const place& item : taken) {
    ended.push_back(std::move((*item.queue)[item.index]));
    item.queue->erase(item.queue->begin() + static_cast<std::ptrdiff_t>(item.index));
    --size_;
  }
  drop_empty_lanes();
  const rf_address cube = request->cube;
  auto [client, fresh] = lanes_.try_emplace(request->origin);
  if (fresh) turns_.push_back(request->origin);
  client->second.push_back({stamp, std::move(request)});
  ++size_;
  if (!ended.empty()) {
    compact(cube, ended);
    drop_empty_lanes();
  }
  std::sort(ended.begin(), ended.end(),
            [](const entry& left, const entry& right) { return left.stamp < right.stamp; });
  for (entry& item : ended) result.ended.push_back(std::move(item.request));
  return result;
}

void request_queue::drop_empty_lanes() {
  for (auto client = lanes_.begin(); client != lanes_.end();) {
    if (client->second.empty()) {
      turns_.erase(std::remove(turns_.begin(), turns_.end(), client->first), turns_.end());
      client = lanes_.erase(client);
    } else {
      ++client;
    }
  }
}

// Those taken in may have stood between two outside requests of which the later makes the
// earlier pointless (an eco temperature stored after another, with a mode that read the
// first between them): with nothing between any more that the later must wait for, the
// earlier goes, as it would have had the later come then.
void request_queue::compact(rf_address cube, std::vector<entry>& ended) {
  struct place {
    std::uint64_t stamp;
    lane* queue;
    std::size_t index;
    bool own;
  };
  std::vector<place> queued;
  for (auto& [name, commands] : lanes_) {
    for (std::size_t index = 0; index < commands.size(); ++index) {
      if (commands[index].request->cube == cube) {
        queued.push_back({commands[index].stamp, &commands, index, false});
      }
    }
  }
  for (std::size_t index = 0; index < own_.size(); ++index) {
    if (own_[index].request->cube == cube) {
      queued.push_back({own_[index].stamp, &own_, index, true});
    }
  }
  std::sort(queued.begin(), queued.end(),
            [](const place& left, const place& right) { return left.stamp < right.stamp; });
  const auto at = [](const place& item) -> const settings_request& {
    return *(*item.queue)[item.index].request;
  };
  std::vector<bool> gone(queued.size(), false);
  for (std::size_t later = queued.size(); later-- > 0;) {
    if (queued[later].own || gone[later]) continue;
    const settings_request& newer = at(queued[later]);
    // Most requests make none pointless: only those that do are asked what they wait for.
    const bool replaces =
        std::any_of(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(later),
                    [&](const place& item) { return !item.own && newer.supersedes(at(item)); });
    if (!replaces) continue;
    for (std::size_t earlier = later; earlier-- > 0;) {
      if (gone[earlier]) continue;
      const settings_request& older = at(queued[earlier]);
      if (!queued[earlier].own && newer.supersedes(older)) {
        gone[earlier] = true;
      } else if (newer.waits_for(older)) {
        break;
      }
    }
  }
  std::vector<place> taken;
  for (std::size_t index = 0; index < queued.size(); ++index) {
    if (gone[index]) taken.push_back(queued[index]);
  }
  // From the back of each lane first, so that the indexes still hold.
  std::sort(taken.begin(), taken.end(), [](const place& left, const place& right) {
    return left.queue != right.queue ? left.queue < right.queue : left.index > right.index;
  });
  for (const place& item : taken) {
    ended.push_back(std::move((*item.queue)[item.index]));
    item.queue->erase(item.queue->begin() + static_cast<std::ptrdiff_t>(item.index));
    --size_;
  }
}

std::unique_ptr<settings_request> request_queue::take() {
  return take([](rf_address) { return true; });
}

std::unique_ptr<settings_request> request_queue::take(
    const std::function<bool(rf_address cube)>& may_start) {
  if (size_ == 0) return nullptr;
  // The program's own requests keep their order for each gateway: the first own one of an
  // accepted gateway, and only when no earlier own request of that gateway waits.
  const auto own = std::find_if(own_.begin(), own_.end(),
                                [&](const entry& item) { return may_start(item.request->cube); });
  std::uint64_t oldest_outside = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [name, commands] : lanes_) {
    for (const entry& item : commands) {
      if (may_start(item.request->cube)) {
        oldest_outside = std::min(oldest_outside, item.stamp);
        break;
      }
    }
  }
  std::unique_ptr<settings_request> next;
  if (own != own_.end() && own->stamp < oldest_outside) {
    next = std::move(own->request);
    own_.erase(own);
  } else {
    // The clients in turn; within a client its commands for an accepted gateway in order.
    for (std::size_t turn = 0; turn < turns_.size() && next == nullptr; ++turn) {
      const auto client = lanes_.find(turns_[turn]);
      lane& commands = client->second;
      const auto found = std::find_if(commands.begin(), commands.end(), [&](const entry& item) {
        return may_start(item.request->cube);
      });
      if (found == commands.end()) continue;
      next = std::move(found->request);
      commands.erase(found);
      std::string name = std::move(turns_[turn]);
      turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(turn));
      if (commands.empty()) {
        lanes_.erase(client);
      } else {
        turns_.push_back(std::move(name));
      }
    }
    if (next == nullptr) return nullptr;
  }
  --size_;
  return next;
}

std::size_t request_queue::queued_from(const std::string& origin) const {
  const auto found = lanes_.find(origin);
  return found == lanes_.end() ? 0 : found->second.size();
}

}  // namespace vmr_io

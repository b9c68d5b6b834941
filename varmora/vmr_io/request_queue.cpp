// The worker's request queue: merging the commands of clients in the order the program reads
// them, and the clients' turns.
#include "vmr_io/request_queue.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "vmr_io/vmr_requests.hpp"
#include "vmr_io/worker.hpp"

namespace vmr_io {

using merging = settings_request::merging;
using set_mode::set_mode_request;

namespace {

const set_mode_request* mode_of(const settings_request& request) {
  return dynamic_cast<const set_mode_request*>(&request);
}

// Whether running `earlier` and then `later` (both of one gateway) may give another result
// than the other way round: see the queue's header.
bool conflicts(const settings_request& earlier, const settings_request& later) {
  if (earlier.cube != later.cube) return false;
  const set_mode_request* first = mode_of(earlier);
  const set_mode_request* second = mode_of(later);
  if (first == nullptr || second == nullptr) return true;
  const rf_address all{};
  if (first->thermostat == all || second->thermostat == all) return true;
  if (first->thermostat == second->thermostat) return true;
  return first->room != room_id() && first->room == second->room;
}

}  // namespace

request_queue::outcome request_queue::add(std::unique_ptr<settings_request> request) {
  std::lock_guard guard(lock_);
  return add_locked(std::move(request));
}

std::unique_ptr<settings_request> request_queue::take() {
  return take([](rf_address) { return true; });
}

std::unique_ptr<settings_request> request_queue::take(
    const std::function<bool(rf_address cube)>& may_start) {
  std::vector<std::unique_ptr<settings_request>> ended;
  std::unique_ptr<settings_request> next =
      take_if([&](const settings_request& request) { return may_start(request.cube); }, &ended);
  for (std::unique_ptr<settings_request>& copy : ended) copy->complete(false);
  return next;
}

std::unique_ptr<settings_request> request_queue::take_if(
    const std::function<bool(const settings_request& request)>& may_start,
    std::vector<std::unique_ptr<settings_request>>* ended) {
  std::vector<std::unique_ptr<settings_request>> copies;
  std::unique_ptr<settings_request> next;
  {
    std::lock_guard guard(lock_);
    next = take_next(may_start);
    if (next != nullptr) drop_copies(*next, copies);
  }
  for (std::unique_ptr<settings_request>& copy : copies) {
    if (ended != nullptr) {
      ended->push_back(std::move(copy));
    } else {
      copy->complete(false);
    }
  }
  return next;
}

bool request_queue::empty() const {
  std::lock_guard guard(lock_);
  return size_ == 0;
}

std::size_t request_queue::size() const {
  std::lock_guard guard(lock_);
  return size_;
}

room_id request_queue::room_of(rf_address cube, rf_address thermostat) const {
  if (thermostat == rf_address()) return room_id();
  if (rooms) return rooms(cube, thermostat);
  const auto known = room_cache_.find({cube.value(), thermostat.value()});
  if (known != room_cache_.end()) return known->second;
  // The clients the worker published: the queue is filled from the threads that read the
  // commands, not only from the worker's.
  room_id room{};
  for (const cube_client_handle& client : worker::published_clients()) {
    if (!client.is_valid() || client->get_rf_address(true) != cube) continue;
    try {
      room = client->get_device_parameters(thermostat).room;
      if (room == elv::no_room) room = room_id();
    } catch (...) {
      room = room_id();
    }
    break;
  }
  if (room_cache_.size() < 4096) room_cache_[{cube.value(), thermostat.value()}] = room;
  return room;
}

request_queue::outcome request_queue::add_locked(std::unique_ptr<settings_request> request, std::uint64_t at) {
  outcome result;
  // Its place in the order: every source hands a command over as it reads it.
  const std::uint64_t stamp = at != 0 ? at : ++next_stamp_;
  request->receipt = stamp;
  if (const auto* set = mode_of(*request)) {
    request->room = room_of(request->cube, set->thermostat);
  } else {
    // A request of another kind may move a device to another room: looked up anew.
    room_cache_.clear();
  }
  if (request->origin.empty()) {
    own_.insert(std::upper_bound(own_.begin(), own_.end(), stamp,
                                 [](std::uint64_t at, const entry& other) { return at < other.stamp; }),
                {stamp, std::move(request)});
    ++size_;
    add_turn(own_turn);
    return result;
  }
  join_walk(*request);
  // The client commands queued before it, newest first: the new one takes in one after the
  // other as long as each merges, so that what it carries is what they and it would have set
  // in turn.
  std::vector<place> queued;
  // Only a whole-gateway walk carries copies: without one queued for the gateway, none of
  // its requests is a copy, and a burst's thousands are not each searched for one.
  bool walk_queued = false;
  for (auto& [name, commands] : lanes_) {
    for (std::size_t index = 0; index < commands.size(); ++index) {
      if (commands[index].request->cube != request->cube) continue;
      if (const set_mode_request* walk = mode_of(*commands[index].request); walk != nullptr && walk->thermostat == rf_address()) {
        walk_queued = true;
      }
      queued.push_back({commands[index].stamp, &commands, index, false});
    }
  }
  std::sort(queued.begin(), queued.end(),
            [](const place& left, const place& right) { return left.stamp > right.stamp; });
  std::vector<place> taken;
  // A room-mate's command queued between: the gateway gives each set point to the whole room,
  // so a step or boost that folds into a command before it would move that one's line after
  // the room-mate's. Replacing it moves nothing: the new one's line is the room's last either
  // way.
  bool across_room = false;
  const set_mode_request* set = mode_of(*request);
  for (const place& candidate : queued) {
    settings_request& old = *(*candidate.queue)[candidate.index].request;
    // The copy of what joined a walk before it: the walk sets that thermostat in its place, so
    // what comes after goes on with the walk.
    if (walk_queued && is_copy(old)) continue;
    const set_mode_request* other = mode_of(old);
    if (set != nullptr && other != nullptr && other->thermostat != set->thermostat && conflicts(old, *request)) {
      across_room = true;
    }
    // A request of the program's own for this gateway between the queued one and this runs
    // between the two: the new one may then replace the queued one, not build on it, and not
    // even that when it must wait for that request.
    bool fold = !across_room;
    bool waits = false;
    for (const entry& own : own_) {
      if (own.stamp > candidate.stamp && own.stamp < stamp && own.request->cube == old.cube) {
        fold = false;
        waits = waits || request->waits_for(*own.request);
      }
    }
    if (waits) break;
    const merging how = request->merge(old, fold);
    if (how == merging::merged) {
      if (set != nullptr && set->sets_outright()) keep_replaced(*request, old);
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
  for (entry& item : ended) {
    result.ended.push_back(std::move(item.request));
  }
  return result;
}

std::vector<request_queue::place> request_queue::of_cube(rf_address cube) {
  std::vector<place> result;
  for (auto& [name, commands] : lanes_) {
    for (std::size_t index = 0; index < commands.size(); ++index) {
      if (commands[index].request->cube == cube) {
        result.push_back({commands[index].stamp, &commands, index, false});
      }
    }
  }
  for (std::size_t index = 0; index < own_.size(); ++index) {
    if (own_[index].request->cube == cube) result.push_back({own_[index].stamp, &own_, index, true});
  }
  std::sort(result.begin(), result.end(),
            [](const place& left, const place& right) { return left.stamp < right.stamp; });
  return result;
}

bool request_queue::join_walk(const settings_request& request) {
  const set_mode_request* single = mode_of(request);
  if (single == nullptr || single->thermostat == rf_address()) return false;
  lane* where = nullptr;
  std::size_t at = 0;
  for (auto& [name, commands] : lanes_) {
    for (std::size_t index = 0; index < commands.size(); ++index) {
      const entry& item = commands[index];
      const set_mode_request* walk = mode_of(*item.request);
      if (walk == nullptr || walk->cube != request.cube || walk->thermostat != rf_address() ||
          walk->first_receipt() >= request.receipt) {
        continue;
      }
      if (where == nullptr || (*where)[at].stamp < item.stamp) {
        where = &commands;
        at = index;
      }
    }
  }
  if (where == nullptr) return false;
  // The walk moves up to the command's place: nothing queued for the gateway after it may
  // stand between, but the copies of what joined it before.
  const std::uint64_t walk_stamp = (*where)[at].stamp;
  for (const place& item : of_cube(request.cube)) {
    if (walk_stamp < item.stamp && !carried_by(*(*where)[at].request, *(*item.queue)[item.index].request)) {
      return false;
    }
  }
  auto& walk = static_cast<set_mode_request&>(*(*where)[at].request);
  return walk.join(*single);
}

bool request_queue::carried_by(const settings_request& walk, const settings_request& request) {
  const set_mode_request* whole = mode_of(walk);
  const set_mode_request* single = mode_of(request);
  return whole != nullptr && single != nullptr && whole->thermostat == rf_address() &&
         single->thermostat != rf_address() && !request.origin.empty() && whole->carries(*single);
}

bool request_queue::is_copy(const settings_request& request) {
  const set_mode_request* single = mode_of(request);
  if (single == nullptr || single->thermostat == rf_address() || request.origin.empty()) return false;
  for (const auto& [name, commands] : lanes_) {
    for (const entry& item : commands) {
      if (item.request->cube == request.cube && carried_by(*item.request, request)) return true;
    }
  }
  return false;
}

void request_queue::went_ahead(const settings_request& request,
                               const std::function<std::optional<centigrade>(rf_address thermostat)>& recorded) {
  std::lock_guard guard(lock_);
  if (!is_copy(request)) return;
  const auto& single = static_cast<const set_mode_request&>(request);
  const std::optional<centigrade> point = recorded(single.thermostat);
  if (!point) return;
  // The earliest walk that carries it runs first: the later ones find what it left.
  entry* earliest = nullptr;
  for (auto& [name, commands] : lanes_) {
    for (entry& item : commands) {
      if (item.request->cube == request.cube && carried_by(*item.request, request) &&
          (earliest == nullptr || item.stamp < earliest->stamp)) {
        earliest = &item;
      }
    }
  }
  if (earliest != nullptr) static_cast<set_mode_request&>(*earliest->request).went_ahead(single, *point);
}

void request_queue::drop_copies(const settings_request& taken,
                                std::vector<std::unique_ptr<settings_request>>& ended) {
  const set_mode_request* walk = mode_of(taken);
  if (walk == nullptr || walk->thermostat != rf_address() || !walk->has_joined()) return;
  for (auto& [name, commands] : lanes_) {
    for (auto item = commands.begin(); item != commands.end();) {
      if (item->request->cube == taken.cube && carried_by(taken, *item->request)) {
        ended.push_back(std::move(item->request));
        item = commands.erase(item);
        --size_;
      } else {
        ++item;
      }
    }
  }
  drop_empty_lanes();
}

void request_queue::keep_replaced(settings_request& later, const settings_request& earlier) {
  auto* set = dynamic_cast<set_mode_request*>(&later);
  const set_mode_request* before = mode_of(earlier);
  // A whole gateway's request refused by the cube may have set some thermostats: only one
  // thermostat's command fails as a whole.
  if (set == nullptr || before == nullptr || set->thermostat == rf_address() || before->thermostat != set->thermostat) {
    return;
  }
  std::vector<set_mode_request::command> commands = before->commands();
  if (commands.empty() || (!set->replaced.empty() && set->replaced.back().receipt >= commands.back().receipt)) return;
  set->replaced = std::move(commands);
}

void request_queue::failed(const settings_request& request) {
  const set_mode_request* set = mode_of(request);
  if (set == nullptr || set->replaced.empty()) return;
  auto again = std::make_unique<set_mode_request>();
  again->cube = request.cube;
  again->thermostat = set->thermostat;
  again->carry(set->replaced);
  const std::string text =
      request.image() + " reached nothing: " + again->image() + ", received before it, goes out in its place";
  register_(nullptr, again.get());
  {
    // In the refused one's place: before what was read after it.
    std::lock_guard guard(lock_);
    static_cast<void>(add_locked(std::move(again), request.receipt));
  }
  trace(text);
}

void request_queue::drop_empty_lanes() {
  const auto drop_turn = [&](const std::string& turn) {
    turns_.erase(std::remove(turns_.begin(), turns_.end(), turn), turns_.end());
  };
  for (auto client = lanes_.begin(); client != lanes_.end();) {
    if (client->second.empty()) {
      drop_turn(client->first);
      client = lanes_.erase(client);
    } else {
      ++client;
    }
  }
  if (own_.empty()) drop_turn(own_turn);
}

void request_queue::add_turn(const std::string& turn) {
  if (std::find(turns_.begin(), turns_.end(), turn) == turns_.end()) turns_.push_back(turn);
}

// Those taken in may have stood between two outside requests of which the later makes the
// earlier pointless (an eco temperature stored after another, with a mode that read the
// first between them): with nothing between any more that the later must wait for, the
// earlier goes, as it would have had the later come then.
void request_queue::compact(rf_address cube, std::vector<entry>& ended) {
  // Only a stored configuration or a week program makes an earlier one pointless: with fewer
  // than two of them queued for the gateway nothing goes, and a burst of set points is not
  // walked for them at each merge.
  std::size_t stores = 0;
  for (const auto& [name, commands] : lanes_) {
    for (const entry& item : commands) {
      if (item.request->cube == cube && mode_of(*item.request) == nullptr) ++stores;
    }
  }
  if (stores < 2) return;
  std::vector<place> queued = of_cube(cube);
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

std::optional<request_queue::place> request_queue::blocker(const place& at) {
  const settings_request& request = *(*at.queue)[at.index].request;
  std::optional<place> earliest;
  for (const place& item : of_cube(request.cube)) {
    if (!(item.stamp < at.stamp)) break;
    settings_request& queued = *(*item.queue)[item.index].request;
    if (conflicts(queued, request)) {
      if (carried_by(queued, request)) continue;  // a copy of what joined it
      earliest = item;
      break;
    }
  }
  return earliest;
}

std::unique_ptr<settings_request> request_queue::take_next(
    const std::function<bool(const settings_request& request)>& may_start) {
  if (size_ == 0) return nullptr;
  // The program's own request queued where a refused one gives way has no turn of its own yet.
  if (!own_.empty()) add_turn(own_turn);
  // The first of a sender's requests that may start, where none of its gateway before it
  // waits: each sender's requests keep their order for each gateway.
  const auto startable = [&](std::deque<entry>& queue) {
    std::vector<std::uint32_t> waiting;  // gateways with an earlier request that may not start
    for (auto item = queue.begin(); item != queue.end(); ++item) {
      const std::uint32_t cube = item->request->cube.value();
      if (std::find(waiting.begin(), waiting.end(), cube) != waiting.end()) continue;
      if (may_start(*item->request)) return item;
      waiting.push_back(cube);
    }
    return queue.end();
  };
  const auto own = startable(own_);
  std::uint64_t oldest_outside = std::numeric_limits<std::uint64_t>::max();
  for (auto& [name, commands] : lanes_) {
    const auto first = startable(commands);
    if (first != commands.end()) oldest_outside = std::min(oldest_outside, first->stamp);
  }
  const auto first_of = [&](lane& commands) -> std::optional<place> {
    const auto found = startable(commands);
    if (found == commands.end()) return std::nullopt;
    return place{found->stamp, &commands, static_cast<std::size_t>(found - commands.begin()), false};
  };
  const auto own_place = [&] {
    return place{own->stamp, &own_, static_cast<std::size_t>(own - own_.begin()), true};
  };
  // The candidates in the order they are served, each with its turn: the program's own when
  // it is the oldest, then in turn the program's own and each client.
  std::vector<std::pair<place, std::size_t>> candidates;
  if (own != own_.end() && own->stamp < oldest_outside) {
    candidates.emplace_back(own_place(),
                            static_cast<std::size_t>(std::find(turns_.begin(), turns_.end(), own_turn) - turns_.begin()));
  }
  for (std::size_t turn = 0; turn < turns_.size(); ++turn) {
    const std::string& name = turns_[turn];
    std::optional<place> chosen;
    if (name == own_turn) {
      if (own != own_.end()) chosen = own_place();
    } else if (const auto client = lanes_.find(name); client != lanes_.end()) {
      chosen = first_of(client->second);
    }
    if (chosen) candidates.emplace_back(*chosen, turn);
  }
  for (const auto& [candidate, turn] : candidates) {
    // What it must not pass goes first, in its turn; when that one may not start yet, neither
    // may this one.
    place chosen = candidate;
    while (const std::optional<place> earlier = blocker(chosen)) chosen = *earlier;
    if (!may_start(*(*chosen.queue)[chosen.index].request)) continue;
    std::unique_ptr<settings_request> next = std::move((*chosen.queue)[chosen.index].request);
    chosen.queue->erase(chosen.queue->begin() + static_cast<std::ptrdiff_t>(chosen.index));
    if (turn < turns_.size()) {
      std::string name = std::move(turns_[turn]);
      turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(turn));
      turns_.push_back(std::move(name));
    }
    drop_empty_lanes();
    --size_;
    return next;
  }
  return nullptr;
}

std::size_t request_queue::queued_from(const std::string& origin) const {
  std::lock_guard guard(lock_);
  const auto found = lanes_.find(origin);
  return found == lanes_.end() ? 0 : found->second.size();
}

}  // namespace vmr_io

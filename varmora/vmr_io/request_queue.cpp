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

bool is_valve_store(const settings_request& request) {
  const auto* store = dynamic_cast<const storing_parameters::store_request*>(&request);
  return store != nullptr && store->action == store_mode::store_valve;
}

// Whether `later`, read after `earlier` (queued, of the same gateway), may take in what was
// queued before `earlier` and so move up to that place: running it before `earlier` leaves the
// house as running it after does.
bool passes(const settings_request& later, const settings_request& earlier) {
  if (earlier.cube != later.cube) return true;
  if (later.waits_for(earlier)) return false;
  const set_mode_request* set = mode_of(later);
  if (set == nullptr) {
    // A store or week program: its own rules (waits_for), and it does not pass a mode that
    // reads what it stores, which a mode for a room-mate may, having taken in its command.
    return mode_of(earlier) == nullptr || passes(earlier, later);
  }
  if (mode_of(earlier) != nullptr) return !conflicts(earlier, later);
  // A mode that reads what `earlier` stores for a thermostat it reaches.
  // A request for a thermostat in a room may read a room-mate's.
  const auto reaches = [&](rf_address other) {
    return set->thermostat == rf_address() || other == set->thermostat || set->room != room_id();
  };
  if (const auto* store = dynamic_cast<const storing_parameters::store_request*>(&earlier)) {
    return store->action == store_mode::store_valve || !reaches(store->thermostat) || !set->reads_stored();
  }
  if (const auto* program = dynamic_cast<const set_schedule::set_schedule_request*>(&earlier)) {
    return !reaches(program->thermostat) || !set->reads_program();
  }
  return false;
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

std::unique_ptr<settings_request> request_queue::hand_over(
    const settings_request& running, const std::function<bool(const set_mode_request& queued, std::uint64_t at)>& takes) {
  std::lock_guard guard(lock_);
  if (running.origin.empty()) return nullptr;
  const std::vector<place> queued = of_cube(running.cube);
  // The program's own requests merge with nothing; one read before the walk queued next
  // goes first.
  if (queued.empty() || queued.front().own) return nullptr;
  const place& next = queued.front();
  const set_mode_request* walk = mode_of(*(*next.queue)[next.index].request);
  if (walk == nullptr || walk->thermostat != rf_address() || walk->has_joined() || !takes(*walk, next.stamp)) {
    return nullptr;
  }
  std::unique_ptr<settings_request> taken = std::move((*next.queue)[next.index].request);
  next.queue->erase(next.queue->begin() + static_cast<std::ptrdiff_t>(next.index));
  --size_;
  drop_empty_lanes();
  return taken;
}

bool request_queue::copy_of_walk(const settings_request& request) {
  std::lock_guard guard(lock_);
  return is_copy(request);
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
    add_turn(own_turn, request->cube);
    own_.insert(std::upper_bound(own_.begin(), own_.end(), stamp,
                                 [](std::uint64_t at, const entry& other) { return at < other.stamp; }),
                {stamp, std::move(request)});
    ++size_;
    return result;
  }
  const rf_address cube = request->cube;
  const bool joined = join_walk(*request);
  // A step or boost that joined goes out with the walk alone: nothing of it waits apart.
  if (joined && !mode_of(*request)->sets_outright()) {
    result.ended.push_back(std::move(request));
    return result;
  }
  // What is queued for the gateway, newest first: the new command takes in one after the
  // other as long as each merges, so that what it carries is what they and it would have set
  // in turn. It stops at the first request it must not pass: it then takes the place of the
  // earliest it took in, and nothing between that place and its own reading changes what it
  // does, nor what it does what those do. So a fold keeps its place, a stream of commands for
  // many thermostats reaches each in turn, and should the cube refuse the fold, what it took in
  // goes out in that place without overriding anything read after it.
  std::vector<place> queued = of_cube(cube);
  std::vector<place> taken;
  const set_mode_request* set = mode_of(*request);
  const bool whole = set != nullptr && set->thermostat == rf_address();
  bool last = false;  // it passed a request it must come after
  // Asked before it takes anything in, which changes what it carries.
  const bool outright = set != nullptr && set->sets_outright();
  std::vector<place> copies;  // passed over by a whole gateway's command
  const bool single = set != nullptr && !whole;
  // What each request it takes in sets, by place, for a refusal.
  std::vector<std::pair<std::uint64_t, std::vector<set_mode_request::command>>> given;
  bool given_stored = false;   // what it took in reads stored temperatures
  bool given_program = false;  // or a week program
  for (auto candidate = queued.rbegin(); candidate != queued.rend(); ++candidate) {
    settings_request& old = *(*candidate->queue)[candidate->index].request;
    if (candidate->own) {
      // The program's own requests keep their place and merge with nothing.
      if (conflicts(old, *request) || !passes(*request, old)) break;
      continue;
    }
    // The copy of what joined a walk: the walk sets that thermostat in its place. Only a set
    // point that joined the same walk replaces it; anything else goes on with the walk.
    if (is_copy(old)) {
      if (whole) copies.push_back(*candidate);
      if (!conflicts(old, *request) || whole) continue;
      if (!joined || !same_walk(old, *request)) break;
    }
    // Past a store or week program, it takes in nothing that reads one: given back after it,
    // what that set would read what came later.
    if (const set_mode_request* before = mode_of(old);
        last && before != nullptr && (before->reads_stored() || before->reads_program())) {
      break;
    }
    // Past a store or week program that what it took in reads, it takes in nothing more: given
    // back in the place of an earlier one, that would read what the store set after it.
    if (mode_of(old) == nullptr && !is_valve_store(old) && (given_stored || given_program)) break;
    // What it sets, read before the merge moves its commands over: for a whole gateway's, a
    // thermostat's commands are its line's, joined for it.
    std::vector<set_mode_request::command> sets;
    if (const set_mode_request* before = mode_of(old); set != nullptr && before != nullptr) {
      sets = before->commands();
      if (whole && before->thermostat != rf_address()) {
        for (set_mode_request::command& item : sets) {
          item.only = before->thermostat;
          item.room = set_mode_request::room_key(before->thermostat, before->room);
          if (item.named == rf_address()) item.named = before->thermostat;
        }
      }
    }
    const set_mode_request* reader = mode_of(old);
    const bool reads_stored = reader != nullptr && reader->reads_stored();
    const bool reads_program = reader != nullptr && reader->reads_program();
    const merging how = request->merge(old, true);
    if (how == merging::merged) {
      taken.push_back(*candidate);
      given.emplace_back(candidate->stamp, std::move(sets));
      given_stored = given_stored || reads_stored;
      given_program = given_program || reads_program;
    } else if (how == merging::kept || request->waits_for(old)) {
      break;  // the new one builds on it, and so on everything before it
    } else if (!passes(*request, old)) {
      // A client's store or week program that a set point of its own reads: the set point
      // still replaces what waits for its thermostat before that, but goes after it.
      if (!outright || mode_of(old) != nullptr) break;
      last = true;
    }
  }
  // A whole gateway's setting of its own that moves up to the place of a walk it took in sets
  // anew what the copies read after that place set: they are done, as the walk was. So are
  // those a step's fold no longer carries (one after a setting of its own for every
  // thermostat, which the fold keeps alone): what they set is set anew.
  if (whole && !taken.empty()) {
    const std::uint64_t earliest =
        std::min_element(taken.begin(), taken.end(), [](const place& left, const place& right) {
          return left.stamp < right.stamp;
        })->stamp;
    const auto& walk = static_cast<const set_mode_request&>(*request);
    for (const place& copy : copies) {
      if (copy.stamp <= earliest) continue;
      const auto& single = static_cast<const set_mode_request&>(*(*copy.queue)[copy.index].request);
      if (outright || !walk.carries(single)) taken.push_back(copy);
    }
  }
  // Should the cube refuse the new one, what they set goes out in its place, as one.
  if (set != nullptr && !given.empty()) keep_replaced(*request, given);
  if (joined) static_cast<set_mode_request&>(*request).joined_walk = true;
  // Its place: that of the earliest it took in; else it comes last among its sender's.
  std::uint64_t place_stamp = stamp;
  lane* place_lane = nullptr;
  std::size_t place_index = 0;
  for (const place& item : taken) {
    if (!last && item.stamp < place_stamp) {
      place_stamp = item.stamp;
      place_lane = item.queue;
      place_index = item.index;
    }
  }
  if (auto* mode = dynamic_cast<set_mode_request*>(request.get())) mode->place = place_stamp;
  // It keeps the slot of the earliest in its sender's commands when that is its own sender's:
  // else it goes last among its own sender's, still in that place of the order, so that the
  // senders' turns stay as they were read (a stream of fresh senders goes to the back of the
  // turns, as each of them came last).
  bool in_slot = false;
  if (place_lane != nullptr) {
    const auto own_lane = lanes_.find(request->origin);
    in_slot = own_lane != lanes_.end() && &own_lane->second == place_lane;
  }
  const auto is_slot = [&](const place& item) { return in_slot && item.queue == place_lane && item.index == place_index; };
  std::vector<entry> ended;
  for (const place& item : taken) {
    if (is_slot(item)) continue;
    ended.push_back(std::move((*item.queue)[item.index]));
  }
  if (in_slot) {
    entry& slot = (*place_lane)[place_index];
    ended.push_back(std::move(slot));
    slot = entry{place_stamp, std::move(request)};
  }
  // What moved out leaves a hole: the lanes close up, newest first so that the indexes hold.
  std::sort(taken.begin(), taken.end(), [](const place& left, const place& right) {
    return left.queue != right.queue ? left.queue < right.queue : left.index > right.index;
  });
  for (const place& item : taken) {
    if (is_slot(item)) continue;
    item.queue->erase(item.queue->begin() + static_cast<std::ptrdiff_t>(item.index));
    --size_;
  }
  drop_empty_lanes();
  if (!in_slot) {
    add_turn(request->origin, cube);
    lanes_[request->origin].push_back({place_stamp, std::move(request)});
    ++size_;
  }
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
  // A step or boost joins only the walk of its own sender, whose turn it would wait for: it
  // goes out with the walk, and another sender's command goes in its own turn.
  return walk.join(*single, walk.origin == request.origin);
}

set_mode_request* request_queue::walk_joined(const set_mode_request& single) {
  // The queued walk that carries it: the one it joined, or one that took that one in (whose
  // first command may then be this one's, the walk's own before it folded away).
  for (auto& [name, commands] : lanes_) {
    for (entry& item : commands) {
      if (item.request->cube == single.cube && carried_by(*item.request, single)) {
        return static_cast<set_mode_request*>(item.request.get());
      }
    }
  }
  // Else the latest queued walk read before it.
  entry* latest = nullptr;
  for (auto& [name, commands] : lanes_) {
    for (entry& item : commands) {
      const set_mode_request* walk = mode_of(*item.request);
      if (walk == nullptr || walk->cube != single.cube || walk->thermostat != rf_address() ||
          walk->first_receipt() >= single.receipt) {
        continue;
      }
      if (latest == nullptr || latest->stamp < item.stamp) latest = &item;
    }
  }
  return latest != nullptr ? static_cast<set_mode_request*>(latest->request.get()) : nullptr;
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

void request_queue::keep_replaced(
    settings_request& later, std::vector<std::pair<std::uint64_t, std::vector<set_mode_request::command>>>& given) {
  // In the order read; a walk and the copies of what joined it bring those commands once.
  std::vector<set_mode_request::command> commands;
  for (auto& [stamp, sets] : given) commands.insert(commands.end(), sets.begin(), sets.end());
  std::stable_sort(commands.begin(), commands.end(),
                   [](const auto& left, const auto& right) { return left.receipt < right.receipt; });
  commands.erase(std::unique(commands.begin(), commands.end(),
                             [](const auto& left, const auto& right) {
                               return left.receipt == right.receipt && left.only == right.only;
                             }),
                 commands.end());
  set_mode_request::fold(commands);
  static_cast<set_mode_request&>(later).replaced = std::move(commands);
}

bool request_queue::same_walk(const settings_request& copy, const settings_request& single) {
  for (const auto& [name, commands] : lanes_) {
    for (const entry& item : commands) {
      if (item.request->cube == single.cube && carried_by(*item.request, single) && carried_by(*item.request, copy)) {
        return true;
      }
    }
  }
  return false;
}

void request_queue::failed(const settings_request& request) {
  const set_mode_request* set = mode_of(request);
  if (set == nullptr) return;
  if (set->joined_walk) {
    // The walk it joined sets its thermostat in its place: it leaves the refused commands out
    // and sets what this one took in where they were read.
    std::lock_guard guard(lock_);
    if (set_mode_request* walk = walk_joined(*set)) {
      walk->unjoin(*set, set->replaced);
      return;
    }
  }
  if (set->replaced.empty()) return;
  // As one, but for a step that builds on a set point only a command before it tells: that
  // one goes first, as the commands read did.
  std::vector<std::vector<set_mode_request::command>> runs = set_mode_request::runs(set->replaced);
  if (set->thermostat == rf_address() && runs.size() > 1) {
    // A set point whose copy went ahead is there until a run before its own sets its room
    // again: that run goes out after the copy, so the walk of its own run sets it anew.
    std::lock_guard guard(lock_);
    bool every = false;
    // The whole gateway's steps of the runs before, each leaving some rooms to their own.
    std::vector<const set_mode_request::room_set*> leaving;
    std::vector<rf_address> reached;
    std::vector<room_id> rooms_reached;
    for (std::vector<set_mode_request::command>& run : runs) {
      for (set_mode_request::command& item : run) {
        if (item.only == rf_address() || !item.before) continue;
        const room_id room = room_of(request.cube, item.only);
        const std::uint32_t key = set_mode_request::room_key(item.only, room);
        const bool stepped = std::any_of(leaving.begin(), leaving.end(), [&](const set_mode_request::room_set* skips) {
          return !skips->contains(key);
        });
        if (every || stepped || std::find(reached.begin(), reached.end(), item.only) != reached.end() ||
            (room != room_id() &&
             std::find(rooms_reached.begin(), rooms_reached.end(), room) != rooms_reached.end())) {
          item.before.reset();
        }
      }
      for (const set_mode_request::command& item : run) {
        if (item.only == rf_address()) {
          if (item.skips.empty()) {
            every = true;
          } else {
            leaving.push_back(&item.skips);
          }
          continue;
        }
        reached.push_back(item.only);
        if (const room_id room = room_of(request.cube, item.only); room != room_id()) {
          rooms_reached.push_back(room);
        }
      }
    }
  }
  for (std::vector<set_mode_request::command>& run : runs) {
    auto again = std::make_unique<set_mode_request>();
    again->cube = request.cube;
    again->thermostat = set->thermostat;
    again->carry(std::move(run));
    const std::string text =
        request.image() + " reached nothing: " + again->image() + ", received before it, goes out in its place";
    register_(nullptr, again.get());
    {
      // In the refused one's place: before what was read after it.
      std::lock_guard guard(lock_);
      static_cast<void>(add_locked(std::move(again), set->place));
    }
    trace(text);
  }
}

void request_queue::drop_empty_lanes() {
  const auto drop_turn = [&](const std::string& sender) {
    std::erase_if(turns_, [&](const turn& each) { return each.sender == sender; });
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

void request_queue::add_turn(const std::string& sender, rf_address cube) {
  const turn wanted{sender, cube.value()};
  if (std::find(turns_.begin(), turns_.end(), wanted) == turns_.end()) turns_.push_back(wanted);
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
      } else if (!passes(newer, older)) {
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
  // A turn ends with its sender's last request for its gateway (one merged into another
  // sender's, say): back at that gateway, the sender comes last.
  std::erase_if(turns_, [&](const turn& each) {
    const auto client = lanes_.find(each.sender);
    const std::deque<entry>* queue =
        each.sender == own_turn ? &own_ : client != lanes_.end() ? &client->second : nullptr;
    return queue == nullptr || std::none_of(queue->begin(), queue->end(), [&](const entry& item) {
             return item.request->cube.value() == each.cube;
           });
  });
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
  // A sender's first request for the gateway of `at`, when it may start.
  const auto first_for = [&](std::deque<entry>& queue, const turn& at, bool own) -> std::optional<place> {
    for (std::size_t index = 0; index < queue.size(); ++index) {
      if (queue[index].request->cube.value() != at.cube) continue;
      if (!may_start(*queue[index].request)) return std::nullopt;
      return place{queue[index].stamp, &queue, index, own};
    }
    return std::nullopt;
  };
  // The candidates in the order they are served, each with its turn: the program's own when
  // it is the oldest, then in turn the program's own and each client at each gateway.
  std::vector<std::pair<place, std::size_t>> candidates;
  if (own != own_.end() && own->stamp < oldest_outside) {
    const turn at{own_turn, own->request->cube.value()};
    candidates.emplace_back(place{own->stamp, &own_, static_cast<std::size_t>(own - own_.begin()), true},
                            static_cast<std::size_t>(std::find(turns_.begin(), turns_.end(), at) - turns_.begin()));
  }
  for (std::size_t index = 0; index < turns_.size(); ++index) {
    const turn& at = turns_[index];
    std::optional<place> chosen;
    if (at.sender == own_turn) {
      chosen = first_for(own_, at, true);
    } else if (const auto client = lanes_.find(at.sender); client != lanes_.end()) {
      chosen = first_for(client->second, at, false);
    }
    if (chosen) candidates.emplace_back(*chosen, index);
  }
  for (const auto& [candidate, turn] : candidates) {
    // What it must not pass goes first, in its turn; when that one may not start yet, neither
    // may this one.
    place chosen = candidate;
    while (const std::optional<place> earlier = blocker(chosen)) chosen = *earlier;
    // A walk's copies go to the radio ahead of it: the walk sets their thermostats in place.
    if (const set_mode_request* walk = mode_of(*(*chosen.queue)[chosen.index].request);
        walk != nullptr && walk->thermostat == rf_address() && walk->has_joined()) {
      std::optional<place> copy;
      for (auto& [name, commands] : lanes_) {
        for (std::size_t index = 0; index < commands.size(); ++index) {
          if (carried_by(*walk, *commands[index].request) && (!copy || commands[index].stamp < copy->stamp)) {
            copy = place{commands[index].stamp, &commands, index, false};
          }
        }
      }
      if (copy && may_start(*(*copy->queue)[copy->index].request)) chosen = *copy;
    }
    if (!may_start(*(*chosen.queue)[chosen.index].request)) continue;
    std::unique_ptr<settings_request> next = std::move((*chosen.queue)[chosen.index].request);
    chosen.queue->erase(chosen.queue->begin() + static_cast<std::ptrdiff_t>(chosen.index));
    if (turn < turns_.size()) {
      auto served = std::move(turns_[turn]);
      turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(turn));
      turns_.push_back(std::move(served));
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

// The worker's request queue: the order of receipt, merging the commands from outside and
// the clients' turns.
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

// Taken while no broker gives the places (before it exists and after it is gone).
std::atomic<std::uint64_t> own_receipts{0};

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

bool is_step(const set_mode_request::command& item) {
  return item.disposition == set_mode::temperature_mode::increment ||
         item.disposition == set_mode::temperature_mode::decrement;
}

// Whether a step comes before the first of `commands` that sets a set point outright.
bool steps_before_outright(const std::vector<set_mode_request::command>& commands) {
  for (const set_mode_request::command& item : commands) {
    if (is_step(item)) return true;
    if (item.mode != elv::operating_mode::boost) return false;
  }
  return false;
}

// Whether any of `commands` sets a mode: all but a boost.
bool steps_or_modes(const std::vector<set_mode_request::command>& commands) {
  return std::any_of(commands.begin(), commands.end(), [](const set_mode_request::command& item) {
    return item.mode != elv::operating_mode::boost;
  });
}

// The last of `commands` that sets a mode (all but a boost): the one whose line gives the
// room its set point. Null when none does.
const set_mode_request::command* last_mode_of(const std::vector<set_mode_request::command>& commands) {
  const auto found = std::find_if(commands.rbegin(), commands.rend(), [](const set_mode_request::command& item) {
    return item.mode != elv::operating_mode::boost;
  });
  return found == commands.rend() ? nullptr : &*found;
}

bool is_step_or_boost(const set_mode_request::command& item) {
  return item.disposition == set_mode::temperature_mode::increment ||
         item.disposition == set_mode::temperature_mode::decrement || item.mode == elv::operating_mode::boost;
}

// Whether the first of the commands `queued` carries that the program received after
// `receipt` sets its target anew: what a command received at `receipt` left there is then
// undone, whatever `queued` carried before it.
bool sets_anew_after(const set_mode_request& queued, std::uint64_t receipt) {
  const std::optional<set_mode_request::command> first = queued.first_after(receipt);
  return first && !is_step_or_boost(*first) && first->only == rf_address();
}

// A late step with only steps and boosts carried out after it, and no set point known that
// it and they build on: the set point they leave is where the thermostat is now, moved by
// the step, whichever order they ran in; the mode, the vacation's end and a boost are those
// the last of them leaves. So the step goes out with the mode of the last later command that
// sets one, followed by the boosts after that.
void restep(set_mode_request& late, const std::vector<set_mode_request::command>& later) {
  const std::vector<set_mode_request::command> own = late.commands();
  // One step, and boosts (that came to it from its client's queue) received before or after
  // those carried out.
  const auto boost = [](const set_mode_request::command& item) { return item.mode == elv::operating_mode::boost; };
  const auto first = std::find_if_not(own.begin(), own.end(), boost);
  if (first == own.end() || !is_step(*first) || std::any_of(first + 1, own.end(), [&](const auto& item) { return !boost(item); })) {
    return;
  }
  if (std::any_of(later.begin(), later.end(), [](const set_mode_request::command& item) {
        return !is_step_or_boost(item);
      })) {
    return;
  }
  std::vector<set_mode_request::command> sorted = later;
  sorted.insert(sorted.end(), own.begin(), own.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const set_mode_request::command& left, const set_mode_request::command& right) {
                     return left.receipt < right.receipt;
                   });
  set_mode_request::command step = *first;
  std::vector<set_mode_request::command> boosts;
  for (const set_mode_request::command& item : sorted) {
    if (item.mode == elv::operating_mode::boost) {
      boosts.push_back(item);
      continue;
    }
    step.mode = item.mode;
    step.until = item.until;
    boosts.clear();
  }
  std::vector<set_mode_request::command> list{step};
  list.insert(list.end(), boosts.begin(), boosts.end());
  late.carry(std::move(list));
}

// The commands that give a thermostat the mode, vacation end and boost that `later` leaves
// without moving its set point: a step of nothing with the mode of the last of them that sets
// one, received as `late` was, then the boosts after it.
std::vector<set_mode_request::command> mode_again(const std::vector<set_mode_request::command>& later,
                                                  const set_mode_request::command& late) {
  set_mode_request::command step = late;
  step.temperature = centigrade::from_tenths(0);
  step.disposition = set_mode::temperature_mode::increment;
  std::vector<set_mode_request::command> list;
  for (const set_mode_request::command& item : later) {
    if (item.mode == elv::operating_mode::boost) {
      list.push_back(item);
      continue;
    }
    step.mode = item.mode;
    step.until = item.until;
    list.clear();
  }
  list.insert(list.begin(), step);
  return list;
}

// `commands` in the order received, each once.
std::vector<set_mode_request::command> by_receipt_once(std::vector<set_mode_request::command> commands) {
  std::stable_sort(commands.begin(), commands.end(),
                   [](const set_mode_request::command& left, const set_mode_request::command& right) {
                     return left.receipt < right.receipt;
                   });
  commands.erase(std::unique(commands.begin(), commands.end(),
                             [](const set_mode_request::command& left, const set_mode_request::command& right) {
                               return left.receipt == right.receipt;
                             }),
                 commands.end());
  return commands;
}

// The first of `commands` that is a step after an automatic command that may leave the
// thermostat at its week program's set point, known only once that one is carried out; the
// size when there is none.
std::size_t first_unknown_step(const std::vector<set_mode_request::command>& commands) {
  bool unknown = false;
  for (std::size_t index = 0; index < commands.size(); ++index) {
    const set_mode_request::command& item = commands[index];
    if (is_step(item) && unknown) return index;
    if (item.mode == elv::operating_mode::boost) continue;
    unknown = item.mode == elv::operating_mode::automatic &&
              !(item.disposition == set_mode::temperature_mode::absolute && elv::encode(item.temperature) != 0);
  }
  return commands.size();
}

}  // namespace

std::uint64_t take_receipt() {
  if (auto* source = receipt_source.load()) {
    if (const std::uint64_t taken = source(); taken != 0) return taken;
  }
  return own_receipts.fetch_add(1) + 1;
}

void continue_receipts(std::uint64_t after) {
  std::uint64_t now = own_receipts.load();
  while (now < after && !own_receipts.compare_exchange_weak(now, after)) {
  }
}

void request_queue::insert(std::deque<entry>& queue, entry item) {
  const auto at = std::upper_bound(
      queue.begin(), queue.end(), item.stamp,
      [](const key& stamp, const entry& other) { return stamp < other.stamp; });
  queue.insert(at, std::move(item));
}

room_id request_queue::room_of(rf_address cube, rf_address thermostat) const {
  if (thermostat == rf_address()) return room_id();
  if (rooms) return rooms(cube, thermostat);
  const auto known = room_cache_.find({cube.value(), thermostat.value()});
  if (known != room_cache_.end()) return known->second;
  worker::task* task = worker::instance();
  if (task == nullptr) return room_id();
  room_id room{};
  for (const auto& [id, client] : task->list) {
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

std::vector<rf_address> request_queue::room_mates_of(rf_address cube, room_id room) const {
  if (room_mates) return room_mates(cube, room);
  std::vector<rf_address> result;
  worker::task* task = worker::instance();
  if (task == nullptr) return result;
  for (const auto& [id, client] : task->list) {
    if (!client.is_valid() || client->get_rf_address(true) != cube) continue;
    try {
      const std::int32_t count = client->get_number_of_devices();
      for (std::int32_t index = 1; index <= count; ++index) {
        const elv::device_parameters device = client->get_device_parameters(elv::device_index(index));
        if (elv::is_radiator(device.kind_of()) && device.room == room) result.push_back(device.address);
      }
    } catch (...) {
      result.clear();
    }
    break;
  }
  return result;
}

bool request_queue::is_late(const settings_request& request) const {
  const auto later = [&](const entry& item) {
    return item.request->cube == request.cube && item.stamp.receipt > request.receipt;
  };
  if (std::any_of(own_.begin(), own_.end(), later)) return true;
  return std::any_of(lanes_.begin(), lanes_.end(), [&](const auto& client) {
    return std::any_of(client.second.begin(), client.second.end(), later);
  });
}

request_queue::outcome request_queue::add(std::unique_ptr<settings_request> request) {
  outcome result;
  if (request->receipt == 0) request->receipt = take_receipt();
  if (const auto* set = mode_of(*request)) {
    request->room = room_of(request->cube, set->thermostat);
  } else {
    // A request of another kind may move a device to another room: looked up anew.
    room_cache_.clear();
  }
  trace_left_out(false);
  const key stamp{request->receipt, next_stamp_++};
  if (!request->origin.empty() &&
      (left_out(*request, true) || (is_late(*request) && taken_between(*request)))) {
    request->receipt = 0;  // its effect is not its own to record
    result.ended.push_back(std::move(request));
    return result;
  }
  // Joining goes before splitting: a set point that reached the queue after commands
  // received later (an ended client's backlog, read as it drains) still joins the walk, in its
  // place among them, instead of waiting between the walk's two parts.
  if ((request->origin.empty() || !join_walk(*request)) && is_late(*request)) split_around(*request);
  if (request->origin.empty()) {
    insert(own_, {stamp, std::move(request)});
    ++size_;
    add_turn(own_turn);
    return result;
  }
  // The outside commands queued before it, newest first: the new one takes in one after the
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
      if (commands[index].stamp < stamp) queued.push_back({commands[index].stamp, &commands, index, false});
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
  insert(client->second, {stamp, std::move(request)});
  ++size_;
  if (!ended.empty()) {
    compact(cube, ended);
    drop_empty_lanes();
  }
  std::sort(ended.begin(), ended.end(),
            [](const entry& left, const entry& right) { return left.stamp < right.stamp; });
  for (entry& item : ended) {
    item.request->receipt = 0;  // carried by the one that took it in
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

bool request_queue::left_out(const settings_request& request, bool queued_too) {
  const set_mode_request* set = mode_of(request);
  if (set == nullptr) return false;
  const rf_address all{};
  const auto later = [&](rf_address target) {
    const auto found = carried_.find({request.cube.value(), target.value()});
    return found != carried_.end() && found->second.based && found->second.commands.front().receipt > request.receipt;
  };
  bool out = later(set->thermostat) || (set->thermostat != all && later(all));
  if (!out && set->commands().size() == 1 && set->new_mode == elv::operating_mode::boost) {
    // A boost ends at the next command that sets a mode: one carried out after it undid it.
    const auto ended_by = [&](rf_address target) {
      const auto found = carried_.find({request.cube.value(), target.value()});
      return found != carried_.end() &&
             std::any_of(found->second.commands.begin(), found->second.commands.end(),
                         [&](const set_mode_request::command& item) {
                           return item.receipt > request.receipt && item.mode != elv::operating_mode::boost;
                         });
    };
    out = ended_by(set->thermostat) || (set->thermostat != all && ended_by(all));
  }
  if (!out && queued_too && is_late(request)) {
    // A later command queued that sets its target anew, with nothing between that reads
    // what this one leaves.
    for (const place& item : of_cube(request.cube)) {
      if (item.stamp.receipt <= request.receipt) continue;
      settings_request& queued = *(*item.queue)[item.index].request;
      const set_mode_request* other = mode_of(queued);
      if (other != nullptr && sets_anew_after(*other, request.receipt) &&
          (other->thermostat == set->thermostat || other->thermostat == all)) {
        keep_replaced(queued, request);
        out = true;
        break;
      }
      if (queued.waits_for(request) || (other == nullptr && conflicts(request, queued))) break;
    }
  }
  if (out) note_left_out(request.origin);
  return out;
}

bool request_queue::taken_between(const settings_request& request) {
  const set_mode_request* set = mode_of(request);
  if (set == nullptr) return false;
  for (auto& [name, commands] : lanes_) {
    for (entry& item : commands) {
      auto* other = dynamic_cast<set_mode_request*>(item.request.get());
      if (other == nullptr || other->cube != set->cube || other->thermostat != set->thermostat) continue;
      if (other->first_receipt() < request.receipt && request.receipt < item.stamp.receipt) {
        return other->take_in_between(*set);
      }
    }
  }
  return false;
}

void request_queue::split_around(const settings_request& late) {
  const auto split = [&](std::deque<entry>& queue) {
    std::vector<entry> firsts;
    for (entry& item : queue) {
      auto* whole = dynamic_cast<set_mode_request*>(item.request.get());
      if (whole == nullptr || item.stamp.receipt <= late.receipt || whole->first_receipt() >= late.receipt ||
          !conflicts(*whole, late)) {
        continue;
      }
      std::vector<set_mode_request::command> after = whole->commands();
      const auto at = std::upper_bound(
          after.begin(), after.end(), late.receipt,
          [](std::uint64_t receipt, const set_mode_request::command& other) { return receipt < other.receipt; });
      std::vector<set_mode_request::command> before(after.begin(), at);
      after.erase(after.begin(), at);
      // The part received before it goes as a request of its own, in its place by receipt.
      auto first = std::make_unique<set_mode_request>();
      first->cube = whole->cube;
      first->thermostat = whole->thermostat;
      first->origin = whole->origin;
      first->room = whole->room;
      first->silent_mode = whole->silent_mode;
      first->carry(std::move(before));
      whole->carry(std::move(after));
      register_(nullptr, first.get());
      firsts.push_back({key{first->receipt, next_stamp_++}, std::move(first)});
    }
    for (entry& item : firsts) {
      insert(queue, std::move(item));
      ++size_;
    }
  };
  for (auto& [name, commands] : lanes_) split(commands);
  split(own_);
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
  const key walk_stamp = (*where)[at].stamp;
  for (const place& item : of_cube(request.cube)) {
    if (walk_stamp < item.stamp && !carried_by(*(*where)[at].request, *(*item.queue)[item.index].request)) {
      return false;
    }
  }
  auto& walk = static_cast<set_mode_request&>(*(*where)[at].request);
  if (!walk.join(*single)) return false;
  // It now spans the command's receipt, so that what comes late, received before that, still
  // goes into it in order.
  entry moved = std::move((*where)[at]);
  where->erase(where->begin() + static_cast<std::ptrdiff_t>(at));
  moved.stamp.receipt = std::max(moved.stamp.receipt, request.receipt);
  insert(*where, std::move(moved));
  return true;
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

void request_queue::drop_copies(const settings_request& taken) {
  const set_mode_request* walk = mode_of(taken);
  if (walk == nullptr || walk->thermostat != rf_address() || !walk->has_joined()) return;
  std::vector<std::unique_ptr<settings_request>> copies;
  for (auto& [name, commands] : lanes_) {
    for (auto item = commands.begin(); item != commands.end();) {
      if (item->request->cube == taken.cube && carried_by(taken, *item->request)) {
        copies.push_back(std::move(item->request));
        item = commands.erase(item);
        --size_;
      } else {
        ++item;
      }
    }
  }
  drop_empty_lanes();
  for (std::unique_ptr<settings_request>& copy : copies) {
    copy->receipt = 0;  // carried by the walk
    copy->complete(false);
  }
}

void request_queue::carried_out(const settings_request& request) { record(request, false); }

void request_queue::refused(const settings_request& request) {
  const set_mode_request* set = mode_of(request);
  if (set == nullptr || set->thermostat == rf_address()) return;
  record(request, true);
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
  trace(request.image() + " reached nothing: " + again->image() + ", received before it, goes out in its place");
  register_(nullptr, again.get());
  static_cast<void>(add(std::move(again)));
}

void request_queue::record(const settings_request& request, bool refused) {
  const set_mode_request* set = mode_of(request);
  if (set == nullptr || request.receipt == 0) return;
  if (set->thermostat == rf_address() && set->has_joined()) {
    // What joined a walk counts as its thermostat's own command, before the walk's own, which
    // may have been received after it and set that thermostat anew.
    const set_mode_request::by_target parts = set->targets();
    for (const auto& [address, commands] : parts.single) {
      set_mode_request own;
      own.cube = request.cube;
      own.thermostat = rf_address(address);
      own.room = room_of(own.cube, own.thermostat);
      own.carry(commands);
      record(own, refused);
    }
    if (parts.whole.empty()) return;
    set_mode_request whole;
    whole.cube = request.cube;
    whole.carry(parts.whole);
    record(whole, refused);
    return;
  }
  // Bounded by the house in practice; requests naming addresses at random cannot grow it
  // past this.
  if (carried_.size() >= 65536) carried_.clear();
  carried& last = carried_[{request.cube.value(), set->thermostat.value()}];
  last.room = request.room;
  // A request sent again, or one that took in commands carried out before, brings commands
  // the list has: each is kept once, by its receipt.
  const std::vector<set_mode_request::command> fresh = set->commands();
  std::erase_if(last.commands, [&](const set_mode_request::command& item) {
    return std::any_of(fresh.begin(), fresh.end(),
                       [&](const set_mode_request::command& other) { return other.receipt == item.receipt; });
  });
  if (refused_.size() >= 65536) refused_.clear();
  for (const set_mode_request::command& item : fresh) {
    if (refused) {
      refused_.insert(item.receipt);
    } else {
      refused_.erase(item.receipt);
    }
    const auto at = std::upper_bound(
        last.commands.begin(), last.commands.end(), item.receipt,
        [](std::uint64_t receipt, const set_mode_request::command& other) { return receipt < other.receipt; });
    last.commands.insert(at, item);
  }
  // What came before the last that sets it outright no longer counts.
  const auto outright = std::find_if(last.commands.rbegin(), last.commands.rend(), [&](const set_mode_request::command& item) {
    return !is_step_or_boost(item) && !refused_.contains(item.receipt);
  });
  if (outright != last.commands.rend()) {
    last.commands.erase(last.commands.begin(), std::prev(outright.base()));
    last.based = true;
  }
  if (last.commands.size() > carried_commands) {
    last.commands.erase(last.commands.begin(),
                        last.commands.end() - static_cast<std::ptrdiff_t>(carried_commands));
    last.based = !is_step_or_boost(last.commands.front()) && !refused_.contains(last.commands.front().receipt);
  }
}

void request_queue::set_again_after(settings_request& late) {
  auto* set = dynamic_cast<set_mode_request*>(&late);
  if (set == nullptr) return;
  const rf_address all{};
  // From its first command on: one that came late may have been merged with later ones.
  const std::uint64_t receipt = set->first_receipt();
  const std::vector<set_mode_request::command> own_commands =
      set->thermostat == all && set->sets_outright() ? set->commands() : std::vector<set_mode_request::command>{};
  const auto after = [&](rf_address thermostat, std::uint64_t since) {
    std::vector<set_mode_request::command> result;
    const auto found = carried_.find({late.cube.value(), thermostat.value()});
    if (found == carried_.end()) return result;
    for (const set_mode_request::command& item : found->second.commands) {
      if (item.receipt > since) result.push_back(item);
    }
    return result;
  };
  const auto later_of = [&](rf_address thermostat) { return after(thermostat, receipt); };
  // `commands` for one thermostat with the whole gateway's carried out after `since`, all in
  // the order received: the late whole-gateway request ran those before the thermostat's own.
  const auto with_gateway = [&](std::vector<set_mode_request::command> commands, std::uint64_t since) {
    const std::vector<set_mode_request::command> gateway = after(all, since);
    commands.insert(commands.end(), gateway.begin(), gateway.end());
    // Each once: the late request may carry some of the gateway's already.
    return by_receipt_once(std::move(commands));
  };
  // What was carried out after it for its target (for a thermostat, its own commands and the
  // whole gateway's) builds on what it leaves: it takes those in, to run after its own. A
  // step or boost builds on what came before it as well: it takes in what was carried out
  // since its target was last set outright, when that is known, and runs in their midst.
  const rf_address target = set->thermostat;
  const auto for_target = [&](std::uint64_t since) {
    std::vector<set_mode_request::command> result = after(target, since);
    if (target != all) {
      const std::vector<set_mode_request::command> gateway = after(all, since);
      result.insert(result.end(), gateway.begin(), gateway.end());
    }
    // Each once: a request of the thermostat's that took in the gateway's carried them too.
    return by_receipt_once(std::move(result));
  };
  // The last line that sets a mode among the commands split off to go out after it, if any.
  std::uint64_t rest_line = 0;
  std::vector<set_mode_request::command> later = for_target(receipt);
  if (!later.empty() && !set->sets_outright()) {
    // The last set point given outright before it, to the thermostat or the whole gateway.
    std::uint64_t since = 0;
    for (const rf_address each : {target, all}) {
      const auto found = carried_.find({late.cube.value(), each.value()});
      if (found != carried_.end() && found->second.based && found->second.commands.front().receipt < receipt) {
        since = std::max(since, found->second.commands.front().receipt);
      }
    }
    if (since != 0) {
      later = for_target(since - 1);
    } else {
      restep(*set, later);
      later.clear();
    }
  }
  if (!later.empty()) {
    // A request the queue sends again carries some of them already: each runs once.
    std::set<std::uint64_t> wanted;
    for (const set_mode_request::command& item : later) wanted.insert(item.receipt);
    std::set<std::uint64_t> carried_already;
    for (const set_mode_request::command& item : set->commands()) {
      if (wanted.contains(item.receipt)) carried_already.insert(item.receipt);
    }
    std::erase_if(later, [&](const set_mode_request::command& item) { return carried_already.contains(item.receipt); });
  }
  if (!later.empty()) {
    std::stable_sort(later.begin(), later.end(),
                     [](const set_mode_request::command& left, const set_mode_request::command& right) {
                       return left.receipt < right.receipt;
                     });
    set_mode_request carrying;
    carrying.cube = late.cube;
    carrying.thermostat = target;
    carrying.carry(std::move(later));
    // A step after a command whose set point is known only once carried out cannot be
    // planned with it: the commands up to that step go now, the rest once they are carried
    // out.
    if (!set->take_in_between(carrying)) {
      std::vector<set_mode_request::command> all_of = set->commands();
      const std::vector<set_mode_request::command> taken = carrying.commands();
      all_of.insert(all_of.end(), taken.begin(), taken.end());
      all_of = by_receipt_once(std::move(all_of));
      const std::size_t cut = first_unknown_step(all_of);
      if (cut > 0 && cut < all_of.size()) {
        std::vector<set_mode_request::command> rest(all_of.begin() + static_cast<std::ptrdiff_t>(cut), all_of.end());
        all_of.erase(all_of.begin() + static_cast<std::ptrdiff_t>(cut), all_of.end());
        set->carry(std::move(all_of));
        if (const set_mode_request::command* last = last_mode_of(rest)) rest_line = last->receipt;
        send_rest(late.cube, target, late.room, std::move(rest));
      } else {
        restep(*set, for_target(receipt));
      }
    }
  }
  if (target != all && late.room == room_id()) return;
  // What it carries now, looked up once and only when needed.
  std::optional<std::vector<set_mode_request::command>> carrying_now;
  const auto late_commands = [&]() -> const std::vector<set_mode_request::command>& {
    if (!carrying_now) carrying_now = set->commands();
    return *carrying_now;
  };
  // The boosts it carries received after `receipt`.
  const auto boosts_after = [&](std::uint64_t from) {
    std::vector<set_mode_request::command> result;
    std::copy_if(late_commands().begin(), late_commands().end(), std::back_inserter(result),
                 [&](const set_mode_request::command& own) {
                   return own.mode == elv::operating_mode::boost && own.receipt > from;
                 });
    return result;
  };
  // For a thermostat's late command: the last whole-gateway command after it that gave the
  // room a line of its own (not a boost), whose lines the room-mates after the thermostat in
  // device order get again below; for a late step or boost, from the commands it took in on
  // (since the thermostat was last set outright), whose lines it sends its thermostat again.
  std::optional<set_mode_request::command> gateway_line;
  if (target != all && late.room != room_id()) {
    // From its first command on: a late command merged with its client's later ones (a boost)
    // carries the receipt of the last.
    const std::vector<set_mode_request::command> gateway = after(all, std::min(receipt, set->first_receipt()) - 1);
    if (const set_mode_request::command* last = last_mode_of(gateway)) gateway_line = *last;
  }
  const auto last_own = [&](rf_address thermostat) -> std::uint64_t {
    const auto found = carried_.find({late.cube.value(), thermostat.value()});
    return found == carried_.end() || found->second.commands.empty() ? 0 : found->second.commands.back().receipt;
  };
  // A thermostat's late request that took in its boosts received later: the room keeps the
  // set point and mode of its last line that gives one, a boost moving neither.
  std::uint64_t last_line = late.receipt;
  if (target != all) {
    if (const set_mode_request::command* last = last_mode_of(late_commands())) last_line = last->receipt;
  }
  const auto first = carried_.lower_bound({late.cube.value(), 0});
  for (auto item = first; item != carried_.end() && item->first.first == late.cube.value(); ++item) {
    const carried& done = item->second;
    const rf_address thermostat(item->first.second);
    // A room-mate's lines before the late request's last that gives a set point are undone by
    // that one's, as in order: the last line reaches the room.
    const std::uint64_t since = set->thermostat == all ? receipt : last_line;
    if (thermostat == all || thermostat == set->thermostat || done.commands.empty() ||
        done.commands.back().receipt <= since) {
      continue;
    }
    if (set->thermostat != all && done.room != late.room) continue;
    // What the late request carries for the room-mate already runs again with it: a walk ran
    // the commands that joined it in their places, after those received before them (a copy
    // of one carried out ahead of the walk leaves nothing to set again); a thermostat's boost
    // reaches the whole room (one sent to the room-mate again after a line of its own).
    const bool walk = set->thermostat == all && set->has_joined();
    if (walk || set->thermostat != all) {
      const auto carried_here = [&](const set_mode_request::command& item) {
        if (!walk && item.mode != elv::operating_mode::boost) return false;
        return std::any_of(late_commands().begin(), late_commands().end(), [&](const set_mode_request::command& own) {
          return (!walk || own.only == thermostat) && own.receipt == item.receipt;
        });
      };
      const auto last_other = std::find_if(done.commands.rbegin(), done.commands.rend(),
                                           [&](const set_mode_request::command& item) { return !carried_here(item); });
      if (last_other == done.commands.rend() || last_other->receipt <= since) continue;
    }
    // Its last line was the gateway command's: placed among the room's by device order below.
    if (gateway_line && done.commands.back().receipt < gateway_line->receipt) continue;
    // A room-mate's line after it was undone by its own: the room-mate's commands since the
    // last that set it outright, run again, end where they ended. After a whole gateway's
    // set point, those carried out after it run again on it.
    std::vector<set_mode_request::command> again;
    bool settled = false;
    if (set->thermostat != all) {
      // The room-mate was at what the late line left, as in order. A step of its own before
      // it is set outright planned from what the program recorded for it, which the late
      // line did not change: the room goes back to the set point the room-mate has now, with
      // the mode and boost its commands left.
      again = with_gateway(after(thermostat, since), since);
      if (steps_before_outright(again)) {
        set_mode_request::command now = again.front();
        now.receipt = since;
        again = mode_again(again, now);
        settled = true;
      }
      // The late request's boosts received after the room-mate's last line reach the room
      // after it.
      const std::vector<set_mode_request::command> boosts = boosts_after(again.back().receipt);
      again.insert(again.end(), boosts.begin(), boosts.end());
    } else if (done.based && done.commands.front().receipt > receipt) {
      again = with_gateway(done.commands, done.commands.front().receipt);
    } else if (set->sets_outright()) {
      // From its own set point on, so that the thermostat's commands meet the gateway's in
      // the order received, whatever the late one left there.
      again = later_of(thermostat);
      // Not the commands of other thermostats that joined it (a walk's).
      std::copy_if(own_commands.begin(), own_commands.end(), std::back_inserter(again),
                   [&](const set_mode_request::command& own) { return own.only == all || own.only == thermostat; });
      again = with_gateway(std::move(again), receipt);
    } else if (!std::all_of(late_commands().begin(), late_commands().end(), is_step_or_boost) ||
               (!steps_or_modes(late_commands()) && !steps_or_modes(later_of(thermostat)))) {
      continue;
    } else {
      // A late step or boost for the whole gateway moved the thermostat by its step from where
      // the thermostat's later commands had left it: the set point is what running in order
      // leaves, the mode and boost are the late one's. The thermostat's mode, vacation end
      // and boost go back to those its later commands and the gateway's leave, with a step of
      // nothing.
      again = later_of(thermostat);
      again.insert(again.end(), late_commands().begin(), late_commands().end());
      again = mode_again(with_gateway(std::move(again), receipt), late_commands().front());
      settled = true;
    }
    send_again(late.cube, thermostat, done.room, std::move(again), settled);
  }
  // A whole gateway's command carried out after a late one for a thermostat sent its lines to
  // that thermostat's room-mates too, each planned from the set point the program shows for
  // it, and the room kept the last of them, in device order. The late line, which now goes out
  // with that command's step or mode for its own thermostat, would undo the lines after it:
  // the room-mates after it in that order get theirs again (the set point they show, with the
  // mode and boost their commands and the gateway's leave, at that command's place in the
  // order), and the room ends at the last of them, as in order. Not when the thermostat's own
  // line came after that command, nor for a room-mate whose own did (set again above). The
  // late request's boosts received after that command reach the room after those lines.
  if (!gateway_line || last_own(target) > gateway_line->receipt || std::max(last_line, rest_line) > gateway_line->receipt) {
    return;
  }
  set_mode_request::command base = *gateway_line;
  base.only = rf_address();
  base.before.reset();
  const std::vector<set_mode_request::command> boosts = boosts_after(gateway_line->receipt);
  bool past = false;
  for (const rf_address mate : room_mates_of(late.cube, late.room)) {
    past = past || mate == target;
    if (!past || mate == target || last_own(mate) > gateway_line->receipt) continue;
    std::vector<set_mode_request::command> again = mode_again(with_gateway(after(mate, receipt), receipt), base);
    again.insert(again.end(), boosts.begin(), boosts.end());
    send_again(late.cube, mate, late.room, by_receipt_once(std::move(again)), true);
  }
}

void request_queue::send_again(rf_address cube, rf_address thermostat, room_id room,
                               std::vector<set_mode_request::command> commands, bool settled) {
  // Once for each command carried out, however many late ones come before it.
  const bool queued = std::any_of(own_.begin(), own_.end(), [&](const entry& item) {
    const set_mode_request* other = mode_of(*item.request);
    return item.stamp.receipt == commands.back().receipt && other != nullptr && other->thermostat == thermostat &&
           other->cube == cube;
  });
  if (queued) return;
  auto request = std::make_unique<set_mode_request>();
  request->cube = cube;
  request->thermostat = thermostat;
  request->room = room;
  request->carry(std::move(commands));
  register_(nullptr, request.get());
  if (settled) settled_.insert(request.get());
  insert(own_, {key{request->receipt, next_stamp_++}, std::move(request)});
  ++size_;
}

void request_queue::send_rest(rf_address cube, rf_address thermostat, room_id room,
                              std::vector<set_mode_request::command> rest) {
  // One queued already up to the same command (a late request's before this one): the two
  // go as one, each command once, in the order received.
  for (entry& item : own_) {
    auto* other = dynamic_cast<set_mode_request*>(item.request.get());
    if (other == nullptr || other->cube != cube || other->thermostat != thermostat ||
        item.stamp.receipt != rest.back().receipt || !settled_.contains(other)) {
      continue;
    }
    std::vector<set_mode_request::command> both = other->commands();
    both.insert(both.end(), rest.begin(), rest.end());
    other->carry(by_receipt_once(std::move(both)));
    return;
  }
  send_again(cube, thermostat, room, std::move(rest), true);
}

void request_queue::note_left_out(const std::string& origin) {
  const auto [burst, fresh] = left_out_.try_emplace(origin);
  // The first of a burst is told at once, the rest with their count once it is over.
  if (fresh) {
    trace(origin + ": a command received before a later command for the same thermostats left out; "
          "more are counted");
  } else {
    ++burst->second.count;
  }
  burst->second.last = std::chrono::steady_clock::now();
}

void request_queue::trace_left_out(bool all) {
  if (left_out_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  for (auto item = left_out_.begin(); item != left_out_.end();) {
    if (!all && now - item->second.last < left_out_gap) {
      ++item;
      continue;
    }
    const std::size_t count = item->second.count;
    if (count > 0) {
      trace(item->first + ": " + std::to_string(count) + (count == 1 ? " more command" : " more commands") +
            " received before a later command for the same thermostats left out");
    }
    item = left_out_.erase(item);
  }
}

void request_queue::drop_empty_lanes() {
  const auto drop_turn = [&](const std::string& turn) {
    turns_.erase(std::remove(turns_.begin(), turns_.end(), turn), turns_.end());
  };
  for (auto client = lanes_.begin(); client != lanes_.end();) {
    if (client->second.empty()) {
      if (ended_.erase(client->first) == 0) drop_turn(client->first);
      client = lanes_.erase(client);
    } else {
      ++client;
    }
  }
  if (ended_.empty()) drop_turn(ended_turn);
  if (own_.empty()) drop_turn(own_turn);
}

void request_queue::add_turn(const std::string& turn) {
  if (std::find(turns_.begin(), turns_.end(), turn) == turns_.end()) turns_.push_back(turn);
}

void request_queue::client_ended(const std::string& origin) {
  if (!lanes_.contains(origin) || !ended_.insert(origin).second) return;
  const auto own = std::find(turns_.begin(), turns_.end(), origin);
  const bool shared = std::find(turns_.begin(), turns_.end(), ended_turn) != turns_.end();
  if (own != turns_.end() && !shared) {
    *own = ended_turn;  // the shared turn takes the client's place
    return;
  }
  if (own != turns_.end()) turns_.erase(own);
  add_turn(ended_turn);
}

// Those taken in may have stood between two outside requests of which the later makes the
// earlier pointless (an eco temperature stored after another, with a mode that read the
// first between them): with nothing between any more that the later must wait for, the
// earlier goes, as it would have had the later come then.
void request_queue::compact(rf_address cube, std::vector<entry>& ended) {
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
      // An earlier walk with commands received before the copy's, come in since (an ended
      // client's backlog keeps coming with early receipts): the copy joins it too, so that
      // the walk sets that thermostat anew after them wherever it runs.
      auto* walk = dynamic_cast<set_mode_request*>(&queued);
      const auto* single = mode_of(request);
      if (walk != nullptr && !item.own && walk->thermostat == rf_address() && walk->first_receipt() < request.receipt &&
          is_copy(request) && walk->join(*single)) {
        continue;
      }
      earliest = item;
      break;
    }
  }
  return earliest;
}

std::unique_ptr<settings_request> request_queue::take() {
  return take([](rf_address) { return true; });
}

std::unique_ptr<settings_request> request_queue::take(
    const std::function<bool(rf_address cube)>& may_start) {
  return take_if([&](const settings_request& request) { return may_start(request.cube); });
}

std::unique_ptr<settings_request> request_queue::take_if(
    const std::function<bool(const settings_request& request)>& may_start) {
  trace_left_out(false);
  for (;;) {
    std::unique_ptr<settings_request> next = take_next(may_start);
    if (next == nullptr) return nullptr;
    drop_copies(*next);
    // What was carried out while it waited may have left it out, or undone by it what has to
    // be set again after it.
    if (!next->origin.empty() && left_out(*next, false)) {
      next->receipt = 0;
      next->complete(false);
      continue;
    }
    if (settled_.erase(next.get()) == 0) set_again_after(*next);
    return next;
  }
}

std::unique_ptr<settings_request> request_queue::take_next(
    const std::function<bool(const settings_request& request)>& may_start) {
  if (size_ == 0) return nullptr;
  // Own requests queued by the program itself (sent again after a late command) have no turn
  // of their own yet.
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
  key oldest_outside{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()};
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
  // it is the oldest, then in turn the program's own, each client still connected, the
  // clients that ended together (the oldest of their commands).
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
    } else if (name == ended_turn) {
      for (const std::string& origin : ended_) {
        const auto client = lanes_.find(origin);
        if (client == lanes_.end()) continue;
        const std::optional<place> first = first_of(client->second);
        if (first && (!chosen || first->stamp < chosen->stamp)) chosen = first;
      }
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
  const auto found = lanes_.find(origin);
  return found == lanes_.end() ? 0 : found->second.size();
}

}  // namespace vmr_io

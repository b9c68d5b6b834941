// The worker's request queue: a change per room, folded as the commands are read, and the
// senders' turns.
#include "vmr_io/request_queue.hpp"

#include <algorithm>
#include <iterator>

#include "vmr_io/requests.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_io/worker.hpp"

namespace vmr_io {

using set_mode::set_mode_request;
using command = set_mode_request::command;

namespace {

set_mode_request* whole_gateway(settings_request* request) {
  auto* mode = dynamic_cast<set_mode_request*>(request);
  return mode != nullptr && mode->thermostat == rf_address() ? mode : nullptr;
}

}  // namespace

request_queue::outcome request_queue::add(std::unique_ptr<settings_request> request) {
  outcome result;
  std::lock_guard guard(lock_);
  // Its place in the order: every source hands a command over as it reads it.
  request->receipt = ++next_stamp_;
  gateway& at = gateway_of(request->cube);
  auto* mode = dynamic_cast<set_mode_request*>(request.get());
  if (mode == nullptr) {
    add_other(at, std::move(request), result);
    return result;
  }
  if (mode->thermostat == rf_address()) {
    if (spread(at, open_stage(at), *mode)) {
      result.ended.push_back(std::move(request));
    } else {
      // Its rooms are not known yet: it waits in its place, spread once they are (take_from).
      add_other(at, std::move(request), result);
    }
    return result;
  }
  mode->room = room_of(mode->cube, mode->thermostat);
  const std::uint32_t key = room_key(mode->thermostat, mode->room);
  stage& into = open_stage(at);
  std::unique_ptr<set_mode_request> single(static_cast<set_mode_request*>(request.release()));
  const std::string sender = single->origin;
  std::vector<command> list = single->commands();
  const change& changed = fold(into, key, std::move(list), std::move(single), nullptr, result);
  claim_room(at, sender, into, key, changed.serial);
  return result;
}

std::unique_ptr<settings_request> request_queue::take() {
  return take_if([](const settings_request&) { return true; });
}

std::unique_ptr<settings_request> request_queue::take(const std::function<bool(rf_address cube)>& may_start) {
  return take_if([&](const settings_request& request) { return may_start(request.cube); });
}

std::unique_ptr<settings_request> request_queue::take_if(
    const std::function<bool(const settings_request& request)>& may_start) {
  std::unique_ptr<settings_request> next;
  std::vector<std::unique_ptr<settings_request>> spent;
  {
    std::lock_guard guard(lock_);
    // The gateways in the order their work came; the radios work side by side, and each that may
    // start is asked in turn.
    for (auto key = order_.begin(); key != order_.end() && next == nullptr;) {
      const auto at = gateways_.find(*key);
      next = take_from(at->second, may_start, spent);
      if (at->second.stages.empty()) {
        gateways_.erase(at);  // every claim on it is spent
        key = order_.erase(key);
      } else if (next != nullptr) {
        order_.splice(order_.end(), order_, key);
      } else {
        ++key;
      }
    }
  }
  for (std::unique_ptr<settings_request>& done : spent) done->complete(false);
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

void request_queue::failed(const settings_request& request) {
  const auto* refused = dynamic_cast<const set_mode_request*>(&request);
  if (refused == nullptr || refused->thermostat == rf_address()) return;
  std::string text;
  {
    std::lock_guard guard(lock_);
    if (refused->given_back) {
      text = request.image() + " reached nothing again: what it carried goes";
    } else {
      gateway& at = gateway_of(request.cube);
      auto found = std::find_if(at.stages.begin(), at.stages.end(),
                                [&](const stage& each) { return each.id == refused->stage; });
      if (found == at.stages.end()) {
        // Its stage was spent with it: one of its own again, before those read after it.
        stage again;
        again.id = at.stages.empty() ? next_stage_++ : at.stages.front().id - 1;
        at.stages.push_front(std::move(again));
        found = at.stages.begin();
      }
      const std::uint32_t key = room_key(refused->thermostat, refused->room);
      outcome unused;  // a change of its own carries what comes back
      change& back = fold(*found, key, refused->commands(), nullptr, [&] { return like(*refused); }, unused, true);
      back.carrier->given_back = true;
      claim_room(at, request.origin, *found, key, back.serial, true);
      text = request.image() + " reached nothing: its room's change goes out again, before what reached the room since";
    }
  }
  trace(text);
}

request_queue::gateway& request_queue::gateway_of(rf_address cube) {
  const auto [at, fresh] = gateways_.try_emplace(cube.value());
  if (fresh) order_.push_back(cube.value());
  return at->second;
}

request_queue::stage& request_queue::open_stage(gateway& at) {
  if (at.stages.empty() || at.stages.back().then != nullptr) {
    stage next;
    next.id = next_stage_++;
    at.stages.push_back(std::move(next));
  }
  return at.stages.back();
}

request_queue::change& request_queue::fold(stage& into, std::uint32_t key, std::vector<command> list,
                                           std::unique_ptr<set_mode_request> request,
                                           const std::function<std::unique_ptr<set_mode_request>()>& make,
                                           outcome& result, bool back) {
  auto [found, fresh] = into.rooms.try_emplace(key);
  change& room = found->second;
  if (fresh) {
    room.serial = ++next_serial_;
    room.carrier = request != nullptr ? std::move(request) : make();
    if (room.carrier->no == no_request) register_(nullptr, room.carrier.get());
    room.carrier->carry(std::move(list));
    room.carrier->stage = into.id;
    ++size_;
    return room;
  }
  // In the order read: what waited, then the new commands; what comes back before what waited.
  std::vector<command> both = room.carrier->commands();
  both.insert(back ? both.begin() : both.end(), list.begin(), list.end());
  if (request != nullptr && (request->origin.empty() || !room.carrier->origin.empty())) {
    request->given_back = room.carrier->given_back;
    request->stage = into.id;
    request->carry(std::move(both));
    result.ended.push_back(std::exchange(room.carrier, std::move(request)));
  } else {
    room.carrier->carry(std::move(both));
    if (request != nullptr) result.ended.push_back(std::move(request));
  }
  return room;
}

bool request_queue::spread(gateway& at, stage& into, set_mode_request& whole) {
  const std::vector<std::pair<rf_address, room_id>> thermostats = house_of(whole.cube);
  if (thermostats.empty()) return false;
  // Each room once, in device order, named by its last thermostat.
  std::vector<std::pair<std::uint32_t, std::size_t>> rooms;  // key, the last thermostat's index
  for (std::size_t index = 0; index < thermostats.size(); ++index) {
    const std::uint32_t key = room_key(thermostats[index].first, thermostats[index].second);
    const auto known = std::find_if(rooms.begin(), rooms.end(), [&](const auto& room) { return room.first == key; });
    if (known == rooms.end()) {
      rooms.emplace_back(key, index);
    } else {
      known->second = index;
    }
  }
  command item = whole.commands().front();
  for (const auto& [key, index] : rooms) {
    const rf_address address = thermostats[index].first;
    const room_id room = thermostats[index].second;
    item.named = address;
    outcome unused;
    const change& changed = fold(into, key, {item}, nullptr, [&] {
      std::unique_ptr<set_mode_request> carrier = like(whole);
      carrier->thermostat = address;
      carrier->room = room;
      return carrier;
    }, unused);
    claim_room(at, whole.origin, into, key, changed.serial);
  }
  return true;
}

void request_queue::add_other(gateway& at, std::unique_ptr<settings_request> request, outcome& result) {
  if (whole_gateway(request.get()) == nullptr) {
    // It may move a device to another room or add one: looked up anew.
    room_cache_.clear();
    house_cache_.clear();
  }
  if (!at.stages.empty() && at.stages.back().then != nullptr) {
    std::unique_ptr<settings_request>& last = at.stages.back().then;
    // Nothing was read between them: the new one sets anew what the last one would set.
    if (!request->origin.empty() && !last->origin.empty() && request->supersedes(*last)) {
      result.ended.push_back(std::exchange(last, std::move(request)));
      return;
    }
  }
  open_stage(at).then = std::move(request);
  ++size_;
}

std::unique_ptr<settings_request> request_queue::take_from(
    gateway& at, const std::function<bool(const settings_request&)>& may_start,
    std::vector<std::unique_ptr<settings_request>>& spent) {
  while (!at.stages.empty()) {
    stage& first = at.stages.front();
    if (first.rooms.empty()) {
      if (first.then == nullptr) {
        at.stages.pop_front();
        continue;
      }
      if (set_mode_request* whole = whole_gateway(first.then.get()); whole != nullptr && spread(at, first, *whole)) {
        // Its rooms are known now: it waits as their changes.
        spent.push_back(std::move(first.then));
        --size_;
        continue;
      }
      if (!may_start(*first.then)) return nullptr;
      std::unique_ptr<settings_request> next = std::move(first.then);
      at.stages.pop_front();
      --size_;
      return next;
    }
    const auto turn = next_sender(at, first);
    // No sender claims any (a claim given up): the rooms in any order.
    const std::uint32_t key = turn != at.turns.end() ? turn->claims.front().room : first.rooms.begin()->first;
    const auto found = first.rooms.find(key);
    if (!may_start(*found->second.carrier)) return nullptr;
    std::unique_ptr<set_mode_request> next = std::move(found->second.carrier);
    std::vector<std::vector<command>> runs = set_mode_request::runs(next->commands());
    if (runs.size() > 1) {
      // A step after an automatic mode that may leave the room at its week program's set point
      // starts from that set point, known once the mode is carried out: the rest waits in the
      // room's place, claimed as it was.
      std::vector<command> rest;
      for (std::size_t run = 1; run < runs.size(); ++run) rest.insert(rest.end(), runs[run].begin(), runs[run].end());
      found->second.carrier = like(*next);
      register_(nullptr, found->second.carrier.get());
      found->second.carrier->carry(std::move(rest));
      found->second.carrier->stage = first.id;
      found->second.carrier->given_back = next->given_back;
      next->carry(std::move(runs.front()));
    } else {
      // Every sender its line serves has had its turn: those served by none come before them.
      for (const std::string& name : found->second.claimants) {
        if (const auto claimant = at.senders.find(name); claimant != at.senders.end() && claimant->second != turn) {
          at.turns.splice(at.turns.end(), at.turns, claimant->second);
        }
      }
      first.rooms.erase(found);
      --size_;
      if (turn != at.turns.end()) turn->claims.pop_front();
    }
    if (turn != at.turns.end()) {
      if (turn->claims.empty()) {
        at.senders.erase(turn->name);
        at.turns.erase(turn);
      } else {
        at.turns.splice(at.turns.end(), at.turns, turn);
      }
    }
    return next;
  }
  return nullptr;
}

std::list<request_queue::sender>::iterator request_queue::next_sender(gateway& at, const stage& from) {
  for (auto turn = at.turns.begin(); turn != at.turns.end();) {
    std::deque<claim>& claims = turn->claims;
    // Claims on stages spent or changes taken go; one on a later stage waits for it.
    while (!claims.empty() && (claims.front().stage < from.id || (claims.front().stage == from.id &&
                                                                  !waits(at, claims.front())))) {
      claims.pop_front();
    }
    if (claims.empty()) {
      at.senders.erase(turn->name);
      turn = at.turns.erase(turn);
      continue;
    }
    if (claims.front().stage == from.id) return turn;
    ++turn;
  }
  return at.turns.end();
}

void request_queue::claim_room(gateway& at, const std::string& name, stage& in, std::uint32_t key,
                               std::uint64_t serial, bool first) {
  auto known = at.senders.find(name);
  if (known == at.senders.end()) {
    at.turns.push_back(sender{name, {}, {}});
    known = at.senders.emplace(name, std::prev(at.turns.end())).first;
  }
  sender& who = *known->second;
  const auto served = [&] {
    if (const auto room = in.rooms.find(key); room != in.rooms.end()) room->second.claimants.push_back(name);
  };
  if (first) {
    // In its place: its sender's turn is the next, and takes it first.
    at.turns.splice(at.turns.begin(), at.turns, known->second);
    if (who.claimed[key] != serial) served();
    who.claimed[key] = serial;
    who.claims.push_front({in.id, key, serial});
    return;
  }
  auto [claimed, fresh] = who.claimed.try_emplace(key, serial);
  if (!fresh && claimed->second == serial) return;  // it waits for that change already
  claimed->second = serial;
  // A change another sender waits for goes out at that one's turn, its line serving this one
  // too: a sender that waits for changes already claims none of it, so that what takes turns is
  // bounded by the house, not by the senders (a stream of fresh identifiers that fold into the
  // same rooms would otherwise put one turn each before every other sender).
  const auto room = in.rooms.find(key);
  const bool shared = room != in.rooms.end() && !room->second.claimants.empty();
  if (shared && !who.claims.empty()) {
    room->second.claimants.push_back(name);
    return;
  }
  who.claims.push_back({in.id, key, serial});
  served();
  // Claims on changes another sender's turn took stay behind until this sender's turn reaches
  // them: past twice the rooms it claims they go, so that a stream's claims stay within the house.
  if (who.claims.size() > 2 * who.claimed.size() + 16) {
    std::erase_if(who.claims, [&](const claim& item) { return !waits(at, item); });
  }
}

bool request_queue::waits(const gateway& at, const claim& item) const {
  const auto found = std::find_if(at.stages.begin(), at.stages.end(),
                                  [&](const stage& each) { return each.id == item.stage; });
  if (found == at.stages.end()) return false;
  const auto room = found->rooms.find(item.room);
  return room != found->rooms.end() && room->second.serial == item.serial;
}

std::unique_ptr<set_mode_request> request_queue::like(const set_mode_request& model) {
  auto carrier = std::make_unique<set_mode_request>();
  carrier->no = no_request;
  carrier->cube = model.cube;
  carrier->thermostat = model.thermostat;
  carrier->room = model.room;
  carrier->origin = model.origin;
  carrier->silent_mode = model.silent_mode;
  carrier->receipt = model.receipt;
  return carrier;
}

room_id request_queue::room_of(rf_address cube, rf_address thermostat) const {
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

std::vector<std::pair<rf_address, room_id>> request_queue::house_of(rf_address cube) const {
  if (house) return house(cube);
  const auto known = house_cache_.find(cube.value());
  if (known != house_cache_.end()) return known->second;
  std::vector<std::pair<rf_address, room_id>> thermostats;
  for (const cube_client_handle& client : worker::published_clients()) {
    if (!client.is_valid() || client->get_rf_address(true) != cube) continue;
    try {
      const std::int32_t count = client->get_number_of_devices();
      for (std::int32_t index = 1; index <= count; ++index) {
        const elv::device_parameters device = client->get_device_parameters(elv::device_index(index));
        if (!requests::is_radiator(device.kind_of())) continue;
        thermostats.emplace_back(device.address, device.room == elv::no_room ? room_id() : device.room);
      }
    } catch (...) {
      thermostats.clear();  // not known yet: asked again
    }
    break;
  }
  // A house not known yet is asked again: its device list may come at any moment.
  if (!thermostats.empty() && house_cache_.size() < 64) house_cache_[cube.value()] = thermostats;
  return thermostats;
}

}  // namespace vmr_io

// The broker: configuration, the session tables and their queries, the retained messages and
// the fan-out of publications, and the supervision of keep-alives.
#include <algorithm>
#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <cstring>

#include "sockets/mqtt/server.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt::server {

namespace {

using holder = synchronization::mutexes::holder;

std::string decimal(std::int64_t value) {
  return ::sockets::server::stream_element_offset_edit::image(value);
}

// How long a connection may take to send its CONNECT.
constexpr auto connect_time_limit = std::chrono::seconds(10);

// The lengths are compared first, so memcmp reads no more than either message holds, and two empty
// messages are equal without their content pointers being used. Topics are not compared: the
// caller has already looked the held message up by topic.
bool same_content(const message_object& left, const message_object& right) {
  return left.count == right.count &&
         (left.count == 0 ||
          std::memcmp(left.content.get(), right.content.get(), static_cast<std::size_t>(left.count)) == 0);
}

}  // namespace

std::string image(message_type value) {
  switch (value) {
    case message_type::transient: return "TRANSIENT";
    case message_type::retained: return "RETAINED";
    case message_type::updated: return "UPDATED";
    case message_type::initial: return "INITIAL";
    case message_type::ignored: return "IGNORED";
  }
  // Reached only by a value outside the enumeration, for instance one cast from an integer.
  return "MESSAGE_TYPE";
}

std::string image_topic(std::string_view topic, std::span<const std::uint8_t> message) {
  return std::string(topic) + "=" + ::sockets::server::image(message, false);
}

std::string image_retain(bool value) {
  return value ? " retain" : "";
}

std::string image_duplicate(bool value) {
  return value ? " duplicate" : "";
}

// ---------------------------------------------------------------------------------------
// Life and configuration

mqtt_server::mqtt_server() {
  // The thread starts in the constructor's body, when every member it uses is already initialized.
  // It runs until the destructor requests a stop.
  supervisor_ = std::jthread([this](std::stop_token stop) {
    std::mutex pause;
    std::condition_variable_any tick;
    // Connections came or went in an earlier second: memory is given back once a whole second
    // has passed without any. Trimming holds the allocator's arenas while it walks them, so
    // during a burst of connections it would stall the worker's allocations.
    bool trim_pending = false;
    while (!stop.stop_requested()) {
      {
        // The mutex is local and guards nothing; the wait only needs one. As the predicate is
        // always false, a spurious wake-up goes back to waiting, and the pause ends after one
        // second or at once on a stop request.
        std::unique_lock wait(pause);
        tick.wait_for(wait, stop, std::chrono::seconds(1), [] { return false; });
      }
      if (stop.stop_requested()) break;
      {
        holder hold(lock);
        supervise();
      }
      // What connections that ended or went idle have freed goes back to the system, without
      // the lock: after a burst of clients the broker shrinks to what its clients need.
      if (trim_due_.exchange(false)) {
        trim_pending = true;
      } else if (trim_pending) {
        trim_pending = false;
        ::malloc_trim(0);
        ::sockets::server::release_cached_ring_storage();
      }
    }
  });
}

mqtt_server::~mqtt_server() {
  // The thread is joined before the lock is taken. Its loop takes the same lock to supervise, so
  // joining while holding it could wait forever.
  supervisor_.request_stop();
  if (supervisor_.joinable()) supervisor_.join();
  holder hold(lock);
  retained_.clear();
  waiting_.clear();
  // Connections must be gone by now; a session still attached is detached first.
  for (auto& entry : named_) entry.second->client = nullptr;
  for (auto& session : anonymous_) session->client = nullptr;
  // These are plain pointers into the sessions that the named table holds, so they go before the
  // table does.
  ordered_.clear();
  named_.clear();
  anonymous_.clear();
}

std::int32_t mqtt_server::get_queue_size() const {
  return queue_size_.load();
}

void mqtt_server::set_queue_size(std::int32_t size) {
  // At least one place is required. The value is handed to a session when on_connect creates it.
  if (size < 1) throw errors::constraint_error();
  queue_size_.store(size);
}

mqtt_trace_flags mqtt_server::get_tracing_flags() const {
  return flags_.load();
}

void mqtt_server::set_tracing_flags(mqtt_trace_flags flags) {
  if (flags > trace_all) throw errors::constraint_error();
  flags_.store(flags);
}

bool mqtt_server::is_tracing_on(mqtt_trace_flags flags) const {
  // True when any one of the given flags is on, not only when all of them are.
  return (flags_.load() & flags) != 0;
}

void mqtt_server::set_max_unacknowledged(std::int32_t count) {
  if (count < 1) throw errors::constraint_error();
  max_unacknowledged_.store(count);
}

void mqtt_server::set_max_secondary_buffer(octet_count size) {
  // Zero is accepted. A connection reads this limit once, in its constructor, so a change does not
  // reach connections that already exist through this setter.
  if (size < 0) throw errors::constraint_error();
  max_secondary_.store(size);
}

void mqtt_server::set_max_detached_sessions(std::int32_t count) {
  // Zero is accepted and means that a persistent session is forgotten as soon as its client
  // detaches. A lowered bound takes effect when the next persistent session detaches, since only
  // then are the detached ones counted.
  if (count < 0) throw errors::constraint_error();
  max_detached_.store(count);
}

void mqtt_server::set_max_queued_octets(octet_count size) {
  if (size < 1) throw errors::constraint_error();
  max_queued_.store(size);
}

// Once a second: connections past their keep-alive, or without a CONNECT in time, end.
void mqtt_server::supervise() {
  // The caller holds the lock, as the tables are walked here. One reading of the clock serves the
  // whole pass, so all connections are judged against the same instant.
  const monotonic_time now = std::chrono::steady_clock::now();
  auto check = [&](mqtt_session& session) {
    // A detached session has no keep-alive to miss. Its last_seen must stay as detach set it,
    // because forget_oldest_detached orders sessions by it.
    if (session.client == nullptr) return;
    // A client whose octets wait unread in its socket (the program has not come round to
    // them) has sent them: the time they wait is not silence, and its keep-alive runs again
    // once they are read. Otherwise it counts from the last octet read, complete packet or not.
    if (session.client->has_input_waiting()) {
      session.last_seen = now;
      return;
    }
    // The later of the two times counts. The session's own time may be ahead of the last octet
    // read, for example after a pass that found input waiting and moved it to now.
    session.last_seen = std::max(session.last_seen, session.client->last_input());
    // on_connect sets the session's timeout to one and a half times the keep-alive, so a client
    // that announced 60 s is given 90 s.
    if (session.is_expired(now)) {
      if (is_tracing_on(trace_sessions)) {
        session.client->trace(session.name, "Keep-alive expired", trace_message_type::action);
      }
      session.client->shutdown();
    }
  };
  for (auto& entry : named_) check(*entry.second);
  for (auto& session : anonymous_) check(*session);
  for (auto& [connection, since] : pending_) {
    // The entry stays in the table until the connection itself removes it, so a slow end meets
    // this call again each second. With a pass about once a second, a silent connection is told to
    // end roughly 10 to 11 seconds after it was made.
    if (now - since > connect_time_limit) connection->shutdown();
  }
}

// ---------------------------------------------------------------------------------------
// Sessions

mqtt_session* mqtt_server::find_named(std::string_view name) const {
  const auto found = named_.find(name);
  // The pointer does not keep the session alive. It is good only while the lock is held and the
  // session stays in the table.
  return found == named_.end() ? nullptr : found->second.ptr();
}

// A sorted view of the named table, rebuilt only when asked for after an addition or removal: a
// thousand clients connecting in a row cost one sort at the next query, not a thousand. Although
// const, it writes the cached vector, so callers need the lock even for reading. The entries are
// good until the next change to the table.
const std::vector<mqtt_session*>& mqtt_server::ordered_named() const {
  if (ordered_stale_) {
    ordered_.clear();
    ordered_.reserve(named_.size());
    for (const auto& entry : named_) ordered_.push_back(entry.second.ptr());
    // Octet order: char_traits compares unsigned.
    std::sort(ordered_.begin(), ordered_.end(), [](const mqtt_session* left, const mqtt_session* right) {
      return std::string_view(left->name) < std::string_view(right->name);
    });
    ordered_stale_ = false;
  }
  return ordered_;
}

std::int32_t mqtt_server::position_of(std::string_view name) const {
  // The search below gives the place where a name would belong, known or not. With "a", "b" and
  // "d" held, "d" is at position 3, but "c" would land there too; this test makes it 0 instead.
  if (find_named(name) == nullptr) return 0;
  const std::vector<mqtt_session*>& ordered = ordered_named();
  const auto found = std::lower_bound(
      ordered.begin(), ordered.end(), name,
      [](const mqtt_session* entry, std::string_view key) { return std::string_view(entry->name) < key; });
  return static_cast<std::int32_t>(found - ordered.begin() + 1);
}

void mqtt_server::add_named(mqtt_session& session) {
  // An entry already under this name would be left in place and the new session not added, so
  // on_connect calls this only after find_named has found nothing.
  named_.emplace(std::string_view(session.name), mqtt_session_handles::ref(&session));
  ordered_stale_ = true;
}

void mqtt_server::erase_named(std::string_view name) {
  // The ordered view holds plain pointers: it goes stale before the session may go.
  ordered_stale_ = true;
  ordered_.clear();
  const auto found = named_.find(name);
  if (found != named_.end()) named_.erase(found);
}

// One numbering from 1 covers both tables: named sessions in name order, then the anonymous ones.
// With three named and two anonymous, 4 is the first anonymous session and 6 gives null. Numbers
// shift as sessions come and go, so one obtained in an earlier call may mean another session in
// the next.
mqtt_session* mqtt_server::session_at(std::int32_t index) const {
  if (index < 1) return nullptr;
  const auto position = static_cast<std::size_t>(index);
  if (position <= named_.size()) return ordered_named()[position - 1];
  if (position <= named_.size() + anonymous_.size()) {
    return anonymous_[position - named_.size() - 1].ptr();
  }
  return nullptr;
}

std::int32_t mqtt_server::get_sessions_number() const {
  holder hold(lock);
  return static_cast<std::int32_t>(named_.size() + anonymous_.size());
}

std::int32_t mqtt_server::get_session(std::string_view name) const {
  holder hold(lock);
  return position_of(name);
}

std::string mqtt_server::get_session_name(std::int32_t index) const {
  holder hold(lock);
  const mqtt_session* session = session_at(index);
  if (session == nullptr) throw errors::end_error("No session " + decimal(index));
  return session->name;
}

calendar_time mqtt_server::get_session_time(std::string_view name) const {
  holder hold(lock);
  const mqtt_session* found = find_named(name);
  if (found == nullptr) throw errors::end_error("No session " + std::string(name));
  // This is calendar time, written at CONNECT and at the end of the connection. Timeouts use the
  // separate monotonic last_seen, which clock adjustments do not move.
  return found->last;
}

calendar_time mqtt_server::get_session_time(std::int32_t index) const {
  holder hold(lock);
  const mqtt_session* session = session_at(index);
  if (session == nullptr) throw errors::end_error("No session " + decimal(index));
  return session->last;
}

bool mqtt_server::is_session_active(std::string_view name) const {
  holder hold(lock);
  const mqtt_session* found = find_named(name);
  if (found == nullptr) throw errors::end_error("No session " + std::string(name));
  return found->client != nullptr;
}

bool mqtt_server::is_session_active(std::int32_t index) const {
  holder hold(lock);
  const mqtt_session* session = session_at(index);
  if (session == nullptr) throw errors::end_error("No session " + decimal(index));
  // An anonymous session counts as active without a look at its client, because detach removes it
  // from the table together with its connection.
  return session->name.empty() || session->client != nullptr;
}

void mqtt_server::drop(std::string_view name) {
  holder hold(lock);
  mqtt_session* found = find_named(name);
  if (found == nullptr) return;
  mqtt_session& session = *found;
  if (session.client == nullptr) {
    // The name may be a view into the very session being dropped, as when dropping by index. That
    // holds because erase_named reads it for the last time in its lookup, before the entry is
    // erased.
    erase_named(name);
  } else {
    session.persistent = false;  // goes when its client does
  }
}

void mqtt_server::drop(std::int32_t index) {
  holder hold(lock);
  const mqtt_session* session = session_at(index);
  if (session == nullptr) throw errors::end_error("No session " + decimal(index));
  // Anonymous sessions are left alone. The call takes the lock a second time on the same thread,
  // so the lock has to be re-entrant.
  if (!session->name.empty()) drop(std::string_view(session->name));
}

// Removal goes by identity: a session is erased only if the table holds this very object, not
// another one under the same name. The table's handle may be the last one, so a caller that goes
// on using the session must hold its own, as detach does.
void mqtt_server::remove_session(mqtt_session& session) {
  if (session.name.empty()) {
    const auto found = std::find_if(anonymous_.begin(), anonymous_.end(),
                                    [&](const auto& held) { return held.ptr() == &session; });
    if (found != anonymous_.end()) anonymous_.erase(found);
    return;
  }
  if (find_named(session.name) == &session) erase_named(session.name);
}

bool mqtt_server::drop_longest_unconnected(const ::sockets::server::connections_server& listener) {
  holder hold(lock);
  auto longest = pending_.end();
  for (auto entry = pending_.begin(); entry != pending_.end(); ++entry) {
    // The pending table is shared by all listeners of the broker, and only a connection of the
    // listener that asks can make room there.
    if (entry->first->get_connections_server() != &listener) continue;
    if (longest == pending_.end() || entry->second < longest->second) longest = entry;
  }
  if (longest == pending_.end()) return false;
  // The pointer is copied out first, since erasing the entry invalidates the iterator.
  mqtt_connection* connection = longest->first;
  pending_.erase(longest);  // never chosen twice
  connection->trace("", "No CONNECT yet at the connection limit, connection dropped",
                    trace_message_type::action);
  connection->shutdown();
  return true;
}

// The longest detached persistent sessions go when there are more than the bound.
void mqtt_server::forget_oldest_detached() {
  // Called from detach with the lock held, just after a persistent session has lost its client, so
  // that session is counted too.
  const auto bound = static_cast<std::size_t>(max_detached_.load());
  std::vector<mqtt_session*> detached;
  for (const auto& entry : named_) {
    if (entry.second->client == nullptr) detached.push_back(entry.second.ptr());
  }
  if (detached.size() <= bound) return;
  std::sort(detached.begin(), detached.end(), [](const mqtt_session* left, const mqtt_session* right) {
    return left->last_seen < right->last_seen;
  });
  // After the sort the longest detached come first, and the shortened list is what gets erased:
  // with 12 detached and a bound of 10, the first 2 remain in it.
  detached.resize(detached.size() - bound);
  // Each session goes with its entry: its name is copied first.
  for (const mqtt_session* session : detached) erase_named(std::string(session->name));
}

// ---------------------------------------------------------------------------------------
// Retained messages

std::int32_t mqtt_server::get_messages_number() const {
  holder hold(lock);
  return static_cast<std::int32_t>(retained_.size());
}

mqtt_message mqtt_server::get_message(std::int32_t index) const {
  holder hold(lock);
  if (index < 1 || static_cast<std::size_t>(index) > retained_.size()) {
    throw errors::constraint_error("No message with the number " + decimal(index));
  }
  return mqtt_message(retained_.at(static_cast<std::size_t>(index) - 1));
}

mqtt_message mqtt_server::get_message(std::string_view topic) const {
  // The check comes before the lock, as it needs only the text. It returns true for wildcards and
  // throws by itself for a malformed topic.
  if (check_topic(topic)) throw errors::constraint_error("The message topic contains wildcards");
  holder hold(lock);
  const messages_handles* found = retained_.find(topic);
  if (found == nullptr) throw errors::constraint_error("There is no retained message with this topic");
  return mqtt_message(*found);
}

std::int32_t mqtt_server::get_message_position(std::string_view topic) const {
  if (check_topic(topic)) throw errors::constraint_error("The message topic contains wildcards");
  holder hold(lock);
  if (retained_.find(topic) == nullptr) return 0;
  return static_cast<std::int32_t>(retained_.position(topic) + 1);
}

void mqtt_server::remove(std::string_view topic) {
  const bool filter = check_topic(topic);
  holder hold(lock);
  if (!filter) {
    retained_.erase(topic);
  } else if (topic == "#") {
    retained_.clear();
  } else {
    // Matches are collected before anything is erased, so the store does not change under the
    // search. The collected handles also keep each message alive while its own topic is used as
    // the key to erase.
    std::vector<messages_handles> matched;
    retained_.match(topic, matched);
    for (const messages_handles& message : matched) retained_.erase(message->topic);
  }
}

void mqtt_server::remove(std::int32_t index) {
  holder hold(lock);
  if (index < 1 || static_cast<std::size_t>(index) > retained_.size()) {
    throw errors::constraint_error("No message with the number " + decimal(index));
  }
  // This handle keeps the message, and with it the topic passed to erase, alive after the store
  // has let go of its own.
  const messages_handles message = retained_.at(static_cast<std::size_t>(index) - 1);
  retained_.erase(message->topic);
}

// ---------------------------------------------------------------------------------------
// Publishing

void mqtt_server::publish(std::string_view topic, std::span<const std::uint8_t> message,
                          qos_level qos, message_type policy) {
  bool filter = false;
  try {
    filter = check_topic(topic);
  } catch (const errors::constraint_error& failure) {
    // A malformed topic is reported with the same kind of error as one with wildcards, so callers
    // of publish have one error to handle for a bad topic.
    throw errors::name_error(failure.what());
  }
  if (filter) throw errors::name_error("Published topic contains wildcards");
  holder hold(lock);
  mqtt_server::publish_unchecked(topic, message, qos, policy);
}

void mqtt_server::publish(std::string_view topic, std::string_view message, qos_level qos,
                          message_type policy) {
  mqtt_server::publish(
      topic, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()),
                                           message.size()),
      qos, policy);
}

void mqtt_server::publish(const mqtt_message& message, qos_level qos, message_type policy) {
  holder hold(lock);
  messages_handles handle = message.reference;
  mqtt_server::publish_unchecked(handle, qos, policy);
}

void mqtt_server::publish(const std::vector<mqtt_message>& messages, qos_level qos,
                          message_type policy) {
  // The lock is held over the whole batch, so publications from other threads do not come between
  // its messages.
  holder hold(lock);
  mqtt_server::publish_unchecked(messages, qos, policy);
}

message_type mqtt_server::received(mqtt_connection&, std::string_view,
                                   std::span<const std::uint8_t>, qos_level, message_type policy) {
  // The default leaves the policy as it is. on_publish and detach ask here, under the lock, before
  // they publish, and use what is returned: ignored drops the message, and transient delivers it
  // without touching the retained store.
  return policy;
}

void mqtt_server::publish_unchecked(std::string_view topic, std::span<const std::uint8_t> message,
                                    qos_level qos, message_type policy) {
  if (policy == message_type::ignored) return;
  if (topic.empty()) throw errors::constraint_error();
  auto* made = new message_object(topic, static_cast<octet_count>(message.size()));
  messages_handles handle = messages_handles::ref(made);
  std::copy(message.begin(), message.end(), made->content.get());
  // The count is set apart from the capacity given to the constructor. Comparison and storing go
  // by the count, so it must be in place before the message is published.
  made->count = static_cast<octet_count>(message.size());
  mqtt_server::publish_unchecked(handle, qos, policy);
}

void mqtt_server::publish_unchecked(const std::vector<mqtt_message>& messages, qos_level qos,
                                    message_type policy) {
  if (policy == message_type::ignored) return;
  for (const mqtt_message& message : messages) {
    messages_handles handle = message.reference;
    mqtt_server::publish_unchecked(handle, qos, policy);
  }
}

// Applies the policy to the retained store and tells whether the message is to be delivered. A
// false return ends the publication before any subscriber is looked up.
bool mqtt_server::store(messages_handles& handle, message_type policy) {
  const message_object& message = *handle;
  const messages_handles* held = policy == message_type::transient ? nullptr
                                                                   : retained_.find(message.topic);
  switch (policy) {
    case message_type::transient:
      return true;
    case message_type::retained:
      // An empty retained message deletes the topic's retained message; it is still
      // delivered.
      if (message.count == 0) {
        if (held != nullptr) retained_.erase(message.topic);
        return true;
      }
      retained_.put(handle);
      return true;
    case message_type::updated:
      // Only a change is passed on. If "21" is held, another "21" is neither stored nor delivered,
      // while "22" replaces it and goes out. The first message on a topic always counts as a
      // change.
      if (held != nullptr && same_content(**held, message)) return false;
      retained_.put(handle);
      return true;
    case message_type::initial:
      // The first message wins: once the topic has a retained message, later ones under this
      // policy are neither stored nor delivered.
      if (held != nullptr) return false;
      retained_.put(handle);
      return true;
    case message_type::ignored:
      return false;
  }
  return false;
}

void mqtt_server::publish_unchecked(messages_handles& handle, qos_level, message_type policy) {
  if (!handle.is_valid()) return;
  if (!store(handle, policy)) return;
  // The index names the sessions that want the message, each with the highest QoS its
  // matching filters grant; each is offered it once. Their handles are taken first: a
  // failing session may leave the tables on the way.
  const message_object& message = *handle;
  // Each publication gets a fresh number, which is stamped on the sessions it reaches. A session
  // bearing the current number is already in the list, at offered_at_, so duplicates are found
  // without a search. If its filters "a/+" at QoS 0 and "a/b" at QoS 2 both match, the second
  // match raises the existing entry to 2 rather than adding another.
  const std::uint64_t fan_out = ++fan_outs_;
  std::vector<subscription_index::reach> found;
  subscriptions_.match(message.topic, found);
  if (found.empty()) return;
  std::vector<std::pair<mqtt_session_handles, qos_level>> sessions;
  sessions.reserve(found.size());
  for (const auto& [session, qos] : found) {
    if (session->offered_ == fan_out) {
      auto& granted = sessions[session->offered_at_].second;
      granted = granted + qos;
      continue;
    }
    session->offered_ = fan_out;
    session->offered_at_ = sessions.size();
    sessions.emplace_back(mqtt_session_handles::ref(session), qos);
  }
  for (const auto& [session, qos] : sessions) {
    // The retain flag is false because this is a live publication. on_subscribe passes true when
    // it offers messages from the store.
    offer(*session, message.topic, message.filled(), false, handle, &qos);
  }
}

// A failure while serving one session ends that session's connection, not the publication.
void mqtt_server::offer(mqtt_session& session, std::string_view topic,
                        std::span<const std::uint8_t> message, bool retain_flag,
                        messages_handles& handle, const qos_level* granted) {
  try {
    if (granted != nullptr) {
      session.deliver(topic, message, retain_flag, false, *granted, handle);
    } else {
      session.push(topic, message, retain_flag, false, handle);
    }
  } catch (const std::exception& failure) {
    // A detached persistent session can fail as well; it has no connection to end, so the failure
    // stops here.
    if (session.client != nullptr) {
      session.client->trace(session.name, std::string("Delivery failed: ") + failure.what(),
                            trace_message_type::action);
      session.client->shutdown();
    }
  }
}

void mqtt_server::note_waiting(mqtt_session& session) {
  // The flag mirrors membership in the list, so a session is listed at most once however often it
  // is noted. The two must change together.
  if (session.waiting_) return;
  session.waiting_ = true;
  waiting_.push_back(mqtt_session_handles::ref(&session));
}

// After a connection's output drained: the sessions whose messages wait for room are pumped
// once each, in the order they began to wait; those still waiting afterwards stay listed.
// Sessions with nothing queued are not visited at all.
void mqtt_server::drain_walk(mqtt_connection& drained) {
  // A connection that drains before its CONNECT was accepted has no session. Otherwise its own
  // session joins the walk if messages are still queued, even when nobody had noted it.
  if (mqtt_session* own = drained.session_.ptr(); own != nullptr && !own->output.is_empty()) {
    note_waiting(*own);
  }
  std::vector<mqtt_session_handles> due;
  // The list is emptied by the swap before any session is pumped, so sessions noted during the
  // walk go into a fresh list and not into the one being iterated.
  due.swap(waiting_);
  // All flags are cleared before the first pump. Were one still set, note_waiting would take that
  // session for listed and return, and it would be left out of the new list.
  for (const auto& session : due) session->waiting_ = false;
  for (const auto& session : due) {
    try {
      session->pump_unchecked();
    } catch (const std::exception& failure) {
      if (session->client != nullptr) {
        session->client->trace(session->name, std::string("Delivery failed: ") + failure.what(),
                               trace_message_type::action);
        session->client->shutdown();
      }
    }
    // A session that lost its client leaves the list even with messages queued, as there is
    // nowhere to send them. on_connect notes it again when a client resumes it and its first pump
    // leaves something behind.
    if (session->client != nullptr && !session->output.is_empty()) note_waiting(*session);
  }
}

}  // namespace sockets::mqtt::server

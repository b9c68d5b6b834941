// The MQTT 3.1.1 broker that runs inside the program.
//
// `mqtt_server` keeps the sessions, the retained messages and the configuration; `mqtt_session`
// is the state of one client identifier (subscriptions, output queue, unacknowledged messages,
// keep-alive); `mqtt_connection` is the broker side of one client connection (its parser, its
// last will).
//
// Threads: the socket server's worker runs every callback of every connection; application
// threads publish and query. One re-entrant lock per broker (`lock`) serialises them, and
// every write to a broker connection's output happens under it. The broker's own thread only
// wakes once a second to end connections whose keep-alive ran out, or that sent no CONNECT
// in time.
//
// Input: a connection parses what the socket server reads as it reads it, and hands each
// packet on (received()) in the turn that read its last octet; nothing read waits to be parsed
// later. Where the program cannot keep up, the kernel holds the client back, as for any
// server. A connection's end, whatever ends it, parses what was read before it and then decides
// the last will at once: published unless the connection sent a DISCONNECT, also when a later
// connection of its client took the session over (`mqtt_connection::disconnected`). A
// connection taken over parses nothing more into the session. A client that has gone (a
// write found it reset) is still read to the end of what it sent: its output alone goes.
//
// Ownership: sessions are counted objects held by their connection and by the broker's
// tables; a session's `client` is a plain pointer, set and cleared under the lock, cleared
// before its connection is freed. Queued and unacknowledged messages hold counted references
// to shared message objects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "object.hpp"
#include "object/handle.hpp"
#include "sockets/mqtt.hpp"
#include "synchronization/mutexes.hpp"

namespace sockets::mqtt::server {

namespace detail {

// The topic trees of the subscription index and of the retained store look their levels up
// by view, without making a string of each.
struct level_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// The level of a topic name or filter that begins at start, and where the next one begins
// (npos after the last).
inline std::string_view level_at(std::string_view text, std::size_t start, std::size_t& next) {
  const std::size_t slash = text.find('/', start);
  if (slash == std::string_view::npos) {
    next = std::string_view::npos;
    return text.substr(start);
  }
  next = slash + 1;
  return text.substr(start, slash - start);
}

// One level still to be walked: the node reached, where the topic's or filter's next level
// begins (npos after the last), and whether it is the first level. The walks keep a list of
// these rather than recurse, as a peer decides how deep a topic goes: a topic of one packet
// may have more levels than a thread's stack holds frames.
template <class Node>
struct level_step {
  const Node* at;
  std::size_t start;
  bool first;
};

// Frees the levels below `top` without recursion, as a peer decides how deep a topic goes:
// each level is emptied of its own levels before it goes, so that no level's destructor
// frees more than empty places. release(level, keep) hands keep every child of the level.
template <class Node, class Release>
void free_levels(Node& top, Release release) {
  std::vector<std::unique_ptr<Node>> pending;
  auto keep = [&pending](std::unique_ptr<Node>&& child) {
    if (child) pending.push_back(std::move(child));
  };
  release(top, keep);
  while (!pending.empty()) {
    std::unique_ptr<Node> level = std::move(pending.back());
    pending.pop_back();
    release(*level, keep);
  }
}

}  // namespace detail

// What a publication does to the topic's retained message, and whether it is delivered.
enum class message_type : std::uint8_t { transient, retained, updated, initial, ignored };
// "TRANSIENT", "RETAINED", "UPDATED", "INITIAL", "IGNORED".
[[nodiscard]] std::string image(message_type value);

using mqtt_trace_flags = std::uint8_t;
inline constexpr mqtt_trace_flags trace_acknowledgement = 1;
inline constexpr mqtt_trace_flags trace_sessions = 2;
inline constexpr mqtt_trace_flags trace_subscriptions = 4;
inline constexpr mqtt_trace_flags trace_ping = 8;
inline constexpr mqtt_trace_flags trace_pubishing = 16;
inline constexpr mqtt_trace_flags trace_all = 31;

using message_flags = std::uint8_t;
inline constexpr message_flags at_least_once = 1;
inline constexpr message_flags exactly_once = 2;
inline constexpr message_flags qos_mask = 3;
inline constexpr message_flags retain = 4;
inline constexpr message_flags duplicate = 8;
inline constexpr message_flags incoming = 16;
// An outgoing QoS 2 message whose PUBREC came: only the PUBREL/PUBCOMP exchange is left.
inline constexpr message_flags releasing = 32;

struct messages_queue_item {
  message_flags flags = 0;
  packet_identifier packet = 0;
  messages_handles message;
};

struct message_response_item {
  message_flags flags = 0;
  messages_handles message;  // empty once released
};

// The texts of the trace: "topic=content", " retain", " duplicate".
[[nodiscard]] std::string image_topic(std::string_view topic, std::span<const std::uint8_t> message);
[[nodiscard]] std::string image_retain(bool value);
[[nodiscard]] std::string image_duplicate(bool value);

class mqtt_connection;
class mqtt_server;

using calendar_time = std::chrono::system_clock::time_point;
using monotonic_time = std::chrono::steady_clock::time_point;

// A queue of messages: at most size - 1 items. Its storage grows on demand up to that, so
// that an idle session costs little however large the configured size.
class messages_queue {
public:
  explicit messages_queue(std::int32_t size);
  [[nodiscard]] bool is_empty() const noexcept { return count_ == 0; }
  [[nodiscard]] std::int32_t count() const noexcept { return count_; }
  [[nodiscard]] std::int32_t size() const noexcept { return size_; }
  // False (and the item untouched) when full.
  bool put(messages_queue_item& item);
  // In front of the oldest item; false when full.
  bool put_first(messages_queue_item& item);
  // False when empty.
  bool get(messages_queue_item& item);
  void erase();

private:
  bool make_room();
  std::int32_t size_;
  std::int32_t head_ = 0;   // slot of the oldest item
  std::int32_t count_ = 0;  // items stored
  std::vector<messages_queue_item> slots_;
};

class mqtt_session;

// Every subscription of every session, as a tree keyed by topic level, with one branch for
// "+" and one for "#" under each level: a publication walks the levels of its topic, so that
// its cost follows the topic's depth and the subscriptions it reaches, not the number held.
class subscription_index {
public:
  struct reach {
    mqtt_session* session;
    qos_level qos;
  };
  subscription_index();
  ~subscription_index();
  subscription_index(const subscription_index&) = delete;
  subscription_index& operator=(const subscription_index&) = delete;

  // Adds the session's subscription to a valid filter, or changes its QoS.
  void add(std::string_view filter, mqtt_session& session, qos_level qos);
  // Removes it; nothing when absent.
  void remove(std::string_view filter, mqtt_session& session);
  // Appends one item per subscription whose filter matches the topic name; a session with
  // several such filters comes several times.
  void match(std::string_view topic, std::vector<reach>& found) const;
  [[nodiscard]] bool is_empty() const;

private:
  struct node;
  using children_map =
      std::unordered_map<std::string, std::unique_ptr<node>, detail::level_hash, std::equal_to<>>;
  struct node {
    node* parent = nullptr;
    std::string level;                   // the key under the parent; "+" or "#" for branches
    children_map children;               // levels named by text
    std::unique_ptr<node> single;        // "+"
    std::unique_ptr<node> multiple;      // "#"
    std::vector<reach> subscribers;      // those whose filter ends here
    node() = default;
    node(const node&) = delete;
    node& operator=(const node&) = delete;
    ~node();
    [[nodiscard]] bool is_unused() const {
      return subscribers.empty() && children.empty() && !single && !multiple;
    }
  };
  node* find(std::string_view filter) const;
  std::unique_ptr<node> root_;
  // The levels a publication's walk has still to take; kept from one walk to the next, under
  // the broker's lock, so that a publication allocates nothing for them.
  mutable std::vector<detail::level_step<node>> steps_;
};

// The retained messages, one per topic: a tree of topic levels, so that a filter reaches the
// messages it matches without looking at the others, and an order by topic (octet order) for
// the queries by position. Storing, finding and removing one message cost the logarithm of
// the number held, or the topic's depth.
class retained_index {
public:
  retained_index();
  ~retained_index();
  retained_index(const retained_index&) = delete;
  retained_index& operator=(const retained_index&) = delete;

  [[nodiscard]] std::size_t size() const;
  // The topic's message, null when there is none.
  [[nodiscard]] const messages_handles* find(std::string_view topic) const;
  // Stores the message under its topic, in place of the one held.
  void put(const messages_handles& message);
  // Removes the topic's message; nothing when there is none.
  void erase(std::string_view topic);
  void clear();
  // The message at a position from 0 in the order of topics (below size()).
  [[nodiscard]] const messages_handles& at(std::size_t position) const;
  // The position from 0 of a topic that has a message.
  [[nodiscard]] std::size_t position(std::string_view topic) const;
  // Appends the messages whose topics a valid filter matches.
  void match(std::string_view filter, std::vector<messages_handles>& found) const;

private:
  struct node;
  using children_map =
      std::unordered_map<std::string, std::unique_ptr<node>, detail::level_hash, std::equal_to<>>;
  struct node {
    node* parent = nullptr;
    std::string level;  // the key under the parent
    children_map children;
    messages_handles message;  // empty when no message has this topic
    node() = default;
    node(const node&) = delete;
    node& operator=(const node&) = delete;
    ~node();
  };
  struct ordering;  // topics in octet order, counted for positions
  static void take_all(const node& from, bool first, std::vector<messages_handles>& found);
  [[nodiscard]] node* find_node(std::string_view topic) const;
  std::unique_ptr<node> root_;
  std::unique_ptr<ordering> order_;
};

class mqtt_session : public object::entity {
public:
  mqtt_session(mqtt_server& broker, std::string_view name, std::int32_t queue_size);
  ~mqtt_session() override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.MQTT.SERVER.MQTT_SESSION";
  }

  // Empties subscriptions, the output queue and the acknowledgement maps.
  virtual void erase();
  // Offers one message (lock held): queued at the highest QoS granted by a matching
  // subscription, and sent at once when the connection's output is idle.
  virtual void push(std::string_view topic, std::span<const std::uint8_t> message, bool retain,
                    bool duplicate, messages_handles& handle);
  // Queues one message at the QoS given, granted by the session's subscriptions (lock held);
  // push after its own matching.
  void deliver(std::string_view topic, std::span<const std::uint8_t> message, bool retain,
               bool duplicate, qos_level qos, messages_handles& handle);
  // Sends queued messages while the connection's output has room (lock held).
  virtual void pump_unchecked();
  // At the bounds of the queue (items or octets; a client that reads nothing reaches them), a
  // message is dropped for this session alone. A client that reads nothing and publishes
  // nothing is cut off then: it serves nobody. One that published within this time is still
  // being read, and ending it would drop what it sent: it keeps its connection, and only
  // messages at QoS 0 are dropped, those at QoS 1 and 2 cut it off as well.
  static constexpr std::chrono::seconds publishing_lately{10};
  // The octets of the messages that the session holds for its client, queued or sent and not
  // yet acknowledged: topics and contents (lock held).
  [[nodiscard]] octet_count get_queued_octets() const noexcept { return held_; }
  // Lets the message of an unacknowledged entry go, out of the octets held (lock held).
  void let_go(message_response_item& entry);

  [[nodiscard]] const std::string& get_name() const noexcept { return name; }

  mqtt_server& broker;
  mqtt_connection* client = nullptr;
  packet_identifier packet = 0;
  std::int32_t used = 0;
  bool persistent = false;
  // The client was cut off at a full queue: what comes before it has gone is dropped
  // without a trace line of its own (lock held).
  bool cut_off = false;
  std::chrono::nanoseconds timeout{0};
  calendar_time last{};
  monotonic_time last_seen{};
  struct subscription_list {
    std::map<std::string, qos_level, std::less<>> singular;
    std::map<std::string, qos_level, std::less<>> patterns;
  } subscribtions;
  // Messages sent at QoS 1 or 2 and not yet acknowledged.
  std::map<packet_identifier, message_response_item> input;
  // Identifiers of QoS 2 messages received from the client and waiting for their PUBREL.
  std::set<packet_identifier> incoming_qos2;
  messages_queue output;
  const std::string name;

  // Adds or changes a subscription, or removes one (absent: nothing); lock held. The broker's
  // index of who subscribed to what follows.
  void subscribe(const std::string& filter, qos_level qos, bool wildcards);
  void unsubscribe(const std::string& filter, bool wildcards);

  // Notes a sign of life of the client.
  void touch();
  [[nodiscard]] bool is_expired(monotonic_time now) const;
  // The next identifier not held by a queued or unacknowledged message.
  packet_identifier next_packet();
  void free_packet(packet_identifier id);

private:
  friend class mqtt_server;
  void hold_packet(packet_identifier id);
  void send_item(messages_queue_item& item);
  // Identifiers of queued and unacknowledged messages: none held costs nothing.
  std::unordered_set<packet_identifier> busy_;
  octet_count held_ = 0;    // see get_queued_octets
  bool waiting_ = false;    // listed among the sessions with output waiting
  bool dropping_ = false;   // QoS 0 messages are dropped at the full queue (said once a run)
  std::uint64_t offered_ = 0;  // the fan-out that offered this session a message last
  std::size_t offered_at_ = 0;  // its place among the sessions of that fan-out
};
using mqtt_session_handles = object::handle::handle<mqtt_session>;

class mqtt_server {
public:
  mqtt_server();
  virtual ~mqtt_server();
  mqtt_server(const mqtt_server&) = delete;
  mqtt_server& operator=(const mqtt_server&) = delete;

  // --- configuration (no lock: atomic fields) ----------------------------------------------
  [[nodiscard]] virtual std::int32_t get_queue_size() const;
  virtual void set_queue_size(std::int32_t size);
  [[nodiscard]] virtual mqtt_trace_flags get_tracing_flags() const;
  virtual void set_tracing_flags(mqtt_trace_flags flags);
  [[nodiscard]] virtual bool is_tracing_on(mqtt_trace_flags flags) const;
  // Bounds: unacknowledged outgoing messages per session (pumping waits beyond it), the
  // secondary output buffer of each new connection, detached persistent sessions kept.
  [[nodiscard]] std::int32_t get_max_unacknowledged() const { return max_unacknowledged_.load(); }
  void set_max_unacknowledged(std::int32_t count);
  [[nodiscard]] octet_count get_max_secondary_buffer() const { return max_secondary_.load(); }
  void set_max_secondary_buffer(octet_count size);
  [[nodiscard]] std::int32_t get_max_detached_sessions() const { return max_detached_.load(); }
  void set_max_detached_sessions(std::int32_t count);
  // The octets one session may hold for its client (get_queued_octets), beside the number of
  // messages its queue holds: past it an offer is refused as at a full queue. A message
  // larger than the bound still goes to a session that holds nothing.
  [[nodiscard]] octet_count get_max_queued_octets() const { return max_queued_.load(); }
  void set_max_queued_octets(octet_count size);
  // --- sessions ---------------------------------------------------------------------------------
  virtual void drop(std::string_view name);
  virtual void drop(std::int32_t index);
  [[nodiscard]] virtual std::int32_t get_session(std::string_view name) const;
  [[nodiscard]] virtual std::string get_session_name(std::int32_t index) const;
  [[nodiscard]] virtual calendar_time get_session_time(std::string_view name) const;
  [[nodiscard]] virtual calendar_time get_session_time(std::int32_t index) const;
  [[nodiscard]] virtual std::int32_t get_sessions_number() const;
  [[nodiscard]] virtual bool is_session_active(std::string_view name) const;
  [[nodiscard]] virtual bool is_session_active(std::int32_t index) const;

  // For a listener's connection cap: ends the connection of `listener` that has waited longest
  // for its CONNECT, with a trace line, so that a client that connects gets in while silent
  // ones hold every place; false when none waits. The listener's worker thread.
  virtual bool drop_longest_unconnected(const ::sockets::server::connections_server& listener);

  // --- retained messages ------------------------------------------------------------------------
  [[nodiscard]] virtual std::int32_t get_messages_number() const;
  [[nodiscard]] virtual mqtt_message get_message(std::int32_t index) const;
  [[nodiscard]] virtual mqtt_message get_message(std::string_view topic) const;
  // The position of the topic's retained message, 0 when there is none.
  [[nodiscard]] virtual std::int32_t get_message_position(std::string_view topic) const;
  virtual void remove(std::string_view topic);
  virtual void remove(std::int32_t index);

  // --- publishing -------------------------------------------------------------------------------
  virtual void publish(std::string_view topic, std::span<const std::uint8_t> message,
                       qos_level qos, message_type policy);
  virtual void publish(std::string_view topic, std::string_view message, qos_level qos,
                       message_type policy);
  virtual void publish(const mqtt_message& message, qos_level qos, message_type policy);
  virtual void publish(const std::vector<mqtt_message>& messages, qos_level qos,
                       message_type policy);
  // The policy applied to a client's message (and to a last will); returns policy as given.
  virtual message_type received(mqtt_connection& client, std::string_view topic,
                                std::span<const std::uint8_t> message, qos_level qos,
                                message_type policy);
  // With the lock held and the topic checked.
  virtual void publish_unchecked(std::string_view topic, std::span<const std::uint8_t> message,
                                 qos_level qos, message_type policy);
  virtual void publish_unchecked(messages_handles& handle, qos_level qos, message_type policy);
  virtual void publish_unchecked(const std::vector<mqtt_message>& messages, qos_level qos,
                                 message_type policy);

  // The lock that guards everything of the broker; re-entrant.
  mutable synchronization::mutexes::mutex lock;

private:
  friend class mqtt_connection;
  friend class mqtt_session;

  // Lock held by the callers of all of these.
  [[nodiscard]] mqtt_session* find_named(std::string_view name) const;  // null when absent
  // The named sessions in ascending octet order of their identifiers (the order of the
  // positions the queries by number use), made again when asked for after a change.
  [[nodiscard]] const std::vector<mqtt_session*>& ordered_named() const;
  // The position (from 1) of a named session in that order, 0 when there is none.
  [[nodiscard]] std::int32_t position_of(std::string_view name) const;
  void add_named(mqtt_session& session);
  void erase_named(std::string_view name);
  [[nodiscard]] mqtt_session* session_at(std::int32_t index) const;  // null outside
  // Stores per policy; true when the message is to be delivered.
  bool store(messages_handles& handle, message_type policy);
  // Offers a message to a session: at the QoS given, or as its subscriptions grant (none).
  void offer(mqtt_session& session, std::string_view topic, std::span<const std::uint8_t> message,
             bool retain, messages_handles& handle, const qos_level* granted = nullptr);
  void drain_walk(mqtt_connection& drained);
  // Lists a session whose queued messages wait for room in its connection.
  void note_waiting(mqtt_session& session);
  void remove_session(mqtt_session& session);
  void forget_oldest_detached();
  void supervise();

  std::atomic<std::int32_t> queue_size_{10240};
  std::atomic<mqtt_trace_flags> flags_{0};
  std::atomic<std::int32_t> max_unacknowledged_{1024};
  std::atomic<octet_count> max_secondary_{16 * 1024 * 1024};
  std::atomic<std::int32_t> max_detached_{1000};
  std::atomic<octet_count> max_queued_{4 * 1024 * 1024};
  // A connection has come or gone since the supervisor last gave free memory back (what a
  // new connection reads and answers first is given back once it is idle).
  std::atomic<bool> trim_due_{false};
  // Who wants a publication: a fan-out offers the message to the sessions it finds here alone.
  subscription_index subscriptions_;
  std::uint64_t fan_outs_ = 0;
  // The sessions with queued output and a client, in the order they began to wait.
  std::vector<mqtt_session_handles> waiting_;
  // One message per topic.
  retained_index retained_;
  // The sessions with a client identifier, by identifier (a view of the session's own name):
  // a connection finds, adds or removes its session at a cost that does not grow with the
  // number held. The order by identifier is only made for the queries by position.
  struct name_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string_view, mqtt_session_handles, name_hash, std::equal_to<>> named_;
  mutable std::vector<mqtt_session*> ordered_;
  mutable bool ordered_stale_ = false;
  std::vector<mqtt_session_handles> anonymous_;  // by object identity
  // Connections that have not sent their CONNECT yet, with the time they were made.
  std::map<mqtt_connection*, monotonic_time> pending_;
  std::jthread supervisor_;
};

class mqtt_connection : public mqtt_peer {
public:
  mqtt_connection(mqtt_server& server, ::sockets::server::connections_server* listener,
                  ::sockets::server::buffer_length input_size,
                  ::sockets::server::buffer_length output_size, std::int32_t max_subscribe_topics);
  ~mqtt_connection() override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.MQTT.SERVER.MQTT_CONNECTION";
  }
  // When the last share goes, the connection leaves the broker's tables (its session
  // detached, without a will) before its destruction begins: the broker's supervisor reaches
  // a session's connection through the session, and a destructor only takes the broker's
  // lock once its derived classes' have run. A listener that stops drops the connections it
  // still serves this way, on its own thread.
  std::int32_t decrement_count() override;

  // Small packets go out at once: waiting to fill segments would hold deliveries back.
  void connected() override;
  void disconnected() override;
  void sent() override;
  void send_acknowledge(acknowledge_type request, packet_identifier packet) override;
  void on_acknowledge(acknowledge_type request, packet_identifier packet) override;
  void on_connect(std::string_view client, bool clean, std::string_view will_topic,
                  std::span<const std::uint8_t> will_message, qos_level will_qos, bool will_retain,
                  std::string_view user_name, std::string_view password,
                  duration keep_alive) override;
  void on_disconnect() override;
  void on_ping() override;
  void on_ping_response() override;
  void on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                  packet_identification packet, bool duplicate, bool retain) override;
  void on_subscribe(packet_identifier packet, std::int32_t topics_number) override;
  void on_unsubscribe(packet_identifier packet, std::int32_t topics_number) override;
  void send(std::span<const std::uint8_t> data) override;
  using mqtt_peer::send;
  // A write that finds the client gone (it reset or closed its end) does not end the
  // connection: what the client sent before may still wait unread in the socket, and it is
  // read and handed on to its end, as from a client still there. Nothing is written from
  // then on: the output waiting and all that comes after is dropped. A plain socket only.
  bool write(::sockets::server::connections_factory& factory) override;
  // The client has gone while its input is still read (see write; any thread).
  [[nodiscard]] bool is_peer_gone() const noexcept { return peer_gone_.load(); }
  // The first packet of a connection must be a CONNECT.
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override;
  // The client sent a DISCONNECT on this connection (lock held).
  [[nodiscard]] bool sent_disconnect() const noexcept { return disconnect_; }
  // Whether octets the client sent wait unread in its socket (over a WebSocket, in the socket
  // of the connection that carries it): the program has not come round to them yet (a busy
  // machine), and the client's keep-alive does not run out meanwhile. Only looks (lock held).
  [[nodiscard]] bool has_input_waiting() const;
  // Whether the client published on this connection within `lately` before now (any thread).
  [[nodiscard]] bool published_within(monotonic_time now, std::chrono::nanoseconds lately) const noexcept {
    const auto published = published_.load();
    return published != 0 && now - monotonic_time(monotonic_time::duration(published)) <= lately;
  }
  // When the program last read octets the client sent on this connection (any thread).
  [[nodiscard]] monotonic_time last_input() const noexcept {
    return monotonic_time(monotonic_time::duration(input_read_.load()));
  }
  // Nothing is sent, and nothing shut down, once the connection has ended.
  void shutdown() override;
  // For a newcomer its listener cannot take: its CONNECT is answered "server unavailable"
  // and the connection ends. It never gets a session, nor a place among the connections
  // waiting for their CONNECT (so it is never ended to make room). Before its first input.
  void refuse_at_connect();
  // A refusing connection that sent no CONNECT in time goes quietly: its listener traces
  // the refusals as a whole.
  void deadline_expired() override;

  // The client identifier of the connection's session; errors::constraint_error without one.
  [[nodiscard]] virtual std::string get_name() const;

  [[nodiscard]] mqtt_server& get_server() const noexcept { return server_; }
  [[nodiscard]] mqtt_session* get_session() const noexcept { return session_.ptr(); }
  // Whether the connection serves its client: it has sent its CONNECT and its session holds
  // subscriptions, or it published within `lately` before now. A listener at its cap ends
  // only connections that serve nobody. Any thread (takes the broker's lock).
  [[nodiscard]] bool is_serving(monotonic_time now, std::chrono::nanoseconds lately) const;

private:
  friend class mqtt_server;
  friend class mqtt_session;

  // Lock held. Detaches the session; publishes the will when due.
  void detach(bool publish_will);
  // The session this connection acts on: none before its CONNECT, nor once a later connection
  // of its client took the session over (lock held).
  [[nodiscard]] mqtt_session* served_session() const noexcept {
    return taken_over_ ? nullptr : session_.ptr();
  }
  void trace_session(mqtt_trace_flags category, std::string_view text, trace_message_type kind);
  void refuse(std::string_view name, connect_response response, std::string_view image);

  mqtt_server& server_;
  mqtt_session_handles session_;
  bool started_ = false;  // the first octet has been seen
  // The last will of this connection, and whether it sent a DISCONNECT (lock held).
  messages_handles will_message_;
  qos_level will_qos_ = qos_level::at_most_once;
  bool will_retain_ = false;
  bool disconnect_ = false;
  bool taken_over_ = false;  // a later connection of the client took its session over
  // The parser refused the input: it is parsed no further (its end would offer the octets that
  // broke it again).
  bool broken_ = false;
  bool refusing_ = false;  // see refuse_at_connect
  bool encoded_ = false;  // the socket carries a transport's encoding (TLS)
  // The connection has ended (its socket is about to close): nothing is sent.
  std::atomic<bool> ended_{false};
  // A write found the client gone: nothing is sent, its input is still read (see write).
  std::atomic<bool> peer_gone_{false};
  // When the client last published (steady clock ticks; 0: never). Worker thread writes.
  std::atomic<monotonic_time::rep> published_{0};
  // When octets of the client were last read (steady clock ticks; 0: never; see last_input).
  std::atomic<monotonic_time::rep> input_read_{0};
};

}  // namespace sockets::mqtt::server

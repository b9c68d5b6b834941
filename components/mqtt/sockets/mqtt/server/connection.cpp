// The broker side of a client connection: CONNECT and the session it opens or resumes, the
// end of the connection and the last will, keep-alive, a client's publications, its
// subscriptions, acknowledgements in both directions, and the output path under the lock.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "sockets/mqtt/server.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"
#include "textora/errors.hpp"
#include "textora/utf8.hpp"

namespace sockets::mqtt::server {

namespace {

using holder = synchronization::mutexes::holder;

std::string decimal(std::int64_t value) {
  return ::sockets::server::stream_element_offset_edit::image(value);
}

// A client identifier that names a session: well-formed UTF-8 without control characters.
bool acceptable_identifier(std::string_view name) {
  std::size_t pointer = 0;
  textora::utf8::utf8_code_point value = 0;
  try {
    while (pointer < name.size()) {
      textora::utf8::get(name, pointer, value);
      if (value < 0x20 || (value >= 0x7F && value <= 0x9F)) return false;
    }
  } catch (const errors::error&) {
    return false;
  }
  return true;
}

std::string connect_image(std::string_view user_name, std::string_view password,
                          std::string_view will_topic, std::span<const std::uint8_t> will_message,
                          qos_level will_qos, bool will_retain, duration keep_alive) {
  std::string text = "Connect";
  if (!user_name.empty()) text += ", User " + std::string(user_name);
  if (!password.empty()) text += ", Password ********";  // never the password itself
  if (!will_topic.empty()) {
    text += ", Last will " + std::string(will_topic) + "=" +
            ::sockets::server::image(will_message, false) + "[" + image(will_qos) + "]" +
            (will_retain ? " retain" : "");
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(keep_alive).count();
  if (seconds > 0) text += ", Keep-alive " + decimal((seconds + 500) / 1000) + "s";
  return text;
}

}  // namespace

mqtt_connection::mqtt_connection(mqtt_server& server, ::sockets::server::connections_server* listener,
                                 ::sockets::server::buffer_length input_size,
                                 ::sockets::server::buffer_length output_size,
                                 std::int32_t max_subscribe_topics)
    : mqtt_peer(listener, input_size, output_size, max_subscribe_topics), server_(server) {
  set_max_secondary_buffer_size(server.get_max_secondary_buffer());
  holder hold(server_.lock);
  server_.pending_.emplace(this, std::chrono::steady_clock::now());
  server_.trim_due_.store(true);
}

std::int32_t mqtt_connection::decrement_count() {
  const std::int32_t left = mqtt_peer::decrement_count();
  if (left == 0) {
    holder hold(server_.lock);
    server_.pending_.erase(this);
    detach(false);
  }
  return left;
}

mqtt_connection::~mqtt_connection() {
  // The session never keeps a pointer to a freed connection (one destroyed without ever
  // having been shared leaves the broker here).
  holder hold(server_.lock);
  server_.pending_.erase(this);
  detach(false);
  server_.trim_due_.store(true);
}

std::string mqtt_connection::get_name() const {
  const mqtt_session* session = session_.ptr();
  if (session == nullptr) throw errors::constraint_error();
  return session->name;
}

void mqtt_connection::trace_session(mqtt_trace_flags category, std::string_view text,
                                    trace_message_type kind) {
  if (!server_.is_tracing_on(category)) return;
  const mqtt_session* session = session_.ptr();
  trace(session == nullptr ? std::string_view{} : std::string_view(session->name), text, kind);
}

void mqtt_connection::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  if (get_transport() != nullptr) encoded_ = true;
  // A sign of life before it is parsed: the keep-alive counts from the client's last octet.
  if (!data.empty()) input_read_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  if (!started_ && !data.empty()) {
    started_ = true;
    if (data[0] != 0x10) throw errors::data_error("MQTT first packet is not CONNECT");
  }
  // After a protocol violation the parser's place is lost: nothing more is parsed.
  if (broken_) {
    pointer = data.size();
    return;
  }
  try {
    mqtt_peer::received(data, pointer);
  } catch (...) {
    broken_ = true;
    throw;
  }
}

bool mqtt_connection::has_input_waiting() const {
  // Over a WebSocket the octets wait in the carrier's socket, framed. What a socket that
  // carries a transport's encoding (TLS) holds is not looked at. Only looked at: a socket
  // closed meanwhile answers nothing.
  ::sockets::server::socket_type socket = get_socket();
  if (socket == ::sockets::server::no_socket) {
    socket = get_carrier_socket();
  } else if (encoded_) {
    socket = ::sockets::server::no_socket;
  }
  int waiting = 0;
  return socket != ::sockets::server::no_socket && ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

void mqtt_connection::shutdown() {
  if (ended_.load()) return;
  mqtt_peer::shutdown();
}

// ---------------------------------------------------------------------------------------
// CONNECT and the end of a connection

void mqtt_connection::refuse(std::string_view name, connect_response response,
                             std::string_view connect_text) {
  if (server_.is_tracing_on(trace_sessions)) {
    trace(name.empty() ? std::string_view("<anonymous>") : name,
          std::string(connect_text) + " [Rejected: " + image(response) + "]",
          trace_message_type::received);
  }
  send_connect_rejected(response);
  shutdown_when_sent();
}

void mqtt_connection::refuse_at_connect() {
  refusing_ = true;
  holder hold(server_.lock);
  server_.pending_.erase(this);
}

void mqtt_connection::deadline_expired() {
  if (!refusing_) mqtt_peer::deadline_expired();
}

void mqtt_connection::on_connect(std::string_view name, bool clean, std::string_view will_topic,
                                 std::span<const std::uint8_t> will_message, qos_level will_qos,
                                 bool will_retain, std::string_view user_name,
                                 std::string_view password, duration keep_alive) {
  if (session_.is_valid()) throw errors::data_error("MQTT second CONNECT on the connection");
  const std::string text =
      connect_image(user_name, password, will_topic, will_message, will_qos, will_retain, keep_alive);
  if (refusing_) {
    refuse(name, connect_response::server_unavailable, text);
    return;
  }
  // A session of no name cannot be resumed, and a name the trace and the tables could not
  // show as text is no name.
  if ((name.empty() && !clean) || !acceptable_identifier(name)) {
    refuse(name, connect_response::identifier_rejected, text);
    return;
  }
  if (!will_topic.empty()) {
    bool filter = false;
    try {
      filter = check_topic(will_topic);
    } catch (const errors::constraint_error& failure) {
      throw errors::data_error(std::string("MQTT last will topic is invalid: ") + failure.what());
    }
    if (filter) throw errors::data_error("MQTT last will topic contains wildcards");
  }
  bool present = false;
  std::vector<packet_identifier> releases;
  {
    holder hold(server_.lock);
    server_.pending_.erase(this);
    mqtt_session* session = nullptr;
    if (name.empty()) {
      session = new mqtt_session(server_, name, server_.get_queue_size());
      session_.set(session);
      const auto at = std::lower_bound(
          server_.anonymous_.begin(), server_.anonymous_.end(), session,
          [](const mqtt_session_handles& held, const mqtt_session* key) { return held.ptr() < key; });
      server_.anonymous_.insert(at, session_);
    } else {
      mqtt_session* found = server_.find_named(name);
      if (found == nullptr) {
        session = new mqtt_session(server_, name, server_.get_queue_size());
        session_.set(session);
        server_.add_named(*session);
      } else {
        session = found;
        session_.set(session);
        if (session->client != nullptr) {
          // The client is back on a new connection. The old one goes: what it read has been
          // parsed, and it parses nothing more into the session. Its will is decided at its
          // end, as for any end without a DISCONNECT: once what it read is parsed, so that a
          // DISCONNECT the client sent it before it connected again still says none.
          mqtt_connection* old = session->client;
          if (!old->ended_.load()) {
            old->taken_over_ = true;
            if (server_.is_tracing_on(trace_sessions)) {
              old->trace(session->name, "Session taken over by a new connection",
                         trace_message_type::action);
            }
            old->shutdown();
          }
        }
        present = !clean;
      }
    }
    session->cut_off = false;
    session->client = this;
    if (clean) {
      session->erase();
      session->persistent = false;
    } else {
      session->persistent = true;
      // What was sent and not acknowledged goes first, as duplicates; PUBRELs still owed are
      // sent again.
      std::vector<packet_identifier> again;
      for (const auto& [id, entry] : session->input) {
        if ((entry.flags & releasing) != 0) {
          releases.push_back(id);
        } else if ((entry.flags & qos_mask) != 0) {
          again.push_back(id);
        }
      }
      const std::int32_t room = session->output.size() - 1 - session->output.count();
      if (static_cast<std::int32_t>(again.size()) > room) again.resize(static_cast<std::size_t>(std::max(room, 0)));
      for (auto id = again.rbegin(); id != again.rend(); ++id) {
        auto entry = session->input.find(*id);
        messages_queue_item item;
        item.flags = static_cast<message_flags>(entry->second.flags | duplicate);
        item.packet = *id;
        item.message = std::move(entry->second.message);
        session->output.put_first(item);
        session->input.erase(entry);
      }
    }
    if (!will_topic.empty()) {
      auto* made = new message_object(will_topic, static_cast<octet_count>(will_message.size()));
      will_message_.set(made);
      std::copy(will_message.begin(), will_message.end(), made->content.get());
      made->count = static_cast<octet_count>(will_message.size());
      will_qos_ = will_qos;
      will_retain_ = will_retain;
    }
    session->timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(keep_alive) * 3 / 2;
    session->last = std::chrono::system_clock::now();
    session->last_seen = std::chrono::steady_clock::now();
    ++session->used;
    // The CONNACK goes out under the lock, so that no publication of another thread can
    // overtake it.
    send_connect_accepted(present);
    for (packet_identifier id : releases) {
      mqtt_peer::send_acknowledge(acknowledge_type::publish_level_2_release, id);
    }
    if (server_.is_tracing_on(trace_sessions)) {
      trace(name.empty() ? std::string_view("<anonymous>") : name,
            text + (session->persistent ? " [Accepted persistent session]" : " [Accepted new session]"),
            trace_message_type::received);
    }
    session->pump_unchecked();
    if (!session->output.is_empty()) server_.note_waiting(*session);
  }
}

void mqtt_connection::on_disconnect() {
  mqtt_session* session = session_.ptr();
  if (session == nullptr) return;
  trace_session(trace_sessions, "Disconnect", trace_message_type::received);
  {
    holder hold(server_.lock);
    disconnect_ = true;
  }
  shutdown();
}

void mqtt_connection::connected() {
  const int one = 1;
  ::setsockopt(get_socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The client's input is read while output waits for it: a client that has stopped reading
  // (it is about to close) must not have what it wrote left unread when its end stops the
  // connection. The session's queue bounds what waits for it.
  set_overlapped_size(::sockets::server::unlimited_overlap);
}

void mqtt_connection::disconnected() {
  // Nothing is sent from here on: the socket is about to close.
  ended_.store(true);
  // What was read and not parsed yet goes before the will is decided. Nothing more is read.
  if (session_.is_valid() && !broken_) {
    try {
      process_input();
    } catch (...) {
      // A protocol violation: what came before it was handed on.
    }
  }
  holder hold(server_.lock);
  server_.pending_.erase(this);
  detach(true);
}

void mqtt_connection::detach(bool publish_will) {
  mqtt_session* session = session_.ptr();
  if (session == nullptr) return;
  mqtt_session_handles keep = session_;  // alive while it leaves the tables
  // The will of this connection, after all it sent: at every end but one after a DISCONNECT,
  // a later connection's taking the session over among them.
  if (publish_will && !disconnect_ && will_message_.is_valid()) {
    if (server_.is_tracing_on(trace_pubishing)) {
      trace(session->name, "Publishing the last will of", trace_message_type::received);
    }
    messages_handles will = will_message_;
    try {
      // A will goes the way of its client's publications.
      const message_type policy = server_.received(
          *this, will->topic, will->filled(), will_qos_,
          will_retain_ ? message_type::retained : message_type::transient);
      server_.publish_unchecked(will, will_qos_, policy);
    } catch (const std::exception& failure) {
      trace(session->name, std::string("Last will failed: ") + failure.what(),
            trace_message_type::action);
    }
  }
  will_message_.invalidate();
  // The session goes (or is detached) with the connection that serves it; one taken over
  // leaves it to the connection that took it.
  if (session->client == this) {
    session->client = nullptr;
    session->last = std::chrono::system_clock::now();
    session->last_seen = std::chrono::steady_clock::now();
    // A connection being freed traces nothing: its listener may be gone already.
    const bool tracing = publish_will && server_.is_tracing_on(trace_sessions);
    if (session->name.empty()) {
      if (tracing) {
        trace("", "Deleting anonymous session", trace_message_type::action);
      }
      server_.remove_session(*session);
    } else if (!session->persistent) {
      if (tracing) {
        trace(session->name, "Deleting session", trace_message_type::action);
      }
      server_.remove_session(*session);
    } else {
      server_.forget_oldest_detached();
    }
  }
  session_.invalidate();
}

void mqtt_connection::on_ping() {
  holder hold(server_.lock);
  mqtt_session* session = served_session();
  if (session == nullptr) return;
  trace_session(trace_ping, "Ping", trace_message_type::received);
  session->touch();
  trace_session(trace_ping, "Ping response", trace_message_type::sent);
  send_ping_response();
}

void mqtt_connection::on_ping_response() {
  holder hold(server_.lock);
  mqtt_session* session = served_session();
  if (session == nullptr) return;
  trace_session(trace_ping, "Ping response", trace_message_type::received);
  session->touch();
}

// ---------------------------------------------------------------------------------------
// Publications of the client

bool mqtt_connection::is_serving(monotonic_time now, std::chrono::nanoseconds lately) const {
  if (published_within(now, lately)) return true;
  holder hold(server_.lock);
  const mqtt_session* session = served_session();
  return session != nullptr &&
         (!session->subscribtions.singular.empty() || !session->subscribtions.patterns.empty());
}

void mqtt_connection::on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                                 packet_identification packet, bool duplicate_flag, bool retain_flag) {
  bool filter = false;
  try {
    filter = check_topic(topic);
  } catch (const errors::constraint_error& failure) {
    throw errors::data_error(std::string("Published topic is invalid: ") + failure.what());
  }
  if (filter) throw errors::data_error("Published topic contains wildcards");
  published_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  holder hold(server_.lock);
  mqtt_session* session = served_session();
  if (session == nullptr) return;
  if (server_.is_tracing_on(trace_pubishing)) {
    std::string text = "Publish " + image_topic(topic, message) + " [" + image(packet.qos) + "] " +
                       image_retain(retain_flag) + image_duplicate(duplicate_flag);
    if (packet.qos != qos_level::at_most_once) text += " packet " + decimal(packet.id);
    trace(session->name, text, trace_message_type::received);
  }
  session->touch();
  if (packet.qos == qos_level::at_least_once) {
    send_acknowledge(acknowledge_type::publish_level_1, packet.id);
  } else if (packet.qos == qos_level::exactly_once) {
    // A QoS 2 message is published once: a repeated PUBLISH before its PUBREL is only
    // answered again.
    const bool repeated = !session->incoming_qos2.insert(packet.id).second;
    send_acknowledge(acknowledge_type::publish_level_2_received, packet.id);
    if (repeated) return;
  }
  const message_type policy =
      server_.received(*this, topic, message, packet.qos,
                       retain_flag ? message_type::retained : message_type::transient);
  server_.publish_unchecked(topic, message, packet.qos, policy);
}

// ---------------------------------------------------------------------------------------
// Subscriptions

void mqtt_connection::on_subscribe(packet_identifier packet, std::int32_t topics_number) {
  holder hold(server_.lock);
  mqtt_session* session = served_session();
  if (session == nullptr) return;
  trace_session(trace_subscriptions,
                "Subscribing to " + decimal(topics_number) + " topic(s) packet " + decimal(packet),
                trace_message_type::received);
  session->touch();
  return_code_list codes;
  std::vector<std::string> filters;
  for (std::int32_t index = 1; index <= topics_number; ++index) {
    std::string filter = get_topic(index);
    const qos_level qos = get_qos(index);
    bool wildcards = false;
    try {
      wildcards = check_topic(filter);
    } catch (const errors::constraint_error& failure) {
      throw errors::data_error(std::string("Invalid topic to subscribe: ") + failure.what());
    }
    session->subscribe(filter, qos, wildcards);
    codes.push_back(return_code::granted(qos));
    trace_session(trace_subscriptions, "Subscribed to " + filter + " [" + image(qos) + "]",
                  trace_message_type::action);
    filters.push_back(std::move(filter));
  }
  trace_session(trace_acknowledgement, "SUBACK for packet " + decimal(packet),
                trace_message_type::sent);
  send_subscribe_acknowledgement(packet, codes);
  // The retained messages that the filters of this SUBSCRIBE reach, after the SUBACK: each
  // once, in the order of their topics. Their handles are taken first: delivering may change
  // the store.
  std::vector<messages_handles> retained;
  for (const std::string& filter : filters) server_.retained_.match(filter, retained);
  std::sort(retained.begin(), retained.end(), [](const messages_handles& left, const messages_handles& right) {
    return std::string_view(left->topic) < std::string_view(right->topic);
  });
  retained.erase(std::unique(retained.begin(), retained.end(),
                             [](const messages_handles& left, const messages_handles& right) {
                               return left.ptr() == right.ptr();
                             }),
                 retained.end());
  // Each at the highest QoS among the session's subscriptions that match its topic, old and
  // new: the broker's index names them at the cost of a publication to that topic, where
  // trying every filter of the session would cost its number of filters per message.
  std::vector<subscription_index::reach> reaches;
  for (messages_handles& handle : retained) {
    const message_object& message = *handle;
    reaches.clear();
    server_.subscriptions_.match(message.topic, reaches);
    qos_level qos = qos_level::at_most_once;
    for (const auto& reach : reaches) {
      if (reach.session == session) qos = qos + reach.qos;
    }
    server_.offer(*session, message.topic, message.filled(), true, handle, &qos);
  }
}

void mqtt_connection::on_unsubscribe(packet_identifier packet, std::int32_t topics_number) {
  holder hold(server_.lock);
  mqtt_session* session = served_session();
  if (session == nullptr) return;
  trace_session(trace_subscriptions,
                "Unsubscribing from " + decimal(topics_number) + " topics packet " + decimal(packet),
                trace_message_type::received);
  session->touch();
  for (std::int32_t index = 1; index <= topics_number; ++index) {
    const std::string filter = get_topic(index);
    try {
      session->unsubscribe(filter, check_topic(filter));
    } catch (const errors::constraint_error& failure) {
      throw errors::data_error(std::string("Invalid topic to unsubscribe from: ") + failure.what());
    }
    trace_session(trace_subscriptions, " Unsubscribed from " + filter, trace_message_type::action);
  }
  send_acknowledge(acknowledge_type::unsubscribed, packet);
}

// ---------------------------------------------------------------------------------------
// Acknowledgements and output

void mqtt_connection::send_acknowledge(acknowledge_type request, packet_identifier packet) {
  trace_session(trace_acknowledgement, image(request) + " for packet " + decimal(packet),
                trace_message_type::sent);
  mqtt_peer::send_acknowledge(request, packet);
}

void mqtt_connection::on_acknowledge(acknowledge_type request, packet_identifier packet) {
  holder hold(server_.lock);
  mqtt_session* session = served_session();
  if (session == nullptr) return;
  session->touch();
  const std::string number = decimal(packet);
  auto note = [&](const std::string& text) {
    trace_session(trace_acknowledgement, text, trace_message_type::received);
  };
  const auto entry = session->input.find(packet);
  const bool known = entry != session->input.end();
  const message_flags flags = known ? entry->second.flags : 0;
  auto forget = [&] {
    session->let_go(entry->second);
    session->input.erase(entry);
    session->free_packet(packet);
  };
  switch (request) {
    case acknowledge_type::publish_level_1:
      if (!known) {
        note("PUBACK for unknown packet " + number);
      } else {
        note(((flags & qos_mask) == at_least_once ? "PUBACK for packet " : "Unsolicited PUBACK for packet ") + number);
        forget();
      }
      break;
    case acknowledge_type::publish_level_2_received:
      if (!known) {
        note("PUBREC for unknown packet " + number);
      } else if ((flags & qos_mask) == exactly_once) {
        // The message is delivered; the identifier stays taken until PUBCOMP.
        note("PUBREC for packet " + number);
        entry->second.flags = static_cast<message_flags>(flags | releasing);
        session->let_go(entry->second);
        send_acknowledge(acknowledge_type::publish_level_2_release, packet);
      } else {
        note("Unsolicited PUBREC for packet " + number);
        forget();
      }
      break;
    case acknowledge_type::publish_level_2_release:
      if (session->incoming_qos2.erase(packet) != 0) {
        note("PUBREL for packet " + number);
        send_acknowledge(acknowledge_type::publish_level_2_complete, packet);
      } else if (known) {
        note("Unsolicited PUBREL for packet " + number);
        forget();
      } else {
        note("PUBREL for unknown packet " + number);
      }
      break;
    case acknowledge_type::publish_level_2_complete:
      if (known && (flags & releasing) != 0) forget();
      break;
    case acknowledge_type::unsubscribed:
      break;
  }
  // Acknowledgements make room under the bound of unacknowledged messages.
  if (!session->output.is_empty() && queued_to_send() == 0) session->pump_unchecked();
  if (!session->output.is_empty()) server_.note_waiting(*session);
}

void mqtt_connection::send(std::span<const std::uint8_t> data) {
  // An ended connection has nobody to send to, nor one whose client has gone.
  if (ended_.load() || peer_gone_.load()) return;
  holder hold(server_.lock);
  if (peer_gone_.load()) return;
  mqtt_peer::send(data);
}

bool mqtt_connection::write(::sockets::server::connections_factory& factory) {
  if (!peer_gone_.load()) {
    try {
      return mqtt_peer::write(factory);
    } catch (const std::system_error& failure) {
      const std::error_code code = failure.code();
      if (get_transport() != nullptr ||
          (code != std::errc::connection_reset && code != std::errc::broken_pipe)) {
        throw;
      }
      // Linux keeps what the client sent before its reset readable in the socket: the
      // connection goes on reading it, to its end, and that end decides the will.
      holder hold(server_.lock);
      peer_gone_.store(true);
      trace_session(trace_sessions, "Client gone, reading what it sent to its end",
                    trace_message_type::action);
    }
  }
  {
    holder hold(server_.lock);
    discard_output();
  }
  // An empty ring: nothing is written, and the socket rests until a sender asks again.
  return mqtt_peer::write(factory);
}

void mqtt_connection::sent() {
  holder hold(server_.lock);
  mqtt_peer::sent();
  server_.drain_walk(*this);
  // Every write to the connection happens under the lock held here: an idle client keeps no
  // buffer storage.
  release_idle_buffers();
}

}  // namespace sockets::mqtt::server

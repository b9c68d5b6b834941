// The broker side of a client connection: CONNECT and the session it opens or resumes, the
// end of the connection and the last will, keep-alive, a client's publications, its
// subscriptions, acknowledgements in both directions, and the output path under the lock.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <limits>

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

// The line that says what a connection's end could not keep, once a second at most with the
// count of the ends since: a flood of ends must not fill the trace.
std::atomic<std::int64_t> unread_line_due{0};
std::atomic<std::int64_t> unread_ends{0};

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

mqtt_connection::~mqtt_connection() {
  close_parked();
  // The session never keeps a pointer to a freed connection.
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
  // What was kept goes first; while some is left, what comes waits behind it. A parked
  // connection parses nothing until it is resumed: what comes goes behind its backlog.
  if (!parked_.load()) release_kept();
  std::size_t at = 0;
  std::uint64_t read = 0;  // the receipt of this read, once it has one
  if (!has_kept_input() && !parked_.load()) {
    receipt_ = server_.receipts_.fetch_add(1) + 1;
    read = receipt_;
    at = data.size();
    try {
      mqtt_peer::received(data, at);
    } catch (...) {
      broken_ = true;
      throw;
    }
    if (at == data.size()) {
      pointer = at;
      return;
    }
  }
  // The next packet is held: the rest is kept, so that the socket is read on.
  keep(data, at, read);
  pointer = at;
  // Only behind the input buffer's last octets: the socket's come after them.
  if (at == data.size() && available_to_process() == static_cast<octet_count>(data.size())) pull_socket();
}

void mqtt_connection::pull_socket() {
  // The input buffer takes a little at every turn of the worker; while the next packet is
  // held the socket is emptied into the kept input at once, so that the client's writes do
  // not wait in the kernel (a close that resets the connection would discard them there).
  const ::sockets::server::socket_type socket = get_socket();
  if (socket == ::sockets::server::no_socket || get_transport() != nullptr || ended_.load() ||
      is_input_ended()) {
    return;
  }
  ::sockets::server::connections_server* listener = get_connections_server();
  const std::size_t room = room_to_keep();
  if (room == 0 || !may_add_read()) return;
  // Taken in chunks, and one read in the broker's order.
  const std::uint64_t read = server_.receipts_.fetch_add(1) + 1;
  ::sockets::server::read_waiting(socket, room, [&](std::span<const std::uint8_t> taken) {
    input_read_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (listener != nullptr) {
      listener->get_factory().received(*this, taken, 0, static_cast<octet_count>(taken.size()) - 1);
    }
    std::size_t at = 0;
    keep(taken, at, read);
  });
}

std::size_t mqtt_connection::room_to_keep() const {
  // The client's backlog (all its connections together) and every client's.
  const mqtt_session* session = session_.ptr();
  // While an ended connection of the client reads what waits in its socket, the client's
  // later connections keep nothing: they wait behind it, and room they took could be the
  // room it needs to go on.
  if (session != nullptr && parked_input_ == nullptr && session->parked_ahead.load() > 0) {
    return 0;
  }
  const octet_count own = session != nullptr ? session->kept.load() : static_cast<octet_count>(counted_);
  const octet_count room = std::min(server_.get_max_kept_input() - own,
                                    server_.get_max_kept_total() - server_.get_kept_total());
  return room <= 0 ? 0 : static_cast<std::size_t>(room);
}

void mqtt_connection::keep(std::span<const std::uint8_t> data, std::size_t& pointer,
                           std::uint64_t receipt) {
  if (pointer >= data.size()) return;
  const std::size_t count = std::min(data.size() - pointer, room_to_keep());
  if (count == 0) return;
  // A read joins the one before it when no read of any client came between them (its place in
  // the broker-wide order is the same), so every packet keeps the receipt of the read that
  // brought its last octet. Reads that others' came between are told apart, as many as the
  // backlog's size allows: past that the socket holds the client back until some are parsed,
  // so that a client writing an octet at a time beside busy ones cannot grow the list.
  const bool joins = !kept_reads_.empty() &&
                     kept_reads_.back().receipt == (receipt != 0 ? receipt : server_.receipts_.load());
  if (!joins && !may_add_read()) return;
  if (kept_first_ > 0 && kept_first_ >= kept_.size() / 2) {
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_first_));
    kept_base_ += kept_first_;
    kept_first_ = 0;
  }
  kept_.insert(kept_.end(), data.begin() + static_cast<std::ptrdiff_t>(pointer),
               data.begin() + static_cast<std::ptrdiff_t>(pointer + count));
  pointer += count;
  if (joins) {
    kept_reads_.back().end = kept_base_ + kept_.size();
  } else {
    const std::size_t start = kept_base_ + kept_.size() - count;
    kept_reads_.push_back(kept_read{start, kept_base_ + kept_.size(),
                                    receipt != 0 ? receipt : server_.receipts_.fetch_add(1) + 1});
  }
  counted_ += count;
  server_.count_kept(session_.ptr(), static_cast<octet_count>(count));
}

bool mqtt_connection::may_add_read() const {
  return kept_reads_.size() < 64 + counted_ / 1024;
}

void mqtt_connection::drop_kept() {
  server_.count_kept(session_.ptr(), -static_cast<octet_count>(counted_));
  counted_ = 0;
  std::vector<std::uint8_t>().swap(kept_);
  kept_first_ = 0;
  kept_base_ = 0;
  kept_reads_.clear();
}

void mqtt_connection::account_parsed(std::size_t before) {
  const std::size_t left = kept_.size() - kept_first_;
  const std::size_t parsed = std::min(before - std::min(before, left), counted_);
  if (parsed == 0) return;
  counted_ -= parsed;
  server_.count_kept(session_.ptr(), -static_cast<octet_count>(parsed));
}

void mqtt_connection::release_kept() {
  const std::size_t before = kept_.size() - kept_first_;
  while (kept_first_ < kept_.size()) {
    // One read at a time: each packet carries the receipt of the read that completed it.
    const std::size_t at_absolute = kept_base_ + kept_first_;
    while (!kept_reads_.empty() && kept_reads_.front().end <= at_absolute) kept_reads_.pop_front();
    std::size_t end = kept_.size();
    if (!kept_reads_.empty()) {
      receipt_ = kept_reads_.front().receipt;
      end = std::min(end, kept_reads_.front().end - kept_base_);
    }
    const std::span<const std::uint8_t> rest(kept_.data() + kept_first_, end - kept_first_);
    std::size_t at = rest.size();
    try {
      mqtt_peer::received(rest, at);
    } catch (...) {
      // A protocol violation ends the connection: nothing of it is parsed again.
      drop_kept();
      broken_ = true;
      throw;
    }
    kept_first_ += at;
    if (at < rest.size()) {  // held again
      account_parsed(before);
      return;
    }
  }
  account_parsed(before);
  // An idle connection keeps no storage.
  std::vector<std::uint8_t>().swap(kept_);
  kept_first_ = 0;
  kept_base_ = 0;
  kept_reads_.clear();
}

bool mqtt_connection::has_kept_input() const { return kept_first_ < kept_.size(); }

bool mqtt_connection::waits_on_broker() const {
  if (parked_.load() || ended_.load()) return true;
  const mqtt_session* session = session_.ptr();
  if (session != nullptr && (session->kept.load() > 0 || session->parked_ahead.load() > 0)) return true;
  // What a carrier (a WebSocket) keeps of the client's octets, not handed over yet.
  if (does_carrier_keep_input()) return true;
  // Octets in the socket that the worker has not read yet (a busy machine): the client sent
  // them. Over a WebSocket they wait in the carrier's socket, framed. Only looked at: a socket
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

void mqtt_connection::process_kept_input() {
  release_kept();
  if (has_kept_input() && available_to_process() == 0) pull_socket();
}

bool mqtt_connection::holds_input() {
  // Before its CONNECT a connection has sent nothing to hold.
  if (!session_.is_valid()) return false;
  // Parked before the question is asked: a resume that comes while it is asked ends the park,
  // and the connection is served again, so that no resume is lost.
  parked_.store(true);
  {
    holder hold(server_.lock);
    const mqtt_session* session = session_.ptr();
    if (session == nullptr) {
      parked_.store(false);
      return false;
    }
    // An earlier connection of the client still has input to parse: it goes first, and
    // wakes this one when it has gone (detach).
    if (!session->ahead.empty() && session->ahead.front() != this) return true;
  }
  if (server_.holds(*this)) return true;
  parked_.store(false);
  return false;
}

void mqtt_connection::wake_input() {
  if (!parked_.exchange(false)) return;
  // An ended connection is parsed by the broker's thread, which is woken with this.
  if (ended_.load()) return;
  try {
    // The thread that serves the connection parses on from sent(); a carried connection's
    // listener passes the request on to the connection that carries it.
    keep_on_sending();
    if (::sockets::server::connections_server* listener = get_connections_server()) {
      listener->unblock_send(*this);
    }
  } catch (...) {
    // The connection is being stopped: its end takes what is kept.
  }
}

void mqtt_connection::input_ended() {
  // The client closed right after its last packets (a script that publishes and ends, a
  // DISCONNECT and the close behind it): they are kept, and carried out before the
  // connection's session lets it go.
  process_input();
}

void mqtt_connection::shutdown() {
  if (ended_.load()) return;
  mqtt_peer::shutdown();
}

void mqtt_connection::take_the_rest() {
  end_input();
  const ::sockets::server::socket_type socket = get_socket();
  // A connection carried over another (a WebSocket) is handed what its carrier had not given
  // it yet when its peer ended cleanly; its carrier said what a reset dropped.
  if (std::unique_ptr<::sockets::server::ended_input> rest = take_handed_rest()) {
    park_rest(std::move(rest));
    return;
  }
  // What a transport's socket holds is encoded (and the transport is gone by now).
  const bool readable = socket != ::sockets::server::no_socket && session_.is_valid() && !encoded_;
  if (readable && available_to_process() == 0 && may_add_read()) {
    // The socket is still open here: what the client sent before a reset, or before a write
    // to it failed, is still in its receive queue.
    const std::uint64_t read = server_.receipts_.fetch_add(1) + 1;
    ::sockets::server::read_waiting(socket, room_to_keep(), [&](std::span<const std::uint8_t> taken) {
      std::size_t at = 0;
      keep(taken, at, read);
    });
  }
  int waiting = 0;
  if (!readable || ::ioctl(socket, FIONREAD, &waiting) != 0) waiting = 0;
  if (waiting <= 0 && available_to_process() == 0) return;
  // Past the bounds: what a client that ended cleanly (its end of stream came, behind all it
  // sent) wrote waits in the kernel, as it would while the client were connected, and is read
  // as its backlog drains (drain). Not after a reset, which ends the connection without the
  // client's further say (its kernel discarded what it still held), nor when the program
  // ended the connection (a takeover: the client has gone on on its new connection; silence
  // past its keep-alive), and not past the bound of such sockets: then what is left is
  // dropped, and said.
  tcp_info state{};
  socklen_t length = sizeof state;
  const bool known = readable && ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &state, &length) == 0;
  const bool reset = known && state.tcpi_state == TCP_CLOSE;
  const bool clean = known && state.tcpi_state == TCP_CLOSE_WAIT;
  if (clean && !taken_over_ && !broken_ && server_.take_parked_place()) {
    // What the input buffer holds goes before what the socket holds: it stays there (the
    // buffer keeps its storage while it holds octets) and is parsed first (drain).
    parked_input_ = ::sockets::server::socket_input(take_socket());
    parked_place_ = true;
    session_->parked_ahead.fetch_add(1);
    return;
  }
  note_dropped(static_cast<octet_count>(std::max(waiting, 0)) + available_to_process(),
               reset   ? "by a reset"
               : clean && !taken_over_ && !broken_
                   ? "past the bound of " + decimal(server_.get_max_parked_ended()) + " ended connections read later"
                   : std::string("by the broker"));
}

void mqtt_connection::park_rest(std::unique_ptr<::sockets::server::ended_input> rest) {
  if (!session_.is_valid()) return;
  // A connection taken over is not waited for: its client has gone on on its new one. Only a
  // rest that keeps a descriptor open takes one of the places of such sockets.
  const bool ours = !taken_over_ && !broken_;
  if (ours && (!rest->holds_socket() || server_.take_parked_place())) {
    parked_place_ = rest->holds_socket();
    handed_rest_of_carrier_ = true;
    parked_input_ = std::move(rest);
    session_->parked_ahead.fetch_add(1);
    return;
  }
  note_dropped(rest->waiting(), ours ? "past the bound of " + decimal(server_.get_max_parked_ended()) +
                                           " ended connections read later"
                                     : std::string("by the broker"));
}

void mqtt_connection::note_dropped(octet_count unread, const std::string& how) {
  // Said once a second at most, with the count of such ends: the client was told of none of
  // it (no acknowledgement went out for it).
  if (unread <= 0 || !session_.is_valid()) return;
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::int64_t ends = unread_ends.fetch_add(1) + 1;
  std::int64_t due = unread_line_due.load();
  if (now < due || !unread_line_due.compare_exchange_strong(due, now + std::chrono::nanoseconds(std::chrono::seconds(1)).count())) return;
  unread_ends.fetch_sub(ends);
  trace(session_->name,
        "Connection ended " + how + " with " + decimal(unread) + " octets not yet handed over; they are dropped" +
            (ends > 1 ? " (" + decimal(ends) + " such ends in the last second)" : std::string()),
        trace_message_type::action);
}

bool mqtt_connection::pull_parked() {
  // The broker's thread, on an ended connection whose kept input is all parsed: the next of
  // what waits after the end, as far as the bounds let it keep. False when nothing came (no
  // room yet; the end is told by the input closing).
  if (parked_input_ == nullptr) return false;
  const std::size_t room = room_to_keep();
  if (room == 0 || !may_add_read()) return false;
  const std::uint64_t read = server_.receipts_.fetch_add(1) + 1;
  std::uint8_t chunk[16384];
  std::size_t taken = 0;
  while (taken < room) {
    // Looked at first, and taken only as far as it is kept: the bounds may shrink meanwhile
    // (other clients read on), and nothing read may be lost.
    const std::size_t count = parked_input_->peek(std::span<std::uint8_t>(chunk, std::min(sizeof chunk, room - taken)));
    if (count == 0) {
      close_parked();  // the end of what the client sent
      break;
    }
    std::size_t at = 0;
    keep(std::span<const std::uint8_t>(chunk, count), at, read);
    if (at > 0) parked_input_->consume(at);
    taken += at;
    if (at < count) break;
  }
  return taken > 0;
}

void mqtt_connection::close_parked() {
  if (parked_input_ == nullptr) return;
  parked_input_.reset();
  if (std::exchange(parked_place_, false)) server_.give_parked_place();
  if (mqtt_session* session = session_.ptr(); session != nullptr) session->parked_ahead.fetch_sub(1);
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
          // The client is back on a new connection. What the old one has read goes first: it
          // keeps its place ahead of this connection until it has parsed that, and this
          // connection is held meanwhile. One that still served its client is taken over and
          // goes without its will; one that had ended already keeps its will, due after its
          // input.
          mqtt_connection* old = session->client;
          session->client = nullptr;
          if (std::find(session->ahead.begin(), session->ahead.end(), old) == session->ahead.end()) {
            session->ahead.push_back(old);
          }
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
  // (it is about to close) must not leave what it wrote in the kernel, where its reset would
  // discard it. What waits either way stays bounded: the kept input, and the session's queue.
  set_overlapped_size(::sockets::server::unlimited_overlap);
}

void mqtt_connection::disconnected() {
  // Nothing is sent from here on: the socket is about to close (and a carried connection's
  // listener may go before this connection does).
  ended_.store(true);
  bool kept = false;
  if (session_.is_valid() && !broken_) {
    try {
      // What the input buffer holds, then what the socket still holds, behind what is kept;
      // parsed now as far as nothing holds it.
      process_input();
      take_the_rest();
      release_kept();
      kept = has_kept_input() || parked_input_ != nullptr;
    } catch (...) {
      drop_kept();
      close_parked();
    }
  }
  // The rings are not used again: an ended connection that waits to be parsed holds its
  // backlog and nothing more.
  if (!encoded_) release_idle_buffers();
  holder hold(server_.lock);
  server_.pending_.erase(this);
  if (kept && session_.is_valid()) {
    // Parsed by the broker's thread at the pace of the hold; the session lets go after.
    mqtt_session* session = session_.ptr();
    if (std::find(session->ahead.begin(), session->ahead.end(), this) == session->ahead.end()) {
      session->ahead.push_back(this);
    }
    server_.add_ended(*this);
    return;
  }
  detach(true);
}

bool mqtt_connection::drain() {
  // Parked: resume() for its client (or the connection ahead of it going) wakes it.
  if (parked_.load()) return false;
  try {
    release_kept();
  } catch (const std::exception& failure) {
    drop_kept();
    try {
      trace_session(trace_sessions, std::string("Input after the end refused: ") + failure.what(),
                    trace_message_type::action);
    } catch (...) {
    }
  }
  // Then what its input buffer still holds, and what waits in its socket, a bound's worth at
  // a time, in order.
  while (!has_kept_input() && !broken_ && !server_.discarding_.load()) {
    try {
      // (Without a socket kept, what the input buffer held at the end was dropped, and said.)
      const octet_count buffered =
          parked_input_ == nullptr ? 0 : available_to_process();
      if (buffered > 0) {
        if (get_connections_server() == nullptr) {  // the listener has gone: nothing parses it
          note_dropped(buffered, "as its listener went");
          break;
        }
        process_input();
        if (!has_kept_input() && available_to_process() == buffered) break;  // no room yet
        continue;
      }
      if (!pull_parked()) break;
      release_kept();
    } catch (const std::exception& failure) {
      drop_kept();
      close_parked();
      try {
        trace_session(trace_sessions, std::string("Input after the end refused: ") + failure.what(),
                      trace_message_type::action);
      } catch (...) {
      }
    }
  }
  if (has_kept_input()) return false;
  // Room for it comes as other clients' backlogs drain: looked at again at the next turn.
  // (A rest its carrier handed over is read without the listener, which went with the carrier.)
  if (parked_input_ != nullptr && !broken_ && (handed_rest_of_carrier_ || get_connections_server() != nullptr) &&
      !server_.discarding_.load()) {
    return false;
  }
  close_parked();
  holder hold(server_.lock);
  detach(true);
  return true;
}

void mqtt_connection::detach(bool publish_will) {
  mqtt_session* session = session_.ptr();
  if (session == nullptr) return;
  mqtt_session_handles keep = session_;  // alive while it leaves the tables
  // Its backlog goes with it (nothing is left of it when it ends as it should).
  server_.count_kept(session, -static_cast<octet_count>(counted_));
  counted_ = 0;
  std::erase(session->ahead, this);
  // The will of this connection, after all it sent: not after a DISCONNECT, nor when a later
  // connection took the session over while this one still served it.
  if (publish_will && !disconnect_ && !taken_over_ && will_message_.is_valid()) {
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
  // The next connection of the client waited behind this one: it goes on now.
  if (!session->ahead.empty()) {
    session->ahead.front()->wake_input();
  } else if (session->client != nullptr && session->client != this) {
    session->client->wake_input();
  }
  const bool served = session->client == this;
  if (served) {
    session->client = nullptr;
    session->last = std::chrono::system_clock::now();
    session->last_seen = std::chrono::steady_clock::now();
  }
  // The session goes (or is detached) with the last of its connections: while one that ended
  // before is still parsed, a new connection of the client finds it and waits behind it.
  if ((served || session->client == nullptr) && session->ahead.empty() &&
      (served || server_.find_named(session->name) == session || session->name.empty())) {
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
  mqtt_session* session = session_.ptr();
  if (session == nullptr) return;
  trace_session(trace_ping, "Ping", trace_message_type::received);
  session->touch();
  trace_session(trace_ping, "Ping response", trace_message_type::sent);
  send_ping_response();
}

void mqtt_connection::on_ping_response() {
  holder hold(server_.lock);
  mqtt_session* session = session_.ptr();
  if (session == nullptr) return;
  trace_session(trace_ping, "Ping response", trace_message_type::received);
  session->touch();
}

// ---------------------------------------------------------------------------------------
// Publications of the client

bool mqtt_connection::is_serving(monotonic_time now, std::chrono::nanoseconds lately) const {
  const auto published = published_.load();
  if (published != 0 && now - monotonic_time(monotonic_time::duration(published)) <= lately) return true;
  holder hold(server_.lock);
  const mqtt_session* session = session_.ptr();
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
  mqtt_session* session = session_.ptr();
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
  mqtt_session* session = session_.ptr();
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
  mqtt_session* session = session_.ptr();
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
  mqtt_session* session = session_.ptr();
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
  // An ended connection has nobody to send to (and its listener may be gone).
  if (ended_.load()) return;
  holder hold(server_.lock);
  mqtt_peer::send(data);
}

void mqtt_connection::sent() {
  // Woken from a park (wake_input): what waits is parsed on, outside the lock (parsing takes
  // it where it needs it).
  if (!parked_.load() && !ended_.load() && (has_kept_input() || available_to_process() > 0)) {
    process_input();
  }
  holder hold(server_.lock);
  mqtt_peer::sent();
  server_.drain_walk(*this);
  // Every write to the connection happens under the lock held here: an idle client keeps no
  // buffer storage.
  release_idle_buffers();
}

}  // namespace sockets::mqtt::server

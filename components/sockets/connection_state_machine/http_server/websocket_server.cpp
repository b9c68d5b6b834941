// The WebSocket bridge: the carried connection's listener and the HTTP connection that feeds it.
#include "sockets/connection_state_machine/http_server/websocket_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <limits>
#include <utility>

namespace sockets::connection_state_machine::http_server::websocket_server {

using sockets::server::connection;
using sockets::server::session_state;

namespace {
// Octets of WebSocket frames queued behind the HTTP connection's output buffer past which the
// carried connection's output waits.
constexpr std::int64_t backlog_limit = 64 * 1024;
// The line that says what WebSocket ends dropped: once a second at most, with the count of
// the ends since, as a flood of ends must not fill the trace.
std::atomic<std::int64_t> dropped_line_due{0};
std::atomic<std::int64_t> dropped_ends{0};
// What the peer of a WebSocket that ended cleanly sent and its carried connection has not
// taken yet, read after the end as the carried connection can take it: the payload already
// decoded first, then the frames its input buffer held and those its socket, kept open, still
// holds, decoded from where the HTTP connection's decoder stood. Data payloads are given in
// order; control frames are passed over, and a Close ends the input (nothing after it is
// read, as on a live WebSocket); a frame that breaks the rules ends it too.
class frames_rest final : public sockets::server::ended_input {
public:
  using reading = websocket_reading;
  frames_rest(const reading& state, std::vector<std::uint8_t> decoded, std::vector<std::uint8_t> raw,
              sockets::server::socket_type socket)
      : state_(state), decoded_(std::move(decoded)), raw_(std::move(raw)), socket_(socket) {
    state_.undelivered = {};
    ended_ = state_.closed;
  }
  ~frames_rest() override { close(); }

  std::size_t peek(std::span<std::uint8_t> into) override {
    fill(into.size());
    const std::size_t count = std::min(into.size(), decoded_.size() - first_);
    std::copy_n(decoded_.begin() + static_cast<std::ptrdiff_t>(first_), count, into.begin());
    return count;
  }
  void consume(std::size_t count) override {
    first_ += std::min(count, decoded_.size() - first_);
    if (first_ == decoded_.size()) {
      decoded_.clear();
      first_ = 0;
    } else if (first_ >= decoded_.size() / 2) {
      decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
  }
  std::int64_t waiting() const override {
    int queued = 0;
    if (socket_ == sockets::server::no_socket || ::ioctl(socket_, FIONREAD, &queued) != 0) queued = 0;
    return static_cast<std::int64_t>(decoded_.size() - first_) +
           (ended_ ? 0 : static_cast<std::int64_t>(raw_.size() - raw_first_) + std::max(queued, 0));
  }
  bool holds_socket() const override { return socket_ != sockets::server::no_socket; }

private:
  void close() {
    if (socket_ != sockets::server::no_socket) ::close(socket_);
    socket_ = sockets::server::no_socket;
  }
  // Decodes until `want` octets wait decoded, or the input ends.
  void fill(std::size_t want) {
    while (decoded_.size() - first_ < want && !ended_) {
      if (raw_first_ == raw_.size()) {
        raw_.clear();
        raw_first_ = 0;
        std::uint8_t chunk[16384];
        ssize_t count = -1;
        while (socket_ != sockets::server::no_socket) {
          count = ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
          if (count >= 0 || errno != EINTR) break;
        }
        // The end of the stream, or nothing more from a peer whose end came behind all it
        // sent, or an error: all is read.
        if (count <= 0) {
          ended_ = true;
          close();
          return;
        }
        raw_.assign(chunk, chunk + count);
      }
      decode();
    }
    if (ended_) close();
  }
  void decode() {
    while (raw_first_ < raw_.size() && !ended_) {
      const std::uint8_t octet = raw_[raw_first_];
      switch (state_.expecting) {
        case request_line_type::websocket_header:
          if ((octet & 0x70) != 0) return end();
          state_.frame_type = static_cast<websocket_frame_type>(octet & 0x0F);
          state_.expecting = request_line_type::websocket_length;
          ++raw_first_;
          break;
        case request_line_type::websocket_length:
          if ((octet & 0x80) == 0) return end();
          state_.frame_length = octet & 0x7Fu;
          if (state_.frame_length > 125 && state_.frame_type > 7) return end();
          if (state_.frame_length <= 125) {
            to_mask();
          } else {
            state_.length_count = state_.frame_length == 126 ? 2 : 8;
            state_.frame_length = 0;
            state_.expecting = request_line_type::websocket_length_ex;
          }
          ++raw_first_;
          break;
        case request_line_type::websocket_length_ex:
          if (state_.length_count == 8 && (octet & 0x80) != 0) return end();
          state_.frame_length = state_.frame_length * 256 + octet;
          if (--state_.length_count == 0) to_mask();
          ++raw_first_;
          break;
        case request_line_type::websocket_mask:
          state_.mask[static_cast<std::size_t>(state_.mask_index)] = octet;
          state_.mask_index = (state_.mask_index + 1) % 4;
          ++raw_first_;
          if (state_.mask_index == 0) {
            if (state_.frame_left > 0) {
              state_.expecting = request_line_type::websocket_payload_data;
            } else {
              frame_end();
            }
          }
          break;
        case request_line_type::websocket_payload_data: {
          const std::size_t count = static_cast<std::size_t>(
              std::min<std::uint64_t>(state_.frame_left, raw_.size() - raw_first_));
          if (state_.frame_type <= 7) {
            for (std::size_t i = 0; i < count; ++i) {
              decoded_.push_back(raw_[raw_first_ + i] ^ state_.mask[static_cast<std::size_t>(state_.mask_index)]);
              state_.mask_index = (state_.mask_index + 1) % 4;
            }
          }
          raw_first_ += count;
          state_.frame_left -= count;
          if (state_.frame_left == 0) frame_end();
          return;  // as much as one read gives, then the caller looks whether that is enough
        }
        default:
          return end();
      }
    }
  }
  void to_mask() {
    state_.frame_left = state_.frame_length;
    state_.mask_index = 0;
    state_.expecting = request_line_type::websocket_mask;
  }
  void frame_end() {
    state_.expecting = request_line_type::websocket_header;
    if (state_.frame_type == websocket_close_type) end();
  }
  void end() { ended_ = true; }

  reading state_;
  std::vector<std::uint8_t> decoded_;
  std::size_t first_ = 0;
  std::vector<std::uint8_t> raw_;
  std::size_t raw_first_ = 0;
  sockets::server::socket_type socket_;
  bool ended_ = false;
};

}  // namespace

// --- the listener of the carried connection ------------------------------------------------------

websockets_server::websockets_server(http_websocket_client& client,
                                     sockets::server::connections_factory& factory)
    : connections_server(factory, 0, false), client_(client) {}

websockets_server::~websockets_server() = default;

void websockets_server::shutdown(connection& client) {
  connections_server::shutdown(client);
  bool behind = false;
  try {
    std::lock_guard lock(client_.send_lock());
    if (client_.get_websocket_state() == websocket_state::open_socket) {
      client_.websocket_close(websocket_normal_closure, "");
      behind = client_.accumulated_body_length() > 0;
    }
  } catch (const errors::end_error&) {
    // Closed meanwhile.
  }
  if (behind) {
    // The Close waits behind output the peer does not take (one that reads nothing): it
    // would never go out, and the carried connection would stay attached to everything
    // published to it. The TCP connection ends now, as a plain socket's would.
    client_.trace("WebSocket Close cannot be sent, connection dropped");
    if (connections_server* http = client_.get_listener()) http->request_disconnect(client_, false);
  }
}

void websockets_server::unblock_send(connection& client) {
  due_.store(true);
  connections_server::unblock_send(client);
  // The worker finds nothing of its own to write and calls sent(), which flushes.
  client_.keep_on_sending();
  client_.unblock_send();
}

std::size_t websockets_server::send_socket(connection&, std::span<const std::uint8_t> data) {
  try {
    if (client_.is_textual()) {
      client_.websocket_send(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } else {
      client_.websocket_send(data);
    }
  } catch (const errors::end_error&) {
    // The WebSocket is closing: what the carried connection still says is dropped.
  }
  return data.size();
}

std::size_t websockets_server::send_socket(connection& client, std::span<const std::uint8_t> first,
                                           std::span<const std::uint8_t> second) {
  return send_socket(client, first) + send_socket(client, second);
}

void websockets_server::flush(connection& carried) {
  if (writing_) return;  // from inside the carried connection's sent(): the loop goes on
  writing_ = true;
  try {
    for (;;) {
      due_.store(false);
      (void)carried.write(get_factory());
      if (carried.queued_to_send() == 0) carried.sent();
      if (!due_.load() && carried.queued_to_send() == 0) break;
      if (client_.accumulated_body_length() > backlog_limit) {
        due_.store(true);  // the WebSocket's peer reads slowly: on from the next sent()
        break;
      }
    }
  } catch (const errors::connection_error&) {
    writing_ = false;
    shutdown(carried);
    return;
  } catch (...) {
    writing_ = false;
    get_factory().trace_error("Processing WebSockets sent notification", std::current_exception());
    shutdown(carried);
    return;
  }
  writing_ = false;
}

// --- the HTTP connection ------------------------------------------------------------------------------

http_websocket_client::http_websocket_client(sockets::server::connections_server* listener,
                                             std::int32_t request_length,
                                             sockets::server::buffer_length input_size,
                                             sockets::server::buffer_length output_size,
                                             sockets::server::connections_factory& factory,
                                             std::size_t buffer_size)
    : http_client(listener, request_length, input_size, output_size),
      factory_(factory),
      buffer_size_(buffer_size) {}

http_websocket_client::~http_websocket_client() noexcept(false) {
  // The carried connection ends while this object is whole.
  websocket_cleanup();
  carried_.invalidate();
}

std::string http_websocket_client::get_protocols() const {
  return choose_protocol(get_header(request_header::sec_websocket_protocol_header), {"mqtt", "mqttv3.1"});
}

sockets::server::handles::handle http_websocket_client::get_websocket_client() const {
  return carried_;
}

websocket_accept http_websocket_client::websocket_open() {
  websocket_accept answer;
  connection* carried = factory_.create(listener_, get_client_address());
  if (carried == nullptr) {
    answer.code = get_error_code();
    answer.reason = get_error_reason();
    return answer;
  }
  carried_.set(carried);
  carried->set_client_data(get_client_address(), &listener_);
  answer.accepted = true;
  answer.size = buffer_size_;
  answer.duplex = false;
  answer.chunked = true;
  answer.protocols = get_protocols();
  return answer;
}

void http_websocket_client::websocket_initialize() {
  try {
    carried_->connected();
    listener_.connected(*carried_);
  } catch (...) {
    factory_.trace_error("Connected (WebSockets)", std::current_exception());
    throw;
  }
  // The peer's octets wait in this socket until they are read: the carried connection looks
  // there (its keep-alive does not run while they wait).
  carried_->set_carrier_socket(get_socket());
  // The peer is read while frames wait for it, as the carried connection's own socket would
  // be: a peer that has stopped reading (about to close) must not leave what it wrote in the
  // kernel, where its reset would discard it. The carried connection bounds what it keeps.
  set_overlapped_size(sockets::server::unlimited_overlap);
  http_client::websocket_initialize();
}

std::size_t http_websocket_client::offer(connection& carried, std::span<const std::uint8_t> data) {
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t pointer = 0;
    carried.received(data.subspan(at), pointer);
    if (pointer == 0) break;  // held back
    at += pointer;
  }
  return at;
}

void http_websocket_client::feed(std::span<const std::uint8_t> data) {
  if (!carried_.is_valid()) return;
  if (!held_.empty()) {
    // Behind what is held: the carried connection reads its input in the order it came, and
    // never from the middle of a packet that the held part begins.
    held_.insert(held_.end(), data.begin(), data.end());
    return;
  }
  connection& carried = *carried_;
  const std::size_t taken = offer(carried, data);
  if (taken < data.size()) {
    // Held back: offered again from sent(), which the worker calls at its next turn, or, while
    // the carried connection is parked, once it wakes this connection.
    held_.assign(data.begin() + static_cast<std::ptrdiff_t>(taken), data.end());
    note_kept();
    if (!carried.is_input_parked()) keep_on_sending();
  } else if (carried.has_kept_input() && !carried.is_input_parked()) {
    keep_on_sending();  // parsed on from sent()
  }
  listener_.flush(carried);
}

bool http_websocket_client::release_held() {
  if (held_.empty()) return true;
  if (!carried_.is_valid()) {
    held_.clear();
    return true;
  }
  connection& carried = *carried_;
  std::size_t taken = 0;
  try {
    taken = offer(carried, held_);
  } catch (...) {
    held_.clear();  // the carried connection refused it: nothing of it is offered again
    note_kept();
    throw;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken));
  note_kept();
  if (!held_.empty() && !carried.is_input_parked()) keep_on_sending();
  listener_.flush(carried);
  return held_.empty();
}

void http_websocket_client::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  if (capture_ != nullptr) {  // the frames left at a clean end (hand_over_rest)
    capture_->insert(capture_->end(), data.begin(), data.end());
    return;
  }
  if (get_transport() != nullptr) encoded_ = true;
  if (!release_held()) {
    pointer = 0;
    input_waits_ = true;
    note_kept();
    return;
  }
  http_client::received(data, pointer);
}

void http_websocket_client::disconnected() {
  if (get_websocket_state() == websocket_state::open_socket && carried_.is_valid()) {
    // A reset, or a write that failed, ends the connection before the frames the peer sent
    // last are read; its socket is still open here. The carried connection takes them, with
    // what the input buffer holds, before it ends.
    carried_->end_input();
    try {
      process_input();
      if (hand_over_rest()) {
        http_client::disconnected();
        return;
      }
      // What a transport's socket holds is encoded (and the transport is gone by now).
      const sockets::server::socket_type socket = encoded_ ? sockets::server::no_socket : get_socket();
      sockets::server::read_waiting(
          socket, std::numeric_limits<std::size_t>::max(), [&](std::span<const std::uint8_t> rest) {
            while (!rest.empty() && carried_.is_valid() &&
                   get_websocket_state() == websocket_state::open_socket) {
              std::size_t pointer = rest.size();
              received(rest, pointer);
              if (pointer == 0) {
                dropped_ += rest.size();  // the carried connection takes no more
                break;
              }
              rest = rest.subspan(pointer);
            }
          });
      (void)release_held();
      dropped_ += static_cast<std::size_t>(std::max<sockets::server::octet_count>(available_to_process(), 0));
    } catch (...) {
      factory_.trace_error("Ending (WebSockets)", std::current_exception());
    }
  }
  http_client::disconnected();
}

bool http_websocket_client::hand_over_rest() {
  // What a transport's socket holds is encoded (and the transport is gone by now).
  if (encoded_ || !carried_.is_valid()) return false;
  const sockets::server::socket_type socket = get_socket();
  // A clean end: the peer's end of stream was read, or it waits in the socket behind what
  // the peer sent. Not a reset, which discarded what the kernel held, and not an end that
  // this side made.
  bool clean = is_input_ended();
  if (!clean && socket != sockets::server::no_socket) {
    tcp_info state{};
    socklen_t length = sizeof state;
    clean = ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &state, &length) == 0 &&
            state.tcpi_state == TCP_CLOSE_WAIT;
  }
  if (!clean) return false;
  std::vector<std::uint8_t> raw;
  capture_ = &raw;
  try {
    process_input();
  } catch (...) {
    capture_ = nullptr;
    throw;
  }
  capture_ = nullptr;
  int queued = 0;
  if (is_input_ended() || socket == sockets::server::no_socket || ::ioctl(socket, FIONREAD, &queued) != 0) queued = 0;
  const websocket_reading reading = get_websocket_reading();
  if (held_.empty() && reading.undelivered.empty() && (reading.closed || (raw.empty() && queued <= 0))) {
    return true;  // all of it was taken
  }
  std::vector<std::uint8_t> decoded = std::move(held_);
  held_.clear();
  decoded.insert(decoded.end(), reading.undelivered.begin(), reading.undelivered.end());
  // The socket is kept only while it holds something: the worker forgets it, and its place
  // among the listener's goes at once.
  const sockets::server::socket_type kept = queued > 0 && !reading.closed ? take_socket() : sockets::server::no_socket;
  carried_->hand_over_rest(std::make_unique<frames_rest>(reading, std::move(decoded), std::move(raw), kept));
  return true;
}

void http_websocket_client::input_ended() {
  if (get_websocket_state() != websocket_state::open_socket || !carried_.is_valid()) return;
  // The peer closed right after its last messages: the carried connection takes everything
  // (what is held first, then the frames still in the input buffer) before it goes.
  carried_->end_input();
  process_input();
  (void)release_held();
}

void http_websocket_client::sent() {
  if (carried_.is_valid() && listener_.is_due() && get_websocket_state() == websocket_state::open_socket) {
    listener_.flush(*carried_);
  }
  // What the carried connection took and keeps while its next packet is held: parsed on at
  // every turn until it is all taken.
  if (carried_.is_valid() && carried_->has_kept_input() && !carried_->is_input_parked() &&
      get_websocket_state() == websocket_state::open_socket) {
    connection& carried = *carried_;
    carried.process_kept_input();
    listener_.flush(carried);
    if (carried_.is_valid() && carried_->has_kept_input() && !carried_->is_input_parked()) {
      keep_on_sending();
    }
  }
  // What waits behind it in the input buffer is read again once it is taken. The worker left
  // the connection alone while the carried one was parked, and the input buffer, full, reads
  // nothing from the socket that would make it look again: it is read on from here.
  if (get_websocket_state() == websocket_state::open_socket && release_held() && input_waits_ &&
      available_to_process() > 0) {
    input_waits_ = false;
    note_kept();
    process_input();
  }
  http_client::sent();
}

void http_websocket_client::websocket_closed(websocket_status status, std::string_view message) {
  peer_closed_ = true;
  http_client::websocket_closed(status, message);
}

void http_websocket_client::websocket_received(std::span<const std::uint8_t> message) {
  textual_.store(false);
  feed(message);
}

void http_websocket_client::websocket_received(std::string_view message) {
  textual_.store(true);
  feed(textora::as_octets(message));
}

void http_websocket_client::websocket_received_part(std::span<const std::uint8_t> message) {
  websocket_received(message);
}

void http_websocket_client::websocket_received_part(std::string_view message) {
  websocket_received(message);
}

void http_websocket_client::websocket_finalize() {
  if (!carried_.is_valid()) return;
  connection& carried = *carried_;
  const auto traced = [this](std::string_view context, auto&& action) {
    try {
      action();
    } catch (const errors::connection_error&) {
    } catch (...) {
      factory_.trace_error(context, std::current_exception());
    }
  };
  if (!held_.empty()) {
    // The WebSocket closes behind messages that were held: the carried connection takes them
    // first, so that nothing its peer sent before the end is lost. After the peer's Close
    // (a clean end) it reads the rest after its end, as it can take it.
    carried.end_input();
    traced("Ending (WebSockets)", [&] { (void)release_held(); });
    if (peer_closed_ && !held_.empty()) {
      carried.hand_over_rest(std::make_unique<frames_rest>(websocket_reading{.closed = true}, std::move(held_),
                                                           std::vector<std::uint8_t>(), sockets::server::no_socket));
    }
    dropped_ += held_.size();
    held_.clear();
  }
  // What the carried connection could not take at the end is said, once a second at most with
  // the count of such ends: its client was told of none of it. That includes the messages that
  // came after the Close of a WebSocket the carried connection ended (a takeover, its
  // keep-alive run out), which are not delivered.
  dropped_ += take_discarded();
  dropped_in_all_ += dropped_;
  if (const std::size_t dropped = std::exchange(dropped_, 0); dropped > 0) {
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::int64_t ends = dropped_ends.fetch_add(1) + 1;
    std::int64_t due = dropped_line_due.load();
    if (now >= due &&
        dropped_line_due.compare_exchange_strong(due, now + std::chrono::nanoseconds(std::chrono::seconds(1)).count())) {
      dropped_ends.fetch_sub(ends);
      // Through the carried connection's factory: the line is about its client's input.
      factory_.trace(factory_.get_client_name(*this) + " WebSocket ended with " + std::to_string(dropped) +
            " octets its connection could not take yet; they are dropped" +
            (ends > 1 ? " (" + std::to_string(ends) + " such ends in the last second)" : std::string()));
    }
  }
  try {
    const session_state state = carried.get_session_state();
    if (state == session_state::Session_Connected || state == session_state::Session_Active ||
        state == session_state::Session_Busy) {
      traced("Disconnected (WebSocket server)", [&] { listener_.disconnected(carried); });
      traced("Disconnected (WebSocket client)", [&] { carried.disconnected(); });
    }
    traced("Downed (WebSockets server)", [&] { listener_.downed(carried); });
    traced("Downed (WebSockets client)", [&] { carried.downed(); });
  } catch (...) {
    factory_.trace_error("Stopping (WebSockets)", std::current_exception());
  }
  carried.set_carrier_socket(sockets::server::no_socket);
  carried.set_carrier_keeps_input(false);
  carried_.invalidate();
}

void http_websocket_client::note_kept() {
  if (carried_.is_valid()) carried_->set_carrier_keeps_input(!held_.empty() || input_waits_);
}

}  // namespace sockets::connection_state_machine::http_server::websocket_server

// The WebSocket of an HTTP connection (RFC 6455): the opening handshake, frame reception,
// sending, closing and the arbiter of duplex WebSockets.
#include <gnutls/crypto.h>

#include "sockets/connection_state_machine/http_server.hpp"
#include "textora/base64.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::http_server {

namespace {

// Appended to the encoded client key before hashing in websocket_accept_key(). It must match octet
// for octet, or clients refuse the handshake answer.
constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The largest payload a control frame may carry. It sizes the control buffer and is also the
// smallest size the data buffer gets.
constexpr std::size_t control_size = 125;
// What is left of the 125 octets of a control frame once the two octets of the close status are
// taken off.
constexpr std::size_t close_reason_size = 123;

// Cuts the system clock to microseconds, the resolution of the time type used for the Date field.
textora::calendar::time_value now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string information(const std::exception_ptr& error) {
  return sockets::server::exception_information(error);
}

}  // namespace

// --- the arbiter ------------------------------------------------------------------------------

void send_mutex::seize() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [this] {
    return state_ == duplex_status::disabled || state_ == duplex_status::closing ||
           state_ == duplex_status::idle;
  });
  if (state_ == duplex_status::disabled) throw errors::end_error("No WebSocket open");
  if (state_ == duplex_status::closing) throw errors::end_error("WebSocket is being closed");
  state_ = duplex_status::task_sending;
}

// The non-blocking counterpart of seize() for the server side. It fails only while a task is in
// the middle of a message. In the closing and disabled states it succeeds and leaves the state
// alone, so output already queued, such as the Close itself, can still be written.
bool send_mutex::grab() {
  std::lock_guard lock(lock_);
  switch (state_) {
    case duplex_status::task_sending:
      return false;
    case duplex_status::idle:
      state_ = duplex_status::server_sending;
      return true;
    default:
      return true;
  }
}

// Gives the turn back only from the two sending states. A closing or disabled state set meanwhile
// survives, otherwise a task could send after the Close.
void send_mutex::release() {
  {
    std::lock_guard lock(lock_);
    if (state_ == duplex_status::task_sending || state_ == duplex_status::server_sending) {
      state_ = duplex_status::idle;
    }
  }
  changed_.notify_all();
}

// Forces a state whoever holds the turn. It also forgets a Close put off by close(), so one
// session's leftover cannot end the next.
void send_mutex::set(duplex_status state) {
  {
    std::lock_guard lock(lock_);
    state_ = state;
    close_due_ = false;
  }
  changed_.notify_all();
}

// Ends a task's message. For example, if the server side queued a Close while the task was
// sending, close() has set close_due_, and the state goes from task_sending to closing here
// instead of to idle.
void send_mutex::finish(bool closing) {
  {
    std::lock_guard lock(lock_);
    // A clean-up or a Close that came meanwhile stays as it is.
    if (state_ == duplex_status::task_sending) {
      state_ = closing || close_due_ ? duplex_status::closing : duplex_status::idle;
    }
  }
  changed_.notify_all();
}

// Bars further messages. While a task is sending, the change is only noted, because finish() must
// still find task_sending in order to end the message. A disabled state is kept, since closing
// would say that a WebSocket still exists.
void send_mutex::close() {
  {
    std::lock_guard lock(lock_);
    if (state_ == duplex_status::task_sending) {
      close_due_ = true;
    } else if (state_ != duplex_status::disabled) {
      state_ = duplex_status::closing;
    }
  }
  changed_.notify_all();
}

// Records the error on the client first, then hands the turn to the server side instead of making
// it idle, so the failure itself does not let the next task waiting in seize() through.
void send_mutex::failed(std::exception_ptr error) {
  client_.set_failed(error);
  {
    std::lock_guard lock(lock_);
    if (state_ == duplex_status::idle || state_ == duplex_status::task_sending) {
      state_ = duplex_status::server_sending;
    }
  }
  changed_.notify_all();
}

// The result is a snapshot: another thread may change the state as soon as the lock is released,
// so sending must rely on seize() or grab() instead.
duplex_status send_mutex::get_status() const {
  std::lock_guard lock(lock_);
  return state_;
}

// --- helpers ------------------------------------------------------------------------------------

std::string websocket_header(std::uint64_t length, websocket_frame_type opcode) {
  std::string header;
  header += static_cast<char>(0x80 | (opcode & 0x0F));
  // The shortest form that fits is chosen. A length of 5 takes one octet, 200 becomes 126, 0, 200,
  // and 65536 becomes 127 followed by eight octets, most significant first.
  if (length <= 125) {
    header += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    header += static_cast<char>(126);
    header += static_cast<char>(length >> 8);
    header += static_cast<char>(length & 0xFF);
  } else {
    // The 64-bit form must keep its top bit clear. websocket_octets() refuses such a length on
    // reception too.
    if (length >> 63 != 0) throw errors::constraint_error("WebSocket message is too long");
    header += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xFF);
  }
  return header;
}

// Takes the key as raw octets and encodes it again, because the digest is defined over the base64
// text the client sent. The 20 octets of the SHA-1 digest give 28 characters of base64.
std::string websocket_accept_key(std::string_view key) {
  const std::string text = textora::base64::to_base64(key) + std::string(websocket_guid);
  std::array<unsigned char, 20> digest{};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA1, text.data(), text.size(), digest.data()) < 0) {
    throw errors::program_error("SHA-1 is not available");
  }
  return textora::base64::to_base64(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The client's order decides, not that of the wanted list: offered "chat, superchat" against
// wanted {superchat, chat} gives "chat". The comparison is exact, case included, and an empty
// result means that nothing matched.
std::string choose_protocol(std::string_view offered, std::initializer_list<std::string_view> wanted) {
  std::size_t start = 0;
  // The bound includes the size itself, so an empty last item is still looked at. The loop ends
  // because the last item has end equal to the size, which puts start one past it.
  while (start <= offered.size()) {
    std::size_t end = offered.find(',', start);
    if (end == std::string_view::npos) end = offered.size();
    std::string_view item = offered.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    for (const std::string_view name : wanted) {
      if (!item.empty() && item == name) return std::string(item);
    }
    start = end + 1;
  }
  return {};
}

// --- the handshake --------------------------------------------------------------------------------

bool http_client::check_websocket() {
  if ((connection_ & connection_upgrade) == 0) {
    reply_text(400, bad_request_response, "Connection field is not 'upgrade'", true);
    return false;
  }
  std::int32_t version = 0;
  try {
    version = textora::integers::value(get_header(request_header::sec_websocket_version_header));
  } catch (const errors::error& failure) {
    reply_text(400, bad_request_response, std::string("WebSocket version error: ") + failure.what(), true);
    return false;
  }
  // The refusal names the one version spoken here, which lets a client retry with it.
  if (version != 13) {
    send_status_line(426, "Upgrade required", "HTTP/1.1");
    send_date(now());
    send_content_type("text/plain", "UTF-8");
    send("Sec-WebSocket-Version: 13\r\n");
    send_connection(false);
    send_body("Unsupported WebSocket version", true);
    return false;
  }
  const std::string key = get_header(request_header::sec_websocket_key_header);
  if (key.empty()) {
    reply_text(400, bad_request_response, "Missing WebSocket key", true);
    return false;
  }
  // The length is that of the key as raw octets, the form websocket_accept_key() encodes again.
  if (key.size() != 16) {
    reply_text(400, bad_request_response, "Broken WebSocket key, must be 16-bytes long", true);
    return false;
  }
  return true;
}

// Runs the whole opening: request checks, room in the registry, the decision of websocket_open(),
// the switch of state with the 101 reply, and finally the initialization hook. Until the switch, a
// refusal is still an ordinary HTTP reply.
void http_client::do_websocket() {
  if (!check_websocket()) return;
  // WebSocket sessions stay within their own bound, and those of one address within its
  // share, the one silent longest making room for a new one, so that they never take the
  // places requests need nor one host every place.
  if (registry_ != nullptr && listener_ != nullptr &&
      !registry_->websocket_room(*listener_, get_client_address().address)) {
    reply_text(503, "Service Unavailable", "Too many WebSocket sessions", true);
    return;
  }
  try {
    const websocket_accept answer = websocket_open();
    if (!answer.accepted) {
      reply_text(answer.code, answer.reason, answer.reason, true);
      return;
    }
    {
      std::lock_guard lock(send_lock_);
      // The buffer holds at least 125 octets: a requested size of 10 still gives 125. As
      // max_length_ is taken from the buffer, the limit for messages that are not chunked rises
      // with it.
      data_.data.assign(std::max<std::size_t>(answer.size, control_size), 0);
      data_.pointer = 0;
      data_.length = 0;
      control_.data.assign(control_size, 0);
      max_length_ = data_.data.size();
      ws_chunked_ = answer.chunked;
      ws_pending_ = false;
      ws_close_read_ = false;
      ws_messages_ = false;
      ws_heard_ = std::chrono::steady_clock::now();
      ws_close_queued_.store(0);
      // From here on the octets received are taken as frames by websocket_octets(), starting with
      // a frame header.
      set_expecting(request_line_type::websocket_header);
      if (answer.duplex) set_overlapped_size(static_cast<sockets::server::octet_count>(output_size));
      ws_duplex_.store(answer.duplex);
      // An upgraded connection is no longer closed after "its reply".
      connection_ &= static_cast<connection_flags>(~connection_close);
      websocket_.store(websocket_state::open_socket);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (trace_body_) trace("WebSocket connection accepted");
      std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
      reply += "Sec-WebSocket-Accept: " +
               websocket_accept_key(get_header(request_header::sec_websocket_key_header)) + "\r\n";
      // The reply names the one subprotocol chosen, never the list offered (a client that
      // offered several fails on a list).
      if (!answer.protocols.empty()) reply += "Sec-WebSocket-Protocol: " + answer.protocols + "\r\n";
      reply += "\r\n";
      send_content(reply);
      if (answer.duplex) {
        // If the 101 reply is still queued, the turn starts with the server side, so a task cannot
        // push a frame to the socket ahead of the reply. write() gives the turn back once the
        // queue is empty.
        mutex_.set(queued_to_send() > 0 ? duplex_status::server_sending : duplex_status::idle);
      }
    }
    // Makes this thread the WebSocket's context, so what the initialization hook sends on a duplex
    // WebSocket is queued rather than sent by blocking.
    context_ = std::this_thread::get_id();
    try {
      websocket_initialize();
    } catch (...) {
      trace("WebSocket initialization callback fault: " + information(std::current_exception()));
      throw;
    }
  } catch (...) {
    websocket_cleanup();
    throw;
  }
}

// --- default hooks ------------------------------------------------------------------------------

websocket_accept http_client::websocket_open() { return {}; }
void http_client::websocket_initialize() {}
// The span passed to this hook and to those below that receive messages views the reception
// buffer, which the next message overwrites. An override must copy what it wants to keep.
void http_client::websocket_received(std::span<const std::uint8_t>) {}
void http_client::websocket_received(std::string_view) {}
void http_client::websocket_received_part(std::span<const std::uint8_t>) {}
void http_client::websocket_received_part(std::string_view) {}
void http_client::websocket_closed(websocket_status, std::string_view) {}
void http_client::websocket_error(std::exception_ptr) {}
void http_client::websocket_finalize() {}

// --- reception --------------------------------------------------------------------------------------

void http_client::websocket_failed(std::exception_ptr error) {
  if (websocket_.load() == websocket_state::closed_socket) return;
  if (trace_body_) {
    try {
      // Rethrowing is the way to get at the text of an exception held by pointer. One not derived
      // from std::exception is left untraced.
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      trace(std::string("WebSocket error ") + failure.what());
    } catch (...) {
    }
  }
  try {
    websocket_error(error);
  } catch (...) {
    trace("WebSocket error callback fault: " + information(std::current_exception()));
  }
  websocket_cleanup();
}

// A state machine over the octets received. What it knows of the current frame is kept in members,
// so a frame may be split between calls at any octet. The pointer is advanced past what was
// consumed, and a broken rule of the protocol is reported by an exception.
void http_client::websocket_octets(std::span<const std::uint8_t> data, std::size_t& pointer) {
  while (pointer < data.size()) {
    const std::uint8_t octet = data[pointer];
    switch (get_expecting()) {
      case request_line_type::websocket_header:
        ws_final_ = (octet & 0x80) != 0;
        if ((octet & 0x70) != 0) throw errors::data_error("RSV bits must be cleared");
        frame_type_ = static_cast<websocket_frame_type>(octet & 0x0F);
        set_expecting(request_line_type::websocket_length);
        ++pointer;
        break;
      case request_line_type::websocket_length: {
        if ((octet & 0x80) == 0) throw errors::data_error("Mask bit must be set");
        frame_length_ = octet & 0x7Fu;
        // Opcodes above 7 are control frames. They may come between the fragments of a data
        // message, so they get a buffer of their own and leave ws_pending_ and data_ untouched.
        if (frame_type_ > 7) {
          if (frame_length_ > 125) throw errors::data_error("Control frame length is greater than 125");
          if (!ws_final_) throw errors::data_error("Control frame is fragmented");
          frame_ = &control_;
          control_.type_of = frame_type_;
          control_.length = frame_length_;
          control_.pointer = 0;
          frame_left_ = frame_length_;
          mask_index_ = 0;
          set_expecting(request_line_type::websocket_mask);
        } else {
          frame_ = &data_;
          // A pending message accepts only continuation frames, and a continuation needs a pending
          // message. The type is stored from the first fragment alone: for a text frame continued
          // by frames of opcode 0, type_of stays text until the end.
          if (ws_pending_) {
            if (frame_type_ != 0) throw errors::data_error("Missing message continuation frame");
          } else {
            if (frame_type_ == 0) throw errors::data_error("Unsolicited continuation frame");
            data_.type_of = frame_type_;
            data_.length = 0;
            data_.pointer = 0;
          }
          ws_pending_ = !ws_final_;
          if (frame_length_ <= 125) {
            // The length is summed over the fragments, so the limit applies to the whole message:
            // with a limit of 125, fragments of 100 and 50 fail at the second one.
            data_.length += frame_length_;
            frame_left_ = frame_length_;
            if (!ws_chunked_ && data_.length > max_length_) {
              throw errors::status_error("Data message length exceeds the limit set");
            }
            mask_index_ = 0;
            set_expecting(request_line_type::websocket_mask);
          } else {
            // The values 126 and 127 are not lengths but announce 2 or 8 further octets, from
            // which the length is built up starting at zero.
            length_count_ = frame_length_ == 126 ? 2 : 8;
            frame_length_ = 0;
            set_expecting(request_line_type::websocket_length_ex);
          }
        }
        ++pointer;
        break;
      }
      case request_line_type::websocket_length_ex:
        // The 64-bit length is unsigned with its most significant bit clear.
        if (length_count_ == 8 && (octet & 0x80) != 0) {
          throw errors::data_error("Frame length has its most significant bit set");
        }
        // Most significant octet first: 1 followed by 44 gives 1 * 256 + 44 = 300. The value never
        // shrinks as octets are added, so a frame that is too long can be refused before its
        // length is complete.
        frame_length_ = frame_length_ * 256 + octet;
        if (!ws_chunked_ && frame_length_ > max_length_) {
          throw errors::status_error("Data message length exceeds the limit set");
        }
        if (length_count_ == 1) {
          data_.length += frame_length_;
          frame_left_ = frame_length_;
          // The check above sees this frame alone. This one adds the fragments received before it.
          if (!ws_chunked_ && data_.length > max_length_) {
            throw errors::status_error("Data message length exceeds the limit set");
          }
          mask_index_ = 0;
          set_expecting(request_line_type::websocket_mask);
        } else {
          --length_count_;
        }
        ++pointer;
        break;
      case request_line_type::websocket_mask:
        mask_[static_cast<std::size_t>(mask_index_)] = octet;
        // The index returns to 0 after the fourth octet, which both ends the mask and leaves it
        // ready for the first payload octet.
        mask_index_ = (mask_index_ + 1) % 4;
        ++pointer;
        if (mask_index_ == 0) {
          if (frame_left_ > 0) {
            set_expecting(request_line_type::websocket_payload_data);
          } else {
            // An empty payload has no octets to trigger the end of the message, so it ends with
            // the mask. The next state is set before the call, because a clean-up inside
            // websocket_message_end() sets the state to request_line, which must not be
            // overwritten.
            set_expecting(request_line_type::websocket_header);
            if (ws_final_) websocket_message_end();
          }
        }
        break;
      case request_line_type::websocket_payload_data: {
        websocket_message& message = *frame_;
        while (pointer < data.size() && frame_left_ > 0) {
          // A full buffer is passed on only when a further octet arrives. With a buffer of 125, a
          // chunked message of 300 gives two parts of 125, and the last 50 go to
          // websocket_received(). A message that fills the buffer exactly is therefore delivered
          // as a whole.
          if (message.pointer == message.data.size()) {
            if (&message != &data_ || !ws_chunked_) {
              throw errors::status_error("Data message length exceeds the limit set");
            }
            deliver_part();
          }
          const std::size_t room = message.data.size() - message.pointer;
          const std::size_t count = static_cast<std::size_t>(
              std::min<std::uint64_t>({frame_left_, room, data.size() - pointer}));
          // Each octet is combined with the mask octet at its position modulo 4, so octet 5 of the
          // payload uses mask octet 1, counting from 0. The index is a member because the payload
          // may continue in a later call.
          for (std::size_t i = 0; i < count; ++i) {
            message.data[message.pointer + i] =
                data[pointer + i] ^ mask_[static_cast<std::size_t>(mask_index_)];
            mask_index_ = (mask_index_ + 1) % 4;
          }
          message.pointer += count;
          pointer += count;
          frame_left_ -= count;
        }
        if (frame_left_ == 0) {
          // As with the empty payload, the state is set before the message is handled, so that a
          // change made by the clean-up stands.
          set_expecting(request_line_type::websocket_header);
          if (ws_final_) websocket_message_end();
        }
        break;
      }
      default:
        return;
    }
    if (ws_close_read_ || websocket_.load() == websocket_state::closed_socket) {
      pointer = data.size();  // nothing is read after the Close or the WebSocket's end
      return;
    }
  }
}

// Hands over the filled buffer of a chunked message and makes it free again. When the WebSocket is
// no longer open the part is dropped, but the buffer is still emptied so that reception can go on.
void http_client::deliver_part() {
  const std::span<const std::uint8_t> octets(data_.data.data(), data_.pointer);
  ws_messages_ = true;
  // On a duplex WebSocket the thread that runs the hook becomes the context, so a reply sent from
  // inside it takes the queueing path of websocket_frame() and does not block.
  if (ws_duplex_.load()) context_ = std::this_thread::get_id();
  if (websocket_.load() == websocket_state::open_socket) {
    if (data_.type_of == websocket_binary_type) {
      if (trace_body_) trace("WebSocket received binary message part [" + sockets::server::image(octets) + "]");
      websocket_received_part(octets);
    } else {
      const std::string_view text(reinterpret_cast<const char*>(octets.data()), octets.size());
      if (trace_body_) trace("WebSocket received text message part [" + std::string(text) + "]");
      websocket_received_part(text);
    }
  }
  // Keeps in length only what is announced and not yet delivered: 300 becomes 175 after a part of
  // 125.
  data_.length -= data_.pointer;
  data_.pointer = 0;
}

// Acts on the complete message in the buffer frame_ points to. For a chunked message that is only
// the part after the last one delivered.
void http_client::websocket_message_end() {
  websocket_message& message = *frame_;
  const std::span<const std::uint8_t> octets(message.data.data(), message.pointer);
  switch (message.type_of) {
    case websocket_binary_type:
      // Data that arrives after this side has sent its Close is dropped without a call of the
      // hook.
      if (websocket_.load() != websocket_state::open_socket) return;
      ws_messages_ = true;
      if (ws_duplex_.load()) context_ = std::this_thread::get_id();
      if (trace_body_) trace("WebSocket received binary message [" + sockets::server::image(octets) + "]");
      websocket_received(octets);
      return;
    case websocket_text_type: {
      if (websocket_.load() != websocket_state::open_socket) return;
      ws_messages_ = true;
      if (ws_duplex_.load()) context_ = std::this_thread::get_id();
      const std::string_view text(reinterpret_cast<const char*>(octets.data()), octets.size());
      if (trace_body_) trace("WebSocket received text message [" + std::string(text) + "]");
      websocket_received(text);
      return;
    }
    case websocket_close_type: {
      // Makes websocket_octets() discard the rest of its input after this message.
      ws_close_read_ = true;
      // The status is in network order: octets 3 and 232 give 3 * 256 + 232 = 1000. With fewer
      // than two octets there is no status to read, and normal closure is assumed.
      const websocket_status status =
          octets.size() >= 2 ? static_cast<websocket_status>(octets[0] * 256 + octets[1])
                             : websocket_normal_closure;
      const std::string reason =
          octets.size() > 2 ? std::string(reinterpret_cast<const char*>(octets.data()) + 2, octets.size() - 2)
                            : std::string();
      // False when this side began the closing. The peer's Close is then the answer to it, so the
      // hook is not called and nothing is sent back.
      if (websocket_.load() == websocket_state::open_socket) {
        if (ws_duplex_.load()) context_ = std::this_thread::get_id();
        try {
          websocket_closed(status, reason);
        } catch (...) {
          trace("WebSocket closing callback fault: " + information(std::current_exception()));
        }
        // Asked again because the hook may have closed the WebSocket itself, and a second
        // websocket_close() would throw.
        if (websocket_.load() == websocket_state::open_socket) {
          // The answer echoes the status (a status that may not be sent becomes 1000) and
          // carries no reason.
          const bool sendable = status >= 1000 && status != websocket_no_status_code &&
                                status != websocket_aborted && status != websocket_tls_error;
          websocket_close(sendable ? status : websocket_normal_closure, "");
        }
      }
      bool drained = false;
      {
        std::lock_guard lock(send_lock_);
        // If the Close has already left, no further output is going to bring about the clean-up,
        // so it is done here. The test is made under the send lock, but the clean-up runs after
        // the lock is released, as its hooks require.
        drained = websocket_.load() == websocket_state::closing_socket && queued_to_send() == 0 &&
                  stub_ == nullptr;
      }
      if (drained) websocket_cleanup();
      return;
    }
    case websocket_ping_type: {
      if (websocket_.load() != websocket_state::open_socket) return;
      // A Pong returns the payload of the Ping unchanged. At most 125 octets, it always fits the
      // short header.
      websocket_frame(websocket_header(octets.size(), websocket_pong_type), octets, false);
      return;
    }
    default:
      trace("Message of an unsupported type " + std::to_string(message.type_of) + " ignored");
  }
}

// --- sending -----------------------------------------------------------------------------------------

// One frame through the discipline of the WebSocket's mode.
void http_client::websocket_frame(std::string_view header, std::span<const std::uint8_t> payload,
                                  bool closing) {
  // Without duplex, frames are only queued. The send lock held over both calls keeps the header
  // and its payload together when several threads send.
  if (!ws_duplex_.load()) {
    std::lock_guard lock(send_lock_);
    if (websocket_.load() != websocket_state::open_socket) throw errors::end_error("No WebSocket open");
    send_content(header);
    send_content(payload);
    return;
  }
  // The context thread must not wait for the turn: it is the one running the hooks, and may be
  // needed to drain what is queued.
  if (std::this_thread::get_id() == context_) {
    std::lock_guard lock(send_lock_);
    if (websocket_.load() != websocket_state::open_socket) throw errors::end_error("No WebSocket open");
    // On success the turn is kept after the frame is queued. write() releases it when the queue
    // has gone out, so a task cannot cut into the frame.
    if (mutex_.grab()) {
      try {
        send_content(header);
        send_content(payload);
      } catch (...) {
        mutex_.release();
        throw;
      }
    } else {
      // A thread is writing: this frame goes out after its message.
      queue_content(header);
      queue_content(payload);
    }
    // Comes after the frame is queued. If a task is sending, the mutex only notes the Close and
    // changes state when that message ends.
    if (closing) mutex_.close();
    return;
  }
  // Any other thread sends by blocking. The header call takes the turn and the payload call gives
  // it back, so the pair goes out as one message. The send lock is not taken here, which leaves
  // the context thread free to queue.
  websocket_blocking_send(textora::as_octets(header), true, false);
  websocket_blocking_send(payload, false, true, closing);
}

void http_client::websocket_send(std::span<const std::uint8_t> message) {
  websocket_frame(websocket_header(message.size(), websocket_binary_type), message, false);
}

void http_client::websocket_send(std::string_view message) {
  websocket_frame(websocket_header(message.size(), websocket_text_type), textora::as_octets(message),
                  false);
}

// Sends one piece of a message. The call with first set takes the turn and the one with last set
// ends it, so each message needs exactly one of both. An empty payload skips the loop but still
// finishes the message.
void http_client::websocket_blocking_send(std::span<const std::uint8_t> data, bool first, bool last,
                                          bool closing) {
  if (first) mutex_.seize();
  try {
    std::size_t at = 0;
    while (at < data.size()) {
      const std::size_t taken = push(data.subspan(at));
      // A push that takes nothing means the connection is gone. Without this the loop would never
      // advance.
      if (taken == 0) throw errors::connection_error();
      if (trace_body_) {
        trace("WebSocket message part sent [" + sockets::server::image(data.subspan(at, taken)) + "] " +
              std::to_string(at) + ".." + std::to_string(at + taken - 1) + "/" +
              std::to_string(data.size() - 1));
      }
      at += taken;
    }
  } catch (const errors::connection_error&) {
    // The turn is not ended by finish() on a failure, as a message cut off halfway leaves no frame
    // boundary at which another could start.
    mutex_.failed(std::current_exception());
    throw errors::end_error("Connection closed by peer");
  } catch (...) {
    mutex_.failed(std::current_exception());
    throw;
  }
  if (last) mutex_.finish(closing);
}

// Sends the Close and moves to the closing state. The WebSocket must be open, so a second call
// throws, and the reason may have at most 123 octets.
void http_client::websocket_close(websocket_status status, std::string_view message) {
  if (message.size() > close_reason_size) {
    throw errors::constraint_error("WebSocket closing message is longer than 123 bytes");
  }
  if (websocket_.load() != websocket_state::open_socket) throw errors::end_error("No WebSocket open");
  std::string header;
  header += static_cast<char>(0x80 | websocket_close_type);
  // The payload is the status followed by the reason. Status 1000 with the reason "bye" gives a
  // length of 5 and begins with the octets 3 and 232.
  header += static_cast<char>(message.size() + 2);
  header += static_cast<char>(status >> 8);
  header += static_cast<char>(status & 0xFF);
  if (ws_duplex_.load()) {
    // The Close and the state change are one step: no frame can follow the Close.
    websocket_frame(header, textora::as_octets(message), true);
    ws_close_queued_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    websocket_.store(websocket_state::closing_socket);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
  std::lock_guard lock(send_lock_);
  send_content(header);
  send_content(message);
  // Stored before the state, so a thread that sees closing_socket finds the time of the Close
  // already set.
  ws_close_queued_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  websocket_.store(websocket_state::closing_socket);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The clean-up follows on the worker once the Close has gone out (sent()), whichever
  // thread closes.
  keep_on_sending();
}

// Ends the WebSocket once, whichever path gets here first: a failure, the closing handshake, a
// disconnection or a failed opening.
void http_client::websocket_cleanup() {
  // The hooks run without the send lock: a carried connection's hooks take locks of their
  // own, which threads that send hold while they wait for the send lock.
  {
    std::lock_guard lock(send_lock_);
    // The flag covers the stretch in which the lock is released for the hook. A second thread, or
    // the hook calling back, returns here instead of finalizing twice.
    if (websocket_.load() == websocket_state::closed_socket || ws_cleaning_) return;
    ws_cleaning_ = true;
  }
  if (trace_body_) trace("WebSocket closing connection ...");
  // Done before the finalization hook, so tasks blocked in seize() wake with an exception and do
  // not hold up a hook that waits for them to end.
  if (ws_duplex_.load()) mutex_.set(duplex_status::disabled);
  if (trace_body_) trace("WebSocket finalizing ...");
  try {
    websocket_finalize();
  } catch (...) {
    trace("WebSocket finalization callback fault: " + information(std::current_exception()));
  }
  std::lock_guard lock(send_lock_);
  set_overlapped_size(0);
  // Releases the memory of the message buffer, which the connection does not need after the
  // session.
  data_.data = {};
  data_.data.shrink_to_fit();
  data_.pointer = 0;
  // Set only after the hook has returned, so the hook still sees the state the WebSocket had
  // before the clean-up.
  websocket_.store(websocket_state::closed_socket);
  ws_pending_ = false;
  ws_duplex_.store(false);
  ws_cleaning_ = false;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // After the closing handshake the TCP connection closes (RFC 6455 7.1.1): the connection
  // never reads HTTP requests again. sent() drops it once its output has gone.
  set_expecting(request_line_type::request_line);
  answered_ = true;
  refused_ = true;
  connection_ |= connection_close;
  keep_on_sending();
}

// Covers a connection lost without a closing handshake. The fault is caught so that the base class
// always gets its own call.
void http_client::disconnected() {
  try {
    websocket_cleanup();
  } catch (...) {
    trace("WebSocket clean-up fault: " + information(std::current_exception()));
  }
  state_machine::disconnected();
}

// On a duplex WebSocket the server's output takes its turn with the messages of tasks. The data
// stays queued when a task holds the turn.
bool http_client::write(sockets::server::connections_factory& factory) {
  if (!ws_duplex_.load()) return state_machine::write(factory);
  if (!mutex_.grab()) return false;  // a thread is writing to the socket
  try {
    const bool blocked = state_machine::write(factory);
    // The turn is kept when the write returned false with octets still queued, because a task's
    // message must not start in the middle of a queued frame.
    if (blocked || queued_to_send() == 0) mutex_.release();
    return blocked;
  } catch (...) {
    mutex_.release();
    throw;
  }
}

}  // namespace sockets::connection_state_machine::http_server

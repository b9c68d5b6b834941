// The HTTP/1.1 client: one outgoing connection of a connections server over which requests
// are sent and their replies parsed, one request at a time.
//
// A user derives from http_session, connects it with connections_server::connect and issues
// a request from a hook or a completion callback (all on the server's worker thread): the
// request goes out through the send list, which resumes wherever the output buffer filled, and
// the reply is parsed as it arrives, whatever the block boundaries. The body goes piece by
// piece into the octet stream or content destination the request named; end_of_query commits
// a destination and calls the matching `completed`.
//
// Request bodies come as text, octets, an octet stream or a content source. A body of known
// length (text, octets, or a stream or source with a length) goes out with Content-Length; one
// of unknown length in chunked coding. Streams and sources are read only when the output buffer
// has room. A body that fails while it is being sent (the stream or source raises,
// ends before its declared length, or is not ready) ends the exchange: the error propagates,
// the session is idle again and the connection is shut down, since the peer has seen the head.
//
// Differences from a naive HTTP/1.1 client that callers may rely on:
// - a reply without Content-Length and without chunked coding runs to the close of the
//   connection and completes from `disconnected`;
// - interim 1xx replies (other than 101) are skipped and the final reply awaited;
// - the Date and If-(Un)Modified-Since request headers are IMF-fixdate texts in UTC;
// - the Host header carries ":port" when the port is not 80;
// - request arguments are checked before the session is reset: a refused request leaves it
//   idle, and a target or header value holding a control character (or a target holding a
//   blank) is refused with a constraint error, as is a negative body length;
// - a reply that completes before the whole request went out (a refused upload) drops the
//   rest of the request and closes the connection;
// - a reply after which the connection closes (Connection: close, no keep-alive, or a request
//   cut off) has connection_close among its flags when `completed` runs, and a request issued
//   from there is refused with use_error "Not connected";
// - nothing is sent after a request's body, not even a line end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sockets/connection_state_machine.hpp"
#include "sockets/connection_state_machine/expected_sequence.hpp"
#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/connection_state_machine/terminated_strings.hpp"
#include "sockets/server.hpp"
#include "textora/calendar.hpp"
#include "textora/octet_stream.hpp"

namespace sockets::connection_state_machine::http_client {

using http_server::connection_flags;
using http_server::content_destination;
using http_server::content_source;
using http_server::http_method;
using http_server::http_version;
using http_server::request_header;
using sockets::server::octet_count;
using textora::octet_stream;

// The receive states, in the order the reply's parts arrive.
enum class response_line_type : std::uint8_t {
  handshaking, response_line, header_line, response_data, chunk_header, chunk_data,
  chunk_data_crlf, chunk_footer, nothing,
};

// The known response headers. text headers: access_control_allow_origin_header ..
// x_frame_options_header; then the two read as values; then the four time headers.
enum class response_header : std::uint8_t {
  access_control_allow_origin_header, access_control_allow_methods,
  access_control_allow_headers, access_control_max_age, accept_patch_header,
  accept_ranges_header, age_header, allow_header, cache_control_header,
  content_disposition_header, content_encoding_header, content_language_header,
  content_location_header, content_md5_header, content_range_header, content_type_header,
  etag_header, link_header, location_header, p3p_header, pragma_header,
  proxy_authenticate_header, public_key_pins_header, refresh_header, permanent_header,
  server_header, set_cookie_header, status_header, strict_transport_security_header,
  trailer_header, transfer_encoding_header, upgrade_header, vary_header, via_header,
  warning_header, www_authenticate_header, x_frame_options_header, content_length_header,
  connection_header, date_header, expires_header, last_modified_header, retry_after_header,
};
inline constexpr std::size_t response_headers_count = 43;
inline constexpr std::size_t text_response_headers_count = 37;
inline constexpr std::size_t specific_headers_first = 39;

// "Content-Type", "Etag", "P3p", "Access-Control-Max-Age".
[[nodiscard]] std::string image(response_header header);

struct response_header_value {
  bool none = true;
  response_header header = response_header::access_control_allow_origin_header;
};
// The response header whose name (in any letter case) is the whole of text.
[[nodiscard]] response_header_value value(std::string_view text);

inline constexpr std::string_view post_mime = "application/x-www-form-urlencoded";
inline constexpr std::string_view put_mime = "text/html; charset=utf-8";

using time_value = textora::calendar::time_value;

class http_session : public state_machine {
public:
  // response_length: the longest status, header or chunk size line, in characters.
  http_session(sockets::server::connections_server& listener, std::int32_t response_length,
               sockets::server::buffer_length input_size,
               sockets::server::buffer_length output_size);
  ~http_session() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.HTTP_CLIENT.HTTP_SESSION";
  }

  // --- connection hooks (worker thread) -------------------------------------------------
  // Sets Host (with ":port" unless the port is 80) and reads without overlap.
  void connect_parameters_set(std::string_view host, const sockets::server::socket_address& address,
                              std::int32_t max_connect_no) override;
  // Puts the session into the idle state; a user may call it again before its first request.
  void connected() override;
  // Completes a reply whose body runs to the close of the connection.
  void disconnected() override;
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override;
  // Moves as much of the queued request into the output buffer as it takes.
  void sent() override;
  [[nodiscard]] sockets::server::session_state get_session_state() const override;

  // --- requests: the session must be connected and idle ----------------------------------
  // use_error "Not connected", use_error "A request is pending"; constraint_error for a target
  // that is empty or holds a blank or control character. from 1 and to 0: no range. A stream
  // or destination named for the reply, and a stream or source named for the body, must live
  // until the request has completed.
  virtual void get(std::string_view name, octet_count from = 1, octet_count to = 0);
  virtual void get(std::string_view name, octet_stream& message, octet_count from = 1,
                   octet_count to = 0);
  virtual void get(std::string_view name, content_destination& message, octet_count from = 1,
                   octet_count to = 0);
  virtual void head(std::string_view name, octet_count from = 1, octet_count to = 0);
  virtual void delete_(std::string_view name);
  virtual void delete_(std::string_view name, octet_stream& message);
  virtual void delete_(std::string_view name, content_destination& message);
  virtual void options(std::string_view name);
  virtual void options(std::string_view name, octet_stream& message);
  virtual void options(std::string_view name, content_destination& message);

  // The eighteen forms of post and of put: the body (text, octets, a stream or a source, the
  // last two with or without a length), then where the reply's body goes (nowhere, a stream or
  // a destination). A length below 0 is refused with a constraint_error.
  virtual void post(std::string_view name, std::string_view content,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, std::string_view content, octet_stream& message,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, std::string_view content, content_destination& message,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, std::span<const std::uint8_t> content,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, std::span<const std::uint8_t> content,
                    octet_stream& message, std::string_view mime = post_mime);
  virtual void post(std::string_view name, std::span<const std::uint8_t> content,
                    content_destination& message, std::string_view mime = post_mime);
  virtual void post(std::string_view name, octet_stream& content,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, octet_stream& content, octet_stream& message,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, octet_stream& content, content_destination& message,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, octet_stream& content, octet_count length,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, octet_stream& content, octet_count length,
                    octet_stream& message, std::string_view mime = post_mime);
  virtual void post(std::string_view name, octet_stream& content, octet_count length,
                    content_destination& message, std::string_view mime = post_mime);
  virtual void post(std::string_view name, content_source& content,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, content_source& content, octet_stream& message,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, content_source& content, content_destination& message,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, content_source& content, octet_count length,
                    std::string_view mime = post_mime);
  virtual void post(std::string_view name, content_source& content, octet_count length,
                    octet_stream& message, std::string_view mime = post_mime);
  virtual void post(std::string_view name, content_source& content, octet_count length,
                    content_destination& message, std::string_view mime = post_mime);

  virtual void put(std::string_view name, std::string_view content,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, std::string_view content, octet_stream& message,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, std::string_view content, content_destination& message,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, std::span<const std::uint8_t> content,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, std::span<const std::uint8_t> content,
                   octet_stream& message, std::string_view mime = put_mime);
  virtual void put(std::string_view name, std::span<const std::uint8_t> content,
                   content_destination& message, std::string_view mime = put_mime);
  virtual void put(std::string_view name, octet_stream& content,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, octet_stream& content, octet_stream& message,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, octet_stream& content, content_destination& message,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, octet_stream& content, octet_count length,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, octet_stream& content, octet_count length,
                   octet_stream& message, std::string_view mime = put_mime);
  virtual void put(std::string_view name, octet_stream& content, octet_count length,
                   content_destination& message, std::string_view mime = put_mime);
  virtual void put(std::string_view name, content_source& content,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, content_source& content, octet_stream& message,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, content_source& content, content_destination& message,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, content_source& content, octet_count length,
                   std::string_view mime = put_mime);
  virtual void put(std::string_view name, content_source& content, octet_count length,
                   octet_stream& message, std::string_view mime = put_mime);
  virtual void put(std::string_view name, content_source& content, octet_count length,
                   content_destination& message, std::string_view mime = put_mime);

  // --- sending beside the requests -------------------------------------------------------
  // A step of the session's own, run (on the sending thread) once everything queued before it
  // is in the output buffer; an action queued after a request learns that the request is out.
  // One run on an idle session may issue the next request, which goes out from its start.
  using action = std::function<void(http_session&)>;
  void queue_action(action chain);
  // Puts the whole message into the output buffer at once, bypassing the queued request:
  // data_error "Output buffer overrun, ..." when it does not fit (what fitted stays queued).
  void send(std::string_view message);
  void send(std::span<const std::uint8_t> message);
  using state_machine::send;
  // The chunk framing of a body sent from a stream, around each block taken from it: its
  // length in hexadecimal and CR LF before; CR LF after, and the last chunk at the end.
  [[nodiscard]] std::string get_prefix(std::span<const std::uint8_t> data,
                                       bool end_of_stream) const;
  [[nodiscard]] std::string get_suffix(std::span<const std::uint8_t> data,
                                       bool end_of_stream) const;

  // --- completion (worker thread) --------------------------------------------------------
  // The reply is complete; the one matching how the body was asked for is called.
  virtual void completed(http_method method, int status);
  // The body went into the stream.
  virtual void completed(http_method method, int status, octet_stream& message);
  // The destination's commit has already run.
  virtual void completed(http_method method, int status, content_destination& message);
  // Writing the body into the stream or the destination failed: both raise a data_error with
  // its message. One that returns instead makes the session forget the target: the rest of
  // the body is dropped and the exchange completes without it.
  virtual void message_store_error(octet_stream& message, std::exception_ptr error);
  virtual void message_store_error(content_destination& message, std::exception_ptr error);
  // Ends the exchange: commit, completed, idle, and the close unless kept alive.
  virtual void end_of_query();

  // --- header settings: they last until changed ------------------------------------------
  virtual void set_keep_alive(bool enable);
  virtual void set_request_date(bool enable);
  // A text header (accept_header .. warning_header); constraint_error for another header or a
  // value holding a control character other than the tab.
  virtual void set_request_header(request_header header, std::string_view value);
  virtual void set_request_if_modified_since(time_value date);
  virtual void set_request_if_modified_since();
  virtual void set_request_if_unmodified_since(time_value date);
  virtual void set_request_if_unmodified_since();
  virtual void set_request_range(octet_count from, octet_count to);
  virtual void receive_header_tracing(bool enable) { trace_header_ = enable; }
  virtual void receive_message_tracing(bool enable) { trace_message_ = enable; }

  // --- queries --------------------------------------------------------------------------
  [[nodiscard]] virtual bool get_keep_alive() const { return keep_alive_; }
  [[nodiscard]] virtual std::string get_request_header(request_header header) const;
  [[nodiscard]] virtual http_method get_request_method() const { return method_; }
  struct range {
    octet_count from;
    octet_count to;
  };
  [[nodiscard]] virtual range get_request_range() const { return {range_from_, range_to_}; }
  [[nodiscard]] virtual int get_response_code() const { return code_; }
  [[nodiscard]] virtual connection_flags get_response_connection_flags() const {
    return connection_;
  }
  [[nodiscard]] virtual std::string get_response_header(response_header header) const;
  [[nodiscard]] virtual std::string get_response_reason() const { return reason_; }
  [[nodiscard]] virtual http_version get_response_version() const { return version_; }
  // The values of the four time headers of the last reply (the creation time when absent).
  [[nodiscard]] time_value get_date() const { return date_; }
  [[nodiscard]] time_value get_expires() const { return expires_; }
  [[nodiscard]] time_value get_last_modified() const { return last_modified_; }
  [[nodiscard]] time_value get_retry_after() const { return retry_after_; }
  // True unless the session is idle.
  [[nodiscard]] virtual bool is_active() const;
  [[nodiscard]] response_line_type get_expecting() const { return expecting_.load(); }

  // A line for the factory's trace: the client's name, a blank, message.
  virtual void trace(std::string_view message);

protected:
  void enumerate_members(initialization_stream& stream) override;
  // Awaits the reply to a request that went out by other means (recorded traffic): the
  // session is reset and then parses octets as that method's reply.
  void expect_reply(http_method method, content_destination* message);
  void expect_reply(http_method method, octet_stream& message);

private:
  // The body of a request and where the reply's body goes.
  enum class body_kind : std::uint8_t { none, copied, stream, chunked_stream, content,
                                        chunked_content };
  struct request_body {
    body_kind kind = body_kind::none;
    std::string_view text;  // copied
    octet_stream* stream = nullptr;
    content_source* source = nullptr;
    octet_count length = 0;  // stream, content
  };
  static request_body copied(std::string_view text) { return {body_kind::copied, text}; }
  static request_body copied(std::span<const std::uint8_t> octets);
  static request_body chunked(octet_stream& stream);
  static request_body sized(octet_stream& stream, octet_count length);
  static request_body chunked(content_source& source);
  static request_body sized(content_source& source, octet_count length);
  struct reply_sink {
    octet_stream* stream = nullptr;
    content_destination* destination = nullptr;
  };

  // One piece of the queued request.
  enum class send_kind : std::uint8_t { text, target, headers, chain, stream, chunked_stream,
                                        content, chunked_content };
  struct send_item {
    send_kind kind = send_kind::text;
    std::string text;        // text: the copied piece; content: the piece drawn last, framed
    std::size_t count = 0;   // the position of the next character of text (or of the target)
    std::size_t header = 0;  // headers: the request header being written
    octet_count remaining = 0;  // stream, content: body octets still to send
    bool last = false;          // content: text ends the body
    octet_stream* stream = nullptr;
    content_source* source = nullptr;
    action chain;
  };

  void check_request(std::string_view name) const;
  void cleanup();
  void start(http_method method, std::string_view word, std::string_view name, reply_sink sink,
             octet_count from, octet_count to, std::string_view mime, const request_body& body);
  void upload(http_method method, std::string_view name, const request_body& body,
              reply_sink sink, std::string_view mime);
  send_item& queue_item(send_kind kind);
  void queue_text(std::string text);
  void queue_headers();
  bool send_headers(send_item& item);
  bool send_stream(send_item& item);
  bool send_content(send_item& item);
  void abandon_request();
  void set_expecting(response_line_type state);

  bool read_line(std::span<const std::uint8_t> data, std::size_t& pointer);
  void status_line(const std::string& line);
  void header_line(const std::string& line);
  void end_of_headers();
  void chunk_size_line(const std::string& line);
  void take_body(std::span<const std::uint8_t> data, std::size_t& pointer);
  void store(std::string_view piece);
  void reset_response();
  time_value to_time(std::string_view text) const;

  sockets::server::connections_server& listener_;
  std::atomic<response_line_type> expecting_{response_line_type::handshaking};
  octet_count data_length_ = 0;
  bool has_length_ = false;   // the reply announced a Content-Length
  bool until_close_ = false;  // the body runs to the close of the connection
  http_version version_{};
  int code_ = 200;
  http_method method_ = http_method::http_get;
  std::array<std::string, http_server::text_headers_count> request_headers_{};
  std::array<bool, http_server::text_headers_count> request_set_{};
  std::array<std::string, text_response_headers_count> response_headers_{};
  std::array<bool, text_response_headers_count> response_set_{};
  std::array<bool, 4> specific_{};
  bool trace_header_ = false;
  bool trace_message_ = false;
  bool keep_alive_ = false;
  bool send_date_ = true;
  bool inside_sent_ = false;
  // The connection shuts down once the reply being completed has been reported.
  bool closing_ = false;
  // Counts the send lists: an action run from the list learns whether it issued a request.
  std::uint64_t list_serial_ = 0;
  connection_flags connection_ = http_server::connection_close;
  std::string if_modified_;
  std::string if_unmodified_;
  std::string reason_;
  std::string page_name_;
  octet_count range_from_ = 1;
  octet_count range_to_ = 0;
  octet_stream* stream_ = nullptr;
  content_destination* destination_ = nullptr;
  std::vector<send_item> send_list_;
  std::size_t send_index_ = 0;
  time_value date_;
  time_value expires_;
  time_value last_modified_;
  time_value retry_after_;
  terminated_strings::dynamic_string_data_item line_;
  expected_sequence::expected_item lf_{std::string_view("\n")};
  std::int64_t line_state_ = 0;
  std::int64_t lf_state_ = 0;
  bool in_lf_ = false;
};

}  // namespace sockets::connection_state_machine::http_client

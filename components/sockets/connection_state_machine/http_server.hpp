// The server side of HTTP/1.1 on a socket-server connection.
//
// One `http_client` serves one accepted TCP connection. The server's worker thread feeds it
// received octets (`received`): the request line and header lines are read into per-request
// state, a body (plain, chunked, URL-encoded form or multipart) is delivered where the
// connection type chose in `do_body`, and the complete request is dispatched to one of the
// virtual method hooks (`do_get`, `do_head`, ...). A hook answers with the reply operations,
// which write into the connection's output buffer; bodies longer than the buffer are produced
// piece by piece from `sent` as the buffer drains.
//
// Everything here runs on the worker thread of the server that owns the connection; nothing
// takes a lock. Texts kept for one request live in the connection's stack pool and stay valid
// until the next request line.
//
// Refused requests: a request head that cannot be parsed is answered before the connection
// is closed (414 for an over-long request line, 431 for an over-long header line, too many
// header lines or a head over max_head_size octets, 501 for an unknown method or transfer coding, 400 otherwise) and nothing is
// dispatched. Framing that two readers could take differently is refused with 400, so that a
// body is never read as a second request: a Transfer-Encoding whose last coding is not
// chunked, Transfer-Encoding together with Content-Length, Content-Length values that differ,
// a blank in a header name, a line ended by a bare LF and a NUL in a header value.
//
// Deadlines: a request head must arrive within the factory's head deadline from its first
// octet (or from the accept), a body that is read within the body deadline from the end of
// its head, and a kept-alive connection may stay idle for the idle deadline; past any of
// them, the factory drops the connection with a trace line.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "generic_discrete_set.hpp"
#include "sockets/connection_state_machine.hpp"
#include "sockets/connection_state_machine/expected_sequence.hpp"
#include "sockets/connection_state_machine/terminated_strings.hpp"
#include "sockets/server.hpp"
#include "stack_storage.hpp"
#include "tables.hpp"
#include "tables/names.hpp"
#include "textora/calendar.hpp"
#include "textora/errors.hpp"
#include "textora/octet_stream.hpp"

namespace sockets::connection_state_machine::http_server {

// ---------------------------------------------------------------------------------------
// Vocabulary

enum class http_method : std::uint8_t {
  http_get, http_head, http_post, http_put, http_delete, http_trace, http_options,
  http_connect, http_patch,
};
inline constexpr std::size_t http_methods_count = 9;
// One flag per method, indexed by the method's value.
using http_allowed = std::bitset<http_methods_count>;
[[nodiscard]] http_allowed allow(std::initializer_list<http_method> methods);
[[nodiscard]] inline bool is_allowed(const http_allowed& set, http_method method) {
  return set.test(static_cast<std::size_t>(method));
}

// The protocol version of a request in tenths: 1.0 .. 1000.0.
struct http_version {
  std::uint16_t tenths = 11;
  friend auto operator<=>(const http_version&, const http_version&) = default;
};

enum class request_header : std::uint8_t {
  accept_header, accept_charset_header, accept_encoding_header, accept_language_header,
  accept_datetime_header, allow_header, authorization_header, cache_control_header,
  cookie_header, content_encoding_header, content_disposition_header, content_language_header,
  content_location_header, content_md5_header, content_type_header, expect_header,
  expires_header, from_header, host_header, if_match_header, if_none_match_header,
  if_range_header, max_forwards_header, origin_header, proxy_authorization_header,
  pragma_header, referer_header, te_header, trailer_header, transfer_encoding_header,
  upgrade_header, upgrade_insecure_requests, user_agent_header, via_header,
  sec_websocket_extensions_header, sec_websocket_protocol_header, sec_websocket_version_header,
  sec_websocket_key_header, x_requested_by_header, x_requested_with_header,
  x_xsrf_token_header, x_csrf_token_header, warning_header, range_header, connection_header,
  content_length_header, date_header, if_modified_since_header, if_unmodified_since_header,
  last_modified_header,
};
inline constexpr std::size_t request_headers_count = 50;
// Headers held as text (the ones an HTTP client may set): accept .. warning.
inline constexpr std::size_t text_headers_count = 43;
[[nodiscard]] constexpr bool is_text_header(request_header h) {
  return static_cast<std::size_t>(h) < text_headers_count;
}
// The content headers of a multipart body part: content_encoding .. content_type.
inline constexpr std::size_t multipart_headers_first = 9;
inline constexpr std::size_t multipart_headers_count = 6;
[[nodiscard]] constexpr bool is_multipart_header(request_header h) {
  const auto v = static_cast<std::size_t>(h);
  return v >= multipart_headers_first && v < multipart_headers_first + multipart_headers_count;
}
// Headers holding a time: date .. last_modified.
inline constexpr std::size_t specific_headers_first = 46;
[[nodiscard]] constexpr bool is_specific_header(request_header h) {
  return static_cast<std::size_t>(h) >= specific_headers_first;
}
// The header's name as the table knows it ("Content-MD5", "TE").
[[nodiscard]] std::string_view name_of(request_header header);
// The literal's name ("content_md5_header").
[[nodiscard]] std::string_view literal_of(request_header header);

using connection_flags = std::uint8_t;
inline constexpr connection_flags connection_close = 1;
inline constexpr connection_flags connection_persistent = 2;
inline constexpr connection_flags connection_upgrade = 4;

// How long a connection that sent a WebSocket Close waits for the peer's Close before it is
// dropped.
inline constexpr std::chrono::seconds close_answer_time{5};

// A connection closed after its reply while the peer may still be sending (a body nobody
// reads, a refused request, requests after the last) first says it will send no more and
// reads and drops what comes, as web servers do: closed with octets unread, its socket would
// send a reset, and the peer's stack may throw the reply away unread, or the peer, still
// sending, never reads it. The peer's close ends it; so do linger_idle without an octet,
// linger_time in all, or more than linger_size octets.
inline constexpr std::chrono::seconds linger_time{30};
inline constexpr std::chrono::seconds linger_idle{2};
inline constexpr std::int64_t linger_size = 64 * 1024 * 1024;

enum class scheme_type : std::uint16_t {
  aaa_scheme, aaas_scheme, about_scheme, acap_scheme,
  acct_scheme, acr_scheme, adiumxtra_scheme, afp_scheme,
  afs_scheme, aim_scheme, appdata_scheme, apt_scheme,
  attachment_scheme, aw_scheme, barion_scheme, beshare_scheme,
  bitcoin_scheme, blob_scheme, bolo_scheme, browserext_scheme,
  callto_scheme, cap_scheme, chrome_scheme, chrome_extension_scheme,
  cid_scheme, coap_scheme, coap_tcp_scheme, coaps_scheme,
  coaps_tcp_scheme, com_eventbrite_attendee_scheme, content_scheme, crid_scheme,
  cvs_scheme, data_scheme, dav_scheme, diaspora_scheme,
  dict_scheme, dis_scheme, dlna_playcontainer_scheme, dlna_playsingle_scheme,
  dns_scheme, dntp_scheme, dtn_scheme, dvb_scheme,
  ed2k_scheme, example_scheme, facetime_scheme, fax_scheme,
  feed_scheme, feedready_scheme, file_scheme, filesystem_scheme,
  finger_scheme, fish_scheme, ftp_scheme, geo_scheme,
  gg_scheme, git_scheme, gizmoproject_scheme, go_scheme,
  gopher_scheme, graph_scheme, gtalk_scheme, h323_scheme,
  ham_scheme, hcp_scheme, http_scheme, https_scheme,
  hxxp_scheme, hxxps_scheme, hydrazone_scheme, iax_scheme,
  icap_scheme, icon_scheme, im_scheme, imap_scheme,
  info_scheme, iotdisco_scheme, ipn_scheme, ipp_scheme,
  ipps_scheme, irc_scheme, irc6_scheme, ircs_scheme,
  iris_scheme, iris_beep_scheme, iris_lwz_scheme, iris_xpc_scheme,
  iris_xpcs_scheme, isostore_scheme, itms_scheme, jabber_scheme,
  jar_scheme, jms_scheme, keyparc_scheme, lastfm_scheme,
  ldap_scheme, ldaps_scheme, lvlt_scheme, magnet_scheme,
  mailserver_scheme, mailto_scheme, maps_scheme, market_scheme,
  message_scheme, mid_scheme, mms_scheme, modem_scheme,
  mongodb_scheme, moz_scheme, ms_access_scheme, ms_browser_extension_scheme,
  ms_drive_to_scheme, ms_enrollment_scheme, ms_excel_scheme, ms_gamebarservices_scheme,
  ms_getoffice_scheme, ms_help_scheme, ms_infopath_scheme, ms_inputapp_scheme,
  ms_media_stream_id_scheme, ms_officeapp_scheme, ms_people_scheme, ms_project_scheme,
  ms_powerpoint_scheme, ms_publisher_scheme, ms_search_repair_scheme, ms_secondary_screen_controller_scheme,
  ms_secondary_screen_setup_scheme, ms_settings_scheme, ms_settings_airplanemode_scheme, ms_settings_bluetooth_scheme,
  ms_settings_camera_scheme, ms_settings_cellular_scheme, ms_settings_cloudstorage_scheme, ms_settings_connectabledevices_scheme,
  ms_settings_displays_topology_scheme, ms_settings_emailandaccounts_scheme, ms_settings_language_scheme, ms_settings_location_scheme,
  ms_settings_lock_scheme, ms_settings_nfctransactions_scheme, ms_settings_notifications_scheme, ms_settings_power_scheme,
  ms_settings_privacy_scheme, ms_settings_proximity_scheme, ms_settings_screenrotation_scheme, ms_settings_wifi_scheme,
  ms_settings_workplace_scheme, ms_spd_scheme, ms_sttoverlay_scheme, ms_transit_to_scheme,
  ms_virtualtouchpad_scheme, ms_visio_scheme, ms_walk_to_scheme, ms_whiteboard_scheme,
  ms_whiteboard_cmd_scheme, ms_word_scheme, msnim_scheme, msrp_scheme,
  msrps_scheme, mtqp_scheme, mumble_scheme, mupdate_scheme,
  mvn_scheme, news_scheme, nfs_scheme, ni_scheme,
  nih_scheme, nntp_scheme, notes_scheme, ocf_scheme,
  oid_scheme, onenote_scheme, onenote_cmd_scheme, opaquelocktoken_scheme,
  pack_scheme, palm_scheme, paparazzi_scheme, pkcs11_scheme,
  platform_scheme, pop_scheme, pres_scheme, prospero_scheme,
  proxy_scheme, pwid_scheme, psyc_scheme, qb_scheme,
  query_scheme, redis_scheme, rediss_scheme, reload_scheme,
  res_scheme, resource_scheme, rmi_scheme, rsync_scheme,
  rtmfp_scheme, rtmp_scheme, rtsp_scheme, rtsps_scheme,
  rtspu_scheme, secondlife_scheme, service_scheme, session_scheme,
  sftp_scheme, sgn_scheme, shttp_scheme, sieve_scheme,
  sip_scheme, sips_scheme, skype_scheme, smb_scheme,
  sms_scheme, smtp_scheme, snews_scheme, sntp_scheme,
  soap_beep_scheme, soap_beeps_scheme, soldat_scheme, spotify_scheme,
  ssh_scheme, steam_scheme, stun_scheme, stuns_scheme,
  submit_scheme, svn_scheme, tag_scheme, teamspeak_scheme,
  tel_scheme, teliaeid_scheme, telnet_scheme, tftp_scheme,
  things_scheme, thismessage_scheme, tip_scheme, tn3270_scheme,
  tool_scheme, turn_scheme, turns_scheme, tv_scheme,
  udp_scheme, unreal_scheme, urn_scheme, ut2004_scheme,
  v_event_scheme, vemmi_scheme, ventrilo_scheme, videotex_scheme,
  vnc_scheme, view_source_scheme, wais_scheme, webcal_scheme,
  wpid_scheme, ws_scheme, wss_scheme, wtai_scheme,
  wyciwyg_scheme, xcon_scheme, xcon_userid_scheme, xfire_scheme,
  xmlrpc_beep_scheme, xmlrpc_beeps_scheme, xmpp_scheme, xri_scheme,
  ymsgr_scheme, z39_50_scheme, z39_50r_scheme, z39_50s_scheme,
  unknown_scheme,
};
inline constexpr std::size_t schemes_count = 268;

enum class status_line_type : std::uint8_t { none, file, uri };

enum class request_line_type : std::uint8_t {
  request_line, header_line, body_data, chunk_line, multipart_preamble, multipart_header_line,
  multipart_body_data, multipart_body_tail, multipart_epilogue, websocket_header,
  websocket_length, websocket_length_ex, websocket_mask, websocket_payload_data,
};

enum class content_item_type : std::uint8_t { literal_value, string_pointer, stream_elements_pointer };
enum class range_type : std::uint8_t { explicit_range, suffix_range };
enum class cgi_state : std::uint8_t { cgi_key, cgi_value };
enum class websocket_state : std::uint8_t { open_socket, closing_socket, closed_socket };

// WebSocket opcodes and close statuses.
using websocket_frame_type = std::uint8_t;
inline constexpr websocket_frame_type websocket_continunation_type = 0;
inline constexpr websocket_frame_type websocket_text_type = 1;
inline constexpr websocket_frame_type websocket_binary_type = 2;
inline constexpr websocket_frame_type websocket_close_type = 8;
inline constexpr websocket_frame_type websocket_ping_type = 9;
inline constexpr websocket_frame_type websocket_pong_type = 10;
using websocket_status = std::uint16_t;
inline constexpr websocket_status websocket_normal_closure = 1000;
inline constexpr websocket_status websocket_endpoint_shutdown = 1001;
inline constexpr websocket_status websocket_protocol_error = 1002;
inline constexpr websocket_status websocket_type_error = 1003;
inline constexpr websocket_status websocket_no_status_code = 1005;
inline constexpr websocket_status websocket_aborted = 1006;
inline constexpr websocket_status websocket_data_error = 1007;
inline constexpr websocket_status websocket_generic_error = 1008;
inline constexpr websocket_status websocket_constraint_error = 1009;
inline constexpr websocket_status websocket_not_supported = 1010;
inline constexpr websocket_status websocket_internal_error = 1011;
inline constexpr websocket_status websocket_tls_error = 1015;

inline constexpr std::string_view crlf = "\r\n";
[[nodiscard]] constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline constexpr std::string_view default_response = "Not implemented";
inline constexpr std::string_view bad_request_response = "Bad request";
inline constexpr std::string_view default_server_name = "Quorvane_HTTP_Server/1.0";

// Raised by a content source that has no data yet.
class content_not_ready : public errors::error {
public:
  using errors::error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "content_not_ready"; }
};

// ---------------------------------------------------------------------------------------
// Keyword tables: filled once on first use (thread-safe), read-only afterwards. Matching
// ignores letter case, and a run of blanks matches one blank of a name.

void check_spelling(std::string_view name);
[[nodiscard]] bool check_matched(std::string_view source, std::size_t pointer);
template <typename Tag>
using keyword_tables = typename tables<Tag>::template names<&check_spelling, &check_matched>;

[[nodiscard]] const keyword_tables<http_method>::dictionary& commands();
[[nodiscard]] const keyword_tables<request_header>::dictionary& request_headers();
[[nodiscard]] const keyword_tables<connection_flags>::dictionary& connections();
[[nodiscard]] const keyword_tables<scheme_type>::dictionary& schemes();

// ---------------------------------------------------------------------------------------
// Text helpers

// The text made safe for inclusion in HTML; the UTF-8 decoder's data error on malformed text.
[[nodiscard]] std::string to_html(std::string_view text);
// The text percent-encoded for a URI (octet by octet).
[[nodiscard]] std::string to_escaped(std::string_view name);
// The options named in a Connection header value.
[[nodiscard]] connection_flags to_flags(std::string_view value);

struct header_value {
  bool none = true;
  request_header header = request_header::accept_header;  // when not none
};
// The request header that the text names.
[[nodiscard]] header_value value(std::string_view text);

// "%XX" decoded (and "+" as a space when translate_plus); data error "Illegal escape
// sequence".
[[nodiscard]] std::string from_escaped(std::string_view name, bool translate_plus);
// The first position at or after pointer holding a space or a tab, or source.size().
[[nodiscard]] std::size_t skip(std::string_view source, std::size_t pointer);
// Same length and left lower-cased equals right (given in lower case).
[[nodiscard]] bool compare(std::string_view left, std::string_view right);
// The scheme's registered name; "unknown" for unknown_scheme.
[[nodiscard]] std::string_view image(scheme_type scheme);
// The header's name as the HTTP client writes it: "Content-Md5", "Upgrade-Insecure-Requests".
[[nodiscard]] std::string image(request_header header);
// One character per octet.
[[nodiscard]] std::string to_string(std::span<const std::uint8_t> octets);
// 40 hexadecimal digits to the 20 digest octets as characters.
[[nodiscard]] std::string from_digest(std::string_view digest);
// The length in upper-case hexadecimal, "0" for none.
[[nodiscard]] std::string hexadecimal(std::uint64_t value);

// The parameter `name` of a header value such as a Content-Type ("multipart/form-data;
// boundary=\"a b\""): quoted or not, ending at ";". Empty optional when absent.
[[nodiscard]] std::optional<std::string> get_parameter(std::string_view value,
                                                       std::string_view name);

// ---------------------------------------------------------------------------------------
// Records

// The parsed request target.
struct status_line {
  status_line_type kind = status_line_type::none;
  std::string query;
  std::string file;  // kind file: the decoded path after "/"
  scheme_type scheme = scheme_type::unknown_scheme;  // kind uri
  std::uint16_t port = 0;
  std::string host;
  std::string path;
  friend bool operator==(const status_line&, const status_line&) = default;
};

// A set of octet ranges.
using content_ranges = generic_discrete_set<std::int64_t, 0, std::numeric_limits<std::int64_t>::max()>;
using content_ranges_set = content_ranges::set;
struct ranges_set {
  range_type kind = range_type::explicit_range;
  content_ranges_set set;
  std::int64_t tail = 0;  // suffix_range: the first octet of an open-ended range N-
};

// The consumer of a request body.
class content_destination {
public:
  content_destination() = default;
  content_destination(const content_destination&) = delete;
  content_destination& operator=(const content_destination&) = delete;
  virtual ~content_destination() = default;
  // Called once after the last piece.
  virtual void commit() {}
  // The next piece of the body, one character per octet.
  virtual void put(std::string_view data) = 0;
};

// The producer of a reply body: the next piece each call, the empty text at its end;
// content_not_ready when it has no data yet.
class content_source {
public:
  content_source() = default;
  content_source(const content_source&) = delete;
  content_source& operator=(const content_source&) = delete;
  virtual ~content_source() = default;
  virtual std::string get() = 0;
};

class http_client;

// The key table of a form: key names (exact comparison) to value texts (none: no value).
using cgi_keys_table = tables<std::optional<std::string_view>>::table;

// The URL-encoded form decoder.
class cgi_content final : public content_destination {
public:
  explicit cgi_content(http_client& client) : client_(client) {}
  void put(std::string_view data) override;
  void commit() override;

  cgi_state state = cgi_state::cgi_key;
  std::int32_t offset = 0;            // the key whose value is accumulated; 0: dropped
  cgi_keys_table* keys = nullptr;     // the table being filled
  cgi_keys_table map;                 // the connection's own table
  std::string buffer;                 // the key or value being accumulated

private:
  void store_value();
  http_client& client_;
};

// One queued piece of a reply body.
struct content_item {
  content_item_type kind = content_item_type::literal_value;
  std::int64_t length = 0;
  content_item* next = nullptr;
  std::int64_t first = 0;  // 0-based offset of the next octet to read
  const std::uint8_t* data = nullptr;        // literal_value: a copy in the pool
  const std::string* text_ptr = nullptr;     // string_pointer
  const std::vector<std::uint8_t>* data_ptr = nullptr;  // stream_elements_pointer
};

// The queued reply body, read as a stream.
class content_stream final : public textora::octet_stream {
public:
  std::size_t read(std::span<std::uint8_t> item) override;
  void write(std::span<const std::uint8_t>) override {}
  [[nodiscard]] bool is_empty() const noexcept { return first == nullptr; }
  // The queued octets of the first piece, where they are; skip(count) passes over them.
  [[nodiscard]] std::span<const std::uint8_t> front() noexcept;
  void skip(std::size_t count) noexcept;

  std::int64_t length = 0;
  content_item* first = nullptr;
  content_item* last = nullptr;
};

// ---------------------------------------------------------------------------------------
// WebSocket records

// The application's answer to an upgrade request that passed the handshake checks.
struct websocket_accept {
  bool accepted = false;
  // Accepted: the capacity of the received-message buffer (at least 125), whether other
  // threads may send (duplex), whether longer messages are delivered in parts (chunked), and
  // the subprotocol to name in the reply (one of those offered; empty for none).
  std::size_t size = 125;
  bool duplex = false;
  bool chunked = false;
  std::string protocols;
  // Refused: the HTTP status and reason of the reply.
  int code = 501;
  std::string reason = "Not implemented";
};

// A received message being assembled (data messages) or a control frame's payload.
struct websocket_message {
  websocket_frame_type type_of = 0;
  std::uint64_t length = 0;        // payload octets of the message expected so far
  std::size_t pointer = 0;         // octets held in data
  std::vector<std::uint8_t> data;  // capacity fixed when the WebSocket opens
};

// Who may write a duplex WebSocket's socket now.
enum class duplex_status : std::uint8_t { disabled, closing, idle, task_sending, server_sending };

class http_client;

// The arbiter that keeps the frames of the worker and of other threads from interleaving on
// a duplex WebSocket. Every operation runs under its lock; seize waits on it.
class send_mutex {
public:
  explicit send_mutex(http_client& client) : client_(client) {}
  // A thread other than the worker starts a message: waits while another party sends;
  // errors::end_error "No WebSocket open" (disabled) or "WebSocket is being closed" (closing).
  void seize();
  // The worker may write: false while a thread is sending.
  [[nodiscard]] bool grab();
  void release();
  void set(duplex_status state);
  // A thread's message has ended: task_sending becomes idle, or closing when the message was
  // the Close frame (in one step, so that no other message can follow it).
  void finish(bool closing);
  // The worker has sent or queued its Close: closing now, or when the thread that is sending
  // ends its message (its frame goes out before the Close).
  void close();
  // Records the failure on the connection; keeps other threads waiting until the clean-up.
  void failed(std::exception_ptr error);
  [[nodiscard]] duplex_status get_status() const;

private:
  http_client& client_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  duplex_status state_ = duplex_status::disabled;
  bool close_due_ = false;
};

// The 2, 4 or 10 octets that head an unmasked, unfragmented frame of the given opcode; the
// 64-bit form never sets the most significant bit.
[[nodiscard]] std::string websocket_header(std::uint64_t length, websocket_frame_type opcode);
// The Sec-WebSocket-Accept value of a key (its 16 octets, decoded from Base64).
[[nodiscard]] std::string websocket_accept_key(std::string_view key);
// The first subprotocol of a Sec-WebSocket-Protocol list that equals one of wanted (by
// case-sensitive comparison, as RFC 6455 asks); empty when none does.
[[nodiscard]] std::string choose_protocol(std::string_view offered,
                                          std::initializer_list<std::string_view> wanted);

// ---------------------------------------------------------------------------------------
// The connection

class http_client : public state_machine {
public:
  using continuation = void (*)(http_client& client);

  // request_length: the longest request line, header line or chunk-size line (positive,
  // else a constraint error).
  http_client(sockets::server::connections_server* listener, std::int32_t request_length,
              sockets::server::buffer_length input_size,
              sockets::server::buffer_length output_size);
  ~http_client() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.HTTP_SERVER.HTTP_CLIENT";
  }

  // --- socket hooks -------------------------------------------------------------------
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override;
  void sent() override;
  // Sets TCP_NODELAY: a reply goes out in several small writes (header lines, then body),
  // and the second would otherwise wait for the peer's delayed ACK, some 40 ms a reply.
  void connected() override;
  // A WebSocket still open ends with the TCP connection.
  void disconnected() override;

  // --- accessors ------------------------------------------------------------------------
  [[nodiscard]] virtual http_allowed get_allowed() const { return allowed_; }
  [[nodiscard]] virtual std::string get_name() const { return std::string(default_server_name); }
  virtual void set_allowed(const http_allowed& allowed) { allowed_ = allowed; }
  // One trace line for the connection through its server's factory.
  virtual void trace(std::string_view message);

  // --- method hooks ------------------------------------------------------------------------
  virtual void do_connect();
  virtual void do_delete();
  virtual void do_get();
  virtual void do_head();
  virtual void do_options();
  virtual void do_patch();
  virtual void do_post();
  virtual void do_put();
  virtual void do_trace();
  // A GET that asks for a WebSocket upgrade.
  virtual void do_websocket();

  // --- the request received -----------------------------------------------------------------
  [[nodiscard]] virtual bool get_closing() const;
  // The time accessors raise errors::time_error when the header was not received.
  [[nodiscard]] virtual textora::calendar::time_value get_date() const;
  [[nodiscard]] virtual std::string get_header(request_header header) const;
  [[nodiscard]] virtual textora::calendar::time_value get_if_modified_since() const;
  [[nodiscard]] virtual textora::calendar::time_value get_if_unmodified_since() const;
  [[nodiscard]] virtual textora::calendar::time_value get_last_modified() const;
  [[nodiscard]] virtual http_method get_method() const { return method_; }
  [[nodiscard]] virtual ranges_set get_ranges() const;
  [[nodiscard]] virtual status_line get_status_line() const;
  [[nodiscard]] virtual http_version get_version() const { return version_; }
  [[nodiscard]] virtual std::string get_multipart_header(request_header header) const;

  // --- replies -----------------------------------------------------------------------------
  virtual void reply_html(int code, std::string_view reason, std::string_view message, bool get);
  virtual void reply_text(int code, std::string_view reason, std::string_view message, bool get);
  virtual void send_accept_ranges(bool accept_ranges);
  virtual void send_age(std::chrono::nanoseconds age);
  virtual void send_allow(const http_allowed& allowed);
  virtual void send_connection(bool persistent);
  virtual void send_content_range(std::string_view content_range);
  virtual void send_content_range(std::int64_t from, std::int64_t to, std::int64_t length);
  virtual void send_content_type(std::string_view media, std::string_view charset);
  virtual void send_date(textora::calendar::time_value date);
  virtual void send_if_modified_since(textora::calendar::time_value date);
  virtual void send_if_unmodified_since(textora::calendar::time_value date);
  virtual void send_last_modified(textora::calendar::time_value date);
  virtual void send_length(std::int64_t length);
  virtual void send_server();
  virtual void send_status_line(int code, std::string_view text, std::string_view version);
  // Raw text; the data error "Output buffer overrun, ..." when it does not fit.
  virtual void send(std::string_view message);
  virtual void send(std::span<const std::uint8_t> message);
  using state_machine::send;

  // --- reply bodies ---------------------------------------------------------------------------
  virtual void accumulate_body(std::span<const std::uint8_t> content);
  virtual void accumulate_body(const std::vector<std::uint8_t>* content);
  virtual void accumulate_body(std::string_view content);
  virtual void accumulate_body(const std::string* content);
  [[nodiscard]] virtual std::int64_t accumulated_body_length() const;
  // After a streamed body has been sent (get true), or at once for HEAD (get false).
  virtual void body_sent(textora::octet_stream& stream, bool get);
  virtual void send_body(textora::octet_stream& stream, bool get);
  virtual void send_body(textora::octet_stream& stream, std::int64_t length, bool get);
  virtual void send_body(content_source& content, bool get);
  virtual void send_body(content_source& content, std::int64_t length, bool get);
  virtual void send_body(std::string_view content, bool get);
  virtual void send_body(bool get);

  // --- request bodies -------------------------------------------------------------------------
  // Called when a body (or a multipart part) follows; the default leaves it unread.
  virtual void do_body();
  // Whether this kind of connection reads request bodies at all (the default). One that
  // reads none has its request dispatched as soon as the head is complete and closes the
  // connection after the reply, the body unread: a body sent slowly, or never, then holds no
  // place.
  [[nodiscard]] virtual bool reads_bodies() const { return true; }
  virtual void body_error(textora::octet_stream& stream, std::exception_ptr error);
  virtual void body_error(content_destination& content, std::exception_ptr error);
  virtual void body_error(cgi_keys_table& content, std::exception_ptr error);
  virtual void body_received(textora::octet_stream& stream);
  virtual void body_received(content_destination& content);
  virtual void body_received(cgi_keys_table& content);
  // Form values, read through the active key table (1-based, sorted by name).
  [[nodiscard]] virtual std::string get_cgi_key(std::int32_t index) const;
  [[nodiscard]] virtual std::int32_t get_cgi_size() const;
  [[nodiscard]] virtual std::string get_cgi_value(std::string_view key) const;
  [[nodiscard]] virtual std::string get_cgi_value(std::int32_t index) const;
  virtual void receive_body(textora::octet_stream& stream);
  virtual void receive_body(content_destination& content);
  virtual void receive_body(cgi_keys_table& content);
  virtual void receive_body(std::string_view content, char delimiter);
  virtual void receive_body();
  virtual void receive_body_tracing(bool enable) { trace_body_ = enable; }
  virtual void receive_header_tracing(bool enable) { trace_header_ = enable; }
  // Whether a form key not declared in advance is accepted.
  [[nodiscard]] virtual bool validate_key(std::string_view key);

  // --- output queue -----------------------------------------------------------------------
  virtual void queue_content(std::span<const std::uint8_t> data);
  virtual void queue_content(std::string_view data);
  virtual void send_content(std::span<const std::uint8_t> data);
  virtual void send_content(std::string_view data);
  // The action run by the next sent notification that finds the output buffer empty.
  virtual void continue_(continuation chain) { chain_ = chain; }

  // --- request parsing hooks --------------------------------------------------------------
  virtual void header_received(request_header header, std::string_view value);
  virtual void multipart_header_received(request_header header, std::string_view value);
  // A header line whose name is not in the table; the default traces "Unsupported header".
  virtual void unsupported_header_received(std::string_view name, std::string_view value);
  virtual void status_line_received(http_method method, http_version version);
  virtual void status_line_received(http_method method, std::string_view path,
                                    std::string_view query, http_version version);
  virtual void status_line_received(scheme_type scheme, http_method method, std::string_view host,
                                    std::uint16_t port, std::string_view path,
                                    std::string_view query, http_version version);

  // The largest request body that is read and dropped when no handler takes it; past it
  // the request is answered 413 and the connection closed.
  [[nodiscard]] virtual std::int64_t get_unread_body_limit() const { return 1024 * 1024; }

  // --- WebSocket ------------------------------------------------------------------------------
  // A GET with "Upgrade: websocket" is checked (check_websocket: Connection upgrade, version
  // 13, a 16-octet key; false when it has answered the refusal), offered to websocket_open,
  // and answered 101. From then on the connection reads frames; data messages reach the
  // websocket_received hooks, a ping is answered, a Close is answered and, once the output has
  // drained, the TCP connection closes (it never goes back to reading HTTP requests).
  [[nodiscard]] websocket_state get_websocket_state() const noexcept { return websocket_.load(); }
  [[nodiscard]] virtual bool check_websocket();
  // Default: refused with 501 "Not implemented".
  [[nodiscard]] virtual websocket_accept websocket_open();
  virtual void websocket_initialize();
  virtual void websocket_received(std::span<const std::uint8_t> message);
  virtual void websocket_received(std::string_view message);
  virtual void websocket_received_part(std::span<const std::uint8_t> message);
  virtual void websocket_received_part(std::string_view message);
  // The peer's Close: its status (1000 when it gave none) and reason.
  virtual void websocket_closed(websocket_status status, std::string_view message);
  virtual void websocket_error(std::exception_ptr error);
  virtual void websocket_finalize();
  // One unfragmented binary or text message; errors::end_error "No WebSocket open" unless
  // open. Any thread on a duplex WebSocket; otherwise the worker, or a thread that holds
  // send_lock().
  virtual void websocket_send(std::span<const std::uint8_t> message);
  virtual void websocket_send(std::string_view message);
  // Sends the Close frame (reason at most 123 octets, else errors::constraint_error) and
  // starts closing; nothing is sent after it.
  virtual void websocket_close(websocket_status status, std::string_view message);
  // Octets of one message written straight to the socket by a thread other than the worker
  // (duplex only): first seizes the arbiter, last hands it back.
  void websocket_blocking_send(std::span<const std::uint8_t> data, bool first, bool last,
                               bool closing = false);
  // Ends the WebSocket: websocket_finalize, buffers given back; the TCP connection closes
  // once the output has drained.
  void websocket_cleanup();
  bool write(sockets::server::connections_factory& factory) override;
  [[nodiscard]] send_mutex& get_send_mutex() noexcept { return mutex_; }
  // Serialises the writes into the output buffer and the queue behind it of the worker and
  // of threads that send on a WebSocket that is not duplex. Never held while a hook of
  // another connection runs.
  [[nodiscard]] std::recursive_mutex& send_lock() noexcept { return send_lock_; }
  [[nodiscard]] bool get_body_tracing() const noexcept { return trace_body_; }

  // --- framing of streamed bodies -------------------------------------------------------------
  [[nodiscard]] static std::string get_prefix(std::span<const std::uint8_t> data, bool end_of_stream);
  [[nodiscard]] static std::string get_suffix(std::span<const std::uint8_t> data, bool end_of_stream);

  // The received-octets trace with the values of secret header lines written as
  // "<redacted>" (called by http_factory before the octets are parsed).
  [[nodiscard]] std::string redacted_image(std::span<const std::uint8_t> data);

  // The continuations.
  static void stream_chunk(http_client& client);
  static void stream_end(http_client& client);
  static void content_chunk(http_client& client);
  static void message_chunk(http_client& client);

  [[nodiscard]] request_line_type get_expecting() const noexcept { return expecting_.load(); }
  [[nodiscard]] std::int32_t get_request_length() const noexcept { return request_length_; }

  // The reason for dropping the connection when a request head has taken longer than head,
  // a request body longer than body from the end of its head, or the connection has been
  // idle longer than idle at now; empty while in time. Worker thread.
  [[nodiscard]] sockets::server::connections_server* get_listener() const noexcept { return listener_; }
  [[nodiscard]] std::string overdue(std::chrono::steady_clock::time_point now,
                                    std::chrono::nanoseconds head, std::chrono::nanoseconds idle,
                                    std::chrono::nanoseconds body);
  // Since when the connection has waited for a complete request (from the head's first
  // octet, or from the accept or the last reply while none has begun), its body included;
  // none once it has been given up and while it sends a reply or carries a WebSocket.
  // Worker thread.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> waiting_for_head() const;
  // How long a WebSocket session has been silent: whether any message has come on it since
  // the upgrade, and when its peer last sent an octet; none without a WebSocket and once the
  // connection has been given up. Worker thread.
  struct websocket_silence {
    bool messages = false;
    std::chrono::steady_clock::time_point since{};
  };
  [[nodiscard]] std::optional<websocket_silence> silent_websocket() const;
  // Whether the WebSocket session serves nobody at now, so that it may end to make room for
  // another: here, one whose peer has sent nothing for longer than grace (and so has been
  // open that long: a new one has had no time to speak). A connection type that knows what
  // its sessions carry says more. False without a WebSocket. Worker thread.
  [[nodiscard]] virtual bool websocket_serves_nobody(std::chrono::steady_clock::time_point now,
                                                     std::chrono::nanoseconds grace) const;
  // The end of a lingering close is no failure: no trace of its own.
  void deadline_expired() override;
  // The reply that closes the connection has gone, and what the peer still sends is read and
  // dropped until the lingering close ends. Worker thread.
  [[nodiscard]] bool is_lingering() const noexcept { return lingering_; }
  // The reply that closes the connection has gone whole and the worker was asked to close it
  // (shutdown): the ordinary end of a request answered, traced as no error. Worker thread.
  [[nodiscard]] bool is_closing() const noexcept { return closing_; }

protected:
  [[nodiscard]] std::string_view keep(std::string_view text);

private:
  friend class cgi_content;
  friend class http_factory;  // marks a connection it drops

  // A request head refused with a status of its own.
  struct head_refusal : errors::data_error {
    head_refusal(int code, std::string reason, const std::string& message);
    int code;
    std::string reason;
  };
  static constexpr std::int32_t max_header_lines = 100;
  // The most octets one request head may take, lines and line ends together (as common
  // servers bound it); past it 431.
  static constexpr std::int64_t max_head_size = 64 * 1024;

  bool read_chunk_line(std::span<const std::uint8_t> data, std::size_t& pointer);
  bool flush_pending();
  void send_piece(std::string_view text);
  // One chunk of the streamed body in all the room the output buffer has left; true when it
  // was the last.
  bool send_stream_chunk(textora::octet_stream& stream);
  content_item* new_item(content_item_type kind, std::int64_t length);
  void link(content_item* item);

  void set_expecting(request_line_type state);
  // The line reader: true when a whole line was read (its text in line_text_).
  bool read_line(std::span<const std::uint8_t> data, std::size_t& pointer,
                 std::int64_t limit = -1);
  void process_request_line();
  void process_header_line();
  void process_chunk_line();
  void process_preamble();
  void process_part_header();
  void process_body_tail();
  void reset_request();
  http_version read_version(std::string_view line, std::size_t position);
  void end_of_head();
  void parse_range(std::string_view value);
  void store(std::span<const std::uint8_t> piece);
  void body_complete();
  void complete_part();
  void cleanup_body_part();
  void process_request();
  void body_octets(std::span<const std::uint8_t> data, std::size_t& pointer);
  void multipart_octets(std::span<const std::uint8_t> data, std::size_t& pointer);
  void multipart_line(std::span<const std::uint8_t> data, std::size_t& pointer);
  void after_multipart_piece();
  void refuse(int code, std::string_view reason, std::string_view message);
  // Octets after the last request read, dropped: the close lingers; past linger_size while
  // it does, the connection is dropped (errors::connection_error).
  void drop_input(std::size_t count, std::chrono::steady_clock::time_point now);
  void start_lingering();
  void refuse_head(const std::exception_ptr& error);
  void form_receive(cgi_keys_table& table, bool validate);
  bool streaming() const;
  void note_transfer_codings(std::string_view value);
  void check_framing();
  void websocket_octets(std::span<const std::uint8_t> data, std::size_t& pointer);
  void websocket_message_end();
  void websocket_failed(std::exception_ptr error);
  void websocket_frame(std::string_view header, std::span<const std::uint8_t> payload,
                       bool closing);
  void deliver_part();

  sockets::server::connections_server* listener_;
  const std::int32_t request_length_;
  std::atomic<request_line_type> expecting_{request_line_type::request_line};
  std::int64_t data_length_ = 0;
  request_line_type chunk_type_ = request_line_type::body_data;
  http_method method_ = http_method::http_get;
  textora::octet_stream* stream_ = nullptr;
  content_source* source_ = nullptr;
  content_destination* destination_ = nullptr;
  std::string_view boundary_;
  bool has_boundary_ = false;
  std::size_t position_ = 0;  // delimiter octets matched
  continuation chain_ = nullptr;
  connection_flags connection_ = 0;
  bool chunked_ = false;
  bool trace_body_ = false;
  bool trace_header_ = false;
  bool validate_cgi_ = false;
  std::array<textora::calendar::time_value, 4> times_{};
  http_allowed allowed_;
  http_version version_{};
  content_item* stub_ = nullptr;
  std::atomic<websocket_state> websocket_{websocket_state::closed_socket};
  content_ranges_set ranges_;
  std::int64_t suffix_ = std::numeric_limits<std::int64_t>::min();
  terminated_strings::dynamic_string_data_item line_;
  expected_sequence::expected_item lf_{"\n"};
  std::int64_t line_state_ = 0;
  bool in_lf_ = false;
  std::int64_t line_consumed_ = 0;  // octets of the head line being read so far
  std::int64_t head_consumed_ = 0;  // octets of the request head being read so far
  std::string line_text_;
  // Chunk-size lines have a reader of their own, so that a multipart line cut by a chunk
  // boundary continues in the next chunk.
  terminated_strings::dynamic_string_data_item chunk_line_;
  expected_sequence::expected_item chunk_lf_{"\n"};
  std::int64_t chunk_state_ = 0;
  bool chunk_in_lf_ = false;
  std::string chunk_text_;
  std::optional<status_line> status_;
  void* part_mark_ = nullptr;
  std::array<std::optional<std::string_view>, text_headers_count> headers_{};
  std::array<std::optional<std::string_view>, multipart_headers_count> multipart_{};
  std::array<bool, 4> specific_{};
  content_stream body_content_;
  stack_storage::pool pool_{0, 4};
  cgi_content cgi_{*this};

  // Sound limits of this implementation.
  std::int32_t header_lines_ = 0;     // header lines of the current head
  std::int64_t unread_body_ = 0;      // octets of the body dropped so far
  bool closing_body_ = false;         // the reply's body ends with the close
  bool refused_ = false;              // a refusal was answered; the rest is dropped
  bool chunk_data_ended_ = false;     // the line after a chunk's data is due
  bool in_chunk_ = false;             // a chunk's data is being read
  bool answered_ = false;             // the current request has been dispatched
  bool linger_ = false;               // the peer may still send when the connection closes
  bool lingering_ = false;            // the reply has gone: what comes is read and dropped
  bool closing_ = false;              // the closing reply has gone: the close is asked for
  std::int64_t lingered_ = 0;         // octets dropped after the last request read
  std::chrono::steady_clock::time_point linger_end_{};
  std::string pending_out_;           // reply octets that did not fit the output buffer
  std::vector<std::uint8_t> chunk_;   // a chunk of a streamed body being framed
  bool last_chunk_ = false;           // the last chunk was read; trailer lines may follow
  // Framing headers of the current head.
  bool length_seen_ = false;          // a Content-Length was received
  bool codings_seen_ = false;         // a Transfer-Encoding was received
  bool last_is_chunked_ = false;      // the last transfer coding so far is chunked
  bool chunked_not_last_ = false;     // chunked came before another coding
  bool other_coding_ = false;         // a coding other than chunked was named
  // Deadlines (worker thread).
  std::chrono::steady_clock::time_point head_started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_activity_ = head_started_;
  std::chrono::steady_clock::time_point body_started_{};  // the end of the head before a body
  bool any_request_ = false;          // a request line has been read
  bool blank_skipped_ = false;        // an empty line before the next request line was read
  bool overdue_ = false;              // the connection has been given up
  class http_factory* registry_ = nullptr;  // where the connection is enlisted
  // The WebSocket.
  bool ws_final_ = false;
  bool ws_pending_ = false;
  std::atomic<bool> ws_duplex_{false};
  bool ws_chunked_ = false;
  bool ws_close_read_ = false;  // the peer's Close has come: nothing after it is read
  bool ws_messages_ = false;    // a message has come since the upgrade (worker thread)
  std::chrono::steady_clock::time_point ws_heard_{};  // the peer's last octet (worker thread)
  // When this side's Close was queued (steady clock ticks; 0: not yet). Any thread closes.
  std::atomic<std::chrono::steady_clock::rep> ws_close_queued_{0};
  bool ws_cleaning_ = false;    // the clean-up runs (its hooks without the send lock)
  websocket_frame_type frame_type_ = 0;
  std::uint64_t frame_length_ = 0;
  int length_count_ = 0;
  std::size_t max_length_ = 0;
  websocket_message* frame_ = nullptr;
  websocket_message data_;
  websocket_message control_;
  std::thread::id context_{};
  int mask_index_ = 0;
  std::array<std::uint8_t, 4> mask_{};
  std::uint64_t frame_left_ = 0;  // payload octets of the current frame still to read
  send_mutex mutex_{*this};
  std::recursive_mutex send_lock_;
  // The redaction scanner of the received trace (state across blocks).
  std::string trace_name_;
  bool trace_at_line_start_ = true;
  bool trace_in_secret_ = false;
  bool trace_in_value_ = false;
};

// The text with the values of secret header lines (Authorization, Proxy-Authorization,
// Cookie, X-XSRF-TOKEN, X-CSRF-TOKEN) written as "<redacted>".
[[nodiscard]] std::string redact_lines(std::string_view text);

// A factory base for HTTP servers: its received-octets trace hides secret header values.
class http_factory : public sockets::server::connections_factory {
public:
  http_factory();
  ~http_factory() override;

  // The longest time a request head may take from its first octet, and the longest time a
  // kept-alive connection may wait for the next request (defaults 30 s and 60 s).
  void set_head_deadline(std::chrono::nanoseconds deadline) { head_deadline_.store(deadline); }
  void set_idle_deadline(std::chrono::nanoseconds deadline) { idle_deadline_.store(deadline); }
  // The longest time a request body that is read may take from the end of its head
  // (default 60 s).
  void set_body_deadline(std::chrono::nanoseconds deadline) { body_deadline_.store(deadline); }
  [[nodiscard]] std::chrono::nanoseconds get_body_deadline() const { return body_deadline_.load(); }
  [[nodiscard]] std::chrono::nanoseconds get_head_deadline() const { return head_deadline_.load(); }
  [[nodiscard]] std::chrono::nanoseconds get_idle_deadline() const { return idle_deadline_.load(); }

  // Connections register themselves while they live, so that the worker can drop those past
  // their deadline at the start of its cycle (a derived factory that overrides
  // trace_service_loop calls this one).
  void enlist(http_client& client);
  void delist(http_client& client);
  void trace_service_loop(sockets::server::service_loop_stage stage,
                          sockets::server::connections_server& listener) override;
  // For a connection cap: drops the connection of `listener` that has waited longest for a
  // complete request (its head, or a body being read), with a trace line, so that a working
  // client gets in while slow or silent ones hold every place; false when no connection
  // waits. Worker thread.
  bool drop_longest_waiting(sockets::server::connections_server& listener);
  // WebSocket sessions of one listener are bounded apart from its connections (default: no
  // bound), so that requests always find room beside them. Worker thread.
  void set_max_websockets(std::int32_t count) { max_websockets_.store(count); }
  [[nodiscard]] std::int32_t get_max_websockets() const { return max_websockets_.load(); }
  [[nodiscard]] std::int32_t count_websockets(const sockets::server::connections_server& listener);
  // No one client address holds more than this many of the WebSocket sessions (default: no
  // bound), so that one host cannot keep every other host's new sessions out: past it that
  // address's newcomer takes the place of one of its own sessions that serves nobody, or is
  // refused, while newcomers of other addresses find room (as nginx limits connections per
  // address). Worker thread.
  void set_max_websockets_per_address(std::int32_t count) { max_websockets_per_address_.store(count); }
  [[nodiscard]] std::int32_t get_max_websockets_per_address() const {
    return max_websockets_per_address_.load();
  }
  // How long a WebSocket session may stay silent and still never be ended to make room
  // (default 10 s): an upgrade that has not sent its first message within it, or a session
  // whose peer has said nothing for longer, may serve nobody.
  void set_websocket_grace(std::chrono::nanoseconds grace) { websocket_grace_.store(grace); }
  [[nodiscard]] std::chrono::nanoseconds get_websocket_grace() const { return websocket_grace_.load(); }
  // For a connection cap or the bound of WebSocket sessions: drops the WebSocket session of
  // `listener` (of the client address `from` only, when given) that has been silent longest
  // among those that serve nobody (websocket_serves_nobody past the grace), one that has
  // carried no message yet before any that has, with a trace line; false when none serves
  // nobody. Worker thread.
  bool drop_longest_silent_websocket(sockets::server::connections_server& listener,
                                     const sockets::server::ip_address* from = nullptr);
  // Whether a new WebSocket session of `listener` from the client address `from` fits the
  // bound of its address and the bound of all, after making room by dropping a session that
  // serves nobody when needed (one of `from`'s own at its address's bound). Worker thread.
  bool websocket_room(sockets::server::connections_server& listener,
                      const sockets::server::ip_address& from);

  void trace_received(sockets::server::connection& client, std::span<const std::uint8_t> data,
                      sockets::server::octet_index from, sockets::server::octet_index to,
                      bool encoded) override;

private:
  std::atomic<std::chrono::nanoseconds> head_deadline_{std::chrono::seconds(30)};
  std::atomic<std::chrono::nanoseconds> idle_deadline_{std::chrono::seconds(60)};
  std::atomic<std::chrono::nanoseconds> body_deadline_{std::chrono::seconds(60)};
  std::atomic<std::int32_t> max_websockets_{std::numeric_limits<std::int32_t>::max()};
  std::atomic<std::int32_t> max_websockets_per_address_{std::numeric_limits<std::int32_t>::max()};
  std::atomic<std::chrono::nanoseconds> websocket_grace_{std::chrono::seconds(10)};
  std::mutex clients_lock_;
  std::vector<http_client*> clients_;
  std::chrono::steady_clock::time_point last_check_{};
};

}  // namespace sockets::connection_state_machine::http_server

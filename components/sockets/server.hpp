// The multiplexed socket server: connections, their server and factory, transports.
//
// A `connections_server` owns one worker thread that serves, with epoll, an optional
// listening socket, the connections it accepts and the outgoing connections that any thread
// asks it to open (and re-open when they break). Every served socket belongs to a
// `connection`, a reference-counted object (object::entity) with an input and an output ring
// buffer. Protocols derive from `connection` and override its hooks; the hooks, `received`
// and the transports run on the worker thread only, and nothing in this unit holds a lock
// while calling them. A hook that blocks stops the whole server.
//
// Octet arrays handed to hooks are spans; a position in one is a 0-based offset into the
// span, from 0 to size() (size() = everything consumed).
//
// Threads other than the worker may call: connect, request_disconnect, shutdown, reconnect,
// set_failed, the send forms, queue, unblock_send, keep_on_sending and the counting
// operations. Two threads sending on one connection at the same time are not supported.
//
// Derived servers: the worker calls the server's virtual operations (get_server_address,
// on_worker_start, create_socket, connected, process, receive_socket, send_socket, ...). A
// class that overrides any of them constructs its base with `start` = false, calls
// initialize() at the end of its own constructor and finalize() first in its destructor, so
// that the worker never sees a partly built or partly destroyed object.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "object.hpp"
#include "textora/errors.hpp"

namespace sockets::server {

class connection;
class connections_server;
class connections_factory;
class encoder;

// ---------------------------------------------------------------------------------------
// Kinds of values

using octet_index = std::int64_t;
using octet_count = std::int64_t;
// The capacity of a buffer: 1 .. 2^63-1.
using buffer_length = std::int64_t;
// The platform's socket descriptor; no_socket means none.
using socket_type = int;
inline constexpr socket_type no_socket = -1;
using port_type = std::uint16_t;
// Fixed point with nanosecond resolution, as every time-out of the server.
using duration = std::chrono::nanoseconds;

inline constexpr std::int32_t unlimited_connect_attempts = std::numeric_limits<std::int32_t>::max();
inline constexpr octet_count unlimited_overlap = std::numeric_limits<octet_count>::max();

enum class address_family : std::uint8_t { family_inet, family_inet6 };

// An IP address; IPv4 uses the first four octets, in network order.
struct ip_address {
  address_family family = address_family::family_inet;
  std::array<std::uint8_t, 16> octets{};
  friend bool operator==(const ip_address&, const ip_address&) = default;
};

struct socket_address {
  ip_address address;  // IPv4 unspecified (0.0.0.0) by default
  port_type port = 0;
  friend bool operator==(const socket_address&, const socket_address&) = default;
};

// "127.0.0.1" and "127.0.0.1:5000": the text forms used in traces and messages.
[[nodiscard]] std::string image(const ip_address& address);
[[nodiscard]] std::string image(const socket_address& address);

// The session of a connection. The order matters: above Session_Handshaking means connected.
enum class session_state : std::uint8_t {
  Session_Down,
  Session_Disconnected,
  Session_Connecting,
  Session_Handshaking,
  Session_Connected,
  Session_Active,
  Session_Busy,
};

// What the worker is to do with a connection marked failed.
enum class connection_action_type : std::uint8_t {
  Keep_Connection,
  Reconnect_Connection,
  Shutdown_Connection,
};

// What to trace in one direction (I/O tracing).
enum class io_tracing_mode : std::uint8_t { Trace_None, Trace_Encoded, Trace_Any, Trace_Decoded };

// The stage of the worker's cycle reported to connections_factory::trace_service_loop.
enum class service_loop_stage : std::uint8_t {
  Service_Loop_Begin,
  Service_Loop_Reading,
  Service_Loop_Unblocking,
  Service_Loop_Writing,
  Service_Loop_Postponed,
};

// The trace selection bits of a factory.
using factory_flags = std::uint8_t;
inline constexpr factory_flags trace_to_standard_output = 1;
inline constexpr factory_flags trace_sent_encoded = 2;
inline constexpr factory_flags trace_sent_plain = 4;
inline constexpr factory_flags trace_received_encoded = 8;
inline constexpr factory_flags trace_received_plain = 16;

// The bits of each mode, indexed by io_tracing_mode.
inline constexpr std::array<factory_flags, 4> receive_masks{0, 8, 24, 16};
inline constexpr std::array<factory_flags, 4> sent_masks{0, 2, 6, 4};

// ---------------------------------------------------------------------------------------
// Ring buffers
//
// The storage of a ring. A ring of a page or more lives in whole pages of its own, outside
// the heap: rings are taken and given back as connections go busy and idle, and in the heap
// each one would leave a hole between the small objects of the connections that stay, which
// the heap can rarely give back to the system. Pages given back are kept for the next ring
// up to a bound (release_cached_ring_storage() returns them all); smaller rings come from the
// heap.
struct ring_storage_deleter {
  std::size_t octets = 0;  // as asked for
  void operator()(std::uint8_t* storage) const noexcept;
};
using ring_storage = std::unique_ptr<std::uint8_t[], ring_storage_deleter>;
// Storage for octets octets (contents undefined); std::bad_alloc when there is none.
[[nodiscard]] ring_storage make_ring_storage(std::size_t octets);
// Gives the kept pages of rings no longer used back to the system (any thread).
void release_cached_ring_storage() noexcept;
// The same once no ring has been taken or given back for a second (the workers call it
// now and then).
void release_unused_ring_storage(std::chrono::steady_clock::time_point now) noexcept;
//
// The input buffer: octets 0 .. size (size + 1 of them). Both positions range over
// 0 .. size + 1, where size + 1 means "at the end, continuing at 0". Empty when
// first_read = free_to_read. Receiving never lets free_to_read reach first_read from below,
// so only with first_read = 0 can the array fill completely. The worker fills and empties it;
// the positions are atomic so that other threads may count.
class input_buffer {
public:
  // Without storage, the ring is taken when it is first needed (take_storage).
  explicit input_buffer(buffer_length size, bool storage = true);
  void take_storage();
  // Worker only: an empty ring starts again at its beginning, so that a connection taking one
  // message after another receives into the same warm octets instead of walking the whole
  // ring (a fault for every fresh page, a cache miss for every line). A thread counting
  // meanwhile sees the ring empty.
  void rewind();

  const buffer_length size;
  // Octets that must still arrive before the buffer counts as holding data.
  octet_index expected = 0;
  std::atomic<octet_index> first_read{0};
  std::atomic<octet_index> free_to_read{0};
  // Counts each rewind twice, at its start and at its end: odd while one is under way, and
  // another value when one came between two loads of the positions.
  std::atomic<std::uint64_t> rewinds{0};
  // The ring, indexed 0 .. size; none while a connection is idle.
  ring_storage read;
};

// The output buffer: octets 0 .. size; positions stay in 0 .. size and one octet always stays
// free, so it holds at most `size` octets. One producer (the sending thread stores
// free_to_write, and first_written only while the buffer is empty) and one consumer (the
// worker stores first_written otherwise). Octets are copied before the position that
// publishes them is stored.
class output_buffer {
public:
  // Without storage, the ring is taken when it is first needed (take_storage).
  explicit output_buffer(buffer_length size, bool storage = true);
  void take_storage();

  const buffer_length size;
  std::atomic<octet_index> first_written{0};
  std::atomic<octet_index> free_to_write{0};
  // The worker took the socket out of its write set because nothing was to be sent.
  std::atomic<bool> send_blocked{false};
  // The ring, indexed 0 .. size; none while a connection is idle.
  ring_storage written;
};

[[nodiscard]] octet_count used(const input_buffer& buffer);
[[nodiscard]] octet_count used(const input_buffer& buffer, octet_index first_read,
                               octet_index free_to_read);
[[nodiscard]] octet_count used(const output_buffer& buffer);
[[nodiscard]] octet_count used(const output_buffer& buffer, octet_index first_written,
                               octet_index free_to_write);
// The room left in an output buffer: size - used.
[[nodiscard]] octet_count free(const output_buffer& buffer);
// True when the buffer holds octets and no expected count holds them back (a buffer about to
// fill up counts as holding data whatever its expected count).
[[nodiscard]] bool has_data(const input_buffer& buffer);
[[nodiscard]] bool has_data(const input_buffer& buffer, octet_index first_read,
                            octet_index free_to_read);
// Moves octets out of the input buffer into data[pointer ..] and advances pointer (the TLS
// transport's pull callback uses it on the connection's input buffer).
void pull(input_buffer& buffer, std::span<std::uint8_t> data, std::size_t& pointer);
// Hands the contents of an input buffer to receiver.received() in contiguous runs, as long
// as it consumes them all. Returns true when octets were left unconsumed (data left).
// errors::layout_error "Subscript error, pointer P out of range F..L" when received()
// returns a position beyond its chunk (P, F, L are buffer indices).
bool process_buffer(input_buffer& buffer, connection& receiver);

// ---------------------------------------------------------------------------------------
// Octet images and conversions.
//
// Printable ASCII except '%' as itself, any other octet as '%' and two upper-case hex digits;
// with hexadecimal every octet as two hex digits and a blank.
[[nodiscard]] std::string image(std::span<const std::uint8_t> data, bool hexadecimal = false);
// The name of a socket error code: "Connection refused", "Resource temporarily unavailable".
[[nodiscard]] std::string image(std::errc code);
// One character per octet and back.
[[nodiscard]] std::string to_string(std::span<const std::uint8_t> data);
[[nodiscard]] std::vector<std::uint8_t> from_string(std::string_view data);
// A text of digits and dots is converted directly (std::system_error when it is no address);
// otherwise the first IPv4 address of a host-name lookup (std::system_error in the host
// lookup category when the name cannot be resolved).
[[nodiscard]] ip_address to_addr(std::string_view host);

// ---------------------------------------------------------------------------------------
// The text form of a caught exception, for trace_error: its kind and message.
[[nodiscard]] std::string exception_information(const std::exception_ptr& error);
// True when error holds an errors::connection_error.
[[nodiscard]] bool is_connection_error(const std::exception_ptr& error);

// ---------------------------------------------------------------------------------------
// A connection of the server: the base of every protocol connection.
//
// Create it with `new` and hold it through a counted handle (sockets/server/handles.hpp); the
// server holds one more reference while it serves the connection.
class connection : public object::entity {
public:
  connection(buffer_length input_size, buffer_length output_size);
  // Closes the socket and frees the transport.
  ~connection() override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.SERVER.CONNECTION";
  }

  // --- hooks: do nothing here; run on the worker thread -----------------------------------
  // The session has just become Session_Active.
  virtual void activated();
  // An attempt to connect an outgoing connection failed with this error code.
  virtual void connect_error(std::errc code);
  // connect() has set the peer address; called on the connecting thread before the
  // connection is handed to the worker.
  virtual void connect_parameters_set(std::string_view host, const socket_address& address,
                                      std::int32_t max_connect_no);
  // The session is established (Session_Connected); called before the server's connected().
  virtual void connected();
  // An established session has ended.
  virtual void disconnected();
  // The connection has been closed for good.
  virtual void downed();
  // The transport has finished its handshake on an opportunistic connection.
  virtual void elevated();
  // Called by the connection state machine once per complete packet.
  virtual void process_packet();
  // A socket error while receiving.
  virtual void receive_error(std::exception_ptr error);
  // Last notification when the server drops the connection.
  virtual void released();
  // A socket error while sending (also for one that escapes read()).
  virtual void send_error(std::exception_ptr error);
  // Output was sent (or the socket was resumed): queue the next output here.
  virtual void sent();

  // The input hook: the server calls it with each contiguous run of received octets. On
  // return `pointer` is the position of the first octet not consumed; leaving it at
  // data.size() (its value on entry) consumes all. Leaving octets makes the worker call
  // again later (the connection is postponed). Raises errors::connection_error here.
  virtual void received(std::span<const std::uint8_t> data, std::size_t& pointer);
  // Processes what the input buffer holds, as the worker does after a read (worker thread).
  void process_input();
  // Whether the peer has ended its side (end of stream; any thread).
  [[nodiscard]] bool is_input_ended() const noexcept { return input_ended_.load(); }
  // A connection carried over another (a WebSocket) has no socket of its own: its peer's
  // octets wait in its carrier's socket before the carrier hands them over. The carrier says
  // which (its socket while it serves this one, no_socket once it lets it go), so that the
  // connection can tell a peer that sent something from a silent one while its octets wait
  // there, as a plain connection does by its own socket. Set by the carrier's thread, read on
  // any.
  void set_carrier_socket(socket_type socket) noexcept { carrier_socket_.store(socket); }
  [[nodiscard]] socket_type get_carrier_socket() const noexcept { return carrier_socket_.load(); }

  // --- state --------------------------------------------------------------------------------
  [[nodiscard]] virtual socket_address get_client_address() const;
  [[nodiscard]] virtual connections_server* get_connections_server() const;
  // The error that made the connection fail (empty when none).
  [[nodiscard]] virtual std::exception_ptr get_occurrence() const;
  [[nodiscard]] virtual octet_count get_overlapped_size() const;
  // The host name given to connect(), kept only when the factory keeps host names.
  [[nodiscard]] virtual std::string get_session_host() const;
  // The session; Session_Down with a socket still open reads Session_Disconnected.
  [[nodiscard]] virtual session_state get_session_state() const;
  [[nodiscard]] virtual socket_type get_socket() const;
  // Session_Active or Session_Busy.
  [[nodiscard]] virtual bool is_connected() const;
  // Session_Down and no socket.
  [[nodiscard]] virtual bool is_down() const;
  // A transport is set.
  [[nodiscard]] virtual bool is_elevated() const;
  // An accepted connection (not made by connect()).
  [[nodiscard]] virtual bool is_incoming() const;
  // True makes the worker accept/connect without a transport, so that one can be added later
  // by create_transport() (a start-TLS command).
  [[nodiscard]] virtual bool is_opportunistic() const;
  virtual void save_occurrence(std::exception_ptr error);
  // Copies the error into last_error, then marks the connection failed.
  virtual void set_failed(std::exception_ptr error);
  // Attaches the connection to a server without connecting it.
  // errors::constraint_error "The client has a connections server set".
  virtual void set_client_data(const socket_address& address, connections_server* listener);
  virtual void set_overlapped_size(octet_count size);
  // Asks the worker to close the connection for good.
  virtual void shutdown();
  // Asks the worker to reconnect an outgoing connection. errors::use_error "No connection",
  // errors::mode_error "Server connection", errors::status_error "Downed connection".
  virtual void reconnect();
  // Gives an open connection its transport. errors::status_error "Connection already has a
  // transport layer" / "Connection transport layer is not supported".
  virtual void create_transport();

  // --- deadlines (worker thread) ----------------------------------------------------------
  // A wait on the peer that must end by `at` (a reply the protocol is owed): unless cleared or
  // moved before then, the worker calls deadline_expired() and drops the connection. One
  // deadline per connection; setting replaces it. Dropping the connection clears it.
  void set_deadline(std::chrono::steady_clock::time_point at) noexcept { deadline_ = at; }
  void clear_deadline() noexcept { deadline_ = std::chrono::steady_clock::time_point::max(); }
  [[nodiscard]] std::chrono::steady_clock::time_point get_deadline() const noexcept {
    return deadline_;
  }
  // The deadline has passed; the connection is dropped on return (or when this raises). Here:
  // a trace line through the server's factory, "<client> no answer in time, dropping
  // connection".
  virtual void deadline_expired();

  // --- buffers ------------------------------------------------------------------------------
  [[nodiscard]] virtual octet_count available_to_process() const;
  [[nodiscard]] virtual octet_count available_to_send() const;
  [[nodiscard]] virtual octet_count queued_to_send() const;
  [[nodiscard]] virtual bool has_data() const;
  // Prepares the connection for a new session: flags, buffers, transport.
  virtual void clear();
  // Octets that must arrive before the input buffer counts as holding data.
  virtual void set_expected_count(octet_count count);
  // The next write() that finds nothing to send does not park the socket but notifies sent();
  // a socket parked already is resumed for it.
  virtual void keep_on_sending();
  // Asks the worker to resume writing this connection at once.
  virtual void unblock_send();

  // Queues data[pointer ..] into the output buffer as far as there is room and advances
  // pointer past what was taken; never fails for lack of room. The rest is sent later,
  // typically from sent(). errors::layout_error "Subscript error" when pointer > size().
  virtual void send(std::span<const std::uint8_t> data, std::size_t& pointer);
  virtual void send(std::string_view data, std::size_t& pointer);
  // Copies data[pointer ..] into the output buffer as far as there is room (no wake-up).
  virtual void queue(std::span<const std::uint8_t> data, std::size_t& pointer);
  // Sends octets directly, bypassing the output buffer; returns how many were taken.
  virtual std::size_t push(std::span<const std::uint8_t> data);
  // Gives back the storage of the ring buffers while they are empty, so that an idle
  // connection holds none; it is taken again when octets arrive or are queued. Worker thread
  // only, and only where no other thread can be queueing output at the same time (from
  // sent(), under the lock that every sender of the connection takes). Nothing happens on a
  // connection with a transport, which keeps its own view of the rings.
  void release_idle_buffers();
  // Whether either ring buffer holds storage now.
  [[nodiscard]] bool holds_buffers() const noexcept {
    return read_.read != nullptr || written_.written != nullptr;
  }

  // --- worker only ----------------------------------------------------------------------------
  // Receives from the socket into the input buffer. At the peer's end of the stream it returns
  // with is_input_ended() true: the caller stops the connection.
  virtual void read(connections_factory& factory);
  // Writes pending output; returns true (blocked) when there was nothing to send.
  virtual bool write(connections_factory& factory);

  // For transports (worker thread): the TLS session moves the session through
  // Session_Connected to Session_Active when its handshake completes, and notes output it
  // sent itself so that the worker calls sent().
  void set_session_state(session_state state) noexcept { session_.store(state); }
  void set_data_sent() noexcept { data_sent_.store(true); }

  // The buffers, for transports and stream senders, with their storage.
  [[nodiscard]] input_buffer& input() {
    read_.take_storage();
    return read_;
  }
  [[nodiscard]] output_buffer& output() {
    written_.take_storage();
    return written_;
  }
  [[nodiscard]] encoder* get_transport() const noexcept { return transport_.get(); }

  // Secret octets (any thread): while set, the plain (decoded) I/O traces of this connection
  // write "<redacted>" in place of its octets, both ways. A protocol sets it before it queues
  // a secret (a login exchange) and clears it once the peer has answered, by which time every
  // octet of the secret has been written and traced.
  void set_secret(bool secret) noexcept { secret_.store(secret); }
  [[nodiscard]] bool is_secret() const noexcept { return secret_.load(); }

  const buffer_length input_size;
  const buffer_length output_size;

private:
  friend class connections_server;
  friend class worker;
  friend void append(connection*& list, connection& item, std::int32_t& count);
  friend void remove(connection*& list, connection& item, std::int32_t& count);

  // True when read() would receive now (output below the overlap, room in the input buffer).
  [[nodiscard]] bool can_receive() const;

  std::atomic<socket_type> socket_{no_socket};
  octet_count overlapped_read_ = 0;
  std::atomic<session_state> session_{session_state::Session_Down};
  std::atomic<connection_action_type> action_request_{connection_action_type::Keep_Connection};
  std::atomic<bool> failed_{false};
  bool external_action_ = false;
  std::atomic<bool> data_sent_{false};
  std::atomic<bool> secret_{false};
  std::atomic<bool> dont_block_{false};
  std::atomic<bool> input_ended_{false};
  std::atomic<socket_type> carrier_socket_{no_socket};  // see set_carrier_socket
  bool client_ = false;
  std::atomic<bool> try_to_reconnect_{true};
  std::atomic<std::int32_t> connect_no_{0};
  std::int32_t max_connect_no_ = unlimited_connect_attempts;
  // Links of the postponed list (worker only); postponed_in_ names the list that holds it.
  connection* predecessor_ = nullptr;
  connection* successor_ = nullptr;
  std::uint8_t postponed_in_ = 0;
  // Cleared when the server is destroyed, so that a connection that outlives it never
  // reaches it again.
  std::atomic<connections_server*> socket_listener_{nullptr};
  std::unique_ptr<encoder> transport_;
  mutable std::mutex error_lock_;  // guards last_error_ (set and read on different threads)
  std::exception_ptr last_error_;
  socket_address client_address_;
  std::string client_host_;
  bool has_host_ = false;
  // Back-off between connection attempts (worker only).
  std::chrono::steady_clock::duration retry_delay_{};
  // The protocol's deadline, and the end of the TLS handshake's time (worker only; the latter
  // counts while the session is Session_Handshaking).
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point handshake_deadline_ =
      std::chrono::steady_clock::time_point::max();
  input_buffer read_;
  output_buffer written_;
};

using connection_ptr = connection*;

// ---------------------------------------------------------------------------------------
// A transport layer between a connection's socket and its buffers (the TLS session).
class encoder {
public:
  explicit encoder(buffer_length size);
  virtual ~encoder();
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  // Encodes and sends data; returns how many octets were consumed.
  virtual std::size_t encode(connection& client, std::span<const std::uint8_t> data) = 0;
  // Consumes received (encoded) input from the client's input buffer and delivers decoded
  // input; returns true when decoded octets were left unconsumed.
  virtual bool process(connections_server& listener, connection& client) = 0;

  // Decoded input.
  input_buffer buffer;
};

// ---------------------------------------------------------------------------------------
// Decides what connection object an accepted socket gets, whether connections get a
// transport, the worker's time-outs and where I/O traces go. Shared by the servers that use
// it; it must outlive them.
class connections_factory {
public:
  connections_factory();
  virtual ~connections_factory();
  connections_factory(const connections_factory&) = delete;
  connections_factory& operator=(const connections_factory&) = delete;

  // The connection object for an accepted socket (created with new); null refuses it.
  virtual connection* create(connections_server& listener, const socket_address& from);
  // A transport for a connection; null means plain.
  virtual std::unique_ptr<encoder> create_transport(connections_server& listener,
                                                    connection& client);
  // The text form of the client's address.
  [[nodiscard]] virtual std::string get_client_name(const connection& client);
  [[nodiscard]] virtual duration get_io_timeout();
  // How long a peer may take to complete a TLS handshake before its connection is dropped
  // with a trace line: 10 s unless set. A half-finished handshake must not hold a connection
  // (and its descriptor) for ever.
  [[nodiscard]] virtual duration get_handshake_timeout();
  void set_handshake_timeout(duration timeout) noexcept { handshake_timeout_.store(timeout); }
  [[nodiscard]] virtual bool get_keep_host_name();
  [[nodiscard]] virtual duration get_polling_timeout();
  [[nodiscard]] virtual bool is_tls_capable();
  virtual void set_keep_host_name(bool keep);

  // --- I/O tracing ------------------------------------------------------------------------
  [[nodiscard]] virtual bool is_trace_received_on(io_tracing_mode encoded);
  [[nodiscard]] virtual bool is_trace_sent_on(io_tracing_mode encoded);
  // Called by read() after every receive with the whole input array and the range received.
  virtual void received(connection& client, std::span<const std::uint8_t> data, octet_index from,
                        octet_index to);
  // Writes one line to the standard output and/or the trace file.
  virtual void trace(std::string_view message);
  virtual void trace_error(std::string_view context, const std::exception_ptr& error);
  // Closes the trace file and stops writing to the standard output (selection bits stay).
  virtual void trace_off();
  // Traces to the standard output.
  virtual void trace_on(io_tracing_mode received, io_tracing_mode sent);
  // Traces to a file, created anew with mode 0600.
  virtual void trace_on(std::string_view name, io_tracing_mode received, io_tracing_mode sent);
  virtual void trace_received(connection& client, std::span<const std::uint8_t> data,
                              octet_index from, octet_index to, bool encoded);
  virtual void trace_sending(connection& client, bool enabled, std::string_view reason);
  virtual void trace_sent(connection& client, std::span<const std::uint8_t> data, octet_index from,
                          octet_index to, bool encoded);
  virtual void trace_service_loop(service_loop_stage stage, connections_server& listener);

  [[nodiscard]] factory_flags get_trace_flags() const noexcept { return trace_flags_.load(); }

private:
  std::atomic<factory_flags> trace_flags_{0};
  std::atomic<bool> keep_host_name_{false};
  std::atomic<duration> handshake_timeout_{std::chrono::seconds(10)};
  // The trace file is opened, closed and written under this lock.
  std::mutex trace_lock_;
  std::FILE* trace_file_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// A server: its worker thread serves the listening socket (port != 0) and all connections.
class connections_server {
public:
  // factory: kept, not owned. port 0: the server does not listen. start: see the top of the
  // file.
  connections_server(connections_factory& factory, port_type port, bool start = true);
  // finalize(), then releases every connection still served.
  virtual ~connections_server();
  connections_server(const connections_server&) = delete;
  connections_server& operator=(const connections_server&) = delete;

  // Starts the worker (once).
  void initialize();
  // Stops the worker and waits for it; connections still served are detached from the
  // server and released. Idempotent.
  void finalize();

  // Starts an outgoing connection to host (dotted IPv4 text or a host name) and port; any
  // thread. errors::use_error "Connection <address> is already in use" when the connection
  // has a socket; errors::constraint_error for a non-IPv4 address; std::system_error when
  // the host cannot be resolved; errors::use_error when the worker has ended.
  virtual void connect(connection& client, std::string_view host, port_type port,
                       std::int32_t max_connect_no = unlimited_connect_attempts,
                       octet_count overlapped = unlimited_overlap);

  // Server hooks (worker thread).
  // After the client's connected(): the session becomes Session_Active.
  virtual void connected(connection& client);
  // Session_Disconnected; takes the client out of the postponed list.
  virtual void disconnected(connection& client);
  // Session_Down.
  virtual void downed(connection& client);
  // First action of the worker.
  virtual void on_worker_start();
  // Called by the client's shutdown() after the disconnect request.
  virtual void shutdown(connection& client);

  // Makes the listening socket (bind, listen with a backlog of 15); no_socket: cannot
  // listen, and the worker ends.
  virtual socket_type create_socket(const socket_address& address);
  // IPv4, any address, port.
  [[nodiscard]] virtual socket_address get_server_address() const;

  [[nodiscard]] virtual std::int32_t get_clients_count() const;
  // Outgoing connections now served.
  [[nodiscard]] std::int32_t get_servers_count() const;
  [[nodiscard]] virtual bool is_unblock_send_queued() const;
  [[nodiscard]] connections_factory& get_factory() const noexcept { return factory_; }

  // Resumes writing a parked connection and wakes the worker; any thread.
  virtual void unblock_send(connection& client);
  // Marks a connection for dropping or reconnecting; any thread.
  virtual void request_disconnect(connection& client, bool reconnect);

  // Worker thread: processes received input (through the transport when there is one).
  // Returns true when data is left.
  virtual bool process(connection& client);
  // The platform's receive into data: the count received, 0 when the peer has closed, -1
  // when nothing is available now.
  virtual std::ptrdiff_t receive_socket(connection& client, std::span<std::uint8_t> data);
  // The platform's send of data: the count taken (0 when the socket takes nothing now).
  virtual std::size_t send_socket(connection& client, std::span<const std::uint8_t> data);
  // The same for output that wraps around the end of the connection's ring: both runs in one
  // call (one writev), so that a reply goes out in one segment rather than two. The count
  // taken from the two together, the first run first. A listener that sends otherwise
  // overrides both.
  virtual std::size_t send_socket(connection& client, std::span<const std::uint8_t> first,
                                  std::span<const std::uint8_t> second);
  // Clears the client's data_sent and calls its sent().
  virtual void data_sent(connection& client);
  // Processes the postponed connections once.
  virtual void service_postponed();

  // The worker's state (defined in the implementation).
  struct state;

private:
  friend class connection;
  friend class worker;

  // Worker-only helpers. do_connect makes one connection attempt; stop drops a connection or
  // starts its reconnection; both return the connection when it stays served (reconnecting or
  // connecting), otherwise null. on_connected completes an outgoing connection.
  connection* do_connect(connection& client);
  connection* stop(connection& client);
  void on_connected(connection& client);

  connections_factory& factory_;
  const port_type port_;
  std::unique_ptr<state> state_;
};

}  // namespace sockets::server

// A broker that holds a client back at packets the input chooses, on the two ways a client
// reaches it: a connection of its own (TCP) and a connection carried over a WebSocket of an
// HTTP connection. The client's input arrives in chunks and WebSocket frames of sizes the
// input chooses; the worker's turns are played by the driver. However the input is held and
// cut, the broker must see exactly the packets it sees when the same octets are parsed at
// once without holding, in the same order: also what the client sent before it ended its
// connection (the end of the stream, a WebSocket Close), which the broker parses after the
// end at the pace of the hold, in the turns the driver plays.
//
// With a bound on the backlog of a few hundred octets, the client ends while it is past it:
// after a clean end (its end of stream behind all it sent) what lies past the bound waits,
// over TCP in a real socket kept open after the end, over WebSocket in the frames the HTTP
// connection had not read, and is parsed as the backlog drains: nothing is lost, and the
// client's will is not published after its DISCONNECT. After a reset of the WebSocket's
// connection what the broker saw is what the client sent up to some packet, followed by its
// will when that was before the DISCONNECT, and what was dropped is traced with its count.
//
// Input: octet 0 chooses how the client ends (bit 0: end of stream, else a WebSocket Close
// and turns until the held input is taken; bit 1: past a bound of 64 + 32 x bits 2 .. 4
// octets; bit 5, with bits 0 and 1: the WebSocket's connection is reset instead); octets
// 1 .. 4 are frame sizes, 5 .. 6 chunk sizes, taken in turn; every further octet is one
// packet of the client (bits 0 .. 1 its kind, bits 2 .. 5 its topic and payload) and, in
// bits 6 .. 7, the turns for which the broker holds the client back once that packet is
// passed on.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/connection_state_machine/http_server/websocket_server.hpp"
#include "sockets/mqtt/server.hpp"
#include "sockets/server.hpp"
#include "sockets/server/handles.hpp"
#include "textora/errors.hpp"

namespace {

namespace broker = sockets::mqtt::server;
namespace hs = sockets::connection_state_machine::http_server;
namespace ws = hs::websocket_server;
using namespace sockets::server;

// Holds the client back for the turns the packet just passed on chose.
class holding_server : public broker::mqtt_server {
public:
  broker::message_type received(broker::mqtt_connection&, std::string_view topic,
                                std::span<const std::uint8_t> message, sockets::mqtt::qos_level,
                                broker::message_type policy) override {
    log += std::string(topic) + "=" + std::string(message.begin(), message.end()) + ";";
    if (next < plan.size()) turns = plan[next];
    ++next;
    return policy;
  }
  bool holds(broker::mqtt_connection&) override { return turns.load() > 0; }
  // The worker's part of a turn; the client that the turn lets go is resumed, and the
  // resumption served at once, as the broker's thread would.
  void turn() {
    if (turns.load() > 0 && turns.fetch_sub(1) == 1) resume_all();
    static_cast<void>(drain_ended());
  }
  [[nodiscard]] bool holding() const { return turns.load() > 0; }
  // Plays the broker's turns over the connections that ended with input kept until they
  // have gone. (The broker's own thread may take a turn between them: the turns are atomic,
  // and the parsing of the two never overlaps.)
  void drain() {
    for (int n = 0; n < 100000 && drain_ended(); ++n) turn();
  }

  // A bound on the backlog of `octets` (0: the broker's own).
  void bound(octet_count octets) {
    if (octets == 0) return;
    set_max_kept_input(octets);
    set_max_kept_total(octets * 2);
  }

  std::string log;
  std::vector<int> plan;  // the turns held after each publication; none for the reference
  std::size_t next = 0;
  std::atomic<int> turns{0};
};

class quiet_http_factory : public hs::http_factory {
public:
  void trace(std::string_view) override {}
  void trace_error(std::string_view, const std::exception_ptr&) override {}
};

// The broker's connection; the TCP one swallows its output, the carried one writes it to the
// WebSocket.
class logged_connection : public broker::mqtt_connection {
public:
  logged_connection(holding_server& server, connections_server* listener, bool own_output)
      : broker::mqtt_connection(server, listener, 1 << 16, 1 << 16, 8), server_(server), own_(own_output) {}
  using broker::mqtt_connection::send;
  void send(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    if (!own_) {
      broker::mqtt_connection::send(data, pointer);
      return;
    }
    pointer = data.size();
  }
  [[nodiscard]] octet_count available_to_send() const override {
    return own_ ? 1 << 16 : broker::mqtt_connection::available_to_send();
  }
  void on_ping() override {
    server_.log += "ping;";
    broker::mqtt_connection::on_ping();
  }
  void on_disconnect() override {
    server_.log += "disconnect;";
    broker::mqtt_connection::on_disconnect();
  }
  void shutdown() override {
    if (own_) return;
    broker::mqtt_connection::shutdown();
  }
  void trace(std::string_view, std::string_view, sockets::mqtt::trace_message_type) override {}

private:
  holding_server& server_;
  bool own_;
};

class carried_factory : public connections_factory {
public:
  explicit carried_factory(holding_server& server) : server_(server) {}
  connection* create(connections_server& listener, const socket_address&) override {
    return new logged_connection(server_, &listener, false);
  }
  // The bridge's line of what a WebSocket's end dropped: the count it says.
  void trace(std::string_view line) override {
    const std::size_t at = line.find("WebSocket ended with ");
    if (at != std::string_view::npos) dropped += std::stoll(std::string(line.substr(at + 21)));
  }
  long long dropped = 0;
  void trace_error(std::string_view, const std::exception_ptr&) override {}

private:
  holding_server& server_;
};

// Puts octets into a connection's input buffer as a read from its socket would.
void deliver(connection& client, std::span<const std::uint8_t> data) {
  input_buffer& in = client.input();
  in.rewind();
  octet_index free = in.free_to_read.load();
  if (free + static_cast<octet_index>(data.size()) > in.size) {
    // What is still unread moves to the front (the driver never lets the ring wrap).
    const octet_index first = in.first_read.load();
    std::memmove(in.read.get(), in.read.get() + first, static_cast<std::size_t>(free - first));
    free -= first;
    in.first_read.store(0);
    in.free_to_read.store(free);
  }
  FUZZ_CHECK(free + static_cast<octet_index>(data.size()) <= in.size);
  std::memcpy(in.read.get() + free, data.data(), data.size());
  in.free_to_read.store(free + static_cast<octet_index>(data.size()));
}

bool unread(const connection& client) { return client.available_to_process() > 0; }

void drain_output(connection& client) {
  output_buffer& out = client.output();
  out.first_written.store(out.free_to_write.load());
}

// The client's packets: a CONNECT, then one packet an octet.
std::vector<std::uint8_t> client_packets(std::span<const std::uint8_t> ops) {
  // A CONNECT with a will (topic "w", message "will"), which the DISCONNECT at the end cancels.
  std::vector<std::uint8_t> stream = {0x10, 25, 0, 4, 'M', 'Q', 'T', 'T', 4, 6, 0, 60, 0, 4, 'h', 'e', 'l', 'd',
                                      0, 1, 'w', 0, 4, 'w', 'i', 'l', 'l'};
  std::uint16_t id = 1;
  for (const std::uint8_t op : ops) {
    const int detail = (op >> 2) & 0x0F;
    const std::string topic = std::string("t/") + static_cast<char>('a' + detail);
    std::string payload = std::to_string(detail) + "." + std::to_string(stream.size() % 10);
    switch (op & 3) {
      case 1:
        stream.insert(stream.end(), {0xC0, 0x00});
        continue;
      case 3:
        payload += std::string(150 + detail, 'x');  // longer than most frames
        break;
      default:
        break;
    }
    const bool acknowledged = (op & 3) == 2;
    std::vector<std::uint8_t> body = {0, static_cast<std::uint8_t>(topic.size())};
    body.insert(body.end(), topic.begin(), topic.end());
    if (acknowledged) {
      body.push_back(static_cast<std::uint8_t>(id >> 8));
      body.push_back(static_cast<std::uint8_t>(id & 0xFF));
      ++id;
    }
    body.insert(body.end(), payload.begin(), payload.end());
    stream.push_back(acknowledged ? 0x32 : 0x30);
    std::size_t size = body.size();
    do {
      std::uint8_t octet = size % 128;
      size /= 128;
      stream.push_back(static_cast<std::uint8_t>(octet | (size > 0 ? 0x80 : 0)));
    } while (size > 0);
    stream.insert(stream.end(), body.begin(), body.end());
  }
  stream.insert(stream.end(), {0xE0, 0x00});  // DISCONNECT
  return stream;
}

// The packets as the broker sees them up to the client's DISCONNECT.
std::string until_disconnect(const std::string& log) {
  const std::size_t end = log.find("disconnect;");
  return end == std::string::npos ? log : log.substr(0, end + 11);
}

std::string reference(std::span<const std::uint8_t> stream) {
  holding_server server;
  logged_connection client(server, nullptr, true);
  try {
    std::size_t pointer = stream.size();
    client.received(stream, pointer);
    FUZZ_CHECK(pointer == stream.size());
  } catch (const errors::error&) {
  }
  client.disconnected();
  return until_disconnect(server.log);
}

struct cuts {
  std::uint8_t frames[4];
  std::uint8_t chunks[2];
};

// How the client ends, and the bound it ends past.
struct ending {
  bool stream_end = false;  // else a WebSocket Close
  bool reset = false;       // the WebSocket's connection is reset (stream_end only)
  octet_count bound = 0;    // the backlog's bound; 0: the broker's own
};

// Octets the input buffer is let hold when the client is past its bound: the rest waits
// where a socket would keep it.
constexpr octet_index buffered_past_bound = 4096;

// Writes the rest of what the client sent into a socket of a real pair and ends the stream
// behind it, as a client that wrote it all and closed: the reading end, or no_socket when
// the pair's buffer does not take it all.
socket_type in_a_socket(std::span<const std::uint8_t> rest) {
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
  std::size_t at = 0;
  while (at < rest.size()) {
    const ssize_t count = ::send(pair[1], rest.data() + at, rest.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count <= 0) break;
    at += static_cast<std::size_t>(count);
  }
  ::close(pair[1]);
  if (at < rest.size()) {
    ::close(pair[0]);
    return no_socket;
  }
  return pair[0];
}

// A connection of its own: chunks into its input buffer, a turn after each. Past its bound,
// a clean end leaves the rest of the stream in a real socket, kept open past the end.
std::string over_tcp(std::span<const std::uint8_t> stream, const cuts& sizes, const ending& end,
                     const std::vector<int>& plan, const std::string& whole) {
  holding_server server;
  server.plan = plan;
  server.bound(end.bound);
  quiet_http_factory factory;
  connections_server listener(factory, 0, false);
  // Counted: a connection that ends with input kept stays with the broker until it is parsed.
  const handles::handle held = handles::handle::ref(new logged_connection(server, &listener, true));
  auto& client = static_cast<logged_connection&>(*held);
  client.set_client_data(socket_address{}, &listener);
  const bool past = end.bound > 0 && end.stream_end;
  try {
    std::size_t at = 0;
    for (std::size_t n = 0; at < stream.size(); ++n) {
      const std::size_t size = std::min<std::size_t>(1 + sizes.chunks[n % 2] * 2, stream.size() - at);
      if (past && client.available_to_process() + static_cast<octet_index>(size) > buffered_past_bound) break;
      deliver(client, stream.subspan(at, size));
      at += size;
      (void)listener.process(client);
      server.turn();
    }
    if (past) {
      // The socket at the end, with what it still holds (perhaps nothing): a real one, as
      // the connection's own would be, which it keeps open past the end.
      const socket_type rest = in_a_socket(stream.subspan(at));
      if (rest == no_socket) return whole;  // more than a pair's buffer holds: not played
      client.hand_over_rest(socket_input(rest));
    }
    if (end.stream_end) {
      client.end_input();
      client.input_ended();
      if (!past) FUZZ_CHECK(!unread(client));
    }
    for (int n = 0; !past && n < 100000 && unread(client); ++n) {
      (void)listener.process(client);
      server.turn();
    }
  } catch (const errors::error&) {
  }
  client.disconnected();
  server.drain();
  FUZZ_CHECK(server.get_parked_ended() == 0 && server.get_kept_total() == 0);
  // A DISCONNECT leaves no will, also after an end past the bound.
  FUZZ_CHECK(server.log.find("w=will;") == std::string::npos);
  return until_disconnect(server.log);
}

void frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload) {
  out.push_back(0x82);
  if (payload.size() < 126) {
    out.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
  } else {
    out.insert(out.end(), {0x80 | 126, static_cast<std::uint8_t>(payload.size() >> 8),
                           static_cast<std::uint8_t>(payload.size() & 0xFF)});
  }
  out.insert(out.end(), {0, 0, 0, 0});  // a mask that leaves the payload as it is
  out.insert(out.end(), payload.begin(), payload.end());
}

const std::string upgrade =
    "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: mqtt\r\n\r\n";

// Carried over a WebSocket: the packets in frames, the frames in chunks into the HTTP
// connection's input buffer, a turn (the worker's output notification) after each. Past the
// bound, a chunk that the input buffer would not hold waits for turns (in the kernel, for a
// real connection), and the end comes while the client is held.
std::string over_websocket(std::span<const std::uint8_t> stream, const cuts& sizes, const ending& end,
                           const std::vector<int>& plan, const std::string& whole) {
  holding_server server;
  server.plan = plan;
  server.bound(end.bound);
  quiet_http_factory factory;
  connections_server listener(factory, 0, false);
  carried_factory carried(server);
  std::size_t dropped = 0;
  {
    ws::http_websocket_client client(&listener, 4096, 1 << 16, 1 << 16, carried, 1024);
    client.set_client_data(socket_address{}, &listener);
    std::vector<std::uint8_t> wire(upgrade.begin(), upgrade.end());
    for (std::size_t at = 0, n = 0; at < stream.size(); ++n) {
      const std::size_t size = std::min<std::size_t>(1 + sizes.frames[n % 4], stream.size() - at);
      frame(wire, stream.subspan(at, size));
      at += size;
    }
    if (!end.stream_end) wire.insert(wire.end(), {0x88, 0x80, 0, 0, 0, 0});  // Close
    const auto turn = [&] {
      (void)listener.process(client);
      drain_output(client);
      server.turn();
      client.sent();
      drain_output(client);
    };
    try {
      std::size_t at = 0;
      for (std::size_t n = 0; at < wire.size(); ++n) {
        const std::size_t size = std::min<std::size_t>(1 + sizes.chunks[n % 2] * 2, wire.size() - at);
        for (int wait = 0; end.bound > 0 && wait < 100000 &&
                           client.available_to_process() + static_cast<octet_index>(size) > buffered_past_bound;
             ++wait) {
          turn();
        }
        deliver(client, std::span(wire).subspan(at, size));
        at += size;
        turn();
      }
      if (end.stream_end && !end.reset) {
        client.end_input();
        client.input_ended();
      }
      for (int n = 0; !end.stream_end && n < 100000 && (unread(client) || server.holding()); ++n) turn();
      // The worker stops the connection: after its end of stream, or a reset.
      if (end.stream_end) client.disconnected();
    } catch (const errors::error&) {
    }
    dropped = client.get_dropped();
  }
  // The WebSocket has gone with its HTTP connection: what the carried connection kept is
  // parsed now, in the broker's turns.
  server.drain();
  FUZZ_CHECK(server.get_parked_ended() == 0 && server.get_kept_total() == 0);
  if (end.reset) {
    // What the broker saw is what the client sent up to a packet, then its will when the
    // DISCONNECT was not among it; what was lost was said.
    std::string seen = server.log;
    const bool disconnected = seen.find("disconnect;") != std::string::npos;
    if (!disconnected) {
      FUZZ_CHECK(seen.ends_with("w=will;"));
      seen.resize(seen.size() - 7);
    }
    FUZZ_CHECK(whole.starts_with(seen));
    if (seen != whole) FUZZ_CHECK(dropped > 0);
    return whole;
  }
  FUZZ_CHECK(server.log.find("w=will;") == std::string::npos);
  return until_disconnect(server.log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7 || size > 1000) return 0;
  ending end;
  end.stream_end = (data[0] & 1) != 0;
  if ((data[0] & 2) != 0) end.bound = 64 + 32 * ((data[0] >> 2) & 7);
  end.reset = end.stream_end && end.bound > 0 && (data[0] & 0x20) != 0;
  cuts sizes{};
  std::memcpy(sizes.frames, data + 1, 4);
  std::memcpy(sizes.chunks, data + 5, 2);
  const std::span<const std::uint8_t> ops(data + 7, size - 7);
  const std::vector<std::uint8_t> stream = client_packets(ops);
  std::vector<int> plan;
  for (const std::uint8_t op : ops) {
    if ((op & 3) != 1) plan.push_back(op >> 6);  // after each publication
  }
  const std::string whole = reference(stream);
  FUZZ_CHECK(whole.ends_with("disconnect;"));
  if (!end.reset) FUZZ_CHECK(over_tcp(stream, sizes, end, plan, whole) == whole);
  FUZZ_CHECK(over_websocket(stream, sizes, end, plan, whole) == whole);
  return 0;
}

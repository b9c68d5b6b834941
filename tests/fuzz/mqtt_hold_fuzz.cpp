// A broker that holds a client back at packets the input chooses, on the two ways a client
// reaches it: a connection of its own (TCP) and a connection carried over a WebSocket of an
// HTTP connection. The client's input arrives in chunks and WebSocket frames of sizes the
// input chooses; the worker's turns are played by the driver. However the input is held and
// cut, the broker must see exactly the packets it sees when the same octets are parsed at
// once without holding, in the same order: also what the client sent before it ended its
// connection (the end of the stream, a WebSocket Close), which the broker parses after the
// end at the pace of the hold, in the turns the driver plays.
//
// Input: octet 0 chooses how the client ends (bit 0: end of stream, else a WebSocket Close
// and turns until the held input is taken); octets 1 .. 4 are frame sizes, 5 .. 6 chunk
// sizes, taken in turn; every further octet is one packet of the client (bits 0 .. 1 its
// kind, bits 2 .. 5 its topic and payload) and, in bits 6 .. 7, the turns for which the
// broker holds the client back once that packet is passed on.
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
  void trace(std::string_view) override {}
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
  std::vector<std::uint8_t> stream = {0x10, 16, 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, 4, 'h', 'e', 'l', 'd'};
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

// A connection of its own: chunks into its input buffer, a turn after each.
std::string over_tcp(std::span<const std::uint8_t> stream, const cuts& sizes, bool stream_end,
                     const std::vector<int>& plan) {
  holding_server server;
  server.plan = plan;
  quiet_http_factory factory;
  connections_server listener(factory, 0, false);
  // Counted: a connection that ends with input kept stays with the broker until it is parsed.
  const handles::handle held = handles::handle::ref(new logged_connection(server, &listener, true));
  auto& client = static_cast<logged_connection&>(*held);
  client.set_client_data(socket_address{}, &listener);
  try {
    std::size_t at = 0;
    for (std::size_t n = 0; at < stream.size(); ++n) {
      const std::size_t size = std::min<std::size_t>(1 + sizes.chunks[n % 2] * 2, stream.size() - at);
      deliver(client, stream.subspan(at, size));
      at += size;
      (void)listener.process(client);
      server.turn();
    }
    if (stream_end) {
      client.end_input();
      client.input_ended();
      FUZZ_CHECK(!unread(client));
    }
    for (int n = 0; n < 100000 && unread(client); ++n) {
      (void)listener.process(client);
      server.turn();
    }
  } catch (const errors::error&) {
  }
  client.disconnected();
  server.drain();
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
// connection's input buffer, a turn (the worker's output notification) after each.
std::string over_websocket(std::span<const std::uint8_t> stream, const cuts& sizes, bool stream_end,
                           const std::vector<int>& plan) {
  holding_server server;
  server.plan = plan;
  quiet_http_factory factory;
  connections_server listener(factory, 0, false);
  carried_factory carried(server);
  {
    ws::http_websocket_client client(&listener, 4096, 1 << 16, 1 << 16, carried, 1024);
    client.set_client_data(socket_address{}, &listener);
    std::vector<std::uint8_t> wire(upgrade.begin(), upgrade.end());
    for (std::size_t at = 0, n = 0; at < stream.size(); ++n) {
      const std::size_t size = std::min<std::size_t>(1 + sizes.frames[n % 4], stream.size() - at);
      frame(wire, stream.subspan(at, size));
      at += size;
    }
    if (!stream_end) wire.insert(wire.end(), {0x88, 0x80, 0, 0, 0, 0});  // Close
    try {
      std::size_t at = 0;
      for (std::size_t n = 0; at < wire.size(); ++n) {
        const std::size_t size = std::min<std::size_t>(1 + sizes.chunks[n % 2] * 2, wire.size() - at);
        deliver(client, std::span(wire).subspan(at, size));
        at += size;
        (void)listener.process(client);
        drain_output(client);
        server.turn();
        client.sent();
        drain_output(client);
      }
      if (stream_end) {
        client.end_input();
        client.input_ended();
      }
      for (int n = 0; !stream_end && n < 100000 && (unread(client) || server.holding()); ++n) {
        (void)listener.process(client);
        drain_output(client);
        server.turn();
        client.sent();
        drain_output(client);
      }
    } catch (const errors::error&) {
    }
  }
  // The WebSocket has gone with its HTTP connection: what the carried connection kept is
  // parsed now, in the broker's turns.
  server.drain();
  return until_disconnect(server.log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7 || size > 1000) return 0;
  const bool stream_end = (data[0] & 1) != 0;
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
  FUZZ_CHECK(over_tcp(stream, sizes, stream_end, plan) == whole);
  FUZZ_CHECK(over_websocket(stream, sizes, stream_end, plan) == whole);
  return 0;
}

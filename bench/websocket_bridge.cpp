// Messages per second from one publisher to 10 subscribers through the program's broker over
// the WebSocket bridge, beside the same load over the same broker's TCP listener. The load
// comes from a compiled client in this program (blocking sockets, a thread per subscriber;
// QoS 0, 64-octet payloads, at most a thousand publications ahead of the slowest
// subscriber), so that it measures the servers rather than the client; the servers run in
// this process on loopback. Rounds alternate which listener goes first; prints the medians,
// the ratio and the load average.
//
//   bench_websocket_bridge [rounds]    (5 rounds unless given)
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"

#include "sockets/connection_state_machine/http_server/websocket_server.hpp"
#include "sockets/mqtt/server.hpp"

namespace {

namespace net = sockets::server;
namespace hs = sockets::connection_state_machine::http_server;
namespace broker = sockets::mqtt::server;

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. The socket is closed again so that a listener can bind the number.
net::port_type free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length);
  ::close(s);
  return ntohs(where.sin_port);
}

// Gives each accepted connection an MQTT session on the one shared server. The TCP listener uses
// this factory directly and the bridge uses it for the stream inside the WebSocket, so both loads
// meet the same broker.
class broker_factory : public net::connections_factory {
public:
  explicit broker_factory(broker::mqtt_server& server) : server_(server) {}
  net::connection* create(net::connections_server& listener, const net::socket_address&) override {
    auto* client = new broker::mqtt_connection(server_, &listener, 1024, 1024, 20);
    client->set_max_grown_message_size(256 * 1024);
    return client;
  }
  void trace(std::string_view) override {}

private:
  broker::mqtt_server& server_;
};

// Creates the HTTP side of the bridge. The carried factory is kept by reference and passed to each
// client, so it must outlive this factory and its connections.
class bridge_factory : public hs::http_factory {
public:
  explicit bridge_factory(net::connections_factory& carried) : carried_(carried) {}
  net::connection* create(net::connections_server& listener, const net::socket_address&) override {
    return new hs::websocket_server::http_websocket_client(&listener, 200, 1024, 1024, carried_, 1024);
  }
  void trace(std::string_view) override {}

private:
  net::connections_factory& carried_;
};

class loopback_listener : public net::connections_server {
public:
  loopback_listener(net::connections_factory& factory, net::port_type port)
      : net::connections_server(factory, port, false), port_(port) {
    // Called from this constructor and not left to the base, since a virtual call made while the
    // base is being constructed would not reach the create_socket override below, and port_ would
    // not be set yet.
    initialize();
  }
  // Closes down while the object is still whole, for the same reason: once the base destructor
  // runs, the override and port_ are gone.
  ~loopback_listener() override { finalize(); }
  net::socket_type create_socket(const net::socket_address&) override {
    // The address asked for is ignored and replaced by loopback with the same port, so the
    // listener cannot be reached from other machines.
    net::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    loopback.port = port_;
    return net::connections_server::create_socket(loopback);
  }

private:
  net::port_type port_;
};

// One MQTT client on a blocking socket: plain, or inside WebSocket frames (masked binary
// frames out, frames of any kind in; the payloads are the MQTT stream).
class load_client {
public:
  // Connects and, for the bridge, completes the HTTP upgrade before returning. A failure does not
  // throw; it leaves ok_ false, which callers see through ok().
  load_client(net::port_type port, bool websocket) : websocket_(websocket) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // TCP_NODELAY turns off the delay that gathers small writes, which would otherwise hold back
    // short packets such as CONNECT and SUBSCRIBE.
    const int one = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(port);
    ok_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    if (ok_ && websocket_) {
      const std::string request = "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n";
      write_all(request);
      std::string head;
      char c = 0;
      // Reads one octet at a time so as to stop exactly after the blank line. A larger read could
      // swallow the first WebSocket frames, which receive() expects to find still in the socket.
      while (ok_ && head.find("\r\n\r\n") == std::string::npos) {
        ok_ = ::recv(socket_, &c, 1, 0) == 1;
        head += c;
      }
      ok_ = ok_ && head.starts_with("HTTP/1.1 101");
    }
  }
  ~load_client() { ::close(socket_); }
  // The destructor closes the descriptor, so a copy would close it twice.
  load_client(const load_client&) = delete;
  load_client& operator=(const load_client&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }

  // Sends the octets as they are over TCP, or as the payload of a single WebSocket frame. The
  // argument may hold several MQTT packets in a row, as the publisher's batches do.
  void send_packet(const std::string& packet) {
    if (!websocket_) {
      write_all(packet);
      return;
    }
    // 0x82 is the final-fragment bit with opcode 2, a complete binary message.
    std::string frame(1, static_cast<char>(0x82));
    const std::size_t n = packet.size();
    // The length has three forms: in the second octet below 126, in two more octets below 65536,
    // in eight beyond that, high octet first. A batch of 7500 octets gives FE 1D 4C; the 0x80 bit
    // in the second octet announces the mask.
    if (n < 126) {
      frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(n >> 8);
      frame += static_cast<char>(n & 0xFF);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
    }
    // The protocol requires clients to mask. The four octets travel in the frame and the receiver
    // applies the same XOR to undo them, so a constant serves for this load.
    const char mask[4] = {0x3A, 0x5C, 0x11, 0x77};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(packet[i] ^ mask[i % 4]);
    write_all(frame);
  }

  // Reads until `count` more packets of the kinds in `kinds` (high nibble) have come.
  bool await_packets(unsigned kinds_mask, std::int64_t count, std::atomic<std::int64_t>* progress = nullptr) {
    // Each pass takes all complete packets out of mqtt_, drops them and only then reads more from
    // the socket. When the count is reached in mid-buffer, the rest stays in mqtt_ for the next
    // call.
    while (count > 0) {
      std::size_t at = 0;
      while (count > 0) {
        if (mqtt_.size() - at < 2) break;
        std::size_t length = 0;
        std::size_t index = at + 1;
        int shift = 0;
        bool complete = false;
        // The remaining length comes in digits of seven bits, lowest first, with the top bit set
        // while more follow: AC 02 is 44 + 2 * 128 = 300.
        while (index < mqtt_.size()) {
          const auto digit = static_cast<unsigned char>(mqtt_[index++]);
          length |= static_cast<std::size_t>(digit & 0x7F) << shift;
          shift += 7;
          if ((digit & 0x80) == 0) {
            complete = true;
            break;
          }
        }
        // A packet whose length or body is not all here stays in the buffer from `at` on and is
        // parsed again after the next read.
        if (!complete || mqtt_.size() - index < length) break;
        const unsigned kind = static_cast<unsigned char>(mqtt_[at]) >> 4;
        // Bit k of the mask stands for packet kind k, so PUBLISH, 0x30, tests bit 3. Packets of
        // other kinds are consumed without being counted.
        if ((kinds_mask & (1U << kind)) != 0) {
          --count;
          if (progress != nullptr) progress->fetch_add(1, std::memory_order_release);
        }
        at = index + length;
      }
      // Erasing moves the remaining octets to the front, so it is done once per pass and not for
      // each of the hundreds of packets a full read can bring.
      mqtt_.erase(0, at);
      if (count > 0 && !receive()) return false;
    }
    return true;
  }

private:
  // send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a closed peer into an error instead of a SIGPIPE that would end the program. After a
  // failure ok_ stays false and later writes do nothing.
  void write_all(const std::string& data) {
    std::size_t done = 0;
    while (ok_ && done < data.size()) {
      const ssize_t n = ::send(socket_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      ok_ = n > 0;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  // Appends what came to the MQTT stream, taking the WebSocket frames apart.
  bool receive() {
    char chunk[65536];
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    // Zero means that the peer has closed the connection, a negative value an error; either ends
    // await_packets with false.
    if (n <= 0) return false;
    if (!websocket_) {
      mqtt_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    frames_.append(chunk, static_cast<std::size_t>(n));
    std::size_t at = 0;
    // Takes off complete frames only. A frame cut by the end of the read remains in frames_ until
    // the next call brings the rest.
    for (;;) {
      if (frames_.size() - at < 2) break;
      const auto second = static_cast<unsigned char>(frames_[at + 1]);
      std::size_t length = second & 0x7F;
      std::size_t header = 2;
      // 126 and 127 are markers, not lengths: the real length follows in 2 or 8 octets, high octet
      // first.
      if (length == 126 || length == 127) {
        const std::size_t extra = length == 126 ? 2 : 8;
        if (frames_.size() - at < 2 + extra) break;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<unsigned char>(frames_[at + 2 + i]);
        header += extra;
      }
      if ((second & 0x80) != 0) header += 4;  // a server never masks; tolerated all the same
      if (frames_.size() - at < header + length) break;
      // Opcodes 0, 1 and 2 are continuation, text and binary, whose payload belongs to the MQTT
      // stream; control frames are stepped over. Packets may straddle frames, which is why the
      // payloads are joined before any parsing.
      const unsigned opcode = static_cast<unsigned char>(frames_[at]) & 0x0F;
      if (opcode <= 2) mqtt_.append(frames_, at + header, length);
      at += header + length;
    }
    frames_.erase(0, at);
    return true;
  }

  int socket_ = -1;
  bool websocket_;
  bool ok_ = false;
  std::string frames_;
  std::string mqtt_;
};

// Builds the fixed header and the length digits that await_packets reads back. The do loop runs at
// least once, so an empty body still gets its one zero digit.
std::string packet(unsigned char kind, const std::string& body) {
  std::string out(1, static_cast<char>(kind));
  std::size_t n = body.size();
  do {
    unsigned char digit = n % 128;
    n /= 128;
    out += static_cast<char>(digit | (n != 0 ? 0x80 : 0));
  } while (n != 0);
  return out + body;
}

// An MQTT string has a 16-bit length in front, high octet first: "MQTT" becomes 0, 4 and the four
// letters. Values must stay below 65536 octets.
std::string text(const std::string& value) {
  return std::string{static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xFF)} + value;
}

constexpr unsigned connack = 1U << 2;
constexpr unsigned suback = 1U << 9;
constexpr unsigned publish = 1U << 3;
constexpr int subscribers = 10;
constexpr std::int64_t messages = 20000;
constexpr std::int64_t window = 1000;  // publications ahead of the slowest subscriber

// Deliveries per second from one publisher to the subscribers, over the given listener.
double load(bool websocket, net::port_type port) {
  const auto connect = [&](load_client& client, const std::string& name) {
    // The four octets after the name are protocol level 4 (MQTT 3.1.1), the clean session flag and
    // a keep-alive of 60 seconds. Each client needs a name of its own, as a broker drops the older
    // of two sessions with the same one.
    client.send_packet(packet(0x10, text("MQTT") + std::string{4, 2, 0, 60} + text(name)));
    return client.ok() && client.await_packets(connack, 1);
  };
  std::vector<std::unique_ptr<load_client>> subs;
  for (int i = 0; i < subscribers; ++i) {
    subs.push_back(std::make_unique<load_client>(port, websocket));
    if (!connect(*subs.back(), "sub" + std::to_string(i))) return 0;
    // Packet identifier 1, the topic and a requested QoS of 0. The low bits of 0x82 are fixed by
    // the protocol for SUBSCRIBE.
    subs.back()->send_packet(packet(0x82, std::string{0, 1} + text("bench/t") + std::string(1, '\0')));
    // Waiting for the acknowledgement ensures that the subscription stands before the first
    // publication; at QoS 0 a missed message would not be repeated and its reader would wait for
    // ever.
    if (!subs.back()->await_packets(suback, 1)) return 0;
  }
  load_client publisher(port, websocket);
  if (!connect(publisher, "pub")) return 0;
  // The body is 2 + 7 octets of topic and 64 of payload, 73 in all; with the kind and one length
  // digit the packet has 75. QoS 0 has no packet identifier.
  const std::string one = packet(0x30, text("bench/t") + std::string(64, '\0'));
  std::vector<std::atomic<std::int64_t>> received(subscribers);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> readers;
  std::atomic<int> failed{0};
  for (int i = 0; i < subscribers; ++i) {
    // The index is captured by value because the loop changes it while the threads start. Each
    // thread uses only its own client and counter.
    readers.emplace_back([&, i] {
      if (!subs[static_cast<std::size_t>(i)]->await_packets(publish, messages, &received[static_cast<std::size_t>(i)])) {
        failed.fetch_add(1);
      }
    });
  }
  const auto slowest = [&] {
    std::int64_t least = messages;
    // The acquire load pairs with the release increment in await_packets.
    for (const auto& count : received) least = std::min(least, count.load(std::memory_order_acquire));
    return least;
  };
  // Watching `failed` matters: a reader that has stopped no longer moves its counter, and the
  // window would then stay shut for good.
  for (std::int64_t sent = 0; sent < messages && failed.load() == 0;) {
    // The lead is checked once per batch, so it can pass the window by a little: with 999
    // outstanding another 100 still go out.
    if (sent - slowest() >= window) {
      std::this_thread::yield();
      continue;
    }
    std::string batch;
    for (int k = 0; k < 100 && sent < messages; ++k, ++sent) batch += one;
    publisher.send_packet(batch);
  }
  // The clock stops when the last reader has its 20000 messages, so the rate covers delivery and
  // not just sending. Twenty thousand messages to 10 subscribers in 2 seconds count as 100000 per
  // second.
  for (auto& reader : readers) reader.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return failed.load() == 0 ? static_cast<double>(messages) * subscribers / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
  // The order of these declarations matters: destruction runs backwards, so the listeners close
  // before the factories and the broker they refer to go away.
  broker::mqtt_server server;
  broker_factory carried(server);
  bridge_factory http(carried);
  const net::port_type tcp_port = free_port();
  const net::port_type ws_port = free_port();
  loopback_listener tcp(carried, tcp_port);
  loopback_listener ws(http, ws_port);
  // load_client tries to connect once and does not retry, so the listeners get a moment to come up
  // first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Rounds alternate which listener goes first.
  std::vector<double> over_ws;
  std::vector<double> over_tcp;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        over_ws.push_back(load(true, ws_port));
      } else {
        over_tcp.push_back(load(false, tcp_port));
      }
    }
  }
  const double bridge = bench_rounds::median(over_ws);
  const double direct = bench_rounds::median(over_tcp);
  std::printf("deliveries per second, 1 publisher to %d subscribers, QoS 0, 64 octets, a compiled "
              "client\n", subscribers);
  std::printf("  program, WebSocket bridge: %10.0f\n", bridge);
  std::printf("  program, TCP listener:     %10.0f\n", direct);
  // Below 1 the bridge is the slower path. The line is left out when the TCP median is 0, which is
  // what load returns for a failed run.
  if (direct > 0) std::printf("  bridge / program TCP:      %10.2f\n", bridge / direct);
  std::printf("medians of %d rounds, the order alternating; load average %s\n", rounds,
              bench_rounds::load_average().c_str());
  return 0;
}

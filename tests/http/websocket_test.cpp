// The WebSocket of the HTTP server connection: handshake, frame reception, sending and
// closing, driven without sockets.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "textora/base64.hpp"

#include "http_fixture.hpp"

namespace {

using namespace http_test;
using hs::request_header;

// A client frame: FIN (unless fragment), the opcode, masked with a fixed key (unless plain).
std::string frame(std::uint8_t opcode, const std::string& payload, bool fin = true, bool masked = true,
                  std::uint8_t rsv = 0) {
  std::string result;
  result += static_cast<char>((fin ? 0x80 : 0) | rsv | opcode);
  const std::uint8_t mask_bit = masked ? 0x80 : 0;
  const std::size_t size = payload.size();
  if (size <= 125) {
    result += static_cast<char>(mask_bit | size);
  } else if (size <= 0xFFFF) {
    result += static_cast<char>(mask_bit | 126);
    result += static_cast<char>(size >> 8);
    result += static_cast<char>(size & 0xFF);
  } else {
    result += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) result += static_cast<char>((size >> shift) & 0xFF);
  }
  const std::string key = "\x12\x34\x56\x78";
  if (masked) result += key;
  for (std::size_t i = 0; i < size; ++i) {
    result += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  }
  return result;
}

const std::string upgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: chat, echo\r\n\r\n";

// Accepts every upgrade and notes what arrives; echoes text messages.
class ws_probe : public probe {
public:
  explicit ws_probe(connections_server& server, std::size_t size = 125, bool chunked = false)
      : probe(server), size_(size), chunked_(chunked) {}
  std::vector<std::string> got;
  hs::websocket_accept websocket_open() override {
    hs::websocket_accept answer;
    answer.accepted = true;
    answer.size = size_;
    answer.chunked = chunked_;
    answer.protocols = hs::choose_protocol(get_header(request_header::sec_websocket_protocol_header), {"echo"});
    return answer;
  }
  void websocket_received(std::string_view message) override {
    got.push_back("text " + std::string(message));
    websocket_send(message);
  }
  void websocket_received(std::span<const std::uint8_t> message) override {
    got.push_back("binary " + std::to_string(message.size()));
  }
  void websocket_received_part(std::span<const std::uint8_t> message) override {
    got.push_back("part " + std::to_string(message.size()));
  }
  void websocket_closed(hs::websocket_status status, std::string_view message) override {
    got.push_back("closed " + std::to_string(status) + " " + std::string(message));
  }
  void websocket_finalize() override { got.push_back("finalized"); }

private:
  std::size_t size_;
  bool chunked_;
};

class HttpWebSocket : public ::testing::Test {
protected:
  recording_factory factory;
  connections_server server{factory, 0, false};
};

TEST_F(HttpWebSocket, AcceptKeyOfTheRfcExample) {
  EXPECT_EQ(hs::websocket_accept_key(textora::base64::from_base64("dGhlIHNhbXBsZSBub25jZQ==", false)),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(HttpWebSocket, HandshakeRefusals) {
  struct refusal {
    std::string request;
    std::string status;
    std::string body;
  };
  const std::string head = "GET / HTTP/1.1\r\nUpgrade: websocket\r\n";
  const refusal cases[] = {
      {head + "Connection: keep-alive\r\nSec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 400 Bad request",
       "Connection field is not 'upgrade'"},
      {head + "Connection: Upgrade\r\nSec-WebSocket-Version: 8\r\n\r\n", "HTTP/1.1 426 Upgrade required",
       "Unsupported WebSocket version"},
      {head + "Connection: Upgrade\r\nSec-WebSocket-Version: x\r\n\r\n", "HTTP/1.1 400 Bad request",
       "WebSocket version error: "},
      {head + "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 400 Bad request",
       "Missing WebSocket key"},
      {head + "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: MDEyMzQ1Njc4OWFiY2Rl\r\n\r\n",
       "HTTP/1.1 400 Bad request", "Broken WebSocket key, must be 16-bytes long"},
      {upgrade, "HTTP/1.1 501 Not implemented", "Not implemented"},
  };
  for (const auto& c : cases) {
    probe client(server);
    const exchange result = feed(client, c.request);
    EXPECT_EQ(result.output.substr(0, c.status.size()), c.status) << c.request;
    EXPECT_EQ(body_of(result.output).substr(0, c.body.size()), c.body) << c.request;
    EXPECT_TRUE(result.closed) << c.request;
  }
  probe client(server);
  EXPECT_NE(feed(client, cases[1].request).output.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
}

TEST_F(HttpWebSocket, UpgradeNamesOneSubprotocol) {
  ws_probe client(server);
  const exchange result = feed(client, upgrade);
  EXPECT_EQ(result.output,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: echo\r\n\r\n");
  EXPECT_FALSE(result.closed);
  EXPECT_EQ(client.get_websocket_state(), hs::websocket_state::open_socket);
}

TEST_F(HttpWebSocket, FramesAreReassembledAndAnswered) {
  for (std::size_t step : {0U, 1U, 7U}) {
    ws_probe client(server);
    (void)feed(client, upgrade);
    const exchange result =
        feed(client, frame(1, "Hel", false) + frame(9, "are you there?") + frame(0, "lo ", false) +
                         frame(10, "unasked") + frame(0, "world") + frame(2, std::string(40, 'b')),
             step);
    EXPECT_EQ(client.got, (std::vector<std::string>{"text Hello world", "binary 40"}));
    EXPECT_EQ(result.output, "\x8A\x0E" "are you there?" "\x81\x0B" "Hello world");
    EXPECT_TRUE(factory.traced("Message of an unsupported type 10 ignored"));
  }
}

TEST_F(HttpWebSocket, LongMessagesComeInPartsOnlyWhenChunked) {
  {
    ws_probe client(server, 125, true);
    (void)feed(client, upgrade);
    (void)feed(client, frame(2, std::string(100, 'a'), false) + frame(0, std::string(200, 'b')));
    EXPECT_EQ(client.got, (std::vector<std::string>{"part 125", "part 125", "binary 50"}));
  }
  for (const std::string& input : {frame(2, std::string(126, 'a')),
                                   frame(2, std::string(100, 'a'), false) + frame(0, std::string(26, 'b'))}) {
    ws_probe client(server, 125, false);
    (void)feed(client, upgrade);
    EXPECT_EQ(failure([&] { (void)feed(client, input); }), "Data message length exceeds the limit set");
    EXPECT_EQ(client.get_websocket_state(), hs::websocket_state::closed_socket);
  }
}

TEST_F(HttpWebSocket, ProtocolViolationsEndTheConnection) {
  struct violation {
    std::string input;
    std::string error;
  };
  std::string huge = "\x82\xFF";
  huge += std::string("\x80\x00\x00\x00\x00\x00\x00\x01", 8);
  const violation cases[] = {
      {frame(1, "x", true, false), "Mask bit must be set"},
      {frame(1, "x", true, true, 0x40), "RSV bits must be cleared"},
      {frame(9, std::string(126, 'p')), "Control frame length is greater than 125"},
      {frame(0, "x"), "Unsolicited continuation frame"},
      {frame(1, "x", false) + frame(1, "y"), "Missing message continuation frame"},
      {huge, "Frame length has its most significant bit set"},
  };
  for (const auto& c : cases) {
    ws_probe client(server, 125, true);
    (void)feed(client, upgrade);
    EXPECT_EQ(failure([&] { (void)feed(client, c.input); }), c.error);
    EXPECT_EQ(client.got.back(), "finalized");
  }
}

TEST_F(HttpWebSocket, PingOfTheLargestSizeIsAnswered) {
  ws_probe client(server);
  (void)feed(client, upgrade);
  const std::string payload(125, 'q');
  EXPECT_EQ(feed(client, frame(9, payload)).output, "\x8A\x7D" + payload);
}

// The peer's Close is answered, and then the TCP connection closes: it never reads HTTP
// requests again.
TEST_F(HttpWebSocket, ClosingHandshakeClosesTheConnection) {
  ws_probe client(server);
  (void)feed(client, upgrade);
  const exchange result = feed(client, frame(8, "\x03\xE8" "bye") + "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(result.output, "\x88\x02\x03\xE8");
  EXPECT_TRUE(result.closed);
  EXPECT_EQ(client.got, (std::vector<std::string>{"closed 1000 bye", "finalized"}));
  EXPECT_EQ(client.dispatched(), 0U);
  EXPECT_EQ(failure([&] { client.websocket_send(std::string_view("late")); }), "No WebSocket open");
}

TEST_F(HttpWebSocket, ServerCloseAndEmptyPeerClose) {
  ws_probe client(server);
  (void)feed(client, upgrade);
  EXPECT_EQ(failure([&] { client.websocket_close(1000, std::string(124, 'r')); }),
            "WebSocket closing message is longer than 123 bytes");
  client.websocket_close(1001, std::string(123, 'r'));
  EXPECT_EQ(failure([&] { client.websocket_send(std::string_view("after")); }), "No WebSocket open");
  const exchange result = feed(client, frame(8, ""));
  EXPECT_EQ(result.output, "\x88\x7D\x03\xE9" + std::string(123, 'r'));
  EXPECT_TRUE(result.closed);
  EXPECT_EQ(client.got, (std::vector<std::string>{"finalized"}));
}

TEST_F(HttpWebSocket, HeaderSizes) {
  struct header_case {
    std::uint64_t length;
    std::string header;
  };
  const header_case cases[] = {
      {0, std::string("\x82\x00", 2)},
      {125, "\x82\x7D"},
      {126, std::string("\x82\x7E\x00\x7E", 4)},
      {65535, "\x82\x7E\xFF\xFF"},
      {65536, std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(hs::websocket_header(c.length, 2), c.header) << c.length;
  EXPECT_EQ(hs::websocket_header(3, 1).substr(0, 1), "\x81");
}

// Duplex WebSockets: a thread's message and the worker's frames never interleave, and nothing
// follows a Close.
class duplex_probe : public ws_probe {
public:
  using ws_probe::ws_probe;
  hs::websocket_accept websocket_open() override {
    hs::websocket_accept answer = ws_probe::websocket_open();
    answer.duplex = true;
    return answer;
  }
};

TEST_F(HttpWebSocket, ArbiterStates) {
  duplex_probe client(server);
  (void)feed(client, upgrade);
  hs::send_mutex& mutex = client.get_send_mutex();
  EXPECT_EQ(mutex.get_status(), hs::duplex_status::server_sending);  // the 101 reply waits
  (void)drain(client);
  mutex.release();
  EXPECT_EQ(mutex.get_status(), hs::duplex_status::idle);
  mutex.seize();
  EXPECT_FALSE(mutex.grab());
  mutex.finish(false);
  EXPECT_EQ(mutex.get_status(), hs::duplex_status::idle);
  mutex.seize();
  mutex.finish(true);
  EXPECT_EQ(mutex.get_status(), hs::duplex_status::closing);
  EXPECT_EQ(failure([&] { mutex.seize(); }), "WebSocket is being closed");
  mutex.set(hs::duplex_status::disabled);
  EXPECT_EQ(failure([&] { mutex.seize(); }), "No WebSocket open");
  mutex.set(hs::duplex_status::closing);
  mutex.finish(false);  // a late message end never reopens a closing WebSocket
  EXPECT_EQ(mutex.get_status(), hs::duplex_status::closing);
}

// Everything written to the "socket", in the order it was written.
class capture_server : public connections_server {
public:
  explicit capture_server(sockets::server::connections_factory& factory)
      : connections_server(factory, 0, false) {}
  std::size_t send_socket(sockets::server::connection&, std::span<const std::uint8_t> data) override {
    std::lock_guard lock(lock_);
    wire.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  std::size_t send_socket(sockets::server::connection& client, std::span<const std::uint8_t> first,
                          std::span<const std::uint8_t> second) override {
    return send_socket(client, first) + send_socket(client, second);
  }
  std::string take() {
    std::lock_guard lock(lock_);
    return wire;
  }

private:
  std::mutex lock_;
  std::string wire;
};

// Two threads race on a duplex WebSocket: one sends messages from outside the worker while
// the worker answers pings, writes its output and finally closes. Each frame on the wire is
// whole and nothing follows the Close.
TEST_F(HttpWebSocket, ThreadAndWorkerNeverInterleave) {
  capture_server socket(factory);
  duplex_probe client(socket);
  const auto worker_round = [&](const std::string& input) {
    std::size_t pointer = 0;
    if (!input.empty()) client.received(textora::as_octets(input), pointer);
    (void)client.write(factory);
    try {
      client.sent();
    } catch (const errors::connection_error&) {
    }
  };
  worker_round(upgrade);
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) {
      try {
        client.websocket_send(std::string_view("message from a thread"));
      } catch (const errors::end_error&) {
        return;  // closing or closed
      }
    }
  });
  for (int i = 0; i < 50; ++i) worker_round(frame(9, "ping"));
  {
    std::lock_guard lock(client.send_lock());
    client.websocket_close(1000, "");
  }
  sender.join();
  for (int i = 0; i < 100 && client.queued_to_send() > 0; ++i) worker_round("");
  const std::string wire = socket.take();
  ASSERT_EQ(wire.substr(0, 12), "HTTP/1.1 101");
  // Walk the frames: every one is whole and of a known kind, and the Close is the last.
  std::size_t at = wire.find("\r\n\r\n") + 4;
  bool closed = false;
  while (at < wire.size()) {
    ASSERT_FALSE(closed) << "a frame after the Close";
    const auto opcode = static_cast<std::uint8_t>(wire[at]);
    const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(wire[at + 1]));
    ASSERT_LE(at + 2 + length, wire.size());
    const std::string payload = wire.substr(at + 2, length);
    if (opcode == 0x81) {
      EXPECT_EQ(payload, "message from a thread");
    } else if (opcode == 0x8A) {
      EXPECT_EQ(payload, "ping");
    } else {
      ASSERT_EQ(opcode, 0x88);
      closed = true;
    }
    at += 2 + length;
  }
  EXPECT_TRUE(closed);
}

// The received-octets trace of an open WebSocket names the count only: the masked frames would
// give away what they carry, an MQTT password among it.
TEST_F(HttpWebSocket, TracesHoldNoFramePayload) {
  ws_probe client(server);
  (void)feed(client, upgrade);
  const std::string secret = frame(2, "password=hunter2");
  factory.trace_received(client, textora::as_octets(secret), 0, static_cast<std::int64_t>(secret.size()) - 1,
                         false);
  EXPECT_TRUE(factory.traced("<22 octets of WebSocket frames>"));
  EXPECT_FALSE(factory.traced("hunter2"));
}

}  // namespace

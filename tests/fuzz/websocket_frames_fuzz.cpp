// The WebSocket frame reader of the HTTP server connection meets a client's octets after an
// accepted upgrade. Whatever they are, a connection fed them in chunks (sizes taken from the
// input) ends exactly as one fed them all at once: the same messages, parts and Close, the
// same octets written back (pongs, Close), the same error text.
//
// Input: one octet n, then the client's frames; the chunks are n % 16 + 1 octets long, and
// bit 4 of n chooses delivery in parts (chunked) over whole messages of at most 125 octets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/server.hpp"

namespace {

namespace hs = sockets::connection_state_machine::http_server;
using namespace sockets::server;

class quiet_factory : public hs::http_factory {
public:
  void trace(std::string_view) override {}
  void trace_error(std::string_view, const std::exception_ptr&) override {}
};

class recorder : public hs::http_client {
public:
  recorder(connections_server& server, bool chunked)
      : http_client(&server, 256, 1024, 1 << 16), chunked_(chunked) {
    socket_address address;
    set_client_data(address, &server);
  }
  std::string log;
  hs::websocket_accept websocket_open() override {
    hs::websocket_accept answer;
    answer.accepted = true;
    answer.size = 125;
    answer.chunked = chunked_;
    return answer;
  }
  // Parts may be cut differently; only their concatenation is compared.
  void websocket_received_part(std::span<const std::uint8_t> part) override { held_ += hs::to_string(part); }
  void websocket_received_part(std::string_view part) override { held_ += part; }
  void websocket_received(std::span<const std::uint8_t> message) override {
    log += "B[" + held_ + hs::to_string(message) + "]";
    held_.clear();
  }
  void websocket_received(std::string_view message) override {
    log += "T[" + held_ + std::string(message) + "]";
    held_.clear();
  }
  void websocket_closed(hs::websocket_status status, std::string_view message) override {
    log += "C" + std::to_string(status) + "[" + std::string(message) + "]";
  }

private:
  bool chunked_;
  std::string held_;
};

std::string drain(connection& client) {
  auto& out = client.output();
  std::string result;
  auto first = out.first_written.load();
  const auto free = out.free_to_write.load();
  while (first != free) {
    result += static_cast<char>(out.written[static_cast<std::size_t>(first)]);
    first = first == out.size ? 0 : first + 1;
  }
  out.first_written.store(first);
  return result;
}

struct outcome {
  std::string log;
  std::string output;
  std::string error;
};

const std::string upgrade =
    "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

outcome run(std::span<const std::uint8_t> data, std::size_t chunk, bool chunked) {
  quiet_factory factory;
  connections_server server(factory, 0, false);
  recorder client(server, chunked);
  outcome result;
  try {
    std::size_t pointer = 0;
    client.received(textora::as_octets(upgrade), pointer);
    FUZZ_CHECK(client.get_websocket_state() == hs::websocket_state::open_socket);
    result.output += drain(client);
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      const auto piece = data.subspan(at, std::min(chunk, data.size() - at));
      pointer = 0;
      client.received(piece, pointer);
      FUZZ_CHECK(pointer == piece.size());
      result.output += drain(client);
      client.sent();
      result.output += drain(client);
    }
  } catch (const errors::error& failure) {
    result.error = failure.what();
    FUZZ_CHECK(client.get_websocket_state() == hs::websocket_state::closed_socket);
  }
  result.output += drain(client);
  result.log = client.log;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] % 16 + 1;
  const bool chunked = (data[0] & 0x10) != 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const outcome whole = run(input, input.size() + 1, chunked);
  const outcome pieces = run(input, chunk, chunked);
  FUZZ_CHECK(whole.log == pieces.log);
  FUZZ_CHECK(whole.output == pieces.output);
  FUZZ_CHECK(whole.error == pieces.error);
  return 0;
}

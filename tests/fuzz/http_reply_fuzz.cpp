// The HTTP client session meets a server's octets: status lines, headers, bodies of declared
// length, chunked and close-delimited bodies, interim replies. Whatever they are, a session
// fed them in chunks (sizes taken from the input) ends exactly as one fed them all at once:
// the same body, the same completion and status, the same error text.
//
// Input: one octet n, then the server's octets; the chunks are n % 16 + 1 octets long. Bit 4
// of n asks the reply to a HEAD, bit 5 a line limit of 16 characters instead of 80.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/http_client.hpp"
#include "sockets/server.hpp"

namespace {

namespace hc = sockets::connection_state_machine::http_client;
using namespace sockets::server;

class quiet_factory : public connections_factory {
public:
  void trace(std::string_view) override {}
};

class text_sink : public hc::content_destination {
public:
  std::string text;
  bool committed = false;
  void put(std::string_view data) override { text += data; }
  void commit() override { committed = true; }
};

class replay : public hc::http_session {
public:
  replay(connections_server& server, std::int32_t line, bool head)
      : http_session(server, line, 64, 64) {
    set_client_data(socket_address{}, &server);
    connected();
    expect_reply(head ? hc::http_method::http_head : hc::http_method::http_get,
                 head ? nullptr : &sink);
  }
  void shutdown() override {}  // nothing is connected
  void completed(hc::http_method, int status) override { log += "done " + std::to_string(status); }
  void completed(hc::http_method, int status, hc::content_destination&) override {
    log += "done " + std::to_string(status) + (sink.committed ? " committed" : "");
  }
  // Feeds the octets in chunks of `size`; the outcome: the log, the body and the error.
  std::string feed(std::span<const std::uint8_t> data, std::size_t size) {
    std::string error;
    try {
      for (std::size_t at = 0; at < data.size(); at += size) {
        const auto piece = data.subspan(at, std::min(size, data.size() - at));
        std::size_t pointer = piece.size();
        received(piece, pointer);
        FUZZ_CHECK(pointer == piece.size());
      }
      disconnected();
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    return log + "|" + sink.text + "|" + error;
  }
  text_sink sink;
  std::string log;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static quiet_factory factory;
  static connections_server server(factory, 0);
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> octets(data + 1, size - 1);
  const bool head = (control & 0x10) != 0;
  const std::int32_t line = (control & 0x20) != 0 ? 16 : 80;
  replay whole(server, line, head);
  replay pieces(server, line, head);
  const std::string all = whole.feed(octets, octets.size() + 1);
  const std::string chunked = pieces.feed(octets, control % 16 + 1);
  FUZZ_CHECK(all == chunked);
  return 0;
}

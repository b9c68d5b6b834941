// The HTTP client session's request bodies and replies into streams.
//
// Request construction: the input is the body of a POST, drawn from a stream or a content
// source, of declared length or in chunks, through an output buffer of a size the input
// picks. The octets the session puts out are read back by a decoder of its own: the head, then
// exactly the body (Content-Length octets, or chunks with upper-case sizes, each of a stream's
// no longer than the buffer, and the last chunk with its empty trailer) and nothing after it:
// a line end after a body is read by a kept-alive peer as an empty request line.
//
// Replies: the input read as a server's octets, fed whole to a session that keeps the body
// in a content destination and in pieces to one that writes it into a stream: the same
// body, completion and error.
//
// Input: octet 0 picks the body's form (bits 0-1) and the buffer size (bits 2-7); octet 1 the
// source's piece size and the feeding size; the rest is the body, or the server's octets.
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

class text_stream : public textora::octet_stream {
public:
  explicit text_stream(std::string_view text = {}) : data(text) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    const std::size_t count = std::min(into.size(), data.size() - position);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
    position += count;
    return count;
  }
  void write(std::span<const std::uint8_t> octets) override {
    written.append(reinterpret_cast<const char*>(octets.data()), octets.size());
  }
  std::string data;
  std::size_t position = 0;
  std::string written;
};

class pieces_source : public hc::content_source {
public:
  pieces_source(std::string_view text, std::size_t size) : data(text), size(size) {}
  std::string get() override {
    const std::string piece = data.substr(position, size);
    position += piece.size();
    return piece;
  }
  std::string data;
  std::size_t size;
  std::size_t position = 0;
};

class text_sink : public hc::content_destination {
public:
  std::string text;
  void put(std::string_view data) override { text += data; }
};

// A session whose output the fuzzer drains by hand, as if a socket took it.
class offline : public hc::http_session {
public:
  offline(connections_server& server, buffer_length output)
      : http_session(server, 80, 64, output) {
    set_client_data(socket_address{}, &server);
    set_session_state(session_state::Session_Active);
    connected();
  }
  void shutdown() override {}  // nothing is connected
  void completed(hc::http_method, int status) override { log += "done " + std::to_string(status); }
  void completed(hc::http_method, int status, hc::content_destination&) override {
    log += "done " + std::to_string(status);
  }
  void completed(hc::http_method, int status, textora::octet_stream&) override {
    log += "done " + std::to_string(status);
  }
  // Everything the request puts out, taking the buffer's octets after each step.
  std::string drain() {
    std::string wire;
    output_buffer& out = output();
    for (;;) {
      octet_index first = out.first_written.load();
      const octet_index free = out.free_to_write.load();
      if (first == free) break;
      while (first != free) {
        wire += static_cast<char>(out.written[static_cast<std::size_t>(first)]);
        first = first == out.size ? 0 : first + 1;
      }
      out.first_written.store(first);
      sent();
    }
    return wire;
  }
  void await(textora::octet_stream& message) { expect_reply(hc::http_method::http_get, message); }
  void await_page() { expect_reply(hc::http_method::http_get, &sink); }
  std::string feed(std::span<const std::uint8_t> data, std::size_t size) {
    std::string error;
    try {
      for (std::size_t at = 0; at < data.size(); at += size) {
        const auto piece = data.subspan(at, std::min(size, data.size() - at));
        std::size_t pointer = piece.size();
        received(piece, pointer);
      }
      disconnected();
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    return log + "|" + error;
  }
  text_sink sink;
  std::string log;
};

std::size_t take_line(std::string_view wire, std::size_t& at, std::string& line) {
  const std::size_t end = wire.find("\r\n", at);
  FUZZ_CHECK(end != std::string_view::npos);
  line = std::string(wire.substr(at, end - at));
  at = end + 2;
  return line.size();
}

// The body a server reads from the request, checking its framing on the way.
std::string decode(std::string_view wire, bool chunked, bool from_stream, buffer_length size) {
  std::size_t at = wire.find("\r\n\r\n");
  FUZZ_CHECK(at != std::string_view::npos);
  const std::string_view head = wire.substr(0, at + 2);
  at += 4;
  std::string body;
  if (!chunked) {
    const std::size_t length_at = head.find("\r\nContent-Length: ");
    FUZZ_CHECK(length_at != std::string_view::npos);
    const std::size_t length = std::stoul(std::string(head.substr(length_at + 18)));
    FUZZ_CHECK(wire.size() == at + length);
    return std::string(wire.substr(at, length));
  }
  FUZZ_CHECK(head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string_view::npos);
  FUZZ_CHECK(head.find("Content-Length") == std::string_view::npos);
  std::string line;
  for (;;) {
    take_line(wire, at, line);
    FUZZ_CHECK(!line.empty() && line.size() <= 16 && (line == "0" || line[0] != '0'));
    for (const char c : line) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    const std::size_t length = std::stoul(line, nullptr, 16);
    if (length == 0) break;
    if (from_stream) FUZZ_CHECK(static_cast<buffer_length>(length) <= size);
    FUZZ_CHECK(wire.size() >= at + length + 2 && wire.substr(at + length, 2) == "\r\n");
    body += wire.substr(at, length);
    at += length + 2;
  }
  FUZZ_CHECK(wire.substr(at) == "\r\n");
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static quiet_factory factory;
  static connections_server server(factory, 0);
  const int form = data[0] & 3;
  const buffer_length buffer = 24 + (data[0] >> 2);
  const std::size_t piece = data[1] % 64 + 1;
  const std::span<const std::uint8_t> octets(data + 2, size - 2);
  const std::string_view body(reinterpret_cast<const char*>(octets.data()), octets.size());

  {
    offline session(server, buffer);
    session.set_request_date(false);
    text_stream stream(body);
    pieces_source source(body, piece);
    const auto length = static_cast<hc::octet_count>(body.size());
    switch (form) {
      case 0: session.post("/f", stream); break;
      case 1: session.post("/f", stream, length); break;
      case 2: session.post("/f", source); break;
      default: session.post("/f", source, length); break;
    }
    const std::string wire = session.drain();
    FUZZ_CHECK(decode(wire, form == 0 || form == 2, form == 0, buffer) == body);
  }

  {
    offline whole(server, 64);
    offline pieces(server, 64);
    text_stream sink;
    whole.await_page();
    pieces.await(sink);
    const std::string all = whole.feed(octets, octets.size() + 1);
    const std::string parts = pieces.feed(octets, piece);
    FUZZ_CHECK(all == parts);
    FUZZ_CHECK(whole.sink.text == sink.written);
  }
  return 0;
}

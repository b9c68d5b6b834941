// The HTTP server connection meets a client's octets: request heads, plain and chunked
// bodies, URL-encoded forms and multipart bodies. Whatever they are:
// - a connection fed them in chunks (sizes taken from the input) ends exactly as one fed them
//   all at once: the same requests dispatched with the same targets and bodies, the same
//   reply octets, the same error text;
// - a refused request head dispatches nothing: once a refusal has been answered, no hook runs.
//
// Input: one octet n, then the client's octets; the chunks are n % 16 + 1 octets long. The
// first octet's high bits choose the body receiver (discarded, a destination, a form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/server.hpp"

namespace {

namespace hs = sockets::connection_state_machine::http_server;
using namespace sockets::server;

class quiet_factory : public hs::http_factory {
public:
  void trace(std::string_view) override {}
  void trace_error(std::string_view, const std::exception_ptr&) override { ++errors; }
  int errors = 0;
};

class text_sink : public hs::content_destination {
public:
  std::string text;
  void put(std::string_view data) override { text += data; }
};

class recorder : public hs::http_client {
public:
  recorder(connections_server& server, int receiver)
      : http_client(&server, 64, 256, 1 << 16), receiver_(receiver) {
    socket_address address;
    set_client_data(address, &server);
  }
  std::string log;
  bool refused_seen = false;

  void do_body() override {
    switch (receiver_) {
      case 1: receive_body(sink_); break;
      case 2: receive_body(); break;
      default: break;
    }
  }
  void body_received(hs::content_destination&) override { log += "<" + sink_.text + ">"; sink_.text.clear(); }
  void body_received(hs::cgi_keys_table&) override {
    for (std::int32_t i = 1; i <= get_cgi_size(); ++i) log += get_cgi_key(i) + "=" + get_cgi_value(i) + "&";
  }
  void do_get() override { note("GET"); }
  void do_head() override { note("HEAD"); }
  void do_post() override { note("POST"); }
  void do_put() override { note("PUT"); }
  void do_options() override { note("OPTIONS"); }

private:
  void note(const char* method) {
    const hs::status_line line = get_status_line();
    log += std::string(method) + " " + line.file + "?" + line.query + ";";
    // A keep-alive reply, so that the next request is read.
    send_status_line(200, "OK", "HTTP/1.1");
    send_connection(true);
    send_body("x", true);
  }
  int receiver_;
  text_sink sink_;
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

outcome run(std::span<const std::uint8_t> data, std::size_t chunk, int receiver) {
  quiet_factory factory;
  connections_server server(factory, 0, false);
  recorder client(server, receiver);
  outcome result;
  std::string pending;
  try {
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      const auto piece = data.subspan(at, std::min(chunk, data.size() - at));
      pending.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      for (int round = 0; round < 64 && !pending.empty(); ++round) {
        std::size_t pointer = 0;
        client.received(textora::as_octets(pending), pointer);
        pending.erase(0, pointer);
        result.output += drain(client);
        client.sent();
        result.output += drain(client);
        if (pointer == 0) break;
      }
    }
  } catch (const errors::error& failure) {
    result.error = failure.what();
  }
  result.log = client.log;
  // A refused head is answered with a status of its own, and nothing is dispatched after it.
  const std::size_t refusal = std::min(result.output.find("HTTP/1.1 4"), result.output.find("HTTP/1.1 5"));
  if (refusal != std::string::npos && result.output.find("HTTP/1.1 200", refusal) != std::string::npos) {
    std::abort();
  }
  // Refusals carry the time of day, which may differ between the two runs.
  for (std::size_t at = result.output.find("Date: "); at != std::string::npos;
       at = result.output.find("Date: ", at)) {
    result.output.erase(at, result.output.find("\r\n", at) - at);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] % 16 + 1;
  const int receiver = (data[0] >> 4) % 3;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const outcome whole = run(input, input.size() + 1, receiver);
  const outcome pieces = run(input, chunk, receiver);
  if (whole.log != pieces.log || whole.output != pieces.output || whole.error != pieces.error) {
    std::abort();
  }
  return 0;
}

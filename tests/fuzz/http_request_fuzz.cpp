// The HTTP server connection meets a client's octets: request heads, plain and chunked
// bodies (with trailer lines), URL-encoded forms and multipart bodies. Whatever they are:
// - a connection fed them in chunks (sizes taken from the input) ends exactly as one fed them
//   all at once: the same requests dispatched with the same targets and bodies, the same
//   reply status lines, the same error text;
// - a refused request head dispatches nothing: once a refusal has been answered, no hook runs;
// - the connection never dispatches more requests than a strict reader of the message framing
//   finds in the octets (a body is never served as a request of its own, nor a request line
//   that is not exactly method, target and version).
//
// Input: one octet n, then the client's octets; the chunks are n % 16 + 1 octets long. The
// first octet's high bits choose the body receiver (discarded, a destination, a form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/server.hpp"
#include "textora/integer_edit.hpp"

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
  std::size_t dispatched = 0;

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
  void do_delete() override { ++dispatched; http_client::do_delete(); }
  void do_patch() override { ++dispatched; http_client::do_patch(); }
  void do_trace() override { ++dispatched; http_client::do_trace(); }
  void do_connect() override { ++dispatched; http_client::do_connect(); }
  void do_websocket() override { ++dispatched; http_client::do_websocket(); }

private:
  void note(const char* method) {
    ++dispatched;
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

bool same_name(std::string_view text, std::string_view lower_name) {
  if (text.size() != lower_name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hs::lower(text[i]) != lower_name[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The status lines of the replies, their header lines and bodies skipped.
std::vector<std::string> status_lines(const std::string& output) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find("\r\n", at);
    if (end == std::string::npos) break;
    result.push_back(output.substr(at, end - at));
    at = end + 2;
    std::int64_t length = 0;
    bool chunked = false;
    for (;;) {
      end = output.find("\r\n", at);
      if (end == std::string::npos) return result;
      const std::string_view line = std::string_view(output).substr(at, end - at);
      at = end + 2;
      if (line.empty()) break;
      if (line.starts_with("Content-Length: ")) length = std::stoll(std::string(line.substr(16)));
      if (line == "Transfer-Encoding: chunked") chunked = true;
    }
    if (chunked) {
      for (;;) {
        end = output.find("\r\n", at);
        if (end == std::string::npos) return result;
        const std::size_t size = std::stoul(output.substr(at, end - at), nullptr, 16);
        at = end + 2 + size + 2;
        if (size == 0) break;
      }
    } else {
      at += static_cast<std::size_t>(length);
    }
  }
  return result;
}

// Whether a request line is method, target and version with one blank between them and
// no control character, the version HTTP/1.x (RFC 9112 section 3): exactly three parts.
bool well_formed_request_line(std::string_view line) {
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const std::size_t first = line.find(' ');
  if (first == 0 || first == std::string_view::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == first + 1 || second == std::string_view::npos) return false;
  const std::string_view version = line.substr(second + 1);
  return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

// The number of whole requests a strict reader of the framing finds before it would refuse.
std::size_t framed_requests(std::string_view input) {
  std::size_t count = 0;
  std::size_t at = 0;
  // The next line ended by CR LF; none when it is incomplete or ended by a bare LF.
  const auto line = [&](bool lf_allowed) -> std::optional<std::string_view> {
    for (std::size_t i = at; i < input.size(); ++i) {
      if (input[i] == '\n' && !lf_allowed) return std::nullopt;
      if (input[i] == '\r') {
        if (i + 1 >= input.size() || input[i + 1] != '\n') return std::nullopt;
        const std::string_view text = input.substr(at, i - at);
        at = i + 2;
        return text;
      }
    }
    return std::nullopt;
  };
  for (;;) {
    auto request_line = line(false);
    // One empty line before a request line is ignored (RFC 9112 section 2.2).
    if (request_line && request_line->empty()) request_line = line(false);
    if (!request_line || !well_formed_request_line(*request_line)) return count;
    std::optional<std::int64_t> length;
    bool codings = false;
    bool last_chunked = false;
    bool chunked_early = false;
    bool other = false;
    for (;;) {
      const auto header = line(false);
      if (!header) return count;
      if (header->empty()) break;
      const std::size_t colon = header->find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = header->substr(0, colon);
      if (name.find_first_of(" \t") != std::string_view::npos) return count;
      const std::string_view value = trimmed(header->substr(colon + 1));
      if (value.find('\0') != std::string_view::npos) return count;
      if (same_name(name, "content-length")) {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return count;
        std::int64_t number = 0;
        try {
          number = textora::integers64::value(value);
        } catch (const errors::error&) {
          return count;
        }
        if (length && *length != number) return count;
        length = number;
      } else if (same_name(name, "transfer-encoding")) {
        codings = true;
        std::size_t start = 0;
        while (start <= value.size()) {
          std::size_t end = value.find(',', start);
          if (end == std::string_view::npos) end = value.size();
          const std::string_view coding = trimmed(value.substr(start, end - start));
          if (!coding.empty()) {
            if (last_chunked) chunked_early = true;
            last_chunked = same_name(coding, "chunked");
            other = other || !last_chunked;
          }
          start = end + 1;
        }
      }
    }
    if (codings) {
      if (length || !last_chunked || chunked_early || other) return count;
      for (;;) {
        const auto size_line = line(true);
        if (!size_line) return count;
        std::size_t pointer = 0;
        std::int64_t size = 0;
        try {
          textora::integers64::get(*size_line, pointer, size, 16, 0);
        } catch (const errors::error&) {
          return count;
        }
        if (size < 0) return count;
        if (size == 0) break;
        if (input.size() - at < static_cast<std::uint64_t>(size)) return count;
        at += static_cast<std::size_t>(size);
        if (!line(true)) return count;  // what ends the chunk's data
      }
      for (;;) {  // trailer lines up to the empty line
        const auto trailer = line(true);
        if (!trailer) return count;
        if (trailer->empty()) break;
      }
    } else if (length) {
      if (input.size() - at < static_cast<std::uint64_t>(*length)) return count;
      at += static_cast<std::size_t>(*length);
    }
    ++count;
  }
}

struct outcome {
  std::string log;
  std::vector<std::string> statuses;
  std::string error;
  std::size_t dispatched = 0;
};

outcome run(std::span<const std::uint8_t> data, std::size_t chunk, int receiver) {
  quiet_factory factory;
  connections_server server(factory, 0, false);
  recorder client(server, receiver);
  outcome result;
  std::string output;
  std::string pending;
  try {
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      const auto piece = data.subspan(at, std::min(chunk, data.size() - at));
      pending.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      for (int round = 0; round < 64 && !pending.empty(); ++round) {
        std::size_t pointer = 0;
        client.received(textora::as_octets(pending), pointer);
        pending.erase(0, pointer);
        output += drain(client);
        client.sent();
        output += drain(client);
        if (pointer == 0) break;
      }
    }
    // Replies still queued behind the last input.
    for (int round = 0; round < 64; ++round) {
      client.sent();
      const std::string more = drain(client);
      if (more.empty()) break;
      output += more;
    }
  } catch (const errors::error& failure) {
    result.error = failure.what();
  }
  output += drain(client);
  result.log = client.log;
  result.dispatched = client.dispatched;
  result.statuses = status_lines(output);
  // A refused head is answered with a status of its own, and nothing is dispatched after it.
  bool refused = false;
  for (const std::string& status : result.statuses) {
    if (status.starts_with("HTTP/1.1 4") || status.starts_with("HTTP/1.1 5")) refused = true;
    FUZZ_CHECK(!(refused && status == "HTTP/1.1 200 OK"));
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
  FUZZ_CHECK(whole.log == pieces.log);
  FUZZ_CHECK(whole.statuses == pieces.statuses);
  FUZZ_CHECK(whole.error == pieces.error);
  const std::string_view octets(reinterpret_cast<const char*>(input.data()), input.size());
  FUZZ_CHECK(whole.dispatched <= framed_requests(octets));
  return 0;
}

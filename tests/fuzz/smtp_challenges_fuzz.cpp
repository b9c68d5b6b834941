// The SMTP client's dialogue from the AUTH exchange on: after a greeting and an EHLO reply
// that offer every mechanism, the input is what the server answers (334 challenges, replies
// of any form, cut into pieces by its own octets). Whatever the server says, the client
// either goes on or ends the dialogue with one of the library's errors, and everything it
// writes is lines ended by CR LF: no challenge, reply or mail header can make it write a bare
// CR or LF, which a server would read as the start of another command.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sockets/server.hpp"
#include "sockets/smtp/client.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::smtp;
using namespace sockets::smtp::client;
namespace server = sockets::server;

server::connections_factory& factory() {
  static server::connections_factory instance;
  return instance;
}

// Never started: the harness plays the worker.
server::connections_server& listener() {
  static server::connections_server instance(factory(), 0, false);
  return instance;
}

class dialogue_client : public smtp_client {
public:
  dialogue_client() : smtp_client(listener(), 512, 1024, 4096) {}
  void send_success(const mail&) override {}
  void send_error(const error_code&, smtp_command, std::string_view) override {}
  void send_error(const error_code&, smtp_command, std::string_view, const mail&) override {}
  void send_abandoned(const mail_array&) override {}
};

// Takes what the client has queued for sending, as the worker would.
std::string drain(server::connection& client) {
  server::output_buffer& out = client.output();
  server::octet_index first = out.first_written.load();
  const server::octet_index free = out.free_to_write.load();
  std::string taken;
  while (first != free) {
    taken.push_back(static_cast<char>(out.written[static_cast<std::size_t>(first)]));
    first = first == out.size ? 0 : first + 1;
  }
  out.first_written.store(free);
  return taken;
}

// Feeds the server's octets; false once the client has ended the dialogue.
bool feed(dialogue_client& client, std::string_view text, std::string& written) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
  std::size_t at = 0;
  try {
    for (int rounds = 0; at < data.size() && rounds < 4; ++rounds) {
      std::size_t pointer = data.size();
      client.received(data.subspan(at), pointer);
      at += pointer;
      written += drain(client);
      // The worker reports room for more as long as the client writes (a mail's content).
      for (int more = 0; more < 64; ++more) {
        client.sent();
        const std::string piece = drain(client);
        if (piece.empty()) break;
        written += piece;
      }
    }
  } catch (const errors::error&) {
    written += drain(client);
    return false;
  }
  return true;
}

bool only_whole_lines(std::string_view written) {
  for (std::size_t at = 0; at < written.size(); ++at) {
    if (written[at] == '\r' && (at + 1 >= written.size() || written[at + 1] != '\n')) return false;
    if (written[at] == '\n' && (at == 0 || written[at - 1] != '\r')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto* client = new dialogue_client;
  const auto keep = object::handle::handle<dialogue_client>::ref(client);
  client->set_client_data({}, &listener());
  client->set_credentials("bob", "secret", 15);
  static const mail_address_list none;
  mail message = create("Varmora <varmora@home.test>", "Subject", "bob@mail.test",
                        "Body\n.\nend", none, none, std::chrono::system_clock::now(), "");
  attach_string(message, "data", "text/plain", "filename=\"a.txt\"", "Part");
  client->send(message);
  std::string written;
  client->connected();
  bool going = feed(*client, "220 mail.test ESMTP\r\n", written) &&
               feed(*client, "250-mail.test\r\n250 AUTH CRAM-MD5 DIGEST-MD5 LOGIN PLAIN\r\n",
                    written);
  FUZZ_CHECK(going);
  // The server's octets in pieces: each first octet gives the length of the piece after it.
  std::size_t at = 0;
  while (going && at < size) {
    const std::size_t length = std::min<std::size_t>(data[at] % 64 + 1, size - at - 1);
    ++at;
    going = feed(*client, std::string_view(reinterpret_cast<const char*>(data + at), length),
                 written);
    at += length;
  }
  FUZZ_CHECK(only_whole_lines(written));
  client->disconnected();
  return 0;
}

// The TLS transport as a server meets a peer's octets: whatever they are, a session fed them
// in chunks (as the socket delivers them, sizes taken from the input) ends exactly as a
// session fed them all at once: with the same TLS error text, or still handshaking having
// taken all of them. Nothing reaches a socket: the connections have none, so anything GnuTLS
// sends fails, the same way for both.
//
// Input: one octet n, then the peer's octets; the chunks are n % 16 + 1 octets long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "sockets/server.hpp"
#include "sockets/server/secure.hpp"
#include "sockets/server/secure/x509.hpp"

namespace {

using namespace sockets::server;

class quiet_factory : public secure::x509::x509_authentication_factory {
public:
  quiet_factory() : x509_authentication_factory(1024) {}
  void trace(std::string_view) override {}
};

class sink : public connection {
public:
  sink() : connection(1 << 16, 1 << 16) {}
  void received(std::span<const std::uint8_t>, std::size_t&) override {}
};

// Appends octets to a connection's input buffer as the worker's read would.
void deliver(connection& client, std::span<const std::uint8_t> octets) {
  input_buffer& in = client.input();
  octet_index free = in.free_to_read.load();
  for (const std::uint8_t octet : octets) {
    if (free > in.size) free = 0;
    in.read[static_cast<std::size_t>(free)] = octet;
    ++free;
  }
  in.free_to_read.store(free);
}

// Feeds the peer's octets in chunks of `chunk` octets; the outcome as text.
std::string outcome(connections_server& server, std::span<const std::uint8_t> peer,
                    std::size_t chunk) {
  sink* client = new sink;
  client->increment_count();
  client->set_client_data(socket_address{}, &server);
  std::string result = "handshaking";
  try {
    client->create_transport();
    for (std::size_t at = 0; at < peer.size(); at += chunk) {
      deliver(*client, peer.subspan(at, std::min(chunk, peer.size() - at)));
      for (int round = 0; round < 1000 && server.process(*client); ++round) {
      }
    }
    if (client->available_to_process() != 0) result = "octets left";
  } catch (const errors::error& error) {
    result = std::string(error.kind()) + ": " + error.what();
  } catch (const std::exception& error) {
    result = std::string("exception: ") + error.what();
  }
  connection* share = client;
  object::release(share);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole exchange fits the input buffer, so that it never has to wait for a reader.
  if (size < 1 || size > 60000) return 0;
  static quiet_factory factory;
  static connections_server server(factory, 0, false);
  const std::size_t chunk = data[0] % 16 + 1;
  const std::span<const std::uint8_t> peer(data + 1, size - 1);
  const std::string whole = outcome(server, peer, peer.size() + 1);
  const std::string chunks = outcome(server, peer, chunk);
  if (whole != chunks) std::abort();
  return 0;
}

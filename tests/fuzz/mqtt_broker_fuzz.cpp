// The MQTT broker on arbitrary client input. Three connections without sockets share one
// broker; the input is cut into chunks, each fed to the connection its first octet picks,
// and now and then a connection ends and a new one takes its place. Whatever the clients
// send, the broker must refuse it cleanly or serve it, and once every connection has ended
// and every persistent session is dropped, no session and no reference may be left.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "sockets/mqtt/server.hpp"
#include "textora/errors.hpp"

namespace {

namespace broker = sockets::mqtt::server;
using sockets::mqtt::octet_count;

class fuzz_connection : public broker::mqtt_connection {
public:
  explicit fuzz_connection(broker::mqtt_server& server)
      : broker::mqtt_connection(server, nullptr, 1024, 1024, 8) {}
  using broker::mqtt_connection::send;
  void send(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    written += data.size() - pointer;
    pointer = data.size();
  }
  [[nodiscard]] octet_count available_to_send() const override { return 512; }
  [[nodiscard]] octet_count queued_to_send() const override { return 0; }
  void shutdown() override { down = true; }
  void trace(std::string_view, std::string_view, sockets::mqtt::trace_message_type) override {}

  bool feed(std::span<const std::uint8_t> data) {
    if (down) return false;
    try {
      std::size_t pointer = 0;
      received(data, pointer);
      return true;
    } catch (const errors::error& failure) {
      const std::string_view kind = failure.kind();
      if (kind != "data_error" && kind != "constraint_error") std::abort();
      down = true;  // the socket server stops such a connection
      return false;
    }
  }

  std::size_t written = 0;
  std::atomic<bool> down{false};  // also set by the broker's supervising thread
};

using connection_handle = object::handle::handle<fuzz_connection>;

void end(connection_handle& connection) {
  connection->disconnected();
  connection.invalidate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  broker::mqtt_server server;
  server.set_queue_size(8);
  server.set_max_unacknowledged(4);
  server.set_tracing_flags(broker::trace_all);
  std::vector<connection_handle> connections;
  for (int i = 0; i < 3; ++i) connections.push_back(connection_handle::ref(new fuzz_connection(server)));
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = data[at++];
    const std::size_t length = std::min<std::size_t>(control >> 3, size - at);
    connection_handle& target = connections[control % 3];
    if ((control & 4) != 0 && length == 0) {
      end(target);  // the connection ends; a new one takes its place
      target = connection_handle::ref(new fuzz_connection(server));
      continue;
    }
    target->feed(std::span(data + at, length));
    at += length;
    if (server.get_messages_number() > 0 && (control & 0x80) != 0) {
      server.publish("a/b", std::string_view("app"), sockets::mqtt::qos_level::at_most_once,
                     broker::message_type::transient);
    }
  }
  for (auto& connection : connections) end(connection);
  for (int i = 0; i < 1000 && server.get_sessions_number() > 0; ++i) server.drop(1);
  if (server.get_sessions_number() != 0) std::abort();
  return 0;
}

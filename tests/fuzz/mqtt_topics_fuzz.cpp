// MQTT topics from a client, as a topic name, a filter and a will's topic. check_topic either
// refuses a text or accepts one that is non-empty UTF-8 without the null character; a name it
// accepts matches itself. A broker connection that sends the text as a will's topic and as
// the topic of a retained message is closed when the text holds the null character, and then
// the broker keeps no message; whatever it keeps has a topic check_topic accepts as a name.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "sockets/mqtt/server.hpp"
#include "textora/errors.hpp"

namespace {

namespace broker = sockets::mqtt::server;
using sockets::mqtt::octet_count;

class fuzz_connection : public broker::mqtt_connection {
public:
  explicit fuzz_connection(broker::mqtt_server& server)
      : broker::mqtt_connection(server, nullptr, 4096, 4096, 8) {}
  using broker::mqtt_connection::send;
  void send(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    pointer = data.size();
  }
  [[nodiscard]] octet_count available_to_send() const override { return 4096; }
  [[nodiscard]] octet_count queued_to_send() const override { return 0; }
  void shutdown() override { down = true; }
  void trace(std::string_view, std::string_view, sockets::mqtt::trace_message_type) override {}

  // False when the connection refused the packet (the socket server would close it).
  bool feed(const std::vector<std::uint8_t>& packet) {
    if (down) return false;
    try {
      std::size_t pointer = 0;
      received(packet, pointer);
      return !down;
    } catch (const errors::error& failure) {
      const std::string_view kind = failure.kind();
      FUZZ_CHECK(kind == "data_error" || kind == "constraint_error");
      down = true;
      return false;
    }
  }

  bool down = false;
};

using connection_handle = object::handle::handle<fuzz_connection>;

void append_string(std::vector<std::uint8_t>& packet, std::string_view text) {
  packet.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  packet.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
  packet.insert(packet.end(), text.begin(), text.end());
}

// A fixed header with the remaining length in the variable-length form.
std::vector<std::uint8_t> packet_of(std::uint8_t first, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> packet{first};
  std::size_t length = body.size();
  do {
    std::uint8_t octet = length % 128;
    length /= 128;
    if (length > 0) octet |= 0x80;
    packet.push_back(octet);
  } while (length > 0);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

std::vector<std::uint8_t> connect_with_will(std::string_view will_topic) {
  std::vector<std::uint8_t> body;
  append_string(body, "MQTT");
  body.push_back(4);
  body.push_back(0x02 | 0x04 | 0x20);  // clean session, will, will retained
  body.push_back(0);
  body.push_back(30);
  append_string(body, "fuzz");
  append_string(body, will_topic);
  append_string(body, "gone");
  return packet_of(0x10, body);
}

std::vector<std::uint8_t> retained_publish(std::string_view topic) {
  std::vector<std::uint8_t> body;
  append_string(body, topic);
  body.push_back('x');
  return packet_of(0x31, body);
}

std::vector<std::uint8_t> subscribe(std::string_view filter) {
  std::vector<std::uint8_t> body{0, 1};
  append_string(body, filter);
  body.push_back(0);
  return packet_of(0x82, body);
}

bool is_name(std::string_view topic) {
  try {
    return !sockets::mqtt::check_topic(topic);
  } catch (const errors::constraint_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1000) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool has_null = text.find('\0') != std::string_view::npos;

  bool accepted = false;
  bool filter = false;
  try {
    filter = sockets::mqtt::check_topic(text);
    accepted = true;
  } catch (const errors::constraint_error& failure) {
    FUZZ_CHECK(*failure.what() != '\0');
  }
  if (accepted) {
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(!has_null);
    if (!filter) FUZZ_CHECK(sockets::mqtt::match_topic(text, text));
  }
  if (has_null) FUZZ_CHECK(!accepted);

  broker::mqtt_server server;
  {
    // The text as a will's topic: a connection that holds the null character goes at once.
    const connection_handle will = connection_handle::ref(new fuzz_connection(server));
    const bool taken = will->feed(connect_with_will(text));
    if (has_null) FUZZ_CHECK(!taken);
    will->disconnected();  // ends without DISCONNECT: the will, if any, is published
  }
  {
    const connection_handle publisher = connection_handle::ref(new fuzz_connection(server));
    std::vector<std::uint8_t> connect;
    append_string(connect, "MQTT");
    connect.insert(connect.end(), {4, 0x02, 0, 30});
    append_string(connect, "publisher");
    FUZZ_CHECK(publisher->feed(packet_of(0x10, connect)));
    const bool published = publisher->feed(retained_publish(text));
    if (has_null) FUZZ_CHECK(!published);
    if (!publisher->down) {
      const bool subscribed = publisher->feed(subscribe(text));
      if (has_null) FUZZ_CHECK(!subscribed);
    }
    publisher->disconnected();
  }
  for (std::int32_t index = 1; index <= server.get_messages_number(); ++index) {
    FUZZ_CHECK(is_name(server.get_message(index).get_topic()));
  }
  if (has_null) FUZZ_CHECK(server.get_messages_number() == 0);
  for (int i = 0; i < 100 && server.get_sessions_number() > 0; ++i) server.drop(1);
  return 0;
}

// The MQTT packet parser on arbitrary input. The input is parsed whole, cut in two at a point
// the first two octets pick, and octet by octet: the callbacks, the answers and the refusal
// must be the same. Every packet that reaches a callback is composed again and parsed by a
// fresh peer, which must see the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "sockets/mqtt.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::mqtt;
using octets = std::vector<std::uint8_t>;

// Octets are copied one for one, null characters included, so two payloads give the same text only
// when they are equal.
std::string text(std::span<const std::uint8_t> data) {
  return {data.begin(), data.end()};
}

// A peer without a socket: what it writes is kept; the callbacks become lines.
class fuzz_peer : public mqtt_peer {
public:
  // With compose_again set, each packet noted is also put through the compose and parse check in
  // note; without it the peer only records.
  explicit fuzz_peer(bool compose_again) : mqtt_peer(nullptr, 64, 64, 16), again_(compose_again) {}

  using mqtt_peer::send;
  // Takes everything from pointer to the end and moves pointer to the end, so a write is never
  // partial. In a parsing peer wire collects the answers, in a composing peer the packet composed.
  void send(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    wire.insert(wire.end(), data.begin() + static_cast<std::ptrdiff_t>(pointer), data.end());
    pointer = data.size();
  }
  // A fixed figure that does not shrink as wire grows, so the output never appears full.
  [[nodiscard]] octet_count available_to_send() const override { return 1 << 30; }
  // Recorded as a line, so a shutdown must also come at the same place however the input is cut.
  void shutdown() override { lines.push_back("shutdown"); }

  void on_acknowledge(acknowledge_type request, packet_identifier packet) override {
    // Noted before the base handler runs, so the line is already there should the handler throw.
    // The lambda may capture by reference because note calls it before returning.
    note("ack " + image(request) + " " + std::to_string(packet),
         [&](mqtt_peer& peer) { peer.send_acknowledge(request, packet); });
    mqtt_peer::on_acknowledge(request, packet);
  }
  void on_connect(std::string_view client, bool clean, std::string_view will_topic,
                  std::span<const std::uint8_t> will_message, qos_level will_qos,
                  bool will_retain, std::string_view user_name, std::string_view password,
                  duration keep_alive) override {
    // Only what a composed CONNECT can carry: will fields with a will topic, names when
    // not empty.
    std::string line = "connect " + std::string(client) + " " + std::to_string(clean) + " " +
                       std::to_string(keep_alive.count());
    if (!will_topic.empty()) {
      line += " will " + std::string(will_topic) + " " + text(will_message) + " " +
              image(will_qos) + " " + std::to_string(will_retain);
    }
    if (!user_name.empty()) line += " user " + std::string(user_name);
    if (!password.empty()) line += " password " + std::string(password);
    note(line, [&](mqtt_peer& peer) {
      peer.send_connect(client, clean, will_topic, will_message, will_qos, will_retain,
                        user_name, password, keep_alive);
    });
  }
  void on_connect_accepted(bool session_present) override {
    note("connack " + std::to_string(session_present),
         [&](mqtt_peer& peer) { peer.send_connect_accepted(session_present); });
  }
  void on_connect_rejected(connect_response response) override {
    note("refused " + image(response), [&](mqtt_peer& peer) { peer.send_connect_rejected(response); });
  }
  void on_disconnect() override {
    note("disconnect", [](mqtt_peer& peer) { peer.send_disconnect(); });
  }
  void on_ping() override {
    note("ping", [](mqtt_peer& peer) { peer.send_ping(); });
    mqtt_peer::on_ping();
  }
  void on_ping_response() override {
    note("pingresp", [](mqtt_peer& peer) { peer.send_ping_response(); });
  }
  void on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                  packet_identification packet, bool duplicate, bool retain) override {
    // The duplicate flag means nothing at QoS 0, and a composer never sets it there.
    const bool dup = duplicate && packet.qos != qos_level::at_most_once;
    // Both the line and the composed packet use dup, while the base handler gets the flag as
    // received. A QoS 0 packet that arrives marked duplicate is noted with 0, which is what the
    // reader of the composed packet reports too.
    note("publish " + std::string(topic) + " " + text(message) + " " + image(packet.qos) + " " +
             std::to_string(packet.id) + " " + std::to_string(dup) + " " + std::to_string(retain),
         [&](mqtt_peer& peer) { peer.send_publish(topic, message, packet, dup, retain); });
    mqtt_peer::on_publish(topic, message, packet, duplicate, retain);
  }
  void on_subscribe(packet_identifier packet, std::int32_t topics_number) override {
    std::string line = "subscribe " + std::to_string(packet);
    topics_list topics;
    qos_level_array qos;
    // Topics are numbered from 1. The line, the topic list and the QoS array are filled in one
    // pass, so entry n of each belongs to the same subscription.
    for (std::int32_t index = 1; index <= topics_number; ++index) {
      line += " " + get_topic(index) + " " + image(get_qos(index));
      topics = topics / get_topic(index);
      qos.push_back(get_qos(index));
    }
    note(line, [&](mqtt_peer& peer) { peer.send_subscribe(packet, topics, qos); });
    mqtt_peer::on_subscribe(packet, topics_number);
  }
  void on_subscribe_acknowledgement(packet_identifier packet,
                                    const return_code_list& codes) override {
    std::string line = "suback " + std::to_string(packet);
    // A refused subscription is written without a QoS, since only a successful code has one to
    // compare.
    for (const return_code& code : codes) line += code.success ? " " + image(code.qos) : " failure";
    note(line, [&](mqtt_peer& peer) { peer.send_subscribe_acknowledgement(packet, codes); });
  }
  void on_unsubscribe(packet_identifier packet, std::int32_t topics_number) override {
    std::string line = "unsubscribe " + std::to_string(packet);
    topics_list topics;
    for (std::int32_t index = 1; index <= topics_number; ++index) {
      line += " " + get_topic(index);
      topics = topics / get_topic(index);
    }
    note(line, [&](mqtt_peer& peer) { peer.send_unsubscribe(packet, topics); });
    mqtt_peer::on_unsubscribe(packet, topics_number);
  }

  // Feeds data; false once the parser has refused something.
  bool feed(std::span<const std::uint8_t> data) {
    // A refusal is final: later data is ignored, and lines, wire and error stay as they were when
    // it happened.
    if (!error.empty()) return false;
    try {
      std::size_t pointer = 0;
      received(data, pointer);
      // The parser must take all it is given, even when the data ends inside a packet; octets left
      // over count as a failure.
      if (pointer != data.size()) std::abort();
      return true;
    } catch (const errors::error& failure) {
      const std::string_view kind = failure.kind();
      // Only these two kinds are proper refusals of bad input. Another kind aborts here, and an
      // exception that is not an errors::error is not caught at all.
      if (kind != "data_error" && kind != "constraint_error") std::abort();
      // The message is kept with the kind, so the final comparison also requires the same wording
      // for every way of cutting.
      error = std::string(kind) + ": " + failure.what();
      return false;
    }
  }

  std::vector<std::string> lines;
  octets wire;
  std::string error;

private:
  // Compose is called with a peer and sends the packet that line describes. A line may hold only
  // what the composed packet can carry, otherwise the comparison below fails on a correct parser.
  template <class Compose>
  void note(const std::string& line, Compose compose) {
    lines.push_back(line);
    // Ends the recursion: composer and reader are created with false, so their own callbacks stop
    // here.
    if (!again_) return;
    // Composed again and parsed by a fresh peer: the same fields come back.
    fuzz_peer composer(false);
    compose(composer);
    fuzz_peer reader(false);
    // The reader gets this peer's limit, so a message accepted here is not refused there for its
    // size.
    reader.set_max_message_size(get_max_message_size());
    // Only the first line is compared, because the base handlers may add further ones, such as a
    // shutdown, after the packet itself.
    if (!reader.feed(composer.wire) || reader.lines.empty() || reader.lines.front() != line) {
      std::abort();
    }
  }

  bool again_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The remainder by size - 1 gives a cut from 0 to size - 2, which is the input's length, so
  // either half may be empty. With size 10 and first octets 1 and 2, 258 % 9 = 6: the 8 octets of
  // input are cut into 6 and 2.
  const std::size_t cut = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size - 1);
  const std::span<const std::uint8_t> input(data + 2, size - 2);

  // Only this peer composes again; the other two must end with the same lines, so repeating the
  // check for them would add nothing.
  fuzz_peer whole(true);
  whole.feed(input);

  fuzz_peer halves(false);
  if (halves.feed(input.first(cut))) halves.feed(input.subspan(cut));

  fuzz_peer single(false);
  // The feeding is done in the condition, so the loop ends at the first refusal or with the input.
  for (std::size_t index = 0; index < input.size() && single.feed(input.subspan(index, 1)); ++index) {
  }

  for (const fuzz_peer* other : {&halves, &single}) {
    // When the input is refused midway, the callbacks and answers before that point must agree as
    // well, not just the error.
    if (other->lines != whole.lines || other->wire != whole.wire || other->error != whole.error) {
      std::abort();
    }
  }
  return 0;
}

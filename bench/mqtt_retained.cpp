// Retained messages in the MQTT broker beside mosquitto in the same run. Per broker and round
// (alternating which goes first), on a fresh broker:
//   - storing: one client publishes 100,000 retained messages (topics ret/G/I, 1,000 groups
//     of 100), a PINGREQ after each thousand, the next thousand once it is answered;
//   - subscribing: another client sends 1,000 SUBSCRIBEs of one filter each, 16 in flight,
//     half of them ret/G/+ (100 messages each), half one topic (one message): the time until
//     every SUBACK and all 50,500 retained messages have come.
// Prints each round, the medians of both, their ratios and the load average.
//
//   bench_mqtt_retained [rounds]    runs the comparison (5 rounds unless given)
//   bench_mqtt_retained --serve P   serves this broker on 127.0.0.1:P (used by the run)
#include "mqtt_bench.hpp"

namespace {

using namespace mqtt_bench;

constexpr int groups = 1000;
constexpr int per_group = 100;
constexpr int subscribes = 1000;
constexpr std::int64_t expected = subscribes / 2 * per_group + subscribes / 2;
constexpr std::int64_t in_flight = 16;

struct figures {
  double store_s = 0;
  double subscribe_s = 0;
  bool failed = true;
};

std::string topic_of(int group, int item) {
  return "ret/" + std::to_string(group) + "/" + std::to_string(item);
}

figures measure(net::port_type port) {
  figures outcome;
  client_factory factory;
  loopback_listener clients(factory, 0);
  client_handle publisher = client_handle::ref(new bench_client(clients, "ret-p", {}));
  client_handle subscriber = client_handle::ref(new bench_client(clients, "ret-s", {}));
  clients.connect(*publisher, "127.0.0.1", port, 1);
  clients.connect(*subscriber, "127.0.0.1", port, 1);
  if (!wait_until([&] { return publisher->ready.load() && subscriber->ready.load(); })) {
    std::fprintf(stderr, "  the clients did not connect\n");
    return outcome;
  }
  const std::vector<std::uint8_t> payload(64, 0x5A);
  auto begin = clock_type::now();
  for (int group = 0; group < groups; group += 10) {
    for (int g = group; g < group + 10; ++g) {
      for (int item = 0; item < per_group; ++item) {
        publisher->send_publish(topic_of(g, item), std::span(payload), mqtt::packet_identification(),
                                false, true);
      }
    }
    const std::int64_t answered = publisher->pongs.load() + 1;
    publisher->send_ping();
    if (!wait_until([&] { return publisher->pongs.load() >= answered; }, 120s)) {
      std::fprintf(stderr, "  storing stalled at group %d\n", group);
      return outcome;
    }
  }
  outcome.store_s = std::chrono::duration<double>(clock_type::now() - begin).count();

  begin = clock_type::now();
  for (int n = 0; n < subscribes; ++n) {
    if (!wait_until([&] { return n - subscriber->acknowledged.load() < in_flight; }, 300s)) {
      std::fprintf(stderr, "  subscribing stalled at %d\n", n);
      return outcome;
    }
    // Groups spread over the store, so that no two SUBSCRIBEs reach the same messages.
    const int group = static_cast<int>((static_cast<unsigned>(n) * 7919u) % groups);
    const std::string filter =
        n % 2 == 0 ? "ret/" + std::to_string(group) + "/+" : topic_of(group, n % per_group);
    subscriber->send_subscribe(static_cast<mqtt::packet_identifier>(n + 1), filter,
                               mqtt::qos_level::at_most_once);
  }
  if (!wait_until([&] {
        return subscriber->acknowledged.load() == subscribes && subscriber->received.load() >= expected;
      }, 300s)) {
    std::fprintf(stderr, "  %lld of %lld retained messages came\n",
                 static_cast<long long>(subscriber->received.load()), static_cast<long long>(expected));
    return outcome;
  }
  outcome.subscribe_s = std::chrono::duration<double>(clock_type::now() - begin).count();
  outcome.failed = subscriber->received.load() != expected;
  publisher->shutdown();
  subscriber->shutdown();
  wait_until([&] { return clients.get_servers_count() == 0; }, 10s);
  return outcome;
}

figures run(bool ours, net::port_type port) {
  return mqtt_bench::with_broker(ours, port, "mqtt_retained",
                                 [](pid_t, net::port_type at) { return measure(at); });
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = mqtt_bench::serve_when_asked(argc, argv)) return *status;
  const int rounds = mqtt_bench::rounds_argument(argc, argv, 5);
  std::vector<double> store[2];
  std::vector<double> subscribe[2];
  std::printf("%d retained messages stored, then %d SUBSCRIBEs reaching %lld of them\n",
              groups * per_group, subscribes, static_cast<long long>(expected));
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      const figures outcome = run(is_ours, is_ours ? 18971 : 18972);
      if (!outcome.failed) {
        store[is_ours ? 0 : 1].push_back(outcome.store_s);
        subscribe[is_ours ? 0 : 1].push_back(outcome.subscribe_s);
      }
      std::printf("round %d %-9s store %8.3f s  subscribe %8.3f s%s\n", round + 1,
                  is_ours ? "ours" : "mosquitto", outcome.store_s, outcome.subscribe_s,
                  outcome.failed ? "  (failed or lost messages)" : "");
      std::fflush(stdout);
    }
  }
  const auto ratio = [](const std::vector<double>* sides) {
    const double theirs = median(sides[1]);
    return theirs > 0 ? median(sides[0]) / theirs : 0.0;
  };
  std::printf("median store:     ours %.3f s, mosquitto %.3f s, time ratio ours/mosquitto %.2f\n",
              median(store[0]), median(store[1]), ratio(store));
  std::printf("median subscribe: ours %.3f s, mosquitto %.3f s, time ratio ours/mosquitto %.2f\n",
              median(subscribe[0]), median(subscribe[1]), ratio(subscribe));
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}

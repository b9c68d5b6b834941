// The MQTT broker's publication rate while it holds many connected clients, beside mosquitto
// in the same run. Per broker and round (alternating which goes first), on a fresh broker:
// one publisher sends 20,000 messages of 64 B at QoS 0 to one subscriber (at most 64 in
// flight) while 0, then 1,000, then 10,000 idle clients are connected, each subscribed to a
// topic of its own. Prints each round, the medians and their ratios, and the load average.
//
//   bench_mqtt_sessions [rounds]    runs the comparison (5 rounds unless given)
//   bench_mqtt_sessions --serve P   serves this broker on 127.0.0.1:P (used by the run)
#include "mqtt_bench.hpp"

namespace {

using namespace mqtt_bench;

constexpr int held_steps[] = {0, 1000, 10000};
constexpr int steps = 3;
constexpr int messages = 20000;
constexpr std::int64_t window = 64;

// Deliveries per second of the pair; 0 when it failed or lost messages.
double pair_rate(net::connections_server& clients, net::port_type port, int step) {
  const std::string topic = "pair/" + std::to_string(step);
  client_handle subscriber =
      client_handle::ref(new bench_client(clients, "pair-s" + std::to_string(step), {topic}));
  client_handle publisher =
      client_handle::ref(new bench_client(clients, "pair-p" + std::to_string(step), {}));
  clients.connect(*subscriber, "127.0.0.1", port, 1);
  clients.connect(*publisher, "127.0.0.1", port, 1);
  double rate = 0;
  if (wait_until([&] { return subscriber->ready.load() && publisher->ready.load(); })) {
    const std::vector<std::uint8_t> payload(64, 0x5A);
    const auto begin = clock_type::now();
    for (int sent = 0; sent < messages; ++sent) {
      if (!wait_until([&] { return sent - subscriber->received.load(std::memory_order_acquire) < window; },
                      10s)) {
        break;
      }
      publisher->send_publish(topic, std::span(payload), mqtt::packet_identification(), false, false);
    }
    wait_until([&] { return subscriber->received.load() >= messages; }, 10s);
    const double seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
    if (subscriber->received.load() == messages) rate = messages / seconds;
  }
  subscriber->shutdown();
  publisher->shutdown();
  return rate;
}

struct figures {
  double rate[steps] = {};
};

figures measure(net::port_type port) {
  figures outcome;
  client_factory factory;
  loopback_listener clients(factory, 0);
  std::vector<client_handle> held;
  for (int step = 0; step < steps; ++step) {
    while (static_cast<int>(held.size()) < held_steps[step]) {
      const std::string name = "held" + std::to_string(held.size());
      held.push_back(client_handle::ref(new bench_client(clients, name, {"held/" + name})));
      clients.connect(*held.back(), "127.0.0.1", port, 1);
    }
    if (!wait_until([&] {
          return std::all_of(held.begin(), held.end(), [](const auto& c) { return c->ready.load(); });
        }, 120s)) {
      std::fprintf(stderr, "  the held clients did not all subscribe\n");
      break;
    }
    std::this_thread::sleep_for(200ms);
    outcome.rate[step] = pair_rate(clients, port, step);
  }
  for (auto& c : held) c->shutdown();
  wait_until([&] { return clients.get_servers_count() == 0; }, 30s);
  return outcome;
}

figures run(bool ours, net::port_type port) {
  return mqtt_bench::with_broker(ours, port, "mqtt_sessions",
                                 [](pid_t, net::port_type at) { return measure(at); });
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = mqtt_bench::serve_when_asked(argc, argv)) return *status;
  const int rounds = mqtt_bench::rounds_argument(argc, argv, 5);
  std::vector<double> rates[2][steps];
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      const figures outcome = run(is_ours, is_ours ? 18981 : 18982);
      std::printf("round %d %-9s", round + 1, is_ours ? "ours" : "mosquitto");
      for (int step = 0; step < steps; ++step) {
        rates[is_ours ? 0 : 1][step].push_back(outcome.rate[step]);
        std::printf("  %5d held %8.0f msg/s", held_steps[step], outcome.rate[step]);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  for (int step = 0; step < steps; ++step) {
    const double ours = median(rates[0][step]);
    const double theirs = median(rates[1][step]);
    std::printf("median with %5d held: ours %8.0f msg/s, mosquitto %8.0f msg/s, ratio %.2f\n",
                held_steps[step], ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  }
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}

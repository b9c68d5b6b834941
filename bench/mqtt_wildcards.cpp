// Publishing while the MQTT broker holds many wildcard subscriptions, beside mosquitto in the
// same run: 1,000 clients hold 100 wildcard filters each (100,000 in all, "+" at the end of
// half of them and in the middle of the others), and one publisher sends topics that each
// reach exactly one of them, at most 64 publications in flight. Prints the delivery rate of
// both brokers per round (alternating which goes first), their medians and the ratio.
//
//   bench_mqtt_wildcards [rounds]    runs the comparison (5 rounds unless given)
//   bench_mqtt_wildcards --serve P   serves this broker on 127.0.0.1:P (used by the run)
#include "mqtt_bench.hpp"

namespace {

using namespace mqtt_bench;

constexpr int clients_count = 1000;
constexpr int filters_per_client = 100;
constexpr int messages = 20000;
constexpr std::int64_t window = 64;

std::vector<std::string> filters_of(int client) {
  std::vector<std::string> filters;
  const std::string id = std::to_string(client);
  for (int k = 0; k < filters_per_client; ++k) {
    filters.push_back(k % 2 == 0 ? "w/" + id + "/" + std::to_string(k) + "/+"
                                 : "v/+/" + std::to_string(k) + "/" + id);
  }
  return filters;
}

// The topic of publication n, and the one client it reaches.
std::string topic_of(int n) {
  const int client = static_cast<int>((static_cast<unsigned>(n) * 2654435761u) % clients_count);
  const int k = (n * 7) % filters_per_client;
  const std::string id = std::to_string(client);
  return k % 2 == 0 ? "w/" + id + "/" + std::to_string(k) + "/x"
                    : "v/any/" + std::to_string(k) + "/" + id;
}

// Deliveries per second; 0 when the setup failed or messages were lost.
double measure(net::port_type port) {
  client_factory factory;
  loopback_listener clients(factory, 0);
  std::atomic<std::int64_t> total{0};
  std::vector<client_handle> subscribers;
  for (int i = 0; i < clients_count; ++i) {
    subscribers.push_back(
        client_handle::ref(new bench_client(clients, "wild" + std::to_string(i), filters_of(i))));
    subscribers.back()->total = &total;
    clients.connect(*subscribers.back(), "127.0.0.1", port, 1);
  }
  client_handle publisher = client_handle::ref(new bench_client(clients, "wild-p", {}));
  clients.connect(*publisher, "127.0.0.1", port, 1);
  double rate = 0;
  if (wait_until([&] {
        return publisher->ready.load() && std::all_of(subscribers.begin(), subscribers.end(),
                                                      [](const auto& s) { return s->ready.load(); });
      }, 120s)) {
    const std::vector<std::uint8_t> payload(64, 0x5A);
    std::vector<std::string> topics;
    for (int n = 0; n < messages; ++n) topics.push_back(topic_of(n));
    const auto begin = clock_type::now();
    int sent = 0;
    for (; sent < messages; ++sent) {
      if (!wait_until([&] { return sent - total.load(std::memory_order_acquire) < window; }, 10s)) break;
      publisher->send_publish(topics[static_cast<std::size_t>(sent)], std::span(payload),
                              mqtt::packet_identification(), false, false);
    }
    wait_until([&] { return total.load() >= messages; }, 10s);
    const double seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
    if (total.load() == messages) rate = messages / seconds;
    if (total.load() != messages) {
      std::fprintf(stderr, "  sent %d, delivered %lld\n", sent, static_cast<long long>(total.load()));
    }
  } else {
    const auto count = [&](auto field) {
      return std::count_if(subscribers.begin(), subscribers.end(), field);
    };
    std::fprintf(stderr, "  setup: %ld connected, %ld subscribed of %d\n",
                 static_cast<long>(count([](const auto& s) { return s->accepted.load(); })),
                 static_cast<long>(count([](const auto& s) { return s->ready.load(); })), clients_count);
  }
  for (auto& s : subscribers) s->shutdown();
  publisher->shutdown();
  wait_until([&] { return clients.get_servers_count() == 0; }, 30s);
  return rate;
}

double run(bool ours, net::port_type port) {
  return mqtt_bench::with_broker(ours, port, "mqtt_wildcards",
                                 [](pid_t, net::port_type at) { return measure(at); });
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = mqtt_bench::serve_when_asked(argc, argv)) return *status;
  const int rounds = mqtt_bench::rounds_argument(argc, argv, 5);
  std::vector<double> ours;
  std::vector<double> theirs;
  std::printf("%d clients, %d wildcard filters, one reached per publication\n", clients_count,
              clients_count * filters_per_client);
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      const double rate = run(is_ours, is_ours ? 18961 : 18962);
      (is_ours ? ours : theirs).push_back(rate);
      std::printf("round %d %-9s %10.0f msg/s%s\n", round + 1, is_ours ? "ours" : "mosquitto",
                  rate, rate == 0 ? "  (failed or lost messages)" : "");
      std::fflush(stdout);
    }
  }
  const double a = median(ours);
  const double b = median(theirs);
  std::printf("median: ours %.0f msg/s, mosquitto %.0f msg/s, ratio ours/mosquitto %.2f\n", a, b,
              b > 0 ? a / b : 0.0);
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}

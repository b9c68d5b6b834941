// The MQTT broker's memory per client and its answers during a burst of connections, beside
// mosquitto in the same run. Per broker and round (alternating which goes first):
//   - 2,000 idle clients connect and subscribe to one topic each: resident memory per client;
//   - a burst of 5,000 short connections at once (CONNECT, one 1 KiB publication,
//     DISCONNECT) while probe clients connect one after the other: the p99 of the probes'
//     CONNECT (from the request to connect to the CONNACK);
//   - once the burst has gone: resident memory against its value before the burst.
// Prints each round, the medians, their ratios and the load average.
//
//   bench_mqtt_memory [rounds]    runs the comparison (5 rounds unless given)
//   bench_mqtt_memory --serve P   serves this broker on 127.0.0.1:P (used by the run)
#include "mqtt_bench.hpp"

namespace {

using namespace mqtt_bench;

constexpr int idle_count = 2000;
constexpr int burst_count = 5000;

struct figures {
  double kib_per_idle = 0;
  double connect_p99_ms = 0;
  double connect_p50_ms = 0;
  double probe_count = 0;  // probes answered during the burst
  double burst_ms = 0;     // from the first burst connect to the last burst client done
  double after_burst = 0;  // resident after / before the burst
  bool failed = true;
};

figures measure(pid_t broker, net::port_type port) {
  figures result;
  client_factory factory;
  loopback_listener clients(factory, 0);
  // Settled: a broker may give memory back a second after its clients came or went.
  std::this_thread::sleep_for(2500ms);
  const long start = resident_kib(broker);
  std::vector<client_handle> idle;
  for (int i = 0; i < idle_count; ++i) {
    idle.push_back(client_handle::ref(
        new bench_client(clients, "idle" + std::to_string(i), {"idle/" + std::to_string(i)})));
    clients.connect(*idle.back(), "127.0.0.1", port, 1);
  }
  if (!wait_until([&] {
        return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->ready.load(); });
      }, 60s)) {
    return result;
  }
  std::this_thread::sleep_for(2500ms);
  const long held = resident_kib(broker);
  result.kib_per_idle = static_cast<double>(held - start) / idle_count;

  // The burst, and probes that connect one after the other meanwhile.
  const std::vector<std::uint8_t> payload(1024, 0x33);
  std::atomic<int> finished{0};
  std::vector<client_handle> burst;
  for (int i = 0; i < burst_count; ++i) {
    burst.push_back(client_handle::ref(new bench_client(clients, "burst" + std::to_string(i), {})));
    burst.back()->on_accepted = [&payload, &finished, i](bench_client& self) {
      self.send_publish("burst/" + std::to_string(i), std::span(payload),
                        mqtt::packet_identification(), false, false);
      self.send_disconnect();
      self.shutdown_when_sent();
      finished.fetch_add(1);
    };
  }
  std::atomic<bool> bursting{true};
  std::vector<double> probes;
  // The probes have a client worker of their own: what they time is the broker's answer, not
  // the load generator's queue.
  loopback_listener probe_clients(factory, 0);
  std::thread prober([&] {
    int n = 0;
    while (bursting.load()) {
      client_handle probe =
          client_handle::ref(new bench_client(probe_clients, "probe" + std::to_string(n++), {}));
      probe->connect_started = clock_type::now();
      probe_clients.connect(*probe, "127.0.0.1", port, 1);
      if (wait_until([&] { return probe->accepted.load(); }, 20s)) {
        probes.push_back(std::chrono::duration<double, std::milli>(probe->connect_time).count());
      }
      probe->shutdown();
    }
  });
  const auto burst_start = clock_type::now();
  for (auto& c : burst) clients.connect(*c, "127.0.0.1", port, 1);
  const bool done = wait_until([&] { return finished.load() == burst_count; }, 120s);
  result.burst_ms =
      std::chrono::duration<double, std::milli>(clock_type::now() - burst_start).count();
  bursting = false;
  prober.join();
  wait_until([&] { return clients.get_servers_count() <= idle_count; }, 60s);
  burst.clear();
  std::this_thread::sleep_for(2500ms);
  const long after = resident_kib(broker);
  result.after_burst = static_cast<double>(after) / static_cast<double>(held);
  if (!probes.empty()) {
    std::sort(probes.begin(), probes.end());
    result.connect_p99_ms = probes[std::min(probes.size() - 1, probes.size() * 99 / 100)];
    result.connect_p50_ms = probes[probes.size() / 2];
    result.probe_count = static_cast<double>(probes.size());
  }
  result.failed = !done || probes.empty();
  for (auto& c : idle) c->shutdown();
  wait_until([&] { return clients.get_servers_count() == 0; }, 60s);
  return result;
}

figures run(bool ours, net::port_type port) {
  return mqtt_bench::with_broker(ours, port, "mqtt_memory", measure);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = mqtt_bench::serve_when_asked(argc, argv)) return *status;
  const int rounds = mqtt_bench::rounds_argument(argc, argv, 5);
  std::vector<figures> ours;
  std::vector<figures> theirs;
  std::printf("%-20s %14s %16s %22s %10s %8s %10s\n", "", "KiB per idle", "CONNECT p99 ms",
              "memory after/before", "p50 ms", "probes", "burst ms");
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      const figures f = run(is_ours, is_ours ? 18971 : 18972);
      (is_ours ? ours : theirs).push_back(f);
      std::printf("round %d %-12s %14.2f %16.2f %22.3f %10.2f %8.0f %10.1f%s\n", round + 1,
                  is_ours ? "ours" : "mosquitto", f.kib_per_idle, f.connect_p99_ms, f.after_burst,
                  f.connect_p50_ms, f.probe_count, f.burst_ms, f.failed ? "  (failed)" : "");
      std::fflush(stdout);
    }
  }
  auto column = [](const std::vector<figures>& all, double figures::*field) {
    std::vector<double> values;
    for (const figures& f : all) values.push_back(f.*field);
    return median(values);
  };
  const auto row = [&](const char* name, double (*combine)(double, double)) {
    const auto cell = [&](double figures::*field) {
      return combine(column(ours, field), column(theirs, field));
    };
    std::printf("%-20s %14.2f %16.2f %22.3f %10.2f %8.2f %10.2f\n", name,
                cell(&figures::kib_per_idle), cell(&figures::connect_p99_ms),
                cell(&figures::after_burst), cell(&figures::connect_p50_ms),
                cell(&figures::probe_count), cell(&figures::burst_ms));
  };
  row("median ours", [](double a, double) { return a; });
  row("median mosquitto", [](double, double b) { return b; });
  row("ratio ours/mosquitto", [](double a, double b) { return b == 0 ? 0.0 : a / b; });
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}

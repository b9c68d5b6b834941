// Fan-out of the MQTT broker beside mosquitto under the same load. One load generator (MQTT
// peers as clients, on one socket-server worker) drives each broker in turn, each broker in
// its own process on a loopback port: 1 publisher to 1, 10 and 100 subscribers at QoS 0 and 1
// with 64 B and 1 KiB payloads (deliveries per second, p99 latency from publication to
// receipt), then 1000 idle clients held while one pair runs (its rate, the broker's memory per
// client, whether anything was lost). Rounds alternate which broker goes first; prints the
// medians of both, the ratios and the load average.
//
//   bench_mqtt_fanout [rounds]   runs everything, 5 rounds unless given (needs mosquitto)
//   bench_mqtt_fanout --serve P  serves this broker on 127.0.0.1:P (used by the run itself)
#include "mqtt_bench.hpp"

namespace {

using namespace std::chrono_literals;
namespace mqtt = sockets::mqtt;
namespace net = sockets::server;
using mqtt_bench::clock_type;
using mqtt_bench::client_factory;
using mqtt_bench::load_average;
using mqtt_bench::loopback_listener;
using mqtt_bench::median;
using mqtt_bench::resident_kib;
using mqtt_bench::start_broker;
using mqtt_bench::stop;

// ---------------------------------------------------------------------------------------
// The load generator

class bench_client : public mqtt::mqtt_peer {
public:
  // An empty topic makes the peer a publisher or a mere connection, since on_connect_accepted()
  // then skips the subscription. `expected` is the number of latencies to keep, so 0 suits peers
  // that receive nothing.
  bench_client(net::connections_server& listener, std::string name, std::string topic,
               mqtt::qos_level qos, std::size_t expected)
      : mqtt_peer(&listener, 65536, 65536, 4), name_(std::move(name)), topic_(std::move(topic)),
        qos_(qos) {
    // The largest payload here is 1 KiB, so 4096 leaves ample room for the topic and the packet's
    // header.
    set_max_message_size(4096);
    // The room reserved here is also the limit on_publish() keeps to, so the vector does not
    // reallocate while messages arrive.
    latencies.reserve(expected);
  }

  void connected() override {
    // Without this, Nagle's algorithm could hold a small packet back until an earlier one is
    // acknowledged, and that wait would count as the broker's latency.
    const int one = 1;
    ::setsockopt(get_socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  void activated() override {
    send_connect(name_, true, "", {}, mqtt::qos_level::at_most_once, false, "", "", 0s);
  }
  // A publisher is ready once accepted, a subscriber only at its SUBACK. run_pair() waits for
  // both, because a QoS 0 message published before the subscription stands would not reach the
  // subscriber.
  void on_connect_accepted(bool) override {
    if (topic_.empty()) {
      ready = true;
    } else {
      send_subscribe(1, topic_, qos_);
    }
  }
  void on_subscribe_acknowledgement(mqtt::packet_identifier, const mqtt::return_code_list&) override {
    ready = true;
  }
  void on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                  mqtt::packet_identification packet, bool duplicate, bool retain) override {
    // The first eight octets are the clock reading run_pair() wrote just before publishing. The
    // difference has a meaning because publisher and subscribers run in one process and read the
    // same clock.
    if (message.size() >= sizeof(std::int64_t)) {
      std::int64_t sent_at = 0;
      // Copied rather than cast, as the payload may begin at any alignment.
      std::memcpy(&sent_at, message.data(), sizeof sent_at);
      const auto now = clock_type::now().time_since_epoch().count();
      if (latencies.size() < latencies.capacity()) latencies.push_back(now - sent_at);
    }
    // Counted after the latency is stored: with release here and acquire or stronger in
    // run_pair(), a thread that sees the count also sees the latencies behind it.
    received.fetch_add(1, std::memory_order_release);
    mqtt_peer::on_publish(topic, message, packet, duplicate, retain);
  }
  // The publisher writes from the main thread; the worker drains: one lock for both.
  void send(std::span<const std::uint8_t> data) override {
    std::lock_guard hold(lock_);
    mqtt_peer::send(data);
  }
  using mqtt_peer::send;
  void sent() override {
    std::lock_guard hold(lock_);
    mqtt_peer::sent();
  }

  std::atomic<bool> ready{false};
  std::atomic<std::int64_t> received{0};
  std::vector<std::int64_t> latencies;  // nanoseconds; written by the worker only

private:
  // Recursive, so that a thread holding it in sent() may enter send() again without blocking
  // itself.
  std::recursive_mutex lock_;
  std::string name_;
  std::string topic_;
  mqtt::qos_level qos_;
};

// The zeros also stand for a run that gave no figures, such as a side that did not start.
struct result {
  double rate = 0;    // deliveries per second
  double p99_us = 0;  // microseconds
  bool lost = false;
};

// Polls every millisecond until the limit. The condition is tested before the first sleep, so one
// already true costs no delay; run_pair() depends on that, as it calls this before each
// publication.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
  const auto deadline = clock_type::now() + limit;
  while (clock_type::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

using client_handle = object::handle::handle<bench_client>;

// One publisher and `subscribers` subscribers on a topic of their own.
result run_pair(net::connections_server& clients, net::port_type port, int subscribers,
                mqtt::qos_level qos, std::size_t size, int messages, const std::string& tag) {
  // The tag also begins the client identifiers, which must differ between live connections: a
  // broker drops the older of two clients with the same one.
  const std::string topic = "bench/" + tag;
  std::vector<client_handle> subs;
  for (int i = 0; i < subscribers; ++i) {
    subs.push_back(client_handle::ref(new bench_client(clients, tag + "-s" + std::to_string(i), topic,
                                                       qos, static_cast<std::size_t>(messages))));
    clients.connect(*subs.back(), "127.0.0.1", port, 1);
  }
  client_handle publisher =
      client_handle::ref(new bench_client(clients, tag + "-p", "", qos, 0));
  clients.connect(*publisher, "127.0.0.1", port, 1);
  result outcome;
  // Peers not ready within the default 20 s end the pair with a rate of 0 and `lost` set, which
  // main's summary carries into that figure.
  if (!wait_until([&] {
        return publisher->ready.load() &&
               std::all_of(subs.begin(), subs.end(), [](const auto& s) { return s->ready.load(); });
      })) {
    outcome.lost = true;
    return outcome;
  }
  // The start of the payload is overwritten by the time of each publication, so `size` must be at
  // least 8.
  std::vector<std::uint8_t> payload(size, 0x5A);
  // The most publications the slowest subscriber may be behind. It keeps the queues short, so that
  // the latency shows the broker's work more than a growing backlog.
  constexpr std::int64_t window = 64;
  const auto start = clock_type::now();
  std::uint16_t id = 0;
  for (int sent = 0; sent < messages; ++sent) {
    auto slowest = [&] {
      std::int64_t least = messages;
      for (const auto& s : subs) least = std::min(least, s->received.load(std::memory_order_acquire));
      return least;
    };
    // With the slowest at 100 received, publication goes on while `sent` is at most 163 and waits
    // at 164 until it has 101. A lost message keeps its place in the window for good; 10 s without
    // room ends the publishing, and the shortfall shows in `delivered`.
    if (!wait_until([&] { return sent - slowest() < window; }, 10s)) break;
    // Read after the wait for the window, so that wait is not part of the latency.
    const std::int64_t now = clock_type::now().time_since_epoch().count();
    std::memcpy(payload.data(), &now, sizeof now);
    // MQTT packet identifiers have 16 bits and may not be 0, so 65535 is followed by 1.
    id = id == 65535 ? 1 : static_cast<std::uint16_t>(id + 1);
    publisher->send_publish(topic, std::span<const std::uint8_t>(payload),
                            mqtt::packet_identification(qos, id), false, false);
  }
  // The outcome is not needed here, as missing messages show in the count below; but the time
  // waited for them lowers the rate.
  wait_until([&] {
    return std::all_of(subs.begin(), subs.end(),
                       [&](const auto& s) { return s->received.load() >= messages; });
  }, 10s);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  std::int64_t delivered = 0;
  std::vector<std::int64_t> all;
  for (const auto& s : subs) {
    delivered += s->received.load();
    all.insert(all.end(), s->latencies.begin(), s->latencies.end());
  }
  // The count must match exactly: 600 messages to 100 subscribers are 60,000 deliveries.
  outcome.lost = delivered != static_cast<std::int64_t>(messages) * subscribers;
  outcome.rate = static_cast<double>(delivered) / seconds;
  if (!all.empty()) {
    // The index stays within the vector for any size above 0: 20,000 samples give 19,800, a single
    // one gives 0. nth_element then puts the right value there without a full sort.
    const auto at = all.begin() + static_cast<std::ptrdiff_t>(all.size() * 99 / 100);
    std::nth_element(all.begin(), at, all.end());
    outcome.p99_us = static_cast<double>(*at) / 1000.0;
  }
  // The figures are complete by now, so the time taken to close the connections is in none of
  // them.
  for (auto& s : subs) s->shutdown();
  publisher->shutdown();
  wait_until([&] { return clients.get_servers_count() == 0; }, 10s);
  return outcome;
}

struct broker_run {
  std::vector<result> pairs;
  result held;
  double kib_per_client = 0;
};

broker_run measure(pid_t broker, net::port_type port) {
  broker_run run;
  client_factory factory;
  loopback_listener clients(factory, 0);
  // The order of these rows is the order of `pairs`, and main's names[] must follow it row by row.
  const struct {
    int subscribers;
    mqtt::qos_level qos;
    std::size_t size;
  } configs[] = {
      {1, mqtt::qos_level::at_most_once, 64},    {1, mqtt::qos_level::at_most_once, 1024},
      {1, mqtt::qos_level::at_least_once, 64},   {1, mqtt::qos_level::at_least_once, 1024},
      {10, mqtt::qos_level::at_most_once, 64},   {10, mqtt::qos_level::at_most_once, 1024},
      {10, mqtt::qos_level::at_least_once, 64},  {10, mqtt::qos_level::at_least_once, 1024},
      {100, mqtt::qos_level::at_most_once, 64},  {100, mqtt::qos_level::at_most_once, 1024},
      {100, mqtt::qos_level::at_least_once, 64}, {100, mqtt::qos_level::at_least_once, 1024},
  };
  int tag = 0;
  // Fewer messages as the subscribers grow keep the deliveries in one range: 20,000 for 1, 40,000
  // for 10 and 60,000 for 100.
  for (const auto& c : configs) {
    run.pairs.push_back(run_pair(clients, port, c.subscribers, c.qos, c.size,
                                 c.subscribers == 1 ? 20000 : c.subscribers == 10 ? 4000 : 600,
                                 std::string(1, 'c').append(std::to_string(++tag))));
  }
  // Taken after the pairs, so that memory the broker gained during them is not charged to the idle
  // clients.
  const long before = resident_kib(broker);
  std::vector<client_handle> idle;
  for (int i = 0; i < 1000; ++i) {
    // Each idle client has a topic of its own, so the held pair's publications go to none of them.
    idle.push_back(client_handle::ref(new bench_client(clients, "idle" + std::to_string(i),
                                                       "idle/" + std::to_string(i),
                                                       mqtt::qos_level::at_most_once, 0)));
    clients.connect(*idle.back(), "127.0.0.1", port, 1);
  }
  wait_until([&] {
    return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->ready.load(); });
  }, 30s);
  std::this_thread::sleep_for(200ms);
  // The divisor is the number of idle clients opened above: a growth of 5000 KiB gives 5.0 for
  // each.
  run.kib_per_client = static_cast<double>(resident_kib(broker) - before) / 1000.0;
  run.held = run_pair(clients, port, 1, mqtt::qos_level::at_most_once, 64, 20000, "held");
  for (auto& c : idle) c->shutdown();
  wait_until([&] { return clients.get_servers_count() == 0; }, 20s);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the rounds are read: a process started to serve as the broker ends here with
  // its status and measures nothing.
  if (const auto status = mqtt_bench::serve_when_asked(argc, argv)) return *status;
  const int rounds = mqtt_bench::rounds_argument(argc, argv, 5);
  constexpr net::port_type ours_port = 18951;
  constexpr net::port_type theirs_port = 18952;
  // Per side (ours, mosquitto): every round's run, the order of the sides alternating.
  std::vector<broker_run> runs[2];
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      // Round 0 takes ours at side 0 and mosquitto at side 1; round 1 takes mosquitto first, then
      // ours.
      const bool is_ours = (side == 0) == (round % 2 == 0);
      const net::port_type port = is_ours ? ours_port : theirs_port;
      const pid_t broker = start_broker(is_ours, port, "mqtt_fanout");
      // A failed start of ours ends the program, while one of mosquitto only skips its turn, so
      // runs[1] may be shorter than runs[0] or empty.
      if (broker == 0) {
        std::fprintf(stderr, "%s did not start\n", is_ours ? "the broker" : "mosquitto");
        if (is_ours) return 1;
        continue;
      }
      runs[is_ours ? 0 : 1].push_back(measure(broker, port));
      stop(broker);
      std::fprintf(stderr, "round %d %s done\n", round + 1, is_ours ? "ours" : "mosquitto");
    }
  }
  // The median of each figure over a side's rounds; lost when any round lost messages.
  const auto summary = [](const std::vector<broker_run>& side) {
    broker_run out;
    if (side.empty()) return out;
    const auto combine = [](const std::vector<result>& each) {
      result r;
      std::vector<double> rates, p99s;
      for (const result& one : each) {
        rates.push_back(one.rate);
        p99s.push_back(one.p99_us);
        r.lost = r.lost || one.lost;
      }
      // The two medians are taken separately and may come from different rounds.
      r.rate = median(rates);
      r.p99_us = median(p99s);
      return r;
    };
    // Every run holds one entry for each row of configs, so the first run's size fits them all.
    for (std::size_t i = 0; i < side.front().pairs.size(); ++i) {
      std::vector<result> each;
      for (const broker_run& run : side) each.push_back(run.pairs[i]);
      out.pairs.push_back(combine(each));
    }
    std::vector<result> held;
    std::vector<double> memory;
    for (const broker_run& run : side) {
      held.push_back(run.held);
      memory.push_back(run.kib_per_client);
    }
    out.held = combine(held);
    out.kib_per_client = median(memory);
    return out;
  };
  const broker_run ours_run = summary(runs[0]);
  const broker_run theirs_run = summary(runs[1]);

  const char* names[] = {"1 sub  QoS 0   64 B", "1 sub  QoS 0 1 KiB", "1 sub  QoS 1   64 B",
                         "1 sub  QoS 1 1 KiB", "10 sub QoS 0   64 B", "10 sub QoS 0 1 KiB",
                         "10 sub QoS 1   64 B", "10 sub QoS 1 1 KiB", "100 sub QoS 0   64 B",
                         "100 sub QoS 0 1 KiB", "100 sub QoS 1   64 B", "100 sub QoS 1 1 KiB"};
  std::printf("%-22s %14s %10s %14s %10s %8s\n", "fan-out", "ours msg/s", "p99 us",
              "mosquitto msg/s", "p99 us", "ratio");
  // A ratio above 1 means ours delivered more per second; it prints as 0 when mosquitto has no
  // rate, which avoids a division by zero.
  auto row = [&](const char* name, const result& a, const result& b) {
    std::printf("%-22s %14.0f %10.0f %14.0f %10.0f %8.2f%s\n", name, a.rate, a.p99_us, b.rate,
                b.p99_us, b.rate > 0 ? a.rate / b.rate : 0.0,
                a.lost || b.lost ? "  (lost messages)" : "");
  };
  // When mosquitto never ran, its summary has no pairs and an empty result fills its columns.
  for (std::size_t i = 0; i < ours_run.pairs.size(); ++i) {
    row(names[i], ours_run.pairs[i], i < theirs_run.pairs.size() ? theirs_run.pairs[i] : result{});
  }
  row("pair, 1000 clients held", ours_run.held, theirs_run.held);
  std::printf("memory per held client: ours %.1f KiB, mosquitto %.1f KiB\n",
              ours_run.kib_per_client, theirs_run.kib_per_client);
  std::printf("medians of %d rounds, the order of the brokers alternating; load average %s\n",
              rounds, load_average().c_str());
  return 0;
}

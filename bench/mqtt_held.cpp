// The MQTT broker with 100 clients it holds back, beside mosquitto in the same run. Per
// broker and round (alternating which goes first):
//   - 100 clients connect and write set points as fast as their sockets take them for 2 s.
//     Our broker holds every one of them for good (as the program does a client whose
//     commands wait for the device worker), so it keeps what they write up to its bound and
//     then lets their sockets hold them back; mosquitto takes and drops what they write;
//   - resident memory of the broker once they have written what they could, against its
//     value before they came;
//   - before those: one client identifier that reconnects 15 times a second for 10 s, each
//     connection writing 200 KiB of set points and left open until the next one takes it over
//     (a script run in a loop): the broker's resident memory then, above its start;
//   - then 100 clients that write 100 KiB each once and stay connected, sending nothing: the
//     broker's CPU over 5 s once they are quiet (the same input on both sides: ours holds it,
//     mosquitto has dealt with it);
//   - a flooder beside them publishes 200,000 QoS 0 messages, then PINGREQ: its rate, from
//     its first PUBLISH to the PINGRESP (mosquitto still works through what the held clients
//     wrote, which ours holds back unparsed: this column compares unlike work).
// Prints each round, the medians, their ratios and the load average.
//
//   bench_mqtt_held [rounds]    runs the comparison (5 rounds unless given)
//   bench_mqtt_held --serve P   serves this broker on 127.0.0.1:P (used by the run)

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mqtt_bench.hpp"

namespace {

using namespace mqtt_bench;

constexpr int held_count = 100;
constexpr int flood_count = 200000;

// Holds every client whose identifier begins with "held".
class holding_broker : public mqtt::server::mqtt_server {
public:
  bool holds(mqtt::server::mqtt_connection& client) override {
    try {
      return client.get_name().starts_with("held");
    } catch (...) {
      return false;
    }
  }
};

int serve_holding(net::port_type port) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  holding_broker broker;
  serving_factory factory(broker);
  loopback_listener listener(factory, port);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

std::vector<std::uint8_t> packet(std::uint8_t kind, const std::string& body) {
  std::vector<std::uint8_t> result{kind};
  std::size_t size = body.size();
  do {
    std::uint8_t octet = size % 128;
    size /= 128;
    result.push_back(static_cast<std::uint8_t>(octet | (size > 0 ? 0x80 : 0)));
  } while (size > 0);
  result.insert(result.end(), body.begin(), body.end());
  return result;
}

std::string text(const std::string& value) {
  return std::string{static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xFF)} + value;
}

std::vector<std::uint8_t> publishes(const std::string& topic, int count) {
  std::vector<std::uint8_t> result;
  for (int n = 0; n < count; ++n) {
    const auto one = packet(0x30, text(topic) + std::to_string(15 + n % 10) + ".5");
    result.insert(result.end(), one.begin(), one.end());
  }
  return result;
}

// A blocking client that has sent its CONNECT and read the CONNACK; -1 when it failed.
int connected_client(net::port_type port, const std::string& name) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto connect = packet(0x10, text("MQTT") + std::string("\x04\x02\x00\x3c", 4) + text(name));
  std::uint8_t answer[4];
  if (::send(socket, connect.data(), connect.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(connect.size()) ||
      ::recv(socket, answer, sizeof answer, MSG_WAITALL) != 4 || answer[0] != 0x20) {
    ::close(socket);
    return -1;
  }
  return socket;
}

struct figures {
  double flood_per_s = 0;
  double resident_mib = 0;  // with the held clients, above the broker's start
  double held_mib = 0;      // what the held clients wrote, together
  double idle_cpu = 0;      // per cent of one core while the held clients send nothing
  double again_mib = 0;     // after the reconnecting identifier, above the broker's start
  bool failed = true;
};

// The CPU time the process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Writes what the socket takes of burst, from `at` on, for the time given.
long long write_for(int socket, const std::vector<std::uint8_t>& burst, clock_type::duration time) {
  long long written = 0;
  std::size_t at = 0;
  const auto end = clock_type::now() + time;
  while (clock_type::now() < end) {
    const ssize_t count = ::send(socket, burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      written += count;
      at = (at + static_cast<std::size_t>(count)) % burst.size();
    } else if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return written;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return written;
}

figures measure(pid_t broker, net::port_type port) {
  figures result;
  std::this_thread::sleep_for(1500ms);
  const long start = resident_kib(broker);

  // One identifier in a loop: each connection takes the last one's session over.
  {
    const std::vector<std::uint8_t> some = publishes("0A0B0C/set/0A0002/manual", 8000);  // ~200 KiB
    int left_open = -1;
    const auto end = clock_type::now() + 10s;
    while (clock_type::now() < end) {
      const auto next = clock_type::now() + 66ms;
      const int socket = connected_client(port, "held-again");
      if (socket >= 0) {
        std::size_t at = 0;
        while (at < some.size()) {
          const ssize_t count = ::send(socket, some.data() + at, some.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (count <= 0) break;  // held back
          at += static_cast<std::size_t>(count);
        }
      }
      if (left_open >= 0) ::close(left_open);
      left_open = socket;
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(1000ms);
    result.again_mib = static_cast<double>(resident_kib(broker) - start) / 1024.0;
    if (left_open >= 0) ::close(left_open);
  }

  // 100 clients that write 100 KiB each once and then wait, still connected: the same input
  // for both brokers; ours holds it, mosquitto has dealt with it. What does each spend on them?
  {
    const std::vector<std::uint8_t> once = publishes("0A0B0C/set/0A0003/manual", 4000);
    std::vector<int> idle;
    for (int i = 0; i < held_count; ++i) {
      const int socket = connected_client(port, "held-idle-" + std::to_string(i));
      if (socket < 0) continue;
      idle.push_back(socket);
      std::size_t at = 0;
      const auto end = clock_type::now() + 1s;
      while (at < once.size() && clock_type::now() < end) {
        const ssize_t count = ::send(socket, once.data() + at, once.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
          at += static_cast<std::size_t>(count);
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
    }
    std::this_thread::sleep_for(3s);
    const double used = cpu_seconds(broker);
    std::this_thread::sleep_for(5s);
    result.idle_cpu = (cpu_seconds(broker) - used) / 5.0 * 100.0;
    for (const int socket : idle) ::close(socket);
    std::this_thread::sleep_for(500ms);
  }

  // The held clients, each writing for 2 s what its socket takes.
  const long before_held = resident_kib(broker);
  const std::vector<std::uint8_t> burst = publishes("0A0B0C/set/0A0001/manual", 20000);
  std::vector<int> held(held_count, -1);
  std::atomic<long long> written{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < held_count; ++i) {
    writers.emplace_back([&, i] {
      held[static_cast<std::size_t>(i)] = connected_client(port, "held-" + std::to_string(i));
      const int socket = held[static_cast<std::size_t>(i)];
      if (socket >= 0) written.fetch_add(write_for(socket, burst, 2s));
    });
  }
  for (auto& writer : writers) writer.join();
  std::this_thread::sleep_for(1000ms);
  result.resident_mib = static_cast<double>(resident_kib(broker) - before_held) / 1024.0;
  result.held_mib = static_cast<double>(written.load()) / (1024.0 * 1024.0);

  // The flooder.
  const int flooder = connected_client(port, "flood");
  bool done = false;
  if (flooder >= 0) {
    const std::vector<std::uint8_t> flood = publishes("flood/x", flood_count);
    const auto begun = clock_type::now();
    std::size_t at = 0;
    while (at < flood.size()) {
      const ssize_t count = ::send(flooder, flood.data() + at, flood.size() - at, MSG_NOSIGNAL);
      if (count <= 0) break;
      at += static_cast<std::size_t>(count);
    }
    const std::uint8_t ping[2] = {0xC0, 0x00};
    if (at == flood.size() && ::send(flooder, ping, 2, MSG_NOSIGNAL) == 2) {
      // Only the PINGRESP comes back: the flooder subscribed to nothing.
      std::uint8_t answer[2];
      done = ::recv(flooder, answer, 2, MSG_WAITALL) == 2 && answer[0] == 0xD0;
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - begun).count();
    if (done) result.flood_per_s = flood_count / seconds;
    ::close(flooder);
  }
  const bool all_held = std::all_of(held.begin(), held.end(), [](int socket) { return socket >= 0; });
  for (const int socket : held) {
    if (socket >= 0) ::close(socket);
  }
  result.failed = !done || !all_held;
  return result;
}

figures run(bool ours, net::port_type port) {
  return mqtt_bench::with_broker(ours, port, "mqtt_held", measure);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
    return serve_holding(static_cast<net::port_type>(std::atoi(argv[2])));
  }
  ::signal(SIGPIPE, SIG_IGN);
  const int rounds = mqtt_bench::rounds_argument(argc, argv, 5);
  std::vector<figures> ours;
  std::vector<figures> theirs;
  std::printf("%-20s %18s %22s %20s %16s %22s\n", "", "flooder msgs/s", "resident MiB (held)", "held wrote MiB",
              "idle CPU %", "reconnecting MiB");
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      const figures f = run(is_ours, is_ours ? 18981 : 18982);
      (is_ours ? ours : theirs).push_back(f);
      std::printf("round %d %-12s %18.0f %22.1f %20.1f %16.1f %22.1f%s\n", round + 1, is_ours ? "ours" : "mosquitto",
                  f.flood_per_s, f.resident_mib, f.held_mib, f.idle_cpu, f.again_mib, f.failed ? "  (failed)" : "");
      std::fflush(stdout);
    }
  }
  auto column = [](const std::vector<figures>& all, double figures::*field) {
    std::vector<double> values;
    for (const figures& f : all) values.push_back(f.*field);
    return median(values);
  };
  const auto row = [&](const char* name, double (*combine)(double, double)) {
    const auto cell = [&](double figures::*field) { return combine(column(ours, field), column(theirs, field)); };
    std::printf("%-20s %18.2f %22.2f %20.2f %16.2f %22.2f\n", name, cell(&figures::flood_per_s),
                cell(&figures::resident_mib), cell(&figures::held_mib), cell(&figures::idle_cpu),
                cell(&figures::again_mib));
  };
  row("median ours", [](double a, double) { return a; });
  row("median mosquitto", [](double, double b) { return b; });
  row("ratio ours/mosquitto", [](double a, double b) { return b == 0 ? 0.0 : a / b; });
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}

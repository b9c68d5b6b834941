// Bursts of MQTT set points at the program's broker, beside mosquitto, in rounds whose order
// alternates (5 by default, or the first argument), in one of three houses (the second
// argument, else BENCH_PER_ROOM, else 1: the thermostats a room holds).
//
// The house: the 49 thermostats of one simulated gateway whose radio takes 0.5 s a command, in
// rooms of one (each in a room of its own), of five or of ten (the last room smaller: 4 or 9;
// any other count of 1 .. 49 makes its rooms the same way).
// The gateway gives a set-point line, which carries the room's octet, to the whole room, and so
// does the simulator: the program's queue holds one change per room, and a room's line carries
// the value of the last command read for any thermostat of it, naming that thermostat.
//
// One client writes 2,000 set points, then another 100,000 (QoS 0, "0A0B0C/set/0A00NN/manual"
// round robin over the 49 thermostats), each in one write, its DISCONNECT at the end, and closes
// once the broker has closed its end; then 40 such clients at once, each with an identifier of
// its own, writing 10,000 set points each (400,000 in all: 40 x 100,000 take mosquitto some 45 s
// to deliver). All clients of a burst write the same values, and the values change from one
// burst to the next, so that the last value of every room is known and new whatever order the
// broker reads the clients in.
//
// Ours: the program's broker, its listener and the worker as the program makes them, the
// simulated gateway behind, and the GTK main loop served as in the program. Timed from the
// first octet written:
// - "read and merged": until the broker closed the last client's connection. It does that as
//   it parses the DISCONNECT, and every publication before it went into the worker's queue
//   (and merged there) as it was parsed, so nothing is added to the program to see it.
// - "at the cube": until the simulator's record holds, as every room's last set-point line, one
//   to the whole room in manual mode at the room's last value, naming the thermostat whose
//   command came last for the room, and the program's gateway client shows that set point for
//   every thermostat of the room, which it does once the gateway answered the line (after its
//   radio time). The floor is the radio's own time: rooms x 0.5 s. Afterwards the record must
//   stay so (nothing older goes out late).
// Mosquitto: the same clients; timed until a subscriber of "0A0B0C/set/#" has received every
// publication (its delivery), and until mosquitto closed the last client (it has read all);
// then again with no subscriber, where it only reads. Its figures do not depend on the house.
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "cube_record.hpp"
#include "cube_simulator.hpp"
#include "fifty_devices.hpp"
#include "loopback_sockets.hpp"
#include "main_loop.hpp"
#include "mqtt_bench.hpp"
#include "program_broker.hpp"
#include "stop_worker.hpp"
#include "vmr_io.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

namespace elv = vmr_io::elv;
using bench::connect_to;
using bench::pump_until;
using bench::write_all;
using bench_rounds::seconds_between;
using mqtt_bench::address_text;
using mqtt_bench::counting_subscriber;
using mqtt_bench::mqtt_connect;
using mqtt_bench::put_length;
using mqtt_bench::put_text;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int default_rounds = 5;
constexpr int thermostats = 49;
constexpr double radio = 0.5;  // seconds a command
constexpr int small_burst = 2000;
constexpr int single_burst = 100000;
constexpr int clients = 40;
// Set points of each of the 40 clients: 40 x 100,000 take mosquitto some 45 s to deliver to
// its subscriber, too long for rounds of a few minutes.
constexpr int burst_each = 10000;
constexpr elv::rf_address cube_rf{0x0A0B0C};
constexpr const char* cube_host = "127.0.79.31";

// ---------------------------------------------------------------------------------------
// The house and its commands

elv::rf_address address_of(int t) {
  return elv::rf_address(static_cast<std::uint32_t>(std::stoul(address_text(t), nullptr, 16)));
}

// The thermostats in rooms of `per_room`, in order: room 1 holds the first ones (from 0), the
// last room what is left.
struct house {
  int per_room = 1;

  [[nodiscard]] int rooms() const { return (thermostats + per_room - 1) / per_room; }
  // The room of thermostat t, from 0 (its id is one more).
  [[nodiscard]] int room_of(int t) const { return t / per_room; }
  [[nodiscard]] int size_of(int room) const {
    return std::min(per_room, thermostats - room * per_room);
  }
  [[nodiscard]] std::string name() const {
    static constexpr std::array<const char*, 11> words{
        "none", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    if (per_room < static_cast<int>(words.size())) {
      return std::string("rooms of ") + words[static_cast<std::size_t>(per_room)];
    }
    return "rooms of " + std::to_string(per_room);
  }
};

// The house's rooms, each with its first thermostat as its master; every radiator thermostat
// in manual mode at 30.0, which no burst sends, so that no room is at a burst's last value
// before it.
std::string scenario(const house& home) {
  std::string rooms;
  std::string devices;
  for (int t = 0; t < thermostats; ++t) {
    const std::string address = address_text(t);
    if (t % home.per_room == 0) {
      const std::string id = std::to_string(home.room_of(t) + 1);
      rooms += std::string(t > 0 ? "," : "") + R"({"id": )" + id + R"(, "name": "Room )" + id +
               R"(", "master": ")" + address + R"("})";
    }
    devices += std::string(t > 0 ? "," : "") + R"({"type": "radiator_thermostat", "address": ")" +
               address + R"(", "serial": "KEQ)" + address + R"(0", "name": "Heater )" +
               std::to_string(t + 1) + R"(", "room": )" + std::to_string(home.room_of(t) + 1) +
               R"(, "config": {"eco": 17.0}, "status": {"mode": "manual", "set": 30.0, "temperature": 19.5, "valve": 40}})";
  }
  return R"({"cube": {"serial": "KEQ0A0B0C0", "address": "0A0B0C", "firmware": "0113", )"
         R"("clock": "2024-03-15 12:00"}, "rooms": [)" + rooms + R"(], "devices": [)" + devices +
         R"(], "rules": [{"prefix": "s:", "delay": )" + std::to_string(radio) + "}]}";
}

// The set point of the `pass`th round over the thermostats for thermostat t in burst `serial`,
// in tenths: odd bursts 8.0 .. 17.5, even ones 18.0 .. 27.5. A room ends a burst at the value of
// the thermostat that came last for it, and a burst of another size makes that another
// thermostat: the bands apart still end every room at a value the burst before never sent.
int tenths_of(int serial, int pass, int t) {
  return 80 + 100 * (serial % 2) + 5 * ((pass + t + serial) % 20);
}

// A room's set-point line as the simulator's record holds it: the thermostat it names (from
// 0; -1 for another), its mode (two bits: 1 is manual), its value in tenths, and whether it
// went to the whole room (the group flag; a line to one thermostat of a room of one is as good).
struct room_line {
  int thermostat = -1;
  int mode = 0;
  int tenths = 0;  // 0 before the first line of the burst
  bool whole = false;
  bool operator==(const room_line&) const = default;
};

// Each room's last line after a burst of `count` (at least 49) commands: the one of the
// thermostat whose last command comes last among the room's, at that command's value.
std::vector<room_line> last_lines(const house& home, int serial, int count) {
  std::vector<room_line> last(static_cast<std::size_t>(home.rooms()));
  std::vector<int> at(last.size(), -1);
  for (int t = 0; t < thermostats; ++t) {
    const int pass = (count - 1 - t) / thermostats;
    const int index = pass * thermostats + t;
    const auto room = static_cast<std::size_t>(home.room_of(t));
    if (index > at[room]) {
      at[room] = index;
      last[room] = {t, 1, tenths_of(serial, pass, t), true};
    }
  }
  return last;
}

// A burst of `count` set points, the commands round robin over the thermostats, then the
// DISCONNECT: what one client writes.
std::string burst(int serial, int count) {
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 34 + 2);
  std::array<std::string, thermostats> topics;
  for (int t = 0; t < thermostats; ++t) topics[t] = "0A0B0C/set/" + address_text(t) + "/manual";
  for (int i = 0; i < count; ++i) {
    const int t = i % thermostats;
    const int tenths = tenths_of(serial, i / thermostats, t);
    char payload[8];
    const int size = std::snprintf(payload, sizeof payload, "%d.%d", tenths / 10, tenths % 10);
    out += '\x30';
    put_length(out, 2 + topics[t].size() + static_cast<std::size_t>(size));
    put_text(out, topics[t]);
    out.append(payload, static_cast<std::size_t>(size));
  }
  out.append("\xE0\x00", 2);
  return out;
}

// --- sockets

// Waits until the peer has closed its end (reading away anything it sends) or `deadline`.
bool wait_closed(int fd, clock_type::time_point deadline) {
  std::uint8_t sink[4096];
  while (clock_type::now() < deadline) {
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got == 0 || (got < 0 && errno != EINTR)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// The clients

// `count` clients, each connected and accepted before the first octet of a burst, then
// writing `data` at the same moment, each in one write, and waiting for the broker to close.
class burst_clients {
public:
  burst_clients(int port, int count, const std::string& data) : data_(data), closed_at_(static_cast<std::size_t>(count)) {
    for (int n = 0; n < count; ++n) {
      threads_.emplace_back([this, port, n] { run(port, n); });
    }
  }
  ~burst_clients() {
    // Clients never let go (a failure before the start) close without writing.
    abandoned_.store(!started_.load());
    go_.store(true);
    go_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  [[nodiscard]] bool all_connected() const { return connected_.load() + failed_.load() == static_cast<int>(threads_.size()); }
  [[nodiscard]] bool failed() const { return failed_.load() > 0; }
  // Notes the time of the first octet and lets every client write.
  void start() {
    start_ = clock_type::now();
    started_.store(true);
    go_.store(true);
    go_.notify_all();
  }
  [[nodiscard]] clock_type::time_point started() const { return start_; }
  [[nodiscard]] bool all_closed() const { return closed_.load() == static_cast<int>(threads_.size()); }
  // Seconds from the first octet until the broker had closed every client (once all_closed).
  [[nodiscard]] double closed_seconds() const {
    clock_type::time_point last = start_;
    for (const auto at : closed_at_) last = std::max(last, at);
    return seconds_between(start_, last);
  }

private:
  void run(int port, int n) {
    const int fd = connect_to(port);
    char identifier[32];
    std::snprintf(identifier, sizeof identifier, "burst-%02d", n + 1);
    if (fd < 0 || !mqtt_connect(fd, identifier)) {
      if (fd >= 0) ::close(fd);
      failed_.fetch_add(1);
      return;
    }
    connected_.fetch_add(1);
    go_.wait(false);
    if (abandoned_.load()) {
      ::close(fd);
      return;
    }
    bool ok = write_all(fd, data_);
    ok = ok && wait_closed(fd, clock_type::now() + 300s);
    closed_at_[static_cast<std::size_t>(n)] = clock_type::now();
    ::close(fd);
    if (!ok) {
      failed_.fetch_add(1);
      return;
    }
    closed_.fetch_add(1);
  }

  const std::string& data_;
  std::vector<clock_type::time_point> closed_at_;
  std::vector<std::thread> threads_;
  std::atomic<int> connected_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> closed_{0};
  std::atomic<bool> go_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> abandoned_{false};
  clock_type::time_point start_{};
};

// ---------------------------------------------------------------------------------------
// The simulator's record

// Follows the record file: each room's last set-point line, and how many set-point lines came,
// since the reader last started a burst.
class record_reader {
public:
  record_reader(std::string path, const house& home) : file_(std::move(path)), home_(home) {
    for (int t = 0; t < thermostats; ++t) by_address_[address_of(t).value()] = t;
  }
  // Reads what came so far, and counts from now on.
  void start_burst() {
    read();
    lines = 0;
    latest.assign(static_cast<std::size_t>(home_.rooms()), room_line{});
  }
  void read() {
    file_.read([this](std::string_view line) { take(line); });
  }
  std::vector<room_line> latest;
  int lines = 0;

private:
  // A set-point radio message (bench::set_point_octets): with the group flag in octet 1 it
  // goes to the room of octet 9, whichever thermostat it names; without, to the thermostat it
  // names alone, which for a room of several leaves the others where they were.
  void take(std::string_view line) {
    const std::string text = bench::set_point_octets(line);
    if (text.empty()) return;
    const auto* octets = reinterpret_cast<const std::uint8_t*>(text.data());
    ++lines;
    const std::uint32_t address = static_cast<std::uint32_t>(octets[6]) << 16 |
                                  static_cast<std::uint32_t>(octets[7]) << 8 | octets[8];
    const auto named = by_address_.find(address);
    const int thermostat = named != by_address_.end() ? named->second : -1;
    const bool group = (octets[1] & 0x04) != 0;
    int room = -1;
    if (group) {
      if (octets[9] >= 1 && octets[9] <= home_.rooms()) room = octets[9] - 1;
    } else if (thermostat >= 0) {
      room = home_.room_of(thermostat);
    }
    if (room < 0) return;
    latest[static_cast<std::size_t>(room)] = {thermostat, octets[10] >> 6, (octets[10] & 0x3F) * 5,
                                              group || home_.size_of(room) == 1};
  }
  bench::record_follower file_;
  const house home_;
  std::map<std::uint32_t, int> by_address_;
};

// ---------------------------------------------------------------------------------------
// The two sides

struct figures {
  double read = 0;       // seconds until the broker closed the last client
  double delivered = 0;  // ours: every room at its last value at the cube; mosquitto:
                         // every publication at the subscriber
  int radio_lines = 0;   // ours: set-point lines the gateway was sent
};

class our_program {
public:
  our_program(const std::filesystem::path& folder, const house& home) : home_(home) {
    vmr_io::set_gui(&gui_);
    box_ = vmr_trace::gtk_trace_box_new();
    g_object_ref_sink(box_->get_widget());
    vmr_io::set_trace_box(box_);
    cube_ = std::make_unique<bench::cube_simulator>(scenario(home_), cube_host, (folder / "cubeXXXXXX").string(),
                                                    false, true, 900);
    record_ = std::make_unique<record_reader>(cube_->record_file(), home_);
    vmr_mqtt_server::state::create();
    vmr_io::start();
    vmr_io::add_manually(cube_host);
    if (!pump_until(
            [&] {
              client_ = vmr_io::get_cube(cube_rf);
              if (!client_.is_valid() || !client_->is_configured() ||
                  client_->get_number_of_devices() != thermostats) {
                return false;
              }
              for (int t = 0; t < thermostats; ++t) {
                if (!client_->has_device_data(client_->get_device(address_of(t)))) return false;
              }
              return true;
            },
            30s)) {
      throw std::runtime_error("the worker did not connect the gateway");
    }
    start_listener();
  }
  ~our_program() {
    // The worker's end also ends the listener (vmr_io::mqtt_listener), then the broker goes.
    client_ = {};
    bench::stop_worker();
    vmr_mqtt_server::state::finalize();
    vmr_io::set_gui(nullptr);
    vmr_io::set_trace_box(nullptr);
    cube_.reset();
  }

  figures measure(int count, int client_count) {
    const int serial = ++serial_;
    const std::string data = burst(serial, count);
    const std::vector<room_line> last = last_lines(home_, serial, count);
    record_->start_burst();
    figures result;
    burst_clients writers(port_, client_count, data);
    if (!pump_until([&] { return writers.all_connected(); }, 30s) || writers.failed()) {
      throw std::runtime_error("our broker did not accept the clients");
    }
    writers.start();
    auto next_look = clock_type::now();
    bool read = false;
    const bool done = pump_until(
        [&] {
          if (!read && writers.all_closed()) {
            read = true;
            result.read = writers.closed_seconds();
          }
          // The last command for a room goes out after it was read.
          if (!read || clock_type::now() < next_look) return false;
          next_look = clock_type::now() + 2ms;
          record_->read();
          if (record_->latest != last) return false;
          for (int t = 0; t < thermostats; ++t) {
            const elv::device_data data = client_->get_device_data(address_of(t));
            const int tenths = last[static_cast<std::size_t>(home_.room_of(t))].tenths;
            if (!data.has_thermostat() || data.thermostat().set_temperature.tenths() != tenths) return false;
          }
          return true;
        },
        600s);
    const auto at_cube = clock_type::now();
    if (!done) {
      throw std::runtime_error(std::string(read ? "the rooms did not reach their last values"
                                                : "our broker did not read every client") +
                               (writers.failed() ? " (a client failed)" : ""));
    }
    result.delivered = seconds_between(writers.started(), at_cube);
    // Nothing older may follow: the record stays at the rooms' last lines a while after.
    pump_until([] { return false; }, 500ms);
    record_->read();
    if (record_->latest != last) throw std::runtime_error("a room was sent another line after its last one");
    result.radio_lines = record_->lines;
    return result;
  }

private:
  // The listener of the program's broker, as the program makes it.
  void start_listener() {
    port_ = bench::start_program_broker();
    if (port_ == 0) throw std::runtime_error("our broker could not listen");
  }

  const house home_;
  bench::counting_gui gui_;
  vmr_trace::trace_box box_ = nullptr;
  std::unique_ptr<bench::cube_simulator> cube_;
  std::unique_ptr<record_reader> record_;
  vmr_io::cube_client_handle client_;
  int port_ = 0;
  int serial_ = 0;
};

class mosquitto_broker {
public:
  explicit mosquitto_broker(const std::filesystem::path& folder)
      : mosquitto_((folder / "mosquitto.conf").string()), port_(mosquitto_.port()) {}

  // With `subscribed` a subscriber receives every publication (mosquitto's delivery);
  // without, mosquitto only reads them.
  figures measure(int count, int client_count, bool subscribed = true) {
    const std::string data = burst(++serial_, count);
    const std::int64_t expected = subscribed ? static_cast<std::int64_t>(count) * client_count : 0;
    std::optional<counting_subscriber> subscriber;
    if (subscribed) {
      subscriber.emplace(port_, "burst-subscriber", expected);
      if (!pump_until([&] { return subscriber->ready(); }, 30s) || subscriber->ended()) {
        throw std::runtime_error("the subscriber was not accepted by mosquitto");
      }
    }
    figures result;
    burst_clients writers(port_, client_count, data);
    if (!pump_until([&] { return writers.all_connected(); }, 30s) || writers.failed()) {
      throw std::runtime_error("mosquitto did not accept the clients");
    }
    writers.start();
    if (!pump_until([&] { return (!subscriber || subscriber->ended()) && writers.all_closed(); }, 600s) ||
        (subscriber && !subscriber->complete())) {
      throw std::runtime_error("mosquitto's subscriber received " +
                               std::to_string(subscriber ? subscriber->received() : 0) + " of " +
                               std::to_string(expected));
    }
    result.read = writers.closed_seconds();
    if (subscriber) result.delivered = seconds_between(writers.started(), subscriber->completed_at());
    return result;
  }

private:
  mqtt_bench::unbounded_mosquitto mosquitto_;
  const int port_;
  int serial_ = 0;
};

// Each side's figures of one of the bursts.
struct series {
  std::vector<double> ours_read, ours_at_cube, theirs_read, theirs_delivered, theirs_alone;
};

// The thermostats a room holds: the second argument, else BENCH_PER_ROOM, else 1; 0 for one
// that is no whole number of 1 .. 49.
int per_room_argument(int argc, char** argv) {
  const char* given = argc >= 3 ? argv[2] : std::getenv("BENCH_PER_ROOM");
  if (given == nullptr || *given == '\0') return 1;
  char* end = nullptr;
  const long value = std::strtol(given, &end, 10);
  return *end == '\0' && value >= 1 && value <= thermostats ? static_cast<int>(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : default_rounds;
  const house home{per_room_argument(argc, argv)};
  if (argc > 3 || home.per_room == 0) {
    std::fprintf(stderr,
                 "usage: %s [ROUNDS [THERMOSTATS_A_ROOM]] (1 .. %d, e.g. 1, 5 or 10; or BENCH_PER_ROOM)\n",
                 argv[0], thermostats);
    return 2;
  }
  const auto folder = bench::start_program("mqtt_burst");
  if (folder.empty()) return 1;
  try {
    our_program ours(folder, home);
    mosquitto_broker theirs(folder);
    struct burst_kind {
      const char* name;
      int count;
      int clients;
      series figures;
    };
    std::array<burst_kind, 3> kinds{{{"2,000", small_burst, 1, {}},
                                     {"100,000", single_burst, 1, {}},
                                     {"40 x 10,000", burst_each, clients, {}}}};
    const std::string where = home.name();
    std::printf("set points (QoS 0) round robin over %d thermostats in %d rooms (%s) of a gateway "
                "whose radio takes %.1f s a command:\none client writes %d, another %d, then %d clients "
                "write %d each at once\n",
                thermostats, home.rooms(), where.c_str(), radio, small_burst, single_burst, clients,
                burst_each);
    for (int round = 0; round < rounds; ++round) {
      for (burst_kind& kind : kinds) {
        for (int k = 0; k < 2; ++k) {
          const bool our_side = (round % 2 == 0) == (k == 0);
          if (our_side) {
            const figures f = ours.measure(kind.count, kind.clients);
            kind.figures.ours_read.push_back(f.read);
            kind.figures.ours_at_cube.push_back(f.delivered);
            std::printf("round %d, %s, %-11s ours:      read and merged %8.3f s, at the cube %8.3f s "
                        "(%d set-point lines sent)\n",
                        round + 1, where.c_str(), kind.name, f.read, f.delivered, f.radio_lines);
          } else {
            const figures f = theirs.measure(kind.count, kind.clients);
            kind.figures.theirs_read.push_back(f.read);
            kind.figures.theirs_delivered.push_back(f.delivered);
            const figures alone = theirs.measure(kind.count, kind.clients, false);
            kind.figures.theirs_alone.push_back(alone.read);
            std::printf("round %d, %s, %-11s mosquitto: read            %8.3f s, delivered   %8.3f s "
                        "(read with no subscriber %.3f s)\n",
                        round + 1, where.c_str(), kind.name, f.read, f.delivered, alone.read);
          }
          std::fflush(stdout);
        }
      }
    }
    const std::vector<double> floor(static_cast<std::size_t>(rounds), home.rooms() * radio);
    for (const burst_kind& kind : kinds) {
      const series& s = kind.figures;
      std::printf("\n%s, %s (%d client%s of %d set points; medians):\n", where.c_str(), kind.name,
                  kind.clients, kind.clients == 1 ? "" : "s", kind.count);
      bench_rounds::print_median("ours: all read and merged", s.ours_read, "s");
      bench_rounds::print_median("ours: all rooms at the cube", s.ours_at_cube, "s");
      bench_rounds::print_median("mosquitto: all read", s.theirs_read, "s");
      bench_rounds::print_median("mosquitto: all at its subscriber", s.theirs_delivered, "s");
      bench_rounds::print_median("mosquitto, no subscriber: all read", s.theirs_alone, "s");
      bench_rounds::print_median("floor (rooms x radio time)", floor, "s");
      if (kind.clients == 1) {
        bench_rounds::print_ratio("read and merged / mosq. delivered", s.ours_read, s.theirs_delivered);
      } else {
        bench_rounds::print_ratio("at the cube / mosq. delivered", s.ours_at_cube, s.theirs_delivered);
      }
      bench_rounds::print_ratio("read and merged / mosq. read", s.ours_read, s.theirs_read);
      bench_rounds::print_ratio("read and merged / mosq. alone read", s.ours_read, s.theirs_alone);
      bench_rounds::print_ratio("at the cube / floor", s.ours_at_cube, floor);
    }
    std::printf("\nhouse: %d thermostats in %s (%d rooms)\n", thermostats, where.c_str(), home.rooms());
    bench_rounds::print_load(static_cast<std::size_t>(rounds), "rounds of each side, the order alternating");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s (files kept in %s)\n", error.what(), folder.c_str());
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}

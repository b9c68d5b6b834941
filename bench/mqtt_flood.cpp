// One client's flood of a mix of commands at the program's broker, over TCP and over
// WebSocket, beside mosquitto reading the same client's stream, in rounds whose order
// alternates (3 by default, or the first argument; the second sets the flood's seconds, 10
// unless given; a third, of the letters s, w, r and b, the kinds of command in the mix, all
// unless given: see make_stream).
//
// The house users have: one simulated gateway of 50 radiator thermostats in 5 rooms of 10
// (0A0001 ... 0A0050, room 1 the first ten), its radio 0.5 s a command. The client writes, QoS
// 0, as fast as its socket takes it, a block of 100,000 commands drawn from a fixed seed again
// and again: set points for any thermostat (4 in 10), whole-gateway steps "0A0B0C/set/manual"
// +0.5 and -0.5 in turn (2 in 10), steps of two room-mates, 0A0001 +0.5 and 0A0002 -0.5 in turn
// (2 in 10), and boosts of any thermostat (2 in 10). At the flood's end it finishes the command
// begun and writes a set point for every thermostat, the first to the fiftieth, each at a value
// of the round's own, and a DISCONNECT: so every room ends at its last thermostat's last value.
//
// Ours: the program's broker, its two listeners (the MQTT listener, and the web control's
// HTTP listener with MQTT over WebSocket on, every PUBLISH in a frame of its own) and the
// worker as the program makes them, the GTK main loop served as in the program. Every command
// goes into the worker's queue (and merges there) as the broker parses it, so what the broker
// has read is what was read and merged:
// - "read while written": the commands written less those the two kernels held unread at the
//   flood's end (the client's send queue and the broker's socket's receive queue, as ss tells
//   it), over the flood's time;
// - "read to its end": how long after the client's last write the broker closed, which it does
//   as it parses the DISCONNECT (a minute at most; past that the rounds stop);
// - "at the cube": how long after that the simulator's record holds every room's last line as
//   the round's last value of its last thermostat (a minute at most); afterwards the record
//   must stay so for 0.5 s;
// - the resident set's greatest growth above its size before the round, sampled every 20 ms.
// Mosquitto (2.0, Debian's build, whose WebSocket listener does not start here): the same TCP
// stream, read by mosquitto alone (no subscriber: it only reads), and with a subscriber of
// "0A0B0C/set/#" that receives every publication (delivered: to the last one).
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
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
#include "vmr_io/worker.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

namespace elv = vmr_io::elv;
using bench::connect_to;
using bench::free_port;
using bench::pump_until;
using bench::write_all;
using mqtt_bench::connect_packet;
using bench_rounds::seconds_between;
using mqtt_bench::address_text;
using mqtt_bench::counting_subscriber;
using mqtt_bench::mqtt_connect;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int default_rounds = 3;
constexpr int default_seconds = 10;
// The commands of the block the client writes again and again.
constexpr int block_commands = 100000;
constexpr int thermostats = 50;
constexpr int per_room = 10;
constexpr int rooms = thermostats / per_room;
constexpr double radio = 0.5;  // seconds a command
constexpr elv::rf_address cube_rf{0x0A0B0C};
constexpr const char* cube_host = "127.0.79.41";

// Thermostat t (address_text) is in room t / 10 + 1.
std::string scenario() {
  std::string room_list;
  std::string devices;
  for (int room = 1; room <= rooms; ++room) {
    room_list += std::string(room > 1 ? "," : "") + R"({"id": )" + std::to_string(room) + R"(, "name": "Room )" +
                 std::to_string(room) + R"(", "master": ")" + address_text((room - 1) * per_room) + R"("})";
  }
  for (int t = 0; t < thermostats; ++t) {
    const std::string address = address_text(t);
    devices += std::string(t > 0 ? "," : "") + R"({"type": "radiator_thermostat", "address": ")" + address +
               R"(", "serial": "KEQ)" + address + R"(0", "name": "Heater )" + std::to_string(t + 1) +
               R"(", "room": )" + std::to_string(t / per_room + 1) +
               R"(, "config": {"eco": 17.0}, "status": {"mode": "manual", "set": 21.0, "temperature": 19.5, "valve": 40}})";
  }
  return R"({"cube": {"serial": "KEQ0A0B0C0", "address": "0A0B0C", "firmware": "0113", )"
         R"("clock": "2024-03-15 12:00"}, "rooms": [)" + room_list + R"(], "devices": [)" + devices +
         R"(], "rules": [{"prefix": "s:", "delay": )" + std::to_string(radio) + "}]}";
}

// --- MQTT 3.1.1 PUBLISH packets and WebSocket frames, written out here so that the client
// costs nothing but its write

std::string publish_packet(std::string_view topic, std::string_view payload) {
  std::string packet(1, '\x30');
  mqtt_bench::put_length(packet, 2 + topic.size() + payload.size());
  mqtt_bench::put_text(packet, topic);
  packet += payload;
  return packet;
}

// A client's binary frame (masked, as RFC 6455 asks of clients) carrying `payload`.
void put_frame(std::string& out, std::string_view payload, std::uint32_t key) {
  out += '\x82';
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  }
  const std::array<char, 4> mask{static_cast<char>(key >> 24), static_cast<char>(key >> 16),
                                 static_cast<char>(key >> 8), static_cast<char>(key)};
  out.append(mask.data(), mask.size());
  for (std::size_t at = 0; at < payload.size(); ++at) out += static_cast<char>(payload[at] ^ mask[at % 4]);
}

// The round's stream: a block of commands written again and again, as TCP carries them and
// as WebSocket frames, where each command begins in the block, and the end (every
// thermostat's last set point, then the DISCONNECT).
struct flood_stream {
  std::string tcp;
  std::string websocket;
  std::vector<std::size_t> tcp_starts;
  std::vector<std::size_t> websocket_starts;
  std::string tcp_end;
  std::string websocket_end;
  std::array<int, rooms> last{};  // each room's last value, in tenths
};

std::string tenths_text(int tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// The kinds of command the mix draws from: "s" set points, "w" whole-gateway steps, "r" the
// room-mates' steps, "b" boosts; the mix of the kinds left out is drawn again.
flood_stream make_stream(int serial, const std::string& kinds) {
  std::vector<std::string> topics_manual;
  std::vector<std::string> topics_boost;
  for (int t = 0; t < thermostats; ++t) {
    topics_manual.push_back("0A0B0C/set/" + address_text(t) + "/manual");
    topics_boost.push_back("0A0B0C/set/" + address_text(t) + "/boost");
  }
  flood_stream stream;
  stream.tcp.reserve(static_cast<std::size_t>(block_commands) * 34);
  stream.websocket.reserve(static_cast<std::size_t>(block_commands) * 40);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(serial);
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  };
  const auto add = [&](const std::string& packet) {
    stream.tcp_starts.push_back(stream.tcp.size());
    stream.websocket_starts.push_back(stream.websocket.size());
    stream.tcp += packet;
    put_frame(stream.websocket, packet, next());
  };
  bool whole_up = true;
  bool first_mate = true;
  const auto wanted = [&](std::uint32_t draw) {
    return kinds.find(draw < 4 ? 's' : draw < 6 ? 'w' : draw < 8 ? 'r' : 'b') != std::string::npos;
  };
  for (int i = 0; i < block_commands; ++i) {
    std::uint32_t draw = next() % 10;
    while (!wanted(draw)) draw = next() % 10;
    const int t = static_cast<int>(next() % thermostats);
    if (draw < 4) {
      add(publish_packet(topics_manual[t], tenths_text(100 + 5 * static_cast<int>(next() % 30))));
    } else if (draw < 6) {
      add(publish_packet("0A0B0C/set/manual", whole_up ? "+0.5" : "-0.5"));
      whole_up = !whole_up;
    } else if (draw < 8) {
      add(publish_packet(topics_manual[first_mate ? 0 : 1], first_mate ? "+0.5" : "-0.5"));
      first_mate = !first_mate;
    } else {
      add(publish_packet(topics_boost[t], ""));
    }
  }
  // The end: every thermostat in turn, 8.0 .. 12.5 as the rounds go on, then the DISCONNECT.
  for (int t = 0; t < thermostats; ++t) {
    const int tenths = 80 + 5 * ((serial + t) % 10);
    const std::string packet = publish_packet(topics_manual[t], tenths_text(tenths));
    stream.tcp_end += packet;
    put_frame(stream.websocket_end, packet, next());
    stream.last[static_cast<std::size_t>(t / per_room)] = tenths;
  }
  const std::string disconnect("\xE0\x00", 2);
  stream.tcp_end += disconnect;
  put_frame(stream.websocket_end, disconnect, next());
  return stream;
}

// --- sockets

// Writes `data` as the socket takes it until `deadline`; whether all went. Tried every
// millisecond: a full socket is told writable only once a third of its buffer is free, and a
// slow reader may make room for a few octets long before that.
bool write_within(int fd, std::string_view data, clock_type::time_point deadline) {
  while (!data.empty() && clock_type::now() < deadline) {
    const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return data.empty();
}

// Reads until `done` says the octets read so far hold what is awaited, or `deadline`.
bool read_until(int fd, std::string& into, const std::function<bool(const std::string&)>& done,
                clock_type::time_point deadline) {
  char chunk[4096];
  while (!done(into)) {
    pollfd wanted{fd, POLLIN, 0};
    if (clock_type::now() > deadline) return false;
    if (::poll(&wanted, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// The upgrade to MQTT over WebSocket, then CONNECT in a frame and its CONNACK.
bool websocket_connect(int fd, int port, std::string_view identifier) {
  const std::string request = "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Protocol: mqtt\r\n\r\n";
  if (!write_all(fd, request)) return false;
  std::string answer;
  if (!read_until(fd, answer, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; },
                  clock_type::now() + 10s) ||
      answer.find(" 101 ") == std::string::npos) {
    return false;
  }
  answer.erase(0, answer.find("\r\n\r\n") + 4);
  std::string frame;
  put_frame(frame, connect_packet(identifier), 0x12345678);
  if (!write_all(fd, frame)) return false;
  // The CONNACK in a binary frame of its own: 0x82, 4, then the packet.
  return read_until(fd, answer, [](const std::string& got) { return got.size() >= 6; }, clock_type::now() + 10s) &&
         answer.compare(0, 6, std::string("\x82\x04\x20\x02\x00\x00", 6)) == 0;
}

// Waits until the peer has closed its end, or over WebSocket sent its Close frame (reading
// away anything else it sends), or `deadline`.
bool wait_closed(int fd, bool websocket, clock_type::time_point deadline) {
  std::string held;
  char chunk[4096];
  while (clock_type::now() < deadline) {
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, 20) <= 0) continue;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got == 0 || (got < 0 && errno != EINTR)) return true;
    if (!websocket) continue;
    held.append(chunk, static_cast<std::size_t>(got));
    // The server's frames are not masked; their payloads here are short.
    while (held.size() >= 2) {
      const auto first = static_cast<std::uint8_t>(held[0]);
      std::size_t size = static_cast<std::uint8_t>(held[1]) & 0x7F;
      std::size_t head = 2;
      if (size == 126) {
        if (held.size() < 4) break;
        size = static_cast<std::size_t>(static_cast<std::uint8_t>(held[2])) << 8 | static_cast<std::uint8_t>(held[3]);
        head = 4;
      }
      if ((first & 0x0F) == 0x8) return true;
      if (held.size() < head + size) break;
      held.erase(0, head + size);
    }
  }
  return false;
}

// The octets of this process's resident set.
long long resident() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  long long resident_pages = 0;
  statm >> pages >> resident_pages;
  return resident_pages * ::sysconf(_SC_PAGESIZE);
}

// The greatest growth of the resident set above its size at the start, every 20 ms.
class resident_sampler {
public:
  resident_sampler()
      : start_(resident()), thread_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            most_.store(std::max(most_.load(), resident() - start_));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  [[nodiscard]] double most_mib() const { return static_cast<double>(most_.load()) / (1024.0 * 1024.0); }

private:
  const long long start_;
  std::atomic<long long> most_{0};
  std::jthread thread_;  // last: it starts once the rest is there, and is joined first
};

// ---------------------------------------------------------------------------------------
// The client

// What the kernel holds unread in the receiving socket of the connection from the client's
// port `peer` to the server's `port` (its Recv-Q, as ss tells it); 0 when none is found.
long long server_unread(int port, int peer) {
  const std::string command = "ss -tnH state established '( sport = :" + std::to_string(port) +
                              " and dport = :" + std::to_string(peer) + " )' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  long long queued = 0;
  if (std::fscanf(pipe, "%lld", &queued) != 1) queued = 0;
  ::pclose(pipe);
  return queued;
}

// One client on a thread of its own: connected and accepted, it waits for start(), writes the
// block again and again as fast as its socket takes it for `seconds`, finishes the command
// begun, notes what the two kernels then hold unread, writes the end and waits for the broker
// to close (at most a minute).
class flood_client {
public:
  flood_client(int port, bool websocket, const flood_stream& stream, int seconds)
      : block_(websocket ? stream.websocket : stream.tcp),
        starts_(websocket ? stream.websocket_starts : stream.tcp_starts),
        end_(websocket ? stream.websocket_end : stream.tcp_end),
        seconds_(seconds) {
    thread_ = std::thread([this, port, websocket] { run(port, websocket); });
  }
  ~flood_client() {
    go_.store(true);
    go_.notify_all();
    thread_.join();
  }
  [[nodiscard]] bool connected() const { return connected_.load() || failed_.load(); }
  [[nodiscard]] bool failed() const { return failed_.load(); }
  [[nodiscard]] bool ended() const { return ended_.load(); }
  void start() {
    go_.store(true);
    go_.notify_all();
  }
  clock_type::time_point started{};
  clock_type::time_point stopped{};  // the flood's end: the last command of the block written
  clock_type::time_point written{};  // its socket took the end's last octet
  bool closed = false;               // the broker closed within a minute of `written`
  clock_type::time_point closed_at{};
  long long commands = 0;            // written, the end's included
  long long unread_commands = 0;     // of the block's, what the kernels held at `stopped`

private:
  void run(int port, bool websocket) {
    const int fd = connect_to(port);
    const bool accepted = fd >= 0 && (websocket ? websocket_connect(fd, port, "flood") : mqtt_connect(fd, "flood"));
    if (!accepted) {
      if (fd >= 0) ::close(fd);
      failed_.store(true);
      ended_.store(true);
      return;
    }
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    connected_.store(true);
    go_.wait(false);
    started = clock_type::now();
    const auto until = started + std::chrono::seconds(seconds_);
    std::size_t sent = 0;  // octets of the endless repetition of the block
    bool ok = true;
    while (ok && clock_type::now() < until) {
      pollfd wanted{fd, POLLOUT, 0};
      if (::poll(&wanted, 1, 10) <= 0) continue;
      const std::size_t at = sent % block_.size();
      const ssize_t count = ::send(fd, block_.data() + at, block_.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        sent += static_cast<std::size_t>(count);
      } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
        ok = false;
      }
    }
    // The command begun is finished, so that the stream holds whole commands.
    const std::size_t at = sent % block_.size();
    const auto following = std::lower_bound(starts_.begin(), starts_.end(), at);
    const std::size_t rest = (following == starts_.end() ? block_.size() : *following) - at;
    ok = ok && write_within(fd, std::string_view(block_).substr(at, rest), clock_type::now() + 60s);
    if (!ok) {
      ::close(fd);
      failed_.store(true);
      ended_.store(true);
      return;
    }
    sent += rest;
    stopped = clock_type::now();
    const auto begun = static_cast<long long>(
        std::lower_bound(starts_.begin(), starts_.end(), sent % block_.size()) - starts_.begin());
    const long long block_written = static_cast<long long>(sent / block_.size()) * block_commands + begun;
    int held = 0;
    ::ioctl(fd, TIOCOUTQ, &held);
    const long long unread = held + server_unread(port, ntohs(own.sin_port));
    const double octets_each = static_cast<double>(block_.size()) / block_commands;
    unread_commands = static_cast<long long>(static_cast<double>(unread) / octets_each + 0.5);
    commands = block_written + thermostats;
    // A broker that has not read the flood a minute after its end leaves the end unwritten.
    const bool whole = ok && write_within(fd, end_, clock_type::now() + 60s);
    written = clock_type::now();
    closed = whole && wait_closed(fd, websocket, written + 60s);
    closed_at = clock_type::now();
    ::close(fd);
    if (!ok) failed_.store(true);
    ended_.store(true);
  }

  const std::string& block_;
  const std::vector<std::size_t>& starts_;
  const std::string& end_;
  const int seconds_;
  std::thread thread_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> go_{false};
};

// ---------------------------------------------------------------------------------------
// The simulator's record: each room's last set-point line since the round began.

class record_reader {
public:
  explicit record_reader(std::string path) : file_(std::move(path)) {}
  void start_round() {
    read();
    latest.fill({});
  }
  void read() {
    file_.read([this](std::string_view line) { take(line); });
  }
  // Each room's last line as its thermostat (from 0) and mode and value, in tenths; 0 before
  // any line of the round.
  struct line {
    int thermostat = -1;
    int mode = 0;
    int tenths = 0;
    bool operator==(const line&) const = default;
  };
  std::array<line, rooms> latest{};

private:
  // A set-point radio message (bench::set_point_octets) to one of the rooms.
  void take(std::string_view text_line) {
    const std::string text = bench::set_point_octets(text_line);
    const auto* octets = reinterpret_cast<const std::uint8_t*>(text.data());
    if (text.empty() || octets[9] < 1 || octets[9] > rooms) return;
    char address[8];
    std::snprintf(address, sizeof address, "%02X%02X%02X", octets[6], octets[7], octets[8]);
    const int number = std::atoi(address + 4);
    latest[static_cast<std::size_t>(octets[9] - 1)] = {number - 1, octets[10] >> 6, (octets[10] & 0x3F) * 5};
  }
  bench::record_follower file_;
};

// ---------------------------------------------------------------------------------------
// The two sides

struct figures {
  long long commands = 0;   // written
  double rate = 0;          // commands a second the broker read while the client wrote
  bool closed = false;      // the broker read to the end within a minute of the client's end
  double after_write = 0;   // then: seconds from the client's last write until the broker closed
  double at_cube = -1;      // ours: every room at its last value; -1: not within the limit
  double delivered = 0;     // mosquitto: commands a second at the subscriber, to the last
  double resident_mib = 0;  // ours: the resident set's greatest growth
};

// The figures of a client's flood: what the broker read while the client wrote, from what
// it wrote less what the kernels held unread at the flood's end.
figures flood_figures(const flood_client& client) {
  figures result;
  result.commands = client.commands;
  const double seconds = seconds_between(client.started, client.stopped);
  result.rate = seconds > 0 ? static_cast<double>(client.commands - thermostats - client.unread_commands) / seconds : 0;
  result.closed = client.closed;
  result.after_write = seconds_between(client.written, client.closed_at);
  return result;
}

// Serves the main loop while the client connects and then floods its broker to the end; the
// two errors say which of the two it did not do.
void run_flood(flood_client& client, int seconds, const char* not_accepted, const char* not_written) {
  if (!pump_until([&] { return client.connected(); }, 30s) || client.failed()) throw std::runtime_error(not_accepted);
  client.start();
  if (!pump_until([&] { return client.ended(); }, std::chrono::seconds(seconds) + 200s) || client.failed()) {
    throw std::runtime_error(not_written);
  }
}

class our_program {
public:
  explicit our_program(const std::filesystem::path& folder) {
    vmr_io::set_gui(&gui_);
    box_ = vmr_trace::gtk_trace_box_new();
    g_object_ref_sink(box_->get_widget());
    vmr_io::set_trace_box(box_);
    cube_ = std::make_unique<bench::cube_simulator>(scenario(), cube_host, (folder / "cubeXXXXXX").string(), false,
                                                    true, 1800);
    record_ = std::make_unique<record_reader>(cube_->record_file());
    vmr_mqtt_server::state::create();
    vmr_io::start();
    vmr_io::add_manually(cube_host);
    if (!pump_until(
            [&] {
              client_ = vmr_io::get_cube(cube_rf);
              return client_.is_valid() && client_->is_configured() &&
                     client_->get_number_of_devices() == thermostats;
            },
            30s)) {
      throw std::runtime_error("the worker did not connect the gateway");
    }
    start_listeners();
  }
  ~our_program() {
    http_.reset();
    client_ = {};
    bench::stop_worker();
    vmr_mqtt_server::state::finalize();
    vmr_io::set_gui(nullptr);
    vmr_io::set_trace_box(nullptr);
    cube_.reset();
  }

  figures measure(const flood_stream& stream, bool websocket, int seconds) {
    record_->start_round();
    std::optional<resident_sampler> memory;
    memory.emplace();
    flood_client client(websocket ? http_port_ : mqtt_port_, websocket, stream, seconds);
    run_flood(client, seconds, "our broker did not accept the client", "the client could not write its flood");
    figures result = flood_figures(client);
    if (result.closed) {
      std::array<record_reader::line, rooms> wanted{};
      for (int room = 0; room < rooms; ++room) {
        wanted[static_cast<std::size_t>(room)] = {room * per_room + per_room - 1, 1,
                                                  stream.last[static_cast<std::size_t>(room)]};
      }
      auto next_look = clock_type::now();
      const bool reached = pump_until(
          [&] {
            if (clock_type::now() < next_look) return false;
            next_look = clock_type::now() + 5ms;
            record_->read();
            return record_->latest == wanted;
          },
          60s);
      if (reached) {
        result.at_cube = seconds_between(client.written, clock_type::now());
        // Nothing older may follow.
        pump_until([] { return false; }, 500ms);
        record_->read();
        if (record_->latest != wanted) throw std::runtime_error("a room was sent another value after its last one");
      }
    }
    result.resident_mib = memory->most_mib();
    memory.reset();
    // What is left of the round (a walk's last lines) goes before the next.
    if (result.closed) {
      pump_until([] { return vmr_io::worker::instance() == nullptr || vmr_io::worker::instance()->queue.empty(); }, 60s);
    }
    return result;
  }

private:
  // The listeners as the program makes them: the program's broker's MQTT listener, and the
  // web control's HTTP listener with MQTT over WebSocket on, on a loopback port free at the time.
  void start_listeners() {
    namespace page = vmr_settings_page;
    mqtt_port_ = bench::start_program_broker();
    page::http_factory.set_options({true, "", "GET", "", "60", ""});
    for (int attempt = 0; attempt < 20 && http_port_ == 0; ++attempt) {
      const int port = free_port();
      page::http_parameters.set("", static_cast<std::uint16_t>(port));
      try {
        http_ = std::make_unique<page::bound_listener>(page::http_factory, page::http_parameters, "HTTP");
        http_port_ = port;
      } catch (const std::exception&) {
      }
    }
    if (mqtt_port_ == 0 || http_port_ == 0) throw std::runtime_error("our listeners could not listen");
  }

  bench::counting_gui gui_;
  vmr_trace::trace_box box_ = nullptr;
  std::unique_ptr<bench::cube_simulator> cube_;
  std::unique_ptr<record_reader> record_;
  vmr_io::cube_client_handle client_;
  std::unique_ptr<vmr_settings_page::bound_listener> http_;
  int mqtt_port_ = 0;
  int http_port_ = 0;
};

class mosquitto_broker {
public:
  explicit mosquitto_broker(const std::filesystem::path& folder)
      : mosquitto_((folder / "mosquitto.conf").string()), port_(mosquitto_.port()) {}

  figures measure(const flood_stream& stream, bool subscribed, int seconds) {
    std::optional<counting_subscriber> subscriber;
    if (subscribed) {
      subscriber.emplace(port_, "flood-subscriber");
      if (!pump_until([&] { return subscriber->ready(); }, 30s) || subscriber->ended()) {
        throw std::runtime_error("the subscriber was not accepted by mosquitto");
      }
    }
    flood_client client(port_, false, stream, seconds);
    run_flood(client, seconds, "mosquitto did not accept the client",
              "the client could not write its flood to mosquitto");
    figures result = flood_figures(client);
    if (subscriber) {
      subscriber->expect(client.commands);
      if (!pump_until([&] { return subscriber->ended(); }, 600s) || !subscriber->complete()) {
        throw std::runtime_error("mosquitto's subscriber received " + std::to_string(subscriber->received()) + " of " +
                                 std::to_string(client.commands));
      }
      result.delivered = static_cast<double>(client.commands) / seconds_between(client.started, subscriber->completed_at());
    }
    return result;
  }

private:
  mqtt_bench::unbounded_mosquitto mosquitto_;
  const int port_;
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : default_rounds;
  const int seconds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : default_seconds;
  const std::string kinds = argc >= 4 ? argv[3] : "swrb";
  if (kinds.find_first_of("swrb") == std::string::npos) {
    std::fprintf(stderr, "no kind of command among '%s' (s, w, r, b)\n", kinds.c_str());
    return 1;
  }
  const auto folder = bench::start_program("mqtt_flood");
  if (folder.empty()) return 1;
  try {
    our_program ours(folder);
    mosquitto_broker theirs(folder);
    std::printf("one client's %d-s flood (QoS 0, as fast as its socket takes it: set points, whole-gateway steps, "
                "two room-mates' steps, boosts; then every thermostat's last set point) at a gateway of %d "
                "thermostats in %d rooms whose radio takes %.1f s a command\n",
                seconds, thermostats, rooms, radio);
    std::vector<double> tcp_rate, websocket_rate, alone_rate, subscribed_rate, delivered_rate;
    std::vector<double> tcp_after, websocket_after, tcp_cube, websocket_cube, tcp_memory, websocket_memory;
    int not_at_cube = 0;
    bool unread = false;  // a round of ours left the client unread a minute after its end
    for (int round = 0; round < rounds && !unread; ++round) {
      const flood_stream stream = make_stream(round + 1, kinds);
      // Mosquitto first in the first round: a broker of ours that cannot keep up keeps its
      // thread busy after the round.
      for (int k = 0; k < 2 && !unread; ++k) {
        if ((round % 2 == 0) == (k == 1)) {
          for (const bool websocket : {false, true}) {
            const figures f = ours.measure(stream, websocket, seconds);
            (websocket ? websocket_rate : tcp_rate).push_back(f.rate);
            (websocket ? websocket_memory : tcp_memory).push_back(f.resident_mib);
            if (f.closed) (websocket ? websocket_after : tcp_after).push_back(f.after_write);
            if (f.at_cube >= 0) {
              (websocket ? websocket_cube : tcp_cube).push_back(f.at_cube);
            } else {
              ++not_at_cube;
            }
            const std::string end =
                f.closed ? "read to its end " + std::to_string(f.after_write) + " s after its last write"
                         : std::string("not read to its end a minute after its last write");
            const std::string cube = f.at_cube >= 0 ? "every room at the cube " + std::to_string(f.at_cube) + " s after it"
                                                    : std::string("not every room at the cube");
            std::printf("round %d, ours over %-9s %9lld commands written, read at %9.0f a second while written, %s, "
                        "%s, resident set +%.1f MiB\n",
                        round + 1, websocket ? "WebSocket" : "TCP", f.commands, f.rate, end.c_str(), cube.c_str(),
                        f.resident_mib);
            std::fflush(stdout);
            if (!f.closed) {
              unread = true;
              break;
            }
          }
        } else {
          const figures alone = theirs.measure(stream, false, seconds);
          const figures subscribed = theirs.measure(stream, true, seconds);
          alone_rate.push_back(alone.rate);
          subscribed_rate.push_back(subscribed.rate);
          delivered_rate.push_back(subscribed.delivered);
          std::printf("round %d, mosquitto over TCP: alone read at %9.0f a second (%lld commands, read to its end "
                      "%.3f s after the last write); with a subscriber read at %9.0f a second, delivered at %9.0f\n",
                      round + 1, alone.rate, alone.commands, alone.after_write, subscribed.rate, subscribed.delivered);
          std::fflush(stdout);
        }
      }
    }
    if (unread) std::printf("our broker had not read the client to its end a minute after it: the rounds stop here\n");
    std::printf("\nmedians, in commands a second unless said:\n");
    bench_rounds::print_median("ours over TCP: read while written", tcp_rate, "");
    bench_rounds::print_median("ours over WebSocket: read while written", websocket_rate, "");
    bench_rounds::print_median("mosquitto alone: read", alone_rate, "");
    bench_rounds::print_median("mosquitto, a subscriber: read", subscribed_rate, "");
    bench_rounds::print_median("mosquitto, a subscriber: delivered", delivered_rate, "");
    bench_rounds::print_median("ours over TCP: read after the last write", tcp_after, "s");
    bench_rounds::print_median("ours over WebSocket: read after last write", websocket_after, "s");
    bench_rounds::print_median("ours over TCP: rooms at the cube after it", tcp_cube, "s");
    bench_rounds::print_median("ours over WebSocket: rooms at cube after it", websocket_cube, "s");
    bench_rounds::print_median("ours over TCP: resident set's growth", tcp_memory, "MiB");
    bench_rounds::print_median("ours over WebSocket: resident set's growth", websocket_memory, "MiB");
    bench_rounds::print_ratio("ours over TCP / mosquitto alone", tcp_rate, alone_rate);
    bench_rounds::print_ratio("ours over WebSocket / mosquitto alone", websocket_rate, alone_rate);
    bench_rounds::print_ratio("ours over TCP / mosq. with a subscriber", tcp_rate, subscribed_rate);
    bench_rounds::print_ratio("ours over WebSocket / mosq. with a subscr.", websocket_rate, subscribed_rate);
    if (not_at_cube > 0) std::printf("  %d of our rounds did not have every room at the cube within 60 s\n", not_at_cube);
    bench_rounds::print_load(tcp_rate.size(), "rounds of each side, the order alternating");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s (files kept in %s)\n", error.what(), folder.c_str());
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}

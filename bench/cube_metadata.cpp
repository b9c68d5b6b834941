// Decoding the gateway's metadata block (the M reply) into the client's model, beside a plain
// decoder of the same block (Base64, then rooms and devices into vectors), for 8 to 255
// devices. The summary gives, per device count, client time / plain time (the medians of
// interleaved rounds): a model that grows linearly keeps this ratio flat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/server.hpp"
#include "textora/base64.hpp"

namespace {

namespace cube = sockets::connection_state_machine::elv_max_cube_client;

class quiet_factory : public sockets::server::connections_factory {
public:
  void trace(std::string_view) override {}
  void trace_error(std::string_view, const std::exception_ptr&) override {}
};

// A client fed directly, attached to a server whose worker never runs.
class fed_client : public cube::elv_max_cube_client {
public:
  explicit fed_client(sockets::server::connections_server& server)
      : elv_max_cube_client(server, 65536, 200, 65536, 4096) {}
  [[nodiscard]] const char* full_name() const noexcept override { return "BENCH.CLIENT"; }
  void feed(std::string_view octets) {
    std::size_t pointer = 0;
    received({reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()}, pointer);
  }
};

std::string octet(int value) { return std::string(1, static_cast<char>(value)); }
std::string address(std::uint32_t a) {
  return octet(static_cast<int>(a >> 16)) + octet(static_cast<int>((a >> 8) & 0xFF)) +
         octet(static_cast<int>(a & 0xFF));
}

// A block of `devices` devices in rooms of four, addresses in no particular order.
std::string block(int devices) {
  const int rooms = (devices + 3) / 4;
  std::string text = "V" + octet(2) + octet(rooms);
  for (int r = 1; r <= rooms; ++r) {
    const std::string name = "Room " + std::to_string(r);
    text += octet(r) + octet(static_cast<int>(name.size())) + name + address(0x100000 + r * 7919);
  }
  text += octet(devices);
  for (int d = 0; d < devices; ++d) {
    const std::string name = "Thermostat " + std::to_string(d);
    char serial[16];
    std::snprintf(serial, sizeof serial, "KEQ%07d", d);
    text += octet(1) + address(0x100000 + (d * 48271) % 0xEFFFF) + serial +
            octet(static_cast<int>(name.size())) + name + octet(1 + d / 4);
  }
  return text + octet(1);
}

std::string reply_line(int devices) {
  return "M:00,01," + textora::base64::to_base64(block(devices)) + "\r\n";
}

void client_decoding(benchmark::State& state) {
  quiet_factory factory;
  sockets::server::connections_server server(factory, 0, false);
  auto* client = new fed_client(server);
  auto handle = object::handle::ref<sockets::server::connection>(client);
  client->set_client_data({}, &server);
  client->connected();
  const std::string line = reply_line(static_cast<int>(state.range(0)));
  int devices = 0;
  for (auto _ : state) {
    client->feed(line);
    devices = client->get_number_of_devices();
    // A reply on a model that holds the devices already is refused: each round starts
    // afresh, as after a reconnection (the plain decoder frees its vectors each round too).
    client->disconnected();
    client->connected();
  }
  state.counters["devices"] = devices;
}

struct plain_room {
  int id;
  std::string name;
  std::uint32_t master;
};
struct plain_device {
  int type;
  std::uint32_t address;
  std::string serial;
  std::string name;
  int room;
};

// The least a decoder does: the block from Base64, then each record into a vector.
void plain_decoding(benchmark::State& state) {
  const std::string line = reply_line(static_cast<int>(state.range(0)));
  const std::string_view base64 = std::string_view(line).substr(8, line.size() - 10);
  for (auto _ : state) {
    const std::string data = textora::base64::from_base64(base64, false);
    std::size_t at = 2;
    const auto take = [&] { return static_cast<unsigned char>(data[at++]); };
    const auto take_address = [&] {
      std::uint32_t a = take();
      a = a << 8 | take();
      return a << 8 | take();
    };
    std::vector<plain_room> rooms;
    for (int r = take(); r > 0; --r) {
      plain_room room;
      room.id = take();
      const int length = take();
      room.name = data.substr(at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
      room.master = take_address();
      rooms.push_back(std::move(room));
    }
    std::vector<plain_device> devices;
    for (int d = take(); d > 0; --d) {
      plain_device device;
      device.type = take();
      device.address = take_address();
      device.serial = data.substr(at, 10);
      at += 10;
      const int length = take();
      device.name = data.substr(at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
      device.room = take();
      devices.push_back(std::move(device));
    }
    benchmark::DoNotOptimize(devices.data());
    benchmark::DoNotOptimize(rooms.data());
  }
}

BENCHMARK(client_decoding)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(255);
BENCHMARK(plain_decoding)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(255);

}  // namespace

int main(int argc, char** argv) {
  bench_rounds::median_reporter reporter;
  bench_rounds::run(argc, argv, reporter, 9);
  std::printf("\nclient time / plain decoder time (same M reply, medians of 9 interleaved rounds):\n");
  for (const int devices : {8, 32, 64, 128, 255}) {
    const double ours = reporter.time("client_decoding/" + std::to_string(devices));
    const double plain = reporter.time("plain_decoding/" + std::to_string(devices));
    if (ours == 0 || plain == 0) continue;
    std::printf("  %3d devices  %6.2f   (client %8.1f us per reply)\n", devices, ours / plain,
                ours / 1000.0);
  }
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  return 0;
}

// A whole gateway's mode command at gateways of fifty radiator thermostats whose radio takes
// half a second a command, run through the worker, its requests and the GTK main loop as in
// the program (the default poll once a second), to its handler's `finished`: at one gateway,
// and at ten gateways told at once. The floor is the radio's own time, thermostats x radio
// time (25 s); the summary gives each median beside it and their ratio, and the load average.
// Ten gateways at the floor mean that their radios work side by side.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "cube_simulator.hpp"
#include "fifty_devices.hpp"
#include "finishing_handler.hpp"
#include "gtk/main/router.hpp"
#include "stop_worker.hpp"
#include "vmr_io.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

namespace elv = vmr_io::elv;
using clock_type = std::chrono::steady_clock;

constexpr int rounds = 2;  // measurements of each side; each is some 25 s of radio
constexpr int thermostats = 50;
constexpr double radio = 0.5;  // seconds a command
constexpr int gateways = 10;

// The gateway `index` (0A0B0C, 0B0B0C ...) of fifty radiator thermostats, ten a room.
std::string house(int index) {
  const std::string prefix = bench::hex(static_cast<unsigned>(0x0A + index)).substr(4);
  std::string devices;
  std::string rooms;
  for (int number = 1; number <= thermostats; ++number) {
    char address[8];
    std::snprintf(address, sizeof address, "%s00%02d", prefix.c_str(), number);
    const std::string room = std::to_string((number - 1) / 10 + 1);
    if (number > 1) devices += ",";
    if ((number - 1) % 10 == 0) {
      if (number > 1) rooms += ",";
      rooms += R"({"id": )" + room + R"(, "name": "Room )" + room + R"(", "master": ")" + address + R"("})";
    }
    devices += R"({"type": "radiator_thermostat", "address": ")" + std::string(address) + R"(", "serial": "KEQ)" +
               address + R"(0", "name": "Heater )" + std::to_string(number) + R"(", "room": )" + room +
               R"(, "config": {"eco": 17.0}, "status": {"mode": "manual", "set": 21.0, "temperature": 19.5, "valve": 40}})";
  }
  return R"({"cube": {"serial": "KEQ)" + prefix + R"(0B0C0", "address": ")" + prefix + R"(0B0C", "firmware": "0113", )"
         R"("clock": "2024-03-15 12:00"}, "rooms": [)" + rooms + R"(], "devices": [)" + devices +
         R"(], "rules": [{"prefix": "s:", "delay": )" + std::to_string(radio) + "}]}";
}

elv::rf_address address_of(int index) { return elv::rf_address(static_cast<std::uint32_t>((0x0A + index) << 16 | 0x0B0C)); }

using bench::finishing_handler;

class house_of_gateways {
public:
  explicit house_of_gateways(const std::filesystem::path& folder) {
    vmr_io::set_gui(&gui_);
    box_ = vmr_trace::gtk_trace_box_new();
    g_object_ref_sink(box_->get_widget());
    vmr_io::set_trace_box(box_);
    vmr_io::elv_trace.store(false);
    vmr_io::decoded_trace.store(false);
    std::string hosts;
    for (int index = 0; index < gateways; ++index) {
      const std::string host = "127.0.79." + std::to_string(21 + index);
      cubes_.push_back(std::make_unique<bench::cube_simulator>(house(index), host, (folder / "cubeXXXXXX").string()));
      hosts += (index > 0 ? "," : "") + host;
    }
    vmr_io::start();
    vmr_io::add_manually(hosts);
    for (int index = 0; index < gateways; ++index) {
      if (!bench::pump(
              [&] {
                const vmr_io::cube_client_handle client = vmr_io::get_cube(address_of(index));
                return client.is_valid() && client->is_configured() && client->get_number_of_devices() == thermostats;
              },
              std::chrono::seconds(30))) {
        throw std::runtime_error("the worker did not connect gateway " + std::to_string(index));
      }
    }
  }
  ~house_of_gateways() { bench::stop_worker(); }
  // Seconds from the commands to the last one's end, at the first `count` gateways.
  double measure(int count) {
    std::vector<std::unique_ptr<finishing_handler>> handlers;
    const auto start = clock_type::now();
    for (int index = 0; index < count; ++index) {
      handlers.push_back(std::make_unique<finishing_handler>());
      vmr_io::set_mode::set_thermostat_mode(address_of(index), elv::rf_address(), elv::operating_mode::manual,
                                            elv::centigrade(18.0 + round_ % 2), {},
                                            vmr_io::set_mode::temperature_mode::absolute, true, handlers.back().get());
    }
    ++round_;
    const bool done = bench::pump(
        [&] {
          for (const auto& handler : handlers) {
            if (!handler->ended) return false;
          }
          return true;
        },
        std::chrono::seconds(600));
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    for (const auto& handler : handlers) {
      if (!done || handler->failed) throw std::runtime_error("a whole gateway's command did not finish");
    }
    return seconds;
  }

private:
  std::vector<std::unique_ptr<bench::cube_simulator>> cubes_;
  bench::counting_gui gui_;
  vmr_trace::trace_box box_ = nullptr;
  int round_ = 0;
};

}  // namespace

int main() {
  const auto folder = bench::start_program("whole_gateway");
  if (folder.empty()) return 1;
  try {
    house_of_gateways house(folder);
    const auto times = bench_rounds::alternate(rounds, 2, [&](int side) { return house.measure(side == 0 ? 1 : gateways); });
    const std::vector<double> floor(rounds, thermostats * radio);
    std::printf("a whole gateway's mode command, %d radiator thermostats at %.1f s a command:\n", thermostats, radio);
    bench_rounds::print_median("one gateway", times[0], "s");
    bench_rounds::print_median("ten gateways at once, the last one", times[1], "s");
    bench_rounds::print_median("floor (thermostats x radio time)", floor, "s");
    bench_rounds::print_ratio("one gateway / floor", times[0], floor);
    bench_rounds::print_ratio("ten gateways / floor", times[1], floor);
    bench_rounds::print_load(rounds, "measurements of each side, the order alternating");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s (files kept in %s)\n", error.what(), folder.c_str());
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}

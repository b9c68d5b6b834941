// Mode requests for every radiator thermostat of a simulated cube of 50 devices (40 radiator
// thermostats), each run to its handler's `finished`, beside the same round trips through the
// gateway client alone (a wake-up and a mode command per thermostat, then every answer), each
// against a simulated cube of its own. The two sides take turns, the order alternating; the
// summary gives the median time per round of each, their ratio (the cost of the request road:
// worker, registry, router, GTK main loop, over the wire's own) and the load average.
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

constexpr int rounds = 9;  // measurements of each side
constexpr int batch = 3;   // mode rounds of 40 thermostats a measurement
using bench::all_known;
using bench::cube_rf;
using bench::pump;
using bench::scenario;

// A simulated cube on `host` that records the commands it receives.
std::unique_ptr<bench::cube_simulator> simulated_cube(const std::filesystem::path& folder,
                                                      const char* host, const std::string& text) {
  return std::make_unique<bench::cube_simulator>(text, host, (folder / "cubeXXXXXX").string(),
                                                 false, true);
}

// ---------------------------------------------------------------------------------------
// The client alone

class quiet_factory : public sockets::server::connections_factory {
public:
  void trace(std::string_view) override {}
  void trace_error(std::string_view context, const std::exception_ptr& error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(context.size()), context.data(), e.what());
    }
  }
};

class counting_client : public elv::elv_max_cube_client {
public:
  explicit counting_client(sockets::server::connections_server& server)
      : elv_max_cube_client(server, 65536, 200, 65536, 8192) {}
  [[nodiscard]] const char* full_name() const noexcept override { return "BENCH.CLIENT"; }
  void status_received(bool, elv::ratio, int) override { ++answers; }
  void configuration_updated(const elv::update_data& update) override {
    if (update.kind_of == elv::update_type::topology_update) ++answers;
  }
  void trace(std::string_view) override {}
  void connect_error(std::errc code) override {
    std::fprintf(stderr, "connect error %d\n", static_cast<int>(code));
    elv_max_cube_client::connect_error(code);
  }
  std::atomic<int> answers{0};
};

bool wait(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = clock_type::now() + limit;
  while (!done()) {
    if (clock_type::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class client_alone {
public:
  client_alone(const std::filesystem::path& folder, const std::string& text)
      : cube_(simulated_cube(folder, "127.0.0.1", text)), server_(factory_, 0) {
    client_ = new counting_client(server_);
    keep_ = object::handle::ref<sockets::server::connection>(client_);
    server_.connect(*client_, "127.0.0.1", static_cast<sockets::server::port_type>(cube_->port()),
                    1);
    if (!wait([&] { return all_known(*client_); }, std::chrono::seconds(10))) {
      for (const auto& line : cube_->commands()) std::fprintf(stderr, "sent: %s\n", line.c_str());
      throw std::runtime_error("the client was not configured (" +
                               std::to_string(client_->get_number_of_devices()) + " devices)");
    }
    for (int i = 1; i <= client_->get_number_of_devices(); ++i) {
      const auto parameters = client_->get_device_parameters(elv::device_index(i));
      if (parameters.kind_of() == elv::device_type::radiator_thermostat) {
        thermostats_.push_back(parameters.address);
      }
    }
    if (thermostats_.size() != 40) throw std::runtime_error("not 40 radiator thermostats");
  }
  ~client_alone() { server_.finalize(); }
  // Seconds a round.
  double measure() {
    const auto start = clock_type::now();
    for (int n = 0; n < batch; ++n, ++round_) {
      client_->answers.store(0);
      const std::int64_t before = client_->answers_requested();
      for (const auto address : thermostats_) {
        client_->wake_up(address, std::chrono::seconds(30));
        client_->set_thermostat_temperature(address, elv::centigrade(20.0 + round_ % 2), true);
      }
      const std::int64_t awaited = client_->answers_requested() - before;
      if (!wait([&] { return client_->answers.load() >= awaited; }, std::chrono::seconds(10))) {
        throw std::runtime_error("the client's answers did not come");
      }
    }
    return std::chrono::duration<double>(clock_type::now() - start).count() / batch;
  }

private:
  std::unique_ptr<bench::cube_simulator> cube_;
  quiet_factory factory_;
  sockets::server::connections_server server_;
  counting_client* client_;
  object::handle::handle<sockets::server::connection> keep_;
  std::vector<elv::rf_address> thermostats_;
  int round_ = 0;
};

// ---------------------------------------------------------------------------------------
// Through the requests

using bench::counting_gui;


using bench::finishing_handler;


// The worker, its requests and the GTK main loop, as in the program.
class through_requests {
public:
  through_requests(const std::filesystem::path& folder, const std::string& text)
      : cube_(simulated_cube(folder, "127.0.79.1", text)) {
    vmr_io::set_gui(&gui_);
    // The requests' progress lines go to a trace page, as in the program.
    box_ = vmr_trace::gtk_trace_box_new();
    g_object_ref_sink(box_->get_widget());
    vmr_io::set_trace_box(box_);
    // Without the octet and decoded-message traces of the connection, as the program runs
    // unless they are switched on.
    vmr_io::elv_trace.store(false);
    vmr_io::decoded_trace.store(false);
    vmr_io::start();
    vmr_io::add_manually("127.0.79.1");
    if (!pump(
            [&] {
              client_ = vmr_io::get_cube(cube_rf);
              return client_.is_valid() && all_known(*client_);
            },
            std::chrono::seconds(10))) {
      throw std::runtime_error("the worker did not connect the cube");
    }
    fed_ = cube_->commands().size();
    // A first round finds out who brings the answers.
    finishing_handler handler;
    vmr_io::set_mode::set_thermostat_mode(cube_rf, elv::rf_address(), elv::operating_mode::manual,
                                          elv::centigrade(20.5), {},
                                          vmr_io::set_mode::temperature_mode::absolute, true,
                                          &handler);
    const auto start = clock_type::now();
    if (!pump(
            [&] {
              if (!feed_ && gui_.answers == 0 &&
                  clock_type::now() - start > std::chrono::seconds(1)) {
                feed_ = true;
              }
              feeder();
              return handler.ended;
            },
            std::chrono::seconds(15))) {
      throw std::runtime_error("the first request did not finish");
    }
    if (feed_) std::printf("(answers handed over from the simulator's record)\n");
  }
  ~through_requests() {
    bench::stop_worker();
  }
  // Seconds a round.
  double measure() {
    const auto start = clock_type::now();
    for (int n = 0; n < batch; ++n, ++round_) {
      finishing_handler handler;
      vmr_io::set_mode::set_thermostat_mode(cube_rf, elv::rf_address(), elv::operating_mode::manual,
                                            elv::centigrade(20.0 + round_ % 2), {},
                                            vmr_io::set_mode::temperature_mode::absolute, true,
                                            &handler);
      if (!pump(
              [&] {
                feeder();
                return handler.ended;
              },
              std::chrono::seconds(15)) ||
          handler.failed) {
        throw std::runtime_error("a request did not finish (round " + std::to_string(round_) +
                                 (handler.failed ? ", canceled" : ", still running") + ", " +
                                 std::to_string(gui_.answers) + " answers)");
      }
    }
    return std::chrono::duration<double>(clock_type::now() - start).count() / batch;
  }

private:
  // The gateway client's callbacks bring the answers to the requests; where they do not
  // yet, the answers the simulator gave are handed over from its record as they would.
  void feeder() {
    if (!feed_) return;
    const auto lines = cube_->commands();
    for (; fed_ < lines.size(); ++fed_) {
      const auto answers = elv::answers_of(lines[fed_]);
      for (int i = 0; i < answers.s; ++i) {
        vmr_io::status_received_message status{client_, false, elv::ratio{}, 40};
        vmr_io::service(status);
      }
      for (int i = 0; i < answers.a; ++i) {
        vmr_io::update_devices_request list;
        list.address = cube_rf;
        vmr_io::service(list);
      }
    }
  }
  std::unique_ptr<bench::cube_simulator> cube_;
  counting_gui gui_;
  vmr_trace::trace_box box_ = nullptr;
  vmr_io::cube_client_handle client_;
  std::size_t fed_ = 0;
  bool feed_ = false;
  int round_ = 0;
};

}  // namespace

int main() {
  const auto folder = bench::start_program("requests");
  if (folder.empty()) return 1;
  const std::string text = scenario();
  try {
    client_alone alone(folder, text);
    through_requests requests(folder, text);
    const auto times = bench_rounds::alternate(rounds, 2, [&](int side) {
      return (side == 0 ? requests.measure() : alone.measure()) * 1e3;
    });
    std::printf("mode for 40 radiator thermostats of 50 devices, per round of 80 answers:\n");
    bench_rounds::print_median("requests", times[0], "ms");
    bench_rounds::print_median("client alone", times[1], "ms");
    bench_rounds::print_ratio("requests / client alone", times[0], times[1]);
    bench_rounds::print_load(rounds,
                             "measurements of 3 rounds, the order of the sides alternating");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s (files kept in %s)\n", error.what(), folder.c_str());
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}

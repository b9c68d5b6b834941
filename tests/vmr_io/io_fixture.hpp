// What the I/O layer's GUI tests share: a recording GUI sink, a recording request handler on a
// real widget, a scripted device request, the trace file of the test, and simulated cubes on
// loopback addresses of their own (all of 127.0.0.0/8 is loopback), on the cube's own port.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "cube_simulator_process.hpp"
#include "gtk_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_io.hpp"
#include "vmr_io/gateway_port.hpp"
#include "vmr_io/worker.hpp"

namespace io_test {

using namespace std::chrono_literals;
namespace elv = vmr_io::elv;
using vmr_io::rf_address;

// The rooms view as the I/O core sees it: records the calls and counts answers as the
// handler says, or, without handler, by `remaining` (a function of the count it was given).
class recording_gui : public vmr_io::gui_interface {
public:
  std::vector<std::string> calls;
  std::function<int(int)> remaining = [](int expected) { return expected > 0 ? expected - 1 : 0; };

  void pairing_ended() override { calls.push_back("pairing_ended"); }
  void paired_device(rf_address, elv::device_type, rf_address, std::string_view) override {
    calls.push_back("paired_device");
  }
  void detached_device(rf_address, elv::device_type, rf_address, std::string_view) override {
    calls.push_back("detached_device");
  }
  void faulty_device(rf_address, rf_address device, int, bool, bool, bool) override {
    calls.push_back("faulty_device " + elv::image(device));
  }
  void set_auto_scale() override { calls.push_back("set_auto_scale"); }
  void set_fixed_scale(elv::centigrade, elv::centigrade) override {
    calls.push_back("set_fixed_scale");
  }
  void set_ntp_list(rf_address, const elv::servers_list::set&) override {
    calls.push_back("set_ntp_list");
  }
  void update_connected(const elv::cube_descriptor&) override { calls.push_back("connected"); }
  void update_cube(rf_address, std::string_view, const sockets::server::socket_address&) override {
    calls.push_back("update_cube");
  }
  void update_cube_statistics(rf_address address, int average) override {
    calls.push_back("statistics " + elv::image(address) + " " + std::to_string(average));
  }
  int update_devices(vmr_io::settings_handler_ptr handler, rf_address address, std::string_view,
                     const sockets::server::socket_address&, const vmr_io::devices_maps& devices,
                     const vmr_io::rooms_maps& rooms, int expected) override {
    calls.push_back("update_devices " + std::to_string(expected));
    if (handler != nullptr) return handler->on_a_response(address, devices, rooms, expected);
    return remaining(expected);
  }
  void update_data(rf_address, const elv::device_data& data, elv::centigrade) override {
    calls.push_back("update_data " + elv::image(data.address));
  }
  void update_disconnected(const elv::cube_descriptor&) override {
    calls.push_back("disconnected");
  }
  void update_parameters(rf_address, const elv::device_parameters&) override {
    calls.push_back("update_parameters");
  }
  int update_status(vmr_io::settings_handler_ptr handler, vmr_io::cube_client& cube, bool error,
                    elv::ratio duty, int slots, int expected) override {
    calls.push_back("update_status " + std::to_string(expected));
    if (handler != nullptr) return handler->on_s_response(cube, error, duty, slots, expected);
    return remaining(expected);
  }
  void update_version(int, int, vmr_io::version_status) override {
    calls.push_back("update_version");
  }
};

// A request handler on a real widget, recording what the I/O core tells it.
class recording_handler : public vmr_io::settings_handler_interface {
public:
  recording_handler() : widget_(gtk_label_new("handler")) { g_object_ref_sink(widget_); }
  ~recording_handler() override {
    if (widget_ != nullptr) {
      gtk_widget_destroy(widget_);
      g_object_unref(widget_);
    }
  }
  void destroy_widget() {
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
    widget_ = nullptr;
  }
  void canceled() override { events.push_back("canceled"); }
  void canceled_by(vmr_io::cancel_cause cause, std::string_view) override {
    causes.push_back(cause);
    canceled();
  }
  void finished() override { events.push_back("finished"); }
  GObject* get_object() override { return G_OBJECT(widget_); }
  int on_a_response(rf_address, const vmr_io::devices_maps&, const vmr_io::rooms_maps&,
                    int expected) override {
    events.push_back("a " + std::to_string(expected));
    return expected > 0 ? expected - 1 : 0;
  }
  int on_s_response(vmr_io::cube_client& cube, bool error, elv::ratio, int, int expected) override {
    events.push_back(std::string(error ? "s! " : "s ") + std::to_string(expected));
    if (on_status) return on_status(cube, expected);
    return expected > 0 ? expected - 1 : 0;
  }
  void registered(vmr_io::settings_sequence_no no) override { numbers.push_back(no); }

  std::vector<std::string> events;
  std::vector<vmr_io::cancel_cause> causes;
  std::vector<vmr_io::settings_sequence_no> numbers;
  std::function<int(vmr_io::cube_client&, int)> on_status;

private:
  GtkWidget* widget_;
};

// A device request whose steps are the test's: `start` awaits `answers` answers and sends
// nothing unless told to.
class scripted_request : public vmr_io::settings_request {
public:
  static inline std::atomic<int> freed{0};
  explicit scripted_request(rf_address box, int answers = 0, std::string name = "test step")
      : answers_(answers), name_(std::move(name)) {
    cube = box;
  }
  ~scripted_request() override { ++freed; }
  void start(vmr_io::cube_client& client, const vmr_io::cube_list&) override {
    if (on_start) on_start(client);
    expected.store(answers_);
  }
  void continue_(vmr_io::cube_client&) override { ++continued; }
  [[nodiscard]] std::string image() const override { return name_; }

  std::function<void(vmr_io::cube_client&)> on_start;
  std::atomic<int> continued{0};

private:
  int answers_;
  std::string name_;
};

// Runs the main loop until `done` holds (30 s at most: a bound only against hanging, wide
// enough for a loaded machine where the simulator and the sanitized worker start slowly).
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return gtk_test_support::pump_until(done, limit);
}

using gtk_test_support::now_and_then;

// Runs the main loop until the worker has started `request`, one that awaits answers: the
// request is current as soon as the worker takes it, but the answers it awaits count only
// from its start on, and an answer made up before that passes for one owed to an earlier line.
inline bool wait_started(const scripted_request* request) {
  return pump_until([&] {
    return vmr_io::current_of(request->cube) == request->no && request->expected.load() > 0;
  });
}

// Runs `work` on a thread of its own while the GTK thread keeps its main loop going.
inline void off_gtk_thread(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread thread([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done.store(true);
  });
  // Pumps as long as the work runs: a join while it still ran would hold the GTK thread, and
  // the worker's posts to it would time out (a long burst on a loaded machine takes minutes).
  pump_until([&] { return done.load(); }, std::chrono::minutes(10));
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

// The test's trace file, opened on the GTK thread.
class trace_file {
public:
  trace_file() { vmr_trace::open_trace(path().string()); }
  [[nodiscard]] std::filesystem::path path() const { return dir_.path() / "trace.txt"; }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> result;
    const std::string text = test_support::read_file(path());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      result.push_back(text.substr(start, end - start));
    }
    return result;
  }
  // Whether a line ends with `tail`.
  [[nodiscard]] bool has(const std::string& tail) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& line) { return line.ends_with(tail); });
  }
  // The lines, without their time stamps, that contain `part`.
  [[nodiscard]] std::vector<std::string> with(const std::string& part) const {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
      if (line.find(part) != std::string::npos) result.push_back(line);
    }
    return result;
  }
  [[nodiscard]] const test_support::temp_dir& dir() const { return dir_; }

private:
  test_support::temp_dir dir_;
};

// A simulated cube listening on `host` (a loopback address of the test's own). The cubes of
// one test process share one port, which the system picks for the first of them: no program
// holding a fixed port can make the test fail, and the worker, told the port, reaches every
// cube at it.
inline std::unique_ptr<test_support::cube_simulator_process> simulated_cube(
    const test_support::temp_dir& dir, const std::string& host, const std::string& scenario) {
  static int port = 0;
  auto cube = std::make_unique<test_support::cube_simulator_process>(
      dir, scenario, std::vector<std::string>{"--host", host, "--port", std::to_string(port)});
  if (port == 0) {
    port = cube->port();
    vmr_io::set_gateway_port(static_cast<sockets::server::port_type>(port));
  }
  return cube;
}

// A cube with two rooms: Living (a radiator thermostat and a wall thermostat) and Bath (one
// radiator thermostat plus).
inline const char* const two_rooms = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"},
            {"id": 2, "name": "Bath", "master": "0A0003"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
     "name": "Wall", "room": 1, "status": {"mode": "automatic", "set": 20.0, "temperature": 21.0}},
    {"type": "radiator_thermostat_plus", "address": "0A0003", "serial": "KEQ0000003",
     "name": "Towel", "room": 2,
     "status": {"mode": "manual", "set": 22.0, "temperature": 21.5, "valve": 60}}]})";

// Starts the worker and, at the end, closes as the program does: exiting, wake-up, exit
// handler. Each test runs in a process of its own, so each may do this once.
class worker_fixture : public ::testing::Test {
protected:
  void SetUp() override { set_up(vmr_io::start); }
  // The GUI sink and the trace page, then `start_worker`.
  void set_up(const std::function<void()>& start_worker) {
    // The program sets it once, for good; a case run after another in one process starts
    // from a working worker and GUI all the same.
    vmr_trace::exiting.store(false);
    vmr_io::set_gui(&gui_);
    box_ = vmr_trace::gtk_trace_box_new();
    g_object_ref_sink(box_->get_widget());
    vmr_io::set_trace_box(box_);
    start_worker();
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_trace_box(nullptr);
    if (box_ != nullptr) gtk_widget_destroy(box_->get_widget());
    // A failed test shows what the worker and the cube said, which a log of the run keeps.
    if (HasFailure()) {
      for (const std::string& line : trace_.lines()) {
        if (!line.starts_with("IO loop: selecting"))
          std::fprintf(stderr, "trace| %s\n", line.c_str());
      }
    }
  }
  void shut_down() {
    if (closed_) return;
    closed_ = true;
    vmr_trace::set_exiting();
    if (!vmr_io::is_terminated()) {
      try {
        vmr_io::wake_up();
      } catch (...) {
      }
    }
    vmr_io::exit_handler();
  }
  // The client of the cube with `box` once the worker has it and the cube has said hello.
  vmr_io::cube_client_handle wait_for_cube(rf_address box) {
    vmr_io::cube_client_handle cube;
    pump_until([&] {
      cube = vmr_io::get_cube(box);
      return cube.is_valid();
    });
    return cube;
  }

  // Waits until the cube's greeting has been handled all through: the hello's GUI work and
  // server list query, the topology snapshot, and the data of every device. Answers that
  // come later would otherwise count down a request the test has just queued.
  bool wait_for_greeting(const vmr_io::cube_client_handle& cube) {
    const auto seen = [&](std::string_view call) {
      return std::any_of(gui_.calls.begin(), gui_.calls.end(),
                         [&](const std::string& item) { return item.starts_with(call); });
    };
    return pump_until([&] {
      if (!seen("connected") || !seen("update_devices") || !seen("set_ntp_list")) return false;
      try {
        const std::int32_t count = cube->get_number_of_devices();
        if (count == 0 || !cube->is_configured()) return false;
        for (std::int32_t number = 1; number <= count; ++number) {
          if (!cube->has_device_data(elv::device_index(number))) return false;
        }
        return true;
      } catch (...) {
        return false;
      }
    });
  }

  // Whether the worker has nothing queued, in progress or parked on any gateway. Asked on the
  // worker's own thread, from another one so that the GTK thread goes on serving what the
  // worker posts meanwhile. Each gateway has a request of its own in progress, so that a
  // command seen at one gateway never tells that what was sent before it for another has
  // ended.
  bool worker_at_rest() {
    auto asked = std::async(std::launch::async, [] {
      bool rest = false;
      vmr_io::worker::call_entry(vmr_io::worker::get_entry, [&rest](vmr_io::worker::task& task) {
        rest = task.queue.empty() && task.working.empty();
      });
      return rest;
    });
    pump_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(30));
    return asked.get();
  }

  recording_gui gui_;
  trace_file trace_;
  vmr_trace::trace_box box_ = nullptr;
  bool closed_ = false;
};

}  // namespace io_test

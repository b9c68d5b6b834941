// What the script services' tests share: the program's broker and the real worker connected
// to a simulated cube on a loopback address of the test's own, and Debian's libpython3.11
// running on a thread of its own with the module registered.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "broker_fixture.hpp"
#include "py.hpp"
#include "vmr_script_services/python.hpp"

namespace script_test {

using namespace broker_test;

inline std::string python_library() {
#ifdef VARMORA_LIBPYTHON
  return VARMORA_LIBPYTHON;
#else
  return {};
#endif
}

constexpr rf_address cube_rf{0x0A0B0C};

// A cube with a device of every kind: Living holds a radiator thermostat (low battery,
// summer time, valve fully open), a wall thermostat (link error, 0.3 degrees measured) and an
// open shutter contact; Bath a radiator thermostat plus in manual mode; the eco button is in
// no room.
inline const char* const every_kind = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"},
            {"id": 2, "name": "Bath", "master": "0A0003"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 100,
                "battery_low": true, "dst": true}},
    {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
     "name": "Wall", "room": 1,
     "status": {"mode": "automatic", "set": 21.5, "temperature": 0.3, "link_error": true}},
    {"type": "radiator_thermostat_plus", "address": "0A0003", "serial": "KEQ0000003",
     "name": "Towel", "room": 2,
     "status": {"mode": "manual", "set": 22.0, "temperature": 21.5, "valve": 60}},
    {"type": "shutter_contact", "address": "0A0004", "serial": "KEQ0000004",
     "name": "Window", "room": 1, "status": {"open": true}},
    {"type": "eco_button", "address": "0A0005", "serial": "KEQ0000005",
     "name": "Leave", "room": 0}]})";

class script_fixture : public broker_fixture {
protected:
  void SetUp() override {
    if (python_library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
    broker_fixture::SetUp();
  }

  // The simulated cube on `host`, connected and greeted.
  void connect(const std::string& host) {
    cube_ = simulated_cube(trace_.dir(), host, every_kind);
    vmr_io::set_poll_time(std::chrono::hours(24));
    vmr_io::add_manually(host);
    client_ = wait_for_cube(cube_rf);
    ASSERT_TRUE(client_.is_valid());
    ASSERT_TRUE(wait_for_greeting(client_));
  }

  // The simulated gateway on `host` with `house` radiator thermostats in rooms of `per_room`,
  // 0.5 s a radio command, connected and greeted; the program's default poll.
  void connect_house(const std::string& host, int house, int per_room) {
    cube_ = simulated_cube(trace_.dir(), host, house_scenario(house, 20.0, 0.5, "0A0B0C", 0, per_room));
    vmr_io::add_manually(host);
    client_ = wait_for_cube(cube_rf);
    ASSERT_TRUE(client_.is_valid());
    ASSERT_TRUE(wait_for_greeting(client_));
  }

  // A script's function `rounds()` that sets thermostats 1 .. `house` of the gateway to manual
  // `value` (a Python expression of the thermostat's number `n` and the round `r`) in `rounds`
  // rounds `round_every` apart, and returns each round's first and last call's monotonic
  // nanoseconds, space-separated.
  static std::string rounds_script(int rounds, std::chrono::nanoseconds round_every, int house,
                                   const std::string& value) {
    return "def rounds():\n"
           "    import time\n"
           "    import elv_max_cube as m\n"
           "    began = time.monotonic_ns()\n"
           "    stamps = []\n"
           "    for r in range(" + std::to_string(rounds) + "):\n"
           "        time.sleep(max(0, began + r * " + std::to_string(round_every.count()) +
           " - time.monotonic_ns()) / 1e9)\n"
           "        stamps.append(time.monotonic_ns())\n"
           "        for n in range(1, " + std::to_string(house + 1) + "):\n"
           "            m.set_mode('manual', 0x0A0B0C, 0x0A0000 + n // 10 * 16 + n % 10, " + value + ")\n"
           "        stamps.append(time.monotonic_ns())\n"
           "    return ' '.join(str(stamp) for stamp in stamps)\n";
  }

  // Runs `work` on a thread of its own with a running interpreter, while the GTK thread
  // keeps its main loop going; the interpreter ends with the work.
  void with_python(const std::function<void()>& work) {
    off_gtk_thread([&] {
      unsetenv("PYTHONHOME");
      unsetenv("PYTHONPATH");
      py::load(python_library());
      vmr_script_services::python::init();
      py::initialize();
      try {
        work();
      } catch (...) {
        py::err_clear();
        py::finalizeex();
        throw;
      }
      py::err_clear();
      py::finalizeex();
    });
  }

public:
  // The repr() of the expression's value, or the name of the exception it raised, ": " and
  // its text. `m` is the module; C the cube, RT, WT, RTP, SC and EB its devices.
  static std::string outcome(const std::string& expression) {
    const std::string source =
        "def value():\n"
        "  import elv_max_cube as m\n"
        "  C, RT, WT, RTP, SC, EB = 0x0A0B0C, 0x0A0001, 0x0A0002, 0x0A0003, 0x0A0004, 0x0A0005\n"
        "  try:\n"
        "    return repr(" + expression + ")\n"
        "  except Exception as e:\n"
        "    return type(e).__name__ + ': ' + str(e)\n";
    return py::as_string(py::object_callobject(py::compile(source, "test"), py::handle(), true));
  }

protected:
  std::unique_ptr<test_support::cube_simulator_process> cube_;
  vmr_io::cube_client_handle client_;
};

struct script_case {
  const char* expression;
  const char* expected;
};

}  // namespace script_test

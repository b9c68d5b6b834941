// A control script's call of `elv_max_cube.get_temperature` against CPython's own call cost.
// Debian's libpython3.11 runs a script that calls get_temperature(cube, thermostat) in a loop,
// the answer coming from the model of a simulated cube through the real device I/O worker, and
// in the same run a built-in function of the same calling convention and argument shape
// (METH_VARARGS, the same two RF addresses) that returns None at once; the module has no
// function that does nothing, so the benchmark registers this one beside it. Both sides are
// timed in each round, alternating which goes first; the medians of the rounds and their
// ratio are printed beside the load average.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "cube_simulator.hpp"
#include "gtk/main/router.hpp"
#include "py.hpp"
#include "stop_worker.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_io.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_script_services/python.hpp"
#include "vmr_trace.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* host = "127.0.134.1";
constexpr const char* library = "libpython3.11.so.1.0";

// A cube with one wall thermostat, whose measured temperature the script reads.
constexpr const char* scenario = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"}],
  "devices": [
    {"type": "wall_thermostat", "address": "0A0001", "serial": "KEQ0000001", "name": "Wall",
     "room": 1, "status": {"mode": "automatic", "set": 21.5, "temperature": 19.5}}]})";

// Waits for the thermostat's first reading, then times both functions.
constexpr const char* script = R"(def measure():
  import elv_max_cube, bench_calls, statistics, time
  cube, thermostat = 0x0A0B0C, 0x0A0001
  deadline = time.monotonic() + 20
  while True:
    try:
      elv_max_cube.get_temperature(cube, thermostat)
      break
    except Exception:
      if time.monotonic() > deadline:
        raise
      time.sleep(0.05)

  def per_call(function, count):
    start = time.perf_counter()
    for _ in range(count):
      function(cube, thermostat)
    return (time.perf_counter() - start) / count

  sides = [(elv_max_cube.get_temperature, 2000, []), (bench_calls.no_op, 200000, [])]
  for turn in range(9):
    for function, count, times in (sides if turn % 2 == 0 else sides[::-1]):
      times.append(per_call(function, count))
  service = statistics.median(sides[0][2])
  no_op = statistics.median(sides[1][2])
  return ("get_temperature(cube, thermostat): %.3f us a call (median of 9 rounds of 2000)\n"
          "no-op built-in, same arguments: %.4f us a call (median of 9 rounds of 200000)\n"
          "ratio get_temperature / no-op: %.1f" % (service * 1e6, no_op * 1e6, service / no_op))
)";

py::object no_op(py::object, py::object) { return py::no_value().release(); }

py::methoddef bench_methods[] = {
    [] {
      py::methoddef result;
      result.name = "no_op";
      result.meth.positional = &no_op;
      result.flags = 1;  // positional arguments in a tuple, as the module's functions take them
      result.doc = "Return None at once";
      return result;
    }(),
    py::end_method,
};

py::moduledef bench_module = [] {
  py::moduledef result;
  result.base = py::moduledef_head_init;
  result.name = "bench_calls";
  result.doc = "The benchmark's no-op function";
  result.size = -1;
  result.methods = bench_methods;
  return result;
}();

py::object bench_calls_init() { return py::module_create(&bench_module, 1013); }

// Runs the script on a thread of its own (the module's services wait for the worker, which
// needs the GTK main loop going) and returns what it printed or why it failed.
bool run_script(std::string& output) {
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread thread([&] {
    try {
      unsetenv("PYTHONHOME");
      unsetenv("PYTHONPATH");
      py::load(library);
      vmr_script_services::python::init();
      if (py::import_appendinittab("bench_calls", &bench_calls_init) < 0) {
        throw std::runtime_error("cannot register the no-op module");
      }
      py::initialize();
      try {
        output = py::as_string(
            py::object_callobject(py::compile(script, "script_calls"), py::handle(), true));
        ok = true;
      } catch (const std::exception& error) {
        output = std::string("the script failed: ") + error.what();
      }
      py::err_clear();
      py::finalizeex();
    } catch (const std::exception& error) {
      output = error.what();
    }
    done = true;
  });
  while (!done.load()) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  thread.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  gtk_init(&argc, &argv);

  vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
  g_object_ref_sink(box->get_widget());
  vmr_io::set_trace_box(box);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(200));
  vmr_icon_factory::init();
  vmr_rooms_list::rooms_list rooms =
      vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), rooms->get_widget());
  vmr_io::set_gui(rooms);
  gtk_widget_show_all(window);
  rooms->hide_mode();
  vmr_io::start();

  bool ok = false;
  std::string output;
  {
    std::unique_ptr<bench::cube_simulator> cube;
    try {
      cube = std::make_unique<bench::cube_simulator>(scenario, host, "/tmp/script_callsXXXXXX");
      vmr_io::add_manually(host);
      ok = run_script(output);
    } catch (const std::exception& error) {
      output = error.what();
    }
    if (ok) {
      std::printf("%s\nload average %s\n", output.c_str(), bench_rounds::load_average().c_str());
    } else {
      std::fprintf(stderr, "script_calls: %s\n", output.c_str());
    }
    std::fflush(stdout);

    bench::stop_worker();
    vmr_io::set_gui(nullptr);
  }
  vmr_io::set_trace_box(nullptr);
  gtk_widget_destroy(window);
  return ok ? 0 : 1;
}

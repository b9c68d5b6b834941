// The web control interface under 16 kept-alive wrk connections on loopback, beside nginx
// serving the same octets from files: get-status-json of a simulated gateway of 50
// thermostats (40 radiator and 10 wall thermostats) through the real worker, and a 30 KB
// file of the default page's folder. Rounds alternate which server goes first; prints the
// medians of requests per second, p99 and slowest answer, the ratios (ours / nginx) and the
// load average.
//
//   bench_web_status [rounds]    (5 rounds unless given)
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "cube_simulator.hpp"
#include "fifty_devices.hpp"
#include "gtk/main/router.hpp"
#include "http_peers.hpp"
#include "stop_worker.hpp"
#include "vmr_io.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

namespace elv = vmr_io::elv;
namespace page = vmr_settings_page;
using bench::pump;

constexpr int connections = 16;
// On Linux the whole 127 block is loopback, so the simulated gateway can have an address of its
// own without any network setup.
constexpr const char* host = "127.0.79.2";
using bench::cube_rf;


// wrk on `path` while the main loop runs.
bench::wrk_result measure(int port, const std::string& path) {
  // wrk blocks until its run is over, so it gets a thread of its own while this one keeps the main
  // loop turning. Capturing by reference is sound because get() below waits for the thread before
  // the function returns.
  auto run = std::async(std::launch::async, [&] { return bench::wrk(port, path, false, connections); });
  pump([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
       std::chrono::seconds(60));
  return run.get();
}

// Takes the median of each figure on its own, so the result need not be any single round: p99
// values of 2, 9 and 3 ms give 3 ms, whichever round had the median request rate.
bench::wrk_result middle(const std::vector<bench::wrk_result>& each) {
  std::vector<double> requests, p99s, maxima;
  for (const auto& one : each) {
    requests.push_back(one.requests);
    p99s.push_back(one.p99);
    maxima.push_back(one.max);
  }
  return {bench_rounds::median(requests), bench_rounds::median(p99s), bench_rounds::median(maxima)};
}

// The two ratios read in opposite directions: 30000 against 40000 requests per second gives 0.75,
// ours being slower, while a p99 ratio below 1 means ours answers sooner. A zero from nginx prints
// 0.00 instead of dividing by it.
void report(const char* label, const bench::wrk_result& ours, const bench::wrk_result& nginx) {
  std::printf("%-22s ours %8.0f req/s p99 %7.3f ms max %7.3f ms | nginx %8.0f req/s p99 %7.3f ms"
              " | ratio req/s %.2f p99 %.2f\n",
              label, ours.requests, ours.p99, ours.max, nginx.requests, nginx.p99,
              nginx.requests > 0 ? ours.requests / nginx.requests : 0.0,
              nginx.p99 > 0 ? ours.p99 / nginx.p99 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that and negative values to one
  // round, so the medians have at least one value each.
  const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto folder = bench::start_program("web");
  if (folder.empty()) return 1;
  int status = 0;
  try {
    bench::cube_simulator cube(bench::scenario(), host, (folder / "cubeXXXXXX").string());
    bench::counting_gui gui;
    vmr_io::set_gui(&gui);
    vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
    // A new GTK widget carries a floating reference; sinking it makes it an owned one, as no
    // container here takes the widget.
    g_object_ref_sink(box->get_widget());
    vmr_io::set_trace_box(box);
    vmr_io::elv_trace.store(false);
    vmr_io::decoded_trace.store(false);
    vmr_io::start();
    vmr_io::add_manually(host);
    // The status list is captured once below and handed to nginx, so the measurement waits until
    // the worker knows the devices of the gateway; after 20 seconds it gives up.
    if (!pump([] {
          const vmr_io::cube_client_handle client = vmr_io::get_cube(cube_rf);
          return client.is_valid() && bench::all_known(*client);
        }, std::chrono::seconds(20))) throw std::runtime_error("the worker did not learn the gateway");

    // The page's folder: a default page and a 30 KB script beside it.
    const auto web = folder / "web";
    // An ofstream does not create missing folders and reports no error unless asked, so the folder
    // has to exist before the two files are written.
    std::filesystem::create_directories(web);
    std::ofstream(web / "index.html") << "<html><body>Heating</body></html>\n";
    std::string script;
    // Adds whole lines until the script has at least 30720 octets; the resize then cuts it to
    // exactly that, perhaps in the middle of a line, which does not matter for a file that is only
    // transferred.
    for (int line = 0; script.size() < 30 * 1024; ++line) {
      script += "function device" + std::to_string(line) + "(x) { return x * " + std::to_string(line) + "; }\n";
    }
    script.resize(30 * 1024);
    std::ofstream(web / "app.js", std::ios::binary) << script;
    // The options and the port are set before the listener is constructed from them.
    page::http_factory.set_options({false, "", "GET", "", "60", (web / "index.html").string()});
    const int port = bench::free_loopback_port();
    page::http_parameters.set("", static_cast<std::uint16_t>(port));
    page::bound_listener http(page::http_factory, page::http_parameters, "HTTP");

    const std::string status_path = "/get-status-json?cube=0A0B0C";
    auto fetched = std::async(std::launch::async, [&] {
      // With -sS curl prints errors but no progress, and 2>&1 puts them into the captured text, so
      // a failed fetch explains itself in the exception below.
      return bench::capture("curl -sS 'http://127.0.0.1:" + std::to_string(port) + status_path + "' 2>&1");
    });
    pump([&] { return fetched.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
         std::chrono::seconds(20));
    const std::string json = fetched.get();
    if (!json.starts_with("{\"devices\" : [{")) throw std::runtime_error("no status list from port " + std::to_string(port) + ": " + json);
    std::printf("get-status-json: %zu octets; file: %zu octets; %d connections\n", json.size(),
                script.size(), connections);

    bench::nginx_peer nginx;
    // nginx serves the very answer captured above, so both sides send the same body; ours produces
    // it per request, nginx reads it from a file.
    nginx.add("status.json", json);
    nginx.add("app.js", script);
    const struct {
      const char* label;
      std::string ours;
      std::string theirs;
    } cases[] = {{"get-status-json", status_path, "/status.json"}, {"30 KB file", "/app.js", "/app.js"}};
    // Per case, per side (ours, nginx): each round's result, the order of the sides alternating.
    std::vector<bench::wrk_result> runs[2][2];
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        for (int side = 0; side < 2; ++side) {
          // Even rounds measure ours first and odd rounds nginx first: in round 1, side 0 compares
          // true with false and picks nginx. With 5 rounds ours goes first in three.
          const bool is_ours = (side == 0) == (round % 2 == 0);
          runs[k][is_ours ? 0 : 1].push_back(is_ours ? measure(port, cases[k].ours)
                                                     : measure(nginx.port(), cases[k].theirs));
        }
      }
    }
    for (int k = 0; k < 2; ++k) report(cases[k].label, middle(runs[k][0]), middle(runs[k][1]));
    std::printf("medians of %d rounds, the order of the servers alternating; load average %s\n",
                rounds, bench_rounds::load_average().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s (files kept in %s)\n", error.what(), folder.c_str());
    status = 1;
  }
  // Reached after success and failure alike, and before the folder is removed; after a failure the
  // files stay for inspection.
  bench::stop_worker();
  if (status == 0) std::filesystem::remove_all(folder);
  return status;
}

// What the Google Benchmark programs share: repetitions interleaved at random, so that the
// two sides of a ratio alternate, and the median of each side's rounds (not the least, which
// swings with whatever else the machine runs), printed beside the load average.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench_rounds {

// The system's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Keeps every round's CPU time per iteration under the benchmark's name ("name/arguments"):
// on a shared machine the wall-clock time also counts the moments the thread waited for a
// core, which falls on the two sides unevenly.
class median_reporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
        const auto& name = run.run_name;
        rounds[name.function_name + (name.args.empty() ? "" : "/" + name.args)].push_back(
            run.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median time of the named benchmark, 0 when it did not run.
  [[nodiscard]] double time(const std::string& name) const {
    const auto found = rounds.find(name);
    return found == rounds.end() ? 0 : median(found->second);
  }
  std::map<std::string, std::vector<double>> rounds;
};

// Runs the benchmarks in `rounds` interleaved repetitions (unless the command line says
// otherwise), reporting to `reporter`.
inline void run(int& argc, char**& argv, median_reporter& reporter, int rounds,
                const char* min_time = nullptr) {
  static std::vector<char*> arguments;
  static std::string repetitions;
  static std::string interleaving = "--benchmark_enable_random_interleaving=true";
  static std::string least;
  arguments.assign(argv, argv + argc);
  repetitions = "--benchmark_repetitions=" + std::to_string(rounds);
  arguments.insert(arguments.begin() + 1, {repetitions.data(), interleaving.data()});
  if (min_time != nullptr) {
    least = std::string("--benchmark_min_time=") + min_time;
    arguments.insert(arguments.begin() + 1, least.data());
  }
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace bench_rounds

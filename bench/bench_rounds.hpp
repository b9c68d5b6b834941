// What the benchmarks share: the two sides of a ratio measured in rounds whose order alternates,
// the median of each side's rounds (not the least, which swings with whatever else the machine
// runs), and the ratio printed beside the load average. For Google Benchmark programs the
// repetitions are interleaved at random; other programs measure through `alternate`.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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

// Seconds from `from` to `to`.
inline double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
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
        const std::string key = name.function_name + (name.args.empty() ? "" : "/" + name.args);
        rounds[key].push_back(run.GetAdjustedCPUTime());
        units[key] = benchmark::GetTimeUnitString(run.time_unit);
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
  std::map<std::string, const char*> units;
};

// The load average, and how the medians came about.
inline void print_load(std::size_t rounds, const char* how) {
  std::printf("medians of %zu %s; load average %s\n", rounds, how, load_average().c_str());
}

// A comparison of two benchmarks: `ours` is measured against `theirs`.
struct pair {
  std::string label;
  std::string ours;
  std::string theirs;
};

// Prints, under `heading`, both medians and their ratio (ours / theirs) for each pair that
// ran, then the load average.
inline void print_ratios(const median_reporter& reporter, const char* heading,
                         const std::vector<pair>& pairs) {
  std::printf("\n%s\n", heading);
  std::size_t rounds = 0;
  for (const pair& p : pairs) {
    const double ours = reporter.time(p.ours);
    const double theirs = reporter.time(p.theirs);
    if (ours == 0 || theirs == 0) continue;
    const char* unit = reporter.units.at(p.ours);
    std::printf("  %-44s %12.3f %-2s / %12.3f %-2s  ratio %6.2f\n", p.label.c_str(), ours, unit,
                theirs, reporter.units.at(p.theirs), ours / theirs);
    rounds = reporter.rounds.at(p.ours).size();
  }
  print_load(rounds, "interleaved rounds of CPU time");
}

// The CPU time this thread has used, in seconds: unlike the wall clock, it does not count
// the moments the thread waited for a core on a busy machine.
inline double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Measures `sides` sides `rounds` times, `measure(side)` giving one round's figure: the sides
// in order in even rounds and in reverse order in odd ones, so that none always goes first
// (with the cold caches) or last. Returns each side's figures.
template <class Measure>
std::vector<std::vector<double>> alternate(int rounds, int sides, Measure&& measure) {
  std::vector<std::vector<double>> figures(static_cast<std::size_t>(sides));
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < sides; ++k) {
      const int side = round % 2 == 0 ? k : sides - 1 - k;
      figures[static_cast<std::size_t>(side)].push_back(measure(side));
    }
  }
  return figures;
}

// A line of a summary: a side's median in `unit`.
inline void print_median(const char* label, const std::vector<double>& figures, const char* unit) {
  std::printf("  %-40s %12.3f %s\n", label, median(figures), unit);
}

// A line of a summary: the ratio of two sides' medians.
inline void print_ratio(const char* label, const std::vector<double>& ours,
                        const std::vector<double>& theirs) {
  const double reference = median(theirs);
  std::printf("  ratio %-34s %12.3f\n", label, reference == 0 ? 0.0 : median(ours) / reference);
}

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

// A main for benchmarks that measure something against a reference in the
// same run: each benchmark runs several times, interleaved at random with the
// others (so a busy machine slows both sides alike), and after the usual table
// the median times of each measured/reference pair are printed as a ratio,
// with the goal it is held to.
//
//   int main(int argc, char** argv) {
//     return fsvbench::RunWithRatios(argc, argv, {{"BM_Ours", "BM_Reference", 1.5}});
//   }
//
// A name may also be "BM_Name:counter", a user counter of that benchmark
// (for a benchmark that measures both sides itself, alternating them in one
// loop so that both see the same load): the ratio is that of the counters'
// medians.
//
// Options given on the command line win over the defaults (5 repetitions,
// random interleaving).
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace fsvbench {

struct RatioGoal {
  const char* measured;
  const char* reference;
  double most;  // the goal: measured at most this many times the reference
};

// Collects the real time per iteration of every repetition by benchmark name
// (arguments included, repetitions left out).
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      times[name].push_back(r.GetAdjustedRealTime());
      for (const auto& [counter, value] : r.counters) times[name + ":" + counter].push_back(value.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) const {
    auto it = times.find(name);
    if (it == times.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times;
};

inline int RunWithRatios(int argc, char** argv, std::vector<RatioGoal> goals) {
  std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=5"),
                          const_cast<char*>("--benchmark_enable_random_interleaving=true")};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const RatioGoal& g : goals) {
    double measured = reporter.Median(g.measured), reference = reporter.Median(g.reference);
    if (measured <= 0 || reference <= 0) continue;  // filtered out
    double ratio = measured / reference;
    std::printf("ratio %s / %s (medians): %.2f, goal at most %.2f: %s\n", g.measured, g.reference, ratio,
                g.most, ratio <= g.most ? "met" : "NOT met");
  }
  return 0;
}

}  // namespace fsvbench

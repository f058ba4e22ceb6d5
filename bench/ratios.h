// A main for benchmarks that measure something against a reference in the
// same run: each benchmark runs several times, interleaved at random with the
// others (so a busy machine slows both sides alike), and after the usual table
// every measured/reference pair is printed with the goal it is held to: the
// ratio of each repetition's measured figure to the same repetition's
// reference, taken pairwise, with the smallest, median and largest of those
// ratios; the goal is met when their median is within it. The ratio of the
// two sides' medians is printed beside it.
//
//   int main(int argc, char** argv) {
//     return fsvbench::RunWithRatios(argc, argv, {{"BM_Ours", "BM_Reference", 1.5}});
//   }
//
// A name may also be "BM_Name:counter", a user counter of that benchmark
// (for a benchmark that measures both sides itself, alternating them in one
// loop so that both see the same load). With a `unit`, what the measured side
// adds to the reference is printed beside the ratio (the median of the
// repetitions' differences, with the smallest and largest), and `most_added`
// (when not negative) bounds that median.
//
// A benchmark that alternates both sides itself can also record every
// iteration's pair (RecordPair) and be judged on the median of those ratios
// (RunWithPairedRatios with a PairedGoal).
//
// Options given on the command line win over the defaults (9 repetitions,
// random interleaving).
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fsvbench {

struct RatioGoal {
  const char* measured;
  const char* reference;
  double most;  // the goal: measured at most this many times the reference
  // A second goal, when not negative: measured minus reference at most this
  // much, in `unit` (the figures' own; empty: the difference is not printed).
  double most_added = -1;
  const char* unit = "";
};

// Runs both sides of a comparison (0 and 1) once in every iteration of
// `state`, the side that goes first taking turns, so that both see the same
// load and neither always follows the other. `side(i)` returns false to stop
// (after it has called SkipWithError).
template <typename Side>
void Alternated(benchmark::State& state, Side&& side) {
  uint64_t n = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      if (!side((turn + static_cast<int>(n & 1)) & 1)) return;
    }
    ++n;
  }
}

inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
    return it == times.end() ? 0 : MedianOf(it->second);
  }
  std::map<std::string, std::vector<double>> times;
};

// Prints one goal's lines; nothing when a side has no figures (filtered out).
inline void PrintGoal(const CollectingReporter& reporter, const RatioGoal& g) {
  const auto m = reporter.times.find(g.measured), r = reporter.times.find(g.reference);
  if (m == reporter.times.end() || r == reporter.times.end()) return;
  const double measured = MedianOf(m->second), reference = MedianOf(r->second);
  if (measured <= 0 || reference <= 0) return;
  std::vector<double> ratios, added;
  for (size_t i = 0; i < std::min(m->second.size(), r->second.size()); ++i) {
    if (r->second[i] <= 0) continue;
    ratios.push_back(m->second[i] / r->second[i]);
    added.push_back(m->second[i] - r->second[i]);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  std::sort(added.begin(), added.end());
  const double ratio = MedianOf(ratios);
  std::printf(
      "ratio %s / %s over %zu paired repetitions: min %.2f, median %.2f, max %.2f; goal at most %.2f (median): "
      "%s; ratio of the medians %.2f\n",
      g.measured, g.reference, ratios.size(), ratios.front(), ratio, ratios.back(), g.most,
      ratio <= g.most ? "met" : "NOT met", measured / reference);
  if (g.unit[0] == 0) return;
  const double add = MedianOf(added);
  std::printf("added %s - %s over the same repetitions: min %.1f, median %.1f, max %.1f %s", g.measured, g.reference,
              added.front(), add, added.back(), g.unit);
  if (g.most_added >= 0)
    std::printf("; goal at most %.1f %s (median): %s", g.most_added, g.unit, add <= g.most_added ? "met" : "NOT met");
  std::printf("\n");
}

// Ratios taken pair by pair, for a benchmark that runs both sides in each
// iteration (Alternated): every iteration records measured / reference under
// a name, and the goal is judged on the median of those ratios (a ratio of
// medians can pass while most pairs miss the goal).
struct PairedGoal {
  const char* name;
  double most;  // the goal: the median paired ratio at most this
};

inline std::map<std::string, std::vector<double>>& PairedRatios() {
  static std::map<std::string, std::vector<double>> ratios;
  return ratios;
}

// Records one pair measured side by side (times in any one unit).
inline void RecordPair(const std::string& name, double measured, double reference) {
  if (measured > 0 && reference > 0) PairedRatios()[name].push_back(measured / reference);
}

// Prints a paired goal: the number of pairs, their smallest, median and
// largest ratio and whether the median meets the goal; nothing when no pair
// was recorded (filtered out).
inline void PrintPairedGoal(const PairedGoal& g) {
  const auto it = PairedRatios().find(g.name);
  if (it == PairedRatios().end() || it->second.empty()) return;
  std::vector<double> pairs = it->second;
  std::sort(pairs.begin(), pairs.end());
  const double median = MedianOf(pairs);
  std::printf("paired ratio %s over %zu pairs: min %.2f, median %.2f, max %.2f; goal: median at most %.2f: %s\n",
              g.name, pairs.size(), pairs.front(), median, pairs.back(), g.most, median <= g.most ? "met" : "NOT met");
}

inline int RunWithRatios(int argc, char** argv, std::vector<RatioGoal> goals) {
  std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=9"),
                          const_cast<char*>("--benchmark_enable_random_interleaving=true")};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const RatioGoal& g : goals) PrintGoal(reporter, g);
  return 0;
}

// RunWithRatios, then the paired goals.
inline int RunWithPairedRatios(int argc, char** argv, std::vector<RatioGoal> goals, std::vector<PairedGoal> paired) {
  const int status = RunWithRatios(argc, argv, std::move(goals));
  for (const PairedGoal& g : paired) PrintPairedGoal(g);
  return status;
}

}  // namespace fsvbench

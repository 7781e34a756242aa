// SPDX-License-Identifier: Apache-2.0
// The benchmark's main: runs the registered benchmarks with the usual
// console output, then prints the ratios the library is held to, from the
// same run: decode+encode against the floor single-threaded, and the cost
// per call of 32 threads on one instance against one thread (CPU time per
// call, the median when --benchmark_repetitions is given).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that scripts read plain lines.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration;
            std::string name = run.run_name.str();
            if (median || (single && medians_.count(name) == 0))
                cpu_[name] = run.GetAdjustedCPUTime();
            if (median) medians_[name] = true;
        }
    }

    // CPU ns per call of the named run, or 0 when it did not run.
    double cpu(const std::string &name) const {
        auto found = cpu_.find(name);
        return found == cpu_.end() ? 0.0 : found->second;
    }

  private:
    std::map<std::string, double> cpu_;
    std::map<std::string, bool> medians_;
};

void print_ratio(const char *label, double value, double reference, double target) {
    if (value <= 0 || reference <= 0) {
        printf("%-44s %10s %10s %7s\n", label, "-", "-", "-");
        return;
    }
    printf("%-44s %8.1f us %8.1f us %6.2fx  (target <= %.1fx)\n", label, value / 1000,
           reference / 1000, value / reference, target);
}

void print_table(const RatioReporter &r) {
    printf("\nRatios (CPU time per call; value vs reference)\n");
    printf("%-44s %11s %11s %7s\n", "", "value", "reference", "ratio");
    for (int suite = 0; suite <= 3; ++suite) {
        std::string s = std::to_string(suite);
        std::string label = "suite " + s + ": decode+encode vs floor";
        print_ratio(label.c_str(), r.cpu("BM_DecodeEncode/" + s),
                    r.cpu("BM_FloorDecodeEncode/" + s), 1.2);
    }
    print_ratio("suite 2: 32 threads, one instance vs 1 thread",
                r.cpu("BM_DecodeEncode/2/threads:32"), r.cpu("BM_DecodeEncode/2"), 1.3);
    print_ratio("suite 2: floor, 32 threads vs 1 thread",
                r.cpu("BM_FloorDecodeEncode/2/threads:32"), r.cpu("BM_FloorDecodeEncode/2"), 1.3);
}

// Repetitions interleaved in random order, so that a change in the
// machine's load falls on every contender alike; the command line may
// override each default.
std::vector<char *> with_defaults(int argc, char **argv) {
    static char defaults[][64] = {"--benchmark_repetitions=5",
                                  "--benchmark_enable_random_interleaving=true",
                                  "--benchmark_report_aggregates_only=true"};
    std::vector<char *> args(argv, argv + argc);
    args.insert(args.begin() + 1, std::begin(defaults), std::end(defaults));
    return args;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args = with_defaults(argc, argv);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(reporter);
    benchmark::Shutdown();
    return 0;
}

// KZNUMBER add, multiply, divide and compare on 20-digit operands beside
// Boost.Multiprecision's cpp_dec_float_50, in one run; prints the time per
// operation of each and their ratio.
#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/common/interleave.h"
#include "base/kznumber.h"

namespace {

using Dec50 = boost::multiprecision::cpp_dec_float_50;

// Number of operands. Each loop step pairs operand i mod 64 with operand i+1 mod 64, so both
// libraries go through the same 64 pairs in the same order.
constexpr size_t kOperands = 64;

// 20 significant digits, 10 of them fraction digits, both signs.
const std::vector<std::string>& OperandTexts() {
  // Built once, on first call, from the fixed seed 42, so every run and both number types read
  // identical texts. Each text is an optional '-', a first digit 1..9, nine more digits, '.', then
  // ten digits, giving the shape -1234567890.1234567890.
  static const std::vector<std::string> texts = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> v;
    for (size_t i = 0; i < kOperands; ++i) {
      std::string s = (rng() & 1) ? "-" : "";
      s += static_cast<char>('1' + rng() % 9);
      for (int k = 1; k < 20; ++k) {
        if (k == 10) s += '.';
        s += static_cast<char>('0' + rng() % 10);
      }
      v.push_back(s);
    }
    return v;
  }();
  return texts;
}

// Parses each text with KZNUMBER's const char* constructor. The call sits outside the timed loop,
// so parsing is never timed.
std::vector<KZNUMBER> Numbers() {
  std::vector<KZNUMBER> v;
  for (const std::string& s : OperandTexts()) v.emplace_back(s.c_str());
  return v;
}

// Parses the same texts with cpp_dec_float's string constructor, so both sides compute on equal
// values.
std::vector<Dec50> Decimals() {
  std::vector<Dec50> v;
  for (const std::string& s : OperandTexts()) v.emplace_back(s);
  return v;
}

template <typename Op>
void RunKz(benchmark::State& state, Op op) {
  std::vector<KZNUMBER> v = Numbers();
  KZNUMBER r;
  // The one result object is sized before timing starts, and every iteration writes into it.
  r.Resize(128);
  size_t i = 0;
  for (auto _ : state) {
    op(v[i % kOperands], v[(i + 1) % kOperands], r);
    // Passing the result buffer to DoNotOptimize stops the compiler from discarding the operation.
    benchmark::DoNotOptimize(r.Buffer());
    ++i;
  }
}

template <typename Op>
void RunBoost(benchmark::State& state, Op op) {
  std::vector<Dec50> v = Decimals();
  Dec50 r;
  size_t i = 0;
  for (auto _ : state) {
    op(v[i % kOperands], v[(i + 1) % kOperands], r);
    benchmark::DoNotOptimize(r);
    ++i;
  }
}

void KZ_Add(benchmark::State& s) { RunKz(s, [](const KZNUMBER& a, const KZNUMBER& b, KZNUMBER& r) { a.Add(b, r); }); }
void KZ_Multiply(benchmark::State& s) {
  RunKz(s, [](const KZNUMBER& a, const KZNUMBER& b, KZNUMBER& r) { a.Multiply(b, r); });
}
void KZ_Divide(benchmark::State& s) {
  RunKz(s, [](const KZNUMBER& a, const KZNUMBER& b, KZNUMBER& r) { a.Divide(b, r); });
}
void KZ_Compare(benchmark::State& s) {
  long sum = 0;
  // Compare produces no result object. Its signs are summed into sum, and sum is then marked used
  // after the loop.
  RunKz(s, [&sum](const KZNUMBER& a, const KZNUMBER& b, KZNUMBER&) { sum += a.Compare(b); });
  benchmark::DoNotOptimize(sum);
}

void Boost_Add(benchmark::State& s) { RunBoost(s, [](const Dec50& a, const Dec50& b, Dec50& r) { r = a + b; }); }
void Boost_Multiply(benchmark::State& s) { RunBoost(s, [](const Dec50& a, const Dec50& b, Dec50& r) { r = a * b; }); }
void Boost_Divide(benchmark::State& s) { RunBoost(s, [](const Dec50& a, const Dec50& b, Dec50& r) { r = a / b; }); }
void Boost_Compare(benchmark::State& s) {
  long sum = 0;
  RunBoost(s, [&sum](const Dec50& a, const Dec50& b, Dec50&) { sum += a.compare(b); });
  benchmark::DoNotOptimize(sum);
}

// Registered in pairs, so each KZNUMBER benchmark runs right next to its cpp_dec_float
// counterpart.
BENCHMARK(KZ_Add);
BENCHMARK(Boost_Add);
BENCHMARK(KZ_Multiply);
BENCHMARK(Boost_Multiply);
BENCHMARK(KZ_Divide);
BENCHMARK(Boost_Divide);
BENCHMARK(KZ_Compare);
BENCHMARK(Boost_Compare);

// Console output as usual, then the ratio of each KZNUMBER operation to
// cpp_dec_float_50's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Keeps each benchmark's adjusted CPU time per iteration under its function name, then prints
  // the runs as the base reporter does.
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs, or the median of repetitions.
    for (const Run& r : runs)
      if (r.aggregate_name.empty() || r.aggregate_name == "median")
        m_ns[r.run_name.function_name] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Ratio is the KZNUMBER time over the dec_float time. For example, 30 ns against 60 ns prints
    // 0.50. A name that never ran reads as 0 from the map, and a zero dec_float time prints a
    // ratio of 0.
    std::printf("\n%-10s %14s %14s %8s\n", "operation", "KZNUMBER ns", "dec_float ns", "ratio");
    for (const char* op : {"Add", "Multiply", "Divide", "Compare"}) {
      double kz = m_ns[std::string("KZ_") + op], bo = m_ns[std::string("Boost_") + op];
      std::printf("%-10s %14.1f %14.1f %8.2f\n", op, kz, bo, bo > 0 ? kz / bo : 0.0);
    }
  }

private:
  // Keyed by benchmark function name, such as "KZ_Add". A later run of the same name overwrites
  // the earlier one.
  std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
  interleave::Initialize(&argc, argv);
  RatioReporter reporter;
  // RatioReporter is the display reporter, so its Finalize prints the ratio table after the usual
  // console output.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

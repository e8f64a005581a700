#pragma once
// Figures taken in pairs: the program's, then its floor's, in turn within one
// run, so that load that comes and goes weighs on both alike.  Each pair
// gives a ratio; a figure is reported as its minimum, median and maximum.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench_support {

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return s;
}

inline void Report(benchmark::State& state, const std::string& name, const Spread& s) {
  state.counters[name + "_min"] = s.min;
  state.counters[name + "_median"] = s.median;
  state.counters[name + "_max"] = s.max;
}

class Paired {
 public:
  // One pair: the program's figure and its floor's, taken one after the other.
  void Add(double program, double floor) {
    program_.push_back(program);
    floor_.push_back(floor);
  }
  std::size_t size() const { return program_.size(); }
  const std::vector<double>& program() const { return program_; }
  // The program's figure over its floor's, pair by pair.
  std::vector<double> Ratios() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < program_.size(); ++i)
      if (floor_[i] > 0) r.push_back(program_[i] / floor_[i]);
    return r;
  }
  // Counters NAME_min/_median/_max for the program, NAME_floor_... for the
  // floor and NAME_ratio_... for their ratio.
  void Report(benchmark::State& state, const std::string& name) const {
    bench_support::Report(state, name, SpreadOf(program_));
    bench_support::Report(state, name + "_floor", SpreadOf(floor_));
    bench_support::Report(state, name + "_ratio", SpreadOf(Ratios()));
  }

 private:
  std::vector<double> program_, floor_;
};

}  // namespace bench_support

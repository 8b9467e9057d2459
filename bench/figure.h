// How a benchmark reports: one JSON line per figure on standard output,
// {"figure":"NAME","value":NUMBER,"unit":"ms"}, optionally with more members.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::bench {

inline void print_figure(std::string_view figure, double value, std::string_view unit,
                         std::string_view extra_members = {}) {
  std::printf("{\"figure\":\"%.*s\",\"value\":%.6g,\"unit\":\"%.*s\"%s%.*s}\n",
              static_cast<int>(figure.size()), figure.data(), value,
              static_cast<int>(unit.size()), unit.data(), extra_members.empty() ? "" : ",",
              static_cast<int>(extra_members.size()), extra_members.data());
  std::fflush(stdout);
}

// The members that set a figure beside its reference, measured in the same
// run: "ref_ms":REF,"ratio":VALUE/REF (NAME is the reference's member in
// another unit: "ref_us", "ref_mbps"...).
inline std::string ref_members(double value, double ref, std::string_view name = "ref_ms") {
  char buf[128];
  std::snprintf(buf, sizeof buf, "\"%.*s\":%.6g,\"ratio\":%.4g", static_cast<int>(name.size()), name.data(), ref,
                ref > 0 ? value / ref : 0.0);
  return buf;
}

// Ends the benchmark when a step of its set-up failed: its figures would
// measure nothing.
inline void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::exit(1);
  }
}

// Milliseconds taken by one call of `f`.
template <class F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The median of `runs` calls of `f`, in milliseconds: for figures of well
// under a millisecond, where one call says more about the caches than the work.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) times.push_back(time_ms(f));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace plumwick::bench

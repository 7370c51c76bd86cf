// A yardstick for figures taken on a shared, noisy machine: every iteration
// times the work under test and then, with the benchmark's clock paused,
// nlohmann-json's plain parse of a 3.3 MB payload of 10,000 servers. Both
// medians come from the same moments, so their ratio holds from run to run
// where the milliseconds do not. The work is timed with freeing its results;
// the yardstick is not (its tree is freed outside the timed part), so the
// ratio errs against the work.
//
// Counters: ms (median of the work), base_ms (median of the yardstick) and
// x_base (ms / base_ms).
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace velmora::bench {

inline constexpr int kPayloadServers = 10000;

// The JSON subscription payload the subscription service sends, 10,000 servers.
inline std::string server_payload() {
  std::string text = "{\"servers\":[";
  for (int i = 0; i < kPayloadServers; ++i) {
    if (i > 0) text += ",";
    text += "{\"id\":\"srv-" + std::to_string(i) + "\",\"name\":\"Helsinki " + std::to_string(i) +
            "\",\"flag\":\"FI\",\"server\":\"node" + std::to_string(i) +
            ".example.org\",\"serverPort\":443,\"uuid\":\"0b6f3c4e-8d1a-4c55-9a7e-1f2d3c4b5a69\","
            "\"flow\":\"xtls-rprx-vision\",\"security\":\"reality\",\"sni\":\"www.example.com\","
            "\"fingerprint\":\"chrome\",\"publicKey\":\"Zl8V4uGk1nq2bcd3efg4hij5klm6nop7qrs8tuv9wxY\","
            "\"shortId\":\"6ba85179e30d4fc2\"}";
  }
  return text + "]}";
}

// Runs `work` once per iteration beside the yardstick and sets the counters.
template <typename Work>
void measure_against_yardstick(benchmark::State& state, Work&& work) {
  using Clock = std::chrono::steady_clock;
  static const std::string payload = server_payload();
  std::vector<double> ours;
  std::vector<double> base;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    work();
    ours.push_back(ms_since(start));
    state.PauseTiming();
    {
      const Clock::time_point base_start = Clock::now();
      nlohmann::json value = nlohmann::json::parse(payload);
      benchmark::DoNotOptimize(value);
      base.push_back(ms_since(base_start));
    }
    state.ResumeTiming();
  }
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  if (ours.empty()) return;
  const double ms = median(ours);
  const double base_ms = median(base);
  state.counters["ms"] = ms;
  state.counters["base_ms"] = base_ms;
  state.counters["x_base"] = ms / base_ms;
}

}  // namespace velmora::bench

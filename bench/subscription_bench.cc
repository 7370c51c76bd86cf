// Subscription parsing at scale: 10,000 vless:// lines (plain and base64) and
// a JSON payload of 10,000 servers, each beside the yardstick (x_base is the
// time over nlohmann-json's plain parse of that payload, same run).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/yardstick.h"
#include "native/common/base64.h"
#include "native/subscription/subscription_parser.h"

namespace {

constexpr int kServers = velmora::bench::kPayloadServers;

std::string vless_lines() {
  std::string text;
  for (int i = 0; i < kServers; ++i) {
    text += "vless://0b6f3c4e-8d1a-4c55-9a7e-" + std::to_string(100000000000 + i) + "@node" + std::to_string(i) +
            ".example.org:8443?security=reality&encryption=none&flow=xtls-rprx-vision&type=tcp"
            "&sni=www.example.com&fp=chrome&pbk=Zl8V4uGk1nq2bcd3efg4hij5klm6nop7qrs8tuv9wxY&sid=6ba85179e30d4fc2"
            "#%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80%20" + std::to_string(i) + "\n";
  }
  return text;
}

void run(benchmark::State& state, const std::string& body) {
  velmora::bench::measure_against_yardstick(state, [&] {
    auto profiles = velmora::parse_subscription_body(body);
    if (!profiles || profiles->size() != kServers) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(profiles);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kServers);
}

// The yardstick against itself: x_base near 1 shows the pairing is fair.
void BM_Yardstick(benchmark::State& state) {
  const std::string payload = velmora::bench::server_payload();
  velmora::bench::measure_against_yardstick(state, [&] {
    nlohmann::json value = nlohmann::json::parse(payload);
    benchmark::DoNotOptimize(value);
  });
}

void BM_ParseVlessLines(benchmark::State& state) { run(state, vless_lines()); }
void BM_ParseVlessBase64(benchmark::State& state) {
  run(state, velmora::base64_encode(vless_lines(), velmora::Base64Alphabet::kStandard));
}
void BM_ParseJsonPayload(benchmark::State& state) { run(state, velmora::bench::server_payload()); }

BENCHMARK(BM_Yardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseVlessLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseVlessBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJsonPayload)->Unit(benchmark::kMillisecond);

}  // namespace

// Reading and compiling a rule pack with 100,000 direct entries of every
// kind, the pack written as the service would send it; each figure beside the
// yardstick (bench/yardstick.h).
#include <string>

#include <benchmark/benchmark.h>

#include "bench/yardstick.h"
#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack.h"

namespace velmora {
namespace {

constexpr int kEntries = 100'000;

// Entry i takes kind i % 7, so each kind gets 14,285 or 14,286 entries. The last kind differs from
// the first just in its capital letter, which puts a second spelling of the prefix in the input.
RulePack large_pack() {
  RulePack pack;
  pack.version = "2026-06-22-ru-3";
  pack.name = "bench";
  pack.rule_sets.push_back({"ru-sites", {Json{{"domain_suffix", {"ru", "su"}}}}});
  static const char* const kKinds[] = {"domain:", "domain-suffix:", "domain-keyword:", "ip-cidr:",
                                       "ruleset:", "geosite:", "Domain:"};
  for (int i = 0; i < kEntries; ++i) {
    const std::string kind = kKinds[i % 7];
    std::string value;
    if (kind == "ip-cidr:") {
      value = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
              std::to_string(i % 256) + "/32";
    } else if (kind == "ruleset:" || kind == "geosite:") {
      // Entries of one kind lie 7 apart, so the parity of i flips from one to the next: half name
      // the set added above, half one that the pack does not hold.
      value = i % 2 ? "ru-sites" : "missing";
    } else {
      // Mixed case, dots and white space for the compiler to normalise;
      // every tenth name repeats an earlier one.
      value = " .Site" + std::to_string(i % 10 == 0 ? i / 10 : i) + ".Example. ";
    }
    pack.direct.push_back(kind + value);
  }
  return pack;
}

const std::string& large_pack_text() {
  // Built on the first call and kept, and the callers fetch it before they start measuring, so
  // building and serialising the pack stays out of their figures.
  static const std::string text = *serialize_rule_pack(large_pack());
  return text;
}

void BM_ReadRulePack(benchmark::State& state) {
  const std::string& text = large_pack_text();
  bench::measure_against_yardstick(state, [&] {
    Result<RulePack> pack = deserialize_rule_pack(text);
    benchmark::DoNotOptimize(pack);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReadRulePack)->Unit(benchmark::kMillisecond);

// The pack is made once before the loop and only read inside it, so each iteration compiles the
// same input.
void BM_CompileDirectRules(benchmark::State& state) {
  const RulePack pack = large_pack();
  bench::measure_against_yardstick(state, [&] {
    CompiledDirectRules rules = compile_direct_rules(pack);
    benchmark::DoNotOptimize(rules);
  });
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CompileDirectRules)->Unit(benchmark::kMillisecond);

// The parsed pack is a local of the timed lambda, so its release counts here along with the parse
// and the compile.
void BM_ReadAndCompile(benchmark::State& state) {
  const std::string& text = large_pack_text();
  bench::measure_against_yardstick(state, [&] {
    Result<RulePack> pack = deserialize_rule_pack(text);
    CompiledDirectRules rules = compile_direct_rules(*pack);
    benchmark::DoNotOptimize(rules);
  });
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReadAndCompile)->Unit(benchmark::kMillisecond);

// The produced text is freed inside the lambda as well, so the figure includes that release.
void BM_WriteRulePack(benchmark::State& state) {
  const RulePack pack = large_pack();
  bench::measure_against_yardstick(state, [&] {
    Result<std::string> text = serialize_rule_pack(pack);
    benchmark::DoNotOptimize(text);
  });
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_WriteRulePack)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

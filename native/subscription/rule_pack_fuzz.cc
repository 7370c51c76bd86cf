// Reads any bytes as a rule pack. A pack that reads must write, read back to
// the same values and write the same text again; its direct entries must
// compile into sorted lists without repeats or empty texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack.h"

namespace {

void check_list(const std::vector<std::string>& list) {
  if (!std::is_sorted(list.begin(), list.end())) std::abort();
  if (std::adjacent_find(list.begin(), list.end()) != list.end()) std::abort();
  if (std::find(list.begin(), list.end(), "") != list.end()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  velmora::Result<velmora::RulePack> pack = velmora::deserialize_rule_pack(input);
  if (!pack) return 0;

  velmora::Result<std::string> text = velmora::serialize_rule_pack(*pack);
  if (text) {
    velmora::Result<velmora::RulePack> again = velmora::deserialize_rule_pack(*text);
    if (!again || !(*again == *pack)) std::abort();
    velmora::Result<std::string> text_again = velmora::serialize_rule_pack(*again);
    if (!text_again || *text_again != *text) std::abort();
  }

  const velmora::CompiledDirectRules rules = velmora::compile_direct_rules(*pack);
  for (const auto* list : {&rules.domains_full, &rules.domains_suffix, &rules.domains_keyword,
                           &rules.ip_cidrs, &rules.rule_set_tags}) {
    check_list(*list);
  }
  return 0;
}

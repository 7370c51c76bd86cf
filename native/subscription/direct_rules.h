// The direct-rule compiler: a rule pack's "kind:value" direct entries sorted
// into normalised, de-duplicated lists by kind.
//
// Thread rules: a pure function of one pack.
#pragma once

#include <string>
#include <vector>

#include "native/subscription/rule_pack.h"

namespace velmora {

struct CompiledDirectRules {
  std::vector<std::string> domains_full;     // "domain": dots trimmed, ASCII lower case
  std::vector<std::string> domains_suffix;   // "domain-suffix": as above, "рф" -> "xn--p1ai"
  std::vector<std::string> domains_keyword;  // "domain-keyword": ASCII lower case
  std::vector<std::string> ip_cidrs;         // "ip-cidr": as written (trimmed)
  std::vector<std::string> rule_set_tags;    // "ruleset"/"geosite" naming a set of the pack
  std::vector<std::string> unsupported;      // whole entries, in order, repeats kept

  bool operator==(const CompiledDirectRules&) const = default;
};

// The first five lists come out sorted by bytes without repeats. An entry
// whose kind is unknown, whose value is blank or whose rule set is missing is
// kept in `unsupported`; a domain made only of dots is dropped.
CompiledDirectRules compile_direct_rules(const RulePack& pack);

}  // namespace velmora

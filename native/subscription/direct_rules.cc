#include "native/subscription/direct_rules.h"

#include <algorithm>
#include <string_view>

#include "native/common/text.h"

namespace velmora {
namespace {

std::string_view trim_dots(std::string_view s) {
  const std::size_t begin = s.find_first_not_of('.');
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of('.') - begin + 1);
}

void sort_unique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

CompiledDirectRules compile_direct_rules(const RulePack& pack) {
  CompiledDirectRules out;
  for (const std::string& entry : pack.direct) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      out.unsupported.push_back(entry);
      continue;
    }
    const std::string_view kind = trim(std::string_view(entry).substr(0, colon));
    const std::string_view value = trim(std::string_view(entry).substr(colon + 1));
    if (value.empty()) {
      out.unsupported.push_back(entry);
      continue;
    }
    if (kind == "domain" || kind == "domain-suffix") {
      const std::string_view bare = trim_dots(value);
      if (bare.empty()) continue;
      std::string domain = to_lower_ascii(bare);
      if (kind == "domain") {
        out.domains_full.push_back(std::move(domain));
      } else {
        out.domains_suffix.push_back(domain == "рф" ? "xn--p1ai" : std::move(domain));
      }
    } else if (kind == "domain-keyword") {
      out.domains_keyword.push_back(to_lower_ascii(value));
    } else if (kind == "ip-cidr") {
      out.ip_cidrs.emplace_back(value);
    } else if ((kind == "ruleset" || kind == "geosite") &&
               std::any_of(pack.rule_sets.begin(), pack.rule_sets.end(),
                           [&](const InlineRuleSet& set) { return set.tag == value; })) {
      out.rule_set_tags.emplace_back(value);
    } else {
      out.unsupported.push_back(entry);
    }
  }
  sort_unique(out.domains_full);
  sort_unique(out.domains_suffix);
  sort_unique(out.domains_keyword);
  sort_unique(out.ip_cidrs);
  sort_unique(out.rule_set_tags);
  return out;
}

}  // namespace velmora

#include "native/subscription/direct_rules.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "native/common/text.h"

namespace velmora {
namespace {

std::string_view trim_dots(std::string_view s) {
  const std::size_t begin = s.find_first_not_of('.');
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of('.') - begin + 1);
}

// The distinct texts in byte order. Views are sorted rather than strings,
// each under its first eight bytes as one number (zero-padded, big-endian,
// so numbers order as the bytes do): most comparisons never read the texts.
// Each distinct text is made into a string once.
std::vector<std::string> sorted_unique(const std::vector<std::string_view>& views) {
  struct Keyed {
    std::uint64_t head;
    std::string_view text;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(views.size());
  for (std::string_view v : views) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      head = (head << 8) | (i < v.size() ? static_cast<unsigned char>(v[i]) : 0u);
    }
    keyed.push_back({head, v});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.head != b.head ? a.head < b.head : a.text < b.text;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) {
    if (out.empty() || out.back() != k.text) out.emplace_back(k.text);
  }
  return out;
}

// `text` lower-cased (A-Z only), as a view: into `text` itself when nothing
// changes, else into `arena`, which must have room for it.
std::string_view lower_ascii_view(std::string_view text, std::string& arena) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return text;
  }
  const std::size_t at = arena.size();
  arena.append(text);
  for (std::size_t i = at; i < arena.size(); ++i) {
    if (arena[i] >= 'A' && arena[i] <= 'Z') arena[i] = static_cast<char>(arena[i] + 32);
  }
  return std::string_view(arena).substr(at);
}

}  // namespace

CompiledDirectRules compile_direct_rules(const RulePack& pack) {
  CompiledDirectRules out;
  // Lower-cased values never outgrow their entries, so one buffer of the
  // entries' size holds them all without moving.
  std::size_t room = 0;
  for (const std::string& entry : pack.direct) room += entry.size();
  std::string arena;
  arena.reserve(room);
  std::vector<std::string_view> full, suffix, keyword, cidrs, tags;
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
      const std::string_view domain = lower_ascii_view(bare, arena);
      if (kind == "domain") {
        full.push_back(domain);
      } else {
        suffix.push_back(domain == "рф" ? std::string_view("xn--p1ai") : domain);
      }
    } else if (kind == "domain-keyword") {
      keyword.push_back(lower_ascii_view(value, arena));
    } else if (kind == "ip-cidr") {
      cidrs.push_back(value);
    } else if ((kind == "ruleset" || kind == "geosite") &&
               std::any_of(pack.rule_sets.begin(), pack.rule_sets.end(),
                           [&](const InlineRuleSet& set) { return set.tag == value; })) {
      tags.push_back(value);
    } else {
      out.unsupported.push_back(entry);
    }
  }
  out.domains_full = sorted_unique(full);
  out.domains_suffix = sorted_unique(suffix);
  out.domains_keyword = sorted_unique(keyword);
  out.ip_cidrs = sorted_unique(cidrs);
  out.rule_set_tags = sorted_unique(tags);
  return out;
}

}  // namespace velmora

// The routing rule pack: its four records, the strict reader and the pretty
// writer of its one JSON format, and the embedded default pack.
//
// The same reader serves the embedded default, the active copy, a downloaded
// pack and the `rulePack` member of a JSON subscription (through
// record_spec). Keys the records do not know are dropped; rules inside rule
// sets are kept as generic JSON values (object members sorted by key).
//
// Thread rules: plain values; the functions keep no state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"

namespace velmora {

struct DnsEndpoint {
  std::string type;  // required
  std::optional<std::string> url;
  std::optional<std::string> ip;

  bool operator==(const DnsEndpoint&) const = default;
};

struct RulePackDns {
  std::optional<std::string> strategy;
  std::optional<bool> fake_dns;
  std::optional<DnsEndpoint> remote_dns;
  std::optional<DnsEndpoint> local_dns;
  std::map<std::string, std::string> hosts;

  bool operator==(const RulePackDns&) const = default;
};

struct InlineRuleSet {
  std::string tag;
  std::vector<Json> rules;

  bool operator==(const InlineRuleSet&) const = default;
};

struct RulePack {
  std::optional<std::string> id;
  std::string name;
  std::string version;  // read by deserialize_string_or_number
  // Entries such as "domain-suffix:example.com"; see compile_direct_rules.
  std::vector<std::string> direct;
  std::vector<InlineRuleSet> rule_sets;
  RulePackDns dns;

  bool operator==(const RulePack&) const = default;
};

const RecordSpec<DnsEndpoint>& record_spec(const DnsEndpoint*);
const RecordSpec<RulePackDns>& record_spec(const RulePackDns*);
const RecordSpec<InlineRuleSet>& record_spec(const InlineRuleSet*);
const RecordSpec<RulePack>& record_spec(const RulePack*);

// The `version` reader: a JSON string as it is, a number as the JSON writer
// prints it (7, -2, 2.5, 1000.0); anything else fails with
// "expected string or number".
[[nodiscard]] Result<std::string> deserialize_string_or_number(const Json& value);

// Reads a whole text (the default, the active copy, a download) as one pack:
// only white space may surround it. The error is the JSON reader's message
// with line and column.
[[nodiscard]] Result<RulePack> deserialize_rule_pack(std::string_view text);

// The written form: pretty JSON, LF line ends, no final line end, every
// member in declaration order, absent optionals as null.
[[nodiscard]] Result<std::string> serialize_rule_pack(const RulePack& pack);

// The embedded default pack as its text: 2,177 bytes, 102 CRLF lines. Built
// from the maker's constants during static initialisation; read it from
// main() onwards only.
extern const std::string DEFAULT_RULE_PACK_JSON;

}  // namespace velmora

#include "native/subscription/rule_pack.h"

namespace velmora {

const RecordSpec<DnsEndpoint>& record_spec(const DnsEndpoint*) {
  // url and ip are required in the array form (null allowed), optional in
  // the object form.
  static const RecordSpec<DnsEndpoint> spec("DnsEndpoint", {
      field("type", &DnsEndpoint::type, Presence::kRequired),
      field("url", &DnsEndpoint::url, Presence::kRequired),
      field("ip", &DnsEndpoint::ip, Presence::kRequired),
  });
  return spec;
}

const RecordSpec<RulePackDns>& record_spec(const RulePackDns*) {
  static const RecordSpec<RulePackDns> spec("RulePackDns", {
      field("strategy", &RulePackDns::strategy, Presence::kDefault),
      field("fake_dns", &RulePackDns::fake_dns, Presence::kDefault),
      field("remote_dns", &RulePackDns::remote_dns, Presence::kDefault),
      field("local_dns", &RulePackDns::local_dns, Presence::kDefault),
      field("hosts", &RulePackDns::hosts, Presence::kDefault),
  });
  return spec;
}

const RecordSpec<InlineRuleSet>& record_spec(const InlineRuleSet*) {
  static const RecordSpec<InlineRuleSet> spec("InlineRuleSet", {
      field("tag", &InlineRuleSet::tag, Presence::kDefault),
      field("rules", &InlineRuleSet::rules, Presence::kDefault),
  });
  return spec;
}

const RecordSpec<RulePack>& record_spec(const RulePack*) {
  static const RecordSpec<RulePack> spec("RulePack", {
      field("id", &RulePack::id, Presence::kDefault),
      field("name", &RulePack::name, Presence::kDefault),
      field("version", &RulePack::version, Presence::kDefault, &deserialize_string_or_number),
      field("direct", &RulePack::direct, Presence::kDefault),
      field("rule_sets", &RulePack::rule_sets, Presence::kDefault),
      field("dns", &RulePack::dns, Presence::kDefault),
  });
  return spec;
}

Result<std::string> deserialize_string_or_number(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return json_number_text(value);
  return Err("expected string or number");
}

Result<RulePack> deserialize_rule_pack(std::string_view text) {
  return read_record_text<RulePack>(text);
}

Result<std::string> serialize_rule_pack(const RulePack& pack) {
  return to_pretty_json(record_to_json(pack));
}

}  // namespace velmora

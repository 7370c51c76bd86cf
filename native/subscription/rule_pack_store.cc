/*
 * Resolves the rule pack by letting one value pass through three steps: the default text is read
 * first, then the active copy and the download each take its place if their version is greater,
 * and the winner is written to disk. Reading the default must succeed, since it is what the other
 * two are compared against, while the helpers that fetch those two turn any failure into nullopt.
 * Loading and the direct write share one writing function and so the same error texts. The info
 * query runs the whole load, so it too downloads and rewrites the active copy.
 */
#include "native/subscription/rule_pack_store.h"

#include <optional>

#include "native/common/json.h"
#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/http.h"
#include "native/subscription/direct_rules.h"

namespace velmora {
namespace {

// Byte-wise comparison: std::string compares as unsigned char, and a text
// that begins another is the smaller one.
bool newer(const RulePack& candidate, const RulePack& current) {
  // Strictly greater, so an equal version keeps the pack already held. As text, "2026-06-22-ru-10"
  // is smaller than "2026-06-22-ru-3", because '1' sorts before '3'.
  return candidate.version > current.version;
}

std::optional<RulePack> read_active_copy(const std::filesystem::path& path) {
  Result<std::optional<std::string>> bytes = platform::read_file(path);
  // Invalid UTF-8 is refused outright here, while the download is repaired. A missing or malformed
  // copy leaves the default standing, and the load later writes over it.
  if (!bytes || !*bytes || !validate_utf8(**bytes)) return std::nullopt;
  Result<RulePack> pack = deserialize_rule_pack(**bytes);
  if (!pack) return std::nullopt;
  return std::move(*pack);
}

// The service's current pack; every failure gives nullopt, without a word.
std::optional<RulePack> download_pack(const RulePackSources& sources) {
  Result<platform::HttpClient> client = platform::HttpClient::create({.timeout = sources.timeout, .max_body = RULE_PACK_MAX_BODY});
  if (!client) return std::nullopt;
  Result<platform::HttpResponse> response = client->get(sources.url, {});
  if (!response || !response->body) return std::nullopt;
  if (response->status < 200 || response->status > 299) return std::nullopt;
  // Bad bytes become U+FFFD instead of costing the whole pack: a name made of the single byte FF
  // is read as EF BF BD.
  Result<RulePack> pack = deserialize_rule_pack(decode_utf8_lossy(*response->body));
  if (!pack) return std::nullopt;
  return std::move(*pack);
}

Status write_pack_into(const std::filesystem::path& dir, const RulePack& pack) {
  Result<std::string> text = serialize_rule_pack(pack);
  if (!text) return Err("Не удалось сериализовать active rulepack: " + text.error());
  Status written = platform::write_file(dir / ACTIVE_RULE_PACK_FILE_NAME, *text);
  if (!written) return Err("Не удалось записать active rulepack: " + written.error());
  return Ok();
}

}  // namespace

Result<RulePack> load_rule_pack(const RulePackSources& sources) {
  Result<std::filesystem::path> dir = platform::app_data_dir();
  if (!dir) return dir.err();

  Result<RulePack> current = deserialize_rule_pack(sources.default_json.value_or(DEFAULT_RULE_PACK_JSON));
  if (!current) {
    return Err("Не удалось прочитать встроенный velmora-geo.default.json: " + current.error());
  }
  if (std::optional<RulePack> active = read_active_copy(*dir / ACTIVE_RULE_PACK_FILE_NAME);
      active && newer(*active, *current)) {
    *current = std::move(*active);
  }
  // Compared with the winner so far, not with the default: an active ru-5 stays when the download
  // is ru-4.
  if (std::optional<RulePack> fresh = download_pack(sources); fresh && newer(*fresh, *current)) {
    *current = std::move(*fresh);
  }
  // Runs even when nothing newer was found, so a first run offline leaves the default on disk. A
  // failed write fails the load although a pack is in hand.
  Status written = write_pack_into(*dir, *current);
  if (!written) return written.err();
  return current;
}

Status write_active_rule_pack(const RulePack& pack) {
  Result<std::filesystem::path> dir = platform::app_data_dir();
  if (!dir) return dir.err();
  return write_pack_into(*dir, pack);
}

Result<RulePackInfo> get_rulepack_info(const RulePackSources& sources) {
  Result<RulePack> pack = load_rule_pack(sources);
  if (!pack) return pack.err();
  // The direct counts come from the compiled lists, so "domain:a.ru" and "domain:A.ru." together
  // add one to domainsFullCount.
  const CompiledDirectRules rules = compile_direct_rules(*pack);
  return RulePackInfo{
      .version = pack->version,
      .name = pack->name,
      .domainsFullCount = rules.domains_full.size(),
      .domainsSuffixCount = rules.domains_suffix.size(),
      .dnsHostsCount = pack->dns.hosts.size(),
      .ipCidrsDirectCount = rules.ip_cidrs.size(),
      .ruleSetsCount = pack->rule_sets.size(),
      .unsupportedDirectCount = rules.unsupported.size(),
  };
}

const RecordSpec<RulePackInfo>& record_spec(const RulePackInfo*) {
  static const RecordSpec<RulePackInfo> spec("RulePackInfo", {
      field("version", &RulePackInfo::version, Presence::kRequired),
      field("name", &RulePackInfo::name, Presence::kRequired),
      field("domainsFullCount", &RulePackInfo::domainsFullCount, Presence::kRequired),
      field("domainsSuffixCount", &RulePackInfo::domainsSuffixCount, Presence::kRequired),
      field("dnsHostsCount", &RulePackInfo::dnsHostsCount, Presence::kRequired),
      field("ipCidrsDirectCount", &RulePackInfo::ipCidrsDirectCount, Presence::kRequired),
      field("ruleSetsCount", &RulePackInfo::ruleSetsCount, Presence::kRequired),
      field("unsupportedDirectCount", &RulePackInfo::unsupportedDirectCount, Presence::kRequired),
  });
  return spec;
}

Result<std::string> serialize_rule_pack_info(const RulePackInfo& info) {
  return to_compact_json(record_to_json(info));
}

}  // namespace velmora

// Which rule pack is in force: the embedded default, the active copy
// velmorageo.active.json in the per-user data folder and a fresh download
// from the maker's service, the greater version winning; plus the summary
// answered by the get_rulepack_info command.
//
// Nothing is kept in memory: every load reads the default and the active copy
// again, downloads again and rewrites the active copy.
//
// Thread rules: called at start-up on the main thread before any command,
// then on the command thread (command bodies, the start pipeline); the download blocks the caller for up to its time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native/common/maker.h"
#include "native/common/result.h"
#include "native/subscription/rule_pack.h"

namespace velmora {

inline constexpr std::string_view ACTIVE_RULE_PACK_FILE_NAME = "velmorageo.active.json";
inline constexpr std::chrono::milliseconds RULE_PACK_HTTP_TIMEOUT{8000};
// The longest pack read; the default pack is a few KiB.
inline constexpr std::size_t RULE_PACK_MAX_BODY = std::size_t{8} << 20;

// What load_rule_pack starts from and where it downloads. The program always
// uses the defaults; tests swap the default text, point the download at a
// loopback server or shorten its time-out.
struct RulePackSources {
  // Replaces DEFAULT_RULE_PACK_JSON when set.
  std::optional<std::string_view> default_json;
  std::string url{maker::RULE_PACK_URL};
  std::chrono::milliseconds timeout = RULE_PACK_HTTP_TIMEOUT;
};

// The summary that get_rulepack_info answers, keys in this order.
struct RulePackInfo {
  std::string version;
  std::string name;
  std::uint64_t domainsFullCount = 0;
  std::uint64_t domainsSuffixCount = 0;
  std::uint64_t dnsHostsCount = 0;
  std::uint64_t ipCidrsDirectCount = 0;
  std::uint64_t ruleSetsCount = 0;
  std::uint64_t unsupportedDirectCount = 0;

  bool operator==(const RulePackInfo&) const = default;
};

const RecordSpec<RulePackInfo>& record_spec(const RulePackInfo*);

// The pack in force, written back to the active copy. Fails only when the
// data folder, the embedded default or the write fails; an unreadable active
// copy or a failed download is silently passed over.
[[nodiscard]] Result<RulePack> load_rule_pack(const RulePackSources& sources = {});

// Replaces velmorageo.active.json with the pack in the written form.
[[nodiscard]] Status write_active_rule_pack(const RulePack& pack);

// The command body: load, compile the direct entries, count.
[[nodiscard]] Result<RulePackInfo> get_rulepack_info(const RulePackSources& sources = {});

// The command's answer: compact JSON, camelCase keys in field order.
[[nodiscard]] Result<std::string> serialize_rule_pack_info(const RulePackInfo& info);

}  // namespace velmora

/*
 * Turns a subscription body into a list of profiles by trying readers in turn.
 * parse_subscription_body first reads the body as a JSON payload; if that read fails for whatever
 * reason, its error is dropped and decode_subscription_text supplies text whose link lines go to
 * parse_vless_url. Both routes pass the item's position to the profile builder so that generated
 * ids differ within a list, and both stop at the first bad entry.
 */
#include "native/subscription/subscription_parser.h"

#include <utility>

#include "native/common/base64.h"
#include "native/common/text.h"
#include "native/common/url.h"
#include "native/subscription/rule_pack.h"
#include "native/subscription/rule_pack_store.h"
#include "native/subscription/server_names.h"

namespace velmora {
namespace {

constexpr std::string_view kVlessScheme = "vless://";

// Read from an object by name or from an array in this field order. The array needs both places,
// so one without a pack has null there; the object may omit rulePack.
struct DesktopSubscriptionPayload {
  std::vector<DesktopSubscriptionServer> servers;
  std::optional<RulePack> rulePack;
};

const RecordSpec<DesktopSubscriptionPayload>& record_spec(const DesktopSubscriptionPayload*) {
  using P = DesktopSubscriptionPayload;
  static const RecordSpec<P> spec("DesktopSubscriptionPayload", {
      field("servers", &P::servers, Presence::kRequired),
      field("rulePack", &P::rulePack, Presence::kRequired),
  });
  return spec;
}

// Lines split at LF, a CR before the LF dropped with it; a final LF starts
// no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// The position keeps equal names apart: "Same" on the first and third lines gives "same-0" and
// "same-2".
std::string generated_id(std::string_view name, std::size_t position) {
  std::string id = server_slug(name);
  id += '-';
  id += std::to_string(position);
  return id;
}

}  // namespace

const RecordSpec<DesktopSubscriptionServer>& record_spec(const DesktopSubscriptionServer*) {
  using S = DesktopSubscriptionServer;
  // Every position of the array form is required; the optional members may
  // still be left out of the object form.
  static const RecordSpec<S> spec("DesktopSubscriptionServer", {
      field("id", &S::id, Presence::kRequired),
      field("name", &S::name, Presence::kRequired),
      field("flag", &S::flag, Presence::kRequired),
      field("ping", &S::ping, Presence::kRequired),
      field("server", &S::server, Presence::kRequired),
      field("serverPort", &S::serverPort, Presence::kRequired),
      field("uuid", &S::uuid, Presence::kRequired),
      field("flow", &S::flow, Presence::kRequired),
      field("security", &S::security, Presence::kRequired),
      field("sni", &S::sni, Presence::kRequired),
      field("fingerprint", &S::fingerprint, Presence::kRequired),
      field("publicKey", &S::publicKey, Presence::kRequired),
      field("shortId", &S::shortId, Presence::kRequired),
  });
  return spec;
}

Result<VlessProfile> profile_from_json_server(DesktopSubscriptionServer s, std::size_t position) {
  if (trim(s.uuid).empty()) return Err("Сервер '" + s.name + "' не содержит UUID");
  VlessProfile p;
  // A missing or blank id is replaced, but a usable one keeps its surrounding blanks. This and the
  // guess below read s.name and s.server, so both must run before those are moved.
  p.id = s.id && !trim(*s.id).empty() ? std::move(*s.id) : generated_id(s.name, position);
  if (s.flag && s.ping) {
    p.flag = std::move(*s.flag);
    p.ping = std::move(*s.ping);
  } else {
    // The guess fills only what is absent. An empty text counts as present, so a flag of "" stays
    // empty.
    auto [flag, ping] = guess_flag_and_ping(s.name, s.server);
    p.flag = s.flag ? std::move(*s.flag) : std::move(flag);
    p.ping = s.ping ? std::move(*s.ping) : std::move(ping);
  }
  p.name = std::move(s.name);
  p.server = std::move(s.server);
  // Port 0 is a given value and stays 0; only a missing or null port takes the default.
  p.serverPort = s.serverPort.value_or(DEFAULT_JSON_SERVER_PORT);
  p.uuid = std::move(s.uuid);
  p.security = s.security ? std::move(*s.security) : std::string(DEFAULT_SECURITY);
  p.flow = std::move(s.flow);
  p.sni = std::move(s.sni);
  p.fingerprint = std::move(s.fingerprint);
  p.publicKey = std::move(s.publicKey);
  p.shortId = std::move(s.shortId);
  return p;
}

Result<std::string> decode_subscription_text(std::string_view trimmed_body) {
  if (trimmed_body.find(kVlessScheme) != std::string_view::npos) return std::string(trimmed_body);
  std::string joined;
  // Breaks and blanks at line edges vanish, so wrapped base64 decodes as one run; a blank inside a
  // line stays and makes decoding fail.
  for (std::string_view line : split_lines(trimmed_body)) joined += trim(line);
  for (Base64Alphabet alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrlSafe}) {
    Result<std::string> bytes = base64_decode(joined, alphabet);
    // Decoding alone proves little, since ordinary words can be base64 too. The bytes must also be
    // UTF-8 and hold a link before an alphabet is accepted.
    if (bytes && validate_utf8(*bytes) && bytes->find(kVlessScheme) != std::string::npos) return *bytes;
  }
  return Err("Подписка не содержит vless:// и не декодируется как base64");
}

Result<VlessProfile> parse_vless_url(std::string_view line, std::size_t position) {
  Result<Url> parsed = parse_url(line);
  if (!parsed) return Err("Некорректный VLESS URL: " + parsed.error());
  Url& url = *parsed;
  if (!url.host || url.host->empty()) return Err("В VLESS URL отсутствует host");
  if (url.username.empty()) return Err("В VLESS URL отсутствует UUID");

  VlessProfile p;
  p.server = std::move(*url.host);
  p.serverPort = url.port.value_or(DEFAULT_VLESS_PORT);
  p.uuid = std::move(url.username);

  if (url.fragment) {
    std::string decoded = percent_decode(*url.fragment);
    // An escape that does not decode to UTF-8 leaves the name as written, so "#%FF" is named
    // "%FF". An empty fragment gives an empty name; only a missing one falls back to the host.
    p.name = validate_utf8(decoded) ? std::move(decoded) : std::move(*url.fragment);
  } else {
    p.name = p.server;
  }
  auto [flag, ping] = guess_flag_and_ping(p.name, p.server);
  p.flag = std::move(flag);
  p.ping = std::move(ping);
  std::optional<KnownServer> known = known_server_for_host(p.server);
  // A known host has a fixed id that ignores the position, so two links to it share that id.
  p.id = known ? std::move(known->id) : generated_id(p.name, position);

  std::vector<std::pair<std::string, std::string>> query;
  if (url.query) query = parse_form_urlencoded(*url.query);
  // A repeated key keeps its last value.
  auto take = [&query](std::string_view key) -> std::optional<std::string> {
    for (auto it = query.rbegin(); it != query.rend(); ++it) {
      // The value is moved out of the list, so a key may be taken only once; a second call would
      // find a moved-from text.
      if (it->first == key) return std::move(it->second);
    }
    return std::nullopt;
  };
  p.security = take("security").value_or(DEFAULT_SECURITY);
  p.flow = take("flow");
  p.sni = take("sni");
  p.fingerprint = take("fp");
  p.publicKey = take("pbk");
  p.shortId = take("sid");
  return p;
}

Result<std::vector<VlessProfile>> parse_subscription_body(std::string_view body) {
  const std::string_view trimmed = trim(body);
  if (Result<DesktopSubscriptionPayload> payload = read_record_text<DesktopSubscriptionPayload>(trimmed)) {
    // The pack becomes the active copy before any server is looked at.
    if (payload->rulePack) {
      // A failed write ends the parse, and a written pack stays active even if the servers below
      // are then refused.
      if (Status written = write_active_rule_pack(*payload->rulePack); !written) return written.err();
    }
    if (payload->servers.empty()) return Err("В JSON-подписке не найдено ни одного сервера");
    std::vector<VlessProfile> profiles;
    profiles.reserve(payload->servers.size());
    for (std::size_t i = 0; i < payload->servers.size(); ++i) {
      Result<VlessProfile> p = profile_from_json_server(std::move(payload->servers[i]), i);
      if (!p) return p.err();
      profiles.push_back(std::move(*p));
    }
    return profiles;
  }

  Result<std::string> text = decode_subscription_text(trimmed);
  if (!text) return text.err();
  // The lines are views into text, which must stay alive and unchanged through the loop.
  const std::vector<std::string_view> lines = split_lines(*text);
  std::vector<VlessProfile> profiles;
  profiles.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (!line.starts_with(kVlessScheme)) continue;
    Result<VlessProfile> p = parse_vless_url(line, i);
    if (!p) return p.err();
    profiles.push_back(std::move(*p));
  }
  if (profiles.empty()) return Err("В подписке не найдено ни одного VLESS профиля");
  return profiles;
}

}  // namespace velmora

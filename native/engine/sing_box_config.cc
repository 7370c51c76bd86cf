/*
 * Builds the sing-box configuration as a JSON tree from the inside out, each finished part being
 * moved or copied into its parent, and serialises it at the end. The profile supplies only the
 * values of the proxy outbound; DNS, the local inbound, logging and routing are fixed. The parts
 * refer to each other by tag, so a tag has to be changed everywhere it is used.
 */
#include "native/engine/sing_box_config.h"

#include <string_view>

#include "native/common/json.h"
#include "native/common/maker.h"
#include "native/engine/config_file.h"

namespace velmora {
namespace {

template <typename Names>
Json text_array(const Names& names) {
  Json a = Json::array();
  for (std::string_view n : names) a.push_back(std::string(n));
  return a;
}

Json dns_server(std::string_view address, const char* tag) {
  Json s = Json::object();
  s["server"] = std::string(address);
  s["tag"] = tag;
  s["type"] = "udp";
  return s;
}

// Holds a single kind of match, so each list becomes a rule of its own.
Json direct_rule(const char* key, Json values) {
  Json r = Json::object();
  r[key] = std::move(values);
  r["outbound"] = "direct";
  return r;
}

}  // namespace

Result<std::string> render_sing_box_config(const VlessProfile& p) {
  Json reality = Json::object();
  reality["enabled"] = true;
  // An absent key or short id is written as an empty string, which keeps both fields in the
  // output.
  reality["public_key"] = p.publicKey.value_or("");
  reality["short_id"] = p.shortId.value_or("");

  Json utls = Json::object();
  utls["enabled"] = true;
  // Only an absent fingerprint takes the default; an empty one is written as it is, and the same
  // goes for sni below.
  utls["fingerprint"] = p.fingerprint ? *p.fingerprint : std::string(DEFAULT_FINGERPRINT);

  Json tls = Json::object();
  tls["enabled"] = true;
  tls["reality"] = std::move(reality);
  tls["server_name"] = p.sni ? *p.sni : p.server;
  tls["utls"] = std::move(utls);

  Json tunnel = Json::object();
  // The only key that can be missing from the output. A usable value is written untrimmed, so "
  // xtls-rprx-vision " keeps its blanks.
  if (is_usable_flow(p.flow)) tunnel["flow"] = *p.flow;
  tunnel["server"] = p.server;
  tunnel["server_port"] = p.serverPort;
  tunnel["tag"] = "proxy";
  tunnel["tls"] = std::move(tls);
  tunnel["type"] = "vless";
  tunnel["uuid"] = p.uuid;

  Json direct = Json::object();
  direct["tag"] = "direct";
  direct["type"] = "direct";

  Json local_dns = Json::object();
  local_dns["tag"] = "local-dns";
  local_dns["type"] = "local";

  Json dns_rule = Json::object();
  // The same list drives a direct route below, so these names are both looked up through the local
  // resolver and connected to without the proxy.
  dns_rule["domain"] = text_array(maker::SING_BOX_DIRECT_DOMAINS);
  dns_rule["server"] = "local-dns";

  Json dns = Json::object();
  // Has to equal the tag of one of the servers listed below.
  dns["final"] = "cloudflare";
  dns["rules"] = Json::array({dns_rule});
  dns["servers"] = Json::array({dns_server(maker::CLOUDFLARE_DNS_PRIMARY, "cloudflare"),
                                dns_server(maker::GOOGLE_DNS_PRIMARY, "google"), local_dns});
  dns["strategy"] = "ipv4_only";

  Json inbound = Json::object();
  inbound["listen"] = "127.0.0.1";
  inbound["listen_port"] = SING_BOX_MIXED_PORT;
  inbound["set_system_proxy"] = false;
  inbound["tag"] = "mixed-in";
  inbound["type"] = "mixed";

  Json log = Json::object();
  log["level"] = "info";
  log["timestamp"] = true;

  Json route = Json::object();
  route["auto_detect_interface"] = true;
  route["final"] = "proxy";
  // Whatever none of these rules matches goes to the final outbound, "proxy". The /32 narrows the
  // last rule to a single IPv4 address.
  route["rules"] = Json::array(
      {direct_rule("domain", text_array(maker::SING_BOX_DIRECT_DOMAINS)),
       direct_rule("domain_suffix", text_array(maker::SING_BOX_DIRECT_SUFFIXES)),
       direct_rule("ip_cidr",
                   Json::array({std::string(maker::SERVICE_SERVER_ADDRESS) + "/32"}))});

  Json root = Json::object();
  root["dns"] = std::move(dns);
  root["inbounds"] = Json::array({inbound});
  root["log"] = std::move(log);
  root["outbounds"] = Json::array({std::move(tunnel), std::move(direct)});
  root["route"] = std::move(route);

  // Profile texts are not checked before this point; one that is not valid UTF-8 makes the
  // serialising fail here.
  Result<std::string> out = to_pretty_json(root);
  if (!out) return Err("Не удалось сериализовать sing-box config: " + out.error());
  return out;
}

Result<std::filesystem::path> write_sing_box_config(const VlessProfile& profile) {
  return write_config_file(SING_BOX_CONFIG_FILE_NAME, "Не удалось записать sing-box config: ",
                           [&profile] { return render_sing_box_config(profile); });
}

}  // namespace velmora

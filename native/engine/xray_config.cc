/*
 * Builds xray's configuration as a JSON tree and turns it into text. Traffic enters through a
 * local SOCKS or HTTP inbound, and the routing rules then choose an outbound by its tag. What no
 * rule matches goes to the first outbound, the VLESS tunnel. Only the tunnel depends on the
 * profile; DNS entries and direct rules come from the maker constants.
 */
#include "native/engine/xray_config.h"

#include <string_view>

#include "native/common/json.h"
#include "native/common/maker.h"
#include "native/engine/config_file.h"

namespace velmora {
namespace {

// Loopback only: the inbounds ask for no password, so other machines must not reach them.
constexpr const char* kLocalListenAddress = "127.0.0.1";

Json text(std::string_view s) { return Json(std::string(s)); }

// Lets xray take the host name from the traffic itself, so that domain rules also match
// connections that name only an IP address.
Json sniffing() {
  Json s = Json::object();
  s["destOverride"] = Json::array({"http", "tls", "quic"});
  s["enabled"] = true;
  return s;
}

// The protocol doubles as the tag, so a second inbound of the same protocol would need a tag of
// its own.
Json inbound(const char* protocol, std::uint16_t port, Json settings) {
  Json in = Json::object();
  in["listen"] = kLocalListenAddress;
  in["port"] = port;
  in["protocol"] = protocol;
  in["settings"] = std::move(settings);
  in["sniffing"] = sniffing();
  in["tag"] = protocol;
  return in;
}

Json tagged_outbound(const char* protocol, const char* tag) {
  Json out = Json::object();
  out["protocol"] = protocol;
  out["tag"] = tag;
  return out;
}

template <typename Rules>
Json domain_rule(const Rules& rules) {
  Json domains = Json::array();
  for (const maker::XrayDomainRule& r : rules) {
    // Nothing is put between the two parts: the prefix has to bring its own separator, such as a
    // colon.
    domains.push_back(std::string(r.prefix) + std::string(r.value));
  }
  Json rule = Json::object();
  rule["domain"] = std::move(domains);
  rule["outboundTag"] = "direct";
  rule["type"] = "field";
  return rule;
}

}  // namespace

Result<std::string> render_xray_config(const VlessProfile& p) {
  Json user = Json::object();
  user["id"] = p.uuid;
  user["encryption"] = "none";
  // A blank flow counts as absent and gets the default; a usable one is passed on untrimmed.
  user["flow"] = is_usable_flow(p.flow) ? *p.flow : std::string(DEFAULT_FLOW);

  Json reality = Json::object();
  // Here only an absent value gets a default. An empty sni stays empty, while an absent one
  // becomes the server's address.
  reality["fingerprint"] = p.fingerprint ? *p.fingerprint : std::string(DEFAULT_FINGERPRINT);
  reality["serverName"] = p.sni ? *p.sni : p.server;
  reality["shortId"] = p.shortId.value_or("");
  reality["spiderX"] = "/";
  // Reality cannot work without the server's public key and no default could replace it. Only
  // absence is refused; an empty key passes.
  if (!p.publicKey) return Err("В VLESS Reality URL отсутствует pbk");
  reality["publicKey"] = *p.publicKey;

  Json hosts = Json::object();
  // Each of these names resolves to the fixed address without a DNS query, and the service_ip rule
  // below sends that address direct.
  for (std::string_view host : maker::XRAY_DNS_HOSTS) {
    hosts[std::string(host)] = text(maker::SERVICE_SERVER_ADDRESS);
  }
  Json dns = Json::object();
  dns["hosts"] = std::move(hosts);
  dns["queryStrategy"] = "UseIP";
  dns["servers"] = Json::array();
  for (std::string_view server : maker::XRAY_DNS_SERVERS) dns["servers"].push_back(text(server));

  Json socks_settings = Json::object();
  socks_settings["auth"] = "noauth";
  socks_settings["udp"] = true;

  Json server = Json::object();
  server["address"] = p.server;
  server["port"] = p.serverPort;
  server["users"] = Json::array({user});
  Json vless_settings = Json::object();
  vless_settings["vnext"] = Json::array({server});

  Json stream = Json::object();
  stream["network"] = "tcp";
  stream["realitySettings"] = std::move(reality);
  // Fixed: the profile's own security field is not read.
  stream["security"] = "reality";
  stream["tcpSettings"] = Json::object();

  Json tunnel = tagged_outbound("vless", "proxy");
  tunnel["settings"] = std::move(vless_settings);
  tunnel["streamSettings"] = std::move(stream);

  Json block_torrent = Json::object();
  block_torrent["outboundTag"] = "block";
  block_torrent["protocol"] = Json::array({"bittorrent"});
  block_torrent["type"] = "field";

  Json service_ip = Json::object();
  service_ip["ip"] = Json::array({std::string(maker::SERVICE_SERVER_ADDRESS) + "/32"});
  service_ip["outboundTag"] = "direct";
  service_ip["type"] = "field";

  Json routing = Json::object();
  routing["domainMatcher"] = "hybrid";
  // When no rule matches a domain, xray resolves it and tries the rules again with the address,
  // which lets service_ip catch host names too.
  routing["domainStrategy"] = "IPIfNonMatch";
  // The first matching rule wins, so BitTorrent is blocked before a direct rule can let it out.
  routing["rules"] = Json::array({block_torrent, domain_rule(maker::XRAY_DIRECT_DOMAINS),
                                  service_ip, domain_rule(maker::XRAY_RU_DIRECT_DOMAINS)});

  Json log = Json::object();
  log["loglevel"] = "warning";

  Json root = Json::object();
  root["dns"] = std::move(dns);
  root["inbounds"] = Json::array({inbound("socks", XRAY_SOCKS_PORT, std::move(socks_settings)),
                                  inbound("http", XRAY_HTTP_PORT, Json::object())});
  root["log"] = std::move(log);
  root["outbounds"] = Json::array({std::move(tunnel), tagged_outbound("freedom", "direct"),
                                   tagged_outbound("blackhole", "block")});
  root["routing"] = std::move(routing);

  // Fails when a profile text is not valid UTF-8, since JSON cannot hold it.
  Result<std::string> out = to_pretty_json(root);
  if (!out) return Err("Не удалось сериализовать Xray config: " + out.error());
  return out;
}

Result<std::filesystem::path> write_xray_config(const VlessProfile& profile) {
  return write_config_file(XRAY_CONFIG_FILE_NAME, "Не удалось записать Xray config: ",
                           [&profile] { return render_xray_config(profile); });
}

}  // namespace velmora

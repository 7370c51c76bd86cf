// The embedded default rule pack. Its maker-owned names come from maker.h;
// the text is the pretty writer's layout with CRLF line ends, the form the
// pack has always shipped in.
#include <string>

#include "native/common/json.h"
#include "native/common/maker.h"
#include "native/subscription/rule_pack.h"

namespace velmora {
namespace {

OrderedJson rule(std::string_view key, OrderedJson list) {
  OrderedJson o = OrderedJson::object();
  o[std::string(key)] = std::move(list);
  return o;
}

OrderedJson rule_set(std::string_view tag, OrderedJson first, OrderedJson second) {
  OrderedJson o = OrderedJson::object();
  o["tag"] = tag;
  o["rules"] = OrderedJson::array({std::move(first), std::move(second)});
  return o;
}

OrderedJson doh_endpoint(std::string_view ip) {
  OrderedJson o = OrderedJson::object();
  o["type"] = "doh";
  o["url"] = "https://" + std::string(ip) + "/dns-query";
  o["ip"] = ip;
  return o;
}

std::string build_default_pack() {
  using namespace maker;
  const std::string server(SERVICE_SERVER_ADDRESS);

  OrderedJson pack = OrderedJson::object();
  pack["id"] = "velmora-geo";
  pack["name"] = "VelmoraGEO";
  pack["version"] = "2026-06-22-ru-3";
  pack["direct"] = OrderedJson::array({
      "ruleset:ru-sites",
      "ruleset:velmora-sites",
      "ruleset:ru-major-services",
  });
  pack["direct"].push_back("domain:" + std::string(NEWS_SITE_DOMAIN));
  pack["direct"].push_back("domain:" + std::string(NEWS_SITE_WWW_HOST));
  pack["direct"].push_back("domain-suffix:" + std::string(NEWS_SITE_DOMAIN));
  pack["direct"].push_back("ip-cidr:" + server + "/32");

  pack["rule_sets"] = OrderedJson::array({
      rule_set("ru-sites",
               rule("domain_suffix", OrderedJson::array({"ru", "su", "xn--p1ai"})),
               rule("domain", OrderedJson::array({"ria.ru", "rbc.ru", "iz.ru", "rg.ru"}))),
      rule_set("ru-major-services",
               rule("domain_suffix", OrderedJson::array({"ya.ru", "vk.com", "ok.ru", "mail.ru", "ozon.ru"})),
               rule("domain", OrderedJson::array({"ya.ru", "vk.com", "m.vk.com", "m.ok.ru"}))),
      rule_set("velmora-sites",
               rule("domain", OrderedJson(DEFAULT_PACK_MAKER_HOSTS)),
               rule("domain_suffix", OrderedJson(DEFAULT_PACK_MAKER_SUFFIXES))),
  });

  OrderedJson dns = OrderedJson::object();
  dns["strategy"] = "IPIfNonMatch";
  dns["fake_dns"] = false;
  dns["remote_dns"] = doh_endpoint("1.1.1.1");
  dns["local_dns"] = doh_endpoint("8.8.8.8");
  OrderedJson hosts = OrderedJson::object();
  for (std::string_view host : DEFAULT_PACK_DNS_MAKER_HOSTS) hosts[std::string(host)] = server;
  hosts[std::string(NEWS_SITE_DOMAIN)] = server;
  hosts[std::string(NEWS_SITE_WWW_HOST)] = server;
  dns["hosts"] = std::move(hosts);
  pack["dns"] = std::move(dns);

  // Only names and addresses go in, so the writer cannot fail here.
  const std::string lf = *to_pretty_json(pack);
  std::string crlf;
  crlf.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace

const std::string DEFAULT_RULE_PACK_JSON = build_default_pack();

}  // namespace velmora

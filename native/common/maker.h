// The maker's service: every host, address and name of the maker's own web
// service, nodes and rule pack that the program has built in, in one place.
// The maker's own names live in reserved zones (".example", ".test") and its
// address in 203.0.113.0/24; third-party sites are real.
//
// Thread rules: compile-time constants only.
#pragma once

#include <array>
#include <string_view>

namespace velmora::maker {

// The personal-cabinet web domain with its hosts, and the shop.
inline constexpr std::string_view CABINET_DOMAIN = "velmora.example";
inline constexpr std::string_view CABINET_WWW_HOST = "www.velmora.example";
inline constexpr std::string_view CABINET_HOST = "panel.velmora.example";
inline constexpr std::string_view SHOP_DOMAIN = "velmora-shop.example";
inline constexpr std::string_view SHOP_WWW_HOST = "www.velmora-shop.example";

// The dynamic-DNS zone that holds the maker's servers and API hosts.
inline constexpr std::string_view ZONE_DOMAIN = "vel.test";
inline constexpr std::string_view MAKER_ZONE_SUFFIX = ".vel.test";
inline constexpr std::string_view ZONE_MAIN_HOST = "velmora.vel.test";
inline constexpr std::string_view ZONE_CABINET_HOST = "panel.vel.test";

// The maker's own web server.
inline constexpr std::string_view SERVICE_SERVER_ADDRESS = "203.0.113.118";

inline constexpr std::string_view PERSONAL_CABINET_URL = "https://panel.velmora.example";

// Subscription service: the fallback download and the status API.
inline constexpr std::string_view SUBSCRIPTION_FALLBACK_API_HOST = "bot.vel.test";

// Subscription host to API host: "sub" becomes "api" on the two web domains
// (the second is velmora-app.example) and "bot" in the zone.
struct ApiHostPair {
  std::string_view subscription_host;
  std::string_view api_host;
};
inline constexpr std::array<ApiHostPair, 5> OVERVIEW_API_HOST_TABLE{{
    {"sub.velmora.example", "api.velmora.example"},
    {"sub.velmora-app.example", "api.velmora-app.example"},
    {"sub.vel.test", "bot.vel.test"},
    {"sub2.vel.test", "bot2.vel.test"},
    {SUBSCRIPTION_FALLBACK_API_HOST, SUBSCRIPTION_FALLBACK_API_HOST},
}};

// The host of the updater's release manifest.
inline constexpr std::string_view UPDATE_HOST = "updates.velmora.example";

inline constexpr std::string_view RULE_PACK_URL =
    "https://api.velmora.example/rulepacks/velmora-geo.json";

// The maker's VPN nodes, in the order of the known-server table.
inline constexpr std::string_view NODE_NETHERLANDS_HOST = "nl1.vel.test";
inline constexpr std::string_view NODE_AMSTERDAM_HOST = "ams1.vel.test";
inline constexpr std::string_view NODE_FINLAND_HOST = "fi1.vel.test";
inline constexpr std::string_view NODE_GERMANY_HOST = "fra1.vel.test";

// A third-party news site that every configuration routes past the tunnel.
inline constexpr std::string_view NEWS_SITE_DOMAIN = "vc.ru";
inline constexpr std::string_view NEWS_SITE_WWW_HOST = "www.vc.ru";

// The maker's names in the default rule pack's "velmora-sites" set.
inline constexpr std::array<std::string_view, 4> DEFAULT_PACK_MAKER_HOSTS{
    CABINET_DOMAIN, CABINET_HOST, ZONE_MAIN_HOST, SHOP_DOMAIN};
inline constexpr std::array<std::string_view, 3> DEFAULT_PACK_MAKER_SUFFIXES{
    CABINET_DOMAIN, ZONE_DOMAIN, SHOP_DOMAIN};
// The maker's host names that the default pack's DNS section answers with
// SERVICE_SERVER_ADDRESS (the news site's two names follow them there).
inline constexpr std::array<std::string_view, 6> DEFAULT_PACK_DNS_MAKER_HOSTS{
    CABINET_DOMAIN, CABINET_WWW_HOST, CABINET_HOST, ZONE_MAIN_HOST, ZONE_CABINET_HOST,
    SHOP_DOMAIN};

// Public DNS resolvers that the engine configurations name.
inline constexpr std::string_view CLOUDFLARE_DNS_PRIMARY = "1.1.1.1";
inline constexpr std::string_view CLOUDFLARE_DNS_SECONDARY = "1.0.0.1";
inline constexpr std::string_view GOOGLE_DNS_PRIMARY = "8.8.8.8";
inline constexpr std::string_view GOOGLE_DNS_SECONDARY = "8.8.4.4";

// Russian third-party sites that the xray configuration routes past the tunnel.
inline constexpr std::string_view RU_SEARCH_PORTAL_DOMAIN = "yandex.ru";
inline constexpr std::string_view RU_MAIL_PORTAL_DOMAIN = "mail.ru";
inline constexpr std::string_view RU_SOCIAL_NETWORK_DOMAIN = "vk.com";
inline constexpr std::string_view RU_SECOND_SOCIAL_NETWORK_DOMAIN = "ok.ru";
inline constexpr std::string_view RU_STATE_SERVICES_DOMAIN = "gosuslugi.ru";

// xray: the names its DNS answers with SERVICE_SERVER_ADDRESS, in list order
// (the file writes them sorted).
inline constexpr std::array<std::string_view, 9> XRAY_DNS_HOSTS{
    NEWS_SITE_DOMAIN, NEWS_SITE_WWW_HOST, CABINET_DOMAIN,  CABINET_WWW_HOST, CABINET_HOST,
    ZONE_MAIN_HOST,   ZONE_CABINET_HOST,  SHOP_DOMAIN,     SHOP_WWW_HOST};
inline constexpr std::array<std::string_view, 2> XRAY_DNS_SERVERS{CLOUDFLARE_DNS_PRIMARY,
                                                                  CLOUDFLARE_DNS_SECONDARY};

// An xray domain rule: its matcher prefix ("full:", "domain:", "regexp:") and
// the value after it.
struct XrayDomainRule {
  std::string_view prefix;
  std::string_view value;
};
inline constexpr std::array<XrayDomainRule, 7> XRAY_DIRECT_DOMAINS{{
    {"full:", CABINET_HOST},
    {"domain:", CABINET_DOMAIN},
    {"full:", NEWS_SITE_DOMAIN},
    {"full:", NEWS_SITE_WWW_HOST},
    {"domain:", ZONE_MAIN_HOST},
    {"domain:", ZONE_CABINET_HOST},
    {"domain:", SHOP_DOMAIN},
}};
inline constexpr std::array<XrayDomainRule, 9> XRAY_RU_DIRECT_DOMAINS{{
    {"regexp:", R"((^|\.).*\.ru$)"},
    {"regexp:", R"((^|\.).*\.su$)"},
    {"regexp:", R"((^|\.).*\.xn--p1ai$)"},
    {"domain:", NEWS_SITE_DOMAIN},
    {"domain:", RU_SEARCH_PORTAL_DOMAIN},
    {"domain:", RU_MAIL_PORTAL_DOMAIN},
    {"domain:", RU_SOCIAL_NETWORK_DOMAIN},
    {"domain:", RU_SECOND_SOCIAL_NETWORK_DOMAIN},
    {"domain:", RU_STATE_SERVICES_DOMAIN},
}};

// sing-box: the names routed (and resolved by the system) past the tunnel.
inline constexpr std::array<std::string_view, 5> SING_BOX_DIRECT_DOMAINS{
    CABINET_DOMAIN, ZONE_MAIN_HOST, ZONE_CABINET_HOST, SHOP_DOMAIN, NEWS_SITE_DOMAIN};
inline constexpr std::array<std::string_view, 7> SING_BOX_DIRECT_SUFFIXES{
    CABINET_DOMAIN, ZONE_DOMAIN, SHOP_DOMAIN, NEWS_SITE_DOMAIN, "ru", "su", "xn--p1ai"};

}  // namespace velmora::maker

#include "native/subscription/server_names.h"

#include <array>

#include "native/common/maker.h"
#include "native/common/text.h"

namespace velmora {

std::vector<KnownServer> known_servers() {
  return {
      {"netherlands", "NL", "84 ms", std::string(maker::NODE_NETHERLANDS_HOST)},
      {"amsterdam", "NL", "82 ms", std::string(maker::NODE_AMSTERDAM_HOST)},
      {"finland", "FI", "40 ms", std::string(maker::NODE_FINLAND_HOST)},
      {"germany", "DE", "57 ms", std::string(maker::NODE_GERMANY_HOST)},
  };
}

std::optional<KnownServer> find_known_server(const std::vector<KnownServer>& servers,
                                             std::string_view host) {
  for (const KnownServer& s : servers) {
    if (equal_ignoring_ascii_case(s.host, host)) return s;
  }
  return std::nullopt;
}

std::optional<KnownServer> known_server_for_host(std::string_view host) {
  static const std::vector<KnownServer> table = known_servers();
  return find_known_server(table, host);
}

std::string server_slug(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool dash = false;
  while (!name.empty()) {
    char32_t cp;
    size_t n = decode_utf8(name, &cp);
    if (n == 0) {  // a stray byte counts as one non-ASCII character
      cp = 0xFFFD;
      n = 1;
    }
    name.remove_prefix(n);
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      out += static_cast<char>(cp);
      dash = false;
    } else if (!dash) {
      out += '-';
      dash = true;
    }
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "server";
  out.erase(out.find_last_not_of('-') + 1);
  out.erase(0, first);
  return out;
}

std::pair<std::string, std::string> guess_flag_and_ping(std::string_view name, std::string_view host) {
  if (std::optional<KnownServer> known = known_server_for_host(host)) {
    return {known->flag, known->ping};
  }
  std::string text;
  text.reserve(name.size() + 1 + host.size());
  append_lower_unicode(text, name);
  text += ' ';
  append_lower_unicode(text, host);
  struct Group {
    std::string_view flag;
    std::vector<std::string_view> keywords;
  };
  // Order matters: "de" matches inside many words, so only Finland precedes it.
  static const std::array<Group, 3> groups{{
      {"FI", {"finland", "helsinki", "финл"}},
      {"DE", {"germany", "герман", "de"}},
      {"NL", {"netherlands", "amsterdam", "haarlem", "нидерланд", "голланд"}},
  }};
  for (const Group& g : groups) {
    for (std::string_view k : g.keywords) {
      if (text.find(k) != std::string::npos) return {std::string(g.flag), std::string(UNKNOWN_PING)};
    }
  }
  return {std::string(UNKNOWN_FLAG), std::string(UNKNOWN_PING)};
}

}  // namespace velmora

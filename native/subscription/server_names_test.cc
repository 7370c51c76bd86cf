#include "native/subscription/server_names.h"

#include <gtest/gtest.h>

#include "native/common/maker.h"

namespace velmora {
namespace {

TEST(ServerSlug, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "server"},
      {"---", "server"},
      {"   ", "server"},
      {"Сервер", "server"},
      {"Сервер #1", "1"},
      {"A  B", "a-b"},
      {"  Amsterdam #2  ", "amsterdam-2"},
      {"x_y", "x-y"},
      {"Node01", "node01"},
      {"Germany  Frankfurt_2", "germany-frankfurt-2"},
      {"🇩🇪 Berlin 🚀", "berlin"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(server_slug(name), slug) << name;
}

TEST(KnownServers, TableOrderAndLookup) {
  const std::vector<KnownServer> table = known_servers();
  ASSERT_EQ(table.size(), 4u);
  const char* ids[] = {"netherlands", "amsterdam", "finland", "germany"};
  const char* flags[] = {"NL", "NL", "FI", "DE"};
  const char* pings[] = {"84 ms", "82 ms", "40 ms", "57 ms"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table[i].id, ids[i]);
    EXPECT_EQ(table[i].flag, flags[i]);
    EXPECT_EQ(table[i].ping, pings[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(table[i].host, table[j].host);
  }
  std::string upper(maker::NODE_FINLAND_HOST);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(known_server_for_host(upper)->id, "finland");
  for (const std::string& miss : {std::string(maker::NODE_FINLAND_HOST) + ".", " " + std::string(maker::NODE_FINLAND_HOST),
                                  std::string("fi1")}) {
    EXPECT_FALSE(known_server_for_host(miss).has_value()) << miss;
  }
}

TEST(GuessFlagAndPing, Table) {
  struct Case {
    std::string name;
    std::string host;
    std::string flag;
    std::string ping;
  };
  std::string fi_upper(maker::NODE_FINLAND_HOST);
  for (char& c : fi_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"Germany", fi_upper, "FI", "40 ms"},  // the table wins over the name
      {"x", std::string(maker::NODE_NETHERLANDS_HOST), "NL", "84 ms"},
      {"Helsinki 1", "10.0.0.1", "FI", "\u2014"},
      {"ФИНЛЯНДИЯ", "10.0.0.1", "FI", "\u2014"},
      {"Amsterdam", "node7.example.org", "DE", "\u2014"},
      {"Finland", "de.example.org", "FI", "\u2014"},
      {"Amsterdam", "10.0.0.1", "NL", "\u2014"},
      {"Голландия", "10.0.0.1", "NL", "\u2014"},
      {"ГЕРМАНИЯ", "10.0.0.1", "DE", "\u2014"},
      {"Sweden", "10.0.0.1", "DE", "\u2014"},
      {"Tokyo", "10.0.0.1", "SV", "\u2014"},
      {"", "", "SV", "\u2014"},
  };
  for (const Case& c : cases) {
    auto [flag, ping] = guess_flag_and_ping(c.name, c.host);
    EXPECT_EQ(flag, c.flag) << c.name << " @ " << c.host;
    EXPECT_EQ(ping, c.ping) << c.name << " @ " << c.host;
  }
}

}  // namespace
}  // namespace velmora

#include "tests/support/maker_service.h"

#include "native/common/json.h"
#include "native/common/maker.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"

namespace velmora::testing {

std::vector<std::string> maker_service_hosts() {
  std::vector<std::string> hosts;
  for (const maker::ApiHostPair& pair : maker::OVERVIEW_API_HOST_TABLE) {
    hosts.emplace_back(pair.subscription_host);
    hosts.emplace_back(pair.api_host);
  }
  // Hosts the zone rule derives (sub7 -> bot7) and the user's own link hosts.
  for (std::string_view h : {"sub7.vel.test", "bot7.vel.test", "velmora.example", "www.velmora.example",
                             "panel.velmora.example"}) {
    hosts.emplace_back(h);
  }
  return hosts;
}

void MakerServiceFixture::SetUp() {
  if (!VELMORA_TEST_HAS_TLS) GTEST_SKIP() << "the HTTPS stand-in of the maker's service is host-only";
  const std::string d = dir_.path().string();
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"APPDATA", d + "/roaming"},
           {"LOCALAPPDATA", d + "/local"},
           {"VELMORA_HOST_REGISTRY", d + "/registry.json"},
           {"COMPUTERNAME", "TEST-PC"},
       }) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
#ifdef VELMORA_TEST_TLS
  server_ = HttpTestServer::start_tls(maker_service_hosts());
  route_hosts_to(*server_, maker_service_hosts());
#endif
}

void MakerServiceFixture::TearDown() { clear_http_test_routing(); }

void MakerServiceFixture::set_client_timeout(std::chrono::milliseconds timeout) {
#ifdef VELMORA_TEST_TLS
  route_hosts_to(*server_, maker_service_hosts(), timeout);
#else
  (void)timeout;
#endif
}

void MakerServiceFixture::write_settings_text(const std::string& text) {
  const std::filesystem::path folder = dir_.path() / "local" / std::string(platform::APP_DATA_DIR_NAME);
  ASSERT_TRUE(platform::make_directories(folder).ok());
  ASSERT_TRUE(platform::write_file(folder / "settings.json", text).ok());
}

void MakerServiceFixture::write_settings_link(const std::string& link) {
  write_settings_text("{\"subscriptionUrl\": " + Json(link).dump() + "}");
}

}  // namespace velmora::testing

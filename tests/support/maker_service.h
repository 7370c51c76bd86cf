// MakerServiceFixture: a test stands in for the maker's web service. One
// HTTPS server on 127.0.0.1 answers for every host of the maker's service
// (subscription, API and rule-pack hosts), reached by the real HTTP client
// through the connect-to map and trusted through the test CA; hwid.txt,
// settings.json and the registry stand-in live in a fresh temporary folder.
//
//   class MyTest : public testing::MakerServiceFixture {};
//   TEST_F(MyTest, X) {
//     service().route("/api/desktop/subscription/abc", {.body = "..."});
//     write_settings_link("https://sub.velmora.example/abc");
//     ... run the code under test ...
//     service().requests_to("/api/desktop/subscription/abc");
//   }
//
// Host only (HTTPS needs the test CA): under Windows builds every test of a
// fixture derived from this one is skipped.
//
// Thread rules: test thread only; changes process environment variables.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::testing {

// Every host name the maker's service is reached under.
std::vector<std::string> maker_service_hosts();

class MakerServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  HttpTestServer& service() { return *server_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Replaces every client's time-out (for requests that must hang).
  void set_client_timeout(std::chrono::milliseconds timeout);
  // settings.json with this subscription link (other settings default).
  void write_settings_link(const std::string& link);
  void write_settings_text(const std::string& text);

 private:
  ScopedTempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<HttpTestServer> server_;
};

}  // namespace velmora::testing

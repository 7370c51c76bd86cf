// The subscription commands end to end: the real velmora-cmd process, its
// dispatcher and HTTP client, reaching the loopback stand-in of the maker's
// service through VELMORA_TEST_CONNECT_TO and VELMORA_TEST_CA_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "tests/support/maker_service.h"

namespace velmora {
namespace {

class SubscriptionCommandsTest : public testing::MakerServiceFixture {
 protected:
  // Runs velmora-cmd over `input` lines; its output lines.
  std::string run(const std::string& input) { return run_at_once(input, 1).front(); }

  // Runs `count` velmora-cmd processes started together, each over `input`
  // lines; the output of each.
  std::vector<std::string> run_at_once(const std::string& input, int count) {
    std::vector<std::string> outputs(static_cast<size_t>(count));
    const std::optional<std::string> build = platform::env_var("VELMORA_BUILD_DIR");
    if (!build) {
      ADD_FAILURE() << "VELMORA_BUILD_DIR is not set (run through CTest)";
      return outputs;
    }
    const std::filesystem::path cmd = std::filesystem::path(*build) / "velmora-cmd";
    EXPECT_TRUE(std::filesystem::exists(cmd)) << cmd;
    std::string connect_to;
    for (const std::string& host : testing::maker_service_hosts()) {
      connect_to += (connect_to.empty() ? "" : ",") + host + ":443:127.0.0.1:" + std::to_string(service().port());
    }
    const std::filesystem::path in = dir() / "in.txt";
    EXPECT_TRUE(platform::write_file(in, input).ok());
#ifdef VELMORA_TEST_TLS
    const std::string ca_file = testing::test_ca_file();
#else
    const std::string ca_file;  // not reached: the fixture skips without the HTTPS stand-in
#endif
    std::string line = "export VELMORA_TEST_CONNECT_TO='" + connect_to + "' VELMORA_TEST_CA_FILE='" + ca_file +
                       "'; ";
    std::string waits = "true";
    for (int i = 0; i < count; ++i) {
      const std::string pid = "p" + std::to_string(i);
      line += "'" + cmd.string() + "' < '" + in.string() + "' > '" + out_file(i).string() + "' & " + pid + "=$!; ";
      waits += " && wait $" + pid;
    }
    line += waits;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    for (int i = 0; i < count; ++i) {
      outputs[static_cast<size_t>(i)] = platform::read_file(out_file(i)).value().value_or("");
    }
    return outputs;
  }

 private:
  std::filesystem::path out_file(int i) const { return dir() / ("out-" + std::to_string(i) + ".txt"); }
};

TEST_F(SubscriptionCommandsTest, ListsProbesAndStatusThroughTheDispatcher) {
#ifdef VELMORA_TEST_TLS
  write_settings_link("https://sub.velmora.example/s/tok");
  service().route("/s/tok", {.status = 404});
  service().route("/api/desktop/subscription/tok",
                  {.body = R"({"servers":[{"id":"a","name":"Dup","server":"127.0.0.1","serverPort":1,"uuid":"u"},)"
                           R"({"id":"a","name":"Dup","server":"","uuid":"u","ping":"84 ms"}]})"});
  service().route("/api/desktop/subscription-overview/tok",
                  {.body = "{\n  \"status\": \"active\",\n  \"expires_at\": null,\n  \"device_limit\": 3\n}"});
  const std::string out = run(
      "refresh_subscription\n"
      "get_servers\n"
      "measure_server_pings\n"
      "fetch_subscription_overview {\"subscriptionUrl\":\"https://sub.velmora.example/s/tok\"}\n"
      "fetch_subscription_overview {\"subscriptionUrl\":\"https://sub.velmora.example/s/\"}\n"
      "fetch_subscription_overview {}\n");
  const std::string list =
      R"(ok [{"id":"a","name":"Dup","flag":"SV","ping":"—"},{"id":"a","name":"Dup","flag":"SV","ping":"84 ms"}])";
  EXPECT_EQ(out, list + "\n" + list + "\n" +
                     R"(ok [{"id":"a","ping":"timeout"},{"id":"a","ping":"dns err"}])" + "\n" +
                     R"(ok {"device_limit":3,"expires_at":null,"status":"active"})" + "\n" +
                     R"(err "В Subscription URL отсутствует token")" + "\n" +
                     "err \"invalid args `subscriptionUrl` for command `fetch_subscription_overview`: command "
                     "fetch_subscription_overview missing required key subscriptionUrl\"\n");
  const auto sent = service().requests_to("/api/desktop/subscription-overview/tok");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-device-model"), "Desktop/TEST-PC");
#endif
}

// Two programs that need the device identifier at once, with no hwid.txt
// yet or a blank one: both send the same new one, the one in the file, and
// nothing else is left in its folder.
TEST_F(SubscriptionCommandsTest, TwoProcessesAtOnceSendOneDeviceIdentifier) {
#ifdef VELMORA_TEST_TLS
  const std::filesystem::path hwid = dir() / "roaming" / "Velmora" / "hwid.txt";
  service().route("/api/desktop/subscription-overview/tok", {.body = "{}"});
  for (int trial = 0; trial < 12; ++trial) {
    const bool blank = trial % 2 == 1;
    SCOPED_TRACE(std::to_string(trial) + (blank ? ", blank file" : ", no file"));
    std::filesystem::remove(hwid);
    if (blank) {
      ASSERT_TRUE(platform::make_directories(hwid.parent_path()).ok());
      ASSERT_TRUE(platform::write_file(hwid, " \r\n").ok());
    }
    const size_t before = service().requests().size();
    const std::vector<std::string> outputs =
        run_at_once("fetch_subscription_overview {\"subscriptionUrl\":\"https://sub.velmora.example/s/tok\"}\n", 2);
    for (const std::string& out : outputs) EXPECT_EQ(out, "ok {}\n");
    const std::vector<testing::RecordedRequest> sent = service().requests();
    ASSERT_EQ(sent.size(), before + 2);
    const std::string stored = platform::read_file(hwid).value().value_or("");
    EXPECT_EQ(stored.size(), 32u);
    EXPECT_EQ(sent[before].header("x-hwid"), stored);
    EXPECT_EQ(sent[before + 1].header("x-hwid"), stored);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(hwid.parent_path())) ++files;
    EXPECT_EQ(files, 1u);
  }
#endif
}

TEST_F(SubscriptionCommandsTest, BlankLinkMakesNoRequest) {
  write_settings_link("   ");
  EXPECT_EQ(run("refresh_subscription\nmeasure_server_pings\nget_servers\n"), "ok []\nok []\nok []\n");
  EXPECT_TRUE(service().requests().empty());
}

}  // namespace
}  // namespace velmora

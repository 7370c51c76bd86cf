// The outside judges: every generated configuration goes through the real
// engine's own check and through the engine's published schema.
//
// The engines and the schema checker come from the environment, which
// scripts/stages/30-engines.sh sets (VELMORA_XRAY, VELMORA_SING_BOX,
// VELMORA_MIHOMO, VELMORA_COUNTRY_DB, VELMORA_NODE, VELMORA_SCHEMA_CHECK);
// without them these tests skip and say why. VELMORA_COUNTRY_DB is the
// country database shipped beside the engines, which mihomo's DNS fallback
// filter loads; it goes into mihomo's home as the program puts it there.
// Known disagreements between a judge and the
// configuration format are listed below with their reason; anything else
// fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native/common/json.h"
#include "native/engine/mihomo_config.h"
#include "native/engine/mihomo_home.h"
#include "native/engine/sing_box_config.h"
#include "native/engine/xray_config.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/process.h"
#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack.h"
#include "tests/engines/config_matrix.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

// Schema errors that the engines themselves do not share, by engine:
// - xray: the schema generated from xray's configuration code has no
//   "domainMatcher" in its routing object, which xray itself still accepts;
// - mihomo: a present but blank flow is written as an empty YAML value (null),
//   which the schema's flow list does not allow; mihomo reads it as no flow.
const std::map<std::string, std::set<std::string>> kKnownSchemaErrors{
    {"xray",
     {"/routing must NOT have additional properties {\"additionalProperty\":\"domainMatcher\"}"}},
    {"mihomo",
     {"/proxies/0/flow must be equal to one of the allowed values {\"allowedValues\":"
      "[\"xtls-rprx-origin\",\"xtls-rprx-direct\",\"xtls-rprx-splice\",\"xtls-rprx-vision\"]}"}},
};

struct ChildRun {
  std::uint32_t exit_code = 0;
  std::string output;  // standard output, then standard error
};

std::string drain(platform::PipeReader& pipe) {
  std::string out;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> n = pipe.read(buffer, sizeof buffer);
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

ChildRun run(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Result<platform::PipedChild> child = platform::spawn_with_output_pipes(program, args);
  if (!child) return {255, "cannot start " + program.string() + ": " + child.error()};
  std::string err;
  std::thread err_reader([&] { err = drain(child->stderr_pipe); });
  std::string out = drain(child->stdout_pipe);
  err_reader.join();
  Result<std::uint32_t> code = child->process.wait();
  return {code ? *code : 255, out + err};
}

std::optional<std::filesystem::path> tool(const char* variable) {
  std::optional<std::filesystem::path> path = platform::env_path(variable);
  if (path && path->empty()) return std::nullopt;
  return path;
}

struct Config {
  std::string engine;  // "xray", "sing-box", "mihomo"
  std::filesystem::path file;
};

class EngineJudgeTest : public ::testing::Test {
 protected:
  void write(std::vector<Config>& out, const std::string& engine, const std::string& name,
             const Result<std::string>& text) {
    ASSERT_TRUE(text.ok()) << name << ": " << text.error();
    const std::filesystem::path file = dir_.path() / name;
    ASSERT_TRUE(platform::write_file(file, *text).ok());
    out.push_back({engine, file});
  }

  // Every realistic profile for every engine and mihomo mode.
  std::vector<Config> matrix() {
    std::vector<Config> out;
    const RulePack default_pack = deserialize_rule_pack(DEFAULT_RULE_PACK_JSON).value();
    const CompiledDirectRules default_rules = compile_direct_rules(default_pack);
    const std::vector<AppRouteItem> routes{{"chrome.exe", "vpn"}, {"Telegram.exe", "VPN"},
                                           {"game.exe", "direct"}};
    for (const auto& [name, p] : testing::judge_profiles()) {
      write(out, "xray", name + ".xray.json", render_xray_config(p));
      write(out, "sing-box", name + ".sing-box.json", render_sing_box_config(p));
      write(out, "mihomo", name + ".proxy.yaml", render_mihomo_config(p, default_pack, default_rules, false, {}));
      write(out, "mihomo", name + ".tun.yaml", render_mihomo_config(p, default_pack, default_rules, true, {}));
      write(out, "mihomo", name + ".tun-apps.yaml",
            render_mihomo_config(p, default_pack, default_rules, true, routes));
    }
    // Servers named like the engine's own outbounds or the group, and near
    // misses of those names.
    std::vector<std::string> names = testing::taken_server_names();
    for (const std::string& n : testing::near_taken_server_names()) names.push_back(n);
    for (size_t i = 0; i < names.size(); ++i) {
      VlessProfile p = testing::full_profile();
      p.name = names[i];
      const std::string stem = "server-name-" + std::to_string(i);
      write(out, "mihomo", stem + ".proxy.yaml", render_mihomo_config(p, default_pack, default_rules, false, {}));
      write(out, "mihomo", stem + ".tun-apps.yaml", render_mihomo_config(p, default_pack, default_rules, true, routes));
    }
    // Rule values and process names that must not change the file's shape.
    const RulePack hostile_pack = deserialize_rule_pack(testing::kHostileRulePackJson).value();
    write(out, "mihomo", "hostile-pack.tun-apps.yaml",
          render_mihomo_config(testing::full_profile(), hostile_pack,
                               compile_direct_rules(hostile_pack), true, testing::hostile_routes()));
    return out;
  }

  // node schema_check.mjs ENGINE FILES...: file -> {errors, keys, proxy}.
  Json schema_report(const std::string& engine, const std::vector<Config>& configs) {
    std::vector<std::string> args{schema_check_->string(), engine};
    for (const Config& c : configs) {
      if (c.engine == engine) args.push_back(c.file.string());
    }
    const ChildRun r = run(*node_, args);
    EXPECT_EQ(r.exit_code, 0u) << r.output;
    const std::string json = r.output.substr(0, r.output.find('\n'));
    Result<Json> report = parse_json(json);
    EXPECT_TRUE(report.ok()) << r.output;
    return report.ok() ? *report : Json::object();
  }

  bool need(std::initializer_list<const char*> variables) {
    for (const char* v : variables) {
      if (!tool(v)) {
        skip_reason_ = std::string(v) + " is not set: the engines and the schema checker are "
                                        "built by scripts/stages/30-engines.sh";
        return false;
      }
    }
    return true;
  }

  testing::ScopedTempDir dir_;
  std::optional<std::filesystem::path> node_ = tool("VELMORA_NODE");
  std::optional<std::filesystem::path> schema_check_ = tool("VELMORA_SCHEMA_CHECK");
  std::string skip_reason_;
};

TEST_F(EngineJudgeTest, EnginesAcceptEveryGeneratedConfiguration) {
  if (!need({"VELMORA_XRAY", "VELMORA_SING_BOX", "VELMORA_MIHOMO", "VELMORA_COUNTRY_DB"})) {
    GTEST_SKIP() << skip_reason_;
  }
  // The shipped database beside an engine, and mihomo's home without one.
  const std::filesystem::path shipped = dir_.path() / "engine" / MIHOMO_COUNTRY_DB_FILE;
  ASSERT_TRUE(platform::make_directories(shipped.parent_path()).ok());
  std::filesystem::copy_file(*tool("VELMORA_COUNTRY_DB"), shipped);
  const std::filesystem::path mihomo_home = dir_.path() / "mihomo-home";
  Result<std::optional<std::filesystem::path>> provided =
      provide_mihomo_country_db(shipped.parent_path() / "mihomo.exe", mihomo_home);
  ASSERT_TRUE(provided.ok() && *provided) << (provided.ok() ? "nothing copied" : provided.error());
  for (const Config& c : matrix()) {
    const std::string file = c.file.string();
    ChildRun r;
    if (c.engine == "xray") {
      r = run(*tool("VELMORA_XRAY"), {"run", "-test", "-config", file});
    } else if (c.engine == "sing-box") {
      r = run(*tool("VELMORA_SING_BOX"), {"check", "-c", file});
    } else {
      r = run(*tool("VELMORA_MIHOMO"), {"-t", "-d", mihomo_home.string(), "-f", file});
    }
    EXPECT_EQ(r.exit_code, 0u) << c.engine << " refused " << c.file.filename() << ":\n"
                               << r.output;
  }
}

TEST_F(EngineJudgeTest, SchemasAcceptEveryGeneratedConfiguration) {
  if (!need({"VELMORA_NODE", "VELMORA_SCHEMA_CHECK"})) GTEST_SKIP() << skip_reason_;
  const std::vector<Config> configs = matrix();
  for (const char* engine : {"xray", "sing-box", "mihomo"}) {
    const Json report = schema_report(engine, configs);
    for (auto it = report.begin(); it != report.end(); ++it) {
      for (const Json& error : (*it)["errors"]) {
        const std::string text = error.get<std::string>();
        auto known = kKnownSchemaErrors.find(engine);
        if (known != kKnownSchemaErrors.end() && known->second.contains(text)) continue;
        ADD_FAILURE() << engine << " schema: " << it.key() << ": " << text;
      }
    }
  }
}

// Quotes and backslashes in every mihomo text leave the YAML's shape alone,
// and every text reads back exactly.
TEST_F(EngineJudgeTest, MihomoProfileTextsStayValues) {
  if (!need({"VELMORA_NODE", "VELMORA_SCHEMA_CHECK"})) GTEST_SKIP() << skip_reason_;
  std::vector<Config> configs;
  write(configs, "mihomo", "plain.yaml",
        render_mihomo_config(testing::full_profile(), {}, {}, false, {}));
  VlessProfile quoted = testing::full_profile();
  for (std::string* text : {&quoted.name, &quoted.server, &quoted.uuid}) *text += "\"q\\b'{c}[d]";
  for (auto* text : {&quoted.flow, &quoted.sni, &quoted.fingerprint, &quoted.publicKey,
                     &quoted.shortId}) {
    **text += "\"q\\b'{c}[d]";
  }
  write(configs, "mihomo", "quoted.yaml", render_mihomo_config(quoted, {}, {}, false, {}));
  const Json report = schema_report("mihomo", configs);
  const Json& plain = report[configs[0].file.string()];
  const Json& hostile = report[configs[1].file.string()];
  EXPECT_EQ(hostile["keys"], plain["keys"]);
  const Json& proxy = hostile["proxy"];
  EXPECT_EQ(proxy["name"], quoted.name);
  EXPECT_EQ(proxy["server"], quoted.server);
  EXPECT_EQ(proxy["uuid"], quoted.uuid);
  EXPECT_EQ(proxy["servername"], *quoted.sni);
  EXPECT_EQ(proxy["flow"], *quoted.flow);
  EXPECT_EQ(proxy["client-fingerprint"], *quoted.fingerprint);
  EXPECT_EQ(proxy["reality-opts"]["public-key"], *quoted.publicKey);
  EXPECT_EQ(proxy["reality-opts"]["short-id"], *quoted.shortId);
}

}  // namespace
}  // namespace velmora

// The page's typed bridge (ui/src/bridge.ts) names the same commands and
// shell operations as the native tables; a name on one side only would be
// refused at run time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "native/shell/bridge/bridge.h"
#include "native/shell/bridge/dispatcher.h"

namespace velmora {
namespace {

std::string page_bridge_source() {
  // This file sits in native/shell/bridge/; the page in ui/src/.
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                    "ui" / "src" / "bridge.ts";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The member names of `export interface <name> { ... }`.
std::set<std::string> interface_members(const std::string& source, const std::string& name) {
  const std::string opening = "export interface " + name + " {";
  const size_t begin = source.find(opening);
  EXPECT_NE(begin, std::string::npos) << name;
  if (begin == std::string::npos) return {};
  const size_t end = source.find("\n}", begin);
  const std::string body = source.substr(begin + opening.size(), end - begin - opening.size());
  static const std::regex member(R"re(\n\s*"?([A-Za-z_.]+)"?\s*:\s*Call<)re");
  std::set<std::string> names;
  for (std::sregex_iterator it(body.begin(), body.end(), member), last; it != last; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

template <typename Names>
std::set<std::string> as_set(const Names& names) {
  return {names.begin(), names.end()};
}

TEST(PageNames, MatchTheNativeTables) {
  const std::string source = page_bridge_source();
  const std::set<std::string> commands = as_set(command_names());
  const std::set<std::string> operations = as_set(shell_operation_names());
  EXPECT_EQ(commands.size(), 18u);
  EXPECT_EQ(interface_members(source, "CommandMap"), commands);
  EXPECT_EQ(interface_members(source, "ShellOpMap"), operations);
}

}  // namespace
}  // namespace velmora

#include "native/shell/assets/embedded_assets.h"

#include <gtest/gtest.h>

#include "native/platform/files.h"

namespace velmora {
namespace {

TEST(EmbeddedAssets, EveryFileOfTheInterfaceIsThereCompressed) {
  const std::pair<const char*, const char*> rows[] = {
      {"/index.html", "text/html"},      {"/assets/index.js", "text/javascript"},
      {"/assets/index.css", "text/css"}, {"/icon.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
  };
  ASSERT_EQ(embedded_assets().size(), std::size(rows));
  for (const auto& [path, mime] : rows) {
    auto asset = load_asset(path);
    ASSERT_TRUE(asset && *asset) << path;
    EXPECT_EQ((*asset)->mime, mime);
    EXPECT_FALSE((*asset)->bytes.empty());
  }
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.mime.starts_with("text/")) {
      EXPECT_LT(asset.size, asset.original_size) << asset.path;
    }
  }
  EXPECT_EQ(load_asset("/")->value().bytes, load_asset("/index.html")->value().bytes);
  EXPECT_NE(load_asset("/index.html")->value().bytes.find("./assets/index.js"), std::string::npos);
}

TEST(EmbeddedAssets, NothingElseIsServed) {
  for (const char* path : {"", "/index.htm", "/assets/", "/../index.html", "/INDEX.HTML",
                           "index.html", "/assets/index.js.map", "/etc/passwd"}) {
    auto asset = load_asset(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_FALSE(*asset) << path;
  }
}

}  // namespace
}  // namespace velmora

// The interface's files compiled into the executable, brotli-compressed, and
// their lookup by path, for every shell (GTK on the host, WebView2 on
// Windows). The table is generated at build time from ui/dist
// (cmake/embed_ui_assets.cmake).
//
// Thread rules: the table is immutable; load_asset is reentrant.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index.js", ...
  std::string_view mime;
  const unsigned char* data;  // brotli
  std::size_t size;
  std::size_t original_size;
};

// Generated.
std::span<const EmbeddedAsset> embedded_assets();

struct LoadedAsset {
  std::string mime;
  std::string bytes;
};

// The file at `path` ("/" is "/index.html"), decompressed; nullopt when there
// is none. Fails only when the stored bytes do not decompress.
[[nodiscard]] Result<std::optional<LoadedAsset>> load_asset(std::string_view path);

// The table is whole: no file is empty and the main window's page is there
// and decompresses.
[[nodiscard]] Status check_asset_table();

}  // namespace velmora

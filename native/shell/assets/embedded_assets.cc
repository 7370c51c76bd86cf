#include "native/shell/assets/embedded_assets.h"

#include <brotli/decode.h>

#include "native/shell/services/app_config.h"

namespace velmora {

Result<std::optional<LoadedAsset>> load_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path != path) continue;
    std::string bytes(asset.original_size, '\0');
    size_t size = bytes.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                                reinterpret_cast<uint8_t*>(bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size) {
      return Err("damaged embedded asset " + std::string(path));
    }
    return std::optional<LoadedAsset>(LoadedAsset{std::string(asset.mime), std::move(bytes)});
  }
  return std::optional<LoadedAsset>();
}

Status check_asset_table() {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.size == 0 || asset.original_size == 0) {
      return Err("empty embedded asset " + std::string(asset.path));
    }
  }
  Result<std::optional<LoadedAsset>> page = load_asset(app::MAIN_WINDOW_PAGE);
  if (!page) return page.err();
  if (!*page) return Err("the embedded page is missing");
  return Ok();
}

}  // namespace velmora

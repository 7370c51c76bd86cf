#include "native/shell/bridge/page_host.h"

#include <cstdio>
#include <utility>

namespace velmora {

bool is_address_of(std::string_view origin, std::string_view address) {
  return address.size() > origin.size() && address.starts_with(origin) && address[origin.size()] == '/';
}

std::string asset_content_type(std::string_view mime) {
  std::string type(mime);
  if (mime.starts_with("text/") || mime == "image/svg+xml") type += "; charset=utf-8";
  return type;
}

AssetAnswer answer_asset(Result<std::optional<LoadedAsset>> asset) {
  if (!asset) return AssetAnswer{.status = 500, .reason = "Internal Server Error"};
  if (!*asset) return AssetAnswer{.status = 404, .reason = "Not Found"};
  return AssetAnswer{.status = 200,
                     .reason = "OK",
                     .content_type = asset_content_type((*asset)->mime),
                     .body = std::move((*asset)->bytes)};
}

PageHost::PageHost(Bridge& bridge, std::string origin, PostToUi post, AssetSource assets)
    : bridge_(bridge),
      origin_(std::move(origin)),
      post_(std::move(post)),
      assets_(std::move(assets)),
      self_(std::make_shared<PageHost*>(this)) {}

PageHost::~PageHost() = default;

std::string PageHost::page_address(std::string_view path) const {
  if (path.starts_with('/')) path.remove_prefix(1);
  return origin_ + "/" + std::string(path);
}

std::optional<AssetAnswer> PageHost::answer_request(std::string_view address) const {
  if (!is_page_address(address)) return std::nullopt;
  std::string_view path = address.substr(origin_.size());
  return answer_asset(assets_(path.substr(0, path.find_first_of("?#"))));
}

void PageHost::take_call(std::string_view source, std::string_view text) {
  // Only the page itself calls, whatever the view shows by now.
  if (!is_page_address(source)) return;
  bridge_.handle(text, [post = post_, host = std::weak_ptr(self_), document = document_](
                            std::optional<std::int64_t> id, CommandAnswer answer) {
    if (!id) {  // nothing to answer it by
      std::fprintf(stderr, "velmora: unanswerable bridge call: %s\n", answer ? "" : answer.error().c_str());
      return;
    }
    // A later document numbers its own calls from 1: this answer is not theirs.
    post([host, document, script = resolve_script(*id, answer)] {
      PageHost* page = lock<PageHost>(host);
      if (page != nullptr && page->document_ == document) page->run_script(script);
    });
  });
}

}  // namespace velmora

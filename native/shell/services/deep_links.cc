#include "native/shell/services/deep_links.h"

#include "native/common/text.h"
#include "native/platform/environment.h"

namespace velmora {

bool is_app_deep_link(std::string_view text) {
  return text.size() >= DEEP_LINK_PREFIX.size() &&
         to_lower_ascii(text.substr(0, DEEP_LINK_PREFIX.size())) == DEEP_LINK_PREFIX && validate_utf8(text).ok();
}

std::vector<std::string> take_pending_deep_links(PendingDeepLinks& queue) {
  auto links = queue.lock();
  if (links.broken()) return {};
  return std::exchange(*links, {});
}

std::vector<std::string> filter_deep_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    if (is_app_deep_link(arg)) links.push_back(arg);
  }
  return links;
}

std::vector<std::string> get_startup_deep_links() {
  return filter_deep_links(platform::command_line_args());
}

}  // namespace velmora

#include "native/platform/environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "native/common/text.h"
#include "native/platform/os_error.h"

namespace velmora::platform {
namespace {

const char* raw_env(std::string_view name) { return std::getenv(std::string(name).c_str()); }

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  const char* value = raw_env(name);
  if (value == nullptr || !validate_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> env_path(std::string_view name) {
  const char* value = raw_env(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

Status set_env(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return Err(os_error_text(errno));
  }
  return Ok();
}

Status unset_env(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) return Err(os_error_text(errno));
  return Ok();
}

std::filesystem::path temp_dir() {
  const char* tmp = raw_env("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

std::filesystem::path user_data_dir() {
  std::filesystem::path base;
  if (auto local = env_path("LOCALAPPDATA")) {
    base = *local;
  } else if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) {
    base = *xdg;
  } else if (auto home = env_path("HOME"); home && !home->empty()) {
    base = *home / ".local" / "share";
  } else {
    base = temp_dir();
  }
  return base / APP_DATA_DIR_NAME;
}

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(os_error_text(ec.value()));
  return path;
}

Result<std::filesystem::path> current_dir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) return Err(os_error_text(ec.value()));
  return path;
}

std::vector<std::string> command_line_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace velmora::platform

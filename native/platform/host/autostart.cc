#include "native/platform/autostart.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/os_error.h"

namespace velmora::platform {
namespace {

Result<std::filesystem::path> entry_path(const AutostartEntry& entry) {
  std::filesystem::path config;
  if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
    config = *xdg;
  } else if (auto home = env_path("HOME"); home && !home->empty()) {
    config = *home / ".config";
  } else {
    return Err(os_error_text(ENOENT));
  }
  return config / "autostart" / (std::string(entry.id) + ".desktop");
}

// The Exec key: the path as one quoted argument (", `, $ and \ escaped by
// a backslash), then the key's own escaping (every \ doubled) and % doubled
// so that no field code is read.
std::string exec_value(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

}  // namespace

Result<bool> autostart_is_enabled(const AutostartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return path.err();
  auto bytes = read_file(*path);
  if (!bytes) return bytes.err();
  return bytes->has_value();
}

Status autostart_enable(const AutostartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return path.err();
  const std::string exe = entry.executable.string();
  // A line break would end the Exec key and start another.
  if (exe.find_first_of("\r\n") != std::string::npos) return Err(os_error_text(EINVAL));
  if (Status s = make_directories(path->parent_path()); !s) return s;
  const std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" +
                           std::string(entry.name) + "\nExec=" +
                           exec_value(exe) +
                           "\nStartupNotify=false\nTerminal=false\n";
  return write_file(*path, text);
}

Status autostart_disable(const AutostartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return path.err();
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return Err(os_error_text(ec.value()));
  return Ok();
}

}  // namespace velmora::platform

#include "native/platform/files_common.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "native/platform/files.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

using NativeName = std::filesystem::path::string_type;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `rest`, what follows the file's own name, is `.tmp-<digits>-<digits>`.
bool is_write_temporary_suffix(const NativeName& rest) {
  std::string ascii;
  for (const auto c : rest) {
    const auto code = static_cast<std::make_unsigned_t<NativeName::value_type>>(c);
    if (code > 0x7f) return false;
    ascii.push_back(static_cast<char>(code));
  }
  std::string_view text = ascii;
  if (!text.starts_with(kTemporaryMark)) return false;
  text.remove_prefix(kTemporaryMark.size());
  const size_t dash = text.find('-');
  return dash != std::string_view::npos && all_digits(text.substr(0, dash)) &&
         all_digits(text.substr(dash + 1));
}

}  // namespace

std::filesystem::path write_temporary_path(const std::filesystem::path& path,
                                           std::uint64_t process_id) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += std::string(kTemporaryMark) + std::to_string(process_id) + "-" + std::to_string(counter++);
  return temp;
}

void remove_stale_write_files(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const NativeName file = path.filename().native();
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const NativeName name = it->path().filename().native();
    if (name.size() <= file.size() || name.compare(0, file.size(), file) != 0) continue;
    if (!is_write_temporary_suffix(name.substr(file.size()))) continue;
    std::error_code entry_ec;
    const auto changed = std::filesystem::last_write_time(it->path(), entry_ec);
    if (entry_ec || now - changed < STALE_WRITE_AGE) continue;
    std::filesystem::remove(it->path(), entry_ec);
  }
}

}  // namespace velmora::platform

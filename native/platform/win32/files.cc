// Whole-file reads and atomic replaces with the Windows file API (see
// native/platform/files.h).
#include "native/platform/files.h"

#include <windows.h>

#include "native/platform/files_common.h"
#include "native/platform/os_error.h"
#include "native/platform/win32/handle.h"

namespace velmora::platform {
namespace {

Err last_error() { return Err(os_error_text(last_os_error())); }

// The errors that mean "the file or a folder on its path is not there".
bool is_not_found(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:   // 2
    case ERROR_PATH_NOT_FOUND:   // 3
    case ERROR_INVALID_DRIVE:    // 15
    case ERROR_BAD_NETPATH:      // 53
    case ERROR_BAD_NET_NAME:     // 67
      return true;
    default:
      return false;
  }
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error();
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get())) return last_error();
  if (!::CloseHandle(file.release())) return last_error();
  return Ok();
}

// `bytes` in a new file beside `path`, flushed; its name.
Result<std::filesystem::path> write_beside(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = write_temporary_path(path, ::GetCurrentProcessId());
  if (auto s = write_new_file(temp, bytes); !s) {
    ::DeleteFileW(temp.c_str());
    return s.err();
  }
  return temp;
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  // A folder in the file's place fails here with access denied.
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (is_not_found(::GetLastError())) return std::optional<std::string>();
    return last_error();
  }
  std::string data;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return last_error();
    if (n == 0) break;
    data.append(buf, n);
  }
  return std::optional<std::string>(std::move(data));
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  Result<std::filesystem::path> temp = write_beside(path, bytes);
  if (!temp) return temp.err();
  if (!::MoveFileExW(temp->c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Err e = last_error();
    ::DeleteFileW(temp->c_str());
    return e;
  }
  return Ok();
}

Result<bool> create_file_if_absent(const std::filesystem::path& path, std::string_view bytes) {
  Result<std::filesystem::path> temp = write_beside(path, bytes);
  if (!temp) return temp.err();
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `path` is taken.
  if (::MoveFileExW(temp->c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = ::GetLastError();
  ::DeleteFileW(temp->c_str());
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return Err(os_error_text(static_cast<int>(error)));
}

Status make_directories(const std::filesystem::path& path) {
  if (path.empty() || ::CreateDirectoryW(path.c_str(), nullptr)) return Ok();
  const DWORD first = ::GetLastError();
  if (is_folder(path)) return Ok();
  if (first != ERROR_PATH_NOT_FOUND && first != ERROR_FILE_NOT_FOUND) return Err(os_error_text(static_cast<int>(first)));
  // A parent is missing: make the parents, then try again.
  const std::filesystem::path parent = path.parent_path();
  if (parent == path || parent.empty()) return Err(os_error_text(static_cast<int>(first)));
  if (auto s = platform::make_directories(parent); !s) return s;
  if (::CreateDirectoryW(path.c_str(), nullptr) || is_folder(path)) return Ok();
  return last_error();
}

}  // namespace velmora::platform

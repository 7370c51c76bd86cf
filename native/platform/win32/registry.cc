// The Windows registry through the Reg*W API (see native/platform/registry.h).
#include "native/platform/registry.h"

#include <windows.h>

#include "native/platform/os_error.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {

// Reads and changes registry keys through handles that each belong to one RegistryKey and close
// with it. A root is opened first with a chosen view; open and create then start from that key,
// copy its view into the new Impl and return a key with a handle of its own. Values travel as raw
// bytes plus a type number, without conversion here. Failures come back as the system's text for
// the returned code, while a value that does not exist is a successful, empty result.
struct RegistryKey::Impl {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY, KEY_WOW64_32KEY or 0, repeated on every open below this
  // key so that its subkeys stay in the same view.
  REGSAM view = 0;

  ~Impl() {
    if (key != nullptr) ::RegCloseKey(key);
  }
};

namespace {

// The Reg* calls return their error code instead of setting the last error, so the text has to be
// made from rc.
Err reg_err(LSTATUS rc) { return Err(os_error_text(static_cast<int>(rc))); }

HKEY root_handle(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kCurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::kClassesRoot: return HKEY_CLASSES_ROOT;
  }
  return HKEY_CURRENT_USER;
}

REGSAM view_flag(RegistryView view) {
  switch (view) {
    case RegistryView::kDefault: return 0;
    case RegistryView::k64: return KEY_WOW64_64KEY;
    case RegistryView::k32: return KEY_WOW64_32KEY;
  }
  return 0;
}

// Leaves the view out; each open has to OR it in.
REGSAM access_mask(RegistryAccess access) {
  return access == RegistryAccess::kReadWrite ? KEY_READ | KEY_WRITE : KEY_READ;
}

}  // namespace

RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
// Defaulted here rather than in a header because destroying the unique_ptr needs the complete
// Impl.
RegistryKey::~RegistryKey() = default;

Result<RegistryKey> RegistryKey::open_root(RegistryRoot root, RegistryView view, RegistryAccess access) {
  auto impl = std::make_unique<Impl>();
  impl->view = view_flag(view);
  const LSTATUS rc = ::RegOpenKeyExW(root_handle(root), nullptr, 0, access_mask(access) | impl->view, &impl->key);
  if (rc != ERROR_SUCCESS) return reg_err(rc);
  return RegistryKey(std::move(impl));
}

Result<RegistryKey> RegistryKey::open(std::string_view path, RegistryAccess access) const {
  auto impl = std::make_unique<Impl>();
  impl->view = impl_->view;
  const LSTATUS rc = ::RegOpenKeyExW(impl_->key, win32::widen(path).c_str(), 0,
                                     access_mask(access) | impl->view, &impl->key);
  if (rc != ERROR_SUCCESS) return reg_err(rc);
  return RegistryKey(std::move(impl));
}

// Missing keys along the path are made too, and a key that already exists is simply opened; the
// null last argument drops the information which of the two happened.
Result<RegistryKey> RegistryKey::create(std::string_view path) const {
  auto impl = std::make_unique<Impl>();
  impl->view = impl_->view;
  const LSTATUS rc = ::RegCreateKeyExW(impl_->key, win32::widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ | KEY_WRITE | impl->view, nullptr, &impl->key, nullptr);
  if (rc != ERROR_SUCCESS) return reg_err(rc);
  return RegistryKey(std::move(impl));
}

std::vector<std::string> RegistryKey::subkey_names() const {
  std::vector<std::string> names;
  // Key names are at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // Reset every round, since the call overwrites it: going in it is the buffer size with the
    // terminator, coming out the name's length without it.
    DWORD len = static_cast<DWORD>(std::size(name));
    const LSTATUS rc = ::RegEnumKeyExW(impl_->key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    names.push_back(win32::narrow_lossy(std::wstring_view(name, len)));
  }
  return names;
}

Result<std::optional<RegistryValue>> RegistryKey::value(std::string_view name) const {
  const std::wstring wname = win32::widen(name);
  RegistryValue out;
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this only asks for the size.
  LSTATUS rc = ::RegQueryValueExW(impl_->key, wname.c_str(), nullptr, &type, nullptr, &size);
  // The value can grow between the two calls; ask again until it fits.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    out.bytes.resize(size);
    // If the value grew from 10 to 14 bytes since the size was read, this gives ERROR_MORE_DATA
    // and sets size to 14, and the next round has room for it.
    rc = ::RegQueryValueExW(impl_->key, wname.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(out.bytes.data()), &size);
    if (rc == ERROR_SUCCESS) {
      // The value may also have shrunk, so the bytes are cut to the count really read.
      out.bytes.resize(size);
      out.type = type;
      return std::optional<RegistryValue>(std::move(out));
    }
  }
  // Also reached when the value is deleted between the two calls.
  if (rc == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>();
  return reg_err(rc);
}

Status RegistryKey::set_value(std::string_view name, const RegistryValue& value) const {
  const LSTATUS rc = ::RegSetValueExW(impl_->key, win32::widen(name).c_str(), 0, value.type,
                                      reinterpret_cast<const BYTE*>(value.bytes.data()),
                                      static_cast<DWORD>(value.bytes.size()));
  if (rc != ERROR_SUCCESS) return reg_err(rc);
  return Ok();
}

Status RegistryKey::delete_value(std::string_view name) const {
  // Deleting a value that does not exist is an error, not a success.
  const LSTATUS rc = ::RegDeleteValueW(impl_->key, win32::widen(name).c_str());
  if (rc != ERROR_SUCCESS) return reg_err(rc);
  return Ok();
}

}  // namespace velmora::platform

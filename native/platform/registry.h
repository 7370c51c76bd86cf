// The Windows registry: keys under a root in a given view, subkey enumeration
// and typed values as raw bytes, plus the OS-independent helpers that decode
// and build those bytes.
//
// On the host the registry is a stand-in backed by a JSON file (README.md,
// "Host registry stand-in"); it stores and returns the same bytes Windows
// would, so code above this interface behaves the same on both.
//
// Paths below a key use "\" as separator. Key and value names compare
// ASCII-case-insensitively, as in the Windows registry.
//
// Thread rules: a RegistryKey is move-only and used by one thread at a time;
// different keys may be used from different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora::platform {

enum class RegistryRoot { kCurrentUser, kLocalMachine, kClassesRoot };

// kDefault: no view flag (the view native to the program); k64/k32:
// KEY_WOW64_64KEY/KEY_WOW64_32KEY. Keys opened below a key share its view.
enum class RegistryView { kDefault, k64, k32 };

enum class RegistryAccess { kRead, kReadWrite };

// Value types (REG_* constants). A value may carry any other number too.
namespace reg_type {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kDwordBigEndian = 5;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;
}  // namespace reg_type

// One value: its type and its bytes exactly as the registry stores them
// (texts as UTF-16LE with their terminating NUL, REG_DWORD as 4 bytes
// little-endian, ...).
struct RegistryValue {
  std::uint32_t type = reg_type::kNone;
  std::string bytes;

  bool operator==(const RegistryValue&) const = default;
};

class RegistryKey {
 public:
  // The root key itself (RegOpenKeyExW(root, nullptr, ...) with the view's
  // flag). On the host it always succeeds unless the stand-in file cannot
  // be read or parsed.
  static Result<RegistryKey> open_root(RegistryRoot root, RegistryView view,
                                       RegistryAccess access = RegistryAccess::kRead);

  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  ~RegistryKey();

  // An existing key below this one ("" reopens this key). A missing key is
  // an error (ERROR_FILE_NOT_FOUND / ENOENT) with the system's text.
  Result<RegistryKey> open(std::string_view path,
                           RegistryAccess access = RegistryAccess::kRead) const;

  // The key below this one, created with its missing parents; opened for
  // reading and writing.
  Result<RegistryKey> create(std::string_view path) const;

  // Names of the direct subkeys in enumeration order; positions that cannot
  // be read are skipped.
  std::vector<std::string> subkey_names() const;

  // A value by name ("" is the key's default value); nullopt when missing.
  Result<std::optional<RegistryValue>> value(std::string_view name) const;

  // Writes or replaces a value (the key must be open for writing).
  Status set_value(std::string_view name, const RegistryValue& value) const;

  // Deletes a value; a missing value is an error.
  Status delete_value(std::string_view name) const;

  struct Impl;  // per OS

 private:
  explicit RegistryKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT".
std::string_view registry_root_name(RegistryRoot root);

// The root for its full name or short form (HKCU, HKLM, HKCR), ASCII letters
// in any case; nullopt for anything else.
std::optional<RegistryRoot> parse_registry_root(std::string_view name);

// "REG_SZ", "REG_DWORD", ... for the types named in reg_type; nullopt for
// other numbers. parse_registry_type is the inverse (exact upper case).
std::optional<std::string_view> registry_type_name(std::uint32_t type);
std::optional<std::uint32_t> parse_registry_type(std::string_view name);

// A text value (REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ) decoded from UTF-16LE:
// unpaired surrogates become U+FFFD, an odd last byte is ignored, trailing
// NULs are removed, and in REG_MULTI_SZ each inner NUL becomes a line feed.
// REG_EXPAND_SZ is not expanded. nullopt for every other type.
std::optional<std::string> registry_text(const RegistryValue& value);

// The strings of a REG_MULTI_SZ (the empty string ends the list); nullopt
// for every other type.
std::optional<std::vector<std::string>> registry_multi_text(const RegistryValue& value);

// A 32-bit number: REG_DWORD (4 bytes little-endian) or REG_DWORD_BIG_ENDIAN
// (4 bytes big-endian); nullopt for another type or size.
std::optional<std::uint32_t> registry_dword(const RegistryValue& value);

// Builders with the bytes Windows stores: a text (REG_SZ or REG_EXPAND_SZ)
// as UTF-16LE with one terminating NUL; a REG_MULTI_SZ with a NUL after each
// string and one more at the end; a REG_DWORD or REG_DWORD_BIG_ENDIAN.
RegistryValue registry_text_value(std::string_view utf8, std::uint32_t type = reg_type::kSz);
RegistryValue registry_multi_text_value(const std::vector<std::string>& utf8);
RegistryValue registry_dword_value(std::uint32_t number, std::uint32_t type = reg_type::kDword);

}  // namespace velmora::platform

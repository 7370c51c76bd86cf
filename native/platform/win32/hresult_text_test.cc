#include "native/platform/win32/hresult_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "native/platform/os_error.h"

namespace velmora::platform::win32 {
namespace {

TEST(HresultText, AWrappedWindowsErrorReadsAsThatError) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MOD_NOT_FOUND}) {
    EXPECT_EQ(hresult_text(HRESULT_FROM_WIN32(code)), os_error_text(static_cast<int>(code))) << code;
  }
}

TEST(HresultText, OtherFailuresKeepTheirCodeInHexadecimal) {
  const std::pair<HRESULT, const char*> rows[] = {
      {E_NOINTERFACE, " (HRESULT 0x80004002)"},
      {REGDB_E_CLASSNOTREG, " (HRESULT 0x80040154)"},
      {static_cast<HRESULT>(0x8badf00dL), " (HRESULT 0x8badf00d)"},
  };
  for (const auto& [hr, suffix] : rows) {
    const std::string text = hresult_text(hr);
    EXPECT_TRUE(text.ends_with(suffix)) << text;
    EXPECT_GT(text.size(), std::string_view(suffix).size()) << text;
  }
}

}  // namespace
}  // namespace velmora::platform::win32

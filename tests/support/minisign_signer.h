// Real minisign signatures for tests: a fresh password-less key pair made by
// Debian's `minisign` tool, and signatures of files in both forms. Host only:
// under Wine the tool cannot run and create() fails.
//
// Thread rules: one owner.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora::testing {

class MinisignSigner {
 public:
  // A key pair in `dir` (files minisign.pub, minisign.key).
  [[nodiscard]] static Result<MinisignSigner> create(const std::filesystem::path& dir);

  // The public-key file's text (two lines).
  const std::string& public_key_file() const { return public_key_file_; }

  // The signature file's text for `file`: prehashed ("ED") unless `legacy`.
  [[nodiscard]] Result<std::string> sign(const std::filesystem::path& file, bool legacy,
                                         std::string_view trusted_comment) const;

 private:
  std::filesystem::path dir_;
  std::string public_key_file_;
};

}  // namespace velmora::testing

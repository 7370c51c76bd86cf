#include "tests/support/minisign_signer.h"

#include <vector>

#include "native/platform/files.h"
#include "native/platform/process.h"

namespace velmora::testing {
namespace {

const std::filesystem::path kMinisign = "/usr/bin/minisign";

Status run_minisign(const std::vector<std::string>& args) {
  Result<platform::ChildProcess> child = platform::spawn_with_null_streams(kMinisign, args);
  if (!child) return Err("minisign: " + child.error());
  Result<std::uint32_t> code = child->wait();
  if (!code) return code.err();
  if (*code != 0) return Err("minisign exit code " + std::to_string(*code));
  return Ok();
}

Result<std::string> read_text(const std::filesystem::path& path) {
  Result<std::optional<std::string>> text = platform::read_file(path);
  if (!text) return text.err();
  if (!*text) return Err("missing " + path.string());
  return std::move(**text);
}

}  // namespace

Result<MinisignSigner> MinisignSigner::create(const std::filesystem::path& dir) {
  MinisignSigner signer;
  signer.dir_ = dir;
  if (Status s = run_minisign({"-G", "-W", "-p", (dir / "minisign.pub").string(), "-s",
                               (dir / "minisign.key").string()});
      !s) {
    return s.err();
  }
  Result<std::string> pub = read_text(dir / "minisign.pub");
  if (!pub) return pub.err();
  signer.public_key_file_ = std::move(*pub);
  return signer;
}

Result<std::string> MinisignSigner::sign(const std::filesystem::path& file, bool legacy,
                                         std::string_view trusted_comment) const {
  const std::filesystem::path sig = dir_ / "out.minisig";
  std::vector<std::string> args = {"-S", "-s", (dir_ / "minisign.key").string(), "-m",
                                   file.string(), "-x", sig.string(), "-t",
                                   std::string(trusted_comment)};
  if (legacy) args.push_back("-l");
  if (Status s = run_minisign(args); !s) return s.err();
  return read_text(sig);
}

}  // namespace velmora::testing

// minisign checks against signatures made by the real minisign tool.
#include "native/shell/services/minisign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native/platform/files.h"
#include "tests/support/minisign_signer.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using testing::MinisignSigner;
using testing::ScopedTempDir;

// The length is given because the text contains a NUL byte, at which the plain constructor would
// stop: 15 + 3 + 9 = 27 bytes.
const std::string kData("installer bytes\0\x01\xff and more", 27);

// The file's lines with line `index` replaced.
std::string replace_line(const std::string& text, size_t index, const std::string& line) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; start < text.size(); ++i) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Every line gets an LF, even a last one that had none; the parser accepts both forms.
    out += (i == index ? line : text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

std::string line_of(const std::string& text, size_t index) {
  size_t start = 0;
  // `index` must name a line that exists. Each step moves to just after the next LF.
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Signs one file with freshly made keys. Two independent signers, each in its own directory,
// supply both the right key and a wrong one.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Skipping in SetUp also keeps the test body from running, so the empty signers are never
    // dereferenced.
    GTEST_SKIP() << "the minisign tool runs on the host only";
#endif
    Result<MinisignSigner> a = MinisignSigner::create(dir_a_.path());
    ASSERT_TRUE(a.ok()) << a.error();
    Result<MinisignSigner> b = MinisignSigner::create(dir_b_.path());
    ASSERT_TRUE(b.ok()) << b.error();
    signer_.emplace(std::move(*a));
    other_.emplace(std::move(*b));
    file_ = dir_a_.path() / "setup.exe";
    ASSERT_TRUE(platform::write_file(file_, kData).ok());
  }

  // Uses EXPECT because gtest's ASSERT macros can only return from void functions. The same holds
  // for sign() below.
  MinisignPublicKey key(const MinisignSigner& signer) {
    Result<MinisignPublicKey> k = parse_minisign_public_key(signer.public_key_file());
    EXPECT_TRUE(k.ok()) << k.error();
    return k.ok() ? *k : MinisignPublicKey{};
  }

  // Signs the file on disk, which holds kData, so a check passes only when it is given those same
  // bytes.
  std::string sign(bool legacy, const MinisignSigner& signer) {
    Result<std::string> sig = signer.sign(file_, legacy, "timestamp:1700000000\tfile:setup.exe");
    EXPECT_TRUE(sig.ok()) << sig.error();
    return sig.ok() ? *sig : "";
  }

  // Returns parse errors and check errors through the same Status. A caller that cares which step
  // failed has to look at the message.
  Status verify(const MinisignPublicKey& k, const std::string& sig_text, const std::string& data) {
    Result<MinisignSignature> sig = parse_minisign_signature(sig_text);
    if (!sig) return sig.err();
    return verify_minisign(k, *sig, data);
  }

  ScopedTempDir dir_a_, dir_b_;
  std::optional<MinisignSigner> signer_, other_;
  std::filesystem::path file_;
};

TEST_F(Minisign, AcceptsBothForms) {
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string sig = sign(legacy, *signer_);
    Result<MinisignSignature> parsed = parse_minisign_signature(sig);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:setup.exe");
    EXPECT_TRUE(verify(key(*signer_), sig, kData).ok());
    // CR LF line ends read the same.
    std::string crlf;
    // The trusted comment must lose its CR during parsing; left in, it would become part of the
    // signed message and break the global signature.
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(key(*signer_), crlf, kData).ok());
  }
}

TEST_F(Minisign, KeyIdIsTheOneMinisignPrints) {
  // The tool writes the id into the comment line itself, so its own output serves as the expected
  // value.
  const std::string comment = line_of(signer_->public_key_file(), 0);
  EXPECT_EQ(comment, "untrusted comment: minisign public key " + minisign_key_id_text(key(*signer_).key_id));
  // Leading zero digits are left out, as minisign does.
  EXPECT_EQ(minisign_key_id_text({0xC3, 0x49, 0x14, 0xCC, 0x24, 0xAD, 0x5B, 0x0B}), "B5BAD24CC1449C3");
  // With every digit zero, stripping would leave nothing, so a single "0" is returned.
  EXPECT_EQ(minisign_key_id_text({}), "0");
}

TEST_F(Minisign, RefusesTampering) {
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string sig = sign(legacy, *signer_);
    const MinisignPublicKey good = key(*signer_);
    // Giving the other key the right id gets it past the id comparison, so that the signature
    // check itself has to refuse it.
    MinisignPublicKey same_id_other_key = key(*other_);
    same_id_other_key.key_id = good.key_id;

    // `error` is only the start of the message, because the key mismatch text goes on with ids
    // that differ in each run.
    struct Case {
      const char* what;
      MinisignPublicKey key;
      std::string sig;
      std::string data;
      const char* error;
    };
    // The expected texts show which of the three checks refused. Changing only the comment or the
    // global signature leaves the data signature valid, so those cases get through to the last
    // check. The borrowed global signature is well formed and therefore passes parsing.
    const Case cases[] = {
        {"one byte of the file changed", good, sig, "X" + kData.substr(1), "подпись файла не прошла проверку"},
        {"file cut short", good, sig, kData.substr(0, kData.size() - 1), "подпись файла не прошла проверку"},
        {"trusted comment changed", good, replace_line(sig, 2, "trusted comment: timestamp:1800000000"),
         kData, "доверенный комментарий подписи изменён"},
        {"global signature of another comment", good,
         replace_line(sig, 3, line_of(sign(legacy, *other_), 3)), kData,
         "доверенный комментарий подписи изменён"},
        {"another key", key(*other_), sig, kData, "подпись сделана другим ключом"},
        {"another key under the right id", same_id_other_key, sig, kData, "подпись файла не прошла проверку"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Status s = verify(c.key, c.sig, c.data);
      // Has to be an ASSERT, since the next line reads the error, which exists only on failure.
      ASSERT_FALSE(s.ok());
      EXPECT_THAT(s.error(), ::testing::StartsWith(c.error));
    }
  }
}

// Made once by minisign with a throw-away key, so that every platform's
// libgcrypt (Wine included, where the tool cannot run) checks real signatures.
TEST(MinisignKnownAnswer, VerifiesBothFormsEverywhere) {
  // Both signatures below were made over exactly these bytes, so the text cannot be edited without
  // making new ones.
  const std::string data = "velmora 0.6.0 installer";
  Result<MinisignPublicKey> key = parse_minisign_public_key(
      "untrusted comment: minisign public key C7995C6D450EDF4F\n"
      "RWRP3w5FbVyZxyZQvYKbOcJHjTR/hNBS9IQ3RstILVJeB3vvfKLjx8aW\n");
  ASSERT_TRUE(key.ok()) << key.error();
  // Parsing discards the comment line, so this id comes from the key bytes 4F DF 0E 45 6D 5C 99
  // C7, read from last to first.
  EXPECT_EQ(minisign_key_id_text(key->key_id), "C7995C6D450EDF4F");
  // The base64 starts with RU, which decodes to "ED"; the older form below starts with RW, for
  // "Ed".
  const std::string prehashed =
      "untrusted comment: signature from minisign secret key\n"
      "RURP3w5FbVyZxxpo/6JaJVyAAFjedhlUfjCfDA6qNfX98ncGcWwpqc3qr68MPK+JO36uOwpLqmjc+7zrSswOeTcc+8ENXjDMEw8=\n"
      "trusted comment: known answer\n"
      "91rmjAM7xvKq+1xszrhGfDrx+yvNrQUAFde4qGh7e5DuEHz2SSc5bmYT1lL8QrDyLhsIn4bOhhzpN/pm60hoBw==\n";
  const std::string legacy =
      "untrusted comment: signature from minisign secret key\n"
      "RWRP3w5FbVyZx5PPR9qCGutkN6lvG44u6iIZLwixUR0z8FLoscUpcKqvC3KqENdmP9gXPKqTRANLJjtwSgQ2rEsNfg9vZzD3QAk=\n"
      "trusted comment: known answer\n"
      "znSrTeRmMhfXPBiNwHzv+JdJOPrxezqap8v9tvR8wsjNYrH6zzROgEK1xdI3mVtJ0wQZg6aAgEe320u6FtgUCQ==\n";
  for (const std::string* sig_text : {&prehashed, &legacy}) {
    Result<MinisignSignature> sig = parse_minisign_signature(*sig_text);
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_TRUE(verify_minisign(*key, *sig, data).ok());
    EXPECT_FALSE(verify_minisign(*key, *sig, data + " ").ok());
    // Altered after parsing, so the data signature still holds and only the comment check can
    // refuse. Each pass parses its own copy, so nothing needs restoring.
    sig->trusted_comment = "known answer!";
    EXPECT_FALSE(verify_minisign(*key, *sig, data).ok());
  }
}

TEST(MinisignFiles, RefusesMalformedFiles) {
  const std::string key_line = "RWSxgv+7n4fScTw5dt3Fe1mNyU+zVyYruZG9yd4CGN/EIjr/286goMd/";
  // The unaltered line must parse first; otherwise the refusals below could have some other cause.
  ASSERT_TRUE(parse_minisign_public_key(key_line).ok());
  ASSERT_TRUE(parse_minisign_public_key("untrusted comment: x\n" + key_line + "\n").ok());
  // The 56 characters of a full key line decode to 42 bytes. Dropping one breaks the base64
  // itself, while dropping four leaves valid base64 of only 39 bytes, which the length check has
  // to catch.
  const std::string bad_keys[] = {
      "",
      "untrusted comment: x\n",
      "untrusted comment: x\n" + key_line + "\nextra\n",
      "RWSxgv+7n4fScTw5dt3Fe1mNyU+zVyYruZG9yd4CGN/EIjr/286goMd",     // not canonical base64
      "RUSxgv+7n4fScTw5dt3Fe1mNyU+zVyYruZG9yd4CGN/EIjr/286goMd/",  // "ED" is no key form
      "RWSxgv+7n4fScTw5dt3Fe1mNyU+zVyYruZG9yd4CGN/EIjr/286g",      // too short
  };
  for (const std::string& text : bad_keys) {
    EXPECT_FALSE(parse_minisign_public_key(text).ok()) << text;
  }

  const std::string sig_line =
      "RWSxgv+7n4fScYU5Bf9E5EbGlr5cAehxuQwgEKaYt/Q8AQ5w2eo96+z0Eiw23FZTpmUNAYUmjGIZKW9oASn+RWbomoiOvysdWgU=";
  const std::string global =
      "rhFfpWTtxokoYK9cSYKqPs9XeEt41mHaE9t0jUGw/1X8U9CS3BPNcQTytsHGGVB7asmM/FEJHzHYxvITCza1Cg==";
  // Shows that the parts are good and that the last line needs no line end.
  ASSERT_TRUE(parse_minisign_signature("untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n" + global).ok());
  // Cutting four characters removes three bytes and leaves valid base64, so the signature line
  // decodes to 71 bytes instead of 74 and the global one to 61 instead of 64. "RX" keeps the full
  // length but turns the algorithm into "Et".
  const std::string bad_sigs[] = {
      "",
      sig_line + "\ntrusted comment: t\n" + global,                                   // three lines
      "untrusted comment: u\n" + sig_line + "\ncomment: t\n" + global,               // no trusted prefix
      "untrusted comment: u\n" + sig_line.substr(4) + "\ntrusted comment: t\n" + global,
      "untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n" + global.substr(4),
      "untrusted comment: u\nRX" + sig_line.substr(2) + "\ntrusted comment: t\n" + global,  // algorithm
  };
  for (const std::string& text : bad_sigs) {
    EXPECT_FALSE(parse_minisign_signature(text).ok()) << text;
  }
}

}  // namespace
}  // namespace velmora

/*
 * Checks Ed25519 signatures and computes BLAKE2b-512 digests through libgcrypt. Both functions set
 * the library up first. Verification wraps the raw key, signature and message in S-expressions,
 * the form in which libgcrypt takes them, and frees them on every return path.
 */
#include "native/common/crypto.h"

#include <gcrypt.h>

namespace velmora {
namespace {

// Before any other libgcrypt function.
void init_library() {
  // A static local is initialised once even when several threads arrive together; the others wait
  // for it.
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  static_cast<void>(ready);
}

// Owns one S-expression; a copy would release it twice, so copying is deleted.
class Sexp {
 public:
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(s_); }
  gcry_sexp_t* out() { return &s_; }
  gcry_sexp_t get() const { return s_; }

 private:
  gcry_sexp_t s_ = nullptr;
};

}  // namespace

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                    const std::array<std::uint8_t, 64>& signature, std::string_view message) {
  init_library();
  Sexp pk, sig, data;
  if (gcry_sexp_build(pk.out(), nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      32, public_key.data()) != 0 ||
      gcry_sexp_build(sig.out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0 ||
      gcry_sexp_build(data.out(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  // Zero means the signature matches; a mismatch and an internal error both come out as false.
  return gcry_pk_verify(sig.get(), data.get(), pk.get()) == 0;
}

std::string blake2b_512(std::string_view data) {
  init_library();
  std::string digest(64, '\0');
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace velmora

/*
 * Turns an id and an identity key into decimal digits through a long chain of SHA-512 hashes, then
 * joins two such results in an order that doesn't depend on the caller. Both users compute the
 * number separately, so the iteration count, the hash input order and the digit layout must be the
 * same on both sides.
 */
#include "engine/crypto/safety_number.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

#include "common/panic.h"

namespace plumwick::crypto {

namespace {

constexpr int kIterations = 5200;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string safety_fingerprint(ByteView id, ByteView key) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) panic("SHA-512");
  std::array<std::uint8_t, 64> digest{};
  // Each call starts the shared context afresh and overwrites `digest`. Any OpenSSL failure
  // panics, so no digits are ever made from a partial hash.
  const auto round = [&](ByteView first, ByteView second, ByteView third) {
    unsigned len = 0;
    if (EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), third.data(), third.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size())
      panic("SHA-512");
  };
  static constexpr std::uint8_t kVersion[2] = {0, 0};
  // The id enters only in this first hash; later rounds carry it on through the digest, while the
  // key is mixed in again each time.
  round(ByteView(kVersion, 2), key, id);
  for (int i = 0; i < kIterations; ++i) {
    const std::array<std::uint8_t, 64> previous = digest;
    round(ByteView(previous.data(), previous.size()), key, ByteView());
  }
  std::string out;
  for (int g = 0; g < 6; ++g) {
    std::uint64_t v = 0;
    // Five bytes form a big-endian 40-bit number, of which the last five decimal digits are kept:
    // 0, 0, 2, 0, 5 is 131077 and gives "31077". Zero padding keeps each group five digits wide,
    // so 7 gives "00007". The six groups use the first 30 bytes of the digest.
    for (int b = 0; b < 5; ++b) v = (v << 8) | digest[static_cast<std::size_t>(5 * g + b)];
    char buf[8];
    std::snprintf(buf, sizeof buf, "%05u", static_cast<unsigned>(v % 100000));
    out += buf;
  }
  return out;
}

std::string safety_number(ByteView id_a, ByteView key_a, ByteView id_b, ByteView key_b) {
  std::string a = safety_fingerprint(id_a, key_a);
  std::string b = safety_fingerprint(id_b, key_b);
  // Both halves have 30 digits, so text order is also numeric order, and swapping the two users
  // gives the same result.
  return b < a ? b + a : a + b;
}

}  // namespace plumwick::crypto

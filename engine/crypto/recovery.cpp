/*
 * Sealing and opening follow the same path: decode the phrase, stretch it with the salt through
 * Argon2id, and use the resulting key for AES-256-GCM. The blob carries what opening needs except
 * the phrase and the id bound in as associated data, which the caller must supply again. A wrong
 * id fails at the tag, just as a wrong but well-formed phrase does.
 */
#include "engine/crypto/recovery.h"

#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace {

std::string v2_aad(std::string_view user_id) { return label_text("plumwick/recovery/v2", {user_id}); }

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

CryptoResult<RecoveryBlob> recovery_seal(ByteView ars, std::string_view phrase,
                                         std::string_view user_id) {
  auto secret = pairing::decode_recovery_phrase(phrase);
  if (!secret) return invalid_err("invalid recovery phrase");
  // A fresh salt gives each blob its own key, even when the phrase is the same.
  Bytes salt = random_bytes(16);
  Key32 key = PW_TRY(argon2id(secret->bytes(), salt, kRecoveryArgon2));
  Bytes nonce = random_bytes(kNonceBytes);
  // The result is ciphertext and tag without the nonce, which has its own member: a 32-byte secret
  // gives 48 bytes here.
  Bytes wrapped = aead_seal_with_nonce(key.bytes(), nonce, as_bytes(v2_aad(user_id)), ars);
  RecoveryBlob blob;
  // The version tells opening which label and id to bind; the struct's default is 1, so it must be
  // set.
  blob.version = 2;
  blob.salt = b64_std(salt);
  // Storing the costs lets a blob still open after `kRecoveryArgon2` changes, as long as they stay
  // within the accepted ranges.
  blob.memory_kib = kRecoveryArgon2.memory_kib;
  blob.iterations = kRecoveryArgon2.iterations;
  blob.parallelism = kRecoveryArgon2.parallelism;
  blob.nonce = b64_std(nonce);
  blob.wrapped_key = b64_std(wrapped);
  return blob;
}

CryptoError err_v1_needs_vault_id() {
  return CryptoError{CryptoErrorKind::Invalid, "a v1 recovery blob needs the vault id"};
}

CryptoResult<SecretBytes> recovery_open(const RecoveryBlob& blob, std::string_view phrase,
                                        std::string_view user_id,
                                        std::optional<std::string_view> legacy_vault_id) {
  // The blob chooses the cost of the stretch, so it is bounded before any memory is spent: at most
  // 1048576 KiB, which is 1 GiB. The bounds also make the casts to 32 bits below lossless,
  // negative values being refused.
  if (!in_range(blob.memory_kib, kRecoveryMinMemoryKib, kRecoveryMaxMemoryKib) ||
      !in_range(blob.iterations, 1, kRecoveryMaxIterations) ||
      !in_range(blob.parallelism, 1, kRecoveryMaxParallelism))
    return invalid_err("unreasonable Argon2 parameters");

  std::string aad;
  // Version 1 binds the vault id and ignores `user_id`; version 2 does the reverse.
  if (blob.version == 1) {
    if (!legacy_vault_id) return std::unexpected(err_v1_needs_vault_id());
    aad = label_text("plumwick/recovery/v1", {*legacy_vault_id});
  } else if (blob.version == 2) {
    aad = v2_aad(user_id);
  } else {
    return invalid_err("unsupported recovery blob version " + std::to_string(blob.version));
  }

  auto secret = pairing::decode_recovery_phrase(phrase);
  if (!secret) return invalid_err("invalid recovery phrase");
  Bytes salt = PW_TRY(decode_b64_std(blob.salt));
  const Argon2Params params{static_cast<std::uint32_t>(blob.memory_kib),
                            static_cast<std::uint32_t>(blob.iterations),
                            static_cast<std::uint32_t>(blob.parallelism)};
  Key32 key = PW_TRY(argon2id(secret->bytes(), salt, params));
  // Decoding checks no length; `aead_open` refuses a nonce that isn't 12 bytes or a wrapped key
  // shorter than the tag.
  Bytes nonce = PW_TRY(decode_b64_std(blob.nonce));
  Bytes wrapped = PW_TRY(decode_b64_std(blob.wrapped_key));
  return aead_open(key.bytes(), nonce, wrapped, as_bytes(aad));
}

bool recovery_check(const RecoveryBlob& blob, std::string_view phrase, std::string_view user_id,
                    std::optional<std::string_view> legacy_vault_id, ByteView ars) {
  auto opened = recovery_open(blob, phrase, user_id, legacy_vault_id);
  // The length is tested first, so a blob holding a secret of another size is false whatever `ars`
  // is. The bytes are compared in constant time because they are secret.
  return opened && opened->size() == 32 && constant_time_equal(opened->bytes(), ars);
}

}  // namespace plumwick::crypto

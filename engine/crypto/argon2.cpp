/*
 * Fills the reference library's context from byte views and runs Argon2id once, turning its status
 * code into a result. The inputs are borrowed for the duration of the call.
 */
#include "engine/crypto/argon2.h"

#include <argon2.h>

namespace plumwick::crypto {

CryptoResult<Key32> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                             ByteView secret, ByteView associated_data) {
  Key32 out;
  // The library reads through these pointers only; it wants them non-const.
  auto mut = [](ByteView b) { return const_cast<std::uint8_t*>(b.empty() ? nullptr : b.data()); };
  // Zeroed first, so the allocation callbacks stay null and the library uses its own memory
  // functions.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = mut(password);
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = mut(salt);
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = mut(secret);
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = mut(associated_data);
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  // The lane count is part of the result: another value gives another key. The thread count only
  // affects speed.
  ctx.lanes = params.parallelism;
  ctx.threads = params.parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2id_ctx(&ctx);
  if (rc != ARGON2_OK) return invalid_err(argon2_error_message(rc));
  return out;
}

}  // namespace plumwick::crypto

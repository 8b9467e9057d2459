/*
 * Ties a fetched invitation to its link by comparing the plain record first, then opening the
 * package, whose fields help settle which key must verify the record. The package and that key are
 * handed back only once all checks have passed.
 */
#include "engine/proto/invite_package.h"

namespace plumwick::proto {

crypto::CryptoResult<OpenedInvite> open_invite(const crypto::InviteKeys& keys, std::string_view invite_id,
                                               const InviteFetchResponse& fetched,
                                               const crypto::TeamContext* account, bool own_server) {
  using crypto::CryptoErrorKind;
  const InviteRecordDto& record = fetched.record;
  if (record.invite_id != invite_id)
    return crypto::crypto_err(CryptoErrorKind::Signature, "invite record of another invite");
  if (record.inv_sign_pub != keys.public_b64())
    return crypto::crypto_err(CryptoErrorKind::Signature, "invite record does not match the link");
  crypto::InvitePackage package = PW_TRY(crypto::open_invite_package(keys, invite_id, fetched.package_enc));
  if (package.by && *package.by != record.by)
    return crypto::crypto_err(CryptoErrorKind::Signature, "invite package of another inviter");
  std::optional<std::string> key;
  if (account && own_server) key = crypto::kv::trusted_key(*account, record.by);
  // The package's claim fills only an empty key, so a key the account trusts wins even when
  // by_sign_pub differs.
  if (!key) key = package.by_sign_pub;
  if (!key) return crypto::crypto_err(CryptoErrorKind::Signature, "unknown inviter key");
  if (!crypto::verify_invite_record(record, *key))
    return crypto::crypto_err(CryptoErrorKind::Signature, "bad invite record signature");
  if (package.space && *package.space != record.space)
    return crypto::auth_err("invite package of another space");
  // Both moves come last because the checks above still read package and key; key is known to hold
  // a value here.
  return OpenedInvite{std::move(package), std::move(*key)};
}

}  // namespace plumwick::proto

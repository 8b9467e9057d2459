/*
 * Turns a 32-byte document key into its change and presence keys, and moves that key in and out of
 * two sealed forms. The space form goes out through seal_doc_key and comes back through
 * open_doc_key as the bare key; the person form goes out through wrap_doc_key_for and comes back
 * through unwrap_doc_key_for with the keys already derived. The two sides of each form build their
 * associated data with the same helper, so changing a helper makes boxes sealed before the change
 * fail to open.
 */
#include "engine/crypto/doc_keys.h"

#include "engine/crypto/account.h"
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/space_keys.h"

namespace plumwick::crypto {
namespace {

constexpr std::string_view kPersonInfo = "plumwick/v2/doc-key";

std::string space_form_aad(std::string_view doc_id, std::int64_t kv, const SpaceKeys& space) {
  return label_text("plumwick/v2/doc-key", {doc_id, std::to_string(kv), space.space_id(),
                                            std::to_string(space.epoch())});
}

// Document "d1", version 3 and user "u7" give "d1|3|u7".
std::string person_form_aad(std::string_view doc_id, std::int64_t kv, std::string_view user_id) {
  std::string aad(doc_id);
  aad += '|';
  aad += std::to_string(kv);
  aad += '|';
  aad += user_id;
  return aad;
}

}  // namespace

CryptoResult<DocKeys> derive_doc_keys(std::string_view doc_id, std::int64_t kv, ByteView dk) {
  if (dk.size() != kKeyBytes) return invalid_err("DK must be 256 bits");
  DocKeys keys;
  keys.doc_id_ = std::string(doc_id);
  keys.kv_ = kv;
  keys.dk_ = Key32(dk);
  // HKDF's extract step depends on the input key alone: it is taken once,
  // and each key expanded from it is the one hkdf_key(dk, label) gives.
  const Key32 prk = hkdf_extract({}, dk);
  const auto expand = [&](std::string_view label) {
    return Key32(hkdf_expand(prk.bytes(), as_bytes(label), 32).bytes());
  };
  keys.change_ = expand("plumwick/v2/doc/change");
  keys.presence_ = expand("plumwick/v2/doc/presence");
  return keys;
}

KeyRecord seal_doc_key(const SpaceKeys& space, std::string_view doc_id, std::int64_t kv,
                       ByteView dk) {
  Bytes sealed = seal_random_nonce(space.wrap_key().bytes(),
                                   as_bytes(space_form_aad(doc_id, kv, space)), dk);
  // The version and epoch are stored readable beside the box: open_doc_key compares the epoch and
  // needs the version to rebuild the associated data.
  return KeyRecord{kv, space.epoch(), b64_std(sealed), std::nullopt, std::nullopt};
}

CryptoResult<Key32> open_doc_key(const SpaceKeys& space, std::string_view doc_id,
                                 const KeyRecord& record) {
  // The associated data takes its epoch from `space`, so a box sealed for another epoch would fail
  // to open anyway; checking first gives an error that names the epoch.
  if (record.epoch != space.epoch())
    return invalid_err("record is from epoch " + std::to_string(record.epoch));
  auto sealed = PW_TRY(decode_b64_std(record.wrapped));
  auto dk = PW_TRY(open_sealed(space.wrap_key().bytes(), sealed,
                               as_bytes(space_form_aad(doc_id, record.v, space))));
  // A valid tag says nothing about the length, so it is checked before a Key32 is built.
  if (dk.size() != kKeyBytes) return auth_err("bad doc key size");
  return Key32(dk.bytes());
}

CryptoResult<std::string> wrap_doc_key_for(std::string_view doc_id, std::int64_t kv, ByteView dk,
                                           std::string_view recipient_user_id,
                                           ByteView recipient_box_public) {
  auto box = PW_TRY(hpke_seal(recipient_box_public, kPersonInfo,
                              person_form_aad(doc_id, kv, recipient_user_id), dk));
  return b64_std(box);
}

CryptoResult<DocKeys> unwrap_doc_key_for(const UserKeys& recipient, std::string_view doc_id,
                                         std::int64_t kv, std::string_view wrapped) {
  auto box = PW_TRY(decode_b64_std(wrapped));
  auto dk = PW_TRY(hpke_open(recipient.box.secret.bytes(), box, kPersonInfo,
                             person_form_aad(doc_id, kv, recipient.user_id)));
  if (dk.size() != kKeyBytes) return auth_err("bad doc key size");
  return derive_doc_keys(doc_id, kv, dk.bytes());
}

}  // namespace plumwick::crypto

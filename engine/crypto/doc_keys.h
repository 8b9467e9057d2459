// Document keys: the 32-byte document key (DK) of one key version, the change
// and presence keys derived from it, and its two sealed forms: under the wrap
// key of a space epoch (a KeyRecord) and to one person's box key (HPKE).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/crypto/error.h"
#include "engine/crypto/key_records.h"
#include "engine/crypto/secret.h"

namespace plumwick::crypto {

struct UserKeys;
class SpaceKeys;
class DocKeys;

// "DK must be 256 bits" (Invalid) unless dk is 32 bytes.
CryptoResult<DocKeys> derive_doc_keys(std::string_view doc_id, std::int64_t kv, ByteView dk);

// The keys of one version of a document key; only `derive_doc_keys` builds
// them. The doc id and version travel with the keys.
class DocKeys {
 public:
  const std::string& doc_id() const { return doc_id_; }
  std::int64_t kv() const { return kv_; }
  const Key32& dk() const { return dk_; }
  const Key32& change_key() const { return change_; }
  const Key32& presence_key() const { return presence_; }

  friend std::ostream& operator<<(std::ostream& os, const DocKeys& k) {
    return os << "DocKeys{" << k.doc_id_ << ", v" << k.kv_ << "}";
  }

 private:
  friend CryptoResult<DocKeys> derive_doc_keys(std::string_view, std::int64_t, ByteView);
  DocKeys() = default;

  std::string doc_id_;
  std::int64_t kv_ = 0;
  Key32 dk_, change_, presence_;
};

// The space form: AES-256-GCM under the space wrap key with AAD
// "plumwick/v2/doc-key|{doc}|{kv}|{space}|{epoch}".
KeyRecord seal_doc_key(const SpaceKeys& space, std::string_view doc_id, std::int64_t kv,
                       ByteView dk);
// The DK bytes of a space-form record; "record is from epoch {}" (Invalid)
// without decrypting when the record is of another epoch than the keys.
CryptoResult<Key32> open_doc_key(const SpaceKeys& space, std::string_view doc_id,
                                 const KeyRecord& record);

// The person form: standard base64 of an HPKE box, info "plumwick/v2/doc-key",
// AAD "{doc}|{kv}|{recipient user id}".
CryptoResult<std::string> wrap_doc_key_for(std::string_view doc_id, std::int64_t kv, ByteView dk,
                                           std::string_view recipient_user_id,
                                           ByteView recipient_box_public);
CryptoResult<DocKeys> unwrap_doc_key_for(const UserKeys& recipient, std::string_view doc_id,
                                         std::int64_t kv, std::string_view wrapped);

}  // namespace plumwick::crypto

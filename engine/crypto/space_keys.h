// Space keys: one 32-byte space key (SK) per epoch of a space, the five
// working keys derived from it, its envelope for each member (HPKE to the
// member's box key) and the chain link through which a newer epoch reaches
// the one before it.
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

namespace team {
// "SK must be 256 bits" (Invalid) unless the SK is 32 bytes.
CryptoResult<SpaceKeys> derive_space_keys(std::string_view space_id, std::int64_t epoch,
                                          ByteView sk);
}  // namespace team

// The keys of one epoch of a space. Only `team::derive_space_keys` builds
// them; the space id and the epoch travel with the keys, and every AAD built
// from them names both.
class SpaceKeys {
 public:
  const std::string& space_id() const { return space_id_; }
  std::int64_t epoch() const { return epoch_; }
  const Key32& sk() const { return sk_; }
  const Key32& wrap_key() const { return wrap_; }
  const Key32& meta_key() const { return meta_; }
  const Key32& chain_key() const { return chain_; }
  const Key32& blob_key() const { return blob_key_; }
  const Key32& blob_id_key() const { return blob_id_key_; }

  friend std::ostream& operator<<(std::ostream& os, const SpaceKeys& k) {
    return os << "SpaceKeys{" << k.space_id_ << ", epoch " << k.epoch_ << "}";
  }

 private:
  friend CryptoResult<SpaceKeys> team::derive_space_keys(std::string_view, std::int64_t, ByteView);
  SpaceKeys() = default;

  std::string space_id_;
  std::int64_t epoch_ = 0;
  Key32 sk_, wrap_, meta_, chain_, blob_key_, blob_id_key_;
};

// The envelope of the keys' SK for one member: HPKE with info
// "plumwick/v2/space-key" and AAD "{space}|{epoch}|{user}".
CryptoResult<EnvelopeDto> wrap_space_key(const SpaceKeys& keys, std::string_view recipient_user_id,
                                         ByteView recipient_box_public);
// Opens the reader's own envelope: the keys of the envelope's epoch.
CryptoResult<SpaceKeys> unwrap_space_key(const UserKeys& reader, std::string_view space_id,
                                         const EnvelopeDto& envelope);

// The link of epoch N (`newer`) sealing the SK of N-1 (`older`) under N's
// chain key, AAD "plumwick/v2/chain|{space}|{N}".
ChainLinkDto seal_chain_link(const SpaceKeys& newer, const SpaceKeys& older);
// The keys of epoch N-1 from the link of epoch N; "link of another epoch"
// (Invalid) when the link is not the keys' epoch.
CryptoResult<SpaceKeys> open_chain_link(const SpaceKeys& newer, const ChainLinkDto& link);

}  // namespace plumwick::crypto

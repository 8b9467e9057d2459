/*
 * Derives the working keys of a space epoch from its SK and carries SKs between holders. An SK
 * travels in an envelope for one member or in a chain link sealed under the next epoch's keys.
 * Both ways of opening end in derive_space_keys, so a reader with the envelope of epoch 5 can go
 * back through 4 and 3 one link at a time.
 */
#include "engine/crypto/space_keys.h"

#include <limits>

#include "engine/crypto/account.h"
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace {

constexpr std::string_view kEnvelopeInfo = "plumwick/v2/space-key";

// Space "s1", epoch 3 and user "u7" give "s1|3|u7". Sealing and opening must build the same text,
// or the envelope does not open.
std::string envelope_aad(std::string_view space_id, std::int64_t epoch, std::string_view user_id) {
  std::string aad(space_id);
  aad += '|';
  aad += std::to_string(epoch);
  aad += '|';
  aad += user_id;
  return aad;
}

std::string chain_aad(std::string_view space_id, std::int64_t epoch) {
  return label_text("plumwick/v2/chain", {space_id, std::to_string(epoch)});
}

}  // namespace

CryptoResult<SpaceKeys> team::derive_space_keys(std::string_view space_id, std::int64_t epoch,
                                                ByteView sk) {
  if (sk.size() != kKeyBytes) return invalid_err("SK must be 256 bits");
  SpaceKeys keys;
  keys.space_id_ = std::string(space_id);
  keys.epoch_ = epoch;
  keys.sk_ = Key32(sk);
  // Only the SK and a label enter each derivation; the space and epoch are bound later, through
  // the AADs. Changing a label makes everything under that key unreadable.
  keys.wrap_ = hkdf_key(sk, "plumwick/v2/space/wrap");
  keys.meta_ = hkdf_key(sk, "plumwick/v2/space/meta");
  keys.chain_ = hkdf_key(sk, "plumwick/v2/space/chain");
  keys.blob_key_ = hkdf_key(sk, "plumwick/v2/blob/key");
  keys.blob_id_key_ = hkdf_key(sk, "plumwick/v2/blob/id");
  return keys;
}

CryptoResult<EnvelopeDto> wrap_space_key(const SpaceKeys& keys, std::string_view recipient_user_id,
                                         ByteView recipient_box_public) {
  auto box = PW_TRY(hpke_seal(recipient_box_public, kEnvelopeInfo,
                              envelope_aad(keys.space_id(), keys.epoch(), recipient_user_id),
                              keys.sk().bytes()));
  return EnvelopeDto{keys.epoch(), b64_std(box), std::string(recipient_user_id)};
}

CryptoResult<SpaceKeys> unwrap_space_key(const UserKeys& reader, std::string_view space_id,
                                         const EnvelopeDto& envelope) {
  auto box = PW_TRY(decode_b64_std(envelope.wrapped));
  // The AAD takes the user id from the reader, not from the envelope, so an envelope made for
  // another member fails here.
  auto sk = PW_TRY(hpke_open(reader.box.secret.bytes(), box, kEnvelopeInfo,
                             envelope_aad(space_id, envelope.epoch, reader.user_id)));
  if (sk.size() != kKeyBytes) return auth_err("bad space key size");
  return team::derive_space_keys(space_id, envelope.epoch, sk.bytes());
}

// The caller must pass neighbouring epochs: the link records only the newer number, and
// open_chain_link gives the recovered SK that number minus one.
ChainLinkDto seal_chain_link(const SpaceKeys& newer, const SpaceKeys& older) {
  Bytes sealed = seal_random_nonce(newer.chain_key().bytes(),
                                   as_bytes(chain_aad(newer.space_id(), newer.epoch())),
                                   older.sk().bytes());
  return ChainLinkDto{newer.epoch(), b64_std(sealed)};
}

CryptoResult<SpaceKeys> open_chain_link(const SpaceKeys& newer, const ChainLinkDto& link) {
  if (link.epoch != newer.epoch()) return invalid_err("link of another epoch");
  // No epoch comes before the smallest one (and N-1 would overflow).
  if (link.epoch == std::numeric_limits<std::int64_t>::min())
    return invalid_err("link of another epoch");
  auto sealed = PW_TRY(decode_b64_std(link.wrapped_prev));
  auto sk = PW_TRY(open_sealed(newer.chain_key().bytes(), sealed,
                               as_bytes(chain_aad(newer.space_id(), link.epoch))));
  if (sk.size() != kKeyBytes) return auth_err("bad chained key size");
  return team::derive_space_keys(newer.space_id(), link.epoch - 1, sk.bytes());
}

}  // namespace plumwick::crypto

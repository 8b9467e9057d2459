/*
 * Seals small texts under space or document keys and opens profiles and presence again. The result
 * is base64 of nonce, ciphertext and tag, with the context bound in as associated data rather than
 * stored inside. Opening rebuilds that data from the keys and ids it is given, so a text sealed
 * for another member, space, document or key epoch fails to authenticate. Profiles and space
 * metadata share one key, and their labels keep them apart.
 */
#include "engine/crypto/sealed_texts.h"

#include "crdt/json/json.h"
#include "crdt/json/json_record.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/space_keys.h"
#include "crdt/units/text_units.h"

namespace plumwick::crypto {
namespace {

// Sealing and opening both call this, which keeps their associated data equal. Space "s1", member
// "u7" and epoch 3 give "plumwick/v2/profile|s1|u7|3".
std::string profile_aad(const SpaceKeys& keys, std::string_view member) {
  return label_text("plumwick/v2/profile",
                    {keys.space_id(), member, std::to_string(keys.epoch())});
}

// Document "d1" with `kv` 2 gives "plumwick/v2/presence|d1|2".
std::string presence_aad(const DocKeys& keys) {
  return label_text("plumwick/v2/presence", {keys.doc_id(), std::to_string(keys.kv())});
}

}  // namespace

// The member names must match those read in `parse_member_profile`, or sealed profiles won't read
// back.
std::string member_profile_json(const MemberProfile& profile) {
  json::Object o;
  o.set("name", profile.name);
  o.set_opt("color", profile.color);
  o.set_opt("avatarAtt", profile.avatar_att);
  return json::to_text(json::Value(std::move(o)));
}

Result<MemberProfile> parse_member_profile(std::string_view text) {
  return json::read_text(text, [](const json::Node& node) -> Result<MemberProfile> {
    json::Record r(node, "MemberProfile", 3);
    MemberProfile p;
    p.name = r.req<std::string>("name");
    p.color = r.opt<std::string>("color");
    p.avatar_att = r.opt<std::string>("avatarAtt");
    // The reads above aren't checked one by one, so this is where a faulty record is refused; it
    // must run before `p` is returned.
    PW_TRY(r.finish());
    return p;
  });
}

std::string seal_profile(const SpaceKeys& keys, std::string_view member_user_id,
                         const MemberProfile& profile) {
  std::string plaintext = member_profile_json(profile);
  return b64_std(seal_random_nonce(keys.meta_key().bytes(),
                                   as_bytes(profile_aad(keys, member_user_id)),
                                   as_bytes(plaintext)));
}

CryptoResult<MemberProfile> open_profile(const SpaceKeys& keys, std::string_view member_user_id,
                                         std::string_view text) {
  auto sealed = PW_TRY(decode_b64_std(text));
  auto plaintext = PW_TRY(open_sealed(keys.meta_key().bytes(), sealed,
                                      as_bytes(profile_aad(keys, member_user_id))));
  auto profile = parse_member_profile(plaintext.str());
  // A profile that decrypts but doesn't parse is reported as an authentication error too, with the
  // parser's message.
  if (!profile) return auth_err(profile.error().message);
  return std::move(*profile);
}

std::string seal_presence(const DocKeys& keys, ByteView plaintext) {
  return b64_std(
      seal_random_nonce(keys.presence_key().bytes(), as_bytes(presence_aad(keys)), plaintext));
}

CryptoResult<std::string> open_presence(const DocKeys& keys, std::string_view text) {
  auto sealed = PW_TRY(decode_b64_std(text));
  auto plaintext =
      PW_TRY(open_sealed(keys.presence_key().bytes(), sealed, as_bytes(presence_aad(keys))));
  // Sealing accepts any bytes, so the check that the result is text is made here, after the tag
  // has verified.
  if (!utf::is_valid(plaintext.bytes())) return auth_err("utf8");
  return std::string(plaintext.str());
}

std::string seal_space_meta(const SpaceKeys& keys, ByteView plaintext) {
  Bytes sealed = seal_random_nonce(
      keys.meta_key().bytes(),
      as_bytes(label_text("plumwick/v2/space-meta",
                          {keys.space_id(), std::to_string(keys.epoch())})),
      plaintext);
  // The epoch stands in clear before the colon and is also bound in the associated data. Standard
  // base64 has no colon, so the first one ends the number: epoch 3 gives "3:" and then the sealed
  // value.
  return std::to_string(keys.epoch()) + ":" + b64_std(sealed);
}

}  // namespace plumwick::crypto

/*
 * Makes an eight-symbol code, stretches it into a lookup id and a wrap key, and uses these to seal
 * and reopen the invitation id and secret. Both sides go through `invite_code_keys`, so the same
 * typed code leads to the same id and key with no other exchange. `open_invite_code` undoes
 * `seal_invite_code` and passes the recovered secret on to `team::derive_invite_keys`.
 */
#include "engine/crypto/invite_codes.h"

#include "crdt/json/json.h"
#include "engine/crypto/argon2.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::crypto {
namespace {

// These costs are part of the derivation: changing one gives every existing code another id and
// wrap key, so boxes already filed could no longer be found or opened.
constexpr Argon2Params kCodeStretch{65'536, 3, 1};

std::string code_aad(std::string_view id) { return label_text("plumwick/v2/invite-code", {id}); }

}  // namespace

// "abcd-efgh" becomes "ABCDEFGH". Look-alikes are refused, not mapped: an "O" or "0" makes the
// whole text invalid.
std::optional<std::string> human_code::normalize(std::string_view typed) {
  std::string code;
  for (char c : remove_white_space_and_dashes(typed)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kInviteCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    code.push_back(c);
    if (code.size() > 8) return std::nullopt;
  }
  if (code.size() != 8) return std::nullopt;
  return code;
}

std::string directory::new_invite_code() {
  std::string code;
  std::uint8_t b = 0;
  while (code.size() < 8) {
    random_fill(std::span(&b, 1));
    // 248 = 8 * 31: the bytes above would make the first symbols likelier.
    if (b >= 248) continue;
    // 31 symbols make the remainder even over 0 to 247: 40 gives index 9, "B", and 247 gives index
    // 30, "Z".
    code.push_back(kInviteCodeAlphabet[b % kInviteCodeAlphabet.size()]);
  }
  return code;
}

std::optional<InviteCodeKeys> directory::invite_code_keys(std::string_view typed) {
  auto code = human_code::normalize(typed);
  if (!code) return std::nullopt;
  // The salt is a fixed value because the code is all that a second holder has to start from.
  auto salt = sha256(std::string_view("plumwick/v2/invite-code"));
  auto master = argon2id(as_bytes(*code), salt, kCodeStretch);
  // A failed stretch looks the same to the caller as a mistyped code.
  if (!master) return std::nullopt;
  // The separate labels keep the two values apart: the id can be filed openly without giving away
  // the wrap key.
  Key32 id = hkdf_key(master->bytes(), "plumwick/v2/invite-code/id");
  return InviteCodeKeys{std::move(*code), b64_url(id.bytes()),
                        hkdf_key(master->bytes(), "plumwick/v2/invite-code/wrap")};
}

std::string directory::seal_invite_code(const InviteCodeKeys& keys, std::string_view invite_id,
                                        const Key32& invite_secret) {
  json::Object o;
  o.set("i", invite_id);
  o.set("k", b64_url(invite_secret.bytes()));
  std::string plaintext = json::to_text(json::Value(std::move(o)));
  Bytes sealed =
      seal_random_nonce(keys.wrap.bytes(), as_bytes(code_aad(keys.id)), as_bytes(plaintext));
  secure_zero(plaintext.data(), plaintext.size());
  return b64_std(sealed);
}

CryptoResult<std::pair<std::string, InviteKeys>> directory::open_invite_code(
    const InviteCodeKeys& keys, std::string_view wrapped) {
  auto sealed = PW_TRY(decode_b64_std(utf::trim_white_space(wrapped)));
  auto plaintext = PW_TRY(open_sealed(keys.wrap.bytes(), sealed, as_bytes(code_aad(keys.id))));
  auto value = json::parse(plaintext.str());
  if (!value) return auth_err(value.error().message);
  const json::Value* i = value->find("i");
  const json::Value* k = value->find("k");
  // The types are settled here, before the strings are dereferenced below.
  if (!value->is_object() || !i || !i->is_string() || !k || !k->is_string())
    return auth_err("code");
  auto secret = PW_TRY(decode_b64(*k->as_string()));
  // The length of the decoded secret is checked inside this call.
  auto invite = PW_TRY(team::derive_invite_keys(secret.bytes()));
  return std::pair{std::string(*i->as_string()), std::move(invite)};
}

}  // namespace plumwick::crypto

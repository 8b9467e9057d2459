/*
 * Builds and checks the signed records of a team: roster entries, invite acceptances and username
 * claims. Signer and verifier each rebuild the signed text from the record's fields, so a change
 * to any text builder must reach both sides at once. The checks cover the signature and, for
 * claims, the user and the name; the caller supplies the right public key and judges an entry's
 * place in the roster.
 */
#include "engine/crypto/team_signatures.h"

#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::crypto {

RosterEntryDto build_roster_entry(const UserKeys& author, std::int64_t prev_n,
                                  std::string_view prev_hash, std::string_view space,
                                  std::string_view type, std::string_view target,
                                  std::optional<std::string_view> role, std::int64_t t,
                                  std::int64_t epoch, std::optional<InviteRecordDto> invite,
                                  std::optional<std::string_view> invite_sig,
                                  std::optional<std::string_view> profile) {
  RosterEntryDto entry;
  entry.v = 1;
  entry.space = std::string(space);
  // The entry follows the one described by prev_n and prev_hash: prev_n 4 gives entry 5.
  entry.n = prev_n + 1;
  entry.prev = std::string(prev_hash);
  entry.type = std::string(type);
  entry.target = std::string(target);
  if (role) entry.role = std::string(*role);
  entry.by = author.user_id;
  entry.t = t;
  entry.epoch = epoch;
  entry.invite = std::move(invite);
  if (invite_sig) entry.invite_sig = std::string(*invite_sig);
  if (profile) entry.profile = std::string(*profile);
  // Signing comes last, once every field is filled in.
  return account::sign_roster_entry(author, std::move(entry));
}

RosterEntryDto genesis_roster_entry(const UserKeys& creator, std::string_view space,
                                    std::int64_t t, std::int64_t epoch,
                                    std::optional<std::string_view> profile) {
  RosterEntryDto entry;
  entry.v = 1;
  entry.space = std::string(space);
  entry.n = 0;
  // The first entry has no predecessor, so 64 zeros stand where the previous hash would be.
  entry.prev = std::string(64, '0');
  entry.type = "genesis";
  entry.target = creator.user_id;
  entry.role = "owner";
  entry.by = creator.user_id;
  entry.t = t;
  entry.epoch = epoch;
  if (profile) entry.profile = std::string(*profile);
  return account::sign_roster_entry(creator, std::move(entry));
}

bool verify_roster_entry(const RosterEntryDto& entry, std::string_view author_public_b64) {
  RosterEntryDto copy = entry;
  // A signature cannot cover itself, so the text is built from a copy without it, while the
  // signature checked comes from the untouched entry. entry.by is not compared with the key given.
  copy.sig.clear();
  return verify_signature(author_public_b64, roster_entry_text(copy), entry.sig);
}

std::string invite_accept_text(std::string_view user_id, std::string_view sign_pub_b64) {
  return label_text("plumwick/v2/invite-accept", {user_id, sign_pub_b64});
}

// Signed with the invite's key, not the joiner's, which shows that the joiner holds the invite.
// The text names the joiner's id and signing key, so the acceptance does not fit another user or
// key.
std::string sign_invite_accept(const InviteKeys& invite, const UserKeys& joiner) {
  return b64_std(
      sign_detached(invite.signing, invite_accept_text(joiner.user_id, joiner.sign.public_b64())));
}

bool verify_invite_accept(const InviteRecordDto& record, std::string_view user_id,
                          std::string_view sign_pub_b64, std::string_view signature_b64) {
  return verify_signature(record.inv_sign_pub, invite_accept_text(user_id, sign_pub_b64),
                          signature_b64);
}

// " @@Ann " becomes "ann": outer white space goes first, so that the '@' signs are in front when
// they are stripped. Only ASCII letters are lowered, and the result may be empty.
std::string username::normalize(std::string_view typed) {
  std::string_view name = utf::trim_white_space(typed);
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  return ascii_lower(name);
}

UsernameClaimDto sign_username_claim(const UserKeys& keys, std::string_view typed_name,
                                     std::int64_t t) {
  UsernameClaimDto claim;
  // The normalized name is both stored and signed, so the verifier can rebuild the text from the
  // claim alone.
  claim.name = username::normalize(typed_name);
  claim.user_id = keys.user_id;
  claim.t = t;
  claim.sig = b64_std(sign_detached(keys.sign, username_claim_text(claim.name, keys.user_id, t)));
  return claim;
}

bool verify_username_claim(const UsernameClaimDto& claim, std::string_view expected_user_id,
                           std::string_view sign_pub_b64, const UsernameRule& valid_name) {
  if (claim.user_id != expected_user_id) return false;
  // A claim for "Ann" is refused even if its signature fits, which leaves one accepted spelling
  // per name.
  if (username::normalize(claim.name) != claim.name) return false;
  // With no rule set, every claim is refused.
  if (!valid_name || !valid_name(claim.name)) return false;
  return verify_signature(sign_pub_b64, username_claim_text(claim.name, claim.user_id, claim.t),
                          claim.sig);
}

}  // namespace plumwick::crypto

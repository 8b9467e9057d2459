// roster_verify_1000: a roster of 1,000 entries
// (the owner adds members, each member publishes a profile, the owner
// changes roles) verified from scratch: the chain check and the membership
// rules. Its reference is the same number of Ed25519 verifies (libsodium)
// and SHA-256 hashes (OpenSSL) over the same texts, called straight
// through.
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/team_signatures.h"
#include "engine/sync/keys/roster.h"
#include "engine/sync/keys/roster_entry.h"

#include "bench/teams/figures.h"

namespace plumwick::bench {
namespace {

namespace crypto = plumwick::crypto;
namespace team = plumwick::sync::team;

// The keys depend on i alone, so each run builds the same users. The low byte of i fills the
// secret and the next byte goes in position 1, which keeps secrets distinct up to 65535: 300 gives
// 0x2c throughout with 1 in position 1, while 44 has 0 there.
crypto::UserKeys user(int i) {
  std::vector<std::uint8_t> ars(32, static_cast<std::uint8_t>(i & 0xff));
  ars[1] = static_cast<std::uint8_t>(i >> 8);
  auto keys = crypto::account::derive_user_keys(ars, "user-" + std::to_string(i));
  must(keys.has_value(), "user keys");
  return *keys;
}

}  // namespace

void roster_verify_1000() {
  constexpr int kEntries = 1000;
  // The genesis entry, 400 adds and 400 profiles make 801 entries, which leaves 199 role changes
  // to reach 1000.
  constexpr int kMembers = 400;
  std::vector<crypto::UserKeys> users;
  for (int i = 0; i <= kMembers; ++i) users.push_back(user(i));
  // The transparent comparator lets the lookup below search by string_view without building a
  // string.
  std::map<std::string, std::string, std::less<>> keys;
  for (const auto& u : users) keys.emplace(u.user_id, u.sign.public_b64());

  std::vector<crypto::RosterEntryDto> entries{crypto::genesis_roster_entry(users[0], "space", 1, 0)};
  // Appends an entry chained to the last one: it takes that entry's number and hash, and a time
  // one later. Entries must therefore be made in roster order.
  auto next = [&](const crypto::UserKeys& by, const char* type, const std::string& target,
                  std::optional<std::string_view> role) {
    // This reference points into the vector that grows below. The new entry is fully built from it
    // before push_back can move the storage, and it is not used afterwards.
    const auto& head = entries.back();
    entries.push_back(crypto::build_roster_entry(by, head.n, team::roster_entry_hash(head), "space", type, target, role,
                                                 head.t + 1, 0, std::nullopt, std::nullopt,
                                                 std::string_view("c2VhbGVkIHByb2ZpbGU=")));
  };
  // User 0, who signed the genesis entry, signs the adds and the role changes; each member signs
  // its own profile, after being added.
  for (int i = 1; i <= kMembers; ++i) next(users[0], "add", users[i].user_id, "editor");
  for (int i = 1; i <= kMembers; ++i) next(users[i], "profile", users[i].user_id, std::nullopt);
  for (int i = 1; static_cast<int>(entries.size()) < kEntries; ++i)
    next(users[0], "role", users[i].user_id, i % 2 ? "reader" : "commenter");
  must(entries.size() == kEntries, "roster size");

  // An unknown id gives an empty list of keys, not an error.
  const team::RosterKeys lookup = [&](std::string_view id) -> std::vector<std::string> {
    auto it = keys.find(id);
    if (it == keys.end()) return {};
    return {it->second};
  };

  // The reference's inputs: each entry's signing text, signature and key as
  // bytes, and its hash form.
  struct Raw {
    std::string text, hashed;
    std::vector<std::uint8_t> sig, key;
  };
  // Texts and decoded bytes are prepared before the rounds, so the reference times only the
  // verifies and hashes.
  std::vector<Raw> raw;
  for (const auto& e : entries) {
    Raw r{crypto::roster_entry_text(e), crypto::roster_entry_signing_bytes(e, true), {}, {}};
    auto sig = crypto::decode_b64_std(e.sig);
    auto key = crypto::decode_b64_std(keys.at(e.by));
    must(sig && key, "decode");
    r.sig.assign(sig->begin(), sig->end());
    r.key.assign(key->begin(), key->end());
    raw.push_back(std::move(r));
  }
  // A negative result is the failure; 1 only means that the library was already initialised.
  must(sodium_init() >= 0, "libsodium");

  // Each side keeps its fastest of five rounds, so the two minimums may come from different
  // rounds.
  double best = 1e18, ref = 1e18;
  for (int round = 0; round < 5; ++round) {
    bool ok = false;
    best = std::min(best, time_ms([&] { ok = team::fold_roster("space", entries, lookup).has_value(); }));
    must(ok, "the roster verifies");
    int good = 0;
    ref = std::min(ref, time_ms([&] {
      unsigned char digest[SHA256_DIGEST_LENGTH];
      for (const Raw& r : raw) {
        // libsodium returns 0 for a valid signature, so `good` counts the valid ones and must
        // reach 1000 in every round.
        good += crypto_sign_verify_detached(r.sig.data(), reinterpret_cast<const unsigned char*>(r.text.data()),
                                            r.text.size(), r.key.data()) == 0;
        SHA256(reinterpret_cast<const unsigned char*>(r.hashed.data()), r.hashed.size(), digest);
      }
    }));
    must(good == kEntries, "reference verifies");
  }
  print_figure("roster_verify_1000", best, "ms", ref_members(best, ref));
}

}  // namespace plumwick::bench

// Roster entries in their canonical text, hashes and pins; the chain check
// with each of its messages; the membership rules; role comparisons.
#include <gtest/gtest.h>

#include <map>

#include "engine/crypto/invites.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/team_signatures.h"
#include "engine/crypto/tests/key_fixtures.h"
#include "engine/proto/roster.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/keys/roster.h"
#include "engine/sync/keys/roster_entry.h"

namespace plumwick::sync::team {
namespace roster_test {

using crypto::InviteRecordDto;
using crypto::RosterEntryDto;

// Spells out the expected JSON by hand instead of building it, so a change in member order,
// spacing or escaping fails here. Signatures and hashes are taken over these bytes; another form
// would no longer match entries that are already signed.
TEST(RosterEntryText, CanonicalFormsAreExact) {
  RosterEntryDto e;
  e.space = "s1";
  e.n = 2;
  e.prev = "ab";
  e.type = "add";
  e.target = "u\"2";
  e.role = "editor";
  e.by = "u\\1";
  e.t = 1700000000000;
  e.epoch = -1;
  InviteRecordDto inv;
  inv.invite_id = "i1";
  inv.space = "s1";
  inv.role = "editor";
  inv.inv_sign_pub = "PUB";
  inv.expires = 5;
  inv.max_uses = 2;
  inv.by = "o";
  inv.sig = "SIG";
  // Set after sig here, yet the text below has mode before sig: the order of members is fixed by
  // the canonical form, not by the order of assignment.
  inv.mode = "request";
  e.invite = inv;
  e.invite_sig = "IS";
  e.profile = "l\xC3\xADnea\nnueva\t\x01\b\f\r";
  e.sig = "S==";
  // The last piece is an ordinary literal because the profile needs the \x escapes turned into
  // bytes, which a raw string would not do; hence its doubled backslashes.
  const std::string signing =
      R"({"v":1,"space":"s1","n":2,"prev":"ab","type":"add","target":"u\"2","role":"editor","by":"u\\1",)"
      R"("t":1700000000000,"epoch":-1,"invite":{"inviteId":"i1","space":"s1","role":"editor","invSignPub":"PUB",)"
      R"("expires":5,"maxUses":2,"by":"o","mode":"request","sig":"SIG"},"inviteSig":"IS",)"
      "\"profile\":\"l\xC3\xADnea\\nnueva\\t\\u0001\\b\\f\\r\"}";
  EXPECT_EQ(crypto::roster_entry_signing_bytes(e, false), signing);
  // The hash form is the signing form with sig added as the last member, so the closing brace is
  // cut off and written again after it.
  const std::string hashed = signing.substr(0, signing.size() - 1) + R"(,"sig":"S=="})";
  EXPECT_EQ(crypto::roster_entry_signing_bytes(e, true), hashed);
  // The prefix belongs to roster_entry_text alone; the hash checked next is taken over the bare
  // JSON with sig.
  EXPECT_EQ(crypto::roster_entry_text(e), "plumwick/v2/roster|" + signing);
  EXPECT_EQ(roster_entry_hash(e), crypto::sha256_hex(crypto::as_bytes(hashed)));

  // Without the optional members: nine members, ten with sig; an invitation
  // without doc and mode has eight, its sig last.
  RosterEntryDto plain;
  plain.space = "s";
  plain.prev = kGenesisPrev;
  plain.type = "genesis";
  plain.target = plain.by = "u";
  // The unset role is left out, while zero numbers and the empty sig are still written.
  EXPECT_EQ(crypto::roster_entry_signing_bytes(plain, true),
            R"({"v":1,"space":"s","n":0,"prev":")" + kGenesisPrev +
                R"(","type":"genesis","target":"u","by":"u","t":0,"epoch":0,"sig":""})");
  inv.mode.reset();
  EXPECT_EQ(crypto::invite_record_signing_bytes(inv, true),
            R"({"inviteId":"i1","space":"s1","role":"editor","invSignPub":"PUB","expires":5,"maxUses":2,"by":"o","sig":"SIG"})");
}

// Signs a genesis in memory, then writes its values by hand as another sender might. Equal hashes
// show that the hash comes from the values read and not from the bytes received.
TEST(RosterEntryText, ReadFromTheWireHashesItsValues) {
  auto owner = crypto::test::user_named("owner");
  auto g = crypto::genesis_roster_entry(owner, "s", 10, 0);
  // Members in another order, no "v": the same entry, the same hash.
  const std::string text = R"({"sig":")" + g.sig + R"(","epoch":0,"t":10,"by":"owner","target":"owner","type":"genesis",)"
                           R"("prev":")" + kGenesisPrev + R"(","n":0,"space":"s","role":"owner","extra":1})";
  // The unknown member "extra" does not stop the read and leaves no trace, or the comparison with
  // g would fail.
  auto read = proto::read<RosterEntryDto>(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, g);
  EXPECT_EQ(roster_entry_hash(*read), roster_entry_hash(g));
  EXPECT_TRUE(crypto::verify_roster_entry(*read, owner.sign.public_b64()));
  // No sig: verifies under no key; the same signing text, another hash.
  auto unsigned_entry = proto::read<RosterEntryDto>(R"({"epoch":0,"t":10,"by":"owner","target":"owner","type":"genesis","prev":")" +
                                                    kGenesisPrev + R"(","n":0,"space":"s","role":"owner"})");
  ASSERT_TRUE(unsigned_entry);
  // A missing sig reads as an empty string, not as an error; refusing the entry is left to the
  // signature check.
  EXPECT_EQ(unsigned_entry->sig, "");
  EXPECT_FALSE(crypto::verify_roster_entry(*unsigned_entry, owner.sign.public_b64()));
  EXPECT_EQ(crypto::roster_entry_text(*unsigned_entry), crypto::roster_entry_text(g));
  EXPECT_NE(roster_entry_hash(*unsigned_entry), roster_entry_hash(g));
  // A member named twice is refused.
  EXPECT_FALSE(proto::read<RosterEntryDto>(text.substr(0, text.size() - 1) + R"(,"n":1})"));
}

// Texts that do not read must still give a pin, with -1 as its number and the hash kept. "+:h" has
// nothing left once its sign is dropped, the twenty nines exceed 64 bits, and "7 :h" has a space
// after its digit. "-3" is a number that reads, so it stays -3.
TEST(RosterPin, TextsReadBack) {
  struct Case {
    std::string text;
    RosterPin pin;
  } cases[] = {
      {"7:ab12", {7, "ab12"}}, {"x:ab12", {-1, "ab12"}}, {"7", {7, ""}},  {"7:a:b", {7, "a:b"}},
      {"+7:h", {7, "h"}},      {"-3:h", {-3, "h"}},      {":h", {-1, "h"}}, {"+:h", {-1, "h"}},
      {"99999999999999999999:h", {-1, "h"}},            {"7 :h", {-1, "h"}}, {"7:", {7, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pin(c.text), c.pin) << c.text;
  EXPECT_EQ(pin_text(7, "ab12"), "7:ab12");
  EXPECT_EQ(roster_pin_key("sp"), "sync2.rosterpin.sp");
}

// A roster under construction: entries signed by the named users, each
// continuing the last.
class Chain {
 public:
  // The six users all have keys, but only the owner is in the roster at first; the others must be
  // added or join before the rules let them act as members.
  Chain() {
    for (const char* id : {"owner", "admin", "editor", "joiner", "other", "reader"})
      users_.emplace(id, crypto::test::user_named(id));
    entries.push_back(crypto::genesis_roster_entry(users_.at("owner"), "s", 1000, 0, "p0"));
  }
  const crypto::UserKeys& user(const std::string& id) const { return users_.at(id); }
  // Applies no membership rule, so a test can build entries the fold must refuse. The returned
  // reference is good only until entries grows again. A value changed through it leaves the
  // signature behind; call resign_last when the chain check has to pass.
  RosterEntryDto& add(const std::string& by, const std::string& type, const std::string& target,
                      std::optional<std::string> role = std::nullopt, std::optional<std::int64_t> epoch = std::nullopt,
                      std::int64_t t = 2000) {
    const RosterEntryDto& head = entries.back();
    // The new entry is complete before push_back can move the vector, so head is still valid while
    // it is read.
    entries.push_back(crypto::build_roster_entry(users_.at(by), head.n, roster_entry_hash(head), "s", type, target,
                                                 role, t, epoch.value_or(current_epoch())));
    return entries.back();
  }
  // A self add of `who` with an invitation signed by `inviter`.
  RosterEntryDto& join(const std::string& who, const std::string& inviter, const std::string& role,
                       std::int64_t expires = 10'000'000, std::int64_t max_uses = 5, std::int64_t t = 2000,
                       const std::string& invite_id = "inv-1", std::optional<std::int64_t> epoch = std::nullopt) {
    auto keys = crypto::team::new_invite_keys();
    auto [request, kept] = crypto::sign_invite(users_.at(inviter), invite_id, "s", std::nullopt, role, expires,
                                               max_uses, {}, std::move(keys));
    // Kept so that join_with can accept the same invitation again. A second join under the same id
    // replaces the key, after which an earlier record can no longer be accepted correctly; tests
    // that need two invitations at once give them different ids.
    invite_keys_.insert_or_assign(invite_id, kept);
    return join_with(who, request.record, t, epoch);
  }
  // `epoch`: the one the invitation's key is of (by default the current one).
  RosterEntryDto& join_with(const std::string& who, const InviteRecordDto& record, std::int64_t t = 2000,
                            std::optional<std::int64_t> epoch = std::nullopt) {
    const RosterEntryDto& head = entries.back();
    // The acceptance is signed for this joiner with the invitation's own key, so each joiner needs
    // a new one. An id that join has not stored makes at() throw.
    const std::string sig = crypto::sign_invite_accept(invite_keys_.at(record.invite_id), users_.at(who));
    entries.push_back(crypto::build_roster_entry(users_.at(who), head.n, roster_entry_hash(head), "s", "add", who,
                                                 record.role, t, epoch.value_or(current_epoch()), record, sig));
    return entries.back();
  }
  // Signs the last entry again after a test changed it.
  void resign_last() {
    // Signs the values as they stand, a spoiled n or prev included, with the key of the user named
    // in by. The new signature also changes the entry's hash, so this must run before another
    // entry is added on top.
    RosterEntryDto& e = entries.back();
    e = crypto::account::sign_roster_entry(users_.at(e.by), e);
  }
  RosterKeys keys() const {
    // The function returned holds a pointer to this Chain, which must outlive it.
    return [this](std::string_view user) -> std::vector<std::string> {
      auto it = users_.find(std::string(user));
      if (it == users_.end()) return {};
      return {it->second.sign.public_b64()};
    };
  }
  Checked<Roster, std::string> fold(const RosterClock& clock = {}) const {
    return fold_roster("s", entries, keys(), clock);
  }
  std::string fold_error(const RosterClock& clock = {}) const {
    // An accepted chain gives the empty string, so one comparison covers both outcomes.
    auto r = fold(clock);
    return r ? "" : r.error();
  }
  std::vector<RosterEntryDto> entries;

 private:
  std::int64_t current_epoch() const {
    // Takes the epoch of the last rotate entry without asking whether the fold would accept it:
    // after rotations to 1, 2 and 3 it gives 3.
    std::int64_t e = entries.front().epoch;
    for (const RosterEntryDto& x : entries)
      if (x.type == "rotate") e = x.epoch;
    return e;
  }
  std::map<std::string, crypto::UserKeys> users_;
  std::map<std::string, crypto::InviteKeys> invite_keys_;
};

// Each case spoils a fresh chain that holds only the genesis. Some break several things at once,
// which pins the order of the checks as well as their messages.
TEST(RosterChain, EachFaultHasItsMessage) {
  struct Case {
    std::string name;
    std::function<void(Chain&)> spoil;
    std::string message;
  } cases[] = {
      {"empty", [](Chain& c) { c.entries.clear(); }, "empty roster"},
      {"starts at 1", [](Chain& c) { c.entries.front().n = 1; }, "entry 1 out of order (expected 0)"},
      {"genesis prev", [](Chain& c) {
         // The type is spoiled too, yet the message is about prev: the link is compared before the
         // genesis is looked at.
         c.entries.front().prev = std::string(64, '1');
         c.entries.front().type = "add";
       }, "entry 0 does not chain"},
      {"genesis type", [](Chain& c) {
         // The genesis check comes before the signature check, so the message does not depend on
         // the new signature; the next case leaves the old one in place.
         c.entries.front().type = "add";
         c.resign_last();
       }, "bad genesis"},
      {"genesis by", [](Chain& c) { c.entries.front().target = "admin"; }, "bad genesis"},
      {"other space first", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         // Space, number and link are all wrong here and the space is reported. The message
         // carries the entry's own n, 9, and not its position, 1.
         c.entries.back().space = "t";
         c.entries.back().n = 9;
         c.entries.back().prev = "x";
       }, "entry 9 of another space"},
      {"second genesis", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         c.add("owner", "add", "editor", "editor");
         // Numbered, linked and signed correctly, so only the rule against a second genesis can
         // refuse it.
         c.add("owner", "genesis", "owner", "owner");
       }, "second genesis at 3"},
      {"broken prev", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         c.entries.back().prev = std::string(64, 'f');
         // Signed again over the wrong prev: a good signature does not make up for a broken link.
         c.resign_last();
       }, "entry 1 does not chain"},
      {"gap", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         c.add("owner", "add", "editor", "editor");
         // Entry 2 now stands where 1 is expected. Its prev does not fit either, but the number is
         // compared first.
         c.entries.erase(c.entries.begin() + 1);
       }, "entry 2 out of order (expected 1)"},
      {"unknown author", [](Chain& c) { c.add("owner", "add", "admin", "admin").by = "stranger"; },
       "unknown author stranger at 1"},
      {"changed member", [](Chain& c) { c.add("owner", "add", "admin", "admin").role = "editor"; }, "bad signature at 1"},
      {"changed sig", [](Chain& c) {
         auto& e = c.add("owner", "add", "admin", "admin");
         // This is a real signature of the same author, but over the genesis, so it must not pass
         // for another entry.
         e.sig = c.entries.front().sig;
       }, "bad signature at 1"},
  };
  for (Case& c : cases) {
    // A new chain for each case keeps one case's damage out of the next.
    Chain chain;
    c.spoil(chain);
    auto r = verify_roster_chain("s", chain.entries, chain.keys());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
    // The fold passes the chain check's message on as it is.
    EXPECT_EQ(chain.fold_error(), c.message) << c.name;
  }
}

// A user may have several trusted keys, and a signature under any one of them counts.
TEST(RosterChain, TriesEveryKeyOfTheAuthor) {
  Chain chain;
  chain.add("owner", "add", "admin", "admin");
  auto stale = crypto::test::user_named("stale").sign.public_b64();
  RosterKeys keys = [&](std::string_view user) -> std::vector<std::string> {
    auto mine = chain.keys()(user);
    // The stale key goes first, so a check that gave up after one key would fail here.
    mine.insert(mine.begin(), stale);
    return mine;
  };
  EXPECT_TRUE(verify_roster_chain("s", chain.entries, keys));
  // With no right key in the list the very first entry is refused, hence the 0 in the message.
  RosterKeys only_stale = [&](std::string_view) { return std::vector<std::string>{stale}; };
  EXPECT_EQ(verify_roster_chain("s", chain.entries, only_stale).error(), "bad signature at 0");
}

// These chains have to pass the chain check, so that the message comes from a membership rule.
// That is why the cases that change a finished entry sign it again. The number in the message is
// the refused entry's n and the word in brackets its type.
TEST(RosterRules, RefusedEntries) {
  struct Case {
    std::string name;
    std::function<void(Chain&)> build;
    std::string message;
  } cases[] = {
      {"genesis not owner", [](Chain& c) {
         // The chain check knows nothing of roles and lets this genesis through; fold_roster
         // refuses it before any other entry is applied.
         c.entries.front().role = "admin";
         c.resign_last();
       }, "entry 0 (genesis): genesis must make the creator owner"},
      {"old epoch", [](Chain& c) {
         // Epoch 2 did begin, but only a self add may name an older epoch; an add by another
         // member must name the current one, 3.
         c.add("owner", "rotate", "owner", std::nullopt, 1);
         c.add("owner", "rotate", "owner", std::nullopt, 2);
         c.add("owner", "rotate", "owner", std::nullopt, 3);
         c.add("owner", "add", "admin", "admin", 2);
       }, "entry 4 (add): entry is not in the current epoch 3"},
      {"self add in an epoch that never began", [](Chain& c) {
         // Epoch -1 is older than the current one but was never begun: the roster started at 0, so
         // there is no entry for it in epoch_from.
         c.add("owner", "rotate", "owner", std::nullopt, 1);
         c.join("joiner", "owner", "editor", 10'000'000, 5, 2000, "inv-1", -1);
       }, "entry 2 (add): entry is not in the current epoch 1"},
      {"self add in a later epoch", [](Chain& c) { c.join("joiner", "owner", "editor", 10'000'000, 5, 2000, "inv-1", 1); },
       "entry 1 (add): entry is not in the current epoch 0"},
      {"back with an invitation from before the removal", [](Chain& c) {
         // The joiner enters at 1, the rotation is 2 and the removal 3. At entry 3 epoch 1 was in
         // force, which is later than the epoch 0 the old invitation names, so the return at 4 is
         // refused.
         auto record = *c.join("joiner", "owner", "editor").invite;
         c.add("owner", "rotate", "owner", std::nullopt, 1);
         c.add("owner", "remove", "joiner");
         c.join_with("joiner", record, 2000, 0);
       }, "entry 4 (add): entry is not in the current epoch 1"},
      {"rotation skips", [](Chain& c) { c.add("owner", "rotate", "owner", std::nullopt, 2); },
       "entry 1 (rotate): rotation must go to epoch 1"},
      {"editor rotates", [](Chain& c) {
         c.add("owner", "add", "editor", "editor");
         // Epoch 1 is the right next one, so only the editor's role stands in the way.
         c.add("editor", "rotate", "editor", std::nullopt, 1);
       }, "entry 2 (rotate): editor cannot rotate"},
      {"add owner", [](Chain& c) { c.add("owner", "add", "admin", "owner"); }, "entry 1 (add): cannot add with role owner"},
      {"add empty role", [](Chain& c) { c.add("owner", "add", "admin", ""); }, "entry 1 (add): cannot add with role "},
      {"add without role", [](Chain& c) { c.add("owner", "add", "admin"); }, "entry 1 (add): add without role"},
      {"already member", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         // The role owner could not be granted either, but membership is checked first.
         c.add("owner", "add", "admin", "owner");
       }, "entry 2 (add): admin is already a member"},
      {"editor adds", [](Chain& c) {
         c.add("owner", "add", "editor", "editor");
         // Even a role below the editor's own cannot be given out.
         c.add("editor", "add", "reader", "reader");
       }, "entry 2 (add): editor cannot add members with role reader"},
      {"owner leaves", [](Chain& c) { c.add("owner", "remove", "owner"); }, "entry 1 (remove): owner cannot remove owner"},
      {"admin removes owner", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         c.add("admin", "remove", "owner");
       }, "entry 2 (remove): admin cannot remove owner"},
      {"remove stranger", [](Chain& c) { c.add("owner", "remove", "other"); },
       "entry 1 (remove): remove by or for a non member"},
      {"admin demotes owner", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         c.add("admin", "role", "owner", "reader");
       }, "entry 2 (role): admin cannot change the role of owner to reader"},
      {"role without role", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         // With the role argument left out the entry carries none at all, which is not the same as
         // an empty role.
         c.add("owner", "role", "admin");
       }, "entry 2 (role): role change without role"},
      {"role for stranger", [](Chain& c) { c.add("owner", "role", "other", "reader"); },
       "entry 1 (role): role change by or for a non member"},
      {"profile of another", [](Chain& c) {
         c.add("owner", "add", "admin", "admin");
         // The owner's rank does not help: a profile entry must have the same author and target.
         c.add("owner", "profile", "admin");
       }, "entry 2 (profile): profile of another member"},
      {"unknown type", [](Chain& c) { c.add("owner", "promote", "owner"); }, "entry 1 (promote): unknown entry type promote"},
      {"self add without invitation", [](Chain& c) { c.add("joiner", "add", "joiner", "editor"); },
       "entry 1 (add): self add without invitation"},
      {"invitation without inviteSig", [](Chain& c) {
         // Without the new signature the chain check would stop at "bad signature at 1" and the
         // invitation rule would not be reached.
         c.join("joiner", "owner", "editor").invite_sig.reset();
         c.resign_last();
       }, "entry 1 (add): invitation without inviteSig"},
      {"page invitation", [](Chain& c) {
         auto& e = c.join("joiner", "owner", "editor");
         // This also spoils the inviter's signature on the invitation, but what the invitation is
         // for is checked before the signature.
         e.invite->doc = "page-1";
         c.resign_last();
       }, "entry 1 (add): invitation of another space or of a page"},
      {"request only", [](Chain& c) {
         auto& e = c.join("joiner", "owner", "editor");
         e.invite->mode = "request";
         c.resign_last();
       }, "entry 1 (add): invitation only to request to join"},
      {"role differs", [](Chain& c) {
         // Only the entry's role changes; the invitation still says editor, and the two must be
         // equal.
         c.join("joiner", "owner", "editor").role = "admin";
         c.resign_last();
       }, "entry 1 (add): role differs from the invitation"},
      {"inviter not member", [](Chain& c) { c.join("joiner", "other", "editor"); },
       "entry 1 (add): inviter other is not a member"},
      {"inviter demoted", [](Chain& c) {
         // The invitation is properly signed by a member, but that member is an editor by the time
         // of entry 3 and can grant nobody a role, not even reader.
         c.add("owner", "add", "admin", "admin");
         c.add("owner", "role", "admin", "editor");
         c.join("joiner", "admin", "reader");
       }, "entry 3 (add): inviter cannot grant reader"},
      {"bad invitation signature", [](Chain& c) {
         // The joiner can sign its own entry again, but the inviter's signature still covers the
         // old limit of 5.
         c.join("joiner", "owner", "editor").invite->max_uses = 50;
         c.resign_last();
       }, "entry 1 (add): bad invitation signature"},
      {"bad inviteSig", [](Chain& c) {
         // A well-formed signature, but not the invitation key's over this
         // joiner (copied first: the join may move the entries).
         const std::string other_sig = c.entries.front().sig;
         c.join("joiner", "owner", "editor").invite_sig = other_sig;
         c.resign_last();
       }, "entry 1 (add): bad inviteSig"},
      {"used too often", [](Chain& c) {
         // The limit is 1: the first join brings the count to 1, the second to 2. The record is
         // copied out because the next push may move the entry it belongs to.
         auto record = *c.join("joiner", "owner", "reader", 10'000'000, 1).invite;
         c.join_with("other", record);
       }, "entry 2 (add): invitation used more than 1 times"},
      {"expired", [](Chain& c) { c.join("joiner", "owner", "reader", 1'000'000, 5, 1'000'000 + 660'000); },
       "entry 1 (add): invitation expired"},
  };
  // An entry wrongly accepted shows up as an empty string in place of the message.
  for (Case& c : cases) {
    Chain chain;
    c.build(chain);
    EXPECT_EQ(chain.fold_error(), c.message) << c.name;
  }
}

// One long valid history, where entries depend on those before them; the numbers beside the lines
// are the entries' n, which the checks below refer to.
TEST(RosterRules, AcceptedHistory) {
  Chain c;
  c.add("owner", "add", "admin", "admin");
  c.add("admin", "add", "editor", "admin");                             // 2: an admin adds an admin
  c.add("admin", "role", "editor", "editor");                           // 3
  // The time 1'540'000 is under the limit of 1'600'000, and a single use reaches max_uses 1
  // without passing it.
  c.join("joiner", "owner", "reader", 1'000'000, 1, 1'000'000 + 540'000);  // 4: nine minutes late
  c.add("editor", "remove", "editor");                                  // 5: leaves
  c.add("admin", "add", "editor", "commenter").t = 7000;                // 6: back again
  // Has to come before the rotation is added, whose prev is the hash of this entry with its final
  // signature.
  c.resign_last();
  c.add("owner", "rotate", "owner", std::nullopt, 1);                   // 7
  // Chain::add cannot carry a profile, so this entry is built directly. The 7 is the number of the
  // entry before it, and epoch 1 is the one the rotation just began.
  c.entries.push_back(crypto::build_roster_entry(c.user("joiner"), 7, roster_entry_hash(c.entries.back()), "s",
                                                 "profile", "joiner", std::nullopt, 8000, 1, std::nullopt,
                                                 std::nullopt, "p-joiner"));  // 8
  auto r = c.fold();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->owner, "owner");
  EXPECT_EQ(r->head, 8);
  EXPECT_EQ(r->epoch, 1);
  EXPECT_EQ(r->invite_uses, (std::map<std::string, std::int64_t, std::less<>>{{"inv-1", 1}}));
  // The editor left at entry 5 but was added again at 6, which takes it off the list.
  EXPECT_TRUE(r->removed.empty());
  EXPECT_EQ(r->role_of("editor"), "commenter");
  EXPECT_EQ(r->role_of("other"), std::nullopt);
  const RosterMember& editor = r->members.at("editor");
  // Time and number are those of the latest add, not of the first one at entry 2.
  EXPECT_EQ(editor.joined_at, 7000);
  EXPECT_EQ(editor.added_n, 6);
  EXPECT_EQ(editor.added_by, "admin");
  const RosterMember& joiner = r->members.at("joiner");
  EXPECT_EQ(joiner.added_by, "owner");
  EXPECT_EQ(joiner.invite_id, "inv-1");
  EXPECT_EQ(joiner.profile, "p-joiner");
  // The joiner came in with epoch 0; its profile entry moved this to the epoch the new profile is
  // sealed under.
  EXPECT_EQ(joiner.epoch, 1);
  EXPECT_EQ(r->members.at("owner").profile, "p0");
  // Leaving does not wipe the history: the item without a role at 5 stays between the two
  // memberships. Number 4 is missing because that entry is the joiner's.
  EXPECT_EQ(r->role_history.at("editor"),
            (std::vector<RoleItem>{{2, "admin"}, {3, "editor"}, {5, std::nullopt}, {6, "commenter"}}));
}

// A joiner knows only the epoch its invitation's key is of: its entry names
// that one, its profile is read under it, and until the next rotation it is
// the newest key it was given.
TEST(RosterRules, ASelfAddNamesTheEpochOfItsInvitation) {
  Chain c;
  c.add("owner", "add", "admin", "admin");
  // Copied for the second join at entry 7, which brings the uses to 2 of the 5 allowed.
  auto record = *c.join("editor", "admin", "editor").invite;               // 2
  // The removal falls before both rotations, so the epoch in force at entry 3 is 0. That is not
  // later than the epoch the invitation names, and the return is allowed.
  c.add("editor", "remove", "editor");                                    // 3: leaves in epoch 0
  c.add("owner", "rotate", "owner", std::nullopt, 1);                     // 4
  c.add("owner", "rotate", "owner", std::nullopt, 2);                     // 5
  // A separate id is needed: under "inv-1" this join would replace the stored invitation key that
  // entry 7 still signs with.
  c.join("joiner", "owner", "reader", 10'000'000, 5, 2000, "inv-2", 0);   // 6
  c.join_with("editor", record, 2000, 0);                                 // 7: back with the same invitation
  auto r = c.fold();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->epoch, 2);
  for (const char* late : {"joiner", "editor"}) {
    // Both stay at 0 although the roster is at epoch 2, since no rotation has followed their
    // joining.
    EXPECT_EQ(r->members.at(late).epoch, 0) << late;
    EXPECT_EQ(r->members.at(late).sealed_epoch, 0) << late;
  }
  // The admin and the owner were members during both rotations, and each rotation moved them on.
  EXPECT_EQ(r->members.at("admin").sealed_epoch, 2);
  EXPECT_EQ(r->members.at("owner").sealed_epoch, 2);

  c.add("admin", "rotate", "admin", std::nullopt, 3);
  // Folds the whole chain again from the genesis; nothing is carried over from the first result.
  r = c.fold();
  ASSERT_TRUE(r) << r.error();
  // The rotation reaches the two late joiners as well, so the whole roster is level again.
  for (const auto& [user, m] : r->members) EXPECT_EQ(m.sealed_epoch, 3) << user;
}

TEST(RosterRules, ASelfAddIsJudgedNoEarlierThanTheVerifiersLastLook) {
  // The joiner claims a time before the invitation expired; the verifier
  // last looked after the expiry and the entry was not there then.
  Chain c;
  c.add("owner", "add", "admin", "admin");
  c.join("joiner", "owner", "reader", 1'000'000, 5, 900'000);
  // With the default clock the entry counts at its own time, 900'000, which is before the expiry.
  EXPECT_EQ(c.fold_error(), "");
  // Entry 2 comes after after_n 1, so it is judged at 1'600'001, one millisecond past the last
  // moment the invitation admits anybody.
  EXPECT_EQ(c.fold_error(RosterClock{1, 1'000'000 + 600'001}), "entry 2 (add): invitation expired");
  // Seen before the expiry, or already verified at the last look: it holds.
  EXPECT_EQ(c.fold_error(RosterClock{1, 950'000}), "");
  // after_n 2 includes the entry, so seen_at is not applied to it, however late it is.
  EXPECT_EQ(c.fold_error(RosterClock{2, 5'000'000}), "");
}

// Covers the order of roles and the questions built on it: who may append an entry, assign a kind
// or be covered by one.
TEST(Roles, Ranking) {
  const char* roles[] = {"owner", "admin", "editor", "commenter", "reader"};
  // The array runs from the highest role to the lowest, so a role is at least another exactly when
  // its index is not greater; a role is also at least itself.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(role::at_least(roles[i], roles[j]), i <= j) << roles[i] << " " << roles[j];
  // Names match to the letter: another case, a leading space or an empty text is no role, and it
  // neither outranks a role nor is outranked by one.
  for (const char* r : roles) {
    EXPECT_FALSE(role::at_least("Admin", r));
    EXPECT_FALSE(role::at_least(r, "Admin"));
    EXPECT_FALSE(role::at_least(r, ""));
    EXPECT_FALSE(role::at_least(" admin", r));
  }
  // The last argument tells whether the author is also the target: an editor may leave but not
  // remove somebody else, and the owner may not leave.
  EXPECT_TRUE(role::may_append("remove", "editor", true));
  EXPECT_FALSE(role::may_append("remove", "owner", true));
  EXPECT_FALSE(role::may_append("remove", "editor", false));
  EXPECT_TRUE(role::may_append("profile", "reader", true));
  EXPECT_FALSE(role::may_append("genesis", "owner", true));
  // An admin may assign "edit" but not "editor": the role's name does not stand in for the kind.
  EXPECT_TRUE(role::can_assign("admin", "edit", true));
  EXPECT_FALSE(role::can_assign("admin", "editor", true));
  EXPECT_FALSE(role::can_assign("owner", "owner", false));
  EXPECT_FALSE(role::can_assign("editor", "read", true));
  // A kind covers itself, while "write" and the capitalised "Edit" find no match.
  EXPECT_TRUE(share_kind_covers("comment", "comment"));
  EXPECT_FALSE(share_kind_covers("comment", "write"));
  EXPECT_TRUE(share_kind_covers("read", "read"));
  EXPECT_FALSE(share_kind_covers("Edit", "read"));
}

}  // namespace roster_test
}  // namespace plumwick::sync::team

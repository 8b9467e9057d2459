// Whether a signed grant lets a person who is not a member of a space act
// on one document of it. Members act through their role only; a grant
// counts when it is for the newest document key held here, its kind is a
// page-share kind and it is signed either by an editor (or stronger) of the
// space, by this account's own user, or by the grantee itself with a page
// invitation of an admin that covers the document, used within its expiry
// and its number of uses and not after it was revoked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/shares.h"
#include "engine/sync/keys/roster.h"

namespace plumwick::sync {
class AccountKeys;
}  // namespace plumwick::sync

namespace plumwick::sync::team {

// What a grant check reads of the account at the moment of the call.
struct GrantFacts {
  std::string own_user;
  std::string own_key;  // standard base64
  // The highest document-key version held for a document.
  std::function<std::optional<std::int64_t>(std::string_view doc)> latest_version;
  // The signing key trusted for another user (none: not known here).
  std::function<std::optional<std::string>(std::string_view user)> sign_key;
  // A page and every page below it in the local page index (empty when the
  // page is not in it).
  std::function<std::vector<std::string>(std::string_view page)> subtree;
  // When an invitation of the space was revoked, as far as this account knows.
  std::function<std::optional<std::int64_t>(std::string_view invite)> revoked_at;
  // The document's grant list: the uses of an invitation are counted in it.
  std::vector<proto::DocShareDto> grants;
};

// "plumwick/v2/share|{doc}|{user}|{role}|{by}|{v}".
std::string share_proof_text(const proto::DocShareDto& grant, std::string_view by, std::int64_t v);

bool verify_grant(const GrantFacts& facts, std::string_view space, const proto::DocShareDto& grant,
                  const Roster& roster);

// The facts of an account with the keys trusted now (nothing fetched).
GrantFacts grant_facts(const AccountKeys& keys, std::string_view space, std::string_view doc);

// The write decision of a change of another user: with the space's roster
// verified in this run, the author's role at the roster position the
// server took the change at (`roster_seq`; none: the current role; a
// position past the verified roster: no role yet) allowing "comment" on a
// comments document and "write" on any other, else a grant of the author
// whose kind covers that right and that counts.
bool may_write(const AccountKeys& keys, std::string_view space, std::string_view doc, std::string_view kind,
               std::string_view author, std::optional<std::int64_t> roster_seq = std::nullopt);

}  // namespace plumwick::sync::team

/*
 * Puts together what this device has stored about one user: trust, names and colour. A name from
 * the member rows comes first, then the cached one and, for the own user, the account's own name.
 */
#include "engine/sync/teams/person_view.h"

#include "engine/io/text.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::sync::kv {

proto::PersonView name_get(SyncContext& ctx, const std::string& user) {
  ServerAccount& account = *ctx.account;
  proto::PersonView view;
  view.user_id = user;
  view.me = user == account.user_id();
  // The own user counts as trusted without a look at the pinned keys.
  view.trust = view.me ? proto::TrustState::trusted : tofu::state_of(account.store(), user);
  struct Stored {
    std::vector<store::MemberRow> rows;
    std::optional<std::string> own_name;
  };
  // A closed account's view names the user from the cache alone.
  const Stored stored = account.store().with_repo([&](repo::Repo& repo) {
    Stored read{repo::rows::member_rows_of_user(repo, user), std::nullopt};
    if (view.me) read.own_name = repo.kv_get("user_name");
    view.username = plumwick::directory::uname_get(repo, user);
    return read;
  }).value_or(Stored{});
  const std::vector<store::MemberRow>& rows = stored.rows;
  const std::optional<std::string>& own_name = stored.own_name;
  const store::MemberRow* named = nullptr;
  // Names that are missing or only blanks are passed over; the first other one wins and is shown
  // as stored, untrimmed.
  for (const store::MemberRow& r : rows)
    if (r.name && !io::trim(*r.name).empty()) {
      named = &r;
      break;
    }
  if (named) view.name = *named->name;
  else view.name = get(account.store(), sync_key("name.", user)).value_or("");
  if (view.me && view.name.empty()) view.name = own_name.value_or("");
  // Colour and name come from the same row, even if that row has no colour; the first row serves
  // only when none has a name.
  if (named) view.color = named->color;
  else if (!rows.empty()) view.color = rows.front().color;
  return view;
}

}  // namespace plumwick::sync::kv

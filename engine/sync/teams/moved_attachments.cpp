/*
 * Stores one mark per moved page, with the page id in the key and both spaces in the value, and
 * later works through the marks to carry the attachments. A mark is cleared after its page was
 * carried and stays when that fails.
 */
#include "engine/sync/teams/moved_attachments.h"

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/sync_kv.h"

namespace plumwick::sync::team {

namespace {

constexpr std::string_view kFamily = "carry.";

}  // namespace

void note_moved_page(SyncContext& ctx, const PendingMove& move) {
  auto noted = kv::set(ctx.account->store(), kv::sync_key(kFamily, move.doc_id), move.from_space + " " + move.to_space);
  if (!noted) sync_log("attachments of " + move.doc_id + " not marked for carrying: " + noted.error().message);
}

Step<void> carry_moved_attachments(SyncContext& ctx) {
  using Entries = std::vector<store::KvEntry>;
  // A failed read counts as no marks; the stored ones are found by a later pass.
  const Entries marks = ctx.account->store()
                            .with_repo([&](repo::Repo& repo) -> Result<Entries> {
                              return repo::rows::sync_kv_prefix(repo, kFamily);
                            })
                            .value_or(Entries{});
  for (const auto& [key, spaces] : marks) {
    const std::string doc = key.substr(kFamily.size());
    // The value "s1 s2" gives source s1 and target s2; without a space character the target is
    // empty.
    const std::size_t gap = spaces.find(' ');
    PendingMove move{doc, spaces.substr(0, gap), gap == std::string::npos ? std::string() : spaces.substr(gap + 1)};
    // A mark with an invalid id could not be carried on any pass, so it skips the carrying and is
    // cleared below.
    if (valid_server_id(move.from_space) && valid_server_id(move.to_space)) {
      auto carry = carry_page_attachments(ctx, move);
      auto carried = co_await std::move(carry);
      if (!carried) {
        sync_log("attachments of " + doc + " not carried to " + move.to_space + " yet: " + carried.error().message());
        continue;
      }
    }
    (void)kv::set(ctx.account->store(), kv::sync_key(kFamily, doc), std::nullopt);
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team

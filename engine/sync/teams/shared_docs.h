// Pages of other people's team spaces shared with this account. They live
// in guest spaces: a local space row with the owning space's id, of kind
// "team" and role "guest", made with the first document shared from it and
// dropped once nothing shared is left in it. A document no longer shared is
// purged while it still sits in its guest space, and the interface hears of
// it ("pageUnshared"); a page newly shared that is known here is announced
// ("pageSharedWithMe"). The document list of a space the account belongs
// to brings each document's grant list and newest key record.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/proto/docs.h"
#include "engine/proto/me.h"
#include "engine/sync/base/steps.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync {
struct TeamContext;
}

namespace plumwick::sync::team {

// The rows of the spaces that hold the documents shared without a
// membership, in id order. A store failure ends it (what was written
// before stays).
SyncResult<std::vector<SpaceRow>> apply_shared_with_me(TeamContext& ctx, const proto::MeResponse& me);
// `before`: the shared documents' ids at the start of the pass.
void announce_new_shares(TeamContext& ctx, const std::set<std::string>& before);
// After the list's documents are recorded (docs/doc_list.h, which also
// moves documents and opens the keys shared with a guest): in a space of
// which the account is a member, each document's grant list and the
// newest of its key records.
SyncResult<void> apply_doc_list(TeamContext& ctx, const SpaceRow& space, const std::vector<proto::DocInfo>& list);
// The same inside a caller's hold of the repository lock (and, when it
// holds one, its transaction); a store failure is logged.
void keep_doc_list_shares(repo::Repo& repo, const SpaceRow& space, const std::vector<proto::DocInfo>& list);

}  // namespace plumwick::sync::team

// Recording a space's document list in the workspace: new documents get a
// row with the server's key version, their keys are opened with the space's
// keys (or, in a guest space, with the keys shared with this user),
// documents the server deleted are purged once every space's list was read
// (a document moved to a space whose list comes later moves there instead,
// keeping its state, and its page stays open) unless they hold changes not
// yet on the server, and a document that the server now holds in this space
// moves here, but only once its key for this space is at hand, so no
// document ever sits in a space it cannot be read in. Until then it stays
// where it is, readable and not purged, and once it comes here the space's
// changes are read again from where the change cursor stood when it was
// first met waiting, so none that the pull passed over meanwhile is lost.
// Pages left under a page that moved here follow it. The order in which
// the spaces' lists come does not change the outcome.
// Then the space's list cursor moves to the answer's latest sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/crypto/account.h"
#include "engine/proto/docs.h"
#include "engine/repo/repo.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/keys/key_cache.h"

namespace plumwick::sync {

struct DocListCounts {
  std::int64_t recorded = 0;  // new rows and raised key versions
  std::int64_t purged = 0;
  std::int64_t kept = 0;      // deleted in this space, kept for their unsent changes
  std::int64_t moved = 0;
  std::int64_t followed = 0;  // pages that followed a parent moved here
  std::int64_t waiting = 0;     // moves that wait for the document's key
  std::int64_t refused = 0;     // entries with an id that is not valid
  std::vector<std::string> log;  // lines for the sync log
};

// The caller holds the repository lock. A store failure ends it with the
// store's error. A list that only records documents and their keys is
// written in one transaction, so nothing of it stays; otherwise what was
// written before the failure stays. `also`, when given, runs once the
// list's entries are written, inside that transaction when there is one,
// and not at all after a failure.
Result<DocListCounts> apply_doc_list(repo::Repo& repo, KeyCache& keys, const crypto::UserKeys& me,
                                     const store::SpaceSyncRow& space, const proto::DocsResponse& list,
                                     const std::function<void(repo::Repo&)>& also = {});

// The documents the lists showed deleted in the space they are still held
// in here, purged: called once the pass has read every space's list. Each
// waits until then in the key-value entry "sync2.gone." + document id
// (holding the space id), so a pass that ends before leaves it to the next.
// The caller holds the repository lock; a store failure leaves the
// documents not purged yet waiting.
Result<DocListCounts> purge_gone_docs(repo::Repo& repo);

// A row for a document the server knows, or its key version raised.
Result<void> upsert_doc(repo::Repo& repo, const std::string& id, const std::string& space, const std::string& kind,
                        std::int64_t key_ver);

}  // namespace plumwick::sync

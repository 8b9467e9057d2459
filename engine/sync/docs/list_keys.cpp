/*
 * Opens the keys of a document list's entries on several threads and returns them by entry index,
 * changing no cache. A guest space uses the keys shared with this user, any other space its epoch
 * keys, which are fetched once before the threads start.
 */
#include "engine/sync/docs/list_keys.h"

#include <exception>

#include "common/panic.h"
#include "common/parallel.h"
#include "common/usable_cores.h"
#include "engine/sync/base/server_ids.h"

namespace plumwick::sync {

namespace {

// Entries opened by one thread before another is worth starting.
constexpr std::size_t kEntriesPerThread = 64;

}  // namespace

std::vector<EntryKeys> open_list_keys(const KeyCache& keys, const crypto::UserKeys& me,
                                      const store::SpaceSyncRow& space, const proto::DocsResponse& list) {
  const bool guest = space.role == "guest";
  std::map<std::int64_t, crypto::SpaceKeys> epochs;
  if (!guest) epochs = keys.space_epochs(space.id);
  // Sized in advance, so each thread writes only its own out[i] and the vector never reallocates
  // under them.
  std::vector<EntryKeys> out(list.docs.size());
  for_each_on_threads(list.docs.size(), usable_cores(), kEntriesPerThread, [&](std::size_t i) {
    const proto::DocInfo& d = list.docs[i];
    if (d.deleted || !valid_server_id(d.id) || !valid_server_id(d.kind)) return;
    try {
      if (!guest) {
        out[i].records = open_key_records(keys, epochs, d.id, d.wrapped_keys, false);
        return;
      }
      if (!d.share_keys) return;
      out[i].shared.resize(d.share_keys->size());
      for (std::size_t k = 0; k < d.share_keys->size(); ++k) {
        const proto::ShareKeyDto& key = (*d.share_keys)[k];
        // A slot left empty means the key was already cached; a failed unwrap fills the slot with
        // its error.
        if (!keys.doc_key(d.id, key.v)) out[i].shared[k] = crypto::unwrap_doc_key_for(me, d.id, key.v, key.wrapped);
      }
    } catch (...) {
      // Opened by its entry instead.
      record_panic(std::current_exception());
      // Drops whatever was half filled, so the entry looks unopened, and the other entries go on.
      out[i] = EntryKeys{};
    }
  });
  return out;
}

}  // namespace plumwick::sync

// A new page's first save made ahead, away from the repository, on the
// threads that build a batch of pages: its snapshot text, its changes as the
// outbox keeps them, its state and snippet deflated against its first
// change, and its projection's view and extract. `Repo::save_doc` writes
// these as they are wherever they are what it would make itself, and makes
// the rest as usual.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/doc/change.h"
#include "crdt/page/doc_state.h"
#include "engine/repo/page_extract.h"
#include "engine/repo/page_view.h"
#include "engine/store/packed.h"

namespace plumwick::repo {

struct PreparedSave {
  std::string snapshot;
  std::vector<store::PackedData> changes;  // one per change, in order
  std::vector<std::int64_t> counters;      // the counters each one takes (at least 1)
  // Deflated against the first change, when it serves as the dictionary.
  store::Bytes state_against;
  store::Bytes snippet_rest_against;
  // The projection, read with these update stamps.
  std::optional<PageReadView> view;
  std::optional<PageExtract> extract;
  // The extract's full-text entry as "pw_pack" stores it.
  std::optional<store::Bytes> fts_packed;
  std::int64_t updated_at = 0;
  std::string updated_by;
  // Once written: the whole snippet, of which the page index keeps the head.
  std::string cut_snippet;
};

// Everything of a page's first save that `state` and `changes` give, for a
// page of `space_id` stamped as updated at `updated_at` by `updated_by`;
// the view takes `state`'s derived page, which the state derives again when
// next asked. Needs no repository; runs on any thread.
PreparedSave prepare_first_save(DocState& state, const std::vector<Change>& changes,
                                const std::string& space_id, std::int64_t updated_at,
                                const std::string& updated_by);

}  // namespace plumwick::repo

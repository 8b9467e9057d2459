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
#include <string_view>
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
  // What a save reads of the state, kept here where the state was let go
  // once this was made (`let_go_of_state`): its version vector's text, its
  // Lamport clock and the next counter of the device that made it. Its
  // save then writes what is made here, and nothing else.
  struct StateVersion {
    std::string vv;
    std::int64_t lamport = 0;
    std::int64_t next_ctr = 1;
  };
  std::optional<StateVersion> version;
};

// Everything of a page's first save that `state` and `changes` give, for a
// page of `space_id` stamped as updated at `updated_at` by `updated_by`;
// the view takes `state`'s derived page, which the state derives again when
// next asked. Needs no repository; runs on any thread.
PreparedSave prepare_first_save(DocState& state, const std::vector<Change>& changes,
                                const std::string& space_id, std::int64_t updated_at,
                                const std::string& updated_by);

// The error of a save that would need the state a prepared save let go.
inline constexpr std::string_view kLetGo = "doc {}: su estado se soltó tras preparar su guardado";

// Frees the state and the changes' ops a first save was prepared from, and
// the blocks of its view, which the save does not read, keeping in
// `prepared` what it reads of them: `state` is left an empty state of its
// document, and each change its actor and counter. `actor` is the device's
// own. Not for a database nor a row of one, whose projection reads the
// state.
void let_go_of_state(PreparedSave& prepared, DocState& state, std::vector<Change>& changes, const ActorId& actor);

}  // namespace plumwick::repo

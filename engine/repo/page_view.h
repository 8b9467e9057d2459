// The read view of a page document: the meta values, attachments and blocks
// (depth first) that the projection, listings and exports read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crdt/page/doc_state.h"
#include "crdt/page/page_meta.h"
#include "engine/store/page_index.h"

namespace plumwick::repo {

struct PageReadView {
  // The page as the document core reads it (parent, icon, order key, trash
  // and creation times, reminder, flags, tags, title and blocks).
  PageMeta page;
  // What the projection reads by rules of its own: the parent's stamp only
  // for a register a change wrote; a preset cover before an image one, whose
  // y stays NaN when it is not a number; attachments with a negative
  // "chunks" counted as 1.
  std::optional<Stamp> parent_stamp;
  std::optional<Cover> cover;
  std::map<std::string, AttachmentMeta> att;
  std::vector<const BlockView*> blocks;  // document order, depth first (into `page`)
};

// Refreshes the state's derived page and reads the view. The view points
// into its own copy of the page, so it outlives later edits of `state`.
PageReadView read_view(DocState& state);
// The view of a state read once: its derived page moves into the view
// instead of being copied, and the state derives it again when next asked.
PageReadView take_view(DocState& state);
// The same of a state whose derived page is up to date (as
// `Repo::load_doc_state` and `Repo::read_open_page` give it).
PageReadView read_view(const DocState& state);
// An attachment register's value: "name", "mime", "sha256" and an integer
// "size" are required; a negative "chunks" counts as 1.
std::optional<AttachmentMeta> attachment_record(const json::Value& value);
// The imported update time under ["m", "legacy"].
std::optional<std::int64_t> legacy_updated(const DocState& state);

}  // namespace plumwick::repo

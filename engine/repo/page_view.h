// The read view of a page document: the meta values, attachments and blocks
// (depth first) that the projection, listings and exports read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crdt/doc_state.h"
#include "crdt/page_meta.h"
#include "engine/store/page_index.h"

namespace plumwick::repo {

struct Cover {
  enum class Kind : std::uint8_t { preset, att };
  Kind kind = Kind::preset;
  std::string value;  // preset name or attachment id
  double y = 0.5;     // image covers; may be NaN or infinite as stored
};

struct WriteStamp {
  std::int64_t lamport = 0;
  ActorId actor;
  std::int64_t ctr = 0;
};

struct PageReadView {
  PageMeta page;
  std::optional<store::Icon> icon;
  std::optional<store::ParentRef> parent;
  std::optional<WriteStamp> parent_stamp;
  std::optional<std::string> sort;
  std::optional<Cover> cover;
  std::optional<std::int64_t> trashed;
  std::optional<std::pair<std::int64_t, std::optional<std::string>>> created;
  std::optional<std::pair<std::int64_t, bool>> reminder;
  bool is_db = false;
  bool is_template = false;
  bool locked = false;
  std::vector<std::string> tags;  // text order
  std::map<std::string, AttachmentMeta> att;
  std::vector<const BlockView*> blocks;  // document order, depth first (into `page`)
};

// Refreshes the state's derived page and reads the view. The view points
// into its own copy of the page, so it outlives later edits of `state`.
PageReadView read_view(DocState& state);
// An attachment register's value: "name", "mime", "sha256" and an integer
// "size" are required; a negative "chunks" counts as 1.
std::optional<AttachmentMeta> attachment_record(const json::Value& value);
std::optional<store::Icon> icon_value(const json::Value* value);
// The imported update time under ["m", "legacy"].
std::optional<std::int64_t> legacy_updated(const DocState& state);

}  // namespace plumwick::repo

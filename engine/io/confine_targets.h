// Imported text may carry the system's own targets ready-made ("page:ID",
// "att:ID", "user:ID" links, mentions, embeds). Only the pages and
// attachments the same import created may be named that way; every other
// such reference is turned into plain text, so that an imported file can
// never reach an object that already exists in the workspace.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "crdt/page/block_records.h"

namespace plumwick::io {

struct KnownTargets {
  std::unordered_set<std::string> pages;
  std::unordered_set<std::string> attachments;
};

// Rewrites the trees in place.
void confine_targets(std::vector<BlockRecord>& blocks, const KnownTargets& known);
void confine_targets(RichText& text, const KnownTargets& known);

}  // namespace plumwick::io

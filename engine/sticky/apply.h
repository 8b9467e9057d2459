// Writing a sticky note's text into its page, touching only what changed.
//
// The page's body lines are matched with the text's lines (a longest common
// subsequence of equal lines): a top-level block whose every line reappears
// unchanged and contiguous is kept with its id, attributes and children;
// every other top-level block is deleted, and the text's lines that no kept
// block covers become new blocks of the four simple kinds, inserted where
// they belong. The title is rewritten only when it differs (or carries more
// than one run). All of it is one edit of the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/page/block_records.h"
#include "crdt/page/editor.h"
#include "crdt/page/page_meta.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sticky {

// Above this many old × new lines nothing is matched and the whole body is
// replaced, which bounds the match table.
inline constexpr std::size_t kMaxLineProducts = 4'000'000;

// Blocks inserted at the top level right after `anchor` (none: first).
struct InsertGroup {
  std::optional<std::string> anchor;
  std::vector<BlockRecord> blocks;
  bool operator==(const InsertGroup&) const = default;
};

struct TextPlan {
  std::optional<std::string> title;    // the new title, when it is rewritten
  std::vector<std::string> deletions;  // top-level block ids, in page order
  std::vector<InsertGroup> groups;
  bool empty() const { return !title && deletions.empty() && groups.empty(); }
};

// What writing `text` into the page `view` changes; decided from the page as
// it is, before anything is written.
TextPlan plan_text(const PageMeta& view, std::string_view text);

// The plan as one edit group of the editor: title, deletions, insertions.
Result<void> write_plan(Editor& e, const TextPlan& plan);

// Writes the text into the page (through the open editor when the page is
// open) and, when anything changed, queues the page's `remote` notice.
// "página {}" when the id does not load as a page; the edit routine's errors
// otherwise (a page the user may not write is refused).
Result<void> apply_text(repo::Repo& repo, const std::string& page_id, std::string_view text);

}  // namespace plumwick::sticky

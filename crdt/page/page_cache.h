// The derived page of a document, kept between reads and patched as the
// document's merge state changes.
//
// A `PageCache` watches the merges of one state (`MergeWatcher`) and knows
// what their paths mean to the page: the sequence ["title"] is the title, a
// three-segment sequence under "b" is the text of one block, and any other
// register or sequence is a setting of the page or part of its block tree.
// `refresh` brings the page up to date: derived whole the first time and
// after a change to the settings (the earlier page lending its block views),
// patched when the title, block texts or a few blocks changed: the blocks
// whose registers changed are placed again in the tree (tree_patch.h), from
// the links of every block kept beside the page (block_links.h) once a
// refresh has needed them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "crdt/doc/merge_state.h"
#include "crdt/doc/merge_watcher.h"
#include "crdt/doc/path.h"
#include "crdt/page/block_links.h"
#include "crdt/page/page_meta.h"

namespace plumwick {

class PageCache final : public MergeWatcher {
 public:
  // The page as last refreshed; none before the first refresh.
  const std::optional<PageMeta>& page() const { return page_; }
  // Brings the page up to date with `state`, the state this cache watches,
  // and returns it.
  const PageMeta& refresh(const MergeState& state);
  // Drops the page: the next refresh derives it whole.
  void clear();
  // Brings the page up to date and hands it over; the next refresh derives
  // it whole.
  PageMeta take(const MergeState& state);

  // What the next refresh has to bring up to date.
  bool meta_dirty() const { return meta_dirty_; }
  bool blocks_dirty() const { return whole_tree_ || !touched_.empty(); }
  bool title_dirty() const { return title_dirty_; }
  // The blocks whose text alone changed.
  const std::unordered_set<std::string>& dirty_blocks() const { return dirty_blocks_; }

  // While set, every refresh of the page adds what it changed (page_meta.h).
  std::optional<PageChanges> changes;
  // Raised each time the record starts again, or an answer takes blocks out
  // of it: an answer told from the record names the one it was told from, so
  // that a second view of the page that got an answer in between sees it
  // missed changes and reads the page again.
  std::uint64_t changes_gen = 0;

  void register_changed(const Path& path) override;
  void sequence_changed(const SharedPath& path) override;

 private:
  void mark_sequence(const Path& path);
  // A register or a sequence other than the text under ["b", id] changed.
  void mark_block(const Path& path);
  // Places the touched blocks again in the page; false when the page must
  // be derived whole.
  bool patch(const MergeState& state, PageChanges* noted);

  std::optional<PageMeta> page_;
  std::unordered_set<std::string> dirty_blocks_;
  // Blocks whose registers or cells changed; while `whole_tree_`, too many
  // to place one by one (or no page yet).
  std::unordered_set<std::string> touched_;
  bool whole_tree_ = true;
  // The links of every block, once a patch needed them; kept up to date
  // with each refresh.
  std::optional<views::BlockLinks> links_;
  // The last whole derivation cut a cycle of parents: no patch keeps that.
  bool tree_cut_ = false;
  bool meta_dirty_ = true;
  bool title_dirty_ = true;
  // The text path whose block was last put in `dirty_blocks_`; empty once
  // the set is emptied.
  SharedPath last_dirty_;
};

}  // namespace plumwick

#include "crdt/page/page_cache.h"

#include <string_view>
#include <utility>

#include "common/words.h"
#include "crdt/page/blocks.h"
#include "crdt/page/tree_patch.h"
#include "crdt/page/views.h"

namespace plumwick {

namespace {

// a == b for two texts, the short ones (block ids) compared a word at a time
// rather than through a call.
bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8 || n > 32) return a == b;
  return words::equal_long(a.data(), b.data(), n);
}

// Past this many touched blocks a refresh derives the tree whole.
constexpr std::size_t kMaxTouched = 4096;

}  // namespace

// Before the first refresh (and after `clear`) the next refresh derives
// the page whole, every flag raised: nothing a merge changed needs noting.
void PageCache::register_changed(const Path& path) {
  if (!page_) return;
  if (path.size() >= 3 && std::string_view(path[0]) == "b")
    mark_block(path);
  else
    meta_dirty_ = true;
}

void PageCache::mark_block(const Path& path) {
  if (links_ && path.size() == 4) links_->add_name(path[1], path[2], path[3]);
  if (whole_tree_) return;
  if (touched_.size() >= kMaxTouched) {
    whole_tree_ = true;
    touched_.clear();
    return;
  }
  touched_.insert(path[1]);
}

void PageCache::sequence_changed(const SharedPath& path) {
  if (!page_) return;
  // Typing into one text marks its block again and again: the path marked
  // last is remembered until a refresh empties the set.
  if (!last_dirty_.empty() && last_dirty_.same(path)) return;
  mark_sequence(path.get());
  if (path.size() == 3 && std::string_view(path[0]) == "b") last_dirty_ = path;
}

void PageCache::mark_sequence(const Path& path) {
  if (path.size() < 3) {
    if (path.size() == 1 && std::string_view(path[0]) == "title")
      title_dirty_ = true;
    else
      meta_dirty_ = true;
  } else if (std::string_view(path[0]) == "b") {
    // The set's first entry is checked before the set is searched.
    if (path.size() != 3)
      mark_block(path);
    else if (dirty_blocks_.empty() || !same_text(*dirty_blocks_.begin(), path[1]))
      dirty_blocks_.insert(path[1]);
  } else {
    meta_dirty_ = true;
  }
}

void PageCache::clear() {
  page_.reset();
  whole_tree_ = meta_dirty_ = title_dirty_ = true;
  touched_.clear();
  links_.reset();
  dirty_blocks_.clear();
  last_dirty_ = SharedPath();
}

PageMeta PageCache::take(const MergeState& state) {
  refresh(state);
  PageMeta out = std::move(*page_);
  clear();
  return out;
}

bool PageCache::patch(const MergeState& state, PageChanges* noted) {
  if (tree_cut_) return false;
  if (!links_)
    links_ = views::BlockLinks::read(state);
  else
    for (const std::string& id : touched_) links_->reread(state, id);
  return views::patch_tree(state, *links_, touched_, *page_, noted);
}

const PageMeta& PageCache::refresh(const MergeState& state) {
  PageChanges* noted = changes ? &*changes : nullptr;
  if (noted && !page_) noted->whole = true;
  bool whole = !page_ || meta_dirty_ || whole_tree_;
  if (!whole && !touched_.empty()) whole = !patch(state, noted);
  if (whole) {
    // The links stay good through a change to the settings alone.
    if (links_ && page_ && !whole_tree_)
      for (const std::string& id : touched_) links_->reread(state, id);
    else
      links_.reset();
    tree_cut_ = false;
    // The earlier page lends its block views to the new one.
    page_ = page_ ? views::derive_page(state, std::move(*page_), noted, &tree_cut_)
                  : views::derive_page(state, &tree_cut_);
  } else {
    if (title_dirty_) {
      const FugueSeq* t = state.sequence(Path{"title"});
      page_->title = t ? fugue::runs(*t) : RichText{};
    }
    std::unordered_set<std::string> ids;
    ids.swap(dirty_blocks_);
    for (const std::string& id : ids) {
      auto b = page_->blocks.find(id);
      if (b == page_->blocks.end()) continue;
      if (noted) noted->shown(id);
      BlockView& view = b->second;
      const FugueSeq* text = state.sequence(Path{"b", id, "t"});
      if (text && text->len > 0)
        view.text = fugue::runs(*text);
      else if (blocks::has_text(view.type))
        view.text = RichText{};
      else
        view.text.reset();
    }
  }
  whole_tree_ = meta_dirty_ = title_dirty_ = false;
  if (!touched_.empty()) touched_.clear();
  dirty_blocks_.clear();
  last_dirty_ = SharedPath();
  return *page_;
}

}  // namespace plumwick

// A page's document: its merge state and the page derived from it.
//
// `DocState` is the `MergeState` of one document (registers, sequences,
// version vector, pending ops, crdt/doc/merge_state.h) with the `PageCache`
// that watches its merges: `refresh` brings the derived page up to date and
// returns it. Copies and moves keep each state watched by its own cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "crdt/doc/merge_state.h"
#include "crdt/json/json.h"
#include "crdt/page/page_cache.h"
#include "crdt/page/page_meta.h"

namespace plumwick {

class DocState : public MergeState {
 public:
  explicit DocState(std::string doc_id = {});
  // The merge state of a document whose page is not derived yet.
  DocState(MergeState state);
  DocState(const DocState& other);
  DocState(DocState&& other) noexcept(std::is_nothrow_move_constructible_v<MergeState> &&
                                      std::is_nothrow_move_constructible_v<PageCache>);
  DocState& operator=(const DocState& other) = default;
  DocState& operator=(DocState&& other) = default;

  static DocState from_snapshot(const Snapshot& snapshot);

  // ---- Derived page ----
  // Brings the page up to date and returns it.
  const PageMeta& refresh() { return cache_.refresh(*this); }
  PageMeta page_view() { return refresh(); }
  // The page as last refreshed; none before the first refresh.
  const std::optional<PageMeta>& page() const { return cache_.page(); }
  // The page brought up to date and handed over: for a state read once, as
  // nothing keeps a copy; the next refresh derives it whole.
  PageMeta take_page() { return cache_.take(*this); }
  // The whole derived page computed from the registers and sequences.
  PageMeta page_meta() const;
  // A copy of the value of ["m", key] (null included); none without such a
  // register.
  std::optional<json::Value> meta_value(std::string_view key) const;

  PageCache& cache() { return cache_; }
  const PageCache& cache() const { return cache_; }

 private:
  PageCache cache_;
};

}  // namespace plumwick

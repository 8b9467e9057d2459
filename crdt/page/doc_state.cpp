/*
 * Ties each page state to a cache of its own by registering that cache's address whenever a state
 * is constructed.
 */
#include "crdt/page/doc_state.h"

#include <utility>

#include "crdt/doc/snapshot.h"
#include "crdt/page/views.h"

namespace plumwick {

DocState::DocState(std::string doc_id) : MergeState(std::move(doc_id)) { watch(&cache_); }

DocState::DocState(MergeState state) : MergeState(std::move(state)) { watch(&cache_); }

DocState::DocState(const DocState& other) : MergeState(other), cache_(other.cache_) { watch(&cache_); }

// Moving the base takes only the MergeState part, so other.cache_ is still intact for the next
// initializer.
DocState::DocState(DocState&& other) noexcept(std::is_nothrow_move_constructible_v<MergeState> &&
                                              std::is_nothrow_move_constructible_v<PageCache>)
    : MergeState(std::move(other)), cache_(std::move(other.cache_)) {
  watch(&cache_);
}

DocState DocState::from_snapshot(const Snapshot& snapshot) { return DocState(MergeState::from_snapshot(snapshot)); }

// Derives the page afresh and leaves cache_ alone.
PageMeta DocState::page_meta() const { return views::derive_page(*this); }

std::optional<json::Value> DocState::meta_value(std::string_view key) const {
  const Register* r = register_at("m", key);
  if (!r) return std::nullopt;
  // A stored null comes back as a null value, distinct from no register.
  return r->value;
}

}  // namespace plumwick

/*
 * Makes the parts of a first save in memory and can then free what they were made from.
 * let_go_of_state must come after prepare_first_save, since it empties the state and the changes
 * that the latter reads.
 */
#include "engine/repo/prepared_save.h"

#include <algorithm>
#include <string>

#include "engine/crypto/compress.h"
#include "engine/crypto/secret.h"
#include "engine/store/change_dictionary.h"
#include "engine/store/page_rows.h"

namespace plumwick::repo {

PreparedSave prepare_first_save(DocState& state, const std::vector<Change>& changes, const std::string& space_id,
                                std::int64_t updated_at, const std::string& updated_by) {
  PreparedSave out;
  out.snapshot = state.snapshot_text();
  out.changes.reserve(changes.size());
  out.counters.reserve(changes.size());
  // Each change's text is read as it is written, without a copy as bytes.
  std::string first_text;
  for (const Change& c : changes) {
    std::string text = c.to_json_text();
    out.changes.push_back(store::pack_data(crypto::as_bytes(text)));
    // A change that uses no counter still takes 1; one that uses 3 takes 3.
    out.counters.push_back(std::max<std::int64_t>(1, c.counters_used()));
    if (out.changes.size() == 1) first_text = std::move(text);
  }
  // This is a view into `first_text`, which must stay unchanged until the last deflate below.
  const crypto::ByteView first = crypto::as_bytes(first_text);
  // The page's first change is its oldest queued one, the dictionary the
  // store deflates its long texts against.
  const bool against_first = store::serves_as_dictionary(first.size());
  if (against_first) out.state_against = crypto::deflate(crypto::as_bytes(out.snapshot), 6, first);
  out.updated_at = updated_at;
  out.updated_by = updated_by;
  out.view = take_view(state);
  // legacy_updated reads a register, so it still works after take_view has moved the derived page
  // out.
  out.extract = extract_page_content(*out.view, space_id, legacy_updated(state), updated_at, updated_by, true);
  if (const std::string_view rest = store::snippet_rest(out.extract->row.snippet); against_first && !rest.empty())
    out.snippet_rest_against = crypto::deflate(crypto::as_bytes(rest), store::kSnippetRestLevel, first);
  out.fts_packed = store::packed_text(out.extract->fts);
  return out;
}

void let_go_of_state(PreparedSave& prepared, DocState& state, std::vector<Change>& changes, const ActorId& actor) {
  // Read before the state is replaced below. If the vector holds 7 for `actor`, the next counter
  // is 8.
  prepared.version = PreparedSave::StateVersion{json::to_text(state.vv().to_json()), state.lamport(),
                                                state.vv().get(actor) + 1};
  state = DocState(state.doc());
  // The swap hands the ops to a temporary that dies at once, so their storage is freed too.
  for (Change& c : changes) ChangeOps().swap(c.ops);
  if (prepared.view) {
    // These pointers lead into the page, so they go before it does.
    prepared.view->blocks.clear();
    prepared.view->page = PageMeta();
  }
}

}  // namespace plumwick::repo

/*
 * Keeps a page's local history by storing its saved state as versions, at most one per interval
 * from the two automatic rules. Both rules first make sure a page without versions gets the state
 * it was opened with, then pass the stored document to write_local_checkpoint, which also moves
 * the time the next interval is measured from. Restoring reads a version back and applies it
 * through the normal edit routine, so it becomes a new edit and leaves the stored versions in
 * place.
 */
#include "engine/repo/checkpoints.h"

#include "common/clock.h"
#include "crdt/page/block_records.h"
#include "engine/repo/repo.h"
#include "engine/store/checkpoints.h"
#include "engine/store/kv.h"

namespace plumwick::repo {

namespace {

// The list always holds one entry, the current user's id, as JSON text such as ["u1"].
std::string authors_json(const Repo& repo) {
  json::Array a;
  a.push_back(json::Value(repo.user_id()));
  return json::to_text(json::Value(std::move(a)));
}

std::int64_t wall_now(const Repo& repo) { return repo.hooks().wall_ms ? repo.hooks().wall_ms() : wall_ms(); }

// The state the page had when it was opened, as its first version, when it
// has none yet.
Result<void> write_base_version(Repo& repo, const std::string& doc_id, const OpenDoc& doc) {
  const std::int64_t count = PW_TRY(store::checkpoint_count(repo.db(), doc_id));
  // The version is dated to the opening of the page and leaves the last checkpoint time unset, so
  // it does not delay the first regular checkpoint.
  if (count == 0 && doc.initial_body)
    PW_TRY(store::insert_local_checkpoint(repo.db(), doc_id, doc.opened_at, authors_json(repo),
                                          store::as_blob(*doc.initial_body)));
  return {};
}

}  // namespace

Result<void> checkpoint_on_close(Repo& repo, const std::string& doc_id, const OpenDoc& doc) {
  const std::int64_t now = wall_now(repo);
  PW_TRY(write_base_version(repo, doc_id, doc));
  // The base version above is written even when this returns early. A page with no checkpoint time
  // yet does not wait for the interval.
  if (auto last = store::last_checkpoint_at(repo.db(), doc_id); last && now - *last < kCheckpointIntervalMs)
    return {};
  if (auto state = store::doc_state(repo.db(), doc_id)) return write_local_checkpoint(repo, doc_id, *state, now);
  return {};
}

Result<void> checkpoint_while_open(Repo& repo, const std::string& doc_id, OpenDoc& doc) {
  const std::int64_t now = wall_now(repo);
  // Without an earlier checkpoint the interval runs from the opening. At 599,999 ms nothing
  // happens; at 600,000 ms a version is written.
  const std::int64_t since = store::last_checkpoint_at(repo.db(), doc_id).value_or(doc.opened_at);
  if (now - since < kCheckpointIntervalMs) return {};
  PW_TRY(write_base_version(repo, doc_id, doc));
  // The base version is now stored or was not needed, so the opening state can be released. This
  // must follow the write, which reads it.
  doc.initial_body.reset();
  if (auto state = store::doc_state(repo.db(), doc_id)) return write_local_checkpoint(repo, doc_id, *state, now);
  return {};
}

Result<void> write_local_checkpoint(Repo& repo, const std::string& doc_id, std::span<const std::uint8_t> body,
                                    std::int64_t at) {
  PW_TRY(store::insert_local_checkpoint(repo.db(), doc_id, at, authors_json(repo), store::Blob{body}));
  // Both automatic rules compare against this time, so a version stored without it would not hold
  // back the next one.
  PW_TRY(store::set_last_checkpoint_at(repo.db(), doc_id, at));
  PW_TRY(store::kv_set(repo.db(), "cpreq:" + doc_id, "1"));
  return store::prune_local_checkpoints(repo.db(), doc_id, kLocalCheckpointsKept);
}

// The lookup takes the document id as well as the version id, so a version of another page counts
// as not found.
std::optional<DocState> checkpoint_body(Repo& repo, const std::string& doc_id, std::int64_t version_id) {
  std::optional<Bytes> body = store::checkpoint_body(repo.db(), version_id, doc_id);
  if (!body) return std::nullopt;
  auto state = Repo::decode_snapshot_blob(*body);
  if (!state) return std::nullopt;
  return std::move(*state);
}

Result<void> restore_version(Repo& repo, const std::string& page_id, std::int64_t version_id) {
  std::optional<DocState> version = checkpoint_body(repo, page_id, version_id);
  if (!version) return err_code("not_found", "version not found");
  const PageMeta vpage = version->refresh();
  const RichText title = vpage.title;
  // Title and blocks are taken from the version before the edit starts, so a missing version fails
  // without touching the page.
  const std::vector<BlockRecord> records = rich_text::block_records(vpage.roots, vpage);
  return repo.edit(page_id, EditOptions::on_page(), [&](Editor& e) -> Result<void> {
    const PageMeta current = e.state.refresh();
    return e.begin_edit([&]() -> Result<void> {
      e.record(EditOrigin::edit);
      // Only the top-level blocks are marked deleted; blocks nested in them get no write of their
      // own. The list was read before the edit, so it cannot include the blocks inserted below.
      for (const std::string& id : current.roots) e.push_op(Path{"b", id, "del"}, json::Value(true));
      if (current.title != title) {
        const Utf16Offset len = rich_text::utf16_len(current.title);
        if (len > Utf16Offset(0)) e.delete_text(EditTarget::title(), Utf16Offset(0), len);
        e.insert_runs(Path{"title"}, ElemIndex(0), title, true);
      }
      if (!records.empty()) PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, records));
      return {};
    });
  });
}

}  // namespace plumwick::repo

#include "engine/repo/checkpoints.h"

#include "crdt/block_records.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"

namespace plumwick::repo {

namespace {

std::string authors_json(const Repo& repo) {
  json::Array a;
  a.push_back(json::Value(repo.user_id()));
  return json::to_text(json::Value(std::move(a)));
}

constexpr std::string_view kInsertLocal =
    "INSERT INTO checkpoint(doc_id, kind, server_id, covers_seq, at, authors, body) "
    "VALUES (?1, 'local', NULL, NULL, ?2, ?3, ?4)";

std::optional<Bytes> stored_state(Repo& repo, const std::string& doc_id) {
  auto q = repo.db().prepare("SELECT state FROM doc WHERE id = ?1");
  if (!q || !q->bind(1, doc_id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  store::Row r = q->row();
  auto body = r.opt_blob(0);
  return r.ok() ? body : std::nullopt;
}

}  // namespace

Result<void> checkpoint_on_close(Repo& repo, const std::string& doc_id, const OpenDoc& doc) {
  const std::int64_t now = repo.hooks().wall_ms ? repo.hooks().wall_ms() : system_clock_ms();
  auto q = PW_TRY(repo.db().prepare("SELECT COUNT(*) FROM checkpoint WHERE doc_id = ?1"));
  PW_TRY(q.bind(1, doc_id));
  PW_TRY(q.step());
  store::Row row = q.row();
  const std::int64_t count = row.integer(0);
  if (!row.ok()) return err("checkpoint: recuento ilegible");
  if (count == 0 && doc.initial_body)
    PW_TRY(repo.db().run(kInsertLocal, doc_id, doc.opened_at, authors_json(repo), store::as_blob(*doc.initial_body)));
  if (auto last = store::query_int(repo.db(), "SELECT last_checkpoint_at FROM doc WHERE id = ?1", doc_id);
      last && now - *last < kCheckpointIntervalMs)
    return {};
  if (auto state = stored_state(repo, doc_id)) return write_local_checkpoint(repo, doc_id, *state, now);
  return {};
}

Result<void> write_local_checkpoint(Repo& repo, const std::string& doc_id, std::span<const std::uint8_t> body,
                                    std::int64_t at) {
  PW_TRY(repo.db().run(kInsertLocal, doc_id, at, authors_json(repo), store::Blob{body}));
  PW_TRY(repo.db().run("UPDATE doc SET last_checkpoint_at = ?1 WHERE id = ?2", at, doc_id));
  (void)repo.db().run("INSERT OR REPLACE INTO kv(key, value) VALUES (?1, ?2)", "cpreq:" + doc_id, "1");
  return repo.db().run(
      "DELETE FROM checkpoint WHERE doc_id = ?1 AND kind = 'local' AND id NOT IN "
      "(SELECT id FROM checkpoint WHERE doc_id = ?1 AND kind = 'local' ORDER BY at DESC LIMIT ?2)",
      doc_id, kLocalCheckpointsKept);
}

std::optional<DocState> checkpoint_body(Repo& repo, const std::string& doc_id, std::int64_t version_id) {
  auto q = repo.db().prepare("SELECT body FROM checkpoint WHERE id = ?1 AND doc_id = ?2");
  if (!q || !q->bind_all(version_id, doc_id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  store::Row r = q->row();
  auto body = r.opt_blob(0);
  if (!r.ok() || !body) return std::nullopt;
  auto state = Repo::decode_snapshot_blob(*body);
  if (!state) return std::nullopt;
  return std::move(*state);
}

Result<void> restore_version(Repo& repo, const std::string& page_id, std::int64_t version_id) {
  std::optional<DocState> version = checkpoint_body(repo, page_id, version_id);
  if (!version) return err_code("not_found", "version not found");
  const PageMeta vpage = version->refresh();
  const RichText title = vpage.title;
  const std::vector<BlockRecord> records = rich_text::block_records(vpage.roots, vpage);
  return repo.edit(page_id, EditOptions::on_page(), [&](Editor& e) -> Result<void> {
    const PageMeta current = e.state.refresh();
    return e.begin_edit([&]() -> Result<void> {
      e.record(EditOrigin::edit);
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

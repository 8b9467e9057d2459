#include "engine/repo/unsent_rewrite.h"

#include <optional>

#include "crdt/doc/change.h"
#include "crdt/page/doc_state.h"
#include "engine/repo/repo.h"
#include "engine/store/docs.h"
#include "engine/store/unsent_changes.h"

namespace plumwick::repo {

namespace {

// One queued change, read when a value is found in it.
struct QueuedChange {
  store::UnsentChange row;
  std::optional<Change> change;  // none: not read yet
  bool readable = true;          // false: it does not read back as stored
  bool rewritten = false;
};

// The change's set op that uses counter `ctr`; null when the counter falls
// on another kind of op.
SetOp* set_op_at(Change& change, std::int64_t ctr) {
  std::int64_t at = change.ctr;
  for (Op& op : change.ops) {
    const std::int64_t width = op.width();
    if (ctr < at + width) return at == ctr ? op.as<SetOp>() : nullptr;
    at += width;
  }
  return nullptr;
}

// The set op that wrote `reg` at `path`, in the one queued change whose
// counters hold it; null when there is none, or more than one.
SetOp* writer_of(std::vector<QueuedChange>& queued, ActorId actor, const Path& path, const Register& reg) {
  QueuedChange* found = nullptr;
  for (QueuedChange& q : queued) {
    if (reg.ctr < q.row.ctr || reg.ctr - q.row.ctr >= q.row.n) continue;
    if (found) return nullptr;
    found = &q;
  }
  if (!found || !found->readable || reg.actor != actor) return nullptr;
  if (!found->change) {
    auto change = Change::from_json_bytes(found->row.data, actor, found->row.ctr);
    // Written back as read, or it is not rewritten at all: a change this
    // version does not write out as it reads it keeps its own bytes.
    if (!change || change->counters_used() != found->row.n || change->to_json_bytes() != found->row.data) {
      found->readable = false;
      return nullptr;
    }
    found->change = std::move(*change);
  }
  if (found->change->lamport != reg.lamport) return nullptr;
  SetOp* op = set_op_at(*found->change, reg.ctr);
  if (!op || !(op->path == path) || !(op->value == reg.value)) return nullptr;
  found->rewritten = true;
  return op;
}

}  // namespace

Result<std::vector<bool>> rewrite_unsent_values(Repo& repo, const std::string& page_id,
                                                const std::vector<UnsentValue>& values) {
  std::vector<bool> done(values.size(), false);
  if (values.empty() || repo.open_doc(page_id)) return done;
  const std::optional<DocMeta> meta = repo.doc_meta(page_id);
  if (!meta || meta->kind != "page") return done;
  std::optional<std::vector<store::UnsentChange>> rows =
      store::unsent_own_changes(repo.db(), page_id, repo.actor().to_string());
  if (!rows || rows->empty()) return done;
  std::optional<DocState> loaded = PW_TRY(repo.load_doc(page_id));
  if (!loaded) return done;
  DocState state = std::move(*loaded);
  const ActorId actor = repo.actor();
  bool own = true;
  for (const auto& [a, ctr] : state.vv()) own = own && a == actor;
  std::vector<QueuedChange> queued;
  queued.reserve(rows->size());
  for (store::UnsentChange& row : *rows) queued.push_back(QueuedChange{std::move(row), std::nullopt});

  // The stamps of the registers to rewrite, in the order of `values`.
  std::vector<std::optional<Register>> stamps(values.size());
  bool any = false;
  for (std::size_t i = 0; own && i < values.size(); ++i) {
    const Register* reg = state.register_at(values[i].path);
    if (!reg) continue;
    SetOp* op = writer_of(queued, actor, values[i].path, *reg);
    if (!op) continue;
    op->value = values[i].value;
    stamps[i] = *reg;
    done[i] = any = true;
  }
  if (!any) {
    repo.cache_doc(page_id, std::move(state));
    return done;
  }

  std::optional<store::PageRow> old_row;
  PW_TRY(repo.ensure_page_index());
  if (const store::PageRow* r = repo.page_index().row(page_id)) old_row = *r;
  store::Db& db = repo.db();
  auto written = store::in_savepoint(db, [&]() -> Result<void> {
    for (const QueuedChange& q : queued)
      if (q.rewritten) PW_TRY(store::rewrite_unsent_change(db, page_id, q.row.outbox_id, q.change->to_json_bytes()));
    // The state and the page's row are written whole below: both are
    // deflated against the page's first queued change as it now reads.
    for (std::size_t i = 0; i < values.size(); ++i)
      if (stamps[i] && !state.rewrite_register(values[i].path, *stamps[i], values[i].value))
        return err("registro de " + page_id + " cambiado");
    const std::string text = state.snapshot_text();
    const std::string vv = json::to_text(state.vv().to_json());
    const store::DocStateWrite write{text, vv, state.lamport(), state.vv().get(actor) + 1};
    PW_TRY(store::write_doc_state(db, page_id, write));
    // Stamped as the change it was made by, as every receiver stamps it.
    return repo.project_doc(page_id, meta->kind, meta->space_id, state,
                            old_row ? std::optional<std::int64_t>(old_row->updated_at) : std::nullopt,
                            repo.user_id());
  });
  if (!written) {
    // The stored page is as it was: the index takes its row back, and the
    // state is read again from the store when next needed.
    if (old_row) repo.page_index().put_page(std::move(*old_row));
    return std::unexpected(written.error());
  }
  repo.cache_doc(page_id, std::move(state));
  return done;
}

}  // namespace plumwick::repo

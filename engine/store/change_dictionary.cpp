/*
 * Finds the oldest queued change of a document for use as a deflate dictionary, and undoes that
 * dependency before the change goes away. change_dictionary picks the row, directly or through a
 * cache that spares reading its data again. release_change_dictionary takes the opposite path:
 * based_text fetches a stored text with its dictionary, inflated restores it, and an update stores
 * it free of the outbox row. The release has to run while the outbox row still exists, since the
 * text cannot be inflated without its data.
 */
#include "engine/store/change_dictionary.h"

#include <string>

#include "engine/crypto/compress.h"
#include "engine/store/packed.h"

namespace plumwick::store {

namespace {

// A shorter change holds too little of a page's text to be worth it.
constexpr std::size_t kDictionaryFrom = 256;

// The change data of the row's columns `data` and `deflated`; none when it
// does not read or inflate.
std::optional<Bytes> change_data(Row& r, int data_col, int deflated_col) {
  std::optional<Bytes> stored = r.opt_blob(data_col);
  const bool deflated = r.integer(deflated_col) != 0;
  // One check covers both columns; a null data column gives none as well.
  if (!r.ok() || !stored) return std::nullopt;
  auto plain = unpack_data(std::move(*stored), deflated);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

// The text in `column` of `table`'s row `id`, deflated against the outbox
// row it names in `base_column` when that is `outbox_id` (any row when none
// is given); none when there is no such text.
struct Based {
  // Still deflated, as stored; empty when the column is null or the row did not read.
  Bytes bytes;
  Bytes dictionary;
};
Result<std::optional<Based>> based_text(Db& db, std::string_view sql, std::string_view id,
                                        std::optional<std::int64_t> outbox_id) {
  Based out;
  std::int64_t base = 0;
  {
    Query q = PW_TRY(db.cached(sql));
    PW_TRY(q.bind_all(id, outbox_id.value_or(0)));  // outbox ids start at 1: 0 stands for any
    if (!PW_TRY(q.step())) return std::optional<Based>();
    Row r = q.row();
    out.bytes = r.opt_blob(0).value_or(Bytes{});
    base = r.integer(1);
    // The row is still reported, only without bytes, so the caller goes on to clear its base
    // column.
    if (!r.ok()) out.bytes.clear();
  }
  // Runs after the block above has ended its query. An outbox row that is gone gives an empty
  // dictionary, which inflated turns into none.
  out.dictionary = dictionary_data(db, base);
  return std::optional<Based>(std::move(out));
}

std::optional<Bytes> inflated(const Based& b) {
  if (b.bytes.empty() || b.dictionary.empty()) return std::nullopt;
  // The cap bounds how much a stored text may expand to.
  auto text = crypto::inflate_limited(b.bytes, crypto::kStateInflateCap, b.dictionary);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

bool serves_as_dictionary(std::size_t size) { return size >= kDictionaryFrom; }

bool against_oldest_change(Db& db, std::string_view doc_id, const DeflatedAgainst& against) {
  if (!against.bytes) return false;
  // With no queued change the query gives none, which equals no id, so the answer is false.
  return query_int(db, "SELECT id FROM outbox WHERE doc_id = ?1 ORDER BY id LIMIT 1", doc_id) == against.outbox_id;
}

std::shared_ptr<const ChangeDictionary> change_dictionary(Db& db, std::string_view doc_id, DictionaryCache* cache) {
  // Data of 255 bytes gives null and 256 gives a dictionary. The empty result dictionary_data
  // returns on failure falls under the same limit.
  const auto dictionary = [](std::int64_t id, std::optional<Bytes> data) -> std::shared_ptr<const ChangeDictionary> {
    if (!data || !serves_as_dictionary(data->size())) return nullptr;
    return std::make_shared<const ChangeDictionary>(ChangeDictionary{id, std::move(*data)});
  };
  // Without a cache one query fetches the id and the data together; with one, the data is left out
  // until the row proves to be a different one.
  if (!cache) {
    auto q = db.cached("SELECT id, data, deflated FROM outbox WHERE doc_id = ?1 ORDER BY id LIMIT 1");
    if (!q || !q->bind(1, doc_id)) return nullptr;
    auto has = q->step();
    if (!has || !*has) return nullptr;
    Row r = q->row();
    const std::int64_t id = r.integer(0);
    return dictionary(id, change_data(r, 1, 2));
  }
  std::int64_t id = 0, ctr = 0;
  std::string actor;
  {
    auto q = db.cached("SELECT id, coalesce(actor, ''), ctr FROM outbox WHERE doc_id = ?1 ORDER BY id LIMIT 1");
    if (!q || !q->bind(1, doc_id)) return nullptr;
    auto has = q->step();
    if (!has || !*has) return nullptr;
    Row r = q->row();
    id = r.integer(0);
    actor = r.text(1);
    ctr = r.integer(2);
    if (!r.ok()) return nullptr;
  }
  // A fresh cache holds id 0, which no outbox row has, so the first call fills it. A null
  // dictionary is cached too, so a short row is not inflated again on each save. Callers share
  // ownership, so replacing the entry leaves a dictionary they still hold intact.
  if (cache->outbox_id != id || cache->actor != actor || cache->ctr != ctr)
    *cache = DictionaryCache{id, std::move(actor), ctr, dictionary(id, dictionary_data(db, id))};
  return cache->dictionary;
}

Bytes dictionary_data(Db& db, std::int64_t outbox_id) {
  auto q = db.cached("SELECT data, deflated FROM outbox WHERE id = ?1");
  if (!q || !q->bind(1, outbox_id)) return {};
  auto has = q->step();
  if (!has || !*has) return {};
  Row r = q->row();
  return change_data(r, 0, 1).value_or(Bytes{});
}

Result<void> release_change_dictionary(Db& db, std::string_view doc_id, std::optional<std::int64_t> outbox_id) {
  // With outbox id 7 the condition is state_base = 7. With none, 0 is bound, nullif makes it null
  // and coalesce compares state_base with itself: true for any base that is set, not true for
  // null, so a state deflated by itself is not selected.
  if (auto state = PW_TRY(based_text(db,
                                     "SELECT state, state_base FROM doc WHERE id = ?1 AND state_base = "
                                     "coalesce(nullif(?2, 0), state_base)",
                                     doc_id, outbox_id))) {
    if (std::optional<Bytes> text = inflated(*state))
      PW_TRY(db.run("UPDATE doc SET state = ?1, state_base = NULL WHERE id = ?2", as_blob(crypto::deflate(*text)),
                    doc_id));
    else
      PW_TRY(db.run("UPDATE doc SET state_base = NULL WHERE id = ?1", doc_id));
  }
  if (auto snippet = PW_TRY(based_text(db,
                                       "SELECT snippet_rest, snippet_base FROM page WHERE id = ?1 AND snippet_base = "
                                       "coalesce(nullif(?2, 0), snippet_base)",
                                       doc_id, outbox_id))) {
    const std::optional<Bytes> text = inflated(*snippet);
    const std::optional<std::string> rest =
        text ? std::optional<std::string>(std::string(text->begin(), text->end())) : std::nullopt;
    PW_TRY(db.run("UPDATE page SET snippet_rest = pw_pack(?1), snippet_base = NULL WHERE id = ?2", rest, doc_id));
  }
  return {};
}

}  // namespace plumwick::store

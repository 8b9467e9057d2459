#include "desktop/cmd_page/history.h"

#include <algorithm>
#include <future>
#include <thread>

#include "common/panic.h"
#include "desktop/json/page_json.h"
#include "engine/repo/checkpoints.h"

namespace plumwick::desktop::cmd_page {

Result<json::Array> local_history(repo::Repo& repo, const std::string& page_id) {
  auto q = PW_TRY(repo.db().prepare("SELECT id, at, kind FROM checkpoint WHERE doc_id = ?1 ORDER BY at DESC LIMIT 100"));
  PW_TRY(q.bind(1, page_id));
  json::Array out;
  for (;;) {
    auto has = q.step();
    if (!has || !*has) break;
    store::Row r = q.row();
    const std::int64_t id = r.integer(0), at = r.integer(1);
    std::string kind = r.text(2);
    if (!r.ok()) continue;
    out.emplace_back(json::Object{{"local", id}, {"at", at}, {"kind", std::move(kind)}, {"device", "this"}});
  }
  return out;
}

void append_server_history(const std::shared_ptr<SyncSide>& side, const std::string& page_id, json::Array& entries,
                           std::chrono::milliseconds limit) {
  if (!side) return;
  // The thread owns its promise and a reference to the sync side, so a
  // lookup that outlives the wait ends on its own.
  std::promise<Result<std::vector<ServerVersion>>> promise;
  std::future<Result<std::vector<ServerVersion>>> answer = promise.get_future();
  try {
    std::thread([side, page_id, promise = std::move(promise)]() mutable {
      try {
        promise.set_value(side->fetch_history(page_id));
      } catch (...) {
        promise.set_value(err(record_panic(std::current_exception())));
      }
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread to be had: no server versions
  }
  if (answer.wait_for(limit) != std::future_status::ready) return;
  Result<std::vector<ServerVersion>> versions = answer.get();
  if (!versions) return;
  for (ServerVersion& v : *versions)
    entries.emplace_back(json::Object{{"server", v.covers_seq},
                                      {"at", v.at ? json::Value(*v.at) : json::Value()},
                                      {"kind", std::move(v.kind)},
                                      {"device", std::move(v.device)},
                                      {"user", std::move(v.user)}});
}

void sort_history(json::Array& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const json::Value& a, const json::Value& b) {
    return a["at"].as_i64().value_or(0) > b["at"].as_i64().value_or(0);
  });
}

Result<json::Value> version_preview(repo::Repo& repo, std::int64_t local) {
  std::optional<std::string> doc_id;
  if (auto q = repo.db().prepare("SELECT doc_id FROM checkpoint WHERE id = ?1"); q && q->bind(1, local)) {
    if (auto has = q->step(); has && *has) {
      store::Row r = q->row();
      auto id = r.opt_text(0);
      if (r.ok()) doc_id = std::move(id);
    }
  }
  if (!doc_id) return err_code("not_found", "version not found");
  std::optional<DocState> state = repo::checkpoint_body(repo, *doc_id, local);
  if (!state) return err_code("not_found", "version not found");
  return json::Value(bridge::page_to_json(*state));
}

}  // namespace plumwick::desktop::cmd_page

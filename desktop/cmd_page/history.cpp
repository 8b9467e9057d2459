/*
 * Gathers a page's versions from the local store and from the sync side as JSON entries, and
 * renders one local version in full. Entries from both sources can share one array, where a
 * "local" or a "server" key tells them apart. Appending keeps source order, so sorting belongs
 * after both are in. A preview starts from the number under "local" and needs no sync side.
 */
#include "desktop/cmd_page/history.h"

#include <algorithm>
#include <future>

#include "common/panic.h"
#include "desktop/json/page_json.h"
#include "engine/repo/checkpoints.h"
#include "engine/store/checkpoints.h"

namespace plumwick::desktop::cmd_page {

Result<json::Array> local_history(repo::Repo& repo, const std::string& page_id) {
  json::Array out;
  for (store::CheckpointEntry& e : PW_TRY(store::checkpoint_list(repo.db(), page_id, 100)))
    out.emplace_back(json::Object{{"local", e.id}, {"at", e.at}, {"kind", std::move(e.kind)}, {"device", "this"}});
  return out;
}

void append_server_history(Runtime& runtime, const std::shared_ptr<SyncSide>& side, const std::string& page_id,
                           json::Array& entries, std::chrono::milliseconds limit) {
  if (!side) return;
  // The lookup runs on the runtime's blocking pool, whose threads the
  // runtime joins at shutdown: a lookup that outlives the wait ends there,
  // holding its own promise and reference to the sync side, never after
  // the state is gone.
  auto promise = std::make_shared<std::promise<Result<std::vector<ServerVersion>>>>();
  std::future<Result<std::vector<ServerVersion>>> answer = promise->get_future();
  runtime.spawn_blocking([side, page_id, promise] {
    try {
      promise->set_value(side->fetch_history(page_id));
    } catch (...) {
      // An exception from the lookup becomes an error value, so get() below throws only for a
      // promise dropped without an answer.
      promise->set_value(err(record_panic(std::current_exception())));
    }
  });
  // A dropped promise also counts as ready and shows up as the future_error caught below. On a
  // timeout, destroying this future does not block, because it comes from a promise and not from
  // std::async.
  if (answer.wait_for(limit) != std::future_status::ready) return;
  Result<std::vector<ServerVersion>> versions = err("sin respuesta");
  try {
    versions = answer.get();
  } catch (const std::future_error&) {
    return;  // the runtime stopped before the lookup ran
  }
  if (!versions) return;
  for (ServerVersion& v : *versions)
    entries.emplace_back(json::Object{{"server", v.covers_seq},
                                      {"at", v.at ? json::Value(*v.at) : json::Value()},
                                      {"kind", std::move(v.kind)},
                                      {"device", std::move(v.device)},
                                      {"user", std::move(v.user)}});
}

void sort_history(json::Array& entries) {
  // Swapping a and b here would put the oldest first. Values 30, null, 50 come out as 50, 30,
  // null, and equal times keep the order in which they were appended.
  std::stable_sort(entries.begin(), entries.end(), [](const json::Value& a, const json::Value& b) {
    return a["at"].as_i64().value_or(0) > b["at"].as_i64().value_or(0);
  });
}

Result<json::Value> version_preview(repo::Repo& repo, std::int64_t local) {
  // The checkpoint itself names its document, so the caller passes no page id.
  const std::optional<std::string> doc_id = store::checkpoint_doc(repo.db(), local);
  if (!doc_id) return err_code("not_found", "version not found");
  std::optional<DocState> state = repo::checkpoint_body(repo, *doc_id, local);
  if (!state) return err_code("not_found", "version not found");
  return json::Value(bridge::page_to_json(*state));
}

}  // namespace plumwick::desktop::cmd_page

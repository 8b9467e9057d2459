#include "engine/sync/teams/content_wait.h"

#include <charconv>

#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/attachments.h"

namespace plumwick::sync::team {

namespace {

std::string wait_key(const std::string& doc) { return "movewait:" + doc; }

}  // namespace

Result<std::optional<ContentWait>> content_wait(repo::Repo& repo, const store::MovedDoc& move, std::int64_t now_ms) {
  std::optional<std::string> missing;
  const std::optional<store::SpaceSyncRow> from = repo::rows::space_by_id(repo, move.from_space);
  // Only a team space's other members add what this device cannot upload.
  if (from && from->kind == "team") {
    PW_TRY(repo.ensure_page_index());
    for (const store::AttachmentSyncRow& r : repo::rows::attachments_to_sync(repo, store::AttachmentFilter::without_blob)) {
      if (r.page_id != move.doc_id || r.store) continue;
      if (repo::attachment_path(repo, r.sha256)) continue;  // uploaded from here
      missing = r.id;
      break;
    }
  }
  const std::optional<std::string> since = repo.kv_get(wait_key(move.doc_id));
  if (!missing) {
    if (since) PW_TRY(repo.kv_set(wait_key(move.doc_id), std::nullopt));
    return std::nullopt;
  }
  // The time of the first wait; an unreadable or future one starts it anew.
  std::int64_t first = now_ms;
  if (since) {
    const auto [end, ec] = std::from_chars(since->data(), since->data() + since->size(), first);
    if (ec != std::errc() || end != since->data() + since->size() || first > now_ms) first = now_ms;
  }
  if (!since || first == now_ms) PW_TRY(repo.kv_set(wait_key(move.doc_id), std::to_string(first)));
  return ContentWait{*missing, now_ms - first < kContentWaitMs};
}

}  // namespace plumwick::sync::team

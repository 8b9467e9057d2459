/*
 * Keeps the pages as one serialized list in the key-value table: each report reads the whole list,
 * changes it in memory and writes it back. Its order is the order of the reports, oldest first,
 * which the trim relies on.
 */
#include "engine/sync/docs/unsynced_pages.h"

#include <algorithm>

#include "engine/proto/codec.h"

namespace plumwick::sync {

namespace {

constexpr std::string_view kUnsyncedKey = "sync2.unsynced";

}  // namespace

std::vector<proto::UnsyncedPage> unsynced_pages(repo::Repo& repo) {
  const std::optional<std::string> text = repo.kv_get(kUnsyncedKey);
  if (!text) return {};
  // Text that does not read counts as an empty list, so the next report replaces it.
  auto list = proto::read<std::vector<proto::UnsyncedPage>>(*text);
  return list ? std::move(*list) : std::vector<proto::UnsyncedPage>{};
}

Result<void> report_unsynced(repo::Repo& repo, proto::UnsyncedPage page) {
  std::vector<proto::UnsyncedPage> list = unsynced_pages(repo);
  // Erased and then appended, a page reported again moves to the end and counts as the newest.
  std::erase_if(list, [&](const proto::UnsyncedPage& p) { return p.space == page.space && p.doc == page.doc; });
  list.push_back(std::move(page));
  // With 101 entries, `end() - 100` is the second one, so the oldest alone goes. Without the size
  // check, a shorter list would give an iterator before `begin()`.
  if (list.size() > kMaxUnsynced) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxUnsynced));
  return repo.kv_set(kUnsyncedKey, proto::to_text(list));
}

}  // namespace plumwick::sync

/*
 * Keeps a space's set of held change positions as comma-joined text in one key-value entry.
 * Reading tolerates a missing or damaged entry, and writing touches the store only when the text
 * would differ.
 */
#include "engine/sync/docs/held_changes.h"

#include <charconv>

namespace plumwick::sync {

namespace {

std::string held_key(std::string_view space) { return "sync2.held." + std::string(space); }

}  // namespace

std::set<std::int64_t> held_changes(repo::Repo& repo, std::string_view space) {
  std::set<std::int64_t> out;
  const std::optional<std::string> text = repo.kv_get(held_key(space));
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    std::int64_t seq = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), seq);
    // An item counts only if all of it parses as a positive number: "12,x,-3,40" reads as 12 and
    // 40.
    if (ec == std::errc() && end == item.data() + item.size() && seq > 0) out.insert(seq);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

Result<void> put_held_changes(repo::Repo& repo, std::string_view space, std::set<std::int64_t> seqs) {
  while (seqs.size() > kMaxHeldChanges) seqs.erase(seqs.begin());
  // An empty set removes the entry, and where there is none nothing is written.
  if (seqs.empty()) {
    if (!repo.kv_get(held_key(space))) return {};
    return repo.kv_set(held_key(space), std::nullopt);
  }
  // The set iterates in ascending order, so equal sets give equal text and the comparison below is
  // reliable.
  std::string text;
  for (std::int64_t s : seqs) {
    if (!text.empty()) text += ',';
    text += std::to_string(s);
  }
  if (repo.kv_get(held_key(space)) == text) return {};
  return repo.kv_set(held_key(space), text);
}

}  // namespace plumwick::sync

/*
 * Helpers that shape data for callers: some read page rows and summaries from the repository
 * index, the others order or split plain lists and never touch it. The readers leave out what the
 * index has no summary for instead of failing. The ordering functions rearrange the caller's
 * vector in place, and where the sort key is computed they pair it with each name, sort the pairs
 * and move the names back.
 */
#include "engine/repo/row_readers.h"


namespace plumwick::repo {

std::optional<PageWithChildren> page_with_children(store::RepoIndex& index, std::string_view id) {
  const std::string page_id(id);
  // Children are counted under both kinds of parent, page and database, so the caller need not
  // know which one the ID is.
  const std::uint64_t children =
      index.child_count(store::ParentRef::page(page_id)) + index.child_count(store::ParentRef::db(page_id));
  auto summary = index.summary(id);
  if (!summary) return std::nullopt;
  return PageWithChildren{std::move(*summary), children, children != 0};
}

// Results follow the order of `ids`, but an ID without a summary is dropped, so positions in the
// two lists need not match.
std::vector<store::PageSummary> page_summaries(store::RepoIndex& index, const std::vector<std::string>& ids) {
  std::vector<store::PageSummary> out;
  out.reserve(ids.size());
  for (const std::string& id : ids)
    if (auto s = index.summary(id)) out.push_back(std::move(*s));
  return out;
}

std::vector<std::pair<std::string, std::string>> list_databases(store::RepoIndex& index) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, row] : index.pages())
    if (row.is_db) out.emplace_back(id, row.title);
  sort_by_lower(out, [](const auto& p) { return p.second; });
  return out;
}

void order_sync_spaces(std::vector<store::SpaceSyncRow>& spaces) {
  // Personal spaces come first whatever the role, then those where the role is not guest, then
  // guest ones. Within a rank the stable sort keeps the given order.
  auto rank = [](const store::SpaceSyncRow& s) { return s.kind == "personal" ? 0 : s.role != "guest" ? 1 : 2; };
  std::stable_sort(spaces.begin(), spaces.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
}

void order_by_key(std::vector<std::pair<std::string, std::string>>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    // The second member is the key and the first breaks ties: (b,1), (a,1), (c,0) becomes (c,0),
    // (a,1), (b,1).
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
}

void order_archives(std::vector<std::string>& names,
                    const std::function<std::optional<std::int64_t>(std::string_view)>& part_of) {
  std::vector<std::pair<std::int64_t, std::string>> keyed;
  keyed.reserve(names.size());
  // A name without a part number sorts as part 0. Equal parts are ordered by name, as the whole
  // pair is compared.
  for (std::string& n : names) keyed.emplace_back(part_of(n).value_or(0), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [part, n] : keyed) names.push_back(std::move(n));
}

void order_by_listing(std::vector<std::string>& names, const std::vector<std::string>& listed) {
  auto position = [&](const std::string& n) {
    // A name that is not listed gets the position `listed.size()`, so it goes after all listed
    // ones and keeps its order among the unlisted.
    return static_cast<std::size_t>(std::find(listed.begin(), listed.end(), n) - listed.begin());
  };
  std::vector<std::pair<std::size_t, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& n : names) keyed.emplace_back(position(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& [pos, n] : keyed) names.push_back(std::move(n));
}

std::vector<std::string> own_server_addresses(const std::vector<std::string>& configured,
                                              const std::optional<std::string>& public_address) {
  std::vector<std::string> out;
  auto add = [&](std::string a) {
    while (!a.empty() && a.back() == '/') a.pop_back();
    out.push_back(std::move(a));
  };
  // Configured addresses keep their order and the public one comes last; repeats are not removed.
  for (const std::string& a : configured) add(a);
  if (public_address) add(*public_address);
  return out;
}

std::vector<std::string> trust_history(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece, which has no comma after it, is added too.
  // Empty pieces are dropped: "a,,b," gives a and b.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == ',') {
      if (i > start) out.emplace_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace plumwick::repo

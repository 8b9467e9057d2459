/*
 * Builds the part of an edit's answer that tells what changed on a page. The change record
 * supplies only ids and the earlier top-level list; views and the present list are read from the
 * page as it stands now, so a block that changed several times appears once, in its latest state.
 */
#include "desktop/cmd_page/page_changes.h"

#include <algorithm>

#include "desktop/json/page_json.h"

namespace plumwick::desktop::cmd_page {

namespace {

// An unordered set has no fixed order; sorting gives equal changes equal answers.
std::vector<std::string> sorted(const std::unordered_set<std::string>& ids) {
  std::vector<std::string> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

ListSplice list_splice(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  // Both bounds leave out the common start, so no element counts twice: from [a, a] to [a], head
  // is 1, tail stays 0, and one element is removed at 1.
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  ListSplice s;
  s.at = head;
  s.removed = before.size() - head - tail;
  s.inserted.assign(after.begin() + static_cast<std::ptrdiff_t>(head),
                    after.end() - static_cast<std::ptrdiff_t>(tail));
  return s;
}

void append_page_changes(const PageMeta& page, const PageChanges& changes, const std::vector<std::string>& touched,
                         json::Object& answer) {
  json::Object blocks;
  auto add = [&](const std::string& id) {
    // `touched` may repeat ids and overlap the record; the first insertion fixes the place.
    if (blocks.find(id)) return;
    if (auto b = page.blocks.find(id); b != page.blocks.end()) blocks.insert(id, bridge::block_view_to_json(b->second));
  };
  for (const std::string& id : touched) add(id);
  for (const std::string& id : sorted(changes.blocks)) add(id);
  answer.insert("block", std::move(blocks));
  json::Array gone;
  // An id the page shows again is skipped, so none is in both "block" and "gone".
  for (std::string& id : sorted(changes.gone))
    if (!page.blocks.contains(id)) gone.emplace_back(std::move(id));
  answer.insert("gone", std::move(gone));
  if (changes.roots_before && *changes.roots_before != page.roots) {
    ListSplice s = list_splice(*changes.roots_before, page.roots);
    json::Array ins;
    ins.reserve(s.inserted.size());
    for (std::string& id : s.inserted) ins.emplace_back(std::move(id));
    answer.insert("rootSplice", json::Object{{"at", s.at}, {"del", s.removed}, {"ins", std::move(ins)}});
  }
}

}  // namespace plumwick::desktop::cmd_page

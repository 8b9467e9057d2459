/*
 * Turns a note's text into a page edit in two steps. `plan_text` compares the parsed text with the
 * page's lines and only records what must change; `write_plan` then carries that record out in one
 * edit group. `apply_text` joins them, skips the edit when the plan is empty, and sends its notice
 * only after the edit succeeds.
 */
#include "engine/sticky/apply.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/repo/repo.h"
#include "engine/sticky/text_form.h"

namespace plumwick::sticky {

namespace {

using Pairs = std::vector<std::optional<std::size_t>>;  // old line -> new line

Pairs match_lines(const std::vector<std::string>& old_lines, const std::vector<std::string>& new_lines) {
  const std::size_t L = old_lines.size(), N = new_lines.size();
  Pairs pairs(L);
  if (L == 0 || N == 0 || L * N > kMaxLineProducts) return pairs;
  const std::size_t W = N + 1;
  // `cell[i * W + j]` is the length of the longest match between the old lines from i and the new
  // lines from j. The extra zero row and column stand for "no lines left", so the table fills from
  // the back.
  std::vector<std::uint32_t> cell((L + 1) * W, 0);
  for (std::size_t i = L; i-- > 0;) {
    for (std::size_t j = N; j-- > 0;) {
      cell[i * W + j] = old_lines[i] == new_lines[j] ? cell[(i + 1) * W + j + 1] + 1
                                                     : std::max(cell[(i + 1) * W + j], cell[i * W + j + 1]);
    }
  }
  std::size_t i = 0, j = 0;
  // Walks the table forward. Old lines A, B, C against new A, C give 0, none, 1: B is skipped
  // because dropping it still leaves a match of 1.
  while (i < L && j < N) {
    if (old_lines[i] == new_lines[j]) {
      pairs[i] = j;
      ++i;
      ++j;
    } else if (cell[(i + 1) * W + j] < cell[i * W + j + 1]) {
      ++j;
    } else {
      ++i;
    }
  }
  return pairs;
}

}  // namespace

TextPlan plan_text(const PageMeta& view, std::string_view text) {
  ParsedNote note = parse_note(text);
  const PageLines old = page_lines(view);
  const Pairs pairs = match_lines(old.lines, note.lines);

  std::vector<bool> keep(view.roots.size(), true);
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (!pairs[i]) keep[old.block[i]] = false;
  // Lines of one block must stay adjacent: a block whose two lines now sit at 3 and 5 has a
  // stranger between them and is dropped.
  for (std::size_t i = 0; i + 1 < pairs.size(); ++i) {
    if (old.block[i] != old.block[i + 1] || !pairs[i] || !pairs[i + 1]) continue;
    if (*pairs[i + 1] != *pairs[i] + 1) keep[old.block[i]] = false;
  }
  // A matched line whose block was dropped gets no owner, so it is inserted again as new text.
  std::vector<std::optional<std::size_t>> owner(note.lines.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i] && keep[old.block[i]]) owner[*pairs[i]] = old.block[i];

  TextPlan plan;
  std::optional<std::string> anchor;
  std::vector<BlockRecord> pending;
  // Ends a run of new lines, attached to the last kept block before it, or to none at the top of
  // the page.
  const auto close = [&] {
    if (!pending.empty()) plan.groups.push_back({anchor, std::exchange(pending, {})});
  };
  for (std::size_t j = 0; j < note.lines.size(); ++j) {
    if (owner[j]) {
      close();
      anchor = view.roots[*owner[j]];
    } else {
      pending.push_back(parse_line(note.lines[j]));
    }
  }
  close();
  for (std::size_t pos = 0; pos < view.roots.size(); ++pos)
    if (!keep[pos]) plan.deletions.push_back(view.roots[pos]);
  if (rich_text::plain_text(view.title) != note.title || view.title.size() > 1) plan.title = std::move(note.title);
  return plan;
}

Result<void> write_plan(Editor& e, const TextPlan& plan) {
  return e.begin_edit([&]() -> Result<void> {
    if (plan.title) {
      const Utf16Offset n = rich_text::utf16_len(e.state.refresh().title);
      if (n.value > 0) e.delete_text(EditTarget::title(), Utf16Offset(0), n);
      if (!plan.title->empty()) e.insert_text(EditTarget::title(), Utf16Offset(0), *plan.title);
    }
    // Anchors are kept blocks, never among the deletions, so they still exist when the insertions
    // run.
    PW_TRY(e.delete_blocks(plan.deletions));
    for (const InsertGroup& g : plan.groups) PW_TRY(e.insert_blocks(std::nullopt, g.anchor, g.blocks));
    return {};
  });
}

Result<void> apply_text(repo::Repo& repo, const std::string& page_id, std::string_view text) {
  const DocState* state = repo.load_doc_state(page_id);
  if (!state || !state->page()) return err_code("not_found", repo::fill(repo::kNoPage, page_id));
  // The plan holds copies: the loaded state may leave the cache once the
  // edit starts.
  const TextPlan plan = plan_text(*state->page(), text);
  if (plan.empty()) return {};
  PW_TRY(repo.edit(page_id, repo::EditOptions::on_page(), [&](Editor& e) { return write_plan(e, plan); }));
  repo.notify_change(repo::RepoChange::remote(page_id));
  return {};
}

}  // namespace plumwick::sticky

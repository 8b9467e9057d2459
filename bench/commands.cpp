// Page command timings over a real workspace database: typing and splitting
// on a 3,000-block page, Enter in a 5,000-block page, opening a 5,000-block
// page, listing 2,000 children and the 50 most recent of 30,000 visited
// pages. Beside each, a reference from the same run: the same edit through
// the editor alone (the command's own cost is the ratio); the same Enter in
// a 20-block page; reading and inflating the page's stored state; the
// children's SELECT alone; a plain indexed SELECT … ORDER BY … LIMIT 50.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "common/testing/temp_dir.h"
#include "engine/crypto/compress.h"
#include "desktop/cmd_page/lists.h"
#include "desktop/cmd_page/open_pages.h"
#include "engine/repo/repo.h"
#include "engine/repo/user_ops.h"
#include "engine/store/docs.h"
#include "engine/store/summary_text.h"

using namespace plumwick;
using plumwick::bench::print_figure;
using plumwick::bench::ref_members;
using plumwick::bench::time_ms;

namespace {

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string page_with_blocks(repo::Repo& r, std::size_t n) {
  std::vector<BlockRecord> blocks;
  for (std::size_t i = 0; i < n; ++i)
    blocks.emplace_back("p", RichText{Run::text_run("Bloque número " + std::to_string(i) + " con algo de texto.")});
  return r.create_page(store::ParentRef::space(r.personal_space()), std::string("Grande"), std::nullopt, std::nullopt,
                       blocks)
      .value();
}

// Steps a statement through all its rows (a reference query).
template <class... Args>
std::size_t must_rows(repo::Repo& r, std::string_view sql, const Args&... args) {
  auto q = r.db().cached(sql);
  if (!q || !q->bind_all(args...)) {
    std::fprintf(stderr, "reference query failed: %.*s\n", static_cast<int>(sql.size()), sql.data());
    std::exit(1);
  }
  std::size_t n = 0;
  while (auto has = q->step()) {
    if (!*has) break;
    ++n;
  }
  return n;
}

json::Array ops(const std::string& text) {
  auto v = json::parse(text);
  return v && v->as_array() ? *v->as_array() : json::Array{};
}

// Enter in the middle of a block of an open page of `n` paragraphs, as the
// interface sends it, its answer written as text (times in ms); each is
// undone, not timed, so the page keeps its size.
std::vector<double> enters(repo::Repo& r, std::size_t n, int times, std::size_t& answer_bytes) {
  const std::string page = page_with_blocks(r, n);
  (void)desktop::cmd_page::page_open(r, page);
  const std::vector<std::string> roots =
      r.read_open_page(page, [](const repo::OpenDoc& open) { return open.editor.state.page()->roots; }).value();
  const json::Array undo = ops(R"([{"op":"undo"}])");
  std::vector<double> out;
  for (int i = 0; i < times; ++i) {
    const std::string& b = roots[(static_cast<std::size_t>(i) * 7919 + n / 2) % roots.size()];
    json::Array batch = ops(R"([{"op":"split","b":")" + b + R"(","at":6}])");
    out.push_back(time_ms([&] {
      auto answer = desktop::cmd_page::page_edit(r, page, batch);
      if (answer) answer_bytes = json::to_text(*answer).size();
    }));
    (void)desktop::cmd_page::page_edit(r, page, undo);
  }
  (void)desktop::cmd_page::page_close(r, page);
  return out;
}

}  // namespace

int main() {
  plumwick::testing::TempDir dir;
  auto opened = repo::Repo::open(dir.path() / "acct", std::nullopt, std::string("Personal"));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 0;
  }
  repo::Repo& r = **opened;

  {
    const std::string page = page_with_blocks(r, 3000);
    (void)desktop::cmd_page::page_open(r, page);
    const std::vector<std::string> roots =
        r.read_open_page(page, [](const repo::OpenDoc& open) { return open.editor.state.page()->roots; }).value();
    std::vector<double> ins, split;
    std::size_t answer_bytes = 0;
    for (int i = 0; i < 200; ++i) {
      const std::string& b = roots[(static_cast<std::size_t>(i) * 7919) % roots.size()];
      json::Array batch = ops(R"([{"op":"ins","r":{"b":")" + b + R"("},"at":3,"text":"x"}])");
      ins.push_back(time_ms([&] { (void)desktop::cmd_page::page_edit(r, page, batch); }));
    }
    for (int i = 0; i < 30; ++i) {
      const std::string& b = roots[(static_cast<std::size_t>(i) * 104729) % roots.size()];
      json::Array batch = ops(R"([{"op":"split","b":")" + b + R"(","at":5}])");
      split.push_back(time_ms([&] {
        auto answer = desktop::cmd_page::page_edit(r, page, batch);
        if (answer) answer_bytes = json::to_text(*answer).size();
      }));
    }
    // The same edits through the open page's editor alone.
    std::vector<double> ins_ref, split_ref;
    (void)r.edit_open_page(page, [&](Editor& e) {
      for (int i = 0; i < 200; ++i) {
        const std::string& b = roots[(static_cast<std::size_t>(i) * 7919) % roots.size()];
        ins_ref.push_back(
            time_ms([&] { e.begin_edit([&] { e.insert_text(EditTarget::block(b), Utf16Offset(3), "x"); }); }));
      }
      for (int i = 0; i < 30; ++i) {
        const std::string& b = roots[(static_cast<std::size_t>(i) * 104729 + 1) % roots.size()];
        split_ref.push_back(time_ms([&] { e.begin_edit([&] { (void)e.split_block(b, Utf16Offset(5)); }); }));
      }
    });
    print_figure("page_edit_ins_p95", p95(ins), "ms", ref_members(p95(ins), p95(ins_ref)));
    print_figure("page_edit_split_p95", p95(split), "ms",
                 ref_members(p95(split), p95(split_ref)) + ",\"answer_bytes\":" + std::to_string(answer_bytes));
    (void)desktop::cmd_page::page_close(r, page);
  }
  {
    std::size_t bytes = 0, ref_bytes = 0;
    const std::vector<double> big = enters(r, 5000, 41, bytes);
    const std::vector<double> small = enters(r, 20, 41, ref_bytes);
    const double ms = median(big), ref = median(small);
    print_figure("enter_5000_blocks_ms", ms, "ms",
                 ref_members(ms, ref) + ",\"p95_ms\":" + std::to_string(p95(big)) + ",\"answer_bytes\":" +
                     std::to_string(bytes) + ",\"ref_answer_bytes\":" + std::to_string(ref_bytes));
  }
  {
    const std::string page = page_with_blocks(r, 5000);
    // Opens from the store (nothing cached), each beside its reference: the
    // stored state read and inflated, what any open must do first.
    std::vector<double> opens, refs;
    for (int i = 0; i < 5; ++i) {
      r.drop_doc_cache();
      opens.push_back(time_ms([&] { (void)desktop::cmd_page::page_open(r, page); }));
      (void)desktop::cmd_page::page_close(r, page);
      refs.push_back(time_ms([&] {
        const std::optional<store::StoredDoc> stored = store::stored_doc(r.db(), page);
        if (!stored || !stored->state) return;
        (void)crypto::inflate_limited(*stored->state, std::size_t{1} << 30, stored->base);
      }));
    }
    const double ms = median(opens), ref = median(refs);
    print_figure("page_open_5000", ms, "ms", ref_members(ms, ref));
  }
  {
    const std::string parent =
        r.create_page(store::ParentRef::space(r.personal_space()), std::string("Padre"), std::nullopt, std::nullopt, {})
            .value();
    for (int i = 0; i < 2000; ++i)
      (void)r.create_page(store::ParentRef::page(parent), "Hijo " + std::to_string(i), std::nullopt, std::nullopt, {});
    std::size_t n = 0;
    double ms = time_ms([&] { n = desktop::cmd_page::children_json(r, store::ParentRef::page(parent))->size(); });
    const double ref = time_ms([&] { must_rows(r, "SELECT id, title, icon, sort_key FROM page WHERE parent_kind = 'page' AND parent_id = ?1 ORDER BY sort_key", parent); });
    print_figure("children_2000", ms, "ms", ref_members(ms, ref) + ",\"rows\":" + std::to_string(n));
  }
  {
    // Visits of 30,000 pages the index holds.
    (void)r.db().exec("BEGIN");
    for (int i = 0; i < 30000; ++i) {
      store::PageRow row;
      row.id = "visited-" + std::to_string(i);
      row.space_id = r.personal_space();
      row.parent = store::ParentRef::space(r.personal_space());
      row.sort_key = "a0";
      row.title = "Página " + std::to_string(i);
      r.page_index().put_page(row);
      (void)r.db().run("INSERT OR REPLACE INTO kv(key, value) VALUES (?1, ?2)", "visited:" + row.id,
                       std::to_string(1'700'000'000'000LL + i));
    }
    (void)r.db().exec("COMMIT");
    std::size_t n = 0;
    // Medians of repeated calls: the list is read each time the home view
    // shows, with its statement already prepared.
    // The figure and its reference alternate, so both see the same load.
    std::size_t bytes = 0;
    std::vector<double> lists, refs;
    for (int i = 0; i < 41; ++i) {
      lists.push_back(time_ms([&] {
        const std::vector<store::PageSummary> rows = recents(r, 50).value();
        n = rows.size();
        bytes = store::summaries_text(rows).size();
      }));
      refs.push_back(
          time_ms([&] { must_rows(r, "SELECT id, title, icon FROM page ORDER BY updated_at DESC LIMIT 50"); }));
    }
    const double ms = median(lists), ref = median(refs);
    print_figure("recents_50_of_30000", ms, "ms",
                 ref_members(ms, ref) + ",\"rows\":" + std::to_string(n) + ",\"answer_bytes\":" + std::to_string(bytes));
  }
  return 0;
}

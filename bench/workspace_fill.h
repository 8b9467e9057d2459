// A generated workspace for the search figures: words of a small made-up
// language in a Zipf-like mix (so some are common), and pages whose rows and
// full-text rows are written straight into the workspace database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "engine/io/fts.h"
#include "engine/repo/repo.h"

namespace plumwick::bench {

inline std::vector<std::string> vocabulary(std::mt19937& rng, int count) {
  std::vector<std::string> words;
  std::uniform_int_distribution<int> len(3, 9), letter(0, 25);
  for (int i = 0; i < count; ++i) {
    std::string w;
    for (int n = len(rng); n > 0; --n) w.push_back(static_cast<char>('a' + letter(rng)));
    words.push_back(std::move(w));
  }
  return words;
}

struct FillShape {
  int pages = 10'000;
  std::size_t text_bytes = 1'500;  // per page, at least
  // The title's second word cycles through the first `title_words` words.
  std::size_t title_words = 2'000;
  // Ids of 36 characters, as real pages have, rather than "page-N".
  bool long_ids = false;
};

// The id of the generated page `i`: "page-N", or 36 characters in the
// layout of a random id when `long_ids`.
inline std::string page_id(int i, bool long_ids) {
  if (!long_ids) return "page-" + std::to_string(i);
  const auto n = static_cast<std::uint32_t>(i);
  const std::uint32_t mixed = n * 2654435761u;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", mixed, n & 0xffffu, (mixed >> 4) & 0xfffu,
                (mixed >> 16) & 0xfffu, n);
  return buf;
}

// Pages `page_id(0)` ... in the personal space: a title of two words, a body of
// Zipf-picked words, every 7th page with an open task and every 11th with a
// reminder.
inline void fill_pages(repo::Repo& r, const std::vector<std::string>& words, std::mt19937& rng,
                       const FillShape& shape) {
  std::vector<double> weights;
  for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  must(r.db().exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < shape.pages; ++i) {
    std::string text;
    while (text.size() < shape.text_bytes) {
      text += words[static_cast<std::size_t>(pick(rng))];
      text += ' ';
    }
    const std::string id = page_id(i, shape.long_ids);
    const std::string title = words[static_cast<std::size_t>(pick(rng))] + " " +
                              words[static_cast<std::size_t>(i) % shape.title_words];
    const std::int64_t at = std::int64_t{1'700'000'000'000} + i;
    must(r.db()
             .run("INSERT INTO page(id, space_id, parent_kind, parent_id, parent_stamp, sort_key, title, created_at, "
                  "updated_at, snippet, has_open_task, reminder_at) VALUES (?1, ?2, 'space', ?2, '', 'a0', ?3, ?4, ?5, "
                  "?6, ?7, ?8)",
                  id, r.personal_space(), title, at, at, text.substr(0, 300), i % 7 == 0 ? 1 : 0,
                  i % 11 == 0 ? std::optional<std::int64_t>(1'800'000'000'000) : std::nullopt)
             .has_value(),
         "page row");
    must(r.db().run("INSERT INTO page_fts(docid, page_id, content) VALUES (?1, ?2, ?3)", std::int64_t{i + 1}, id,
                    fts::fold(title + "\n" + text))
             .has_value(),
         "fts row");
  }
  must(r.db().exec("COMMIT").has_value(), "commit");
  must(r.ensure_page_index().has_value(), "index");
}

}  // namespace plumwick::bench

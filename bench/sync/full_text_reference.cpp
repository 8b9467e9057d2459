/*
 * Times the insertion of generated page texts into the full-text table of a workspace database.
 * Texts are folded and packed once, ahead of the clock; three runs then insert them all, each in a
 * single transaction, and the median is returned.
 */
#include "bench/sync/full_text_reference.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "bench/sync/workspace.h"
#include "engine/io/fts.h"
#include "engine/store/packed.h"
#include "engine/store/workspace_db.h"

namespace plumwick::bench::sync {

double full_text_insert_ms(const std::filesystem::path& dir, int pages, std::size_t bytes_each) {
  const std::vector<std::vector<std::string>> paragraphs = page_paragraphs(pages, bytes_each);
  std::vector<std::string> texts(paragraphs.size());
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // The title goes in first, then the paragraphs, all into one string per page.
    fts::append_folded(texts[i], "Nota " + std::to_string(i));
    for (const std::string& p : paragraphs[i]) fts::append_folded(texts[i], p);
  }
  // Deflated before the clock starts, as the pull's threads deflate them
  // before its write.
  store::PackedTexts packed;
  for (const std::string& t : texts) packed.emplace(t, store::packed_text(t));
  std::vector<double> times;
  for (int run = 0; run < 3; ++run) {
    // Each run has its own file name, since the runs insert the same docids, 1 to the number of
    // texts. Opening stays outside the timing.
    auto db = store::open_workspace_store(dir / ("full-text-" + std::to_string(run) + ".db"));
    must(db.has_value(), "full-text reference workspace");
    times.push_back(time_ms([&] {
      // In scope until after the commit, so the packed texts are on offer for every insert.
      const store::PackedAhead ahead(packed);
      must(db->exec("BEGIN").has_value(), "begin");
      for (std::size_t i = 0; i < texts.size(); ++i)
        must(db->run("INSERT INTO page_fts(docid, page_id, content) VALUES (?1, ?2, ?3)",
                     static_cast<std::int64_t>(i + 1), "page-" + std::to_string(i), texts[i])
                 .has_value(),
             "full-text insert");
      must(db->exec("COMMIT").has_value(), "commit");
    }));
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

}  // namespace plumwick::bench::sync

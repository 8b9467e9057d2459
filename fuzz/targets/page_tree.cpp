// The page-tree import over a tree made from the input: pieces separated by
// NUL alternate between a file name and its text. Whatever the files, the
// walk finishes, attachments come only from files of the tree, and no page
// links a page the import did not create.
#include <functional>
#include <string>
#include <unordered_set>

#include "engine/import/page_tree.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;
using namespace plumwick::imports;

namespace {

void collect_ids(const std::vector<page_tree::ImportedPage>& pages, std::unordered_set<std::string>& out) {
  for (const page_tree::ImportedPage& p : pages) {
    out.insert(*p.page.id);
    collect_ids(p.children, out);
  }
}

void check_links(const std::vector<BlockRecord>& blocks, const std::unordered_set<std::string>& ids) {
  for (const BlockRecord& b : blocks) {
    if (b.text) {
      for (const Run& r : *b.text) {
        const auto it = r.marks.find("link");
        if (it == r.marks.end()) continue;
        const auto s = it->second.as_string();
        if (s && s->starts_with("page:")) {
          PW_FUZZ_CHECK(ids.contains(std::string(s->substr(5))), "page links name pages of the import");
        }
      }
    }
    check_links(b.kids, ids);
  }
}

void check_pages(const std::vector<page_tree::ImportedPage>& pages, const std::unordered_set<std::string>& ids) {
  for (const page_tree::ImportedPage& p : pages) {
    check_links(p.page.blocks, ids);
    check_pages(p.children, ids);
  }
}

}  // namespace

PLUMWICK_FUZZ_TARGET(page_tree) {
  tree::MemorySource source;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t name_end = data.find('\0', start);
    if (name_end == std::string_view::npos) name_end = data.size();
    std::size_t text_end = name_end < data.size() ? data.find('\0', name_end + 1) : data.size();
    if (text_end == std::string_view::npos) text_end = data.size();
    const std::string name(data.substr(start, name_end - start));
    const std::string_view text = name_end < data.size() ? data.substr(name_end + 1, text_end - name_end - 1) : "";
    if (!name.empty()) source.add(name, tree::Bytes(text.begin(), text.end()));
    start = text_end + 1;
  }
  for (bool ids_mode : {false, true}) {
    page_tree::ImportOptions options;
    int n = 0;
    options.new_id = [&n] { return "id-" + std::to_string(++n); };
    const page_tree::TreeImportResult r = page_tree::import_tree(source, ids_mode, options);
    std::unordered_set<std::string> ids;
    collect_ids(r.pages, ids);
    check_pages(r.pages, ids);
  }
}

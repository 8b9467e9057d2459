/*
 * Turns references to pages and attachments into links or text that an exported Markdown file can
 * hold. `unlink_pages` rewrites a copy of the blocks, taking out references to pages that are not
 * exported. The two resolvers answer for titles and targets: `ExportLinks` finds pages in the
 * `ExportTree` and writes paths relative to the folder of its own entry, while `SingleFileLinks`
 * hands back link texts it was given. Both keep references to records or trees owned by the
 * caller, which must outlive them.
 */
#include "engine/export/links.h"

#include "engine/io/text.h"

namespace plumwick::exports {

namespace {

// An empty path gives no segments rather than one empty one, so the archive's root counts as no
// folder to climb out of; "Projects/Plan" gives two.
std::vector<std::string> split_path(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find('/', start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string title_or_untitled(const TitleLookup& titles, std::string_view id) {
  std::optional<std::string> t = titles ? titles(id) : std::nullopt;
  return t && !io::is_blank(*t) ? *t : std::string("Untitled");
}

RichText unlink_runs(const RichText& text, const std::function<bool(std::string_view)>& exported,
                     const TitleLookup& titles) {
  RichText out;
  out.reserve(text.size());
  for (const Run& run : text) {
    Run r = run;
    // The link goes before the embed is looked at, so that the marks passed on to a mention's
    // replacement text hold no link to a page left out.
    if (const auto it = r.marks.find("link"); it != r.marks.end()) {
      const auto target = it->second.as_string();
      if (target && target->starts_with("page:") && !exported(target->substr(5))) r.marks.erase(it);
    }
    if (r.is_embed) {
      const json::Object* o = r.value.as_object();
      const json::Value* m = o ? o->find("m") : nullptr;
      const json::Value* id = o ? o->find("id") : nullptr;
      if (m && id && m->as_string() == "page" && id->as_string() && !exported(*id->as_string()))
        r = Run::text_run(title_or_untitled(titles, *id->as_string()), std::move(r.marks));
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<BlockRecord> unlink_pages(const std::vector<BlockRecord>& blocks,
                                      const std::function<bool(std::string_view)>& exported,
                                      const TitleLookup& titles) {
  // One copy, then every block of it in turn: blocks nest as deep as the
  // page's tree, which peers shape, so the walk keeps its own stack.
  std::vector<BlockRecord> out = blocks;
  // Pointers on the stack lead into `out` and into `kids` vectors, none of which may change size
  // once their blocks are pushed.
  std::vector<BlockRecord*> stack;
  for (BlockRecord& b : out) stack.push_back(&b);
  while (!stack.empty()) {
    BlockRecord& copy = *stack.back();
    stack.pop_back();
    if (copy.t == "page_link" || copy.t == "child_page" || copy.t == "child_db") {
      auto id = copy.a.find("page");
      if (id == copy.a.end()) id = copy.a.find("db");
      const auto target = id == copy.a.end() ? std::nullopt : id->second.as_string();
      if (target && !exported(*target)) {
        BlockRecord p("p", RichText{Run::text_run(title_or_untitled(titles, *target))});
        // The nested blocks are taken over before `copy` is overwritten, or they would be lost
        // with the old block; they are pushed further down and unlinked in their turn.
        p.kids = std::move(copy.kids);
        copy = std::move(p);
      }
    }
    if (copy.text) copy.text = unlink_runs(*copy.text, exported, titles);
    for (RichText& cell : copy.cells) cell = unlink_runs(cell, exported, titles);
    for (BlockRecord& kid : copy.kids) stack.push_back(&kid);
  }
  return out;
}

std::vector<std::string> encode_path_segments(const std::vector<std::string>& segments) {
  std::vector<std::string> out;
  // Form encoding writes a space as "+", which in a path would be read as a plus sign, hence
  // "%20": "Old Book.md" becomes "Old%20Book.md".
  for (const std::string& s : segments) out.push_back(io::replace_all(io::form_urlencode(s), "+", "%20"));
  return out;
}

// Drops the folders both paths share, climbs out of the rest of `from` with ".." and goes down to
// the target. From "A/B" to "A/C/d.md" one folder is shared, which gives "../C/d.md". The target's
// last segment is kept out of the shared part, so that the link ends in the file's name.
std::string rewrite_links(std::string_view from, std::string_view target) {
  const std::vector<std::string> f = split_path(from), t = split_path(target);
  std::size_t common = 0;
  while (common < f.size() && common + 1 < t.size() && f[common] == t[common]) ++common;
  std::vector<std::string> parts;
  for (std::size_t i = common; i < f.size(); ++i) parts.emplace_back("..");
  const std::vector<std::string> rest =
      encode_path_segments(std::vector<std::string>(t.begin() + static_cast<std::ptrdiff_t>(common), t.end()));
  parts.insert(parts.end(), rest.begin(), rest.end());
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::string export_page_link(const ExportTree& tree, std::string_view from, std::string_view page_id) {
  if (auto it = tree.by_page.find(std::string(page_id)); it != tree.by_page.end())
    return rewrite_links(from, tree.entries[it->second].path);
  return "page:" + std::string(page_id);
}

std::optional<std::string> export_attachment_name(const repo::PageRecord& page, std::string_view attachment_id) {
  for (const repo::PageRecordAttachment& a : page.attachments)
    if (a.id == attachment_id) return a.name;
  return std::nullopt;
}

// Links start from the folder of the page's file, not from the file: "Projects/Plan.md" gives
// "Projects", and a page at the root gives an empty folder.
ExportLinks::ExportLinks(const ExportTree& tree, const ExportEntry& entry, TitleLookup titles)
    : tree_(tree), entry_(entry), titles_(std::move(titles)) {
  const std::size_t slash = entry.path.rfind('/');
  folder_ = slash == std::string::npos ? std::string() : entry.path.substr(0, slash);
}

std::optional<std::string> ExportLinks::page_title(std::string_view id) const {
  if (auto it = tree_.by_page.find(std::string(id)); it != tree_.by_page.end())
    return tree_.entries[it->second].page->title;
  return titles_ ? titles_(id) : std::nullopt;
}

std::string ExportLinks::page_target(std::string_view id) const { return export_page_link(tree_, folder_, id); }

// Only the entry's own attachments have paths here, so `assign_attachment_paths` must have filled
// the entry before; another page's attachment keeps its "att:" form.
std::string ExportLinks::attachment_target(std::string_view id) const {
  if (auto it = entry_.attachment_paths.find(std::string(id)); it != entry_.attachment_paths.end())
    return rewrite_links(folder_, it->second);
  return "att:" + std::string(id);
}

std::optional<std::string> ExportLinks::attachment_name(std::string_view id) const {
  return export_attachment_name(*entry_.page, id);
}

SingleFileLinks::SingleFileLinks(const repo::PageRecord& page, TitleLookup titles,
                                 std::map<std::string, std::string> attachment_paths,
                                 std::optional<std::string> self_target)
    : page_(page), titles_(std::move(titles)), paths_(std::move(attachment_paths)), self_(std::move(self_target)) {}

std::optional<std::string> SingleFileLinks::page_title(std::string_view id) const {
  return titles_ ? titles_(id) : std::nullopt;
}

std::string SingleFileLinks::page_target(std::string_view id) const {
  if (self_ && page_.id && *page_.id == id) return *self_;
  return "page:" + std::string(id);
}

// Paths handed to the constructor are returned as they are, so they must already be encoded and
// relative to the file.
std::string SingleFileLinks::attachment_target(std::string_view id) const {
  if (auto it = paths_.find(std::string(id)); it != paths_.end()) return it->second;
  return "att:" + std::string(id);
}

std::optional<std::string> SingleFileLinks::attachment_name(std::string_view id) const {
  return export_attachment_name(page_, id);
}

}  // namespace plumwick::exports

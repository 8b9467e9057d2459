#include "engine/export/export.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <unordered_set>
#include <system_error>

#include "common/free_memory.h"
#include "engine/export/zip_writer.h"
#include "engine/io/csv.h"
#include "engine/io/formula_cells.h"
#include "engine/io/from_blocks.h"
#include "engine/io/text.h"
#include "engine/repo/repo.h"

namespace plumwick::exports {

namespace {

// Folders an archive nests at most below its top level.
constexpr std::size_t kMaxArchiveDepth = 100;

// Saves the pending edits of the open pages among `ids`; a page that cannot
// be saved is exported as it is stored.
void flush_open(repo::Repo& repo, const std::set<std::string>& ids) {
  std::vector<std::string> open;
  for (std::string& id : repo.open_doc_ids())
    if (ids.contains(id)) open.push_back(std::move(id));
  for (const std::string& id : open) (void)repo.flush_open_doc(id, std::nullopt);
}

// The page's sub-pages from the page index: a database's rows first, in
// its table's order (the table is kept in the plan), then its sub-pages; a
// page met twice is left out the second time. The tree is shaped by peers
// and moves, so it is walked with a stack of its own, and a page more than
// `kMaxArchiveDepth` levels below the root is written in the folder of the
// deepest level, after the pages before it in document order: the archive's
// paths stay short however deep the tree, and no page is left out.
Result<void> add_children(repo::Repo& repo, repo::PageRecord& root, ExportPlan& plan,
                          std::unordered_set<std::string>& seen) {
  struct Node {
    std::string id, title;
    std::size_t holder;  // the node whose folder takes this one
    std::size_t depth;   // folders above its file
    std::vector<std::size_t> kids;
  };
  std::vector<Node> nodes;
  nodes.push_back(Node{*root.id, root.title, 0, 0, {}});
  std::vector<std::size_t> stack{0};
  std::vector<std::string> kids;
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    // Taken in document order: a page goes into its holder's folder when it
    // is walked, and is left out, with what is below it, when it was
    // walked already.
    if (at != 0) {
      if (!seen.insert(nodes[at].id).second) continue;
      nodes[nodes[at].holder].kids.push_back(at);
    }
    const std::string id = nodes[at].id;
    kids.clear();
    const store::PageRow* row = repo.page_index().row(id);
    if (row && row->is_db && !plan.tables.contains(id)) {
      ArchiveTable table = PW_TRY(archive_table(repo, id));
      kids = table.row_ids;
      plan.tables.emplace(id, std::move(table));
    }
    for (std::string& sub : repo.page_index().children(store::ParentRef::page(id))) kids.push_back(std::move(sub));
    // A database at the deepest level keeps its rows in its own folder, so
    // that they read back as its rows.
    const bool keeps = nodes[at].depth < kMaxArchiveDepth ||
                       (nodes[at].depth == kMaxArchiveDepth && row && row->is_db);
    const std::size_t holder = keeps ? at : nodes[at].holder;
    const std::size_t depth = nodes[holder].depth + 1;
    // Pushed last first, so that each is walked, and met, in its place.
    for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid) {
      const store::PageRow* kid_row = repo.page_index().row(*kid);
      if (!kid_row) continue;
      stack.push_back(nodes.size());
      nodes.push_back(Node{std::move(*kid), kid_row->title, holder, depth, {}});
    }
  }
  // Every node's children come after it: built from the last one back.
  std::vector<repo::PageRecord> built(nodes.size());
  for (std::size_t i = nodes.size(); i-- > 1;) {
    repo::PageRecord& r = built[i];
    r.id = std::move(nodes[i].id);
    r.title = std::move(nodes[i].title);
    r.children.reserve(nodes[i].kids.size());
    for (std::size_t k : nodes[i].kids) r.children.push_back(std::move(built[k]));
  }
  root.children.reserve(nodes[0].kids.size());
  for (std::size_t k : nodes[0].kids) root.children.push_back(std::move(built[k]));
  return {};
}

std::unordered_map<std::string, std::string> account_titles(repo::Repo& repo) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& [id, row] : repo.page_index().pages()) out.emplace(id, row.title);
  return out;
}

TitleLookup lookup_of(const std::unordered_map<std::string, std::string>& titles) {
  return [&titles](std::string_view id) -> std::optional<std::string> {
    if (auto it = titles.find(std::string(id)); it != titles.end()) return it->second;
    return std::nullopt;
  };
}

std::span<const std::uint8_t> content_of(const repo::PageRecordAttachment& a) {
  if (!a.content) return {};
  return std::span(a.content->data(), a.content->size());
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return err(path.string() + ": " + std::error_code(errno, std::generic_category()).message());
  return {};
}

}  // namespace

namespace {

std::string render_blocks(const repo::PageRecord& page, const std::vector<BlockRecord>& blocks,
                          std::shared_ptr<const io::bridge::LinkResolver> links, bool inline_db = false) {
  io::from_blocks::MarkdownContext ctx;
  ctx.resolver = std::move(links);
  ctx.export_mode = true;
  const std::string body = io::from_blocks::blocks_to_markdown(ctx, blocks, "", false);
  std::string out = write_front_matter(page, inline_db) + body;
  if (!body.empty()) out += '\n';
  return out;
}

// The CSV text of a database's table in the archive: a relation cell whose
// rows are all in the archive lists them as "Title (path)" items joined by
// ", ", each path relative to the folder of the table's file; any other
// cell is its text. Cells that would run as formulas are guarded in a way
// the import undoes.
std::string table_csv(const ArchiveTable& table, const ExportTree& tree, std::string_view folder) {
  std::vector<std::vector<std::string>> records;
  records.reserve(table.records.size());
  for (const std::vector<TableCell>& record : table.records) {
    std::vector<std::string>& out = records.emplace_back();
    for (const TableCell& cell : record) {
      const bool linked = !cell.pages.empty() && std::ranges::all_of(cell.pages, [&](const std::string& id) {
        return tree.by_page.contains(id);
      });
      std::string text = linked ? std::string() : cell.text;
      if (linked)
        for (const std::string& id : cell.pages) {
          const ExportEntry& row = tree.entries[tree.by_page.at(id)];
          const std::string title = io::is_blank(row.page->title) ? std::string("Untitled") : row.page->title;
          text += (text.empty() ? "" : ", ") + title + " (" + rewrite_links(folder, row.path) + ")";
        }
      out.push_back(io::csv::guard_cell(std::move(text)));
    }
  }
  return io::csv::write_records(records, U',', true);
}

}  // namespace

std::string render_document(const repo::PageRecord& page, std::shared_ptr<const io::bridge::LinkResolver> links) {
  return render_blocks(page, page.blocks, std::move(links));
}

std::string render_page_document(const repo::PageRecord& page, TitleLookup titles) {
  return render_document(page, std::make_shared<SingleFileLinks>(page, std::move(titles),
                                                                 std::map<std::string, std::string>{}));
}

Result<ExportPlan> collect_export(repo::Repo& repo, const std::vector<std::string>& page_ids, bool with_children) {
  PW_TRY(repo.ensure_page_index());
  std::set<std::string> ids;
  for (const std::string& id : page_ids) {
    if (!repo.page_index().row(id)) return err("página " + id);
    ids.insert(id);
    if (with_children)
      for (const std::string& sub : repo.page_index().subtree(id)) ids.insert(sub);
  }
  flush_open(repo, ids);
  ExportPlan plan;
  std::unordered_set<std::string> seen;
  for (const std::string& id : page_ids) {
    const store::PageRow* row = repo.page_index().row(id);
    if (!row) return err("página " + id);
    repo::PageRecord& root = plan.roots.emplace_back();
    root.id = id;
    root.title = row->title;
    seen.insert(id);
    if (with_children) PW_TRY(add_children(repo, root, plan, seen));
  }
  plan.titles = account_titles(repo);
  return plan;
}

PageReader read_from(repo::Repo& repo) {
  return [&repo](const std::string& id) { return repo.page_blocks(id, false); };
}

namespace {

Result<ExportCounts> write_pages(const ExportPlan& plan, const PageReader& read_page,
                                 const std::filesystem::path& destination, const ExportProgress& progress) {
  ExportTree tree;
  assign_file_names(plan.roots, "", tree);
  ZipWriter zip = PW_TRY(ZipWriter::create(destination));
  ExportCounts counts;
  std::size_t done = 0;
  const TitleLookup titles = lookup_of(plan.titles);
  for (const ExportEntry& entry : tree.entries) {
    if (progress.cancelled && progress.cancelled()) {
      (void)zip.finish();
      std::error_code ec;
      std::filesystem::remove(destination, ec);
      return err("exportación cancelada");
    }
    // The page as it is now, held until its files are written.
    ++done;
    std::optional<repo::PageRecord> page = entry.page->id ? read_page(*entry.page->id) : std::nullopt;
    if (!page) {  // gone since the plan was read
      if (progress.on_page) progress.on_page(done, tree.entries.size());
      continue;
    }
    ExportEntry current{entry.path, &*page, {}};
    assign_attachment_paths(current, tree);
    const auto exported = [&tree](std::string_view id) { return tree.by_page.contains(std::string(id)); };
    const auto table = page->id ? plan.tables.find(*page->id) : plan.tables.end();
    // An inline database's page says so, so that the import puts it back
    // inside its parent page where the parent links to it.
    const bool inline_db = table != plan.tables.end() && table->second.inline_db;
    PW_TRY(zip.add(entry.path, render_blocks(*page, unlink_pages(page->blocks, exported, titles),
                                             std::make_shared<ExportLinks>(tree, current, titles), inline_db)));
    if (table != plan.tables.end()) {
      const std::string stem = entry.path.substr(0, entry.path.size() - 3);  // without ".md"
      const std::size_t slash = stem.rfind('/');
      PW_TRY(zip.add(stem + ".csv", table_csv(table->second, tree,
                                              slash == std::string::npos ? "" : stem.substr(0, slash))));
    }
    for (const repo::PageRecordAttachment& a : page->attachments) {
      PW_TRY(zip.add(current.attachment_paths.at(a.id), content_of(a)));
      ++counts.attachments;
    }
    ++counts.pages;
    if (progress.on_page) progress.on_page(done, tree.entries.size());
  }
  PW_TRY(zip.finish());
  return counts;
}

}  // namespace

Result<ExportCounts> write_archive(const ExportPlan& plan, const PageReader& read_page,
                                   const std::filesystem::path& destination, const ExportProgress& progress) {
  Result<ExportCounts> counts = write_pages(plan, read_page, destination, progress);
  return_free_memory();  // what the pages took while they were written
  return counts;
}

Result<ExportCounts> export_pages(repo::Repo& repo, const std::vector<std::string>& page_ids, bool with_children,
                                  const std::filesystem::path& destination, const ExportProgress& progress) {
  const ExportPlan plan = PW_TRY(collect_export(repo, page_ids, with_children));
  return write_archive(plan, read_from(repo), destination, progress);
}

Result<void> export_page_markdown(repo::Repo& repo, const std::string& page_id,
                                  const std::filesystem::path& destination) {
  const ExportPlan plan = PW_TRY(collect_export(repo, {page_id}, false));
  const std::optional<repo::PageRecord> read = repo.page_blocks(page_id, false);
  if (!read) return err("página " + page_id);
  const repo::PageRecord& page = *read;
  std::string stem = destination.has_filename() ? destination.stem().string() : std::string("Untitled");
  stem = io::chars_to_utf8(io::utf8_to_chars(stem));  // invalid bytes as U+FFFD
  const std::filesystem::path parent = destination.has_parent_path() ? destination.parent_path() : ".";
  std::map<std::string, std::string> paths;
  if (!page.attachments.empty()) {
    const std::filesystem::path folder = parent / std::filesystem::path(stem);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(ec.message());
    std::set<std::string> used;
    for (const repo::PageRecordAttachment& a : page.attachments) {
      const std::string name = unique_file_name(sanitize_file_name(a.name, "file"), used);
      if (auto w = write_file(folder / std::filesystem::path(name), content_of(a)); !w)
        return std::unexpected(std::move(w).error());
      paths[a.id] = rewrite_links("", stem + "/" + name);
    }
  }
  const TitleLookup titles = lookup_of(plan.titles);
  const std::string self = rewrite_links("", io::chars_to_utf8(io::utf8_to_chars(destination.filename().string())));
  const auto exported = [&page](std::string_view id) { return page.id && *page.id == id; };
  const std::string doc = render_blocks(page, unlink_pages(page.blocks, exported, titles),
                                        std::make_shared<SingleFileLinks>(page, titles, std::move(paths), self));
  return write_file(destination, std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
}

}  // namespace plumwick::exports

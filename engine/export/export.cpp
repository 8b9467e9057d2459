#include "engine/export/export.h"

#include <fstream>
#include <set>
#include <system_error>

#include "engine/export/zip_writer.h"
#include "engine/io/from_blocks.h"
#include "engine/repo/repo.h"

namespace plumwick::exports {

namespace export_local {
namespace {

void collect_ids(const repo::PageRecord& r, std::set<std::string>& out) {
  if (r.id) out.insert(*r.id);
  for (const repo::PageRecord& c : r.children) collect_ids(c, out);
}

// Saves the pending edits of the open pages among `ids`.
Result<void> flush_open(repo::Repo& repo, const std::set<std::string>& ids) {
  std::vector<std::string> open;
  for (const auto& [id, doc] : repo.open_docs())
    if (ids.contains(id)) open.push_back(id);
  for (const std::string& id : open) {
    auto flushed = repo.flush_open_doc(id, std::nullopt);
    if (!flushed) return std::unexpected(std::move(flushed).error());
  }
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
}  // namespace export_local
using namespace export_local;

std::string render_document(const repo::PageRecord& page, std::shared_ptr<const io::bridge::LinkResolver> links) {
  io::from_blocks::MarkdownContext ctx;
  ctx.resolver = std::move(links);
  ctx.export_mode = true;
  const std::string body = io::from_blocks::blocks_to_markdown(ctx, page.blocks, "", false);
  std::string out = write_front_matter(page) + body;
  if (!body.empty()) out += '\n';
  return out;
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
  PW_TRY(flush_open(repo, ids));
  ExportPlan plan;
  for (const std::string& id : page_ids) {
    auto record = repo.page_blocks(id, with_children);
    if (!record) return err("página " + id);
    plan.roots.push_back(std::move(*record));
  }
  plan.titles = account_titles(repo);
  return plan;
}

Result<ExportCounts> write_archive(const ExportPlan& plan, const std::filesystem::path& destination,
                                   const ExportProgress& progress) {
  ExportTree tree;
  assign_file_names(plan.roots, "", tree);
  ZipWriter zip = PW_TRY(ZipWriter::create(destination));
  ExportCounts counts;
  const TitleLookup titles = lookup_of(plan.titles);
  for (const ExportEntry& entry : tree.entries) {
    if (progress.cancelled && progress.cancelled()) {
      (void)zip.finish();
      std::error_code ec;
      std::filesystem::remove(destination, ec);
      return err("exportación cancelada");
    }
    PW_TRY(zip.add(entry.path, render_document(*entry.page, std::make_shared<ExportLinks>(tree, entry, titles))));
    for (const repo::PageRecordAttachment& a : entry.page->attachments) {
      PW_TRY(zip.add(entry.attachment_paths.at(a.id), content_of(a)));
      ++counts.attachments;
    }
    ++counts.pages;
    if (progress.on_page) progress.on_page(counts.pages, tree.entries.size());
  }
  PW_TRY(zip.finish());
  return counts;
}

Result<ExportCounts> export_pages(repo::Repo& repo, const std::vector<std::string>& page_ids, bool with_children,
                                  const std::filesystem::path& destination, const ExportProgress& progress) {
  const ExportPlan plan = PW_TRY(collect_export(repo, page_ids, with_children));
  return write_archive(plan, destination, progress);
}

Result<void> export_page_markdown(repo::Repo& repo, const std::string& page_id,
                                  const std::filesystem::path& destination) {
  ExportPlan plan = PW_TRY(collect_export(repo, {page_id}, false));
  const repo::PageRecord& page = plan.roots.front();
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
  const std::string doc =
      render_document(page, std::make_shared<SingleFileLinks>(page, lookup_of(plan.titles), std::move(paths)));
  return write_file(destination, std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
}

}  // namespace plumwick::exports

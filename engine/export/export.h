// Export of pages: page trees into one zip archive of Markdown files with
// their attachments, one page into a Markdown file with its attachments in
// a folder beside it, and a page's Markdown document as text.
//
// An archive export reads everything it writes from the repository first
// (`collect_export`, under the caller's repository lock) and then writes the
// archive from that snapshot alone (`write_archive`), so the lock need not be
// held while the file is written; it reports each page written and stops
// when asked to.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "engine/export/db_csv.h"
#include "engine/export/links.h"
#include "engine/repo/page_types.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::exports {

struct ExportCounts {
  std::size_t pages = 0;
  std::size_t attachments = 0;
};

struct ExportProgress {
  std::function<void(std::size_t written, std::size_t total)> on_page;  // after each page
  std::function<bool()> cancelled;  // true stops the export
};

// The pages of an export as read from the repository, with the titles of
// every page of the account for links to pages left out of it. With
// sub-pages, a database's rows come first among its page's children, and
// its table is kept by the database's id.
struct ExportPlan {
  std::vector<repo::PageRecord> roots;
  std::unordered_map<std::string, std::string> titles;
  std::unordered_map<std::string, ArchiveTable> tables;
};

// Tries to save the pending edits of the open pages among them (what cannot
// be saved is exported as stored), then reads every root (with its
// sub-pages and databases' rows when asked); "página {id}" for a root that
// does not exist.
Result<ExportPlan> collect_export(repo::Repo& repo, const std::vector<std::string>& page_ids, bool with_children);
// Writes the archive (replacing the file); on cancel the file is removed and
// the error is "exportación cancelada". A database's table is written as
// the CSV file beside its page's file, its relation cells as "Title (path)"
// items that name the rows' files; links to pages left out of the export
// are written as plain text.
Result<ExportCounts> write_archive(const ExportPlan& plan, const std::filesystem::path& destination,
                                   const ExportProgress& progress = {});
Result<ExportCounts> export_pages(repo::Repo& repo, const std::vector<std::string>& page_ids, bool with_children,
                                  const std::filesystem::path& destination, const ExportProgress& progress = {});

// The page without sub-pages as `destination`; its attachments, when it has
// any, in the folder named like the destination's stem beside it. Links to
// other pages are written as plain text.
Result<void> export_page_markdown(repo::Repo& repo, const std::string& page_id,
                                  const std::filesystem::path& destination);

// Front matter, then the body, then a line feed when the body is not empty.
std::string render_document(const repo::PageRecord& page, std::shared_ptr<const io::bridge::LinkResolver> links);
// The document with page and attachment links in their internal form.
std::string render_page_document(const repo::PageRecord& page, TitleLookup titles);

}  // namespace plumwick::exports

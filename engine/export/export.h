// Export of pages: page trees into one zip archive of Markdown files with
// their attachments, one page into a Markdown file with its attachments in
// a folder beside it, and a page's Markdown document as text.
//
// An archive export first reads the shape of what it writes (`collect_export`,
// under the caller's repository lock): the tree of pages with their titles,
// the databases' tables and the titles of the account's pages. Then
// `write_archive` reads one page at a time through the caller's reader
// (which takes the lock for that read alone), writes it with its files and
// lets it go, so the export holds one page and its attachments at a time,
// whatever the size of the workspace; it reports each page written and
// stops when asked to.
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
// every page of the account for links to pages left out of it. Each record
// holds the page's id, title and children alone (its blocks and attachments
// are read when it is written). With sub-pages, a database's rows come first
// among its page's children, and its table is kept by the database's id.
struct ExportPlan {
  std::vector<repo::PageRecord> roots;
  std::unordered_map<std::string, std::string> titles;
  std::unordered_map<std::string, ArchiveTable> tables;
};

// Tries to save the pending edits of the open pages among them (what cannot
// be saved is exported as stored), then reads the tree of every root (with
// its sub-pages and databases' rows when asked); "página {id}" for a root
// that does not exist.
Result<ExportPlan> collect_export(repo::Repo& repo, const std::vector<std::string>& page_ids, bool with_children);
// One page as the export writes it: its blocks and attachments with their
// bytes, without its children; none when the page is gone (it is left out).
using PageReader = std::function<std::optional<repo::PageRecord>(const std::string& page_id)>;
// A reader straight on `repo` (whose lock the caller holds while writing).
PageReader read_from(repo::Repo& repo);
// Writes the archive (replacing the file); on cancel the file is removed and
// the error is "exportación cancelada". A database's table is written as
// the CSV file beside its page's file, its relation cells as "Title (path)"
// items that name the rows' files; links to pages left out of the export
// are written as plain text.
Result<ExportCounts> write_archive(const ExportPlan& plan, const PageReader& read_page,
                                   const std::filesystem::path& destination, const ExportProgress& progress = {});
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

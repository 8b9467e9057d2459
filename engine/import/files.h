// The import of files: each picked file or folder becomes pages, databases
// and attachments under one parent, by its kind ("zip", "csv", "html",
// "htm", "enex"; folders; loose files, of which "md", "markdown" and "txt"
// are pages). A failing path is recorded and the next one follows.
//
// The readers of page trees, archives, note exports and tables are plugged
// in through `ImportServices`; the defaults are the page-tree walk, the zip
// reader, the XML note-export reader, and the table reader, typed
// conversion and database writer shared by loose CSV files and the tables of
// a tree. Files are read without the repository; each page tree and each
// table set is written in one step through `RepoAccess`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/import/sources.h"
#include "engine/import/tree_tables.h"
#include "engine/repo/page_types.h"
#include "engine/store/locale.h"
#include "engine/store/page_index.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::imports::page_tree {

using IdSource = std::function<std::string()>;

// Progress of a long import (files read, pages written) and its
// cancellation, asked between files and between pages; all may be empty.
struct ImportProgress {
  std::function<void(std::size_t files_read)> on_file_read;
  std::function<void(std::size_t pages_written)> on_pages_written;
  std::function<bool()> cancelled;
  bool is_cancelled() const { return cancelled && cancelled(); }
};

// The repository as an import reaches it: `run` performs one step (one page
// tree, one database) and is where the caller takes the repository lock, so
// that reading files and archives never happens under it.
struct RepoAccess {
  std::function<Result<void>(const std::function<Result<void>(repo::Repo&)>& step)> run;
  std::filesystem::path tmp_dir;
};
// Every step straight on `repo` (whose lock the caller already holds).
RepoAccess direct_access(repo::Repo& repo);

// One page of a tree to be created. `attachment_sources` names, for each of
// the page's attachments, the file of the tree source it was read from.
struct ImportedPage {
  repo::PageRecord page;  // its `children` stay empty; see below
  std::vector<std::string> attachment_sources;
  std::vector<ImportedPage> children;
};

// Receives each page of a walk as soon as it is built, a parent before its
// children and siblings in their order: the page (its `children` empty)
// and the page id of its parent (none for a root). An error ends the walk.
using PageSink = std::function<Result<void>(ImportedPage page, const std::optional<std::string>& parent)>;

// How many pages an import writes in one step of the repository and one
// transaction, and how many bytes of attachments at most. Each commit
// writes out every index page its batch touched, and new pages land on
// index pages all over (their ids are random), so fewer, larger batches
// write the same index pages out fewer times: 128 pages a batch took about
// 10 % less time than 32; in a 50,000-page archive 256 wrote about a
// quarter fewer log pages than 128 (2.6 GB instead of 3.5), and 512 took
// about a tenth less time again than 256 for about 50 MB more at the peak.
// The longest step stays the one that writes the full-text entries.
inline constexpr std::size_t kImportBatchPages = 512;
inline constexpr std::size_t kImportBatchBytes = std::size_t{32} << 20;

struct ImportTree {
  std::vector<ImportedPage> nodes;
  std::vector<std::string> warnings;
  // The tree's CSV tables, each for the page made for it, with rich-text
  // cells whose links were rewritten by the walk; the first row the header.
  std::vector<database::DatabaseSource> tree_tables;
  std::size_t page_count = 0;
  std::size_t attachments = 0;
  std::optional<Error> stopped;  // the sink's error that ended the walk
};

struct ImportResult {
  std::vector<std::string> pages;  // the top pages made, where the import put them
  std::size_t pages_written = 0;   // every page made, those below the top ones too
  std::vector<std::string> skipped;
  // Beside each entry of `skipped`, why, for the interface to say in its
  // own words: "import_unreadable" (a file that cannot be read, a broken
  // archive or export), "import_empty" (nothing importable in it),
  // "import_unsupported" (a kind of file the import does not read), or the
  // code of the error that stopped it ("import_failed" when it had none).
  std::vector<std::string> skipped_codes;
  std::vector<std::string> warnings;
  std::size_t databases = 0;
  std::size_t attachments = 0;
};
// {"pages", "pages_written", "skipped", "skipped_codes", "warnings", "databases",
// "attachments"}.
json::Value to_json(const ImportResult& result);
// Adds `text` to `skipped` with its code.
void skip_file(ImportResult& result, std::string text, std::string code);

repo::PageRecord to_record(const ImportedPage& node);

}  // namespace plumwick::imports::page_tree

namespace plumwick::imports::database {

struct TableImportOptions {
  store::Locale locale;
  std::string default_title = "Table";
  std::function<std::string()> new_page_id;
  std::function<std::string()> new_short_id;
  std::string time_zone;
  bool names_have_ids = false;
};
// Fresh options: new random ids, the locale and zone of this machine.
TableImportOptions make_table_options(bool names_have_ids);
// The settings of the typed conversion of a table.
TableImportSettings table_settings(const TableImportOptions& options);

// By the byte order mark: UTF-8, UTF-16 LE or BE; else UTF-8 when valid,
// otherwise windows-1252. Never fails.
std::string decode_text(std::span<const std::uint8_t> bytes);
// `system_name` checked against the zone database ("UTC" when unknown).
std::string known_zone_or_utc(const std::optional<std::string>& system_name);

}  // namespace plumwick::imports::database

namespace plumwick::imports {

struct EnexContext {
  page_tree::IdSource new_id;
  std::vector<std::string> warnings;
  std::size_t attachments = 0;
  std::vector<page_tree::ImportedPage> notes;
};

struct ImportServices {
  // The page-tree reader: every file of the source into pages, each handed
  // to the sink (a parent before its children) as soon as it is made; the
  // pages it returns in `nodes` are created after those. It never fails;
  // an error of the sink ends it, and it returns what it read until then.
  std::function<page_tree::ImportTree(const tree::TreeSource&, bool names_have_ids, const page_tree::IdSource&,
                                      const page_tree::ImportProgress&, const page_tree::PageSink&)>
      import_tree;
  // Opens a zip archive as a tree; part archives inside it may be written to
  // `work_folder`, and every such file is recorded before it is written.
  std::function<Result<std::shared_ptr<const tree::TreeSource>>(const std::filesystem::path& archive,
                                                                const std::filesystem::path& work_folder,
                                                                std::vector<std::filesystem::path>& recorded)>
      unpack_archives;
  // Reads an XML note export, one node per note into the context.
  std::function<Result<void>(std::istream& in, EnexContext& ctx)> read_export;
  // The table machinery: CSV text into a database, the tables of a tree
  // into databases of its pages, and the writing of those databases.
  std::function<database::CsvTable(std::string_view text, const std::string& page_id,
                                   const database::DatabasePlace& place, bool inline_db,
                                   const database::TableImportSettings&)>
      read_csv_rows;
  std::function<std::vector<database::NewDatabase>(const std::vector<repo::PageRecord>& roots,
                                                   const std::vector<database::DatabaseSource>&,
                                                   const database::TableImportSettings&)>
      infer_columns;
  std::function<database::DatabaseWrite(repo::Repo&, const std::vector<database::NewDatabase>&,
                                        std::string_view time_zone, const std::function<std::string()>& new_view_id,
                                        const database::TableProgress&)>
      create_database_page;

  page_tree::ImportProgress progress;

  // The defaults described at the top of this file.
  ImportServices();
};

}  // namespace plumwick::imports

namespace plumwick::imports::database {

// A CSV file as a new database page named `name` under `parent`; answers
// the database page.
Result<std::string> import_csv_file(const page_tree::RepoAccess& repo, const ImportServices& services,
                                    const store::ParentRef& parent, const std::string& name,
                                    std::span<const std::uint8_t> contents, const TableImportOptions& options);

}  // namespace plumwick::imports::database

namespace plumwick::imports::tree {

// An opened archive with the temporary files it wrote; dropping it removes
// them.
struct ArchiveImport {
  std::vector<std::filesystem::path> recorded;
  std::shared_ptr<const TreeSource> source;
  ArchiveImport(std::vector<std::filesystem::path> r, std::shared_ptr<const TreeSource> s)
      : recorded(std::move(r)), source(std::move(s)) {}
  ArchiveImport(ArchiveImport&&) = default;
  ArchiveImport& operator=(ArchiveImport&&) = default;
  ~ArchiveImport();
};
// On failure every file the unpacking wrote is deleted again.
Result<ArchiveImport> start_archive_import(const ImportServices& services, const std::filesystem::path& archive,
                                           const std::filesystem::path& folder);

}  // namespace plumwick::imports::tree

namespace plumwick::imports::page_tree {

// Where the pages of one import go: the parent of its top pages, and the
// page made for a picked folder, created before the first of them.
struct ImportPlace {
  store::ParentRef parent;
  std::optional<std::string> folder_title;
};
// Creates the pages of a tree as the walk hands them over (then its
// tables as databases); `used_sources` gets the files taken as attachments.
Result<void> import_unpacked(const RepoAccess& repo, const ImportServices& services, const ImportPlace& place,
                             const tree::TreeSource& source, ImportResult& result,
                             std::set<std::string>* used_sources = nullptr);
// The pages of `tree.nodes` (each with its children) created as one tree.
Result<void> store_tree(const RepoAccess& repo, const ImportServices& services, const store::ParentRef& parent,
                        const ImportTree& tree, bool names_have_ids, ImportResult& result);

Result<ImportResult> import_paths(const RepoAccess& repo, const store::ParentRef& parent,
                                  const std::vector<std::filesystem::path>& paths,
                                  const ImportServices& services = ImportServices());
Result<ImportResult> import_paths(repo::Repo& repo, const store::ParentRef& parent,
                                  const std::vector<std::filesystem::path>& paths,
                                  const ImportServices& services = ImportServices());

}  // namespace plumwick::imports::page_tree

// The page-tree import: a tree of files exported by another note application
// (Markdown pages with front matter or HTML pages, CSV tables, attachment
// files) becomes a tree of pages. The walk lists and filters the files,
// groups them into one node per page, links the nodes to their folders,
// gives them titles and new ids, and imports every root node; links between
// the files become the system's own page and attachment targets. Nothing is written here: the
// caller has the repository create the pages.
//
// Two layouts: ids mode, where every page file and folder is named after its
// title and a 32-hex export id, and plain mode, any folder of Markdown and
// text files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/sequence/rich_text.h"
#include "engine/import/files.h"
#include "engine/import/sources.h"
#include "engine/io/attachment_types.h"
#include "engine/io/confine_targets.h"
#include "engine/io/front_matter.h"
#include "engine/io/import_links.h"
#include "engine/io/kt.h"

namespace plumwick::imports::page_tree {

using io::page_tree::AttachmentFile;

struct ImportOptions {
  IdSource new_id;
  std::uint64_t max_attachment_bytes = std::uint64_t{256} << 20;
  io::page_tree::ExportHosts hosts;
  ImportProgress progress;
};

struct ImportNode {
  std::optional<std::size_t> parent;
  std::string key;
  std::string dir;
  std::string title;
  std::string page_id;
  std::vector<std::size_t> children;
  std::optional<std::string> markdown_path, csv_path, text_path;
  std::optional<std::string> export_id;
  bool csv_is_all = false;
  bool is_folder = false;
  bool page_is_html = false;  // `markdown_path` names an HTML page
};

// A CSV table of the tree, to make its page a database.
using DatabaseSource = database::DatabaseSource;

struct ImportState {
  const tree::TreeSource* source = nullptr;
  ImportOptions options;
  bool ids_mode = false;
  std::vector<std::string> warnings;
  std::unordered_set<std::string> warning_set;
  // The accepted files (normalised, in listing order), the listed path of
  // each, and every folder that holds one, with its ancestors.
  io::kt::TreeIndex index;
  // The accepted files by their folder, in listing order.
  std::unordered_map<std::string, std::vector<std::string>> files_by_folder;
  std::vector<ImportNode> nodes;
  std::vector<std::string> row_titles;
  std::vector<DatabaseSource> databases;
  // The database pages whose parent page holds their inline block again.
  std::unordered_set<std::string> inline_databases;
  std::unordered_map<std::string, std::size_t> node_by_key;
  std::unordered_map<std::string, std::size_t> node_by_path;
  std::unordered_map<std::string, std::size_t> node_by_export_id;
  // Every file offered as an attachment, taken or refused with a warning.
  std::unordered_set<std::string> offered;
  std::uint64_t attachment_count = 0;
  std::size_t files_read = 0;
  // Page texts read while pages were put in title order, by node, each
  // taken by its page's import instead of being read a second time; at most
  // kReadAheadBytes of them are kept at once.
  std::unordered_map<std::size_t, std::string> read_ahead;
  std::size_t read_ahead_bytes = 0;
  // Lower-cased titles and file names to the first node with either, built
  // on the first wiki link.
  std::unordered_map<std::string, std::size_t> wiki_names;
  bool wiki_names_built = false;
  // The page ids of every node, which the pages' ready-made page
  // references may name.
  io::KnownTargets known;
};

// The most page text that ImportState::read_ahead keeps.
inline constexpr std::size_t kReadAheadBytes = 8u << 20;

// The folder in which an export of this system writes the attachments of a
// page whose names would read back as pages or tables: inside the page's
// folder, its files are the page's attachments.
inline constexpr std::string_view kExportAttachmentFolder = ".plumwick-attachments";
// A file below more folders than this is left out of the import, with a
// warning: every folder is a page, and the tree's depth would otherwise be
// the archive's to choose.
inline constexpr std::size_t kMaxFolderDepth = 1000;

// The page being built for one node.
struct ImportPage {
  std::string folder;
  std::vector<std::pair<std::string, AttachmentFile>> attachments;
  std::size_t node = 0;
  // The page file is this system's own export (its front matter carries the
  // format marker): its table's relation cells name the rows' files, and
  // its cells that would run as formulas carry an apostrophe.
  bool own_export = false;
};

struct TreeImportResult {
  std::vector<ImportedPage> pages;
  std::vector<std::string> warnings;
  std::vector<DatabaseSource> databases;
  std::size_t node_count = 0;
  std::uint64_t attachments = 0;
};

// The walk, each page handed to `sink` and let go: the result's `pages`
// stay empty, and `stopped` holds the sink's error when one ended it.
struct TreeWalk {
  TreeImportResult result;
  std::optional<Error> stopped;
};
TreeWalk walk_tree(const tree::TreeSource& source, bool ids_mode, const ImportOptions& options,
                   const PageSink& sink);
// The walk with every page kept in the tree it returns.
TreeImportResult import_tree(const tree::TreeSource& source, bool ids_mode, const ImportOptions& options);

// Steps of the walk and of one node, open for tests.
std::size_t node_index(ImportState& state, const std::string& key, const std::string& dir);
void collect_entries(ImportState& state, std::size_t node);
// Page titles in the order siblings are created: lower case, a blank title
// as "untitled", runs of digits by their value ("Note 2" before "Note 10").
bool title_order_less(std::string_view a, std::string_view b);
struct CsvStem {
  std::string key;
  bool full = false;
};
CsvStem csv_stem(bool ids_mode, std::string_view stem);
// The page of one node, without its children, and the nodes of its
// children in the order they are created.
struct NodePage {
  ImportedPage page;
  std::vector<std::size_t> children;
};
NodePage import_node_page(ImportState& state, std::size_t node);
// The node's page with all its descendants.
ImportedPage import_node(ImportState& state, std::size_t node);

void add_warning(ImportState& state, const std::string& text);
// One file by its listed path, counted for the progress; a failure is also
// recorded as the warning "{path}: {error}".
Result<tree::Bytes> read_listed(ImportState& state, const std::string& listed);
std::optional<std::string> read_text(ImportState& state, const std::string& path);
std::optional<std::int64_t> file_time(const ImportState& state, const std::string& path);

// The title of a Markdown page file and the body below it: the front
// matter's "title" (outside ids mode), else a level-one heading on the
// first line that is not blank, which then leaves the body. A heading that
// repeats the front matter's title leaves the body too.
struct TitledText {
  std::optional<std::string> title;
  io::page_tree::FrontMatter front_matter;
  std::string body;
};
TitledText take_title(bool ids_mode, std::string_view text);

// One Markdown page file.
struct PageImport {
  std::optional<std::string> title;
  io::page_tree::FrontMatter front_matter;
  std::vector<BlockRecord> blocks;
};
PageImport import_markdown_page(ImportState& state, ImportPage& page, std::string_view text);

// Links of a page's text.
struct ResolvedTarget {
  bool is_page = false;
  std::string id;
  std::string name;
  bool is_image = false;
};
std::optional<ResolvedTarget> resolve_link(ImportState& state, ImportPage& page, std::string_view target);
std::optional<std::string> resolve_link_path(const ImportState& state, std::string_view folder,
                                             std::string_view target, bool decode);
std::optional<std::string> page_id_for_link(const ImportState& state, const ImportPage& page,
                                            std::string_view target);
std::optional<AttachmentFile> import_attachment(ImportState& state, ImportPage& page, const std::string& path);

// Table cells: relation items "Title (file.md)" become page links in ids mode.
RichText rewrite_export_links(const ImportState& state, const ImportPage& page, std::string_view cell);
std::vector<RichText> row_to_rich_text(const ImportState& state, const ImportPage& page,
                                       const std::vector<std::string>& record, std::size_t width);

// Ready-made "page:", "att:" and "user:" references of the pages that name
// nothing in `known` or among the pages' own attachments become plain text.
void confine_page_targets(std::vector<ImportedPage>& pages, io::KnownTargets known);

// The page ids that "child_page" blocks name, depth first, each once.
void child_page_refs(const std::vector<BlockRecord>& blocks, std::vector<std::string>& out);

}  // namespace plumwick::imports::page_tree

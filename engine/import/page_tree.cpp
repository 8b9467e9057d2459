/*
 * Turns a listed tree of Markdown, HTML, text and CSV files into a hierarchy of pages with tables
 * and attachments. walk_tree filters and normalises the paths, groups files sharing a stem into
 * nodes, links nodes to parents by folder, gives them titles and ids, and then hands pages to a
 * sink, parents before children. One ImportState carries the indexes, warnings, counters and
 * read-ahead text through all these steps, so their order matters: page ids and path maps must be
 * complete before the first page is built. import_node_page does the work for a single node, and
 * import_tree rebuilds the nested tree from the flat stream that the sink receives.
 */
#include "engine/import/page_tree.h"

#include <algorithm>
#include <memory>

#include "crdt/units/random.h"
#include "engine/io/bridge.h"
#include "engine/io/confine_targets.h"
#include "engine/io/csv.h"
#include "engine/io/formula_cells.h"
#include "engine/io/html_writer.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"
#include "engine/io/to_blocks.h"
#include "engine/io/verified.h"

namespace plumwick::imports::page_tree {

namespace iopt = io::page_tree;

namespace {

// Gives an empty string for a path without a slash; the loops that climb folders rely on that to
// stop at the top level.
std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string last_component(std::string_view path) { return io::kt::after_last(path, '/', path); }

// Extension (after the last "."), lower-cased, and the stem before it.
std::pair<std::string, std::string> split_extension(const std::string& path) {
  // The dot is looked for in the whole path, so "a.b/readme" splits into "b/readme" and "a"; an
  // extension holding a slash equals none of those tested for.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {std::string(), path};
  return {io::to_lower(std::string_view(path).substr(dot + 1)), path.substr(0, dot)};
}

std::string sort_title(std::string_view title) {
  return io::is_blank(title) ? std::string("untitled") : io::to_lower(title);
}

// The folder has to lie inside another one: "Page/" plus the attachment folder counts, the same
// folder at the top level does not. The hidden-path test in walk_tree draws the same line with its
// i > 0.
bool in_export_attachment_folder(std::string_view path) {
  const std::string folder = folder_of(path);
  return !folder.empty() && last_component(folder) == kExportAttachmentFolder && folder.find('/') != std::string::npos;
}

bool cancelled(const ImportState& state) { return state.options.progress.is_cancelled(); }

// Drops a leading byte order mark, which would otherwise stick to the first line, and turns CRLF
// into LF so that later splitting on '\n' leaves no '\r' behind. Bytes that are not valid UTF-8
// take a round trip through characters, so they do not reach the parsers as they are.
std::string bytes_as_text(const tree::Bytes& bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  std::string text = utf::is_valid(raw) ? std::string(raw) : io::chars_to_utf8(io::utf8_to_chars(raw));
  return io::replace_all(text, "\r\n", "\n");
}

// Empties the given file: strings and content are moved, not copied. The width and height keep
// their defaults when no pixel size is known.
repo::PageRecordAttachment to_record_attachment(AttachmentFile&& a) {
  repo::PageRecordAttachment out;
  if (a.pixel_size) {
    out.w = a.pixel_size->first;
    out.h = a.pixel_size->second;
  }
  out.id = std::move(a.id);
  out.name = std::move(a.name);
  out.mime = std::move(a.mime);
  out.content = std::move(a.bytes);
  return out;
}

}  // namespace

namespace {

// The title a node's page gets, read without converting its text or
// counting the file: the page file's own title (Markdown, or HTML read as
// Markdown) or the node's, settled as in ids mode.
std::string settled_title(const ImportState& state, const ImportNode& node, std::string title);

// Reads the page file just to learn its title, going to the source directly so that files_read and
// the progress callback are untouched. The text is kept for import_node_page, which then counts
// the read.
std::string node_title(ImportState& state, std::size_t n) {
  const ImportNode& node = state.nodes[n];
  std::string title = node.title;
  if (node.markdown_path)
    if (const auto it = state.index.listed.find(*node.markdown_path); it != state.index.listed.end())
      if (auto bytes = state.source->read(it->second)) {
        std::string text = bytes_as_text(*bytes);
        std::optional<std::string> own;
        if (node.page_is_html) {
          io::html::HtmlConverter conv;
          own = take_title(state.ids_mode, io::html::html_to_markdown(conv, text)).title;
        } else {
          own = take_title(state.ids_mode, text).title;
        }
        if (own) title = std::move(*own);
        // Text is kept within a fixed budget of bytes and once per node; past the budget it is
        // dropped and import_node_page reads the file again. What is kept is the unconverted text,
        // so an HTML page still needs its conversion there.
        if (state.read_ahead_bytes + text.size() <= kReadAheadBytes && !state.read_ahead.contains(n)) {
          state.read_ahead_bytes += text.size();
          state.read_ahead.emplace(n, std::move(text));
        }
      }
  return settled_title(state, node, std::move(title));
}

// Whether a node is the page of an inline database in this system's own
// export: a table whose Markdown page's front matter carries the format
// marker and "inline: true". The file is read without counting it.
bool inline_database_node(const ImportState& state, const ImportNode& node) {
  // The cheap tests come first, since what follows reads and parses a whole file.
  if (state.ids_mode || !node.csv_path || !node.markdown_path || node.page_is_html) return false;
  const auto it = state.index.listed.find(*node.markdown_path);
  if (it == state.index.listed.end()) return false;
  auto bytes = state.source->read(it->second);
  if (!bytes) return false;
  const iopt::FrontMatter fm = iopt::split_front_matter(bytes_as_text(*bytes)).map;
  const auto marked = fm.find("inline");
  return fm.contains("plumwick") && marked != fm.end() && iopt::unquote_yaml(marked->second) == "true";
}

// The first "child_page" block (depth first) naming each of `databases`
// becomes that database's inline block, in its place; the ids whose block
// was put back are added to `restored`.
void restore_inline_databases(std::vector<BlockRecord>& blocks, const std::unordered_set<std::string>& databases,
                              std::unordered_set<std::string>& restored) {
  for (BlockRecord& b : blocks) {
    if (b.t == "child_page")
      if (const auto it = b.a.find("page"); it != b.a.end())
        if (const auto id = it->second.as_string();
            id && databases.contains(std::string(*id)) && !restored.contains(std::string(*id))) {
          // The id is copied before the erase, because it may point into the attribute value that
          // the erase destroys.
          std::string db(*id);
          b.t = "child_db";
          b.a.erase(it);
          b.a["db"] = json::Value(db);
          restored.insert(std::move(db));
        }
    // Descending right after the block itself is what makes the search depth first. The same
    // `restored` set goes down the recursion, so a second link to a database stays a plain
    // child_page wherever it stands.
    restore_inline_databases(b.kids, databases, restored);
  }
}

// The nodes with their titles, in title order, equal titles by key.
std::vector<std::pair<std::string, std::size_t>> by_title(ImportState& state, const std::vector<std::size_t>& nodes) {
  std::vector<std::pair<std::string, std::size_t>> titled;
  titled.reserve(nodes.size());
  // Titles are worked out once, before sorting, since node_title may read a file and must not run
  // inside the comparison.
  for (std::size_t n : nodes) titled.emplace_back(node_title(state, n), n);
  std::stable_sort(titled.begin(), titled.end(), [&](const auto& a, const auto& b) {
    if (title_order_less(a.first, b.first)) return true;
    if (title_order_less(b.first, a.first)) return false;
    // Keys are unique through node_by_key, so equal titles still get one fixed order from run to
    // run.
    return state.nodes[a.second].key < state.nodes[b.second].key;
  });
  return titled;
}

// Changes nothing outside ids mode. There, a blank title becomes empty, and so does "Untitled"
// when the node's own title is empty or "Untitled" as well; a page headed "Untitled" in a file
// named "Plan" keeps its heading.
std::string settled_title(const ImportState& state, const ImportNode& node, std::string title) {
  if (state.ids_mode) {
    if (io::is_blank(title)) {
      title.clear();
    } else if (title == "Untitled" && (node.title.empty() || node.title == "Untitled")) {
      title.clear();
    }
  }
  return title;
}

// The page and then, in their order, its descendants go to the sink; the
// page's ready-made references may name the import's pages and its own
// attachments.
Result<void> emit_node(ImportState& state, std::size_t n, const std::optional<std::string>& parent,
                       const PageSink& sink) {
  // Cancelling counts as success: the walk winds down with no error, and pages already sent stay
  // sent.
  if (cancelled(state)) return {};
  NodePage built = import_node_page(state, n);
  // The attachment ids are lent to the shared set for this one page and cleared straight after, so
  // the next page cannot refer to them. The page ids in the set stay for the whole walk.
  for (const repo::PageRecordAttachment& a : built.page.page.attachments) state.known.attachments.insert(a.id);
  io::confine_targets(built.page.page.blocks, state.known);
  state.known.attachments.clear();
  const std::string id = state.nodes[n].page_id;
  // The page goes out before its children because a receiver such as import_tree looks for the
  // parent among pages it already has. The page is moved away here, which is why its id was copied
  // first.
  PW_TRY(sink(std::move(built.page), parent));
  for (std::size_t c : built.children) PW_TRY(emit_node(state, c, id, sink));
  return {};
}

}  // namespace

// Takes the path as the source spelled it, not the normalised one. A failed read is counted too,
// and it leaves a warning besides the error returned.
Result<tree::Bytes> read_listed(ImportState& state, const std::string& listed) {
  auto bytes = state.source->read(listed);
  ++state.files_read;
  if (state.options.progress.on_file_read) state.options.progress.on_file_read(state.files_read);
  if (!bytes) add_warning(state, listed + ": " + bytes.error().message);
  return bytes;
}

// Works in two passes: the attachment ids of the whole tree are gathered before any page is
// confined, so a page may refer to attachments of a page that comes later. `known` is taken by
// value, which keeps those additions from the caller.
void confine_page_targets(std::vector<ImportedPage>& pages, io::KnownTargets known) {
  std::vector<ImportedPage*> stack;
  for (ImportedPage& p : pages) stack.push_back(&p);
  std::vector<ImportedPage*> all;
  while (!stack.empty()) {
    ImportedPage* p = stack.back();
    stack.pop_back();
    all.push_back(p);
    for (const repo::PageRecordAttachment& a : p->page.attachments) known.attachments.insert(a.id);
    for (ImportedPage& c : p->children) stack.push_back(&c);
  }
  for (ImportedPage* p : all) io::confine_targets(p->page.blocks, known);
}

void add_warning(ImportState& state, const std::string& text) {
  // The set filters out repeats while the vector keeps the order in which warnings first appeared.
  if (state.warning_set.insert(text).second) state.warnings.push_back(text);
}

// Expects a normalised path and looks up the source's own spelling for the read. An unlisted path
// and a failed read both give nullopt, but the failed read alone leaves a warning.
std::optional<std::string> read_text(ImportState& state, const std::string& path) {
  const auto it = state.index.listed.find(path);
  if (it == state.index.listed.end()) return std::nullopt;
  auto bytes = read_listed(state, it->second);
  if (!bytes) return std::nullopt;
  return bytes_as_text(*bytes);
}

std::optional<std::int64_t> file_time(const ImportState& state, const std::string& path) {
  if (state.ids_mode) return std::nullopt;
  const auto it = state.index.listed.find(path);
  if (it == state.index.listed.end()) return std::nullopt;
  return state.source->modified(it->second);
}

// Finds or creates the node for a key; `dir` is used just on creation. Creating may move the node
// list in memory, so references into state.nodes must be taken after this call, and code that
// keeps hold of a node across it uses the index.
std::size_t node_index(ImportState& state, const std::string& key, const std::string& dir) {
  if (const auto it = state.node_by_key.find(key); it != state.node_by_key.end()) return it->second;
  ImportNode node;
  node.key = key;
  node.dir = dir;
  state.nodes.push_back(std::move(node));
  state.node_by_key.emplace(key, state.nodes.size() - 1);
  return state.nodes.size() - 1;
}

// Climbs from one node to the top, creating folder nodes where no page stands for a folder.
// Attachment folders without a page or table of their own are passed over outside ids mode:
// "A/img/B" becomes a child of "A", unless a file such as "A/img.md" makes "A/img" a page.
void collect_entries(ImportState& state, std::size_t start) {
  static const std::unordered_set<std::string> kAttachmentFolders = {
      "img", "media", "files", "assets", "images", "resources", "_resources", "attachments", "_attachments"};
  std::size_t n = start;
  while (true) {
    // A node that has a parent was reached by an earlier climb, which already went on to the top.
    // Stopping here also keeps a child from being added twice.
    if (state.nodes[n].parent || state.nodes[n].dir.empty()) return;
    std::string folder = state.nodes[n].dir;
    while (true) {
      if (folder.empty()) return;
      if (state.ids_mode || !kAttachmentFolders.contains(io::to_lower(last_component(folder)))) break;
      const auto it = state.node_by_key.find(folder);
      if (it != state.node_by_key.end() &&
          (state.nodes[it->second].markdown_path || state.nodes[it->second].csv_path)) {
        break;
      }
      folder = folder_of(folder);
    }
    const std::size_t before = state.nodes.size();
    const std::size_t parent = node_index(state, folder, folder_of(folder));
    // Marks a node that exists merely because something lies below it. import_node_page does not
    // collect attachments for such nodes.
    if (state.nodes.size() > before) state.nodes[parent].is_folder = true;
    state.nodes[n].parent = parent;
    state.nodes[parent].children.push_back(n);
    n = parent;
  }
}

// Maps a table's full and partial exports to one key in ids mode: a name ending in an export id
// plus "_all" loses those four characters. Without an id before it the suffix belongs to the name,
// so "Budget_all" stays whole.
CsvStem csv_stem(bool ids_mode, std::string_view stem) {
  if (ids_mode && stem.ends_with("_all")) {
    const std::string_view base = stem.substr(0, stem.size() - 4);
    if (iopt::split_export_id(last_component(base)).id) return {std::string(base), true};
  }
  return {std::string(stem), false};
}

// Compares lower-cased titles with digit runs taken as numbers, so "Page 2" comes before "Page
// 10". A blank title sorts as "untitled".
bool title_order_less(std::string_view a, std::string_view b) {
  const std::string x = sort_title(a), y = sort_title(b);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (digit(x[i]) && digit(y[j])) {
      // Two runs of digits: by value (fewer digits after the leading zeros
      // first), then by the runs as written.
      std::size_t ie = i, je = j;
      while (ie < x.size() && digit(x[ie])) ++ie;
      while (je < y.size() && digit(y[je])) ++je;
      // Leading zeros are skipped but the last digit is kept, so "00" is compared as "0" and not
      // as an empty run.
      std::size_t iz = i, jz = j;
      while (iz + 1 < ie && x[iz] == '0') ++iz;
      while (jz + 1 < je && y[jz] == '0') ++jz;
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare as text. Nothing is converted to an integer, so long runs cannot overflow.
      const std::string_view vx(x.data() + iz, ie - iz), vy(y.data() + jz, je - jz);
      if (vx.size() != vy.size()) return vx.size() < vy.size();
      if (vx != vy) return vx < vy;
      const std::string_view rx(x.data() + i, ie - i), ry(y.data() + j, je - j);
      // Equal values written differently still need an order: "02" comes before "2", because '0'
      // is less than '2'.
      if (rx != ry) return rx < ry;
      i = ie;
      j = je;
      continue;
    }
    // Compared as unsigned bytes, so that non-ASCII characters sort after ASCII whether or not
    // char is signed.
    if (x[i] != y[j]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[j]);
    ++i;
    ++j;
  }
  return x.size() - i < y.size() - j;
}

TreeWalk walk_tree(const tree::TreeSource& source, bool ids_mode, const ImportOptions& options,
                   const PageSink& sink) {
  ImportState state;
  state.source = &source;
  state.options = options;
  state.ids_mode = ids_mode;
  state.index.no_name_matching = ids_mode;

  // Listing and filtering.
  std::vector<std::string> listed = source.list();
  // Sorting makes the result independent of the source's listing order, and settles which of two
  // paths wins when both normalise to the same name.
  std::sort(listed.begin(), listed.end());
  for (const std::string& path : listed) {
    if (path.ends_with("/")) continue;
    std::vector<std::string_view> comps;
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      // Empty components are dropped, so "a//b.md" and "a/b.md" end up under the same joined name.
      if (slash > start) comps.push_back(std::string_view(path).substr(start, slash - start));
      start = slash + 1;
    }
    bool hidden = false;
    std::string joined;
    for (std::size_t i = 0; i < comps.size(); ++i) {
      // Hidden, except the folder of an exported page's attachments that
      // holds the file.
      if ((comps[i].front() == '.' || comps[i] == "__MACOSX") &&
          !(comps[i] == kExportAttachmentFolder && i > 0 && i + 2 == comps.size()))
        hidden = true;
      if (!joined.empty()) joined += '/';
      joined += comps[i];
    }
    if (hidden || joined.empty()) continue;
    // The extra one is the file name itself. The warning names the top folder and not the file, so
    // add_warning folds many files that lie too deep into one message.
    if (comps.size() > kMaxFolderDepth + 1) {
      add_warning(state, path.substr(0, path.find('/')) + "/…: sin importar, dentro de más de " +
                             std::to_string(kMaxFolderDepth) + " carpetas");
      continue;
    }
    std::string norm = io::nfc(joined);
    // The normalised name is the key used from here on, and the original path is kept as its value
    // for reading. A later path with the same normalised name is skipped.
    if (!state.index.listed.emplace(norm, path).second) continue;
    state.index.files.push_back(std::move(norm));
  }
  for (const std::string& f : state.index.files) {
    // files_by_folder lists a file under its direct folder, while `folders` also gets the folders
    // above. That climb stops at the first folder already known, since its ancestors were added
    // along with it.
    std::string folder = folder_of(f);
    state.files_by_folder[folder].push_back(f);
    while (!folder.empty() && state.index.folders.insert(folder).second) folder = folder_of(folder);
  }

  // Classification.
  std::vector<std::string> sorted = state.index.files;
  // Sorted once more because normalising can change the order, and the order decides who gets a
  // shared stem: of "Plan.htm" and "Plan.md", the first becomes node "Plan" and the second a node
  // keyed "Plan.md".
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& path : sorted) {
    if (in_export_attachment_folder(path)) continue;  // attachments only
    const auto [ext, stem] = split_extension(path);
    if (ext == "csv") {
      const CsvStem cs = csv_stem(ids_mode, stem);
      ImportNode& node = state.nodes[node_index(state, cs.key, folder_of(cs.key))];
      // The full export replaces a partial one whichever comes first; between two of the same kind
      // the first stays.
      if (!node.csv_path || (cs.full && !node.csv_is_all)) {
        node.csv_path = path;
        node.csv_is_all = cs.full;
      }
    } else if (ext == "txt" && !ids_mode) {
      ImportNode& node = state.nodes[node_index(state, stem, folder_of(stem))];
      if (!node.markdown_path && !node.text_path) node.text_path = path;
    } else if (ext == "md" || ext == "markdown" || ext == "html" || ext == "htm") {
      std::size_t i = node_index(state, stem, folder_of(stem));
      if (state.nodes[i].markdown_path) i = node_index(state, path, folder_of(path));
      ImportNode& node = state.nodes[i];
      if (!node.markdown_path) {
        node.markdown_path = path;
        node.page_is_html = ext == "html" || ext == "htm";
      }
    }
  }

  // Linking.
  const std::size_t count = state.nodes.size();
  for (std::size_t i = 0; i < count; ++i) collect_entries(state, i);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < state.nodes.size(); ++i) {
    if (!state.nodes[i].parent) roots.push_back(i);
  }

  // Titles and ids, in key order.
  std::vector<std::size_t> by_key(state.nodes.size());
  for (std::size_t i = 0; i < by_key.size(); ++i) by_key[i] = i;
  std::sort(by_key.begin(), by_key.end(),
            [&](std::size_t a, std::size_t b) { return state.nodes[a].key < state.nodes[b].key; });
  for (std::size_t i : by_key) {
    ImportNode& node = state.nodes[i];
    const std::string name = last_component(node.key);
    if (ids_mode) {
      iopt::ExportIdSplit split = iopt::split_export_id(name);
      node.title = std::move(split.title);
      node.export_id = std::move(split.id);
    } else {
      node.title = name;
    }
    // Ids are given out in key order, and to all nodes before any page is built, because
    // import_node_page matches links to children by page id.
    node.page_id = options.new_id();
    if (node.export_id) state.node_by_export_id.emplace(*node.export_id, i);
    for (const auto* p : {&node.markdown_path, &node.csv_path, &node.text_path}) {
      if (*p) state.node_by_path[**p] = i;
    }
  }
  // A table file that lost to its full export is mapped to the same node, so it is neither
  // attached to a page nor reported as left behind. emplace leaves the entries made above as they
  // are.
  for (const std::string& f : state.index.files) {
    const auto [ext, stem] = split_extension(f);
    if (ext != "csv") continue;
    if (const auto it = state.node_by_key.find(csv_stem(ids_mode, stem).key); it != state.node_by_key.end()) {
      state.node_by_path.emplace(f, it->second);
    }
  }

  // Import, each page handed over as it is made.
  for (const ImportNode& n : state.nodes) state.known.pages.insert(n.page_id);
  TreeWalk walk;
  for (const auto& [title, root] : by_title(state, roots)) {
    if (auto sent = emit_node(state, root, std::nullopt, sink); !sent) {
      walk.stopped = std::move(sent).error();
      break;
    }
  }

  // A file that became neither a page, a table nor an attachment is named,
  // so that nothing is left behind unsaid.
  if (!cancelled(state) && !walk.stopped) {
    // Skipped after a cancel or a stop, when files that were simply not reached yet would be named
    // as not imported.
    for (const std::string& f : state.index.files) {
      if (!state.node_by_path.contains(f) && !state.offered.contains(f)) add_warning(state, f + ": sin importar");
    }
  }

  walk.result.warnings = std::move(state.warnings);
  walk.result.databases = std::move(state.databases);
  walk.result.node_count = state.nodes.size();
  walk.result.attachments = state.attachment_count;
  return walk;
}

// Collects the stream of walk_tree into nested pages. The sink below returns success each time, so
// the walk is not stopped by it and `stopped` needs no handling here.
TreeImportResult import_tree(const tree::TreeSource& source, bool ids_mode, const ImportOptions& options) {
  std::vector<ImportedPage> roots;
  // The pages from the root to the last one received: the parent of the
  // next is among them, and only the last of their children grows.
  std::vector<ImportedPage*> path;
  TreeWalk walk = walk_tree(source, ids_mode, options,
                            [&](ImportedPage page, const std::optional<std::string>& parent) -> Result<void> {
                              while (!path.empty() && (!parent || path.back()->page.id != parent)) path.pop_back();
                              // The path was first cut back to the parent, or emptied for a root.
                              // After A, its child B and a root C, the path holds C alone. The cut
                              // also drops pointers into the list that is about to grow, so a
                              // reallocation leaves no stale pointer in the path.
                              std::vector<ImportedPage>& siblings = path.empty() ? roots : path.back()->children;
                              siblings.push_back(std::move(page));
                              path.push_back(&siblings.back());
                              return {};
                            });
  walk.result.pages = std::move(roots);
  return std::move(walk.result);
}

// Walks the blocks in document order with its own stack, pushing siblings in reverse so that the
// first is taken first. Each id is listed once, at its first mention, and that position becomes
// the order of the linked children.
void child_page_refs(const std::vector<BlockRecord>& blocks, std::vector<std::string>& out) {
  std::vector<const BlockRecord*> stack;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const BlockRecord* b = stack.back();
    stack.pop_back();
    if (b->t == "child_page") {
      if (const auto it = b->a.find("page"); it != b->a.end()) {
        const auto s = it->second.as_string();
        std::string id = s ? std::string(*s) : json::to_text(it->second);
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
      }
    }
    for (auto it = b->kids.rbegin(); it != b->kids.rend(); ++it) stack.push_back(&*it);
  }
}

// Builds a node with its whole subtree in memory. Unlike emit_node it does not confine references;
// confine_page_targets does that for a finished tree. On cancel, the children not yet built are
// left out.
ImportedPage import_node(ImportState& state, std::size_t n) {
  NodePage built = import_node_page(state, n);
  for (std::size_t c : built.children) {
    if (cancelled(state)) break;
    built.page.children.push_back(import_node(state, c));
  }
  return std::move(built.page);
}

// Builds one page and returns its children as node indexes, in order, without importing them.
// Title, blocks and front matter come from the page file, the table from the CSV, and both can
// belong to the same node.
NodePage import_node_page(ImportState& state, std::size_t n) {
  ImportPage page;
  page.folder = folder_of(state.nodes[n].key);
  page.node = n;
  std::vector<BlockRecord> blocks;
  iopt::FrontMatter fm;
  std::string title = state.nodes[n].title;
  const ImportNode node = state.nodes[n];  // a copy: the list grows no further, but stays safe to read

  // Page text.
  if (const auto& path = node.markdown_path ? node.markdown_path : node.text_path) {
    std::optional<std::string> text;
    if (const auto ahead = state.read_ahead.find(n); node.markdown_path && ahead != state.read_ahead.end()) {
      // Read once already; counted as read_listed counts a read.
      text = std::move(ahead->second);
      // The string has been moved into `text`, so its size is taken from there; it gives back to
      // the budget exactly what node_title added.
      state.read_ahead_bytes -= text->size();
      state.read_ahead.erase(ahead);
      ++state.files_read;
      if (state.options.progress.on_file_read) state.options.progress.on_file_read(state.files_read);
    } else {
      text = read_text(state, *path);
    }
    if (text) {
      if (node.markdown_path) {
        if (node.page_is_html) {
          // An HTML page goes the Markdown page's way, links and all.
          io::html::HtmlConverter conv;
          *text = io::html::html_to_markdown(conv, *text);
        }
        // Has to run before the table step, which looks at page.own_export after this call was
        // given the page.
        PageImport imported = import_markdown_page(state, page, *text);
        blocks = std::move(imported.blocks);
        fm = std::move(imported.front_matter);
        if (imported.title) title = std::move(*imported.title);
      } else if (!text->empty()) {
        // One paragraph per line, blank lines included: "a\n\nb" gives three, the middle one
        // empty, and a final newline adds an empty last one.
        std::size_t start = 0;
        while (true) {
          const std::size_t lf = text->find('\n', start);
          const std::string piece = text->substr(start, lf == std::string::npos ? std::string::npos : lf - start);
          blocks.emplace_back("p", RichText{Run::text_run(piece)});
          if (piece.empty()) blocks.back().text = RichText{};
          if (lf == std::string::npos) break;
          start = lf + 1;
        }
      }
    }
  }

  // Table.
  std::vector<std::string> own_row_titles;
  bool table_read = false;
  if (node.csv_path) {
    if (auto text = read_text(state, *node.csv_path)) {
      // An unclosed quote is reported but does not stop the import; the records are still read
      // from the same text.
      if (auto broken = io::csv::unclosed_quote(*text)) add_warning(state, *node.csv_path + ": " + *broken);
      std::vector<io::csv::Record> records = io::csv::read_records(*text);
      // The system's own export guards cells that would run as formulas.
      if (page.own_export)
        for (io::csv::Record& record : records)
          for (std::string& cell : record) cell = io::csv::unguard_cell(std::move(cell));
      // state.row_titles is shared between pages and holds the titles of the last table read. The
      // local copy stays empty when this page has no table, so another table's rows cannot order
      // this page's children.
      state.row_titles.clear();
      for (std::size_t r = 1; r < records.size(); ++r) {
        if (!records[r].empty()) state.row_titles.push_back(records[r][0]);
      }
      own_row_titles = state.row_titles;
      table_read = true;
      if (!records.empty()) {
        // The widest record sets the number of columns, so records of 3, 2 and 4 cells make a
        // table of 4.
        std::size_t width = 0;
        for (const auto& rec : records) width = std::max(width, rec.size());
        DatabaseSource db;
        db.page_id = node.page_id;
        db.source = *node.csv_path;
        // The parent's import puts the id into this set, so a parent has to be built before its
        // inline database.
        db.inline_db = state.inline_databases.contains(node.page_id);
        BlockRecord table("table");
        table.a["header_row"] = true;
        table.cols.assign(width, std::nullopt);
        for (const auto& rec : records) {
          db.rows.push_back(row_to_rich_text(state, page, rec, width));
          BlockRecord row("row");
          row.cells = db.rows.back();
          table.kids.push_back(std::move(row));
        }
        state.databases.push_back(std::move(db));
        blocks.push_back(std::move(table));
      }
    }
  }

  // Title.
  title = settled_title(state, node, std::move(title));

  // Linked children, in link order.
  std::vector<std::string> refs;
  // Must come before restore_inline_databases: once a link has become a child_db block it is no
  // longer found here, and the child would count as unlinked.
  child_page_refs(blocks, refs);
  std::vector<std::size_t> linked, unlinked;
  for (std::size_t c : node.children) {
    const auto it = std::find(refs.begin(), refs.end(), state.nodes[c].page_id);
    (it != refs.end() ? linked : unlinked).push_back(c);
  }
  // Sorts by first mention. With children X, Y, Z and links to Z and then X, `linked` becomes Z, X
  // while Y goes to `unlinked`.
  std::stable_sort(linked.begin(), linked.end(), [&](std::size_t a, std::size_t b) {
    return std::find(refs.begin(), refs.end(), state.nodes[a].page_id) <
           std::find(refs.begin(), refs.end(), state.nodes[b].page_id);
  });

  // In this system's own export, an inline database is a child whose page
  // says so and which the parent links to in a paragraph of its own; that
  // link becomes the database's block again.
  if (page.own_export) {
    std::unordered_set<std::string> databases;
    // Limited to linked children, because each check may read a file and a child without a link
    // has no block to turn back.
    for (std::size_t c : linked)
      if (inline_database_node(state, state.nodes[c])) databases.insert(state.nodes[c].page_id);
    if (!databases.empty()) restore_inline_databases(blocks, databases, state.inline_databases);
  }

  // Attachments lying in the page's own folder, and in the attachment
  // folder an export writes there.
  if (const auto own = state.files_by_folder.find(node.key); !node.is_folder && own != state.files_by_folder.end()) {
    for (const std::string& f : own->second) {
      // Files that are pages or tables have nodes of their own and are not attached. The extension
      // test that follows also leaves out page and table formats that got no node.
      if (state.node_by_path.contains(f)) continue;
      const std::string ext = split_extension(f).first;
      if (ext == "md" || ext == "markdown" || ext == "csv" || ext == "html" || ext == "htm") continue;
      (void)import_attachment(state, page, f);
    }
  }
  // Here there is no test of the extension: walk_tree did not classify files in this folder, so
  // even a Markdown file in it is an attachment.
  if (const auto own = state.files_by_folder.find(node.key + "/" + std::string(kExportAttachmentFolder));
      !node.is_folder && own != state.files_by_folder.end()) {
    for (const std::string& f : own->second) (void)import_attachment(state, page, f);
  }

  // Unlinked children, by title, then by the table's row order.
  std::vector<std::pair<std::string, std::size_t>> rest = by_title(state, unlinked);
  if (table_read && !own_row_titles.empty()) {
    std::unordered_map<std::string, std::size_t> row_at;
    // emplace keeps the first row when titles repeat.
    for (std::size_t r = 0; r < own_row_titles.size(); ++r) row_at.emplace(own_row_titles[r], r);
    const auto position = [&](const std::string& t) {
      const auto it = row_at.find(t);
      return it == row_at.end() ? own_row_titles.size() : it->second;
    };
    // Children without a matching row get the row count as their position and so go last; the
    // stable sort keeps them in title order. Rows "B", "A" with children A, B, C give B, A, C.
    std::stable_sort(rest.begin(), rest.end(),
                     [&](const auto& a, const auto& b) { return position(a.first) < position(b.first); });
  }

  NodePage out;
  out.children = std::move(linked);
  for (const auto& [t, c] : rest) out.children.push_back(c);

  std::vector<AttachmentFile> files;
  // attachment_sources and `files` grow in step, and `files` later fills rec.attachments in the
  // same order, so equal positions mean the same file.
  for (auto& [path, file] : page.attachments) {
    out.page.attachment_sources.push_back(state.index.listed.at(path));
    files.push_back(std::move(file));
  }
  // Needs the attachment details, so it runs before the files are moved into the record below.
  blocks = iopt::mark_audio_attachments(std::move(blocks), files);

  // Front matter.
  repo::PageRecord& rec = out.page.page;
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = fm.find(key);
    return it == fm.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  if (auto v = value("icon")) {
    if (std::string icon = iopt::unquote_yaml(*v); !io::is_blank(icon)) rec.icon = Icon::emoji(std::move(icon));
  }
  rec.tags = iopt::parse_tags(value("tags"));
  // Empty for a folder or for a node that has just a table, so such pages get no time from a file.
  const std::optional<std::string> page_file = node.markdown_path ? node.markdown_path : node.text_path;
  // A time in the front matter wins. If it is missing or cannot be parsed, the page file's
  // modification time is used, which file_time withholds in ids mode.
  auto time_of = [&](std::string_view key) -> std::optional<std::int64_t> {
    if (auto v = value(key)) {
      if (auto t = iopt::parse_front_matter_time(*v)) return t;
    }
    return page_file ? file_time(state, *page_file) : std::nullopt;
  };
  rec.created = time_of("created");
  rec.updated = time_of("updated");
  if (auto v = value("source")) {
    if (std::string source = iopt::unquote_yaml(*v); !io::is_blank(source)) rec.source_url = std::move(source);
  }
  if (auto v = value("reminder")) {
    // An unreadable time drops the reminder altogether. It counts as done when reminder_done, once
    // trimmed, is exactly "true".
    if (auto t = iopt::parse_front_matter_time(*v)) {
      const auto done = value("reminder_done");
      rec.reminder = Reminder{*t, done && io::trim(*done) == "true"};
    }
  }
  rec.id = node.page_id;
  rec.title = title;
  rec.blocks = std::move(blocks);
  for (AttachmentFile& f : files) rec.attachments.push_back(to_record_attachment(std::move(f)));
  return out;
}

}  // namespace plumwick::imports::page_tree

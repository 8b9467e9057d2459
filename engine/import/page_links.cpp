// Links of imported pages: resolution of one target to a page or an
// attachment of the same import, the attachments themselves, the Markdown
// page import with its link passes, and the relation cells of tables.
#include <algorithm>

#include "engine/import/page_tree.h"
#include "engine/io/bridge.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"
#include "engine/io/to_blocks.h"
#include "engine/io/verified.h"

namespace plumwick::imports::page_tree {

namespace iopt = io::page_tree;

namespace {

// Targets that already have the internal form, which must not be looked up as paths. The
// comparison is case-sensitive.
bool is_system_target(std::string_view t) {
  return t.starts_with("att:") || t.starts_with("page:") || t.starts_with("user:") || t.starts_with("date:");
}

// The name a warning shows for a node: its Markdown file where it has one, otherwise its key.
std::string page_file_name(const ImportState& state, std::size_t node) {
  const ImportNode& n = state.nodes[node];
  return n.markdown_path ? *n.markdown_path : n.key;
}

// In ids mode, the export id that ends the file name of a relative link
// names the node of the same import that carries it, wherever the path
// points: table cells name rows from the folder above the table's, and a
// link to "X <id>.md" may stand for the table "X <id>.csv".
std::optional<std::size_t> node_by_file_id(const ImportState& state, std::string_view target) {
  if (!state.ids_mode) return std::nullopt;
  // Fragment and query are cut before decoding, so an encoded "%23" or "%3F" inside a file name
  // survives. "../Rows/Task%20<id>.md#top" becomes the stem "Task <id>" in the steps below.
  target = target.substr(0, target.find('#'));
  target = target.substr(0, target.find('?'));
  const std::string decoded = io::kt::url_decode_keep_plus(target);
  std::string stem = io::kt::after_last(decoded, '/', decoded);
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = io::to_lower(std::string_view(stem).substr(dot + 1));
  if (ext != "md" && ext != "csv" && ext != "html") return std::nullopt;
  stem.resize(dot);
  // "Tasks <id>_all.csv" and "Tasks <id>.csv" thus lead to the same node; with the suffix left on,
  // the id would not end the stem.
  if (ext == "csv" && stem.ends_with("_all")) stem.resize(stem.size() - 4);
  const auto id = iopt::split_export_id(stem).id;
  if (!id) return std::nullopt;
  const auto it = state.node_by_export_id.find(*id);
  if (it == state.node_by_export_id.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> resolve_link_path(const ImportState& state, std::string_view folder,
                                             std::string_view target, bool decode) {
  return io::kt::resolve_link(state.index, std::string(folder), target, decode);
}

// Attachments are kept per page and found by path, so two links to one file on a page share an id,
// while another page linking it gets its own attachment with a new id. Null means the path is not
// listed, cannot be read or is over the limit.
std::optional<AttachmentFile> import_attachment(ImportState& state, ImportPage& page, const std::string& path) {
  for (const auto& [p, file] : page.attachments) {
    if (p == path) return file;
  }
  const auto it = state.index.listed.find(path);
  if (it == state.index.listed.end()) return std::nullopt;
  // Recorded before the read, so a file that turns out unreadable or too large still counts as
  // offered.
  state.offered.insert(path);
  // The index entry's value is what gets read and what warnings show; the attachment's name comes
  // from the looked-up path instead.
  auto bytes = read_listed(state, it->second);
  if (!bytes) return std::nullopt;
  if (bytes->size() > state.options.max_attachment_bytes) {
    add_warning(state, it->second + ": too large (" + std::to_string(bytes->size()) + " bytes)");
    return std::nullopt;
  }
  AttachmentFile file;
  file.name = io::kt::after_last(path, '/', path);
  file.mime = iopt::mime_for_name(file.name);
  // The size has to be measured before the bytes are moved into `file`.
  if (iopt::is_image_mime(file.mime)) file.pixel_size = iopt::image_size(*bytes);
  file.id = state.options.new_id();
  file.bytes = std::move(*bytes);
  page.attachments.emplace_back(path, file);
  ++state.attachment_count;
  return file;
}

// Tries the ways to read a target in a fixed order: export id, path, then the id in the file name,
// with a page preferred to an attachment at the same path. It can change both arguments, since a
// listed file becomes an attachment of `page` and a missing path adds a warning. Null means that
// the target is no page or attachment of this import.
std::optional<ResolvedTarget> resolve_link(ImportState& state, ImportPage& page, std::string_view target) {
  if (is_system_target(target)) return std::nullopt;
  if (state.ids_mode) {
    // This comes before the scheme test, which would turn away an export link written as a full
    // web address. An id that no node carries falls through to the tests below.
    if (auto id = iopt::export_link_id(target, state.options.hosts)) {
      if (const auto it = state.node_by_export_id.find(*id); it != state.node_by_export_id.end()) {
        return ResolvedTarget{true, state.nodes[it->second].page_id, {}, false};
      }
    }
  }
  // Web and mail addresses, anchors within the page and "//host" forms point outside the tree, so
  // they end here without a "not found" warning.
  if (io::match_prefix(PW_RE("[a-zA-Z][a-zA-Z0-9+.-]*:"), target) || target.starts_with("#") ||
      target.starts_with("//")) {
    return std::nullopt;
  }
  const auto path = resolve_link_path(state, page.folder, target, true);
  // The id in the file name is consulted only when the path leads to no node and no listed file,
  // so an exact path always wins.
  if (!path || (!state.node_by_path.contains(*path) && !state.index.listed.contains(*path))) {
    if (auto n = node_by_file_id(state, target)) return ResolvedTarget{true, state.nodes[*n].page_id, {}, false};
  }
  if (!path) {
    if (!io::is_blank(target)) {
      add_warning(state, page_file_name(state, page.node) + ": link not found: " + std::string(target));
    }
    return std::nullopt;
  }
  if (const auto it = state.node_by_path.find(*path); it != state.node_by_path.end()) {
    return ResolvedTarget{true, state.nodes[it->second].page_id, {}, false};
  }
  if (state.index.listed.contains(*path)) {
    if (auto file = import_attachment(state, page, *path)) {
      return ResolvedTarget{false, file->id, file->name, iopt::is_image_mime(file->mime)};
    }
  }
  return std::nullopt;
}

// The lookup for table cells: unlike `resolve_link` it finds pages only, and it neither takes in
// attachments nor adds warnings. In ids mode an export link whose id is unknown ends the search at
// once, without trying the path.
std::optional<std::string> page_id_for_link(const ImportState& state, const ImportPage& page,
                                            std::string_view target) {
  if (state.ids_mode) {
    if (auto id = iopt::export_link_id(target, state.options.hosts)) {
      const auto it = state.node_by_export_id.find(*id);
      if (it == state.node_by_export_id.end()) return std::nullopt;
      return state.nodes[it->second].page_id;
    }
  }
  const auto path = resolve_link_path(state, page.folder, target, true);
  const auto it = path ? state.node_by_path.find(*path) : state.node_by_path.end();
  if (it != state.node_by_path.end()) return state.nodes[it->second].page_id;
  if (auto n = node_by_file_id(state, target)) return state.nodes[*n].page_id;
  return std::nullopt;
}

// Turns a relation cell such as "A (a.md), B (b.md)" into the titles "A" and "B", each linked to
// its page. A cell that does not fit this form is returned as it stands, as one run, or as no runs
// when empty.
RichText rewrite_export_links(const ImportState& state, const ImportPage& page, std::string_view cell) {
  const RichText plain = cell.empty() ? RichText{} : RichText{Run::text_run(std::string(cell))};
  // `own_export` is set by `import_markdown_page`, so outside ids mode that must have run for this
  // page before its cells are converted.
  if (!state.ids_mode && !page.own_export) return plain;
  const iopt::ExportHosts& hosts = state.options.hosts;
  const std::string shared = hosts.shared_prefix();
  // A plain text search spares most ordinary cells the regular expression.
  if (cell.find(".md)") == std::string_view::npos && cell.find(".csv)") == std::string_view::npos &&
      (shared.empty() || cell.find(shared) == std::string_view::npos)) {
    return plain;
  }
  // One item is a title, a space, a target in parentheses, and then ", " or the end of the cell.
  // The target is a .md or .csv path without parentheses, or a web address on one of the two
  // hosts.
  const std::string pattern = "([^\\n\\r\\x{85}\\x{2028}\\x{2029}]+?) \\(([^()]+?\\.(?:md|csv)|https?://[^\\t\\n\\x0B\\x0C\\r ()]*(?:" +
                              RE2::QuoteMeta(hosts.first) + "|" + RE2::QuoteMeta(hosts.second) +
                              ")/[^\\t\\n\\x0B\\x0C\\r ()]+)\\)(?:, |\\z)";
  // The pattern depends on the hosts alone, so each thread keeps its last compiled one and
  // compiles again only when the hosts differ.
  static thread_local std::string compiled_for;
  static thread_local std::unique_ptr<RE2> re;
  if (!re || compiled_for != pattern) {
    re = io::compile_once(pattern);
    compiled_for = pattern;
  }
  struct Item {
    std::size_t start, end;
    std::string title, target;
  };
  std::vector<Item> items;
  std::size_t pos = 0;
  std::string_view g[3];
  while (pos < cell.size() && io::search_from(*re, cell, pos, g, 3)) {
    // The match is a view into `cell`, so the pointer difference is its offset.
    const auto start = static_cast<std::size_t>(g[0].data() - cell.data());
    items.push_back({start, start + g[0].size(), std::string(g[1]), std::string(g[2])});
    // Moving on by at least one character guarantees that the loop ends.
    pos = std::max(items.back().end, start + 1);
  }
  // The matches must begin at 0 and reach the end, or text around them would be lost. In "A
  // (a.md), note" the only match covers 0 to 10 of 14 characters, so the cell stays plain.
  if (items.empty() || items.front().start != 0 || items.back().end != cell.size()) return plain;
  RichText out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(Run::text_run(", "));
    MarkMap marks;
    // An item whose page is not found keeps its title as unlinked text.
    if (auto id = page_id_for_link(state, page, items[i].target)) marks["link"] = "page:" + *id;
    out.push_back(Run::text_run(items[i].title, std::move(marks)));
  }
  return out;
}

// Gives every row exactly `width` cells: with a width of 3, a record of two fields gets an empty
// third cell, and a fourth field would be dropped.
std::vector<RichText> row_to_rich_text(const ImportState& state, const ImportPage& page,
                                       const std::vector<std::string>& record, std::size_t width) {
  std::vector<RichText> out;
  out.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(rewrite_export_links(state, page, i < record.size() ? std::string_view(record[i]) : ""));
  }
  return out;
}

namespace {

// The first line of the body that is not blank, when it is a level-one
// heading: its title text, and the body after it from its first line that
// is not blank.
struct Heading {
  std::string title;
  std::string rest;
};
// Only the first line that is not blank is considered; when it is no level-one heading the answer
// is null, even if one follows later. For "\n# Plan ##\n\nText" the title is "Plan", without the
// closing marks, and the rest is "Text".
std::optional<Heading> first_heading(const std::string& body) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t lf = body.find('\n', start);
    if (lf == std::string::npos) lf = body.size();
    const std::string_view line = std::string_view(body).substr(start, lf - start);
    if (io::is_blank(line)) {
      start = lf + 1;
      continue;
    }
    std::string_view g[2];
    if (!io::match_full(PW_RE("#[ \\t]+([^\\n\\r\\x{85}\\x{2028}\\x{2029}]+?)(?:[ \\t]+#+)?[ \\t]*"), line, g, 2))
      return std::nullopt;
    Heading out;
    const io::bridge::RichTextParse parsed =
        io::bridge::markdown_to_rich_text(g[1], io::bridge::default_target_resolver(), false, true, false);
    // Joining the runs drops inline marks, so "# **Plan**" gives "Plan"; embeds add nothing. The
    // raw text serves when parsing yields no runs.
    if (parsed.runs && !parsed.runs->empty()) {
      for (const Run& r : *parsed.runs) {
        if (!r.is_embed) out.title += r.text;
      }
    } else {
      out.title = std::string(g[1]);
    }
    std::size_t next = lf + 1;
    while (next <= body.size()) {
      std::size_t e = body.find('\n', next);
      if (e == std::string::npos) e = body.size();
      if (!io::is_blank(std::string_view(body).substr(next, e - next))) break;
      next = e + 1;
    }
    // When only blank lines follow, `next` has gone past the end and `substr` would throw, hence
    // the test.
    out.rest = next <= body.size() ? body.substr(next) : std::string();
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Splits a page text into title, front matter and body. In ids mode front matter is not looked
// for, so such a block stays in the body. A front matter title outranks the heading, and a heading
// that differs from it remains in the body; with neither, the title stays empty.
TitledText take_title(bool ids_mode, std::string_view text) {
  TitledText out;
  if (ids_mode) {
    out.body = std::string(text);
  } else {
    iopt::SplitFrontMatter split = iopt::split_front_matter(text);
    out.front_matter = std::move(split.map);
    out.body = std::move(split.body);
  }
  std::optional<Heading> heading = first_heading(out.body);
  if (const auto it = out.front_matter.find("title"); it != out.front_matter.end()) {
    out.title = iopt::unquote_yaml(it->second);
    // A heading that only repeats the title is not kept under it.
    if (heading && io::trim(heading->title) == io::trim(*out.title)) out.body = std::move(heading->rest);
  } else if (heading) {
    out.title = std::move(heading->title);
    out.body = std::move(heading->rest);
  }
  return out;
}

// Finds the title first, then takes one of two ways to blocks. Pages with the three front matter
// keys tested below get their links rewritten in the text and then the verified conversion; all
// others go through the wiki link passes and resolve links during the conversion. Both ways end in
// `resolve_link`, so attachments and warnings arise as a side effect.
PageImport import_markdown_page(ImportState& state, ImportPage& page, std::string_view text) {
  PageImport out;
  TitledText titled = take_title(state.ids_mode, text);
  out.title = std::move(titled.title);
  out.front_matter = std::move(titled.front_matter);
  std::string body = std::move(titled.body);

  if (state.ids_mode && body.find("](") != std::string::npos) {
    // Candidates are tested without decoding, as they stand in the text, and only those the index
    // resolves are accepted. This has to precede the link passes, which read the targets in
    // decoded form.
    body = iopt::escape_link_targets(body, [&](std::string_view cand) {
      return resolve_link_path(state, page.folder, cand, false).has_value();
    });
  }

  const auto& fm = out.front_matter;
  // Kept on the page for `rewrite_export_links`. The local flag below excludes this key, so the
  // two are never true together.
  page.own_export = fm.contains("plumwick");
  const bool own_export = fm.contains("title") && fm.contains("created") && fm.contains("updated") &&
                          !fm.contains("plumwick");
  if (own_export) {
    const std::size_t first = body.find_first_not_of('\n');
    const std::size_t last = body.find_last_not_of('\n');
    body = first == std::string::npos ? std::string() : body.substr(first, last - first + 1);
    // Resolved targets take their "page:" or "att:" form in the text itself, because the
    // conversion that follows gets no resolver.
    body = iopt::rewrite_inline_links(body, [&](std::string_view target) -> std::optional<std::string> {
      auto r = resolve_link(state, page, target);
      if (!r) return std::nullopt;
      return (r->is_page ? "page:" : "att:") + r->id;
    });
    out.blocks = io::to_blocks::markdown_to_blocks_verified(body, false).blocks;
    return out;
  }

  if (body.find("[[") != std::string::npos) {
    body = iopt::rewrite_embeds(body);
    // Built once per import, by the first page that contains "[[", and shared by later pages
    // through `state`. `emplace` keeps the first entry, so when two nodes have the same name the
    // earlier one gets the links. Names are stored in lower case, the form a key must have to
    // match.
    if (!state.wiki_names_built) {
      for (std::size_t i = 0; i < state.nodes.size(); ++i) {
        const ImportNode& n = state.nodes[i];
        state.wiki_names.emplace(io::to_lower(n.title), i);
        state.wiki_names.emplace(io::to_lower(io::kt::after_last(n.key, '/', n.key)), i);
      }
      state.wiki_names_built = true;
    }
    body = iopt::rewrite_wiki_links(body, [&](std::string_view key) -> std::optional<std::string> {
      const auto it = state.wiki_names.find(std::string(key));
      if (it == state.wiki_names.end()) return std::nullopt;
      return state.nodes[it->second].page_id;
    });
  }
  // The ids of the direct child pages, which let the conversion tell a link to a child from a link
  // to any other page.
  std::unordered_set<std::string> children;
  for (std::size_t c : state.nodes[page.node].children) children.insert(state.nodes[c].page_id);
  const io::bridge::TargetResolver resolver = [&](std::string_view target,
                                                  bool) -> std::optional<io::bridge::ResolvedLink> {
    // Called while the body is parsed, and it may add to `page.attachments`, so that list is
    // complete only once the conversion has returned.
    auto r = resolve_link(state, page, target);
    if (!r) return std::nullopt;
    if (r->is_page) return io::bridge::ResolvedLink::page(r->id);
    return io::bridge::ResolvedLink::attachment(r->id, r->name, r->is_image);
  };
  out.blocks = io::to_blocks::markdown_to_blocks(
      body, resolver, [&](std::string_view id) { return children.contains(std::string(id)); }, true, true);
  return out;
}

}  // namespace plumwick::imports::page_tree

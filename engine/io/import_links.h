// References between the files of an imported tree, in Markdown text: the
// 32-hex export ids in file names and in the exporting service's web links,
// and the text passes that turn inline links, embeds ("![[file]]") and wiki
// links ("[[Page]]") into the system's own targets. Resolution itself is the
// caller's: each pass takes a function that answers for one target.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::io::page_tree {

// The web hosts of the exporting service whose links name pages by their
// export id; `first` also matches as itself, both as a parent domain.
struct ExportHosts {
  std::string first = "notes.example";
  std::string second = "notes.example.site";
  // What both names begin with (the quick test of table cells).
  std::string shared_prefix() const;
};

struct ExportIdSplit {
  std::string title;
  std::optional<std::string> id;
};
// "Title 0123…" or "Title-0123…" (32 lower-case hex digits at the end).
ExportIdSplit split_export_id(std::string_view stem);
// The export id of a whole name, when it is one.
std::optional<std::string> export_id(std::string_view name);
// The export id at the end of an address of the exporting service.
std::optional<std::string> export_link_id(std::string_view target, const ExportHosts& hosts);

struct LinkMatch {
  std::string bang;
  std::string label;
  std::size_t start = 0, end = 0;  // bytes of the whole match
  std::string target;
};
std::vector<LinkMatch> find_links(std::string_view text);

// What a target resolves to: "page:ID" or "att:ID", or none.
using TargetRewrite = std::function<std::optional<std::string>(std::string_view target)>;
// Every inline link and image whose target resolves gets the new target (and
// loses its title); the rest stays as written.
std::string rewrite_inline_links(std::string_view text, const TargetRewrite& rewrite);
// "![[dir/pic.png|300]]" -> "![pic.png](<dir/pic.png>)".
std::string rewrite_embeds(std::string_view text);
// The page id of a wiki link's name (matched in lower case), or none.
using WikiLookup = std::function<std::optional<std::string>(std::string_view lower_name)>;
std::string rewrite_wiki_links(std::string_view text, const WikiLookup& lookup);
// Link targets with blanks or parentheses that name a file of the tree are
// percent-escaped so that they read as one destination.
using PathExists = std::function<bool(std::string_view target)>;
std::string escape_link_targets(std::string_view text, const PathExists& exists);

}  // namespace plumwick::io::page_tree

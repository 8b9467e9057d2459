// Links of exported Markdown: inside an archive, links to exported pages and
// to the page's own attachments become relative, encoded paths; a single
// exported file keeps page links internal and points its attachment links
// at the files copied beside it. Everything else stays "page:ID" / "att:ID".
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/names.h"
#include "engine/io/bridge.h"

namespace plumwick::exports {

using TitleLookup = std::function<std::optional<std::string>(std::string_view page_id)>;

// The relative link from folder `from` to the archive path `target`, each
// segment form-encoded with "+" written "%20".
std::string rewrite_links(std::string_view from, std::string_view target);
std::vector<std::string> encode_path_segments(const std::vector<std::string>& segments);

// The link written in a file of folder `from` to page `page_id`: the
// relative path of the page's exported file when the export holds it, else
// "page:" and the id.
std::string export_page_link(const ExportTree& tree, std::string_view from, std::string_view page_id);
// The file name of the first attachment of `page` with that id.
std::optional<std::string> export_attachment_name(const repo::PageRecord& page, std::string_view attachment_id);

// The blocks with every link to a page that `exported` does not hold
// written as plain text: a linked text keeps its text, a page mention and a
// page or database block become the page's title ("Untitled" when it has
// none), so that no file of an export holds an internal page reference.
std::vector<BlockRecord> unlink_pages(const std::vector<BlockRecord>& blocks,
                                      const std::function<bool(std::string_view page_id)>& exported,
                                      const TitleLookup& titles);

// The links of one page of an archive export.
class ExportLinks : public io::bridge::LinkResolver {
 public:
  ExportLinks(const ExportTree& tree, const ExportEntry& entry, TitleLookup titles);
  std::optional<std::string> page_title(std::string_view page_id) const override;
  std::optional<std::string> user_name(std::string_view) const override { return std::nullopt; }
  std::string page_target(std::string_view page_id) const override;
  std::string attachment_target(std::string_view attachment_id) const override;
  std::optional<std::string> attachment_name(std::string_view attachment_id) const override;

 private:
  const ExportTree& tree_;
  const ExportEntry& entry_;
  std::string folder_;
  TitleLookup titles_;
};

// The links of a page written as one Markdown file (or only rendered).
class SingleFileLinks : public io::bridge::LinkResolver {
 public:
  // `self_target`, when given, is the link a page writes to itself.
  SingleFileLinks(const repo::PageRecord& page, TitleLookup titles, std::map<std::string, std::string> attachment_paths,
                  std::optional<std::string> self_target = std::nullopt);
  std::optional<std::string> page_title(std::string_view page_id) const override;
  std::optional<std::string> user_name(std::string_view) const override { return std::nullopt; }
  std::string page_target(std::string_view page_id) const override;
  std::string attachment_target(std::string_view attachment_id) const override;
  std::optional<std::string> attachment_name(std::string_view attachment_id) const override;

 private:
  const repo::PageRecord& page_;
  TitleLookup titles_;
  std::map<std::string, std::string> paths_;
  std::optional<std::string> self_;
};
using PageExportLinks = SingleFileLinks;

}  // namespace plumwick::exports

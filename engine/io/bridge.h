// The bridge between inline Markdown and rich text.
//
// In: one inline Markdown text (line breaks written "<br>", inline equations
// between dollar signs) becomes the runs of a block's rich text; reserved
// link targets ("qveq:", "user:", "date:", "page:", "att:") become embeds,
// and every other target is offered to the caller's `TargetResolver`.
// Out: rich text becomes one inline Markdown text through the verified
// inline writer; equations and mentions are written in their own forms, and
// the caller's `LinkResolver` decides page and attachment targets and names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/json/json.h"
#include "crdt/sequence/rich_text.h"
#include "engine/io/styled.h"

namespace plumwick::io {

// Form encoding of query values ("+" for a space, "%XX" for other bytes).
std::optional<std::string> form_urldecode(std::string_view text);
std::string form_urlencode(std::string_view text);
// The link target of a run's "link" mark: a string as is, a boolean or
// number in its text form; nothing for null, arrays, objects or no mark.
std::optional<std::string> mark_link_target(const MarkMap& marks);

}  // namespace plumwick::io

namespace plumwick::io::bridge {

struct ResolvedLink {
  enum class Kind : uint8_t { attachment, page, url };
  Kind kind = Kind::url;
  std::string value;                // attachment id, page id or address
  std::optional<std::string> name;  // attachment: stored name, if known
  bool image = false;               // attachment: shown as a picture

  static ResolvedLink attachment(std::string id, std::optional<std::string> name = {}, bool image = false) {
    return {Kind::attachment, std::move(id), std::move(name), image};
  }
  static ResolvedLink page(std::string id) { return {Kind::page, std::move(id), {}, false}; }
  static ResolvedLink url(std::string u) { return {Kind::url, std::move(u), {}, false}; }
};

// Maps a link target (and whether it is an image's) to a page, an
// attachment or a plain address; nothing leaves it to the built-in rules.
// Must answer the same for the same target within one conversion.
using TargetResolver = std::function<std::optional<ResolvedLink>(std::string_view target, bool image)>;
const TargetResolver& default_target_resolver();

struct RichTextParse {
  inline_md::StyledText styled;  // as parsed, before marks are trimmed
  std::optional<RichText> runs;  // absent when the text cannot be represented
  bool lossy = false;
};

RichTextParse markdown_to_rich_text(std::string_view text, const TargetResolver& resolver,
                                    bool inline_equations, bool lenient, bool link_refs);

struct ExtractedEquations {
  std::string text;
  std::vector<std::string> equations;
};
ExtractedEquations extract_equations(std::string_view text);

std::optional<RichText> styled_to_rich_text(const inline_md::StyledText& styled, const TargetResolver& resolver,
                                            const std::vector<std::string>& equations, bool strict);
ResolvedLink resolve_link(const TargetResolver& resolver, std::string_view target, bool image);
MarkMap marks_from_bits(uint8_t bits);
bool ends_with_mention_at(const RichText& runs);
std::optional<json::Object> parse_date_link(std::string_view target);
json::Object attachment_embed(std::string_view id, std::string_view alt, bool link);

// The way out.
class LinkResolver {
 public:
  virtual ~LinkResolver() = default;
  virtual std::optional<std::string> page_title(std::string_view page_id) const = 0;
  virtual std::optional<std::string> user_name(std::string_view user_id) const = 0;
  virtual std::string page_target(std::string_view page_id) const = 0;
  virtual std::string attachment_target(std::string_view attachment_id) const = 0;
  virtual std::optional<std::string> attachment_name(std::string_view attachment_id) const = 0;
};

// Targets the application reads back itself: "page:ID" and "att:ID".
class DefaultLinkResolver : public LinkResolver {
 public:
  std::optional<std::string> page_title(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> user_name(std::string_view) const override { return std::nullopt; }
  std::string page_target(std::string_view id) const override { return "page:" + std::string(id); }
  std::string attachment_target(std::string_view id) const override { return "att:" + std::string(id); }
  std::optional<std::string> attachment_name(std::string_view) const override { return std::nullopt; }
};

std::string rich_text_json_to_markdown(const RichText& runs, const LinkResolver& resolver, bool escape_dollars);
inline_md::StyledText rich_text_to_markdown(const RichText& runs, const LinkResolver& resolver);
void flush_runs(RichText& pending, const LinkResolver& resolver, bool escape_dollars, std::string& out);
std::optional<std::string> embed_to_markdown(const json::Value& embed, const LinkResolver& resolver);
std::string label_to_markdown(std::string_view text);
std::string link_destination(std::string_view dest);
std::string date_label(const json::Value& mention);
std::string date_target(const json::Value& mention);

}  // namespace plumwick::io::bridge

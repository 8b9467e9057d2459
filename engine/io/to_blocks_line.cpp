// One line of Markdown -> one block: paragraphs, headings, list items,
// to-dos, dividers, and lines that hold only an attachment, an image, a link
// to a page or a bare web address. Also the emoji icon of callouts.
#include <algorithm>
#include <array>

#include "crdt/page/blocks.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/blocks.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io::to_blocks {

namespace {

// Matches a bare file name with an image extension in either case: "photo.JPG" does, "a/photo.jpg"
// does not because of the slash.
const RE2& image_file_name_re() {
  return PW_RE(R"((?i)^[^/\\]+\.(png|jpe?g|gif|webp|svg|heic|heif|bmp|tiff?|avif)\z)");
}


// A string comes back without quotes and a number or boolean as its JSON text; null, arrays and
// objects have no text form here.
std::optional<std::string> json_text(const json::Value& v) {
  if (auto s = v.as_string()) return std::string(*s);
  if (v.is_null() || v.is_array() || v.is_object()) return std::nullopt;
  return json::to_text(v);
}

}  // namespace

// The resolver's answer decides first: a page becomes a page_link, a web address an image with
// that address, and other answers are taken as attachments. Without an answer, an "att:" address
// names an attachment and anything else stays an image by URL.
BlockId image_block(ConvertContext& ctx, const blocks::Image& img) {
  bridge::ResolvedLink link;
  std::optional<bridge::ResolvedLink> answer = ctx.resolver ? ctx.resolver(img.url, true) : std::nullopt;
  if (answer && answer->kind == bridge::ResolvedLink::Kind::page) {
    BlockId id = push_block(ctx.nodes, "page_link", std::nullopt);
    ctx.nodes[id].attrs["page"] = answer->value;
    return id;
  }
  if (answer && answer->kind == bridge::ResolvedLink::Kind::url) {
    BlockId id = push_block(ctx.nodes, "image", rich_text::from_text(img.alt));
    ctx.nodes[id].attrs["url"] = answer->value;
    return id;
  }
  if (answer) {
    link = *answer;
  } else if (img.url.size() >= 4 && img.url.starts_with("att:")) {
    // Drops the four bytes of the prefix, so "att:abc" refers to attachment "abc".
    link = bridge::ResolvedLink::attachment(img.url.substr(4), std::nullopt, true);
  } else {
    BlockId id = push_block(ctx.nodes, "image", rich_text::from_text(img.alt));
    ctx.nodes[id].attrs["url"] = img.url;
    return id;
  }
  // The attachment's file name, to tell a caption from a mere file name.
  std::string_view last = img.url;
  if (size_t slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  std::string plus;
  // Form decoding would turn "+" into a space, so it is escaped first and "a+b.png" keeps its
  // plus. If decoding fails, the whole address stands in for the name.
  for (char c : last) plus += c == '+' ? std::string("%2B") : std::string(1, c);
  std::string f = form_urldecode(plus).value_or(img.url);

  std::string caption = img.alt;
  // The alt text is no caption when it merely repeats the attachment's name, the file name in the
  // address or the address itself, or looks like an image file name. Names are compared by key, so
  // "My_Cat.png" equals "my cat.png".
  const std::string alt_key = name_key(img.alt);
  if (img.alt.empty() || (link.name && name_key(*link.name) == alt_key) || name_key(f) == alt_key ||
      img.alt == img.url || match_full(image_file_name_re(), img.alt))
    caption.clear();
  BlockId id;
  if (link.image) {
    id = push_block(ctx.nodes, "image", rich_text::from_text(caption));
  } else {
    // A file shows its name, so the label uses the untouched alt text rather than the caption that
    // may have been cleared above.
    std::string label = !img.alt.empty() ? img.alt : link.name.value_or("");
    id = push_block(ctx.nodes, "file", rich_text::from_text(label));
  }
  ctx.nodes[id].attrs["att"] = link.value;
  return id;
}

namespace {

// Pops what placement would pop and answers the parent an "ol" would get.
std::optional<BlockId> ordered_parent(ConvertContext& ctx, ConvertState& state, std::size_t indent) {
  while (!state.stack.empty() && state.stack.back().indent >= indent) state.stack.pop_back();
  // An entry that cannot hold an "ol" is dropped from the stack for good, so the state changes
  // even though this reads like a query. An empty stack means the item would stand at the top
  // level.
  while (!state.stack.empty()) {
    const BlockNode& n = ctx.nodes[state.stack.back().id];
    if (::plumwick::blocks::accepts_child(n.type, n.attrs, "ol")) return state.stack.back().id;
    state.stack.pop_back();
  }
  return std::nullopt;
}

// Looks for lines that are really one object: a lone attachment embed, then a lone link to a page
// or a bare web address. Whatever fails these tests is kept as a plain paragraph.
BlockId push_paragraph(ConvertContext& ctx, RichText r) {
  // A line holding only an attachment.
  if (r.size() == 1 && r[0].is_embed) {
    const json::Value& e = r[0].value;
    const json::Value* m = e.find("m");
    const json::Value* att = e.find("id");
    if (m && m->as_string() == std::optional<std::string_view>("att") && att && att->is_string()) {
      const json::Value* link = e.find("link");
      // The flag is accepted both as a boolean and as the string "true"; it selects a file block
      // instead of an image.
      bool as_link = link && (link->as_bool() == std::optional<bool>(true) ||
                              link->as_string() == std::optional<std::string_view>("true"));
      const json::Value* alt = e.find("alt");
      std::string alt_text = alt && alt->is_string() ? std::string(*alt->as_string()) : std::string();
      BlockId id = push_block(ctx.nodes, as_link ? "file" : "image", rich_text::from_text(alt_text));
      ctx.nodes[id].attrs["att"] = std::string(*att->as_string());
      return id;
    }
  }
  // A line holding only one link.
  if (!r.empty()) {
    // The line counts as one link if its runs all carry the same target, so a link that is partly
    // bold still qualifies. One embed, unlinked run or second target rules it out.
    std::optional<std::string> target;
    bool one_link = true;
    for (const Run& run : r) {
      if (run.is_embed) { one_link = false; break; }
      auto it = run.marks.find("link");
      std::optional<std::string> u = it == run.marks.end() ? std::nullopt : json_text(it->second);
      if (!u || (target && *target != *u)) { one_link = false; break; }
      target = u;
    }
    if (one_link && target && target->size() >= 5) {
      const std::string& u = *target;
      if (u.starts_with("page:")) {
        std::string page = u.substr(5);
        // The child-page test is optional; without it the link stays a page_link.
        BlockId id = push_block(ctx.nodes, ctx.is_child_page && ctx.is_child_page(page) ? "child_page" : "page_link",
                                std::nullopt);
        ctx.nodes[id].attrs["page"] = page;
        return id;
      }
      // The visible text must equal the address, so a link with a label of its own remains a
      // paragraph.
      if (u.size() >= 7 && ctx.bookmarks && (u.starts_with("http://") || u.starts_with("https://")) &&
          rich_text::plain_text(r) == u) {
        BlockId id = push_block(ctx.nodes, "bookmark", std::nullopt);
        ctx.nodes[id].attrs["url"] = u;
        return id;
      }
    }
  }
  return push_block(ctx.nodes, "p", std::move(r));
}

}  // namespace

// Lowercases, turns underscores into spaces and trims: " My_Photo.PNG" becomes "my photo.png".
std::string name_key(std::string_view text) {
  std::string lower = to_lower(text);
  std::replace(lower.begin(), lower.end(), '_', ' ');
  return std::string(trim(lower));
}

namespace {

// Text that the inline parser gives back as it is, one run without marks:
// valid UTF-8 with no character that can start a construct, an entity or an
// escape. (Bare web addresses it finds carry no link in rich text.)
bool is_plain_inline(std::string_view text) {
  enum : unsigned char { kOrdinary, kMarkup, kHigh };
  // Built at compile time, so the scan below costs one table lookup per byte.
  static constexpr auto kClass = [] {
    std::array<unsigned char, 256> c{};
    for (unsigned char x : std::string_view("[&*_~<\\`$")) c[x] = kMarkup;
    for (int x = 0x80; x < 0x100; ++x) c[static_cast<std::size_t>(x)] = kHigh;
    return c;
  }();
  bool ascii = true;
  for (char ch : text) {
    const unsigned char k = kClass[static_cast<unsigned char>(ch)];
    if (k == kMarkup) return false;
    ascii = ascii && k == kOrdinary;
  }
  // Validity is checked just for text with a byte of 0x80 or above; pure ASCII is valid UTF-8
  // already.
  return ascii || utf::is_valid(text);
}

}  // namespace

RichText inline_rich_text(const ConvertContext& ctx, std::string_view text, bool link_refs) {
  // This shortcut must give what the parser would give. A character that gains a meaning in the
  // inline syntax has to be added to the kMarkup set, or it would be kept as literal text here.
  if (is_plain_inline(text)) return rich_text::from_text(text);
  bridge::RichTextParse parsed = bridge::markdown_to_rich_text(text, ctx.resolver, ctx.equations, true, link_refs);
  if (parsed.runs) return std::move(*parsed.runs);
  // When the parse yields no runs, the source text itself is kept so that nothing is lost.
  return rich_text::from_text(text);
}

// Classifies the line and maps each outcome to a block. Text lines go through the inline parser
// and line_block; a class not handled here ends as a "raw" block with the line unchanged.
BlockId convert_line(ConvertContext& ctx, ConvertState& state, std::string_view t, std::size_t indent,
                     bool link_refs) {
  blocks::MdBlock b = blocks::classify_paragraph(t, true, nullptr);
  if (auto* img = std::get_if<blocks::Image>(&b)) return image_block(ctx, *img);
  if (auto* att = std::get_if<blocks::Attachment>(&b)) {
    BlockId id = push_block(ctx.nodes, "file", rich_text::from_text(att->label));
    ctx.nodes[id].attrs["att"] = att->id;
    return id;
  }
  if (std::holds_alternative<blocks::Rule>(b)) return push_block(ctx.nodes, "divider", std::nullopt);
  if (auto* raw = std::get_if<blocks::Raw>(&b)) return push_block(ctx.nodes, "raw", rich_text::from_text(raw->text));
  auto* line = std::get_if<blocks::Line>(&b);
  if (!line) return push_block(ctx.nodes, "raw", rich_text::from_text(t));
  return line_block(ctx, state, *line, inline_rich_text(ctx, line->content, link_refs), indent);
}

BlockId line_block(ConvertContext& ctx, ConvertState& state, const blocks::Line& line, RichText r,
                   std::size_t indent) {
  switch (line.kind) {
    case blocks::LineKind::heading: {
      static constexpr const char* kHeadings[] = {"h1", "h2", "h3"};
      // Levels are clamped to 1 through 3 before indexing: level 5 becomes 3 and picks index 2,
      // "h3".
      return push_block(ctx.nodes, kHeadings[std::clamp<uint32_t>(line.level, 1, 3) - 1], std::move(r));
    }
    case blocks::LineKind::bullet:
      return push_block(ctx.nodes, "ul", std::move(r));
    case blocks::LineKind::task: {
      BlockId id = push_block(ctx.nodes, "todo", std::move(r));
      if (line.checked) ctx.nodes[id].attrs["checked"] = true;
      return id;
    }
    case blocks::LineKind::ordered: {
      // Has to run before the push: it finds where the item will land, and the last block there is
      // its predecessor.
      std::optional<BlockId> parent = ordered_parent(ctx, state, indent);
      std::optional<BlockId> prev;
      if (parent) {
        if (!ctx.nodes[*parent].kids.empty()) prev = ctx.nodes[*parent].kids.back();
      } else if (!state.top.empty()) {
        prev = state.top.back();
      }
      BlockId id = push_block(ctx.nodes, "ol", std::move(r));
      // A start number is stored when the item opens a list at a number other than 1. "3." after a
      // paragraph gets start 3; after another "ol" it simply continues that list.
      if (line.number && *line.number != 1 && (!prev || ctx.nodes[*prev].type != "ol"))
        ctx.nodes[id].attrs["start"] = *line.number;
      return id;
    }
    case blocks::LineKind::paragraph:
      break;
  }
  return push_paragraph(ctx, std::move(r));
}

// Accepts a word made wholly of emoji characters with at least one visible base, so joiners or
// variation selectors alone are refused.
bool is_emoji_icon(std::string_view word) {
  Chars chars = utf8_to_chars(word);
  if (chars.empty()) return false;
  // Digits, "#" and "*" count as emoji only in a word with the keycap mark U+20E3; a plain "12" is
  // no icon.
  const bool keycap = std::find(chars.begin(), chars.end(), U'\u20E3') != chars.end();
  bool seen = false;
  for (char32_t c : chars) {
    // These modify another character and do not set seen. They are tested first because the skin
    // tones 0x1F3FB to 0x1F3FF also lie inside the emoji range 0x1F000 to 0x1FAFF below.
    if (c == 0xFE0E || c == 0xFE0F || c == 0x200D || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
        (c >= 0xE0020 && c <= 0xE007F))
      continue;
    if ((c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) ||
        (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x3030 && c <= 0x303D) ||
        c == 0xA9 || c == 0xAE || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x3297 ||
        c == 0x3299) {
      seen = true;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '#' || c == '*') {
      if (!keycap) return false;
      seen = true;
      continue;
    }
    return false;
  }
  return seen;
}

// Takes the text up to the first space, or all of it, as the candidate icon. If it does not
// qualify, the text comes back unchanged with no icon.
std::pair<std::optional<std::string>, RichText> split_callout_icon(const RichText& text) {
  const std::string p = rich_text::plain_text(text);
  const size_t space = p.find(' ');
  const bool has_rest = space != std::string::npos && space > 0;
  const std::string candidate = has_rest ? p.substr(0, space) : p;
  const Utf16Offset len = utf::utf16_length(candidate);
  // The icon must lie wholly within the first run and be at most 16 UTF-16 units long, which
  // leaves room for joined emoji.
  if (candidate.empty() || len.value > 16 || !is_emoji_icon(candidate) || text.empty() || text[0].is_embed ||
      text[0].utf16_len() < len)
    return {std::nullopt, text};
  RichText rest;
  // The extra unit skips the space: an emoji of two UTF-16 units makes the rest start at offset 3.
  // Slicing the runs keeps their marks.
  if (has_rest) rest = rich_text::slice(text, Utf16Offset(len.value + 1), rich_text::utf16_len(text));
  return {candidate, std::move(rest)};
}

}  // namespace plumwick::io::to_blocks

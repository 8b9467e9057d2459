// HTML element trees to blocks: inline runs as styled text split into lines,
// block elements as lines with an indentation, then placed as Markdown lines
// are.
#include "engine/io/html_blocks.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/blocks.h"
#include "engine/io/flat_place.h"
#include "engine/io/bridge.h"
#include "engine/io/html_quick_line.h"
#include "engine/io/html_writer.h"
#include "engine/io/inline.h"
#include "engine/io/md_text.h"
#include "engine/io/styled.h"
#include "engine/io/text.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io::html {

namespace {

using inline_md::EmbedRef;
using inline_md::InlineEmbed;
using inline_md::LinkRef;
using inline_md::LinkTarget;
using inline_md::StyledText;

constexpr char32_t kTodoMark = static_cast<char32_t>(md::kCheckboxMark);
constexpr char32_t kNoBreakSpace = 0xA0;

// The white space that HTML collapses into one space.
bool collapsible(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == 0x0B || c == 0x0C; }
bool is_code(const StyledText& t, size_t k) { return (t.marks[k] & inline_md::kCode) != 0; }
// A character that marks and link labels leave out at their edges.
bool edge_space(const StyledText& t, size_t k) {
  return !is_code(t, k) && (collapsible(t.chars[k]) || t.chars[k] == U'\n');
}

// `chars_to_utf8` appending to `out`, with ASCII written here.
void append_utf8(std::string& out, const char32_t* begin, const char32_t* end) {
  out.reserve(out.size() + static_cast<size_t>(end - begin));
  for (const char32_t* p = begin; p != end; ++p) {
    if (*p < 0x80) out.push_back(static_cast<char>(*p));
    else utf::append(out, *p);
  }
}

void push_text(StyledText& out, std::string_view text, uint8_t marks = 0) {
  for (char32_t c : utf8_to_chars(text)) out.push(c, marks);
}

// Sets `bit` on [a, b) but on the white space at the edges of each line, so
// that marks stop where the words stop.
void apply_mark(StyledText& t, size_t a, size_t b, uint8_t bit) {
  size_t start = a;
  while (start < b) {
    size_t end = start;
    while (end < b && t.chars[end] != U'\n') ++end;
    size_t f = start, l = end;
    while (f < l && edge_space(t, f)) ++f;
    while (l > f && edge_space(t, l - 1)) --l;
    for (size_t k = f; k < l; ++k) t.marks[k] |= bit;
    start = end + 1;
  }
}

// One line of the document before it is placed: inline text (a paragraph,
// or an image, attachment, page link or bookmark standing alone), a list
// item or to-do, a heading, or blocks already built (code, rules, tables,
// quotes). `indent` counts columns as the Markdown form would indent it.
struct Record {
  static constexpr uint32_t kNone = FlatBlocks::kNone;
  enum Kind : uint8_t { kText, kItem, kHeading, kNode } kind = kText;
  blocks::LineKind item = blocks::LineKind::bullet;
  bool checked = false;
  bool from_box = false;  // a to-do made from a check box at the start of a line
  // Outside table cells a line becomes runs of the flat blocks as soon as it
  // ends, so that its styled form lives only as long as the line is being
  // built; `ready` says `runs` holds the line and `text` is unused.
  bool ready = false;
  uint32_t level = 1;
  uint32_t node = kNone;   // kNode: a block already built
  uint32_t image = kNone;  // the line is this image element alone; `text` is unused
  FlatBlocks::Span runs;
  uint32_t indent = 0;
  uint32_t quotes = 0;  // table cells only: quote levels around the line
  int64_t number = 1;

  // The line as styled text, made only for the lines that keep it.
  StyledText& text() {
    if (!styled) styled = std::make_unique<StyledText>();
    return *styled;
  }
  const StyledText& text() const {
    static const StyledText kEmpty;
    return styled ? *styled : kEmpty;
  }
  std::unique_ptr<StyledText> styled;
};

class Converter {
 public:
  Converter(HtmlConverter& conv, FlatBlocks& out)
      : conv_(conv), flat_(out), place_(out), kinds_(conv.nodes.size(), kUnknown) {
    // The document level's blocks: one for every few elements at most.
    top_state_.top.reserve(conv.nodes.size() / 2 + 16);
  }

  // The records of a list of children; `cell` keeps quotes, code, rules and
  // tables as text lines, as a table cell holds them.
  std::vector<Record> walk(HtmlChildren children, bool cell) {
    std::vector<Record> out;
    walk(children, cell, out);
    return out;
  }

  void walk(HtmlChildren children, bool cell, std::vector<Record>& out) {
    // One run for every level: a nested walk starts only once the run is
    // flushed, and leaves it empty.
    StyledText& run = run_;
    Depth depth(*this);
    // Lines of the document's own level are final once the next child is
    // reached: placed then, so that only a child's lines are held at once.
    const bool top = &out == top_ && depth_ == top_depth_;
    size_t quick_from = 0;  // where the quick road may be tried again
    auto is_block_at = [&](size_t k) { return kind_of(children[k]) != kInline; };
    for (size_t at = 0; at < children.size(); ++at) {
      if (top) place_held(out);
      const HtmlChild& c = children[at];
      if (c.kind == HtmlChild::Text && !cell && run.empty() && plain_line(c.text()) &&
          (at + 1 == children.size() || is_block_at(at + 1))) {
        // A text alone on its line that collapsing, check boxes and marks
        // leave as it is: its one run straight from the input.
        Record& r = out.emplace_back();
        r.runs = {flat_.add_text_run(c.text(), 0, nullptr), 1};
        r.ready = true;
        continue;
      }
      if (!cell && run.empty() && c.kind == HtmlChild::Element && !is_block_at(at) &&
          (at + 1 == children.size() || is_block_at(at + 1)) && lone_image(c.element, out))
        continue;
      if (!cell && run.empty() && at >= quick_from && !is_block_at(at)) {
        // The inline content up to the next block, if it takes the quick
        // road; else the general road takes all of it.
        size_t stop = at + 1;
        while (stop < children.size() && !is_block_at(stop)) ++stop;
        if (FlatBlocks::Span runs; quick_.read(conv_.nodes, children.subspan(at, stop - at), depth_, flat_, runs)) {
          Record& r = out.emplace_back();
          r.runs = runs;
          r.ready = true;
          at = stop - 1;
          continue;
        }
        quick_from = stop;
      }
      if (!is_block_at(at)) {
        inline_child(c, run);
        continue;
      }
      flush(run, cell, out);
      const size_t idx = c.element;
      const std::string_view name = conv_.nodes[idx].name;
      if (depth.too_deep()) {
        plain_lines(descendant_text(conv_.nodes, idx), out);
        continue;
      }
      if (kind_of(c) == kCode) {
        code_block(c, cell, out);
      } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        heading(idx, static_cast<uint32_t>(name[1] - '0'), cell, out);
      } else if (is_name(name, "hr")) {
        if (cell) {
          Record r;
          push_text(r.text(), "---");
          out.push_back(std::move(r));
        } else {
          node_record(flat_.push(FlatBlocks::Type::divider), out);
        }
      } else if (is_name(name, "ul") || is_name(name, "ol")) {
        list(idx, cell, out);
      } else if (is_name(name, "table")) {
        table(idx, cell, out);
      } else if (is_name(name, "blockquote")) {
        quote(idx, cell, out);
      } else {
        // A container adds nothing to its lines: they are as final as ours.
        if (top) ++top_depth_;
        walk(conv_.nodes[idx].children, cell, out);
        if (top) --top_depth_;
      }
    }
    flush(run, cell, out);
  }

  // The top blocks of the document `children`, its lines placed as they
  // become final.
  std::vector<uint32_t> convert(HtmlChildren children) {
    std::vector<Record> held;
    top_ = &held;
    walk(children, false, held);
    place_held(held);
    top_ = nullptr;
    return std::move(top_state_.top);
  }

 private:
  void place(flat::PlaceState& st, std::vector<Record>& records) {
    for (Record& r : records) {
      const uint32_t id = r.kind == Record::kNode ? r.node : line_block(st, r);
      flat::attach_block(place_, st, id, r.indent);
    }
  }

  void place_held(std::vector<Record>& held) {
    if (held.empty()) return;
    place(top_state_, held);
    held.clear();
  }

  struct Depth {
    Converter& c;
    explicit Depth(Converter& conv) : c(conv) { ++c.depth_; }
    ~Depth() { --c.depth_; }
    bool too_deep() const { return c.depth_ > kMaxHtmlDepth; }
  };

  const HtmlNode& node(const HtmlChild& c) const { return conv_.nodes[c.element]; }

  // What `walk` makes of a child: inline content, or an element that
  // starts a line of its own, a code block or another.
  enum Kind : uint8_t { kInline, kBlock, kCode, kUnknown };
  // Worked out once for each element.
  Kind kind_of(const HtmlChild& c) {
    if (c.kind != HtmlChild::Element) return kInline;
    uint8_t& known = kinds_[c.element];
    if (known == kUnknown) {
      const HtmlNode& n = node(c);
      known = is_code_block(n) ? kCode : is_block_name(n.name) ? kBlock : kInline;
    }
    return static_cast<Kind>(known);
  }

  // Printable ASCII with single spaces between words and none at the edges:
  // a line that reads as written.
  static bool plain_line(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    char prev = 0;
    for (const char ch : text) {
      if (ch < ' ' || ch > '~' || (ch == ' ' && prev == ' ')) return false;
      prev = ch;
    }
    return true;
  }

  // The text of an element holding nothing else, if it is a plain line;
  // else empty.
  std::string_view lone_plain_text(std::size_t idx) const {
    const HtmlChildren kids = conv_.nodes[idx].children;
    if (kids.size() == 1 && kids[0].kind == HtmlChild::Text && plain_line(kids[0].text())) return kids[0].text();
    return {};
  }

  static void append(std::vector<Record>& out, std::vector<Record> more, std::size_t indent) {
    for (Record& r : more) {
      r.indent += indent;
      out.push_back(std::move(r));
    }
  }

  // The value of the element's first attribute of that name, if any.
  static const std::string_view* attr_view(const HtmlNode& n, std::string_view name) {
    for (const HtmlAttr& a : n.attrs)
      if (a.first == name) return &a.second;
    return nullptr;
  }

  // Whether the element's inline style sets `property` to "true".
  static bool style_is_true(const HtmlNode& n, std::string_view property) {
    std::optional<std::string_view> value;
    style_values(n, std::span(&property, 1), std::span(&value, 1));
    return value && *value == "true";
  }

  static void node_record(uint32_t id, std::vector<Record>& out) {
    Record& r = out.emplace_back();
    r.kind = Record::kNode;
    r.node = id;
  }

  // Inline content.

  void inline_children(std::size_t idx, StyledText& out) {
    for (const HtmlChild& k : conv_.nodes[idx].children) inline_child(k, out);
  }

  void inline_child(const HtmlChild& child, StyledText& out) {
    if (child.kind == HtmlChild::Text) {
      const std::string_view text = child.text();
      const size_t from = out.size();
      out.chars.reserve(from + text.size());
      for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const char32_t c = b < 0x80 ? text[i++] : utf::next_or_replacement(text, i);
        out.chars.push_back(c == U'\n' || c == kNoBreakSpace ? U' ' : c);
      }
      out.marks.resize(out.chars.size());
      out.links.resize(out.chars.size());
      out.embeds.resize(out.chars.size());
      return;
    }
    const size_t idx = child.element;
    Depth depth(*this);
    if (depth.too_deep()) {
      for (char32_t c : utf8_to_chars(descendant_text(conv_.nodes, idx))) out.push(c == U'\n' ? U' ' : c, 0);
      return;
    }
    const HtmlNode& n = conv_.nodes[idx];
    const std::string_view name = n.name;
    const size_t start = out.size();
    if (is_name(name, "a")) {
      link(idx, out);
      return;
    }
    if (is_name(name, "br")) {
      out.push(U'\n', 0);
      return;
    }
    if (is_name(name, "img")) {
      std::optional<std::string> src = attr(n, "src");
      if (!src || src->starts_with("data:")) return;
      auto e = std::make_shared<InlineEmbed>();
      e->alt = collapse_spaces(attr(n, "alt").value_or(""));
      e->url = *src;
      e->kind = InlineEmbed::kImage;
      out.push(inline_md::kObjectReplacement, 0, {}, std::move(e));
      return;
    }
    if (is_name(name, "style") || is_name(name, "title") || is_name(name, "head") || is_name(name, "script") ||
        is_name(name, "object") || is_name(name, "iframe") || is_name(name, "en-media"))
      return;
    if (is_name(name, "en-todo")) {
      out.push(kTodoMark, 0);
      out.push(to_lower(attr(n, "checked").value_or("")) == "true" ? U'x' : U' ', 0);
      return;
    }
    if (is_name(name, "en-crypt")) {
      push_text(out, "[encrypted content]");
      return;
    }
    uint8_t bit = 0;
    if (is_name(name, "code") || is_name(name, "samp") || is_name(name, "tt") || is_name(name, "kbd")) {
      std::string t;
      conv_.depth = depth_;
      for (const HtmlChild& c : n.children) t += code_text(conv_, c);
      for (char32_t c : utf8_to_chars(t)) out.push(c == U'\n' ? U' ' : c, inline_md::kCode);
    } else {
      inline_children(idx, out);
      bit = name_marks(name);
    }
    const StyleMarks style = style_marks(conv_.nodes[idx]);
    if (style.bold) bit |= inline_md::kBold;
    if (style.italic) bit |= inline_md::kItalic;
    if (style.strike) bit |= inline_md::kStrike;
    if (style.underline) bit |= inline_md::kUnderline;
    if (bit) apply_mark(out, start, out.size(), bit);
  }

  // The first "src" and "alt" attributes of an element.
  static void image_attrs(const HtmlNode& n, const HtmlAttr*& src, const HtmlAttr*& alt) {
    src = alt = nullptr;
    for (const HtmlAttr& a : n.attrs) {
      if (!src && is_name(a.first, "src")) src = &a;
      else if (!alt && is_name(a.first, "alt")) alt = &a;
    }
  }

  // An image alone on its line, outside table cells: a record standing for
  // the line the inline road makes of it (the one character standing for
  // the image), made without building that line. False, and nothing made,
  // for anything else.
  bool lone_image(std::size_t idx, std::vector<Record>& out) {
    const HtmlNode& n = conv_.nodes[idx];
    if (!is_name(n.name, "img") || depth_ + 1 > kMaxHtmlDepth) return false;
    const HtmlAttr *src, *alt;
    image_attrs(n, src, alt);
    if (!src || src->second.starts_with("data:")) return false;
    out.emplace_back().image = static_cast<uint32_t>(idx);
    return true;
  }

  // The line of a lone image's record, as the inline road makes it.
  StyledText image_line(uint32_t idx) const {
    const HtmlAttr *src, *alt;
    image_attrs(conv_.nodes[idx], src, alt);
    auto e = std::make_shared<InlineEmbed>();
    if (alt) e->alt = collapse_spaces(alt->second);
    e->url = src->second;
    e->kind = InlineEmbed::kImage;
    StyledText t;
    t.push(inline_md::kObjectReplacement, 0, {}, std::move(e));
    return t;
  }

  // An image's words on one line, their white space collapsed.
  static std::string collapse_spaces(std::string_view text) {
    std::string out;
    collapse_spaces(text, out);
    return out;
  }
  static void collapse_spaces(std::string_view text, std::string& out) {
    out.clear();
    for (size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x0B' || c == '\x0C') {
        while (k + 1 < text.size() && (collapsible(static_cast<unsigned char>(text[k + 1])) || text[k + 1] == '\n')) ++k;
        out += ' ';
      } else {
        out += c;
      }
    }
  }

  void link(std::size_t idx, StyledText& out) {
    const size_t start = out.size();
    inline_children(idx, out);
    const std::string_view* href = attr_view(conv_.nodes[idx], "href");
    const std::string h = href ? std::string(trim(*href)) : std::string();
    if (h.empty() || h.starts_with("javascript:")) return;
    size_t f = start, l = out.size();
    while (f < l && edge_space(out, f) && !out.embeds[f]) ++f;
    while (l > f && edge_space(out, l - 1) && !out.embeds[l - 1]) --l;
    if (f == l) {
      // A link without words shows its address; a mail address written
      // alone links to it as Markdown's own form of it would.
      truncate(out, start);
      auto target = std::make_shared<LinkTarget>();
      target->url = h;
      target->kind = LinkTarget::kAutolink;
      if (h.find('@') != std::string::npos && h.find(':') == std::string::npos) {
        const inline_md::InlineParse p = inline_md::parse_inline("<" + h + ">", false);
        if (!p.text.empty() && p.text.links[0]) target->url = p.text.links[0]->url;
      }
      LinkRef shared = std::move(target);
      for (char32_t c : utf8_to_chars(h)) out.push(c, 0, shared);
      return;
    }
    if (h.size() >= 4 && h.starts_with("att:")) {
      // A link to an attachment is the attachment itself, its words as its name.
      auto e = std::make_shared<InlineEmbed>();
      e->alt = chars_to_utf8(out.chars.data() + f, out.chars.data() + l);
      e->url = h;
      e->kind = InlineEmbed::kAttachment;
      StyledText kept = StyledText::slice(out, l, out.size());
      truncate(out, f);
      out.push(inline_md::kObjectReplacement, 0, {}, std::move(e));
      for (size_t k = 0; k < kept.size(); ++k) out.push(kept.chars[k], kept.marks[k]);
      return;
    }
    auto target = std::make_shared<LinkTarget>();
    link_address(h, target->url);
    target->kind = LinkTarget::kWritten;
    LinkRef shared = std::move(target);
    for (size_t k = f; k < l; ++k) out.links[k] = shared;
  }

  static void truncate(StyledText& t, size_t n) {
    t.chars.resize(n);
    t.marks.resize(n);
    t.links.resize(n);
    t.embeds.resize(n);
  }

  // White space collapsed (code apart from the text around it: it stands
  // between backticks in the Markdown form) and one space around each line
  // break dropped.
  static StyledText collapse(const StyledText& in) {
    StyledText out;
    const size_t n = in.size();
    out.chars.reserve(n);
    out.marks.reserve(n);
    out.links.reserve(n);
    out.embeds.reserve(n);
    bool skip_space = false;
    for (size_t k = 0; k < n; ++k) {
      const char32_t c = in.chars[k];
      if (c == U'\n') {
        if (!out.empty() && out.chars.back() == U' ' && !is_code(out, out.size() - 1)) truncate(out, out.size() - 1);
        out.push(U'\n', 0);
        skip_space = true;
        continue;
      }
      if (collapsible(c)) {
        const bool code = is_code(in, k);
        uint8_t marks = in.marks[k];
        LinkRef link = in.links[k];
        size_t j = k;
        while (j + 1 < n && collapsible(in.chars[j + 1]) && is_code(in, j + 1) == code) {
          ++j;
          marks &= in.marks[j];
          if (in.links[j] != link) link.reset();
        }
        k = j;
        if (skip_space && !code) {
          skip_space = false;
          continue;
        }
        skip_space = false;
        out.push(U' ', marks, std::move(link));
        continue;
      }
      skip_space = false;
      out.push(c, in.marks[k], in.links[k], in.embeds[k]);
    }
    return out;
  }

  static bool plain_space(const StyledText& t, size_t k) { return t.chars[k] == U' ' && !is_code(t, k); }

  // Whether a run is one line that collapsing leaves as it is: no line
  // break, no white space but single spaces, none at its start or (outside
  // code) at its end. Most runs are.
  static bool already_collapsed(const StyledText& in) {
    const size_t n = in.size();
    if (n == 0 || collapsible(in.chars[0]) || plain_space(in, n - 1)) return false;
    for (size_t k = 0; k < n; ++k) {
      const char32_t c = in.chars[k];
      if (c == U'\n') return false;
      if (collapsible(c) && (c != U' ' || in.embeds[k] || (k + 1 < n && collapsible(in.chars[k + 1])))) return false;
    }
    return true;
  }

  // The lines of a run, white space collapsed as `collapse` does, without
  // their edge spaces; empty ones dropped; each a record of `out`.
  void collapsed_lines(const StyledText& in, bool cell, std::vector<Record>& out) {
    if (already_collapsed(in)) {
      out.push_back(text_record(in, cell));
      return;
    }
    // Each line is built in one buffer kept across lines.
    StyledText& line = line_;
    truncate(line, 0);
    auto finish = [&] {
      while (!line.empty() && plain_space(line, line.size() - 1)) truncate(line, line.size() - 1);
      if (!line.empty()) out.push_back(text_record(line, cell));
      truncate(line, 0);
    };
    const size_t n = in.size();
    auto start_line = [&](size_t k) {
      const size_t end = static_cast<size_t>(std::find(in.chars.begin() + static_cast<std::ptrdiff_t>(k), in.chars.end(), U'\n') -
                                             in.chars.begin());
      line.chars.reserve(end - k);
      line.marks.reserve(end - k);
      line.links.reserve(end - k);
      line.embeds.reserve(end - k);
    };
    start_line(0);
    for (size_t k = 0; k < n; ++k) {
      const char32_t c = in.chars[k];
      if (c == U'\n') {
        finish();
        start_line(k + 1);
        continue;
      }
      if (collapsible(c)) {
        const bool code = is_code(in, k);
        uint8_t marks = in.marks[k];
        const LinkRef* link = &in.links[k];
        bool same_link = true;
        size_t j = k;
        while (j + 1 < n && collapsible(in.chars[j + 1]) && is_code(in, j + 1) == code) {
          ++j;
          marks &= in.marks[j];
          if (in.links[j] != *link) same_link = false;
        }
        k = j;
        if (!code && line.empty()) continue;
        line.push(U' ', marks, same_link ? *link : LinkRef());
        continue;
      }
      // The characters up to the next space or line break as they are.
      size_t j = k + 1;
      while (j < n && in.chars[j] != U'\n' && !collapsible(in.chars[j])) ++j;
      const auto from = static_cast<std::ptrdiff_t>(k), to = static_cast<std::ptrdiff_t>(j);
      line.chars.insert(line.chars.end(), in.chars.begin() + from, in.chars.begin() + to);
      line.marks.insert(line.marks.end(), in.marks.begin() + from, in.marks.begin() + to);
      line.links.insert(line.links.end(), in.links.begin() + from, in.links.begin() + to);
      line.embeds.insert(line.embeds.end(), in.embeds.begin() + from, in.embeds.begin() + to);
      k = j - 1;
    }
    finish();
  }

  // Check boxes not at the start of a line read "[ ]" or "[x]".
  static StyledText spell_boxes(StyledText t) {
    if (std::find(t.chars.begin(), t.chars.end(), kTodoMark) == t.chars.end()) return t;
    StyledText out;
    for (size_t k = 0; k < t.size(); ++k) {
      if (t.chars[k] != kTodoMark) {
        out.push(t.chars[k], t.marks[k], t.links[k], t.embeds[k]);
        continue;
      }
      const bool done = k + 1 < t.size() && t.chars[k + 1] == U'x';
      const uint8_t m = t.marks[k];
      out.push(U'[', m, t.links[k]);
      out.push(done ? U'x' : U' ', m, t.links[k]);
      out.push(U']', m, t.links[k]);
      if (k + 1 < t.size() && (t.chars[k + 1] == U'x' || t.chars[k + 1] == U' ')) ++k;
      if (!(k + 1 < t.size() && plain_space(t, k + 1))) out.push(U' ', m, t.links[k]);
    }
    return out;
  }

  // A line that opens with a check box is a to-do of the rest.
  Record text_record(const StyledText& line, bool cell) {
    Record r;
    if (line.chars[0] == kTodoMark && line.marks[0] == 0 && !line.links[0]) {
      r.kind = Record::kItem;
      r.item = blocks::LineKind::task;
      r.from_box = true;
      size_t k = 1;
      if (k < line.size() && (line.chars[k] == U'x' || line.chars[k] == U' ')) r.checked = line.chars[k++] == U'x';
      while (k < line.size() && is_md_whitespace(line.chars[k]) && !is_code(line, k)) ++k;
      set_line(r, spell_boxes(StyledText::slice(line, k, line.size())), cell);
    } else if (std::find(line.chars.begin(), line.chars.end(), kTodoMark) != line.chars.end()) {
      set_line(r, spell_boxes(line), cell);
    } else {
      set_line(r, line, cell);
    }
    return r;
  }

  // A line of one image or attachment, nothing else.
  static bool lone_embed(Record::Kind kind, const StyledText& t) {
    return kind == Record::kText && t.size() == 1 && t.embeds[0] && t.marks[0] == 0 && !t.links[0];
  }

  // The line's text as the record keeps it: its runs, made now, unless
  // it stands in a table cell (cells join their lines' styled texts) or is
  // an image or attachment alone (which makes a block of its own).
  void set_line(Record& r, const StyledText& t, bool cell) {
    if (!cell && !lone_embed(r.kind, t)) {
      r.runs = rich(t);
      r.ready = true;
    } else {
      r.text() = t;
    }
  }

  // Moves the line of `from` into `to`.
  static void take_line(Record& to, Record& from) {
    to.styled = std::move(from.styled);
    to.runs = from.runs;
    to.ready = from.ready;
    to.image = from.image;
  }

  void flush(StyledText& run, bool cell, std::vector<Record>& out) {
    if (run.empty()) return;
    collapsed_lines(run, cell, out);
    truncate(run, 0);
  }

  void plain_lines(std::string_view text, std::vector<Record>& out) {
    for (const std::string& l : split_any_break(text)) {
      Record r;
      for (char32_t c : utf8_to_chars(trim(l))) r.text().push(c, 0);
      if (!r.text().empty()) out.push_back(std::move(r));
    }
  }

  // Blocks.

  // The text of a code element holding one text alone that the tidying
  // below leaves as it is (no carriage return, no blank before a line
  // break, no two empty lines in a row, no empty line first), without its
  // line breaks at the end; false for anything else.
  bool tidy_code(const HtmlChild& c, std::string_view& code) const {
    if (c.kind != HtmlChild::Element) return false;
    const HtmlChildren kids = node(c).children;
    if (kids.size() != 1 || kids[0].kind != HtmlChild::Text) return false;
    code = kids[0].text();
    while (!code.empty() && code.back() == '\n') code.remove_suffix(1);
    if (code.starts_with("\n\n") || code.ends_with(' ') || code.ends_with('\t')) return false;
    if (code.find('\r') != std::string_view::npos) return false;
    // Line by line: no blank before a break, no three breaks in a row.
    for (size_t k = code.find('\n'); k != std::string_view::npos; k = code.find('\n', k + 1)) {
      if (k > 0 && (code[k - 1] == ' ' || code[k - 1] == '\t')) return false;
      if (k + 2 < code.size() && code[k + 1] == '\n' && code[k + 2] == '\n') return false;
    }
    return true;
  }

  void code_block(const HtmlChild& c, bool cell, std::vector<Record>& out) {
    if (std::string_view code; !cell && tidy_code(c, code)) {
      node_record(flat::text_block(flat_, FlatBlocks::Type::code, code), out);
      return;
    }
    conv_.depth = depth_;
    std::string code = code_text(conv_, c);
    if (code.find('\r') != std::string::npos) {
      code = replace_all(code, "\r\n", "\n");
      std::replace(code.begin(), code.end(), '\r', '\n');
    }
    while (!code.empty() && code.back() == '\n') code.pop_back();
    // As the Markdown form keeps it: no blanks at line ends, at most one
    // empty line in a row.
    std::string kept = tidy_breaks("\n" + code + "\n");
    if (kept.starts_with('\n')) kept.erase(0, 1);
    if (kept.ends_with('\n')) kept.pop_back();
    if (cell) {
      Record r;
      push_text(r.text(), kept, inline_md::kCode);
      if (!r.text().empty()) out.push_back(std::move(r));
      return;
    }
    node_record(flat::text_block(flat_, FlatBlocks::Type::code, kept), out);
  }

  void heading(std::size_t idx, uint32_t level, bool cell, std::vector<Record>& out) {
    if (const std::string_view plain = lone_plain_text(idx); !plain.empty()) {
      Record& r = out.emplace_back();
      r.kind = Record::kHeading;
      r.level = level;
      if (cell) {
        push_text(r.text(), plain);
      } else {
        r.runs = {flat_.add_text_run(plain, 0, nullptr), 1};
        r.ready = true;
      }
      return;
    }
    StyledText t;
    inline_children(idx, t);
    StyledText c = collapse(t);
    for (size_t k = 0; k < c.size(); ++k)
      if (c.chars[k] == U'\n') c.chars[k] = U' ';
    size_t f = 0, l = c.size();
    while (f < l && is_md_whitespace(c.chars[f]) && !is_code(c, f)) ++f;
    while (l > f && is_md_whitespace(c.chars[l - 1]) && !is_code(c, l - 1)) --l;
    if (f == l) return;
    Record r;
    r.kind = Record::kHeading;
    r.level = level;
    set_line(r, spell_boxes(StyledText::slice(c, f, l)), cell);
    out.push_back(std::move(r));
  }

  void list(std::size_t idx, bool cell, std::vector<Record>& out) {
    const HtmlNode& n = conv_.nodes[idx];
    const bool numbered = is_name(n.name, "ol");
    const bool todo = style_is_true(n, "--en-todo");
    int64_t counter = 1;
    if (const std::string_view* s = attr_view(n, "start"))
      if (auto v = signed_decimal(*s)) counter = *v;
    const std::size_t cont = numbered ? 3 : 2;
    for (const HtmlChild& c : n.children) {
      if (c.kind == HtmlChild::Text && is_blank(c.text())) continue;
      const std::string_view* name = c.kind == HtmlChild::Element ? &node(c).name : nullptr;
      Record item;
      item.kind = Record::kItem;
      item.item = numbered ? blocks::LineKind::ordered : blocks::LineKind::bullet;
      std::vector<Record> body;
      if (name && is_name(*name, "li")) {
        // The item's lines go straight into `out`, its first line taken
        // into the item in place.
        const size_t at = out.size();
        walk(node(c).children, cell, out);
        if (todo) {
          item.item = blocks::LineKind::task;
          item.checked = style_is_true(node(c), "--en-checked");
        }
        if (numbered) item.number = counter++;
        const bool head = out.size() > at && takes_head_in_place(item, out[at], todo);
        for (size_t k = head ? at + 1 : at; k < out.size(); ++k) out[k].indent += cont;
        if (!head) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
        continue;
      } else if (name && (is_name(*name, "ul") || is_name(*name, "ol"))) {
        Depth depth(*this);
        if (depth.too_deep()) continue;
        const size_t at = out.size();
        list(c.element, cell, out);
        for (size_t k = at; k < out.size(); ++k) out[k].indent += cont;
        continue;
      } else {
        StyledText t;
        inline_child(c, t);
        collapsed_lines(t, cell, body);
        if (body.empty()) continue;
      }
      if (numbered) item.number = counter++;
      const size_t first = !body.empty() && takes_head(item, body[0], todo) ? 1 : 0;
      out.push_back(std::move(item));
      body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(first));
      append(out, std::move(body), cont);
    }
  }

  // Whether a list item's first line `head` is the item's own line: text,
  // a heading or a to-do made from a check box (which makes the item a
  // to-do).
  static bool is_head(Record& item, const Record& head, bool todo) {
    if (head.kind == Record::kItem && head.from_box && head.indent == 0) {
      if (!todo) {
        item.item = blocks::LineKind::task;
        item.checked = head.checked;
      }
      return true;
    }
    return head.kind == Record::kText || head.kind == Record::kHeading;
  }

  // If `head` is the item's own line, it is moved into `item`.
  static bool takes_head(Record& item, Record& head, bool todo) {
    if (!is_head(item, head, todo)) return false;
    take_line(item, head);
    return true;
  }

  // `takes_head`, the item made in the place of its first line: the line
  // kept, everything else the item's.
  static bool takes_head_in_place(Record& item, Record& head, bool todo) {
    if (!is_head(item, head, todo)) return false;
    head.kind = item.kind;
    head.item = item.item;
    head.checked = item.checked;
    head.from_box = item.from_box;
    head.level = item.level;
    head.node = item.node;
    head.indent = item.indent;
    head.quotes = item.quotes;
    head.number = item.number;
    return true;
  }

  void quote(std::size_t idx, bool cell, std::vector<Record>& out) {
    // The lines and their placing in lists kept from one quote to the next,
    // one set for each level of quotes within quotes.
    if (quote_depth_ == quotes_.size()) quotes_.emplace_back();
    QuoteLines& q = quotes_[quote_depth_];
    ++quote_depth_;
    q.body.clear();
    walk(conv_.nodes[idx].children, cell, q.body);
    --quote_depth_;
    if (cell) {
      for (Record& r : q.body) {
        ++r.quotes;
        out.push_back(std::move(r));
      }
      q.body.clear();
      return;
    }
    q.placed.top.clear();
    q.placed.stack.clear();
    place(q.placed, q.body);
    q.body.clear();
    uint32_t last = Record::kNone;  // the last quote made
    for (uint32_t b : q.placed.top) {
      if (flat_.blocks[b].type == "p") {
        // The quote takes the paragraph's place, text and children; the
        // paragraph is left unreferenced.
        last = flat_.push(FlatBlocks::Type::quote);
        FlatBlocks::Block& quote = flat_.blocks[last];
        const FlatBlocks::Block& p = flat_.blocks[b];
        quote.runs = p.runs;
        quote.first = p.first;
        quote.last = p.last;
        node_record(last, out);
      } else {
        if (last == Record::kNone) node_record(last = flat_.push(FlatBlocks::Type::quote), out);
        flat_.append_kid(last, b);
      }
    }
  }

  // A table's rows: its "tr" elements, through "thead", "tbody", "tfoot"
  // and tables nested in it, each with the levels of elements read to
  // reach it.
  struct Row {
    std::size_t node;
    std::size_t level;
  };

  void rows(std::size_t element, std::size_t level, std::vector<Row>& out) {
    Depth depth(*this);
    if (depth.too_deep()) return;
    for (const HtmlChild& c : conv_.nodes[element].children) {
      if (c.kind != HtmlChild::Element) continue;
      const std::string_view name = node(c).name;
      if (is_name(name, "thead") || is_name(name, "tbody") || is_name(name, "tfoot") || is_name(name, "table")) {
        rows(c.element, level + 1, out);
      } else if (is_name(name, "tr")) {
        out.push_back({c.element, level});
      }
    }
  }

  bool is_cell(const HtmlChild& c) const {
    if (c.kind != HtmlChild::Element) return false;
    const std::string_view name = node(c).name;
    return is_name(name, "td") || is_name(name, "th");
  }

  // A cell's content as one text, its lines joined by line breaks.
  StyledText cell_text(std::size_t cell) {
    std::vector<Record> lines = walk(conv_.nodes[cell].children, true);
    if (lines.size() == 1 && lines[0].kind == Record::kText && lines[0].quotes == 0) return std::move(lines[0].text());
    StyledText out;
    for (const Record& r : lines) {
      if (!out.empty()) out.push(U'\n', 0);
      for (size_t q = 0; q < r.quotes; ++q) push_text(out, "> ");
      if (r.kind == Record::kHeading) {
        push_text(out, std::string(r.level, '#') + " ");
      } else if (r.kind == Record::kItem) {
        push_text(out, r.item == blocks::LineKind::ordered ? std::to_string(r.number) + ". " : "- ");
        if (r.item == blocks::LineKind::task) push_text(out, r.checked ? "[x] " : "[ ] ");
      }
      const StyledText& line = r.text();
      for (size_t k = 0; k < line.size(); ++k) out.push(line.chars[k], line.marks[k], line.links[k], line.embeds[k]);
    }
    return out;
  }

  // Each cell's text is read at the depth the row is found at; a cell that
  // holds nothing but a text that reads as written is that text.
  void table(std::size_t idx, bool cell, std::vector<Record>& out) {
    // The rows of tables inside cells go on above this table's own.
    const std::size_t base = rows_.size();
    const std::size_t depth = depth_;
    rows(idx, 1, rows_);
    const std::size_t end = rows_.size();
    if (end == base) return;
    size_t cols = 1;
    for (size_t k = base; k < end; ++k) {
      const HtmlChildren kids = conv_.nodes[rows_[k].node].children;
      size_t n = 0;
      for (const HtmlChild& c : kids) n += is_cell(c);
      cols = std::max(cols, n);
    }
    uint32_t table = Record::kNone;
    if (!cell) {
      table = flat_.push(FlatBlocks::Type::table);
      flat_.add_attr(table, "header_row", json::Value(true));
      flat_.blocks[table].columns = static_cast<uint32_t>(cols);
    }
    for (size_t at = base; at < end; ++at) {
      const Row row = rows_[at];
      depth_ = depth + row.level;
      if (cell) {
        Record r;
        size_t k = 0;
        for (const HtmlChild& c : conv_.nodes[row.node].children) {
          if (!is_cell(c)) continue;
          if (k++) push_text(r.text(), " | ");
          if (const std::string_view plain = lone_plain_text(c.element); !plain.empty()) {
            push_text(r.text(), plain);
            continue;
          }
          const StyledText t = cell_text(c.element);
          for (size_t j = 0; j < t.size(); ++j) r.text().push(t.chars[j], t.marks[j], t.links[j], t.embeds[j]);
        }
        if (!r.text().empty()) out.push_back(std::move(r));
        continue;
      }
      const uint32_t r = flat_.push(FlatBlocks::Type::row);
      const FlatBlocks::Span cells{static_cast<uint32_t>(flat_.cells.size()), static_cast<uint32_t>(cols)};
      for (const HtmlChild& c : conv_.nodes[row.node].children) {
        if (!is_cell(c)) continue;
        const std::string_view plain = lone_plain_text(c.element);
        flat_.cells.push_back(plain.empty() ? rich(cell_text(c.element))
                                            : FlatBlocks::Span{flat_.add_text_run(plain, 0, nullptr), 1});
      }
      while (flat_.cells.size() < cells.begin + cols)
        flat_.cells.push_back({static_cast<uint32_t>(flat_.runs.size()), 0});
      flat_.blocks[r].cells = cells;
      flat_.append_kid(table, r);
    }
    depth_ = depth;
    rows_.resize(base);
    if (!cell) node_record(table, out);
  }

  // Placing.

  // A link the general conversion turns into nothing but a "link" mark with
  // its address: written, and none of the addresses that become mentions,
  // equations, dates, pages or attachments (the converter's resolver knows
  // no targets of its own).
  static bool plain_link(const LinkTarget& l) { return l.kind != LinkTarget::kBareUrl && plain_link_address(l.url); }

  // The runs of a line, added to the flat blocks.
  FlatBlocks::Span rich(const StyledText& t) {
    const size_t n = t.size();
    bool simple = true, marked = false, linked = false;
    const LinkTarget* seen = nullptr;
    for (size_t k = 0; k < n && simple; ++k) {
      if (t.embeds[k]) simple = false;
      marked |= t.marks[k] != 0;
      if (const LinkTarget* l = t.links[k].get()) {
        linked = true;
        if (l != seen && !plain_link(*l)) simple = false;
        seen = l;
      }
    }
    if (!simple) {
      static const std::vector<std::string> kNoEquations;
      std::optional<RichText> r = bridge::styled_to_rich_text(t, place_.scratch.resolver, kNoEquations, false);
      return flat_.add_runs(r ? std::move(*r) : rich_text::from_text(t.plain()));
    }
    // Runs of equal marks and link, the marks stopping short of white space
    // at their edges; neighbours that end up with equal marks joined, as the
    // general conversion and `normalize` would.
    if (n == 0) return {static_cast<uint32_t>(flat_.runs.size()), 0};
    if (!marked && !linked) {
      const uint32_t k = flat_.add_text_run({}, 0, nullptr);
      append_utf8(flat_.text, t.chars.data(), t.chars.data() + n);
      flat_.runs[k].text.size = flat_.text.size() - flat_.runs[k].text.begin;
      return {k, 1};
    }
    const std::vector<uint8_t> marks = marked ? inline_md::trim_space_marks(t.chars, t.marks) : std::vector<uint8_t>(n, 0);
    return marked_runs(
        flat_, n, marks.data(), [&](size_t k) -> const std::string* { return t.links[k] ? &t.links[k]->url : nullptr; },
        [&](std::string& run, size_t a, size_t b) { append_utf8(run, t.chars.data() + a, t.chars.data() + b); });
  }

  uint32_t line_block(flat::PlaceState& st, Record& r) {
    if (r.image != Record::kNone) {
      if (r.kind == Record::kText) {
        const HtmlAttr *src, *alt;
        image_attrs(conv_.nodes[r.image], src, alt);
        scratch_.clear();
        if (alt) collapse_spaces(alt->second, scratch_);
        return flat::image_block(place_, scratch_, src->second);
      }
      r.text() = image_line(r.image);
    }
    if (!r.ready && lone_embed(r.kind, r.text())) {
      // A line of one image or attachment.
      const InlineEmbed& e = *r.text().embeds[0];
      if (e.kind == InlineEmbed::kImage) return flat::image_block(place_, e.alt, e.url);
      const uint32_t id = flat::text_block(flat_, FlatBlocks::Type::file, e.alt);
      flat_.add_attr(id, "att", json::Value(e.url.substr(4)));
      return id;
    }
    // One line kept for every block: only its kind, level, box and number
    // are ever set, so those are all that need resetting.
    blocks::Line& line = block_line_;
    line.kind = blocks::LineKind::paragraph;
    line.level = 0;
    line.checked = false;
    line.number.reset();
    if (r.kind == Record::kHeading) {
      line.kind = blocks::LineKind::heading;
      line.level = r.level;
    } else if (r.kind == Record::kItem) {
      line.kind = r.item;
      line.checked = r.checked;
      if (r.item != blocks::LineKind::bullet) line.number = r.number;
    }
    return flat::line_block(place_, st, line, r.ready ? r.runs : rich(r.text()), r.indent);
  }

  HtmlConverter& conv_;
  FlatBlocks& flat_;
  flat::PlaceContext place_;
  std::size_t depth_ = 0;
  std::vector<Record>* top_ = nullptr;  // the document level's lines, while `convert` runs
  std::size_t top_depth_ = 1;           // the depth of the walk that places them
  flat::PlaceState top_state_;
  StyledText run_;
  StyledText line_;
  blocks::Line block_line_;
  QuickLine quick_;
  std::vector<uint8_t> kinds_;  // each element's Kind, kUnknown until asked
  std::vector<Row> rows_;
  struct QuoteLines {
    std::vector<Record> body;
    flat::PlaceState placed;
  };
  std::deque<QuoteLines> quotes_;  // a deque: a quote's set stays put while quotes in it add theirs
  std::size_t quote_depth_ = 0;
  std::string scratch_;
};

// The first "en-note" element, else the first "body".
std::optional<size_t> note_or_body(const HtmlArena& arena) {
  if (auto note = arena.first_named("en-note")) return note;
  return arena.first_named("body");
}

}  // namespace

FlatBlocks html_to_flat_blocks(std::string_view html) {
  HtmlConverter conv;
  // The tree lives only while `html` does: read in place.
  conv.nodes = parse_html_in_place(html);
  size_t root = 0;
  if (auto n = note_or_body(conv.nodes)) root = *n;
  FlatBlocks out;
  // About one block and one run an element at most in ordinary documents;
  // a set of attributes (a list's start, a to-do's box, an image's address,
  // a table's header row) and a table cell for one in a few; addresses a
  // part of the input. What is reserved and not used is never touched: the
  // lists are not grown and copied as they fill.
  out.blocks.reserve(conv.nodes.size() + 16);
  out.runs.reserve(conv.nodes.size() + 16);
  out.one_attrs.reserve(conv.nodes.size() / 4 + 16);
  out.cells.reserve(conv.nodes.size() / 4 + 16);
  out.text.reserve(html.size() / 2);
  out.links.reserve(html.size() / 8);
  out.link_spans.reserve(conv.nodes.size() / 8 + 16);
  Converter converter(conv, out);
  out.top = converter.convert(conv.nodes[root].children);
  return out;
}

std::vector<BlockRecord> html_to_blocks(std::string_view html) { return html_to_flat_blocks(html).records(); }

}  // namespace plumwick::io::html

#include "engine/io/html_quick_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/io/html_writer.h"
#include "engine/io/styled.h"
#include "engine/io/text.h"

namespace plumwick::io::html {

uint8_t name_marks(std::string_view name) {
  // By length first: most names (div, span, p, li, a) match none.
  switch (name.size()) {
    case 1:
      switch (name[0]) {
        case 'b':
          return inline_md::kBold;
        case 'i':
          return inline_md::kItalic;
        case 's':
          return inline_md::kStrike;
        case 'u':
          return inline_md::kUnderline;
        default:
          return 0;
      }
    case 2:
      return is_name(name, "em") ? inline_md::kItalic : 0;
    case 3:
      if (is_name(name, "dfn") || is_name(name, "var")) return inline_md::kItalic;
      if (is_name(name, "del")) return inline_md::kStrike;
      if (is_name(name, "ins")) return inline_md::kUnderline;
      return 0;
    case 4:
      return is_name(name, "cite") ? inline_md::kItalic : 0;
    case 6:
      if (is_name(name, "strong")) return inline_md::kBold;
      if (is_name(name, "strike")) return inline_md::kStrike;
      return 0;
    default:
      return 0;
  }
}

void link_address(std::string_view href, std::string& out) {
  // Only "<", ">" and line breaks are written encoded: an address without
  // them is copied as it is, found in one pass over it.
  static constexpr std::array<bool, 256> kEncoded = [] {
    std::array<bool, 256> t{};
    t['\n'] = t['<'] = t['>'] = true;
    return t;
  }();
  bool to_encode = false;
  for (const char c : href) to_encode |= kEncoded[static_cast<unsigned char>(c)];
  if (!to_encode) {
    out.assign(href);
    return;
  }
  out.clear();
  for (char c : href) {
    if (c == '>') out += "%3E";
    else if (c == '<') out += "%3C";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
}

bool plain_link_address(std::string_view url) {
  // Told apart by their first letter before any whole prefix is compared.
  if (url.empty()) return true;
  switch (url[0]) {
    case 'q':
      return !url.starts_with("qveq:");
    case 'u':
      return !url.starts_with("user:");
    case 'd':
      return !url.starts_with("date:");
    case 'p':
      return !url.starts_with("page:");
    case 'a':
      return !url.starts_with("att:");
    default:
      return true;
  }
}

namespace {

// Whether `text` is printable ASCII without two spaces in a row, `prev`
// being the byte before it: eight bytes at a time, the last eight of a
// longer text read again over what is left, a shorter text byte by byte.
bool printable_single_spaced(std::string_view text, char prev) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // Whether the word is printable ASCII without two spaces in a row within it
  // (the high bit of a byte marks a space, the next byte in the text being
  // the next higher).
  auto word_ok = [&](uint64_t w, uint64_t& spaces) {
    // A byte below " " or past "~".
    if (((w - kOnes * 0x20) & ~w & kHigh) | (((w + kOnes) | w) & kHigh)) return false;
    // The bytes are all below 0x80 now, so the sum carries out of none.
    const uint64_t x = w ^ (kOnes * 0x20);
    spaces = ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
    return (spaces & (spaces << 8)) == 0;
  };
  const std::size_t n = text.size();
  if (n < 8) {
    for (const char ch : text) {
      if (static_cast<unsigned char>(ch - ' ') > '~' - ' ' || (ch == ' ' && prev == ' ')) return false;
      prev = ch;
    }
    return true;
  }
  auto load = [&](std::size_t at) {
    uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
  };
  uint64_t spaces = 0;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    if (!word_ok(load(k), spaces) || (prev == ' ' && (spaces & 0x80))) return false;
    prev = text[k + 7];
  }
  // The last word overlaps bytes already read, whose pairs it checks again.
  return k == n || word_ok(load(n - 8), spaces);
}

// Inline elements that add nothing but marks from their name or style.
bool quick_marking(std::string_view name) {
  return name_marks(name) != 0 || is_name(name, "span") || is_name(name, "font") || is_name(name, "small") ||
         is_name(name, "big") || is_name(name, "sub") || is_name(name, "sup") || is_name(name, "mark") ||
         is_name(name, "abbr");
}

}  // namespace

bool QuickLine::read(const HtmlArena& arena, HtmlChildren children, std::size_t depth, FlatBlocks& out,
                     FlatBlocks::Span& runs) {
  constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);
  if (depth + kNesting > kMaxHtmlDepth) return false;
  // The line's text is written where its runs will hold it, after the
  // texts of the runs before it; a line left to the general road takes it
  // back.
  text_ = &out.text;
  base_ = out.text.size();
  auto give_back = [&] {
    out.text.resize(base_);
    return false;
  };
  links_.clear();
  used_ = 0;
  spans_.clear();
  opened_ = 0;
  open_[opened_++] = {children, 0, 0, kNoNode};
  while (opened_ > 0) {
    Open& top = open_[opened_ - 1];
    if (top.next == top.kids.size()) {
      const Open done = top;
      --opened_;
      if (done.node != kNoNode && !close(arena, done)) return give_back();
      continue;
    }
    const HtmlChild& c = top.kids[top.next++];
    if (c.kind == HtmlChild::Text) {
      // Printable ASCII only: no line break, tab or no-break space for
      // collapsing to turn into a space; and no two spaces in a row, which
      // collapsing would make one.
      if (!printable_single_spaced(c.text(), out.text.size() == base_ ? '\0' : out.text.back())) return give_back();
      out.text.append(c.text());
      continue;
    }
    const HtmlNode& n = arena[c.element];
    if (!is_name(n.name, "a") && !quick_marking(n.name)) return give_back();
    if (opened_ > kNesting) return give_back();
    open_[opened_++] = {n.children, 0, out.text.size() - base_, c.element};
  }
  // One line that collapsing leaves as it is.
  const std::size_t len = out.text.size() - base_;
  if (len == 0 || out.text[base_] == ' ' || out.text.back() == ' ') return give_back();
  // The runs over the text in place, piece by piece, each piece of one set
  // of marks and one link: as `marked_runs` makes them, their texts already
  // written.
  const auto first = static_cast<uint32_t>(out.runs.size());
  uint8_t last_bits = 0;
  const std::string* last_link = nullptr;
  auto piece = [&](std::size_t begin, std::size_t end, uint8_t bits, uint32_t link_index) {
    const std::string* link = link_index ? &addresses_[link_index - 1] : nullptr;
    const bool same = out.runs.size() > first && last_bits == bits &&
                      (last_link == link || (last_link && link && *last_link == *link));
    if (same) {
      out.runs.back().text.size += end - begin;
      return;
    }
    const std::string_view address = link ? std::string_view(*link) : std::string_view();
    out.add_text_run({}, bits, link ? &address : nullptr);
    out.runs.back().text = {base_ + begin, end - begin};
    last_bits = bits;
    last_link = link;
  };
  // Most lines' marks and links neither nest nor overlap: each span is a
  // piece, and so is each stretch between them.
  bool apart = true;
  for (std::size_t k = 1; k < spans_.size() && apart; ++k) apart = spans_[k].begin >= spans_[k - 1].end;
  if (apart) {
    std::size_t at = 0;
    for (const Span& span : spans_) {
      if (span.begin > at) piece(at, span.begin, 0, 0);
      piece(span.begin, span.end, span.link ? 0 : span.bits, span.link);
      at = span.end;
    }
    if (at < len) piece(at, len, 0, 0);
    runs = {first, static_cast<uint32_t>(out.runs.size()) - first};
    return true;
  }
  // Else the text is cut where any span starts or ends.
  cuts_.clear();
  cuts_.push_back(0);
  for (const Span& span : spans_) {
    cuts_.push_back(span.begin);
    cuts_.push_back(span.end);
  }
  cuts_.push_back(len);
  std::sort(cuts_.begin(), cuts_.end());
  cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
  const std::size_t pieces = cuts_.size() - 1;
  marks_.assign(pieces, 0);
  links_.assign(pieces, 0);
  for (const Span& span : spans_) {
    const auto from = static_cast<std::size_t>(std::lower_bound(cuts_.begin(), cuts_.end(), span.begin) - cuts_.begin());
    for (std::size_t k = from; k < pieces && cuts_[k] < span.end; ++k) {
      // A link ending later covers the links inside it, as marks add up.
      if (span.link) links_[k] = span.link;
      else marks_[k] |= span.bits;
    }
  }
  for (std::size_t k = 0; k < pieces; ++k) piece(cuts_[k], cuts_[k + 1], marks_[k], links_[k]);
  runs = {first, static_cast<uint32_t>(out.runs.size()) - first};
  return true;
}

// Notes the mark or link the element that just ended gives its text but the
// spaces at its edges; false where the general road does more with it.
bool QuickLine::close(const HtmlArena& arena, const Open& open) {
  const HtmlNode& n = arena[open.node];
  const std::string& text = *text_;
  std::size_t f = open.start, l = text.size() - base_;
  while (f < l && text[base_ + f] == ' ') ++f;
  while (l > f && text[base_ + l - 1] == ' ') --l;
  if (is_name(n.name, "a")) {
    std::string_view h;
    for (const auto& [name, value] : n.attrs)
      if (is_name(name, "href")) {
        // Most addresses have no white space at their edges to trim.
        const bool plain_edges = !value.empty() && static_cast<unsigned char>(value.front() - 0x21) < 0x5F &&
                                 static_cast<unsigned char>(value.back() - 0x21) < 0x5F;
        h = plain_edges ? value : trim(value);
        break;
      }
    if (h.empty() || h.starts_with("javascript:")) return true;
    // A link without words shows its address; one to an attachment is the
    // attachment.
    if (f == l || h.starts_with("att:")) return false;
    // The strings of earlier lines are written over, keeping their room.
    if (used_ == addresses_.size()) addresses_.emplace_back();
    std::string& url = addresses_[used_];
    link_address(h, url);
    if (!plain_link_address(url)) return false;
    ++used_;
    spans_.push_back({f, l, static_cast<uint32_t>(used_), 0});
    return true;
  }
  uint8_t bit = name_marks(n.name);
  const StyleMarks style = style_marks(n);
  if (style.bold) bit |= inline_md::kBold;
  if (style.italic) bit |= inline_md::kItalic;
  if (style.strike) bit |= inline_md::kStrike;
  if (style.underline) bit |= inline_md::kUnderline;
  if (bit && f < l) spans_.push_back({f, l, 0, bit});
  return true;
}

}  // namespace plumwick::io::html

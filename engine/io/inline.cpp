// The inline scan: characters to a flat span list, then flattening into a
// `StyledText`, then links on bare URLs.
#include "engine/io/inline.h"

#include <algorithm>

#include "engine/io/inline_scan.h"
#include "engine/io/regex.h"

namespace plumwick::io::inline_md {

namespace detail {

namespace {

const RE2& autolink_uri() { return PW_RE(R"(^<([a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^<>\t\n\x0B\x0C\r ]*)>)"); }
const RE2& raw_html() {
  return PW_RE(R"(^<(?:/?[a-zA-Z][a-zA-Z0-9-]*(?:[\t\n\x0B\x0C\r ][^>]*)?/?>|!--|\?|![A-Z]|!\[CDATA\[))");
}
const RE2& bare_url() { return PW_RE(R"((?:https?://|www\.)[^\t\n\x0B\x0C\r <]+)"); }
const RE2& autolink_email() {
  return PW_RE(
      R"(^<([a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*)>)");
}

// The label of an autolink is the address as written, without marks and without reading escapes.
StyledText plain_label(std::string_view text) {
  Chars c = utf8_to_chars(text);
  std::vector<uint8_t> m(c.size(), 0);
  return StyledText::from_chars(std::move(c), std::move(m));
}

bool prefix_equals(const TextIndex& t, size_t i, size_t end, std::u32string_view s) {
  if (i + s.size() > end) return false;
  for (size_t k = 0; k < s.size(); ++k)
    if (t.at(i + k) != s[k]) return false;
  return true;
}

}  // namespace

// The longest form is 34 characters ("&", 32 letters or digits, ";"), so the 48-character window
// in `parse_spans` holds it whole.
const RE2& entity_pattern() { return PW_RE(R"(^&(?:[a-zA-Z][a-zA-Z0-9]{1,31}|#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6});)"); }

// Collected plain characters go in ahead of the new span, which keeps the list in text order.
// `pending` is cleared after the move so that the caller can go on filling it.
void push_span(SpanList& spans, Chars& pending, InlineSpan span) {
  if (!pending.empty()) {
    spans.emplace_back(TextSpan{std::move(pending)});
    pending.clear();
  }
  spans.push_back(std::move(span));
}

// Scans the range of `cur`, which is the whole text or, on recursion, one link label. Each branch
// either pushes a span or adds literal characters to `pending`, and must move `i` forward.
// Emphasis is resolved per call, so a delimiter inside a label cannot pair with one outside it.
SpanList parse_spans(Cursor& cur) {
  const TextIndex& t = *cur.text;
  const size_t end = cur.end;
  SpanList spans;
  spans.reserve((end - cur.start) / 8 + 2);
  Chars pending;
  size_t i = cur.start;
  while (i < end) {
    char32_t c = t.at(i);
    if (c == U'!' && i + 1 < end && t.at(i + 1) == U'[') {
      auto link = scan_link(t, cur.brackets, i + 1, end);
      if (!link) {
        // Only the "!" is consumed; the "[" gets its own turn in the next round, where the checks
        // for lossy brackets apply.
        pending.push_back(c);
        ++i;
        continue;
      }
      auto e = std::make_shared<InlineEmbed>();
      e->source = chars_to_string(t.chars(), i, link->end);
      e->alt = unescape_punctuation(link->label);
      e->url = link->dest;
      e->kind = InlineEmbed::kImage;
      push_span(spans, pending, EmbedSpan{std::move(e)});
      i = link->end;
    } else if (c == U'&') {
      // Entities are not decoded: "&amp;" stays five literal characters, and the flag records that
      // the styled form does not carry its meaning.
      if (match_prefix(entity_pattern(), t.utf8(i, std::min(i + 48, end)))) cur.lossy = true;
      pending.push_back(c);
      ++i;
    } else if (c == U'*' || c == U'_' || c == U'~') {
      size_t m = i;
      while (m < end && t.at(m) == c) ++m;
      // Three or more tildes are literal text; one or two form a delimiter run.
      if (c == U'~' && m - i >= 3) {
        pending.insert(pending.end(), m - i, c);
      } else {
        push_span(spans, pending, scan_delimiter_run(t, i, m));
      }
      i = m;
    } else if (c == U'<') {
      // Must come before the raw HTML test, whose pattern also matches "<u>" and would mark the
      // parse lossy.
      if (prefix_equals(t, i, end, U"<u>")) {
        push_span(spans, pending, UnderlineSpan{true});
        i += 3;
        continue;
      }
      if (prefix_equals(t, i, end, U"</u>")) {
        push_span(spans, pending, UnderlineSpan{false});
        i += 4;
        continue;
      }
      // None of the tag patterns can run past the first ">", so the window
      // stops there (or after the longest ">"-free prefix, "<![CDATA[").
      size_t g = t.next_gt(i);
      size_t wend = g < end ? g + 1 : std::min(end, i + 9);
      std::string_view w = t.utf8(i, wend);
      std::string_view groups[2];
      if (match_prefix(autolink_uri(), w, groups, 2)) {
        auto target = std::make_shared<LinkTarget>();
        target->url = std::string(groups[1]);
        target->kind = LinkTarget::kAutolink;
        push_span(spans, pending, LinkSpan{plain_label(groups[1]), std::move(target)});
        // The match length is in bytes while `i` counts characters, so it is converted; an "é" in
        // the address is two bytes but one step.
        i += t.chars_in_bytes(i, groups[0].size());
        continue;
      }
      if (match_prefix(autolink_email(), w, groups, 2)) {
        auto target = std::make_shared<LinkTarget>();
        target->url = "mailto:" + std::string(groups[1]);
        target->kind = LinkTarget::kAutolink;
        push_span(spans, pending, LinkSpan{plain_label(groups[1]), std::move(target)});
        i += t.chars_in_bytes(i, groups[0].size());
        continue;
      }
      // Only the flag depends on this test; once set there is nothing to learn.
      if (!cur.lossy && match_prefix(raw_html(), w)) cur.lossy = true;
      pending.push_back(c);
      ++i;
    } else if (c == U'[') {
      if (cur.depth >= kMaxLinkNesting) {
        // Labels nested this deep stay literal text.
        cur.lossy = true;
        pending.push_back(c);
        ++i;
        continue;
      }
      auto link = scan_link(t, cur.brackets, i, end);
      if (!link) {
        // Literal brackets that could mean more than text make the parse lossy: "[a][b]", "[^"
        // and, when `link_refs` is set, any closed pair.
        auto h = cur.brackets.closing(i);
        if ((h && *h + 1 < t.size() && t.at(*h + 1) == U'[') || (i + 1 < end && t.at(i + 1) == U'^') ||
            (h && cur.link_refs))
          cur.lossy = true;
        pending.push_back(c);
        ++i;
        continue;
      }
      // An attachment becomes an embed, so its label is only unescaped, not parsed for marks.
      if (link->dest.size() >= 4 && link->dest.starts_with("att:")) {
        auto e = std::make_shared<InlineEmbed>();
        e->source = chars_to_string(t.chars(), i, link->end);
        e->alt = unescape_punctuation(link->label);
        e->url = link->dest;
        e->kind = InlineEmbed::kAttachment;
        push_span(spans, pending, EmbedSpan{std::move(e)});
      } else {
        Cursor inner(t, link->label_start, link->label_end, cur.link_refs, cur.depth + 1);
        SpanList label = parse_spans(inner);
        if (inner.lossy) cur.lossy = true;
        // Flattening gives the whole label the outer target, so a link inside it, autolinks
        // included, is lost.
        for (auto& s : label)
          if (std::holds_alternative<LinkSpan>(s)) cur.lossy = true;
        auto target = std::make_shared<LinkTarget>();
        target->url = std::move(link->dest);
        target->title = std::move(link->title);
        target->kind = LinkTarget::kWritten;
        push_span(spans, pending, LinkSpan{spans_to_styled(label), std::move(target)});
      }
      i = link->end;
    } else if (c == U'\\') {
      // The escaped character goes straight to `pending` and is stepped over, so "\*" cannot start
      // a delimiter run.
      if (i + 1 < end && is_ascii_punctuation(t.at(i + 1))) {
        pending.push_back(t.at(i + 1));
        i += 2;
      } else {
        if (i + 1 == end) cur.lossy = true;
        pending.push_back(c);
        ++i;
      }
    } else if (c == U'`') {
      size_t n = 0;
      while (i + n < end && t.at(i + n) == U'`') ++n;
      std::optional<size_t> closer;
      // Without a closer the whole run is literal and skipped at once; a shorter part of it is not
      // tried as an opener.
      if (i + n < end) closer = t.backtick_closer(i + n, n, end);
      if (!closer) {
        pending.insert(pending.end(), n, U'`');
        i += n;
        continue;
      }
      Chars content(t.chars().begin() + static_cast<ptrdiff_t>(i + n),
                    t.chars().begin() + static_cast<ptrdiff_t>(*closer));
      // Takes one blank off each side, undoing the padding of `write_code_span`. Content made only
      // of blanks is kept, and the size test stops a single blank from counting as both sides.
      if (content.size() > 1 && content.front() == U' ' && content.back() == U' ' &&
          std::any_of(content.begin(), content.end(), [](char32_t x) { return !is_md_whitespace(x); })) {
        content.pop_back();
        content.erase(content.begin());
      }
      push_span(spans, pending, CodeSpan{std::move(content)});
      i = *closer + n;
    } else {
      // This character is the placeholder `spans_to_styled` writes for embeds, so one standing in
      // the text itself could be mistaken for an embed.
      if (c == kObjectReplacement) cur.lossy = true;
      pending.push_back(c);
      ++i;
    }
  }
  if (!pending.empty()) spans.emplace_back(TextSpan{std::move(pending)});
  // Runs only after the last text is flushed, since a delimiter run may find its partner anywhere
  // in the range.
  process_emphasis(spans);
  // The total alone is not enough: "</u><u>" ends at 0, but dips to -1 on the way and is caught
  // inside the loop.
  long balance = 0;
  for (auto& s : spans) {
    if (auto* u = std::get_if<UnderlineSpan>(&s)) {
      balance += u->open ? 1 : -1;
      if (balance < 0) cur.lossy = true;
    }
  }
  if (balance != 0) cur.lossy = true;
  return spans;
}

// Walks the spans once with a counter per mark. Counting instead of toggling keeps a mark on until
// the outermost of several nested openers has closed.
StyledText spans_to_styled(const SpanList& spans) {
  int counters[5] = {0, 0, 0, 0, 0};
  auto current = [&] {
    uint8_t m = 0;
    for (int k = 0; k < 5; ++k)
      if (counters[k] > 0) m |= static_cast<uint8_t>(1u << k);
    return m;
  };
  // Gives the index of the lowest set bit, so 4 becomes 2. The mark must lie in the low five bits,
  // because the result indexes `counters`.
  auto counter_of = [](uint8_t mark) {
    int k = 0;
    while (k < 7 && !(mark & (1u << k))) ++k;
    return k;
  };
  StyledText out;
  size_t total = 0;
  for (const auto& s : spans) {
    if (auto* x = std::get_if<TextSpan>(&s)) total += x->text.size();
    else if (auto* x = std::get_if<CodeSpan>(&s)) total += x->content.size();
    else if (auto* x = std::get_if<LinkSpan>(&s)) total += x->label.size();
    else if (auto* x = std::get_if<DelimiterSpan>(&s)) total += x->remaining;
    else if (std::holds_alternative<EmbedSpan>(s)) total += 1;
  }
  out.chars.reserve(total);
  out.marks.reserve(total);
  out.links.reserve(total);
  out.embeds.reserve(total);
  // `chars`, `marks`, `links` and `embeds` run in parallel, one entry per character; growing them
  // together here keeps their indexes aligned.
  auto append = [&](auto begin, auto end, uint8_t m, const LinkRef& link) {
    size_t n = static_cast<size_t>(end - begin);
    out.chars.insert(out.chars.end(), begin, end);
    out.marks.insert(out.marks.end(), n, m);
    out.links.insert(out.links.end(), n, link);
    out.embeds.resize(out.embeds.size() + n);
  };
  static const LinkRef kNoLink;
  for (const auto& s : spans) {
    if (auto* x = std::get_if<TextSpan>(&s)) {
      append(x->text.begin(), x->text.end(), current(), kNoLink);
    } else if (auto* x = std::get_if<CodeSpan>(&s)) {
      // Code keeps the four lower marks of its surroundings and adds its own bit.
      append(x->content.begin(), x->content.end(), static_cast<uint8_t>((current() & 0x0F) | kCode), kNoLink);
    } else if (auto* x = std::get_if<EmbedSpan>(&s)) {
      out.push(kObjectReplacement, current(), {}, x->embed);
    } else if (auto* x = std::get_if<LinkSpan>(&s)) {
      uint8_t m = current();
      size_t base = out.size();
      append(x->label.chars.begin(), x->label.chars.end(), m, x->target);
      // The label was flattened on its own, so its marks are added to those around the link:
      // italic inside a bold link ends up as both. Its embeds are carried over too.
      for (size_t k = 0; k < x->label.size(); ++k) {
        out.marks[base + k] |= x->label.marks[k];
        if (x->label.embeds[k]) out.embeds[base + k] = x->label.embeds[k];
      }
    } else if (auto* x = std::get_if<UnderlineSpan>(&s)) {
      counters[3] += x->open ? 1 : -1;
    } else if (auto* x = std::get_if<DelimiterSpan>(&s)) {
      // The order matters: closing marks end before the run's unpaired characters and opening
      // marks start after them, so leftover delimiters carry neither.
      for (uint8_t b : x->closes) --counters[counter_of(b)];
      if (x->remaining > 0) {
        Chars run(x->remaining, x->ch);
        append(run.begin(), run.end(), current(), kNoLink);
      }
      for (uint8_t b : x->opens) ++counters[counter_of(b)];
    }
  }
  return out;
}

namespace {

// ")" is left out because `link_bare_urls` must weigh it against the opening parentheses first.
bool trailing_trim_char(char32_t c) {
  switch (c) {
    case U'?': case U'!': case U'.': case U',': case U':': case U'*':
    case U'_': case U'~': case U'\'': case U'"': case U';':
      return true;
    default:
      return false;
  }
}

// Whether "http" or "www." occurs in the characters, where a bare web address can start.
bool may_hold_bare_url(const Chars& c) {
  for (size_t k = 0; k + 4 <= c.size(); ++k) {
    if (c[k] == U'h' && c[k + 1] == U't' && c[k + 2] == U't' && c[k + 3] == U'p') return true;
    if (c[k] == U'w' && c[k + 1] == U'w' && c[k + 2] == U'w' && c[k + 3] == U'.') return true;
  }
  return false;
}

void link_bare_urls(StyledText& text) {
  // Spares most texts the UTF-8 copy and the regex; the pattern cannot match without one of the
  // two prefixes.
  if (!may_hold_bare_url(text.chars)) return;
  std::string plain = text.plain();
  // Matches come in order, so one cursor walks bytes and characters together.
  size_t walk_byte = 0, walk_char = 0;
  auto char_at_byte = [&](size_t byte) {
    while (walk_byte < byte) {
      char32_t c = text.chars[walk_char++];
      // The number of bytes this character takes in UTF-8, which must agree with how `plain` was
      // encoded.
      walk_byte += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return walk_char;
  };
  const RE2& re = bare_url();
  size_t pos = 0;
  std::string_view whole(plain);
  std::string_view m;
  while (pos < plain.size() && search_from(re, whole, pos, &m, 1)) {
    size_t mb = static_cast<size_t>(m.data() - plain.data());
    // Moves past the untrimmed match, so later offsets only grow, as `char_at_byte` needs: its
    // cursor cannot go back.
    pos = mb + std::max<size_t>(m.size(), 1);
    size_t s = char_at_byte(mb);
    size_t e = char_at_byte(mb + m.size());
    if (s > 0) {
      char32_t b = text.chars[s - 1];
      // An address inside a word, such as "xwww.a.b", is not linked.
      if (!is_md_whitespace(b) && b != U'(' && b != U'*' && b != U'_' && b != U'~') continue;
    }
    while (e > s && trailing_trim_char(text.chars[e - 1])) --e;
    long open = 0, close = 0;
    for (size_t k = s; k < e; ++k) {
      if (text.chars[k] == U'(') ++open;
      if (text.chars[k] == U')') ++close;
    }
    while (e > s && text.chars[e - 1] == U')') {
      if (open >= close) break;
      --e;
      --close;
    }
    if (e - s < 5) continue;
    bool taken = false;
    // One character that is already linked, is code or stands for an embed rules out the whole
    // address, so written links and autolinks keep their targets.
    for (size_t k = s; k < e && !taken; ++k)
      taken = text.links[k] || (text.marks[k] & kCode) || text.chars[k] == kObjectReplacement;
    if (taken) continue;
    auto target = std::make_shared<LinkTarget>();
    target->url = chars_to_string(text.chars, s, e);
    // Only the target gains the scheme; the visible text stays as typed.
    if (target->url.starts_with("www.")) target->url = "http://" + target->url;
    target->kind = LinkTarget::kBareUrl;
    LinkRef shared = target;
    for (size_t k = s; k < e; ++k) text.links[k] = shared;
  }
}

}  // namespace

}  // namespace detail

InlineParse parse_inline(std::string_view text, bool link_refs) {
  detail::TextIndex t(utf8_to_chars(text));
  detail::Cursor cur(t, 0, t.size(), link_refs, 0);
  detail::SpanList spans = detail::parse_spans(cur);
  InlineParse out;
  out.text = detail::spans_to_styled(spans);
  detail::link_bare_urls(out.text);
  out.lossy = cur.lossy;
  return out;
}

std::string write_code_span(std::string_view text) {
  Chars c = utf8_to_chars(text);
  size_t longest = 0, run = 0;
  for (char32_t x : c) {
    run = x == U'`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // One backtick longer than the longest run inside, so no run in the text can close the span:
  // "a``b" gets a fence of three.
  std::string fence(longest + 1, '`');
  bool pad = false;
  // A backtick at either edge would merge with the fence, so a blank separates them.
  if (!c.empty() && (c.front() == U'`' || c.back() == U'`')) pad = true;
  // The parser would strip a pair of edge blanks, so " a " gets an extra pair to lose. Blank text
  // is not stripped when read and needs none.
  if (c.size() >= 2 && c.front() == U' ' && c.back() == U' ' && !is_blank(text)) pad = true;
  std::string out = fence;
  if (pad) out += ' ';
  out += text;
  if (pad) out += ' ';
  out += fence;
  return out;
}

}  // namespace plumwick::io::inline_md

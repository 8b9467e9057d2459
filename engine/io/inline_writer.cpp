// The inline writer: `StyledText` to Markdown, verified by reading the
// output back, with a ladder of fallbacks that ends in plain text.
#include <algorithm>
#include <array>
#include <optional>

#include "engine/io/inline.h"
#include "engine/io/inline_scan.h"
#include "engine/io/regex.h"

namespace plumwick::io::inline_md {

namespace {

// Marks that open at the same position with equal extent nest in this order, underline outermost
// and italic innermost. Code is not listed because write_mark_delimiters writes it apart from the
// delimiter stack.
constexpr std::array<uint8_t, 4> kOpenOrder = {kUnderline, kStrike, kBold, kItalic};

void append_open(std::string& out, uint8_t mark, char32_t italic) {
  switch (mark) {
    case kBold: out += "**"; break;
    case kItalic: utf::append(out, italic); break;
    case kStrike: out += "~~"; break;
    case kUnderline: out += "<u>"; break;
    default: break;
  }
}

// Only underline has a closing form of its own; the other marks close with the text they open
// with, so `italic` must be the character the run was opened with.
void append_close(std::string& out, uint8_t mark, char32_t italic) {
  if (mark == kUnderline) {
    out += "</u>";
  } else {
    append_open(out, mark, italic);
  }
}

// A U+FFFC counts as an embed only with a ref behind it. A bare one is an ordinary character here
// and write_escaped_text drops it.
bool is_embed_slot(const StyledText& t, size_t k) {
  return t.chars[k] == kObjectReplacement && t.embeds[k] != nullptr;
}

std::string link_destination(const std::string& url) {
  long open = std::count(url.begin(), url.end(), '('), close = std::count(url.begin(), url.end(), ')');
  // The angle form is used where the bare form would end early or not be read: "a b" becomes "<a
  // b>", and "f(x" becomes "<f(x>" because one "(" faces no ")". An empty URL becomes "<>".
  if (url.empty() || url.find_first_of(" <>") != std::string::npos || open != close) {
    std::string out = "<";
    std::string tmp;
    for (char c : url) {
      if (c == '>') tmp += "%3E"; else tmp += c;
    }
    // Angle brackets inside the URL would end the angle form, so both are percent-encoded: "a<b>"
    // gives "<a%3Cb%3E>".
    for (char c : tmp) {
      if (c == '<') out += "%3C"; else out += c;
    }
    out += ">";
    return out;
  }
  std::string out;
  for (char c : url) {
    if (c == '\\') out += "\\\\"; else out += c;
  }
  return out;
}

std::string link_title(const std::string& title) {
  // The leading space separates the title from the destination written just before it. Quotes and
  // backslashes get a backslash so that the title ends only at its own closing quote.
  std::string out = " \"";
  for (char c : title) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += "\"";
  return out;
}

}  // namespace

bool ends_with_unescaped_bang(std::string_view out) {
  if (out.empty() || out.back() != '!') return false;
  // An odd number of backslashes before the "!" means the last one escapes it; an even number
  // means they escape each other. One backslash gives false, two give true.
  size_t slashes = 0;
  for (size_t k = out.size() - 1; k > 0 && out[k - 1] == '\\'; --k) ++slashes;
  return slashes % 2 == 0;
}

std::vector<uint8_t> trim_space_marks(const Chars& chars, const std::vector<uint8_t>& marks) {
  std::vector<uint8_t> out = marks;
  const size_t n = chars.size();
  // Each mark is trimmed on its own, since runs of different marks may overlap. Bold over " a b "
  // ends up on "a b": the inner space keeps the mark, the outer ones lose it. A run of nothing but
  // whitespace loses the mark altogether, because `f` then reaches `b`.
  for (uint8_t mark : {kBold, kItalic, kStrike, kUnderline}) {
    size_t a = 0;
    while (a < n) {
      if (!(out[a] & mark)) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b < n && (out[b] & mark)) ++b;
      size_t f = a;
      while (f < b && is_md_whitespace(chars[f])) out[f++] &= static_cast<uint8_t>(~mark);
      size_t k = b;
      while (k > f && is_md_whitespace(chars[k - 1])) out[--k] &= static_cast<uint8_t>(~mark);
      a = b;
    }
  }
  return out;
}

StyledText trim_styled_marks(const StyledText& text) {
  bool any = std::any_of(text.marks.begin(), text.marks.end(), [](uint8_t m) { return m != 0; });
  if (!any) return text;
  return StyledText::with_marks(text, trim_space_marks(text.chars, text.marks));
}

// Writes the characters [start, end), but the checks for "&" and "<" look ahead past `end` into
// the rest of `chars`, since a reference or tag can be completed by text of the next segment. With
// `escape` false, the characters go out untouched.
void write_escaped_text(const Chars& chars, size_t start, size_t end, std::string& out, bool escape,
                        bool escape_dollars) {
  for (size_t k = start; k < end; ++k) {
    char32_t c = chars[k];
    if (!escape) {
      utf::append(out, c);
      continue;
    }
    switch (c) {
      case U'*': case U'[': case U'\\': case U']': case U'`': case U'~':
        out += '\\';
        utf::append(out, c);
        break;
      case U'$':
        out += escape_dollars ? "\\$" : "$";
        break;
      case U'&': {
        // Only an "&" that begins a character reference needs a backslash, so "AT&T" stays as it
        // is. The window of 40 characters bounds the work done for each "&".
        size_t stop = std::min(k + 40, chars.size());
        std::string ahead = chars_to_utf8(chars.data() + k, chars.data() + stop);
        out += match_prefix(detail::entity_pattern(), ahead) ? "\\&" : "&";
        break;
      }
      case U'<': {
        bool guard = false;
        if (k + 1 < chars.size()) {
          char32_t n = chars[k + 1];
          // These are the characters that can follow "<" in a tag, comment or similar construct.
          // In "a < b" a space follows, so neither this test nor the loop below asks for a
          // backslash.
          guard = is_letter(n) || n == U'!' || n == U'/' || n == U'?';
        }
        // An e-mail autolink may start with other characters ("<1@x.y>").
        for (size_t j = k + 1; !guard && j < chars.size() && chars[j] != U'<' && !is_md_whitespace(chars[j]); ++j) {
          if (chars[j] == U'>') break;
          guard = chars[j] == U'@' && std::find(chars.begin() + j, chars.end(), U'>') != chars.end();
        }
        out += guard ? "\\<" : "<";
        break;
      }
      case U'_': {
        // An underscore between two letters or digits cannot open or close emphasis, so
        // "snake_case" stays readable. At the edge of the segment it is escaped whatever lies
        // beyond, because a delimiter may be written there.
        bool inner = k > start && k + 1 < end && is_letter_or_digit(chars[k - 1]) &&
                     is_letter_or_digit(chars[k + 1]);
        out += inner ? "_" : "\\_";
        break;
      }
      case kObjectReplacement:
        break;
      default:
        utf::append(out, c);
    }
  }
}

void write_mark_delimiters(const StyledText& text, const std::vector<uint8_t>& marks, size_t start,
                           size_t end, std::string& out, char32_t italic, bool escape,
                           bool escape_dollars) {
  const Chars& ch = text.chars;
  // Extent of each mark from every position to the segment's end.
  const size_t len = end - start;
  // extent[m][k] is how many characters from k onward carry mark m without a break, filled from
  // the back. With bold on "ab" and italic on "a", bold has 2 and italic 1 at the first character,
  // so bold opens first and need not be closed and reopened when italic ends.
  std::array<std::vector<uint32_t>, 4> extent;
  for (size_t m = 0; m < 4; ++m) {
    extent[m].assign(len + 1, 0);
    for (size_t k = len; k-- > 0;)
      extent[m][k] = (marks[start + k] & kOpenOrder[m]) ? extent[m][k + 1] + 1 : 0;
  }
  auto extent_of = [&](uint8_t mark, size_t pos) {
    for (size_t m = 0; m < 4; ++m)
      if (kOpenOrder[m] == mark) return extent[m][pos - start];
    return 0u;
  };

  std::vector<uint8_t> stack;
  // Whitespace from the end of a marked piece waits here until it is known which marks close after
  // it. Bold "a " followed by plain "b" thus gives "**a** b"; a closing "**" directly after a
  // space would not close.
  std::string held;
  size_t r = start;
  while (r < end) {
    // A piece [r, q) has the same marks throughout; an embed is a piece by itself, because its
    // source is written in place of its character.
    size_t q = r + 1;
    const bool slot = is_embed_slot(text, r);
    if (!slot)
      while (q < end && marks[q] == marks[r] && !is_embed_slot(text, q)) ++q;
    const uint8_t wanted = marks[r] & 0x0F;

    // Delimiters must nest, so the first mark no longer wanted closes everything opened after it
    // as well, even marks that go on; those are missing from the stack afterwards and open again
    // below. Bold on "ab" with italic on "bc" gives "**a_b_**_c_" when italic is "_".
    for (size_t idx = 0; idx < stack.size(); ++idx) {
      if (!(wanted & stack[idx])) {
        while (stack.size() > idx) {
          append_close(out, stack.back(), italic);
          stack.pop_back();
        }
        break;
      }
    }
    // This belongs after the closers and before the openers, so that the space touches neither
    // from the inside.
    out += held;
    held.clear();

    std::vector<uint8_t> to_open;
    for (uint8_t m : kOpenOrder)
      if ((wanted & m) && std::find(stack.begin(), stack.end(), m) == stack.end()) to_open.push_back(m);
    // The mark that runs longest opens first and so closes last. The sort is stable, which leaves
    // ties in the order of kOpenOrder.
    if (to_open.size() >= 2)
      std::stable_sort(to_open.begin(), to_open.end(),
                       [&](uint8_t a, uint8_t b) { return extent_of(a, r) > extent_of(b, r); });

    const bool code = (marks[r] & kCode) != 0;
    size_t body = r;
    // Trimming took whitespace off the ends of each mark's run, but a mark reopened in the middle
    // of its run can still begin at a space. It goes out before the opener: strike on "xa" with
    // bold on "a b" gives "~~x**a**~~ **b**".
    if (!slot && !code && !to_open.empty()) {
      while (body < q && is_md_whitespace(ch[body])) ++body;
      write_escaped_text(ch, r, body, out, escape, escape_dollars);
    }
    for (uint8_t m : to_open) {
      append_open(out, m, italic);
      stack.push_back(m);
    }
    if (slot) {
      // A "!" written just before an embed that reads as a link would make
      // an image of the two.
      const std::string& source = text.embeds[r]->source;
      if (escape && source.starts_with('[') && ends_with_unescaped_bang(out)) out.insert(out.size() - 1, "\\");
      out += source;
    } else if (code) {
      out += write_code_span(chars_to_string(ch, r, q));
    } else if (!stack.empty()) {
      // The trailing whitespace is held back rather than written, since a closer may have to come
      // directly after the last visible character.
      size_t tail = q;
      while (tail > body && is_md_whitespace(ch[tail - 1])) --tail;
      write_escaped_text(ch, body, tail, out, escape, escape_dollars);
      held = chars_to_string(ch, tail, q);
    } else {
      // An empty stack means nothing was opened for this piece, so `body` is still `r` and no
      // character is skipped.
      write_escaped_text(ch, body, q, out, escape, escape_dollars);
    }
    r = q;
  }
  while (!stack.empty()) {
    append_close(out, stack.back(), italic);
    stack.pop_back();
  }
  out += held;
}

std::string write_runs(const StyledText& text, char32_t italic, bool escape_dollars) {
  // Trimming here lets write_mark_delimiters rely on each mark's run beginning and ending at a
  // non-space character, whatever marks the caller passes.
  const std::vector<uint8_t> marks = trim_space_marks(text.chars, text.marks);
  std::string out;
  const size_t n = text.size();
  size_t k = 0;
  while (k < n) {
    // Characters belong to one link as long as their refs compare equal. Neighbouring links with
    // the same URL but different refs are written as two.
    size_t j = k + 1;
    while (j < n && text.links[j] == text.links[k]) ++j;
    const LinkRef& link = text.links[k];
    if (!link) {
      write_mark_delimiters(text, marks, k, j, out, italic, true, escape_dollars);
    } else {
      std::string seg = chars_to_string(text.chars, k, j);
      if (link->kind == LinkTarget::kAutolink && (seg == link->url || "mailto:" + seg == link->url)) {
        // The marks of the first character are written around the whole autolink, because no
        // delimiter can stand inside the angle brackets.
        uint8_t m = marks[k] & 0x0F;
        for (uint8_t x : kOpenOrder)
          if (m & x) append_open(out, x, italic);
        out += "<" + seg + ">";
        for (auto it = kOpenOrder.rbegin(); it != kOpenOrder.rend(); ++it)
          if (m & *it) append_close(out, *it, italic);
      } else if (link->kind == LinkTarget::kBareUrl && (seg == link->url || "http://" + seg == link->url)) {
        // Escaping is off because the reader must recognise the text itself as a URL, and a
        // backslash would become part of what it looks at.
        write_mark_delimiters(text, marks, k, j, out, italic, false, escape_dollars);
      } else {
        out += "[";
        write_mark_delimiters(text, marks, k, j, out, italic, true, escape_dollars);
        out += "](";
        out += link_destination(link->url);
        if (link->title) out += link_title(*link->title);
        out += ")";
      }
    }
    k = j;
  }
  return out;
}

// Compares contents rather than refs, since a parsed text holds link and embed objects of its own.
// `ignore_space_marks` is needed after write_runs, which takes marks off whitespace at the ends of
// runs, so they cannot be read back.
bool styled_equal(const StyledText& a, const StyledText& b, bool ignore_space_marks) {
  if (a.chars != b.chars) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a.marks[k] != b.marks[k] && !(ignore_space_marks && is_md_whitespace(a.chars[k]))) return false;
    const auto& la = a.links[k];
    const auto& lb = b.links[k];
    if (bool(la) != bool(lb)) return false;
    if (la && (la->url != lb->url || la->title != lb->title || la->kind != lb->kind)) return false;
    const auto& ea = a.embeds[k];
    const auto& eb = b.embeds[k];
    if (bool(ea) != bool(eb)) return false;
    if (ea && ea->source != eb->source) return false;
    // Neighbouring links must also split at the same places; otherwise two adjacent links with one
    // target would pass as equal to a single merged link.
    if (k > 0 && ((a.links[k] == a.links[k - 1]) != (b.links[k] == b.links[k - 1]))) return false;
  }
  return true;
}

namespace {

// Marks of bold, italic and strike moved off punctuation at the ends of
// their runs; every run keeps its mark on at least one character.
std::vector<uint8_t> marks_off_punctuation(const StyledText& text) {
  std::vector<uint8_t> m = text.marks;
  const size_t n = text.size();
  // Next to a letter, a delimiter facing punctuation may neither open nor close: in "a**(b)**c"
  // the stars stay text. Moving bold onto "b" alone makes it readable. Underline is left out
  // because it is written as a tag, which has no such rule.
  for (uint8_t mark : {kBold, kItalic, kStrike}) {
    size_t a = 0;
    while (a < n) {
      if (!(m[a] & mark)) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b + 1 < n && (m[b + 1] & mark)) ++b;  // b: last character of the run
      // `b` is inclusive and `f` stops before it, so a run of only punctuation, such as "!!",
      // keeps the mark on its last character.
      size_t f = a;
      while (f < b && is_punctuation(text.chars[f])) m[f++] &= static_cast<uint8_t>(~mark);
      size_t k = b;
      while (k > f && is_punctuation(text.chars[k])) m[k--] &= static_cast<uint8_t>(~mark);
      a = b + 1;
    }
  }
  return m;
}

// `source` with the backticks of each run that opens no code span in it
// escaped: such a run reads as text where the source was read, but a
// backtick after it in a paragraph written around it could close it ("\`"
// still ends a span). Runs that do open a span there end it inside the
// source, and are kept as they are: a label may hide brackets in one.
std::string with_open_backticks_escaped(std::string_view source) {
  std::string out;
  const size_t n = source.size();
  const auto run_at = [&](size_t k) {
    size_t e = k;
    while (e < n && source[e] == '`') ++e;
    return e - k;
  };
  size_t k = 0;
  while (k < n) {
    const char c = source[k];
    // An escaped character is copied as a pair, so that an escaped backtick does not count as the
    // start of a run.
    if (c == '\\' && k + 1 < n) {
      out.append(source.substr(k, 2));
      k += 2;
      continue;
    }
    if (c != '`') {
      out += c;
      ++k;
      continue;
    }
    // The run's closer: the next run of its length (backslashes are
    // literal inside a span).
    const size_t len = run_at(k);
    // A run of another length is stepped over whole, since part of a longer run cannot close a
    // shorter one.
    size_t close = k + len;
    while (close < n) {
      const size_t run = source[close] == '`' ? run_at(close) : 0;
      if (run == len) break;
      close += run ? run : 1;
    }
    if (close < n) {
      out.append(source.substr(k, close + len - k));
      k = close + len;
    } else {
      // Each backtick gets its own backslash; escaping just the first would leave a shorter run
      // that could still open a span.
      for (size_t i = 0; i < len; ++i) out += "\\`";
      k += len;
    }
  }
  return out;
}

// `text` without the U+FFFC that have no embed behind them: they are never
// written, and what is escaped around them looks at its written neighbours.
std::optional<StyledText> without_bare_replacements(const StyledText& text) {
  // An empty result tells the caller that there is nothing to drop, which spares copying the text.
  bool any = false;
  for (size_t k = 0; k < text.size() && !any; ++k) any = text.chars[k] == kObjectReplacement && !text.embeds[k];
  if (!any) return std::nullopt;
  StyledText out;
  for (size_t k = 0; k < text.size(); ++k)
    if (text.chars[k] != kObjectReplacement || text.embeds[k])
      out.push(text.chars[k], text.marks[k], text.links[k], text.embeds[k]);
  return out;
}

}  // namespace

// Each attempt is written, parsed again and compared, and the first that survives is returned.
// Later attempts give up more formatting and, from the dropping of marks on, compare only the
// characters.
std::string write_inline(const StyledText& given, bool escape_dollars) {
  // `text` may refer into `kept`, so `kept` has to live as long as the function runs.
  const std::optional<StyledText> kept = without_bare_replacements(given);
  const StyledText& text = kept ? *kept : given;
  if (text.empty()) return {};
  // Stars are tried first. Where bold and italic delimiters meet, stars run together into one
  // ambiguous run, and "_" can keep them apart.
  for (char32_t italic : {U'*', U'_'}) {
    std::string s = write_runs(text, italic, escape_dollars);
    if (styled_equal(parse_inline(s, false).text, text, true)) return s;
  }
  std::vector<uint8_t> adjusted = marks_off_punctuation(text);
  {
    StyledText a = StyledText::with_marks(text, adjusted);
    std::string s = write_runs(a, U'*', escape_dollars);
    // The comparison is with `a`, not `text`, because the marks on outer punctuation were given up
    // on purpose.
    if (styled_equal(parse_inline(s, false).text, a, true)) return s;
  }
  // The drops add up: the second round lacks both strike and underline, and the last has none of
  // these five marks left. Code goes last.
  for (uint8_t drop : {kStrike, kUnderline, kItalic, kBold, kCode}) {
    for (auto& m : adjusted) m &= static_cast<uint8_t>(~drop);
    StyledText a = StyledText::with_marks(text, adjusted);
    std::string s = write_runs(a, U'*', escape_dollars);
    if (parse_inline(s, false).text.chars == text.chars) return s;
  }
  // Only characters and embeds are carried over, with all marks zero, so links are written as
  // plain text from here on.
  StyledText bare = StyledText::from_chars(text.chars, std::vector<uint8_t>(text.size(), 0));
  bare.embeds = text.embeds;
  std::string s = write_runs(bare, U'*', escape_dollars);
  if (parse_inline(s, false).text.chars == text.chars) return s;
  // An embed written as it was read may hold a backtick run that opened no
  // code span there, which a backtick written after it now closes.
  bool changed = false;
  for (EmbedRef& e : bare.embeds) {
    if (!e || e->source.find('`') == std::string::npos) continue;
    std::string escaped = with_open_backticks_escaped(e->source);
    if (escaped == e->source) continue;
    // The embed is shared with the caller's text, so the escaped source goes into a copy and only
    // `bare` points to it.
    auto copy = std::make_shared<InlineEmbed>(*e);
    copy->source = std::move(escaped);
    e = std::move(copy);
    changed = true;
  }
  return changed ? write_runs(bare, U'*', escape_dollars) : s;
}

}  // namespace plumwick::io::inline_md

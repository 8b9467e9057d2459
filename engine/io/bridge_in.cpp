// Inline Markdown to rich text.
#include <algorithm>
#include <charconv>

#include "crdt/page/typed_values.h"
#include "engine/io/bridge.h"
#include "engine/io/html_entities.h"
#include "engine/io/inline.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::bridge {

using inline_md::LinkTarget;
using inline_md::StyledText;

// Answers nothing for any target, which leaves the decision to the prefix rules in resolve_link.
// The static object keeps the returned reference valid.
const TargetResolver& default_target_resolver() {
  static const TargetResolver none = [](std::string_view, bool) -> std::optional<ResolvedLink> { return std::nullopt; };
  return none;
}

namespace {

// Both conditions count: the replacement character without an embed is ordinary text.
bool is_slot(const StyledText& t, size_t k) {
  return t.chars[k] == inline_md::kObjectReplacement && t.embeds[k] != nullptr;
}

// Turns a resolved link back into the text stored in a "link" mark, so a page the resolver found
// behind some other address is kept as "page:" and its id.
std::string link_value(const ResolvedLink& r) {
  switch (r.kind) {
    case ResolvedLink::Kind::url: return r.value;
    case ResolvedLink::Kind::page: return "page:" + r.value;
    case ResolvedLink::Kind::attachment: return "att:" + r.value;
  }
  return r.value;
}

// "qveq:" followed by an optional "+" and decimal digits that fit 64 bits.
std::optional<uint64_t> equation_number(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  // The whole rest must be consumed: "12x" reads 12 but stops early and is refused, as is a number
  // too large for 64 bits.
  if (ec != std::errc() || p != rest.data() + rest.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> signed_number(std::string_view s) {
  bool neg = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Checking for digits after removing one sign refuses input such as "+-5", which from_chars
  // would otherwise read as -5.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // The minus is parsed together with the digits because the lowest 64-bit value has no positive
  // counterpart to negate.
  std::string digits = (neg ? "-" : "") + std::string(s);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Drops the "@" that ends the last run, and the run when it becomes empty.
void drop_mention_at(RichText& runs) {
  // Callers must have checked ends_with_mention_at first: an empty list or text would make these
  // calls undefined. "Hi @" becomes "Hi ", while a run of just "@" disappears.
  std::string& t = runs.back().text;
  t.pop_back();
  if (t.empty()) runs.pop_back();
}

}  // namespace

// The caller's resolver comes first and can override the built-in prefixes; an empty resolver is
// skipped.
ResolvedLink resolve_link(const TargetResolver& resolver, std::string_view target, bool image) {
  if (resolver)
    if (auto r = resolver(target, image)) return *r;
  if (target.size() <= 3) return ResolvedLink::url(std::string(target));
  if (target.starts_with("att:")) return ResolvedLink::attachment(std::string(target.substr(4)), std::nullopt, image);
  // A picture cannot show a page, so an image target with this prefix stays a plain address.
  if (target.size() > 4 && !image && target.starts_with("page:")) return ResolvedLink::page(std::string(target.substr(5)));
  return ResolvedLink::url(std::string(target));
}

MarkMap marks_from_bits(uint8_t bits) {
  MarkMap m;
  if (bits & inline_md::kBold) m["bold"] = true;
  if (bits & inline_md::kItalic) m["italic"] = true;
  if (bits & inline_md::kStrike) m["strike"] = true;
  if (bits & inline_md::kUnderline) m["underline"] = true;
  if (bits & inline_md::kCode) m["code"] = true;
  return m;
}

// Tells whether the text so far ends in an "@" that a following mention should absorb. Inside a
// link or code the sign is content and stays.
bool ends_with_mention_at(const RichText& runs) {
  if (runs.empty()) return false;
  const Run& r = runs.back();
  return !r.is_embed && r.text.ends_with('@') && !r.marks.contains("link") && !r.marks.contains("code");
}

// The optional keys are written only when they carry something: no "alt" for an empty text, no
// "link" for a picture.
json::Object attachment_embed(std::string_view id, std::string_view alt, bool link) {
  json::Object o;
  o.set("m", "att").set("id", id);
  if (!alt.empty()) o.set("alt", alt);
  if (link) o.set("link", true);
  return o;
}

std::optional<json::Object> parse_date_link(std::string_view target) {
  const RE2& re = PW_RE(
      R"(^date:([0-9]{4}-[0-9]{2}-[0-9]{2})(?:T([0-9]{2}:[0-9]{2}))?(?:/([0-9]{4}-[0-9]{2}-[0-9]{2}))?(?:\?([^\n\r\x{85}\x{2028}\x{2029}]*))?\z)");
  std::string_view g[5];
  if (!match_full(re, target, g, 5)) return std::nullopt;
  // RE2 gives a group that took no part a null data pointer, which separates an absent part from
  // an empty one.
  auto opt = [](std::string_view s) { return s.data() ? std::optional<std::string>(std::string(s)) : std::nullopt; };
  std::optional<std::string> tz;
  std::optional<int64_t> remind;
  std::string_view query = g[4];
  size_t start = 0;
  // Walks the "&"-separated parts. For "tz=UTC&remind=10" the first part sets `tz`, `start`
  // becomes 7, and the second sets `remind` to 10. Unknown keys are skipped. A repeated key takes
  // its last value, even when that one is unreadable and clears an earlier number.
  while (query.data() && start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if (key == "remind") remind = signed_number(value);
    if (key == "tz") tz = form_urldecode(value);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // The second date is passed before the time, although the target has the time first.
  return path::date_mention_to_json(g[1], opt(g[3]), opt(g[2]), tz, remind);
}

// Moves equations out before the inline parser can read their content as Markdown. Each leaves a
// placeholder link whose number is its index in `equations`: "a $x$ b" becomes "a [x](qveq:0) b"
// with "x" at index 0. styled_to_rich_text later turns the link into an embed.
ExtractedEquations extract_equations(std::string_view text) {
  ExtractedEquations out;
  if (text.find('$') == std::string_view::npos) {
    out.text = std::string(text);
    return out;
  }
  const Chars c = utf8_to_chars(text);
  const size_t n = c.size();
  // Maximal backtick runs, for the search of a closing run of n backticks.
  std::vector<std::pair<size_t, size_t>> runs;  // start, length
  for (size_t k = 0; k < n;) {
    if (c[k] != U'`') {
      ++k;
      continue;
    }
    size_t j = k;
    while (j < n && c[j] == U'`') ++j;
    runs.emplace_back(k, j - k);
    k = j;
  }
  // The scan only moves forward, so after a failed search for `len` backticks no later search for
  // that many or more can succeed. Remembering the length spares walking the rest of the runs
  // again.
  size_t failed_len = SIZE_MAX;  // no run at least this long lies ahead
  auto closer = [&](size_t from, size_t len) -> std::optional<size_t> {
    if (len >= failed_len) return std::nullopt;
    auto it = std::lower_bound(runs.begin(), runs.end(), std::pair<size_t, size_t>{from, 0});
    for (; it != runs.end(); ++it)
      if (it->second >= len) return it->first;
    failed_len = len;
    return std::nullopt;
  };
  auto copy = [&](size_t a, size_t b) { out.text += chars_to_utf8(c.data() + a, c.data() + b); };
  size_t i = 0;
  while (i < n) {
    char32_t ch = c[i];
    if (ch == U'\\') {
      // Copies the backslash with its character, so an escaped dollar or backtick opens nothing.
      // The minimum covers a backslash at the very end.
      size_t e = std::min(i + 2, n);
      copy(i, e);
      i = e;
    } else if (ch == U'`') {
      size_t len = 0;
      while (i + len < n && c[i + len] == U'`') ++len;
      std::optional<size_t> close;
      if (i + len < n) close = closer(i + len, len);
      // With a closing run the whole code span is copied, dollars included. Without one only the
      // backticks are, and the text after them is still searched for equations.
      size_t e = close ? *close + len : i + len;
      copy(i, e);
      i = e;
    } else if (ch == U'$') {
      // A dollar next to another never opens, which leaves "$$x$$" as written.
      bool opens = i + 1 < n && c[i + 1] != U'$' && !is_md_whitespace(c[i + 1]) && !(i > 0 && c[i - 1] == U'$');
      std::optional<size_t> close;
      if (opens) {
        size_t k = i + 1;
        while (k < n) {
          if (c[k] == U'\\') {
            k += 2;
            continue;
          }
          if (c[k] == U'$') break;
          ++k;
        }
        // A skipped escape can carry `k` past `n`, hence the test before reading. The first
        // unescaped dollar decides alone: it may not follow whitespace or precede a digit or
        // dollar, so "$5-$6" stays text.
        if (k < n) {
          bool bad = is_md_whitespace(c[k - 1]) || (k + 1 < n && (c[k + 1] == U'$' || is_digit(c[k + 1])));
          if (!bad) close = k;
        }
      }
      if (!close) {
        out.text += '$';
        ++i;
        continue;
      }
      std::string tex = chars_to_utf8(c.data() + i + 1, c.data() + *close);
      for (size_t p; (p = tex.find("\\$")) != std::string::npos;) tex.erase(p, 1);
      // The size is read before the push below, so it is the index the new equation will get.
      out.text += "[x](qveq:" + std::to_string(out.equations.size()) + ")";
      out.equations.push_back(std::move(tex));
      i = *close + 1;
    } else {
      utf::append(out.text, ch);
      ++i;
    }
  }
  return out;
}

// Walks the characters and handles one of three things at each step: an embed slot, a span under a
// written link, or a plain stretch. Returns nothing only in strict mode, when an embed resolves to
// a plain address.
std::optional<RichText> styled_to_rich_text(const StyledText& given, const TargetResolver& resolver,
                                            const std::vector<std::string>& equations, bool strict) {
  // Without marks there is nothing to trim: the given text is read as it is.
  std::optional<StyledText> trimmed;
  if (std::any_of(given.marks.begin(), given.marks.end(), [](uint8_t m) { return m != 0; }))
    trimmed = inline_md::trim_styled_marks(given);
  const StyledText& t = trimmed ? *trimmed : given;
  const size_t n = t.size();
  RichText runs;
  size_t i = 0;
  while (i < n) {
    const LinkTarget* link = t.links[i].get();
    // A bare address in the text gets no "link" mark and is read as ordinary text.
    const bool written = link && link->kind != LinkTarget::kBareUrl;
    if (is_slot(t, i)) {
      MarkMap marks = marks_from_bits(t.marks[i]);
      if (written) marks["link"] = link_value(resolve_link(resolver, link->url, false));
      const auto& e = *t.embeds[i];
      ResolvedLink r = resolve_link(resolver, e.url, e.kind == inline_md::InlineEmbed::kImage);
      if (r.kind == ResolvedLink::Kind::attachment) {
        runs.push_back(Run::embed_run(json::Value(attachment_embed(r.value, e.alt, e.kind == inline_md::InlineEmbed::kAttachment)),
                                      std::move(marks)));
      } else if (r.kind == ResolvedLink::Kind::page) {
        marks["link"] = "page:" + r.value;
        runs.push_back(Run::text_run(e.alt.empty() ? "page" : e.alt, std::move(marks)));
      } else {
        // A picture at a plain address has no embed form. Strict mode gives up; otherwise alt
        // "cat" at "a.png" becomes the text "cat" linked to "a.png", or the address itself when
        // there is no alt.
        if (strict) return std::nullopt;
        marks["link"] = r.value;
        runs.push_back(Run::text_run(e.alt.empty() ? r.value : e.alt, std::move(marks)));
      }
      ++i;
      continue;
    }
    if (written) {
      // Compares the link objects, not their addresses, so two separate neighbouring links to the
      // same target are not merged.
      size_t j = i + 1;
      while (j < n && t.links[j].get() == link) ++j;
      const std::string& target = link->url;
      std::optional<json::Object> special;
      bool equation = false;
      // These reserved targets are settled before the resolver is asked. An equation number
      // without an entry, or a date that does not parse, leaves `special` empty, and the span
      // continues as an ordinary link.
      if (target.size() >= 5) {
        if (target.starts_with("qveq:")) {
          if (auto num = equation_number(std::string_view(target).substr(5)); num && *num < equations.size()) {
            special = path::equation_to_json(equations[*num]);
            equation = true;
          }
        } else if (target.starts_with("user:") && target.size() > 5) {
          special = path::user_mention_to_json(std::string_view(target).substr(5));
        } else if (target.starts_with("date:")) {
          special = parse_date_link(target);
        }
      }
      // An embed is a single item, so it takes the marks of the span's first character.
      MarkMap first = marks_from_bits(t.marks[i]);
      if (special) {
        // The "@" is part of the written mention: "Hi @" before a link to "user:u1" leaves "Hi "
        // and the embed. Before an equation it is ordinary text and stays.
        if (!equation && ends_with_mention_at(runs)) drop_mention_at(runs);
        runs.push_back(Run::embed_run(json::Value(std::move(*special)), std::move(first)));
        i = j;
        continue;
      }
      ResolvedLink r = resolve_link(resolver, target, false);
      // A page link becomes a mention only right after an "@"; otherwise it stays linked text. The
      // id comes from the resolver if it named a page, else from the target after "page:".
      if ((target.starts_with("page:") || r.kind == ResolvedLink::Kind::page) && ends_with_mention_at(runs)) {
        std::string id = r.kind == ResolvedLink::Kind::page ? r.value : target.substr(5);
        drop_mention_at(runs);
        runs.push_back(Run::embed_run(json::Value(path::page_mention_to_json(id)), std::move(first)));
        i = j;
        continue;
      }
      if (r.kind == ResolvedLink::Kind::attachment) {
        // The label survives as the embed's alt text, and the true flag records that this was a
        // link and not a picture.
        std::string label = inline_md::chars_to_string(t.chars, i, j);
        runs.push_back(Run::embed_run(json::Value(attachment_embed(r.value, label, true)), std::move(first)));
        i = j;
        continue;
      }
      const std::string value = link_value(r);
      // Splits the span where marks change or a slot stands: a label "ab" with only "b" bold gives
      // two runs with the same link.
      for (size_t k = i; k < j;) {
        if (is_slot(t, k)) {
          // The one-character slice takes the slot branch above, so an embed inside a link follows
          // the same rules, strict refusal included.
          auto sub = styled_to_rich_text(StyledText::slice(t, k, k + 1), resolver, equations, strict);
          if (!sub) return std::nullopt;
          for (auto& run : *sub) {
            run.marks["link"] = value;
            runs.push_back(std::move(run));
          }
          ++k;
          continue;
        }
        size_t e = k + 1;
        while (e < j && t.marks[e] == t.marks[k] && !is_slot(t, e)) ++e;
        MarkMap marks = marks_from_bits(t.marks[k]);
        marks["link"] = value;
        runs.push_back(Run::text_run(inline_md::chars_to_string(t.chars, k, e), std::move(marks)));
        k = e;
      }
      i = j;
      continue;
    }
    size_t e = i + 1;
    // The character at `i` is already known to be neither slot nor written link, so the stretch
    // has at least one character and the loop advances.
    while (e < n && t.marks[e] == t.marks[i] && !is_slot(t, e) &&
           (!t.links[e] || t.links[e]->kind == LinkTarget::kBareUrl))
      ++e;
    runs.push_back(Run::text_run(inline_md::chars_to_string(t.chars, i, e), marks_from_bits(t.marks[i])));
    i = e;
  }
  return rich_text::normalize(std::move(runs));
}

RichTextParse markdown_to_rich_text(std::string_view text, const TargetResolver& resolver, bool inline_equations,
                                    bool lenient, bool link_refs) {
  std::string work(text);
  // Break tags must become newlines before equations are extracted and the text is parsed. The
  // replacement covers the whole text, code spans included.
  if (lenient && work.find('<') != std::string::npos)
    RE2::GlobalReplace(&work, PW_RE(R"((?i)<br[\t\n\x0B\x0C\r ]*/?>)"), "\n");
  std::vector<std::string> equations;
  if (inline_equations) {
    auto ex = extract_equations(work);
    work = std::move(ex.text);
    equations = std::move(ex.equations);
  }
  auto parsed = inline_md::parse_inline(work, link_refs);
  RichTextParse out;
  // Strict is the opposite of lenient: only a lenient call accepts pictures at plain addresses as
  // linked text.
  out.runs = styled_to_rich_text(parsed.text, resolver, equations, !lenient);
  // After a lossy parse, entities still standing in text runs are decoded, except in code, where
  // they are literal. The texts change, so the runs are normalized a second time.
  if (lenient && out.runs && parsed.lossy) {
    for (auto& run : *out.runs)
      if (!run.is_embed && !run.marks.contains("code") && run.text.find('&') != std::string::npos)
        run.text = html::decode_entities(run.text);
    out.runs = rich_text::normalize(std::move(*out.runs));
  }
  // Moved only now because styled_to_rich_text reads it above.
  out.styled = std::move(parsed.text);
  // Absent runs count as lossy even when the parser itself lost nothing.
  out.lossy = parsed.lossy || !out.runs;
  return out;
}

}  // namespace plumwick::io::bridge

// Rich text to inline Markdown.
#include <algorithm>

#include "engine/io/bridge.h"
#include "engine/io/inline.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::bridge {

using inline_md::InlineEmbed;
using inline_md::LinkTarget;
using inline_md::StyledText;

namespace {

// A mark counts as set when its value is null, a number (0 included), true, or a string other than
// "false", so even an empty string sets it.
bool mark_set(const MarkMap& marks, const char* name) {
  auto it = marks.find(name);
  if (it == marks.end()) return false;
  const json::Value& v = it->second;
  if (v.is_null() || v.is_number()) return true;
  if (auto b = v.as_bool()) return *b;
  if (auto s = v.as_string()) return *s != "false";
  return false;  // arrays and objects
}

uint8_t mark_bits(const MarkMap& marks) {
  uint8_t b = 0;
  if (mark_set(marks, "bold")) b |= inline_md::kBold;
  if (mark_set(marks, "italic")) b |= inline_md::kItalic;
  if (mark_set(marks, "strike")) b |= inline_md::kStrike;
  if (mark_set(marks, "underline")) b |= inline_md::kUnderline;
  if (mark_set(marks, "code")) b |= inline_md::kCode;
  return b;
}

// A missing key and a value that is not a string both give nullopt, so a numeric id is handled by
// the callers as if it were absent.
std::optional<std::string> member_string(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m) return std::nullopt;
  if (auto s = m->as_string()) return std::string(*s);
  return std::nullopt;
}

// Stricter than mark_set: a null or a number under "link" does not count here, and a string must
// be exactly "true".
bool truthy_link(const json::Value& v) {
  const json::Value* m = v.find("link");
  if (!m) return false;
  if (auto b = m->as_bool()) return *b;
  if (auto s = m->as_string()) return *s == "true";
  return false;
}

}  // namespace

// Newlines become spaces to keep the label on one line. A literal object replacement character
// goes too, because in StyledText that character stands for an embed and this text has none.
std::string label_to_markdown(std::string_view text) {
  Chars c = utf8_to_chars(text);
  for (auto& x : c)
    if (x == inline_md::kObjectReplacement || x == U'\n') x = U' ';
  std::vector<uint8_t> marks(c.size(), 0);
  return inline_md::write_inline(StyledText::from_chars(std::move(c), std::move(marks)), false);
}

// Picks between the two Markdown destination forms. Blanks, newlines, angle brackets or unequal
// counts of parentheses need the bracketed form, where the brackets and newlines are
// percent-encoded: "a b>c" gives "<a b%3Ec>". Other destinations stay bare.
std::string link_destination(std::string_view d) {
  long open = std::count(d.begin(), d.end(), '('), close = std::count(d.begin(), d.end(), ')');
  if (d.find_first_of("\n <>") != std::string_view::npos || open != close) {
    std::string out = "<";
    for (char c : d) {
      if (c == '>') out += "%3E";
      else if (c == '<') out += "%3C";
      else if (c == '\n') out += "%0A";
      else out += c;
    }
    return out + ">";
  }
  std::string out;
  for (char c : d) {
    // In the bare form a backslash would act as an escape, so it is doubled.
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// The result is empty when the embed has none of the three members; embed_to_markdown then uses
// "date" as the label.
std::string date_label(const json::Value& m) {
  std::string out = member_string(m, "start").value_or("");
  if (auto t = member_string(m, "time")) out += " " + *t;
  if (auto e = member_string(m, "end")) out += " \u2192 " + *e;
  return out;
}

// Start 2024-05-01, time 09:30, end 2024-05-02, tz UTC and remind 10 give
// "date:2024-05-01T09:30/2024-05-02?tz=UTC&remind=10". Missing members drop out together with
// their separators.
std::string date_target(const json::Value& m) {
  std::string out = "date:";
  if (auto s = member_string(m, "start"); s && !s->empty()) out += *s;
  if (auto t = member_string(m, "time")) out += "T" + *t;
  if (auto e = member_string(m, "end")) out += "/" + *e;
  std::vector<std::string> params;
  if (auto tz = member_string(m, "tz")) params.push_back("tz=" + form_urlencode(*tz));
  if (const json::Value* r = m.find("remind"))
    if (auto v = r->as_i64()) params.push_back("remind=" + std::to_string(*v));
  for (size_t k = 0; k < params.size(); ++k) out += (k == 0 ? "?" : "&") + params[k];
  return out;
}

// Gives nullopt for an unknown kind or a missing required member, and both callers then leave the
// embed out. A date has no required member, so it yields text in every case.
std::optional<std::string> embed_to_markdown(const json::Value& e, const LinkResolver& resolver) {
  auto kind = member_string(e, "m");
  if (!kind) return std::nullopt;
  if (*kind == "eq") {
    auto tex = member_string(e, "tex");
    if (!tex) return std::nullopt;
    std::string out = "$";
    // A bare dollar would end the formula early, so "a$b" is written as "$a\$b$".
    for (char c : *tex) out += c == '$' ? std::string("\\$") : std::string(1, c);
    return out + "$";
  }
  if (*kind == "att") {
    auto id = member_string(e, "id");
    if (!id) return std::nullopt;
    bool link = truthy_link(e);
    std::string label;
    // An alt that is present wins even when empty. The attachment's name is looked up only for the
    // link form, so an image without alt gets an empty label.
    if (auto alt = member_string(e, "alt")) {
      label = *alt;
    } else if (link) {
      label = resolver.attachment_name(*id).value_or("file");
    }
    return std::string(link ? "[" : "![") + label_to_markdown(label) + "](" +
           link_destination(resolver.attachment_target(*id)) + ")";
  }
  if (*kind == "page") {
    auto id = member_string(e, "id");
    if (!id) return std::nullopt;
    auto title = resolver.page_title(*id);
    // A missing or blank title falls back to a fixed word, which keeps the mention's label from
    // being empty.
    std::string label = title && !is_blank(*title) ? *title : "Untitled";
    return "@[" + label_to_markdown(label) + "](" + link_destination(resolver.page_target(*id)) + ")";
  }
  if (*kind == "user") {
    auto id = member_string(e, "id");
    if (!id) return std::nullopt;
    auto name = resolver.user_name(*id);
    std::string label = name && !is_blank(*name) ? *name : "user";
    return "@[" + label_to_markdown(label) + "](" + link_destination("user:" + *id) + ")";
  }
  if (*kind == "date") {
    std::string label = date_label(e);
    if (is_blank(label)) label = "date";
    return "@[" + label_to_markdown(label) + "](" + link_destination(date_target(e)) + ")";
  }
  return std::nullopt;
}

// Works in two passes. The first lays out characters, marks and links in parallel slots, an embed
// taking one slot, and notes the range of each link. The second turns a link whose text merely
// repeats its URL into an autolink.
StyledText rich_text_to_markdown(const RichText& runs, const LinkResolver& resolver) {
  StyledText out;
  // Compared before resolving, so neighbouring runs with the same mark text share one LinkRef, and
  // a link that is partly bold stays a single link.
  std::optional<std::string> raw;  // the current link's mark text
  inline_md::LinkRef current;
  struct Range {
    size_t a, b;
    inline_md::LinkRef link;
  };
  std::vector<Range> ranges;
  size_t range_start = 0;
  // Has to run before `current` is replaced, since it records the link that is ending. Without an
  // open link it does nothing.
  auto close_range = [&] {
    if (current) ranges.push_back({range_start, out.size(), current});
  };
  for (const Run& run : runs) {
    std::optional<std::string> lt = mark_link_target(run.marks);
    if (lt != raw) {
      close_range();
      current.reset();
      raw = lt;
      if (lt) {
        auto target = std::make_shared<LinkTarget>();
        // Only these two prefixes go through the resolver, with the prefix cut off; other link
        // text becomes the URL unchanged.
        if (lt->size() >= 5 && lt->starts_with("page:")) {
          target->url = resolver.page_target(std::string_view(*lt).substr(5));
        } else if (lt->size() >= 4 && lt->starts_with("att:")) {
          target->url = resolver.attachment_target(std::string_view(*lt).substr(4));
        } else {
          target->url = *lt;
        }
        current = std::move(target);
        range_start = out.size();
      }
    }
    uint8_t bits = mark_bits(run.marks);
    if (!run.is_embed) {
      // Literal object replacement characters turn into spaces, so a slot with that character is
      // one that was pushed for an embed.
      for (char32_t c : utf8_to_chars(run.text))
        out.push(c == inline_md::kObjectReplacement ? U' ' : c, bits, current);
      continue;
    }
    auto md = embed_to_markdown(run.value, resolver);
    if (!md) continue;
    auto e = std::make_shared<InlineEmbed>();
    e->source = std::move(*md);
    e->alt = member_string(run.value, "alt").value_or("");
    e->url = member_string(run.value, "id").value_or("");
    e->kind = member_string(run.value, "m") == "att" && !truthy_link(run.value) ? InlineEmbed::kImage
                                                                                 : InlineEmbed::kAttachment;
    // The code bit is cleared because Markdown inside a code span is shown literally, and the
    // embed's source would appear as text.
    out.push(inline_md::kObjectReplacement, static_cast<uint8_t>(bits & ~inline_md::kCode), current, std::move(e));
  }
  close_range();
  for (const auto& r : ranges) {
    std::string chars = inline_md::chars_to_string(out.chars, r.a, r.b);
    const std::string& url = r.link->url;
    // Two cases qualify: the text equals a URL with a scheme of 2 to 32 characters and no blanks
    // or angle brackets, or the URL is the text with "mailto:" in front, as "mailto:x" for the
    // text "x".
    bool autolink = (chars == url && match_full(PW_RE(R"(^[a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^<>\t\n\x0B\x0C\r ]*\z)"), url)) ||
                    (url.size() >= 7 && url.starts_with("mailto:") && url == "mailto:" + chars &&
                     chars.find(' ') == std::string::npos);
    if (!autolink) continue;
    // An autolink can hold neither an embed nor code styling, so one such slot keeps the whole
    // range an ordinary link.
    bool plain = true;
    for (size_t k = r.a; k < r.b && plain; ++k)
      plain = !out.embeds[k] && !(out.marks[k] & inline_md::kCode);
    if (!plain) continue;
    auto auto_target = std::make_shared<LinkTarget>(LinkTarget{url, std::nullopt, LinkTarget::kAutolink});
    for (size_t k = r.a; k < r.b; ++k) out.links[k] = auto_target;
  }
  return out;
}

// Clears `pending` after writing, so that no run is written twice.
void flush_runs(RichText& pending, const LinkResolver& resolver, bool escape_dollars, std::string& out) {
  if (pending.empty()) return;
  out += inline_md::write_inline(rich_text_to_markdown(pending, resolver), escape_dollars);
  pending.clear();
}

// Text runs and most attachments collect in `pending` and are written together by write_inline,
// which sees their marks and links across run borders. Other embeds are appended directly as the
// text from embed_to_markdown.
std::string rich_text_json_to_markdown(const RichText& runs, const LinkResolver& resolver, bool escape_dollars) {
  bool any = std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.is_embed || !r.text.empty(); });
  if (!any) return {};
  std::string out;
  RichText pending;
  for (const Run& run : runs) {
    if (!run.is_embed) {
      pending.push_back(run);
      continue;
    }
    auto kind = member_string(run.value, "m");
    auto id = member_string(run.value, "id");
    // An attachment stays with the text unless it is a link whose resolved target has left the
    // "att:" form. A link resolved to "files/a.pdf" is written directly, while one resolved to
    // "att:7" is kept in `pending`.
    if (kind == "att" && id &&
        !(truthy_link(run.value) && !resolver.attachment_target(*id).starts_with("att:"))) {
      pending.push_back(run);
      continue;
    }
    // The waiting runs precede this embed, so they must reach `out` first to keep the order.
    flush_runs(pending, resolver, escape_dollars, out);
    auto md = embed_to_markdown(run.value, resolver);
    if (!md) continue;
    // Text ending in "!" directly before "[a](b)" would read as an image. The backslash goes in
    // front of that last character, so "Hi!" becomes "Hi\!".
    if (md->starts_with('[') && inline_md::ends_with_unescaped_bang(out)) out.insert(out.size() - 1, "\\");
    out += *md;
  }
  flush_runs(pending, resolver, escape_dollars, out);
  return out;
}

}  // namespace plumwick::io::bridge

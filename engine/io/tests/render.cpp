/*
 * Turns styled text into strings that tests can compare: a compact notation from debug and HTML
 * from to_html. Both walk the characters once, remember the current link and the open marks, and
 * write closing and opening tags only where these change. Links are told apart by the address of
 * their record, so neighbouring characters belong to one link only if they share it. Marks are
 * closed before a link starts or ends, which keeps every mark wholly inside or outside it.
 */
#include "engine/io/tests/render.h"

#include <cctype>
#include <cstdio>

namespace plumwick::io::testing {

using namespace inline_md;

namespace {

void escape_html(std::string& out, char32_t c) {
  switch (c) {
    case U'<': out += "&lt;"; break;
    case U'>': out += "&gt;"; break;
    case U'&': out += "&amp;"; break;
    case U'"': out += "&quot;"; break;
    default: utf::append(out, c);
  }
}

// Percent-encodes what is not safe in an address, then escapes it for an
// attribute, as the reference renderer does.
std::string href(const std::string& url) {
  // "%" is on the list so that an address already holding "%20" is not encoded twice. "&" passes
  // here too and is escaped in the second loop.
  static const std::string safe = "-_.+!*'(),%#@?=;:/,+&$~";
  std::string enc;
  // Unsigned because isalnum must not be given a negative value. Each UTF-8 byte is encoded by
  // itself, so é becomes %C3%A9.
  for (unsigned char c : url) {
    if (std::isalnum(c) || safe.find(static_cast<char>(c)) != std::string::npos) {
      enc += static_cast<char>(c);
    } else {
      // Room for "%", two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      enc += buf;
    }
  }
  std::string out;
  for (char c : enc) {
    if (c == '&') out += "&amp;";
    else if (c == '\'') out += "&#x27;";
    else out += c;
  }
  return out;
}

std::string escape_attr(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

struct Tag {
  uint8_t mark;
  const char* open;
  const char* close;
};
// The order sets the nesting in to_html, from the outermost tag to the innermost: bold italic text
// opens as <strong><em>.
constexpr Tag kTags[] = {{kUnderline, "<u>", "</u>"}, {kStrike, "<del>", "</del>"},
                         {kBold, "<strong>", "</strong>"}, {kItalic, "<em>", "</em>"},
                         {kCode, "<code>", "</code>"}};

}  // namespace

std::string debug(const StyledText& t) {
  std::string out;
  uint8_t cur = 0;
  const LinkTarget* link = nullptr;
  // Bit k of the marks goes with names[k]. Closing runs from c down to b and opening from b up to
  // c, so marks that begin and end together nest, as in <b><i>a</i></b>.
  auto set_marks = [&](uint8_t want) {
    const char* names[] = {"b", "i", "s", "u", "c"};
    for (int k = 4; k >= 0; --k)
      if ((cur & (1 << k)) && !(want & (1 << k))) out += std::string("</") + names[k] + ">";
    for (int k = 0; k < 5; ++k)
      if (!(cur & (1 << k)) && (want & (1 << k))) out += std::string("<") + names[k] + ">";
    cur = want;
  };
  for (size_t k = 0; k < t.size(); ++k) {
    const LinkTarget* l = t.links[k].get();
    if (l != link) {
      // Marks end before the bracket and start again after it, so bold text around a link is
      // written as separate groups.
      set_marks(0);
      if (link) out += "](" + link->url + ")";
      if (l) out += "[";
      link = l;
    }
    set_marks(t.marks[k]);
    if (t.embeds[k]) {
      out += std::string("{") + (t.embeds[k]->kind == InlineEmbed::kImage ? "img:" : "att:") +
             t.embeds[k]->url + "}";
    } else {
      utf::append(out, t.chars[k]);
    }
  }
  set_marks(0);
  // A link that reaches the end of the text meets no later character to close it.
  if (link) out += "](" + link->url + ")";
  return out;
}

std::string to_html(const StyledText& t) {
  std::string out;
  std::vector<uint8_t> open;  // stack of open marks
  const LinkTarget* link = nullptr;
  auto close_to = [&](size_t depth) {
    while (open.size() > depth) {
      for (auto& tag : kTags)
        if (tag.mark == open.back()) out += tag.close;
      open.pop_back();
    }
  };
  for (size_t k = 0; k < t.size(); ++k) {
    const LinkTarget* l = t.links[k].get();
    if (l != link) {
      close_to(0);
      if (link) out += "</a>";
      if (l) {
        out += "<a href=\"" + href(l->url) + "\"";
        if (l->title) out += " title=\"" + escape_attr(*l->title) + "\"";
        out += ">";
      }
      link = l;
    }
    uint8_t want = t.marks[k];
    // Counts the marks from the bottom of the stack that are still wanted. All above the first
    // unwanted one are closed, even if wanted, and the loop below opens those again. Going from
    // bold italic to italic closes </em></strong> and then writes <em>.
    size_t keep = 0;
    while (keep < open.size() && (want & open[keep])) ++keep;
    close_to(keep);
    for (auto& tag : kTags) {
      bool is_open = false;
      // Skips marks that stayed open, which would otherwise be opened twice.
      for (uint8_t m : open) is_open |= m == tag.mark;
      if ((want & tag.mark) && !is_open) {
        out += tag.open;
        open.push_back(tag.mark);
      }
    }
    if (t.embeds[k]) {
      const auto& e = *t.embeds[k];
      if (e.kind == InlineEmbed::kImage) {
        out += "<img src=\"" + href(e.url) + "\" alt=\"" + escape_attr(e.alt) + "\" />";
      } else {
        out += "<a href=\"" + href(e.url) + "\">" + escape_attr(e.alt) + "</a>";
      }
    } else {
      escape_html(out, t.chars[k]);
    }
  }
  close_to(0);
  if (link) out += "</a>";
  return out;
}

}  // namespace plumwick::io::testing

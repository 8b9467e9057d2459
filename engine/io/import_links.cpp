/*
 * Finds 32-digit export ids in names and web addresses, and rewrites links, embeds and wiki links
 * in Markdown text. The four rewriting functions run through `outside_code`, which hands them the
 * stretches between code one at a time. Inside a stretch a cursor `at` marks how far the input has
 * been copied, so whatever does not resolve comes out as it was written. The passes depend on each
 * other's output: `find_links` stops a target at a blank or ")", so paths holding those must go
 * through `escape_link_targets` before `rewrite_inline_links` can see them whole.
 */
#include "engine/io/import_links.h"

#include "engine/io/code_ranges.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::page_tree {

namespace {

const RE2& export_id_re() {
  // Anchored at both ends: the id must close the name, and anything before it must be set off by a
  // blank or "-". A bare id matches with an empty first group, while 33 hex digits in a row do not
  // match at all.
  return PW_RE("^(?:([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*?)[ -])?([0-9a-f]{32})\\z");
}

}  // namespace

std::string ExportHosts::shared_prefix() const {
  std::size_t n = 0;
  while (n < first.size() && n < second.size() && first[n] == second[n]) ++n;
  return first.substr(0, n);
}

ExportIdSplit split_export_id(std::string_view stem) {
  std::string_view g[3];
  // Without an id the whole stem becomes the title, untrimmed.
  if (!search_from(export_id_re(), stem, 0, g, 3)) return {std::string(stem), std::nullopt};
  return {std::string(trim(g[1])), std::string(g[2])};
}

// Uses the same pattern as `split_export_id`, so a name with a title before the id is accepted too
// and the title is dropped.
std::optional<std::string> export_id(std::string_view name) {
  std::string_view g[3];
  if (!search_from(export_id_re(), name, 0, g, 3)) return std::nullopt;
  return std::string(g[2]);
}

std::optional<std::string> export_link_id(std::string_view target, const ExportHosts& hosts) {
  // Lowering the whole address lets upper-case hosts and hex digits match and makes the returned
  // id lower case. `rest`, `host` and `path` are views into `t`. The names in `hosts` must be
  // lower case themselves.
  const std::string t = to_lower(target);
  std::string_view rest;
  if (t.starts_with("http://")) {
    rest = std::string_view(t).substr(7);
  } else if (t.starts_with("https://")) {
    rest = std::string_view(t).substr(8);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  const bool known = host == hosts.first || host.ends_with("." + hosts.first) || host.ends_with("." + hosts.second);
  if (!known) return std::nullopt;
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // Ids in the query or fragment do not count; when the mark is absent, `find` gives npos and the
  // path stays whole.
  path = path.substr(0, path.find('?'));
  path = path.substr(0, path.find('#'));
  std::string flat;
  std::size_t pos = 0;
  std::string_view m[1];
  // Dashed ids (8-4-4-4-12 digits) are rewritten to the plain 32-digit form. Other dashes stay, so
  // hex letters of a title, as in "cafe-" before an id, do not run into it.
  const RE2& uuid = PW_RE("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  while (pos <= path.size() && search_from(uuid, path, pos, m, 1)) {
    const auto at = static_cast<std::size_t>(m[0].data() - path.data());
    flat.append(path.substr(pos, at - pos));
    for (char c : m[0]) {
      if (c != '-') flat += c;
    }
    pos = at + m[0].size();
  }
  flat.append(path.substr(std::min(pos, path.size())));
  std::optional<std::string> last;
  pos = 0;
  // Later matches overwrite earlier ones, so a path with a parent's id followed by a page's id
  // yields the page's.
  while (pos < flat.size() && search_from(PW_RE("[0-9a-f]{32}"), flat, pos, m, 1)) {
    last = std::string(m[0]);
    pos = static_cast<std::size_t>(m[0].data() - flat.data()) + m[0].size();
  }
  return last;
}

std::vector<LinkMatch> find_links(std::string_view text) {
  std::vector<LinkMatch> out;
  // The quoted title is matched but not captured. A target ends at its first ")": "[x](a(b)c)"
  // gives the target "a(b".
  const RE2& re = PW_RE("(!?)\\[([^\\]]*)\\]\\(([^)\\t\\n\\x0B\\x0C\\r ]+)(?:[\\t\\n\\x0B\\x0C\\r ]+\"[^\"]*\")?\\)");
  std::size_t pos = 0;
  std::string_view g[4];
  while (pos <= text.size() && search_from(re, text, pos, g, 4)) {
    LinkMatch m;
    m.bang = std::string(g[1]);
    m.label = std::string(g[2]);
    m.start = static_cast<std::size_t>(g[0].data() - text.data());
    m.end = m.start + g[0].size();
    m.target = std::string(g[3]);
    out.push_back(std::move(m));
    pos = out.back().end > out.back().start ? out.back().end : out.back().end + 1;
  }
  return out;
}

namespace {

// `pass` over each stretch of the text between code, which stays as written;
// no match of a pass starts in code or runs into it.
template <class Pass>
std::string outside_code(std::string_view text, Pass&& pass) {
  // The loop relies on ranges that ascend without overlapping; otherwise `start - at` would wrap
  // around. Each pass sees its stretch as a text of its own, with offsets counted from zero.
  const CodeRanges code(text);
  if (code.ranges().empty()) return pass(text);
  std::string out;
  std::size_t at = 0;
  for (const auto& [start, end] : code.ranges()) {
    out += pass(text.substr(at, start - at));
    out.append(text.substr(start, end - start));
    at = end;
  }
  out += pass(text.substr(at));
  return out;
}

}  // namespace

std::string rewrite_inline_links(std::string_view all, const TargetRewrite& rewrite) {
  return outside_code(all, [&](std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (const LinkMatch& m : find_links(text)) {
      out.append(text.substr(at, m.start - at));
      // `rewrite` receives the target as written, percent escapes included.
      if (auto target = rewrite(m.target)) {
        out += m.bang + "[" + m.label + "](" + *target + ")";
      } else {
        out.append(text.substr(m.start, m.end - m.start));
      }
      at = m.end;
    }
    out.append(text.substr(at));
    return out;
  });
}

std::string rewrite_embeds(std::string_view all) {
  return outside_code(all, [&](std::string_view text) {
    std::string out;
    std::size_t at = 0;
    std::string_view g[2];
    // The part after "|", such as a width, is matched so that it disappears with the embed, but it
    // is not captured.
    while (at <= text.size() && search_from(PW_RE("!\\[\\[([^\\]|]+)(?:\\|[^\\]]*)?\\]\\]"), text, at, g, 2)) {
      const auto start = static_cast<std::size_t>(g[0].data() - text.data());
      out.append(text.substr(at, start - at));
      const std::string target(trim(g[1]));
      const std::size_t slash = target.rfind('/');
      const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
      out += "![" + name + "](<" + target + ">)";
      at = start + g[0].size();
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
  });
}

std::string rewrite_wiki_links(std::string_view all, const WikiLookup& lookup) {
  const RE2& re = PW_RE("\\[\\[([^\\]|]+)(?:\\|([^\\]]*))?\\]\\]");
  return outside_code(all, [&](std::string_view text) {
    std::string out;
    std::size_t at = 0;     // copied up to here
    std::size_t from = 0;   // search from here
    std::string_view g[3];
    while (from <= text.size() && search_from(re, text, from, g, 3)) {
      const auto start = static_cast<std::size_t>(g[0].data() - text.data());
      // An embed is skipped by moving only `from`; `at` stays behind, so the embed's text is
      // copied along with the next piece.
      if (start > 0 && text[start - 1] == '!') {
        from = start + 1;
        continue;
      }
      const std::string name(trim(g[1]));
      // "[[Page]]" and "[[Page|]]" both show the page name.
      const std::string label = g[2].empty() ? name : std::string(g[2]);
      out.append(text.substr(at, start - at));
      // "Page#Heading" names the page; the heading stays in the label.
      std::optional<std::string> id = lookup(to_lower(name));
      const std::size_t hash = name.find('#');
      // The full name is tried first, so a page whose title really contains "#" wins over a
      // heading reference. "[[#Heading]]" has no page part and gets no second lookup.
      if (!id && hash != std::string::npos && hash > 0) id = lookup(to_lower(trim(name.substr(0, hash))));
      if (id) {
        out += "[" + replace_all(label, "]", "\\]") + "](page:" + *id + ")";
      } else {
        out.append(g[0]);
      }
      at = from = start + g[0].size();
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
  });
}

std::string escape_link_targets(std::string_view all, const PathExists& exists) {
  return outside_code(all, [&](std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (true) {
      const std::size_t open = text.find("](", at);
      if (open == std::string_view::npos) break;
      const std::size_t dest = open + 2;
      out.append(text.substr(at, dest - at));
      at = dest;
      const std::size_t line_end = std::min(text.find('\n', dest), text.size());
      // Tries one ")" after another on the same line, since the path may contain some itself. For
      // "[a](b (1).png)" the candidates are "b (1" and then "b (1).png"; if the second exists,
      // "b%20%281%29.png" is written.
      std::size_t close = text.find(')', dest);
      while (close != std::string_view::npos && close < line_end) {
        const std::string_view cand = text.substr(dest, close - dest);
        const bool needs = cand.find_first_of(" (") != std::string_view::npos;
        if (needs && !cand.starts_with("<") && cand.find('"') == std::string_view::npos && exists(cand)) {
          // "%" has to go first, or the "%" of the escapes added below would be escaped again,
          // turning "%20" into "%2520".
          std::string esc = replace_all(cand, "%", "%25");
          esc = replace_all(esc, " ", "%20");
          esc = replace_all(esc, "(", "%28");
          esc = replace_all(esc, ")", "%29");
          out += esc + ")";
          at = close + 1;
          break;
        }
        close = text.find(')', close + 1);
      }
    }
    out.append(text.substr(at));
    return out;
  });
}

}  // namespace plumwick::io::page_tree

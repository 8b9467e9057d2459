/*
 * Writes the front matter of a page and decides where each page and attachment of an archive goes.
 * `assign_file_names` works in two passes: pages get their names first, then attachments, since an
 * attachment must give way to sub-pages already named in its folder. Both passes share the
 * `ExportTree`, whose `used` sets hold the lower-cased names given out so far in each folder. Its
 * entries point at the caller's records, which must stay in place while the tree is used.
 */
#include "engine/export/names.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::exports {

std::string quote_value(std::string_view text) {
  // Backslashes are doubled first; after the quotes, the backslash just put before each quote
  // would be doubled too. A title a"b comes out as "a\"b".
  std::string s = io::replace_all(io::replace_all(text, "\\", "\\\\"), "\"", "\\\"");
  // CR LF is replaced as a pair before LF and CR alone, so that one line break leaves one space
  // and not two.
  s = io::replace_all(io::replace_all(s, "\r\n", " "), "\n", " ");
  for (std::string_view brk : {"\r", "\u0085", "\u2028", "\u2029"}) s = io::replace_all(s, brk, " ");
  return "\"" + s + "\"";
}

std::string format_instant(std::int64_t ms) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z.
  constexpr std::int64_t kMin = -62167219200000, kMax = 253402300799999;
  // Beyond these limits the year would need a sign or a fifth digit.
  ms = std::clamp(ms, kMin, kMax);
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(ms)};
  // Rounds down, also before 1970, so that the rest of the day is never negative: -1 ms is day
  // 1969-12-31 and a rest of 86399999 ms, written 23:59:59.999.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const auto rest = t - day;
  const auto h = duration_cast<hours>(rest);
  const auto m = duration_cast<minutes>(rest - h);
  const auto s = duration_cast<seconds>(rest - h - m);
  const auto frac = (rest - h - m - s).count();
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(h.count()), static_cast<int>(m.count()), static_cast<long long>(s.count()));
  if (frac != 0) n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%03lld",
                                    static_cast<long long>(frac));
  std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "Z");
  return buf;
}

// Titles, tags and other free text go through `quote_value`, which keeps them on one line, so that
// a title holding "---" cannot end the front matter early.
std::string write_front_matter(const repo::PageRecord& p, bool inline_db) {
  std::string out = "---\ntitle: " + quote_value(p.title) + "\n";
  if (p.icon && p.icon->kind == Icon::Kind::emoji) out += "icon: " + quote_value(p.icon->value) + "\n";
  if (!p.tags.empty()) {
    out += "tags: [";
    for (std::size_t i = 0; i < p.tags.size(); ++i) out += (i ? ", " : "") + quote_value(p.tags[i]);
    out += "]\n";
  }
  if (p.created) out += "created: " + format_instant(*p.created) + "\n";
  if (p.updated) out += "updated: " + format_instant(*p.updated) + "\n";
  if (p.source_url) out += "source: " + quote_value(*p.source_url) + "\n";
  if (p.reminder) {
    out += "reminder: " + format_instant(p.reminder->at) + "\n";
    if (p.reminder->done) out += "reminder_done: true\n";
  }
  if (inline_db) out += "inline: true\n";
  out += "plumwick: 2\n---\n\n";
  return out;
}

namespace {

std::string upper(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The first `units` UTF-16 code units of `s`; a surrogate pair cut in two
// leaves U+FFFD.
std::string first_utf16_units(std::string_view s, std::size_t units) {
  std::string out;
  std::size_t n = 0;
  for (char32_t c : io::utf8_to_chars(s)) {
    const std::size_t w = c > 0xFFFF ? 2 : 1;
    if (n + w > units) {
      // With 79 of 80 units used a pair no longer fits, and U+FFFD, one unit long, fills the last
      // place.
      if (n < units) utf::append(out, U'\uFFFD');
      break;
    }
    utf::append(out, c);
    n += w;
  }
  return out;
}

}  // namespace

std::string sanitize_file_name(std::string_view text, std::string_view fallback) {
  static const RE2& unsafe = io::compile_fixed("[\\\\/:*?\"<>|\\x00-\\x1f]");
  std::string name(text);
  RE2::GlobalReplace(&name, unsafe, "_");
  name = std::string(io::trim(name));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) name = std::string(fallback);
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "LPT1", "LPT2"};
  // A device name counts up to the first dot and in any case: "con.txt" has the head "CON" and
  // becomes "_con.txt".
  const std::string head = upper(std::string_view(name).substr(0, name.find('.')));
  for (std::string_view d : kDevices)
    if (head == d) {
      name.insert(0, "_");
      break;
    }
  // Cut last, so that the "_" put before a device name counts among the 80 units.
  if (utf::utf16_length(name) > Utf16Offset(80)) name = std::string(io::trim_end(first_utf16_units(name, 80)));
  return name;
}

// The number goes before the last dot. With "photo.png" taken, "Photo.png" becomes "Photo
// (2).png": the comparison ignores case, the name given out keeps it.
std::string unique_file_name(std::string_view name, std::set<std::string>& used) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::string candidate(name);
  for (int n = 2; used.contains(io::to_lower(candidate)); ++n)
    candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
  used.insert(io::to_lower(candidate));
  return candidate;
}

bool read_as_page(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = io::to_lower(file_name.substr(dot + 1));
  return ext == "md" || ext == "markdown" || ext == "txt" || ext == "csv";
}

namespace {

// The page's name among its siblings: its title, or the title with the first
// free number from 2 on. The numbers tried before for that title in that
// folder are taken, so the search goes on from the last one given: many
// pages of one title in a folder are named in time that grows with them.
std::string sibling_name(const std::string& base, const std::string& parent, ExportTree& tree) {
  std::set<std::string>& siblings = tree.used[parent];
  // Taken when either the folder name or the file name is.
  const auto taken = [&](const std::string& n) {
    const std::string l = io::to_lower(n);
    return siblings.contains(l) || siblings.contains(l + ".md");
  };
  std::string name = base;
  if (taken(name)) {
    // A new title starts from 0, raised to 2. After "Notes" and "Notes (2)" the stored number is
    // 3, so a third page tries "Notes (3)" at once.
    int& n = tree.next_number[parent + '/' + io::to_lower(base)];
    n = std::max(n, 2);
    while (taken(name = base + " (" + std::to_string(n) + ")")) ++n;
    ++n;
  }
  // A page owns two names, its file and the folder of its sub-pages and attachments, and both are
  // kept even when the folder stays unused.
  siblings.insert(io::to_lower(name));
  siblings.insert(io::to_lower(name + ".md"));
  return name;
}

// Depth first, with a stack of its own: a page comes before its sub-pages,
// and they before its next sibling.
void assign_page_paths(const std::vector<repo::PageRecord>& records, const std::string& parent, ExportTree& tree) {
  struct Level {
    const std::vector<repo::PageRecord>* records;
    std::size_t next;
    std::string folder;
  };
  std::vector<Level> open;
  open.push_back(Level{&records, 0, parent});
  while (!open.empty()) {
    // This reference is lost when `open` grows, so the push of the sub-pages has to be the last
    // thing done with it.
    Level& level = open.back();
    if (level.next == level.records->size()) {
      open.pop_back();
      continue;
    }
    const repo::PageRecord& r = (*level.records)[level.next++];
    const std::string base = sanitize_file_name(io::is_blank(r.title) ? "Untitled" : r.title, "Untitled");
    const std::string name = sibling_name(base, level.folder, tree);
    std::string folder = level.folder.empty() ? name : level.folder + "/" + name;
    // The index is taken before the entry is appended. A record without an id gets its file too,
    // but links cannot find it.
    if (r.id) tree.by_page[*r.id] = tree.entries.size();
    tree.entries.push_back(ExportEntry{folder + ".md", &r, {}});
    if (!r.children.empty()) open.push_back(Level{&r.children, 0, std::move(folder)});
  }
}

}  // namespace

void assign_file_names(const std::vector<repo::PageRecord>& records, const std::string& parent, ExportTree& tree) {
  // Entries from earlier calls are skipped: naming their attachments again would find their own
  // names taken and number them anew.
  const std::size_t first = tree.entries.size();
  assign_page_paths(records, parent, tree);
  for (std::size_t i = first; i < tree.entries.size(); ++i) assign_attachment_paths(tree.entries[i], tree);
}

void assign_attachment_paths(ExportEntry& entry, ExportTree& tree) {
  if (entry.page->attachments.empty()) return;
  const std::string folder = entry.path.substr(0, entry.path.size() - 3);  // without ".md"
  // Only the page's sub-pages have names in its folder yet: an attachment
  // named like one of them goes with those that would read back as pages,
  // so that it keeps its name.
  const std::set<std::string> pages = tree.used[folder];
  // `pages` is a copy taken before the loop: `used` grows with each attachment, and a second
  // "a.png" must become "a (2).png" in the same folder instead of going aside.
  for (const repo::PageRecordAttachment& a : entry.page->attachments) {
    const std::string file = sanitize_file_name(a.name, "file");
    const bool aside = read_as_page(file) || pages.contains(io::to_lower(file));
    const std::string dir = aside ? folder + "/" + std::string(kPageLikeAttachments) : folder;
    entry.attachment_paths[a.id] = dir + "/" + unique_file_name(file, tree.used[dir]);
  }
}

}  // namespace plumwick::exports

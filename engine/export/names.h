// Names of exported files: the front matter of a page, file names valid on
// the desktop file systems, the case-insensitive clash rule inside a folder,
// and the paths of every page and attachment of an archive export.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/repo/page_types.h"

namespace plumwick::exports {

// The text between double quotes, with "\" and the quote escaped and line
// breaks (LF, CR, U+0085, U+2028, U+2029) written as spaces, so that the
// value stays on its line and reads back.
std::string quote_value(std::string_view text);
// UTC "YYYY-MM-DDTHH:MM:SS[.mmm]Z"; times outside the years 0000-9999 are
// written as the nearest time inside them.
std::string format_instant(std::int64_t ms);
// "---", title, icon, tags, created, updated, source, reminder,
// reminder_done, "inline: true" for the page of an inline database,
// "plumwick: 2", "---" and an empty line.
std::string write_front_matter(const repo::PageRecord& page, bool inline_db = false);

// Characters Windows forbids become "_", the ends are trimmed, trailing dots
// and spaces go, an empty result is `fallback`, the device names CON PRN AUX
// NUL COM1 COM2 LPT1 LPT2 get a leading "_", and at most 80 UTF-16 units stay.
std::string sanitize_file_name(std::string_view text, std::string_view fallback);
// `name`, or "stem (N).ext" for the first N from 2 whose lower-cased form is
// not in `used`; the chosen name's lower-cased form joins `used`.
std::string unique_file_name(std::string_view name, std::set<std::string>& used);

// One exported page of an archive.
struct ExportEntry {
  std::string path;  // the Markdown file, "/" between folders
  const repo::PageRecord* page = nullptr;
  std::map<std::string, std::string> attachment_paths;  // attachment id -> archive path
};

struct ExportTree {
  std::vector<ExportEntry> entries;                       // pre-order
  std::unordered_map<std::string, std::size_t> by_page;   // page id -> entry
  std::map<std::string, std::set<std::string>> used;      // folder -> lower-cased names
  // folder + "/" + lower-cased title -> the number a page of that title
  // there tries first
  std::unordered_map<std::string, int> next_number;
};

// The folder, inside a page's folder, of the attachments whose names would
// be read back as pages or tables (".md", ".markdown", ".txt", ".csv") or
// are taken by a sub-page; the import reads the files inside it as the
// page's attachments.
inline constexpr std::string_view kPageLikeAttachments = ".plumwick-attachments";
bool read_as_page(std::string_view file_name);

// Appends an entry for every record of `records` and their descendants, then
// names their attachments. Pages are named first, so that the path of every
// page is known before any page is read in full; an attachment named like a
// sub-page's file or folder goes into the folder `kPageLikeAttachments`.
void assign_file_names(const std::vector<repo::PageRecord>& records, const std::string& parent, ExportTree& tree);
// The archive paths of the attachments of the entry's page.
void assign_attachment_paths(ExportEntry& entry, ExportTree& tree);

}  // namespace plumwick::exports

// Date, line and path functions of the importers: ISO date-times with and
// without offsets, local date-times as Unix milliseconds in the machine's
// zone, numeric date parts out of free text, line splitting, the last path
// segment, and the resolution of a link written in an imported tree of files
// to the path of one of its files.
//
// `datetime_to_ms` moves a local time that the clocks skip one hour later,
// once; the database cells' `db::dates::local_instant` has its own rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plumwick::io::kt {

// A day with a time of day, no zone.
struct LocalDateTime {
  std::int32_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  std::uint32_t seconds = 0;  // of the day
  std::uint32_t nanos = 0;
  bool operator==(const LocalDateTime&) const = default;
};

// An instant with the fixed offset it was written with.
struct OffsetDateTime {
  std::int64_t unix_ms = 0;
  std::int32_t offset_seconds = 0;
  bool operator==(const OffsetDateTime&) const = default;
};

// Whether year-month-day names a real day (years 0000 to 9999).
bool valid_day(std::int64_t year, std::int64_t month, std::int64_t day);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// "YYYY-MM-DD" exactly, a real day: midnight of it.
std::optional<LocalDateTime> parse_iso_date(std::string_view text);
// "YYYY-MM-DDTHH:MM", optionally ":SS" and "." with one to nine digits.
std::optional<LocalDateTime> parse_iso_datetime(std::string_view text);
// An ISO date-time followed by "Z" or "+HH[:MM[:SS]]" / "-HH...".
std::optional<OffsetDateTime> parse_datetime_text(std::string_view text);
// The local date-time in the machine's zone, in Unix milliseconds.
std::optional<std::int64_t> datetime_to_ms(const LocalDateTime& local);
// The same in the named zone (for tests and callers that know the zone).
std::optional<std::int64_t> datetime_to_ms_in(const LocalDateTime& local, std::string_view zone);

// The three digit groups of a leading numeric date ("1-2 digits" and the
// like, one separator of "-", "." or "/" used twice), in written order.
std::optional<std::array<std::string, 3>> leading_date_parts(std::string_view text);
std::optional<std::array<std::string, 3>> first_range_date_parts(const std::vector<std::string>& texts);

// Split at "\r\n", "\r" and "\n"; the text after the last break is a line.
std::vector<std::string> split_lines(std::string_view text);
std::string after_last(std::string_view text, char c, std::string_view fallback);

// Percent escapes decoded (a "+" stays a plus sign); invalid UTF-8 becomes
// U+FFFD; a malformed escape leaves the whole text as it was.
std::string url_decode_keep_plus(std::string_view text);
// "/"-separated path: empty and "." segments dropped, ".." removes the
// segment before it (and is dropped at the top), then NFC.
std::string normalize_tree_path(std::string_view path);

// The files of an imported tree and the folders that hold them.
struct TreeIndex {
  std::vector<std::string> files;
  std::unordered_map<std::string, std::string> listed;  // normalised path -> listed path
  std::unordered_set<std::string> folders;
  bool no_name_matching = false;
};
// A link target written in a page of folder `base` to a file or folder of
// the tree; none when it names nothing there.
std::optional<std::string> resolve_link(const TreeIndex& index, const std::optional<std::string>& base,
                                        std::string_view target, bool decode);
// The stems of the ".md" and ".csv" paths (letter case ignored), in order.
std::vector<std::string> doc_stems(const std::vector<std::string>& paths);

}  // namespace plumwick::io::kt

/*
 * Reads dates, times and link paths from imported text, reporting input it cannot accept as an
 * empty optional. The ISO parsers build on each other: the offset form cuts off its zone and
 * passes the rest to the date-time parser, which passes the day to the date parser. Both
 * conversions to Unix milliseconds count days with days_from_civil; one subtracts the written
 * offset, the other asks the time zone database. Links take a separate path, in which resolve_link
 * decodes, joins and normalises a target before looking it up in the tree. The functions keep no
 * state between calls.
 */
#include "engine/io/kt.h"

#include <date/tz.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::kt {

namespace {

// An empty string is rejected, so a true result means that num() has at least one digit to read.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Nothing is checked here: callers test with digits() first and pass at most nine characters,
// whose largest value, 999999999, fits in 32 bits.
unsigned num(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// An empty name means the machine's zone, where TZ takes precedence over the system setting. A TZ
// that cannot be found falls back to UTC, while an unknown name passed in gives null.
const date::time_zone* zone_named(std::string_view name) {
  try {
    if (name.empty()) {
      if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != 0) {
        std::string_view z(tz);
        // POSIX allows a colon before the zone name in TZ, which is not part of the name.
        if (z.front() == ':') z.remove_prefix(1);
        try {
          return date::locate_zone(std::string(z));
        } catch (...) {
          return date::locate_zone("UTC");
        }
      }
      return date::current_zone();
    }
    return date::locate_zone(std::string(name));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool valid_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const std::int64_t max = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= max;
}

// Days since 1970-01-01, negative before it. The caller must pass a real day, as nothing is
// checked.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the 400-year era
  // rounded down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year from 0: March is month 0 and January month 10, so January 1 gives
  // (153 * 10 + 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 and day 135080 within it give
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::optional<LocalDateTime> parse_iso_date(std::string_view t) {
  // The length is tested first, which keeps the fixed positions below inside the text.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (!digits(t.substr(0, 4)) || !digits(t.substr(5, 2)) || !digits(t.substr(8, 2))) return std::nullopt;
  LocalDateTime out;
  out.year = static_cast<std::int32_t>(num(t.substr(0, 4)));
  out.month = num(t.substr(5, 2));
  out.day = num(t.substr(8, 2));
  if (!valid_day(out.year, out.month, out.day)) return std::nullopt;
  return out;
}

std::optional<LocalDateTime> parse_iso_datetime(std::string_view t) {
  const std::size_t tpos = t.find('T');
  if (tpos == std::string_view::npos) return std::nullopt;
  auto day = parse_iso_date(t.substr(0, tpos));
  if (!day) return std::nullopt;
  std::string_view r = t.substr(tpos + 1);
  if (r.size() < 5 || r[2] != ':' || !digits(r.substr(0, 2)) || !digits(r.substr(3, 2))) return std::nullopt;
  const unsigned h = num(r.substr(0, 2)), m = num(r.substr(3, 2));
  unsigned s = 0;
  std::uint32_t nanos = 0;
  r.remove_prefix(5);
  if (!r.empty()) {
    if (r.size() < 3 || r[0] != ':' || !digits(r.substr(1, 2))) return std::nullopt;
    s = num(r.substr(1, 2));
    r.remove_prefix(3);
    if (!r.empty()) {
      // The size includes the dot, so 2 to 10 means one to nine digits.
      if (r[0] != '.' || r.size() < 2 || r.size() > 10 || !digits(r.substr(1))) return std::nullopt;
      std::string frac(r.substr(1));
      // Zeros are added on the right to make the fraction nanoseconds: ".5" becomes 500000000.
      frac.resize(9, '0');
      nanos = num(frac);
    }
  }
  // A leap second written as 60 and the hour 24 are both rejected.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  day->seconds = h * 3600 + m * 60 + s;
  day->nanos = nanos;
  return day;
}

std::optional<OffsetDateTime> parse_datetime_text(std::string_view t) {
  const std::size_t tpos = t.find('T');
  if (tpos == std::string_view::npos) return std::nullopt;
  // The last sign or "Z" starts the zone. In "2024-01-02T03:04" that is the hyphen before the day,
  // which lies ahead of the "T", so a text without a zone is rejected.
  const std::size_t split = t.find_last_of("+-Z");
  if (split == std::string_view::npos || split <= tpos) return std::nullopt;
  auto local = parse_iso_datetime(t.substr(0, split));
  if (!local) return std::nullopt;
  std::string_view zone = t.substr(split);
  std::int32_t offset = 0;
  if (zone != "Z") {
    if (zone[0] == 'Z') return std::nullopt;
    const int sign = zone[0] == '-' ? -1 : 1;
    std::string_view rest = zone.substr(1);
    int parts[3] = {0, 0, 0};
    int n = 0;
    // Reads one to three two-digit parts separated by colons. A trailing colon fails on the next
    // round because no digits follow, and the test of `n` keeps a fourth part from being stored.
    while (true) {
      if (n == 3 || rest.size() < 2 || !digits(rest.substr(0, 2))) return std::nullopt;
      parts[n++] = static_cast<int>(num(rest.substr(0, 2)));
      rest.remove_prefix(2);
      if (rest.empty()) break;
      if (rest[0] != ':') return std::nullopt;
      rest.remove_prefix(1);
    }
    if (parts[0] > 18 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    offset = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  }
  const std::int64_t local_ms = (days_from_civil(local->year, local->month, local->day) * 86400 + local->seconds) *
                                    1000 +
                                local->nanos / 1000000;
  // Local time is ahead of UTC by the offset, so it is subtracted: 1970-01-01T05:30+05:30 has
  // 19800 seconds on both sides and gives 0.
  return OffsetDateTime{local_ms - std::int64_t{offset} * 1000, offset};
}

std::optional<std::int64_t> datetime_to_ms_in(const LocalDateTime& l, std::string_view zone_name) {
  const date::time_zone* zone = zone_named(zone_name);
  if (zone == nullptr) return std::nullopt;
  using namespace std::chrono;
  const std::int64_t local_s = days_from_civil(l.year, l.month, l.day) * 86400 + l.seconds;
  // A local time skipped by the clocks is tried once more an hour later: 02:30 in a gap from 02:00
  // to 03:00 counts as 03:30. If that does not exist either, the result is empty.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const date::local_seconds ls{seconds(local_s + attempt * 3600)};
    try {
      const date::local_info info = zone->get_info(ls);
      if (info.result == date::local_info::nonexistent) continue;
      // When the clocks go back and a local time occurs twice, `first` holds the offset before the
      // change, so the earlier instant is chosen.
      const std::int64_t sys = local_s + attempt * 3600 - info.first.offset.count();
      return sys * 1000 + l.nanos / 1000000;
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> datetime_to_ms(const LocalDateTime& local) { return datetime_to_ms_in(local, ""); }

std::optional<std::array<std::string, 3>> leading_date_parts(std::string_view text) {
  // Cuts off a time after a space or "T"; when neither occurs, find returns npos and the text
  // stays whole.
  text = text.substr(0, text.find(' '));
  text = text.substr(0, text.find('T'));
  std::string_view m[6];
  if (!match_full(PW_RE("([0-9]{1,4})([-./])([0-9]{1,2})([-./])([0-9]{1,4})"), text, m, 6)) return std::nullopt;
  // Both separators must agree: "1/2/2024" passes, "1/2-2024" does not. Whether the numbers form a
  // real date is not tested, nor which one is the year.
  if (m[2] != m[4]) return std::nullopt;
  return std::array<std::string, 3>{std::string(m[1]), std::string(m[3]), std::string(m[5])};
}

std::optional<std::array<std::string, 3>> first_range_date_parts(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    std::size_t start = 0;
    while (true) {
      const std::size_t arrow = t.find("\xE2\x86\x92", start);
      // Pieces between arrows are tried in turn, so one that holds no date does not hide a date
      // after it. The arrow takes three bytes in UTF-8, hence the step of 3.
      const std::string_view piece = std::string_view(t).substr(start, arrow == std::string::npos ? arrow : arrow - start);
      if (auto parts = leading_date_parts(trim(piece))) return parts;
      if (arrow == std::string::npos) break;
      start = arrow + 3;
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_lines(std::string_view text) { return split_any_break(text); }

// `fallback` is used only when `c` does not occur; a text that ends in `c` gives an empty string.
std::string after_last(std::string_view text, char c, std::string_view fallback) {
  const std::size_t p = text.rfind(c);
  return std::string(p == std::string_view::npos ? fallback : text.substr(p + 1));
}

std::string url_decode_keep_plus(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two hex digits after the "%". For "a%20b%" the original text comes back,
    // including the escape already decoded.
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return std::string(text);
    out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
    i += 2;
  }
  // Validity is judged on the whole result, because a character may be spread over several
  // escapes, as in "%C3%A9".
  if (utf::is_valid(out)) return out;
  return chars_to_utf8(utf8_to_chars(out));
}

std::string normalize_tree_path(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // Using "<=" lets the last segment, even an empty one, be handled before `start` passes the end.
  // "a/../../b/./c" gives "b/c".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(start, slash - start);
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    start = slash + 1;
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '/';
    joined += kept[i];
  }
  return nfc(joined);
}

std::optional<std::string> resolve_link(const TreeIndex& index, const std::optional<std::string>& base,
                                        std::string_view target, bool decode) {
  // Fragment and query are cut before decoding, so an encoded "%23" in a file name is not taken
  // for the start of a fragment.
  target = target.substr(0, target.find('#'));
  target = target.substr(0, target.find('?'));
  if (target.empty()) return std::nullopt;
  const std::string decoded = decode ? url_decode_keep_plus(target) : std::string(target);
  std::string joined;
  // A leading slash means the root of the tree and ignores `base`; normalising then removes the
  // slash.
  if (!decoded.empty() && decoded[0] == '/') {
    joined = decoded;
  } else if (base && !base->empty()) {
    joined = *base + "/" + decoded;
  } else {
    joined = decoded;
  }
  std::string path = normalize_tree_path(joined);
  if (index.listed.contains(path) || index.folders.contains(path)) return path;
  // Searching by file name alone is meant for bare names; a target with a slash states a place and
  // has to match there.
  if (decoded.find('/') != std::string::npos || index.no_name_matching) return std::nullopt;
  const std::string name = nfc(decoded);
  std::optional<std::string> found;
  for (const std::string& f : index.files) {
    if (after_last(f, '/', f) != name) continue;
    // A second file of the same name makes the link ambiguous, and it is left unresolved rather
    // than guessed.
    if (found) return std::nullopt;
    found = f;
  }
  return found;
}

std::vector<std::string> doc_stems(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    const std::string lower = ascii_lower(p);
    if (!lower.ends_with(".md") && !lower.ends_with(".csv")) continue;
    const std::string name = after_last(p, '/', p);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes, so "Notes.v2.MD" gives "Notes.v2". A file named just ".md"
    // adds an empty stem.
    out.push_back(dot == 0 ? std::string() : name.substr(0, dot));
  }
  return out;
}

}  // namespace plumwick::io::kt

/*
 * Turns typed search text into a SearchQuery, and date filter values into UTC millisecond ranges.
 * parse_search_query walks the text term by term: an optional minus, an optional known key with
 * its colon, then a quoted or bare value. Terms without a key are folded into the word lists,
 * while keyed ones go through apply_key, which hands created and updated values to
 * parse_date_filter. That function counts days in the given zone and reads absolute dates with
 * parse_search_date. A date that cannot be worked out comes back as an empty optional, and its
 * filter is left out.
 */
#include "engine/repo/search_query.h"

#include <array>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine/io/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::repo {

namespace {

using db::dates::CivilDay;

bool white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// ASCII is settled by the two ranges; the Unicode table is asked only from U+00AA on, the first
// alphabetic code point past ASCII.
bool key_letter(UChar32 c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

std::string utf8(const io::Chars& s, std::size_t from, std::size_t to) {
  to = std::min(to, s.size());
  if (from >= to) return {};
  return io::chars_to_utf8(s.data() + from, s.data() + to);
}

std::string folded_value(std::string_view raw) { return std::string(utf::trim_white_space(fold_search_text(raw))); }

// White space pieces of a folded value, none empty.
std::vector<std::string> split_white(const std::string& text) {
  std::vector<std::string> out;
  const io::Chars cps = io::utf8_to_chars(text);
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is flushed too. A run of white space gives i
  // == start, which adds nothing: " a  b" yields "a" and "b".
  for (std::size_t i = 0; i <= cps.size(); ++i) {
    if (i == cps.size() || white(static_cast<UChar32>(cps[i]))) {
      if (i > start) out.push_back(utf8(cps, start, i));
      start = i + 1;
    }
  }
  return out;
}

// Zero means the character opens no quotation; the parser uses that as its test for a quoted
// value.
char32_t closing_quote(char32_t open) {
  switch (open) {
    case U'"': return U'"';
    case U'\u00AB': return U'\u00BB';
    case U'\u201C': return U'\u201D';
    default: return 0;
  }
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<CivilDay> add_days(const CivilDay& day, std::int64_t delta) {
  // Far outside the calendar's years either way.
  constexpr std::int64_t kLimit = 12'000'000;
  // Checked before the addition, so a huge delta cannot overflow the day count.
  if (delta > kLimit || delta < -kLimit) return std::nullopt;
  const std::int64_t days = db::dates::days_from_civil(day) + delta;
  const CivilDay out = db::dates::civil_from_days(days);
  // The day arithmetic can land outside the years make_day accepts, so the result is validated
  // again.
  if (!db::dates::make_day(out.year, out.month, out.day)) return std::nullopt;
  return out;
}

void apply_key(SearchQuery& q, std::string_view key, bool negated, const std::string& value,
               std::string_view raw, std::int64_t now_ms, std::string_view zone) {
  auto push = [&](std::vector<std::string>& yes, std::vector<std::string>& no) {
    if (value.empty()) return;
    (negated ? no : yes).push_back(value);
  };
  if (key == "in" || key == "notebook") {
    push(q.within, q.not_within);
  } else if (key == "tag") {
    push(q.tags, q.not_tags);
  } else if (key == "has") {
    if (!value.empty()) q.has.push_back(value);
  } else if (key == "type") {
    // Any other type leaves is_db as it was.
    if (value == "db" || value == "database") q.is_db = !negated;
  } else if (key == "todo") {
    if (value.empty() || value == "true" || value == "open") {
      q.todo = "open";
    } else if (value == "done" || value == "false") {
      q.todo = "done";
    } else {
      q.todo = "any";
    }
  } else if (key == "intitle") {
    if (!value.empty()) q.intitle.push_back(value);
  } else if (key == "created" || key == "updated") {
    if (auto range = parse_date_filter(raw, now_ms, zone)) (key == "created" ? q.created : q.updated).push_back(*range);
  } else if (key == "reminder") {
    q.reminder = value != "false";
  }
}

// Has to agree with the branches of apply_key: a key missing here is read as an ordinary word, and
// one without a branch there would be swallowed with no effect.
constexpr std::array<std::string_view, 10> kKeys = {"in",      "notebook", "tag",     "has",     "type",
                                                    "todo",    "intitle",  "created", "updated", "reminder"};

}  // namespace

SearchQuery parse_search_query(std::string_view text, std::int64_t now_ms, std::string_view zone) {
  SearchQuery q;
  const io::Chars s = io::utf8_to_chars(text);
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (true) {
    while (i < n && white(static_cast<UChar32>(s[i]))) ++i;
    if (i >= n) break;
    bool negated = false;
    // A minus negates only when something follows it directly; in "- word" it is a term of its
    // own.
    if (s[i] == U'-' && i + 1 < n && !white(static_cast<UChar32>(s[i + 1]))) {
      negated = true;
      ++i;
    }
    std::size_t letters = i;
    while (letters < n && key_letter(static_cast<UChar32>(s[letters]))) ++letters;
    std::string key;
    std::size_t value_start = i;
    if (letters > i && letters < n && s[letters] == U':') {
      const std::string candidate = io::to_lower(utf8(s, i, letters));
      for (std::string_view k : kKeys)
        if (candidate == k) key = candidate;
      if (!key.empty()) value_start = letters + 1;
    }
    std::size_t value_end = value_start;
    bool quoted = false;
    if (value_start < n && closing_quote(s[value_start]) != 0) {
      quoted = true;
      const char32_t close = closing_quote(s[value_start]);
      std::size_t j = value_start + 1;
      while (j < n && s[j] != close) ++j;
      value_end = j;
      // An unclosed quotation runs to the end of the text. After a closed one the next term may
      // follow without a space: "a b"c gives the phrase and then c.
      i = j < n ? j + 1 : n;
      ++value_start;
    } else {
      while (value_end < n && !white(static_cast<UChar32>(s[value_end]))) ++value_end;
      i = value_end;
    }
    const std::string raw = utf8(s, value_start, value_end);
    const std::string value = folded_value(raw);
    if (!key.empty()) {
      apply_key(q, key, negated, value, utf::trim_white_space(raw), now_ms, zone);
      continue;
    }
    if (value.empty()) continue;
    auto& target = negated ? q.not_words : q.words;
    if (quoted) {
      target.push_back(value);
    } else {
      // A bare term holds no white space as typed, so this splits only where folding has put some
      // in.
      for (std::string& piece : split_white(value)) target.push_back(std::move(piece));
    }
  }
  return q;
}

// Splits on hyphens and chooses the form by the number of parts. The period is half open: 2024-02
// gives 1 February and 1 March, 2024 gives 1 January 2024 and 1 January 2025.
std::optional<SearchPeriod> parse_search_date(std::string_view text) {
  text = utf::trim_white_space(text);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  auto num = [](std::string_view s) -> std::optional<std::int64_t> {
    // Nine digits at most keep the sum below far from overflow; signs and inner spaces are
    // refused.
    if (!all_ascii_digits(s) || s.size() > 9) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
  };
  auto day_period = [](const CivilDay& d) -> std::optional<SearchPeriod> {
    auto after = add_days(d, 1);
    if (!after) return std::nullopt;
    return SearchPeriod{d, *after};
  };
  auto month_period = [](std::int64_t y, std::int64_t m) -> std::optional<SearchPeriod> {
    auto first = db::dates::make_day(y, m, 1);
    // December has no month 13, so its period ends on 1 January of the next year.
    auto after = m == 12 ? db::dates::make_day(y + 1, 1, 1) : db::dates::make_day(y, m + 1, 1);
    if (!first || !after) return std::nullopt;
    return SearchPeriod{*first, *after};
  };
  if (parts.size() == 3) {
    if (parts[0].size() != 4) return std::nullopt;
    auto y = num(parts[0]), m = num(parts[1]), d = num(parts[2]);
    if (!y || !m || !d) return std::nullopt;
    auto day = db::dates::make_day(*y, *m, *d);
    if (!day) return std::nullopt;
    return day_period(*day);
  }
  if (parts.size() == 2) {
    if (parts[0].size() != 4 || parts[1].empty() || parts[1].size() > 2) return std::nullopt;
    auto y = num(parts[0]), m = num(parts[1]);
    if (!y || !m) return std::nullopt;
    return month_period(*y, *m);
  }
  if (parts.size() == 1 && all_ascii_digits(parts[0])) {
    const std::string_view p = parts[0];
    if (p.size() == 8) {
      // The dereferences hold because the part is known to be all digits and each slice is short
      // enough for num.
      auto day = db::dates::make_day(*num(p.substr(0, 4)), *num(p.substr(4, 2)), *num(p.substr(6, 2)));
      if (!day) return std::nullopt;
      return day_period(*day);
    }
    if (p.size() == 4) {
      const std::int64_t y = *num(p);
      auto first = db::dates::make_day(y, 1, 1);
      auto after = db::dates::make_day(y + 1, 1, 1);
      if (!first || !after) return std::nullopt;
      return SearchPeriod{*first, *after};
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> local_midnight_ms(const CivilDay& day, std::string_view zone) {
  return db::dates::day_start_ms(day, zone);
}

// Tries the named days, then counts with a unit, comparisons, ".." ranges and finally a plain
// date. The current local day is needed first, so without it even an absolute date yields nothing.
std::optional<DateRange> parse_date_filter(std::string_view raw, std::int64_t now_ms, std::string_view zone) {
  const std::string_view value = utf::trim_white_space(raw);
  const auto today = db::dates::local_day(now_ms, zone);
  if (!today) return std::nullopt;
  auto midnight = [&](const CivilDay& d) { return local_midnight_ms(d, zone); };
  auto lower_bound = [](std::int64_t t) { return DateRange{true, t, false, 0}; };
  auto span = [&](const CivilDay& a, const CivilDay& b) -> std::optional<DateRange> {
    auto from = midnight(a), to = midnight(b);
    if (!from || !to) return std::nullopt;
    return DateRange{true, *from, true, *to};
  };
  const std::string low = io::to_lower(value);
  if (low == "today") {
    auto next = add_days(*today, 1);
    if (!next) return std::nullopt;
    return span(*today, *next);
  }
  if (low == "yesterday") {
    auto prev = add_days(*today, -1);
    if (!prev) return std::nullopt;
    return span(*prev, *today);
  }
  if (low.size() >= 2 && all_ascii_digits(std::string_view(low).substr(0, low.size() - 1))) {
    const char unit = low.back();
    if (unit == 'd' || unit == 'w' || unit == 'm' || unit == 'y') {
      std::int64_t count = 0;
      for (std::size_t k = 0; k + 1 < low.size(); ++k) {
        const int digit = low[k] - '0';
        // Tests whether count * 10 + digit would still fit before computing it.
        if (count > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        count = count * 10 + digit;
      }
      std::optional<CivilDay> start;
      if (unit == 'd') {
        // Today counts as one of the days: 7d starts six days ago, and 1d starts today.
        start = count > 12'000'000 ? std::nullopt : add_days(*today, 1 - count);
      } else if (unit == 'w') {
        // The cap comes before the multiplication so that it cannot overflow; add_days then
        // applies its own limit.
        start = count > 2'000'000 ? std::nullopt : add_days(*today, -7 * count);
      } else if (unit == 'm') {
        if (count <= 1'000'000) {
          // Months are counted from year 0 with January as 0. One month before January 2024 is
          // 24288 - 1 = 24287, which splits into year 2023 and month 11, December.
          const std::int64_t months = std::int64_t(today->year) * 12 + (today->month - 1) - count;
          std::int64_t y = months / 12, m = months % 12;
          // Division truncates toward zero, so a negative total leaves a negative remainder: -1
          // gives year 0 and month -1, corrected to year -1 and month 11.
          if (m < 0) {
            m += 12;
            --y;
          }
          if (y >= -32767 && y <= 32767) {
            const unsigned last = db::dates::days_in_month(static_cast<std::int32_t>(y), static_cast<unsigned>(m + 1));
            // The day is cut to the length of the target month: 1m on 31 March 2024 starts on 29
            // February.
            start = db::dates::make_day(y, m + 1, std::min<std::int64_t>(today->day, last));
          }
        }
      } else if (count <= 100'000) {
        start = db::dates::make_day(today->year - count, today->month, today->day);
      }
      if (!start) return std::nullopt;
      auto from = midnight(*start);
      if (!from) return std::nullopt;
      return lower_bound(*from);
    }
  }
  // The two-character operators come first; otherwise ">=2024" would match ">" and leave "=2024",
  // which is no date.
  for (std::string_view op : {">=", "<=", ">", "<"}) {
    if (!value.starts_with(op)) continue;
    auto period = parse_search_date(value.substr(op.size()));
    if (!period) return std::nullopt;
    std::optional<std::int64_t> t;
    const bool from = op[0] == '>';
    // The operator applies to the whole period. With 2024-05, ">=" starts at 1 May and ">" at 1
    // June, while "<" ends before 1 May and "<=" before 1 June.
    if (op == ">=" || op == "<") {
      t = midnight(period->first);
    } else {
      t = midnight(period->after);
    }
    if (!t) return std::nullopt;
    return from ? DateRange{true, *t, false, 0} : DateRange{false, 0, true, *t};
  }
  if (auto dots = value.find(".."); dots != std::string_view::npos) {
    DateRange r;
    const std::string_view left = value.substr(0, dots), right = value.substr(dots + 2);
    // An empty side leaves that end open. The right-hand period is included whole:
    // 2024-01..2024-03 runs up to, but not including, 1 April.
    if (!left.empty()) {
      auto p = parse_search_date(left);
      if (!p) return std::nullopt;
      auto t = midnight(p->first);
      if (!t) return std::nullopt;
      r.has_from = true;
      r.from = *t;
    }
    if (!right.empty()) {
      auto p = parse_search_date(right);
      if (!p) return std::nullopt;
      auto t = midnight(p->after);
      if (!t) return std::nullopt;
      r.has_to = true;
      r.to = *t;
    }
    return r;
  }
  auto p = parse_search_date(value);
  if (!p) return std::nullopt;
  return span(p->first, p->after);
}

}  // namespace plumwick::repo

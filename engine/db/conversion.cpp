/*
 * Makes short ids, works out the edits each row needs once a property has changed type, and reads
 * dates from loosely written text. RowEdits goes through the rows on demand: next passes each to
 * edit and skips those with nothing to change. For one row, edit removes the old form, adds the
 * new one, settles the rich text and finally drops writes without effect. That order matters,
 * because put_edit lets a later write replace an earlier one on the same path.
 */
#include "engine/db/conversion.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "common/panic.h"
#include "crdt/units/random.h"
#include "crdt/units/text_units.h"
#include "engine/db/dates.h"
#include "engine/db/formula/datemath.h"
#include "engine/db/query.h"

namespace plumwick::db {

std::string new_short_id() {
  static constexpr std::string_view kFirst = "abcdefghijklmnopqrstuvwxyz";
  static constexpr std::string_view kRest = "abcdefghijklmnopqrstuvwxyz0123456789";
  RandomSource& random = thread_random();
  // Uniform draws below n: values from the top partial block are drawn again.
  auto draw = [&](std::uint64_t n) {
    // Cuts the range to a multiple of n so that no remainder is favoured. If the largest draw were
    // 10 and n were 4, the limit would be 8: 8, 9 and 10 are drawn again, and 0 to 7 give each
    // remainder twice. n must not be zero.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    std::uint64_t x;
    do x = random.next_u64();
    while (x >= limit);
    return x % n;
  };
  std::string out;
  out += kFirst[draw(kFirst.size())];
  for (int i = 0; i < 5; ++i) out += kRest[draw(kRest.size())];
  return out;
}

namespace conversion {

using K = CellValue::Kind;

// Keeps at most one write per path, with nullopt standing for a removal. Removing a property's
// value and then setting a new one at the same path leaves just the set, in the place of the
// removal.
void put_edit(EditList& edits, Path path, std::optional<json::Value> value) {
  auto it = std::find_if(edits.begin(), edits.end(), [&](const PathWrite& e) { return e.path == path; });
  if (it != edits.end()) {
    it->value = std::move(value);
    return;
  }
  edits.push_back(PathWrite{std::move(path), std::move(value)});
}

namespace {

void remove_items(EditList& edits, const std::string& prop_id, const std::set<std::string>& items) {
  for (const std::string& e : items)
    if (e != "t") put_edit(edits, Path{"prop", prop_id, e}, std::nullopt);
}

// For these types edit writes no new form, though the old form is still removed.
bool stores_nothing(std::string_view type) {
  return type == "rollup" || type == "formula" || type == "created_by" || type == "edited_by" ||
         type == "created_time" || type == "edited_time";
}

}  // namespace

RowEdits::RowEdits(const std::vector<RowInput>& rows, std::string prop_id, const PropDef& prop,
                   const std::map<std::string, CellValue>& converted, ValueWriter write)
    : rows_(rows), prop_id_(std::move(prop_id)), prop_(prop), converted_(converted), write_(std::move(write)) {}

std::optional<RowResult> RowEdits::next() {
  while (at_ < rows_.size()) {
    // The position advances before the result is known, so a row without edits is not visited
    // again.
    if (auto r = edit(rows_[at_++])) return r;
  }
  return std::nullopt;
}

std::optional<RowResult> RowEdits::edit(const RowInput& row) const {
  auto found = converted_.find(row.page_id);
  // The caller must supply a converted value for each row, even one whose value is empty; a gap
  // stops the program instead of losing a value silently.
  if (found == converted_.end()) panic("row_edits: no converted value for a row");
  const CellValue& old_value = row.old_value;
  const CellValue& value = found->second;
  const std::string& type = prop_.type;

  RowResult out;
  out.page_id = row.page_id;
  // The old stored form goes.
  if (row.stored) {
    // With a stored record, the removals follow what is really there, single value and set items
    // alike, whatever the old type says.
    if (row.stored->values.contains(prop_id_)) put_edit(out.edits, Path{"prop", prop_id_}, std::nullopt);
    if (auto set = row.stored->sets.find(prop_id_); set != row.stored->sets.end())
      remove_items(out.edits, prop_id_, set->second);
  } else {
    // Without a stored record, the kind of the old value is the only guide to which paths to
    // remove.
    if (query::cell_empty(&old_value) && query::cell_empty(&value)) return std::nullopt;
    switch (old_value.kind) {
      case K::multi_select:
      case K::people:
      case K::relation: remove_items(out.edits, prop_id_, old_value.items); break;
      case K::text:
      case K::computed:
      case K::timestamp:
      case K::user: break;
      default: put_edit(out.edits, Path{"prop", prop_id_}, std::nullopt); break;
    }
  }
  // The new form.
  if (type == "text") {
    if (value.kind == K::text) out.text = value.text;
  } else if (!stores_nothing(type)) {
    // If the writer refuses the value, nothing is added and the removals above stand, so the cell
    // ends up empty.
    if (auto writes = write_(prop_, value)) {
      for (PathWrite& w : *writes) put_edit(out.edits, std::move(w.path), std::move(w.value));
    }
    // An unchecked box is stored as no value at all, so this removal replaces whatever the writer
    // put at the path.
    if (type == "checkbox" && value.kind == K::checkbox && !value.checked)
      put_edit(out.edits, Path{"prop", prop_id_}, std::nullopt);
  }
  // The rich text.
  std::optional<RichText> current;
  if (row.stored) {
    if (auto t = row.stored->texts.find(prop_id_); t != row.stored->texts.end()) current = t->second;
  } else if (type == "text" && old_value.kind == K::text) {
    current = old_value.text;
  }
  if (type != "text") {
    // Clearing is asked for only when the old text has visible content; a text whose plain form is
    // empty is left as it is.
    if (current && !current->empty() && !rich_text::plain_text(*current).empty()) {
      out.text.reset();
      out.clear_text = true;
    }
  } else if (out.text) {
    // A text equal to the current one is not rewritten, and a blank text is not written where
    // there was none.
    if (current && *out.text == *current) {
      out.text.reset();
    } else if (!current && (out.text->empty() || rich_text::plain_text(*out.text).empty())) {
      out.text.reset();
    }
  }
  // Only the edits that change what is stored.
  if (row.stored) {
    // This has to follow the merging in put_edit: a value removed and then set again to the same
    // thing is by now a single write, which can be recognised as no change.
    std::erase_if(out.edits,
                  [&](const PathWrite& e) { return !database::write_changes_row(*row.stored, prop_, e); });
  }
  if (out.edits.empty() && !out.text && !out.clear_text) return std::nullopt;
  return out;
}

RowEdits row_edits(const std::vector<RowInput>& rows, std::string prop_id, const PropDef& prop,
                   const std::map<std::string, CellValue>& converted, ValueWriter write) {
  return RowEdits(rows, std::move(prop_id), prop, converted, std::move(write));
}

namespace {

// The names are in lower case because Reader::month lowers only the letters of the text. A name's
// index plus one is the month number.
constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                      "may",     "june",     "july",      "august",
                                                      "september", "october", "november", "december"};

// A cursor over the text for the date-only patterns.
struct Reader {
  // The part of the text not yet read. Each method takes what it matches from the front and leaves
  // the view untouched when it fails.
  std::string_view s;

  bool done() const { return s.empty(); }
  // One to `max` decimal digits.
  std::optional<int> number(std::size_t max) {
    std::size_t n = 0;
    while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    int v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    s.remove_prefix(n);
    return v;
  }
  bool literal(char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  }
  // A full English month name, or its three-letter abbreviation, in any
  // letter case.
  std::optional<int> month(bool full) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      const std::string_view name = full ? kMonths[i] : kMonths[i].substr(0, 3);
      // With abbreviations, "March" matches "mar" and leaves "ch", so the pattern's next literal
      // fails; full names need %B.
      if (s.size() < name.size()) continue;
      bool same = true;
      for (std::size_t j = 0; j < name.size() && same; ++j) {
        char c = s[j];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = c == name[j];
      }
      if (same) {
        s.remove_prefix(name.size());
        return static_cast<int>(i) + 1;
      }
    }
    return std::nullopt;
  }
};

// Reads the whole text by a pattern of %Y, %m, %d, %B, %b and literal
// characters.
std::optional<dates::CivilDay> read_pattern(std::string_view text, std::string_view pattern) {
  Reader r{text};
  std::optional<int> year, month, day;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A lone % at the end of the pattern counts as a literal character.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      if (!r.literal(pattern[i])) return std::nullopt;
      continue;
    }
    const char f = pattern[++i];
    std::optional<int> v;
    switch (f) {
      case 'Y': v = year = r.number(4); break;
      case 'm': v = month = r.number(2); break;
      case 'd': v = day = r.number(2); break;
      case 'B': v = month = r.month(true); break;
      case 'b': v = month = r.month(false); break;
      default: return std::nullopt;
    }
    if (!v) return std::nullopt;
  }
  // Text left over makes the whole read fail, as does a pattern that did not supply year, month
  // and day.
  if (!r.done() || !year || !month || !day) return std::nullopt;
  return dates::make_day(*year, *month, *day);
}

const RE2& date_time_pattern() {
  static const RE2 re(R"(^(\d{4}-\d{2}-\d{2})[ T](\d{1,2}):(\d{2})$)");
  return re;
}

}  // namespace

std::optional<DateValue> parse_date_loose(std::string_view text, std::string_view zone) {
  const std::string_view t = utf::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  static constexpr std::string_view kArrow = "\xE2\x86\x92";  // U+2192
  if (auto arrow = t.find(kArrow); arrow != std::string_view::npos) {
    // Each half is parsed by a recursive call that trims it, so spaces around the arrow do no
    // harm. An unreadable start rejects the text, while an unreadable end gives the start alone.
    auto start = parse_date_loose(t.substr(0, arrow), zone);
    if (!start) return std::nullopt;
    auto end = parse_date_loose(t.substr(arrow + kArrow.size()), zone);
    if (!end) return start;
    auto range = dates::date_range(*start, *end, dates::zone_or_utc(zone));
    if (!range) return std::nullopt;
    return *range;
  }
  if (auto d = formula::dates::parse_text(t, zone)) return d;
  std::string day, hours, minutes;
  if (RE2::FullMatch(re2::StringPiece(t.data(), t.size()), date_time_pattern(), &day, &hours, &minutes)) {
    auto civil = dates::parse_ymd(day);
    int h = 0, m = 0;
    std::from_chars(hours.data(), hours.data() + hours.size(), h);
    std::from_chars(minutes.data(), minutes.data() + minutes.size(), m);
    // An hour of 24 or a minute of 60 ends the parse here, without trying the patterns below.
    if (!civil || h > 23 || m > 59) return std::nullopt;
    const dates::Zone z = dates::zone_or_utc(zone);
    const dates::LocalDateTime local{*civil, dates::TimeOfDay{static_cast<unsigned>(h), static_cast<unsigned>(m)}};
    return dates::date_value_from_ms(dates::to_ms(dates::resolve_local(local, z)), z);
  }
  static constexpr std::array<std::string_view, 7> kPatterns = {"%Y/%m/%d", "%d/%m/%Y",  "%d.%m.%Y", "%B %d, %Y",
                                                                "%b %d, %Y", "%d %B %Y", "%d %b %Y"};
  // The first pattern that fits wins. For "03/04/2024" the year-first pattern reads 3, 4 and 20
  // and fails on the leftover "24"; the day-first one then gives 3 April 2024.
  for (std::string_view pattern : kPatterns) {
    if (auto d = read_pattern(t, pattern)) return DateValue{dates::day_text(*d), {}, {}, {}, {}};
  }
  return std::nullopt;
}

}  // namespace conversion
}  // namespace plumwick::db

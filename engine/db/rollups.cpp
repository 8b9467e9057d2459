/*
 * Reduces the cells of one property across related rows to a single value, chosen by the
 * aggregation's name. compute makes one pass over the cells to count them and to flatten their
 * values into one list, picks the numbers and dates out of that list, and then goes through the
 * names. result_kind tells the type of a column without computing it, so its name lists have to
 * agree with the branches in compute. No state outlives a call.
 */
#include "engine/db/rollups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace plumwick::db::rollups {

namespace {

using V = formula::Value;

// Applies nearly the same tests as query::cell_empty, but here a computed list without elements
// counts as empty too.
bool input_empty(const CellValue& c) {
  using K = CellValue::Kind;
  switch (c.kind) {
    case K::text: return rich_text::plain_text(c.text).empty();
    case K::number: return !c.number;
    case K::select:
    case K::user: return !c.str;
    case K::date: return !c.date;
    case K::other: return !c.other;
    case K::plain: return !c.str || c.str->empty();
    case K::unique_id: return !c.uid;
    case K::multi_select:
    case K::people:
    case K::relation: return c.items.empty();
    case K::checkbox: return !c.checked;
    case K::computed:
      return c.computed->kind == V::Kind::empty || c.computed->kind == V::Kind::error ||
             (c.computed->kind == V::Kind::list && c.computed->list.empty());
    case K::timestamp: return false;
  }
  return true;
}

// No result means that the cell is not a boolean, so it adds to neither the checked nor the
// unchecked count.
std::optional<bool> checkbox_state(const CellValue& c) {
  if (c.kind == CellValue::Kind::checkbox) return c.checked;
  if (c.kind == CellValue::Kind::computed && c.computed->kind == V::Kind::boolean) return c.computed->boolean;
  return std::nullopt;
}

// The smallest (or largest) number, NaN passed over unless all are NaN.
double extreme(const std::vector<double>& n, bool largest) {
  std::optional<double> best;
  for (double x : n) {
    if (std::isnan(x)) continue;
    if (!best || (largest ? x > *best : x < *best)) best = x;
  }
  // n must not be empty: front() is evaluated even if best is set. compute checks for this before
  // it calls.
  return best.value_or(n.front());
}

// The date with the smallest start instant (first on ties).
const DateValue* earliest_by_start(const std::vector<const DateValue*>& dates, dates::Zone zone) {
  const DateValue* best = nullptr;
  std::int64_t key = 0;
  for (const DateValue* d : dates) {
    const std::int64_t k = date_text_to_ms(*d, zone);
    // The first date is taken whatever its instant, so the initial key of 0 is not compared with
    // anything, and dates before 1970 work.
    if (!best || k < key) {
      best = d;
      key = k;
    }
  }
  return best;
}

// The date whose end form has the largest start instant (last on ties).
const DateValue* latest_by_end(const std::vector<const DateValue*>& dates, dates::Zone zone) {
  const DateValue* best = nullptr;
  std::int64_t key = 0;
  for (const DateValue* d : dates) {
    const std::int64_t k = date_text_to_ms(dates::end_form(*d), zone);
    if (!best || k >= key) {
      best = d;
      key = k;
    }
  }
  return best;
}

// A new aggregation in compute that gives a number has to be added here as well, or result_kind
// reports it as show.
constexpr std::array<std::string_view, 17> kNumberNames = {
    "sum",           "avg",           "min",          "max",          "median",          "range",
    "count",         "count_values",  "count_unique", "count_empty",  "count_not_empty", "percent_empty",
    "percent_not_empty", "checked",   "unchecked",    "percent_checked", "percent_unchecked"};

}  // namespace

ResultKind result_kind(std::string_view name) {
  if (std::find(kNumberNames.begin(), kNumberNames.end(), name) != kNumberNames.end()) return ResultKind::number;
  if (name == "earliest" || name == "latest" || name == "date_range") return ResultKind::date;
  return ResultKind::show;
}

// Starts with a fresh seen set, so values from one call do not affect the next.
std::vector<V> unique_values(const std::vector<V>& values, dates::Zone zone) {
  std::set<std::string> seen;
  return values::distinct_values(values, zone, seen);
}

// Two totals are in play: n counts cells, while all holds the flattened values. Three cells that
// give 2, 0 and 3 values have a count of 3 and a count_values of 5.
V compute(std::string_view name, const std::vector<CellValue>& inputs, const PropDef& target, dates::Zone zone,
          const values::NameLookup& people, const values::NameLookup& pages) {
  const double n = static_cast<double>(inputs.size());
  std::vector<V> all;
  std::size_t empty = 0;
  std::size_t checked = 0;
  std::size_t unchecked = 0;
  for (const CellValue& c : inputs) {
    flatten_into(cell_to_value(c, &target, zone, people, pages), all);
    // An unchecked box counts as empty as well as unchecked, so count_empty and unchecked agree
    // for a checkbox property.
    if (input_empty(c)) ++empty;
    if (auto s = checkbox_state(c)) ++(*s ? checked : unchecked);
  }
  std::vector<double> numbers;
  std::vector<const DateValue*> dates;
  for (const V& v : all) {
    if (v.kind == V::Kind::number) numbers.push_back(v.number);
    // These pointers lead into all, which must not grow or be moved while dates is in use.
    if (v.kind == V::Kind::date) dates.push_back(&*v.date);
  }
  // Percentages are fractions of all cells: 1 of 4 gives 0.25. Without cells the result is 0, not
  // the NaN of 0 / 0.
  const auto ratio = [&](double part) { return V::of_number(inputs.empty() ? 0.0 : part / n); };
  const auto num = [](double x) { return V::of_number(x); };

  if (name == "show_unique") return V::of_list(unique_values(all, zone));
  if (name == "count") return num(n);
  if (name == "count_values") return num(static_cast<double>(all.size()));
  if (name == "count_unique") return num(static_cast<double>(unique_values(all, zone).size()));
  if (name == "count_empty") return num(static_cast<double>(empty));
  if (name == "count_not_empty") return num(n - static_cast<double>(empty));
  if (name == "percent_empty") return ratio(static_cast<double>(empty));
  if (name == "percent_not_empty") return ratio(n - static_cast<double>(empty));
  if (name == "checked") return num(static_cast<double>(checked));
  if (name == "unchecked") return num(static_cast<double>(unchecked));
  if (name == "percent_checked") return ratio(static_cast<double>(checked));
  if (name == "percent_unchecked") return ratio(static_cast<double>(unchecked));
  if (name == "sum") {
    // Adding to -0.0 leaves any number as it is, including -0.0 itself, which a start at 0.0 would
    // turn into 0.0.
    double sum = -0.0;
    for (double x : numbers) sum += x;
    return num(sum);
  }
  if (name == "avg" || name == "min" || name == "max" || name == "range" || name == "median") {
    // Without numbers the average would divide by zero, and extreme and the median would read from
    // an empty vector.
    if (numbers.empty()) return V{};
    if (name == "avg") {
      double sum = -0.0;
      for (double x : numbers) sum += x;
      return num(sum / static_cast<double>(numbers.size()));
    }
    if (name == "min") return num(extreme(numbers, false));
    if (name == "max") return num(extreme(numbers, true));
    if (name == "range") return num(extreme(numbers, true) - extreme(numbers, false));
    // NaN sorts last so that the order stays strict and weak.
    std::vector<double> sorted = numbers;
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
      return a < b;
    });
    // An odd count takes the middle value: 1, 5, 9 gives 5. An even count takes the mean of the
    // two middle ones: 1, 2, 3, 4 gives (2 + 3) * 0.5 = 2.5.
    const std::size_t mid = sorted.size() / 2;
    return num(sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) * 0.5);
  }
  if (name == "earliest" || name == "latest" || name == "date_range") {
    // Past this check both searches below return a date, so first and last can be dereferenced.
    if (dates.empty()) return V{};
    const DateValue* first = earliest_by_start(dates, zone);
    const DateValue* last = latest_by_end(dates, zone);
    if (name == "earliest") return V::of_date(dates::start_form(*first));
    if (name == "latest") return V::of_date(dates::end_form(*last));
    // The two ends may come from different rows: June 1 to 3 and June 2 to 9 give June 1 to 9. If
    // date_range gives no result, the aggregate is a default V.
    auto range = dates::date_range(dates::start_form(*first), dates::end_form(*last), zone);
    return range ? V::of_date(*range) : V{};
  }
  // Reached by "show" and by unknown names alike. Moving all is allowed here because dates is no
  // longer read.
  return V::of_list(std::move(all));
}

}  // namespace plumwick::db::rollups

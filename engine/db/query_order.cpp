/*
 * Puts rows in order, splits them into groups, and tests them against a time window or a search
 * text. sort_rows turns cells into sort keys once and then compares the keys; group_rows files
 * rows under string keys, settles the order of those keys and has build_group make each group.
 * Both take pointers to rows that the caller owns, and the rows are copied only in build_group.
 * Rows within a group keep the order they arrive in, so a sorted view needs sort_rows to run
 * before group_rows.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include <date/date.h>
#include <date/iso_week.h>

#include "engine/io/fts.h"
#include "engine/db/numbers.h"
#include "engine/db/query.h"

namespace plumwick::db::query {

namespace {

using K = CellValue::Kind;

// Selects sort by the order of the property's options, not by name. An unknown id gives -1 and so
// comes before the known ones.
double option_position(const PropDef& prop, const std::string& id) {
  for (std::size_t i = 0; i < prop.options.size(); ++i)
    if (prop.options[i].id == id) return static_cast<double>(i);
  return -1;
}

// The fold of a sort text without the blanks it may start or end with (a
// Han or Hangul character is folded with a space on each side).
std::string sort_text(std::string_view text) { return std::string(trim_blank(fts::normalize(text))); }

// Plain byte order; the sign of compare() is reduced to -1, 0 or 1.
int compare_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Months, days and weeks are zero-padded so that, for four-digit years, byte order is also time
// order; group_rows relies on this when it takes keys from a map. Any unit other than week, year
// or day gives a month such as "2024-05".
std::string date_bucket(std::int64_t ms, std::string_view by, dates::Zone zone) {
  const dates::CivilDay d = dates::local_of(dates::from_ms(ms, zone)).day;
  const auto two = [](unsigned v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  if (by == "week") {
    // The ISO year can differ from the calendar year: 2024-12-30 falls in "2025-W01". Using d.year
    // here would put that day in the wrong week.
    const iso_week::year_weeknum_weekday iso{date::sys_days{date::days{dates::days_from_civil(d)}}};
    return std::to_string(static_cast<int>(iso.year())) + "-W" + two(static_cast<unsigned>(iso.weeknum()));
  }
  if (by == "year") return std::to_string(d.year);
  if (by == "day") {
    std::string year = std::to_string(d.year < 0 ? -d.year : d.year);
    while (year.size() < 4) year.insert(year.begin(), '0');
    return (d.year < 0 ? "-" : "") + year + "-" + two(d.month) + "-" + two(d.day);
  }
  return std::to_string(d.year) + "-" + two(d.month);
}

}  // namespace

// The window includes from and excludes to: a row that starts exactly at to is out, while one that
// ends exactly at from is in.
bool in_window(const DbRow& row, const QueryWindow& window, dates::Zone zone) {
  auto range = cell_range(row_cell(row, window.prop), zone);
  if (!range) return false;
  // A second property may supply the end. If its cell holds no date, the end of the first range
  // stays.
  if (window.end)
    if (auto end = cell_range(row_cell(row, *window.end), zone)) range->second = end->second;
  return range->first < window.to && window.from <= range->second;
}

// The search text has to occur within a single property; words spread over two properties do not
// match together.
bool matches_search(const DbRow& row, const std::vector<PropDef>& props, std::string_view search) {
  const std::string folded = fts::normalize(search);
  // The needle is trimmed so that blanks at its ends need not occur in the cell. It may be a view
  // into folded, which therefore has to stay alive through the loop.
  const std::string_view needle = trim_blank(folded);
  if (needle.empty()) return true;
  for (const PropDef& p : props) {
    const std::string_view t = p.type;
    if (t != "url" && t != "text" && t != "title" && t != "email" && t != "phone" && t != "select" &&
        t != "multi_select")
      continue;
    if (fts::normalize(cell_text(row_cell(row, p.id), &p)).find(needle) != std::string::npos) return true;
  }
  return false;
}

// A key is nothing, a number or a text. Dates become start instants, people and relations their
// item count, and computed values other than numbers their folded text.
SortKey sort_key(const CellValue* cell, const PropDef& prop, dates::Zone zone) {
  if (!cell) return {};
  if (cell_empty(cell)) {
    // cell_empty counts an unchecked box as empty, but here it is a real value that sorts before
    // 1.0; a missing cell gets no key.
    if (cell->kind == K::checkbox) return 0.0;
    return {};
  }
  switch (cell->kind) {
    case K::number: return *cell->number;
    case K::select: return option_position(prop, *cell->str);
    case K::multi_select: {
      if (prop.options.empty()) return -1.0;
      double best = std::numeric_limits<double>::infinity();
      // The cell takes the position of its earliest option: positions 4 and 1 give 1. The items
      // are not empty at this point, so best does not stay infinite.
      for (const std::string& id : cell->items) best = std::min(best, option_position(prop, id));
      return best;
    }
    case K::date: return static_cast<double>(dates::start_ms(*cell->date, zone));
    case K::people:
    case K::relation: return static_cast<double>(cell->items.size());
    case K::checkbox: return 1.0;
    case K::unique_id: return static_cast<double>(*cell->uid);
    case K::computed:
      if (cell->computed->kind == formula::Value::Kind::number) return cell->computed->number;
      return sort_text(formula_text(*cell->computed));
    case K::timestamp: return static_cast<double>(cell->time);
    default: return sort_text(cell_text(cell, &prop));
  }
}

// Neither key may be empty, or std::get throws; sort_rows deals with empty keys before it gets
// here.
int compare_keys(const SortKey& a, const SortKey& b) {
  const double* x = std::get_if<double>(&a);
  const double* y = std::get_if<double>(&b);
  if (x && y) return *x < *y ? -1 : *x > *y ? 1 : 0;  // NaN compares equal to everything
  const std::string left = x ? json::format_number(*x) : std::get<std::string>(a);
  const std::string right = y ? json::format_number(*y) : std::get<std::string>(b);
  return compare_text(left, right);
}

void sort_rows(std::vector<const DbRow*>& rows, const std::vector<ViewSort>& sorts, const PropLookup& props,
               dates::Zone zone) {
  // Sorts on unknown properties are dropped. keys[i] of an item belongs to kept[i], so both must
  // be filled in the same order.
  std::vector<std::pair<const PropDef*, bool>> kept;
  for (const ViewSort& s : sorts)
    if (const PropDef* p = props(s.prop)) kept.emplace_back(p, s.desc);
  struct Item {
    std::vector<SortKey> keys;
    const DbRow* row;
  };
  std::vector<Item> items;
  items.reserve(rows.size());
  for (const DbRow* r : rows) {
    Item it{{}, r};
    for (const auto& [p, desc] : kept) it.keys.push_back(sort_key(row_cell(*r, p->id), *p, zone));
    items.push_back(std::move(it));
  }
  // NaN keys compare equal to every number, which breaks transitivity; they
  // are ordered after all other numbers instead, so the order stays a strict
  // weak order.
  const auto compare = [&](const SortKey& a, const SortKey& b) {
    const double* x = std::get_if<double>(&a);
    const double* y = std::get_if<double>(&b);
    // Two NaN keys tie. A descending sort reverses this result as well, which puts NaN before the
    // other numbers.
    if (x && y && (std::isnan(*x) || std::isnan(*y))) return std::isnan(*x) == std::isnan(*y) ? 0 : std::isnan(*x) ? 1 : -1;
    return compare_keys(a, b);
  };
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const bool an = std::holds_alternative<std::monostate>(a.keys[i]);
      const bool bn = std::holds_alternative<std::monostate>(b.keys[i]);
      if (an && bn) continue;
      // Returns before the direction is applied, so rows without a key come last in ascending and
      // descending order alike.
      if (an != bn) return bn;
      const int c = compare(a.keys[i], b.keys[i]);
      if (c == 0) continue;
      return kept[i].second ? c > 0 : c < 0;
    }
    // Ties fall back to the row's key and then its id, both ascending, which makes the order
    // repeatable whatever order the rows came in.
    if (const int c = compare_text(a.row->key, b.row->key); c != 0) return c < 0;
    return a.row->id < b.row->id;
  });
  for (std::size_t i = 0; i < items.size(); ++i) rows[i] = items[i].row;
}

// Gives nothing when the group should not appear. A group marked hidden is still returned, with
// its flag set.
std::optional<DbGroup> build_group(const std::string& key, const std::vector<const DbRow*>& rows,
                                   const ViewGroup& group, const PropDef& prop, std::optional<std::uint64_t> limit,
                                   const LabelContext& labels) {
  const std::size_t n = rows.size();
  if (n == 0) {
    // An empty "__none" group is dropped even when other empty groups are kept.
    if (key == "__none") return std::nullopt;
    const bool stays = (prop.type == "select" || prop.type == "multi_select" || prop.type == "checkbox") &&
                       !group.hide_empty;
    if (!stays) return std::nullopt;
  }
  DbGroup g;
  g.key = key;
  if (const SelectOption* o = database::find_option(prop, key)) g.option = *o;
  // An option's name wins, then the user's name if the key is that user's id, and last the raw
  // key.
  g.label = g.option ? g.option->name : key == labels.user_id ? labels.user_name : key;
  // The limit cuts the copied rows but not the count: with a limit of 2 and 5 rows, g.rows holds 2
  // and g.count is 5.
  const std::size_t take = limit ? std::min<std::uint64_t>(*limit, n) : n;
  for (std::size_t i = 0; i < take; ++i) g.rows.push_back(*rows[i]);
  g.count = n;
  g.hidden = group.hidden.contains(key);
  return g;
}

std::vector<DbGroup> group_rows(const std::vector<const DbRow*>& rows, const ViewGroup& group, const PropDef& prop,
                                std::optional<std::uint64_t> limit, dates::Zone zone, const LabelContext& labels) {
  // Keys that exist even without rows, in their natural order; build_group decides later whether
  // an empty one shows.
  std::vector<std::string> base;
  if (prop.type == "checkbox") {
    base = {"false", "true"};
  } else {
    base = {"__none"};
    if (prop.type == "select" || prop.type == "multi_select")
      for (const SelectOption& o : prop.options) base.push_back(o.id);
  }
  const std::string by = group.by.value_or("month");
  std::map<std::string, std::vector<const DbRow*>> by_key;
  for (const DbRow* r : rows) {
    const CellValue* c = row_cell(*r, prop.id);
    // A row can have several keys: a multi_select cell with two options puts the row in both
    // groups, so the group counts can add up to more than the number of rows.
    std::vector<std::string> keys;
    if (!c) keys = {"__none"};
    else if (c->kind == K::checkbox) keys = {c->checked ? "true" : "false"};
    else if (cell_empty(c)) keys = {"__none"};
    else if (c->kind == K::select || c->kind == K::user) keys = {*c->str};
    else if (c->kind == K::multi_select || c->kind == K::people || c->kind == K::relation)
      keys.assign(c->items.begin(), c->items.end());
    else if (c->kind == K::date) {
      // The date's text is read in the zone that value_zone picks for it, but the bucket is cut in
      // the view's zone, so all rows share the same day limits.
      const dates::Zone z = dates::value_zone(*c->date, zone);
      keys = {date_bucket(dates::day_time_ms(c->date->start, c->date->time, z).value_or(0), by, zone)};
    } else if (c->kind == K::timestamp) keys = {date_bucket(c->time, by, zone)};
    else keys = {cell_text(c, &prop)};
    for (const std::string& k : keys) by_key[k].push_back(r);
  }
  std::vector<std::string> natural = base;
  for (const auto& [k, list] : by_key)  // map order is byte order
    if (std::find(base.begin(), base.end(), k) == base.end()) natural.push_back(k);
  // Reverses the whole list, so "__none" moves from the front to the end.
  if (group.sort == "desc") std::reverse(natural.begin(), natural.end());
  std::vector<std::string> order;
  // The view's own order comes first, without repeats or keys that do not occur; the rest follow
  // in natural order. With options a, b, c and an order of c, x, c the result is c, "__none", a,
  // b.
  for (const std::string& k : group.order)
    if (std::find(natural.begin(), natural.end(), k) != natural.end() &&
        std::find(order.begin(), order.end(), k) == order.end())
      order.push_back(k);
  for (const std::string& k : natural)
    if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
  std::vector<DbGroup> out;
  // Stands in for keys without rows. As a named object of the same type it lets the conditional
  // below yield a reference instead of copying the row list.
  static const std::vector<const DbRow*> kNone;
  for (const std::string& k : order) {
    auto it = by_key.find(k);
    if (auto g = build_group(k, it == by_key.end() ? kNone : it->second, group, prop, limit, labels))
      out.push_back(std::move(*g));
  }
  return out;
}

}  // namespace plumwick::db::query

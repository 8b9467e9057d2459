/*
 * Decides whether a row passes a view's filter tree, and holds the readers such tests need: a cell
 * as a time range, a number, a text or plain emptiness. eval_filter walks the tree; at a condition
 * it finds the cell with row_cell and hands it to filter_matches, which settles the emptiness
 * operators and then picks a rule set by the property's type. The rule sets bring the cell and the
 * filter's JSON value to comparable forms before applying the operator. No state is kept between
 * calls: the current time and the zone are arguments, so "today" follows from what the caller
 * passes.
 */
#include <charconv>
#include <cmath>

#include "engine/io/fts.h"
#include "engine/db/query.h"

namespace plumwick::db::query {

namespace {

using K = CellValue::Kind;

// Whole numbers print without a fraction, so 3.0 gives "3". The 1e15 bound keeps the cast inside
// the int64 range; infinities fail it and NaN fails the trunc test, so both go to format_number.
std::string number_text(double x) {
  if (x == std::trunc(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<std::int64_t>(x));
  return json::format_number(x);
}

dates::CivilDay today(std::int64_t now, dates::Zone zone) { return dates::local_of(dates::from_ms(now, zone)).day; }

dates::CivilDay add_days(const dates::CivilDay& d, std::int64_t n) {
  return dates::civil_from_days(dates::days_from_civil(d) + n);
}

// Counts months from year 0 so that a step can cross years, then clamps the day to the target
// month's length. For 2024-03-31 minus 1 month the index is 2024 * 12 + 2 - 1 = 24289, the year
// 2024, the month 24289 - 24288 + 1 = 2, and day 31 becomes 29.
dates::CivilDay add_civil_months(const dates::CivilDay& d, std::int64_t n) {
  std::int64_t index = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1) + n;
  std::int64_t year = index / 12;
  // Integer division rounds toward zero, so a negative index with a remainder needs one year less
  // to keep the month within 1 to 12.
  if (index % 12 < 0) --year;
  const auto month = static_cast<unsigned>(index - year * 12 + 1);
  const auto y = static_cast<std::int32_t>(year);
  return dates::CivilDay{y, month, std::min(d.day, dates::days_in_month(y, month))};
}

// Both spans are inclusive, so one shared millisecond is enough; first and last count as whole
// local days.
bool touches(std::int64_t start, std::int64_t end, const dates::CivilDay& first, const dates::CivilDay& last,
             dates::Zone zone) {
  return start <= day_end(last, zone) && day_start(first, zone) <= end;
}

// An undated cell fails whatever the operator, while a dated cell passes if the filter's value is
// incomplete. A cell spanning June 1 to 10, tested against June 5, passes "is", "before",
// "on_or_before" and "on_or_after": the two "before" forms look at its start and "on_or_after" at
// its end. It fails "after", which needs the start to lie past that day.
bool date_rules(std::string_view op, const json::Value* v, const CellValue* cell, std::int64_t now,
                dates::Zone zone) {
  const auto range = cell_range(cell, zone);
  if (!range) return false;
  const auto [start, end] = *range;
  const dates::CivilDay t = today(now, zone);
  if (op == "between") {
    if (!v || !v->is_object()) return true;
    const auto from = filter_date(v->as_object()->find("from"), now, zone);
    const auto to = filter_date(v->as_object()->find("to"), now, zone);
    if (!from || !to) return true;
    return touches(start, end, *from, *to, zone);
  }
  if (op == "within") {
    auto word = v ? v->as_string() : std::nullopt;
    if (!word) return true;
    // The span begins as today alone, and the past and next words move one end of it, so today
    // stays included: past_week covers today and the seven days before it.
    dates::CivilDay first = t, last = t;
    if (*word == "past_week") first = add_days(t, -7);
    else if (*word == "past_month") first = add_civil_months(t, -1);
    else if (*word == "past_year") first = add_civil_months(t, -12);
    else if (*word == "next_week") last = add_days(t, 7);
    else if (*word == "next_month") last = add_civil_months(t, 1);
    else if (*word == "next_year") last = add_civil_months(t, 12);
    else if (*word == "this_week") {
      const std::int64_t days = dates::days_from_civil(t);
      // Days since Monday. Day 0 was a Thursday, and (0 + 10) % 7 = 3. The inner % keeps the sign
      // of days before 1970, so 10 is added rather than 3 to make the sum positive before the
      // outer %.
      const std::int64_t monday_offset = ((days % 7) + 10) % 7;  // 1970-01-05 was a Monday
      first = add_days(t, -monday_offset);
      last = add_days(first, 6);
    } else {
      return true;
    }
    return touches(start, end, first, last, zone);
  }
  const auto d = filter_date(v, now, zone);
  if (!d) return true;
  if (op == "is") return touches(start, end, *d, *d, zone);
  if (op == "before") return start < day_start(*d, zone);
  if (op == "after") return day_end(*d, zone) < start;
  if (op == "on_or_before") return start <= day_end(*d, zone);
  if (op == "on_or_after") return day_start(*d, zone) <= end;
  return true;
}

// The cell's kind, not the property's type, decides between comparing one id and looking in the
// items. A missing or empty cell leaves found false, so it passes "is_not" and "not_contains".
bool membership_rules(std::string_view op, const json::Value* v, const CellValue* cell) {
  auto wanted = v ? v->as_string() : std::nullopt;
  if (!wanted) return true;
  bool found = false;
  if (cell) {
    if ((cell->kind == K::select || cell->kind == K::user) && cell->str) found = *cell->str == *wanted;
    if (cell->kind == K::multi_select || cell->kind == K::people || cell->kind == K::relation)
      found = cell->items.contains(std::string(*wanted));
  }
  if (op == "is" || op == "contains") return found;
  if (op == "is_not" || op == "not_contains") return !found;
  return true;
}

// A filter value that is missing or not a boolean stands for checked, so a bare "is" asks for
// ticked boxes.
bool checkbox_rules(std::string_view op, const json::Value* v, const CellValue* cell) {
  if (op.size() != 2) return true;
  if (op != "is") return true;
  if (!cell || cell->kind != K::checkbox) return false;
  const bool expected = v && v->as_bool() ? *v->as_bool() : true;
  return cell->checked == expected;
}

// The fallback for property types without rules of their own. Both texts go through the same
// fts::normalize, so differences that it folds away do not count.
bool general_rules(std::string_view op, const json::Value* v, const CellValue* cell, const PropDef* prop) {
  const auto number = cell_number(cell);
  const bool numeric_op = op == "eq" || op == "ne" || op == "gt" || op == "ge" || op == "lt" || op == "le";
  // Numbers are compared only if both sides have one; 10 is then greater than 9, which byte order
  // would deny. Otherwise a numeric operator meets none of the text tests below and the row
  // passes.
  if (number && numeric_op)
    if (auto y = value_number(v)) return compare_numbers(op, number, y);
  const std::string t = fts::normalize(cell_text(cell, prop));
  std::string w;
  if (v) {
    if (auto s = v->as_string()) w = fts::normalize(*s);
    else w = fts::normalize(json::to_text(*v));
  }
  if (op == "is") return t == w;
  if (op == "is_not") return t != w;
  if (op == "contains") return t.find(w) != std::string::npos;
  if (op == "not_contains") return t.find(w) == std::string::npos;
  if (op == "starts_with") return t.starts_with(w);
  if (op == "ends_with") return t.ends_with(w);
  return true;
}

}  // namespace

// The range is in milliseconds with both ends included; a timestamp becomes a range of one
// instant. A computed cell counts only if its result is a date, and its computed value must be
// set, as it is read without a check.
std::optional<std::pair<std::int64_t, std::int64_t>> cell_range(const CellValue* cell, dates::Zone zone) {
  if (!cell) return std::nullopt;
  if (cell->kind == K::timestamp) return std::pair{cell->time, cell->time};
  const DateValue* d = nullptr;
  if (cell->kind == K::date && cell->date) d = &*cell->date;
  if (cell->kind == K::computed && cell->computed->kind == formula::Value::Kind::date) d = &*cell->computed->date;
  if (!d) return std::nullopt;
  return std::pair{dates::start_ms(*d, zone), dates::end_ms(*d, zone)};
}

// The result points into row.values, so it holds only while the row lives and its values stay
// unchanged. The first entry with the id wins. Null means that the row has no such cell, which the
// cell readers here accept.
const CellValue* row_cell(const DbRow& row, const std::string& prop_id) {
  for (const auto& [id, cell] : row.values)
    if (id == prop_id) return &cell;
  return nullptr;
}

// The number 0 is not empty, but an unchecked checkbox and a formula error are. Callers such as
// sort_key dereference a cell's optional field once this returns false, so each case has to keep
// testing the field that its kind uses.
bool cell_empty(const CellValue* cell) {
  if (!cell) return true;
  switch (cell->kind) {
    case K::text: return rich_text::plain_text(cell->text).empty();
    case K::number: return !cell->number;
    case K::select:
    case K::user: return !cell->str;
    case K::date: return !cell->date;
    case K::other: return !cell->other;
    case K::multi_select:
    case K::people:
    case K::relation: return cell->items.empty();
    case K::checkbox: return !cell->checked;
    case K::plain: return !cell->str || cell->str->empty();
    case K::unique_id: return !cell->uid;
    case K::computed:
      return cell->computed->kind == formula::Value::Kind::empty || cell->computed->kind == formula::Value::Kind::error;
    case K::timestamp: return false;
  }
  return true;
}

// Text is not parsed, even if it looks like a number; a ticked checkbox reads as 1.
std::optional<double> cell_number(const CellValue* cell) {
  if (!cell) return std::nullopt;
  switch (cell->kind) {
    case K::number: return cell->number;
    case K::checkbox: return cell->checked ? 1.0 : 0.0;
    case K::unique_id: return cell->uid ? std::optional<double>(static_cast<double>(*cell->uid)) : std::nullopt;
    case K::computed:
      if (cell->computed->kind == formula::Value::Kind::number) return cell->computed->number;
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<double> value_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->as_f64();
  auto s = v->as_string();
  if (!s || s->empty()) return std::nullopt;
  std::string_view text = *s;
  // std::from_chars takes no leading plus sign, so "+5" is read as "5".
  if (text.front() == '+') text.remove_prefix(1);
  const std::size_t digits_at = !text.empty() && text.front() == '-' ? 1 : 0;
  // std::from_chars would accept "inf" and "nan"; asking for a digit or a point after the optional
  // minus sign keeps them out.
  if (text.size() <= digits_at || !(std::isdigit(static_cast<unsigned char>(text[digits_at])) || text[digits_at] == '.'))
    return std::nullopt;
  double out = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  // The whole text has to be used up: "12px" stops at the "p" and gives no number. "1e400" gives
  // none either, being out of range.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

// The filter's side is checked first, so without a usable number there the row passes even if its
// cell is empty. With one, an empty cell still passes "ne".
bool compare_numbers(std::string_view op, std::optional<double> x, std::optional<double> y) {
  if (!y) return true;
  if (!x) return op == "ne";
  if (op == "eq" || op == "is") return *x == *y;
  if (op == "ne" || op == "is_not") return *x != *y;
  if (op == "gt") return *x > *y;
  if (op == "ge") return *x >= *y;
  if (op == "lt") return *x < *y;
  if (op == "le") return *x <= *y;
  return true;
}

// Lists recurse, so nested ones come out flat: [1, [2, 3]] gives "1, 2, 3". A date gives its start
// alone. The date and title are dereferenced on the strength of the kind, so whoever sets the kind
// must set them too.
std::string formula_text(const formula::Value& value) {
  using VK = formula::Value::Kind;
  switch (value.kind) {
    case VK::number: return number_text(value.number);
    case VK::text: return value.text;
    case VK::boolean: return value.boolean ? "true" : "false";
    case VK::date: return value.date->start;
    case VK::person: return value.text;
    case VK::page: return *value.title;
    case VK::list: {
      std::string out;
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        if (i) out += ", ";
        out += formula_text(value.list[i]);
      }
      return out;
    }
    case VK::empty:
    case VK::error: return "";
  }
  return "";
}

// Text filters, search, sort keys and some group keys all take their text from here, so a change
// in format reaches each of them.
std::string cell_text(const CellValue* cell, const PropDef* prop) {
  if (!cell) return "";
  const auto option_name = [&](const std::string& id) -> const std::string* {
    if (!prop) return nullptr;
    const SelectOption* o = database::find_option(*prop, id);
    return o ? &o->name : nullptr;
  };
  switch (cell->kind) {
    case K::text: return rich_text::plain_text(cell->text);
    case K::number: return cell->number ? number_text(*cell->number) : "";
    case K::select: {
      const std::string* name = cell->str ? option_name(*cell->str) : nullptr;
      return name ? *name : "";
    }
    case K::multi_select: {
      std::string out;
      for (const std::string& id : cell->items) {
        if (!out.empty()) out += ' ';
        const std::string* name = option_name(id);
        // An id without a known option stands for itself here, whereas a select cell gives an
        // empty text in that case.
        out += name ? *name : id;
      }
      return out;
    }
    case K::date: return cell->date ? cell->date->start : "";
    case K::people:
    case K::relation: {
      std::string out;
      for (const std::string& id : cell->items) {
        if (!out.empty()) out += ' ';
        out += id;
      }
      return out;
    }
    case K::checkbox: return cell->checked ? "true" : "false";
    case K::plain:
    case K::user: return cell->str.value_or("");
    case K::unique_id:
      if (!cell->uid) return "";
      return (cell->prefix && !cell->prefix->empty() ? *cell->prefix + "-" : "") + dates::int_text(*cell->uid);
    case K::computed: return formula_text(*cell->computed);
    case K::timestamp: return dates::int_text(cell->time);
    case K::other: return cell->other ? json::to_text(*cell->other) : "";
  }
  return "";
}

// Reads {"date": "2024-05-01"} or {"rel": "yesterday"}. A string under "date" settles the matter:
// if it is malformed, "rel" is not tried. date_rules takes an empty result as an incomplete
// filter.
std::optional<dates::CivilDay> filter_date(const json::Value* v, std::int64_t now, dates::Zone zone) {
  const json::Object* o = v ? v->as_object() : nullptr;
  if (!o) return std::nullopt;
  if (const json::Value* d = o->find("date"); d && d->is_string()) {
    const std::string_view text = *d->as_string();
    if (text.size() != 10) return std::nullopt;
    return dates::parse_ymd(text);
  }
  const json::Value* rel = o->find("rel");
  auto word = rel ? rel->as_string() : std::nullopt;
  if (!word) return std::nullopt;
  const dates::CivilDay t = today(now, zone);
  if (*word == "today") return t;
  if (*word == "tomorrow") return add_days(t, 1);
  if (*word == "yesterday") return add_days(t, -1);
  if (*word == "one_week_ago") return add_days(t, -7);
  if (*word == "one_month_ago") return add_civil_months(t, -1);
  if (*word == "one_week_from_now") return add_days(t, 7);
  if (*word == "one_month_from_now") return add_civil_months(t, 1);
  return std::nullopt;
}

std::int64_t day_start(const dates::CivilDay& day, dates::Zone zone) {
  return dates::to_ms(dates::resolve_local(dates::LocalDateTime{day, {}}, zone));
}

// Steps back from the next day's start instead of adding 24 hours, so days made shorter or longer
// by a clock change still end at the right instant.
std::int64_t day_end(const dates::CivilDay& day, dates::Zone zone) { return day_start(add_days(day, 1), zone) - 1; }

bool filter_matches(std::string_view op, const json::Value* v, const CellValue* cell, const PropDef* prop,
                    std::int64_t now, dates::Zone zone) {
  // A condition on a property that the lookup does not find must not hide rows.
  if (!prop) return true;
  const bool empty = cell_empty(cell);
  // These two operators need no filter value and the rule sets do not handle them, so they are
  // settled before the choice by type.
  if (op == "is_not_empty") return !empty;
  if (op == "is_empty") return empty;
  const std::string_view type = prop->type;
  if (type == "date" || type == "created_time" || type == "edited_time") return date_rules(op, v, cell, now, zone);
  if (type == "select" || type == "person" || type == "multi_select" || type == "relation" || type == "created_by" ||
      type == "edited_by")
    return membership_rules(op, v, cell);
  if (type == "number") return compare_numbers(op, cell_number(cell), value_number(v));
  if (type == "checkbox") return checkbox_rules(op, v, cell);
  return general_rules(op, v, cell, prop);
}

// Recurses through nested groups and stops at the first child that settles the result. No filter
// at all passes the row.
bool eval_filter(const ViewFilter* filter, const DbRow& row, const PropLookup& props, std::int64_t now,
                 dates::Zone zone) {
  if (!filter) return true;
  switch (filter->kind) {
    case ViewFilter::Kind::all:
      for (const ViewFilter& c : filter->children)
        if (!eval_filter(&c, row, props, now, zone)) return false;
      return true;
    case ViewFilter::Kind::any:
      // Without this line an empty "any" group would run past its loop and reject the row; an
      // empty "all" group passes by itself.
      if (filter->children.empty()) return true;
      for (const ViewFilter& c : filter->children)
        if (eval_filter(&c, row, props, now, zone)) return true;
      return false;
    case ViewFilter::Kind::condition:
      return filter_matches(filter->op, filter->v ? &*filter->v : nullptr, row_cell(row, filter->prop),
                            props(filter->prop), now, zone);
  }
  return true;
}

}  // namespace plumwick::db::query

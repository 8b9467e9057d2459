/*
 * Converts property values between their forms: stored row data to cells, cells to formula values,
 * and both to display text or comparison keys. read_cell picks the cell kind from the property's
 * type, cell_to_value turns a cell into a formula value, and type_computed goes back from a
 * computed result to a typed cell. Text comes out either as one joined string from value_text or
 * as separate strings from cell_texts and value_texts. The functions keep no state between calls;
 * zones, name lookups and the set of seen keys are passed in by the caller.
 */
#include "engine/db/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/db/numbers.h"

namespace plumwick::db::values {

namespace {

using Kind = CellValue::Kind;

// The pointer refers into the row and is valid only while the row's values are left unchanged.
// Null means nothing is stored under the id.
const json::Value* stored(const RowValues& row, const std::string& id) {
  auto it = row.values.find(id);
  return it == row.values.end() ? nullptr : &it->second;
}

std::set<std::string> stored_set(const RowValues& row, const std::string& id) {
  auto it = row.sets.find(id);
  return it == row.sets.end() ? std::set<std::string>{} : it->second;
}

// A missing value and a value that is not a string both give nullopt, so callers need not tell
// them apart.
std::optional<std::string> stored_text(const json::Value* v) {
  auto s = v ? v->as_string() : std::nullopt;
  if (!s) return std::nullopt;
  return std::string(*s);
}

// The ids of the person or page values of a result: a list, or the single
// value as a list of one.
std::set<std::string> ids_of(const formula::Value& v, formula::Value::Kind kind) {
  std::set<std::string> out;
  if (v.kind == formula::Value::Kind::list) {
    // Only the direct items are looked at: a list inside the list is skipped, as is an item of
    // another kind. The set drops repeated ids.
    for (const formula::Value& item : v.list)
      if (item.kind == kind) out.insert(item.text);
  } else if (v.kind == kind) {
    out.insert(v.text);
  }
  return out;
}

// These names become the prefix of keys built by value_key, so changing one changes which keys
// match. An error uses "any".
std::string_view kind_name(formula::Value::Kind kind) {
  using K = formula::Value::Kind;
  switch (kind) {
    case K::empty: return "empty";
    case K::number: return "number";
    case K::text: return "text";
    case K::boolean: return "boolean";
    case K::date: return "date";
    case K::person: return "person";
    case K::page: return "page";
    case K::list: return "list";
    case K::error: return "any";
  }
  return "any";
}

// An empty function object is checked for first, since calling one would throw. An id without a
// name is shown as it is.
std::string name_or_id(const NameLookup& lookup, const std::string& id) {
  auto name = lookup ? lookup(id) : std::nullopt;
  return name ? *name : id;
}

// Walks nested lists depth first and appends to out, so the order of items is kept. Empty values
// and errors add nothing, while an empty text does add an empty string. Dates take the plain form
// here, not the long one that value_text uses.
void collect_texts(const formula::Value& value, dates::Zone zone, const NameLookup& people,
                   std::vector<std::string>& out) {
  using K = formula::Value::Kind;
  switch (value.kind) {
    case K::empty:
    case K::error:
      return;
    case K::date:
      out.push_back(date_value_text(*value.date));
      return;
    case K::list:
      for (const formula::Value& item : value.list) collect_texts(item, zone, people, out);
      return;
    default:
      out.push_back(value_text(value, zone, people));
  }
}

}  // namespace

// The function object is static, so the returned reference stays valid for the life of the
// program.
const NameLookup& no_names() {
  static const NameLookup none = [](const std::string&) { return std::optional<std::string>(); };
  return none;
}

std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Below 1e15 the cast to a 64-bit integer is exact. It also turns -0.0 into plain 0, so no minus
  // sign appears.
  if (x == std::trunc(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<std::int64_t>(x));
  char buf[64];
  // Fourteen digits after the point and one before it make fifteen significant digits. That hides
  // binary noise: 0.1 + 0.2 prints as 0.3.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  // Strips the sign and the point from the mantissa; the sign is put back from x further down.
  std::string digits = digits_only(sci.substr(0, e));
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading plus, which to_chars writes for exponents of zero and
  // above.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // k is how many digits stand before the decimal point. For 123.456 the digits are 123456 and the
  // exponent is 2, so k is 3 and the point goes after "123".
  const int k = exponent + 1;
  const int n = static_cast<int>(digits.size());
  std::string out = x < 0 ? "-" : "";
  if (k <= 0) {
    out += "0.";
    // For 1.5e-7 the digits are 15 and k is -6, so six zeros follow "0." and the result is
    // 0.00000015.
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else if (k < n) {
    out += digits.substr(0, static_cast<std::size_t>(k));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(k));
  } else {
    out += digits;
    // The digits end before the point is reached, so zeros fill the gap: 1e21 has the single digit
    // 1 and k = 22, which adds 21 zeros.
    out.append(static_cast<std::size_t>(k - n), '0');
  }
  return out;
}

std::string digits_only(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Joins the stored strings as they are, without any zone conversion. An end time is shown only
// when there is an end day.
std::string date_value_text(const DateValue& date) {
  std::string out = date.start;
  if (date.time) out += " " + *date.time;
  if (date.end) {
    out += " \u2192 " + *date.end;
    if (date.end_time) out += " " + *date.end_time;
  }
  return out;
}

// Joins a whole value into one string. Empty and error items in a list give "" but keep their
// separators, so the number of items stays visible. The zone matters only for dates, and the
// lookup only for persons.
std::string value_text(const formula::Value& value, dates::Zone zone, const NameLookup& people) {
  using K = formula::Value::Kind;
  switch (value.kind) {
    case K::empty:
    case K::error:
      return "";
    case K::number:
      return format_number(value.number);
    case K::text:
      return value.text;
    case K::boolean:
      return value.boolean ? "true" : "false";
    case K::date:
      return dates::long_text(*value.date, zone);
    case K::person:
      return name_or_id(people, value.text);
    case K::page:
      // A page value must carry a title, even an empty one, since it is dereferenced here;
      // cell_to_value sets "" when no title is found.
      return *value.title;
    case K::list: {
      std::string out;
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        if (i) out += ", ";
        out += value_text(value.list[i], zone, people);
      }
      return out;
    }
  }
  return "";
}

std::vector<std::string> value_texts(const formula::Value& value, dates::Zone zone, const NameLookup& people) {
  std::vector<std::string> out;
  collect_texts(value, zone, people, out);
  return out;
}

// Builds a string that is equal for values treated as the same. Persons and pages are keyed by id,
// so two pages with one title stay apart and a renamed page keeps its key.
std::string value_key(const formula::Value& value, dates::Zone zone) {
  using K = formula::Value::Kind;
  switch (value.kind) {
    case K::date: {
      std::string out = "d:" + dates::int_text(dates::start_ms(*value.date, zone)) + ":";
      // Without an end, the part after the second colon stays empty. distinct_values uses another
      // form for dates and does not rely on this one.
      if (value.date->end) {
        const dates::Zone z = dates::value_zone(*value.date, zone);
        // An end that cannot be turned into an instant is keyed as 0.
        out += dates::int_text(dates::day_time_ms(*value.date->end, value.date->end_time, z).value_or(0));
      }
      return out;
    }
    case K::person:
      return "u:" + value.text;
    case K::page:
      return "p:" + value.text;
    case K::list: {
      std::string out = "l:";
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        // A NUL between the keys keeps item borders visible even when a text holds commas or
        // colons.
        if (i) out += '\0';
        out += value_key(value.list[i], zone);
      }
      return out;
    }
    default:
      // The kind name separates the number 1 from the text "1". Numbers go through format_number,
      // so 0.1 + 0.2 and 0.3 share the key "number:0.3".
      return std::string(kind_name(value.kind)) + ":" + value_text(value, zone, no_names());
  }
}

// Keeps the first of each group of equal values, in input order. The seen set is not cleared, so a
// caller can pass the same set to several calls and drop repeats across them; a fresh start needs
// an empty set.
std::vector<formula::Value> distinct_values(const std::vector<formula::Value>& values, dates::Zone zone,
                                            std::set<std::string>& seen) {
  std::vector<formula::Value> out;
  for (const formula::Value& v : values) {
    std::string key;
    if (v.kind == formula::Value::Kind::date) {
      // Both instants are always written, with end_form supplying the end, so a lone date matches
      // a range that starts and ends at that instant. Dates inside a list still go through
      // value_key and do not get this treatment.
      key = "d:" + dates::int_text(dates::start_ms(*v.date, zone)) + ":" +
            dates::int_text(dates::start_ms(dates::end_form(*v.date), zone));
    } else {
      key = value_key(v, zone);
    }
    // insert reports whether the key was new, so the test and the recording happen in one step.
    if (seen.insert(std::move(key)).second) out.push_back(v);
  }
  return out;
}

// Sorts selected ids as the property lists its options. With options a and b, the set {a, b, zz}
// gives a, b, zz, because an unknown id gets the position just past the last option. A null list
// leaves the set's own text order.
std::vector<std::string> option_order(const std::set<std::string>& ids, const std::vector<SelectOption>* options) {
  std::vector<std::string> out(ids.begin(), ids.end());
  if (!options) return out;
  auto position = [&](const std::string& id) {
    for (std::size_t i = 0; i < options->size(); ++i)
      if ((*options)[i].id == id) return i;
    return options->size();
  };
  // The set is in text order already, so a stable sort by position keeps
  // unknown ids by text.
  std::stable_sort(out.begin(), out.end(),
                   [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
  return out;
}

std::vector<std::string> lookup_names(const std::vector<std::string>& ids, const NameLookup& lookup) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(name_or_id(lookup, id));
  return out;
}

// An empty result means the cell has nothing to show, so the kinds with optional contents push
// only when a value is present. Checkboxes and timestamps always give one string. Option ids
// without a matching option are shown as ids.
std::vector<std::string> cell_texts(const CellValue& cell, const std::vector<SelectOption>* options, dates::Zone zone,
                                    const NameLookup& people, const NameLookup& pages) {
  std::vector<std::string> out;
  auto option_name = [&](const std::string& id) {
    if (options)
      for (const SelectOption& o : *options)
        if (o.id == id) return o.name;
    return id;
  };
  switch (cell.kind) {
    case Kind::text: {
      std::string t = rich_text::plain_text(cell.text);
      if (!t.empty()) out.push_back(std::move(t));
      break;
    }
    case Kind::number:
      if (cell.number) out.push_back(format_number(*cell.number));
      break;
    case Kind::select:
      if (cell.str) out.push_back(option_name(*cell.str));
      break;
    case Kind::multi_select:
      for (const std::string& id : option_order(cell.items, options)) out.push_back(option_name(id));
      break;
    case Kind::date:
      if (cell.date) out.push_back(date_value_text(*cell.date));
      break;
    case Kind::people:
      out = lookup_names({cell.items.begin(), cell.items.end()}, people);
      break;
    case Kind::checkbox:
      out.push_back(cell.checked ? "Yes" : "No");
      break;
    case Kind::plain:
      if (cell.str && !cell.str->empty()) out.push_back(*cell.str);
      break;
    case Kind::relation:
      out = lookup_names({cell.items.begin(), cell.items.end()}, pages);
      break;
    case Kind::unique_id:
      // The dash belongs to the prefix: "TASK" and 7 give "TASK-7", while an absent or empty
      // prefix gives just "7".
      if (cell.uid) out.push_back((cell.prefix && !cell.prefix->empty() ? *cell.prefix + "-" : "") + dates::int_text(*cell.uid));
      break;
    case Kind::computed:
      out = value_texts(*cell.computed, zone, people);
      break;
    case Kind::timestamp:
      // An instant outside the supported days shows as midnight of the epoch.
      out.push_back(dates::ms_supported(cell.time) ? date_value_text(dates::date_value_from_ms(cell.time, zone))
                                                   : "1970-01-01 00:00");
      break;
    case Kind::user:
      if (cell.str) out.push_back(name_or_id(people, *cell.str));
      break;
    case Kind::other:
      if (cell.other) out.push_back(json::to_text(*cell.other));
      break;
  }
  return out;
}

// Chooses the cell kind for a type that has no value yet; read_cell uses it as its fallback. A
// timestamp has no absent state, so it starts at 0, the epoch. Type names not listed here become
// the other kind.
CellValue empty_value(std::string_view type) {
  if (type == "title" || type == "text") return CellValue::of_text({});
  if (type == "number") return CellValue::of_number(std::nullopt);
  if (type == "select") return CellValue::of_select(std::nullopt);
  if (type == "multi_select") return CellValue::of_set(Kind::multi_select, {});
  if (type == "person") return CellValue::of_set(Kind::people, {});
  if (type == "relation") return CellValue::of_set(Kind::relation, {});
  if (type == "date") return CellValue::of_date(std::nullopt);
  if (type == "checkbox") return CellValue::of_checkbox(false);
  if (type == "url" || type == "email" || type == "phone") return CellValue::of_plain(std::nullopt);
  if (type == "unique_id") return CellValue::of_uid(std::nullopt);
  if (type == "rollup" || type == "formula") return CellValue::of_computed({});
  if (type == "created_time" || type == "edited_time") return CellValue::of_timestamp(0);
  if (type == "created_by" || type == "edited_by") return CellValue::of_user(std::nullopt);
  return CellValue::of_other(std::nullopt);
}

// The title is passed in because it is not looked up in the row. Text, id sets and plain values
// come from three separate maps of the row, and a missing or wrongly typed entry gives the empty
// cell of that type.
CellValue read_cell(const PropDef& prop, const RowValues& row, const RichText& title) {
  const std::string_view type = prop.type;
  const json::Value* v = stored(row, prop.id);
  if (type == "title") return CellValue::of_text(title);
  if (type == "text") {
    auto it = row.texts.find(prop.id);
    return CellValue::of_text(it == row.texts.end() ? RichText{} : it->second);
  }
  if (type == "number") return CellValue::of_number(v ? v->as_f64() : std::nullopt);
  if (type == "select") {
    auto id = stored_text(v);
    // A selected id whose option no longer exists reads as no selection. Multi-select ids are not
    // checked this way and can reach the display code as unknown ids.
    if (id && !database::find_option(prop, *id)) id.reset();
    return CellValue::of_select(std::move(id));
  }
  if (type == "multi_select") return CellValue::of_set(Kind::multi_select, stored_set(row, prop.id));
  if (type == "person") return CellValue::of_set(Kind::people, stored_set(row, prop.id));
  if (type == "relation") return CellValue::of_set(Kind::relation, stored_set(row, prop.id));
  if (type == "date") return CellValue::of_date(database::date_prop(v));
  if (type == "checkbox") return CellValue::of_checkbox(v && v->as_bool().value_or(false));
  if (type == "url" || type == "email" || type == "phone") return CellValue::of_plain(stored_text(v));
  if (type == "unique_id") {
    auto prefix = prop_cfg::prefix(prop);
    std::optional<std::int64_t> number;
    // The integer form is tried first so that large ids do not lose digits through a double.
    // Otherwise the number is cut towards zero and clamped: 7.9 gives 7 and 1e30 gives the largest
    // 64-bit integer.
    if (v && v->is_number()) number = v->as_i64() ? *v->as_i64() : saturating_i64(v->as_f64().value_or(0));
    return CellValue::of_uid(number, prefix ? std::optional<std::string>(*prefix) : std::nullopt);
  }
  CellValue empty = empty_value(type);
  // Only a type unknown to empty_value keeps its raw JSON. For computed, created and edited types
  // anything stored under the id is ignored here.
  if (empty.kind == Kind::other && v) empty.other = *v;
  return empty;
}

// Recasts a computed result as a cell of the wanted type. A result of the wrong kind gives that
// type's empty cell, so a text under "number" has no number, and a type not listed keeps the value
// as computed. An empty result becomes an empty text cell whatever the type.
CellValue type_computed(const formula::Value& value, std::string_view type) {
  using CK = formula::Value::Kind;
  if (value.kind == CK::empty) return CellValue::of_text({});
  if (type == "number")
    return CellValue::of_number(value.kind == CK::number ? std::optional<double>(value.number) : std::nullopt);
  if (type == "checkbox") return CellValue::of_checkbox(value.kind == CK::boolean && value.boolean);
  if (type == "date")
    return CellValue::of_date(value.kind == CK::date ? std::optional<DateValue>(*value.date) : std::nullopt);
  if (type == "person") return CellValue::of_set(Kind::people, ids_of(value, CK::person));
  if (type == "relation") return CellValue::of_set(Kind::relation, ids_of(value, CK::page));
  return CellValue::of_computed(value);
}

}  // namespace plumwick::db::values

namespace plumwick::db {

// The formula-side counterpart of cell_texts: absent contents become the empty value instead of no
// strings. Multi-select, people and relation cells always give a list, which may have no items, so
// callers must treat an empty list as well as an empty value.
formula::Value cell_to_value(const CellValue& cell, const PropDef* prop, dates::Zone zone,
                             const values::NameLookup& people, const values::NameLookup& pages) {
  using V = formula::Value;
  using K = CellValue::Kind;
  (void)people;
  const auto option_name = [&](const std::string& id) {
    if (prop)
      if (const SelectOption* o = database::find_option(*prop, id)) return o->name;
    return id;
  };
  switch (cell.kind) {
    case K::text: {
      std::string t = rich_text::plain_text(cell.text);
      return t.empty() ? V{} : V::of(V::Kind::text, std::move(t));
    }
    case K::number:
      // NaN and infinities are turned into the empty value, so they do not enter formulas from a
      // number cell.
      return cell.number && std::isfinite(*cell.number) ? V::of_number(*cell.number) : V{};
    case K::select:
      return cell.str ? V::of(V::Kind::text, option_name(*cell.str)) : V{};
    case K::multi_select: {
      std::vector<V> items;
      for (const std::string& id : values::option_order(cell.items, prop ? &prop->options : nullptr))
        items.push_back(V::of(V::Kind::text, option_name(id)));
      return V::of_list(std::move(items));
    }
    case K::date:
      return cell.date ? V::of_date(*cell.date) : V{};
    case K::people: {
      std::vector<V> items;
      for (const std::string& id : cell.items) items.push_back(V::of(V::Kind::person, id));
      return V::of_list(std::move(items));
    }
    case K::checkbox:
      return V::of_boolean(cell.checked);
    case K::plain:
      return cell.str && !cell.str->empty() ? V::of(V::Kind::text, *cell.str) : V{};
    case K::relation: {
      std::vector<V> items;
      for (const std::string& id : cell.items) {
        auto title = pages ? pages(id) : std::nullopt;
        // A page that cannot be named keeps its id and gets an empty title, which value_text needs
        // to be present.
        items.push_back(V::of_page(id, title.value_or("")));
      }
      return V::of_list(std::move(items));
    }
    case K::unique_id:
      // Formula numbers are doubles, so ids beyond 2^53 may be rounded here, unlike in cell_texts,
      // which prints the integer.
      return cell.uid ? V::of_number(static_cast<double>(*cell.uid)) : V{};
    case K::computed:
      return *cell.computed;
    case K::timestamp:
      return V::of_date(dates::date_value_from_ms(cell.time, zone));
    case K::user:
      return cell.str ? V::of(V::Kind::person, *cell.str) : V{};
    case K::other:
      return V{};
  }
  return V{};
}

// Appends the single values of nested lists to out in order, without clearing it first. Empty
// values, errors and empty texts are dropped, but false and 0 are kept because they are real
// values. For example, the list 1, [empty, "x"], "" adds 1 and "x".
void flatten_into(const formula::Value& value, std::vector<formula::Value>& out) {
  using K = formula::Value::Kind;
  switch (value.kind) {
    case K::list:
      for (const formula::Value& item : value.list) flatten_into(item, out);
      return;
    case K::empty:
    case K::error:
      return;
    case K::text:
      if (value.text.empty()) return;
      break;
    default:
      break;
  }
  out.push_back(value);
}

}  // namespace plumwick::db

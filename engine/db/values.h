// Typed values of database cells: the value kinds the interface, the
// database operations and the import hand around, how a row's stored entries
// read as one cell, and how a computed (formula) result is typed by the
// property it is shown in.
//
// A property's type name chooses the kind; a name this side does not know
// reads as `other`, holding the stored JSON as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/json/json.h"
#include "crdt/sequence/rich_text.h"
#include "engine/db/boxed.h"
#include "engine/db/dates.h"
#include "engine/db/formula/value.h"

namespace plumwick::db {

// One cell. `kind` says which fields hold the value; the large, rarely set
// ones are boxed so that a cell stays small.
struct CellValue {
  enum class Kind : std::uint8_t {
    text,          // "title", "text"
    number,        // "number"
    select,        // "select"
    multi_select,  // "multi_select"
    date,          // "date"
    people,        // "person"
    checkbox,      // "checkbox"
    plain,         // "url", "email", "phone"
    relation,      // "relation"
    unique_id,     // "unique_id"
    computed,      // "rollup", "formula"
    timestamp,     // "created_time", "edited_time"
    user,          // "created_by", "edited_by"
    other,         // any other type name
  };
  Kind kind = Kind::text;
  RichText text;                      // text
  std::optional<double> number;       // number
  std::optional<std::string> str;     // select (option id), plain, user (person id)
  std::set<std::string> items;        // multi_select, people, relation
  OptionalBox<DateValue> date;        // date
  bool checked = false;               // checkbox
  std::optional<std::int64_t> uid;    // unique_id
  std::optional<std::string> prefix;  // unique_id
  Boxed<formula::Value> computed;     // computed
  std::int64_t time = 0;              // timestamp: Unix milliseconds
  OptionalBox<json::Value> other;     // other: the stored value

  static CellValue of(Kind kind) {
    CellValue v;
    v.kind = kind;
    return v;
  }
  static CellValue of_text(RichText t) {
    CellValue v = of(Kind::text);
    v.text = std::move(t);
    return v;
  }
  static CellValue of_number(std::optional<double> n) {
    CellValue v = of(Kind::number);
    v.number = n;
    return v;
  }
  static CellValue of_select(std::optional<std::string> id) {
    CellValue v = of(Kind::select);
    v.str = std::move(id);
    return v;
  }
  static CellValue of_set(Kind kind, std::set<std::string> items) {
    CellValue v = of(kind);
    v.items = std::move(items);
    return v;
  }
  static CellValue of_date(std::optional<DateValue> d) {
    CellValue v = of(Kind::date);
    v.date = std::move(d);
    return v;
  }
  static CellValue of_checkbox(bool b) {
    CellValue v = of(Kind::checkbox);
    v.checked = b;
    return v;
  }
  static CellValue of_plain(std::optional<std::string> s) {
    CellValue v = of(Kind::plain);
    v.str = std::move(s);
    return v;
  }
  static CellValue of_uid(std::optional<std::int64_t> n, std::optional<std::string> prefix = std::nullopt) {
    CellValue v = of(Kind::unique_id);
    v.uid = n;
    v.prefix = std::move(prefix);
    return v;
  }
  static CellValue of_computed(formula::Value c) {
    CellValue v = of(Kind::computed);
    v.computed = std::move(c);
    return v;
  }
  static CellValue of_timestamp(std::int64_t ms) {
    CellValue v = of(Kind::timestamp);
    v.time = ms;
    return v;
  }
  static CellValue of_user(std::optional<std::string> person) {
    CellValue v = of(Kind::user);
    v.str = std::move(person);
    return v;
  }
  static CellValue of_other(std::optional<json::Value> stored) {
    CellValue v = of(Kind::other);
    v.other = std::move(stored);
    return v;
  }
  bool operator==(const CellValue&) const = default;
};

namespace values {

// The empty value of a property type.
CellValue empty_value(std::string_view type);
// A row's stored cell for the property, of the kind its type uses; a select
// id that names no option any more reads as none.
CellValue read_cell(const PropDef& prop, const RowValues& row, const RichText& title);
// A computed result typed by the property type it is shown as; an empty
// result reads as an empty text.
CellValue type_computed(const formula::Value& value, std::string_view type);

// A name for an id (a person's display name, a page's title), or none.
using NameLookup = std::function<std::optional<std::string>(const std::string& id)>;
// A lookup that finds nobody.
const NameLookup& no_names();

// The display texts of a cell: none, one or several (the names of a
// multi-select's options, of a cell's people or related pages). `options` is
// the property's option list, or null.
std::vector<std::string> cell_texts(const CellValue& cell, const std::vector<SelectOption>* options, dates::Zone zone,
                                    const NameLookup& people, const NameLookup& pages);
// The one display text of a formula value (dates in their long form).
std::string value_text(const formula::Value& value, dates::Zone zone, const NameLookup& people = no_names());
// The texts of a formula value: none for empty and error, the plain text of
// a date, the texts of a list's elements flattened.
std::vector<std::string> value_texts(const formula::Value& value, dates::Zone zone, const NameLookup& people);
// "start time → end end_time", as stored.
std::string date_value_text(const DateValue& date);
// A number as the engine writes it: integers below 1e15 in plain decimal,
// everything else rounded to 15 significant digits without an exponent.
std::string format_number(double x);
// The ASCII digits of a text, in order.
std::string digits_only(std::string_view text);
// The identity key by which values compare for uniqueness ("number:42",
// "u:person", "d:start:end").
std::string value_key(const formula::Value& value, dates::Zone zone);
// The values whose key is not yet in `seen`, first occurrences in order; the
// keys are added to `seen`.
std::vector<formula::Value> distinct_values(const std::vector<formula::Value>& values, dates::Zone zone,
                                            std::set<std::string>& seen);
// Option ids by the position of their option in the list; ids of no option
// after them, by text. In set order without a list.
std::vector<std::string> option_order(const std::set<std::string>& ids, const std::vector<SelectOption>* options);
// Each id's name from the lookup, or the id.
std::vector<std::string> lookup_names(const std::vector<std::string>& ids, const NameLookup& lookup);

}  // namespace values

// A cell as a formula reads it: numbers (not finite: empty), texts, option
// names (the id when no option matches), lists of people and pages, stamps
// as dates in the zone; blank and absent values are empty.
formula::Value cell_to_value(const CellValue& cell, const PropDef* prop, dates::Zone zone,
                             const values::NameLookup& people, const values::NameLookup& pages);
// Appends the value, a list's elements recursively; empty, error and empty
// text values append nothing.
void flatten_into(const formula::Value& value, std::vector<formula::Value>& out);

}  // namespace plumwick::db

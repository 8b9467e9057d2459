// Typed values of database cells: the value kinds the interface, the
// database operations and the import hand around, how a row's stored entries
// read as one cell, and how a computed (formula) result is typed by the
// property it is shown in.
//
// Computed results are the formula language's; `ComputedValue` is the narrow
// form this side needs of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database.h"
#include "crdt/rich_text.h"

namespace plumwick::db {

// A formula or rollup result.
struct ComputedValue {
  enum class Kind : std::uint8_t { text, number, boolean, date, person, page, list };
  Kind kind = Kind::text;
  std::string text;  // text; the id of a person or page
  double number = 0;
  bool boolean = false;
  DateValue date;
  std::vector<ComputedValue> items;  // list
  bool operator==(const ComputedValue&) const = default;
};

struct CellValue {
  enum class Kind : std::uint8_t { text, number, select, multi, date, person, checkbox, short_text, relation, uid, computed };
  Kind kind = Kind::text;
  RichText text;                     // text
  std::optional<double> number;      // number
  std::optional<std::string> str;    // select (option id), short_text
  std::set<std::string> items;       // multi, person, relation
  std::optional<DateValue> date;     // date
  bool checked = false;              // checkbox
  std::optional<std::int64_t> uid;   // uid
  std::optional<std::string> prefix; // uid
  std::optional<ComputedValue> computed;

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
  static CellValue of_short(std::optional<std::string> s) {
    CellValue v = of(Kind::short_text);
    v.str = std::move(s);
    return v;
  }
  static CellValue of_uid(std::optional<std::int64_t> n, std::optional<std::string> prefix = std::nullopt) {
    CellValue v = of(Kind::uid);
    v.uid = n;
    v.prefix = std::move(prefix);
    return v;
  }
  static CellValue of_computed(std::optional<ComputedValue> c) {
    CellValue v = of(Kind::computed);
    v.computed = std::move(c);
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
// A computed result typed by the property type it is shown as.
CellValue type_computed(const std::optional<ComputedValue>& value, std::string_view type);

}  // namespace values
}  // namespace plumwick::db

// The database values the interface exchanges: cell values, derived values,
// formula errors, rows and groups of a query.
//
// These are the shapes the JSON bridge reads and writes; the database
// engine fills them from its own evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crdt/database.h"
#include "crdt/json.h"
#include "crdt/rich_text.h"
#include "crdt/typed_values.h"

namespace plumwick::desktop::bridge {

struct FormulaError {
  std::string code;
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::vector<std::string> args;
  bool operator==(const FormulaError&) const = default;
};

// The value of a formula or rollup.
struct ComputedValue {
  enum class Kind : std::uint8_t { empty, number, text, boolean, date, person, page, list, error };
  Kind kind = Kind::empty;
  double number = 0;
  std::string text;   // text, person, page id
  std::string title;  // page
  bool boolean = false;
  DateValue date;
  std::vector<ComputedValue> list;
  FormulaError error;
  bool operator==(const ComputedValue&) const = default;
};

// One cell. `kind` says which fields hold the value.
struct CellValue {
  enum class Kind : std::uint8_t {
    text, number, select, multi, date, person, checkbox, short_text, relation, uid, computed, time, by, unknown
  };
  Kind kind = Kind::text;
  RichText text;                     // text
  std::optional<double> number;      // number
  std::optional<std::string> str;    // select, short_text, by
  std::set<std::string> items;       // multi, person, relation
  std::optional<DateValue> date;     // date
  bool checkbox = false;             // checkbox
  std::optional<std::int64_t> uid;   // uid
  std::optional<std::string> prefix; // uid
  ComputedValue computed;            // computed
  std::int64_t time = 0;             // time (ms)
  std::optional<json::Value> unknown;
  bool operator==(const CellValue&) const = default;
};

struct DbRow {
  std::string id;
  RichText title;
  std::optional<Icon> icon;
  std::string k;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::optional<Cover> cover;
  std::optional<std::string> image;
  std::string preview;
  std::vector<std::pair<std::string, CellValue>> values;
};

struct QueryGroup {
  std::string key;
  std::optional<SelectOption> option;
  std::string label;
  std::vector<DbRow> rows;
  std::uint64_t count = 0;
  bool hidden = false;
};

}  // namespace plumwick::desktop::bridge

// The value conversion of a type change: which value of the old type becomes
// which value of the new one. Most conversions read the old value's display
// texts, the texts its cell shows.
#include <algorithm>
#include <array>

#include "engine/db/conversion.h"
#include "engine/db/numbers.h"
#include "engine/db/option_resolver.h"
#include "engine/io/numbers.h"
#include "engine/io/text.h"

namespace plumwick::db::conversion {

namespace {

using K = CellValue::Kind;
using FK = formula::Value::Kind;

// The names convert_property accepts besides refusing "title" first; any other name ends in
// kUnknownType. A type added here also needs a branch in Converter::convert, or its rows get what
// values::empty_value gives.
constexpr std::array<std::string_view, 19> kPropertyTypes = {
    "text",     "number",   "select",       "multi_select", "date",       "person",     "checkbox",
    "url",      "email",    "phone",        "relation",     "rollup",     "formula",    "unique_id",
    "created_time", "created_by", "edited_time", "edited_by", "title"};

// to_checkbox lowers and trims the text before it compares, so entries must be lower case without
// blanks around them. The search is linear, so their order is free.
constexpr std::array<std::string_view, 18> kCheckedWords = {"y",   "1",  "x",    "on",   "si",   "ja",
                                                            "da",  "yes", "✓",   "✔",    "☑",    "sí",
                                                            "oui", "sim", "tak", "true", "done", "checked"};

// For these types convert_property gives each row the type's empty value and never looks at the
// old one. "unique_id" is not among them, because its numbers come from number_rows.
bool table_stores_nothing(std::string_view type) {
  return type == "rollup" || type == "formula" || type == "created_time" || type == "created_by" ||
         type == "edited_time" || type == "edited_by";
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

// Splits the texts into single names and drops blank ones, so the person and title lookups are not
// asked for an empty name.
std::vector<std::string> trimmed_pieces(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (std::string& piece : split_option_texts(texts)) {
    std::string_view t = trim_blank(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// None when "db" is absent or no string. The view points into `cfg`, which must outlive it.
std::optional<std::string_view> cfg_db(const json::Object& cfg) {
  const json::Value* v = cfg.find("db");
  return v ? v->as_string() : std::nullopt;
}

// One conversion: the old definition, the new one and what it may look up.
struct Converter {
  const PropDef& old;
  const PropDef& next;
  // Shared by all rows. The const methods still change it through this reference, so
  // convert_property reads the options only after the last row.
  OptionResolver& options;
  const ConversionContext& context;

  // Ids in `v` belong to the old definition, hence the old options. An unset lookup is replaced by
  // no_names(), since calling an empty std::function throws.
  std::vector<std::string> texts(const CellValue& v) const {
    return values::cell_texts(v, &old.options, context.zone, context.user_name ? context.user_name : values::no_names(),
                              context.page_title ? context.page_title : values::no_names());
  }

  // Values that are numbers underneath skip the display text: checked gives 1, and a unique id
  // gives its number without the prefix. Dates and timestamps give an empty number and are not
  // read as text. For the rest the first text that parses wins.
  CellValue to_number(const CellValue& v) const {
    switch (v.kind) {
      case K::number: return CellValue::of_number(v.number);
      case K::checkbox: return CellValue::of_number(v.checked ? 1.0 : 0.0);
      case K::unique_id:
        return CellValue::of_number(v.uid ? std::optional<double>(static_cast<double>(*v.uid)) : std::nullopt);
      case K::computed:
        if (v.computed->kind == FK::number) return CellValue::of_number(v.computed->number);
        if (v.computed->kind == FK::boolean) return CellValue::of_number(v.computed->boolean ? 1.0 : 0.0);
        if (v.computed->kind == FK::date) return CellValue::of_number(std::nullopt);
        break;
      case K::date:
      case K::timestamp: return CellValue::of_number(std::nullopt);
      default: break;
    }
    for (const std::string& t : texts(v))
      if (auto n = io::number::parse_loose(t)) return CellValue::of_number(*n);
    return CellValue::of_number(std::nullopt);
  }

  CellValue to_checkbox(const CellValue& v) const {
    switch (v.kind) {
      // An empty number and 0 are unchecked; any other number, such as -2, is checked.
      case K::number: return CellValue::of_checkbox(v.number && *v.number != 0);
      case K::checkbox: return CellValue::of_checkbox(v.checked);
      case K::computed:
        if (v.computed->kind == FK::number) return CellValue::of_checkbox(v.computed->number != 0);
        if (v.computed->kind == FK::boolean) return CellValue::of_checkbox(v.computed->boolean);
        break;
      default: break;
    }
    const std::vector<std::string> shown = texts(v);
    // Exactly one text can mean "checked". No text, or two texts such as "yes" and "yes", leaves
    // the box unchecked.
    if (shown.size() != 1) return CellValue::of_checkbox(false);
    const std::string word = io::to_lower(trim_blank(shown.front()));
    return CellValue::of_checkbox(std::find(kCheckedWords.begin(), kCheckedWords.end(), word) != kCheckedWords.end());
  }

  // A date is copied whole, with its end, times and zone. Only kinds that hold no date of their
  // own are read from their texts, in the context's zone, and the first text that parses is taken.
  CellValue to_date(const CellValue& v) const {
    switch (v.kind) {
      case K::date: return CellValue::of_date(v.date ? std::optional<DateValue>(*v.date) : std::nullopt);
      case K::timestamp: return CellValue::of_date(dates::date_value_from_ms(v.time, context.zone));
      case K::computed:
        if (v.computed->kind == FK::date) return CellValue::of_date(*v.computed->date);
        if (v.computed->kind == FK::list) {
          // The first date in the list is taken. A list without one gives an empty date and is not
          // read as text.
          for (const formula::Value& item : v.computed->list)
            if (item.kind == FK::date) return CellValue::of_date(*item.date);
          return CellValue::of_date(std::nullopt);
        }
        break;
      default: break;
    }
    const std::string_view zone = dates::zone_name(context.zone);
    for (const std::string& t : texts(v))
      if (auto d = parse_date_loose(t, zone)) return CellValue::of_date(std::move(*d));
    return CellValue::of_date(std::nullopt);
  }

  CellValue to_select(const CellValue& v) const {
    // The id is kept as it is, so it must name an option the resolver holds; otherwise the value
    // becomes empty.
    if (v.kind == K::select)
      return CellValue::of_select(v.str && options.has(*v.str) ? v.str : std::nullopt);
    if (v.kind == K::multi_select) {
      // `v.items` is a set sorted by id, which says nothing about the options' order; option_order
      // supplies the order in which the first known id is picked.
      for (const std::string& id : values::option_order(v.items, &old.options))
        if (options.has(id)) return CellValue::of_select(id);
      return CellValue::of_select(std::nullopt);
    }
    const std::vector<std::string> shown = texts(v);
    if (shown.empty()) return CellValue::of_select(std::nullopt);
    // A select holds one option, so just the first text counts: a cell showing the people "Ana"
    // and "Ben" becomes the option for "Ana". resolve may create that option.
    return CellValue::of_select(options.resolve(shown.front()));
  }

  CellValue to_multi(const CellValue& v) const {
    std::set<std::string> ids;
    if (v.kind == K::select) {
      if (v.str && options.has(*v.str)) ids.insert(*v.str);
    } else if (v.kind == K::multi_select) {
      for (const std::string& id : v.items)
        if (options.has(id)) ids.insert(id);
    } else {
      std::vector<std::string> names = texts(v);
      // Free text may hold several names and is split. Other kinds already give their texts item
      // by item, so a page title is not cut into pieces.
      if (v.kind == K::text || v.kind == K::plain) names = split_option_texts(std::move(names));
      for (const std::string& name : names)
        if (auto id = options.resolve(name)) ids.insert(std::move(*id));
    }
    return CellValue::of_set(K::multi_select, std::move(ids));
  }

  // User ids are taken over directly where the value holds them; a computed list keeps its person
  // items and drops the others. Everything else is matched by name, and names that match nobody
  // are left out. Without user_for_name the result is empty.
  CellValue to_person(const CellValue& v) const {
    std::set<std::string> ids;
    switch (v.kind) {
      case K::people: return CellValue::of_set(K::people, v.items);
      case K::user:
        if (v.str) ids.insert(*v.str);
        return CellValue::of_set(K::people, std::move(ids));
      case K::computed:
        if (v.computed->kind == FK::person) return CellValue::of_set(K::people, {v.computed->text});
        if (v.computed->kind == FK::list) {
          for (const formula::Value& item : v.computed->list)
            if (item.kind == FK::person) ids.insert(item.text);
          return CellValue::of_set(K::people, std::move(ids));
        }
        break;
      default: break;
    }
    if (context.user_for_name)
      for (const std::string& piece : trimmed_pieces(texts(v)))
        if (auto id = context.user_for_name(piece)) ids.insert(std::move(*id));
    return CellValue::of_set(K::people, std::move(ids));
  }

  CellValue to_relation(const CellValue& v) const {
    std::set<std::string> ids;
    if (v.kind == K::relation) {
      // Row ids mean something only within their own database, so they survive only when both
      // definitions name the same one. Two definitions without a "db" also compare equal.
      if (cfg_db(old.cfg) == cfg_db(next.cfg)) ids = v.items;
      return CellValue::of_set(K::relation, std::move(ids));
    }
    if (v.kind == K::computed) {
      if (v.computed->kind == FK::page) return CellValue::of_set(K::relation, {v.computed->text});
      // all_of holds for an empty list, which thus becomes an empty relation. One item that is not
      // a page sends the whole list to the title lookup below.
      if (v.computed->kind == FK::list &&
          std::all_of(v.computed->list.begin(), v.computed->list.end(),
                      [](const formula::Value& item) { return item.kind == FK::page; })) {
        for (const formula::Value& item : v.computed->list) ids.insert(item.text);
        return CellValue::of_set(K::relation, std::move(ids));
      }
    }
    if (context.row_for_title)
      for (const std::string& piece : trimmed_pieces(texts(v)))
        if (auto id = context.row_for_title(piece)) ids.insert(std::move(*id));
    return CellValue::of_set(K::relation, std::move(ids));
  }

  // Chooses by the new type; each branch then looks at the kind of the old value. Called once per
  // row, and not for unique ids or the types in table_stores_nothing.
  CellValue convert(const CellValue& v) const {
    const std::string_view type = next.type;
    if (type == "text") {
      // Rich text is passed on with its runs; other kinds become a single run of their joined
      // texts, or no run when nothing is shown.
      if (v.kind == K::text) return CellValue::of_text(v.text);
      const std::string shown = joined(texts(v));
      return CellValue::of_text(shown.empty() ? RichText{} : RichText{Run::text_run(shown)});
    }
    if (type == "url" || type == "email" || type == "phone") {
      // These types hold one plain string, so several texts are joined with ", ". A blank result
      // is stored as no value, not as an empty string.
      const std::string shown(trim_blank(joined(texts(v))));
      return CellValue::of_plain(shown.empty() ? std::nullopt : std::optional<std::string>(shown));
    }
    if (type == "number") return to_number(v);
    if (type == "checkbox") return to_checkbox(v);
    if (type == "date") return to_date(v);
    if (type == "select") return to_select(v);
    if (type == "multi_select") return to_multi(v);
    if (type == "person") return to_person(v);
    if (type == "relation") return to_relation(v);
    return values::empty_value(type);
  }
};

// Rows keep the numbers they had as unique ids; the others are numbered by
// creation time, then id, from one past the greatest kept number.
void number_rows(const PropDef& old, const PropDef& next, const std::vector<RowInput>& rows,
                 std::map<std::string, CellValue>& out) {
  // Taken from the new definition, so kept numbers also get the new prefix. An empty prefix counts
  // as none.
  std::optional<std::string> prefix;
  if (const json::Value* p = next.cfg.find("prefix"))
    if (auto text = p->as_string(); text && !text->empty()) prefix = std::string(*text);
  const bool keep = old.type == "unique_id";
  std::int64_t next_number = 1;
  // The maximum must be known before any row is numbered, or a new number could equal one kept
  // further on. With 3 and 7 kept, next_number is 8; with none kept it stays 1.
  if (keep)
    for (const RowInput& r : rows)
      if (r.old_value.kind == K::unique_id && r.old_value.uid) next_number = std::max(next_number, *r.old_value.uid + 1);
  std::vector<const RowInput*> order;
  order.reserve(rows.size());
  for (const RowInput& r : rows) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const RowInput* a, const RowInput* b) {
    // Rows of unknown creation time have 0 and come before those with a later time. The page id
    // breaks ties, so the numbering does not depend on the order of `rows`.
    if (a->created != b->created) return a->created < b->created;
    return a->page_id < b->page_id;
  });
  for (const RowInput* r : order) {
    std::int64_t n;
    // With 7 kept by one row, a row created at 50 gets 8 and one created at 100 gets 9, wherever
    // they stand in `rows`.
    if (keep && r->old_value.kind == K::unique_id && r->old_value.uid)
      n = *r->old_value.uid;
    else
      n = next_number++;
    out.insert_or_assign(r->page_id, CellValue::of_uid(n, prefix));
  }
}

}  // namespace

Result<TypeChange> convert_property(const PropDef& old, std::string_view type, json::Object cfg,
                                    const std::vector<RowInput>& rows, const ConversionContext& context) {
  if (type == "title") return err_code("invalid", std::string(kTitleTypeFixed));
  // The message constant ends in "{}"; cutting its last two characters and adding the name fills
  // it in, as in "tipo desconocido: foo".
  if (std::find(kPropertyTypes.begin(), kPropertyTypes.end(), type) == kPropertyTypes.end())
    return err(std::string(kUnknownType.substr(0, kUnknownType.size() - 2)) + std::string(type));

  TypeChange out;
  // Copying the old definition first carries over the fields that a type change does not touch.
  out.definition = old;
  out.definition.type = std::string(type);
  out.definition.cfg = std::move(cfg);
  out.definition.options.clear();
  const bool with_options = type == "select" || type == "multi_select";
  // Starting from the old options keeps the ids already stored in the rows valid. For other types
  // the resolver starts empty and is not asked.
  OptionResolver options(with_options ? old.options : std::vector<SelectOption>{});

  if (type == "unique_id") {
    number_rows(old, out.definition, rows, out.converted);
  } else if (table_stores_nothing(type)) {
    for (const RowInput& r : rows) out.converted.insert_or_assign(r.page_id, values::empty_value(type));
  } else {
    // The converter refers to out.definition, so its type and cfg must be set by now. Its options
    // are still empty here; to_select and to_multi ask the resolver instead.
    const Converter converter{old, out.definition, options, context};
    for (const RowInput& r : rows) out.converted.insert_or_assign(r.page_id, converter.convert(r.old_value));
  }
  if (with_options) out.definition.options = options.options();
  out.created = options.created();
  return out;
}

}  // namespace plumwick::db::conversion

// Column names and column type detection of imported tables.
#include "engine/io/csv_columns.h"

#include <algorithm>
#include <set>

#include "crdt/units/fractional.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::csv {

namespace {

// Counts whole code points, so a multi-byte character is tested once and its bytes are never
// looked at singly.
std::size_t digit_count(std::string_view s) {
  std::size_t n = 0;
  for (char32_t c : utf8_to_chars(s)) n += is_digit(c);
  return n;
}

// The keyword must end the header or be followed by a space: "Phone (work)" matches, while
// "Cellar" does not, although it starts with "cell".
const RE2& phone_header() {
  return PW_RE("(?i)^(phone|tel[eé]fono|tel\\.?|telephone|mobile|m[oó]vil|cell|celular|fax)( "
               "[^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)?\\z");
}
// The minimum of 7 counts characters, separators included, not digits. Callers therefore check the
// number of digits on their own.
const RE2& phone_value() { return PW_RE("^\\+?[0-9\\t\\n\\x0B\\x0C\\r ().\\-/]{7,}\\z"); }
// A text such as 2024-05-01 consists of phone characters only, so looks_like_phone needs this
// shape to tell dates apart.
const RE2& numeric_date() {
  return PW_RE("^[0-9]{4}[-/.][0-9]{1,2}[-/.][0-9]{1,2}\\z|^[0-9]{1,2}[-/.][0-9]{1,2}[-/.][0-9]{2,4}\\z");
}
// The whole header has to be one of these words; "Status code" does not match. A match lets a
// column become a select even when its values never repeat.
const RE2& status_header() {
  return PW_RE("(?i)^(status|estado|state|priority|prioridad|type|tipo|kind|stage|fase|phase|level|nivel|category|"
               "categor[ií]a)\\z");
}
const RE2& web_address() {
  return PW_RE("(?i)^(?:(?:https?|ftp)://|www\\.)[^\\t\\n\\x0B\\x0C\\r ]+\\.[^\\t\\n\\x0B\\x0C\\r ]+\\z|^(?:https?|ftp)://"
               "[^\\t\\n\\x0B\\x0C\\r ]+\\z");
}
const RE2& email_address() {
  return PW_RE("^[^\\t\\n\\x0B\\x0C\\r @<>()\",;]+@[^\\t\\n\\x0B\\x0C\\r @<>()\",;]+\\.[^\\t\\n\\x0B\\x0C\\r @<>()\",;]+\\z");
}
const RE2& tags_header() {
  return PW_RE("(?i)^(tags?|labels?|etiquetas?|keywords?|palabras clave|topics?|temas)\\z");
}

// Compared with lower-cased cells, so new entries must be lower-case too. A lone "-" also means
// "no value" in many tables, hence the extra test in detect_column_type.
constexpr std::string_view kCheckboxWords[] = {
    "n",  "x",    "y",    "-",     "si",      "ja",        "da", "no", "yes", "oui", "sim", "tak", "non", "nie",
    "sí", "true", "nein", "não",   "false",   "checked",   "unchecked", "✓", "✔", "✗", "✘", "☐", "☑", "☒",
};

constexpr std::string_view kColors[] = {"gray", "brown", "orange", "yellow", "green", "blue", "purple", "pink", "red"};

// True for an empty list, so the caller has to rule out a column without values first.
bool all_of(const std::vector<std::string>& values, auto&& pred) { return std::all_of(values.begin(), values.end(), pred); }

InferredColumn typed(const InferredColumn& base, std::string type, CellKind kind, const ColumnTypingContext& ctx,
                     json::Object cfg = {}, std::vector<SelectOption> options = {}, std::uint8_t hint = 0) {
  return InferredColumn::make(base.name, base.column, std::move(type), std::move(cfg), std::move(options), kind, hint,
                              ctx);
}

// The whole column is read under one decimal convention, then under the other if any cell fails.
// The two are never mixed within a column, and the winning one is stored as the hint so that cells
// are later read the same way.
std::optional<InferredColumn> as_number(const InferredColumn& base, const std::vector<std::string>& values,
                                    const ColumnTypingContext& ctx) {
  // The more likely convention goes first because some texts can be valid under both, and the
  // first that fits all cells wins. A semicolon delimiter suggests a decimal comma, since the
  // comma was then not free to separate fields.
  const bool first = ctx.delimiter == U';' || uses_decimal_comma(ctx.lang, ctx.region);
  for (bool comma : {first, !first}) {
    std::vector<ParsedNumber> parsed;
    for (const std::string& v : values) {
      auto p = parse_number(v, comma);
      if (!p) break;
      parsed.push_back(std::move(*p));
    }
    // A shorter list means that the loop above stopped at a cell it could not parse.
    if (parsed.size() != values.size()) continue;
    std::set<std::string> currencies;
    bool all_currency = true, all_percent = true, any_grouped = false;
    for (const ParsedNumber& p : parsed) {
      if (p.currency) currencies.insert(*p.currency);
      all_currency = all_currency && p.currency;
      all_percent = all_percent && p.percent;
      any_grouped = any_grouped || p.grouped;
    }
    // Mixed currencies rule out a number column at once, without trying the other convention;
    // detection then goes on with dates.
    if (currencies.size() > 1) return std::nullopt;
    std::string format = "number";
    // A currency or percent format needs the mark on every cell. With "5%" and "7" the column is
    // still a number, but a plain one.
    if (currencies.size() == 1 && all_currency) format = *currencies.begin();
    else if (all_percent) format = "percent";
    else if (any_grouped) format = "number_commas";
    json::Object cfg;
    cfg.insert("format", json::Value(format));
    return typed(base, "number", CellKind::number, ctx, std::move(cfg), {}, comma ? 1 : 0);
  }
  return std::nullopt;
}

// Yields 0 for year first, 1 for day first, 2 for month first, or kNoNumericDate. The order is
// settled for the column as a whole, so one telling cell decides how the ambiguous ones are read.
DateOrder date_order(const std::vector<std::string>& values, std::string_view region) {
  static constexpr std::string_view kMonthFirst[] = {"US", "PH", "FM", "MH", "PW", "BZ"};
  const DateOrder fallback =
      std::find(std::begin(kMonthFirst), std::end(kMonthFirst), region) != std::end(kMonthFirst) ? 2 : 1;
  std::vector<std::array<std::string, 3>> kept;
  for (const std::string& v : values) {
    std::string_view rest = v;
    for (;;) {
      // Both ends of a range written with an arrow count as evidence.
      const std::size_t at = rest.find("\u2192");
      std::string_view piece = trim(rest.substr(0, at));
      // Cuts off a time of day after a space or "T". With neither present both searches give npos,
      // and the piece stays whole.
      piece = piece.substr(0, std::min(piece.find(' '), piece.find('T')));
      if (auto parts = parse_date_parts(piece)) kept.push_back(std::move(*parts));
      if (at == std::string_view::npos) break;
      // The arrow takes three bytes in UTF-8.
      rest.remove_prefix(at + 3);
    }
  }
  if (kept.empty()) return kNoNumericDate;
  // The conversion cannot fail, because parse_date_parts only returns parts of one to four digits.
  const auto value = [](const std::string& s) { return std::stoul(s); };
  if (std::all_of(kept.begin(), kept.end(), [](const auto& p) { return p[0].size() == 4; })) return 0;
  if (std::any_of(kept.begin(), kept.end(), [&](const auto& p) { return value(p[0]) > 12; })) return 1;
  // For 03/04/2024 and 03/14/2024 the 14 cannot be a month, so both cells are read month first,
  // whatever the region says.
  if (std::any_of(kept.begin(), kept.end(), [&](const auto& p) { return value(p[1]) > 12; })) return 2;
  return fallback;
}

// A single cell that does not parse rejects the whole column. The order travels on as the hint, so
// the later conversion reads the cells as they were tested here.
std::optional<InferredColumn> as_date(const InferredColumn& base, const std::vector<std::string>& values,
                                  const ColumnTypingContext& ctx) {
  const DateOrder order = date_order(values, ctx.region);
  const DatePatterns& patterns = month_names(ctx.lang);
  bool time = false;
  for (const std::string& v : values) {
    const auto d = parse_date_cell(v, order, patterns, ctx.time_zone);
    if (!d) return std::nullopt;
    // Tests whether a time is present, not its value, so midnight counts as a time.
    time = time || d->first.seconds || (d->second && d->second->seconds);
  }
  json::Object cfg;
  cfg.insert("time", json::Value(time));
  return typed(base, "date", CellKind::date, ctx, std::move(cfg), {}, order);
}

}  // namespace

std::vector<std::string> column_names(const std::vector<std::string>& headers) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::string_view t = trim(headers[i]);
    if (t.size() >= 3 && t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
    std::string name = !t.empty() ? std::string(t) : i == 0 ? "Name" : "Column " + std::to_string(i + 1);
    std::string chosen = name;
    // The number is always added to the original name, not to the previous attempt: "A", "a", "A"
    // become "A", "a (2)", "A (3)".
    for (int n = 2; taken.contains(to_lower(chosen)); ++n) chosen = name + " (" + std::to_string(n) + ")";
    taken.insert(to_lower(chosen));
    out.push_back(std::move(chosen));
  }
  return out;
}

bool uses_decimal_comma(std::string_view lang, std::string_view region) {
  if (lang.size() != 2) return false;
  // Spanish is split by region: the listed ones write a decimal point, and any other region, an
  // empty one included, takes the comma.
  if (lang == "es") {
    static constexpr std::string_view kPoint[] = {"419", "MX", "US", "PR", "DO", "GT",
                                                  "HN",  "NI", "PA", "SV", "PE", "CH"};
    return std::find(std::begin(kPoint), std::end(kPoint), region) == std::end(kPoint);
  }
  if (lang == "de" || lang == "it") return region != "CH";
  static constexpr std::string_view kComma[] = {"fr", "pt", "nl", "ru", "pl", "cs", "sk", "da", "sv", "nb", "no", "nn",
                                                "fi", "tr", "el", "ro", "hu", "uk", "id", "vi", "ca", "hr", "sl", "bg",
                                                "lt", "lv", "et", "sr", "be", "gl", "eu", "az", "kk", "is"};
  return std::find(std::begin(kComma), std::end(kComma), lang) != std::end(kComma);
}

bool looks_like_phone(std::string_view v) {
  // Without the date test 2024-05-01 would pass, having eight digits and a separator.
  if (!match_full(phone_value(), v) || match_full(numeric_date(), v)) return false;
  const std::size_t digits = digit_count(v);
  // Requiring a plus or separator keeps bare digit runs out, such as the code "01234567", which
  // detect_column_type does not treat as a number either.
  return digits >= 7 && digits <= 15 && (v.starts_with('+') || v.find_first_of(" (-./") != std::string_view::npos);
}

InferredColumn InferredColumn::make(std::string_view name, std::size_t column, std::string type, json::Object cfg,
                                    std::vector<SelectOption> options, CellKind kind, std::uint8_t hint,
                                    const ColumnTypingContext& ctx) {
  InferredColumn out;
  out.name = std::string(name);
  out.column = column;
  out.prop_type = std::move(type);
  out.cfg = std::move(cfg);
  out.options = std::move(options);
  out.lang = ctx.lang;
  out.region = ctx.region;
  out.time_zone = ctx.time_zone;
  out.cell_kind = kind;
  out.hint = hint;
  return out;
}

InferredColumn InferredColumn::text(std::string_view name, std::size_t column, const ColumnTypingContext& ctx) {
  return make(name, column, "text", {}, {}, CellKind::text, 0, ctx);
}

// The tests run from strict to loose and the first that fits wins: checkbox, phone by header,
// number, date, url, email, phone by look, multi-select, select, and text as the fallback. Moving
// one changes the outcome for columns that fit several. Blank cells are left out, so they neither
// block a type nor count in the ratios below.
InferredColumn detect_column_type(std::size_t index, std::string_view header, const std::vector<std::string>& cells,
                                  const ColumnTypingContext& ctx) {
  const InferredColumn base = InferredColumn::text(header, index, ctx);
  std::vector<std::string> values;
  for (const std::string& c : cells)
    if (std::string_view t = trim(c); !t.empty()) values.emplace_back(t);
  const std::string_view head = trim(header);

  // One line break inside any cell is enough to keep the column as text.
  if (values.empty() || !all_of(values, [](const std::string& v) { return v.find('\n') == std::string::npos; }))
    return base;

  if (all_of(values, [](const std::string& v) {
        const std::string l = to_lower(v);
        return std::find(std::begin(kCheckboxWords), std::end(kCheckboxWords), l) != std::end(kCheckboxWords);
      }) &&
      !all_of(values, [](const std::string& v) { return v == "-"; }))
    return typed(base, "checkbox", CellKind::checkbox, ctx);

  // Has to precede the number test, which could claim plain digits such as 5551234567. With the
  // header as evidence, three digits are enough and no separator is needed.
  if (match_full(phone_header(), head) && all_of(values, [](const std::string& v) {
        const std::size_t d = digit_count(v);
        return match_full(phone_value(), v) && d >= 3 && d <= 15;
      }))
    return typed(base, "phone", CellKind::verbatim, ctx);

  // One code such as "007" keeps the column from becoming a number, which would lose the zeros.
  // "0" and "0.5" do not count as codes.
  const bool leading_zero_code = std::any_of(values.begin(), values.end(), [](const std::string& v) {
    return v.size() >= 2 && v[0] == '0' && v[1] >= '0' && v[1] <= '9' &&
           std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
  if (!leading_zero_code)
    if (auto n = as_number(base, values, ctx)) return *n;
  if (auto d = as_date(base, values, ctx)) return *d;

  if (all_of(values, [](const std::string& v) { return match_full(web_address(), v); }))
    return typed(base, "url", CellKind::verbatim, ctx);
  if (all_of(values, [](const std::string& v) { return match_full(email_address(), v); }))
    return typed(base, "email", CellKind::verbatim, ctx);
  if (all_of(values, [](const std::string& v) { return looks_like_phone(v); }))
    return typed(base, "phone", CellKind::verbatim, ctx);
  if (!all_of(values, [](const std::string& v) { return utf::code_point_count(v) <= 80; })) return base;

  const bool tags = match_full(tags_header(), head);
  std::vector<std::string> pieces;
  bool some_list = false;
  for (const std::string& v : values) {
    std::vector<std::string> p = split_list(v);
    some_list = some_list || p.size() >= 2;
    for (std::string& s : p) pieces.push_back(std::move(s));
  }
  // Pieces must repeat unless the header names tags. The cells "a, b", "a" and "b, c" give 5
  // pieces and 3 distinct ones; 6 <= 7, so this is a multi-select. A lone "a, b" has no repeat and
  // falls through.
  if ((tags || some_list) && all_of(pieces, [](const std::string& p) { return utf::code_point_count(p) <= 60; })) {
    const std::vector<std::string> distinct = distinct_values(pieces);
    const std::size_t d = distinct.size(), t = pieces.size();
    if (d <= ctx.max_options && (tags || (d < t && 2 * d <= t + 2))) {
      return typed(base, "multi_select", CellKind::multi_select, ctx, {}, make_options(distinct, ctx.new_id));
    }
  }

  const std::vector<std::string> distinct = distinct_values(values);
  const std::size_t d = distinct.size(), n = values.size();
  // Long or wordy values, too many options or a single filled cell mean free text, even under a
  // status header.
  if (!all_of(values, [](const std::string& v) {
        return utf::code_point_count(v) <= 40 && std::count(v.begin(), v.end(), ' ') <= 4;
      }) ||
      d > ctx.max_options || n == 1)
    return base;
  // On average each value must occur twice, but in columns of 2 to 8 cells one repeat will do.
  // Three cells with 2 distinct values become a select; ten cells with 6 do not, unless the header
  // is a status word.
  if (2 * d <= n || match_full(status_header(), head) || (n >= 2 && n <= 8 && d < n)) {
    return typed(base, "select", CellKind::select, ctx, {}, make_options(distinct, ctx.new_id));
  }
  return base;
}

std::vector<std::string> distinct_values(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& t : texts) {
    const std::string_view v = trim(t);
    // A blank text would be kept as a value, so callers pass only non-empty ones.
    if (seen.insert(to_lower(v)).second) out.emplace_back(v);
  }
  return out;
}

// new_id is called once for each value and must be set, since calling an empty std::function
// throws.
std::vector<SelectOption> make_options(const std::vector<std::string>& values,
                                       const std::function<std::string()>& new_id) {
  // All keys are requested in one batch with no bounds on either side, so they suit a fresh option
  // list, not additions to an existing one.
  auto keys = fractional::n_keys_between(std::nullopt, std::nullopt, values.size());
  std::vector<SelectOption> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    SelectOption o;
    o.id = new_id();
    o.name = values[i];
    // The 9 is the length of kColors and has to change along with it.
    o.color = std::string(kColors[i % 9]);
    o.k = keys && i < keys->size() ? (*keys)[i] : std::string();
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<std::string> option_id_for(const InferredColumn& column, std::string_view text) {
  // Uses the same folding as distinct_values, so "done " finds the option that was created from
  // "Done".
  const std::string key = to_lower(trim(text));
  for (const SelectOption& o : column.options)
    if (to_lower(trim(o.name)) == key) return o.id;
  return std::nullopt;
}

// Quotes have no special meaning here. "a,,b" gives two pieces and a blank text none;
// detect_column_type takes two or more pieces as the sign of a list.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(',', start);
    const std::string_view piece = trim(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace plumwick::io::csv

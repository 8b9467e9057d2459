// The values of a row page and the date value form.
#include "crdt/database/database.h"
#include "crdt/page/doc_state.h"

namespace plumwick::database {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Two bytes: two digits, or "+" and one digit; the value must lie in [lo, hi].
bool small_number(std::string_view s, int lo, int hi) {
  // Both bytes are read without a length check, so the caller has to pass at least two.
  int n = 0;
  if (digit(s[0]) && digit(s[1]))
    n = (s[0] - '0') * 10 + (s[1] - '0');
  else if (s[0] == '+' && digit(s[1]))
    n = s[1] - '0';
  else
    return false;
  return n >= lo && n <= hi;
}

const std::string* text_of(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v ? v->string_ptr() : nullptr;
}

}  // namespace

std::vector<std::pair<Path, RichText>> sequence_runs_under(const DocState& state, const Path& prefix) {
  std::vector<std::pair<Path, RichText>> out;
  for (const auto& [path, s] : state.seq()) {
    // The length test has to come first: std::equal reads prefix.size() elements of path, which a
    // shorter path does not have.
    if (path.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), path.begin())) continue;
    out.emplace_back(path, fugue::runs(s));
  }
  return out;
}

// Tells the registers under "prop" apart by path length: [prop, p] holds a plain value, [prop, p,
// item] holding true marks a set member. Rich text lives in the sequence at [prop, p, t], which is
// why "t" is excluded as an item here.
RowValues row_values(const DocState& state) {
  RowValues out;
  for (const auto& [path, r] : state.reg()) {
    // A null register counts as absent, so a cleared property leaves no entry in the result.
    if (r.value.is_null() || path.empty() || path[0] != "prop") continue;
    if (path.size() == 2)
      out.values.insert_or_assign(path[1], r.value);
    else if (path.size() == 3 && path[2] != "t" && r.value == json::Value(true))
      out.sets[path[1]].insert(path[2]);
  }
  for (auto& [path, runs] : sequence_runs_under(state, Path{"prop"}))
    if (path.size() == 3 && path[2] == "t") out.texts.insert_or_assign(path[1], std::move(runs));
  return out;
}

bool iso_date_valid(std::string_view s) {
  // The length test guards every index and substr below. "2024-13-01" gets past it and then fails
  // on the month, as 13 lies outside 1 to 12.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  const bool year = (digit(s[0]) || s[0] == '+' || s[0] == '-') && digit(s[1]) && digit(s[2]) && digit(s[3]);
  return year && small_number(s.substr(5, 2), 1, 12) && small_number(s.substr(8, 2), 1, 31);
}

std::optional<DateValue> date_prop(const json::Value* value) {
  const json::Object* o = value ? value->as_object() : nullptr;
  if (!o) return std::nullopt;
  const std::string* start = text_of(*o, "start");
  if (!start || !iso_date_valid(*start)) return std::nullopt;
  DateValue d;
  d.start = *start;
  // An unusable end is dropped and the start still counts, whereas a bad start rejects the whole
  // value. end_time is read only along with a valid end, the same coupling date_to_json keeps when
  // writing.
  if (const std::string* end = text_of(*o, "end"); end && iso_date_valid(*end)) {
    d.end = *end;
    if (const std::string* t = text_of(*o, "end_time")) d.end_time = *t;
  }
  if (const std::string* t = text_of(*o, "time")) d.time = *t;
  if (const std::string* t = text_of(*o, "tz")) d.tz = *t;
  return d;
}

json::Object date_to_json(const DateValue& date) {
  json::Object o;
  o.insert("start", date.start);
  if (date.end) o.insert("end", *date.end);
  if (date.time) o.insert("time", *date.time);
  if (date.end && date.end_time) o.insert("end_time", *date.end_time);
  if (date.tz) o.insert("tz", *date.tz);
  return o;
}

}  // namespace plumwick::database

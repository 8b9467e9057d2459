/*
 * Builds a page summary's JSON object by appending fixed key text and converted values to one
 * string. `append_json` calls a small writer for each member, in a set order, and these add to the
 * caller's buffer without clearing it. Keys are copied as they stand, so they must already be
 * valid JSON, while string values go through `json::write_string`.
 */
#include "engine/store/summary_text.h"

#include <charconv>

#include "crdt/json/json.h"

namespace plumwick::store {

namespace {

void append_int(std::int64_t n, std::string& out) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion fits
  // and its error code needs no check.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

// Each writer appends one member: `key` is its literal `,"name":` (the
// first member's without the comma), so no member checks what came before.
void text(std::string_view key, std::string_view v, std::string& out) {
  out.append(key);
  json::write_string(v, out);
}

// A missing value is written as null and its key is kept, so each object has the same members.
void opt_text(std::string_view key, const std::optional<std::string>& v, std::string& out) {
  out.append(key);
  if (v)
    json::write_string(*v, out);
  else
    out.append("null");
}

void integer(std::string_view key, std::int64_t v, std::string& out) {
  out.append(key);
  append_int(v, out);
}

void opt_integer(std::string_view key, const std::optional<std::int64_t>& v, std::string& out) {
  out.append(key);
  if (v)
    append_int(*v, out);
  else
    out.append("null");
}

void boolean(std::string_view key, bool v, std::string& out) {
  out.append(key);
  out.append(v ? "true" : "false");
}

}  // namespace

void append_json(const PageSummary& s, std::string& out) {
  // This key carries the opening brace and no comma, so it has to stay first.
  text("{\"id\":", s.id, out);
  text(",\"spaceId\":", s.space_id, out);
  text(",\"parentKind\":", s.parent_kind, out);
  text(",\"parentId\":", s.parent_id, out);
  text(",\"title\":", s.title, out);
  opt_text(",\"icon\":", s.icon, out);
  opt_text(",\"iconAtt\":", s.icon_att, out);
  text(",\"sortKey\":", s.sort_key, out);
  integer(",\"createdAt\":", s.created_at, out);
  integer(",\"updatedAt\":", s.updated_at, out);
  opt_text(",\"updatedBy\":", s.updated_by, out);
  opt_integer(",\"trashedAt\":", s.trashed_at, out);
  boolean(",\"isDb\":", s.is_db, out);
  text(",\"snippet\":", s.snippet, out);
  opt_integer(",\"reminderAt\":", s.reminder_at, out);
  boolean(",\"reminderDone\":", s.reminder_done, out);
  boolean(",\"hasOpenTask\":", s.has_open_task, out);
  opt_text(",\"thumbAtt\":", s.thumb_att, out);
  out.push_back('}');
}

}  // namespace plumwick::store

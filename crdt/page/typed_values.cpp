/*
 * Turns the typed records into JSON objects and reads the kind and id back out of embed objects.
 * Keys are inserted in a fixed order, and an absent part is either left out or written as null,
 * depending on the form. The builders write values as given, apart from a cover position that is
 * not finite. The readers do not fail on malformed embeds but return an empty result.
 */
#include "crdt/page/typed_values.h"

#include <cmath>

namespace plumwick {

// The match is exact, so "Page" gives a space reference, with the id kept as given.
ParentRef ParentRef::from_column(std::string_view kind, std::string id) {
  if (kind == "page") return page(std::move(id));
  if (kind == "db") return db(std::move(id));
  return space(std::move(id));
}

std::string_view ParentRef::kind_text() const { return parent_kind_name(kind); }

std::string_view parent_kind_name(ParentKind kind) {
  switch (kind) {
    case ParentKind::space: return "space";
    case ParentKind::page: return "page";
    case ParentKind::db: return "db";
  }
  // Reached only by a value outside the enum, such as one cast from a number.
  return "space";
}

namespace path {
namespace {

json::Value optional_text(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value();
}

}  // namespace

// The single key tells the kind, so exactly one is written.
json::Object icon_to_json(const Icon& icon) {
  json::Object o;
  o.insert(icon.kind == Icon::Kind::emoji ? "emoji" : "att", icon.value);
  return o;
}

json::Object cover_to_json(const Cover& cover) {
  json::Object o;
  if (cover.kind == Cover::Kind::preset) {
    o.insert("preset", cover.value);
  } else {
    // Only an attachment writes its position; a preset's `y` is dropped. JSON has no NaN or
    // infinity, hence the null.
    o.insert("att", cover.value);
    o.insert("y", std::isfinite(cover.y) ? json::Value(cover.y) : json::Value());
  }
  return o;
}

json::Object reminder_to_json(const Reminder& reminder) {
  json::Object o;
  o.insert("at", reminder.at);
  // A missing "done" stands for false.
  if (reminder.done) o.insert("done", true);
  return o;
}

json::Object at_by_to_json(const AtBy& at_by) {
  json::Object o;
  o.insert("at", at_by.at);
  if (at_by.by) o.insert("by", *at_by.by);
  return o;
}

json::Object target_to_json(const ParentRef& parent) {
  json::Object o;
  o.insert("t", parent_kind_name(parent.kind));
  o.insert("id", parent.id);
  return o;
}

json::Object pos_to_json(const BlockPos& pos) {
  json::Object o;
  o.reserve(2);
  // The key stays even without a parent, giving {"p": null, "k": "a"}. The block derivation reads
  // a null "p" and a missing one alike.
  o.insert("p", optional_text(pos.parent));
  o.insert("k", pos.k);
  return o;
}

json::Object attachment_meta(const AttachmentMeta& m) {
  json::Object o;
  o.insert("name", m.name);
  o.insert("mime", m.mime);
  o.insert("size", m.size);
  o.insert("sha256", m.sha256);
  if (m.blob) o.insert("blob", *m.blob);
  // One chunk and a zero creation time are the record's defaults and are left out, while the
  // optional members go by presence: a `w` of 0 is still written.
  if (m.chunks != 1) o.insert("chunks", m.chunks);
  if (m.key) o.insert("key", *m.key);
  if (m.w) o.insert("w", *m.w);
  if (m.h) o.insert("h", *m.h);
  if (m.created != 0) o.insert("created", m.created);
  if (m.store) o.insert("store", *m.store);
  if (m.drive_file_id) o.insert("driveFileId", *m.drive_file_id);
  return o;
}

json::Object page_mention_to_json(std::string_view page_id) {
  return json::Object().set("m", "page").set("id", page_id);
}

json::Object user_mention_to_json(std::string_view user_id) {
  return json::Object().set("m", "user").set("id", user_id);
}

json::Object equation_to_json(std::string_view tex) { return json::Object().set("m", "eq").set("tex", tex); }

// A reminder of 0 is written as 0, not null, since presence is tested and not the value.
json::Object date_mention_to_json(std::string_view start, const std::optional<std::string>& end,
                                  const std::optional<std::string>& time, const std::optional<std::string>& tz,
                                  std::optional<std::int64_t> remind) {
  return json::Object()
      .set("m", "date")
      .set("start", start)
      .set("end", optional_text(end))
      .set("time", optional_text(time))
      .set("tz", optional_text(tz))
      .set("remind", remind ? json::Value(*remind) : json::Value());
}

// A missing kind and an empty one cannot be told apart by the caller.
std::string embed_kind(const json::Object& embed) {
  const json::Value* m = embed.find("m");
  if (!m || !m->is_string()) return {};
  return *m->string_ptr();
}

std::string embed_kind(const json::Value& embed) {
  const json::Object* o = embed.as_object();
  return o ? embed_kind(*o) : std::string();
}

// Unlike the kind, an empty id is returned as empty text, distinct from no id.
std::optional<std::string> embed_id(const json::Object& embed) {
  const json::Value* id = embed.find("id");
  if (!id || !id->is_string()) return std::nullopt;
  return *id->string_ptr();
}

std::optional<std::string> embed_id(const json::Value& embed) {
  const json::Object* o = embed.as_object();
  return o ? embed_id(*o) : std::nullopt;
}

}  // namespace path
}  // namespace plumwick

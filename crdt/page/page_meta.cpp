// Reading a page's meta registers, tags, attachments, property values, title
// and block tree into one `PageMeta`.
#include "crdt/page/page_meta.h"

#include <limits>

#include "common/panic.h"
#include "crdt/doc/merge_state.h"
#include "crdt/page/views.h"

namespace plumwick {

namespace meta {

namespace {

// A missing value and one that is not an object both give nullptr, so the readers below need a
// single test for either.
const json::Object* object(const json::Value* value) { return value ? value->as_object() : nullptr; }

const json::Value* member(const json::Object& o, std::string_view key) { return o.find(key); }

}  // namespace

std::optional<std::int64_t> integer(const json::Value* value) {
  if (!value) return std::nullopt;
  return value->as_i64();
}

std::optional<std::string> text(const json::Value* value) {
  if (!value) return std::nullopt;
  if (const std::string* s = value->string_ptr()) return *s;
  return std::nullopt;
}

std::optional<bool> boolean(const json::Value* value) {
  if (!value || !value->is_bool()) return std::nullopt;
  return value->as_bool();
}

// Both "id" and "t" must be texts, and "t" must be one of the three kinds below. {"id": "p1", "t":
// "page"} gives a page reference, while an unknown kind gives none instead of a guessed default.
std::optional<ParentRef> space_db_ref(const json::Value* value) {
  const json::Object* o = object(value);
  if (!o) return std::nullopt;
  auto id = text(member(*o, "id"));
  auto t = text(member(*o, "t"));
  if (!id || !t) return std::nullopt;
  ParentRef ref;
  if (*t == "space")
    ref.kind = ParentKind::space;
  else if (*t == "page")
    ref.kind = ParentKind::page;
  else if (*t == "db")
    ref.kind = ParentKind::db;
  else
    return std::nullopt;
  ref.id = std::move(*id);
  return ref;
}

// When both members are present, "emoji" wins over "att".
std::optional<Icon> icon(const json::Value* value) {
  const json::Object* o = object(value);
  if (!o) return std::nullopt;
  if (auto e = text(member(*o, "emoji"))) return Icon::emoji(std::move(*e));
  if (auto a = text(member(*o, "att"))) return Icon::attachment(std::move(*a));
  return std::nullopt;
}

// "att" is tried before "preset", so an object holding both gives the attachment. The vertical
// position falls back to 0.5 when "y" is missing or not a number; a preset has no position.
std::optional<Cover> cover(const json::Value* value) {
  const json::Object* o = object(value);
  if (!o) return std::nullopt;
  if (auto a = text(member(*o, "att"))) {
    const json::Value* y = member(*o, "y");
    std::optional<double> yv = y ? y->as_f64() : std::nullopt;
    return Cover::attachment(std::move(*a), yv.value_or(0.5));
  }
  if (auto p = text(member(*o, "preset"))) return Cover::preset(std::move(*p));
  return std::nullopt;
}

// The time decides whether there is a reminder at all: without an integer "at" there is none,
// while a missing or malformed "done" just reads as false.
std::optional<Reminder> reminder(const json::Value* value) {
  const json::Object* o = object(value);
  if (!o) return std::nullopt;
  auto at = integer(member(*o, "at"));
  if (!at) return std::nullopt;
  return Reminder{*at, boolean(member(*o, "done")).value_or(false)};
}

std::optional<AtBy> at_by(const json::Value* value) {
  const json::Object* o = object(value);
  if (!o) return std::nullopt;
  auto at = integer(member(*o, "at"));
  if (!at) return std::nullopt;
  return AtBy{*at, text(member(*o, "by"))};
}

// Only "vault" is required. The two flags fall back to false, and the other fields stay empty when
// absent or of another form.
std::optional<LegacyFields> legacy_fields(const json::Value* value) {
  const json::Object* o = object(value);
  if (!o) return std::nullopt;
  auto vault = text(member(*o, "vault"));
  if (!vault) return std::nullopt;
  LegacyFields f;
  f.vault = std::move(*vault);
  f.notebook = boolean(member(*o, "notebook")).value_or(false);
  f.stack = boolean(member(*o, "stack")).value_or(false);
  f.updated = integer(member(*o, "updated"));
  f.device = text(member(*o, "device"));
  return f;
}

// The four required members are checked before any is moved into the record, and one that is
// missing or of the wrong type rejects the whole attachment.
std::optional<AttachmentMeta> attachment_record(const json::Value* value) {
  const json::Object* o = object(value);
  if (!o) return std::nullopt;
  AttachmentMeta m;
  auto name = text(member(*o, "name"));
  if (!name) return std::nullopt;
  auto mime = text(member(*o, "mime"));
  if (!mime) return std::nullopt;
  auto size = integer(member(*o, "size"));
  if (!size) return std::nullopt;
  auto sha = text(member(*o, "sha256"));
  if (!sha) return std::nullopt;
  m.name = std::move(*name);
  m.mime = std::move(*mime);
  m.size = *size;
  m.sha256 = std::move(*sha);
  m.blob = text(member(*o, "blob"));
  // An absent chunk count reads as 1 and an absent creation time (below) as 0, whereas the
  // optional fields around them keep "absent" visible to the reader.
  m.chunks = integer(member(*o, "chunks")).value_or(1);
  m.key = text(member(*o, "key"));
  m.w = integer(member(*o, "w"));
  m.h = integer(member(*o, "h"));
  m.created = integer(member(*o, "created")).value_or(0);
  m.store = text(member(*o, "store"));
  m.drive_file_id = text(member(*o, "driveFileId"));
  return m;
}

}  // namespace meta

namespace path {

Path as_set_item(std::string_view prop_id, std::string_view item) {
  if (item == "t") panic("«t» no puede ser un ítem de conjunto");
  return Path{"prop", std::string(prop_id), std::string(item)};
}

}  // namespace path

namespace {

// The page of `state`; `reuse`, when given, lends its block views.
PageMeta derive(const MergeState& state, views::BlockTree* reuse, PageChanges* changes, bool* cut = nullptr) {
  // Settings are looked up one by one by key, then tags, attachments and properties are gathered
  // in a single pass over the registers, and the title and block tree come last from their own
  // sources.
  PageMeta meta;
  meta.id = state.doc();
  const auto& reg = state.reg();
  // The settings are found by their two segments, without a path built for
  // each of them.
  auto value = [&](std::string_view key) -> const json::Value* {
    // A null register is treated like a missing one, so a setting cleared by writing null falls
    // back to its default in the lookups below.
    const Register* r = state.register_at("m", key);
    return r && !r->value.is_null() ? &r->value : nullptr;
  };
  // Only JSON true raises a flag; the number 1 or the text "true" reads as false.
  auto flag = [&](std::string_view key) { return meta::boolean(value(key)).value_or(false); };
  auto object_copy = [&](std::string_view key) -> std::optional<json::Object> {
    const json::Value* v = value(key);
    if (const json::Object* o = v ? v->as_object() : nullptr) return *o;
    return std::nullopt;
  };

  meta.parent = meta::space_db_ref(value("parent"));
  // This goes to the register directly because `value` hides a null one, and a parent that was
  // cleared still has a stamp to report.
  if (const Register* r = state.register_at("m", "parent")) meta.parent_stamp = Stamp{r->lamport, r->actor, r->ctr};
  meta.sort = meta::text(value("sort"));
  meta.icon = meta::icon(value("icon"));
  meta.cover = meta::cover(value("cover"));
  meta.trashed = meta::integer(value("trashed"));
  meta.full_width = flag("full_width");
  meta.small_text = flag("small_text");
  meta.locked = flag("locked");
  meta.font = meta::text(value("font")).value_or("default");
  meta.reminder = meta::reminder(value("reminder"));
  meta.source_url = meta::text(value("source_url"));
  meta.created = meta::at_by(value("created"));
  meta.legacy = meta::legacy_fields(value("legacy"));
  {
    const json::Value* db = value("db");
    // Being an object is what counts here; its members are not looked at, so an empty object also
    // marks the page as a database.
    meta.is_db = db && db->is_object();
  }
  meta.is_template = flag("template");
  meta.origin = object_copy("origin");
  meta.dock = flag("dock");
  meta.sticky = object_copy("sticky");
  meta.sticky_root = flag("sticky_root");

  for (const auto& [path, r] : reg) {
    // Two segments are required, which leaves out deeper registers such as ["prop", id, item], the
    // members of set-valued properties. A null value means the entry is absent.
    if (path.size() != 2 || r.value.is_null()) continue;
    if (path[0] == "prop") {
      meta.props.insert_or_assign(path[1], r.value);
    } else if (path[0] == "tag") {
      // A tag counts only while its register is exactly true; false or any other value leaves it
      // off the page.
      if (r.value == json::Value(true)) meta.tags.insert(path[1]);
    } else if (path[0] == "att") {
      // An unreadable attachment is left out by itself and does not stop the rest of the page from
      // being read.
      if (auto a = meta::attachment_record(&r.value)) meta.atts.insert_or_assign(path[1], std::move(*a));
    }
  }

  // Without a title sequence the title stays empty. A derivation that builds on an earlier page
  // reads it through `fugue::runs`, a standalone one through `runs_uncached`.
  if (const FugueSeq* title = state.sequence(Path{"title"}))
    meta.title = reuse ? fugue::runs(*title) : fugue::runs_uncached(*title);
  // `reuse`, `changes` and `cut` matter to the block tree alone, so they are passed straight on.
  // The tree's three parts are then moved into the page, not copied.
  views::BlockTree tree = views::derive_blocks(state, reuse, changes, cut);
  meta.roots = std::move(tree.roots);
  meta.blocks = std::move(tree.blocks);
  meta.parents = std::move(tree.parents);
  return meta;
}

}  // namespace

// With no earlier page there are no block views to borrow and no changes are noted.
PageMeta views::derive_page(const MergeState& state, bool* cut) { return derive(state, nullptr, nullptr, cut); }

// Only the block tree of `previous` is moved out and lent; settings and title are read afresh from
// `state`. The caller must not use `previous` afterwards except to assign to it, as
// `PageCache::refresh` does with the result.
PageMeta views::derive_page(const MergeState& state, PageMeta&& previous, PageChanges* changes, bool* cut) {
  views::BlockTree earlier{std::move(previous.roots), std::move(previous.blocks), std::move(previous.parents)};
  return derive(state, &earlier, changes, cut);
}

}  // namespace plumwick

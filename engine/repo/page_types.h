// Records the page operations of the repository take and give: the seed of
// a new page, tag rows and listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <map>
#include <vector>

#include "crdt/page/block_records.h"
#include "crdt/json/json.h"
#include "crdt/page/typed_values.h"
#include "engine/store/page_index.h"
#include "engine/store/tags.h"

namespace plumwick::repo {

// The first meta of every new page.
struct NewPageMeta {
  store::ParentRef parent;
  std::string sort;
  std::int64_t created_at = 0;
  std::string created_by;
  std::optional<store::Icon> icon;
  std::string title;
};

using store::TagRow;

// One entry of the tag listing.
struct TagInfo {
  std::string id;
  std::string space_id;
  std::string name;
  std::string path;
  std::optional<std::string> parent_id;
  std::optional<std::string> color;
  std::uint64_t count = 0;
};

// Content put into the attachment store.
struct StoredContent {
  std::string sha256;  // 64 lower-case hex digits
  std::int64_t size = 0;
};

// One item of a page's attachment listing.
struct AttachmentSummary {
  std::optional<std::int64_t> w, h;
  std::string id;
  std::string page;
  std::string name, mime, sha256;
  std::int64_t size = 0;
  bool local = false;        // the content file is in the store
  bool in_drive = false;     // kept in the user's drive, with a file id
  bool known_store = false;  // no "store", or a drive file with its id
  bool uploaded = false;     // the server holds the content
};

// One page linking to another.
struct Backlink {
  store::PageSummary src;
  std::string block_id;
  std::string kind;
};

// One space of the account's space list.
struct SpaceRow {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> icon;  // the emoji
  std::string role;
};

// An attachment carried by a page record.
struct PageRecordAttachment {
  std::optional<std::int64_t> w, h;
  std::string id;
  std::string name, mime;
  // The content; none when the page's content file is not on this device.
  std::optional<std::vector<std::uint8_t>> content;
  // The record as the source page holds it (digest and server references),
  // which a copy keeps when the content is not local.
  std::optional<AttachmentMeta> source;
};

// Everything of a page record but its sub-pages.
struct PageRecordFields {
  std::optional<std::string> id;
  std::string title;  // U+FFFC for each embedded object
  std::optional<Icon> icon;
  std::optional<Cover> cover;
  std::optional<std::string> source_url;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> updated;
  std::optional<Reminder> reminder;
  std::optional<std::int64_t> trashed;
  std::vector<std::string> tags;  // names
  std::vector<PageRecordAttachment> attachments;
  std::vector<BlockRecord> blocks;
};

// A page taken out of its document: what a copy, template or export needs.
// A record's sub-pages nest as deep as the page tree, which peers and moves
// shape: copying and destroying one keep a stack of their own.
struct PageRecord : PageRecordFields {
  std::vector<PageRecord> children;

  PageRecord() = default;
  PageRecord(const PageRecord& other);
  PageRecord(PageRecord&&) noexcept = default;
  PageRecord& operator=(const PageRecord& other);
  PageRecord& operator=(PageRecord&&) noexcept = default;
  ~PageRecord();
};

// One template of the templates listing.
struct TemplateEntry {
  std::string id;
  std::string space;
  std::string name;
  std::string page;
  std::optional<std::string> icon;  // the template page's emoji
};

// The answer to a sticky-note write or delete from another application: the
// note as it is after the call (empty text and page, rev 0 when there is no
// note), and whether nothing was written because the caller's revision was
// not the note's.
struct StickyWriteResult {
  std::string text;
  std::string page;
  std::uint64_t rev = 0;
  bool conflict = false;
  bool operator==(const StickyWriteResult&) const = default;
};

// The interface's object: "id", "spaceId", "name", "parentId", "path",
// "count", "color" (absent values as null).
json::Value to_json(const TagInfo& tag);

}  // namespace plumwick::repo

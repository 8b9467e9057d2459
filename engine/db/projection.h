// What one row page of a database becomes in the relational projection: its
// entries (one per stored value, plus the title, cover, first image, preview
// and last edit under pseudo keys), and the way back from the entries to the
// row record the table views show without opening the row's document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/json/json.h"
#include "crdt/page/page_meta.h"
#include "crdt/sequence/rich_text.h"
#include "engine/db/dates.h"

namespace plumwick::db {

// One db_value row without its database and row ids.
struct ProjEntry {
  std::string key;    // property id, or "title", "~cover", "~image", "~preview", "~edited"
  std::int64_t ord = 0;  // 0 single value; 1.. set elements; -1 plain text; -2 runs
  std::optional<std::string> text_v;
  std::optional<double> num_v;
  std::optional<std::int64_t> date_v;
  std::optional<std::int64_t> date_end;
  std::optional<std::string> sort_v;
  bool operator==(const ProjEntry&) const = default;
};

// What a row record is read from, of one db_value row read in place: the
// texts are views into the statement's current row, and of the sort key
// only whether there is one.
struct ProjEntryView {
  std::string_view key;
  std::int64_t ord = 0;
  std::optional<std::string_view> text_v;
  std::optional<double> num_v;
  bool has_sort = false;
};

// A row as the projection keeps it.
struct RowRecord {
  RichText title;
  std::string preview;
  std::optional<std::int64_t> edited_at;
  std::optional<std::string> edited_by;
  std::optional<std::string> image;
  std::optional<Cover> cover;
  RowValues values;
  bool operator==(const RowRecord&) const = default;
};

// The last edit of a row, when the projection records it.
struct EditStamp {
  std::int64_t at = 0;
  std::optional<std::string> by;
};

namespace values {

// The entries of one row page, in order: title, property map, property sets,
// property rich texts, cover, first image, preview, last edit.
std::vector<ProjEntry> row_entries(const PageMeta& page, const RowValues& row, dates::Zone zone,
                                   const std::optional<EditStamp>& edit);
// The rich-text entries of a key (plain text at ord -1; the runs at ord -2
// unless they are one unmarked run).
void text_cells(std::vector<ProjEntry>& out, const std::string& key, const RichText& text);
// The row record of one row's entries, in any order.
RowRecord row_record(const std::vector<ProjEntry>& entries);

// A row record built one entry at a time, entries in any order; what each
// entry is copied into is all that is kept of it. `take` gives what
// `row_record` gives for the same entries.
class RowRecordBuilder {
 public:
  void add(const ProjEntryView& e);
  RowRecord take();

 private:
  RowRecord r_;
  bool title_plain_ = false;
  // The runs entries (ord -2), read once every plain text is known.
  std::vector<std::pair<std::string, std::string>> runs_;
};

// The first `count` texts of blocks that are not blank.
std::vector<std::string> block_texts(const std::vector<const BlockView*>& blocks, std::size_t count);
// The first `count` Unicode scalar values of a text.
std::string take_chars(std::string_view text, std::size_t count);
// The blocks of a page depth first in document order.
std::vector<const BlockView*> walk_blocks(const PageMeta& page);
// Runs read from the elements of a JSON array; elements that give no run
// are skipped.
RichText runs_from_json(const json::Array& items);
// One JSON object per run: {"t"} or {"e"}, then {"m"} when marked.
json::Array runs_to_json(const RichText& runs);
// A run of one JSON object; none for any other value.
std::optional<Run> run_from_json(const json::Value& value);

}  // namespace values

}  // namespace plumwick::db

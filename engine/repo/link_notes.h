// Notes handed over by another suite application.
//
// The link keeps such a note pending until the user accepts it; then the
// note is read into a `LinkNote` (no lock needed) and the repository turns
// it into a page under the parent the user chose.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crdt/page/block_records.h"
#include "crdt/json/json.h"

namespace plumwick::repo {

struct LinkNoteFile {
  std::string path;  // the received copy
  std::string name;
  std::string mime;
};

struct LinkNote {
  std::string title;                // without white space at either end
  std::vector<BlockRecord> blocks;  // a leading to-do for a checklist, then the body
  std::vector<LinkNoteFile> files;  // in the item's order
  json::Object origin;              // "app", "kind", then "label", "date", "link" when set
};

// Reads a pending item {"body", "kind", "fromApp", "source", "attachments"}
// with the title the user gave. Members of the wrong type read as empty.
LinkNote link_note_from_item(const json::Value& item, std::string_view title);

}  // namespace plumwick::repo

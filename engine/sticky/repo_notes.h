// Sticky notes of the repository: the root page at the top of the personal
// space that holds the account's notes, one note's lookup, and the writes
// other applications of the suite make to notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/repo/page_types.h"
#include "engine/sticky/notes.h"

namespace plumwick::repo {

class Repo;

// The first live top-level page of the personal space marked as the
// sticky-note root.
std::optional<std::string> sticky_root(Repo& repo);
// The root, or a new one titled `title` last among the personal space's
// top-level pages.
Result<std::string> ensure_sticky_root(Repo& repo, const std::string& title);
// The note listed under the root with this sticky id.
std::optional<sticky::StickyNote> find_sticky_note(Repo& repo, const std::string& root_id, const std::string& note_id);
// Another application's write of a note: with `base_rev` equal to the
// note's rev its text (and colour, when given and different) is written;
// without a note and without `base_rev` a note is made (the root too, when
// there is none, titled `root_title`); anything else writes nothing and
// answers the conflict. A colour outside the six counts as none. "id no
// válido" for an id that is not 8 to 64 ASCII letters, digits or "-".
Result<StickyWriteResult> sticky_put_from_link(Repo& repo, const std::string& root_title, const std::string& sticky_id,
                                               std::string_view text, const std::optional<std::string>& color,
                                               std::optional<std::uint64_t> base_rev);
// Another application's deletion of a note: trashed when `base_rev` is its
// rev (through the meta edit, so the user's write right is checked);
// otherwise nothing is written and the note's text and rev come back as a
// conflict. No root or no such note: the empty answer.
Result<StickyWriteResult> sticky_delete(Repo& repo, const std::string& note_id, std::uint64_t base_rev);

}  // namespace plumwick::repo

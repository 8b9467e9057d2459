// Sticky notes: the pages directly under the sticky root page of the personal
// space. Each has an id that other applications of the suite know it by
// (its meta "sticky" "id" when well formed, else the page id), a colour and a
// revision number computed from its text and colour, which guards every
// write from another application against lost updates.
//
// The root is found and made by the repository (`Repo::sticky_root`,
// `Repo::ensure_sticky_root`); the notes' writes from the suite link are
// `Repo::sticky_put_from_link` and `Repo::sticky_delete` (repo_notes.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/page/page_meta.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sticky {

inline constexpr std::array<std::string_view, 6> kColors = {"yellow", "pink", "green", "blue", "purple", "glass"};
inline constexpr std::string_view kDefaultColor = "yellow";

// 8 to 64 bytes of ASCII letters, digits and "-".
bool valid_id(std::string_view id);
// One of the six colour names, exactly.
bool valid_color(std::string_view color);

struct StickyNote {
  std::string id;    // the note's sticky id
  std::string page;  // its page
  std::string text;  // `note_text` of the page
  std::string color;
  std::uint64_t rev = 0;     // below 2^53
  std::int64_t updated = 0;  // ms; 0 when the page index has no row
  bool operator==(const StickyNote&) const = default;
};

struct StickyList {
  std::vector<StickyNote> items;      // in the root's child order
  std::vector<std::string> deleted;   // sticky ids of trashed notes
};

std::string note_id(const PageMeta& view);
// The meta "sticky" "color" when it is one of the six, else "yellow".
std::string note_color(const PageMeta& view);
// FNV-1a (64 bits) of the text, a NUL byte and the colour, low 53 bits.
std::uint64_t note_rev(std::string_view text, std::string_view color);

// The notes under `root_id` and the ids of trashed ones. Never fails: pages
// that do not load as pages, databases and later pages with an id already
// listed are left out. May load documents into the repository's cache.
StickyList list(repo::Repo& repo, const std::string& root_id);

// Sets the note's meta "sticky" to {"id", "color"} in one page edit (also
// when the colour is unchanged). "color {}" for a name outside the six,
// "página {}" when the page does not load.
Result<void> set_color(repo::Repo& repo, const std::string& page_id, std::string_view color);

}  // namespace plumwick::sticky

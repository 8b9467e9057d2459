// The page object's JSON text written straight from the derived page, for
// the page answer of large pages: the same bytes as the canonical text of
// `page_to_json` (page_json.h) without a value tree in between.
#pragma once

#include <string>

#include "crdt/page/page_meta.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::desktop::bridge {

// Appends the members of the page object, in its order and without its
// braces, so that a caller can add members of its own after them.
void append_page_members(const PageMeta& page, std::string& out);
// Appends [{"t"|"e", "m"?}, ...].
void append_rich_text(const RichText& text, std::string& out);

}  // namespace plumwick::desktop::bridge

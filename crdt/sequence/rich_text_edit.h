// Functions over rich text for editing: building, joining, slicing and the
// marks at an offset. Offsets count UTF-16 units; every result is in normal
// form.
#pragma once

#include <string_view>

#include "crdt/sequence/rich_text.h"

namespace plumwick::rich_text {

// No runs for an empty text, else one unmarked text run.
RichText from_text(std::string_view text);
// `a` followed by `b`, normalised.
RichText concat(RichText a, const RichText& b);
// The runs covering [from, to), cut at the ends. An end inside a surrogate
// pair moves to the following code point.
RichText slice(const RichText& runs, Utf16Offset from, Utf16Offset to);
// The marks of the run holding the unit at `offset`; empty past the end.
MarkMap marks_at(const RichText& runs, Utf16Offset offset);

}  // namespace plumwick::rich_text

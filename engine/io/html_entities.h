// Character references of HTML and note markup ("&amp;", "&#233;", "&eacute;").
#pragma once

#include <string>
#include <string_view>

namespace plumwick::io::html {

// Replaces every recognised reference: decimal and hexadecimal numbers, a
// fixed table of names, and accented letters composed from a base letter and
// an accent name. Anything else stays as written. Never fails.
std::string decode_entities(std::string_view text);
// The same, written over `out` (which keeps its room).
void decode_entities(std::string_view text, std::string& out);

}  // namespace plumwick::io::html

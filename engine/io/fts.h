// Text folding: the one function that turns text into the form stored in
// the full-text index and the form a search query is matched in, so that a
// term and the stored text fold alike on every machine (ICU underneath).
// Database filters, sorting and view search fold with it too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumwick::fts {

// Compatibility decomposition without nonspacing marks, full lower-casing,
// a few letters spelt out (ß -> ss, æ -> ae, ...), and every Han, kana and
// Hangul character made a word of its own.
std::string normalize(std::string_view text);
// `normalize` written over `out`, whose storage ASCII text reuses.
void normalize_into(std::string& out, std::string_view text);
// The runs of alphabetic or numeric characters of a text, in order.
std::vector<std::string> tokens(std::string_view text);
// `normalize`, then the words (runs of alphabetic or numeric characters)
// joined with one space.
std::string fold(std::string_view text);
// `fold` appended to `out`, after one space when `out` is not empty and the
// text has a word: folding texts one after another this way gives what
// folding them joined by white space gives.
void append_folded(std::string& out, std::string_view text);

}  // namespace plumwick::fts

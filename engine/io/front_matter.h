// Front matter of imported Markdown pages: the block of "key: value" lines
// between two lines of three hyphens at the top of a file, read into a map
// of lower-cased keys to raw values; the unquoting of one value; tag lists
// and date values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::io::page_tree {

using FrontMatter = std::map<std::string, std::string, std::less<>>;

struct SplitFrontMatter {
  FrontMatter map;
  std::string body;
};
// Never fails: without a well-formed block the map is empty and the body is
// the whole text.
SplitFrontMatter split_front_matter(std::string_view text);
// Trimmed; a value in double quotes loses them (\" and \\ decoded), one in
// single quotes loses them ('' decoded); anything else stays as trimmed.
std::string unquote_yaml(std::string_view value);

// "[a, 'b, c', #d]" or "a, b": the tags, unquoted, without a leading "#",
// blank items dropped.
std::vector<std::string> parse_tags(const std::optional<std::string>& value);
std::optional<std::string> clean_tag(std::string_view item);
// A date-time with "Z" or an offset (that instant), a local date-time with a
// "T" or a blank, or a bare date (local midnight), in Unix milliseconds.
std::optional<std::int64_t> parse_front_matter_time(std::string_view value);

// Import white space (U+0009..U+000D, U+001C..U+001F, Zs, Zl, Zp).
bool is_blank_text(std::string_view text);

}  // namespace plumwick::io::page_tree

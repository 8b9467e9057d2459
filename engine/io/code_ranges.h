// The code of a Markdown text as byte ranges: fenced code blocks (up to
// their closing fence, or the end of the text), indented code blocks (not
// inside a list), and code spans within a paragraph. Text passes that
// rewrite links leave these ranges as written.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace plumwick::io {

class CodeRanges {
 public:
  explicit CodeRanges(std::string_view text);
  // Sorted, disjoint, as [start, end) byte offsets.
  const std::vector<std::pair<std::size_t, std::size_t>>& ranges() const { return ranges_; }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

}  // namespace plumwick::io

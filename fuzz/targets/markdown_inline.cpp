// The inline Markdown parser and writer. The first byte chooses whether link
// reference definitions are on. Whatever the writer keeps of a parsed text's
// marks, its output reads back with the same characters, but for a U+FFFC
// without an embed behind it, which the writer leaves out.
#include <cstddef>
#include <string>

#include "engine/io/inline.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick::io;

PLUMWICK_FUZZ_TARGET(markdown_inline) {
  if (data.empty()) return;
  const bool link_refs = (data[0] & 1) != 0;
  const bool escape_dollars = (data[0] & 2) != 0;
  data.remove_prefix(1);
  const inline_md::InlineParse parsed = inline_md::parse_inline(data, link_refs);
  const std::string written = inline_md::write_inline(parsed.text, escape_dollars);
  const inline_md::InlineParse back = inline_md::parse_inline(written, false);
  const auto without_bare_replacements = [](const inline_md::StyledText& t) {
    auto kept = t.chars;
    kept.clear();
    for (std::size_t k = 0; k < t.chars.size(); ++k)
      if (t.chars[k] != inline_md::kObjectReplacement || t.embeds[k]) kept.push_back(t.chars[k]);
    return kept;
  };
  PW_FUZZ_CHECK(without_bare_replacements(back.text) == without_bare_replacements(parsed.text),
                "written inline Markdown reads back the same characters");
}

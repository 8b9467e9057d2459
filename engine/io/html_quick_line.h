// The quick road of the HTML converter for the commonest lines: text in
// elements that only add marks or a link, with nothing for white-space
// collapsing to change. Such a line becomes its runs straight from the
// element tree, without the styled text (four arrays a character) that the
// general road builds, collapses and cuts into runs.
//
// Internal to html_blocks.cpp and the files beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/flat_blocks.h"
#include "engine/io/html_reader.h"

namespace plumwick::io::html {

// Whether an element's name is `literal`: the length known, the bytes
// compared at once (a comparison of known size the compiler writes out)
// rather than one by one or through a library call for every element.
template <std::size_t N>
bool is_name(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// The mark bits (inline_md::Mark) an inline element's name gives.
uint8_t name_marks(std::string_view name);

// The address a link keeps, written over `out`: "<", ">" and line breaks
// percent-encoded where the address holds spaces, angle brackets or
// unbalanced parentheses.
void link_address(std::string_view href, std::string& out);

// A link address the conversion turns into nothing but a "link" mark: none
// of those that become mentions, equations, dates, pages or attachments.
bool plain_link_address(std::string_view url);

// Runs of `n` characters added to `out`, character k having mark bits
// `marks[k]` and the link `link_at(k)` (a pointer to its address, the same
// pointer for the same link, or null), whose text `append(out.text, begin,
// end)` adds to the last run: runs of equal marks and link, neighbours
// joined that end up with equal marks and the same address, as
// `rich_text::normalize` would.
template <class LinkAt, class Append>
FlatBlocks::Span marked_runs(FlatBlocks& out, std::size_t n, const uint8_t* marks, LinkAt link_at, Append append);

class QuickLine {
 public:
  // The runs of the inline content `children`, read at nesting `depth`,
  // added to `out` if it takes the quick road (`runs` then says where);
  // false leaves `out` as it was and the line to the general road.
  bool read(const HtmlArena& arena, HtmlChildren children, std::size_t depth, FlatBlocks& out,
            FlatBlocks::Span& runs);

 private:
  struct Open {
    HtmlChildren kids;
    std::size_t next = 0;
    std::size_t start = 0;  // where its text starts
    std::size_t node = 0;
  };
  bool close(const HtmlArena& arena, const Open& open);

  // The text of the line being read: the end of the flat blocks' text, from
  // `base_` on.
  const std::string* text_ = nullptr;
  std::size_t base_ = 0;
  std::vector<std::size_t> cuts_;  // where the line's pieces of one style start (from base_), and its end
  std::vector<uint8_t> marks_;     // each piece's
  std::vector<uint32_t> links_;    // each piece's: 0 for none, else an index into addresses_ plus one
  std::vector<std::string> addresses_;  // the first used_ are this line's
  std::size_t used_ = 0;
  // Deep enough for the inline content of ordinary documents; anything
  // deeper takes the general road, which stops at the converter's depth.
  static constexpr std::size_t kNesting = 8;
  std::array<Open, kNesting + 1> open_{};  // the first `opened_`, innermost last
  std::size_t opened_ = 0;
  // What ended elements give their text, in the order they ended: a link
  // (an index into addresses_ plus one) or mark bits over [begin, end).
  struct Span {
    std::size_t begin = 0, end = 0;
    uint32_t link = 0;
    uint8_t bits = 0;
  };
  std::vector<Span> spans_;
};

template <class LinkAt, class Append>
FlatBlocks::Span marked_runs(FlatBlocks& out, std::size_t n, const uint8_t* marks, LinkAt link_at, Append append) {
  const auto first = static_cast<uint32_t>(out.runs.size());
  uint8_t last_bits = 0;
  const std::string* last_link = nullptr;
  for (std::size_t i = 0; i < n;) {
    const std::string* link = link_at(i);
    std::size_t e = i + 1;
    while (e < n && marks[e] == marks[i] && link_at(e) == link) ++e;
    const bool same = out.runs.size() > first && last_bits == marks[i] &&
                      (last_link == link || (last_link && link && *last_link == *link));
    if (!same) {
      const std::string_view address = link ? std::string_view(*link) : std::string_view();
      out.add_text_run({}, marks[i], link ? &address : nullptr);
      last_bits = marks[i];
      last_link = link;
    }
    append(out.text, i, e);
    FlatBlocks::FlatRun& run = out.runs.back();
    run.text.size = out.text.size() - run.text.begin;
    i = e;
  }
  return {first, static_cast<uint32_t>(out.runs.size()) - first};
}

}  // namespace plumwick::io::html

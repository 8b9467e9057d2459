// Rich text: the visible content of a text sequence cut into runs that carry
// their marks.
//
// A text run holds UTF-8 text, an embed run one embed object (one element, one
// UTF-16 unit, U+FFFC in plain text); each run has its marks, a map from mark
// name to JSON value ordered by name. In normal form no text run is empty, no
// two adjacent text runs have equal marks, and embeds never merge.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "crdt/units/text_units.h"

namespace plumwick {

using MarkMap = std::map<std::string, json::Value>;

struct Run {
  bool is_embed = false;
  std::string text;   // text run
  json::Value value;  // embed run
  MarkMap marks;

  static Run text_run(std::string text, MarkMap marks = {}) {
    Run r;
    r.text = std::move(text);
    r.marks = std::move(marks);
    return r;
  }
  static Run embed_run(json::Value value, MarkMap marks = {}) {
    Run r;
    r.is_embed = true;
    r.value = std::move(value);
    r.marks = std::move(marks);
    return r;
  }

  Utf16Offset utf16_len() const { return is_embed ? Utf16Offset(1) : utf::utf16_length(text); }
  ElemIndex elements() const { return ElemIndex(is_embed ? 1 : utf::code_point_count(text)); }

  bool operator==(const Run&) const = default;
};

using RichText = std::vector<Run>;

namespace rich_text {

inline constexpr char32_t kEmbedChar = 0xFFFC;

// Drops empty text runs and joins adjacent text runs with equal marks.
RichText normalize(RichText runs);
Utf16Offset utf16_len(const RichText& runs);
ElemIndex element_count(const RichText& runs);
// The texts in order, U+FFFC for each embed.
std::string plain_text(const RichText& runs);

}  // namespace rich_text
}  // namespace plumwick

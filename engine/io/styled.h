// Styled inline text: what the inline Markdown parser produces and the inline
// writer consumes. Four parallel sequences, one entry per Unicode scalar
// value: the character, its mark byte, the shared link record and the shared
// embed record (only on U+FFFC slots).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/text.h"

namespace plumwick::io::inline_md {

// Bits of a mark byte.
enum Mark : uint8_t {
  kBold = 1,
  kItalic = 2,
  kStrike = 4,
  kUnderline = 8,
  kCode = 16,
};

inline constexpr char32_t kObjectReplacement = 0xFFFC;

struct LinkTarget {
  enum Kind : uint8_t { kWritten = 0, kAutolink = 1, kBareUrl = 2 };
  std::string url;
  std::optional<std::string> title;
  uint8_t kind = kWritten;
};

struct InlineEmbed {
  enum Kind : uint8_t { kAttachment = 0, kImage = 1 };
  std::string source;  // the construct exactly as written
  std::string alt;     // the label, escapes removed, not parsed
  std::string url;     // the destination, escapes removed
  uint8_t kind = kImage;
};

using LinkRef = std::shared_ptr<const LinkTarget>;
using EmbedRef = std::shared_ptr<const InlineEmbed>;

struct StyledText {
  Chars chars;
  std::vector<uint8_t> marks;
  std::vector<LinkRef> links;
  std::vector<EmbedRef> embeds;

  static StyledText from_chars(Chars chars, std::vector<uint8_t> marks);
  // A copy sharing the link and embed records, with other marks.
  static StyledText with_marks(const StyledText& text, std::vector<uint8_t> marks);

  // The characters [start, end) with their marks and shared records.
  static StyledText slice(const StyledText& text, size_t start, size_t end);

  void push(char32_t c, uint8_t mark, LinkRef link = {}, EmbedRef embed = {});
  size_t size() const { return chars.size(); }
  bool empty() const { return chars.empty(); }
  std::string plain() const { return chars_to_utf8(chars); }
};

}  // namespace plumwick::io::inline_md

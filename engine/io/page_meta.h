// The title and description of a fetched web page, for bookmark previews.
// No HTML tree: the lower-cased text is scanned for "<meta" tags (keys
// og:title, twitter:title, description, og:description,
// twitter:description; the first of each field wins) and, without a title
// tag, the "<title" element. Only the first 200,000 bytes are looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumwick::io {

struct PageMeta {
  std::optional<std::string> title;
  std::optional<std::string> description;
};

PageMeta page_meta(std::string_view html);

// The value of `name=` in one tag's text, as written; none without one.
std::optional<std::string_view> html_attr(std::string_view tag, std::string_view name);
// &amp; &lt; &gt; &quot; &#39; &#x27; replaced (in that order, one pass
// each), then white space trimmed.
std::string html_unescape(std::string_view text);

}  // namespace plumwick::io

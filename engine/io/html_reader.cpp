#include "engine/io/html_reader.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "engine/io/html_entities.h"
#include "engine/io/text.h"

namespace plumwick::io::html {

namespace {

constexpr std::array<std::string_view, 14> kVoid = {"br",    "hr",    "img",   "col",    "wbr",
                                                    "meta",  "link",  "area",  "base",   "input",
                                                    "embed", "source", "en-todo", "en-media"};

bool is_void(std::string_view name) {
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

char32_t lower_char(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0) return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return c;
}

class Builder {
 public:
  explicit Builder(std::string_view html) : in_(utf8_to_chars(html)) {
    arena_.push_back(HtmlNode{"#root", {}, {}});
    stack_.push_back(0);
  }

  HtmlArena run() {
    const size_t n = in_.size();
    size_t pos = 0;
    while (pos < n) {
      char32_t c = in_[pos];
      if (c != U'<') {
        // The text up to the next "<" at once.
        const auto next = std::find(in_.begin() + static_cast<ptrdiff_t>(pos), in_.end(), U'<');
        pending_.insert(pending_.end(), in_.begin() + static_cast<ptrdiff_t>(pos), next);
        pos = static_cast<size_t>(next - in_.begin());
        continue;
      }
      if (starts(pos, U"<!--")) {
        flush();
        auto f = find(pos + 4, U"-->");
        if (!f) break;
        pos = *f + 3;
      } else if (starts(pos, U"<![CDATA[")) {
        size_t f = find(pos + 9, U"]]>").value_or(n);
        flush();
        add_text(chars_to_utf8(in_.data() + pos + 9, in_.data() + f));
        if (f >= n) break;
        pos = f + 3;
      } else if (starts(pos, U"<!") || starts(pos, U"<?")) {
        flush();
        auto g = find(pos, U">");
        if (!g) break;
        pos = *g + 1;
      } else if (pos + 1 == n) {
        pending_.push_back(c);
        ++pos;
      } else if (in_[pos + 1] == U'/') {
        auto g = find(pos + 1, U">");
        if (!g) {
          pending_.insert(pending_.end(), in_.begin() + static_cast<ptrdiff_t>(pos), in_.end());
          break;
        }
        flush();
        std::string name = to_lower(trim(chars_to_utf8(in_.data() + pos + 2, in_.data() + *g)));
        if (auto sp = name.find(' '); sp != std::string::npos) name.resize(sp);
        if (auto depth = top_of(name)) pop_to(*depth);
        pos = *g + 1;
      } else if (is_letter(in_[pos + 1])) {
        pos = start_tag(pos);
      } else {
        pending_.push_back(c);
        ++pos;
      }
    }
    flush();
    return std::move(arena_);
  }

 private:
  bool starts(size_t pos, std::u32string_view s) const {
    if (pos + s.size() > in_.size()) return false;
    return std::equal(s.begin(), s.end(), in_.begin() + static_cast<ptrdiff_t>(pos));
  }

  std::optional<size_t> find(size_t from, std::u32string_view s) const {
    if (from > in_.size()) return std::nullopt;
    auto it = std::search(in_.begin() + static_cast<ptrdiff_t>(from), in_.end(), s.begin(), s.end());
    if (it == in_.end()) return std::nullopt;
    return static_cast<size_t>(it - in_.begin());
  }

  void add_text(std::string text) { arena_[stack_.back()].children.push_back(HtmlChild::text_of(std::move(text))); }

  void flush() {
    if (pending_.empty()) return;
    add_text(decode_entities(chars_to_utf8(pending_)));
    pending_.clear();
  }

  // Depth (index into the open stack) of the topmost open element of that
  // name, the root excluded.
  std::optional<size_t> top_of(const std::string& name) const {
    auto it = open_.find(name);
    if (it == open_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }

  void push(size_t node) {
    open_[arena_[node].name].push_back(stack_.size());
    stack_.push_back(node);
  }

  // Pops the element at `depth` and everything above it.
  void pop_to(size_t depth) {
    while (stack_.size() > depth && stack_.size() > 1) {
      open_[arena_[stack_.back()].name].pop_back();
      stack_.pop_back();
    }
  }

  void implied_end(const std::string& target, std::initializer_list<std::string_view> boundaries) {
    auto t = top_of(target);
    if (!t) return;
    for (auto b : boundaries)
      if (auto d = top_of(std::string(b)); d && *d > *t) return;
    pop_to(*t);
  }

  static bool tag_ws(char32_t c) { return is_md_whitespace(c); }

  // Reads a start tag at the "<" at `lt`; returns where scanning resumes.
  size_t start_tag(size_t lt) {
    const size_t n = in_.size();
    size_t k = lt + 1;
    while (k < n && (is_letter(in_[k]) || is_digit(in_[k]) || in_[k] == U'-' || in_[k] == U':' || in_[k] == U'_'))
      ++k;
    std::string name = to_lower(chars_to_utf8(in_.data() + lt + 1, in_.data() + k));
    std::vector<std::pair<std::string, std::string>> attrs;
    bool self_closing = false;
    bool abandoned = false;
    std::vector<size_t>& loop_tops = loop_tops_;
    loop_tops.clear();
    while (true) {
      if (k >= n) break;
      if (dead_end_.size() == n + 1 && dead_end_[k]) {
        abandoned = true;
        break;
      }
      loop_tops.push_back(k);
      const size_t step = k;
      while (k < n && tag_ws(in_[k])) ++k;
      if (k >= n) {
        abandoned = true;
        break;
      }
      if (in_[k] == U'/') {
        if (k + 1 < n && in_[k + 1] == U'>') {
          self_closing = true;
          k += 2;
          break;
        }
        ++k;
        continue;
      }
      if (in_[k] == U'>') {
        ++k;
        break;
      }
      size_t a = k;
      while (k < n && !tag_ws(in_[k]) && in_[k] != U'/' && in_[k] != U'=' && in_[k] != U'>') ++k;
      std::string aname = to_lower(chars_to_utf8(in_.data() + a, in_.data() + k));
      while (k < n && tag_ws(in_[k])) ++k;
      std::string value;
      if (k < n && in_[k] == U'=') {
        ++k;
        while (k < n && tag_ws(in_[k])) ++k;
        if (k < n && (in_[k] == U'"' || in_[k] == U'\'')) {
          char32_t q = in_[k++];
          size_t v = k;
          while (k < n && in_[k] != q) ++k;
          value = chars_to_utf8(in_.data() + v, in_.data() + k);
          if (k < n) ++k;
        } else {
          size_t v = k;
          while (k < n && !tag_ws(in_[k]) && in_[k] != U'>') ++k;
          value = chars_to_utf8(in_.data() + v, in_.data() + k);
        }
      }
      if (!aname.empty()) {
        value = decode_entities(value);
        auto it = std::find_if(attrs.begin(), attrs.end(), [&](auto& p) { return p.first == aname; });
        if (it != attrs.end()) {
          it->second = std::move(value);
        } else {
          attrs.emplace_back(std::move(aname), std::move(value));
        }
      }
      if (k == step) ++k;
    }
    if (abandoned) {
      // The same attribute loop reaching one of these positions again would
      // end the same way: remember them so re-reading stays linear.
      if (dead_end_.size() != n + 1) dead_end_.assign(n + 1, false);
      for (size_t p : loop_tops) dead_end_[p] = true;
      pending_.push_back(U'<');
      return lt + 1;
    }
    flush();
    if (name == "p") {
      implied_end("p", {"div", "td", "th", "li", "blockquote"});
    } else if (name == "li") {
      implied_end("li", {"ul", "ol"});
    } else if (name == "tr") {
      implied_end("tr", {"table"});
    } else if (name == "td" || name == "th") {
      implied_end("td", {"tr", "table"});
      implied_end("th", {"tr", "table"});
    }
    size_t node = arena_.size();
    arena_.push_back(HtmlNode{name, std::move(attrs), {}});
    arena_[stack_.back()].children.push_back(HtmlChild::element_at(node));
    if (name == "script" || name == "style") {
      std::u32string close = name == "script" ? U"</script" : U"</style";
      size_t j = k;
      bool found = false;
      for (; j + close.size() <= n; ++j) {
        size_t m = 0;
        while (m < close.size() && lower_char(in_[j + m]) == close[m]) ++m;
        if (m == close.size()) {
          found = true;
          break;
        }
      }
      if (!found) return n;
      auto g = find(j, U">");
      return g ? *g + 1 : n;
    }
    if (!self_closing && !is_void(name)) push(node);
    return k;
  }

  Chars in_;
  HtmlArena arena_;
  std::vector<size_t> stack_;
  std::unordered_map<std::string, std::vector<size_t>> open_;
  Chars pending_;
  std::vector<bool> dead_end_;
  std::vector<size_t> loop_tops_;  // one start tag's attribute steps, kept between tags
};

}  // namespace

HtmlArena parse_html(std::string_view html) { return Builder(html).run(); }

std::optional<size_t> find_element(const HtmlArena& arena, size_t start, std::string_view name) {
  if (start >= arena.size()) return std::nullopt;
  std::vector<size_t> todo{start};
  while (!todo.empty()) {
    size_t k = todo.back();
    todo.pop_back();
    if (arena[k].name == name) return k;
    const auto& kids = arena[k].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (it->kind == HtmlChild::Element) todo.push_back(it->element);
  }
  return std::nullopt;
}

std::optional<std::string> attr(const HtmlNode& node, std::string_view name) {
  for (const auto& [k, v] : node.attrs)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parse_style(std::string_view style) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= style.size()) {
    size_t semi = style.find(';', start);
    std::string_view piece = style.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (auto colon = piece.find(':'); colon != std::string_view::npos) {
      std::string prop = to_lower(trim(piece.substr(0, colon)));
      std::string value(trim(piece.substr(colon + 1)));
      if (!prop.empty()) {
        auto it = std::find_if(out.begin(), out.end(), [&](auto& p) { return p.first == prop; });
        if (it != out.end()) {
          it->second = std::move(value);
        } else {
          out.emplace_back(std::move(prop), std::move(value));
        }
      }
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

std::optional<std::string> style_value(const HtmlNode& node, std::string_view property) {
  auto style = attr(node, "style");
  if (!style) return std::nullopt;
  for (auto& [k, v] : parse_style(*style))
    if (k == property) return v;
  return std::nullopt;
}

}  // namespace plumwick::io::html

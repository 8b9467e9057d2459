#include "engine/io/html_reader.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// True when the text needs no lower-casing: ASCII without capitals.
bool already_lower(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

// Equality of element names, short ones compared here rather than through
// a library call for every tag.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 12) return a == b;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k]) return false;
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Classes of ASCII bytes in tag names, looked up once per byte: an end
// tag's name as commonly written ("a"-"z", digits, "-"), a start tag's name
// as commonly written (those and ":", "_"), and the capitals a start tag's
// name may also hold.
enum : uint8_t { kEndName = 1, kStartName = 2, kCapital = 4 };
constexpr std::array<uint8_t, 256> kNameBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = kEndName | kStartName;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = kEndName | kStartName;
  t['-'] = kEndName | kStartName;
  t[':'] = t['_'] = kStartName;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = kCapital;
  return t;
}();

uint8_t name_byte(char c) { return kNameBytes[static_cast<unsigned char>(c)]; }

// Markdown white space among the ASCII characters.
bool markup_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// `trim`, with ASCII edges handled here: only a text that starts or ends
// with a byte past ASCII can start or end with other white space.
std::string_view trim_tag_space(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && markup_space(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && markup_space(static_cast<unsigned char>(s[b - 1]))) --b;
  s = s.substr(a, b - a);
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80))
    return trim(s);
  return s;
}

// True when every sequence of `s` is well-formed UTF-8 (a U+FFFD written as
// such counts as well-formed).
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (i + 32 <= s.size()) {
      uint64_t w[4];
      std::memcpy(w, s.data() + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0) {
        i += 32;
        continue;
      }
    }
    uint64_t eight = 0;
    if (i + 8 <= s.size() && (std::memcpy(&eight, s.data() + i, 8), (eight & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t at = i;
    if (utf::next_or_replacement(s, i) == 0xFFFD && s.substr(at, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

// Room for lists that never move once written, taken from blocks in turn:
// each list lies within one block, so a node can point at its list as soon
// as the list is written.
template <class T>
class StillRoom {
 public:
  StillRoom(std::vector<std::unique_ptr<T[]>>& blocks, size_t first) : blocks_(blocks), block_size_(first) {}

  T* take(size_t n) {
    if (n > left_) [[unlikely]]
      grow(n);
    T* p = at_;
    at_ += n;
    left_ -= n;
    return p;
  }

 private:
  // A new block with room for at least `n`: apart from `take`, so that
  // the common step keeps no registers for it.
  [[gnu::noinline]] void grow(size_t n) {
    const size_t size = std::max(n, block_size_);
    // Left unwritten until used: only what the lists take is touched.
    blocks_.push_back(std::make_unique_for_overwrite<T[]>(size));
    at_ = blocks_.back().get();
    left_ = size;
    block_size_ = size * 2;
  }

  std::vector<std::unique_ptr<T[]>>& blocks_;
  size_t block_size_;
  T* at_ = nullptr;
  size_t left_ = 0;
};

// The most elements the tree numbers, and the longest text one child holds.
constexpr size_t kMostElements = (size_t{1} << 31) - 1;
constexpr size_t kLongestText = UINT32_MAX;

class Builder {
 public:
  Builder(std::string_view in, std::vector<std::unique_ptr<char[]>>& text_blocks,
          std::vector<std::unique_ptr<HtmlAttr[]>>& attr_blocks, std::vector<std::unique_ptr<HtmlChild[]>>& child_blocks,
          std::vector<HtmlNode>& nodes, std::vector<std::pair<std::string_view, size_t>>& firsts)
      : in_(in), texts_(text_blocks, in.size() / 16 + 4096), nodes_(nodes), firsts_(firsts), attrs_(attr_blocks, in.size() / 512 + 16),
        children_(child_blocks, in.size() / 8 + 1) {
    for (size_t k = 0; k < kMarked.size(); ++k) marked_[k] = intern(kMarked[k]);
    // Ordinary HTML holds about one element per 32 bytes and one child per
    // 16, dense markup such as lists one element per 16 bytes and one child
    // per 8: room reserved for that much, so that the list of nodes seldom
    // moves as it grows. What goes unused is never touched but for the
    // last step the nodes grow by (see `grow_nodes`).
    nodes_.clear();
    nodes_.reserve(in.size() / 16 + 1);
    // The children waiting for their element's end: as many as one per 16
    // bytes, so that the waiting stack seldom moves. Left unwritten until
    // used, like the blocks of room.
    waiting_room_ = in.size() / 16 + 256;
    waiting_ = std::make_unique_for_overwrite<HtmlChild[]>(waiting_room_);
    nodes_[make_node()].name = "#root";
    stack_.push_back({0, intern("#root"), kNoDepth, 0});
  }

  void run() {
    const size_t n = in_.size();
    size_t pos = 0;
    while (pos < n) {
      if (in_[pos] != '<') {
        // The text up to the next "<" at once.
        const void* lt = std::memchr(in_.data() + pos, '<', n - pos);
        const size_t next = lt ? static_cast<size_t>(static_cast<const char*>(lt) - in_.data()) : n;
        pend(pos, next);
        pos = next;
        continue;
      }
      const char after_lt = pos + 1 < n ? in_[pos + 1] : '\0';
      if (after_lt == '!' && starts(pos, "<!--")) {
        flush();
        const size_t f = in_.find("-->", pos + 4);
        if (f == std::string_view::npos) break;
        pos = f + 3;
      } else if (after_lt == '!' && starts(pos, "<![CDATA[")) {
        size_t f = in_.find("]]>", pos + 9);
        if (f == std::string_view::npos) f = n;
        flush();
        add_text(slice(pos + 9, f));
        if (f >= n) break;
        pos = f + 3;
      } else if (after_lt == '!' || after_lt == '?') {
        flush();
        const size_t g = in_.find('>', pos);
        if (g == std::string_view::npos) break;
        pos = g + 1;
      } else if (pos + 1 == n) {
        pend(pos, pos + 1);
        ++pos;
      } else if (after_lt == '/') {
        // The commonest end tag closes the innermost element, its name
        // right up to the ">": told by the word of its bytes.
        if (stack_.size() > 1) {
          const Open& top = stack_.back();
          const size_t end = pos + 2 + top.key_size;
          if (top.key != 0 && end < n && in_[end] == '>' && name_word(pos + 2, end) == top.key) {
            flush();
            pop_to(stack_.size() - 1);
            pos = end + 1;
            continue;
          }
        }
        // Else a lower-case name right up to its ">" is read as it is.
        size_t g = pos + 2;
        while (g < n && (name_byte(in_[g]) & kEndName)) ++g;
        const bool simple = g > pos + 2 && g < n && in_[g] == '>';
        if (!simple) g = in_.find('>', pos + 1);
        if (g == std::string_view::npos) {
          pend(pos, n);
          break;
        }
        flush();
        std::string_view name = slice(pos + 2, g);
        if (!simple) {
          name = trim_tag_space(name);
          if (!already_lower(name)) name = scratch_ = to_lower(name);
          if (auto sp = name.find(' '); sp != std::string_view::npos) name = name.substr(0, sp);
        }
        std::string_view kept;
        uint32_t id = 0;
        // Most end tags close the innermost element: its name is known.
        bool closes_top = false;
        if (stack_.size() > 1) {
          const uint64_t key = simple && stack_.back().key != 0 ? name_word(pos + 2, g) : 0;
          closes_top = key != 0 ? key == stack_.back().key : same_name(nodes_[stack_.back().node].name, name);
        }
        if (closes_top) {
          pop_to(stack_.size() - 1);
        } else if (known_name(name, kept, id)) {
          if (auto depth = top_of(id)) pop_to(*depth);
        }
        pos = g + 1;
      } else if (size_t next = 0; is_ascii_letter(after_lt) || is_letter(char_at(pos + 1, next))) {
        pos = start_tag(pos);
      } else {
        pend(pos, pos + 1);
        ++pos;
      }
    }
    flush();
  }

  // The elements left open end with the input.
  void finish() {
    while (!stack_.empty()) close_top();
    nodes_.resize(made_);
    firsts_.clear();
    for (const auto& [name, id] : ids_)
      if (names_[id].first != 0) firsts_.emplace_back(name, names_[id].first);
  }

 private:
  static constexpr uint32_t kNoDepth = UINT32_MAX;

  struct Open {
    size_t node;
    uint32_t name;
    uint32_t below = kNoDepth;  // the depth of the open element of its name before it
    size_t first_waiting;  // where its children start on the waiting stack
    uint64_t key = 0;      // its name as a word of bytes (see `name_word`), or 0
    uint8_t key_size = 0;  // the bytes of that name
  };

  // Names the reader treats apart, numbered once.
  enum Marked { kP, kDiv, kTd, kTh, kLi, kQuote, kUl, kOl, kTr, kTable, kScript, kStyle, kMarkedCount };
  static constexpr std::array<std::string_view, kMarkedCount> kMarked = {
      "p", "div", "td", "th", "li", "blockquote", "ul", "ol", "tr", "table", "script", "style"};

  // What an element name opens: its place among the marked names (or
  // kMarkedCount), and whether it is void; then the depth of its innermost
  // open element (the others chained below it through `Open::below`).
  struct NameInfo {
    uint8_t marked = kMarkedCount;
    bool is_void = false;
    uint32_t top = kNoDepth;
    size_t first = 0;  // the first node of the name, 0 for none yet
  };

  bool starts(size_t pos, std::string_view s) const { return in_.substr(pos).starts_with(s); }

  // The bytes [a, b) of the input, a <= b <= its size: a slice taken
  // without the range check and its throw that `substr` brings to every tag.
  std::string_view slice(size_t a, size_t b) const { return {in_.data() + a, b - a}; }

  // The bytes [a, b) of a name as one word, the first byte first, when
  // they are one to eight and the input holds eight from `a`; else 0.
  // Names hold no zero byte, so equal words are equal names.
  uint64_t name_word(size_t a, size_t b) const {
    const size_t len = b - a;
    if (len == 0 || len > 8 || a + 8 > in_.size()) return 0;
    uint64_t word;
    std::memcpy(&word, in_.data() + a, 8);
    if constexpr (std::endian::native == std::endian::big) return word >> (64 - 8 * len);
    return word & (~uint64_t{0} >> (64 - 8 * len));
  }

  // The character at byte `k` and, in `next`, where the one after it starts.
  char32_t char_at(size_t k, size_t& next) const {
    const unsigned char b = static_cast<unsigned char>(in_[k]);
    if (b < 0x80) {
      next = k + 1;
      return b;
    }
    next = k;
    return utf::next_or_replacement(in_, next);
  }

  bool ws_at(size_t k, size_t& next) const {
    const unsigned char b = static_cast<unsigned char>(in_[k]);
    if (b < 0x80) {
      next = k + 1;
      return markup_space(b);
    }
    return is_md_whitespace(char_at(k, next));
  }

  size_t skip_ws(size_t k) const {
    size_t next = 0;
    while (k < in_.size() && ws_at(k, next)) k = next;
    return k;
  }

  // A view of a copy of `s` that stays valid while the arena lives.
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    char* kept = texts_.take(s.size());
    std::memcpy(kept, s.data(), s.size());
    return {kept, s.size()};
  }

  // `raw` with its character references decoded: `raw` itself where that
  // leaves it as it is, else a kept copy.
  std::string_view decoded(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) return raw;
    decode_entities(raw, decoding_);
    if (decoding_ == raw) return raw;
    return keep(decoding_);
  }

  uint32_t intern(std::string_view stable) {
    auto [it, fresh] = ids_.try_emplace(stable, static_cast<uint32_t>(names_.size()));
    if (fresh) {
      NameInfo& info = names_.emplace_back();
      info.is_void = is_void(stable);
      for (size_t k = 0; k < kMarked.size(); ++k)
        if (kMarked[k] == stable) info.marked = static_cast<uint8_t>(k);
    }
    return it->second;
  }

  // Whether `name` was met before; if so `kept` is the view the arena
  // keeps of it and `id` its number. The last name seen in each of a few
  // slots is tried before the map: documents use a handful of names over
  // and over. (Results go out through references: a returned pair of them
  // was written and read back through memory in pieces of different
  // sizes, which stalled every tag.)
  bool known_name(std::string_view name, std::string_view& kept, uint32_t& id) {
    if (name.empty()) return false;
    // The mix keeps the common names of HTML and note markup in slots of
    // their own.
    const size_t second = name.size() > 1 ? static_cast<unsigned char>(name[1]) : 0;
    const size_t slot = (name.size() * 58 + static_cast<unsigned char>(name[0]) * 28 + second * 13 +
                         static_cast<unsigned char>(name.back())) % recent_.size();
    Recent& r = recent_[slot];
    if (r.known && same_name(r.name, name)) {
      kept = r.name;
      id = r.id;
      return true;
    }
    auto it = ids_.find(name);
    if (it == ids_.end()) return false;
    r = {it->first, it->second, true};
    kept = it->first;
    id = it->second;
    return true;
  }

  // The lower-cased name as a view kept by the arena, and its number;
  // `lower` says `raw` needs no lower-casing.
  void element_name(std::string_view raw, bool lower, std::string_view& kept, uint32_t& id) {
    if (lower) {
      if (known_name(raw, kept, id)) return;
      kept = raw;
      id = intern(raw);
      return;
    }
    scratch_ = to_lower(raw);
    if (known_name(scratch_, kept, id)) return;
    kept = keep(scratch_);
    id = intern(kept);
  }

  // A new node, blank; its index. The list grows many nodes at a time, so
  // that making one is a count; `finish` drops the nodes left unmade.
  size_t make_node() {
    if (made_ == nodes_.size()) [[unlikely]]
      grow_nodes();
    return made_++;
  }

  // By as many as are made, 16 to 1024 more: a short text's few nodes take
  // little room, a long one's grow a thousand at a time.
  [[gnu::noinline]] void grow_nodes() { nodes_.resize(nodes_.size() + std::clamp<size_t>(nodes_.size(), 16, 1024)); }

  // Text read as written from `a` to `b`; it always continues the text
  // waiting since the last tag.
  void pend(size_t a, size_t b) {
    if (pending_end_ == pending_begin_) pending_begin_ = a;
    pending_end_ = b;
  }

  // Written member by member where it lies: a child built aside and copied
  // in whole was read back before its members had reached memory, which
  // stalled every child.
  void add_child(HtmlChild::Kind kind, size_t element, std::string_view text) {
    if (waited_ == waiting_room_) [[unlikely]]
      grow_waiting();
    HtmlChild& c = waiting_[waited_++];
    c.kind = kind;
    c.element = static_cast<uint32_t>(element);
    c.data = text.data();
    c.size = static_cast<uint32_t>(text.size());
  }

  // Twice the room; only the waiting children are copied.
  [[gnu::noinline]] void grow_waiting() {
    auto more = std::make_unique_for_overwrite<HtmlChild[]>(waiting_room_ * 2);
    std::copy_n(waiting_.get(), waited_, more.get());
    waiting_ = std::move(more);
    waiting_room_ *= 2;
  }

  // Ends the innermost open element: its children leave the waiting stack.
  void close_top() {
    const Open& top = stack_.back();
    const size_t count = waited_ - top.first_waiting;
    HtmlChild* kids = children_.take(count);
    const HtmlChild* from = waiting_.get() + top.first_waiting;
    // Most elements have a child or two: copied here rather than through
    // a library call.
    if (count <= 4) {
      for (size_t k = 0; k < count; ++k) kids[k] = from[k];
    } else {
      std::copy_n(from, count, kids);
    }
    nodes_[top.node].children = HtmlChildren(kids, count);
    waited_ = top.first_waiting;
    stack_.pop_back();
  }

  // A text as one child, or as several when it is longer than one holds
  // (cut between characters).
  void add_text(std::string_view text) {
    if (text.size() > kLongestText) [[unlikely]] {
      add_long_text(text);
      return;
    }
    add_child(HtmlChild::Text, 0, text);
  }

  // The cutting of a longer text, apart from `add_text` so that the
  // common step keeps no registers for it.
  [[gnu::noinline]] void add_long_text(std::string_view text) {
    while (text.size() > kLongestText) {
      size_t cut = kLongestText;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      // Bytes that start no character all the way back: cut where it fits.
      if (cut == 0) cut = kLongestText;
      add_child(HtmlChild::Text, 0, text.substr(0, cut));
      text.remove_prefix(cut);
    }
    add_child(HtmlChild::Text, 0, text);
  }

  void flush() {
    if (pending_end_ == pending_begin_) return;
    add_text(decoded(slice(pending_begin_, pending_end_)));
    pending_begin_ = pending_end_ = 0;
  }

  // Depth (index into the open stack) of the topmost open element of that
  // name, the root excluded.
  std::optional<size_t> top_of(uint32_t name) const {
    const uint32_t top = names_[name].top;
    if (top == kNoDepth) return std::nullopt;
    return top;
  }

  void push(size_t node, uint32_t name, uint64_t key, size_t key_size) {
    uint32_t& top = names_[name].top;
    Open& open = stack_.emplace_back();
    open.node = node;
    open.name = name;
    open.below = top;
    top = static_cast<uint32_t>(stack_.size() - 1);
    open.first_waiting = waited_;
    open.key = key;
    open.key_size = static_cast<uint8_t>(key_size);
  }

  // Pops the element at `depth` and everything above it.
  void pop_to(size_t depth) {
    while (stack_.size() > depth && stack_.size() > 1) {
      names_[stack_.back().name].top = stack_.back().below;
      close_top();
    }
  }

  // Ends the open element named `target`, unless one of the boundaries was
  // opened inside it. Most often none is open: told here, before the call.
  void implied_end(Marked target, std::initializer_list<Marked> boundaries) {
    if (names_[marked_[target]].top != kNoDepth) [[unlikely]]
      implied_end_open(target, boundaries);
  }

  [[gnu::noinline]] void implied_end_open(Marked target, std::initializer_list<Marked> boundaries) {
    auto t = top_of(marked_[target]);
    if (!t) return;
    for (Marked b : boundaries)
      if (auto d = top_of(marked_[b]); d && *d > *t) return;
    pop_to(*t);
  }

  // Reads a start tag at the "<" at `lt`; returns where scanning resumes.
  size_t start_tag(size_t lt) {
    const size_t n = in_.size();
    size_t k = lt + 1;
    size_t next = 0;
    bool lower = true;
    while (k < n) {
      const char b = in_[k];
      if (static_cast<unsigned char>(b) < 0x80) {
        const uint8_t cls = name_byte(b);
        if (cls & kCapital) lower = false;
        else if (!(cls & kStartName)) break;
        ++k;
        continue;
      }
      const char32_t c = char_at(k, next);
      if (!(is_letter(c) || is_digit(c))) break;
      lower = false;
      k = next;
    }
    std::string_view name;
    uint32_t name_id = 0;
    // A short name as written is looked up by its word of bytes.
    const size_t name_size = k - lt - 1;
    const uint64_t name_key = lower ? name_word(lt + 1, k) : 0;
    if (name_key != 0) {
      Packed& p = packed_[(name_key * 0x9E3779B97F4A7C15ull) >> 56];
      if (p.key == name_key) {
        name = p.name;
        name_id = p.id;
      } else {
        element_name(slice(lt + 1, k), true, name, name_id);
        p = {name_key, name, name_id};
      }
    } else {
      element_name(slice(lt + 1, k), lower, name, name_id);
    }
    std::vector<HtmlAttr>& attrs = tag_attrs_;
    attrs.clear();
    bool self_closing = false;
    bool abandoned = false;
    std::vector<size_t>& loop_tops = loop_tops_;
    loop_tops.clear();
    // A tag without attributes ends at once (a ">" is never a dead end: the
    // loop stops there having read the tag).
    const bool bare = k < n && in_[k] == '>';
    if (bare) ++k;
    while (!bare) {
      if (k >= n) break;
      if (dead_end_.size() == n + 1 && dead_end_[k]) {
        abandoned = true;
        break;
      }
      loop_tops.push_back(k);
      const size_t step = k;
      k = skip_ws(k);
      if (k >= n) {
        abandoned = true;
        break;
      }
      if (in_[k] == '/') {
        if (k + 1 < n && in_[k + 1] == '>') {
          self_closing = true;
          k += 2;
          break;
        }
        ++k;
        continue;
      }
      if (in_[k] == '>') {
        ++k;
        break;
      }
      const size_t a = k;
      while (k < n && in_[k] != '/' && in_[k] != '=' && in_[k] != '>' && !ws_at(k, next)) k = next;
      std::string_view aname = slice(a, k);
      k = skip_ws(k);
      std::string_view value;
      if (k < n && in_[k] == '=') {
        k = skip_ws(k + 1);
        if (k < n && (in_[k] == '"' || in_[k] == '\'')) {
          const char q = in_[k++];
          const size_t v = k;
          const void* end = std::memchr(in_.data() + k, q, n - k);
          k = end ? static_cast<size_t>(static_cast<const char*>(end) - in_.data()) : n;
          value = slice(v, k);
          if (k < n) ++k;
        } else {
          const size_t v = k;
          while (k < n && in_[k] != '>' && !ws_at(k, next)) k = next;
          value = slice(v, k);
        }
      }
      if (!aname.empty()) {
        if (!already_lower(aname)) aname = keep(to_lower(aname));
        value = decoded(value);
        auto it = std::find_if(attrs.begin(), attrs.end(), [&](const HtmlAttr& p) { return p.first == aname; });
        if (it != attrs.end()) {
          it->second = value;
        } else {
          attrs.emplace_back(aname, value);
        }
      }
      if (k == step) char_at(k, k);
    }
    if (abandoned) {
      // The same attribute loop reaching one of these positions again would
      // end the same way: remember them so re-reading stays linear.
      if (dead_end_.size() != n + 1) dead_end_.assign(n + 1, false);
      for (size_t p : loop_tops) dead_end_[p] = true;
      pend(lt, lt + 1);
      return lt + 1;
    }
    if (made_ > kMostElements) {
      // As many elements as the tree numbers: the rest reads as text.
      pend(lt, lt + 1);
      return lt + 1;
    }
    flush();
    const NameInfo& info = names_[name_id];
    const uint8_t marked = info.marked;
    if (marked == kP) {
      implied_end(kP, {kDiv, kTd, kTh, kLi, kQuote});
    } else if (marked == kLi) {
      implied_end(kLi, {kUl, kOl});
    } else if (marked == kTr) {
      implied_end(kTr, {kTable});
    } else if (marked == kTd || marked == kTh) {
      implied_end(kTd, {kTr, kTable});
      implied_end(kTh, {kTr, kTable});
    }
    const size_t node = make_node();
    HtmlNode& added = nodes_[node];
    added.name = name;
    if (names_[name_id].first == 0) names_[name_id].first = node;
    if (!attrs.empty()) {
      HtmlAttr* kept = attrs_.take(attrs.size());
      std::copy(attrs.begin(), attrs.end(), kept);
      added.attrs = std::span<const HtmlAttr>(kept, attrs.size());
    }
    add_child(HtmlChild::Element, node, {});
    if (marked == kScript || marked == kStyle) return after_raw_text(k, marked == kScript ? "</script" : "</style");
    if (!self_closing && !names_[name_id].is_void) push(node, name_id, name_key, name_size);
    return k;
  }

  // Where reading resumes after the contents of a script or style element
  // starting at `k`: past the ">" after `close`, matched without regard to
  // case.
  size_t after_raw_text(size_t k, std::string_view close) const {
    const size_t n = in_.size();
    for (size_t j = k; j < n; ++j) {
      const void* lt = std::memchr(in_.data() + j, '<', n - j);
      if (!lt) return n;
      j = static_cast<size_t>(static_cast<const char*>(lt) - in_.data());
      size_t p = j + 1, m = 1, next = 0;
      while (m < close.size() && p < n && lower_char(char_at(p, next)) == static_cast<char32_t>(close[m])) {
        p = next;
        ++m;
      }
      if (m == close.size()) {
        const size_t g = in_.find('>', j);
        return g == std::string_view::npos ? n : g + 1;
      }
    }
    return n;
  }

  std::string_view in_;
  StillRoom<char> texts_;
  std::vector<HtmlNode>& nodes_;  // the arena's: the first `made_` are made
  size_t made_ = 0;
  std::vector<std::pair<std::string_view, size_t>>& firsts_;  // the arena's, set by `finish`
  StillRoom<HtmlAttr> attrs_;
  StillRoom<HtmlChild> children_;   // of the closed elements, each element's side by side
  // Of the open ones, innermost last: the first `waited_` of the
  // `waiting_room_` entries. The room only grows, so that adding a child is
  // a store and a count.
  std::unique_ptr<HtmlChild[]> waiting_;
  size_t waiting_room_ = 0;
  size_t waited_ = 0;
  std::vector<Open> stack_;
  std::unordered_map<std::string_view, uint32_t> ids_;  // element names met, to their entry in names_
  struct Recent {
    std::string_view name;  // a key of ids_
    uint32_t id = 0;
    bool known = false;
  };
  std::array<Recent, 256> recent_{};
  // Short lower-case start tag names by the word of their bytes; a key of
  // zero is an empty slot.
  struct Packed {
    uint64_t key = 0;
    std::string_view name;  // a key of ids_
    uint32_t id = 0;
  };
  std::array<Packed, 256> packed_{};
  std::vector<NameInfo> names_;
  std::array<uint32_t, kMarkedCount> marked_{};
  size_t pending_begin_ = 0, pending_end_ = 0;
  std::string scratch_;
  std::string decoding_;  // a text's references decoded, kept between texts
  std::vector<bool> dead_end_;
  std::vector<size_t> loop_tops_;  // one start tag's attribute steps, kept between tags
  std::vector<HtmlAttr> tag_attrs_;
};

}  // namespace

void HtmlArena::read(std::string_view html, bool in_place) {
  std::string clean;
  if (!valid_utf8(html)) {
    clean = chars_to_utf8(utf8_to_chars(html));
    html = clean;
    in_place = false;
  }
  if (!in_place) {
    source_ = std::make_unique<char[]>(html.size() + 1);
    std::memcpy(source_.get(), html.data(), html.size());
    html = std::string_view(source_.get(), html.size());
  }
  Builder builder(html, text_blocks_, attr_blocks_, child_blocks_, nodes_, firsts_);
  builder.run();
  builder.finish();
}

HtmlArena parse_html(std::string_view html) {
  HtmlArena arena;
  arena.read(html, false);
  return arena;
}

HtmlArena parse_html_in_place(std::string_view html) {
  HtmlArena arena;
  arena.read(html, true);
  return arena;
}

std::optional<size_t> HtmlArena::first_named(std::string_view name) const {
  for (const auto& [kept, node] : firsts_)
    if (kept == name) return node;
  return std::nullopt;
}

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
    if (k == name) return std::string(v);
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

void style_values(const HtmlNode& node, std::span<const std::string_view> properties,
                  std::span<std::optional<std::string_view>> values) {
  for (auto& v : values) v.reset();
  std::string_view style;
  bool found = false;
  for (const auto& [k, v] : node.attrs)
    if (k == "style") {
      style = v;
      found = true;
      break;
    }
  if (!found || style.empty()) return;
  // The last declaration of a property wins, as `parse_style` keeps it.
  std::string lowered;
  const char* at = style.data();
  const char* const end = at + style.size();
  for (;;) {
    const char* semi = static_cast<const char*>(std::memchr(at, ';', static_cast<size_t>(end - at)));
    const char* const piece_end = semi ? semi : end;
    if (const char* colon = static_cast<const char*>(std::memchr(at, ':', static_cast<size_t>(piece_end - at)))) {
      std::string_view prop = trim_tag_space(std::string_view(at, colon));
      if (!prop.empty() && !already_lower(prop)) prop = lowered = to_lower(prop);
      for (size_t k = 0; k < properties.size() && !prop.empty(); ++k)
        if (prop == properties[k]) values[k] = trim_tag_space(std::string_view(colon + 1, piece_end));
    }
    if (!semi) break;
    at = semi + 1;
  }
}

std::optional<std::string> style_value(const HtmlNode& node, std::string_view property) {
  std::optional<std::string_view> value;
  style_values(node, std::span(&property, 1), std::span(&value, 1));
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace plumwick::io::html

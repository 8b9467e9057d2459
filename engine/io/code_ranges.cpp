#include "engine/io/code_ranges.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace plumwick::io {

namespace {

struct TextLine {
  std::size_t start = 0, end = 0, next = 0;  // end excludes the line feed
  std::size_t indent = 0;                    // columns, a tab to the next multiple of four
  std::size_t first = 0;                     // the first byte that is no blank
  bool blank = true;
};

TextLine line_at(std::string_view text, std::size_t start) {
  TextLine l;
  l.start = start;
  const std::size_t lf = text.find('\n', start);
  l.end = lf == std::string_view::npos ? text.size() : lf;
  l.next = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
  std::size_t i = start;
  while (i < l.end && (text[i] == ' ' || text[i] == '\t')) {
    l.indent = text[i] == '\t' ? (l.indent / 4 + 1) * 4 : l.indent + 1;
    ++i;
  }
  l.first = i;
  for (std::size_t j = i; j < l.end; ++j) {
    if (text[j] != ' ' && text[j] != '\t' && text[j] != '\r') {
      l.blank = false;
      break;
    }
  }
  return l;
}

std::size_t run_length(std::string_view text, std::size_t at, std::size_t end, char c) {
  std::size_t n = 0;
  while (at + n < end && text[at + n] == c) ++n;
  return n;
}

struct CodeFence {
  char mark = '`';
  std::size_t length = 0;
  std::size_t indent = 0;
  std::size_t start = 0;
};

std::optional<CodeFence> fence_opening(std::string_view text, const TextLine& l) {
  if (l.blank) return std::nullopt;
  const char c = text[l.first];
  if (c != '`' && c != '~') return std::nullopt;
  const std::size_t n = run_length(text, l.first, l.end, c);
  if (n < 3) return std::nullopt;
  if (c == '`' && text.substr(l.first + n, l.end - l.first - n).find('`') != std::string_view::npos) {
    return std::nullopt;
  }
  return CodeFence{c, n, l.indent, l.start};
}

bool closes(std::string_view text, const TextLine& l, const CodeFence& f) {
  if (l.blank || l.indent > std::max<std::size_t>(3, f.indent + 3) || text[l.first] != f.mark) return false;
  const std::size_t n = run_length(text, l.first, l.end, f.mark);
  if (n < f.length) return false;
  for (std::size_t i = l.first + n; i < l.end; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
  }
  return true;
}

bool is_list_item(std::string_view text, const TextLine& l) {
  if (l.blank || l.indent > 3) return false;
  std::size_t i = l.first;
  const char c = text[i];
  if (c == '-' || c == '*' || c == '+') {
    ++i;
  } else {
    const std::size_t digits_start = i;
    while (i < l.end && i - digits_start < 9 && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits_start || i >= l.end || (text[i] != '.' && text[i] != ')')) return false;
    ++i;
  }
  return i >= l.end || text[i] == ' ' || text[i] == '\t' || text[i] == '\r';
}

// Code spans of one paragraph: a run of backticks up to the next run of the
// same length; a run without one stays text, and so does a run after a
// backslash (it may still close a span). Each length keeps its own place in
// the list of runs, so that the whole paragraph is read once.
void add_spans(std::string_view text, std::size_t start, std::size_t end,
               std::vector<std::pair<std::size_t, std::size_t>>& out) {
  struct BacktickRun {
    std::size_t at, length;
    bool escaped;
  };
  std::vector<BacktickRun> runs;
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_length;  // indices into `runs`
  for (std::size_t i = start; i < end;) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    const std::size_t n = run_length(text, i, end, '`');
    std::size_t slashes = 0;
    while (i - slashes > start && text[i - slashes - 1] == '\\') ++slashes;
    by_length[n].push_back(runs.size());
    runs.push_back({i, n, slashes % 2 == 1});
    i += n;
  }
  std::unordered_map<std::size_t, std::size_t> next;  // per length, the first index not yet passed
  std::size_t done = start;                           // text up to here is read
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const BacktickRun& open = runs[r];
    if (open.at < done || open.escaped) continue;
    const std::vector<std::size_t>& same = by_length[open.length];
    std::size_t& k = next[open.length];
    while (k < same.size() && same[k] <= r) ++k;
    if (k == same.size()) continue;
    const BacktickRun& close = runs[same[k]];
    out.emplace_back(open.at, close.at + close.length);
    done = close.at + close.length;
  }
}

}  // namespace

CodeRanges::CodeRanges(std::string_view text) {
  std::optional<CodeFence> fence;
  std::optional<std::size_t> paragraph;  // start of the open paragraph
  std::size_t paragraph_end = 0;
  bool after_blank = true, in_list = false, in_indented = false;
  auto end_paragraph = [&] {
    if (paragraph) add_spans(text, *paragraph, paragraph_end, ranges_);
    paragraph.reset();
  };
  for (std::size_t at = 0; at <= text.size();) {
    const TextLine l = line_at(text, at);
    at = l.next;
    if (fence) {
      if (closes(text, l, *fence)) {
        ranges_.emplace_back(fence->start, l.end);
        fence.reset();
      }
      continue;
    }
    if (l.blank) {
      end_paragraph();
      after_blank = true;
      continue;
    }
    const bool list_item = is_list_item(text, l);
    if (!list_item && l.indent == 0 && after_blank) in_list = false;
    if (l.indent >= 4 && !in_list && !paragraph && (after_blank || in_indented)) {
      ranges_.emplace_back(l.start, l.end);
      in_indented = true;
      after_blank = false;
      continue;
    }
    in_indented = false;
    after_blank = false;
    if (list_item) in_list = true;
    if (l.indent <= 3 || in_list) {
      if (auto f = fence_opening(text, l)) {
        end_paragraph();
        fence = f;
        continue;
      }
    }
    if (text[l.first] == '#') {  // a heading is a paragraph of its own
      end_paragraph();
      add_spans(text, l.first, l.end, ranges_);
      continue;
    }
    if (list_item) end_paragraph();
    if (!paragraph) paragraph = l.start;
    paragraph_end = l.end;
  }
  end_paragraph();
  if (fence) ranges_.emplace_back(fence->start, text.size());
}

}  // namespace plumwick::io

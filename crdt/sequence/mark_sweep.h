// The marks in force over a sequence, resolved element by element.
#pragma once

#include <cstdint>
#include <map>
#include <queue>
#include <string_view>
#include <vector>

#include "crdt/sequence/fugue.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::fugue {

// The marks in force on elements at increasing full positions: per name the
// latest mark (by stamp) whose span holds the element, a null value clearing
// the name. Only the marks are sorted; the text is not gone over.
class MarkSweep {
 public:
  explicit MarkSweep(const FugueSeq& seq);

  // The marks of the element at full position `p`, which is not below the
  // position asked before.
  MarkMap at(std::int64_t p);
  // The full positions where a mark starts or ends, ascending, each once.
  std::vector<std::int64_t> bounds() const;

 private:
  struct Entry {
    std::int64_t s, e;
    const Mark* mark;
  };
  static bool later(const Entry& a, const Entry& b) { return a.mark->stamp < b.mark->stamp; }
  using Heap = std::priority_queue<Entry, std::vector<Entry>, decltype(&later)>;

  std::vector<Entry> entries_;  // ascending by start
  std::size_t next_ = 0;
  std::map<std::string_view, Heap> heaps_;
};

}  // namespace plumwick::fugue

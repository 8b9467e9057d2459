// Writes an editing trace of two writers typing in one text at once, in the
// format of the benchmark data's traces (gzip-compressed JSON: startContent,
// endContent, txns of [pos, deleted, inserted] patches, positions counting
// code points), for fugue_trace and crdt_peers to replay beside the recorded
// ones. The writers take turns in bursts of keystrokes, one in the first
// half of the text and one in the second, each with its own cursor: now and
// then a backspace, a word typed over, or a jump to another place of its own
// half. The same arguments always give the same trace.
// Usage: two_writer_trace OUT.json.gz [KEYSTROKES]   (default 120,000)
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "crdt/json/json.h"

namespace {

// A fixed generator whose draws are the same everywhere (the standard
// distributions are not).
struct Draw {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [lo, hi].
  std::int64_t in(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
};

struct Patch {
  std::int64_t pos, del;
  std::string ins;
};

// One writer: where it types, and the part of the text that is its own.
struct Writer {
  std::int64_t cursor = 0;
  std::int64_t from = 0, to = 0;  // its part: [from, to)
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: two_writer_trace OUT.json.gz [KEYSTROKES]\n");
    return 2;
  }
  const std::int64_t keystrokes = argc > 2 ? std::atoll(argv[2]) : 120000;
  Draw draw{0x5eed};
  static const char* const kWords[] = {"the", "note", "plan", "meeting", "we", "should", "write", "a", "list", "of",
                                       "ideas", "and", "then", "check", "them", "together", "before", "friday",
                                       "review", "draft", "page", "link", "todo", "done", "maybe", "later"};
  std::string text;  // ASCII: positions are bytes
  std::vector<Patch> patches;
  Writer w[2];
  auto insert = [&](Writer& self, Writer& other, const std::string& s) {
    patches.push_back({self.cursor, 0, s});
    text.insert(static_cast<std::size_t>(self.cursor), s);
    const auto n = static_cast<std::int64_t>(s.size());
    self.cursor += n;
    self.to += n;
    if (other.from >= self.cursor - n) {
      other.from += n;
      other.to += n;
      other.cursor += n;
    }
  };
  auto erase = [&](Writer& self, Writer& other, std::int64_t n) {
    n = std::min(n, self.cursor - self.from);
    if (n <= 0) return;
    self.cursor -= n;
    patches.push_back({self.cursor, n, ""});
    text.erase(static_cast<std::size_t>(self.cursor), static_cast<std::size_t>(n));
    self.to -= n;
    if (other.from > self.cursor) {
      other.from -= n;
      other.to -= n;
      other.cursor -= n;
    }
  };
  // The text starts as one line break: writer 0 types above it, writer 1
  // below it.
  patches.push_back({0, 0, "\n"});
  text = "\n";
  w[0] = {0, 0, 0};
  w[1] = {1, 1, 1};
  std::int64_t typed = 0;
  int who = 0;
  std::string word;
  while (typed < keystrokes) {
    Writer& self = w[who];
    Writer& other = w[1 - who];
    // A burst: a few words, one keystroke (transaction) at a time.
    for (std::int64_t burst = draw.in(3, 60); burst > 0 && typed < keystrokes; --burst, ++typed) {
      const std::int64_t roll = draw.in(0, 99);
      if (roll < 6) {
        erase(self, other, 1);
      } else if (roll < 7) {
        erase(self, other, draw.in(2, 12));  // a word selected and typed over
      } else if (roll < 8 && self.to > self.from) {
        self.cursor = draw.in(self.from, self.to);  // a click elsewhere in its part
      } else {
        if (word.empty()) word = std::string(kWords[draw.in(0, static_cast<std::int64_t>(std::size(kWords)) - 1)]) + (draw.in(0, 9) == 0 ? ".\n" : " ");
        insert(self, other, word.substr(0, 1));
        word.erase(0, 1);
      }
    }
    who = 1 - who;
  }

  plumwick::json::Array txns;
  txns.reserve(patches.size());
  for (const Patch& p : patches) {
    plumwick::json::Array patch{plumwick::json::Value(p.pos), plumwick::json::Value(p.del), plumwick::json::Value(p.ins)};
    txns.emplace_back(plumwick::json::Object{{"patches", plumwick::json::Value(plumwick::json::Array{plumwick::json::Value(std::move(patch))})}});
  }
  const plumwick::json::Value doc(plumwick::json::Object{{"startContent", plumwick::json::Value("")},
                                                         {"endContent", plumwick::json::Value(text)},
                                                         {"txns", plumwick::json::Value(std::move(txns))}});
  const std::string out = plumwick::json::to_text(doc);
  gzFile f = gzopen(argv[1], "wb");
  if (!f || gzwrite(f, out.data(), static_cast<unsigned>(out.size())) != static_cast<int>(out.size()) || gzclose(f) != Z_OK) {
    std::fprintf(stderr, "two_writer_trace: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "%s: %zu transactions, %zu characters\n", argv[1], patches.size(), text.size());
  return 0;
}

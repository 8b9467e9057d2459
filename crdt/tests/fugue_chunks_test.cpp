// The span store: the first chunk grows as a vector, elements past it keep
// their place while the store grows, copies are deep, and every element made
// is destroyed once.
#include <string>

#include <gtest/gtest.h>

#include "crdt/sequence/fugue_chunks.h"

namespace plumwick {
namespace {

struct Counted {
  static inline int alive = 0;
  std::string text;  // heap-held, so a shallow copy shows under the sanitizers
  explicit Counted(std::string t) : text(std::move(t)) { ++alive; }
  Counted(const Counted& o) : text(o.text) { ++alive; }
  ~Counted() { --alive; }
};

std::string text_of(std::size_t i) { return "element number " + std::to_string(i); }

TEST(ChunkedStore, GrowsInPlaceCopiesDeeplyAndDestroysWhatItMade) {
  using Store = ChunkedStore<Counted, 3>;  // chunks of 8
  {
    Store a;
    for (std::size_t i = 0; i < 9; ++i) a.emplace_back(text_of(i));
    const Counted* ninth = &a[8];
    a.emplace_back(text_of(9));
    a.emplace_back(text_of(10));
    EXPECT_EQ(ninth, &a[8]) << "an element past the first chunk moved when the store grew";
    ASSERT_EQ(a.size(), 11u);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].text, text_of(i)) << i;

    Store b(a);
    b[5].text = "changed";
    b.emplace_back(text_of(11));
    EXPECT_EQ(a[5].text, text_of(5));
    EXPECT_EQ(a.size(), 11u);
    EXPECT_EQ(Counted::alive, 23);

    Store c;
    c.emplace_back("dropped on assignment");
    c = b;
    EXPECT_EQ(c.size(), 12u);
    EXPECT_EQ(c[5].text, "changed");
    EXPECT_EQ(c.back().text, text_of(11));
    c = c;  // NOLINT: assigning a store to itself keeps it
    EXPECT_EQ(c.size(), 12u);

    Store d(std::move(a));
    EXPECT_TRUE(a.empty());
    a.emplace_back("usable after a move");
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(d[10].text, text_of(10));
    d = std::move(c);
    EXPECT_EQ(d.size(), 12u);
    EXPECT_EQ(Counted::alive, 1 + 12 + 12);
    d.clear();
    EXPECT_TRUE(d.empty());
    d.emplace_back("after clear");
    EXPECT_EQ(d[0].text, "after clear");
  }
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace plumwick

/*
 * Pins the text forms and ordering of actor and operation ids, the derivation of document ids from
 * a page id, and the drawing of random ids. Table rows pair a text with the value it must parse
 * to, or with none when it must be refused. Derived ids are mostly compared with one another, and
 * one known answer ties them to the standard.
 */
#include "crdt/units/ids.h"

#include <set>

#include <gtest/gtest.h>

namespace plumwick {
namespace ids_test {

TEST(ActorIdTest, TextFormIsSixteenLowercaseHexDigits) {
  EXPECT_TRUE(ActorId::is_valid_text("0123456789abcdef"));
  // Each string breaks one rule. The sign, the leading blank and the letter g keep the length at
  // 16, so a length check alone would let them through.
  for (const char* bad : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "+123456789abcdef",
                          "", "0123456789abcdeg", " 123456789abcdef"}) {
    EXPECT_FALSE(ActorId::is_valid_text(bad)) << bad;
    EXPECT_FALSE(ActorId::parse(bad)) << bad;
  }
  EXPECT_EQ(ActorId(31).to_string(), "000000000000001f");
  EXPECT_EQ(ActorId::parse("0123456789abcdef")->value, 0x0123456789abcdefULL);
  // The values sit at the edges of padding and sign: (1 << 60) - 1 has 15 digits and needs one
  // leading zero, while 1 << 63 would turn negative in a signed 64-bit number.
  for (std::uint64_t v : {0ULL, 1ULL, 31ULL, (1ULL << 60) - 1, 1ULL << 63, ~0ULL}) {
    auto back = ActorId::parse(ActorId(v).to_string());
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(back->value, v);
  }
}

TEST(ActorIdTest, OrderIsUnsigned) {
  // Read as signed, ~0 would be -1 and sort before 1.
  EXPECT_LT(ActorId(1), ActorId(~0ULL));
  // The actor decides first: counter 100 of actor 1 still comes before counter 1 of actor 2.
  EXPECT_LT((OpId{ActorId(1), 100}), (OpId{ActorId(2), 1}));
  EXPECT_LT((OpId{ActorId(2), 1}), (OpId{ActorId(2), 2}));
}

TEST(OpIdTest, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ctr;
  };
  // A counter runs from 1 to the signed 64-bit maximum, and one more is refused instead of
  // wrapping. A single plus and leading zeros are accepted, so several texts can name one id, and
  // parsing then printing need not give the same text back.
  const Case cases[] = {
      {"0123456789abcdef:7", 7},
      {"0123456789abcdef:+7", 7},
      {"0123456789abcdef:0007", 7},
      {"0123456789abcdef:9223372036854775807", 9223372036854775807LL},
      {"0123456789abcdef:0", std::nullopt},
      {"0123456789abcdef:-7", std::nullopt},
      {"0123456789abcdef:-0", std::nullopt},
      {"0123456789abcdef:", std::nullopt},
      {"0123456789abcdef:+", std::nullopt},
      {"0123456789abcdef:+-7", std::nullopt},
      {":7", std::nullopt},
      {"0123456789abcdef", std::nullopt},
      {"0123456789abcdef:7:8", std::nullopt},
      {"0123456789abcdef:9223372036854775808", std::nullopt},
      {"0123456789abcdef:99999999999999999999999", std::nullopt},
      {"0123456789ABCDEF:7", std::nullopt},
      {"0123456789abcdef: 7", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = ids::parse_op_id(c.text);
    if (!c.ctr) {
      EXPECT_FALSE(id) << c.text;
      continue;
    }
    ASSERT_TRUE(id) << c.text;
    EXPECT_EQ(id->actor.value, 0x0123456789abcdefULL);
    EXPECT_EQ(id->ctr, *c.ctr);
  }
  // The end sentinel is the highest actor with the highest counter, so no parsed id can sort after
  // it. It parses like any other id.
  auto end = ids::parse_op_id("ffffffffffffffff:9223372036854775807");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, kEndSentinel);
  EXPECT_EQ((OpId{ActorId(31), 42}).to_string(), "000000000000001f:42");
  EXPECT_EQ(ids::parse_op_id(kEndSentinel.to_string()), kEndSentinel);
}

TEST(DerivedUuidTest, MatchesTheStandardVersion5Construction) {
  // The DNS namespace example of the name-based UUID standard.
  EXPECT_EQ(ids::derived_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "www.example.com"),
            "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

TEST(DerivedUuidTest, NamespaceSpellingsAndFallback) {
  const std::string page = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const auto base = ids::derived_uuid(page, "comments");
  // Letter case and the placement of hyphens do not count, only the 32 hex digits do.
  EXPECT_EQ(ids::derived_uuid("6BA7B8109DAD11D180B400C04FD430C8", "comments"), base);
  EXPECT_EQ(ids::derived_uuid("6ba7-b810-9dad11d1-80b4-00c0-4fd4-30c8", "comments"), base);
  EXPECT_EQ(ids::comments_doc_id(page), base);
  EXPECT_NE(ids::derived_uuid(page, "user"), base);
  EXPECT_EQ(ids::user_doc_id(page), ids::derived_uuid(page, "user"));

  const auto builtin = ids::derived_uuid(ids::kBuiltinNamespace, "comments");
  // Any page id that is not 32 hex digits falls back to the built-in namespace, so all of these
  // share one result. The last row has 32 bytes besides its hyphens, two of them not hex. Its
  // literal is split because the \xa9 escape would otherwise swallow the digits after it.
  for (const char* not_uuid : {"", "page-1", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",
                               "zba7b810-9dad-11d1-80b4-00c04fd430c8", "\xc3\xa9" "6ba7b810-9dad-11d1-80b4-00c04fd430"})
    EXPECT_EQ(ids::derived_uuid(not_uuid, "comments"), builtin) << not_uuid;
  // A "+" before a single digit reads as that digit.
  EXPECT_EQ(ids::derived_uuid("+ba7b810-9dad-11d1-80b4-00c04fd430c8", "x"),
            ids::derived_uuid("0ba7b810-9dad-11d1-80b4-00c04fd430c8", "x"));

  // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits are 10,
  // leaving 8, 9, a or b.
  for (const auto& u : {base, builtin, ids::derived_uuid("x", "")}) {
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '5');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
  }
}

TEST(DerivedUuidTest, CommentsDocIdsSkipTakenAndRepeats) {
  const std::string a = "6ba7b810-9dad-11d1-80b4-00c04fd430c8", b = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
  // The set is both input and output: b is skipped because its id is already there, and the second
  // a because the first one's id was added during the call.
  std::unordered_set<std::string> taken = {ids::comments_doc_id(b)};
  auto out = ids::comments_doc_ids({a, b, a}, taken);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], ids::comments_doc_id(a));
  EXPECT_TRUE(taken.contains(out[0]));
  EXPECT_TRUE(ids::comments_doc_ids({a}, taken).empty());

  // Two pages listed twice: two ids from the deduplicating form, four from
  // the appending one.
  std::unordered_set<std::string> none;
  EXPECT_EQ(ids::comments_doc_ids({a, b, a, b}, none).size(), 2u);
  std::vector<std::string> all = {"x"};
  // The list becomes x, a, b, a, b, with the existing entry kept in front, so positions 1 and 3
  // both hold the id of a.
  ids::append_comments_doc_ids({a, b, a, b}, all);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3], all[1]);
}

TEST(RandomIdsTest, SeededSourceRepeatsAndSystemSourceVaries) {
  auto draw = [](std::uint64_t seed) {
    SeededRandom r(seed);
    // Declared after the generator, the scope ends before the generator it was given is destroyed.
    ScopedRandomSource scope(r);
    return std::make_pair(ids::new_actor(), ids::new_uuid());
  };
  EXPECT_EQ(draw(7), draw(7));
  EXPECT_NE(draw(7).first, draw(8).first);

  auto [actor, uuid] = draw(7);
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[i], '-');

  // Drawn outside any scope. The set drops repeats, so a size of 100 means that no two ids were
  // equal.
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 100; ++i) seen.insert(ids::new_actor().value);
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace ids_test
}  // namespace plumwick

/*
 * Checks the readers that turn JSON, lists and indexed pages into what callers use. Presence,
 * embed and ordering tests work on values built in place and need no repo, while the last test
 * makes pages through the fixture and reads them from the page index. The sorts work in place, so
 * a later check may start from the order an earlier one left.
 */
#include <gtest/gtest.h>

#include "crdt/json/json.h"
#include "engine/repo/presence.h"
#include "engine/repo/page_extract.h"
#include "engine/repo/row_readers.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace readers_test {

// Takes the result without looking for an error, so the text must be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(Presence, Endpoints) {
  using presence::read_endpoint;
  // With only a path given, the element stays empty and the side defaults to a.
  auto title = read_endpoint(parse(R"({"p":["title"]})"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->target, EditTarget::title());
  EXPECT_EQ(title->element, std::nullopt);
  EXPECT_TRUE(title->side_a);

  // The element is an actor in 16 hex digits, a colon and a counter: 00000000000000ab:7 gives
  // actor 0xab and counter 7.
  auto block = read_endpoint(parse(R"({"p":["b","k1","t"],"e":"00000000000000ab:7","s":"b"})"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->target, EditTarget::block("k1"));
  EXPECT_EQ(block->element, (OpId{ActorId(0xab), 7}));
  EXPECT_FALSE(block->side_a);
  EXPECT_EQ(read_endpoint(parse(R"({"p":["b","k1","cell",3]})"))->target, EditTarget::cell("k1", "3"));
  // An element or side that is not a string is passed over, whereas a malformed string, as in the
  // list below, rejects the whole endpoint.
  EXPECT_EQ(read_endpoint(parse(R"({"p":["prop","p1","t"],"e":5,"s":1})"))->target, EditTarget::prop("p1"));

  for (const char* bad : {R"({"p":["title","x"]})", R"({"p":["prop","p1","x"]})", R"({"p":["b","k"]})",
                          R"({"p":["title"],"s":"ab"})", R"({"p":["title"],"s":"c"})", R"({"p":["title"],"e":"x"})",
                          R"({"e":"00000000000000ab:7"})", R"({"p":"title"})", R"({"p":[null]})"})
    EXPECT_EQ(read_endpoint(parse(bad)), std::nullopt) << bad;
}

TEST(InlineText, EmbedsFlattenToText) {
  using text_reading::embed_search_text;
  EXPECT_EQ(embed_search_text(parse(R"({"m":"eq","tex":"x^2"})")), " x^2 ");
  EXPECT_EQ(embed_search_text(parse(R"({"m":"date","start":"2024-05-10"})")), " 2024-05-10 ");
  // The two spaces are the padding around an empty formula. Other embeds give a single space,
  // which keeps the words on either side apart.
  EXPECT_EQ(embed_search_text(parse(R"({"m":"eq"})")), "  ");
  EXPECT_EQ(embed_search_text(parse(R"({"m":"page","id":"x"})")), " ");
  EXPECT_EQ(embed_search_text(parse(R"({"tex":"x"})")), " ");
}

TEST(ListOrders, StableAndLowerCased) {
  struct Named {
    std::string name;
  };
  std::vector<Named> t{{"beta"}, {"Alpha"}, {"alpha"}, {"ΟΔΟΣ"}, {"οδος"}};
  // Names equal in lower case keep their input order. Lowering ΟΔΟΣ letter by letter would end in
  // σ, which comes after ς by code point and would put it behind οδος.
  sort_by_lower(t, [](const Named& n) { return n.name; });
  std::vector<std::string> names;
  for (auto& n : t) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "ΟΔΟΣ", "οδος"}));

  std::vector<store::SpaceSyncRow> spaces{{"g", "guest", "guest"}, {"a", "team", "editor"}, {"p", "personal", "owner"},
                                          {"b", "team", "reader"}};
  // The personal space comes first and the guest space last, with the teams between.
  order_sync_spaces(spaces);
  EXPECT_EQ(spaces[0].id + spaces[1].id + spaces[2].id + spaces[3].id, "pabg");
  order_space_list(spaces);
  EXPECT_EQ(spaces[0].id, "p");

  std::vector<std::string> archives{"x-10.zip", "x-2.zip", "other.zip"};
  // Archives compare by number, so 2 precedes 10, which text order would reverse. stoll stops at
  // the dot of "10.zip"; a name without a number goes first.
  order_archives(archives, [](std::string_view n) -> std::optional<std::int64_t> {
    auto dash = n.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return std::stoll(std::string(n.substr(dash + 1)));
  });
  EXPECT_EQ(archives, (std::vector<std::string>{"other.zip", "x-2.zip", "x-10.zip"}));
  std::vector<std::string> entries{"c", "z", "a"};
  // Entries follow the listing, and z, which it lacks, goes to the end.
  order_by_listing(entries, {"a", "c"});
  EXPECT_EQ(entries, (std::vector<std::string>{"a", "c", "z"}));
  std::vector<std::pair<std::string, std::string>> keyed{{"v2", "a1"}, {"v1", "a1"}, {"v0", "Z"}};
  // Sorts by the second member, where Z precedes a1 in byte order. Equal keys fall back on the
  // first member, so v1 passes v2.
  order_by_key(keyed);
  EXPECT_EQ(keyed[0].first + keyed[1].first + keyed[2].first, "v0v1v2");

  EXPECT_EQ(trust_history(",k1,,k2,"), (std::vector<std::string>{"k1", "k2"}));
  // All trailing slashes go, and an address made only of slashes stays in the list as an empty
  // string.
  EXPECT_EQ(own_server_addresses({"https://a.example//", "///"}, std::string("https://b.example/")),
            (std::vector<std::string>{"https://a.example", "", "https://b.example"}));
}

class ReadersTest : public RepoTest {};

TEST_F(ReadersTest, PagesWithChildren) {
  make_page("p", "Parent");
  auto child = [&](const std::string& id, const char* kind) {
    ASSERT_TRUE(repo->edit(id, EditOptions::creating(CreateDoc{repo->personal_space(), "page"}), [&](Editor& e) {
      e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", kind).set("id", "p")));
    }));
  };
  child("c1", "page");
  child("c2", "page");
  child("r1", "db");
  child("r2", "db");
  child("r3", "db");
  ASSERT_TRUE(repo->ensure_page_index());
  auto p = page_with_children(repo->page_index(), "p");
  ASSERT_TRUE(p);
  // Children of both parent kinds count: two of kind page and three of kind db.
  EXPECT_EQ(p->children, 5u);
  EXPECT_TRUE(p->has_children);
  EXPECT_FALSE(page_with_children(repo->page_index(), "c1")->has_children);
  EXPECT_FALSE(page_with_children(repo->page_index(), "missing"));
  // Unknown ids are left out, so three ids give two summaries.
  EXPECT_EQ(page_summaries(repo->page_index(), {"c2", "missing", "p"}).size(), 2u);
  for (const char* id : {"Zeta", "beta", "Alpha"}) {
    make_page(id, id);
    ASSERT_TRUE(repo->edit(id, EditOptions::on_page(), [](Editor& e) { e.push_op(Path{"m", "db"}, json::Value(json::Object())); }));
  }
  std::string order;
  for (const auto& [id, title] : list_databases(repo->page_index())) order += title + " ";
  // Titles sort without regard to case; byte order would put beta last. Pages lacking the db entry
  // are not listed.
  EXPECT_EQ(order, "Alpha beta Zeta ");
}

}  // namespace readers_test
}  // namespace plumwick::repo::testing

/*
 * Writes raw JSON registers into a DocState and checks the typed views read from it: the metadata
 * of a page, the metadata of a space and the entries of a user document. Registers go in as
 * ordinary changes through with_registers, and the views are then derived from the resulting
 * state. The tests mostly concern values of the wrong shape, which must fall back to a default or
 * be left out without spoiling their neighbours.
 */
#include <gtest/gtest.h>

#include "common/panic.h"
#include "crdt/page/doc_state.h"
#include "crdt/page/page_meta.h"
#include "crdt/page/space_doc.h"
#include "crdt/tests/doc_test_util.h"

namespace plumwick {
namespace page_meta_test {

using test::change_of;
using test::kA;
using test::set_op;

// Dereferences the result unchecked, so the text must be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// A state holding the given registers, each written by its own change.
DocState with_registers(std::vector<std::pair<Path, json::Value>> regs) {
  DocState s("page1");
  std::int64_t n = 0;
  for (auto& [p, v] : regs) {
    // The rising number serves as both the counter and the clock of each change, so a later entry
    // for the same path overrides an earlier one. UserEntries relies on this to write "gone" and
    // then null it.
    ++n;
    s.apply_change(change_of(kA, n, n, {set_op(p, v)}));
  }
  return s;
}

// Each call starts from a new state with a single register under "m", so no case can be affected
// by the one before.
PageMeta meta_of(std::string_view key, std::string_view json_text) {
  DocState s = with_registers({{Path{"m", std::string(key)}, parse(json_text)}});
  return s.page_meta();
}

TEST(PageMeta, EmptyPageHasDefaults) {
  DocState s("page1");
  PageMeta m = s.page_meta();
  // The id comes from the state itself and needs no register.
  EXPECT_EQ(m.id, "page1");
  EXPECT_FALSE(m.parent);
  EXPECT_FALSE(m.parent_stamp);
  EXPECT_EQ(m.font, "default");
  EXPECT_FALSE(m.full_width || m.small_text || m.locked || m.is_db || m.is_template || m.dock || m.sticky_root);
  EXPECT_TRUE(m.title.empty());
  EXPECT_TRUE(m.roots.empty() && m.blocks.empty() && m.tags.empty() && m.props.empty());
}

TEST(PageMeta, ValueFormsAndTheirDefaults) {
  // A string emoji wins over an attachment. An emoji of the wrong type is passed over and the
  // attachment used, and with neither usable there is no icon.
  EXPECT_EQ(meta_of("icon", R"({"emoji":"x","att":"a"})").icon, Icon::emoji("x"));
  EXPECT_EQ(meta_of("icon", R"({"emoji":3,"att":"a"})").icon, Icon::attachment("a"));
  EXPECT_EQ(meta_of("icon", R"({"att":3})").icon, std::nullopt);

  // A missing "y" means 0.5, and an integer 1 is accepted as 1.0. An attachment wins over a
  // preset.
  EXPECT_EQ(meta_of("cover", R"({"att":"a"})").cover, Cover::attachment("a", 0.5));
  EXPECT_EQ(meta_of("cover", R"({"att":"a","y":1})").cover, Cover::attachment("a", 1.0));
  EXPECT_EQ(meta_of("cover", R"({"att":"a","preset":"p"})").cover, Cover::attachment("a", 0.5));
  EXPECT_EQ(meta_of("cover", R"({"preset":"p"})").cover, Cover::preset("p"));

  // The kind is matched by exact case, so "DB" gives no parent, and neither does a reference
  // without an id.
  EXPECT_EQ(meta_of("parent", R"({"t":"db","id":"d"})").parent, (ParentRef{ParentKind::db, "d"}));
  EXPECT_EQ(meta_of("parent", R"({"t":"DB","id":"d"})").parent, std::nullopt);
  EXPECT_EQ(meta_of("parent", R"({"t":"page"})").parent, std::nullopt);
  // A null parent still leaves a stamp, which tells a parent that was cleared from one that was
  // never written, as on the empty page above.
  PageMeta null_parent = meta_of("parent", "null");
  EXPECT_FALSE(null_parent.parent);
  ASSERT_TRUE(null_parent.parent_stamp);
  EXPECT_EQ(null_parent.parent_stamp->actor, kA);

  // Only integers that fit a signed 64-bit value count: 9223372036854775807 is kept, one more is
  // not.
  EXPECT_EQ(meta_of("trashed", "1.5").trashed, std::nullopt);
  EXPECT_EQ(meta_of("trashed", "9223372036854775808").trashed, std::nullopt);
  EXPECT_EQ(meta_of("trashed", "9223372036854775807").trashed, INT64_MAX);
  EXPECT_EQ(meta_of("trashed", "-5").trashed, -5);
  EXPECT_EQ(meta_of("font", "3").font, "default");
  EXPECT_EQ(meta_of("font", R"("serif")").font, "serif");
  // Flags need a real JSON true; the string "true" and the number 1 leave them off.
  EXPECT_FALSE(meta_of("full_width", R"("true")").full_width);
  EXPECT_FALSE(meta_of("locked", "1").locked);
  EXPECT_TRUE(meta_of("locked", "true").locked);

  // "at" is required and must be an integer, so 2.0 is refused although it is whole; a missing
  // "done" means false.
  EXPECT_EQ(meta_of("reminder", R"({"at":5})").reminder, (Reminder{5, false}));
  EXPECT_EQ(meta_of("reminder", R"({"done":true})").reminder, std::nullopt);
  EXPECT_EQ(meta_of("reminder", R"({"at":2.0})").reminder, std::nullopt);
  // A bad optional part is dropped by itself: "by" is lost but "at" survives.
  EXPECT_EQ(meta_of("created", R"({"at":7,"by":3})").created, (AtBy{7, std::nullopt}));
  EXPECT_EQ(meta_of("legacy", R"({"vault":"v","stack":true,"updated":4})").legacy,
            (LegacyFields{"v", false, true, 4, std::nullopt}));
  // Without "vault" the whole record is absent, whatever else it holds.
  EXPECT_EQ(meta_of("legacy", R"({"notebook":true})").legacy, std::nullopt);

  // An object marks the page as a database, even an empty one; arrays and strings do not.
  EXPECT_FALSE(meta_of("db", "[]").is_db);
  EXPECT_FALSE(meta_of("db", R"("x")").is_db);
  EXPECT_TRUE(meta_of("db", "{}").is_db);
  EXPECT_EQ(meta_of("origin", R"("x")").origin, std::nullopt);
  EXPECT_EQ(meta_of("origin", R"({"a":1})").origin, (json::Object{{"a", 1}}));
  EXPECT_TRUE(meta_of("template", "true").is_template);
  EXPECT_EQ(meta_of("source_url", R"("https://x")").source_url, "https://x");
}

TEST(PageMeta, TagsAttachmentsAndProperties) {
  // The -1 for "chunks" is kept as it is, while the fractional "w" is treated as missing.
  const char* att = R"({"name":"f.png","mime":"image/png","size":10,"sha256":"ab","chunks":-1,"w":2.5})";
  DocState s = with_registers({
      {Path{"tag", "yes"}, json::Value(true)},
      {Path{"tag", "no"}, json::Value(false)},
      {Path{"tag", "one"}, json::Value(1)},
      {Path{"tag", "nul"}, json::Value()},
      {Path{"tag", "deep", "x"}, json::Value(true)},
      {Path{"att", "a1"}, parse(att)},
      {Path{"att", "nosha"}, parse(R"({"name":"f","mime":"m","size":1})")},
      {Path{"att", "frac"}, parse(R"({"name":"f","mime":"m","size":1,"sha256":"s","chunks":2.5})")},
      {Path{"prop", "gone"}, json::Value()},
      {Path{"prop", "off"}, json::Value(false)},
      {Path{"m", "unknown"}, json::Value(true)},
  });
  PageMeta m = s.page_meta();
  // A tag needs exactly true at a path of two parts: false, 1, null and the deeper path "deep",
  // "x" all fail to count.
  EXPECT_EQ(m.tags, (std::set<std::string>{"yes"}));
  // "nosha" is dropped whole for want of "sha256", while "frac" stays and its fractional chunk
  // count falls back to 1.
  ASSERT_EQ(m.atts.size(), 2u);
  EXPECT_EQ(m.atts.at("a1").chunks, -1);
  EXPECT_EQ(m.atts.at("a1").w, std::nullopt);
  EXPECT_EQ(m.atts.at("a1").size, 10);
  EXPECT_EQ(m.atts.at("frac").chunks, 1);
  // A null property counts as removed, but false is a value and is kept.
  EXPECT_EQ(m.props, (std::map<std::string, json::Value>{{"off", json::Value(false)}}));
  // meta_value reads the raw register, so it also returns keys that page_meta has no field for.
  EXPECT_EQ(s.meta_value("unknown"), json::Value(true));
  EXPECT_EQ(s.meta_value("absent"), std::nullopt);
}

TEST(PageMeta, TitleOfDeletedText) {
  DocState s("p");
  s.apply_change(change_of(kA, 1, 1, {test::ins_op({"title"}, std::nullopt, Side::right, "ab")}));
  EXPECT_EQ(rich_text::plain_text(s.page_meta().title), "ab");
  // The two inserted characters used counters 1 and 2, so this change starts at 3, and its range
  // covers both of them.
  s.apply_change(change_of(kA, 3, 2, {test::del_op({"title"}, {IdRange{kA, 1, 2}})}));
  // The title must have no runs at all, not one run of empty text.
  EXPECT_TRUE(s.page_meta().title.empty());
}

TEST(PageMeta, SetItemT) {
  EXPECT_EQ(path::as_set_item("p", "x"), (Path{"prop", "p", "x"}));
  // The item name "t" is refused with a Panic instead of giving a path.
  EXPECT_THROW(path::as_set_item("p", "t"), Panic);
}

TEST(SpaceDoc, SpaceMeta) {
  DocState s = with_registers({
      {Path{"s", "icon"}, parse(R"({"emoji":"🌲"})")},
      {Path{"s", "trash_days"}, json::Value(30.5)},
      {Path{"tagdef", "t1"}, parse(R"({"name":"Work","parent":7,"color":"red"})")},
      {Path{"tagdef", "t2"}, parse(R"({"color":"red"})")},
      {Path{"tagdef", "t3"}, parse(R"({"name":"Home","parent":"t1"})")},
  });
  // "t2" has no name and is left out. "t1" stays although its numeric parent is dropped, and the
  // fractional trash_days counts as unset.
  SpaceMeta m = meta::space_meta(s);
  EXPECT_EQ(m.id, "page1");
  EXPECT_EQ(m.name, std::nullopt);
  EXPECT_EQ(m.icon, Icon::emoji("🌲"));
  EXPECT_EQ(m.trash_days, std::nullopt);
  EXPECT_EQ(m.tags, (std::map<std::string, TagDef>{{"t1", {"t1", "Work", std::nullopt, "red"}},
                                                    {"t3", {"t3", "Home", "t1", std::nullopt}}}));
  DocState named = with_registers({{Path{"s", "name"}, json::Value("Casa")}, {Path{"s", "trash_days"}, json::Value(30)}});
  EXPECT_EQ(meta::space_meta(named).name, "Casa");
  EXPECT_EQ(meta::space_meta(named).trash_days, 30);
  EXPECT_EQ(meta::space_meta(with_registers({{Path{"s", "name"}, json::Value(4)}})).name, std::nullopt);
}

TEST(SpaceDoc, UserEntries) {
  DocState s = with_registers({
      {Path{"fav", "p2"}, parse(R"({"k":"a1"})")},
      {Path{"fav", "p1"}, parse(R"({"k":"a1"})")},
      {Path{"fav", "p0"}, parse(R"({"k":"a0"})")},
      {Path{"fav", "bad"}, json::Value(true)},
      {Path{"fav", "num"}, parse(R"({"k":3})")},
      {Path{"fav", "gone"}, parse(R"({"k":"a"})")},
      {Path{"fav", "gone"}, json::Value()},
      {Path{"pref", "dark"}, json::Value(false)},
      {Path{"pref", "x", "y"}, json::Value(1)},
      {Path{"search", "s1"}, parse(R"({"name":"N","query":"q","k":"a0"})")},
      {Path{"search", "s2"}, parse(R"({"query":"only"})")},
  });
  UserEntries u = meta::user_doc_entries(s);
  // Favorites sort by "k" and then by page id: "p0" has "a0", and "p1" precedes "p2" on the shared
  // "a1" although it was written later. Entries without a string "k" are skipped.
  EXPECT_EQ(u.favorites, (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(u.prefs, (std::map<std::string, json::Value>{{"dark", json::Value(false)}}));
  ASSERT_EQ(u.searches.size(), 2u);
  // Missing parts of a search become empty strings, and the empty key sorts "s2" ahead of "a0".
  EXPECT_EQ(u.searches[0], (SavedSearch{"s2", "", "only", ""}));
  EXPECT_EQ(u.searches[1], (SavedSearch{"s1", "N", "q", "a0"}));
}

}  // namespace page_meta_test
}  // namespace plumwick

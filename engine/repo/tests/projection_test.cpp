/*
 * Turns edits into database rows and search text and checks both. The folding cases call the text
 * functions directly; most of the others push ops through the repo of the shared fixture, then
 * read tables such as page, page_fts and attachment back with SQL. ValuesOfTheRow goes round the
 * repo and extracts a row from a document held in memory. Steps inside a test build on the rows
 * and notices left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/repo/attachments.h"
#include "engine/io/fts.h"
#include "engine/repo/page_extract.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace projection_test {

// The expected side shows the rules: case and accents go, ligatures spread out (Œ gives oe), a run
// of punctuation or white space becomes one space, every CJK character stands as a word of its
// own, and nothing is left at either end.
TEST(Folding, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ça Œuvre—ÉTÉ", "ca oeuvre ete"},
      {"東京", "東 京"},
      {"Straße ÆON Þing Łódź", "strasse aeon thing lodz"},
      {"ΟΔΟΣ", "οδος"},  // final sigma
      {"ﬁne ①２ x", "fine 12 x"},  // compatibility forms
      {"a.b,c  d", "a b c d"},
      {"Привет, мир", "привет мир"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fts::fold(c.in), c.out) << c.in;
  // normalize keeps what fold drops: the hyphen stays, and the space put after 東 is not trimmed.
  EXPECT_EQ(fts::normalize("Ab-東"), "ab- 東 ");
  // Pure ASCII takes a shorter path; it must fold as the full one does.
  const std::string ascii = "Hello, World-42 _x_ A1b2 ~END~";
  // The added é keeps the left input from being pure ASCII; it accounts for the extra " e" on the
  // right.
  EXPECT_EQ(fts::fold(ascii + " é"), fts::fold(ascii) + " e");
  // Text folds piece by piece between white space: contexts that reach over
  // other characters still fold as one.
  const struct {
    const char* in;
    const char* out;
  } pieces[] = {
      {"ΟΔΟΣ ΑΒ", "οδος αβ"},            // final sigma before white space
      {"ΟΔΟΣ'Α x", "οδοσ α x"},          // a quote does not end the word's context
      {"cafe\u0301 \u0301x ok", "cafe x ok"},  // marks on ASCII letters, and alone
      {"\u1100\u1161 \u1100 \u1161", "가 ᄀ ᅡ"},
      {"a\u00a0b\tÉ\nЖ  東京x", "a b e ж 東 京 x"},
      {"  ", ""},
      {"x ", "x"},
      {" É", "e"},
      // Letters of Latin-1 fold by table, exactly as through ICU.
      {"ÀÉÎÕÜÝ àéîõüýÿ Ææ Ðð Øø Þþ ß Ñç", "aeiouy aeiouyy aeae dd oo thth ss nc"},
      {"Ö\u0308 ×÷ É²", "o e2"},  // a mark or a non-letter takes the ICU path
  };
  for (const auto& c : pieces) EXPECT_EQ(fts::fold(c.in), c.out) << c.in;
}

class ProjectionTest : public RepoTest {};

// Three edits of one page, with its rows read after each. The first fills in blocks, tags and
// attachments, the second renames the page and removes a tag and an image, and the third changes
// only a tag.
TEST_F(ProjectionTest, PageRowsFollowTheDocument) {
  make_page("p", "Title");
  // Clears the notices left by make_page, so the exact comparison below sees this edit alone.
  repo->take_changes();
  auto r = repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      RichText text = rich_text::from_text("see ");
      text.push_back(Run::embed_run(json::Value(json::Object().set("m", "page").set("id", "q"))));
      text.push_back(Run::text_run("site", MarkMap{{"link", json::Value("https://x.example")}}));
      text.push_back(Run::embed_run(json::Value(json::Object().set("m", "eq").set("tex", "E=mc^2"))));
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {BlockRecord("p", text), BlockRecord("todo", rich_text::from_text("task")),
                             BlockRecord("p", rich_text::from_text("   "))});
      // t2 goes in before t1, yet the rows are read back as t1,t2: the order of the ops does not
      // show in the result.
      e.push_op(Path{"tag", "t2"}, json::Value(true));
      e.push_op(Path{"tag", "t1"}, json::Value(true));
      e.push_op(Path{"att", "b"}, json::Value(json::Object()
                                                  .set("name", "x.png")
                                                  .set("mime", "image/png")
                                                  .set("size", 3)
                                                  .set("sha256", std::string(64, 'a'))));
      e.push_op(Path{"att", "a"}, json::Value(json::Object()
                                                  .set("name", "y.png")
                                                  .set("mime", "IMAGE/PNG")
                                                  .set("size", 3)
                                                  .set("sha256", std::string(64, 'b'))));
    });
  });
  ASSERT_TRUE(r) << r.error().message;
  // Text only: no tree notice.
  EXPECT_EQ(repo->pending_changes(), (std::vector<RepoChange>{RepoChange::outbox(), RepoChange::page("p")}));
  // An embed counts as one space in the snippet. "see " plus the mention gives two spaces before
  // "site"; the equation plus the block break gives two before "task". The title is not part of
  // it, and the blank third block leaves no trace.
  EXPECT_EQ(text("SELECT snippet FROM page WHERE id = 'p'"), "see  site  task");
  // Unlike the snippet, the search text starts with the title and takes in the source of the
  // equation, where E=mc^2 folds to "e mc 2".
  EXPECT_EQ(text("SELECT content FROM page_fts WHERE page_id = 'p'"), "title see site e mc 2 task");
  // Packs three flags into one number: an open task adds 1, a done one 2, an image 4. The result 5
  // therefore also proves that the done flag is 0.
  EXPECT_EQ(count("SELECT has_open_task + 2 * has_done_task + 4 * has_image FROM page WHERE id = 'p'"), 1 + 4);
  // The name a comes before b, but its upper-case type rules it out as a thumbnail.
  EXPECT_EQ(text("SELECT thumb_att FROM page WHERE id = 'p'"), "b");
  // Ordering by rowid checks that links are written in the order they stand in the text. The
  // equation gives no link.
  EXPECT_EQ(text("SELECT group_concat(kind || ':' || dst, ',') FROM (SELECT * FROM page_link WHERE src = 'p' ORDER BY rowid)"),
            "mention:q,url:https://x.example");
  EXPECT_EQ(text("SELECT group_concat(tag_id, ',') FROM page_tag WHERE page_id = 'p'"), "t1,t2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachment WHERE page_id = 'p'"), 2);
  // Search works through the FTS table, and a resave replaces the row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts WHERE page_fts MATCH 'mc'"), 1);
  // Emptied again, so the tree notice looked for below can come only from the rename.
  repo->take_changes();
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    type(e, "2");
    e.begin_edit([&] {
      // An op without a value removes the entry, and the row made from it must go too.
      e.push_op(Path{"tag", "t1"}, std::nullopt);
      e.push_op(Path{"att", "b"}, std::nullopt);
    });
  }));
  // A search row added on resave without removing the former one would push the first count above
  // the second.
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts"), count("SELECT COUNT(*) FROM page"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts WHERE page_fts MATCH 'title2'"), 1);
  EXPECT_EQ(text("SELECT group_concat(tag_id, ',') FROM page_tag WHERE page_id = 'p'"), "t2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachment WHERE page_id = 'p'"), 1);
  EXPECT_EQ(text("SELECT thumb_att FROM page WHERE id = 'p'"), std::nullopt);  // IMAGE/PNG is no image
  EXPECT_TRUE(std::ranges::find(repo->pending_changes(), RepoChange::tree()) != repo->pending_changes().end());  // renamed
  EXPECT_EQ(repo->page_index().row("p")->title, "Title2");
  // A save that leaves the text alone keeps the indexed row as it is.
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] { e.push_op(Path{"tag", "t1"}, json::Value(true)); });
  }));
  EXPECT_EQ(text("SELECT group_concat(tag_id, ',') FROM page_tag WHERE page_id = 'p'"), "t1,t2");
  // Both words have to match in one row, so the kept row still holds the new title together with
  // the body text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts WHERE page_fts MATCH 'title2 mc'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_fts"), count("SELECT COUNT(*) FROM page"));
}

// The document has no parent, author or blocks, so the row falls back on the arguments: space sp,
// imported time 99 and creation time 5.
TEST_F(ProjectionTest, ValuesOfTheRow) {
  DocState s("x");
  PageReadView v = read_view(s);
  PageExtract p = extract_page_content(v, "sp", 99, 5, std::nullopt);
  EXPECT_EQ(p.row.parent, store::ParentRef::space("sp"));
  EXPECT_EQ(p.row.parent_stamp, "");
  EXPECT_EQ(p.row.updated_at, 99);  // imported time without an author
  EXPECT_EQ(p.row.created_at, 5);
  // With an author the update time is the fourth argument, 5, and the imported 99 is passed over.
  EXPECT_EQ(extract_page_content(v, "sp", 99, 5, std::string("u")).row.updated_at, 5);
  EXPECT_EQ(p.fts, "");
  // Snippets keep 2000 characters.
  BlockView b;
  b.id = "b";
  b.type = "p";
  b.text = rich_text::from_text(std::string(4000, 'x') + std::string(1000, 'y'));
  // The view holds a pointer, so b must outlive every use of v that follows.
  v.blocks.push_back(&b);
  // All 5000 characters take one byte each, so size() counts characters here.
  EXPECT_EQ(extract_page_content(v, "sp", std::nullopt, 5, std::nullopt).row.snippet.size(), 2000u);
  // Each part is padded with zeros to 16 characters. With equal widths, plain string comparison
  // goes by the first part, then the second, then the third.
  EXPECT_EQ(stamp_text(Stamp{7, ActorId{0xab}, 3}), "0000000000000007-00000000000000ab-0000000000000003");
}

// The document has the same id as the space row inserted first; saving it fills in the name of
// that row.
TEST_F(ProjectionTest, SpaceDocumentWritesNameAndTags) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('s', 'team', 'owner', 0)");
  ASSERT_TRUE(repo->edit("s", EditOptions::creating(CreateDoc{"s", "space"}), [&](Editor& e) {
    e.begin_edit([&] {
      e.push_op(Path{"s", "name"}, json::Value("Team"));
      e.push_op(Path{"tagdef", "t1"}, json::Value(json::Object().set("name", "Red")));
      // A tag definition without a name gives no row, so only t1 is listed below.
      e.push_op(Path{"tagdef", "t2"}, json::Value(json::Object().set("color", "no name")));
    });
  }));
  EXPECT_EQ(text("SELECT name FROM space WHERE id = 's'"), "Team");
  EXPECT_EQ(text("SELECT group_concat(id || ':' || name) FROM tag WHERE space_id = 's'"), "t1:Red");
  // Any other kind is not projected.
  sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('c', 's', 'comments', 0)");
  // Counted beforehand, so the check does not depend on how many pages exist already.
  const std::int64_t pages = count("SELECT COUNT(*) FROM page");
  // Empty options do not create a document, which is why its row was inserted by hand.
  ASSERT_TRUE(repo->edit("c", {},
                             [&](Editor& e) { e.begin_edit([&] { e.push_op(Path{"m", "x"}, json::Value(1)); }); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM page"), pages);
}

}  // namespace projection_test
}  // namespace plumwick::repo::testing

namespace plumwick::repo::testing {
namespace projection_test {

class SpacesTest : public RepoTest {};

// A missing document row is created by the first update. Passing no icon in the second one clears
// the stored icon; it does not mean "leave as it is".
TEST_F(SpacesTest, UpdateSpaceDocCreatesRowAndClearsIcon) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('s', 'team', 'owner', 0)");
  ASSERT_TRUE(repo->update_space_doc("s", "One", store::Icon::emoji("🌲")));
  EXPECT_EQ(text("SELECT id || space_id || kind FROM doc WHERE id = 's'"), "ssspace");
  EXPECT_EQ(text("SELECT name || icon FROM space WHERE id = 's'"), "One{\"emoji\":\"🌲\"}");
  ASSERT_TRUE(repo->update_space_doc("s", "Two", std::nullopt));
  // In SQL, joining text with NULL gives NULL, so coalesce is needed to tell a cleared icon from a
  // missing row.
  EXPECT_EQ(text("SELECT name || '|' || coalesce(icon, 'null') FROM space WHERE id = 's'"), "Two|null");
  const std::int64_t rows = count("SELECT COUNT(*) FROM outbox WHERE doc_id = 's'");
  ASSERT_TRUE(repo->ensure_space_doc("s2", "s2", {}));  // row only, nothing saved
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = 's2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 's2'"), 0);
  // The document exists by now, so the only effect is the given op, saved as one more outbox row.
  ASSERT_TRUE(repo->ensure_space_doc("s", "s", {{Path{"s", "trash_days"}, json::Value(30)}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 's'"), rows + 1);
}

// The attachment starts with a drive store and file id, so that the update has something to clear.
TEST_F(SpacesTest, AttachmentProps) {
  make_page("p", "x");
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      e.push_op(Path{"att", "a"}, json::Value(json::Object()
                                                  .set("name", "f")
                                                  .set("mime", "text/plain")
                                                  .set("size", 1)
                                                  .set("sha256", std::string(64, 'd'))
                                                  .set("store", "drive")
                                                  .set("driveFileId", "F")));
    });
  }));
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox");
  ASSERT_TRUE(update_attachment_props(*repo, "p", "a", "B", "K", 3));
  // The same values a second time change nothing and must not queue another row: the outbox grows
  // by one, not two.
  ASSERT_TRUE(update_attachment_props(*repo, "p", "a", "B", "K", 3));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before + 1);
  // Reads as B, K and 3 from the call, a dash each for the cleared store and drive_id, and the
  // untouched name f.
  EXPECT_EQ(text("SELECT blob_id || blob_key || chunks || coalesce(store, '-') || coalesce(drive_id, '-') || name "
                 "FROM attachment WHERE id = 'a'"),
            "BK3--f");
  // An unknown attachment or page counts as success and writes nothing.
  EXPECT_TRUE(update_attachment_props(*repo, "p", "missing", "B", "K", 3));
  EXPECT_TRUE(update_attachment_props(*repo, "nopage", "a", "B", "K", 3));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before + 1);
}

}  // namespace projection_test
}  // namespace plumwick::repo::testing

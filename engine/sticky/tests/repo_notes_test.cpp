/*
 * Runs the sticky-note functions against the fixture's repository: listing, writes and deletions
 * by another application, colour changes and text changes. Most tests make the root and its notes
 * first, call the function, and then read back the answer, the page's meta or its text. A write is
 * accepted or refused by comparing the caller's revision with the note's, and a revision depends
 * on text and colour alone. Where nothing may be written, the number of outbox rows is compared
 * before and after the call.
 */
#include <gtest/gtest.h>

#include "engine/sticky/repo_notes.h"
#include "engine/repo/tests/fixture.h"
#include "engine/sticky/apply.h"
#include "engine/sticky/notes.h"
#include "engine/sticky/text_form.h"

namespace plumwick::repo::testing {
namespace repo_notes_test {

// Helpers for notes under a sticky root. Creation failures in root() and child() are reported as
// test failures there, so the tests use the returned ids directly.
class StickyTest : public RepoTest {
 protected:
  // The sticky root, made like the first note from another application makes it.
  std::string root() {
    auto r = ensure_sticky_root(*repo, "Notas adhesivas");
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::string();
  }
  // A page under `parent` whose first edit also writes `meta` (key, value).
  std::string child(const std::string& parent, const std::string& id,
                    const std::vector<std::pair<std::string, json::Value>>& meta, const std::string& title = {}) {
    auto r = repo->create_page_with(store::ParentRef::page(parent), id, std::nullopt, std::nullopt, title,
                                    [&](Editor& e, const NewPageMeta& m) -> Result<void> {
                                      // The usual meta of a new page goes first and the given keys
                                      // follow in the same edit, so the page is stored with its
                                      // sticky or trashed mark from the start.
                                      Repo::write_new_page_meta(e, m);
                                      for (const auto& [k, v] : meta) e.push_op(Path{"m", k}, v);
                                      return {};
                                    });
    EXPECT_TRUE(r) << r.error().message;
    return id;
  }
  static json::Value sticky(const std::string& id, const std::string& color) {
    return json::Value(json::Object().set("id", id).set("color", color));
  }
  // With the defaults the call carries neither colour nor revision, which asks for a new note and
  // conflicts when the id already has one.
  Result<StickyWriteResult> put(const std::string& id, const std::string& text,
                                std::optional<std::string> color = std::nullopt,
                                std::optional<std::uint64_t> base = std::nullopt) {
    return sticky_put_from_link(*repo, "Notas adhesivas", id, text, color, base);
  }
  // Gives "none" both for a page that does not load and for a key that is not set.
  std::string meta_text(const std::string& page, const std::string& key) {
    const DocState* s = repo->load_doc_state(page);
    const json::Value* v = s ? s->value_at(Path{"m", key}) : nullptr;
    return v ? json::to_text(*v) : "none";
  }
  // Taken before and after a call, an equal count shows that the call queued no write.
  std::int64_t outbox() { return count("SELECT COUNT(*) FROM outbox"); }
};

TEST_F(StickyTest, RevisionNumber) {
  // Fixed numbers, because callers send a revision back later: if the calculation changed, the
  // revisions they hold would stop matching and their writes would turn into conflicts.
  EXPECT_EQ(sticky::note_rev("abc", "yellow"), 1934592791878077u);
  EXPECT_EQ(sticky::note_rev("", "yellow"), 8084356084555931u);
  EXPECT_NE(sticky::note_rev("abc", "pink"), sticky::note_rev("abc", "yellow"));
}

TEST_F(StickyTest, List) {
  const std::string r = root();
  child(r, "n1", {{"sticky", sticky("note-0001", "pink")}}, "Shop");
  // Moves the clock on after n1, so that its `updated` can be told from the time of the later
  // pages.
  ++wall;
  child(r, "n2", {}, "");  // no sticky meta, empty page
  child(r, "n3", {{"sticky", sticky("note-0001", "blue")}}, "Twin");
  // Seven characters are one too few for an id, so the note goes by its page id. "Yellow" is not
  // accepted as a colour because of its capital; the yellow in the result is the fallback.
  child(r, "n4", {{"sticky", sticky("short12", "Yellow")}}, "Short id");
  // 65 characters are one too many, and orange is not a colour of the set.
  child(r, "n5", {{"sticky", sticky(std::string(65, 'a'), "orange")}}, "Long id");
  child(r, "n6", {{"sticky", sticky("bad_id_00", "green")}});
  // A page with "db" meta is left out even though it carries a valid sticky id.
  child(r, "db", {{"db", json::Value(json::Object())}, {"sticky", sticky("table-001", "pink")}});
  child(r, "t1", {{"sticky", sticky("gone-0001", "pink")}, {"trashed", json::Value(5)}});
  // Trashed, but n1 is alive with the same id, so the id must not be reported as deleted.
  child(r, "t2", {{"sticky", sticky("note-0001", "pink")}, {"trashed", json::Value(5)}});
  child("n1", "kid", {{"sticky", sticky("grandkid", "pink")}});  // not directly under the root

  const sticky::StickyList list = sticky::list(*repo, r);
  std::vector<std::string> ids, pages, colors;
  for (const sticky::StickyNote& n : list.items) {
    ids.push_back(n.id);
    pages.push_back(n.page);
    colors.push_back(n.color);
    EXPECT_EQ(n.rev, sticky::note_rev(n.text, n.color));
  }
  // n3 is missing because n1 comes first with the same id; it is not listed under its page id
  // either.
  EXPECT_EQ(ids, (std::vector<std::string>{"note-0001", "n2", "n4", "n5", "n6"}));
  EXPECT_EQ(pages, (std::vector<std::string>{"n1", "n2", "n4", "n5", "n6"}));
  EXPECT_EQ(colors, (std::vector<std::string>{"pink", "yellow", "yellow", "yellow", "green"}));
  EXPECT_EQ(list.items[0].text, "Shop");
  EXPECT_EQ(list.items[0].updated, wall - 1);
  EXPECT_EQ(list.items[1].text, "");
  EXPECT_EQ(list.deleted, (std::vector<std::string>{"gone-0001"}));
  // Reading again, and after reopening, gives the same revisions.
  EXPECT_EQ(sticky::list(*repo, r).items, list.items);
  // The revisions have to come out the same from stored data, not only from what the repository
  // holds in memory.
  reopen();
  EXPECT_EQ(sticky::list(*repo, r).items, list.items);
  EXPECT_TRUE(sticky::list(*repo, "n2").items.empty());

  EXPECT_EQ(find_sticky_note(*repo, r, "note-0001")->page, "n1");
  // The trashed page still carries this id, but a lookup finds live notes only.
  EXPECT_EQ(find_sticky_note(*repo, r, "gone-0001"), std::nullopt);
}

TEST_F(StickyTest, PutCreatesUpdatesOrConflicts) {
  // Seven characters, 65 characters, an underscore, and letters outside ASCII: the last has eight
  // characters, so it is the ñ that rules it out.
  for (const std::string& bad : std::vector<std::string>{"abcdefg", std::string(65, 'a'), "note_0001", "notaññña"})
    EXPECT_EQ(put(bad, "x").error().message, "id no válido") << bad;
  // A refused id leaves no root behind.
  EXPECT_EQ(sticky_root(*repo), std::nullopt);

  // The first note makes the root.
  auto made = put("note-0001", "Shop\n- [ ] milk", std::string("Pink"));
  ASSERT_TRUE(made) << made.error().message;
  const std::optional<std::string> r = sticky_root(*repo);
  ASSERT_TRUE(r);
  EXPECT_EQ(text("SELECT title FROM page WHERE id = '" + *r + "'"), "Notas adhesivas");
  const std::string page = made->page;
  // "Pink" with a capital counts as no colour, so the new note is yellow, and its revision is
  // worked out with yellow.
  EXPECT_EQ(*made, (StickyWriteResult{"Shop\n- [ ] milk", page, sticky::note_rev("Shop\n- [ ] milk", "yellow"),
                                      false}));
  EXPECT_EQ(meta_text(page, "sticky"), R"({"id":"note-0001","color":"yellow"})");
  EXPECT_EQ(repo->page_index().row(page)->parent, store::ParentRef::page(*r));
  EXPECT_EQ(text("SELECT title FROM page WHERE id = '" + page + "'"), "Shop");
  const auto changes = repo->take_changes();
  EXPECT_NE(std::find(changes.begin(), changes.end(), RepoChange::remote(page)), changes.end());

  // Without a revision, or with a stale one, nothing is written.
  const std::int64_t rows = outbox();
  // The answer to a conflict carries the note's present text and revision, which is what the
  // caller needs to merge and try again.
  const StickyWriteResult current = *made;
  EXPECT_EQ(*put("note-0001", "other"), (StickyWriteResult{current.text, page, current.rev, true}));
  EXPECT_EQ(*put("note-0001", "other", std::nullopt, current.rev + 1),
            (StickyWriteResult{current.text, page, current.rev, true}));
  // A revision of 0 is still a revision: the caller means an existing note, so none is made, and
  // the conflict comes back without text or page.
  EXPECT_EQ(*put("note-0002", "other", std::nullopt, 0), (StickyWriteResult{"", "", 0, true}));
  // The same text and the note's own colour: nothing to write either.
  EXPECT_EQ(*put("note-0001", current.text, std::string("yellow"), current.rev), current);
  EXPECT_EQ(outbox(), rows);
  EXPECT_EQ(sticky::list(*repo, *r).items.size(), 1u);

  // The matching revision writes the text; an unknown colour keeps the note's.
  auto updated = put("note-0001", "Shop\n- [x] milk", std::string("orange"), current.rev);
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, (StickyWriteResult{"Shop\n- [x] milk", page, sticky::note_rev("Shop\n- [x] milk", "yellow"),
                                         false}));
  auto recoloured = put("note-0001", updated->text, std::string("glass"), updated->rev);
  ASSERT_TRUE(recoloured);
  // The text is the same, but the colour is part of the revision, so a caller must go on with the
  // new number.
  EXPECT_EQ(recoloured->rev, sticky::note_rev(updated->text, "glass"));
  EXPECT_EQ(meta_text(page, "sticky"), R"({"id":"note-0001","color":"glass"})");

  // A trashed note is not found: a new one takes its id.
  ASSERT_TRUE(repo->set_page_meta(page, "trashed", json::Value(wall)));
  // The revision was right for the page now in the trash. Since the note is no longer found, the
  // call conflicts instead of writing to the trashed page.
  EXPECT_EQ(*put("note-0001", "again", std::nullopt, recoloured->rev), (StickyWriteResult{"", "", 0, true}));
  auto fresh = put("note-0001", "again", std::string("green"));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->page, page);
  EXPECT_EQ(meta_text(fresh->page, "sticky"), R"({"id":"note-0001","color":"green"})");

  // A trashed root gives way to a new one.
  ASSERT_TRUE(repo->set_page_meta(*r, "trashed", json::Value(wall)));
  // The note "again" is still alive under the trashed root. Lookup starts at the live root, so the
  // id is free there and the call makes a note without a conflict.
  auto moved = put("note-0001", "third");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->conflict);
  EXPECT_NE(sticky_root(*repo), r);
}

TEST_F(StickyTest, PutLeavesAnUnreadableNoteAlone) {
  auto made = put("note-0001", "Keep me");
  ASSERT_TRUE(made);
  // Replaces the stored state with bytes that do not load; reopening makes the next read come from
  // the database.
  sql("UPDATE doc SET state = X'00010203' WHERE id = '" + made->page + "'");
  reopen();
  EXPECT_EQ(sticky::apply_text(*repo, made->page, "Lost").error().message, "página " + made->page);
  // The note does not load, so it is not listed: a new page carries the id.
  auto again = put("note-0001", "New");
  ASSERT_TRUE(again);
  EXPECT_NE(again->page, made->page);
  // Neither the refused text nor the second put has touched the stored bytes.
  EXPECT_EQ(count("SELECT hex(state) = '00010203' FROM doc WHERE id = '" + made->page + "'"), 1);
}

TEST_F(StickyTest, Delete) {
  // There is no root yet, and the lookup does not make one.
  EXPECT_EQ(*sticky_delete(*repo, "note-0001", 0), StickyWriteResult{});
  auto made = put("note-0001", "Bye");
  ASSERT_TRUE(made);
  // An unknown id gives the empty answer, not a conflict, even with a real revision of another
  // note.
  EXPECT_EQ(*sticky_delete(*repo, "note-0002", made->rev), StickyWriteResult{});
  EXPECT_EQ(*sticky_delete(*repo, "note-0001", made->rev + 1),
            (StickyWriteResult{"Bye", made->page, made->rev, true}));
  EXPECT_FALSE(repo->page_index().row(made->page)->trashed_at);

  // A deletion that was carried out names the page, which tells it from the empty answer for a
  // note that is not there.
  EXPECT_EQ(*sticky_delete(*repo, "note-0001", made->rev), (StickyWriteResult{"", made->page, 0, false}));
  EXPECT_EQ(repo->page_index().row(made->page)->trashed_at, wall);
  // Repeating the deletion finds no live note, so a caller may send it twice without harm.
  EXPECT_EQ(*sticky_delete(*repo, "note-0001", made->rev), StickyWriteResult{});
  EXPECT_EQ(sticky::list(*repo, *sticky_root(*repo)).deleted, std::vector<std::string>{"note-0001"});

  // A locked note is not the link's to delete.
  auto locked = put("note-0003", "Stay");
  ASSERT_TRUE(locked);
  ASSERT_TRUE(repo->set_page_meta(locked->page, "locked", json::Value(true)));
  // The revision is right, so the refusal comes from the lock, and it is an error instead of a
  // conflict answer.
  EXPECT_EQ(sticky_delete(*repo, "note-0003", locked->rev).error().code, "read_only");
  EXPECT_FALSE(repo->page_index().row(locked->page)->trashed_at);
}

TEST_F(StickyTest, SetColor) {
  const std::string r = root();
  child(r, "n1", {{"sticky", json::Value(json::Object().set("color", "pink").set("id", "x").set("extra", 1))}});
  // Colours are compared exactly: capitals, a leading space and the empty string are refused,
  // where a put would treat them as no colour given.
  for (const std::string bad : {"Pink", " pink", ""})
    EXPECT_EQ(sticky::set_color(*repo, "n1", bad).error().message, "color " + bad);
  EXPECT_EQ(sticky::set_color(*repo, "nope", "pink").error().message, "página nope");
  // The stored id is not a valid one: the page id goes in; nothing else stays.
  ASSERT_TRUE(sticky::set_color(*repo, "n1", "blue"));
  // The value is built anew as id and colour, so "extra" is gone. The page id is used although it
  // is shorter than the eight characters asked of an id from outside.
  EXPECT_EQ(meta_text("n1", "sticky"), R"({"id":"n1","color":"blue"})");
  const std::int64_t rows = outbox();
  ASSERT_TRUE(sticky::set_color(*repo, "n1", "blue"));
  EXPECT_GT(outbox(), rows);  // the same colour is still written
}

TEST_F(StickyTest, ApplyTextThroughTheEditRoutine) {
  const std::string r = root();
  child(r, "n1", {}, "Title");
  EXPECT_EQ(sticky::apply_text(*repo, "nope", "x").error().message, "página nope");

  // An open page takes the text in its editor and is saved at once.
  ASSERT_TRUE(repo->open_page("n1"));
  // Leaves the title as "Title!" in the open editor, so the text applied next fits only if it is
  // compared with the editor's state.
  ASSERT_TRUE(repo->edit_open_page("n1", [&](Editor& e) { type(e, "!"); }));
  repo->take_changes();
  ASSERT_TRUE(sticky::apply_text(*repo, "n1", "Title!\nfirst\nsecond"));
  const auto changes = repo->take_changes();
  EXPECT_NE(std::find(changes.begin(), changes.end(), RepoChange::remote("n1")), changes.end());
  ASSERT_TRUE(repo->close_page("n1"));
  reopen();
  // Read after closing and reopening, so the text must have been stored. The block ids are kept
  // for the comparison further down.
  const std::vector<std::string> roots = repo->load_doc_state("n1")->page()->roots;
  EXPECT_EQ(sticky::note_text(*repo->load_doc_state("n1")->page()), "Title!\nfirst\nsecond");

  // Nothing to change: nothing saved, no notice.
  const std::int64_t rows = outbox();
  // The newline at the end is dropped when the text is parsed, so it makes no difference.
  ASSERT_TRUE(sticky::apply_text(*repo, "n1", "Title!\nfirst\nsecond\n"));
  EXPECT_EQ(outbox(), rows);
  EXPECT_TRUE(repo->take_changes().empty());
  ASSERT_TRUE(sticky::apply_text(*repo, "n1", "Title!\nfirst\nthird"));
  // Only the last line differs, so the block of "first" keeps its id.
  EXPECT_EQ(repo->load_doc_state("n1")->page()->roots.front(), roots.front());

  // A page the user may not write is refused and left as it was.
  ASSERT_TRUE(repo->set_page_meta("n1", "locked", json::Value(true)));
  // Counted after the lock has been set, since setting it may add rows of its own.
  const std::int64_t locked_rows = outbox();
  EXPECT_EQ(sticky::apply_text(*repo, "n1", "Changed").error().code, "read_only");
  EXPECT_EQ(outbox(), locked_rows);
  EXPECT_EQ(sticky::note_text(*repo->load_doc_state("n1")->page()), "Title!\nfirst\nthird");
}

// Uses the plain fixture, because the roots are made here by hand with chosen ids.
TEST_F(RepoTest, StickyRoot) {
  const auto top = store::ParentRef::space(repo->personal_space());
  const auto root = [&](const std::string& id) {
    return repo->create_page_with(top, id, std::nullopt, std::nullopt, "", [](Editor& e, const NewPageMeta& m) {
      Repo::write_sticky_root_meta(e, m);
      return Result<void>();
    });
  };
  EXPECT_EQ(sticky_root(*repo), std::nullopt);
  // Stands first among the top-level pages but has no root mark, so it must be passed over.
  ASSERT_TRUE(repo->create_page_from_link(top, "plain", std::nullopt, std::nullopt, std::string("p")));
  ASSERT_TRUE(root("r1"));
  ASSERT_TRUE(root("r2"));
  // With two marked pages the earlier one is taken; once it is trashed, the next one stands in.
  EXPECT_EQ(sticky_root(*repo), "r1");
  ASSERT_TRUE(repo->set_page_meta("r1", "trashed", json::Value(wall)));
  EXPECT_EQ(sticky_root(*repo), "r2");
}

}  // namespace repo_notes_test
}  // namespace plumwick::repo::testing

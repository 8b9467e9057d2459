#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "desktop/cmd_page/open_pages.h"
#include "desktop/cmd_page/page_changes.h"
#include "crdt/sequence/rich_text_edit.h"
#include "desktop/json/page_json.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::desktop::cmd_page {
namespace page_changes_test {

TEST(ListSplice, KeepsTheCommonStartAndEnd) {
  using V = std::vector<std::string>;
  struct Case {
    V before, after;
    ListSplice splice;
  } cases[] = {
      {{}, {}, {0, 0, {}}},
      {{"a", "b", "c"}, {"a", "b", "c"}, {3, 0, {}}},
      {{"a", "c"}, {"a", "b", "c"}, {1, 0, {"b"}}},
      {{"a", "b", "c"}, {"a", "c"}, {1, 1, {}}},
      {{"a", "b"}, {"b", "a"}, {0, 2, {"b", "a"}}},
      {{"a", "a"}, {"a", "a", "a"}, {2, 0, {"a"}}},
      {{}, {"x", "y"}, {0, 0, {"x", "y"}}},
      {{"x", "y"}, {}, {0, 2, {}}},
  };
  for (const Case& c : cases) {
    const ListSplice s = list_splice(c.before, c.after);
    EXPECT_EQ(s, c.splice) << ::testing::PrintToString(c.before) << " -> " << ::testing::PrintToString(c.after);
    V applied = c.before;
    applied.erase(applied.begin() + static_cast<std::ptrdiff_t>(s.at),
                  applied.begin() + static_cast<std::ptrdiff_t>(s.at + s.removed));
    applied.insert(applied.begin() + static_cast<std::ptrdiff_t>(s.at), s.inserted.begin(), s.inserted.end());
    EXPECT_EQ(applied, c.after);
  }
}

// The interface's side: the page as last answered, with every edit's answer
// merged in as the editor merges it.
class PageChanges : public repo::testing::RepoTest {
 protected:
  // A page whose blocks read `text` + " 0", " 1"...
  void make_page_of(const std::string& id, int blocks, const std::string& text) {
    make_page(id, "");
    ASSERT_TRUE(repo->edit(id, repo::EditOptions::on_page(), [&](Editor& e) -> Result<void> {
      std::vector<BlockRecord> records;
      for (int i = 0; i < blocks; ++i) records.emplace_back("p", rich_text::from_text(text + " " + std::to_string(i)));
      PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, records));
      return {};
    }));
  }
  void open(const std::string& id) {
    page = id;
    auto answer = page_open(*repo, id);
    ASSERT_TRUE(answer);
    shown = *json::parse(*answer);
  }
  json::Value edit(const json::Array& ops) {
    auto r = page_edit(*repo, page, ops);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (!r) return {};
    merge(*r);
    return *r;
  }
  json::Value edit(std::string_view ops) { return edit(*json::parse(ops)->as_array()); }

  void merge(const json::Value& answer) {
    if (const json::Value* p = answer.find("page")) {
      shown = *p;
      return;
    }
    // With one view of the page, every answer is told from the record the
    // view has.
    EXPECT_EQ(answer["changesBase"], shown["changesGen"]);
    json::Object& o = *shown.as_object();
    json::Object& blocks = *o["blocks"].as_object();
    for (const json::Member& m : *answer["block"].as_object()) blocks.set(m.key(), m.value);
    if (const json::Array* gone = answer["gone"].as_array())
      for (const json::Value& id : *gone) blocks.remove(*id.as_string());
    if (const json::Value* s = answer.find("rootSplice")) {
      json::Array& roots = *o["roots"].as_array();
      const std::size_t at = *(*s)["at"].as_u64(), del = *(*s)["del"].as_u64();
      ASSERT_LE(at + del, roots.size());
      roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(at), roots.begin() + static_cast<std::ptrdiff_t>(at + del));
      const json::Array& ins = *(*s)["ins"].as_array();
      roots.insert(roots.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
    }
    if (const json::Object* fields = answer["fields"].as_object())
      for (const json::Member& m : *fields) o.set(m.key(), m.value);
    for (const char* key : {"title", "canUndo", "canRedo", "changesGen"})
      if (const json::Value* v = answer.find(key)) o.set(key, *v);
  }

  // The page as the back end has it, read from a copy of its state (reading
  // the answer itself would start its change record again).
  json::Value current() {
    DocState copy = repo->open_doc(page)->editor.state;
    return bridge::page_to_json(copy.refresh());
  }
  // The shown page holds every member of the current page object as it is.
  void expect_shown_is_current(const std::string& step) {
    const json::Value now = current();
    for (const json::Member& m : *now.as_object()) {
      const json::Value* v = shown.find(m.key());
      ASSERT_TRUE(v) << step << ": no " << m.key();
      if (m.key() == "blocks") {
        for (const json::Member& b : *m.value.as_object())
          EXPECT_EQ(json::to_text((*v)[b.key()]), json::to_text(b.value)) << step << ": block " << b.key();
        EXPECT_EQ(v->as_object()->size(), m.value.as_object()->size()) << step;
      } else {
        EXPECT_EQ(*v, m.value) << step << ": " << m.key() << " shows " << json::to_text(*v) << ", not "
                               << json::to_text(m.value);
      }
    }
    const Editor& e = repo->open_doc(page)->editor;
    EXPECT_EQ(shown["canUndo"], json::Value(!e.undo_stack().empty())) << step;
    EXPECT_EQ(shown["canRedo"], json::Value(!e.redo_stack().empty())) << step;
  }

  std::string page;
  json::Value shown;
};

// Random batches of every kind of edit, one or three operations each, and
// now and then an edit of the open page made by another command. After each
// the page the interface holds, the answers merged in, is the page the back
// end has; a structural answer never carries the whole page.
TEST_F(PageChanges, AnswersMergedInGiveThePage) {
  make_page("p1", "Título");
  ASSERT_TRUE(repo->edit("p1", repo::EditOptions::on_page(), [](Editor& e) -> Result<void> {
    std::vector<BlockRecord> records;
    for (int i = 0; i < 12; ++i) records.emplace_back(i % 4 == 3 ? "toggle" : "p", rich_text::from_text("bloque " + std::to_string(i)));
    records[2].kids = {BlockRecord("p", rich_text::from_text("hijo"))};
    PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, records));
    return {};
  }));
  open("p1");
  std::mt19937 rng(55);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng)); };
  auto ids = [&] {
    std::vector<std::string> out;
    const json::Value now = current();  // held: a range over a temporary's member would outlive it
    for (const json::Member& m : *now["blocks"].as_object()) out.push_back(m.key());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto quoted = [](const std::string& s) { return json::to_text(json::Value(s)); };
  bool outside = false;  // an edit by another command since the last structural answer
  for (int step = 0; step < 400; ++step) {
    const std::vector<std::string> all = ids();
    auto any = [&] { return all.empty() ? std::string("none") : all[pick(all.size())]; };
    json::Array batch;
    for (int n = pick(4) == 0 ? 3 : 1; n > 0; --n) {
      const std::string b = quoted(any());
      const char* types[] = {"p", "toggle", "h2", "todo", "callout", "divider"};
      std::string op;
      switch (pick(15)) {
        case 0: op = R"({"op":"split","b":)" + b + R"(,"at":)" + std::to_string(pick(9)) + "}"; break;
        case 1: op = R"({"op":"merge","b":)" + b + "}"; break;
        case 2: op = R"({"op":"new","specs":[{"t":"p","text":"nuevo"},{"t":"toggle","kids":[{"t":"p","text":"dentro"}]}],"parent":)" +
                     (pick(3) == 0 ? b : "null") + R"(,"after":)" + b + "}"; break;
        case 3: op = R"({"op":"delete","ids":[)" + b + "]}"; break;
        case 4: op = R"({"op":"move","b":)" + b + R"(,"parent":)" + (pick(2) ? quoted(any()) : "null") + R"(,"after":)" + quoted(any()) + "}"; break;
        case 5: op = R"({"op":"indent","b":)" + b + "}"; break;
        case 6: op = R"({"op":"outdent","b":)" + b + "}"; break;
        case 7: op = R"({"op":"type","b":)" + b + R"(,"t":")" + types[pick(6)] + "\"}"; break;
        case 8: op = R"({"op":"attr","b":)" + b + R"(,"k":"toggle","v":)" + (pick(2) ? "true" : "null") + "}"; break;
        case 9: op = R"({"op":"ins","r":{"b":)" + b + R"(},"at":2,"text":"xy"})"; break;
        case 10: op = R"({"op":"undo"})"; break;
        case 11: op = R"({"op":"redo"})"; break;
        case 12: op = R"({"op":"meta","f":"icon","v":{"emoji":")" + std::string(pick(2) ? "a" : "b") + "\"}}"; break;
        case 13: op = R"({"op":"color","b":)" + b + R"(,"c":"red"})"; break;
        default: op = R"({"op":"ins","r":{"t":"title"},"at":0,"text":"T"})"; break;
      }
      batch.push_back(*json::parse(op));
    }
    if (pick(10) == 0) {
      // Another command's edit of the open page: blocks added and one retyped.
      const std::string target = any();
      ASSERT_TRUE(repo->edit(page, repo::EditOptions::on_page(), [&](Editor& e) -> Result<void> {
        e.begin_edit([&] {
          (void)e.insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p", rich_text::from_text("de fuera"))});
          if (target != "none") e.insert_text(EditTarget::block(target), Utf16Offset(0), "f");
        });
        return {};
      }));
      outside = true;
    }
    const json::Value answer = edit(batch);
    if (answer.find("error")) continue;
    const std::string what = std::to_string(step) + " " + json::to_text(json::Value(batch));
    const bool structural = answer.find("fields");
    if (structural) {
      EXPECT_FALSE(answer.find("page")) << what;
      outside = false;
    }
    if (!outside) expect_shown_is_current(what);
    if (::testing::Test::HasFailure()) return;
  }
}

// Enter in a long page answers the block split, the new block and the splice
// of the top-level list: a few hundred bytes, not the page.
TEST_F(PageChanges, EnterInALongPageAnswersWhatChanged) {
  make_page_of("p1", 2000, "bloque número");
  open("p1");
  const std::string b(*shown["roots"].at(1000).as_string());
  const json::Value answer = edit(R"([{"op":"split","b":")" + b + R"(","at":6}])");
  const std::string made(*answer["results"].at(0).as_string());
  EXPECT_LT(json::to_text(answer).size(), 2000u) << json::to_text(answer).substr(0, 300);
  EXPECT_EQ(answer["block"].as_object()->size(), 2u);
  EXPECT_EQ(json::to_text(answer["block"][b]["text"]), R"([{"t":"bloque"}])");
  EXPECT_EQ(json::to_text(answer["block"][made]["text"]), R"([{"t":" número 1000"}])");
  EXPECT_EQ(json::to_text(answer["rootSplice"]), R"({"at":1001,"del":0,"ins":[")" + made + R"("]})");
  EXPECT_EQ(json::to_text(answer["gone"]), "[]");
  EXPECT_EQ(answer["fields"]["canUndo"], json::Value(true));
  expect_shown_is_current("split");

  const json::Value undone = edit(R"([{"op":"undo"}])");
  EXPECT_EQ(json::to_text(undone["gone"]), "[\"" + made + "\"]");
  EXPECT_EQ(json::to_text(undone["rootSplice"]), R"({"at":1001,"del":1,"ins":[]})");
  expect_shown_is_current("undo");
}

// A second view of the page that got an answer in between (a page read, a
// structural edit, typing into a block) makes the first view's next answer
// name another record than the one the first view has, so that it reads the
// page again rather than merge changes it partly missed.
TEST_F(PageChanges, AnAnswerToAnotherViewIsSeenByTheNext) {
  make_page_of("p1", 4, "uno");
  open("p1");
  const std::string b0(*shown["roots"].at(0).as_string()), b1(*shown["roots"].at(1).as_string());
  const std::string split = R"([{"op":"split","b":")" + b1 + R"(","at":2}])";
  const std::string typing = R"([{"op":"ins","r":{"b":")" + b0 + R"("},"at":0,"text":"x"}])";
  struct Case {
    const char* name;
    std::function<void()> other_view;
  } cases[] = {
      {"a page read", [&] { ASSERT_TRUE(page_get(*repo, page)); }},
      {"a structural edit", [&] { ASSERT_TRUE(page_edit(*repo, page, *json::parse(split)->as_array())); }},
      {"typing", [&] { ASSERT_TRUE(page_edit(*repo, page, *json::parse(typing)->as_array())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first view is up to date, then a change of its own is answered.
    open("p1");
    edit(split);
    c.other_view();
    auto r = page_edit(*repo, page, *json::parse(split)->as_array());
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->find("page"));
    EXPECT_NE((*r)["changesBase"], shown["changesGen"]) << json::to_text(*r).substr(0, 300);
  }
}

// Another device's edits of the open page, applied as sync applies them:
// the page's notice is `remote`, and what changed is answered in the form of
// a structural edit (a block retyped, one recoloured, one inserted, one moved
// to the top and one removed), which merged in gives the page. An answer to
// another view in between makes the next one name another record.
TEST_F(PageChanges, RemoteEditsAreAnsweredAsWhatChanged) {
  make_page_of("p1", 6, "bloque");
  open("p1");
  std::vector<std::string> b;
  for (const json::Value& id : *shown["roots"].as_array()) b.emplace_back(*id.as_string());
  ASSERT_EQ(b.size(), 6u);

  // The other device works on a copy of the page as it stands.
  Editor other(repo->open_doc(page)->editor.state, ActorId(0xbeef), false);
  std::int64_t seq = 0;
  auto apply_remote = [&](const std::function<void(Editor&)>& step) {
    other.begin_edit([&] { step(other); });
    std::vector<repo::PulledChange> pulled;
    for (Change& c : other.take_changes()) {
      repo::PulledChange p;
      p.change = std::move(c);
      p.user = "u-otro";
      p.seq = ++seq;
      pulled.push_back(std::move(p));
    }
    (void)repo->take_changes();
    ASSERT_TRUE(repo::advance_doc(*repo, page, pulled));
    EXPECT_EQ(repo->take_changes(), std::vector<repo::RepoChange>{repo::RepoChange::remote(page)});
  };
  std::string made;
  apply_remote([&](Editor& e) {
    e.insert_text(EditTarget::block(b[1]), Utf16Offset(0), "remoto ");
    ASSERT_TRUE(e.set_block_color(b[2], "red"));
    made = e.insert_blocks(std::nullopt, b[3], {BlockRecord("p", rich_text::from_text("nuevo"))}).value().at(0);
    ASSERT_TRUE(e.move_block(b[5], std::nullopt, std::nullopt));
    ASSERT_TRUE(e.delete_blocks({b[4]}));
  });

  const json::Value answer = page_changes(*repo, page);
  ASSERT_FALSE(answer.find("page")) << json::to_text(answer).substr(0, 300);
  std::vector<std::string> changed;
  for (const json::Member& m : *answer["block"].as_object()) changed.push_back(m.key());
  std::sort(changed.begin(), changed.end());
  std::vector<std::string> want{b[1], b[2], b[5], made};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(changed, want);
  EXPECT_EQ(json::to_text(answer["block"][b[1]]["text"]), R"([{"t":"remoto bloque 1"}])");
  EXPECT_EQ(json::to_text(answer["gone"]), "[\"" + b[4] + "\"]");
  ASSERT_TRUE(answer.find("rootSplice"));
  merge(answer);
  expect_shown_is_current("remote edits");

  // Nothing more changed: nothing more is answered.
  const json::Value again = page_changes(*repo, page);
  EXPECT_TRUE(again["block"].as_object()->empty());
  EXPECT_TRUE(again["gone"].as_array()->empty());
  EXPECT_FALSE(again.find("rootSplice"));
  merge(again);

  // Another view read the page in between: the next answer names another record.
  ASSERT_TRUE(page_get(*repo, page));
  apply_remote([&](Editor& e) { e.insert_text(EditTarget::block(b[0]), Utf16Offset(0), "x"); });
  EXPECT_NE(page_changes(*repo, page)["changesBase"], shown["changesGen"]);

  // A page no longer open answers nothing to merge.
  ASSERT_TRUE(repo->close_page(page));
  EXPECT_TRUE(page_changes(*repo, page).is_null());
}

}  // namespace page_changes_test
}  // namespace plumwick::desktop::cmd_page

/*
 * Drives the page commands (`page_open`, `page_get`, `page_edit`, `page_close` and their kin)
 * against a test repository and checks both the JSON they answer and the document state they
 * leave. Edits travel as a JSON array of operations through the fixture's `edit`, and the tests
 * then compare the answer with the text or registers read back from the repository. State builds
 * up within a test: later batches rely on ids and text made by earlier ones, so the order of
 * statements matters. Expected ids are taken from answers or from the page itself, with
 * placeholders such as "B" swapped for them at run time.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/cmd_page/open_pages.h"
#include "desktop/json/page_json.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/tests/open_doc_access.h"

namespace plumwick::desktop::cmd_page {
namespace page_edit_test {

// Helpers shared by the tests below. They go through the public commands where they change a page
// and read the document state directly where they check it.
class PageCommands : public repo::testing::RepoTest {
 protected:
  // Runs one batch and expects the command itself to succeed. A batch that stops at a bad
  // operation still counts as success here: its answer is a value with an "error" member. Only a
  // refusal of the whole call, as on a read-only page, comes back as a failed result, so tests of
  // that call `page_edit` directly.
  json::Value edit(const std::string& id, std::string_view ops) {
    auto parsed = json::parse(ops);
    EXPECT_TRUE(parsed) << ops;
    auto r = page_edit(*repo, id, *parsed->as_array());
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : json::Value();
  }
  // The text of block `b` of the open or stored page.
  std::string block_text(const std::string& page, const std::string& b) {
    // An open page is read from memory, a closed one from the store. Either way the state is
    // copied, because `refresh` is run on it and the open document is only reachable as const
    // here.
    const repo::OpenDoc* open = repo->open_doc(page);
    DocState copy = open ? open->editor.state : *repo->load_doc_state(page);
    const PageMeta& meta = copy.refresh();
    auto it = meta.blocks.find(b);
    // A block that is absent and a block without text give the same marker, which shows up
    // readably in a failed comparison.
    if (it == meta.blocks.end() || !it->second.text) return "<no block " + b + ">";
    return rich_text::plain_text(*it->second.text);
  }
  // Makes one block from `spec` and returns its id. The "new" operation answers a list of ids,
  // hence the two lookups: the first operation's result, then the first id in it. Blocks nested
  // under "kids" have to be looked up in the page.
  std::string new_block(const std::string& page, std::string_view spec = R"({"t":"p"})") {
    json::Value answer = edit(page, std::string(R"([{"op":"new","spec":)") + std::string(spec) + "}]");
    return std::string(*answer["results"].at(0).at(0).as_string());
  }
};

TEST_F(PageCommands, AnswerOpensAndClosesCleanly) {
  make_page("p1", "Hola");
  auto got = page_get(*repo, "p1");
  ASSERT_TRUE(got);
  EXPECT_EQ(repo->open_doc("p1"), nullptr);  // reading leaves nothing open
  const json::Object& o = *got->as_object();
  std::vector<std::string> tail;
  // Checks the last seven members by position, since the order of members is part of the expected
  // answer; "changesGen" comes last.
  for (std::size_t i = o.size() - 7; i < o.size(); ++i) tail.push_back(o.at_index(i).key());
  EXPECT_EQ(tail, (std::vector<std::string>{"readOnly", "role", "spaceId", "canUndo", "canRedo", "localAtts",
                                            "changesGen"}));
  EXPECT_EQ(o.at_index(0).key(), "id");
  EXPECT_EQ((*got)["role"], json::Value("owner"));

  // Opens are counted. Two opens give 2, the first close leaves 1 and the page stays in memory,
  // and the `page_get` in between must not alter that count. The second close brings it to zero
  // and drops the document.
  ASSERT_TRUE(page_open(*repo, "p1"));
  ASSERT_TRUE(page_open(*repo, "p1"));
  EXPECT_TRUE(repo->kv_get("visited:p1"));
  ASSERT_TRUE(page_close(*repo, "p1"));
  EXPECT_NE(repo->open_doc("p1"), nullptr);
  ASSERT_TRUE(page_get(*repo, "p1"));
  EXPECT_EQ(repo->open_doc("p1")->open_count, 1u);
  ASSERT_TRUE(page_close(*repo, "p1"));
  EXPECT_EQ(repo->open_doc("p1"), nullptr);
  // Closing or flushing a page that is not open succeeds, so callers need not track whether it
  // still is.
  EXPECT_TRUE(page_close(*repo, "p1"));
  EXPECT_TRUE(page_flush(*repo, "p1"));
  EXPECT_EQ(page_open(*repo, "nope").error().message, "página nope");
}

// The answer written as text is the value tree's canonical text, member for
// member, on a page that uses every part of the page object: meta registers
// of each kind, tags, attachments, marked and embedded runs, attributes,
// colours, children, table columns and cells, text that needs escaping.
TEST_F(PageCommands, AnswerTextIsTheValueTreesText) {
  make_page("p1", "T\u00edtulo \"con\" comillas");
  const std::string sha(64, 'c');
  // Only the digest of attachment "a1" gets a file. "a2" below names a digest with no file, which
  // is why "localAtts" is expected to hold "a1" alone.
  std::ofstream(repo->attachments_dir() / sha) << "x";
  ASSERT_TRUE(repo->edit("p1", repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      e.push_op({"m", "icon"}, json::Object{{"emoji", "\xF0\x9F\x8C\xBF"}});
      e.push_op({"m", "cover"}, json::Object{{"att", "a1"}, {"y", 0.25}});
      e.push_op({"m", "reminder"}, json::Object{{"at", 1700000000000}, {"done", true}});
      e.push_op({"m", "created"}, json::Object{{"at", 5}, {"by", "u1"}});
      e.push_op({"m", "source_url"}, "https://example.org/a?b=\"c\"");
      e.push_op({"m", "origin"}, json::Object{{"kind", "web"}, {"n", -3}});
      e.push_op({"m", "font"}, "serif");
      e.push_op({"m", "full_width"}, true);
      e.push_op({"m", "dock"}, true);
      e.push_op({"m", "trashed"}, 42);
      // Pushed in the order t2, t1, while the answer is expected to list t1 first.
      e.push_op({"tag", "t2"}, true);
      e.push_op({"tag", "t1"}, true);
      e.push_op({"att", "a1"}, json::Object{{"name", "n\tx"}, {"mime", "image/png"}, {"size", 3}, {"sha256", sha}, {"w", 10}});
      e.push_op({"att", "a2"}, json::Object{{"name", "m"}, {"mime", "m"}, {"size", 1}, {"sha256", std::string(64, 'd')}});
    });
  }));
  ASSERT_TRUE(page_open(*repo, "p1"));
  // The last run holds a control character and a line break, written as JSON escapes inside the
  // raw string. The answer's text must escape them again in the same form.
  new_block("p1", R"({"t":"p","text":[{"t":"negrita","m":{"b":true,"link":"x"}},{"e":{"m":"page","id":"p1"}},{"t":"\u0001\n"}],"c":"red"})");
  new_block("p1", R"({"t":"todo","a":{"checked":true,"n":1.5},"text":"hecho","kids":[{"t":"p","text":"hijo"},{"t":"quote"}]})");
  new_block("p1", R"({"t":"table","cols":[100,null],"kids":[{"t":"row","cells":[[{"t":"uno"}],[{"t":"dos","m":{"i":true}}]]}]})");
  new_block("p1", R"({"t":"divider"})");
  const std::string text = page_answer_text(*repo, "p1");
  // Each answer starts the page's change record again, and names it.
  json::Value again = page_answer_json(*repo, "p1");
  // The two answers can't be equal as they stand: the second carries a generation one higher. That
  // difference is checked first, then levelled so the rest can be compared as text.
  EXPECT_EQ(*again["changesGen"].as_u64(), *json::parse(text)->find("changesGen")->as_u64() + 1);
  again.as_object()->set("changesGen", *json::parse(text)->find("changesGen"));
  EXPECT_EQ(text, json::to_text(again));
  // Each part above shows in the answer.
  for (const char* part : {"\"localAtts\":[\"a1\"]", "\"c\":\"red\"", "\"cells\":{", "\"cols\":[{", "\"k\":[",
                           "\"m\":{\"b\":true", "\"e\":{", "\\u0001\\n", "\"tags\":[\"t1\",\"t2\"]"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // For an id that is not open the text is the JSON literal null, not an empty string.
  EXPECT_EQ(page_answer_text(*repo, "closed"), "null");
  ASSERT_TRUE(page_close(*repo, "p1"));
}

TEST_F(PageCommands, LocalAttachmentsNeedAWellFormedDigestAndAFile) {
  make_page("p1", "");
  const std::string good(64, 'a'), folder(64, 'b');
  ASSERT_TRUE(repo->edit("p1", repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      // Three attachments differ only in their digest: "a1" is well formed and gets a file, "a2"
      // is well formed but names a directory, and "a3" is a relative path instead of a digest.
      for (auto [id, sha] : {std::pair{"a1", good}, {"a2", folder}, {"a3", std::string("../x")}})
        e.push_op({"att", id}, json::Object{{"name", "n"}, {"mime", "m"}, {"size", 1}, {"sha256", sha}});
    });
  }));
  std::filesystem::create_directories(repo->attachments_dir() / folder);
  std::ofstream(repo->attachments_dir() / good) << "x";
  // Puts a real file where "../x" would lead from the attachments folder. Without it "a3" would be
  // left out merely for lacking a file, and the check on the digest's form would go untested.
  std::ofstream(repo->attachments_dir().parent_path() / "x") << "x";
  auto got = page_get(*repo, "p1");
  ASSERT_TRUE(got);
  EXPECT_EQ(json::to_text((*got)["localAtts"]), R"(["a1"])");
}

TEST_F(PageCommands, TextOffsetsCountUtf16Units) {
  make_page("p1", "");
  ASSERT_TRUE(page_open(*repo, "p1"));
  const std::string b = new_block("p1");
  // The cases run in order on one block, each starting from the text the previous one left, so
  // none can be moved or dropped alone. In "a😀b" the emoji takes units 1 and 2 and "b" is unit 3.
  // After the "x" goes in, deleting 1 to 3 removes exactly the emoji. A reversed range (5 to 3)
  // deletes nothing, and the offsets -3 and 2.5 both act as 0.
  struct Case {
    std::string ops;
    std::string text;
  } cases[] = {
      {R"([{"op":"ins","r":{"b":"B"},"at":0,"text":"a😀b"}])", "a😀b"},
      {R"([{"op":"ins","r":{"b":"B"},"at":2,"text":"x"}])", "a😀xb"},  // inside the emoji: after it
      {R"([{"op":"del","r":{"b":"B"},"from":5,"to":3}])", "a😀xb"},
      {R"([{"op":"del","r":{"b":"B"},"from":1,"to":3}])", "axb"},
      {R"([{"op":"ins","r":{"b":"B"},"at":-3,"text":"<"}])", "<axb"},
      {R"([{"op":"ins","r":{"b":"B"},"at":2.5,"text":"["}])", "[<axb"},
      {R"([{"op":"insRich","r":{"b":"B"},"at":1,"text":[{"t":"ZZ","m":{"bold":true}},{"e":{"m":"eq","tex":"x"}}]}])",
       "[ZZ\uFFFC<axb"},
  };
  for (Case& c : cases) {
    // Swaps the quoted placeholder for the real block id. The match includes the quotes and is
    // case-sensitive, so the key "b" is left alone.
    for (std::size_t at; (at = c.ops.find("\"B\"")) != std::string::npos;) c.ops.replace(at, 3, '"' + b + '"');
    json::Value answer = edit("p1", c.ops);
    EXPECT_EQ(block_text("p1", b), c.text) << c.ops;
    // The block is answered even when the operation changed nothing, as with the reversed range.
    EXPECT_TRUE(answer["block"].find(b)) << c.ops;
  }
  // Copies the page out of the callback, so the runs can be examined after it returns.
  const PageMeta page =
      *repo->read_open_page("p1", [](const repo::OpenDoc& open) { return *open.editor.state.page(); });
  const RichText& runs = *page.blocks.at(b).text;
  // Rich text put in at 1 splits the plain run around it: "[" stays before, "<axb" after, and
  // neither picks up the bold mark. The embed, one U+FFFC in plain text, is a run of its own.
  EXPECT_EQ(json::to_text(bridge::rich_text_to_json(runs)),
            R"([{"t":"["},{"t":"ZZ","m":{"bold":true}},{"e":{"m":"eq","tex":"x"}},{"t":"<axb"}])");
}

TEST_F(PageCommands, AnswerForms) {
  make_page("p1", "");
  ASSERT_TRUE(page_open(*repo, "p1"));
  const std::string b = new_block("p1", R"({"t":"todo","text":"uno dos"})");

  // An empty batch is valid and changes nothing, so the base and the current generation in its
  // answer are the same number.
  json::Value empty = edit("p1", "[]");
  const std::string gen = std::to_string(repo->open_doc("p1")->editor.state.cache().changes_gen);
  EXPECT_EQ(json::to_text(empty), R"({"results":[],"block":{},"canUndo":true,"canRedo":false,"changesBase":)" + gen +
                                      R"(,"changesGen":)" + gen + "}");

  json::Value title = edit("p1", R"([{"op":"ins","r":{"t":"title"},"at":0,"text":"T"}])");
  EXPECT_EQ(json::to_text(title["title"]), R"([{"t":"T"}])");
  EXPECT_TRUE(repo::testing::OpenDocAccess::open_doc(*repo, "p1")->editor.take_changes().empty());  // saved at once

  // A change of the structure answers what changed since the page was answered.
  json::Value split = edit("p1", R"([{"op":"split","b":")" + b + R"(","at":3}])");
  EXPECT_FALSE(split.find("page"));
  const std::string second(*split["results"].at(0).as_string());
  EXPECT_NE(second, b);
  EXPECT_EQ(block_text("p1", second), " dos");
  EXPECT_EQ(*split["block"][second]["t"].as_string(), "todo");
  std::vector<std::string> keys;
  for (const json::Member& m : *split.as_object()) keys.push_back(m.key());
  // The incremental form has no "page" member, and undo state moves from the top level into
  // "fields". Blocks and roots are kept out of "fields", as "block", "gone" and "rootSplice" carry
  // them.
  EXPECT_EQ(keys, (std::vector<std::string>{"results", "block", "gone", "rootSplice", "fields", "changesBase"}));
  EXPECT_FALSE(split["fields"].find("blocks"));
  EXPECT_FALSE(split["fields"].find("roots"));
  EXPECT_EQ(split["fields"]["canUndo"], json::Value(true));
  // Splitting at 0 answers the original id: `b` keeps its text, as the merge below confirms.
  json::Value at0 = edit("p1", R"([{"op":"split","b":")" + b + R"(","at":0}])");
  EXPECT_EQ(at0["results"].at(0), json::Value(b));

  // Merging joins the block to the one before it and answers the place of the join: "uno" is 3
  // units long, so the position is 3 in `b`. The block merged away is listed in "gone".
  json::Value merge = edit("p1", R"([{"op":"merge","b":")" + second + R"("}])");
  EXPECT_EQ(json::to_text(merge["results"].at(0)), R"({"r":{"b":")" + b + R"("},"at":3})");
  EXPECT_EQ(block_text("p1", b), "uno dos");

  EXPECT_EQ(json::to_text(merge["gone"]), "[\"" + second + "\"]");

  // Reads the first root from the page instead of taking it to be `b`, since the split at 0 came
  // in between.
  const std::string top =
      *repo->read_open_page("p1", [](const repo::OpenDoc& open) { return open.editor.state.page()->roots.at(0); });
  // The first block has nothing before it to merge into. The result is null rather than an error,
  // and with the roots unchanged no "rootSplice" is sent.
  json::Value first = edit("p1", R"([{"op":"merge","b":")" + top + R"("}])");
  EXPECT_TRUE(first["results"].at(0).is_null());
  EXPECT_TRUE(first.find("fields"));
  EXPECT_FALSE(first.find("rootSplice"));
}

TEST_F(PageCommands, FailuresAnswerTheErrorAndThePage) {
  make_page("p1", "");
  ASSERT_TRUE(page_open(*repo, "p1"));
  const std::string b = new_block("p1");
  // Each batch pairs a valid insert with an operation that fails for a different reason. The
  // insert shows that a failure stops the batch without undoing what ran before it.
  struct Case {
    std::string ops;
    std::string error;
  } cases[] = {
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"op":"nineteen9"}])", "unknown op nineteen9"},
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"op":"ins"}])", "missing ref"},
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"op":"ins","r":null}])", "bad ref"},
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"op":"embed","r":{"b":"B"},"e":1}])", "bad embed"},
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"op":"split","b":"zz"}])", "no existe zz"},
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"text":"y"}])", "missing op"},
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"op":"meta","f":"parent","v":null}])", "reserved field parent"},
      {R"([{"op":"ins","r":{"b":"B"},"text":"x"},{"op":"move","b":"B","parent":"B"}])",
       "no se puede mover un bloque dentro de sí mismo"},
  };
  // Counts the letters kept so far. Every case adds one "x" to the same block, so after the third
  // case the text must be 3 bytes long.
  std::size_t length = 0;
  for (Case& c : cases) {
    for (std::size_t at; (at = c.ops.find("\"B\"")) != std::string::npos;) c.ops.replace(at, 3, '"' + b + '"');
    json::Value answer = edit("p1", c.ops);
    EXPECT_EQ(answer["error"], json::Value(c.error)) << c.ops;
    // One result for the operation that ran; the failing one adds no entry.
    EXPECT_EQ(answer["results"].as_array()->size(), 1u);
    EXPECT_EQ(block_text("p1", b).size(), ++length) << "the first operation stays applied";
    // The page sent with the error must already include the insert, so its text is compared with a
    // freshly refreshed copy of the open state.
    EXPECT_EQ(rich_text::plain_text(*DocState(repo->open_doc("p1")->editor.state).refresh().blocks.at(b).text),
              rich_text::plain_text(bridge::rich_text_from_value(&answer["page"]["blocks"][b]["text"])));
  }
  // A parent that is not meta-structural is fine; "locked" without "v" stores null.
  json::Value meta = edit("p1", R"([{"op":"meta","f":"locked"}])");
  EXPECT_FALSE(meta.find("error"));
  EXPECT_TRUE(repo->open_doc("p1")->editor.state.register_at({"m", "locked"}));
}

// An edit of a block the page does not show (never made, or deleted by
// another writer meanwhile) would land where nothing shows it: the batch
// stops there with "block_gone" and the page is answered again. A block made
// earlier in the same batch takes text.
TEST_F(PageCommands, EditsOfABlockThePageDoesNotShowFail) {
  make_page("p1", "");
  ASSERT_TRUE(page_open(*repo, "p1"));
  const std::string kept = new_block("p1", R"({"t":"p","text":"queda"})");
  const std::string gone = new_block("p1", R"({"t":"toggle","text":"se va","kids":[{"t":"p","text":"hijo"}]})");
  const std::string table = new_block("p1", R"({"t":"table","cols":[100],"kids":[{"t":"row","cells":[[]]}]})");
  // The row and child ids must be read before the deletion below, because the page stops showing
  // these blocks afterwards.
  const std::string row = *repo->read_open_page("p1", [&](const repo::OpenDoc& open) {
    return open.editor.state.page()->blocks.at(table).kids.at(0);
  });
  const std::string child = *repo->read_open_page("p1", [&](const repo::OpenDoc& open) {
    return open.editor.state.page()->blocks.at(gone).kids.at(0);
  });
  // Deleted through another edit than the interface's batches.
  ASSERT_TRUE(repo->edit("p1", repo::EditOptions::on_page(), [&](Editor& e) {
    // Only the toggle and the table are named; the toggle's child is expected to disappear with
    // it. A failed ASSERT here leaves just this lambda, not the test.
    e.begin_edit([&] { ASSERT_TRUE(e.delete_blocks({gone, table})); });
  }));
  const std::string cell = R"({"cell":[")" + row + R"(","c0"]})";
  // One case per way of reaching a hidden block: as a text target, a cell, a block to change, a
  // parent or a table. The move names a visible block, so there the missing parent alone must stop
  // it.
  const std::string cases[] = {
      R"([{"op":"ins","r":{"b":"ghost"},"text":"x"}])",
      R"([{"op":"ins","r":{"b":"GONE"},"text":"x"}])",
      R"([{"op":"ins","r":{"b":"CHILD"},"text":"x"}])",
      R"([{"op":"insRich","r":{"b":"GONE"},"text":"x"}])",
      R"([{"op":"embed","r":{"b":"GONE"},"e":{"m":"eq"}}])",
      R"([{"op":"del","r":{"b":"GONE"},"from":0,"to":2}])",
      R"([{"op":"mark","r":{"b":"GONE"},"from":0,"to":2,"v":true}])",
      R"([{"op":"ins","r":CELL,"text":"x"}])",
      R"([{"op":"type","b":"GONE","t":"h1"}])",
      R"([{"op":"attr","b":"GONE","k":"checked","v":true}])",
      R"([{"op":"color","b":"GONE","c":"red"}])",
      R"([{"op":"split","b":"GONE","at":1}])",
      R"([{"op":"new","parent":"GONE","specs":[{"text":"x"}]}])",
      R"([{"op":"move","b":"KEPT","parent":"GONE"}])",
      R"([{"op":"addCol","table":"TABLE"}])",
  };
  // Fills in real ids. CELL stands unquoted because it is replaced by a whole JSON object rather
  // than a string.
  const auto fill = [&](std::string ops) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"\"GONE\"", '"' + gone + '"'},
                            {"\"CHILD\"", '"' + child + '"'},
                            {"\"KEPT\"", '"' + kept + '"'},
                            {"\"TABLE\"", '"' + table + '"'},
                            {"CELL", cell}})
      for (std::size_t at; (at = ops.find(from)) != std::string::npos;) ops.replace(at, from.size(), to);
    return ops;
  };
  for (const std::string& c : cases) {
    // Puts an insert into the visible block ahead of the failing operation; `substr(1)` drops the
    // case's own opening bracket so that the two form one array.
    const std::string ops = fill(R"([{"op":"ins","r":{"b":"KEPT"},"text":"!"},)" + c.substr(1));
    json::Value answer = edit("p1", ops);
    EXPECT_EQ(answer["errorCode"], json::Value("block_gone")) << ops;
    EXPECT_EQ(answer["error"].as_string().value_or("").substr(0, 9), "no existe") << ops;
    EXPECT_TRUE(answer["page"].is_object()) << ops;
    EXPECT_FALSE(answer["page"]["blocks"].find(gone)) << ops;
  }
  // The inserts give no offset and land at the front, so one "!" per case piles up before "queda".
  EXPECT_EQ(block_text("p1", kept), std::string(std::size(cases), '!') + "queda") << "the edits before stay";
  const DocState& state = repo->open_doc("p1")->editor.state;
  // Looks below the page, at the stored sequences. The unknown id must not have gained one, and
  // the deleted block's text is still stored, so a stray insert or the delete of 0 to 2 would show
  // here.
  EXPECT_EQ(state.sequence(blocks::text_path("ghost")), nullptr);
  EXPECT_EQ(fugue::plain_text(*state.sequence(blocks::text_path(gone))), U"se va")
      << "nothing was typed into the deleted block";

  // A block made earlier in the batch takes text, children and moves.
  const Editor& ed = repo->open_doc("p1")->editor;
  // Foretells the id from the actor and the next counter, so that later operations in the batch
  // can name a block not yet made. It holds only if nothing edits the page in between and "new"
  // comes first in the batch.
  const std::string next = OpId{ed.actor, ed.peek_counter()}.to_string();  // the next block's id
  json::Value same = edit("p1", R"([{"op":"new","specs":[{"text":"a"}]},)"
                                R"({"op":"ins","r":{"b":")" + next + R"("},"at":1,"text":"b"},)"
                                R"({"op":"new","parent":")" + next + R"(","specs":[{"text":"c"}]},)"
                                R"({"op":"move","b":")" + kept + R"(","parent":")" + next + R"("}])");
  EXPECT_FALSE(same.find("error")) << json::to_text(same["error"]);
  EXPECT_EQ(same["results"].at(0).at(0), json::Value(next));
  EXPECT_EQ(block_text("p1", next), "ab");
  // Two children: the new "c" and the moved `kept`.
  EXPECT_EQ(repo->open_doc("p1")->editor.state.page()->blocks.at(next).kids.size(), 2u);
  ASSERT_TRUE(page_close(*repo, "p1"));
}

TEST_F(PageCommands, ColumnsAndReadOnlyPages) {
  make_page("p1", "");
  ASSERT_TRUE(page_open(*repo, "p1"));
  const std::string table = new_block("p1", R"({"t":"table","cols":[100]})");
  json::Value added = edit("p1", R"([{"op":"addCol","table":")" + table + R"("}])");
  const std::string col(*added["results"].at(0).as_string());
  edit("p1", R"([{"op":"colWidth","table":")" + table + R"(","col":")" + col + R"(","w":-40}])");
  // A reference into the open document, so it sees the later edits without being fetched again. It
  // must not be used after the `page_close` below.
  const DocState& s = repo->open_doc("p1")->editor.state;
  // The width is stored as given, negative included.
  EXPECT_EQ((*s.get(blocks::col_path(table, col)))["w"], json::Value(-40));
  edit("p1", R"([{"op":"rmCol","table":")" + table + R"(","col":")" + col + R"("}])");
  // Setting a width on a removed column must not bring it back, as could happen if the write
  // simply replaced the column's value.
  edit("p1", R"([{"op":"colWidth","table":")" + table + R"(","col":")" + col + R"(","w":10}])");
  EXPECT_EQ(s.get(blocks::col_path(table, col)), nullptr) << "a removed column stays removed";
  edit("p1", R"([{"op":"colWidth","table":")" + table + R"(","col":"ghost","w":10}])");
  // Checks the register itself, not just its value: a width for an unknown column must write
  // nothing at all.
  EXPECT_EQ(s.register_at(blocks::col_path(table, "ghost")), nullptr);
  ASSERT_TRUE(page_close(*repo, "p1"));

  // Takes away write access while the page is closed. Even an empty batch is then refused, and the
  // refusal leaves the page closed.
  sql("UPDATE space SET role = 'reader'");
  auto refused = page_edit(*repo, "p1", json::Array{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "read_only");
  EXPECT_EQ(repo->open_doc("p1"), nullptr);
  // A reader may still open the page, but undo is refused like any other edit.
  ASSERT_TRUE(page_open(*repo, "p1"));
  auto again = page_edit(*repo, "p1", *json::parse(R"([{"op":"undo"}])")->as_array());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "read_only");
}

TEST_F(PageCommands, EditOfAClosedPageIsSavedAndClosed) {
  make_page("p1", "");
  // Edits without opening first. The command has to load the page, save the change and let the
  // page go again by itself.
  auto answer = page_edit(*repo, "p1", *json::parse(R"([{"op":"new","specs":[{"text":"a"},{"text":"b"}]}])")->as_array());
  ASSERT_TRUE(answer);
  // Nobody had the page: the answer is the whole page.
  EXPECT_EQ((*answer)["page"]["roots"].as_array()->size(), 2u);
  EXPECT_EQ(repo->open_doc("p1"), nullptr);
  // With no document open, the two roots read next can't come from memory left by the edit; they
  // must have been saved.
  reopen();
  auto got = page_get(*repo, "p1");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["roots"].as_array()->size(), 2u);
}

}  // namespace page_edit_test
}  // namespace plumwick::desktop::cmd_page

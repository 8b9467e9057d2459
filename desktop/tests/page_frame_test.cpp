/*
 * Runs the page commands by name against a workspace that holds one page, and compares the JSON or
 * the error text they answer with. Arguments are written as JSON text, completed with the account
 * and parsed before the command runs, so type errors can be tried as easily as good calls. The
 * longer tests are stories: ids and version numbers returned by one call are spliced into later
 * ones, so their steps can't be reordered. Expected values are often compared as text, which makes
 * key order part of the check.
 */
#include <gtest/gtest.h>

#include "desktop/lib/commands.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace page_frame_test {

class PageFrame : public testing::OnePageTest {
 protected:
  // Text that doesn't parse is recorded as a failure but doesn't stop the test: the command then
  // runs with a null value. When several failures show up together, the first one, which prints
  // the text, is the cause.
  CommandResult call(const std::string& name, std::string_view args) {
    auto v = json::parse(args);
    EXPECT_TRUE(v) << args;
    return run(name, v ? *v : json::Value());
  }
  // `rest` is the inside of an object without its braces, pasted in as it is: `"limit":5` gives
  // {"account":"...","limit":5}. With an empty `rest` the comma is dropped, since a trailing one
  // would not be JSON. Nothing is escaped here, so ids spliced into it must not contain quotes or
  // backslashes.
  std::string with_account(std::string_view rest) {
    return R"({"account":")" + account + "\"" + (rest.empty() ? "" : ",") + std::string(rest) + "}";
  }
};

TEST_F(PageFrame, ArgumentsAndAccountsAreCheckedBeforeTheBody) {
  // The rows fix the order of the checks. With account "nobody", an id of 5 is reported as a wrong
  // type, and the account is called unknown once the id is the string "x". Likewise 7.0 is refused
  // as a floating point number although its value is whole, and 99 has the right type, so it gets
  // as far as the version lookup.
  struct Case {
    std::string name, args, error;
  } cases[] = {
      {"page_get", R"({"id":"x"})", "invalid args `account` for command `page_get`: command page_get missing required key account"},
      {"page_get", with_account(R"("id":5)"), "invalid args `id` for command `page_get`: invalid type: integer `5`, expected a string"},
      {"page_get", with_account(R"("id":null)"), "invalid args `id` for command `page_get`: invalid type: null, expected a string"},
      {"page_edit", with_account(R"("id":"x","ops":{})"), "invalid args `ops` for command `page_edit`: invalid type: map, expected a sequence"},
      {"version_preview", with_account(R"("local":7.0)"), "invalid args `local` for command `version_preview`: invalid type: floating point `7.0`, expected i64"},
      {"page_get", R"({"account":"nobody","id":5})", "invalid args `id` for command `page_get`: invalid type: integer `5`, expected a string"},
      {"page_get", R"({"account":"nobody","id":"x"})", "unknown account nobody"},
      {"version_preview", with_account(R"("local":99)"), "version not found"},
  };
  for (const Case& c : cases) {
    auto r = call(c.name, c.args);
    // Stops here if the command succeeded, because the next line reads the error, which a
    // successful result doesn't hold.
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST_F(PageFrame, OpenEditCloseAndHistory) {
  auto opened = call("page_open", with_account(R"("id":")" + page + "\""));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(json::to_text((*opened)["title"]), R"([{"t":"Inicio"}])");
  // The op names no place for the block, and it arrives among the roots of the page: one insertion
  // in `rootSplice`.
  auto edited = call("page_edit", with_account(R"("id":")" + page + R"(","ops":[{"op":"new","specs":[{"text":"uno"}]}])"));
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["rootSplice"]["ins"].as_array()->size(), 1u);
  ASSERT_TRUE(call("page_close", with_account(R"("id":")" + page + "\"")));
  // The opened page leads the recents, its row as the page list writes it.
  auto recent = call("recents", with_account(R"("limit":5)"));
  ASSERT_TRUE(recent) << recent.error().message;
  ASSERT_EQ(recent->as_array()->size(), 1u);
  // The expected row comes from the page index and not from a literal. Both sides are turned into
  // text, so the row must match in key order as well as in values.
  EXPECT_EQ(json::to_text(recent->at(0)), json::to_text(store::to_json(*ws->repo().value()->page_index().summary(page))));

  auto history = call("history", with_account(R"("id":")" + page + "\""));
  ASSERT_TRUE(history);
  ASSERT_GE(history->as_array()->size(), 1u);
  // Newest first, with equal times allowed: two versions can be written within the same tick. The
  // loop starts at 1 because it looks back at the row before.
  for (std::size_t i = 1; i < history->as_array()->size(); ++i)
    EXPECT_GE(*history->at(i - 1)["at"].as_i64(), *history->at(i)["at"].as_i64());
  std::int64_t local = 0;  // the last written: the page with its block
  // Since rows can share a time, the first row is not taken to be the newest. The largest `local`
  // number is used instead, and the preview and the restore below both depend on it.
  for (const json::Value& entry : *history->as_array()) {
    EXPECT_EQ(entry["device"], json::Value("this"));
    local = std::max(local, *entry["local"].as_i64());
  }
  auto preview = call("version_preview", with_account(R"("local":)" + std::to_string(local)));
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ((*preview)["roots"].as_array()->size(), 1u);
  // The key has to be absent, not just false.
  EXPECT_FALSE((*preview).find("readOnly"));

  // The preview lists its roots by the ids the live page uses, so that array can be pasted in
  // directly as the ids to delete. One block goes, hence `del` is 1.
  auto again = call("page_edit", with_account(R"("id":")" + page + R"(","ops":[{"op":"delete","ids":)" +
                                              json::to_text((*preview)["roots"]) + "}]"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["rootSplice"]["del"], json::Value(1));
  // The version number taken before the deletion still names the same content. Restoring it brings
  // the deleted block back, which the single root below confirms.
  ASSERT_TRUE(call("restore_version", with_account(R"("id":")" + page + R"(","local":)" + std::to_string(local))));
  auto got = call("page_get", with_account(R"("id":")" + page + "\""));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["roots"].as_array()->size(), 1u);
}

TEST_F(PageFrame, UserNameAndPrefsAndPaste) {
  ASSERT_TRUE(call("set_user_name", with_account(R"("name":" \u3000 Ana\t")")));
  EXPECT_EQ(ws->repo().value()->kv_get("user_name"), "Ana");
  auto prefs = call("user_prefs", with_account(""));
  ASSERT_TRUE(prefs);
  // The name set above is kept apart from the preferences, which are still an empty object.
  EXPECT_EQ(json::to_text(*prefs), "{}");
  auto peers = call("peers", with_account(R"("id":"x")"));
  ASSERT_TRUE(peers);
  EXPECT_EQ(json::to_text(*peers), "[]");
  // This command is called without an account. HTML made of blanks alone is passed over, and the
  // text is read as Markdown: "# T" becomes a heading and "uno" a paragraph.
  auto pasted = call("paste_blocks", R"({"html":"  ","text":"# T\n\nuno"})");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(json::to_text(*pasted), R"([{"t":"h1","text":[{"t":"T"}]},{"t":"p","text":[{"t":"uno"}]}])");
  // HTML that gives blocks is taken; HTML that gives none leaves the text.
  pasted = call("paste_blocks", R"({"html":"<ul><li><b>a</b> b</li></ul>","text":"x"})");
  ASSERT_TRUE(pasted);
  // The blank after the bold word belongs to the next run, " b". Trimming runs one by one would
  // join the two words.
  EXPECT_EQ(json::to_text(*pasted), R"([{"t":"ul","text":[{"t":"a","m":{"bold":true}},{"t":" b"}]}])");
  pasted = call("paste_blocks", R"({"html":"<p> </p>","text":"y"})");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(json::to_text(*pasted), R"([{"t":"p","text":[{"t":"y"}]}])");
}

}  // namespace page_frame_test
}  // namespace plumwick::desktop

namespace plumwick::desktop {
namespace page_frame_test {

TEST_F(PageFrame, TreeListsAndTags) {
  // The "nobody" rows answer "bad parent", so the parent is read before the account is looked up.
  // For `limit`, -1 is an integer outside the range and is an invalid value, while 1e2 is a
  // floating point number and is an invalid type, shown as 100.0. A wrong tag inside the list is
  // reported under the name of the whole argument.
  struct Case {
    std::string name, args, error;
  } refused[] = {
      {"create_page", R"({"account":"nobody","parent":{"t":"folder","id":"x"},"title":"a"})", "bad parent"},
      {"create_page", R"({"account":"nobody","parent":null,"title":"a"})", "bad parent"},
      {"children", R"({"account":"nobody","parent":"space"})", "bad parent"},
      {"recents", with_account(R"("limit":-1)"), "invalid args `limit` for command `recents`: invalid value: integer `-1`, expected u64"},
      {"recents", with_account(R"("limit":1e2)"), "invalid args `limit` for command `recents`: invalid type: floating point `100.0`, expected u64"},
      {"set_page_tags", with_account(R"("id":"x","tags":["a",1])"), "invalid args `tags` for command `set_page_tags`: invalid type: integer `1`, expected a string"},
      {"set_meta", with_account(R"("id":")" + page + R"(","field":"parent","value":null)"), "reserved field parent"},
  };
  for (const Case& c : refused) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().message, c.error);
  }
  std::string space = ws->repo().value()->personal_space();
  // One block spec leaves out its type and the other its text; both are accepted.
  auto child = call("create_page", with_account(R"("parent":{"t":"page","id":")" + page +
                                                R"("},"title":"Hijo","icon":"🌿","blocks":[{"text":"a"},{"t":"h1"}])"));
  ASSERT_TRUE(child) << child.error().message;
  const std::string child_id(*child->as_string());
  auto kids = call("children", with_account(R"("parent":{"t":"space","id":")" + space + "\"}"));
  ASSERT_TRUE(kids);
  // The new page hangs from the fixture's page, so the space still lists one child, and that row
  // carries the count of what is below it.
  ASSERT_EQ(kids->as_array()->size(), 1u);
  EXPECT_EQ(kids->at(0)["childCount"], json::Value(1));
  EXPECT_EQ(kids->at(0)["hasChildren"], json::Value(true));
  auto path = call("path_of", with_account(R"("id":")" + child_id + "\""));
  ASSERT_TRUE(path);
  // The path holds the ancestor pages without the page itself or the space: one entry for a page
  // one level down.
  ASSERT_EQ(path->as_array()->size(), 1u);
  EXPECT_EQ(path->at(0)["id"], json::Value(page));

  ASSERT_TRUE(call("set_favorite", with_account(R"("id":")" + child_id + R"(","favorite":true)")));
  auto summary = call("summary", with_account(R"("id":")" + child_id + "\""));
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["favorite"], json::Value(true));
  EXPECT_EQ(call("favorites", with_account(""))->as_array()->size(), 1u);

  auto tag = call("create_tag", with_account(R"("name":"trabajo","parent":null)"));
  ASSERT_TRUE(tag);
  // The same tag is given twice and must count once. Here json::to_text keeps the quotes of the
  // id, so none are added around it, unlike with `child_id`.
  ASSERT_TRUE(call("set_page_tags", with_account(R"("id":")" + child_id + R"(","tags":[)" + json::to_text(*tag) + "," +
                                                 json::to_text(*tag) + "]")));
  auto tags = call("tags", with_account(""));
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->at(0)["count"], json::Value(1));

  auto copy = call("duplicate_page", with_account(R"("id":")" + child_id + R"(","withChildren":false)"));
  ASSERT_TRUE(copy) << copy.error().message;
  // Given a parent, the copy goes last there; a parent that is no place is refused.
  auto placed = call("duplicate_page", with_account(R"("id":")" + child_id + R"(","withChildren":false,"parent":{"t":"space","id":")" +
                                                    space + R"("})"));
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(call("children", with_account(R"("parent":{"t":"space","id":")" + space + "\"}"))->as_array()->back()["id"],
            *placed);
  EXPECT_EQ(call("duplicate_page", with_account(R"("id":")" + child_id + R"(","withChildren":false,"parent":7)")).error().message,
            "bad parent");
  // A page can be deleted for good without passing through the trash. This copy has to go, or the
  // space would not be empty at the end.
  ASSERT_TRUE(call("delete_forever", with_account(R"("id":)" + json::to_text(*placed))));
  // The target is a child of the page being moved, so the move would close a loop.
  EXPECT_EQ(call("move_page", with_account(R"("id":")" + page + R"(","parent":{"t":"page","id":")" + child_id + R"("})"))
                .error()
                .message,
            "ciclo");
  ASSERT_TRUE(call("move_page", with_account(R"("id":)" + json::to_text(*copy) + R"(,"parent":{"t":"space","id":")" +
                                             space + R"("})")));
  auto tpl = call("save_as_template", with_account(R"("id":")" + page + R"(","name":"Plantilla")"));
  ASSERT_TRUE(tpl) << tpl.error().message;
  auto templates = call("templates", with_account(""));
  ASSERT_TRUE(templates);
  ASSERT_EQ(templates->as_array()->size(), 1u);
  EXPECT_EQ(templates->at(0)["name"], json::Value("Plantilla"));
  // Neither the account nor the template exists, yet the parent is the error reported, because it
  // is read first.
  EXPECT_EQ(call("create_from_template", R"({"account":"nobody","template":"t","parent":7})").error().message,
            "bad parent");
  ASSERT_TRUE(call("delete_template", with_account(R"("template":)" + json::to_text(*tpl))));
  ASSERT_TRUE(call("delete_forever", with_account(R"("id":)" + json::to_text(*copy))));
  // The tagged child lies under this page. It disappears from the tag's list along with its
  // parent, while the trash shows one entry for the whole subtree and emptying it reports 1.
  ASSERT_TRUE(call("trash_page", with_account(R"("id":")" + page + "\"")));
  EXPECT_EQ(call("pages_with_tag", with_account(R"("tag":)" + json::to_text(*tag)))->as_array()->size(), 0u);
  EXPECT_EQ(call("trash", with_account(""))->as_array()->size(), 1u);
  auto emptied = call("empty_trash", with_account(""));
  ASSERT_TRUE(emptied);
  EXPECT_EQ(*emptied, json::Value(1));
  EXPECT_TRUE(call("children", with_account(R"("parent":{"t":"space","id":")" + space + "\"}"))->as_array()->empty());

  auto spaces = call("spaces", with_account(""));
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->at(0)["id"], json::Value(space));
  ASSERT_TRUE(call("set_space_meta", with_account(R"("space":")" + space + R"(","name":"Mío","icon":"🏠")")));
  auto title = call("space_title", with_account(R"("space":")" + space + "\""));
  ASSERT_TRUE(title);
  // The icon goes in as a plain string and comes back as an object with an `emoji` key. An unknown
  // space is no error: both fields are null.
  EXPECT_EQ(json::to_text(*title), R"({"name":"Mío","icon":{"emoji":"🏠"}})");
  EXPECT_EQ(json::to_text(*call("space_title", with_account(R"("space":"none")"))), R"({"name":null,"icon":null})");

  // Names differ by case, so "b" and "B" are two preferences. "B" is listed first although it was
  // set second, and a null value removes the entry instead of storing null.
  ASSERT_TRUE(call("set_user_pref", with_account(R"("name":"b","value":{"c":"rose"})")));
  ASSERT_TRUE(call("set_user_pref", with_account(R"("name":"B","value":1)")));
  EXPECT_EQ(json::to_text(*call("user_prefs", with_account(""))), R"({"B":1,"b":{"c":"rose"}})");
  ASSERT_TRUE(call("set_user_pref", with_account(R"("name":"b","value":null)")));
  EXPECT_EQ(json::to_text(*call("user_prefs", with_account(""))), R"({"B":1})");
}

}  // namespace page_frame_test
}  // namespace plumwick::desktop

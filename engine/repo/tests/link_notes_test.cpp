/*
 * Turns a received item into a note page and checks the stored title, blocks, attachments and
 * origin. Each test builds the item as JSON, passes it through link_note_from_item with a separate
 * title, and hands the result to create_note_from_link. The page is then read back by two routes:
 * its blocks through page_blocks, its origin from the document's meta.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/repo/link_notes.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace link_notes_test {

// The item's own title is fixed to "ignored", so a page title taken from it instead of the
// separate argument would fail the tests.
json::Value item(std::string kind, std::string body, json::Value source, json::Array attachments = {}) {
  return json::Object{{"id", "msg-00000001"},        {"fromApp", "mail"}, {"verified", true},
                      {"title", "ignored"},          {"body", std::move(body)}, {"kind", std::move(kind)},
                      {"source", std::move(source)}, {"attachments", std::move(attachments)}};
}

class LinkNotesTest : public RepoTest {
 protected:
  json::Value origin_of(const std::string& page) {
    const DocState* state = repo->load_doc_state(page);
    EXPECT_NE(state, nullptr);
    // A missing page and a page without an origin both give a null value; only the first fails
    // here.
    return state ? state->meta_value("origin").value_or(json::Value()) : json::Value();
  }
};

TEST_F(LinkNotesTest, ChecklistWithFilesAndSource) {
  const std::string present = (dir.path() / "report.pdf").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // note is created.
  std::ofstream(present, std::ios::binary) << "%PDF";
  json::Array atts{json::Object{{"name", "gone.txt"}, {"mime", "text/plain"}, {"path", (dir.path() / "gone.txt").string()}},
                   json::Object{{"name", "report.pdf"}, {"mime", "application/pdf"}, {"path", present}},
                   json::Object{{"name", "web"}, {"mime", "text/html"}}};
  json::Value source = json::Object{{"kind", "mail"}, {"link", "qvmail:msg/1"}, {"label", nullptr}, {"date", "ayer"}};
  const LinkNote note = link_note_from_item(item("checklist", "", source, atts), "  Comprar \n");
  auto page = repo->create_note_from_link(note, store::ParentRef::space(repo->personal_space()));
  ASSERT_TRUE(page) << page.error().message;

  auto record = repo->page_blocks(*page, false);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "Comprar");
  ASSERT_EQ(record->blocks.size(), 2u);
  EXPECT_EQ(record->blocks[0].t, "todo");
  EXPECT_EQ(rich_text::plain_text(record->blocks[0].text.value_or(RichText{})), "Comprar");
  EXPECT_EQ(record->blocks[0].a.at("checked"), json::Value(false));
  EXPECT_EQ(record->blocks[1].t, "file");
  ASSERT_EQ(record->attachments.size(), 1u);
  EXPECT_EQ(record->blocks[1].a.at("att"), json::Value(record->attachments[0].id));
  EXPECT_EQ(record->attachments[0].name, "report.pdf");

  const json::Value origin = origin_of(*page);
  ASSERT_TRUE(origin.is_object());
  std::vector<std::string> keys;
  for (const auto& m : *origin.as_object()) keys.push_back(m.key());
  // The null label leaves no key, while the date stays although "ayer" is no calendar date. The
  // comparison also fixes the key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "kind", "date", "link", "at"}));
  EXPECT_EQ(origin["app"], json::Value("mail"));
  EXPECT_EQ(origin["at"], json::Value(wall));
}

TEST_F(LinkNotesTest, PlainNoteWithoutBodyHasOnlyItsTitleAndOrigin) {
  json::Value source = json::Object{{"kind", "other"}, {"link", nullptr}, {"label", nullptr}, {"date", nullptr}};
  auto page = repo->create_note_from_link(link_note_from_item(item("page", "", source), " "),
                                          store::ParentRef::space(repo->personal_space()));
  ASSERT_TRUE(page) << page.error().message;
  auto record = repo->page_blocks(*page, false);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "");
  EXPECT_TRUE(record->blocks.empty());
  EXPECT_EQ(origin_of(*page).as_object()->size(), 3u);  // app, kind, at

  auto with_body = repo->create_note_from_link(link_note_from_item(item("page", "# Hola\n\ntexto", source), "B"),
                                               store::ParentRef::page(*page));
  ASSERT_TRUE(with_body);
  auto body = repo->page_blocks(*with_body, false);
  // The Markdown body gives two blocks, the heading and the paragraph after the blank line.
  ASSERT_EQ(body->blocks.size(), 2u);
  EXPECT_EQ(body->blocks[0].t, "h1");
}

}  // namespace link_notes_test
}  // namespace plumwick::repo::testing

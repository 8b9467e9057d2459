/*
 * Checks note import at two levels. The first test hands an in-memory note straight to
 * import_xml_notes and reads the page, warnings and count left in the context. The second imports
 * an .enex file through page_tree::import_paths and reads the stored pages back from the
 * repository. Both turn the blocks into JSON text and search it, so they depend on the serialised
 * form of a block as well as on the importer.
 */
#include "engine/import/notes.h"

#include <gtest/gtest.h>

#include "engine/io/block_store.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::imports {
namespace notes_test {

std::string blocks_text(const std::vector<BlockRecord>& blocks) {
  std::string out;
  for (const BlockRecord& b : blocks) out += json::to_text(io::block_record_to_json(b)) + "\n";
  return out;
}

// The counter sits behind a shared_ptr, so copies of the new_id function go on with the same
// sequence. The first id drawn is "id-1", which lets a test tell the order of drawing from the
// ids.
EnexContext context() {
  EnexContext ctx;
  auto n = std::make_shared<int>(0);
  ctx.new_id = [n] { return "id-" + std::to_string(++*n); };
  return ctx;
}

// The hash is computed from the data, so two resources built from equal text also carry equal
// hashes.
io::XmlResource resource(std::string data, std::string mime, std::optional<std::string> name = std::nullopt) {
  io::XmlResource r;
  r.data.assign(data.begin(), data.end());
  r.hash = io::md5_hex(r.data);
  r.mime = std::move(mime);
  r.file_name = std::move(name);
  return r;
}

TEST(NoteImport, ResourcesBecomeAttachments) {
  EnexContext ctx = context();
  io::XmlNote note;
  note.title = "n";
  note.updated = 5;
  // Six resources give four attachments: the second "same" repeats the first, and "toolarge" has 8
  // bytes against the limit of 7 passed below. Names without a file name use the position in the
  // note, so dropping the duplicate leaves a gap at 2. The extension comes from the MIME type: the
  // long subtype is cut to "vnd.open", the charset parameter is ignored, and "text" without a
  // subtype gives "bin".
  note.resources = {resource("same", "image/jpeg"), resource("same", "image/jpeg"),
                    resource("x", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
                    resource("y", "text/plain; charset=utf-8"), resource("z", "text"),
                    resource("toolarge", "audio/mpeg", "big.mp3")};
  note.resources[4].width = 0;
  note.resources[4].height = 0;
  import_xml_notes(ctx, note, 7);
  ASSERT_EQ(ctx.notes.size(), 1u);
  const repo::PageRecord& p = ctx.notes[0].page;
  std::vector<std::string> names;
  for (const auto& a : p.attachments) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"attachment-1.jpg", "attachment-3.vnd.open", "attachment-4.plain",
                                             "attachment-5.bin"}));
  // This is resource "z": index 4 in the note, index 3 here because the duplicate took no place.
  EXPECT_EQ(p.attachments[3].w, 0);
  EXPECT_EQ(ctx.warnings, std::vector<std::string>{"n: big.mp3 too large (8 bytes)"});
  EXPECT_EQ(ctx.attachments, 4u);
  // The note sets only its updated time, which then serves as the creation time too.
  EXPECT_EQ(p.created, 5);
  EXPECT_EQ(p.updated, 5);
  EXPECT_EQ(*p.id, "id-5");  // drawn after the attachment ids
  // Nothing referenced them, so all are linked at the end, the image with "!".
  const std::string text = blocks_text(p.blocks);
  EXPECT_NE(text.find("{\"t\":\"image\",\"text\":[{\"t\":\"attachment-1.jpg\"}],\"a\":{\"att\":\"id-1\"}}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("id-4"), std::string::npos) << text;
}

class NoteExports : public repo::testing::RepoTest {};

TEST_F(NoteExports, ExportFileWithResourcesToDosAndEncodedText) {
  auto r = page_tree::import_paths(*repo, store::ParentRef::space(repo->personal_space()),
                                   {"engine/import/tests/data/notes.enex"});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->pages.size(), 1u);
  EXPECT_EQ(r->attachments, 2u);
  auto book = repo->page_blocks(r->pages[0], true);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "notes");
  ASSERT_EQ(book->children.size(), 2u);
  const repo::PageRecord& tom = book->children[0];
  EXPECT_EQ(tom.title, "Tom & Jerry \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(tom.tags, std::vector<std::string>{"cartoons"});
  EXPECT_EQ(tom.source_url, "https://example.invalid/tom");
  EXPECT_EQ(tom.created, 1699193102000);
  ASSERT_TRUE(tom.reminder);
  EXPECT_TRUE(tom.reminder->done);
  ASSERT_EQ(tom.attachments.size(), 2u);
  std::map<std::string, repo::PageRecordAttachment> by_name;
  // Keyed by name so that the checks don't depend on the order of the attachments.
  for (const auto& a : tom.attachments) by_name[a.name] = a;
  // This must hold before the lookups below, as operator[] would insert an empty record for an
  // absent name, and a search for its empty id would succeed in any text.
  ASSERT_TRUE(by_name.contains("cheese.png") && by_name.contains("attachment-2.pdf"));
  EXPECT_EQ(by_name["cheese.png"].w, 3);
  EXPECT_EQ(by_name["cheese.png"].mime, "image/png");
  const std::string text = blocks_text(tom.blocks);
  EXPECT_NE(text.find("Chase & run"), std::string::npos) << text;
  EXPECT_NE(text.find("\"t\":\"todo\""), std::string::npos) << text;
  EXPECT_NE(text.find("catch mouse"), std::string::npos) << text;
  // The referenced picture is shown where the markup has it; the unreferenced
  // PDF is linked at the end.
  EXPECT_NE(text.find(by_name["cheese.png"].id), std::string::npos) << text;
  EXPECT_NE(text.find(by_name["attachment-2.pdf"].id), std::string::npos) << text;
  EXPECT_EQ(book->children[1].title, "Second &boom;");
}

}  // namespace notes_test
}  // namespace plumwick::imports

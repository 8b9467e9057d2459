/*
 * Checks import_tree, which turns a tree of files into pages, databases, attachments and warnings.
 * Each import test fills an in-memory source with paths and texts, runs the import and compares
 * the result, with ids drawn from a counter so that runs are repeatable. The tests go from the
 * shape of the page tree and its tables to links, then to relation cells, progress and the order
 * of titles. Block contents are compared as JSON text, so a change in that format shows up here
 * even when the import itself is unchanged.
 */
#include "engine/import/page_tree.h"

#include <gtest/gtest.h>

#include "engine/io/block_store.h"

namespace plumwick::imports::page_tree {
namespace page_tree_test {

using io::block_record_to_json;

// Ids mode reads a 32-character id at the end of a file name; the title "Doc" expected below for
// "Doc " + kA shows that it is not part of the title.
const std::string kA(32, 'a');
const std::string kB(32, 'b');

tree::Bytes bytes_of(std::string_view s) { return tree::Bytes(s.begin(), s.end()); }

// Ids "id-1", "id-2", ... in drawing order.
ImportOptions counting_ids() {
  // Copies of the options share one counter, so a second import with the same options continues
  // the numbering instead of starting again at "id-1".
  ImportOptions o;
  auto n = std::make_shared<int>(0);
  o.new_id = [n] { return "id-" + std::to_string(++*n); };
  return o;
}

// The source is public so that a test can also add files one by one, where the order of adding
// matters.
struct Tree {
  tree::MemorySource source;
  Tree(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [name, text] : files) source.add(name, bytes_of(text));
  }
  // The default argument is evaluated anew for each call, so an import without explicit options
  // starts its ids at "id-1".
  TreeImportResult import(bool ids_mode = false, ImportOptions options = counting_ids()) const {
    return import_tree(source, ids_mode, options);
  }
};

// Takes one level only and keeps its order, so comparing the result also checks how siblings are
// sorted.
std::vector<std::string> titles(const std::vector<ImportedPage>& pages) {
  std::vector<std::string> out;
  for (const ImportedPage& p : pages) out.push_back(p.page.title);
  return out;
}

// A newline follows each block, the last one included, so exact comparisons must end in "\n".
std::string blocks_json(const ImportedPage& p) {
  std::string out;
  for (const BlockRecord& b : p.page.blocks) out += json::to_text(block_record_to_json(b)) + "\n";
  return out;
}

// Every folder is a page, so an archive chooses the depth of the tree: a
// file below more folders than the walk keeps is left out with a warning,
// and a tree of the deepest kept shape comes out whole.
TEST(PageTreeWalk, FilesBelowTooManyFoldersAreLeftOut) {
  // folders(2) gives "f/f/", ready for a file name to be appended.
  auto folders = [](std::size_t n) {
    std::string path;
    for (std::size_t k = 0; k < n; ++k) path += "f/";
    return path;
  };
  // Both paths start with the same folders, so the pages form a single chain. The second file lies
  // far below the limit and must add no page to it.
  const Tree tree{{folders(kMaxFolderDepth) + "kept.md", "k"}, {folders(10000) + "deep.md", "d"}};
  const TreeImportResult r = tree.import();
  std::size_t depth = 0;
  // Follows the first child down to a level without pages. Each level must hold exactly one page:
  // "f" for a folder, and "kept" for the one page without children.
  for (const std::vector<ImportedPage>* level = &r.pages; !level->empty(); level = &level->front().children) {
    ASSERT_EQ(level->size(), 1u);
    EXPECT_EQ(level->front().page.title, level->front().children.empty() ? "kept" : "f");
    ++depth;
  }
  // One page for each kept folder, plus the page of the file itself.
  EXPECT_EQ(depth, kMaxFolderDepth + 1);
  // The warning shortens the path after its first folder, so a path of 10000 folders does not fill
  // the message.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"f/…: sin importar, dentro de más de 1000 carpetas"});
}

TEST(PageTreeWalk, GroupsFilesIntoNodes) {
  // first_children lists the titles directly below the first root only; an empty list means that
  // this root has no children.
  struct Case {
    std::string name;
    Tree tree;
    bool ids_mode;
    std::vector<std::string> roots;
    std::vector<std::string> first_children;
  };
  // Some results are easy to misread. "Trip/assets/map.md" puts map directly below Trip, as the
  // assets folder makes no page. Plan.txt makes no page beside Plan.md, while Other.txt, alone
  // with its stem, does. In the last case the blank title keeps its two spaces but is ordered as
  // if it read "untitled", between "b" and "v".
  const std::vector<Case> cases = {
      {"page and its folder", Tree{{"Plan.md", "x"}, {"Plan/Task.md", "y"}}, false, {"Plan"}, {"Task"}},
      {"folder alone", Tree{{"Plan/Task.md", "y"}}, false, {"Plan"}, {"Task"}},
      // "Notes.markdown" sorts first and takes the stem; the other is keyed by its full path.
      {"two markdown files of one stem", Tree{{"Notes.md", "a"}, {"Notes.markdown", "b"}}, false,
       {"Notes", "Notes.md"}, {}},
      {"attachment folder skipped", Tree{{"Trip.md", "t"}, {"Trip/assets/map.md", "m"}}, false, {"Trip"}, {"map"}},
      {"hidden and resource-fork files", Tree{{"a.md", "a"}, {".b.md", "b"}, {"__MACOSX/c.md", "c"}, {"d/.e/f.md", "f"}},
       false, {"a"}, {}},
      // An export's attachment folder holds attachments, never pages; only
      // inside a page's folder and right above the file.
      {"export attachment folder", Tree{{"a.md", "a"}, {"a/.plumwick-attachments/n.txt", "n"},
                                        {"a/.plumwick-attachments/t.csv", "x,y"}, {"a/.plumwick-attachments/p.md", "p"},
                                        {".plumwick-attachments/r.md", "r"}, {"a/.plumwick-attachments/d/e.md", "e"}},
       false, {"a"}, {}},
      {"text files are pages outside ids mode", Tree{{"Plan.md", "p"}, {"Plan.txt", "t"}, {"Other.txt", "o"}},
       false, {"Other", "Plan"}, {}},
      {"names with dots stay", Tree{{"To do... 1234.md", "x"}}, false, {"To do... 1234"}, {}},
      {"roots by title, blank as untitled", Tree{{"b.md", "1"}, {"A.md", "2"}, {"  .md", "3"}, {"v.md", "4"}}, false,
       {"A", "b", "  ", "v"}, {}},
  };
  for (const Case& c : cases) {
    const TreeImportResult r = c.tree.import(c.ids_mode);
    EXPECT_EQ(titles(r.pages), c.roots) << c.name;
    // EXPECT_EQ does not stop the test, so an import without pages must be caught before the first
    // one is indexed.
    if (!r.pages.empty()) {
      EXPECT_EQ(titles(r.pages[0].children), c.first_children) << c.name;
    }
  }

  // A folder made only for its children is marked so; a text file in ids
  // mode is an attachment, not a page.
  const Tree ids{{"Doc " + kA + ".md", "# Doc"}, {"Doc " + kA + "/notes.txt", "n"}};
  const TreeImportResult r = ids.import(true);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].page.title, "Doc");
  // Nothing links notes.txt; lying in the folder of the page is enough to attach it.
  ASSERT_EQ(r.pages[0].page.attachments.size(), 1u);
  EXPECT_EQ(r.pages[0].page.attachments[0].name, "notes.txt");
  EXPECT_EQ(r.pages[0].page.attachments[0].mime, "text/plain");
}

// "e" followed by the combining accent U+0301 and the single character U+00E9 normalise to the
// same name. The title comes out in the composed form, whichever file is read.
TEST(PageTreeWalk, UnicodeNamesThatNormaliseAlikeAreOneFile) {
  const Tree t{{"Cafe\xCC\x81.md", "decomposed"}, {"Caf\xC3\xA9.md", "composed"}};
  const TreeImportResult r = t.import();
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].page.title, "Caf\xC3\xA9");
  // The first in byte order ("Cafe" + combining accent) is the one read.
  EXPECT_NE(blocks_json(r.pages[0]).find("decomposed"), std::string::npos);
}

TEST(PageTreeWalk, TablesOfIdsModeUseTheFullVariant) {
  // Runs with the "_all" file added first and then last, so the choice between the two tables
  // can't rest on the order in which files were added.
  for (bool all_first : {true, false}) {
    Tree t{};
    const std::string stem = "Tasks " + kA;
    if (all_first) t.source.add(stem + "_all.csv", bytes_of("Name,Extra\nx,1\n"));
    t.source.add(stem + ".csv", bytes_of("Name\nx\n"));
    if (!all_first) t.source.add(stem + "_all.csv", bytes_of("Name,Extra\nx,1\n"));
    const TreeImportResult r = t.import(true);
    ASSERT_EQ(r.pages.size(), 1u);
    ASSERT_EQ(r.databases.size(), 1u);
    EXPECT_EQ(r.databases[0].source, stem + "_all.csv");
    // The header line counts as a row: one header and one record make 2. The two columns checked
    // next exist only in the "_all" file.
    EXPECT_EQ(r.databases[0].rows.size(), 2u);
    EXPECT_EQ(r.databases[0].rows[0].size(), 2u);
    EXPECT_EQ(r.databases[0].page_id, r.pages[0].page.id);
  }
}

TEST(PageTreeWalk, TableRowsPaddedAndChildrenInRowOrder) {
  const Tree t{{"Db.csv", "Name,Due\nZeta\nAlpha,1,extra\n"},
               {"Db/Alpha.md", "a"},
               {"Db/Zeta.md", "z"},
               {"Db/Other.md", "o"},
               {"Empty.csv", ""},
               {"Head.csv", "Only,Header\n"}};
  const TreeImportResult r = t.import();
  ASSERT_EQ(titles(r.pages), (std::vector<std::string>{"Db", "Empty", "Head"}));
  // Zeta and Alpha follow their rows in the table, and Other, which has no row, comes after them.
  // By title alone the order would be Alpha, Other, Zeta.
  EXPECT_EQ(titles(r.pages[0].children), (std::vector<std::string>{"Zeta", "Alpha", "Other"}));
  ASSERT_EQ(r.databases.size(), 2u);  // none for the empty file
  // The lines have 2, 1 and 3 cells, so the widest one sets the width and the header is padded as
  // well.
  for (const auto& row : r.databases[0].rows) EXPECT_EQ(row.size(), 3u);
  const BlockRecord& table = r.pages[0].page.blocks.back();
  EXPECT_EQ(table.t, "table");
  // The table block has one child for each row, header included. A file with just a header
  // therefore still gives a table with one child, as checked for Head below.
  EXPECT_EQ(table.kids.size(), 3u);
  EXPECT_TRUE(r.pages[1].page.blocks.empty());
  EXPECT_EQ(r.pages[2].page.blocks.back().kids.size(), 1u);
}

// A tree's CSV files are read in the page-tree dialect: a quoted section may
// stand inside a field and hold the delimiter.
TEST(PageTreeWalk, TableCellsReadInThePageTreeDialect) {
  // The semicolon is recognised as the delimiter from the file itself. In x"y;z"w the quotes open
  // in the middle of the field, protect the semicolon and are then dropped, leaving xy;zw.
  const Tree t{{"Db.csv", "Name;Note\nA;x\"y;z\"w\n"}};
  const TreeImportResult r = t.import();
  ASSERT_EQ(r.databases.size(), 1u);
  ASSERT_EQ(r.databases[0].rows.size(), 2u);
  ASSERT_EQ(r.databases[0].rows[1].size(), 2u);
  EXPECT_EQ(rich_text::plain_text(r.databases[0].rows[1][1]), "xy;zw");
}

TEST(PageTreeWalk, TextFilesBecomeParagraphs) {
  // The line break at the end of "a\nb\n" opens a third, empty paragraph, whereas an empty file
  // gives no block at all.
  const Tree t{{"a.txt", "a\nb\n"}, {"e.txt", ""}};
  const TreeImportResult r = t.import();
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(blocks_json(r.pages[0]),
            "{\"t\":\"p\",\"text\":[{\"t\":\"a\"}]}\n{\"t\":\"p\",\"text\":[{\"t\":\"b\"}]}\n{\"t\":\"p\",\"text\":[]}\n");
  EXPECT_TRUE(r.pages[1].page.blocks.empty());
}

TEST(PageTreeLinks, ResolvesPagesAndAttachmentsAndWarnsOnce) {
  const Tree t{
      {"A/Doc.md", "# Doc"},
      {"A/Sub Folder/Doc.md", "# Inner"},
      {"A/page.md", "[one](Sub%20Folder/Doc.md#part) [up](../../A/Doc.md) [web](https://x.invalid/) [top](#top) "
                    "[cdn](//cdn/x.png) [m](missing.md) [m](missing.md) [f](Sub%20Folder) [p](a+b.md)\n\n"
                    "![pic](img/photo.png) and again ![pic](img/photo.png)"},
      {"A/a+b.md", "plus"},
      {"A/img/photo.png", "\x89PNG"},
  };
  // Relative targets start from the folder of the linking file. "Sub%20Folder/Doc.md#part" is
  // percent-decoded and loses its fragment, "../../A/Doc.md" climbs past the root and is still
  // found from there, and the plus sign in "a+b.md" is not read as a space. Web, "#top" and
  // "//cdn" targets are not looked up as files, so they cause no warning.
  const TreeImportResult r = t.import();
  ASSERT_EQ(titles(r.pages), std::vector<std::string>{"A"});
  const ImportedPage* page = nullptr;
  // Found by title rather than by index, since the position among the siblings depends on how
  // their titles sort. The pointer refers into r, which must stay alive.
  for (const ImportedPage& c : r.pages[0].children) {
    if (c.page.title == "page") page = &c;
  }
  ASSERT_NE(page, nullptr);
  const std::string json = blocks_json(*page);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"A/page.md: link not found: missing.md"});
  ASSERT_EQ(page->page.attachments.size(), 1u);  // linked twice, read once
  EXPECT_EQ(page->page.attachments[0].mime, "image/png");
  // The picture stands among other text, so it becomes an attachment mention within the paragraph.
  EXPECT_NE(json.find("\"m\":\"att\",\"id\":\"" + page->page.attachments[0].id), std::string::npos) << json;
  EXPECT_NE(json.find("https://x.invalid/"), std::string::npos);
  EXPECT_NE(json.find("\"link\":\"Sub%20Folder\""), std::string::npos) << json;  // a folder stays as written
  // Links to pages carry the page ids of this import.
  std::size_t page_links = 0;
  for (std::size_t at = json.find("page:"); at != std::string::npos; at = json.find("page:", at + 1)) ++page_links;
  // The three are the links named one, up and p.
  EXPECT_EQ(page_links, 3u) << json;
}

TEST(PageTreeLinks, WikiLinksEmbedsAndFrontMatter) {
  const Tree t{
      {"Roadmap.md", "---\ntitle: The road\ntags: [a, \"b, c\", #d, ]\ncreated: 2024-03-05T14:30:00Z\n"
                     "icon: \"\xF0\x9F\x9A\x80\"\nreminder: 2024-03-06T09:00:00Z\nreminder_done:  true \n---\n"
                     "[[Notes|the notes]] [[Nope]] ![[pics/pic one.png|300]]"},
      {"Notes.md", "# Notes title\n\nbody"},
      {"pics/pic one.png", "GIF89a\x02\x01\x03\x01"},  // 258 x 259
  };
  const TreeImportResult r = t.import();
  // A folder of attachments alone makes no page.
  ASSERT_EQ(titles(r.pages), (std::vector<std::string>{"Notes title", "The road"}));
  const repo::PageRecord& road = r.pages[1].page;
  // The quotes keep the comma inside "b, c", the leading # of a tag is dropped, and the empty
  // entry after the last comma adds no tag.
  EXPECT_EQ(road.tags, (std::vector<std::string>{"a", "b, c", "d"}));
  // Milliseconds since the Unix epoch, for the created time given in UTC in the front matter.
  EXPECT_EQ(road.created, 1709649000000);
  ASSERT_TRUE(road.icon);
  EXPECT_EQ(road.icon->value, "\xF0\x9F\x9A\x80");
  ASSERT_TRUE(road.reminder);
  // The extra spaces around "true" in the front matter must not matter.
  EXPECT_TRUE(road.reminder->done);
  const std::string json = blocks_json(r.pages[1]);
  EXPECT_NE(json.find("the notes"), std::string::npos);
  EXPECT_NE(json.find("page:" + *r.pages[0].page.id), std::string::npos) << json;
  // A wiki link without a target stays in the text as it was written, brackets included.
  EXPECT_NE(json.find("[[Nope]]"), std::string::npos) << json;
  ASSERT_EQ(road.attachments.size(), 1u);
  EXPECT_EQ(road.attachments[0].name, "pic one.png");
  // A GIF stores its width and height as 16-bit little-endian numbers: 02 01 reads as 0x0102 = 258
  // and 03 01 as 0x0103 = 259. Both need their high byte, and they differ, so swapped bytes or
  // swapped sides would show.
  EXPECT_EQ(road.attachments[0].w, 258);
  EXPECT_EQ(road.attachments[0].h, 259);
  // The leading heading became the title of the page and is not repeated in its blocks.
  EXPECT_EQ(blocks_json(r.pages[0]), "{\"t\":\"p\",\"text\":[{\"t\":\"body\"}]}\n");
}

// A vault page: code keeps what it shows, the links around it still work,
// and a link to a heading links its page.
TEST(PageTreeLinks, VaultCodeStaysAndHeadingLinksLinkThePage) {
  const Tree t{
      {"Tips.md", "Type `[[` to start a link and `![[File.base]]` to embed.\n\nOpen the [[Command palette]].\n\n"
                  "```\n[[Command palette]]\n```\n\nSee [[Command palette#Keys|the keys]] and [[command palette#Keys]]."},
      {"Command palette.md", "# Keys\n\nCtrl+P"},
  };
  const TreeImportResult r = t.import();
  // The page takes its title from its heading, "Keys", but the wiki links still find it by its
  // file name.
  ASSERT_EQ(titles(r.pages), (std::vector<std::string>{"Keys", "Tips"}));
  const std::string json = blocks_json(r.pages[1]);
  const std::string link = "\"link\":\"page:" + *r.pages[0].page.id + "\"";
  std::size_t links = 0;
  for (std::size_t at = json.find(link); at != std::string::npos; at = json.find(link, at + 1)) ++links;
  // These are the plain link, the one with the text "the keys" and the lower-case one, which
  // matches the file name regardless of case. The one in the code block must not count.
  EXPECT_EQ(links, 3u) << json;
  EXPECT_NE(json.find("![[File.base]]"), std::string::npos) << json;
  EXPECT_NE(json.find("[[Command palette]]"), std::string::npos) << json;  // inside the code block
  EXPECT_NE(json.find("the keys"), std::string::npos) << json;
  // The streamed part is evaluated only when the expectation fails, so warnings[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
}

// A file of the tree that no page takes is named in the warnings.
TEST(PageTreeLinks, FilesNoPageTakesAreNamed) {
  const Tree t{{"a.md", "[doc](linked.pdf)"}, {"linked.pdf", "%PDF"}, {"stray.pdf", "%PDF"}, {"t.csv", "Name\nx\n"}};
  const TreeImportResult r = t.import();
  // linked.pdf is taken by the link in a.md and t.csv becomes a table page of its own. stray.pdf
  // lies at the root, in no page's folder, and nothing links it.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"stray.pdf: sin importar"});
}

TEST(PageTreeLinks, ReadyMadeTargetsNameOnlyWhatTheImportCreated) {
  // This id can't match one drawn by the import, as those have the form "id-1".
  const std::string existing = "0f0f0f0f-0000-4000-8000-000000000000";
  const Tree t{{"a.md", "[x](page:" + existing + ") [me](b.md) @[u](user:" + existing + ") ![i](att:" + existing + ")"},
               {"b.md", "b"}};
  const TreeImportResult r = t.import();
  ASSERT_EQ(r.pages.size(), 2u);
  const std::string json = blocks_json(r.pages[0]);
  EXPECT_EQ(json.find("\"link\":\"page:" + existing), std::string::npos) << json;
  EXPECT_EQ(json.find("\"m\":\"user\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"m\":\"att\""), std::string::npos) << json;
  // The link to b.md in the same paragraph still resolves, so only the targets with an unknown id
  // lose their link.
  EXPECT_NE(json.find("page:" + *r.pages[1].page.id), std::string::npos) << json;
}

TEST(PageTreeLinks, AttachmentsOverTheLimitOrUnreadableWarn) {
  ImportOptions options = counting_ids();
  // The limit is inclusive: small.bin with 3 bytes is attached, big.bin with 4 is not. big.bin is
  // linked twice but warned about once.
  options.max_attachment_bytes = 3;
  const Tree t{{"a.md", "[f](big.bin) [f](big.bin) [s](small.bin)"}, {"big.bin", "1234"}, {"small.bin", "123"}};
  const TreeImportResult r = t.import(false, options);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"big.bin: too large (4 bytes)"});
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].page.attachments.size(), 1u);
  EXPECT_EQ(r.attachments, 1u);
}

TEST(PageTreeCells, RelationCellsBecomePageLinksInIdsMode) {
  const std::string plan = "Plan " + kA, tasks = "Tasks " + kB;
  // Row x holds one relation and row y two, quoted because of the comma between them. Row z has
  // the same pattern in the middle of other words, which makes it ordinary text.
  const Tree t{{plan + ".md", "# Plan"},
               {tasks + ".csv", "Name,Rel\nx,Plan (" + plan + ".md)\ny,\"Plan (" + plan + ".md), Gone (gone.md)\"\n"
                                "z,see Plan (" + plan + ".md) here\n"}};
  const TreeImportResult r = t.import(true);
  ASSERT_EQ(r.databases.size(), 1u);
  const auto& rows = r.databases[0].rows;
  ASSERT_EQ(rows.size(), 4u);
  // Plan sorts before Tasks, so it is the first root.
  const std::string plan_id = *r.pages[0].page.id;
  ASSERT_EQ(rows[1][1].size(), 1u);
  EXPECT_EQ(rows[1][1][0].text, "Plan");
  EXPECT_EQ(rows[1][1][0].marks.at("link"), json::Value("page:" + plan_id));
  // Two relations give three spans: "Plan", the separator and "Gone". No file matches gone.md, so
  // "Gone" keeps its name without a link, and the path in brackets is dropped either way.
  ASSERT_EQ(rows[2][1].size(), 3u);
  EXPECT_EQ(rows[2][1][2].text, "Gone");
  EXPECT_TRUE(rows[2][1][2].marks.empty());
  ASSERT_EQ(rows[3][1].size(), 1u);
  EXPECT_TRUE(rows[3][1][0].marks.empty());
}

// The files of an exported page's attachment folder are that page's
// attachments, whether it links them or not; linked, they are attachment
// links.
TEST(PageTreeLinks, ExportAttachmentFolderHoldsAttachments) {
  // Each of the three files comes in by a different way: notes.txt is linked, old.md is unlinked
  // and would elsewhere be a page, and cover.png lies directly in the folder of the page.
  const Tree t{{"Dune.md", "---\ntitle: \"Dune\"\nplumwick: 2\n---\n\n[my notes](Dune/.plumwick-attachments/notes.txt)\n"},
               {"Dune/.plumwick-attachments/notes.txt", "plain"},
               {"Dune/.plumwick-attachments/old.md", "# Old"},
               {"Dune/cover.png", "PNG"}};
  const TreeImportResult r = t.import();
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_TRUE(r.pages[0].children.empty());
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  std::vector<std::string> names;
  for (const auto& a : r.pages[0].page.attachments) names.push_back(a.name);
  // Sorted because the order of the attachments is not part of what is checked.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"cover.png", "notes.txt", "old.md"}));
  EXPECT_EQ(r.attachments, 3u);
  const auto notes = std::ranges::find(r.pages[0].page.attachments, "notes.txt", &repo::PageRecordAttachment::name);
  ASSERT_NE(notes, r.pages[0].page.attachments.end());
  // The block must carry the id of the attachment itself; a link left as a path would not contain
  // it.
  EXPECT_NE(blocks_json(r.pages[0]).find("\"att\":\"" + notes->id + "\""), std::string::npos) << blocks_json(r.pages[0]);
}

// In this system's own export, a link standing alone in its paragraph to a
// child database whose page says it is inline becomes that database's
// inline block again, in its place, once; anything else keeps the link.
TEST(PageTreeLinks, InlineDatabaseOfTheSystemsOwnExport) {
  const std::string own = "---\ntitle: \"Shelf\"\nplumwick: 2\n---\n\n";
  const std::string alone = "Mine\n\n[Wishlist](Shelf/Wishlist.md)\n\nMore\n";
  const std::string inline_db = "---\ntitle: \"Wishlist\"\ninline: true\nplumwick: 2\n---\n\n";
  // kinds lists the block types of the parent page in order. ":W" is added where a block's page or
  // db attribute holds the id of the Wishlist page, and ":?" where it holds another.
  struct Case {
    std::string name, parent, db_page, kinds;
    bool is_inline;
  };
  // The inline block needs four things at once: the plumwick entry in the front matter of the
  // parent, the same entry in that of the database page, "inline: true" there, and a link alone in
  // its paragraph. The later cases each take one away. With two such links the first becomes the
  // block and the second stays a page link.
  const std::vector<Case> cases = {
      {"own export", own + alone, inline_db, "p child_db:W p", true},
      {"linked twice", own + alone + "\n[Wishlist](Shelf/Wishlist.md)\n", inline_db,
       "p child_db:W p child_page:W", true},
      {"link inside a text", own + "See [Wishlist](Shelf/Wishlist.md) now\n", inline_db, "p", false},
      {"full-page database", own + alone, "---\ntitle: \"Wishlist\"\nplumwick: 2\n---\n\n", "p child_page:W p",
       false},
      {"database of another application", own + alone, "---\ntitle: \"Wishlist\"\ninline: true\n---\n\n",
       "p child_page:W p", false},
      {"parent of another application", "---\ntitle: \"Shelf\"\n---\n\n" + alone, inline_db, "p child_page:W p",
       false},
  };
  for (const Case& c : cases) {
    const Tree t{{"Shelf.md", c.parent}, {"Shelf/Wishlist.md", c.db_page}, {"Shelf/Wishlist.csv", "Name\nSolaris\n"}};
    const TreeImportResult r = t.import();
    ASSERT_EQ(r.pages.size(), 1u) << c.name;
    ASSERT_EQ(r.pages[0].children.size(), 1u) << c.name;
    const std::string db = *r.pages[0].children[0].page.id;
    std::string kinds;
    for (const BlockRecord& b : r.pages[0].page.blocks) {
      kinds += (kinds.empty() ? "" : " ") + b.t;
      for (const char* key : {"page", "db"})
        if (const auto it = b.a.find(key); it != b.a.end())
          kinds += ":" + std::string(it->second.as_string() == db ? "W" : "?");
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
    ASSERT_EQ(r.databases.size(), 1u) << c.name;
    EXPECT_EQ(r.databases[0].page_id, db) << c.name;
    // The flag follows the block, not the front matter alone: with the link inside a text the page
    // still says "inline: true", yet the database is not inline.
    EXPECT_EQ(r.databases[0].inline_db, c.is_inline) << c.name;
  }
}

// Outside ids mode, the relation cells of a table are page links only when
// the table's page is this system's own export, which also guards cells
// that would run as formulas with an apostrophe.
TEST(PageTreeCells, RelationCellsOfTheSystemsOwnExport) {
  const std::string marker = "---\ntitle: \"Tasks\"\nplumwick: 2\n---\n\n";
  // The paths are relative to the folder of the CSV file and percent-encoded, so "../Plan%20A.md"
  // seen from Box is "Plan A.md" at the root.
  const std::string csv =
      "Name,Rel,Tel\nx,Plan (../Plan%20A.md),'+34 1\ny,\"Plan (../Plan%20A.md), Gone (Gone.md)\",''=x\n";
  struct Case {
    std::string name;
    std::string page;
    bool linked;
  };
  const std::vector<Case> cases = {{"own export", marker, true},
                                   {"other front matter", "---\ntitle: \"Tasks\"\n---\n\n", false},
                                   {"no front matter", "# Tasks\n", false}};
  for (const Case& c : cases) {
    const Tree t{{"Plan A.md", "# Plan"}, {"Box/Tasks.md", c.page}, {"Box/Tasks.csv", csv}};
    const TreeImportResult r = t.import();
    ASSERT_EQ(r.databases.size(), 1u) << c.name;
    const auto& rows = r.databases[0].rows;
    ASSERT_EQ(rows.size(), 3u) << c.name;
    // The roots are Box and Plan; choosing by title keeps the check independent of their order.
    const ImportedPage& plan = r.pages[1].page.title == "Plan" ? r.pages[1] : r.pages[0];
    if (c.linked) {
      ASSERT_EQ(rows[1][1].size(), 1u) << c.name;
      EXPECT_EQ(rows[1][1][0].text, "Plan") << c.name;
      EXPECT_EQ(rows[1][1][0].marks.at("link"), json::Value("page:" + *plan.page.id)) << c.name;
      ASSERT_EQ(rows[2][1].size(), 3u) << c.name;
      EXPECT_TRUE(rows[2][1][2].marks.empty()) << c.name;
      // One leading apostrophe is removed, no more: '+34 1 becomes +34 1, and ''=x keeps its
      // second one as '=x.
      EXPECT_EQ(rich_text::plain_text(rows[1][2]), "+34 1") << c.name;
      EXPECT_EQ(rich_text::plain_text(rows[2][2]), "'=x") << c.name;
    } else {
      ASSERT_EQ(rows[1][1].size(), 1u) << c.name;
      // Without the marker the cell keeps its whole text, path included, and the apostrophe stays
      // too.
      EXPECT_EQ(rows[1][1][0].text, "Plan (../Plan%20A.md)") << c.name;
      EXPECT_TRUE(rows[1][1][0].marks.empty()) << c.name;
      EXPECT_EQ(rich_text::plain_text(rows[1][2]), "'+34 1") << c.name;
    }
  }
}

TEST(PageTreeWalk, ProgressAndCancel) {
  std::size_t seen = 0;
  ImportOptions options = counting_ids();
  // seen keeps the number from the latest call, which must be 2 once both files are read.
  options.progress.on_file_read = [&](std::size_t n) { seen = n; };
  const Tree t{{"a.md", "a"}, {"b.md", "b"}};
  EXPECT_EQ(t.import(false, options).pages.size(), 2u);
  EXPECT_EQ(seen, 2u);
  // The same options are used again, now cancelled from the first time they are asked, and the
  // result must hold no pages at all.
  options.progress.cancelled = [] { return true; };
  EXPECT_TRUE(t.import(false, options).pages.empty());
}

TEST(ImportTitleOrder, NumbersGoByTheirValue) {
  // Numbers compare by value, so 9 comes before 10 and 10 before 100. "Note 09" and "Note 9" have
  // equal values, and the one with the leading zero goes first. Letter case is ignored, and the
  // blank title comes last because it is ordered as "untitled".
  const std::vector<std::string> ordered = {"Apple 3", "apple 20", "Note 09", "Note 9", "Note 10",
                                            "Note 10 b", "Note 100", "note b", " "};
  // Each neighbouring pair is compared both ways, as a comparison that holds in both directions
  // would not be a valid order for sorting. Writing i + 1 < size() avoids subtracting from an
  // unsigned size.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_TRUE(title_order_less(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(title_order_less(ordered[i + 1], ordered[i])) << ordered[i + 1] << " < " << ordered[i];
  }
  // Titles that differ only in case are equivalent, so this comparison alone does not settle which
  // of them goes first.
  EXPECT_FALSE(title_order_less("Note 2", "note 2"));
  EXPECT_FALSE(title_order_less("note 2", "Note 2"));
}

}  // namespace page_tree_test
}  // namespace plumwick::imports::page_tree

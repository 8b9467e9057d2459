/*
 * Checks exports by writing them from a repository into the fixture's directory and reading the
 * results back, archives with minizip and single files as bytes. The helpers create pages and
 * attachments and return their ids, which later steps put into links, so pages come before the
 * blocks that refer to them. Expected texts are compared exactly where the format matters, as with
 * CSV and entry names, and by search elsewhere. The database tests first reopen the repository
 * with a projection installed.
 */
#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <fstream>
#include <map>
#include <functional>
#include <sstream>

#include "engine/database/projection.h"
#include "engine/database/testing/writers.h"
#include "engine/export/db_csv.h"
#include "engine/export/export.h"
#include "crdt/database/database_write.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::exports {
namespace export_test {

using repo::testing::RepoTest;

// One archive entry with its unpacked bytes and the raw header values that the archive test
// compares.
struct ZipEntry {
  std::string name;
  std::string content;
  int method = 0;
  uLong dos_date = 0;
  uLong external = 0;
  uLong flag = 0;
};

// Entries come in the order of the archive's directory, which the tests use to check the order of
// writing. A file that cannot be opened gives an empty list, just like an archive without entries.
std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
  std::vector<ZipEntry> out;
  unzFile z = unzOpen64(path.c_str());
  if (!z) return out;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    unz_file_info64 info;
    // minizip ends the name with a zero only when it is shorter than the buffer, so entry names
    // have to stay below 512 bytes.
    char name[512];
    if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    ZipEntry e{name, {}, static_cast<int>(info.compression_method), info.dosDate, info.external_fa, info.flag};
    if (unzOpenCurrentFile(z) == UNZ_OK) {
      char buf[4096];
      // Zero means the end of the entry and a negative number an error; both stop the reading, and
      // a damaged entry then shows as wrong content.
      for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) e.content.append(buf, static_cast<std::size_t>(n));
      unzCloseCurrentFile(z);
    }
    out.push_back(std::move(e));
  }
  unzClose(z);
  return out;
}

// Binary mode keeps line ends as written, so that CR LF can be compared. A file that is not there
// reads as empty text.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportTest : public RepoTest {
 protected:
  // Reopens the repository with the database projection installed.
  void with_projection() {
    repo::RepoHooks h = hooks();
    h.database = db::make_projection("UTC");
    reopen_with(std::move(h));
  }
  // Opens the page and edits it without saving: a paragraph `text`.
  void edit_unsaved(const std::string& id, const std::string& text) {
    ASSERT_TRUE(repo->open_page(id));
    ASSERT_TRUE(repo->edit_open_page(id, [&](Editor& editor) {
      editor.begin_edit([&] {
        (void)editor.insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p", rich_text::from_text(text))});
      });
    }));
  }
  // A failed creation is recorded and gives an empty id, so that the test runs on instead of
  // reading a missing value.
  std::string page(const store::ParentRef& parent, const std::string& title, std::vector<BlockRecord> blocks = {}) {
    auto id = repo->create_page(parent, title, std::nullopt, std::nullopt, blocks);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  // Gives the new attachment's id, which "att:" links are built from, or an empty string after a
  // recorded failure.
  std::string attach(const std::string& page_id, const std::string& name, const std::string& bytes) {
    std::istringstream in(bytes);
    auto a = repo::add_attachment(*repo, page_id, name, "application/octet-stream", in, std::nullopt, std::nullopt);
    EXPECT_TRUE(a) << a.error().message;
    return a ? a->first : "";
  }
  static BlockRecord link_to(const std::string& target, const std::string& text) {
    return BlockRecord("p", RichText{Run::text_run(text, {{"link", json::Value(target)}})});
  }
  store::ParentRef top() { return store::ParentRef::space(repo->personal_space()); }
};

// Three nested pages, two attachments of one name in different folders, and links of four kinds:
// to a page inside, to a page outside, to the page's own file and to another page's file.
TEST_F(ExportTest, ArchiveOfATree) {
  const std::string projects = page(top(), "Projects");
  const std::string plan = page(store::ParentRef::page(projects), "Plan");
  const std::string notes = page(store::ParentRef::page(plan), "Notes", {BlockRecord("p", rich_text::from_text("n"))});
  const std::string outside = page(top(), "Outside");
  const std::string photo = attach(projects, "photo.png", "PNG1");
  const std::string photo2 = attach(plan, "photo.png", "PNG2");
  // The links are added last, since they need the ids of the pages and attachments made above.
  ASSERT_TRUE(repo->edit(plan, repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {link_to("page:" + notes, "to notes"), link_to("page:" + outside, "away"),
                             link_to("att:" + photo2, "pic"), link_to("att:" + photo, "theirs")});
    });
  }));
  const auto dest = dir.path() / "out.zip";
  std::vector<std::size_t> progress;
  ExportProgress p;
  // Packs both numbers into one: 13, 23 and 33 mean 1, 2 and 3 pages written of 3. This works
  // while the total stays below 10.
  p.on_page = [&](std::size_t done, std::size_t total) { progress.push_back(done * 10 + total); };
  auto counts = export_pages(*repo, {projects}, true, dest, p);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->pages, 3u);
  EXPECT_EQ(counts->attachments, 2u);
  EXPECT_EQ(progress, (std::vector<std::size_t>{13, 23, 33}));

  const std::vector<ZipEntry> entries = read_zip(dest);
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  // Each page is followed by its own files and then by its sub-pages, and equal file names need no
  // number because their folders differ.
  EXPECT_EQ(names, (std::vector<std::string>{"Projects.md", "Projects/photo.png", "Projects/Plan.md",
                                             "Projects/Plan/photo.png", "Projects/Plan/Notes.md"}));
  for (const ZipEntry& e : entries) {
    EXPECT_EQ(e.method, Z_DEFLATED) << e.name;
    // A fixed date makes the entry independent of the time of the export. Month 1 sits five bits
    // up, day 1 in the lowest bits, and the date fills the upper half above a time of zero.
    EXPECT_EQ(e.dos_date, (1u << 5 | 1u) << 16) << e.name;  // 1980-01-01 00:00:00
    EXPECT_EQ(e.external >> 16, 0100644u) << e.name;
    EXPECT_TRUE(e.flag & (1u << 11)) << e.name;
  }
  EXPECT_EQ(entries[1].content, "PNG1");
  EXPECT_EQ(entries[3].content, "PNG2");
  const std::string& plan_doc = entries[2].content;
  EXPECT_TRUE(plan_doc.starts_with("---\ntitle: \"Plan\"\n")) << plan_doc;
  EXPECT_NE(plan_doc.find("plumwick: 2\n---\n\n"), std::string::npos) << plan_doc;
  // Plan's file lies in "Projects", so the path to "Projects/Plan/Notes.md" starts at "Plan".
  EXPECT_NE(plan_doc.find("[to notes](Plan/Notes.md)"), std::string::npos) << plan_doc;
  // A page left out of the export is named in plain text.
  EXPECT_NE(plan_doc.find("\naway\n"), std::string::npos) << plan_doc;
  EXPECT_EQ(plan_doc.find("page:"), std::string::npos) << plan_doc;
  EXPECT_NE(plan_doc.find("[pic](Plan/photo.png)"), std::string::npos) << plan_doc;
  // Another page's attachment is not this page's file: the writer keeps the text only.
  EXPECT_EQ(plan_doc.find("att:"), std::string::npos) << plan_doc;
  // The link to the other page's photo was inserted last, so its text has to close the document.
  EXPECT_TRUE(plan_doc.ends_with("theirs\n")) << plan_doc;
  EXPECT_TRUE(entries[0].content.ends_with("---\n\n")) << entries[0].content;  // an empty body
}

// The plan of an archive holds the shape of the tree alone; each page is
// read when it is written, and one gone since the plan is left out.
TEST_F(ExportTest, PagesAreReadOneAtATimeWhileTheArchiveIsWritten) {
  const std::string a = page(top(), "A", {BlockRecord("p", rich_text::from_text("a"))});
  const std::string b = page(store::ParentRef::page(a), "B", {BlockRecord("p", rich_text::from_text("b"))});
  const std::string c = page(store::ParentRef::page(a), "C");
  attach(a, "photo.png", "PNG");
  auto plan = collect_export(*repo, {a}, true);
  ASSERT_TRUE(plan) << plan.error().message;
  const repo::PageRecord& root = plan->roots.at(0);
  // The repository holds blocks and an attachment for A, so empty lists here show that the plan
  // did not read them.
  EXPECT_TRUE(root.blocks.empty());
  EXPECT_TRUE(root.attachments.empty());
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].title, "B");
  EXPECT_TRUE(root.children[0].blocks.empty());
  std::vector<std::string> asked;
  // Notes the order of the reads and answers none for C, as if it had been deleted after the plan
  // was made.
  const PageReader reader = [&](const std::string& id) -> std::optional<repo::PageRecord> {
    asked.push_back(id);
    if (id == c) return std::nullopt;
    return repo->page_blocks(id, false);
  };
  const auto dest = dir.path() / "out.zip";
  auto counts = write_archive(*plan, reader, dest);
  ASSERT_TRUE(counts) << counts.error().message;
  // C is asked for like the others, and its absence then keeps it out of the count and the
  // archive.
  EXPECT_EQ(asked, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(counts->pages, 2u);
  EXPECT_EQ(counts->attachments, 1u);
  std::vector<std::string> names;
  for (const ZipEntry& e : read_zip(dest)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.md", "A/photo.png", "A/B.md"}));
}

TEST_F(ExportTest, ArchiveErrorsAndEdges) {
  auto missing = export_pages(*repo, {"nope"}, true, dir.path() / "x.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "página nope");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.zip"));

  auto empty = export_pages(*repo, {}, true, dir.path() / "empty.zip");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pages, 0u);
  // Checked apart, because `read_zip` gives an empty list for a missing file too.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty.zip"));
  EXPECT_TRUE(read_zip(dir.path() / "empty.zip").empty());

  // Same titles at the top share the root's names.
  const std::string a = page(top(), "Notes"), b = page(top(), "notes");
  const auto dest = dir.path() / "two.zip";
  ASSERT_TRUE(export_pages(*repo, {a, b}, true, dest));
  const auto entries = read_zip(dest);
  ASSERT_EQ(entries.size(), 2u);
  // Names clash without regard to case: "notes" finds "notes.md" taken by "Notes" and gets the
  // first number, 2, while keeping its own lower case.
  EXPECT_EQ(entries[1].name, "notes (2).md");

  // Cancelled: the file does not stay.
  ExportProgress stop;
  stop.cancelled = [] { return true; };
  auto cancelled = export_pages(*repo, {a}, true, dir.path() / "c.zip", stop);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "exportación cancelada");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.zip"));

  // Neither folder of this path exists, so the file cannot be created, and the error has to name
  // the destination.
  auto unwritable = export_pages(*repo, {a}, true, dir.path() / "no" / "such" / "dir.zip");
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().message.find("dir.zip"), std::string::npos);
}

TEST_F(ExportTest, OpenPageEditsAreSavedFirst) {
  const std::string id = page(top(), "Draft");
  // The edit has not been saved at this point, so finding "fresh" in the archive shows that the
  // export took it in.
  edit_unsaved(id, "fresh");
  const auto dest = dir.path() / "draft.zip";
  ASSERT_TRUE(export_pages(*repo, {id}, false, dest));
  const auto entries = read_zip(dest);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].content.find("fresh"), std::string::npos) << entries[0].content;
}

// A database in an archive: its page's file, its table as the CSV file
// beside it (relation cells as "Title (path)" items, cells that would run
// as formulas guarded), its rows as sub-pages in its folder, and row
// attachments whose names would read back as pages in a folder of their own.
TEST_F(ExportTest, DatabaseInAnArchive) {
  with_projection();
  using db::testing::prop;
  // The relation points back to the database itself, so rows can link to one another: b1 to b2,
  // and b2 to b1 and to itself.
  ASSERT_TRUE(db::testing::write_database(*repo, "books", {prop("n", "number"), prop("tel", "phone"),
                                                           prop("rel", "relation", json::Object().set("db", "books"))}));
  ASSERT_TRUE(db::testing::write_row(*repo, "b1", "books", "Dune", "a0", wall,
                                     {{Path{"prop", "n"}, json::Value(412)},
                                      {Path{"prop", "tel"}, json::Value("+34 600")},
                                      {Path{"prop", "rel", "b2"}, json::Value(true)}}));
  ASSERT_TRUE(db::testing::write_row(*repo, "b2", "books", "Old Book", "a1", wall,
                                     {{Path{"prop", "rel", "b1"}, json::Value(true)},
                                      {Path{"prop", "rel", "b2"}, json::Value(true)}}));
  attach("b1", "notes.txt", "plain");
  attach("b1", "cover.png", "PNG");
  page(store::ParentRef::page("b1"), "Chapter");
  const auto dest = dir.path() / "db.zip";
  auto counts = export_pages(*repo, {"books"}, true, dest);
  ASSERT_TRUE(counts) << counts.error().message;
  // The database's page, its two rows and the chapter under the first one; the CSV file is not a
  // page.
  EXPECT_EQ(counts->pages, 4u);
  EXPECT_EQ(counts->attachments, 2u);
  // The map sorts the names by bytes, so the list below is not the order of writing. "." comes
  // before "/", which puts "books/Dune.md" ahead of what lies in "books/Dune/".
  std::map<std::string, std::string> entries;
  for (ZipEntry& e : read_zip(dest)) entries[e.name] = std::move(e.content);
  std::vector<std::string> names;
  for (const auto& [name, content] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"books.csv", "books.md", "books/Dune.md", "books/Dune/.plumwick-attachments/notes.txt",
                                             "books/Dune/Chapter.md", "books/Dune/cover.png", "books/Old Book.md"}));
  // The phone number begins with "+" and gets an apostrophe in front. The second row's relation
  // cell holds two items parted by a comma and is therefore quoted. Paths start from the archive's
  // root, where the CSV file lies.
  EXPECT_EQ(entries["books.csv"],
            "\xEF\xBB\xBFName,n,rel,tel\r\n"
            "Dune,412,Old Book (books/Old%20Book.md),'+34 600\r\n"
            "Old Book,,\"Dune (books/Dune.md), Old Book (books/Old%20Book.md)\",\r\n");
}

// A page whose pending edits cannot be saved does not stop the export: the
// export writes what is stored.
TEST_F(ExportTest, UnsavablePageIsExportedAsStored) {
  const std::string id = page(top(), "Draft", {BlockRecord("p", rich_text::from_text("stored"))});
  // A second page shows that the export goes on after the one that cannot be saved.
  const std::string other = page(top(), "Other");
  edit_unsaved(id, "fresh");
  // The trigger makes every update of the stored `state` fail, and the flush that must fail just
  // after proves that it works.
  sql("CREATE TRIGGER deny BEFORE UPDATE OF state ON doc BEGIN SELECT RAISE(ABORT, 'denied'); END;");
  ASSERT_FALSE(repo->flush_open_doc(id, std::nullopt));

  const auto dest = dir.path() / "draft.zip";
  auto counts = export_pages(*repo, {id, other}, true, dest);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->pages, 2u);
  const auto entries = read_zip(dest);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].content.find("stored"), std::string::npos) << entries[0].content;
  const auto single = dir.path() / "Draft.md";
  ASSERT_TRUE(export_page_markdown(*repo, id, single));
  EXPECT_NE(read_file(single).find("stored"), std::string::npos);
}

// No exported file holds an internal page reference: a page in the export
// is linked by the relative path of its file, any other page is named in
// plain text (a linked text keeps its text, a mention or a page block shows
// the page's title).
TEST_F(ExportTest, LinksToPagesAreFilePathsOrPlainText) {
  const std::string outside = page(top(), "Far away");
  // A mention is an embedded run whose value has "m" set to "page", the form that `unlink_pages`
  // looks for.
  const auto mention = [](const std::string& id) {
    return BlockRecord("p", RichText{Run::text_run("ask "), Run::embed_run(json::Object().set("m", "page").set("id", id))});
  };
  const auto block = [](const std::string& type, const std::string& id) {
    return BlockRecord(type).with_attr("page", json::Value(id));
  };
  struct Case {
    std::string name;
    // A function, because each case makes its own pages and the block needs their ids, which are
    // not known when the table is written.
    std::function<BlockRecord(const std::string& root, const std::string& sub)> block;
    std::string in_archive, in_file;  // what the document of Root holds
  };
  // The two results differ for the sub-page: the archive holds its file, the single Markdown file
  // does not, so its link falls back to text. A link to the page itself leads to a file in both.
  const std::vector<Case> cases = {
      {"linked text, page outside", [&](auto&, auto&) { return link_to("page:" + outside, "go there"); },
       "\ngo there\n", "\ngo there\n"},
      {"mention, page outside", [&](auto&, auto&) { return mention(outside); }, "\nask Far away\n",
       "\nask Far away\n"},
      {"page block, page outside", [&](auto&, auto&) { return block("page_link", outside); }, "\nFar away\n",
       "\nFar away\n"},
      {"linked text, page inside", [&](auto&, const std::string& sub) { return link_to("page:" + sub, "down"); },
       "[down](Root/Sub%20page.md)", "\ndown\n"},
      {"page block, page inside", [&](auto&, const std::string& sub) { return block("child_page", sub); },
       "[Sub page](Root/Sub%20page.md)", "\nSub page\n"},
      {"linked text, the page itself", [&](const std::string& root, auto&) { return link_to("page:" + root, "top"); },
       "[top](Root.md)", "[top](Root.md)"},
  };
  // Root and its sub-page are made anew for each case, while archive and file are written over;
  // with a single root in each export, equal titles get no number.
  for (const Case& c : cases) {
    const std::string root = page(top(), "Root");
    const std::string sub = page(store::ParentRef::page(root), "Sub page");
    ASSERT_TRUE(repo->edit(root, repo::EditOptions::on_page(), [&](Editor& e) {
      e.begin_edit([&] { (void)e.insert_blocks(std::nullopt, std::nullopt, {c.block(root, sub)}); });
    })) << c.name;
    const auto archive = dir.path() / "links.zip";
    ASSERT_TRUE(export_pages(*repo, {root}, true, archive)) << c.name;
    const std::string in_archive = read_zip(archive).at(0).content;
    EXPECT_NE(in_archive.find(c.in_archive), std::string::npos) << c.name << "\n" << in_archive;
    EXPECT_EQ(in_archive.find("page:"), std::string::npos) << c.name << "\n" << in_archive;
    const auto file = dir.path() / "Root.md";
    ASSERT_TRUE(export_page_markdown(*repo, root, file)) << c.name;
    const std::string in_file = read_file(file);
    EXPECT_NE(in_file.find(c.in_file), std::string::npos) << c.name << "\n" << in_file;
    EXPECT_EQ(in_file.find("page:"), std::string::npos) << c.name << "\n" << in_file;
  }
}

TEST_F(ExportTest, SingleMarkdownFile) {
  const std::string other = page(top(), "Other");
  const std::string id = page(top(), "My Page", {link_to("page:" + other, "see")});
  const std::string att = attach(id, "a b.png", "IMG");
  ASSERT_TRUE(repo->edit(id, repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] { (void)e.insert_blocks(std::nullopt, std::nullopt, {link_to("att:" + att, "pic")}); });
  }));
  const auto dest = dir.path() / "My Page.md";
  ASSERT_TRUE(export_page_markdown(*repo, id, dest));
  // The folder is named after the destination without ".md". On disk the space stays as it is;
  // only the link in the document is encoded.
  EXPECT_EQ(read_file(dir.path() / "My Page" / "a b.png"), "IMG");
  const std::string doc = read_file(dest);
  EXPECT_NE(doc.find("[pic](My%20Page/a%20b.png)"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\nsee\n"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("page:"), std::string::npos) << doc;

  // Without attachments no folder is made.
  const auto other_dest = dir.path() / "other.md";
  ASSERT_TRUE(export_page_markdown(*repo, other, other_dest));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other"));

  // A destination without an extension: the folder takes its name, and the
  // document cannot be written over it.
  auto clash = export_page_markdown(*repo, id, dir.path() / "plain");
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message.find("plain"), std::string::npos);

  auto missing = export_page_markdown(*repo, "nope", dir.path() / "n.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "página nope");

  // Rendering alone resolves no attachment to a file.
  const auto record = repo->page_blocks(id, false);
  ASSERT_TRUE(record);
  // The same link that the file export turned into plain text keeps its internal form here, and a
  // missing title lookup is allowed.
  const std::string rendered = render_page_document(*record, nullptr);
  EXPECT_EQ(rendered.find("a%20b.png"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("[see](page:" + other + ")"), std::string::npos) << rendered;
}

TEST_F(ExportTest, DatabaseAsCsv) {
  with_projection();
  const auto prop = [](std::string id, std::string name, std::string type, std::string k) {
    PropDef p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.type = std::move(type);
    p.k = std::move(k);
    return p;
  };
  std::vector<PropDef> props = {prop("title", "Name", "title", "a0"), prop("u", "Link", "url", "a1"),
                                prop("t", "Note", "text", "a2"), prop("s", "State", "select", "a3")};
  props[3].options = {SelectOption{"o1", "Open", "gray", "a0"}};
  ASSERT_TRUE(repo->create_page_with(top(), std::string("db"), std::nullopt, std::nullopt, "T",
                                     [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                       repo::Repo::write_new_page_meta(e, m);
                                       return plumwick::database::write_schema(
                                           e, SchemaTarget{SchemaTarget::NewPage{}}, props,
                                           {plumwick::database::new_view("v", "Table", "table", "a0")});
                                     }));
  const auto row = [&](const std::string& id, const std::string& title, const std::string& url,
                       const std::string& note, const std::string& sort) {
    ASSERT_TRUE(repo->create_page_with(store::ParentRef::db("db"), id, std::nullopt, std::nullopt, title,
                                       [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                         // `m` is read-only, so the row's own sort key goes into a
                                         // copy, which must be changed before it is written.
                                         repo::NewPageMeta meta = m;
                                         meta.sort = sort;
                                         repo::Repo::write_new_page_meta(e, meta);
                                         e.push_op(Path{"prop", "u"}, json::Value(url));
                                         e.push_op(Path{"prop", "s"}, json::Value("o1"));
                                         // The note is rich text and is inserted as such, while
                                         // the link and the option id are plain values set by
                                         // path.
                                         return plumwick::insert_rich_text(
                                             e, EditTarget::prop("t"), rich_text::from_text(note));
                                       }));
  };
  row("r1", "Ana", "a, b", "say \"hi\"", "a0");
  row("r2", " Bo", "plain", "x", "a1");
  // The values cover the quoting rules: "a, b" has a comma, the note has quotes, which are
  // doubled, and " Bo" begins with a space; all three are quoted, and "plain" is not.
  auto text = db_csv_text(*repo, "db", std::nullopt);
  ASSERT_TRUE(text) << text.error().message;
  // A select shows its option's name, not its id.
  EXPECT_EQ(*text,
            "\xEF\xBB\xBFName,Link,Note,State\r\nAna,\"a, b\",\"say \"\"hi\"\"\",Open\r\n\" Bo\",plain,x,Open\r\n");
  const auto dest = dir.path() / "db.csv";
  ASSERT_TRUE(export_db_csv_file(*repo, "db", dest));
  EXPECT_EQ(read_file(dest), *text);
  auto missing = export_db_csv_file(*repo, "nodb", dir.path() / "n.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "base de datos nodb");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "n.csv"));
}

// The table follows the view's order, shows linked rows and pages by their
// titles (an id for a page the index does not know) and the current user by
// the account's display name.
TEST_F(ExportTest, ViewTableOfADatabase) {
  with_projection();
  ASSERT_TRUE(repo->kv_set("user_name", std::string("Eva")));
  const auto prop = [](std::string id, std::string name, std::string type, std::string k, json::Object cfg = {}) {
    PropDef p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.type = std::move(type);
    p.k = std::move(k);
    p.cfg = std::move(cfg);
    return p;
  };
  const std::vector<PropDef> props = {prop("title", "Name", "title", "a0"), prop("who", "Who", "person", "a1"),
                                      prop("rel", "Links", "relation", "a2", json::Object().set("db", "db"))};
  DbView by_name = plumwick::database::new_view("v", "By name", "table", "a0");
  // Sorted by title downwards: the rows' own sort keys put Ana first, so Bo at the top shows that
  // the view decides.
  by_name.sorts = {ViewSort{"title", true}};
  ASSERT_TRUE(repo->create_page_with(top(), std::string("db"), std::nullopt, std::nullopt, "T",
                                     [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                       repo::Repo::write_new_page_meta(e, m);
                                       return plumwick::database::write_schema(
                                           e, SchemaTarget{SchemaTarget::NewPage{}}, props, {by_name});
                                     }));
  // Read before any row exists: a table without rows still has its header.
  auto header = view_table(*repo, "db", "v");
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(*header, (std::vector<std::vector<std::string>>{{"Name", "Who", "Links"}}));

  using Ids = std::vector<std::string>;
  const auto row = [&](const std::string& id, const std::string& title, const Ids& who, const Ids& links,
                       const std::string& sort) {
    ASSERT_TRUE(repo->create_page_with(store::ParentRef::db("db"), id, std::nullopt, std::nullopt, title,
                                       [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                         repo::NewPageMeta meta = m;
                                         meta.sort = sort;
                                         repo::Repo::write_new_page_meta(e, meta);
                                         // Person and relation values are sets: one path for each
                                         // member, each with the value true.
                                         for (const std::string& w : who) e.push_op(Path{"prop", "who", w}, json::Value(true));
                                         for (const std::string& l : links) e.push_op(Path{"prop", "rel", l}, json::Value(true));
                                         return Result<void>{};
                                       }));
  };
  // Ana links to Bo's row before it is created and to one that is never made. Of her two people
  // only the current user has a known name, so the other appears by id.
  row("r1", "Ana", {repo->user_id(), "u-other"}, {"r2", "gone"}, "a0");
  row("r2", "Bo", {}, {}, "a1");
  const std::vector<std::vector<std::string>> viewed = {
      {"Name", "Who", "Links"}, {"Bo", "", ""}, {"Ana", "Eva, u-other", "gone, Bo"}};
  auto table = view_table(*repo, "db", "v");
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(*table, viewed);
  // Without a view: every property, the title first.
  auto plain = view_table(*repo, "db", std::nullopt);
  ASSERT_TRUE(plain) << plain.error().message;
  // Without a view this test does not fix the order of the rows, so they are sorted with the
  // header kept in front; Ana then precedes Bo, the reverse of `viewed`.
  std::sort(plain->begin() + 1, plain->end());
  EXPECT_EQ(*plain, (std::vector<std::vector<std::string>>{viewed[0], viewed[2], viewed[1]}));
  auto missing = view_table(*repo, "nodb", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "base de datos nodb");

  // Mentions in a title are written out: the page's title, "@" and a name.
  ASSERT_TRUE(repo->edit("r2", repo::EditOptions::on_page(), [&](Editor& e) {
    // Both mentions go in at offset 2, just after "Bo", and the second pushes the first to the
    // right: page, then user, which reads "BoAna@Eva".
    e.insert_embed(EditTarget::title(), Utf16Offset(2), json::Object().set("m", "user").set("id", repo->user_id()));
    e.insert_embed(EditTarget::title(), Utf16Offset(2), json::Object().set("m", "page").set("id", "r1"));
  }));
  table = view_table(*repo, "db", "v");
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ((*table)[1], (std::vector<std::string>{"BoAna@Eva", "", ""}));
}

// A page tree and a block tree far deeper than any editor makes them (from
// sync, or built by moves): every page is in the archive, below 100 folders
// in the folder of the deepest one and in document order, and every block of
// a deep page is written.
TEST_F(ExportTest, DeepTreesAreWrittenWhole) {
  struct Case {
    std::size_t pages;        // a chain of pages, each the only child of the one before
    std::size_t block_depth;  // the blocks of the deepest page, nested as deep
  };
  // The chains of pages are put straight into the index, without documents behind them, which is
  // why the archive gets a reader that makes them up.
  ASSERT_TRUE(repo->ensure_page_index());
  const std::string away = page(top(), "Away");
  std::size_t made = 0;
  // One chain of 20,000 pages and one block tree 10,000 levels deep: each is deep enough that code
  // which recursed once per level could run out of stack.
  for (const Case& c : {Case{20'000, 1}, Case{2, 10'000}}) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.pages; ++i) {
      store::PageRow row;
      // The counter runs on from the first case to the second, so ids do not repeat within the
      // index.
      row.id = "deep-" + std::to_string(made++);
      row.space_id = repo->personal_space();
      row.parent = ids.empty() ? top() : store::ParentRef::page(ids.back());
      row.parent_stamp = "1";
      row.sort_key = "a0";
      row.title = "x";
      ids.push_back(row.id);
      repo->page_index().put_page(std::move(row));
    }
    // Each page names its id in its first block; only the last page of the chain gets the nested
    // blocks. The top block is level 1, so in the second case the loop adds "b1" to "b9999".
    const PageReader reader = [&](const std::string& id) -> std::optional<repo::PageRecord> {
      repo::PageRecord r;
      r.id = id;
      r.title = "x";
      BlockRecord& top_block = r.blocks.emplace_back("p", rich_text::from_text("in " + id));
      BlockRecord* cur = &top_block;
      for (std::size_t i = 1; id == ids.back() && i < c.block_depth; ++i) {
        cur->kids.emplace_back("p", rich_text::from_text("b" + std::to_string(i)));
        cur = &cur->kids.back();
      }
      // The link to a page left out sits at the very bottom, so that the unlinking has to reach
      // the deepest block too.
      if (c.block_depth > 1) cur->kids.push_back(BlockRecord("page_link").with_attr("page", away));
      return r;
    };
    auto plan = collect_export(*repo, {ids.front()}, true);
    ASSERT_TRUE(plan) << plan.error().message;
    const auto dest = dir.path() / "deep.zip";
    auto counts = write_archive(*plan, reader, dest);
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->pages, c.pages);
    const std::vector<ZipEntry> entries = read_zip(dest);
    ASSERT_EQ(entries.size(), c.pages);
    for (std::size_t i = 0; i < c.pages; ++i) {
      const ZipEntry& e = entries[i];
      // The line feed ends the id: without it "in deep-1" would also be found in the text of
      // "deep-10".
      ASSERT_NE(e.content.find("in " + ids[i] + "\n"), std::string::npos) << i << " " << e.name;
      const auto folders = static_cast<std::size_t>(std::count(e.name.begin(), e.name.end(), '/'));
      // Page 5 expects five folders above its file; from page 100 on the number stays at 100.
      ASSERT_EQ(folders, std::min<std::size_t>(i, 100)) << e.name;
    }
    const std::string& last = entries.back().content;
    if (c.block_depth > 1) {
      EXPECT_NE(last.find("b" + std::to_string(c.block_depth - 1)), std::string::npos);
      EXPECT_NE(last.find("Away"), std::string::npos);
      EXPECT_EQ(last.find("page:"), std::string::npos);
    }
  }
}

}  // namespace export_test
}  // namespace plumwick::exports

#include "engine/import/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>

#include "crdt/database/database.h"
#include "engine/db/values.h"
#include "engine/io/block_store.h"
#include "engine/repo/search.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::imports {
namespace files_test {

namespace fs = std::filesystem;
using io::block_record_to_json;
using page_tree::ImportResult;

tree::Bytes bytes_of(std::string_view s) { return tree::Bytes(s.begin(), s.end()); }

void write(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

TEST(ImportPaths, ReferencesStayInsideTheRoot) {
  struct Case {
    std::string_view from, ref;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"notes/a.md", "img/b.png", "notes/img/b.png"},
      {"notes/a.md", "./b.png", "notes/b.png"},
      {"notes/a.md", "../b.png", "b.png"},
      {"notes/a.md", "../../b.png", std::nullopt},
      {"a.md", "../etc/passwd", std::nullopt},
      {"a.md", "/etc/passwd", std::nullopt},
      {"a.md", "C:/Windows/win.ini", std::nullopt},
      {"a.md", "c:b.png", std::nullopt},
      {"a.md", "img\\..\\..\\b.png", std::nullopt},
      {"a.md", "file:///etc/passwd", std::nullopt},
      {"a.md", std::string_view("b\0.png", 6), std::nullopt},
      {"a.md", "x/..", std::nullopt},
      // A file whose own name leaves the root resolves nothing.
      {"../a.md", "b.png", std::nullopt},
      {"x/../../a.md", "b.png", std::nullopt},
      {"a.md", "img/../C:/x.png", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree::resolve_reference(c.from, c.ref), c.want) << c.ref;
  }
  for (std::string_view bad : {"../x", "a/../../x", "/x", "a/./b", "a\\b", "D:x", "", "a//b"}) {
    EXPECT_FALSE(tree::is_safe_relative(bad)) << bad;
  }
  EXPECT_TRUE(tree::is_safe_relative("a/b c/d.md"));
}

TEST(ImportPaths, FolderSourceReadsNothingOutsideItsRoot) {
  plumwick::testing::TempDir dir;
  write(dir.path() / "secret.txt", "secret");
  write(dir.path() / "root/page.md", "# hi");
  fs::create_symlink(dir.path() / "secret.txt", dir.path() / "root/link.md");
  tree::FolderSource src(dir.path() / "root");
  EXPECT_EQ(src.list(), std::vector<std::string>{"page.md"});
  ASSERT_TRUE(src.read("page.md"));
  for (const std::string& bad : std::vector<std::string>{"../secret.txt", "sub/../../secret.txt", (dir.path() / "secret.txt").string(), "link.md"}) {
    EXPECT_FALSE(src.read(bad)) << bad;
  }
  EXPECT_TRUE(src.modified("page.md").has_value());
  EXPECT_FALSE(src.modified("../secret.txt").has_value());
}

TEST(ImportPaths, FolderSourceFollowsNoLinkInAnyComponentAndCapsWhatItReads) {
  plumwick::testing::TempDir dir;
  write(dir.path() / "outside/secret.md", "secret");
  write(dir.path() / "root/inner/page.md", "# hi");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root/linked");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root/inner/deeper");
  tree::FolderSource src(dir.path() / "root");
  EXPECT_EQ(src.list(), std::vector<std::string>{"inner/page.md"});
  ASSERT_TRUE(src.read("inner/page.md"));
  for (const std::string bad : {"linked/secret.md", "inner/deeper/secret.md"}) {
    EXPECT_FALSE(src.read(bad)) << bad;
    EXPECT_FALSE(src.modified(bad)) << bad;
  }

  // Each file, and all files together, within their limits.
  write(dir.path() / "caps/a", std::string(8, 'a'));
  write(dir.path() / "caps/big", std::string(11, 'b'));
  write(dir.path() / "caps/c", std::string(8, 'c'));
  write(dir.path() / "caps/d", std::string(8, 'd'));
  tree::FolderSource capped(dir.path() / "caps", tree::ReadLimits{10, 20});
  EXPECT_TRUE(capped.read("a"));
  EXPECT_EQ(capped.read("big").error().message, "demasiado grande para importar: big");
  EXPECT_TRUE(capped.read("c"));
  EXPECT_FALSE(capped.read("d"));  // 24 bytes in all would pass 20
  EXPECT_EQ(tree::read_file(dir.path() / "caps/big", 10).error().message,
            "demasiado grande para importar: " + (dir.path() / "caps/big").string());
  EXPECT_EQ(tree::read_file(dir.path() / "caps/big", 11)->size(), 11u);
}

// Each folder is listed by name byte by byte (upper case before lower case)
// and entered where its name comes, before a sibling "a-b" or "a b".
TEST(ImportPaths, FolderSourceListsInWalkOrder) {
  plumwick::testing::TempDir dir;
  for (const char* f : {"b.md", "a-b.md", "a/x.md", "a b/y.md", "B.md", "a/Z/z.md", "a.md", "\xC3\xA9.md"})
    write(dir.path() / "root" / f, "x");
  EXPECT_EQ(tree::FolderSource(dir.path() / "root").list(),
            (std::vector<std::string>{"B.md", "a/Z/z.md", "a/x.md", "a b/y.md", "a-b.md", "a.md", "b.md",
                                      "\xC3\xA9.md"}));
}

TEST(ImportNames, StemsExtensionsAndIds) {
  struct Case {
    std::string_view path, stem, ext;
  };
  for (const Case& c : {Case{"a/b.tar.gz", "b.tar", "gz"}, Case{"x/.md", ".md", ""}, Case{"plain", "plain", ""},
                        Case{"..", "..", ""}, Case{"A.CSV", "A", "csv"}, Case{"dir/", "", ""}}) {
    EXPECT_EQ(page_tree::file_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(page_tree::extension_of(c.path), c.ext) << c.path;
  }
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(page_tree::name_id(id), id);
  EXPECT_EQ(page_tree::name_id("My page " + id), id);
  EXPECT_EQ(page_tree::name_id("My-" + id), id);
  EXPECT_FALSE(page_tree::name_id("My_" + id));
  EXPECT_FALSE(page_tree::name_id("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(page_tree::name_id("a\nb " + id));

  auto source = [&](std::vector<std::string> names) {
    tree::MemorySource s;
    for (const auto& n : names) s.add(n, {});
    return page_tree::names_have_ids(s);
  };
  EXPECT_TRUE(source({"a " + id + ".md", "b.md", "i.png"}));
  EXPECT_FALSE(source({"a " + id + ".md", "b.md", "c.csv"}));
  EXPECT_FALSE(source({"a.png", "b " + id + ".png"}));

  tree::MemorySource mem;
  mem.add("a", bytes_of("1"));
  mem.add("b", bytes_of("2"));
  mem.add("a", bytes_of("3"));
  EXPECT_EQ(mem.list(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*mem.read("a"), bytes_of("3"));
  ASSERT_FALSE(mem.read("zz"));
  EXPECT_EQ(mem.read("zz").error().message, "zz");
}

TEST(ImportText, DecodesByByteOrderMark) {
  using database::decode_text;
  EXPECT_EQ(decode_text(bytes_of("\xEF\xBB\xBF" "a,b")), "a,b");
  EXPECT_EQ(decode_text(bytes_of("\xEF\xBB")), "\xC3\xAF\xC2\xBB");  // too short for the mark
  EXPECT_EQ(decode_text(bytes_of(std::string("\xFF\xFE" "a\0b\0c", 7))), "ab");
  EXPECT_EQ(decode_text(bytes_of(std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8))), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_text(bytes_of(std::string("\xFF\xFE\x00\xD8", 4))), "\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(decode_text(bytes_of("caf\xC3\xA9")), "caf\xC3\xA9");
  EXPECT_EQ(decode_text(bytes_of("\x80\x81\xE9")), "\xE2\x82\xAC\xC2\x81\xC3\xA9");  // windows-1252
  EXPECT_EQ(database::known_zone_or_utc("Europe/Madrid"), "Europe/Madrid");
  EXPECT_EQ(database::known_zone_or_utc("Nowhere/Atlantis"), "UTC");
  EXPECT_EQ(database::known_zone_or_utc(std::nullopt), "UTC");
}

class ImportFiles : public repo::testing::RepoTest {
 protected:
  store::ParentRef parent() { return store::ParentRef::space(repo->personal_space()); }
  fs::path file(const std::string& rel, std::string_view content) {
    const fs::path p = dir.path() / "in" / rel;
    write(p, content);
    return p;
  }
  ImportResult run(const std::vector<fs::path>& paths) {
    auto r = page_tree::import_paths(*repo, parent(), paths, services);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : ImportResult{};
  }
  std::string title(const std::string& id) {
    auto rec = repo->page_blocks(id, true);
    return rec ? rec->title : "<none>";
  }
  ImportServices services;
  bool cancel = false;
};

TEST_F(ImportFiles, LooseFilesAndSkips) {
  EXPECT_EQ(json::to_text(page_tree::to_json(run({}))),
            R"({"pages":[],"pages_written":0,"skipped":[],"skipped_codes":[],"warnings":[],"databases":0,"attachments":0})");

  const fs::path a = file("a.png", "png"), b = file("b.jpg", "jpg");
  const fs::path missing = dir.path() / "in" / "nope.md";
  ImportResult r = run({a, missing, b});
  EXPECT_TRUE(r.pages.empty());
  EXPECT_EQ(r.skipped, (std::vector<std::string>{missing.string(), a.string(), b.string()}));

  // Two "note.md" from different folders: the later one's contents win.
  const fs::path n1 = file("x/note.md", "first"), n2 = file("y/note.md", "second");
  r = run({n1, n2, a});
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(title(r.pages[0]), "note");
  auto rec = repo->page_blocks(r.pages[0], false);
  ASSERT_TRUE(rec && !rec->blocks.empty());
  EXPECT_EQ(json::to_text(block_record_to_json(rec->blocks[0])), R"({"t":"p","text":[{"t":"second"}]})");
  EXPECT_EQ(r.skipped, std::vector<std::string>{a.string()});

  // A page that takes the image as an attachment keeps it out of `skipped`;
  // a file named ".md" has no extension (so it is listed as unused) but it
  // still counts as Markdown, so the tree is built.
  services.import_tree = [](const tree::TreeSource& src, bool, const page_tree::IdSource&,
                            const page_tree::ImportProgress&, const page_tree::PageSink&) {
    page_tree::ImportTree t;
    page_tree::ImportedPage n;
    n.page.title = "p";
    for (const auto& name : src.list()) {
      if (name.ends_with(".png")) n.attachment_sources.push_back(name);
    }
    t.nodes.push_back(n);
    t.warnings.push_back("w");
    t.attachments = n.attachment_sources.size();
    return t;
  };
  const fs::path dot_md = file(".md", "x");
  r = run({dot_md, a});
  EXPECT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.skipped, std::vector<std::string>{dot_md.string()});
  EXPECT_EQ(r.attachments, 1u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"w"});
}

TEST_F(ImportFiles, HtmlCsvAndNoteExports) {
  const fs::path html = file("Page.HTM", "<p>Hola <b>mundo</b></p>\xFF");
  ImportResult r = run({html});
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(title(r.pages[0]), "Page");

  // Loose CSV files become databases named after the file; a table that
  // cannot be written skips its file with the reason.
  std::vector<database::CsvTable> created;
  const auto read = services.read_csv_rows;
  services.read_csv_rows = [&](std::string_view text, const std::string& id, const database::DatabasePlace& place,
                               bool inline_db, const database::TableImportSettings& settings) {
    created.push_back(read(text, id, place, inline_db, settings));
    return created.back();
  };
  const auto create = services.create_database_page;
  services.create_database_page = [&](repo::Repo& rp, const std::vector<database::NewDatabase>& t,
                                      std::string_view zone, const std::function<std::string()>& view_id,
                                      const database::TableProgress& progress) {
    if (t.at(0).title_prop_name == "bad") return database::DatabaseWrite{{}, {}, err("CSV roto").error()};
    return create(rp, t, zone, view_id, progress);
  };
  const fs::path c1 = file("Data.CSV", "\xEF\xBB\xBFx"), c2 = file("   .csv", "\x80"), bad = file("b.csv", "bad");
  r = run({c1, c2, bad});
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0].database.place.title, "Data");
  EXPECT_EQ(created[0].database.title_prop_name, "x");
  EXPECT_EQ(created[1].database.place.title, "   .csv");
  EXPECT_EQ(created[1].database.title_prop_name, "\xE2\x82\xAC");
  EXPECT_NE(created[0].database.id, created[1].database.id);
  EXPECT_EQ(r.pages, (std::vector<std::string>{created[0].database.id, created[1].database.id}));
  EXPECT_EQ(title(r.pages[0]), "Data");
  EXPECT_EQ(r.databases, 2u);
  EXPECT_EQ(r.skipped, std::vector<std::string>{bad.string() + ": CSV roto"});

  services.read_export = [](std::istream& in, EnexContext& ctx) -> Result<void> {
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* t : {"uno", "dos"}) {
      page_tree::ImportedPage n;
      n.page.title = t;
      ctx.notes.push_back(n);
    }
    ctx.warnings.push_back(body);
    ctx.attachments = 3;
    return {};
  };
  r = run({file("Libreta.enex", "<en-export/>")});
  ASSERT_EQ(r.pages.size(), 1u);
  auto book = repo->page_blocks(r.pages[0], true);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "Libreta");
  ASSERT_TRUE(book->icon);
  EXPECT_EQ(book->icon->value, "\xF0\x9F\x93\x92");
  ASSERT_EQ(book->children.size(), 2u);
  EXPECT_EQ(book->children[1].title, "dos");
  EXPECT_EQ(r.attachments, 3u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"<en-export/>"});
}

TEST_F(ImportFiles, FoldersArchivesAndTables) {
  // A folder: one page named after it holding pages from Markdown, each
  // table a page of its own (the folder "sub" a page holding its table),
  // one database per table page.
  file("tree/a.md", "a");
  file("tree/t.csv", "x");
  file("tree/sub/t.csv", "y");
  std::size_t tables = 0;
  const auto infer = services.infer_columns;
  services.infer_columns = [&](const std::vector<repo::PageRecord>& roots,
                               const std::vector<database::DatabaseSource>& t,
                               const database::TableImportSettings& settings) {
    tables = t.size();
    return infer(roots, t, settings);
  };
  ImportResult r = run({dir.path() / "in" / "tree"});
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(title(r.pages[0]), "tree");
  EXPECT_EQ(repo->page_index().children(store::ParentRef::page(r.pages[0])).size(), 3u);
  EXPECT_EQ(tables, 2u);
  EXPECT_EQ(r.databases, 2u);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];

  // An archive that fails half-way leaves none of its files behind, and the
  // working folder goes in every case.
  fs::path seen;
  services.unpack_archives = [&](const fs::path&, const fs::path& target,
                                 std::vector<fs::path>& recorded) -> Result<std::shared_ptr<const tree::TreeSource>> {
    seen = target;
    recorded.push_back(target / "a.md");
    write(target / "a.md", "a");
    if (fs::exists(target.parent_path() / "fail")) return err("zip roto");
    return std::make_shared<tree::FolderSource>(target);
  };
  const fs::path zip = file("x.zip", "PK");
  r = run({zip});
  EXPECT_EQ(r.pages.size(), 1u);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(seen.parent_path(), repo->tmp_dir());
  EXPECT_FALSE(fs::exists(seen));

  write(repo->tmp_dir() / "fail", "");
  auto un = tree::start_archive_import(services, zip, repo->tmp_dir() / "import-x");
  ASSERT_FALSE(un);
  EXPECT_FALSE(fs::exists(repo->tmp_dir() / "import-x" / "a.md"));
  r = run({zip});
  EXPECT_EQ(r.skipped, std::vector<std::string>{zip.string() + ": zip roto"});
  EXPECT_FALSE(fs::exists(seen));

  // With the plain defaults an archive is reported, not dropped.
  r = page_tree::import_paths(*repo, parent(), {zip}).value();
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_TRUE(r.skipped[0].starts_with(zip.string() + ": "));
}

}  // namespace files_test
}  // namespace plumwick::imports

namespace plumwick::imports {
namespace files_test {

TEST_F(ImportFiles, StepsRunOneAtATimeAndCancelStops) {
  file("tree/a.md", "a");
  file("tree/b.md", "b");
  file("tree/c.md", "c");
  std::size_t steps = 0, files_read = 0;
  page_tree::RepoAccess access = page_tree::direct_access(*repo);
  access.run = [&](const std::function<Result<void>(repo::Repo&)>& step) {
    ++steps;
    return step(*repo);
  };
  services.progress.on_file_read = [&](std::size_t n) { files_read = n; };
  services.progress.on_pages_written = [&](std::size_t n) { cancel = n >= 2; };
  services.progress.cancelled = [&] { return cancel; };
  auto r = page_tree::import_paths(access, parent(), {dir.path() / "in" / "tree", file("d.md", "d")}, services);
  ASSERT_TRUE(r);
  EXPECT_EQ(files_read, 3u);
  // One per batch of pages written (here the folder's page and its three),
  // none for reading; the cancel keeps what was written and stops there.
  EXPECT_EQ(steps, 1u);
  ASSERT_EQ(r->pages.size(), 1u);
  EXPECT_EQ(repo->page_index().children(store::ParentRef::page(r->pages[0])).size(), 3u);
  EXPECT_EQ(r->warnings, std::vector<std::string>{"importación cancelada"});
}

// The tables of a folder and loose CSV files go the same way: each becomes a
// database page whose columns are typed and whose rows hold typed cells.
TEST_F(ImportFiles, FolderTablesAndLooseCsvFilesBecomeTypedDatabases) {
  file("tree/Notes.md", "# Notes\n");
  file("tree/Tasks.csv", "Name,Hours,Done\nWrite,1.5,Yes\nRead,2,No\n");
  const fs::path loose = file("Costs.csv", "Item,Amount,Paid\nTea,3,2024-01-05\nCake,4.5,2024-02-10\n");
  const ImportResult r = run({dir.path() / "in" / "tree", loose});
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(r.databases, 2u);
  std::map<std::string, std::string> by_title;
  for (const std::string& id : r.pages) by_title[title(id)] = id;
  ASSERT_TRUE(by_title.contains("tree"));
  for (const std::string& id : repo->page_index().children(store::ParentRef::page(by_title["tree"])))
    by_title[title(id)] = id;
  ASSERT_EQ(by_title.size(), 4u);
  ASSERT_TRUE(by_title.contains("Notes") && by_title.contains("Tasks") && by_title.contains("Costs"));

  struct Cell {
    std::size_t row, prop;
    std::function<bool(const db::CellValue&)> holds;
  };
  struct Case {
    std::string db;
    std::vector<std::string> props;
    std::vector<std::string> titles;
    std::vector<Cell> cells;
  };
  const Case cases[] = {
      {"Tasks",
       {"Name:title", "Hours:number", "Done:checkbox"},
       {"Write", "Read"},
       {{0, 1, [](const db::CellValue& v) { return v.number == 1.5; }},
        {0, 2, [](const db::CellValue& v) { return v.checked; }},
        {1, 2, [](const db::CellValue& v) { return !v.checked; }}}},
      {"Costs",
       {"Item:title", "Amount:number", "Paid:date"},
       {"Tea", "Cake"},
       {{1, 1, [](const db::CellValue& v) { return v.number == 4.5; }},
        {1, 2, [](const db::CellValue& v) { return v.date && v.date->start == "2024-02-10"; }}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    const std::string id = by_title[c.db];
    const DocState* page = repo->load_doc_state(id);
    ASSERT_NE(page, nullptr);
    const auto schema = plumwick::database::schema_of(*page);
    ASSERT_TRUE(schema);
    std::vector<std::string> props;
    for (const PropDef& p : schema->props) props.push_back(p.name + ":" + p.type);
    EXPECT_EQ(props, c.props);
    const std::vector<std::string> rows = repo->database_rows(id);
    ASSERT_EQ(rows.size(), c.titles.size());
    std::vector<DocState> states;
    std::vector<std::string> titles;
    for (const std::string& row : rows) {
      states.push_back(*repo->load_doc_state(row));
      titles.push_back(rich_text::plain_text(states.back().refresh().title));
    }
    EXPECT_EQ(titles, c.titles);
    for (const Cell& cell : c.cells) {
      DocState& row = states[cell.row];
      const db::CellValue v = db::values::read_cell(schema->props[cell.prop], plumwick::database::row_values(row),
                                                    row.refresh().title);
      EXPECT_TRUE(cell.holds(v)) << "row " << cell.row << ", " << schema->props[cell.prop].name;
    }
  }
}

// A table that cannot be written leaves the pages already written in the
// report; the tables before it stay databases and a warning names its file.
TEST_F(ImportFiles, AFailingTableKeepsThePagesWritten) {
  file("tree/a.md", "a");
  file("tree/t.csv", "Name\nx\n");
  file("tree/sub/t.csv", "Name\ny\n");
  std::vector<database::NewDatabase> made;
  std::string failing_source, clash;
  const auto infer = services.infer_columns;
  services.infer_columns = [&](const std::vector<repo::PageRecord>& roots,
                               const std::vector<database::DatabaseSource>& t,
                               const database::TableImportSettings& settings) {
    made = infer(roots, t, settings);
    if (made.size() != 2) return made;
    clash = made[1].rows.at(0).id = made[0].rows.at(0).id;  // a row id the first table takes
    for (const database::DatabaseSource& s : t) {
      if (s.page_id == made[1].id) failing_source = s.source;
    }
    return made;
  };
  const ImportResult r = run({dir.path() / "in" / "tree"});
  ASSERT_EQ(made.size(), 2u);
  ASSERT_EQ(r.pages.size(), 1u);
  const std::vector<std::string> written = repo->page_index().children(store::ParentRef::page(r.pages[0]));
  ASSERT_EQ(written.size(), 3u);
  for (const std::string& id : written) EXPECT_NE(title(id), "<none>") << id;
  EXPECT_EQ(r.databases, 1u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{failing_source + ": ya existe " + clash});
  EXPECT_EQ(repo->database_rows(made[0].id), std::vector<std::string>{clash});
  EXPECT_TRUE(repo->database_rows(made[1].id).empty());
  const DocState* failed = repo->load_doc_state(made[1].id);
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(plumwick::database::schema_of(*failed));
}

// A picked folder is one page named after it, with its files and folders
// below it in the order of their titles, numbers by their value.
TEST_F(ImportFiles, APickedFolderIsOnePageWithItsFilesInTitleOrder) {
  for (const char* name : {"Note 10", "Note 2", "Note 1", "Days/Monday"}) file(std::string("Trip/") + name + ".md", "x");
  const ImportResult r = run({dir.path() / "in" / "Trip"});
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages_written, 6u);  // the folder, its four files and "Days"
  const auto trip = repo->page_blocks(r.pages[0], true);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->title, "Trip");
  EXPECT_EQ(repo->page_index().row(r.pages[0])->parent, parent());
  std::vector<std::string> titles;
  for (const repo::PageRecord& c : trip->children) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Days", "Note 1", "Note 2", "Note 10"}));
  ASSERT_EQ(trip->children[0].children.size(), 1u);
  EXPECT_EQ(trip->children[0].children[0].title, "Monday");
}

// A first heading that repeats the page's title is not kept under it; one
// that differs stays.
TEST_F(ImportFiles, AHeadingThatRepeatsTheTitleIsNotKept) {
  struct Case {
    std::string name, text, title, first;  // the first block as "type:text"
  };
  const Case cases[] = {
      {"a.md", "---\ntitle: Trip\n---\n\n# Trip\n\nbody\n", "Trip", "p:body"},
      {"b.md", "---\ntitle: Trip\n---\n# Other\n", "Trip", "h1:Other"},
      {"c.md", "# Trip\n\nbody\n", "Trip", "p:body"},
      {"d.md", "---\ntitle: \"Trip\"\ncreated: 2024-01-01T00:00:00Z\nupdated: 2024-01-02T00:00:00Z\n---\n\n# Trip\n\nbody\n",
       "Trip", "p:body"},
      {"Trip.html", "<h1>Trip</h1><p>body</p>", "Trip", "p:body"},
      {"Plan.html", "<h1>Trip</h1><p>body</p>", "Plan", "h1:Trip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportResult r = run({file(c.name, c.text)});
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages_written, 1u);
    const auto rec = repo->page_blocks(r.pages[0], false);
    ASSERT_TRUE(rec && !rec->blocks.empty());
    EXPECT_EQ(rec->title, c.title);
    const BlockRecord& b = rec->blocks.front();
    EXPECT_EQ(b.t + ":" + (b.text ? rich_text::plain_text(*b.text) : ""), c.first);
  }
}

// Pages are written while the files are still being read, a batch at a
// time, so that an import never holds more than a batch of pages.
TEST_F(ImportFiles, PagesAreWrittenWhileTheFilesAreRead) {
  const std::size_t pages = page_tree::kImportBatchPages * 3;
  for (std::size_t i = 0; i < pages; ++i) file("tree/p" + std::to_string(i) + ".md", "text " + std::to_string(i));
  std::atomic<std::size_t> files_read = 0;  // the batches are written on another thread
  std::vector<std::size_t> read_at_step;
  page_tree::RepoAccess access = page_tree::direct_access(*repo);
  access.run = [&](const std::function<Result<void>(repo::Repo&)>& step) {
    read_at_step.push_back(files_read.load());
    return step(*repo);
  };
  services.progress.on_file_read = [&](std::size_t n) { files_read = n; };
  auto r = page_tree::import_paths(access, parent(), {dir.path() / "in" / "tree"}, services);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(files_read.load(), pages);
  ASSERT_GE(read_at_step.size(), 3u);
  EXPECT_LT(read_at_step.front(), pages);
  ASSERT_EQ(r->pages.size(), 1u);
  EXPECT_EQ(repo->page_index().children(store::ParentRef::page(r->pages[0])).size(), pages);
}

// A batch is written while the next one is read; one whose step fails ends
// the import of its folder with its error: the batches before it stay, and
// none after it is written, not even the one read meanwhile.
TEST_F(ImportFiles, AFailingBatchKeepsTheBatchesBeforeItAndWritesNoneAfter) {
  const std::size_t pages = page_tree::kImportBatchPages * 4;
  for (std::size_t i = 0; i < pages; ++i) file("tree/p" + std::to_string(i) + ".md", "text " + std::to_string(i));
  std::atomic<std::size_t> steps = 0;
  page_tree::RepoAccess access = page_tree::direct_access(*repo);
  access.run = [&](const std::function<Result<void>(repo::Repo&)>& step) -> Result<void> {
    if (++steps == 2) return err_code("disk_full", "disco lleno");
    return step(*repo);
  };
  const std::size_t before = repo->page_index().pages().size();
  auto r = page_tree::import_paths(access, parent(), {dir.path() / "in" / "tree"}, services);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(steps.load(), 2u);
  EXPECT_EQ(r->pages_written, page_tree::kImportBatchPages);
  EXPECT_EQ(r->skipped_codes, std::vector<std::string>{"disk_full"});
  EXPECT_EQ(repo->page_index().pages().size() - before, page_tree::kImportBatchPages);
  // The written batch's pages (the folder's page and the first files) are
  // found, their entries due or written.
  auto hits = repo::search(*repo, "text", 2 * page_tree::kImportBatchPages);
  ASSERT_TRUE(hits) << hits.error().message;
  EXPECT_EQ(hits->size(), page_tree::kImportBatchPages - 1);
}

// A page that cannot be written in the midst of a batch ends the import
// there: the pages before it are kept, in memory as on disk, and searchable,
// the error is reported, and none after it is written.
TEST_F(ImportFiles, APageThatFailsInTheMidstOfABatchKeepsThePagesBeforeIt) {
  const std::size_t pages = page_tree::kImportBatchPages * 2;
  for (std::size_t i = 0; i < pages; ++i) file("tree/p" + std::to_string(i) + ".md", "text " + std::to_string(i));
  const std::size_t failing = page_tree::kImportBatchPages + 20;  // in the second batch
  ASSERT_TRUE(repo->db().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON page WHEN NEW.title = 'p" +
                              std::to_string(failing) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  ASSERT_TRUE(repo->ensure_page_index());
  const std::size_t before = repo->page_index().pages().size();
  const ImportResult r = run({dir.path() / "in" / "tree"});
  EXPECT_EQ(r.pages_written, failing + 1);  // the folder's page and the files before the failing one
  ASSERT_EQ(r.skipped_codes.size(), 1u);
  ASSERT_EQ(r.pages.size(), 1u);
  const auto state = [&] {
    std::string out;
    for (const std::string& id : repo->page_index().children(store::ParentRef::page(r.pages[0])))
      out += title(id) + ",";
    auto hits = repo::search(*repo, "text", 2 * pages);
    out += "|" + (hits ? std::to_string(hits->size()) : hits.error().message);
    out += "|" + std::to_string(repo->page_index().pages().size() - before);
    return out;
  };
  std::string expected;
  for (std::size_t i = 0; i < failing; ++i) expected += "p" + std::to_string(i) + ",";
  expected += "|" + std::to_string(failing) + "|" + std::to_string(failing + 1);
  EXPECT_EQ(state(), expected);
  EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM kv WHERE key >= 'ftsdue:' AND key < 'ftsdue;'"), 0);
  reopen();
  ASSERT_TRUE(repo->ensure_page_index());
  EXPECT_EQ(state(), expected);
}

// The full-text entries of a batch are written together at its end: every
// page of every batch is found by its own word, once, and only it.
TEST_F(ImportFiles, EveryPageOfEachBatchIsSearchable) {
  const std::size_t pages = page_tree::kImportBatchPages + 5;
  auto word = [](std::size_t i) {
    return std::string("zq") + static_cast<char>('a' + i / 26 % 26) + static_cast<char>('a' + i % 26) + "word";
  };
  for (std::size_t i = 0; i < pages; ++i)
    file("tree/p" + std::to_string(i) + ".md", "common text " + word(i) + "\n");
  const ImportResult r = run({dir.path() / "in" / "tree"});
  ASSERT_EQ(r.pages_written, pages + 1);
  // Written by the import itself, none left due for a search to write.
  EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM page_fts"), static_cast<std::int64_t>(pages + 1));
  EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM kv WHERE key >= 'ftsdue:' AND key < 'ftsdue;'"), 0);
  for (std::size_t i : {std::size_t{0}, page_tree::kImportBatchPages - 1, page_tree::kImportBatchPages, pages - 1}) {
    auto hits = repo::search(*repo, word(i), 10);
    ASSERT_TRUE(hits) << hits.error().message;
    ASSERT_EQ(hits->size(), 1u) << word(i);
    EXPECT_EQ(hits->front().page.title, "p" + std::to_string(i));
  }
  auto all = repo::search(*repo, "common", 2 * pages);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), pages);
}

// The entries of batches carried to a later one are written when the import
// ends, also when it was cancelled after a few batches.
TEST_F(ImportFiles, CarriedSearchEntriesAreWrittenWhenTheImportEnds) {
  const std::size_t pages = page_tree::kImportBatchPages * 5 + 3;
  for (std::size_t i = 0; i < pages; ++i) file("tree/p" + std::to_string(i) + ".md", "text " + std::to_string(i));
  for (const std::size_t cancel_after : {std::size_t{0}, page_tree::kImportBatchPages * 2}) {
    SCOPED_TRACE(cancel_after);
    reopen();
    ASSERT_TRUE(repo->ensure_page_index());
    bool cancel = false;
    services.progress.on_pages_written = [&](std::size_t n) { cancel = cancel_after > 0 && n >= cancel_after; };
    services.progress.cancelled = [&] { return cancel; };
    const std::size_t before = repo->page_index().pages().size();
    const std::int64_t entries = store::query_int(repo->db(), "SELECT COUNT(*) FROM page_fts").value_or(-1);
    auto r = page_tree::import_paths(page_tree::direct_access(*repo), parent(), {dir.path() / "in" / "tree"}, services);
    ASSERT_TRUE(r) << r.error().message;
    const std::size_t made = repo->page_index().pages().size() - before;
    EXPECT_EQ(made, cancel_after > 0 ? cancel_after : pages + 1);
    EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM kv WHERE key >= 'ftsdue:' AND key < 'ftsdue;'"), 0);
    EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM page_fts"), entries + static_cast<std::int64_t>(made));
  }
}

// A batch cut short by its attachments' bytes leaves its entries to the
// batches after it; they are all written, also when the import is cancelled.
TEST_F(ImportFiles, EntriesOfABatchCutShortByItsAttachmentsAreWritten) {
  const std::size_t pages = page_tree::kImportBatchPages * 2 + 3;
  for (std::size_t i = 0; i < pages; ++i)
    file("tree/p" + std::to_string(i) + ".md", "text " + std::to_string(i) + (i == 3 ? "\n\n![big](big.png)\n" : "\n"));
  file("tree/big.png", std::string(page_tree::kImportBatchBytes + 1, 'x'));
  for (const bool cancel_early : {false, true}) {
    SCOPED_TRACE(cancel_early);
    reopen();
    ASSERT_TRUE(repo->ensure_page_index());
    std::size_t written = 0;
    services.progress.on_pages_written = [&](std::size_t n) { written = n; };
    services.progress.cancelled = [&] { return cancel_early && written > page_tree::kImportBatchPages; };
    const std::size_t before = repo->page_index().pages().size();
    const std::int64_t entries = store::query_int(repo->db(), "SELECT COUNT(*) FROM page_fts").value_or(-1);
    auto r = page_tree::import_paths(page_tree::direct_access(*repo), parent(), {dir.path() / "in" / "tree"}, services);
    ASSERT_TRUE(r) << r.error().message;
    const std::size_t made = repo->page_index().pages().size() - before;
    EXPECT_EQ(made, cancel_early ? written : pages + 1);
    EXPECT_LT(made, cancel_early ? pages : pages + 2);
    EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM kv WHERE key >= 'ftsdue:' AND key < 'ftsdue;'"), 0);
    EXPECT_EQ(store::query_int(repo->db(), "SELECT COUNT(*) FROM page_fts"), entries + static_cast<std::int64_t>(made));
  }
}

}  // namespace files_test
}  // namespace plumwick::imports

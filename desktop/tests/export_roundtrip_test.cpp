// A workspace exported as a zip archive and imported into an empty one keeps
// its page tree, its texts, its links between pages and its attachments.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "crdt/database/database_export.h"
#include "crdt/database/database_write.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/database/projection.h"
#include "engine/database/testing/writers.h"
#include "engine/export/db_csv.h"
#include "engine/export/export.h"
#include "engine/import/files.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick {
namespace export_roundtrip_test {

using repo::testing::RepoTest;

// Fills a workspace, exports it to an archive, imports that into an empty workspace and compares
// the two. Ids cannot be compared across workspaces, so both sides are first turned into shapes
// that name pages, databases and attachments by their titles and names; shape_of does this for a
// page and its sub-pages, db_shape for a database. The shapes of the source must be taken before
// export_and_import, because that call closes the source and puts the new workspace in its place.
// The dump functions write the same shapes as text to make a failure readable.
struct Shape {
  std::string title;
  std::vector<std::string> texts;   // the blocks' plain texts
  std::vector<std::string> links;   // link targets as titles ("page:" + title) or attachment names
  std::map<std::string, std::string> attachments;  // name -> content
  std::vector<Shape> children;
  // Compares member by member, and through the children the whole tree below.
  bool operator==(const Shape&) const = default;
};

// Missing content and empty content both give an empty string, so the shapes do not tell them
// apart.
std::string read_all(const std::optional<std::vector<std::uint8_t>>& c) {
  return c ? std::string(c->begin(), c->end()) : std::string();
}

// The text of a block with every attachment reference, a linked text or an
// attachment embed (which a link to an attachment reads back as), written
// "[att]"; the link targets beside it.
std::string block_text(const RichText& text, std::vector<std::string>& links) {
  std::string out;
  for (const Run& r : text) {
    if (r.is_embed) {
      // An attachment embed is an object whose "m" is "att" and whose "id" names the attachment;
      // anything else falls through to the placeholder.
      const json::Value* m = r.value.as_object() ? r.value.as_object()->find("m") : nullptr;
      const json::Value* id = r.value.as_object() ? r.value.as_object()->find("id") : nullptr;
      if (m && id && m->as_string() == "att") {
        links.push_back("att:" + std::string(*id->as_string()));
        out += "[att]";
        continue;
      }
      // Other embeds become the object replacement character: their position is compared, but not
      // what they show.
      out += "\uFFFC";
      continue;
    }
    const auto it = r.marks.find("link");
    // Stays empty when there is no link mark or when its value is not a string.
    const auto target = it == r.marks.end() ? std::nullopt : it->second.as_string();
    if (target) links.emplace_back(*target);
    // Only the words of an attachment link are replaced, since they are lost when it comes back as
    // an embed. "A ", a linked "photo" and " here" give "A [att] here"; a link to a page keeps its
    // words.
    out += target && target->starts_with("att:") ? "[att]" : r.text;
  }
  return out;
}

// Goes down through p.children, so the record must have been read with its sub-pages for the whole
// tree to be compared.
Shape shape_of(repo::Repo& r, const repo::PageRecord& p) {
  Shape s;
  s.title = p.title;
  for (const BlockRecord& b : p.blocks) {
    // Blocks without text, such as that of an inline database, leave no trace here; the database
    // test checks those with shelf_layout.
    if (b.text) s.texts.push_back(block_text(*b.text, s.links));
  }
  // Links named by what they point to, so that ids of both workspaces compare.
  for (std::string& l : s.links) {
    if (l.starts_with("page:")) {
      // The prefix "page:" has five characters and the id follows. An id that the index does not
      // know becomes "page:?".
      const auto* row = r.page_index().row(l.substr(5));
      l = "page:" + (row ? row->title : std::string("?"));
    } else if (l.starts_with("att:")) {
      // Only the page's own attachments are searched. A target that is not among them keeps its
      // id.
      for (const auto& a : p.attachments)
        if (a.id == l.substr(4)) l = "att:" + a.name;
    }
  }
  // The map is keyed by name, so a test page should not carry two attachments of the same name.
  for (const auto& a : p.attachments) s.attachments[a.name] = read_all(a.content);
  for (const repo::PageRecord& c : p.children) s.children.push_back(shape_of(r, c));
  // Imported siblings come in the order of their file names.
  std::ranges::sort(s.children, {}, &Shape::title);
  return s;
}

// The shapes as text, one line per page, so that a failure shows what differs.
std::string dump(const std::vector<Shape>& shapes, int indent = 0) {
  std::string out;
  // A std::function, because the lambda has to call itself for the children.
  std::function<void(const Shape&, int)> walk = [&](const Shape& s, int depth) {
    // A page at depth 1 comes out as "  Plan: Q1/Q2 | [See the notes] <page:Notes>", with two
    // spaces for each level and any attachments in braces at the end.
    out += std::string(depth * 2, ' ') + s.title + " |";
    for (const auto& t : s.texts) out += " [" + t + "]";
    for (const auto& l : s.links) out += " <" + l + ">";
    for (const auto& [n, c] : s.attachments) out += " {" + n + "=" + c + "}";
    out += "\n";
    for (const Shape& c : s.children) walk(c, depth + 1);
  };
  for (const Shape& s : shapes) walk(s, indent);
  return out;
}

// The fixture for both tests. The repository and the folder come from the base class, and
// export_and_import exchanges the repository, so nothing obtained from the old one by pointer or
// reference may be used after it.
class ExportRoundTrip : public RepoTest {
 protected:
  std::string page(const store::ParentRef& parent, const std::string& title, std::vector<BlockRecord> blocks) {
    auto id = repo->create_page(parent, title, std::nullopt, std::nullopt, blocks);
    EXPECT_TRUE(id) << id.error().message;
    // A failure is recorded above and the test goes on with an empty id.
    return id.value_or("");
  }
  // Reopens the repository with the database projection installed.
  void open_with_projection() {
    repo::RepoHooks h = hooks();
    h.database = db::make_projection("UTC");
    reopen_with(std::move(h));
  }
  // Exports the pages into an archive (expecting these counts), then imports
  // it without warnings into an empty workspace.
  std::optional<imports::page_tree::ImportResult> export_and_import(const std::vector<std::string>& roots,
                                                                    exports::ExportCounts expected,
                                                                    bool projection) {
    const auto archive = dir.path() / "export.zip";
    auto counts = exports::export_pages(*repo, roots, true, archive);
    // The ASSERT macros need a function that returns void, so failures here are recorded by hand
    // and the caller checks for an empty result.
    if (!counts) {
      ADD_FAILURE() << counts.error().message;
      return std::nullopt;
    }
    EXPECT_EQ(counts->pages, expected.pages);
    EXPECT_EQ(counts->attachments, expected.attachments);
    // The repository is closed before its folder is moved. With the folder gone from its usual
    // place, reopening starts with an empty workspace; the archive lies beside that folder and
    // stays.
    repo.reset();
    std::filesystem::rename(dir.path() / "acct", dir.path() / "source");
    // Databases can only be read with the projection installed; the test with plain pages does
    // without it.
    if (projection)
      open_with_projection();
    else
      reopen();
    auto imported = imports::page_tree::import_paths(*repo, store::ParentRef::space(repo->personal_space()), {archive});
    if (!imported) {
      ADD_FAILURE() << imported.error().message;
      return std::nullopt;
    }
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(imported->warnings.empty()) << imported->warnings.front();
    return std::move(*imported);
  }
  static BlockRecord para(std::vector<plumwick::Run> runs) { return BlockRecord("p", RichText(std::move(runs))); }
  // The target takes the form "page:" or "att:" followed by an id, which is what block_text and
  // shape_of take apart again.
  static plumwick::Run link(const std::string& text, const std::string& target) {
    return plumwick::Run::text_run(text, {{"link", json::Value(target)}});
  }
};

TEST_F(ExportRoundTrip, TreeTextsLinksAndAttachments) {
  const store::ParentRef top = store::ParentRef::space(repo->personal_space());
  // The letter outside ASCII, the ampersand and the quotes must survive being encoded for the
  // archive and decoded again.
  const std::string projects = page(top, "Projects", {para({plumwick::Run::text_run("The projects, and a note on ñ & \"quotes\".")})});
  // The slash cannot stand in a file name, so the title has to come back from something other than
  // the name alone. The page starts without blocks because its links need pages that are created
  // after it.
  const std::string plan = page(store::ParentRef::page(projects), "Plan: Q1/Q2", {});
  const std::string notes = page(store::ParentRef::page(plan), "Notes", {para({plumwick::Run::text_run("Deep notes")})});
  const std::string inbox = page(top, "Inbox", {para({plumwick::Run::text_run("Go "), link("back to the plan", "page:" + plan), plumwick::Run::text_run(" soon")})});
  // The escape ends at P, which is no hexadecimal digit, so the first byte is 0x89. That byte is
  // not valid UTF-8 at this place, which shows whether the content is kept as bytes and not
  // treated as text.
  std::istringstream photo("\x89PNG fake bytes");
  auto att = repo::add_attachment(*repo, plan, "photo 1.png", "image/png", photo, std::nullopt, std::nullopt);
  ASSERT_TRUE(att) << att.error().message;
  // The three links cover a page below this one, an attachment of this page, and a page under
  // another exported root.
  ASSERT_TRUE(repo->edit(plan, repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {para({plumwick::Run::text_run("See "), link("the notes", "page:" + notes)}),
                             para({plumwick::Run::text_run("A "), link("photo", "att:" + att->first), plumwick::Run::text_run(" here")}),
                             para({plumwick::Run::text_run("Then the "), link("inbox", "page:" + inbox)})});
    });
  }));

  std::vector<Shape> before;
  // Read now, because the export helper closes this repository.
  for (const std::string& id : {projects, inbox}) before.push_back(shape_of(*repo, *repo->page_blocks(id, true)));
  // Four pages, which are Projects, Plan, Notes and Inbox, and one attachment, the photo.
  const auto imported = export_and_import({projects, inbox}, {4, 1}, false);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->attachments, 1u);

  std::vector<Shape> after;
  // The new workspace is asked for its top pages, since the ids in projects and inbox belong to
  // the source.
  for (const std::string& id : repo->page_index().children(store::ParentRef::space(repo->personal_space())))
    after.push_back(shape_of(*repo, *repo->page_blocks(id, true)));
  // Both lists are sorted by title, because imported pages come in the order of their file names.
  std::ranges::sort(before, {}, &Shape::title);
  std::ranges::sort(after, {}, &Shape::title);
  EXPECT_EQ(after, before);
  // Compares the same content as text, so that a failure shows the pages line by line.
  EXPECT_EQ(dump(after), dump(before));
}

using db::testing::prop;

PropDef with_options(PropDef p, std::vector<SelectOption> options) {
  p.options = std::move(options);
  return p;
}

// A database as the user sees it: its title, its columns with their types
// (a relation with the title of the database it points to and whether it
// has a twin), and its table, with the items of every cell in name order.
struct DbShape {
  std::string title;
  // A column reads as name and type, and a relation adds its target: "by:relation>Authors+twin".
  std::vector<std::string> columns;
  // The first line is the header, the others are the rows.
  std::vector<std::vector<std::string>> table;
  // The rows again as pages, for what a table does not show: bodies, attachments and sub-pages.
  std::vector<Shape> rows;
  bool inline_db = false;
  bool operator==(const DbShape&) const = default;
};

// Brings the items of a cell into a fixed order, so "space, classic" becomes "classic, space". A
// plain text with a comma is reordered in the same way, which does no harm to the comparison
// because both sides go through it.
std::string sorted_items(const std::string& cell) {
  std::vector<std::string> items;
  for (std::size_t start = 0;;) {
    const std::size_t at = cell.find(", ", start);
    items.push_back(cell.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  std::ranges::sort(items);
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Needs the projection installed and the id of a database in the index; the title is read without
// a check.
DbShape db_shape(repo::Repo& r, const std::string& id) {
  DbShape s;
  s.title = r.page_index().row(id)->title;
  const std::optional<DbSchema> schema = db::projection_of(r)->db_schema(r, id);
  EXPECT_TRUE(schema) << id;
  // The failure is already recorded, and the shape returned holds the title alone.
  if (!schema) return s;
  s.inline_db = schema->inline_db;
  // The first view decides which columns are read and in what order. A database without views is
  // read without one.
  std::optional<std::string> view;
  if (!schema->views.empty()) view = schema->views.front().id;
  for (const PropDef& p : plumwick::database::export_columns(*schema, view ? &schema->views.front() : nullptr)) {
    std::string c = p.name + ":" + p.type;
    if (p.type == "relation") {
      // The relation stores the id of its target, which is replaced by the title here so that both
      // workspaces compare. A target that is not found shows as "?".
      const auto target = p.cfg.find("db");
      const store::PageRow* db = target && target->as_string() ? r.page_index().row(*target->as_string()) : nullptr;
      c += ">" + (db ? db->title : std::string("?")) + (p.cfg.contains("twin") ? "+twin" : "");
    }
    s.columns.push_back(c);
  }
  auto table = exports::view_table(r, id, view);
  EXPECT_TRUE(table) << table.error().message;
  if (table) {
    for (auto& line : *table)
      for (std::string& cell : line) cell = sorted_items(cell);
    // Sorts the rows but leaves the header at the front, so the order of the rows is not part of
    // the comparison.
    std::sort(table->begin() + 1, table->end());
    s.table = *table;
  }
  for (const std::string& row : r.page_index().children(store::ParentRef::db(id)))
    s.rows.push_back(shape_of(r, *r.page_blocks(row, true)));
  std::ranges::sort(s.rows, {}, &Shape::title);
  return s;
}

std::vector<DbShape> db_shapes(repo::Repo& r) {
  std::vector<DbShape> out;
  // Goes through every page of the index, not just the top ones, so the inline database inside a
  // page is included.
  for (const auto& [id, row] : r.page_index().pages())
    if (row.is_db) out.push_back(db_shape(r, id));
  std::ranges::sort(out, {}, &DbShape::title);
  return out;
}

std::string dump_dbs(const std::vector<DbShape>& dbs) {
  std::string out;
  for (const DbShape& d : dbs) {
    out += d.title + (d.inline_db ? " (inline):" : ":");
    for (const std::string& c : d.columns) out += " " + c;
    out += "\n";
    for (const auto& line : d.table) {
      for (const std::string& cell : line) out += " | " + cell;
      out += "\n";
    }
    // The pages of the rows follow their table, indented by one level.
    out += dump(d.rows, 1);
  }
  return out;
}

// Databases come back as the same databases: their columns and types, every
// cell value, relations between two databases as twins, and their rows as
// pages with their bodies, attachments (of any name) and sub-pages; an
// inline database inside a page comes back too.
TEST_F(ExportRoundTrip, DatabasesRowsRelationsAndAttachments) {
  // Must come before the first database is made, as the repository of the fixture is replaced
  // here.
  open_with_projection();
  const store::ParentRef top = store::ParentRef::space(repo->personal_space());
  // The ids are given by the caller, so a relation can name a database that is created later:
  // Books points to "authors" before that exists. The ASSERT inside leaves only this lambda, and
  // the test goes on.
  const auto make_db = [&](const store::ParentRef& parent, const std::string& id, const std::string& title,
                           const std::vector<PropDef>& props, bool inline_db) {
    auto made = repo->create_page_with(parent, id, std::nullopt, std::nullopt, title,
                                       [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                         // A custom creation callback has to write the page's own
                                         // metadata itself, before the schema is added in the same
                                         // step.
                                         repo::Repo::write_new_page_meta(e, m);
                                         return plumwick::database::write_schema(
                                             e, SchemaTarget{SchemaTarget::NewPage{inline_db}}, props,
                                             {plumwick::database::new_view("v", "Table", "table", "a0")});
                                       });
    ASSERT_TRUE(made) << made.error().message;
  };
  // The rows below refer to an option by its first field, such as g1, and not by the name Novel.
  const std::vector<SelectOption> genres = {SelectOption{"g1", "Novel", "gray", "a0"},
                                            SelectOption{"g2", "Essay", "blue", "a1"}};
  const std::vector<SelectOption> tags = {SelectOption{"t1", "classic", "gray", "a0"},
                                          SelectOption{"t2", "space", "red", "a1"}};
  const PropDef title = prop("title", "title");
  make_db(top, "books", "Books",
          {title, prop("pages", "number"), with_options(prop("genre", "select"), genres),
           with_options(prop("tags", "multi_select"), tags), prop("read", "date"), prop("done", "checkbox"),
           prop("site", "url"), prop("mail", "email"), prop("phone", "phone"), prop("note", "text"),
           prop("by", "relation", json::Object().set("db", "authors").set("twin", "wrote"))},
          false);
  make_db(top, "authors", "Authors",
          {title, prop("wrote", "relation", json::Object().set("db", "books").set("twin", "by"))}, false);
  using Ops = std::vector<std::pair<Path, json::Value>>;
  // Creates a row as a page whose parent is the database. The values are written directly to their
  // paths, without a check against the columns.
  const auto row = [&](const std::string& db, const std::string& id, const std::string& title, const Ops& ops,
                       const std::string& note, std::vector<BlockRecord> body, const std::string& sort) {
    auto made = repo->create_page_with(store::ParentRef::db(db), id, std::nullopt, std::nullopt, title,
                                       [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                         // The metadata arrives as const, so a copy takes the sort
                                         // key that gives the rows a fixed order.
                                         repo::NewPageMeta meta = m;
                                         meta.sort = sort;
                                         repo::Repo::write_new_page_meta(e, meta);
                                         for (const auto& [path, value] : ops) e.push_op(path, value);
                                         if (!body.empty()) PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, body));
                                         // A row without a note gets no text at all in that
                                         // column, not an empty one. A note is rich text and is
                                         // inserted as such, while the other values are set by
                                         // path.
                                         if (note.empty()) return Result<void>{};
                                         return plumwick::insert_rich_text(e, EditTarget::prop("note"),
                                                                           rich_text::from_text(note));
                                       });
    ASSERT_TRUE(made) << made.error().message;
  };
  // Both ends of the twin relation are written by hand: here a1 names b1, and below b1 names a1.
  // If one end were left out, the two databases would disagree before the export.
  row("authors", "a1", "Frank Herbert", {{Path{"prop", "wrote", "b1"}, json::Value(true)}}, "",
      {para({plumwick::Run::text_run("Wrote Dune.")})}, "a0");
  // Two books in one cell make a list with several items, for which sorted_items is needed.
  row("authors", "a2", "Ursula K. Le Guin",
      {{Path{"prop", "wrote", "b2"}, json::Value(true)}, {Path{"prop", "wrote", "b3"}, json::Value(true)}}, "", {},
      "a1");
  // This row fills every column of Books, so each type has at least one value to bring back.
  row("books", "b1", "Dune",
      {{Path{"prop", "pages"}, json::Value(412)},
       {Path{"prop", "genre"}, json::Value("g1")},
       {Path{"prop", "tags", "t1"}, json::Value(true)},
       {Path{"prop", "tags", "t2"}, json::Value(true)},
       {Path{"prop", "read"}, json::Value(json::Object().set("start", "2024-03-05"))},
       {Path{"prop", "done"}, json::Value(true)},
       {Path{"prop", "site"}, json::Value("https://example.com/dune")},
       {Path{"prop", "mail"}, json::Value("fan@example.com")},
       {Path{"prop", "phone"}, json::Value("+34 600 123 456")},
       {Path{"prop", "by", "a1"}, json::Value(true)}},
      "A classic, with \"quotes\"", {para({plumwick::Run::text_run("A desert planet.")})}, "a0");
  // The checkbox is set to false here and left out in the next row, so both forms go through the
  // export. The address, mail, phone and note stay empty.
  row("books", "b2", "The Dispossessed",
      {{Path{"prop", "pages"}, json::Value(387)},
       {Path{"prop", "genre"}, json::Value("g1")},
       {Path{"prop", "tags", "t2"}, json::Value(true)},
       {Path{"prop", "read"}, json::Value(json::Object().set("start", "2023-11-20"))},
       {Path{"prop", "done"}, json::Value(false)},
       {Path{"prop", "by", "a2"}, json::Value(true)}},
      "", {}, "a1");
  row("books", "b3", "Dancing at the Edge",
      {{Path{"prop", "pages"}, json::Value(306)},
       {Path{"prop", "genre"}, json::Value("g2")},
       {Path{"prop", "by", "a2"}, json::Value(true)}},
      "Essays", {}, "a2");
  // Row attachments, one of them a text file, and a sub-page of a row.
  std::istringstream notes_txt("plain notes\n"), cover("\x89PNG cover");
  // A text file must return as an attachment of its row and not be taken for a page to import; the
  // content is compared through the row's shape.
  auto txt = repo::add_attachment(*repo, "b1", "notes.txt", "text/plain", notes_txt, std::nullopt, std::nullopt);
  auto png = repo::add_attachment(*repo, "b1", "cover.png", "image/png", cover, std::nullopt, std::nullopt);
  ASSERT_TRUE(txt && png);
  // One link goes to an attachment of the row itself, the other to a row of another database.
  ASSERT_TRUE(repo->edit("b1", repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {para({plumwick::Run::text_run("Read "), link("my notes", "att:" + txt->first),
                                   plumwick::Run::text_run(" first")}),
                             para({plumwick::Run::text_run("By "), link("Frank", "page:a1")})});
    });
  }));
  // A page below a row, which the import has to hang under the row and not under the database.
  page(store::ParentRef::page("b1"), "Chapter 1", {para({plumwick::Run::text_run("Beginnings")})});
  // An inline database inside a page.
  const std::string shelf = page(top, "Shelf", {});
  make_db(store::ParentRef::page(shelf), "wish", "Wishlist",
          {title, prop("price", "number")}, true);
  // A number with a fraction, next to the whole numbers in Books.
  row("wish", "w1", "Solaris", {{Path{"prop", "price"}, json::Value(12.5)}}, "", {}, "a0");
  // Making the database leaves no block in the page. This one marks its place between the two
  // paragraphs and names it by id.
  BlockRecord wish_block("child_db");
  wish_block.a["db"] = json::Value("wish");
  ASSERT_TRUE(repo->edit(shelf, repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {para({plumwick::Run::text_run("My shelf")}), wish_block,
                             para({plumwick::Run::text_run("Read soon")})});
    });
  }));
  // The shelf's blocks, its inline database's block naming the database by
  // its title and whether it is the shelf's inline child.
  const auto shelf_layout = [&](const std::string& id) {
    std::vector<std::string> out;
    const std::optional<repo::PageRecord> read = repo->page_blocks(id, false);
    if (!read) return out;
    for (const BlockRecord& b : read->blocks) {
      std::string kind = b.t;
      // Only a block with a text in "db" gets more than its kind, so a paragraph stays "p".
      if (const auto db = b.a.find("db"); db != b.a.end() && db->second.as_string()) {
        const store::PageRow* row = repo->page_index().row(std::string(*db->second.as_string()));
        const auto kids = repo->page_index().children(store::ParentRef::page(id));
        kind += ">" + (row ? row->title : std::string("?"));
        // Marks the database as a child only if it really lies under this page, so a block that
        // names a database elsewhere gives a different text.
        if (row && std::ranges::find(kids, std::string(*db->second.as_string())) != kids.end()) kind += " (child)";
      }
      out.push_back(std::move(kind));
    }
    return out;
  };
  const std::vector<std::string> shelf_before = shelf_layout(shelf);
  // Fixes the state before the export. An unreadable page gives an empty list, and without this
  // check two empty lists would compare as equal at the end.
  ASSERT_EQ(shelf_before, (std::vector<std::string>{"p", "child_db>Wishlist (child)", "p"}));

  const std::vector<DbShape> before = db_shapes(*repo);
  // Makes sure that all three databases were found, so the later comparison is not one of empty
  // lists.
  ASSERT_EQ(before.size(), 3u);
  std::vector<Shape> pages_before;
  // The same tree seen as pages. This covers the text of the shelf, which belongs to no database.
  for (const std::string& id : repo->page_index().children(top))
    pages_before.push_back(shape_of(*repo, *repo->page_blocks(id, true)));
  std::ranges::sort(pages_before, {}, &Shape::title);

  // 3 databases, 6 rows, a row's sub-page and the shelf.
  const auto imported = export_and_import(repo->page_index().children(top), {11, 2}, true);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->databases, 3u);
  EXPECT_EQ(imported->attachments, 2u);

  const std::vector<DbShape> after = db_shapes(*repo);
  // The text comes first because it shows in a failure which row or cell differs; the comparison
  // of the shapes does not depend on how they are printed.
  EXPECT_EQ(dump_dbs(after), dump_dbs(before));
  EXPECT_EQ(after, before);
  std::vector<Shape> pages_after;
  // Asks the new repository for its space again instead of using top, which was taken from the
  // source.
  for (const std::string& id : repo->page_index().children(store::ParentRef::space(repo->personal_space())))
    pages_after.push_back(shape_of(*repo, *repo->page_blocks(id, true)));
  std::ranges::sort(pages_after, {}, &Shape::title);
  EXPECT_EQ(dump(pages_after), dump(pages_before));
  EXPECT_EQ(pages_after, pages_before);
  // The shelf keeps its inline database's block in its place, naming the
  // imported database.
  std::optional<std::string> shelf_after;
  for (const std::string& id : repo->page_index().children(store::ParentRef::space(repo->personal_space())))
    if (repo->page_index().row(id)->title == "Shelf") shelf_after = id;
  // Without this page there is no id for the layout check below. It was looked up by title because
  // the id in shelf belongs to the source.
  ASSERT_TRUE(shelf_after);
  EXPECT_EQ(shelf_layout(*shelf_after), shelf_before);
}

}  // namespace export_roundtrip_test
}  // namespace plumwick

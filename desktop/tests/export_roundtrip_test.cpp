// A workspace exported as a zip archive and imported into an empty one keeps
// its page tree, its texts, its links between pages and its attachments.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "crdt/rich_text_edit.h"
#include "engine/export/export.h"
#include "engine/import/files.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick {
namespace export_roundtrip_test {

using repo::testing::RepoTest;

struct Shape {
  std::string title;
  std::vector<std::string> texts;   // the blocks' plain texts
  std::vector<std::string> links;   // link targets as titles ("page:" + title) or attachment names
  std::map<std::string, std::string> attachments;  // name -> content
  std::vector<Shape> children;
  bool operator==(const Shape&) const = default;
};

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
      const json::Value* m = r.value.as_object() ? r.value.as_object()->find("m") : nullptr;
      const json::Value* id = r.value.as_object() ? r.value.as_object()->find("id") : nullptr;
      if (m && id && m->as_string() == "att") {
        links.push_back("att:" + std::string(*id->as_string()));
        out += "[att]";
        continue;
      }
      out += "\uFFFC";
      continue;
    }
    const auto it = r.marks.find("link");
    const auto target = it == r.marks.end() ? std::nullopt : it->second.as_string();
    if (target) links.emplace_back(*target);
    out += target && target->starts_with("att:") ? "[att]" : r.text;
  }
  return out;
}

Shape shape_of(repo::Repo& r, const repo::PageRecord& p) {
  Shape s;
  s.title = p.title;
  for (const BlockRecord& b : p.blocks) {
    if (b.text) s.texts.push_back(block_text(*b.text, s.links));
  }
  // Links named by what they point to, so that ids of both workspaces compare.
  for (std::string& l : s.links) {
    if (l.starts_with("page:")) {
      const auto* row = r.page_index().row(l.substr(5));
      l = "page:" + (row ? row->title : std::string("?"));
    } else if (l.starts_with("att:")) {
      for (const auto& a : p.attachments)
        if (a.id == l.substr(4)) l = "att:" + a.name;
    }
  }
  for (const auto& a : p.attachments) s.attachments[a.name] = read_all(a.content);
  for (const repo::PageRecord& c : p.children) s.children.push_back(shape_of(r, c));
  // Imported siblings come in the order of their file names.
  std::ranges::sort(s.children, {}, &Shape::title);
  return s;
}

class ExportRoundTrip : public RepoTest {
 protected:
  std::string page(const store::ParentRef& parent, const std::string& title, std::vector<BlockRecord> blocks) {
    auto id = repo->create_page(parent, title, std::nullopt, std::nullopt, blocks);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  static BlockRecord para(std::vector<plumwick::Run> runs) { return BlockRecord("p", RichText(std::move(runs))); }
  static plumwick::Run link(const std::string& text, const std::string& target) {
    return plumwick::Run::text_run(text, {{"link", json::Value(target)}});
  }
};

TEST_F(ExportRoundTrip, TreeTextsLinksAndAttachments) {
  const store::ParentRef top = store::ParentRef::space(repo->personal_space());
  const std::string projects = page(top, "Projects", {para({plumwick::Run::text_run("The projects, and a note on ñ & \"quotes\".")})});
  const std::string plan = page(store::ParentRef::page(projects), "Plan: Q1/Q2", {});
  const std::string notes = page(store::ParentRef::page(plan), "Notes", {para({plumwick::Run::text_run("Deep notes")})});
  const std::string inbox = page(top, "Inbox", {para({plumwick::Run::text_run("Go "), link("back to the plan", "page:" + plan), plumwick::Run::text_run(" soon")})});
  std::istringstream photo("\x89PNG fake bytes");
  auto att = repo::add_attachment(*repo, plan, "photo 1.png", "image/png", photo, std::nullopt, std::nullopt);
  ASSERT_TRUE(att) << att.error().message;
  ASSERT_TRUE(repo->edit(plan, repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {para({plumwick::Run::text_run("See "), link("the notes", "page:" + notes)}),
                             para({plumwick::Run::text_run("A "), link("photo", "att:" + att->first), plumwick::Run::text_run(" here")}),
                             para({plumwick::Run::text_run("Then the "), link("inbox", "page:" + inbox)})});
    });
  }));

  std::vector<Shape> before;
  for (const std::string& id : {projects, inbox}) before.push_back(shape_of(*repo, *repo->page_blocks(id, true)));
  const auto archive = dir.path() / "export.zip";
  auto counts = exports::export_pages(*repo, {projects, inbox}, true, archive);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->pages, 4u);
  EXPECT_EQ(counts->attachments, 1u);

  // Into an empty workspace.
  repo.reset();
  std::filesystem::rename(dir.path() / "acct", dir.path() / "source");
  reopen();
  auto imported = imports::page_tree::import_paths(*repo, store::ParentRef::space(repo->personal_space()), {archive});
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_TRUE(imported->warnings.empty()) << imported->warnings.front();
  EXPECT_EQ(imported->attachments, 1u);

  std::vector<Shape> after;
  for (const std::string& id : repo->page_index().children(store::ParentRef::space(repo->personal_space())))
    after.push_back(shape_of(*repo, *repo->page_blocks(id, true)));
  std::ranges::sort(before, {}, &Shape::title);
  std::ranges::sort(after, {}, &Shape::title);
  EXPECT_EQ(after, before);
  auto dump = [](const std::vector<Shape>& shapes) {
    std::string out;
    std::function<void(const Shape&, int)> walk = [&](const Shape& s, int depth) {
      out += std::string(depth * 2, ' ') + s.title + " |";
      for (const auto& t : s.texts) out += " [" + t + "]";
      for (const auto& l : s.links) out += " <" + l + ">";
      for (const auto& [n, c] : s.attachments) out += " {" + n + "=" + c + "}";
      out += "\n";
      for (const Shape& c : s.children) walk(c, depth + 1);
    };
    for (const Shape& s : shapes) walk(s, 0);
    return out;
  };
  EXPECT_EQ(dump(after), dump(before));
}

}  // namespace export_roundtrip_test
}  // namespace plumwick

/*
 * Pins down the text and paths an export produces: front matter, file names and the relative links
 * between files. The path tests build page records with page(), let assign_file_names fill an
 * ExportTree, then read its entries or hand the tree to ExportLinks. Entries come parent first,
 * then children, and the tests index them by that position, so reordering the sample pages changes
 * which entry an index means.
 */
#include <gtest/gtest.h>

#include "engine/export/links.h"
#include "engine/export/names.h"

namespace plumwick::exports {
namespace names_test {

TEST(ExportFrontMatter, QuotingAndTimes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A line break becomes a space, which keeps each value on one line of the front matter. CR LF
  // counts as a single break, and U+2028 as a break too.
  for (const Case& c : std::initializer_list<Case>{
           {"Plan", "\"Plan\""},
           {"", "\"\""},
           {"\\", "\"\\\\\""},
           {"say \"hi\"", "\"say \\\"hi\\\"\""},
           {"two\nlines", "\"two lines\""},
           {"cr\rin", "\"cr in\""},
           {"crlf\r\nin", "\"crlf in\""},
           {"sep\u2028in", "\"sep in\""},
       }) {
    EXPECT_EQ(quote_value(c.in), c.out) << c.in;
  }
  struct Time {
    std::int64_t ms;
    const char* out;
  };
  // Milliseconds are printed only when they are not zero. Negative times round down, so -1 is the
  // last millisecond of 1969, and times past year 9999 are held at its last millisecond.
  for (const Time& t : std::initializer_list<Time>{
           {1700000000123, "2023-11-14T22:13:20.123Z"},
           {1704164645000, "2024-01-02T03:04:05Z"},
           {-1, "1969-12-31T23:59:59.999Z"},
           {0, "1970-01-01T00:00:00Z"},
           {-62167219200001, "0000-01-01T00:00:00Z"},  // before year 0: the first instant of year 0
           {253402300800000, "9999-12-31T23:59:59.999Z"},
           {INT64_MAX, "9999-12-31T23:59:59.999Z"},
       }) {
    EXPECT_EQ(format_instant(t.ms), t.out) << t.ms;
  }
}

TEST(ExportFrontMatter, Block) {
  repo::PageRecord p;
  p.title = "Plan";
  p.tags = {"a", "b"};
  p.created = 1700000000123;
  EXPECT_EQ(write_front_matter(p),
            "---\ntitle: \"Plan\"\ntags: [\"a\", \"b\"]\ncreated: 2023-11-14T22:13:20.123Z\nplumwick: 2\n---\n\n");
  // An updated time of 0 is still written, as the epoch: a field is left out for being unset, not
  // for being zero. The reminder is in milliseconds too, so 1000 gives second 1.
  repo::PageRecord q;
  q.title = "x\ry";
  q.icon = Icon::emoji("📋");
  q.updated = 0;
  q.source_url = "https://example.org";
  q.reminder = Reminder{1000, true};
  EXPECT_EQ(write_front_matter(q),
            "---\ntitle: \"x y\"\nicon: \"📋\"\nupdated: 1970-01-01T00:00:00Z\nsource: \"https://example.org\"\n"
            "reminder: 1970-01-01T00:00:01Z\nreminder_done: true\nplumwick: 2\n---\n\n");
  // An attachment icon adds no icon line, unlike an emoji. The second argument adds the inline
  // line, which is absent by default.
  repo::PageRecord image;
  image.icon = Icon{Icon::Kind::attachment, "att1"};
  EXPECT_EQ(write_front_matter(image), "---\ntitle: \"\"\nplumwick: 2\n---\n\n");
  EXPECT_EQ(write_front_matter(image, true), "---\ntitle: \"\"\ninline: true\nplumwick: 2\n---\n\n");
}

TEST(ExportFileNames, Sanitize) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string emoji = "\U0001F600";
  // Names are cut at 80, and an emoji that straddles the limit ends as U+FFFD. A reserved stem
  // such as aux or con is prefixed even with an extension, and a name with nothing left takes the
  // fallback.
  for (const Case& c : std::vector<Case>{
           {"a/b: c?", "a_b_ c_"},
           {"  ", "Untitled"},
           {"Report.", "Report"},
           {"...", "Untitled"},
           {"aux", "_aux"},
           {"Aux.notes", "_Aux.notes"},
           {"con.txt", "_con.txt"},
           {"COM3", "COM3"},
           {"tab\there", "tab_here"},
           {std::string(100, 'x'), std::string(80, 'x')},
           {std::string(79, 'x') + emoji, std::string(79, 'x') + "\uFFFD"},
       }) {
    EXPECT_EQ(sanitize_file_name(c.in, "Untitled"), c.out) << c.in;
  }
  EXPECT_EQ(sanitize_file_name("", "file"), "file");
  // The set carries taken names from call to call, and matching ignores case: Photo (2).PNG takes
  // the number 2 from photo.png, which moves on to 3. The counter goes before the last dot, so for
  // .env it comes first.
  std::set<std::string> used;
  EXPECT_EQ(unique_file_name("photo.png", used), "photo.png");
  EXPECT_EQ(unique_file_name("Photo.PNG", used), "Photo (2).PNG");
  EXPECT_EQ(unique_file_name("photo.png", used), "photo (3).png");
  EXPECT_EQ(unique_file_name(".env", used), ".env");
  EXPECT_EQ(unique_file_name(".env", used), " (2).env");
}

repo::PageRecord page(std::string id, std::string title, std::vector<std::string> attachments = {},
                      std::vector<repo::PageRecord> children = {}) {
  repo::PageRecord r;
  r.id = std::move(id);
  r.title = std::move(title);
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    repo::PageRecordAttachment a;
    // Built from r.id because the id parameter has been moved from. The second attachment of page
    // p gets the id p-a1, which the tests below look up.
    a.id = r.id.value_or("") + "-a" + std::to_string(i);
    a.name = attachments[i];
    r.attachments.push_back(std::move(a));
  }
  r.children = std::move(children);
  return r;
}

TEST(ExportFileNames, TreePaths) {
  // Siblings collide without regard to case, hence plan (2). The page titled A.md cannot become
  // A.md.md, because its sub-page folder would then be A.md, already the file of page A; it gets
  // A.md (2).md instead.
  const std::vector<repo::PageRecord> roots = {
      page("p", "Projects", {"photo.png"},
           {page("plan", "Plan", {"photo.png"}, {page("notes", "Notes")}), page("plan2", "plan")}),
      page("u1", ""), page("u2", " "), page("a", "A"), page("amd", "A.md"),
      page("clash", "Clash", {"Sub.md", "a.txt", "A.TXT", "b.png", "SUB"}, {page("sub", "Sub")})};
  ExportTree tree;
  assign_file_names(roots, "", tree);
  std::vector<std::string> paths;
  for (const ExportEntry& e : tree.entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Projects.md", "Projects/Plan.md", "Projects/Plan/Notes.md",
                                             "Projects/plan (2).md", "Untitled.md", "Untitled (2).md", "A.md",
                                             "A.md (2).md", "Clash.md", "Clash/Sub.md"}));
  EXPECT_EQ(tree.entries[0].attachment_paths.at("p-a0"), "Projects/photo.png");
  EXPECT_EQ(tree.entries[1].attachment_paths.at("plan-a0"), "Projects/Plan/photo.png");
  // Attachments whose names would read back as pages or tables have a
  // folder of their own, so no page takes or loses a name to them.
  const auto& clash = tree.entries[tree.by_page.at("clash")].attachment_paths;
  EXPECT_EQ(clash.at("clash-a0"), "Clash/.plumwick-attachments/Sub.md");
  EXPECT_EQ(clash.at("clash-a1"), "Clash/.plumwick-attachments/a.txt");
  EXPECT_EQ(clash.at("clash-a2"), "Clash/.plumwick-attachments/A (2).TXT");
  EXPECT_EQ(clash.at("clash-a3"), "Clash/b.png");
  // Named like the sub-page's folder, it goes there too and keeps its name.
  EXPECT_EQ(clash.at("clash-a4"), "Clash/.plumwick-attachments/SUB");
  // The position in entries: Projects is 0, Plan 1, Notes 2.
  EXPECT_EQ(tree.by_page.at("notes"), 2u);
}

TEST(ExportLinks, RelativePaths) {
  struct Case {
    const char* from;
    const char* target;
    const char* out;
  };
  // The first value is the folder of the linking file, not the file itself. Shared leading folders
  // drop out and each one left over adds a step up: from Projects/Plan to Projects/Other.md is
  // one. Segments are percent-encoded as UTF-8, slashes are kept.
  for (const Case& c : std::initializer_list<Case>{
           {"", "Projects/Plan.md", "Projects/Plan.md"},
           {"Projects", "Projects/Plan/photo.png", "Plan/photo.png"},
           {"Projects/Plan", "Projects/Other.md", "../Other.md"},
           {"Projects/Plan", "Archive.md", "../../Archive.md"},
           {"", "My Notes.md", "My%20Notes.md"},
           {"Projects", "Projects/Plan.md", "Plan.md"},
           {"x", "a+b/Año (2).md", "../a%2Bb/A%C3%B1o%20%282%29.md"},
       }) {
    EXPECT_EQ(rewrite_links(c.from, c.target), c.out) << c.from << " " << c.target;
  }
}

TEST(ExportLinks, Resolvers) {
  const std::vector<repo::PageRecord> roots = {
      page("p", "Projects", {"photo.png"}, {page("plan", "Plan", {"a b.png"})}), page("o", "Other", {"x.png"})};
  ExportTree tree;
  assign_file_names(roots, "", tree);
  const TitleLookup titles = [](std::string_view id) -> std::optional<std::string> {
    if (id == "out") return std::string("Outside");
    return std::nullopt;
  };
  // Entry 1 is Projects/Plan.md, so links start from the Projects folder.
  const ExportLinks plan(tree, tree.entries[1], titles);
  EXPECT_EQ(plan.page_target("plan"), "Plan.md");  // itself
  EXPECT_EQ(plan.page_target("o"), "../Other.md");
  // A page outside the tree keeps an internal page: reference, though its title can still come
  // from the lookup.
  EXPECT_EQ(plan.page_target("out"), "page:out");
  EXPECT_EQ(plan.page_title("out"), "Outside");
  EXPECT_EQ(plan.page_title("o"), "Other");
  EXPECT_EQ(plan.page_title("nobody"), std::nullopt);
  EXPECT_EQ(plan.attachment_target("plan-a0"), "Plan/a%20b.png");
  EXPECT_EQ(plan.attachment_target("o-a0"), "att:o-a0");  // another page's attachment
  EXPECT_EQ(plan.attachment_name("plan-a0"), "a b.png");
  EXPECT_EQ(plan.attachment_name("o-a0"), std::nullopt);

  // With a single file there are no sibling files to link to, so even the child page plan stays a
  // page: reference. Attachment targets come from the map as given, and an id missing there falls
  // back to att:.
  const SingleFileLinks single(roots[0], titles, {{"p-a0", "Projects/photo.png"}});
  EXPECT_EQ(single.page_target("plan"), "page:plan");
  EXPECT_EQ(single.page_title("out"), "Outside");
  EXPECT_EQ(single.attachment_target("p-a0"), "Projects/photo.png");
  EXPECT_EQ(single.attachment_target("p-a1"), "att:p-a1");
  EXPECT_EQ(single.attachment_name("p-a0"), "photo.png");
  EXPECT_EQ(single.attachment_name("zz"), std::nullopt);
}

}  // namespace names_test
}  // namespace plumwick::exports

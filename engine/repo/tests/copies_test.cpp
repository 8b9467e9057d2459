// Attachments, page records, moves, duplicates and templates.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/repo/attachments.h"
#include "engine/repo/page_builders.h"
#include "engine/repo/reidentify.h"
#include "engine/repo/tags.h"
#include "engine/repo/templates.h"
#include "engine/repo/tests/fixture.h"
#include "engine/repo/user_ops.h"

namespace plumwick::repo::testing {
namespace copies_test {

// What a workspace holds of `records`' pages: their rows, search entries,
// outbox rows, tags, attachment rows and block texts, its own space by one
// name.
std::string dump_pages(Repo& r, const std::vector<PageRecord>& records) {
  std::string out;
  for (const char* q :
       {"SELECT printf('%s|%s|%s|%s|%s|%d', id, parent_kind, parent_id, sort_key, title, updated_at) FROM page "
        "ORDER BY id",
        "SELECT printf('%s|%s', page_id, content) FROM page_fts ORDER BY page_id",
        "SELECT printf('%s|%d|%d', doc_id, ctr, n) FROM outbox ORDER BY doc_id, ctr",
        "SELECT printf('%s|%s', p.page_id, t.name) FROM page_tag p JOIN tag t ON t.id = p.tag_id ORDER BY 1",
        "SELECT printf('%s|%s|%s|%s|%d|%s', page_id, id, name, mime, size, sha256) FROM attachment ORDER BY 1"}) {
    auto s = r.db().prepare(q);
    EXPECT_TRUE(s);
    while (s && s->step().value_or(false)) out += s->row().text(0) + "\n";
  }
  for (const PageRecord& rec : records)
    if (auto b = r.page_blocks(*rec.id, false))
      for (const BlockRecord& block : b->blocks) out += rich_text::plain_text(*block.text) + "\n";
  for (std::size_t at; (at = out.find(r.personal_space())) != std::string::npos;)
    out.replace(at, r.personal_space().size(), "space");
  return out;
}

class CopiesTest : public RepoTest {
 protected:
  std::pair<std::string, AttachmentMeta> attach(const std::string& page, const std::string& content) {
    std::istringstream in(content);
    auto r = add_attachment(*repo, page, "f.bin", "application/octet-stream", in, std::nullopt, std::nullopt);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(std::pair<std::string, AttachmentMeta>{});
  }
  std::size_t store_files() {
    std::size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(repo->attachments_dir())) n += f.is_regular_file();
    return n;
  }
  void under(const std::string& id, const std::string& parent) {
    ASSERT_TRUE(repo->edit(id, EditOptions::on_page(), [&](Editor& e) {
      e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "page").set("id", parent)));
    }));
  }
  const PageMeta& view(const std::string& id) { return *repo->load_doc_state(id)->page(); }
};

// Each page's blocks follow its own attachments to their new ids; values
// that name nothing of the page stay.
TEST(ReidentifyAttachments, BlocksFollowTheirOwnPagesAttachments) {
  const auto att = [](json::Value v) { return BlockRecord("image").with_attr("att", std::move(v)); };
  const auto file = [](std::string id) {
    PageRecordAttachment a;
    a.id = std::move(id);
    return a;
  };
  PageRecord top;
  top.attachments = {file("A"), file("B")};
  BlockRecord holder("p");
  holder.kids = {att(json::Value("A"))};
  top.blocks = {att(json::Value("A")), std::move(holder), att(json::Value("B")), att(json::Value("C")),
                att(json::Value(7))};
  PageRecord child;
  child.attachments = {file("C")};
  child.blocks = {att(json::Value("A")), att(json::Value("C"))};
  top.children = {std::move(child)};

  reidentify_attachments(top);
  const std::string a = top.attachments[0].id, b = top.attachments[1].id, c = top.children[0].attachments[0].id;
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(std::set<std::string>({a, b, c, "A", "B", "C"}).size(), 6u);
  const auto shown = [](const BlockRecord& r) { return r.a.at("att"); };
  EXPECT_EQ(shown(top.blocks[0]), json::Value(a));
  EXPECT_EQ(shown(top.blocks[1].kids[0]), json::Value(a));
  EXPECT_EQ(shown(top.blocks[2]), json::Value(b));
  EXPECT_EQ(shown(top.blocks[3]), json::Value("C"));  // the child's attachment
  EXPECT_EQ(shown(top.blocks[4]), json::Value(7));
  EXPECT_EQ(shown(top.children[0].blocks[0]), json::Value("A"));  // the parent's attachment
  EXPECT_EQ(shown(top.children[0].blocks[1]), json::Value(c));
}

TEST_F(CopiesTest, AttachmentStore) {
  make_page("p", "p");
  make_page("q", "q");
  // Larger than one read, stored once for two records.
  std::string big(200'000, 'x');
  big[70'000] = 'y';
  const auto [a, ra] = attach("p", big);
  const auto [b, rb] = attach("q", big);
  EXPECT_NE(a, b);
  EXPECT_EQ(ra.sha256, rb.sha256);
  EXPECT_EQ(ra.size, 200'000);
  EXPECT_EQ(store_files(), 1u);
  const auto [e, re] = attach("p", "");
  EXPECT_EQ(re.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(std::filesystem::file_size(*attachment_path(*repo, re.sha256)), 0u);
  EXPECT_EQ(re.created, wall);
  EXPECT_FALSE(view("p").atts.at(e).w);

  // Digests name files only in their exact form.
  EXPECT_FALSE(attachment_path(*repo, "../../etc/passwd"));
  EXPECT_FALSE(attachment_path(*repo, std::string(64, 'A')));
  std::ofstream(dir.path() / "staged") << "s";
  EXPECT_EQ(write_attachment_file(*repo, dir.path() / "staged", "../x").error().code, "invalid_digest");

  // A staged file on another file system cannot be renamed in: it is copied.
  if (std::filesystem::is_directory("/dev/shm")) {
    const std::filesystem::path staged = "/dev/shm/plumwick-att-" + ids::new_uuid();
    std::ofstream(staged) << "abc";
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    auto moved = write_attachment_file(*repo, staged, digest);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(std::filesystem::file_size(*moved), 3u);
    EXPECT_FALSE(std::filesystem::exists(staged));
  }

  std::istringstream in("z");
  EXPECT_EQ(add_attachment(*repo, "nope", "n", "m", in, 1, 2).error().message, "página nope");

  // Summaries: local, drive, other stores.
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    e.push_op(Path{"att", "d1"}, json::Value(json::Object()
                                                 .set("name", "n")
                                                 .set("mime", "m")
                                                 .set("size", 1)
                                                 .set("sha256", std::string(64, 'f'))
                                                 .set("store", "drive")
                                                 .set("driveFileId", "F")));
    e.push_op(Path{"att", "d2"}, json::Value(json::Object()
                                                 .set("name", "n")
                                                 .set("mime", "m")
                                                 .set("size", 1)
                                                 .set("sha256", ra.sha256)
                                                 .set("store", "drive")));
  }));
  std::set<std::string> flags;
  for (const AttachmentSummary& s : page_attachments(*repo, "p"))
    if (s.id == "d1" || s.id == "d2" || s.id == a)
      flags.insert(s.id.substr(0, 2) + (s.local ? "L" : "-") + (s.in_drive ? "D" : "-") + (s.known_store ? "K" : "-"));
  EXPECT_EQ(flags, (std::set<std::string>{a.substr(0, 2) + "L-K", "d1-DK", "d2L--"}));
  EXPECT_TRUE(page_attachments(*repo, "none").empty());
}

TEST_F(CopiesTest, RecordsAndDuplicates) {
  make_page("p", "Top");
  make_page("c1", "child");
  make_page("c2", "gone");
  make_page("g", "grand");
  under("c1", "p");
  under("c2", "p");
  under("g", "c1");
  ASSERT_TRUE(repo->set_page_meta("c2", "trashed", json::Value(wall)));
  const auto [local, rl] = attach("p", "content");
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    // Not on this device: the copy must keep the digest and references.
    e.push_op(Path{"att", "remote"}, json::Value(json::Object()
                                                     .set("name", "r")
                                                     .set("mime", "m")
                                                     .set("size", 9)
                                                     .set("sha256", std::string(64, 'a'))
                                                     .set("blob", "B")
                                                     .set("key", "K")));
    e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", 5).set("by", "someone")));
    e.push_op(Path{"m", "icon"}, json::Value(json::Object().set("att", local)));
    e.insert_embed(EditTarget::title(), Utf16Offset(3), json::Object().set("m", "user"));
  }));
  ASSERT_TRUE(repo->edit("p", EditOptions::on_page(), [&](Editor& e) {
    return e.insert_blocks(std::nullopt, std::nullopt,
                           {BlockRecord("image").with_attr("att", json::Value(local)),
                            BlockRecord("image").with_attr("att", json::Value("elsewhere"))});
  }));
  const std::string work = *create_tag(*repo, "Work", std::nullopt);
  ASSERT_TRUE(set_page_tags(*repo, "p", {work, "no-row"}));
  ASSERT_TRUE(repo->set_page_meta("p", "trashed", json::Value(wall)));

  std::optional<PageRecord> flat = repo->page_blocks("p", false);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->children.empty());
  EXPECT_EQ(flat->tags, (std::vector<std::string>{"Work"}));
  EXPECT_EQ(flat->title, "Top\uFFFC");
  std::optional<PageRecord> deep = repo->page_blocks("p", true);
  ASSERT_EQ(deep->children.size(), 1u);  // the trashed child stays out
  ASSERT_EQ(deep->children[0].children.size(), 1u);
  EXPECT_FALSE(repo->page_blocks("none", true));

  auto copy = repo->duplicate_page("p", true);
  ASSERT_TRUE(copy) << copy.error().message;
  const store::PageRow* row = repo->page_index().row(*copy);
  EXPECT_FALSE(row->trashed_at);
  EXPECT_EQ(row->parent, store::ParentRef::space(repo->personal_space()));
  const PageMeta& v = view(*copy);
  EXPECT_EQ(v.created->at, 5);
  EXPECT_EQ(v.created->by, repo->user_id());
  EXPECT_EQ(v.tags, (std::set<std::string>{work}));
  ASSERT_EQ(v.atts.size(), 2u);
  std::string fresh;
  for (const auto& [id, a] : v.atts) {
    EXPECT_NE(id, local);
    EXPECT_NE(id, "remote");
    if (a.sha256 == rl.sha256) fresh = id;
    if (a.blob) {
      EXPECT_EQ(a.sha256, std::string(64, 'a'));
      EXPECT_EQ(a.key, "K");
      EXPECT_EQ(a.size, 9);
    }
  }
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(v.icon->value, fresh);
  std::vector<std::string> block_atts;
  for (const std::string& b : v.roots) block_atts.emplace_back(*v.blocks.at(b).attrs.at("att").as_string());
  EXPECT_EQ(block_atts, (std::vector<std::string>{fresh, "elsewhere"}));
  EXPECT_EQ(repo->page_index().children(store::ParentRef::page(*copy)).size(), 1u);

  // Tag names find tags by ASCII case only.
  PageRecord r;
  r.title = "t";
  r.tags = {"work", "WORK", "Éxito", "éxito"};
  auto made = repo->create_page_from_record(store::ParentRef::space(repo->personal_space()), r, false);
  ASSERT_TRUE(made);
  EXPECT_EQ(view(*made).tags.size(), 3u);
  r.id = *made;
  EXPECT_EQ(repo->create_page_from_record(store::ParentRef::space(repo->personal_space()), r, false).error().message,
            "ya existe " + *made);
}

// A batch of records makes the pages, places, tags, search entries and
// outbox rows that one record at a time makes, built on several threads
// or not, and stops where one at a time stops: a page with an attachment
// or an unknown tag, and a failing page, between the others.
TEST_F(CopiesTest, ABatchOfRecordsMakesWhatOneAtATimeMakes) {
  std::vector<PageRecord> records;
  std::vector<std::optional<std::string>> parents;  // none: the space's top
  for (int i = 0; i < 24; ++i) {
    PageRecord r;
    r.id = "p" + std::to_string(i);
    r.title = "Page " + std::to_string(i);
    if (i % 2 == 0) r.tags = {"Work"};
    if (i == 9) r.tags = {"new"};
    if (i == 5) {
      PageRecordAttachment a;
      a.id = "a5";
      a.name = "f.bin";
      a.mime = "text/plain";
      a.content = std::vector<std::uint8_t>{'x'};
      r.attachments.push_back(std::move(a));
    }
    if (i % 4 == 3) r.updated = 1'700'000'000'000 + i;
    r.blocks.emplace_back("p", RichText{Run::text_run("word" + std::to_string(i) + " common")});
    if (i == 20) r.id = "taken";
    records.push_back(std::move(r));
    // Every third page a top page, the others below the last top page or
    // below the page just before them.
    parents.push_back(i % 3 == 0 ? std::nullopt : std::optional("p" + std::to_string(i % 2 ? i - i % 3 : i - 1)));
  }
  const auto parent = [&](Repo& r, std::size_t i) {
    return parents[i] ? store::ParentRef::page(*parents[i]) : store::ParentRef::space(r.personal_space());
  };
  const auto dump = [&](Repo& r) { return dump_pages(r, records); };
  // Where one at a time stops: at a page whose id is taken, or at one
  // whose row cannot be written, in the midst of pages built ahead (after
  // the page with the new tag, or before it and after the one with an
  // attachment).
  struct Case {
    const char* refused;  // the page whose row a trigger refuses
    std::size_t made;
  };
  for (const Case& c : {Case{nullptr, 20}, Case{"p15", 15}, Case{"p7", 7}}) {
    SCOPED_TRACE(c.refused ? c.refused : "none");
    const auto prepare = [&](Repo& r) {
      ASSERT_TRUE(create_tag(r, "work", std::nullopt));
      PageRecord taken;
      taken.id = "taken";
      taken.title = "taken";
      auto made = r.create_page_from_record(store::ParentRef::space(r.personal_space()), taken, false);
      ASSERT_TRUE(made) << made.error().message;
      if (c.refused) {
        ASSERT_TRUE(r.db().exec(std::string("CREATE TEMP TRIGGER refuse BEFORE INSERT ON page WHEN NEW.id = '") +
                                c.refused + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
      }
    };

    // One at a time, in another workspace with the same clocks.
    plumwick::testing::TempDir other;
    auto one = Repo::open(other.path() / "acct", std::nullopt, std::string("Personal"), hooks());
    ASSERT_TRUE(one);
    prepare(**one);
    std::vector<std::string> made_one;
    std::string failed_one;
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto made = (*one)->create_page_from_record(parent(**one, i), records[i], false);
      if (!made) {
        failed_one = made.error().message;
        break;
      }
      made_one.push_back(*made);
    }
    ASSERT_EQ(made_one.size(), c.made);
    if (!c.refused) {
      EXPECT_EQ(failed_one, "ya existe taken");
    }

    // Also written straight into the caller's savepoint, where a failing
    // page takes the batch back and has it written again.
    for (auto [threads, in_savepoint] : {std::pair{1u, false}, {4u, false}, {1u, true}, {4u, true}}) {
      SCOPED_TRACE(::testing::Message() << threads << (in_savepoint ? " in a savepoint" : ""));
      plumwick::testing::TempDir dir_batch;
      auto batch = Repo::open(dir_batch.path() / "acct", std::nullopt, std::string("Personal"), hooks());
      ASSERT_TRUE(batch);
      prepare(**batch);
      std::vector<Repo::RecordPlace> places;
      for (std::size_t i = 0; i < records.size(); ++i) places.push_back({parent(**batch, i), &records[i]});
      std::optional<store::Savepoint> sp;
      if (in_savepoint) sp.emplace(*store::Savepoint::begin((*batch)->db()));
      Repo::PagesMade made = (*batch)->create_pages_from_records(places, threads, sp ? &*sp : nullptr);
      if (sp) {
        ASSERT_TRUE(sp->release());
      }
      EXPECT_EQ(made.ids, made_one);
      ASSERT_TRUE(made.failed);
      EXPECT_EQ(made.failed->message, failed_one);
      EXPECT_EQ(dump(**batch), dump(**one));
      EXPECT_EQ((*batch)->page_index().children(store::ParentRef::space((*batch)->personal_space())),
                (*one)->page_index().children(store::ParentRef::space((*one)->personal_space())));
      EXPECT_EQ((*batch)->page_index().children(store::ParentRef::page("p12")),
                (*one)->page_index().children(store::ParentRef::page("p12")));
      if (c.refused) {
        EXPECT_FALSE((*batch)->page_index().row(c.refused));
      }
    }
  }
}

// The next batch's documents, built ahead while the batch before it is
// written, are taken where their plan still holds and built again where it
// does not (a page made between the two calls takes the place they were
// planned in); a page made by itself (it has a sub-page) is passed over in
// its place, below it a page of the batch, while a page with an attachment
// is built ahead with the others, its content stored. The two batches make
// what one at a time makes either way.
TEST_F(CopiesTest, PagesBuiltAheadMakeWhatOneAtATimeMakes) {
  std::vector<PageRecord> records(16);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].id = "n" + std::to_string(i);  // after the spaces' hex ids
    records[i].title = "Page " + std::to_string(i);
    if (i % 5 == 1) records[i].tags = {"work"};
    records[i].blocks.emplace_back("p", RichText{Run::text_run("word" + std::to_string(i))});
  }
  records[10].children.emplace_back().id = "n10-sub";
  records[10].children.back().title = "Sub";
  records[13].attachments.push_back(PageRecordAttachment{
      std::nullopt, std::nullopt, "att1", "a.txt", "text/plain", std::vector<std::uint8_t>{'h', 'i'}, std::nullopt});
  // Every fourth page a top page, the others below the one before them.
  const auto parent = [&](Repo& r, std::size_t i) {
    return i % 4 == 0 ? store::ParentRef::space(r.personal_space())
                      : store::ParentRef::page("n" + std::to_string(i - 1));
  };
  PageRecord between;
  between.id = "mid";
  between.title = "mid";
  for (const bool made_between : {false, true}) {
    SCOPED_TRACE(made_between ? "a page made between the calls" : "nothing between");
    plumwick::testing::TempDir dir_one, dir_two;
    auto one = Repo::open(dir_one.path() / "acct", std::nullopt, std::string("Personal"), hooks());
    auto two = Repo::open(dir_two.path() / "acct", std::nullopt, std::string("Personal"), hooks());
    ASSERT_TRUE(one && two);
    for (Repo* r : {one->get(), two->get()}) ASSERT_TRUE(create_tag(*r, "work", std::nullopt));
    const std::size_t half = records.size() / 2;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i == half && made_between) {
        ASSERT_TRUE((*one)->create_page_from_record(store::ParentRef::space((*one)->personal_space()), between, false));
      }
      ASSERT_TRUE((*one)->create_page_from_record(parent(**one, i), records[i], false));
    }
    std::vector<Repo::RecordPlace> first, second;
    for (std::size_t i = 0; i < records.size(); ++i)
      (i < half ? first : second).push_back({parent(**two, i), &records[i]});
    const std::shared_ptr<PageBuilders> builders = Repo::page_builders(4);
    const Repo::PagesMade made = (*two)->create_pages_from_records(
        first, 4, nullptr, builders.get(), [&] { return Repo::NextPages{second, nullptr}; });
    ASSERT_FALSE(made.failed) << made.failed->message;
    ASSERT_TRUE(builders->ahead);  // the second batch is being built
    EXPECT_EQ(builders->ahead->pages().size(), second.size() - 1);
    if (made_between) {
      ASSERT_TRUE((*two)->create_page_from_record(store::ParentRef::space((*two)->personal_space()), between, false));
    }
    const Repo::PagesMade then = (*two)->create_pages_from_records(second, 4, nullptr, builders.get());
    ASSERT_FALSE(then.failed) << then.failed->message;
    EXPECT_EQ(then.ids.size(), second.size());
    EXPECT_FALSE(builders->ahead);
    EXPECT_EQ(dump_pages(**two, records), dump_pages(**one, records));
    EXPECT_EQ((*two)->page_index().children(store::ParentRef::space((*two)->personal_space())),
              (*one)->page_index().children(store::ParentRef::space((*one)->personal_space())));
    EXPECT_EQ((*two)->page_index().children(store::ParentRef::page("n10")),
              (std::vector<std::string>{"n10-sub", "n11"}));
    const std::optional<PageRecord> attached = (*two)->page_blocks("n13", false);
    ASSERT_TRUE(attached && attached->attachments.size() == 1);
    EXPECT_EQ(attached->attachments[0].content, (std::vector<std::uint8_t>{'h', 'i'}));
  }
}

// A batch longer than the document cache, its pages built on helper
// threads: the cache keeps its last pages, and every page, cached or not,
// reads back whole from what was written, its document row stamped with
// the version of its stored state (the builds of the pages the cache does
// not take let their states go before they are written).
TEST_F(CopiesTest, ABatchLongerThanTheCacheKeepsItsLastPages) {
  const std::size_t n = kDocCacheSize + 16;
  std::vector<PageRecord> records(n);
  std::vector<Repo::RecordPlace> places;
  for (std::size_t i = 0; i < n; ++i) {
    records[i].id = "long" + std::to_string(i);
    records[i].title = "Long " + std::to_string(i);
    records[i].blocks.emplace_back("p", RichText{Run::text_run("text of " + std::to_string(i))});
    places.push_back({store::ParentRef::space(repo->personal_space()), &records[i]});
  }
  const Repo::PagesMade made = repo->create_pages_from_records(places, 4, nullptr);
  ASSERT_FALSE(made.failed) << made.failed->message;
  ASSERT_EQ(made.ids.size(), n);
  EXPECT_LE(repo->cached_count(), kDocCacheSize);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(repo->cached(made.ids[i]), i >= n - kDocCacheSize);
  }
  repo->drop_doc_cache();
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const std::optional<PageRecord> back = repo->page_blocks(made.ids[i], false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, records[i].title);
    ASSERT_EQ(back->blocks.size(), 1u);
    EXPECT_EQ(rich_text::plain_text(*back->blocks[0].text), "text of " + std::to_string(i));
    repo->drop_doc_cache();
    const auto stored = repo->load_doc(made.ids[i]);
    ASSERT_TRUE(stored && *stored);
    const std::string row = " FROM doc WHERE id = '" + made.ids[i] + "'";
    EXPECT_EQ(text("SELECT vv" + row), json::to_text((*stored)->vv().to_json()));
    EXPECT_EQ(count("SELECT lamport" + row), (*stored)->lamport());
    EXPECT_EQ(count("SELECT next_ctr" + row), (*stored)->next_counter(repo->actor()));
    EXPECT_GT((*stored)->next_counter(repo->actor()), 1);
  }
}

// Pages of one batch below a page of a team space, each below the one
// before it, are made in that space, as one at a time makes them: their
// rows and their changes there, written in a savepoint each or straight
// into the caller's.
TEST_F(CopiesTest, ABatchBelowATeamPageStaysInTheTeamSpace) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('team', 'team', 'owner', 0)");
  make_page("t", "t", "team");
  for (const bool in_savepoint : {false, true}) {
    SCOPED_TRACE(in_savepoint ? "in a savepoint" : "a savepoint each");
    const std::string prefix = in_savepoint ? "s" : "e";
    std::vector<PageRecord> records(3);
    std::vector<Repo::RecordPlace> places;
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].id = prefix + std::to_string(i);
      records[i].title = *records[i].id;
      places.push_back({store::ParentRef::page(i == 0 ? "t" : prefix + std::to_string(i - 1)), &records[i]});
    }
    std::optional<store::Savepoint> sp;
    if (in_savepoint) sp.emplace(*store::Savepoint::begin(db()));
    const Repo::PagesMade made = repo->create_pages_from_records(places, 2, sp ? &*sp : nullptr);
    if (sp) {
      ASSERT_TRUE(sp->release());
    }
    ASSERT_FALSE(made.failed) << made.failed->message;
    ASSERT_EQ(made.ids.size(), records.size());
    for (const std::string& id : made.ids) {
      SCOPED_TRACE(id);
      EXPECT_EQ(text("SELECT space_id FROM doc WHERE id = '" + id + "'"), "team");
      EXPECT_EQ(text("SELECT space_id FROM page WHERE id = '" + id + "'"), "team");
      EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + id + "' AND space_id != 'team'"), 0);
      EXPECT_EQ(repo->page_index().row(id)->space_id, "team");
    }
  }
}

TEST_F(CopiesTest, MoveAcrossSpaces) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('team', 'team', 'owner', 0),"
      " ('other', 'team', 'owner', 0), ('ro', 'team', 'reader', 0)");
  make_page("a", "a");
  make_page("b", "b");
  make_page("c", "c");
  under("b", "a");
  under("c", "b");
  ASSERT_TRUE(repo->set_page_meta("c", "trashed", json::Value(wall)));
  ASSERT_TRUE(repo->edit(ids::comments_doc_id("b"), EditOptions::creating(CreateDoc{repo->personal_space(), "comments"}),
                             [](Editor& e) { e.push_op(Path{"x"}, json::Value(1)); }));
  make_page("t", "t", "team");

  EXPECT_EQ(repo->move_page("a", store::ParentRef::page("c"), std::nullopt).error().message, "ciclo");
  EXPECT_EQ(repo->move_page("a", store::ParentRef::page("a"), std::nullopt).error().message, "ciclo");
  EXPECT_EQ(repo->move_page("a", store::ParentRef::page("zz"), std::nullopt).error().message, "no existe zz");
  EXPECT_EQ(repo->move_page("a", store::ParentRef::space("ro"), std::nullopt).error().code, "read_only");
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key LIKE 'moved%'"), 0);

  // A failing statement leaves nothing half moved.
  sql("CREATE TEMP TRIGGER no_move BEFORE UPDATE OF space_id ON page WHEN OLD.id = 'c' BEGIN SELECT RAISE(ABORT, 'x'); "
      "END");
  EXPECT_FALSE(repo->move_page("a", store::ParentRef::page("t"), std::nullopt));
  sql("DROP TRIGGER no_move");
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE space_id = 'team'"), 1);  // t alone
  EXPECT_EQ(repo->page_index().row("a")->space_id, repo->personal_space());
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key LIKE 'moved%'"), 0);

  ASSERT_TRUE(repo->move_page("a", store::ParentRef::page("t"), std::nullopt));
  for (const std::string& id : std::vector<std::string>{"a", "b", "c", ids::comments_doc_id("b")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(text("SELECT space_id FROM doc WHERE id = '" + id + "'"), "team");
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + id + "' AND space_id != 'team'"), 0);
    EXPECT_EQ(repo->kv_get("movedfrom:" + id), repo->personal_space());
    EXPECT_EQ(repo->kv_get("moved:" + id), "team");
  }
  EXPECT_EQ(repo->page_index().row("c")->space_id, "team");
  ASSERT_TRUE(repo->move_page("a", store::ParentRef::space("other"), std::nullopt));
  EXPECT_EQ(repo->kv_get("movedfrom:a"), repo->personal_space());
  EXPECT_EQ(repo->kv_get("moved:a"), "other");
  ASSERT_TRUE(repo->mark_moved("a"));
  EXPECT_FALSE(repo->kv_get("moved:a"));
  EXPECT_FALSE(repo->kv_get("movedfrom:a"));
  // The move of b to the team space reaches the server after b went on to
  // "other": that later move stays, from the team space; once it is done
  // in turn, nothing is left.
  ASSERT_TRUE(repo->settle_move("b", "team", true));
  EXPECT_EQ(repo->kv_get("moved:b"), "other");
  EXPECT_EQ(repo->kv_get("movedfrom:b"), "team");
  ASSERT_TRUE(repo->settle_move("b", "other", true));
  EXPECT_FALSE(repo->kv_get("moved:b"));
  EXPECT_FALSE(repo->kv_get("movedfrom:b"));

  // Within one space: only the parent and the key change.
  const std::int64_t kv = count("SELECT COUNT(*) FROM kv");
  make_page("s1", "s1", "other");
  ASSERT_TRUE(repo->move_page("s1", store::ParentRef::space("other"), std::string("a")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv"), kv);
  EXPECT_EQ(repo->page_index().children(store::ParentRef::space("other")), (std::vector<std::string>{"a", "s1"}));
}

// A page of a space the user may no longer write is copied, with its
// latest local text, to a place the user can write; only there.
TEST_F(CopiesTest, ACopyIntoAnotherPlaceNeedsAWritableTarget) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('team', 'team', 'editor', 0), ('ro', 'team', 'editor', 0)");
  make_page("t", "Plan", "team");
  ASSERT_TRUE(repo->edit("t", EditOptions::on_page(), [&](Editor& e) { type(e, " de mayo"); }));
  make_page("home", "Home");
  make_page("r", "r", "ro");
  sql("UPDATE space SET role = 'reader' WHERE id IN ('team', 'ro')");
  const std::int64_t unsent = count("SELECT COUNT(*) FROM outbox WHERE doc_id = 't'");
  ASSERT_GE(unsent, 2);
  EXPECT_EQ(repo->set_title("t", "x").error().code, "read_only");

  struct Case {
    store::ParentRef into;
    std::string code;  // empty: copied
  };
  const std::vector<Case> cases = {
      {store::ParentRef::space("ro"), "read_only"},     {store::ParentRef::space("team"), "read_only"},
      {store::ParentRef::page("r"), "read_only"},       {store::ParentRef::page("nope"), "not_found"},
      {store::ParentRef::space(repo->personal_space()), ""}, {store::ParentRef::page("home"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.into.kind_text()) + " " + c.into.id);
    auto copy = repo->duplicate_page("t", false, c.into);
    if (!c.code.empty()) {
      ASSERT_FALSE(copy);
      EXPECT_EQ(copy.error().code, c.code);
      continue;
    }
    ASSERT_TRUE(copy) << copy.error().message;
    const store::PageRow* row = repo->page_index().row(*copy);
    EXPECT_EQ(row->space_id, repo->personal_space());
    EXPECT_EQ(row->parent, c.into);
    EXPECT_EQ(repo->page_index().children(c.into).back(), *copy);  // last there
    EXPECT_EQ(rich_text::plain_text(view(*copy).title), "Plan de mayo");
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + *copy + "' AND space_id = '" +
                    repo->personal_space() + "'"),
              count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + *copy + "'"));
  }
  // The page itself and its unsent changes stay as they were.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE doc_id = 't'"), unsent);
  EXPECT_EQ(repo->page_index().row("t")->space_id, "team");
  EXPECT_EQ(repo->duplicate_page("gone", false, store::ParentRef::space(repo->personal_space())).error().code,
            "not_found");
}

TEST_F(CopiesTest, Templates) {
  sql("INSERT INTO space(id, kind, role, epoch) VALUES ('team', 'team', 'owner', 0)");
  make_page("p", "Pattern");
  make_page("kid", "kid");
  under("kid", "p");
  ASSERT_TRUE(set_reminder(*repo, "p", 99));
  auto t1 = save_as_template(*repo, "p", "beta");
  ASSERT_TRUE(t1) << t1.error().message;
  auto t2 = save_as_template(*repo, "p", "Alpha");
  ASSERT_TRUE(t2);
  auto listed = templates(*repo);
  ASSERT_TRUE(listed);
  const std::vector<TemplateEntry> list = *listed;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Alpha");
  const store::PageRow* tp = repo->page_index().row(list[1].page);
  EXPECT_TRUE(tp->is_template);
  EXPECT_FALSE(tp->reminder_at);
  EXPECT_EQ(repo->page_index().child_count(store::ParentRef::page(list[1].page)), 0u);

  for (const char* id : {"x", "y"})
    ASSERT_TRUE(repo->create_page_from_link(store::ParentRef::space("team"), id, std::nullopt, std::nullopt,
                                            std::string(id)));
  ASSERT_TRUE(set_reminder(*repo, list[1].page, 7));
  auto made = create_from_template(*repo, *t1, store::ParentRef::space("team"), std::string("x"));
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(repo->page_index().children(store::ParentRef::space("team")), (std::vector<std::string>{"x", *made, "y"}));
  EXPECT_EQ(repo->page_index().row(*made)->reminder_at, 7);
  EXPECT_FALSE(repo->page_index().row(*made)->is_template);
  EXPECT_EQ(create_from_template(*repo, "nope", store::ParentRef::space("team"), std::nullopt).error().message,
            "plantilla nope");

  // An entry naming an ordinary page only loses its entry.
  ASSERT_TRUE(repo->edit(repo->personal_space(), {}, [&](Editor& e) {
    e.push_op(Path{"tpl", "evil"}, json::Value(json::Object().set("name", "e").set("page", "x")));
  }));
  ASSERT_TRUE(delete_template(*repo, "evil"));
  EXPECT_TRUE(repo->page_index().row("x"));
  ASSERT_TRUE(delete_template(*repo, *t1));
  EXPECT_FALSE(repo->page_index().row(list[1].page));
  EXPECT_EQ(templates(*repo)->size(), 1u);
  EXPECT_TRUE(delete_template(*repo, "unknown"));
}

// Records of page trees far deeper than any editor makes them copy, move
// and go without running out of stack.
TEST(PageRecordTree, DeepRecordsAreCopiedAndDestroyedWhole) {
  constexpr std::size_t kDepth = 200'000;
  PageRecord top;
  PageRecord* cur = &top;
  for (std::size_t i = 1; i < kDepth; ++i) {
    cur->title = std::to_string(i - 1);
    cur = &cur->children.emplace_back();
  }
  cur->title = "last";
  cur->blocks.emplace_back("p", rich_text::from_text("deep"));
  const auto bottom = [](const PageRecord& r) {
    std::pair<const PageRecord*, std::size_t> at{&r, 1};
    while (!at.first->children.empty()) at = {&at.first->children.front(), at.second + 1};
    return at;
  };
  PageRecord copy = top;
  EXPECT_EQ(bottom(copy).second, kDepth);
  EXPECT_EQ(bottom(copy).first->title, "last");
  EXPECT_EQ(bottom(copy).first->blocks.size(), 1u);
  EXPECT_EQ(bottom(top).first->title, "last");  // the source is untouched
  PageRecord moved = std::move(top);
  moved = copy;  // the old tree goes
  EXPECT_EQ(bottom(moved).second, kDepth);
}

// A page tree copied with its sub-pages keeps its shape: each page's
// children in their order, at every level.
TEST_F(CopiesTest, ADeepTreeIsDuplicatedWithItsShape) {
  const store::ParentRef top = store::ParentRef::space(repo->personal_space());
  const auto make = [&](const store::ParentRef& parent, const std::string& title) {
    auto id = repo->create_page(parent, title, std::nullopt, std::nullopt, {});
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  };
  // A chain of 120 pages; every tenth also has a leaf after its chain child.
  std::vector<std::string> chain{make(top, "0")};
  for (int i = 1; i < 120; ++i) {
    chain.push_back(make(store::ParentRef::page(chain.back()), std::to_string(i)));
    if (i % 10 == 0) make(store::ParentRef::page(chain[chain.size() - 2]), "leaf" + std::to_string(i));
  }
  // The tree's titles depth first, each with its depth.
  const auto shape = [&](const std::string& id) {
    std::vector<std::pair<std::string, std::size_t>> out;
    std::optional<PageRecord> r = repo->page_blocks(id, true);
    EXPECT_TRUE(r);
    if (!r) return out;
    std::vector<std::pair<const PageRecord*, std::size_t>> stack{{&*r, 0}};
    while (!stack.empty()) {
      auto [p, d] = stack.back();
      stack.pop_back();
      out.emplace_back(p->title, d);
      for (auto k = p->children.rbegin(); k != p->children.rend(); ++k) stack.emplace_back(&*k, d + 1);
    }
    return out;
  };
  const auto original = shape(chain.front());
  ASSERT_EQ(original.size(), 120u + 11u);
  EXPECT_EQ(original[1], (std::pair<std::string, std::size_t>{"1", 1}));
  EXPECT_EQ(original.back(), (std::pair<std::string, std::size_t>{"leaf10", 10}));
  auto copy = repo->duplicate_page(chain.front(), true);
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(shape(*copy), original);
}

}  // namespace copies_test
}  // namespace plumwick::repo::testing

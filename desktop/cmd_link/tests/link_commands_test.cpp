/*
 * Checks the suite-link commands with a fake link in place of other applications: handing over
 * notes, sending requests, opening links, writing pages out and offering sticky notes. The fixture
 * installs the fake process-wide, and call() finds a command in the table and runs its handler
 * directly. Tests then compare the answer with what the fake recorded and with the files under the
 * data folder. The link, the server flag and the list of pending notes outlive a single test, so
 * the first two are reset in TearDown and queued notes get fresh ids. Delayed dock notices run on
 * a manual clock that the test moves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "common/testing/env_var.h"
#include "desktop/background/events.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/json/records.h"
#include "desktop/lib/commands.h"
#include "desktop/link/pending_notes.h"
#include "desktop/link/suite_link.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"
#include "engine/sticky/repo_notes.h"
#include "link/manifest.h"
#include "link/suite_apps.h"

namespace plumwick::desktop {
namespace link_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using plumwick::testing::EnvVar;

// A link that records what it is asked.
class FakeLink : public SuiteLink {
 public:
  std::optional<std::uint64_t> mail_unread_count() override { return unread; }
  void notify_dock(std::string_view topic) override {
    // The lock is needed because notices and command lines can arrive on another thread while a
    // test polls for them.
    std::lock_guard g(mu);
    topics.emplace_back(topic);
  }
  void handle_command_line(AppState&, const std::vector<std::string>& a) override {
    std::lock_guard g(mu);
    args = a;
  }
  // Returns a copy made under the lock, so the caller can compare it while the link goes on
  // recording.
  std::vector<std::string> seen_args() {
    std::lock_guard g(mu);
    return args;
  }
  // Records the request, then gives the prepared answer whatever the application or action was. A
  // failing answer is therefore recorded as a request too.
  link::LinkResult<PeerReply> request(std::string_view app, std::string_view action, const json::Value& payload,
                                      std::string_view id) override {
    std::lock_guard g(mu);
    sent.push_back({std::string(app), std::string(action), payload, std::string(id)});
    return answer;
  }
  struct Sent {
    std::string app, action;
    json::Value payload;
    std::string id;
  };
  // Tests read this list and set `answer` without the lock, between calls: call() returns once the
  // handler has answered.
  std::vector<Sent> sent;
  // By default the peer agrees, with neither a result nor an error body.
  link::LinkResult<PeerReply> answer = PeerReply{true, std::nullopt, std::nullopt};
  std::vector<std::string> seen() {
    std::lock_guard g(mu);
    return topics;
  }

  std::optional<std::uint64_t> unread;
  std::vector<std::string> args;
  std::mutex mu;
  std::vector<std::string> topics;
};

// Fixture around one account. Each test gets a new state, table and fake link, while the pending
// notes belong to the process and carry over.
class LinkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    account = fx.add_account();
    ws = fx.open(account);
    space = ws->repo().value()->personal_space();
    // Replaces the link for the process, so the commands reach the fake without being told about
    // it. The fixture keeps its own pointer to read the records.
    set_suite_link(link);
  }
  // Undoes the process-wide settings, so that the next test starts with no link and no running
  // server.
  void TearDown() override {
    set_suite_link(nullptr);
    set_link_server_started(false);
  }
  // An answer written as text is read back, as a shell that takes values does.
  CommandResult call(const std::string& name, const json::Value& args) {
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && (entry->handler || entry->text_handler)) << name;
    // Repeats the condition after the EXPECT, which does not stop the function; going on would use
    // a null entry or an empty handler.
    if (!entry || !(entry->handler || entry->text_handler)) return err("no command " + name);
    // Command bodies may hold a reference to this object, as link_accept does, so it has to live
    // until the handler has returned.
    Call c{*fx.st, name, Args(name, args)};
    if (!entry->text_handler) return entry->handler(c);
    auto text = PW_TRY(entry->text_handler(c));
    return json::parse(text.text);
  }
  // Folds both outcomes into one value, the page id or "error: " and the message, so a single
  // comparison covers either. The spaces around the title are deliberate: the page is expected to
  // be called "Nota".
  json::Value accept(const std::string& id, json::Value parent, std::string acct = {}) {
    auto r = call("link_accept", json::Object{{"account", acct.empty() ? account : acct},
                                              {"id", id},
                                              {"parent", std::move(parent)},
                                              {"title", " Nota "}});
    return r ? *r : json::Value("error: " + r.error().message);
  }
  json::Value in_space() { return json::Object{{"t", "space"}, {"id", space}}; }
  // Queues a note with a fresh id; ids differ between tests because the list
  // belongs to the process.
  std::string queue(std::string body = "texto") {
    // A counter and the process id make the id, for example "note-item-3-4242" for the third note
    // of process 4242. It has only letters, digits and hyphens, which lets it serve as a folder
    // name under "link-in".
    static int n = 0;
    std::string id = "note-item-" + std::to_string(++n) + "-" + std::to_string(::getpid());
    pending_notes().add(json::Object{{"id", id},
                                     {"fromApp", "mail"},
                                     {"verified", true},
                                     {"title", "x"},
                                     {"body", std::move(body)},
                                     {"kind", "page"},
                                     {"source", json::Object{{"kind", "mail"}}},
                                     {"attachments", json::Array{}}});
    return id;
  }
  std::vector<std::string> pending_ids() {
    std::vector<std::string> ids;
    // Goes through the command and not through the list itself, so link_pending is exercised by
    // the other tests as well.
    const json::Value listed = call("link_pending", json::Object{}).value();
    for (const json::Value& v : *listed.as_array())
      ids.emplace_back(*v["id"].as_string());
    return ids;
  }
  bool pending(const std::string& id) {
    auto ids = pending_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  // With a manual clock, delays pass when a test advances it and not with real time.
  testing::StateFixture fx{{}, WaitClock::manual()};
  std::shared_ptr<const CommandTable> table = build_command_table();
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::string account, space;
  AccountPtr ws;
};

TEST_F(LinkCommands, AcceptMakesThePageOnceAndRemovesTheReceivedFiles) {
  const std::string id = queue("# Hola\n\nuno");
  // The place where files received with a note are kept, one folder per note id. link_accept
  // removes it after the page has been made.
  const fs::path received = fx.dir.path() / "link-in" / id;
  fs::create_directories(received);
  std::ofstream(received / "a.txt") << "a";

  json::Value page = accept(id, in_space());
  ASSERT_TRUE(page.is_string()) << json::to_text(page);
  // Accepting takes the note off the list and also deletes its folder with the file in it.
  EXPECT_FALSE(pending(id));
  EXPECT_FALSE(fs::exists(received));
  auto md = call("page_markdown", json::Object{{"account", account}, {"id", page}});
  ASSERT_TRUE(md) << md.error().message;
  // The page as an export writes it: front matter, then the note's blocks.
  const std::string text(md->as_string().value_or(""));
  EXPECT_TRUE(text.starts_with("---\ntitle: \"Nota\"\n")) << text;
  EXPECT_TRUE(text.ends_with("\n---\n\n# Hola\n\nuno\n")) << text;
  // The title is checked in the repository too, since the front matter above is just its exported
  // form.
  EXPECT_EQ(ws->repo().value()->page_blocks(std::string(*page.as_string()), false)->title, "Nota");

  // The note was taken the first time, so a repeated accept can't make a second page.
  EXPECT_EQ(accept(id, in_space()), json::Value("error: message gone"));
}

TEST_F(LinkCommands, ABadRequestKeepsTheNote) {
  const std::string id = queue();
  // Three requests that fail before the note is taken: a null parent, a parent of an unknown kind
  // and an unknown account. Taking the note earlier would lose it on a bad request.
  EXPECT_EQ(accept(id, json::Value()), json::Value("error: bad parent"));
  EXPECT_EQ(accept(id, json::Object{{"t", "folder"}, {"id", space}}), json::Value("error: bad parent"));
  EXPECT_EQ(accept(id, in_space(), "nobody"), json::Value("error: unknown account nobody"));
  EXPECT_TRUE(pending(id));
  // Here the parent is good, so the command gets as far as the list and finds no such note.
  EXPECT_EQ(accept("never-queued", in_space()), json::Value("error: message gone"));
  // The same note can still be accepted after the three refusals.
  EXPECT_TRUE(accept(id, in_space()).is_string());
}

TEST_F(LinkCommands, PendingListsCopiesInArrivalOrder) {
  const std::string a = queue(), b = queue();
  EXPECT_FALSE(pending_notes().add(json::Object{{"id", a}, {"body", "again"}}));  // one item per id
  auto ids = pending_ids();
  auto at_a = std::find(ids.begin(), ids.end(), a), at_b = std::find(ids.begin(), ids.end(), b);
  ASSERT_NE(at_b, ids.end());
  // Also proves that `a` is listed: if it were missing, at_a would be end(), which is not below
  // at_b.
  EXPECT_LT(at_a, at_b);
  EXPECT_EQ(pending_ids(), ids);  // listing takes nothing
}

TEST_F(LinkCommands, UnreadIsNullUntilTheMailApplicationAnswers) {
  // Null means that no count is known. It differs from a count of 0, which the command would pass
  // on as a number.
  EXPECT_EQ(*call("link_unread", json::Object{}), json::Value());
  link->unread = 12;
  EXPECT_EQ(*call("link_unread", json::Object{}), json::Value(12));
}

TEST_F(LinkCommands, AppsComeInSuiteOrderWithoutThisOneOrMissingPrograms) {
  // Points the suite's folder at the temporary one, so manifests of really installed applications
  // don't mix in.
  EnvVar dir("QUORVEX_LINK_DIR", fx.dir.path().string());
  const fs::path apps = fx.dir.path() / "apps";
  const fs::path exe = fx.dir.path() / "prog";
  std::ofstream(exe) << "#!";
  // The ASSERT leaves just this lambda, not the test, when a manifest can't be written.
  auto publish = [&](std::string app, fs::path program) {
    link::Manifest m;
    m.app = std::move(app);
    m.version = "1";
    m.actions = {"app.open"};
    m.exe = program.string();
    ASSERT_TRUE(link::write_manifest(m, apps));
  };
  // Table order: mail 0, files 4, tasks 5, music 9, vault 10, backup 16.
  for (const char* app : {"backup", "vault", "music", "note", "files", "tasks", "mail"}) publish(app, exe);
  // One manifest names a program that does not exist and the next one a folder. Neither
  // application is expected in the list.
  publish("talk", fx.dir.path() / "missing");
  publish("photos", fx.dir.path());
  auto listed = call("link_apps", json::Object{});
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const json::Value& e : *listed->as_array()) order.emplace_back(*e["app"].as_string());
  // Manifests were published in another order. By the table numbers files (4) would precede tasks
  // (5), yet tasks is expected first, so the suite's order is not simply the table's. "note" is
  // this application and is left out.
  EXPECT_EQ(order, (std::vector<std::string>{"mail", "tasks", "files", "music", "vault", "backup"}));
  // Compared as text, which fixes the order of the members as well.
  EXPECT_EQ(json::to_text(listed->as_array()->front()), R"({"app":"mail","name":"Quorvex Correo","actions":["app.open"]})");

  // With none of these variables set there is no applications folder to find, and the command
  // answers with an empty list, not an error.
  EnvVar a("QUORVEX_LINK_DIR", std::nullopt), b("LOCALAPPDATA", std::nullopt), c("XDG_DATA_HOME", std::nullopt),
      d("HOME", std::nullopt);
  EXPECT_EQ(*call("link_apps", json::Object{}), json::Value(json::Array{}));
}

TEST_F(LinkCommands, PageMarkdownErrors) {
  EXPECT_EQ(call("page_markdown", json::Object{{"account", account}, {"id", "nope"}}).error().message,
            "page not found");
  // The page is unknown here too, but the account is reported, so the account is looked up first.
  EXPECT_EQ(call("page_markdown", json::Object{{"account", "nobody"}, {"id", "nope"}}).error().message,
            "unknown account nobody");
}

TEST_F(LinkCommands, SetUpPublishesTheManifestAndSecondStartsReachTheLink) {
  EnvVar dir("QUORVEX_LINK_DIR", fx.dir.path().string());
  register_with_suite(*fx.st);
  auto m = link::read_manifest(fx.dir.path() / "apps" / "note.json");
  ASSERT_TRUE(m) << m.error().fmt();
  // Changes whenever an action is added to or removed from the manifest.
  EXPECT_EQ(m->actions.size(), 8u);
  EXPECT_EQ(m->actions.front(), "note.create");
  EXPECT_TRUE(fs::is_directory(fx.dir.path() / "link"));

  on_second_instance(*fx.st, {"/usr/bin/plumwick", "--search"});
  const std::vector<std::string> want{"/usr/bin/plumwick", "--search"};
  // The arguments may reach the link on another thread, so this polls in real time, for at most
  // 500 × 10ms = 5 seconds, and stops as soon as they match.
  for (int i = 0; i < 500 && link->seen_args() != want; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(link->seen_args(), want);
}

TEST_F(LinkCommands, StickyDockRefreshDecision) {
  repo::Repo& r = *ws->repo().value();
  // The root's metadata is written while the page is created; it is what makes an ordinary page
  // the root of the sticky notes. `note` goes below it and `other` directly into the space, so the
  // two differ in their parent.
  const std::string root =
      r.create_page_with(store::ParentRef::space(space), std::nullopt, std::nullopt, std::nullopt, "Notas",
                         [](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                           repo::Repo::write_sticky_root_meta(e, m);
                           return {};
                         })
          .value();
  const std::string note =
      r.create_page_from_link(store::ParentRef::page(root), "n", std::nullopt, std::nullopt, std::nullopt).value();
  const std::string other =
      r.create_page_from_link(store::ParentRef::space(space), "o", std::nullopt, std::nullopt, std::nullopt).value();
  using C = repo::RepoChange;
  auto wanted = [&](std::vector<C> notices) { return sticky_refresh_wanted(*fx.st, account, notices); };

  EXPECT_FALSE(wanted({C::tree()}));  // not the sticky account
  ASSERT_TRUE(bridge::set_setting(fx.st->env(), "stickyAccount", account));
  // A change of the tree names no page, so it is enough by itself once the account matches.
  EXPECT_TRUE(wanted({C::tree()}));
  EXPECT_TRUE(wanted({C::page(note)}));
  EXPECT_TRUE(wanted({C::remote(note)}));
  EXPECT_TRUE(wanted({C::page(root)}));
  // All four are passed in one list, so a single one that counted would fail the check. Changes to
  // a note's peers or attachments don't alter what the dock shows, and `other` is not under the
  // root.
  EXPECT_FALSE(wanted({C::peers(note), C::attachments(note), C::page(other), C::remote(other)}));
  ASSERT_TRUE(bridge::set_setting(fx.st->env(), "dockStickies", false));
  // Turning the setting off overrides even a tree change, which was enough above.
  EXPECT_FALSE(wanted({C::tree()}));
}

TEST_F(LinkCommands, StickyNoticesCollapseIntoOneAndNeedTheServer) {
  request_sticky_refresh(*fx.st, 20ms);
  EXPECT_FALSE(testing::advance_until(*fx.clock, 10ms, [&] { return !link->seen().empty(); }, 8));
  EXPECT_TRUE(link->seen().empty());  // no link server

  set_link_server_started(true);
  // The manual clock stands still in this loop, so the five requests fall in the same instant and
  // have to end in a single notice.
  for (int i = 0; i < 5; ++i) request_sticky_refresh(*fx.st, 60ms);
  // Stops 1ms short of the 60ms delay; the 10ms steps that follow carry the clock past it.
  fx.clock->advance(59ms);
  EXPECT_TRUE(testing::advance_until(*fx.clock, 10ms, [&] { return !link->seen().empty(); }));
  EXPECT_EQ(link->seen(), (std::vector<std::string>{"note.sticky"}));
  // The requests it replaced came due with it; the next request is the next
  // to reach the dock, alone.
  request_sticky_refresh(*fx.st, 60ms);
  EXPECT_TRUE(testing::advance_until(*fx.clock, 10ms, [&] { return link->seen().size() >= 2; }));
  EXPECT_EQ(link->seen(), (std::vector<std::string>{"note.sticky", "note.sticky"}));
}

TEST_F(LinkCommands, SendStagesAttachmentsAndReportsTheOutcome) {
  EnvVar dir("QUORVEX_LINK_DIR", fx.dir.path().string());
  const fs::path file = fx.dir.path() / "informe.pdf";
  std::ofstream(file) << "12345";
  // Four kinds of attachment: a file without a name, a file with a name and a size that is not its
  // own, a URI, and a value that is no object at all.
  const json::Value payload = json::Object{
      {"text", "hola"},
      {"attachments", json::Array{json::Object{{"path", file.string()}, {"mime", "application/pdf"}},
                                  json::Object{{"name", "b.txt"}, {"path", file.string()}, {"size", 1}},
                                  json::Object{{"uri", "content://x/1"}}, json::Value(3)}}};
  link->answer = PeerReply{true, json::Object{{"done", true}}, std::nullopt};
  auto r = call("link_send", json::Object{{"app", "talk"}, {"action", "talk.share"}, {"payload", payload}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, json::Value(json::Object{{"done", true}}));
  ASSERT_EQ(link->sent.size(), 1u);
  const auto& sent = link->sent.back();
  EXPECT_EQ(sent.app, "talk");
  const fs::path folder = fx.dir.path() / "link" / sent.id;
  // Files are copied into a folder named after the request's id and their paths rewritten. The
  // first keeps its own file name and gains a size of 5, the length of "12345". The second is
  // stored under its given name, and the stated size of 1 becomes 5. The last two pass through
  // unchanged.
  EXPECT_EQ(json::to_text(sent.payload["attachments"]),
            R"([{"path":")" + (folder / "informe.pdf").string() + R"(","mime":"application/pdf","size":5},)" +
                R"({"name":"b.txt","path":")" + (folder / "b.txt").string() + R"(","size":5},)" +
                R"({"uri":"content://x/1"},3])");
  EXPECT_TRUE(fs::exists(folder / "b.txt"));

  // `want` is the JSON text of the answer on success and the error message otherwise.
  struct Case {
    link::LinkResult<PeerReply> answer;
    json::Value payload;
    std::string want;
  };
  // A refusal gives its code and message, or just "error" when it has no body. A failure of the
  // link gives its kind and text. In the last case the peer would agree, but the attachment's file
  // is missing, and that error is what the caller gets.
  const Case cases[] = {
      {PeerReply{true, std::nullopt, std::nullopt}, json::Object{}, "null"},
      {PeerReply{false, std::nullopt, PeerReply::Body{"denied", "denegado: no"}}, json::Object{},
       "denied: denegado: no"},
      {PeerReply{false, std::nullopt, std::nullopt}, json::Object{}, "error"},
      {link::fail(link::LinkError::with_text(link::LinkError::Kind::not_installed, "talk")), json::Object{},
       "not_installed: no instalada: talk"},
      {PeerReply{true, std::nullopt, std::nullopt},
       json::Object{{"attachments", json::Array{json::Object{{"path", (fx.dir.path() / "none").string()}}}}},
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    link->answer = c.answer;
    auto got = call("link_send", json::Object{{"app", "talk"}, {"action", "talk.share"}, {"payload", c.payload}});
    EXPECT_EQ(got ? json::to_text(*got) : got.error().message, c.want);
  }
}

TEST_F(LinkCommands, OpenBackGoesToTheOwnerOrTheSystemOpener) {
  // A web address matches none of the suite's schemes, so it is refused before anything is sent.
  EXPECT_EQ(call("link_open_back", json::Object{{"link", "https://example.org"}}).error().message,
            "unsupported link");
  EXPECT_TRUE(link->sent.empty());
  // The scheme is read from the table, so the test does not depend on how it is spelt.
  const std::string mail_link = std::string(*link::suite_app_by_id("mail")->scheme) + ":";
  ASSERT_TRUE(call("link_open_back", json::Object{{"link", mail_link}}));
  ASSERT_EQ(link->sent.size(), 1u);
  EXPECT_EQ(link->sent[0].action, "app.open");
  EXPECT_EQ(json::to_text(link->sent[0].payload), R"({"link":")" + mail_link + "\"}");
  // The mail application took the link, so the system's opener was not asked.
  EXPECT_TRUE(fx.shell.opened().empty());
  link->answer = link::fail(link::LinkError::with_text(link::LinkError::Kind::not_installed, "mail"));
  // Not installed: the system's opener is asked instead, and its allow-list
  // answers.
  EXPECT_EQ(call("link_open_back", json::Object{{"link", mail_link}}).error().message,
            "solo se abren enlaces http, https y mailto");
  // The request was tried again before the opener was used as the second choice.
  EXPECT_EQ(link->sent.size(), 2u);
}

// What leaves is what the user sees: an open page's edits that are not
// saved yet are in the written-out file.
TEST_F(LinkCommands, PageOutHoldsTheOpenPagesUnsavedEdits) {
  const std::string id =
      ws->repo().value()->create_page(store::ParentRef::space(space), "Plan", std::nullopt, std::nullopt, {}).value();
  ASSERT_TRUE(call("page_open", json::Object{{"account", account}, {"id", id}}));
  auto ops = json::parse(R"([{"op":"new","specs":[{"text":"recién escrito"}]}])");
  ASSERT_TRUE(ops);
  // Edits the page while it is open, and nothing here saves it. The export therefore has to use
  // the loaded document, not just the stored one.
  ASSERT_TRUE(call("page_edit", json::Object{{"account", account}, {"id", id}, {"ops", std::move(*ops)}}));
  auto out = call("link_page_out", json::Object{{"account", account}, {"id", id}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE((*out)["md"].as_string()->find("recién escrito"), std::string::npos) << *(*out)["md"].as_string();
}

TEST_F(LinkCommands, DismissDropsTheNoteAndOnlyPlainFolders) {
  const std::string id = queue();
  const fs::path in = fx.dir.path() / "link-in";
  fs::create_directories(in / id);
  fs::create_directories(in / "left-over");
  fs::create_directories(in / "a.b");
  // Each of these ids is answered with success, also those with no pending note. An empty id must
  // not remove "link-in" itself, and ids with a dot or a backslash are not taken as folder names.
  for (const char* gone : {id.c_str(), "left-over", "", "a.b", "..\\x"}) {
    ASSERT_TRUE(call("link_dismiss", json::Object{{"id", gone}})) << gone;
  }
  EXPECT_FALSE(pending(id));
  EXPECT_FALSE(fs::exists(in / id));
  EXPECT_FALSE(fs::exists(in / "left-over"));
  // Shows that "a.b" was kept, and with it that the empty id left the parent folder in place.
  EXPECT_TRUE(fs::exists(in / "a.b"));
}

TEST_F(LinkCommands, PageOutWritesTheFileAndEqualNamesReplaceEachOther) {
  auto make = [&](std::string title) {
    return ws->repo().value()->create_page(store::ParentRef::space(space), title, std::nullopt, std::nullopt, {}).value();
  };
  // Two pages share a title to force the same file name, and one has no title.
  const std::string a = make("Informe"), b = make("Informe"), empty = make("");
  auto out = call("link_page_out", json::Object{{"account", account}, {"id", a}});
  ASSERT_TRUE(out) << out.error().message;
  const fs::path file = fx.dir.path() / "link-out" / "Informe.md";
  EXPECT_EQ((*out)["path"], json::Value(file.string()));
  EXPECT_EQ((*out)["title"], json::Value("Informe"));
  EXPECT_TRUE((*out)["md"].as_string()->starts_with("---\n"));
  ASSERT_TRUE(call("link_page_out", json::Object{{"account", account}, {"id", b}}));
  std::size_t files = 0;
  // Adds 1 for a regular file and 0 for anything else, so a leftover temporary file would raise
  // the count.
  for (const auto& e : fs::directory_iterator(fx.dir.path() / "link-out")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no working copies are left behind
  // A page without a title has no name to offer, so its file is called "page.md".
  EXPECT_EQ((*call("link_page_out", json::Object{{"account", account}, {"id", empty}}))["path"],
            json::Value((fx.dir.path() / "link-out" / "page.md").string()));
  EXPECT_EQ(call("link_page_out", json::Object{{"account", account}, {"id", "missing"}}).error().message,
            "página missing");
  EXPECT_EQ(call("link_page_out", json::Object{{"account", "nobody"}, {"id", a}}).error().message,
            "unknown account nobody");
}

TEST_F(LinkCommands, StickyInfoAndColour) {
  const json::Value none = json::Object{{"root", nullptr}, {"colors", json::Object{}}};
  std::string note_page;
  {
    auto repo = ws->repo().value();
    // Makes the root "Notas" together with a pink note below it, so there is something to hide
    // from the first sticky_info call.
    auto put = repo::sticky_put_from_link(*repo, "Notas", "note-0001", "Hola", std::string("pink"), std::nullopt);
    ASSERT_TRUE(put);
    note_page = put->page;
  }
  // Only the account offered to the dock has sticky notes to show.
  EXPECT_EQ(*call("sticky_info", json::Object{{"account", account}}), none);
  ASSERT_TRUE(bridge::set_setting(fx.st->env(), "stickyAccount", account));
  auto info = call("sticky_info", json::Object{{"account", account}});
  ASSERT_TRUE(info);
  // The colours are keyed by the id of the note's page, not by the "note-0001" it was sent with.
  EXPECT_EQ(json::to_text((*info)["colors"]), R"({")" + note_page + R"(":"pink"})");

  ASSERT_TRUE(call("sticky_set_color", json::Object{{"account", account}, {"id", note_page}, {"color", "blue"}}));
  EXPECT_EQ(json::to_text((*call("sticky_info", json::Object{{"account", account}}))["colors"]),
            R"({")" + note_page + R"(":"blue"})");
  // The page is valid here, so the colour alone is refused; the next call turns this round, with a
  // good colour and an unknown page.
  EXPECT_EQ(call("sticky_set_color", json::Object{{"account", account}, {"id", note_page}, {"color", "Yellow"}})
                .error()
                .message,
            "color Yellow");
  EXPECT_EQ(call("sticky_set_color", json::Object{{"account", account}, {"id", "nope"}, {"color", "blue"}})
                .error()
                .message,
            "página nope");
}

}  // namespace link_commands_test
}  // namespace plumwick::desktop

/*
 * Runs link requests through handle_link_request inside the test process and checks the reply
 * together with what it leaves behind. The fixture sets up a temporary link folder and a state
 * with one open account, and its shell records events and window calls. A request built by ask()
 * yields a result that text() turns into one comparable string, whether it succeeded or failed.
 * Files pass through the link folder: attachments are staged there under a request id, and exports
 * are read back from it. The pending notes outlive a single test, so tests look theirs up by id.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/testing/env_var.h"
#include "common/testing/temp_dir.h"
#include "desktop/json/records.h"
#include "desktop/link/pending_notes.h"
#include "desktop/link/request_handler.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"
#include "engine/sticky/apply.h"
#include "engine/sticky/repo_notes.h"

namespace plumwick::desktop {
namespace request_handler_test {

namespace fs = std::filesystem;
using plumwick::testing::EnvVar;

// Reads in binary so that sizes and bytes can be compared exactly. A file that cannot be opened
// gives an empty string, not an error, so a missing copy shows up as a content mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LinkRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    account = fx.add_account();
    ws = fx.open(account);
    space = ws->repo().value()->personal_space();
  }

  // A fresh request id: the pending list belongs to the process.
  static std::string fresh_id() {
    static int n = 0;
    return "req-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
  }

  // The sender has two sides here: `from` is what the request claims, `caller_app` is who the
  // caller was found to be. Passing nullopt for app leaves caller_app empty while `from` still
  // says "mail", which is how a test makes an unidentified caller.
  link::LinkResult<json::Value> ask(std::string action, json::Value payload, std::optional<std::string> app = "mail",
                                    std::uint8_t origin = 1, std::string id = {}) {
    LinkRequest r;
    r.id = id.empty() ? fresh_id() : id;
    // Must come before app is moved into caller_app below, since a moved-from string has no
    // dependable content.
    r.from = app.value_or("mail");
    r.action = std::move(action);
    r.payload = std::move(payload);
    r.caller_app = std::move(app);
    r.origin = origin;
    return handle_link_request(fx.st.get(), r);
  }

  // "CODE: TEXT" of a failed answer, or the canonical JSON of a good one.
  static std::string text(const link::LinkResult<json::Value>& r) {
    return r ? json::to_text(*r) : r.error().to_error().message;
  }

  // Puts a file where a sender would leave it for request `id`. The temporary stream closes at the
  // end of its statement, so the content is on disk before the path is returned. A second call
  // with the same id and name overwrites the file.
  fs::path staged(const std::string& id, const std::string& name, std::string_view content) {
    const fs::path dir = links.path() / "link" / id;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }

  // Searches a copy of the list and returns the first match, so it cannot reveal a duplicate id; a
  // test that cares has to count the entries itself.
  std::optional<json::Value> pending_item(const std::string& id) {
    for (const json::Value& v : pending_notes().copy()) {
      if (v["id"] == json::Value(id)) return v;
    }
    return std::nullopt;
  }

  // With a body, the page's whole text is replaced by the title line followed by the body, so the
  // title has to be repeated there. Without one, the page stays as create_page made it.
  std::string make_page(const std::string& title, const std::string& body = "") {
    auto repo = ws->repo().value();
    std::string id = repo->create_page(store::ParentRef::space(space), title, std::nullopt, std::nullopt, {}).value();
    if (!body.empty()) {
      EXPECT_TRUE(sticky::apply_text(*repo, id, title + "\n" + body));
    }
    return id;
  }

  // A failed ASSERT leaves only this helper; the calling test carries on with the old setting.
  void set(std::string_view key, json::Value value) { ASSERT_TRUE(bridge::set_setting(fx.st->env(), key, value)); }

  // The order of these members matters: link_dir takes its value from links, and both come before
  // fx so that the variable is set while the state is built and until it has been destroyed.
  plumwick::testing::TempDir links;
  EnvVar link_dir{"QUORVEX_LINK_DIR", links.path().string()};
  testing::StateFixture fx;
  std::string account, space;
  AccountPtr ws;
};

// All three payloads get the same answer, so only the event count tells them apart: a link that is
// not a plumwick:page one still shows the window but is not passed on.
TEST_F(LinkRequests, AppOpenShowsTheWindowAndHandsOnPageLinksOnly) {
  struct Case {
    json::Value payload;
    bool event;
  };
  const Case cases[] = {{json::Object{}, false},
                        {json::Object{{"link", "https://example.org/x"}}, false},
                        {json::Object{{"link", "plumwick:page/abc"}}, true}};
  for (const Case& c : cases) {
    // Events pile up over the loop, so each case is measured against the count just before it.
    const std::size_t before = fx.shell.events().size();
    EXPECT_EQ(text(ask("app.open", c.payload)), R"({"shown":true})");
    auto events = fx.shell.events();
    ASSERT_EQ(events.size() - before, c.event ? 1u : 0u) << json::to_text(c.payload);
    if (c.event) {
      EXPECT_EQ(events.back().name, "external");
      EXPECT_EQ(json::to_text(events.back().payload), R"({"action":"link","text":"plumwick:page/abc"})");
    }
  }
  EXPECT_FALSE(fx.shell.window_ops().empty());
  EXPECT_EQ(text(ask("note.unknown", json::Object{})), "not_served: la app no atiende note.unknown");
}

TEST_F(LinkRequests, HandedOverNoteWaitsWithItsFieldsAndOnlyAnIdentifiedCallerIsVerified) {
  struct Case {
    std::optional<std::string> app;
    std::uint8_t origin;
    bool verified;
  };
  // Origin varies only for callers without an app, to show that none of the values 1, 2 and 3
  // makes such a caller verified.
  for (const Case& c : {Case{"mail", 1, true}, Case{std::nullopt, 1, false}, Case{std::nullopt, 2, false},
                        Case{std::nullopt, 3, false}}) {
    const std::string id = fresh_id();
    const std::size_t before = fx.shell.events().size();
    auto r = ask("note.create", json::Object{{"title", " \u00a0Acta\n"}, {"body_md", "cuerpo"}}, c.app, c.origin, id);
    EXPECT_EQ(text(r), R"({"shown":true})");
    auto item = pending_item(id);
    ASSERT_TRUE(item);
    // The title loses its surrounding white space, including the no-break space and the newline.
    // The absent source is filled in as kind "other" with null fields, and fromApp repeats the
    // claimed sender even when verified is false.
    EXPECT_EQ(json::to_text(*item), R"({"id":")" + id + R"(","fromApp":"mail","verified":)" +
                                        (c.verified ? "true" : "false") +
                                        R"(,"title":"Acta","body":"cuerpo","kind":"page","source":{"kind":"other",)"
                                        R"("link":null,"label":null,"date":null},"attachments":[]})");
    auto events = fx.shell.events();
    ASSERT_EQ(events.size(), before + 1);
    // The event carries just the action and the id; the note's fields are found in the pending
    // list under that id.
    EXPECT_EQ(json::to_text(events.back().payload), R"({"action":"note.create","id":")" + id + "\"}");
  }
  EXPECT_FALSE(fs::exists(fx.dir.path() / "link-in"));  // nothing to copy, no folder
}

TEST_F(LinkRequests, OnlyFilesStagedForTheRequestAreCopied) {
  const std::string id = fresh_id();
  const fs::path mine = staged(id, "a.txt", "mine");
  const fs::path other = staged("other-request-1", "b.txt", "not mine");
  const fs::path outside = links.path() / "secret.txt";
  std::ofstream(outside) << "secret";
  fs::create_symlink(outside, links.path() / "link" / id / "link.txt");

  auto attach = [](const fs::path& p, std::string name = "x.txt") {
    return json::Object{{"name", std::move(name)}, {"mime", "text/plain"}, {"path", p.string()}};
  };
  for (const fs::path& bad : {other, outside, links.path() / "link" / id / "link.txt",
                              links.path() / "link" / id / "missing.txt", links.path() / "link" / id}) {
    // One refusal text serves for a file of another request, a file outside, a symbolic link, a
    // missing file and a folder, so the reply does not tell which it was.
    auto r = ask("note.create", json::Object{{"title", "t"}, {"attachments", json::Array{attach(bad)}}});
    EXPECT_EQ(text(r), "denied: denegado: el adjunto no está en la carpeta de paso") << bad;
  }

  // The second attachment has a uri and no path. The request still succeeds, but that entry is
  // left out of the pending note.
  auto r = ask("note.create",
               json::Object{{"title", "t"},
                            {"attachments", json::Array{attach(mine, "a.txt"),
                                                        json::Object{{"name", "p.jpg"},
                                                                     {"mime", "image/jpeg"},
                                                                     {"uri", "content://phone/1"}}}}},
               "mail", 1, id);
  ASSERT_TRUE(r) << text(r);
  const fs::path copy = fx.dir.path() / "link-in" / id / "a.txt";
  EXPECT_EQ(read_file(copy), "mine");
  // The listed path is that of the copy in link-in, not the staged one, and size is the byte
  // count: "mine" gives 4.
  EXPECT_EQ(json::to_text((*pending_item(id))["attachments"]),
            R"([{"name":"a.txt","mime":"text/plain","path":")" + copy.string() + R"(","size":4}])");
}

TEST_F(LinkRequests, ARepeatedIdNeverReplacesTheWaitingNotesFiles) {
  const std::string id = fresh_id();
  // Each call overwrites the same staged file, so by the second request the staged a.txt holds
  // "second". Finding "first" in link-in afterwards shows that the copy was made at the first
  // request and then left alone.
  auto send = [&](std::string_view content, std::string title) {
    const fs::path p = staged(id, "a.txt", content);
    return ask("note.create",
               json::Object{{"title", std::move(title)},
                            {"attachments", json::Array{json::Object{
                                                {"name", "a.txt"}, {"mime", "text/plain"}, {"path", p.string()}}}}},
               "mail", 1, id);
  };
  const std::size_t before = fx.shell.events().size();
  ASSERT_TRUE(send("first", "uno"));
  ASSERT_TRUE(send("second", "dos"));
  EXPECT_EQ(read_file(fx.dir.path() / "link-in" / id / "a.txt"), "first");
  EXPECT_EQ((*pending_item(id))["title"], json::Value("uno"));
  EXPECT_EQ(fx.shell.events().size(), before + 2);  // both are told to the interface
  std::size_t listed = 0;
  // The comparison adds 1 or 0 per entry, which catches a duplicate that pending_item would hide.
  for (const json::Value& v : pending_notes().copy()) listed += v["id"] == json::Value(id);
  EXPECT_EQ(listed, 1u);
}

TEST_F(LinkRequests, PinnedListsLiveDockedPagesInPinOrder) {
  const std::string a = make_page("Alfa", "primera línea");
  const std::string b = make_page("Beta");
  const std::string undocked = make_page("Gamma");
  const std::string trashed = make_page("Delta");
  {
    auto repo = ws->repo().value();
    // Gamma is left out so that its pin points to a page that is not docked. Delta is docked like
    // the others, so only the trashed mark set next can keep it off the list.
    for (const std::string& p : {a, b, trashed}) ASSERT_TRUE(repo->set_page_meta(p, "dock", json::Value(true)));
    ASSERT_TRUE(repo->set_page_meta(trashed, "trashed", json::Value(std::int64_t{1700000000000})));
  }
  // Being docked is not enough: with no pins stored yet, the list is empty.
  EXPECT_EQ(text(ask("note.pinned", json::Object{})), R"({"notes":[]})");
  json::Array pins;
  // Of these five pins only Beta and Alfa qualify; the others name an account that is not open, an
  // undocked page and a trashed one. Beta is pinned first though it was created second, so the
  // result shows pin order and not creation order.
  for (const auto& [acct, page] : std::vector<std::pair<std::string, std::string>>{
           {account, b}, {"closed-account", a}, {account, undocked}, {account, trashed}, {account, a}}) {
    pins.push_back(json::Object{{"account", acct}, {"id", page}});
  }
  // A pin whose account is a number is skipped without failing the whole list.
  pins.push_back(json::Object{{"account", 5}, {"id", a}});
  set("dockPins", pins);
  auto r = ask("note.pinned", json::Object{});
  ASSERT_TRUE(r) << text(r);
  const json::Array& notes = *(*r)["notes"].as_array();
  ASSERT_EQ(notes.size(), 2u) << text(r);
  EXPECT_EQ(notes[0]["link"], json::Value("plumwick:page/" + b));
  EXPECT_EQ(notes[1]["title"], json::Value("Alfa"));

  set("dockShare", false);
  EXPECT_EQ(text(ask("note.pinned", json::Object{})), "disabled: apagado en la app");
  EXPECT_EQ(text(ask("note.search", json::Object{{"q", "x"}})), "disabled: apagado en la app");
  // The setting comes before the caller check.
  EXPECT_EQ(text(ask("note.export", json::Object{{"link", "plumwick:page/" + a}}, std::nullopt)),
            "disabled: apagado en la app");
}

TEST_F(LinkRequests, SearchFindsNotesWithDefaultLimit) {
  // 25 matches exceed the default limit of 20, so the cut is visible; the explicit limit of 3 then
  // replaces the default.
  for (int i = 0; i < 25; ++i) make_page("Buscable " + std::to_string(i));
  auto r = ask("note.search", json::Object{{"q", "Buscable"}});
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ((*r)["notes"].as_array()->size(), 20u);
  r = ask("note.search", json::Object{{"q", "Buscable"}, {"limit", 3}});
  ASSERT_EQ((*r)["notes"].as_array()->size(), 3u);
  EXPECT_TRUE((*r)["notes"].at(0)["link"].as_string()->starts_with("plumwick:page/"));
}

TEST_F(LinkRequests, ExportStagesMarkdownForVerifiedCallers) {
  const std::string page = make_page("", "solo cuerpo");
  const json::Value payload = json::Object{{"link", "plumwick:page/" + page}};
  EXPECT_EQ(text(ask("note.export", payload, std::nullopt)),
            "denied: denegado: note.export solo para apps QV verificadas");
  // This caller is identified, so the request gets past the caller check and fails on the page
  // itself.
  EXPECT_EQ(text(ask("note.export", json::Object{{"link", "plumwick:page/nope"}})), "io: E/S: la página no está");
  // The link is valid here; the unknown field alone makes the request fail.
  EXPECT_EQ(text(ask("note.export", json::Object{{"link", "plumwick:page/" + page}, {"kind", 1}})),
            "io: E/S: payload no válido: unknown field `kind`, expected `link` or `format`");

  const std::string id = fresh_id();
  auto r = ask("note.export", payload, "talk", 1, id);
  ASSERT_TRUE(r) << text(r);
  const json::Value& file = (*r)["file"];
  EXPECT_EQ(file["name"], json::Value("page.md"));
  EXPECT_EQ(file["mime"], json::Value("text/markdown"));
  // The exported file lands in the folder named after this request's id, the same place a sender's
  // attachments are staged.
  EXPECT_EQ(fs::path(*file["path"].as_string()), links.path() / "link" / id / "page.md");
  const std::string md = read_file(*file["path"].as_string());
  EXPECT_NE(md.find("solo cuerpo"), std::string::npos) << md;
  // Size counts bytes, which matches md because read_file does no text conversion.
  EXPECT_EQ(file["size"], json::Value(static_cast<std::uint64_t>(md.size())));
  // The working copy in link-out is gone.
  EXPECT_TRUE(fs::is_empty(fx.dir.path() / "link-out"));
}

TEST_F(LinkRequests, ConcurrentExportsOfEqualNamesKeepTheirOwnContent) {
  // Two accounts: their repository locks do not order the two exports.
  const std::string a = make_page("Igual", "contenido A");
  AccountPtr second = fx.open(fx.add_account());
  std::string b;
  {
    auto repo = second->repo().value();
    b = repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("Igual"), std::nullopt,
                          std::nullopt, {})
            .value();
    ASSERT_TRUE(sticky::apply_text(*repo, b, "Igual\ncontenido B"));
  }
  // Both pages have the same title. Whether the two exports overlap depends on timing, so the pair
  // is run ten times, and each reply must lead to its own page's content.
  for (int round = 0; round < 10; ++round) {
    link::LinkResult<json::Value> ra, rb;
    std::thread ta([&] { ra = ask("note.export", json::Object{{"link", "plumwick:page/" + a}}, "dock"); });
    std::thread tb([&] { rb = ask("note.export", json::Object{{"link", "plumwick:page/" + b}}, "dock"); });
    ta.join();
    tb.join();
    // Both threads are joined by now, so ra and rb are fully written before they are read.
    ASSERT_TRUE(ra && rb) << text(ra) << text(rb);
    EXPECT_NE(read_file(*(*ra)["file"]["path"].as_string()).find("contenido A"), std::string::npos);
    EXPECT_NE(read_file(*(*rb)["file"]["path"].as_string()).find("contenido B"), std::string::npos);
  }
}

TEST_F(LinkRequests, StickyNotesForTheDock) {
  auto sticky = [&](std::string action, json::Value payload, std::optional<std::string> app = "dock") {
    return text(ask(std::move(action), std::move(payload), std::move(app)));
  };
  // Any caller may list; only the dock may write.
  EXPECT_EQ(sticky("note.sticky.list", json::Object{}, std::nullopt),
            R"({"space":")" + account + R"(/","notes":[],"trashed":[]})");
  // No base_rev means the note is meant to be new: the first put creates it, and the same payload
  // sent again below is a conflict.
  const json::Value put = json::Object{{"id", "note-0001"}, {"text", "Compra\nleche"}};
  for (std::optional<std::string> who : {std::optional<std::string>(), std::optional<std::string>("mail")}) {
    EXPECT_TRUE(sticky("note.sticky.put", put, who).starts_with("denied: denegado: solo ")) << who.value_or("-");
    EXPECT_TRUE(sticky("note.sticky.delete", json::Object{{"id", "note-0001"}, {"base_rev", 0}}, who)
                    .starts_with("denied: denegado: solo "));
  }
  // The account was chosen and remembered.
  EXPECT_EQ(fx.st->setting_str("stickyAccount"), account);

  set("language", "pt-BR");
  // Listing created no root page, since the space it returned ended at the slash. This put creates
  // it, so the language has to be set beforehand for the root to be titled in Portuguese.
  auto created = ask("note.sticky.put", put, "dock");
  ASSERT_TRUE(created) << text(created);
  EXPECT_FALSE(*(*created)["conflict"].as_bool());
  const std::uint64_t rev = *(*created)["rev"].as_u64();
  const std::string root = repo::sticky_root(*ws->repo().value()).value();
  EXPECT_EQ((*created)["space"], json::Value(account + "/" + root));
  EXPECT_EQ(ws->repo().value()->page_index().row(root)->title, "Notas adesivas");

  struct Case {
    std::string action;
    json::Value payload;
    bool conflict;
  };
  // The cases run in order on the same notes. The first four must change nothing, or the exact
  // `rev` in the fifth would no longer match and the delete would be a conflict. A put with a base
  // revision for an unknown note is a conflict, while deleting an unknown note is not.
  const Case cases[] = {
      {"note.sticky.put", put, true},  // an existing note without a base revision
      {"note.sticky.put", json::Object{{"id", "note-0001"}, {"text", "x"}, {"base_rev", rev + 1}}, true},
      {"note.sticky.put", json::Object{{"id", "note-0002"}, {"text", "x"}, {"base_rev", 3}}, true},
      {"note.sticky.delete", json::Object{{"id", "note-0001"}, {"base_rev", rev + 1}}, true},
      {"note.sticky.delete", json::Object{{"id", "note-0001"}, {"base_rev", rev}}, false},
      {"note.sticky.delete", json::Object{{"id", "note-0009"}, {"base_rev", 1}}, false},
  };
  for (const Case& c : cases) {
    auto r = ask(c.action, c.payload, "dock");
    // A conflict is a successful reply with a flag set, not an error.
    ASSERT_TRUE(r) << text(r);
    EXPECT_EQ(*(*r)["conflict"].as_bool(), c.conflict) << c.action << json::to_text(c.payload);
  }
  auto listed = ask("note.sticky.list", json::Object{}, std::nullopt);
  // Deleting note-0009, which never existed, leaves no trace in the trashed list.
  EXPECT_EQ(json::to_text((*listed)["trashed"]), R"(["note-0001"])");

  set("dockStickies", false);
  EXPECT_EQ(sticky("note.sticky.list", json::Object{}), "disabled: apagado en la app");
}

TEST_F(LinkRequests, StickyAccountFallsBackToTheFirstOpenOne) {
  set("stickyAccount", "closed-account");
  auto r = ask("note.sticky.list", json::Object{});
  ASSERT_TRUE(r) << text(r);
  // The stored account is not open, so the request picks the open one and saves that choice over
  // the old value.
  EXPECT_EQ(fx.st->setting_str("stickyAccount"), account);
  ASSERT_TRUE(fx.st->close_account(account));
  EXPECT_EQ(text(ask("note.sticky.list", json::Object{})), "io: E/S: sin cuenta");
  // A null state is answered with an error of its own, different from the one for a state without
  // accounts.
  EXPECT_EQ(text(handle_link_request(nullptr, LinkRequest{"abcdefgh", "dock", "note.sticky.list", json::Object{},
                                                          "dock", 1})),
            "io: E/S: sin ventana");
}

// Tags may use a hyphen or an underscore and may carry an encoding suffix, as in nb_NO.UTF-8.
// Chinese is split by script or region: TW, Hant and HK get the traditional title, CN the
// simplified one. "fil" falls back to the English title.
TEST(StickyRootTitle, FollowsTheLanguage) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh-TW", "便利貼"},      {"zh-Hant", "便利貼"},      {"zh_HK.UTF-8", "便利貼"},
      {"zh-CN", "便笺"},        {"pt-BR", "Notas adesivas"}, {"nb_NO.UTF-8", "Huskelapper"},
      {"ES", "Sticky notes"},   {"fil", "Sticky notes"},     {"en", "Sticky notes"},
      {"de", "Haftnotizen"},    {"in", "Catatan tempel"},    {"", "Sticky notes"},
  };
  for (const auto& [lang, title] : cases) EXPECT_EQ(sticky_root_title_for(lang), title) << lang;
}

}  // namespace request_handler_test
}  // namespace plumwick::desktop

/*
 * Checks the suggestion box from its pure helpers up to the retrying thread, with no real network.
 * A scripted client supplies the status for each post and keeps the requests, so a test can tell
 * both what was sent and what was held back. The box tests work on a temporary directory and read
 * the outbox file back to see which records remain. Time is passed in as a fixed value, except in
 * the thread test, which runs on the real clock.
 */
#include "desktop/suggest/suggest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <fstream>

#include "common/testing/temp_dir.h"

namespace plumwick::desktop::suggest {
namespace suggest_test {
namespace fs = std::filesystem;

// Answers POSTs from a script (an error text for a transport failure) and
// keeps the bodies it was sent.
class ScriptedHttp final : public update::HttpClient {
 public:
  Result<void> get(const update::HttpGet&, const update::ChunkSink&) override { return err("no"); }
  Result<long> post(const update::HttpPost& req) override {
    // Recorded before the script is consulted, so failed attempts count in posts too. A code of 0
    // and a script that has run out both act as a connection failure.
    posts.push_back(req);
    if (script.empty()) return err("sin conexión");
    long code = script.front();
    script.pop_front();
    if (code == 0) return err("sin conexión");
    return code;
  }
  std::deque<long> script;
  std::vector<update::HttpPost> posts;
};

// Sets a variable for one scope, or unsets it when value is null. The destructor unsets it and
// does not bring back an earlier value. The name is kept as a pointer, so it must outlive the
// object, as a literal does.
struct Env {
  Env(const char* name, const char* value) : name_(name) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() { ::unsetenv(name_); }
  const char* name_;
};

SuggestReq req(std::string kind, std::string text, std::optional<std::string> email = std::nullopt) {
  return SuggestReq{std::move(kind), std::move(text), std::move(email), "es"};
}

TEST(Suggest, Validation) {
  const std::string ae(4000, 'a');
  std::string many;
  // Two bytes each in UTF-8, so this text is 8000 bytes long but exactly 4000 characters, which
  // tells a character limit from a byte limit.
  for (int i = 0; i < 4000; ++i) many += "é";
  struct Case {
    SuggestReq r;
    std::string want;  // "" = valid
  } cases[] = {
      {req("sugerencia", "  ab \n"), "too_short"},
      {req("fallo", "abc"), ""},
      {req("Sugerencia", "x"), "bad_kind"},
      {req("sugerencia", ae), ""},
      {req("sugerencia", ae + "a"), "too_long"},
      {req("sugerencia", many), ""},
      {req("sugerencia", "hola", "   "), ""},
      {req("sugerencia", "hola", " a@b.co "), ""},
      {req("sugerencia", "hola", "a@bco"), "bad_email"},
      {req("sugerencia", "hola", "a@.b.co"), "bad_email"},
      {req("sugerencia", "hola", "a@b.co."), "bad_email"},
      {req("sugerencia", "hola", "@b.co"), "bad_email"},
      {req("sugerencia", "hola", std::string(65, 'x') + "@b.co"), "bad_email"},
      {req("sugerencia", "hola", std::string(64, 'x') + "@b.co"), ""},
      {req("sugerencia", "hola", "a,b@c.co"), "bad_email"},
      {req("sugerencia", "hola", "a b@c.co"), "bad_email"},
      {req("sugerencia", "hola", "a\u00a0b@c.co"), "bad_email"},
      {req("sugerencia", "hola", "a@" + std::string(250, 'b') + ".co"), "bad_email"},
  };
  for (const auto& c : cases) {
    auto got = validate(c.r);
    // A valid result is turned into "", so one comparison covers both outcomes and a wrong code
    // shows in the failure text.
    EXPECT_EQ(got ? std::string() : got.error().message, c.want) << c.r.kind << " / " << c.r.email.value_or("-");
  }
}

TEST(Suggest, ReadsRequest) {
  // One request covers three allowances: a null email, a missing lang and an unknown key.
  auto ok = read_request(json::parse(R"({"kind":"fallo","text":"t","email":null,"extra":1})").value());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->email, std::nullopt);
  EXPECT_EQ(ok->lang, "");
  EXPECT_EQ(read_request(json::parse(R"({"text":"t"})").value()).error().message, "missing field `kind`");
  EXPECT_FALSE(read_request(json::parse(R"({"kind":"fallo","text":3})").value()));
  EXPECT_FALSE(read_request(json::parse(R"({"kind":"fallo","text":"t","email":5})").value()));
}

TEST(Suggest, EndpointRule) {
  struct Case {
    const char* value;
    bool used;
  } cases[] = {{"https://x.example/s", true},     {"http://127.0.0.1:8080/s", true}, {"http://localhost:9/s", true},
               {"http://example.com:80/s", false}, {"http://localhost/s", false},     {"ftp://x/s", false}};
  for (const auto& c : cases) {
    // Made anew for each case, so the variable is unset again before the next one.
    Env e("PLUM_SUGGEST_URL", c.value);
    EXPECT_EQ(endpoint() == c.value, c.used) << c.value;
    if (!c.used) {
      EXPECT_TRUE(endpoint().ends_with("/api/app/v1/sugerencias"));
    }
  }
}

TEST(Suggest, IdsAndOsText) {
  const std::string a = new_id(), b = new_id();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Both ids are most likely made in the same millisecond by the same process, so it is the random
  // key that has to tell them apart.
  EXPECT_NE(a, b);
  const std::string os = os_version_string();
  EXPECT_FALSE(os.empty());
  EXPECT_TRUE(os.ends_with(")"));
}

TEST(Suggest, WireBodyAndOutboxFile) {
  plumwick::testing::TempDir tmp;
  const fs::path file = tmp.path() / "suggestions" / "outbox.json";
  // The values follow the field order of Pending. The last one, 42, is the time, which is kept in
  // the file but must not appear in the body.
  Pending p{"00ff", "fallo", "1.0.12", "hola", std::nullopt, "es", "Linux (x86_64)", true, 42};
  EXPECT_EQ(wire_body(p),
            R"j({"app":"note","id":"00ff","tipo":"fallo","version":"1.0.12","texto":"hola","correo":null,)j"
            R"j("idioma":"es","so":"Linux (x86_64)","prueba":true})j");
  Pending q = p;
  q.id = "01";
  q.correo = "a@b.co";
  ASSERT_TRUE(write_outbox(file, {p, q}));
  EXPECT_EQ(read_outbox(file), (std::vector<Pending>{p, q}));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("correo"), text.rfind("correo"));  // only the record that has one
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"00ff\""));
  EXPECT_FALSE(fs::exists(tmp.path() / "suggestions" / "outbox.tmp"));

  ASSERT_TRUE(write_outbox(file, {}));
  EXPECT_FALSE(fs::exists(file));

  // Each text fails at a different step: nothing to parse, cut-off JSON, an object instead of an
  // array, a record without most fields, and a full record whose "prueba" is a string.
  for (const char* bad : {"", "{", "{}", R"([{"id":"x"}])", R"([{"id":"1","tipo":"f","version":"v","texto":"t",)"
                                                           R"("idioma":"","so":"","prueba":"no","at":1}])"}) {
    std::ofstream(file) << bad;
    EXPECT_TRUE(read_outbox(file).empty()) << bad;
  }
}

// The box is declared last because it is built from the directory and the client. It is therefore
// destroyed first, which joins its thread while both still exist.
class SuggestBoxTest : public ::testing::Test {
 protected:
  plumwick::testing::TempDir tmp;
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  SuggestBox box{Options{tmp.path(), "1.0.12", http, "http://127.0.0.1:9/s"}};
  static constexpr int64_t kNow = 1'700'000'000'000;
};

TEST_F(SuggestBoxTest, SendQueuesOnRetryAndDropsOnAnswer) {
  // Only the exact text "1" marks a test submission, so "01" must leave the flag false.
  Env test_flag("PLUM_SUGGEST_TEST", "01");
  http->script = {500};
  SuggestReq r = req("sugerencia", "  una idea  ", "  a@b.co ");
  r.lang = "es-ES-valencia-x";
  EXPECT_EQ(box.send(r, "Linux (x86_64)", kNow), "queued");
  auto queued = read_outbox(box.outbox_file());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].texto, "una idea");
  EXPECT_EQ(queued[0].correo, "a@b.co");
  // Cut to 12 characters from "es-ES-valencia-x".
  EXPECT_EQ(queued[0].idioma, "es-ES-valenc");
  EXPECT_EQ(queued[0].version, "1.0.12");
  EXPECT_FALSE(queued[0].prueba);
  EXPECT_EQ(queued[0].at, kNow);
  ASSERT_EQ(http->posts.size(), 1u);
  EXPECT_EQ(http->posts[0].url, "http://127.0.0.1:9/s");
  EXPECT_EQ(http->posts[0].content_type, "application/json");
  EXPECT_EQ(http->posts[0].user_agent, "Plumwick");
  EXPECT_EQ(http->posts[0].body, wire_body(queued[0]));

  // A refusal also counts as sent; only the new record leaves the outbox.
  http->script = {400};
  EXPECT_EQ(box.send(req("fallo", "roto"), "os", kNow), "sent");
  EXPECT_EQ(read_outbox(box.outbox_file()), queued);

  // The 201 is never used: "xx" has two characters and fails validation, so the count of posts
  // stays at 2.
  http->script = {201};
  EXPECT_EQ(box.send(req("fallo", "xx"), "os", kNow).error().message, "too_short");
  EXPECT_EQ(http->posts.size(), 2u);
}

TEST_F(SuggestBoxTest, SentLastRecordDeletesTheFile) {
  Env test_flag("PLUM_SUGGEST_TEST", "1");
  http->script = {200};
  EXPECT_EQ(box.send(req("fallo", "roto"), "os", kNow), "sent");
  EXPECT_FALSE(fs::exists(box.outbox_file()));
  EXPECT_NE(http->posts[0].body.find(R"("prueba":true)"), std::string::npos);
}

TEST_F(SuggestBoxTest, PassStopsAtFirstRetryAndDropsOldRecords) {
  auto make = [](std::string id, int64_t at) { return Pending{id, "fallo", "v", "t", std::nullopt, "", "", false, at}; };
  const int64_t day = 86'400'000;
  // "a" is exactly at the age limit and is still tried. "d" stands after the record that fails,
  // which shows that expired records are dropped even once sending has stopped.
  ASSERT_TRUE(write_outbox(box.outbox_file(), {make("old", kNow - 31 * day), make("a", kNow - kMaxAgeMs),
                                               make("b", kNow + day), make("c", kNow), make("d", kNow - 40 * day)}));
  http->script = {201, 0};  // "a" accepted, "b" (future: age 0) gets no answer
  EXPECT_EQ(box.pass(kNow), 2u);
  ASSERT_EQ(http->posts.size(), 2u);  // "c" waits for the next pass
  auto kept = read_outbox(box.outbox_file());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "b");
  EXPECT_EQ(kept[1].id, "c");

  // "b" gets the 503, so "c" is not tried and the 200 stays unused until the script is replaced.
  http->script = {503, 200};
  EXPECT_EQ(box.pass(kNow), 2u);
  // "b" is accepted and "c" refused. Both leave the list, and writing the empty list deletes the
  // file.
  http->script = {200, 404};
  EXPECT_EQ(box.pass(kNow), 0u);
  EXPECT_FALSE(fs::exists(box.outbox_file()));
  EXPECT_EQ(box.pass(kNow), 0u);  // no file: nothing to do
}

TEST_F(SuggestBoxTest, OutboxThreadRetries) {
  http->script = {0};
  EXPECT_EQ(box.send(req("fallo", "roto"), "os", kNow), "queued");
  // Set before the thread starts, because the scripted client has no lock of its own.
  http->script = {200};
  box.start_outbox_thread(std::chrono::milliseconds(10), std::chrono::milliseconds(10));
  // Polls for at most about 5 s (500 times 10 ms) and ends as soon as the file is gone. Later
  // passes find no file and return before posting, so the used-up script does no harm.
  for (int i = 0; i < 500 && fs::exists(box.outbox_file()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(box.outbox_file()));
}

}  // namespace suggest_test
}  // namespace plumwick::desktop::suggest

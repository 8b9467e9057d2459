/*
 * Covers the path of a command from its name to its answer: the table that holds the commands, the
 * reader that checks their arguments, and the dispatcher that joins the two to the shell. Names
 * are declared first with the way they run, and bodies are added to them afterwards. The
 * dispatcher looks up the exact name, runs the body on the calling thread or on another one, and
 * turns its result, error or panic into one answer. The fixture installs a small table with a
 * command for each of these outcomes, and the last test swaps in the program's own table.
 */
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/panic.h"
#include "desktop/lib/commands.h"
#include "desktop/tests/state_fixture.h"

namespace plumwick::desktop {
namespace dispatcher_test {
using testing::StateFixture;

std::string text(const json::Value& v) { return json::to_text(v); }

// The count and the set below are exact, so adding or removing a command, or changing how one
// runs, means updating them here.
TEST(CommandTableTest, HoldsEveryNameOnceWithThoseAnsweredAtOnce) {
  CommandTable table;
  declare_all_commands(table);
  EXPECT_EQ(table.size(), 139u);
  std::set<std::string> at_once;
  for (const std::string& name : table.names())
    if (table.find(name)->run == Run::at_once) at_once.insert(name);
  const std::set<std::string> expected = {"quit",         "ui_log",          "app_ready",   "suggest_info",
                                          "open_data_folder", "memory_usage", "formula_functions", "last_crash",
                                          "open_link",    "inspect_code",    "update_state", "cancel_file_job"};
  EXPECT_EQ(at_once, expected);
  // The registrars only fill in declared names, each once.
  EXPECT_NO_THROW(build_command_table());
  // A body can only be added to a declared name, so a misspelt name panics when the table is built
  // and not when the command is called.
  EXPECT_THROW(table.add("no_such_command", [](Call&) -> CommandResult { return json::Value(); }), Panic);
  // This table has only been declared, so "tags" is still without a body and the first add
  // succeeds. The second finds one there and panics.
  table.add("tags", [](Call&) -> CommandResult { return json::Value(); });
  EXPECT_THROW(table.add("tags", [](Call&) -> CommandResult { return json::Value(); }), Panic);
}

TEST(ArgsTest, ReadsEachKindAndWordsTheFirstFailure) {
  auto args = json::parse(R"({"id":"p","n":5,"neg":-1,"frac":2.5,"exp":1e2,"nul":null,"b":true,
                              "tags":["a","b"],"mixed":["a",1],"obj":{}})").value();
  Args a("page_get", args);
  EXPECT_EQ(a.text("id").value(), "p");
  EXPECT_EQ(a.u64("n").value(), 5u);
  EXPECT_EQ(a.i64("neg").value(), -1);
  // The optional readers treat null and an absent key alike. The plain value reader does not: null
  // is a value to it, and an absent key is an error, as the cases below show.
  EXPECT_EQ(a.opt_text("nul").value(), std::nullopt);
  EXPECT_EQ(a.opt_text("absent").value(), std::nullopt);
  EXPECT_EQ(a.value("nul").value(), json::Value());
  EXPECT_EQ(a.text_list("tags").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(a.boolean("b").value());
  EXPECT_EQ(a.opt_i64("nul").value(), std::nullopt);

  struct Case {
    Result<void> got;
    std::string message;
  };
  // The readers return results of different types. This keeps only the error, so they all fit one
  // table, and a reader that succeeds by mistake is caught by the ASSERT_FALSE below.
  auto fails = [](auto r) -> Result<void> {
    if (r) return {};
    return std::unexpected(r.error());
  };
  // For u64, -1 has the right type but is out of range, so it is an "invalid value". 2.5 and 1e2
  // are an "invalid type", even though 1e2 is a whole number, because both are floating point. A
  // list with a bad element names the argument but describes the element, here the integer 1.
  const Case cases[] = {
      {fails(a.text("account")), "invalid args `account` for command `page_get`: command page_get missing required key account"},
      {fails(a.text("n")), "invalid args `n` for command `page_get`: invalid type: integer `5`, expected a string"},
      {fails(a.text("nul")), "invalid args `nul` for command `page_get`: invalid type: null, expected a string"},
      {fails(a.opt_text("b")), "invalid args `b` for command `page_get`: invalid type: boolean `true`, expected a string"},
      {fails(a.u64("neg")), "invalid args `neg` for command `page_get`: invalid value: integer `-1`, expected u64"},
      {fails(a.u64("frac")), "invalid args `frac` for command `page_get`: invalid type: floating point `2.5`, expected u64"},
      {fails(a.u64("exp")), "invalid args `exp` for command `page_get`: invalid type: floating point `100.0`, expected u64"},
      {fails(a.text_list("mixed")), "invalid args `mixed` for command `page_get`: invalid type: integer `1`, expected a string"},
      {fails(a.value("absent")), "invalid args `absent` for command `page_get`: command page_get missing required key absent"},
      {fails(a.list("obj")), "invalid args `obj` for command `page_get`: invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.message;
    EXPECT_EQ(c.got.error().message, c.message);
    // Argument errors carry no code. The dispatcher cases below show what follows: an error
    // without a code is answered as a plain string, and one with a code as an object with "code"
    // and "message".
    EXPECT_EQ(c.got.error().code, "");
  }
}

class DispatcherTest : public ::testing::Test {
 protected:
  // All names are declared before any body is added, since add panics on an undeclared name.
  void SetUp() override {
    auto table = std::make_shared<CommandTable>();
    table->declare("echo", Run::task);
    table->declare("now", Run::at_once);
    table->declare("boom", Run::task);
    table->declare("coded", Run::task);
    table->declare("later", Run::task);
    // Never given a body below, so calling it must give the "not_available" answer, which differs
    // from that for an unknown name.
    table->declare("missing_body", Run::task);
    table->declare("written", Run::task);
    table->declare("written_fails", Run::task);
    table->add("echo", [this](Call& c) -> CommandResult {
      task_thread = std::this_thread::get_id();
      // PW_TRY leaves the body with the error when the argument is missing, so the thread is
      // recorded before it and the error becomes the answer.
      auto account = PW_TRY(c.args.text("account"));
      return json::Value(account);
    });
    table->add("now", [this](Call&) -> CommandResult {
      now_thread = std::this_thread::get_id();
      return json::Value(true);
    });
    // The panic's own text does not reach the caller; the answer only says that the command
    // failed.
    table->add("boom", [](Call&) -> CommandResult { panic("página de solo lectura"); });
    table->add("coded", [](Call&) -> CommandResult { return err_code("bad_request", "mal"); });
    // A text command returns JSON it has already written instead of a value. Its answers and
    // errors must look the same to the caller as those of the other commands.
    table->add_text("written", [](Call& c) -> Result<JsonText> {
      auto account = PW_TRY(c.args.text("account"));
      return JsonText{R"([{"id":")" + account + R"(","n":1}])"};
    });
    table->add_text("written_fails", [](Call&) -> Result<JsonText> { return err_code("bad_request", "mal"); });
    // The body returns without an answer. The responder moves into the thread and is resolved from
    // there, possibly after the body has ended, while invoke_wait keeps waiting for it.
    table->add_deferred("later", [](Call&, Responder r) {
      std::thread([r = std::move(r)]() mutable { r.resolve(json::Value(7)); }).detach();
    });
    f.shell.set_invoke_handler(make_dispatcher(*f.st, table));
  }

  StateFixture f;
  // Set by the command bodies before they answer, and read by the test only after invoke_wait has
  // returned.
  std::thread::id task_thread, now_thread;
};

TEST_F(DispatcherTest, RoutesByExactNameAndAnswersEveryCallOnce) {
  auto obj = json::Object{{"account", "a1"}, {"extra", 1}};
  struct Case {
    std::string name;
    json::Value args;
    bool ok;
    std::string answer;
  };
  // The argument "extra" is ignored. A difference in case or a trailing space makes a name
  // unknown, and the name is repeated unchanged in the message, hence the two spaces after "echo".
  const Case cases[] = {
      {"echo", obj, true, "\"a1\""},
      {"echo", json::Object{}, false,
       "\"invalid args `account` for command `echo`: command echo missing required key account\""},
      {"now", json::Object{}, true, "true"},
      {"boom", json::Object{}, false, "\"el comando boom falló\""},
      {"coded", json::Object{}, false, R"({"code":"bad_request","message":"mal"})"},
      {"later", json::Object{}, true, "7"},
      {"written", obj, true, R"([{"id":"a1","n":1}])"},
      {"written", json::Object{}, false,
       "\"invalid args `account` for command `written`: command written missing required key account\""},
      {"written_fails", json::Object{}, false, R"({"code":"bad_request","message":"mal"})"},
      {"missing_body", json::Object{}, false,
       R"({"code":"not_available","message":"el comando missing_body no está disponible todavía"})"},
      {"Echo", obj, false, "\"Command Echo not found\""},
      {"echo ", obj, false, "\"Command echo  not found\""},
      {"", obj, false, "\"Command  not found\""},
  };
  for (const Case& c : cases) {
    auto answer = f.shell.invoke_wait(c.name, c.args);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->ok, c.ok) << c.name;
    EXPECT_EQ(text(answer->value), c.answer) << c.name;
  }
  // A command declared at_once runs on the thread that called it; one declared as a task does not.
  // A slow body declared at_once would therefore hold up its caller.
  EXPECT_EQ(now_thread, std::this_thread::get_id());
  EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, RealTableAnswersUnbuiltCommandsAndQuitShutsDownOnce) {
  const auto table = build_command_table();
  // Ends up as the last name in the table that has no body. It stays empty once every command has
  // one, and the check below is then skipped.
  std::string unbuilt;
  for (const std::string& name : table->names())
    if (!table->find(name)->available()) unbuilt = name;
  // Takes the place of the handler set in SetUp, so "quit" here is the program's own command.
  f.shell.set_invoke_handler(make_dispatcher(*f.st, table));
  if (!unbuilt.empty()) {
    auto answer = f.shell.invoke_wait(unbuilt, json::Object{{"account", "x"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value["code"], json::Value("not_available"));
  }

  // "quit" is one of the commands answered at once, so by the time this returns the exit code and
  // the shutdown flag can be checked without waiting.
  auto quit = f.shell.invoke_wait("quit");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->ok);
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_TRUE(f.st->shutting_down());
}

}  // namespace dispatcher_test
}  // namespace plumwick::desktop

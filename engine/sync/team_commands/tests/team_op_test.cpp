// The command body without a server: which names are operations, the
// order of its refusals, and how arguments read.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/sync/team_commands/invite_text.h"
#include "engine/sync/team_commands/op_args.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/team_commands/team_op.h"
#include "engine/sync/teams/usernames.h"

namespace plumwick::sync::team_ops {
namespace team_op_test {

namespace asio = boost::asio;

// Checks what the operations decide without a server: known names, the order of refusals, the
// reading of arguments, invitation limits, pasted invitations and user names. For the refusals,
// the command body runs with a null account on an io_context in the calling thread; the context
// runs until no work is left, and only then is the future read. A success is reported as "ok", a
// failure as its code and message. The other tests call the parsers and validators directly,
// mostly through tables of inputs and expected results.
std::pair<std::string, std::string> refusal_without_account(const std::string& op_text) {
  asio::io_context io;
  auto v = *json::parse(op_text);
  auto f = asio::co_spawn(io, team_op_future(op_name_of(v), v, OpEnv{nullptr, io.get_executor(), io.get_executor()}),
                          asio::use_future);
  io.run();
  auto r = f.get();
  if (r) return {"ok", ""};
  return {r.error().code(), r.error().message()};
}

TEST(TeamOp, RefusalsComeInTheirOrder) {
  // The order is the name, then the account, then the arguments. A missing or non-string "op"
  // reads as an empty name, hence the messages that end in a space, and names are case-sensitive.
  // {"op":"setRole","space":1} has an argument of the wrong kind, yet it reports the missing
  // account.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({})", "bad_request", "bad_request: unknown op "},
      {R"({"op":12})", "bad_request", "bad_request: unknown op "},
      {R"({"op":"setrole"})", "bad_request", "bad_request: unknown op setrole"},
      {R"({"op":"SetRole"})", "bad_request", "bad_request: unknown op SetRole"},
      {R"({"op":"setRoles"})", "bad_request", "bad_request: unknown op setRoles"},
      // A known name needs the sync side before anything of it is read.
      {R"({"op":"setRole","space":1})", "not_configured", "not_configured: no account"},
      {R"({"op":"createInvite","ttl":-1})", "not_configured", "not_configured: no account"},
      {R"({"op":"acceptIdentityChange"})", "not_configured", "not_configured: no account"},
      // Reading an invitation needs no account: it fails on the text.
      {R"({"op":"previewInvite","text":"hello"})", "not_an_invite", "not_an_invite: not_an_invite"},
      {R"({"op":"resolveCode","code":"2345-6789"})", "not_an_invite", "not_an_invite: which server?"},
  };
  for (const auto& [op, code, message] : cases) {
    auto [got_code, got_message] = refusal_without_account(op);
    EXPECT_EQ(got_code, code) << op;
    EXPECT_EQ(got_message, message) << op;
  }
  for (std::string_view name : {"setRole", "sharePage", "createPageInvite", "acceptIdentityChange", "resolveCode"})
    EXPECT_TRUE(is_team_op(name)) << name;
}

TEST(TeamOp, ArgumentsReadByKind) {
  // Each key holds a value of a kind that some reader does not accept: numbers as text, text as a
  // flag, a fraction form, and 9223372036854775808, which is one more than a signed 64-bit integer
  // can hold.
  OpArgs a(*json::parse(R"({"space":12,"name":"","flagF":false,"flagT":true,"flagS":"no","flag0":0,
                            "ttl":"3600000","maxUses":3600000.0,"big":9223372036854775808,"neg":-5})"));
  // text() makes no difference between a missing value, one of another kind and an empty string.
  // opt_text() does: the number 12 gives nullopt, while "" stays a value.
  EXPECT_EQ(a.text("space"), "");
  EXPECT_EQ(a.text("missing"), "");
  EXPECT_EQ(a.opt_text("space"), std::nullopt);
  EXPECT_EQ(a.opt_text("name"), std::optional<std::string>(""));
  // flag_on is false only for a JSON false, so "no", 0 and a missing key all count as on. flag_off
  // is its counterpart for options that start off: only a JSON true turns it on.
  EXPECT_FALSE(a.flag_on("flagF"));
  EXPECT_TRUE(a.flag_on("flagS"));
  EXPECT_TRUE(a.flag_on("flag0"));
  EXPECT_TRUE(a.flag_on("missing"));
  EXPECT_TRUE(a.flag_off("flagT"));
  EXPECT_FALSE(a.flag_off("flagS"));
  EXPECT_FALSE(a.flag_off("missing"));
  // "3600000" is a string and is not converted, so the default is returned.
  EXPECT_EQ(a.ttl(), 604800000);
  EXPECT_EQ(a.max_uses(), 1);
  // A number out of range falls back to the given default, here 7, instead of wrapping round. A
  // negative one is passed on as it is; ranges are checked separately, by check_invite_limits for
  // invitations.
  EXPECT_EQ(a.integer("big", 7), 7);
  EXPECT_EQ(a.integer("neg", 7), -5);
}

TEST(TeamOp, InviteLimits) {
  // Both ranges include their ends: a ttl from 1 to 2592000000 and uses from 1 to 100. The refused
  // rows lie just outside an end, such as 2592000001 or 101, or below zero.
  const std::vector<std::tuple<std::int64_t, std::int64_t, bool>> cases = {
      {2592000000, 100, true}, {1, 1, true},   {2592000001, 1, false},
      {0, 1, false},           {-5, 1, false}, {1000, 0, false}, {1000, 101, false},
  };
  for (const auto& [ttl, uses, ok] : cases) {
    auto r = check_invite_limits(ttl, uses);
    EXPECT_EQ(r.has_value(), ok) << ttl << " " << uses;
    if (!r) {
      EXPECT_EQ(r.error().message(), "bad_request: invite limits");
    }
  }
}

TEST(InviteText, PastedFormsRead) {
  const std::string secret(43, 'A');
  struct Case {
    std::string text;
    std::string kind;  // "web", "token" or "" (not an invitation)
    std::string server, id;
  };
  // With the same path /i/abcdefgh, the part after "#" decides the kind: the 43-character secret
  // gives "web", the shorter text a "token". Surrounding space, capitals in the scheme, a base
  // path, a closing slash, a query and a trailing "=" are accepted, and the server keeps its
  // capitals as typed. Refused are a short id, another path segment, a missing or malformed
  // fragment, another scheme and an empty token.
  const std::vector<Case> cases = {
      {"https://notes.example/i/abcdefgh#" + secret, "web", "https://notes.example", "abcdefgh"},
      {" HTTPS://Notes.example/base/i/abcdefgh/?x=1#" + secret + "=", "web", "HTTPS://Notes.example/base", "abcdefgh"},
      {"https://notes.example/i/abcdefgh#eyJzIjoxfQ", "token", "", "abcdefgh"},
      {"https://notes.example/i#eyJzIjoxfQ", "token", "", ""},
      {"plumwick:invite:eyJzIjoxfQ", "token", "", ""},
      {"PlumWick:Invite:eyJz Ijox fQ", "token", "", ""},
      {"https://notes.example/i/short#" + secret, "", "", ""},
      {"https://notes.example/x/abcdefgh#" + secret, "", "", ""},
      {"https://notes.example/i/abcdefgh", "", "", ""},
      {"https://notes.example/i/abcdefgh#bad*chars", "", "", ""},
      {"ftp://notes.example/i/abcdefgh#" + secret, "", "", ""},
      {"plumwick:invite:", "", "", ""},
  };
  for (const Case& c : cases) {
    auto form = parse_invite_url(c.text);
    if (c.kind.empty()) {
      EXPECT_FALSE(form) << c.text;
      continue;
    }
    ASSERT_TRUE(form) << c.text;
    if (c.kind == "web") {
      // get_if returns null when the variant holds the other kind, so a wrong kind fails the
      // assertion before any field is read.
      const auto* web = std::get_if<crypto::invite_url::Web>(&*form);
      ASSERT_TRUE(web) << c.text;
      EXPECT_EQ(web->server, c.server);
      EXPECT_EQ(web->id, c.id);
      EXPECT_EQ(web->secret, secret);
    } else {
      const auto* token = std::get_if<crypto::invite_url::Token>(&*form);
      ASSERT_TRUE(token) << c.text;
      // A token link without an id in its path has no expected_id, which the table writes as "".
      EXPECT_EQ(token->expected_id.value_or(""), c.id) << c.text;
    }
  }
}

TEST(TeamOp, UserNameRules) {
  // Outer spaces and leading "@" signs go and capitals become small, in the form that validate
  // expects.
  EXPECT_EQ(username::normalize("  @@Ana.B_2 "), "ana.b_2");
  // "ab" is too short and the 21 letters from a to u are too many. "admin" and "no.reply" are
  // reserved as whole names, the last two names because of a word inside them.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ana", std::nullopt},          {"a1_b.c", std::nullopt},        {"ab", "username_invalid"},
      {"abcdefghijklmnopqrstu", "username_invalid"}, {"_ana", "username_invalid"}, {"ana.", "username_invalid"},
      {"an..a", "username_invalid"},  {"ana-b", "username_invalid"},   {"admin", "username_reserved"},
      {"no.reply", "username_reserved"}, {"myplumwick1", "username_reserved"}, {"quorvexfan", "username_reserved"},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(username::validate(name), code) << name;
}

}  // namespace team_op_test
}  // namespace plumwick::sync::team_ops

/*
 * Covers invitation links in both directions: a reference is written as JSON in base64url behind a
 * fixed prefix, and read back with its checks on servers, secret, id and version number. The table
 * test builds tokens by hand so that it can hold JSON the writer would not produce. The last test
 * replaces the step that recognises the form of the text, to show that tokens and web addresses
 * found there go through the same kind of checks.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/crypto/invite_links.h"
#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace invite_links_test {

const std::string kSecret = b64_url(Bytes(32, 0x11));

// Takes the JSON as it stands, valid or not, so the reader alone decides what to refuse.
std::string token_of(std::string_view json) { return std::string(kInviteLinkPrefix) + b64_url(as_bytes(json)); }

// The extra text is pasted in raw between two members, so it must start with a comma and not end
// with one. Without it the token has no "p", "u" or "f".
std::string token_json(std::string_view s, std::string_view extra = "",
                       std::string_view k = kSecret) {
  return "{\"s\":\"" + std::string(s) + "\"" + std::string(extra) + ",\"i\":\"inv-1\",\"k\":\"" +
         std::string(k) + "\"}";
}

TEST(InviteLinks, BuildAndReadBack) {
  InviteRef ref{"https://sync.example.org", "inv-1", kSecret,
                std::vector<std::string>{"https://alt.example.org"}, "ab12cd", 2};
  auto link = invite_link(ref);
  ASSERT_TRUE(link.starts_with("plumwick:invite:"));
  // The prefix "plumwick:invite:" is 16 characters long; the token starts right after it.
  auto token = link.substr(16);
  EXPECT_EQ(token.find('='), std::string::npos);
  auto json = decode_b64(token);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->str(),
            R"({"s":"https://sync.example.org","u":["https://alt.example.org"],"f":"ab12cd",)"
            R"("i":"inv-1","k":")" + kSecret + R"(","p":2})");
  EXPECT_EQ(invite::parse_text(link), ref);
  // Padding, surrounding spaces and a capitalised prefix read the same.
  EXPECT_EQ(invite::parse_text("  " + link + "==\n"), ref);
  EXPECT_EQ(invite::parse_text("PLUMWICK:Invite:" + token), ref);

  // Absent optional fields leave no member in the JSON, not even a null. Plain http is accepted
  // here because the host is the local machine.
  InviteRef minimal{"http://127.0.0.1:8080", "inv-2", kSecret, std::nullopt, std::nullopt, 2};
  auto minimal_json = decode_b64(invite_link(minimal).substr(16));
  EXPECT_EQ(minimal_json->str(),
            R"({"s":"http://127.0.0.1:8080","i":"inv-2","k":")" + kSecret + R"(","p":2})");
  EXPECT_EQ(invite::parse_text(invite_link(minimal)), minimal);
  // An empty list of further servers is written as such.
  InviteRef empty_u = minimal;
  // An empty list and an absent one are different values and must stay so in the text.
  empty_u.u = std::vector<std::string>{};
  EXPECT_NE(decode_b64(invite_link(empty_u).substr(16))->str().find("\"u\":[]"), std::string::npos);

  // GoogleTest prints compared values through this operator, so a failed comparison of two
  // references must not show the secret either.
  std::ostringstream os;
  os << ref;
  EXPECT_EQ(os.str().find(kSecret), std::string::npos);
}

TEST(InviteLinks, TokenReading) {
  const std::string ok = "https://sync.example.org";
  // For "p", the integers 3 and -1 cause refusal, while a missing value, a string, a fraction or a
  // number too big for 64 bits does not. In "u", elements that are not strings are tolerated, but
  // a string with a refused scheme or a plain http address elsewhere rejects the entire token.
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  } cases[] = {
      {"p 3", token_json(ok, ",\"p\":3"), false},
      {"p -1", token_json(ok, ",\"p\":-1"), false},
      {"p missing", token_json(ok), true},
      {"p string", token_json(ok, ",\"p\":\"2\""), true},
      {"p fraction", token_json(ok, ",\"p\":2.5"), true},
      {"p huge", token_json(ok, ",\"p\":99999999999999999999"), true},
      {"u with a number", token_json(ok, ",\"u\":[1,\"https://b.example\"]"), true},
      {"u object", token_json(ok, ",\"u\":{\"a\":1}"), true},
      {"ftp in s", token_json("ftp://sync.example.org"), false},
      {"ftp in u", token_json(ok, ",\"u\":[\"ftp://b.example\"]"), false},
      {"upper-case scheme, trailing slash", token_json("HTTPS://Sync.Example.org/"), true},
      {"blank server", token_json("  "), false},
      {"31-byte secret", token_json(ok, "", b64_url(Bytes(31, 1))), false},
      {"secret not base64", token_json(ok, "", "!!"), false},
      {"plain http elsewhere", token_json("http://sync.example.org"), false},
      {"plain http in u elsewhere", token_json(ok, ",\"u\":[\"http://10.0.0.2\"]"), false},
      {"plain http to localhost", token_json("http://localhost:3000"), true},
      {"plain http to ::1", token_json("http://[::1]:3000"), true},
      {"blank id", R"({"s":"https://a.example","i":" ","k":")" + kSecret + "\"}", false},
      {"missing k", R"({"s":"https://a.example","i":"x"})", false},
      {"s not a string", R"({"s":5,"i":"x","k":")" + kSecret + "\"}", false},
      {"not an object", "[1]", false},
      {"trailing text", token_json(ok) + "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invite::parse_text(token_of(c.json)).has_value(), c.ok) << c.name;

  // The server text is checked but not rewritten: upper-case letters and the trailing slash
  // survive.
  auto kept = invite::parse_text(token_of(token_json("HTTPS://Sync.Example.org/")));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->s, "HTTPS://Sync.Example.org/");
  // The number is left out of the list, and the string beside it is kept.
  auto only_strings = invite::parse_text(token_of(token_json(ok, ",\"u\":[1,\"https://b\"]")));
  ASSERT_TRUE(only_strings);
  EXPECT_EQ(only_strings->u, (std::vector<std::string>{"https://b"}));
  // A "u" of the wrong type reads as absent, not as an empty list.
  auto u_object = invite::parse_text(token_of(token_json(ok, ",\"u\":{\"a\":1}")));
  ASSERT_TRUE(u_object);
  EXPECT_FALSE(u_object->u);
  EXPECT_FALSE(invite::parse_text("plumwick:invite:%%%"));
  EXPECT_FALSE(invite::parse_text("https://example.org/i/inv-1"));
}

TEST(InviteLinks, ThroughTheDirectoryReader) {
  std::optional<invite_url::Form> form;
  // The parser ignores its input and returns whatever form holds at the time of the call, so the
  // assignment before each call decides the outcome and the text "x" means nothing.
  invite_url::Parser parser = [&](std::string_view) { return form; };

  // A token inside a web address that expects another invitation id.
  form = invite_url::Token{b64_url(as_bytes(token_json("https://a.example"))), "inv-2"};
  EXPECT_FALSE(invite::parse_text("x", parser));
  // The token's own "i" is "inv-1", so it now agrees with the expected id. The token is given here
  // without the link prefix.
  form = invite_url::Token{b64_url(as_bytes(token_json("https://a.example"))), "inv-1"};
  EXPECT_TRUE(invite::parse_text("x", parser));

  form = invite_url::Web{"https://a.example", "inv-9", kSecret};
  auto web = invite::parse_text("x", parser);
  ASSERT_TRUE(web);
  // A web address has no room for further servers, "f" or a version, so the first two are absent
  // and "p" is filled in as 2.
  EXPECT_EQ(*web, (InviteRef{"https://a.example", "inv-9", kSecret, std::nullopt, std::nullopt, 2}));
  // Secrets from web addresses must also be 32 bytes; this one has 16.
  form = invite_url::Web{"https://a.example", "inv-9", b64_url(Bytes(16, 1))};
  EXPECT_FALSE(invite::parse_text("x", parser));
  form = invite_url::Web{"http://a.example", "inv-9", kSecret};
  EXPECT_FALSE(invite::parse_text("x", parser));
  form = std::nullopt;
  EXPECT_FALSE(invite::parse_text("x", parser));
}

}  // namespace invite_links_test
}  // namespace plumwick::crypto

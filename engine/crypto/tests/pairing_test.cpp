/*
 * Checks the text forms in which secrets are handed over by hand: unpadded base32, the recovery
 * phrase built on it, and the pairing code, which is a prefix followed by base64url JSON. Most
 * tests go through the public writer and reader and compare the results. The payload rules instead
 * build codes from raw JSON, so they reach inputs the writer would not produce. The tests share no
 * state and can run in any order.
 */
#include "engine/crypto/pairing.h"

#include <gtest/gtest.h>

#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto::pairing {
namespace pairing_test {

using test::bytes_of;

// Wraps any JSON text as a pairing code without going through encode_pairing_code, so malformed
// payloads get past the prefix and base64 steps and are judged by the JSON rules.
std::string code_of(std::string_view json) { return std::string(kPairPrefix) + b64_url(as_bytes(json)); }

TEST(Base32, Rfc4648Vectors) {
  struct Case {
    std::string_view plain, text;
  } cases[] = {{"", ""},           {"f", "MY"},           {"fo", "MZXQ"},
               {"foo", "MZXW6"},   {"foob", "MZXW6YQ"},   {"fooba", "MZXW6YTB"},
               {"foobar", "MZXW6YTBOI"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base32_encode(as_bytes(c.plain)), c.text);
    EXPECT_EQ(base32_decode(c.text), bytes_of(c.plain)) << c.text;
  }
  // M and Z are 01100 and 11001: eight bits make "f" and the last two are 01. They must be 00, as
  // in "MY", so each value has just one accepted spelling.
  EXPECT_FALSE(base32_decode("MZ"));      // stray bits
  EXPECT_FALSE(base32_decode("MYA"));     // a dangling character
  EXPECT_FALSE(base32_decode("MY======"));  // no padding is written or read
  EXPECT_FALSE(base32_decode("my"));
}

TEST(RecoveryPhrase, FormAndReading) {
  Bytes b(19);
  // The values run from 255 down to 57 without wrapping, so all 19 differ and a swapped or dropped
  // byte would show.
  for (int i = 0; i < 19; ++i) b[i] = static_cast<std::uint8_t>(255 - i * 11);
  PhraseSecret secret(b);
  std::string phrase = encode_recovery_phrase(secret);
  // 19 bytes and one check byte are 160 bits, or 32 characters of five bits; eight groups of four
  // need seven hyphens, giving 39.
  ASSERT_EQ(phrase.size(), 39u);
  for (std::size_t i = 4; i < phrase.size(); i += 5) EXPECT_EQ(phrase[i], '-');

  std::string lower = phrase, spaced = phrase, bare, lookalike = phrase;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  for (char& c : spaced)
    if (c == '-') c = ' ';
  for (char c : phrase)
    if (c != '-') bare += c;
  for (char& c : lookalike) c = c == 'O' ? '0' : c == 'I' ? '1' : c == 'B' ? '8' : c;
  for (const std::string& typed : {phrase, lower, spaced, bare, lookalike, "  " + phrase + ".\n"}) {
    auto read = decode_recovery_phrase(typed);
    ASSERT_TRUE(read) << typed;
    EXPECT_EQ(*read, secret);
  }

  // Length is strict once separators are gone: 31 and 33 characters both fail. The third input has
  // 32 characters, but the last is outside the alphabet and takes two bytes in UTF-8.
  EXPECT_FALSE(decode_recovery_phrase(bare.substr(1)));
  EXPECT_FALSE(decode_recovery_phrase(bare + "A"));
  EXPECT_FALSE(decode_recovery_phrase(bare.substr(0, 31) + "é"));
  // One character changed: the check byte refuses (almost always; these do).
  int refused = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::string changed = bare;
    // Picking C when the character is already A guarantees a real change. Positions 0, 4 up to 28
    // all lie in the 19 data bytes, so the check byte itself stays as written and a change slips
    // through about once in 256.
    changed[i * 4] = changed[i * 4] == 'A' ? 'C' : 'A';
    refused += !decode_recovery_phrase(changed);
  }
  EXPECT_GE(refused, 7);

  // The 32 characters carry the 19 bytes and then the first byte of their
  // SHA-256 digest; only capitals and the digits 2 to 7 appear.
  auto encoded = base32_decode(bare);
  ASSERT_TRUE(encoded);
  ASSERT_EQ(encoded->size(), 20u);
  EXPECT_EQ(Bytes(encoded->begin(), encoded->begin() + 19), b);
  EXPECT_EQ((*encoded)[19], sha256(b)[0]);
  EXPECT_EQ(bare.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
}

TEST(PairingCode, WriteAndRead) {
  Key32 ars(Bytes(32, 7));
  std::vector<std::string> servers = {"https://sync.example.org/", "https://10.0.0.2:8443"};
  // The inputs are untidy on purpose: the writer drops the trailing slash and turns the
  // fingerprint into lower case without colons. The first server goes to "s" and the rest to "u".
  std::string code = encode_pairing_code(servers, "AB:CD:EF", "E-123", "u-1", &ars);
  ASSERT_TRUE(code.starts_with(kPairPrefix));
  auto json = decode_b64(std::string_view(code).substr(kPairPrefix.size()));
  // Comparing the whole text pins field order and spacing as well as the values.
  EXPECT_EQ(json->str(),
            "{\"s\":\"https://sync.example.org\",\"u\":[\"https://10.0.0.2:8443\"],\"f\":\"abcdef\","
            "\"c\":\"E-123\",\"uid\":\"u-1\",\"k\":\"" + b64_url(ars.bytes()) + "\",\"p\":2}");

  auto p = decode_pairing_code(code);
  ASSERT_TRUE(p);
  // The reader joins "s" and "u" back into one list with the "s" server first.
  EXPECT_EQ(p->servers, (std::vector<std::string>{"https://sync.example.org", "https://10.0.0.2:8443"}));
  EXPECT_EQ(p->code, "E-123");
  EXPECT_EQ(p->fingerprint, "abcdef");
  EXPECT_EQ(p->user_id, "u-1");
  ASSERT_TRUE(p->key);
  EXPECT_EQ(*p->key, ars);
  EXPECT_EQ(p->version, 2);
  // The debug form names no secret.
  std::string shown = ::testing::PrintToString(*p);
  EXPECT_EQ(shown.find("E-123"), std::string::npos);
  EXPECT_EQ(shown.find(b64_url(ars.bytes())), std::string::npos);

  // A bootstrap code: one server, nothing else.
  std::string one = encode_pairing_code(std::vector<std::string>{"https://a.example"}, "", "C", {}, nullptr);
  auto q = decode_pairing_code(one);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->servers, std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(q->code, "C");
  EXPECT_EQ(q->fingerprint, "");
  EXPECT_FALSE(q->user_id);
  EXPECT_FALSE(q->key);
  EXPECT_EQ(q->version, 2);

  // Capital prefix, broken over lines, trailing "=".
  std::string messy = "PLUMWICK:PAIR:" + one.substr(kPairPrefix.size());
  // The prefix is 14 characters long, so offset 20 puts the break six characters into the base64
  // part.
  messy.insert(20, "\n  ");
  EXPECT_TRUE(decode_pairing_code(messy + "=="));
  EXPECT_FALSE(decode_pairing_code("plumwick:par:" + one.substr(kPairPrefix.size())));
}

TEST(PairingCode, PayloadRules) {
  const std::string k32 = b64_url(Bytes(32, 1)), k31 = b64_url(Bytes(31, 1));
  // Checks below pick rows 0, 11, 13 and the last by position, so a row added before one of them
  // means adjusting those indexes.
  struct Case {
    std::string json;
    bool reads;
  } cases[] = {
      {R"({"s":"https://a/","u":["https://a","https://b",5],"c":"x","p":2})", true},
      {R"({"s":"ftp://a","c":"x"})", false},
      {R"({"s":"","c":"x"})", false},
      {R"({"s":"https://a","c":""})", false},
      {R"({"s":"https://a","c":"x","u":["gopher://b"]})", false},
      {R"({"s":"https://a","c":"x","p":2,"k":")" + k32 + R"("})", false},           // key without uid
      {R"({"s":"https://a","c":"x","p":2,"uid":"u","k":")" + k31 + R"("})", false},  // 31 bytes
      {R"({"s":"https://a","c":"x","p":2,"uid":"u","k":")" + k32 + R"("})", true},
      {R"({"s":"https://a","c":"x","p":2,"uid":"u"})", true},
      {R"({"s":"https://a","c":"x","p":3})", false},
      {R"({"s":"https://a","c":"x","p":-1})", false},
      {R"({"s":"https://a","c":"x","p":1.5})", true},  // not an integer: version 1
      {R"({"s":"https://a","c":"x","p":1,"k":")" + k32 + R"("})", false},  // v1 key without vault
      {R"({"s":"https://a","c":"x","p":1,"v":"vault","k":")" + k32 + R"("})", true},
      {R"({"s":"https://a","c":"x","p":1,"k":""})", true},
      {R"({"s":"https://a","c":"x"} trailing)", false},
      {R"(["https://a","x"])", false},
      // Plain http only for loopback hosts.
      {R"({"s":"http://127.0.0.1:8080","c":"x"})", true},
      {R"({"s":"HTTP://localhost","c":"x"})", true},
      {R"({"s":"http://[::1]:9000/","c":"x"})", true},
      {R"({"s":"http://sync.example.org","c":"x"})", false},
      {R"({"s":"http://127.0.0.1.evil.org","c":"x"})", false},
      {R"({"s":"http://localhost@evil.org","c":"x"})", false},
      {R"({"s":"https://a","u":["http://10.1.1.1"],"c":"x"})", false},
      // Blanks around an address and slashes at its end go.
      {"{\"s\":\"\u00A0https://a// \",\"c\":\"x\"}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pairing_code(code_of(c.json)).has_value(), c.reads) << c.json;

  auto p = decode_pairing_code(code_of(cases[0].json));
  EXPECT_EQ(p->servers, (std::vector<std::string>{"https://a", "https://b"}));
  auto v1 = decode_pairing_code(code_of(cases[13].json));
  EXPECT_EQ(v1->version, 1);
  EXPECT_EQ(v1->vault_id, "vault");
  EXPECT_TRUE(v1->key);
  EXPECT_EQ(decode_pairing_code(code_of(cases[11].json))->version, 1);
  // This reads the last row, whose address has a no-break space in front and two slashes and a
  // blank behind. It must stay last in the table.
  EXPECT_EQ(decode_pairing_code(code_of(std::end(cases)[-1].json))->servers, std::vector<std::string>{"https://a"});
}

TEST(PairingCode, FingerprintNormalisation) {
  EXPECT_EQ(normalise_fingerprint("AB:cd:0F:99"), "abcd0f99");
  // Text that is not hex gives an empty string, not an error.
  EXPECT_EQ(normalise_fingerprint("zz"), "");
}

}  // namespace pairing_test
}  // namespace plumwick::crypto::pairing

/*
 * Checks how a feed is verified and read, and how addresses, notes and packages are chosen from
 * it. Most tests build a manifest, have TestSigner wrap and sign it, and pass the bytes to
 * verify_feed with that signer's key as the trusted list. Failures are compared by their exact
 * message, which also shows which check stopped the feed. The later tests call the address and
 * choice helpers directly, with no signing. No server is started here; kFeed only serves as the
 * base for relative addresses.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/base64.h"
#include "engine/update/feed.h"
#include "engine/update/tests/feed_server.h"

namespace plumwick::update {
namespace feed_test {

using testing::manifest_text;
using testing::TestSigner;

constexpr std::string_view kFeed = "https://example.org/note/updates/v3/stable.json";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const json::Object& o) { return json::to_text(json::Value(o)); }

struct FeedCase {
  const char* name;
  std::string body;
  std::string expected;
};

TEST(Feed, ChecksRunInOrderWithTheirTexts) {
  TestSigner s;
  const std::string good = manifest_text("1.0.13");
  // Alters one envelope field after signing, so the signature still belongs to the good manifest.
  auto with = [&](const char* key, json::Value v) {
    auto e = s.envelope(good);
    e.insert(key, std::move(v));
    return text(e);
  };
  // Keeps the good payload but signs another message, to pin down exactly which bytes the
  // signature has to cover.
  auto signed_over = [&](const std::string& message) {
    auto e = s.envelope(good);
    auto sig = crypto::sign_detached(s.key, std::string_view(message));
    e.insert("signature", base64::encode_std(std::span<const std::uint8_t>(sig)));
    return text(e);
  };
  // Signs the altered manifest correctly, so that the feed passes the signature check and reaches
  // the checks on its content.
  auto other_manifest = [&](json::Value format, json::Value app) {
    json::Object m{{"format", std::move(format)}, {"app", std::move(app)}, {"version", "2"}};
    return text(s.envelope(json::to_text(json::Value(m))));
  };
  // The expected texts also fix the order of checks. The oversized body is all spaces and so no
  // JSON either, yet it must fail on size, before parsing. The envelope's format, its key and the
  // signature's length (63 bytes here) have messages of their own, and the manifest's app and
  // version are judged last.
  const std::vector<FeedCase> cases = {
      {"too large", std::string(kMaxFeedBytes + 1, ' '), "canal demasiado grande"},
      {"not an object", "[1]", "sobre desconocido"},
      {"format 2", with("format", 2), "sobre desconocido"},
      {"format text", with("format", "1"), "sobre desconocido"},
      {"format 1.0", with("format", 1.0), "sobre desconocido"},
      {"no key", with("key", 5), "sin llave"},
      {"unknown key", with("key", "zz"), "llave zz desconocida"},
      {"short signature", with("signature", base64::encode_std(std::string(63, 'x'))), "firma"},
      {"missing signature", with("signature", json::Value()), "firma"},
      {"tampered payload", with("payload", base64::encode_std(manifest_text("1.0.14"))), "FIRMA NO VÁLIDA"},
      {"no prefix line", signed_over(good), "FIRMA NO VÁLIDA"},
      {"signed base64 text", signed_over("PLUMWICK-UPDATE1\n" + base64::encode_std(good)), "FIRMA NO VÁLIDA"},
      {"other app", other_manifest(1, "com.example.other"), "canal de otra app"},
      {"manifest format 2", other_manifest(2, std::string(kAppId)), "canal de otra app"},
      {"no version", text(s.envelope(R"({"format":1,"app":"com.quorvexsystems.note"})")), "sin versión"},
  };
  const std::vector<FeedKey> keys{s.feed_key()};
  for (const auto& c : cases) {
    auto r = verify_feed(bytes(c.body), kFeed, keys);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.expected) << c.name;
  }
  // Syntax errors carry the reader's own text; a bad base64 payload the decoder's.
  EXPECT_FALSE(verify_feed(bytes("{"), kFeed, keys).has_value());
  EXPECT_FALSE(verify_feed(bytes(with("payload", "@@")), kFeed, keys).has_value());
  // The built-in key does not know a test key.
  EXPECT_EQ(verify_feed(bytes(text(s.envelope(good))), kFeed).error().message, "llave t1 desconocida");
}

TEST(Feed, SizeCapIsInclusive) {
  TestSigner s;
  // JSON allows trailing spaces, so the padding brings the body to exactly kMaxFeedBytes without
  // changing its meaning. One byte more is the "too large" case above.
  std::string body = text(s.envelope(manifest_text("1.0.13")));
  body.resize(kMaxFeedBytes, ' ');
  EXPECT_TRUE(verify_feed(bytes(body), kFeed, std::vector{s.feed_key()}).has_value());
}

TEST(Feed, ManifestIsReadLenientlyAndUrlsAreUnsigned) {
  TestSigner s;
  // Optional fields with a wrong type are dropped instead of failing the feed: the number under
  // "fr" empties all the notes, and a numeric "released" reads as absent.
  json::Object m{{"format", 1},
                 {"app", std::string(kAppId)},
                 {"version", "1.0.13"},
                 {"notes", json::Object{{"en", "x"}, {"fr", 3}}},
                 {"downloads", json::Object{{"appimage", json::Object{{"sha256", "AB"}, {"size", 5}, {"x", 1}}},
                                            {"deb", json::Array{"cd", 7}}}},
                 {"released", 5},
                 {"page", "https://example.org/r"}};
  // Relative addresses resolve against kFeed: "pkg/..." replaces stable.json in its folder, and
  // "/files/p.deb" starts at the host's root. Plain http is kept for localhost but dropped for
  // example.org, and the number under "flatpak" is dropped too. Here a bad entry costs only
  // itself.
  json::Object urls{{"appimage", "pkg/Plumwick.AppImage"},
                    {"deb", "/files/p.deb"},
                    {"rpm", "http://example.org/p.rpm"},
                    {"nsis", "http://localhost:8080/s.exe"},
                    {"flatpak", 5}};
  auto r = verify_feed(bytes(text(s.envelope(json::to_text(json::Value(m)), urls))), kFeed,
                       std::vector{s.feed_key()});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->notes.empty());
  ASSERT_EQ(r->downloads.size(), 2u);
  // A package may be an object or a [digest, size] pair. The unknown "x" is ignored, and the
  // digest keeps its letter case.
  EXPECT_EQ(r->downloads[0].second, (Download{"AB", 5}));
  EXPECT_EQ(r->downloads[1].second, (Download{"cd", 7}));
  EXPECT_EQ(r->released, std::nullopt);
  EXPECT_EQ(r->page, "https://example.org/r");
  const OrderedMap<std::string> expected_urls = {
      {"appimage", "https://example.org/note/updates/v3/pkg/Plumwick.AppImage"},
      {"deb", "https://example.org/files/p.deb"},
      {"nsis", "http://localhost:8080/s.exe"}};
  EXPECT_EQ(r->urls, expected_urls);

  // One unreadable package empties the whole map; the feed still verifies.
  m.insert("downloads", json::Object{{"appimage", json::Object{{"sha256", "ab"}}}, {"deb", json::Array{"cd", 7}}});
  // With the non-string entry gone, the notes survive even though the downloads are emptied: each
  // map is judged on its own.
  m.insert("notes", json::Object{{"en", "x"}});
  r = verify_feed(bytes(text(s.envelope(json::to_text(json::Value(m))))), kFeed, std::vector{s.feed_key()});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->downloads.empty());
  EXPECT_EQ(r->notes.size(), 1u);
}

TEST(Feed, AcceptableAddresses) {
  EXPECT_TRUE(url_acceptable("https://example.org/a"));
  EXPECT_TRUE(url_acceptable("http://127.0.0.1:9000/feed.json"));
  EXPECT_TRUE(url_acceptable("http://LOCALHOST/x"));
  EXPECT_FALSE(url_acceptable("http://example.org/a"));
  EXPECT_FALSE(url_acceptable("http://[::1]/a"));
  EXPECT_FALSE(url_acceptable("not a url"));
  EXPECT_FALSE(url_acceptable("/relative/path"));

  ::setenv("PLUMWICK_UPDATE_FEED", "http://example.org/feed.json", 1);
  EXPECT_EQ(feed_url(), kDefaultFeedUrl);
  ::setenv("PLUMWICK_UPDATE_FEED", "nothing", 1);
  EXPECT_EQ(feed_url(), kDefaultFeedUrl);
  ::setenv("PLUMWICK_UPDATE_FEED", "http://127.0.0.1:9000/feed.json", 1);
  EXPECT_EQ(feed_url(), "http://127.0.0.1:9000/feed.json");
  ::unsetenv("PLUMWICK_UPDATE_FEED");
  EXPECT_EQ(feed_url(), kDefaultFeedUrl);
}

TEST(Feed, NotesAndPackageChoice) {
  UpdateManifest m;
  m.notes = {{"es-ES", "hola"}, {"en", "hello"}};
  // "es" finds "es-ES" by its language part, and "pt_BR" matches "pt-BR" despite the underscore. A
  // language without notes gets the English ones, and an empty map gives an empty string.
  EXPECT_EQ(notes_for(m, "es"), "hola");
  EXPECT_EQ(notes_for(m, "pt_BR"), "hello");
  m.notes = {{"pt-BR", "olá"}};
  EXPECT_EQ(notes_for(m, "pt_BR"), "olá");
  m.notes = {};
  EXPECT_EQ(notes_for(m, "en"), "");

  m.downloads = {{"deb", Download{"aa", 3}}, {"rpm", Download{"bb", 4}}};
  m.urls = {{"deb", "https://x/p.deb"}};
  // A package needs a known kind, a signed entry and an address: "rpm" has an entry but no
  // address, so nothing is offered.
  EXPECT_EQ(package_for(m, std::nullopt), std::nullopt);
  EXPECT_EQ(package_for(m, "rpm"), std::nullopt);
  ASSERT_TRUE(package_for(m, "deb"));
  EXPECT_EQ(package_for(m, "deb")->url, "https://x/p.deb");
}

}  // namespace feed_test
}  // namespace plumwick::update

// The embedded interface: path resolution, content types, hashes and policy.
#include <openssl/evp.h>

#include <set>

#include <gtest/gtest.h>

#include "desktop/base/app_config.h"
#include "desktop/shell/embedded_assets.h"
#include "frontend/embedded.h"

namespace plumwick::desktop::shell {
namespace embedded_assets_test {

// Checks the interface built into the program: how a request path picks an embedded file, what the
// entry page holds, how the theme setting reaches that page, and which content security policy is
// made for a port. File bodies come from resolve_embedded; their hashes are computed here, in the
// quoted form a policy uses, and compared with the embedded file table, while the list of script
// hashes sets the expected length of script-src. The last test stands apart and covers the version
// parser. No test starts a server or leaves state for another.
std::string sha256_hash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  // SHA-256 gives 32 bytes, which become 44 base64 characters; EVP_EncodeBlock adds a null that n
  // does not count, so 64 bytes are enough.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

// Keeps empty pieces and returns at least one piece, so an empty text gives one empty string. The
// separator must not be empty, or the search would never move forward.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + sep.size();
  }
}

TEST(EmbeddedAssetsTest, ResolvesPathsWithTheEntryPageFallbackExceptForBuildFiles) {
  struct Case {
    std::string target;
    std::optional<std::string> key;  // none: 404
  };
  // The query and the fragment are cut off before the lookup. An unknown path gets the entry page,
  // so that a route such as /settings can be loaded directly, but a path under /assets/ or /emoji/
  // must match a file exactly; ".." there is not resolved.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?x=1#frag", "/index.html"},
      {"/settings", "/index.html"},
      {"/settings/", "/index.html"},
      {"/fonts/inter-latin.woff2?v=2", "/fonts/inter-latin.woff2"},
      {"/fonts/Newsreader-OFL.txt", "/fonts/Newsreader-OFL.txt"},
      {"/Fonts/inter-latin.woff2", "/index.html"},  // keys are case-sensitive
      {"/assets/index-00000000.js", std::nullopt},
      {"/assets/", "/index.html"},  // the folder itself is no file: "/assets" is not under it
      {"/emoji/emoji-nope.txt", std::nullopt},
      {"/assets/../index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve_embedded(c.target);
    // Stops at a mismatch, so that below a result also means an expected key that can be read.
    ASSERT_EQ(r.has_value(), c.key.has_value()) << c.target;
    if (r) {
      EXPECT_EQ(r->key, *c.key) << c.target;
    }
  }
}

TEST(EmbeddedAssetsTest, EntryPageIsTheBareShell) {
  auto page = resolve_embedded("/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->html);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  // The script tag is matched only up to the fixed start of its file name, so the rest of the name
  // may change with the build.
  for (const char* part : {R"(<html lang="en" data-theme="light" data-accent="jade">)", "<title>Plumwick</title>",
                           R"(<script type="module" crossorigin src="/assets/index-)", R"(rel="modulepreload")",
                           R"(rel="stylesheet")", R"(<div id="app"></div>)"})
    EXPECT_NE(page->body.find(part), std::string::npos) << part;
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);  // no inline script
  EXPECT_EQ(page->body.find("<style"), std::string::npos);
}

TEST(EmbeddedAssetsTest, EntryPageCarriesTheChosenThemeAndOnlyAKnownMode) {
  // Has the same html tag as the built page checked above, which is the text the substitution
  // works on.
  const std::string page = R"(<html lang="en" data-theme="light" data-accent="jade"><body></body></html>)";
  const std::pair<std::string, std::string> cases[] = {
      {"dark", R"(data-theme="dark" data-theme-mode="dark")"},
      {"light", R"(data-theme="light" data-theme-mode="light")"},
      {"system", R"(data-theme="light" data-theme-mode="system")"},
      {"", R"(data-theme="light" data-theme-mode="system")"},
      {R"(dark" onload="x)", R"(data-theme="light" data-theme-mode="system")"},  // never copied into the page
  };
  for (const auto& [mode, expected] : cases) {
    std::string out = with_theme_mode(page, mode);
    EXPECT_NE(out.find(expected), std::string::npos) << mode << ": " << out;
    EXPECT_EQ(out.find("onload"), std::string::npos);
  }

  // The mode comes from a callback, and the substitution must also reach the real page as it is
  // served, with the accent left in place.
  auto source = embedded_asset_source([] { return std::string("dark"); });
  auto served = source("/", 1234);
  ASSERT_TRUE(served);
  EXPECT_NE(served->body.find(R"(<html lang="en" data-theme="dark" data-theme-mode="dark" data-accent="jade">)"),
            std::string::npos);
  // A missing script gives no answer at all, not the entry page.
  auto script = source("/assets/does-not-exist.js", 1234);
  EXPECT_FALSE(script);
}

TEST(EmbeddedAssetsTest, EveryFileDecompressesToItsHashAndEveryScriptHashIsListed) {
  std::set<std::string> listed;
  for (const char* h : frontend::embedded_script_hashes()) listed.insert(h);
  size_t scripts = 0;
  std::map<std::string, std::string> types;
  for (const auto& f : frontend::embedded_files()) {
    auto r = resolve_embedded(f.key);
    ASSERT_TRUE(r) << f.key;
    EXPECT_EQ(r->key, f.key);
    EXPECT_EQ(r->body.size(), f.plain_size) << f.key;
    // The hash is taken over the body as handed out, so a wrong decompression shows here even when
    // the size is right.
    EXPECT_EQ(sha256_hash(r->body), f.hash) << f.key;
    if (f.key.ends_with(".js")) {
      ++scripts;
      EXPECT_TRUE(listed.contains(std::string(f.hash))) << f.key;
    }
    // Every key needs a dot, because substr throws when rfind finds none. Files that share an
    // extension overwrite each other, so the last one's type is checked.
    types[std::string(f.key.substr(f.key.rfind('.')))] = r->content_type;
  }
  // Every script's hash is in the set, so equal counts mean that no listed hash lacks a script, as
  // long as no two scripts have the same content.
  EXPECT_EQ(scripts, listed.size());
  EXPECT_GE(scripts, 3u);  // main program, application chunk, English messages
  // An extension without a file reads as an empty string from the map and fails here.
  EXPECT_EQ(types[".js"], "text/javascript; charset=utf-8");
  EXPECT_EQ(types[".css"], "text/css; charset=utf-8");
  EXPECT_EQ(types[".woff2"], "font/woff2");
  EXPECT_EQ(types[".woff"], "font/woff");
  EXPECT_EQ(types[".ttf"], "font/ttf");
  EXPECT_EQ(types[".txt"], "text/plain; charset=utf-8");
}

TEST(EmbeddedAssetsTest, PolicyHasTwelveDirectivesAndOnlyScriptSrcGrows) {
  std::string policy = content_security_policy(41234);
  std::map<std::string, std::string> directives;
  for (const auto& d : split(policy, "; ")) {
    auto sp = d.find(' ');
    ASSERT_NE(sp, std::string::npos) << d;
    // Browsers ignore a repeated directive, so a second one of the same name must fail the test.
    EXPECT_TRUE(directives.emplace(d.substr(0, sp), d.substr(sp + 1)).second) << d;
  }
  EXPECT_EQ(directives.size(), 12u);
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(directives["default-src"], "'self'");
  EXPECT_EQ(directives["font-src"], "'self' data:");
  EXPECT_EQ(directives["img-src"], "'self' data: blob: att: http://att.localhost");
  EXPECT_EQ(directives["media-src"], "'self' blob: att: http://att.localhost");
  for (const char* none : {"base-uri", "frame-src", "frame-ancestors", "object-src", "form-action"})
    EXPECT_EQ(directives[none], "'none'") << none;
  // The page's own WebSocket only, not every port of the machine.
  EXPECT_EQ(directives["connect-src"], "'self' ws://127.0.0.1:41234 ipc: http://ipc.localhost att: http://att.localhost");
  auto script = split(directives["script-src"], " ");
  EXPECT_EQ(script.front(), "'self'");
  // One source for 'self' and one for each script hash: three hashes make four entries.
  EXPECT_EQ(script.size(), 1 + frontend::embedded_script_hashes().size());
}

TEST(AppConfigTest, VersionsParseAsSemanticVersions) {
  auto v = config::parse_semver("1.0.12");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 12u);
  auto pre = config::parse_semver("2.3.4-rc.1+build.7");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pre, "rc.1");
  EXPECT_EQ(pre->build, "build.7");
  // Refused are missing or extra numbers, a leading zero as in 01.0.0, an empty part after the
  // hyphen or the plus, and an empty identifier between dots.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1..0", "-1.0.0", "1.0.0-a..b"})
    EXPECT_FALSE(config::parse_semver(bad)) << bad;
}

}  // namespace embedded_assets_test
}  // namespace plumwick::desktop::shell

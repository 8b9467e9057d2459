#include <gtest/gtest.h>

#include <fstream>

#include "common/base64.h"
#include "desktop/cmd_files/attachment_types.h"
#include "desktop/pickers/picked_paths.h"
#include "engine/media/voice_audio.h"
#include "desktop/tests/state_fixture.h"
#include "engine/app/app_env.h"
#include "engine/repo/attachments.h"
#include "engine/repo/syncstore.h"

namespace plumwick::desktop {
namespace attachment_commands_test {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(AttachmentTypes, MimeByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Photo.JPG", "image/jpeg"},
      {".png", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"notes.md", "text/markdown"},
      {"clip.webm", "audio/webm"},
      {"memo.opus", "audio/ogg"},
      {"dir/report.pdf", "application/pdf"},
      {"dir\\film.MOV", "video/quicktime"},
      {"dir/", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(mime_from_extension(name), mime) << name;
}

TEST(AttachmentTypes, ImageDimensions) {
  using Dim = std::optional<std::pair<std::int64_t, std::int64_t>>;
  std::string png("\x89PNG\r\n\x1A\n", 8);
  png += std::string("\0\0\0\x0DIHDR", 8) + std::string("\0\0\x01\x00\0\0\0\x20", 8);  // 256 x 32
  EXPECT_EQ(image_dimensions(bytes(png.substr(0, 24))), Dim());  // 24 bytes: too short
  EXPECT_EQ(image_dimensions(bytes(png + "x")), Dim(std::pair(256, 32)));

  EXPECT_EQ(image_dimensions(bytes(std::string("GIF89a\x0A\x00\x05\x00x", 11))), Dim(std::pair(10, 5)));

  // A lossless WebP of 1 by 1.
  std::string webp = "RIFF" + std::string(4, '\0') + "WEBPVP8L" + std::string(4, '\0') + "\x2F" +
                     std::string(4, '\0') + std::string(10, '\0');
  EXPECT_EQ(image_dimensions(bytes(webp)), Dim(std::pair(1, 1)));
  std::string other = webp;
  other[12] = 'X';
  EXPECT_EQ(image_dimensions(bytes(other)), Dim());

  // A huffman table (C4) before the start of frame is skipped.
  std::string jpeg("\xFF\xD8\xFF\xC4\x00\x04\xAA\xBB\xFF\xC0\x00\x11\x08\x00\x64\x00\xC8\x03\x00\x00", 20);
  EXPECT_EQ(image_dimensions(bytes(jpeg)), Dim(std::pair(200, 100)));
  EXPECT_EQ(image_dimensions(bytes(std::string("\xFF\xD8\xFF\xE0\x00\x10", 6) + std::string(16, '\0'))), Dim());
}

TEST(AttachmentTypes, ExecutablesAreKnown) {
  for (auto [name, mime] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"setup.exe", ""}, {"run.SH", "text/plain"}, {"x.desktop", ""}, {"run.sh. ", ""},
           {"blob", "application/x-executable"}, {"a.AppImage", ""}, {"s", "text/x-shellscript; charset=utf-8"}})
    EXPECT_TRUE(is_executable_attachment(name, mime)) << name << " " << mime;
  for (auto [name, mime] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"photo.png", "image/png"}, {"notes.txt", "text/plain"}, {"sh", ""}, {"report.pdf", ""}})
    EXPECT_FALSE(is_executable_attachment(name, mime)) << name << " " << mime;
}

// One Ogg page with a granule of 48,312 samples after an OpusHead with a
// pre-skip of 312: one second.
std::string ogg_page() {
  std::string head = "OpusHead\x01\x01" + std::string("\x38\x01", 2) + std::string(7, '\0');
  std::string page = "OggS" + std::string(1, '\0') + std::string(1, '\x04');
  const std::uint64_t granule = 48312;
  for (int i = 0; i < 8; ++i) page += static_cast<char>((granule >> (8 * i)) & 0xFF);
  page += std::string(12, '\0');
  page += static_cast<char>(1);
  page += static_cast<char>(head.size());
  return page + head;
}

TEST(VoiceAudio, OggKeepsItsDurationOthersTheirType) {
  auto ogg = media::audio_sniff(bytes(ogg_page()), "audio/webm;codecs=opus");
  ASSERT_TRUE(ogg);
  EXPECT_EQ(ogg->mime, "audio/ogg");
  EXPECT_EQ(ogg->ext, "ogg");
  EXPECT_EQ(ogg->duration_ms, 1000u);
  auto wav = media::audio_sniff(bytes("RIFF...."), " Audio/WAV ; x=1");
  EXPECT_EQ(wav->mime, "audio/wav");
  EXPECT_EQ(wav->ext, "wav");
  EXPECT_FALSE(wav->duration_ms);
  EXPECT_EQ(media::audio_sniff(bytes("abc"), "")->mime, "application/octet-stream");
  EXPECT_EQ(media::audio_sniff(bytes("abc"), "audio/mp4")->ext, "m4a");
}

class AttachmentCommands : public testing::OnePageTest {
 protected:
  json::Value args(std::initializer_list<std::pair<const char*, json::Value>> more) {
    json::Object o;
    o.insert("account", json::Value(account));
    o.insert("page", json::Value(page));
    for (auto& [k, v] : more) o.insert(k, v);
    return json::Value(std::move(o));
  }
  std::string write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string add_bytes(const std::string& name, const std::string& content, const std::string& mime = "") {
    auto r = run("add_attachment", args({{"data", json::Value(base64::encode_std(bytes(content)))},
                                         {"name", json::Value(name)},
                                         {"mime", mime.empty() ? json::Value() : json::Value(mime)}}));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::string(*r->find("id")->as_string()) : "";
  }
  std::string message(const CommandResult& r) { return r ? "(ok)" : r.error().message; }
};

TEST_F(AttachmentCommands, AddFromBytesAndPaths) {
  // The account is looked up before anything else.
  json::Object unknown;
  unknown.insert("account", json::Value("nobody"));
  unknown.insert("page", json::Value(page));
  EXPECT_EQ(message(run("add_attachment", json::Value(unknown))), "unknown account nobody");
  EXPECT_EQ(message(run("add_attachment", args({}))), "nothing to add");

  json::Array raw;
  for (int b : {104, 105}) raw.push_back(json::Value(b));
  auto plain = run("add_attachment", args({{"data", json::Value(raw)}, {"mime", json::Value("")}}));
  ASSERT_TRUE(plain) << message(plain);
  EXPECT_EQ(json::to_text(*plain).substr(0, 7), R"({"id":")");
  json::Object expect = *plain->as_object();
  EXPECT_EQ(json::to_text(*plain),
            R"({"id":")" + std::string(*expect.find("id")->as_string()) + R"(","page":")" + page +
                R"(","name":"file","mime":"application/octet-stream","size":2,"w":null,"h":null,"local":true})");
  json::Array bad = raw;
  bad.push_back(json::Value(256));
  EXPECT_FALSE(run("add_attachment", args({{"data", json::Value(bad)}})));

  // A path the user did not choose is refused, even when the file exists.
  const std::string outside = write_file(fx.dir.path().parent_path() / ("elsewhere-" + account) / "secret.png", "x");
  EXPECT_EQ(message(run("add_attachment", args({{"path", json::Value(outside)}}))), "path not picked " + outside);
  fs::remove_all(fs::path(outside).parent_path());

  // A chosen path wins over "data"; its name and type come from the file.
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x03\0\0\0\x02", 24);
  png += "rest";
  const std::string picked = write_file(fx.dir.path() / "picked" / "Photo.PNG", png);
  fx.st->picked_paths().remember({fs::path(picked)});
  auto from_path = run("add_attachment", args({{"path", json::Value(picked)}, {"data", json::Value(raw)}}));
  ASSERT_TRUE(from_path) << message(from_path);
  EXPECT_EQ(*from_path->find("name")->as_string(), "Photo.PNG");
  EXPECT_EQ(*from_path->find("mime")->as_string(), "image/png");
  EXPECT_EQ(from_path->find("size")->as_i64(), 28);
  EXPECT_EQ(from_path->find("w")->as_i64(), 3);
  EXPECT_EQ(from_path->find("h")->as_i64(), 2);

  // Other files are streamed into the store as they are; a folder is no file.
  const std::string doc = write_file(fx.dir.path() / "picked" / "notes.md", std::string(200'000, 'n'));
  fx.st->picked_paths().remember({fs::path(doc), fx.dir.path() / "picked"});
  auto streamed = run("add_attachment", args({{"path", json::Value(doc)}, {"name", json::Value("n.md")}}));
  ASSERT_TRUE(streamed) << message(streamed);
  EXPECT_EQ(*streamed->find("mime")->as_string(), "text/markdown");
  EXPECT_EQ(streamed->find("size")->as_i64(), 200'000);
  EXPECT_FALSE(run("add_attachment", args({{"path", json::Value((fx.dir.path() / "picked").string())}})));

  // A type in capitals is kept as given and reads no dimensions.
  auto upper = run("add_attachment", args({{"path", json::Value(picked)}, {"mime", json::Value("IMAGE/PNG")}}));
  EXPECT_EQ(*upper->find("mime")->as_string(), "IMAGE/PNG");
  EXPECT_TRUE(upper->find("w")->is_null());

  // The page's repository errors come through.
  json::Value no_page = args({{"data", json::Value(raw)}});
  no_page.as_object()->insert("page", json::Value("00000000-0000-0000-0000-000000000000"));
  EXPECT_EQ(message(run("add_attachment", no_page)), "página 00000000-0000-0000-0000-000000000000");
}

TEST_F(AttachmentCommands, SaveVoiceNamesTheRecording) {
  auto spaces = run("save_voice", args({{"data", json::Value(base64::encode_std(bytes(ogg_page())))},
                                        {"mime", json::Value("audio/webm")},
                                        {"name", json::Value("   ")}}));
  ASSERT_TRUE(spaces) << message(spaces);
  EXPECT_EQ(json::to_text(*spaces), R"({"att":")" + std::string(*spaces->find("att")->as_string()) +
                                        R"(","durationMs":1000,"mime":"audio/ogg"})");
  auto repo = ws->repo().value();
  auto listed = repo::page_attachments(*repo, page);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Voice note.ogg");
}

TEST_F(AttachmentCommands, OpenCopiesAndOpensOnlyWhatIsSafe) {
  const std::string id = add_bytes("a/b:c?.txt", "hello");
  auto opened = run("open_attachment", args({{"att", json::Value(id)}}));
  ASSERT_TRUE(opened) << message(opened);
  const auto paths = fx.shell.opened();
  ASSERT_EQ(paths.size(), 1u);
  const fs::path copy(paths[0]);
  EXPECT_EQ(copy.filename(), "a_b_c_.txt");
  EXPECT_EQ(copy.parent_path().filename(), id);
  EXPECT_EQ(copy.parent_path().parent_path().filename(), "plumwick-open");
  EXPECT_EQ(read(copy), "hello");

  const std::string nameless = add_bytes("", "x", "text/plain");
  ASSERT_TRUE(run("open_attachment", args({{"att", json::Value(nameless)}})));
  EXPECT_EQ(fs::path(fx.shell.opened().back()).filename(), "file");

  // Programs and scripts are never handed to the system's opener.
  const std::string script = add_bytes("install.sh", "rm -rf ~");
  auto refused = run("open_attachment", args({{"att", json::Value(script)}}));
  EXPECT_EQ(refused.error().code, "executable");
  EXPECT_EQ(fx.shell.opened().size(), 2u);

  // The lookup is per page.
  auto repo_page = [&] {
    auto repo = ws->repo().value();
    return repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("Otra"), std::nullopt,
                             std::nullopt, {}).value();
  }();
  json::Value elsewhere = args({{"att", json::Value(id)}});
  elsewhere.as_object()->insert("page", json::Value(repo_page));
  EXPECT_EQ(message(run("open_attachment", elsewhere)), "no such attachment");
  EXPECT_EQ(run("open_attachment", elsewhere).error().code, "not_found");

  fs::remove_all(copy.parent_path());
  fs::remove_all(fs::path(fx.shell.opened().back()).parent_path());
}

TEST_F(AttachmentCommands, AnotherMembersFileNeedsAConfirmationAndContentOnThisDevice) {
  const std::string id = add_bytes("report.pdf", "%PDF");
  std::string digest;
  {
    auto repo = ws->repo().value();
    digest = repo::page_attachments(*repo, page)[0].sha256;
  }
  auto remote = [&](const std::string& att, const std::string& sha) {
    repo::PulledChange c;
    c.change.actor = ActorId(0x77);
    c.change.ctr = 1 + static_cast<std::int64_t>(att.back() - '0');
    c.change.lamport = 5000 + c.change.ctr;
    c.change.time = 1;
    c.change.ops.push_back(SetOp{Path{"att", att}, json::parse(R"({"name":"theirs.pdf","mime":"application/pdf",)"
                                                               R"("size":4,"sha256":")" + sha + "\"}").value()});
    c.user = "u-other";
    c.seq = c.change.ctr;
    auto repo = ws->repo().value();
    ASSERT_TRUE(repo::advance_doc(*repo, page, {c}));
  };
  const std::string theirs = "22222222-2222-2222-2222-222222222221";
  remote(theirs, digest);
  auto asked = run("open_attachment", args({{"att", json::Value(theirs)}}));
  EXPECT_EQ(asked.error().code, "confirm_open");
  EXPECT_TRUE(fx.shell.opened().empty());
  ASSERT_TRUE(run("open_attachment", args({{"att", json::Value(theirs)}, {"confirmed", json::Value(true)}})));
  EXPECT_EQ(fx.shell.opened().size(), 1u);
  fs::remove_all(fs::path(fx.shell.opened()[0]).parent_path());

  // Content recorded elsewhere and not on this device, without a sync side.
  const std::string missing = "22222222-2222-2222-2222-222222222222";
  remote(missing, std::string(64, 'b'));
  const auto not_here = run("save_attachment_as", args({{"att", json::Value(missing)},
                                                         {"dest", json::Value((fx.dir.path() / "x.pdf").string())}}));
  EXPECT_EQ(message(not_here), "not downloaded");
  EXPECT_EQ(not_here.error().code, "not_downloaded");
  (void)id;
}

TEST_F(AttachmentCommands, SaveAsReplacesOnlyWhereTheUserChose) {
  const std::string id = add_bytes("notes.txt", "new content");
  const std::string dest = write_file(fx.dir.path() / "exports" / "notes.txt", "old");
  ASSERT_TRUE(run("save_attachment_as", args({{"att", json::Value(id)}, {"dest", json::Value(dest)}})));
  EXPECT_EQ(read(dest), "new content");

  const fs::path outside = fx.dir.path().parent_path() / ("not-chosen-" + account + ".txt");
  EXPECT_EQ(message(run("save_attachment_as", args({{"att", json::Value(id)}, {"dest", json::Value(outside.string())}}))),
            "path not picked " + outside.string());
  EXPECT_FALSE(fs::exists(outside));
  // A link inside the data folder that leads out of it is no way round.
  fs::create_directory_symlink(fx.dir.path().parent_path(), fx.dir.path() / "out");
  const std::string through = (fx.dir.path() / "out" / outside.filename()).string();
  EXPECT_EQ(message(run("save_attachment_as", args({{"att", json::Value(id)}, {"dest", json::Value(through)}}))),
            "path not picked " + through);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(message(run("save_attachment_as", args({{"att", json::Value("nope")}, {"dest", json::Value(dest)}}))),
            "no such attachment");
}

}  // namespace attachment_commands_test
}  // namespace plumwick::desktop

// Export ids, the link passes of imported pages, attachment types and the
// confinement of ready-made targets.
#include <gtest/gtest.h>

#include "engine/io/attachment_types.h"
#include "engine/io/block_store.h"
#include "engine/io/confine_targets.h"
#include "engine/io/import_links.h"
#include "engine/io/verified.h"

namespace plumwick::io::page_tree {
namespace import_links_test {

// 32 lower-case hex digits, the form in which the id functions below return an id.
const std::string kId = "0123456789abcdef0123456789abcdef";

// An id counts only when a space or hyphen parts it from the title, so the one glued to "Meeting"
// is not split off. A name that is nothing but an id has an empty title.
TEST(ImportLinks, ExportIds) {
  EXPECT_EQ(split_export_id("Meeting notes " + kId).title, "Meeting notes");
  EXPECT_EQ(split_export_id("Meeting-" + kId).id, kId);
  EXPECT_FALSE(split_export_id("Meeting" + kId).id);
  EXPECT_EQ(split_export_id(kId).title, "");
  const ExportHosts hosts;
  // The same digits as kId in groups of 8-4-4-4-12; dropping the hyphens must give kId back.
  const std::string uuid = "01234567-89ab-cdef-0123-456789abcdef";
  // Links are accepted by scheme and host first, with subdomains allowed and the scheme in either
  // case. The id is then taken from the end of the path, without query or fragment.
  EXPECT_EQ(export_link_id("https://www." + hosts.first + "/Page-" + uuid + "?x=1", hosts), kId);
  EXPECT_EQ(export_link_id("HTTPS://" + hosts.first + "/" + kId, hosts), kId);
  EXPECT_EQ(export_link_id("https://a." + hosts.second + "/x/" + kId + "#h", hosts), kId);
  EXPECT_FALSE(export_link_id("https://elsewhere.invalid/" + kId, hosts));
  EXPECT_FALSE(export_link_id("ftp://" + hosts.first + "/" + kId, hosts));
}

TEST(ImportLinks, TextPasses) {
  // A nullopt answer means the target is not known, and the link must then stay exactly as
  // written.
  const auto rewrite = [](std::string_view t) -> std::optional<std::string> {
    if (t == "a.md") return "page:P";
    return std::nullopt;
  };
  // The title goes when the target is replaced; the image, for which rewrite has no answer, is
  // unchanged.
  EXPECT_EQ(rewrite_inline_links("see [A](a.md \"title\") and ![b](b.png)", rewrite),
            "see [A](page:P) and ![b](b.png)");
  // The label is the last part of the path and the size after the bar is dropped. Angle brackets
  // let the target hold a space.
  EXPECT_EQ(rewrite_embeds("x ![[folder/pic one.png|300]] y"), "x ![pic one.png](<folder/pic one.png>) y");
  const auto lookup = [](std::string_view key) -> std::optional<std::string> {
    if (key == "roadmap") return "R";
    return std::nullopt;
  };
  // Names are lowered before the lookup, and an alias may itself hold brackets. The embed form
  // with a leading ! is left alone here, as rewrite_embeds handles it.
  EXPECT_EQ(rewrite_wiki_links("[[Roadmap]] [[ROADMAP|the [plan]]] [[Nope]] ![[Roadmap]]", lookup),
            "[Roadmap](page:R) [the [plan](page:R)] [[Nope]] ![[Roadmap]]");
  EXPECT_EQ(rewrite_wiki_links("[[roadmap|the plan]]", lookup), "[the plan](page:R)");
  // The target holds parentheses itself, so its end can't be found at the first closing one;
  // exists tells which reading names a real file. Spaces and parentheses are then percent-encoded,
  // giving a target that ends unambiguously.
  const auto exists = [](std::string_view t) { return t == "My Plan (v2).md"; };
  EXPECT_EQ(escape_link_targets("[Plan](My Plan (v2).md) [x](other (y).md)", exists),
            "[Plan](My%20Plan%20%28v2%29.md) [x](other (y).md)");
}

// Code is never rewritten, and a match never starts inside code.
TEST(ImportLinks, CodeStaysAsWritten) {
  const auto lookup = [](std::string_view key) -> std::optional<std::string> {
    if (key == "command palette" || key == "roadmap") return "C";
    return std::nullopt;
  };
  const auto inline_rewrite = [](std::string_view t) -> std::optional<std::string> {
    if (t == "a.md") return "page:P";
    return std::nullopt;
  };
  struct Case {
    std::string text, want;
  };
  // Whether four spaces mean code depends on context: after a blank line they do, but not inside a
  // list item or as a paragraph's continuation. A fence of four tildes is not closed by three, so
  // code runs to the end of the text. For [[Roadmap#Next steps]] only the part before # is looked
  // up, and the label keeps it all.
  const Case wiki[] = {
      {"Type `[[` to link.\n\nOpen the [[Command palette]].", "Type `[[` to link.\n\nOpen the [Command palette](page:C)."},
      {"`[[Roadmap]]` and [[Roadmap]]", "`[[Roadmap]]` and [Roadmap](page:C)"},
      {"``a ` [[Roadmap]]`` x", "``a ` [[Roadmap]]`` x"},
      {"```\n[[Roadmap]]\n```\n[[Roadmap]]", "```\n[[Roadmap]]\n```\n[Roadmap](page:C)"},
      {"~~~~md\n[[Roadmap]]\n~~~\n[[Roadmap]]", "~~~~md\n[[Roadmap]]\n~~~\n[[Roadmap]]"},  // unclosed
      {"text\n\n    [[Roadmap]]\n\nafter", "text\n\n    [[Roadmap]]\n\nafter"},
      {"- item\n\n    [[Roadmap]]", "- item\n\n    [Roadmap](page:C)"},  // list content, no code
      {"para\n    [[Roadmap]]", "para\n    [Roadmap](page:C)"},            // paragraph continuation
      {"\\`[[Roadmap]]`", "\\`[Roadmap](page:C)`"},                          // an escaped backtick opens nothing
      {"[[Roadmap#Next steps]] [[roadmap#x|the plan]] [[#Local]]",
       "[Roadmap#Next steps](page:C) [the plan](page:C) [[#Local]]"},
  };
  for (const Case& c : wiki) EXPECT_EQ(rewrite_wiki_links(c.text, lookup), c.want) << c.text;
  const Case embeds[] = {
      {"`![[File.base]]` ![[pic.png]]", "`![[File.base]]` ![pic.png](<pic.png>)"},
      {"```\n![[File.base]]\n```", "```\n![[File.base]]\n```"},
  };
  for (const Case& c : embeds) EXPECT_EQ(rewrite_embeds(c.text), c.want) << c.text;
  EXPECT_EQ(rewrite_inline_links("`[A](a.md)` [A](a.md)", inline_rewrite), "`[A](a.md)` [A](page:P)");
  const auto exists = [](std::string_view t) { return t == "My Plan.md"; };
  EXPECT_EQ(escape_link_targets("`[P](My Plan.md)` [P](My Plan.md)", exists),
            "`[P](My Plan.md)` [P](My%20Plan.md)");
}

TEST(ImportAttachments, TypesSizesAndNames) {
  EXPECT_EQ(mime_for_name("Photo.JPG"), "image/jpeg");
  // Only the last extension counts, and an unlisted or absent one gives the general binary type.
  EXPECT_EQ(mime_for_name("archive.tar.gz"), "application/octet-stream");
  EXPECT_EQ(mime_for_name("README"), "application/octet-stream");
  EXPECT_EQ(mime_for_name("x.markdown"), "application/octet-stream");
  // Taking ints lets character literals and values above 127 share one list without narrowing
  // errors.
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    return v;
  };
  // Signature, chunk length 13, IHDR, then width 7 and height 9 as big-endian 32-bit numbers.
  // These 24 bytes are the least that holds both, so one byte less must give no size.
  std::vector<std::uint8_t> png = bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0, 0, 0, 7, 0, 0, 0, 9});
  EXPECT_EQ(image_size(png), (std::pair<std::int64_t, std::int64_t>{7, 9}));
  png.pop_back();
  EXPECT_FALSE(image_size(png));
  EXPECT_EQ(image_size(bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0})), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  // The reader has to step over the FF E0 segment, whose length 4 includes its own two bytes, to
  // reach the FF C0 frame header. Height (20) is stored there before width (30), the reverse of
  // the returned pair.
  std::vector<std::uint8_t> jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 17, 8, 0, 20, 0, 30, 3,
                                          0, 0, 0, 0});
  EXPECT_EQ(image_size(jpeg), (std::pair<std::int64_t, std::int64_t>{30, 20}));
  std::vector<std::uint8_t> bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[18] = 5;
  bmp[22] = 0xFE;
  bmp[23] = bmp[24] = bmp[25] = 0xFF;  // height -2: stored bottom-up
  // The four height bytes are a signed little-endian number, and the size reports its magnitude.
  EXPECT_EQ(image_size(bmp), (std::pair<std::int64_t, std::int64_t>{5, 2}));
  EXPECT_EQ(default_attachment_name(0, "image/jpeg"), "attachment-1.jpg");
  // The index counts from 0 and the name from 1. Parameters after the semicolon are cut before the
  // subtype serves as extension; a type without a subtype gives bin.
  EXPECT_EQ(default_attachment_name(2, "text/plain; charset=utf-8"), "attachment-3.plain");
  EXPECT_EQ(default_attachment_name(0, "text"), "attachment-1.bin");

  BlockRecord file("file");
  // The block is tied to its file by this id, and the file's audio type then turns the block into
  // audio. Its text is the file name less the last extension.
  file.a["att"] = "s";
  AttachmentFile sound;
  sound.id = "s";
  sound.name = "voice.memo.mp3";
  sound.mime = "audio/mpeg";
  const auto marked = mark_audio_attachments({file}, {sound});
  EXPECT_EQ(json::to_text(block_record_to_json(marked[0])),
            R"({"t":"audio","text":[{"t":"voice.memo"}],"a":{"att":"s"}})");
}

TEST(ImportTargets, ForeignReadyMadeTargetsBecomeText) {
  RichText text = {Run::text_run("mine", {{"link", json::Value("page:P")}}),
                   Run::text_run("theirs", {{"link", json::Value("page:X")}}),
                   Run::embed_run(json::Value(json::Object().set("m", "user").set("id", "U"))),
                   Run::embed_run(json::Value(json::Object().set("m", "att").set("id", "A").set("alt", "pic")))};
  BlockRecord p("p", text);
  BlockRecord child("child_page");
  child.a["page"] = "X";
  // The vector holds copies and confine_targets changes them in place, so results are read from
  // blocks, not from p or child.
  std::vector<BlockRecord> blocks = {p, child};
  // Only P is known. A link elsewhere loses its mark but keeps its words, an embed becomes its alt
  // text or, without one, a text such as user:U, and the child page becomes a paragraph without
  // its page attribute.
  confine_targets(blocks, KnownTargets{{"P"}, {}});
  EXPECT_EQ(json::to_text(block_record_to_json(blocks[0])),
            R"({"t":"p","text":[{"t":"mine","m":{"link":"page:P"}},{"t":"theirs"},{"t":"user:U"},{"t":"pic"}]})");
  EXPECT_EQ(blocks[1].t, "p");
  EXPECT_FALSE(blocks[1].a.contains("page"));
}

TEST(ImportConversion, VerifiedRoundTrip) {
  const auto empty = to_blocks::markdown_to_blocks_verified("", false);
  // Empty input counts as a perfect round trip, not as a failure.
  EXPECT_TRUE(empty.blocks.empty() && empty.exact && empty.equivalent && !empty.preserving);
  const auto own = to_blocks::markdown_to_blocks_verified("# Title\n\nSome *text*.", false);
  EXPECT_TRUE(own.exact);
  EXPECT_FALSE(own.preserving);
  const auto kept = to_blocks::markdown_to_blocks_verified("a", true);
  EXPECT_TRUE(kept.preserving);
  EXPECT_EQ(blocks::pad_row({"a", "b"}, 4), (std::vector<std::string>{"a", "b", "", ""}));
  // A width below the row's length cuts nothing, so no cell is lost.
  EXPECT_EQ(blocks::pad_row({"a", "b"}, 1), (std::vector<std::string>{"a", "b"}));
}

}  // namespace import_links_test
}  // namespace plumwick::io::page_tree

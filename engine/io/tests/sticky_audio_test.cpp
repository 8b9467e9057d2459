/*
 * Compares exact output of the sticky text writer and the audio retyper on small inputs built by
 * hand. The sticky half goes from marked runs to inline text, then from blocks stored in an editor
 * to indented lines, and last from a buffer and a mark mask back to runs. The audio half edits a
 * block list in place and reads it back by index, so the order of that list matters.
 */
#include <gtest/gtest.h>

#include "crdt/editor.h"
#include "engine/io/audio_blocks.h"
#include "engine/io/sticky_text.h"

namespace plumwick {
namespace {

Run marked(std::string text, std::initializer_list<const char*> marks) {
  MarkMap m;
  for (const char* k : marks) m.emplace(k, json::Value(true));
  return Run::text_run(std::move(text), std::move(m));
}

RichText plain(std::string text) { return RichText{Run::text_run(std::move(text))}; }

TEST(StickyText, InlineMarks) {
  // Bold stays open across the first two runs and italic nests inside it, so the run boundary
  // writes no closing and reopening stars.
  EXPECT_EQ(sticky::inline_text({marked("a", {"bold"}), marked("b", {"bold", "italic"}), marked("c", {})}),
            "**a*b***c");
  EXPECT_EQ(sticky::inline_text({marked("x", {"underline", "strike"}), marked("y", {"strike"})}), "~~<u>x</u>y~~");
  EXPECT_EQ(sticky::inline_text({marked("u", {"underline"})}), "<u>u</u>");
  // The newline turns into a space, while U+FFFC and the embed write nothing, and a code mark adds
  // no backticks.
  EXPECT_EQ(sticky::inline_text({Run::text_run("a\nb\xEF\xBF\xBC" "c"), Run::embed_run(json::Object{{"m", "eq"}}),
                                 marked("k", {"code"})}),
            "a bck");
}

TEST(StickyText, BlockLines) {
  Editor ed(DocState("page"), ActorId(7), false);
  BlockRecord para("p", plain("parent"));
  para.kids.push_back(BlockRecord("p", plain("one")));
  para.kids.push_back(BlockRecord("h3", plain("Title")));
  BlockRecord done = BlockRecord("todo", plain("done")).with_attr("checked", true);
  // The string "true" is not the boolean, so this item renders as unchecked.
  BlockRecord odd = BlockRecord("todo", plain("odd")).with_attr("checked", "true");
  BlockRecord quote("quote", plain("q"));
  quote.kids.push_back(BlockRecord("p", plain("inner")));
  auto ids = ed.insert_blocks(std::nullopt, std::nullopt,
                              {para, done, odd, BlockRecord("ol", plain("item")), BlockRecord("divider"), quote});
  ASSERT_TRUE(ids);
  const PageMeta& view = ed.state.refresh();
  std::vector<std::string> lines;
  for (const std::string& id : view.roots) sticky::block_lines(view, id, 0, lines);
  // An unknown id adds no line; the nine expected lines all come from the six roots and their
  // kids.
  sticky::block_lines(view, "no-such-block", 0, lines);
  ASSERT_EQ(view.roots.size(), 6u);
  EXPECT_EQ(lines, (std::vector<std::string>{"parent", "  one", "  # Title", "- [x] done", "- [ ] odd", "1. item",
                                             "---", "> q", "  inner"}));
}

TEST(StickyText, PushMarkedText) {
  RichText runs;
  std::string buffer;
  sticky::push_marked_text(buffer, 0x01010101u, runs);
  EXPECT_TRUE(runs.empty());
  buffer = "ab";
  sticky::push_marked_text(buffer, 0, runs);
  buffer = "cd";
  // The mask is 0x01000201: a byte of 1 turns its mark on, a byte of 2 does not.
  sticky::push_marked_text(buffer, 0x01000001u | 0x0200u, runs);  // bold and strike; italic's byte is 2
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(runs, (RichText{marked("ab", {}), marked("cd", {"bold", "strike"})}));
}

TEST(AudioBlocks, FileBlocksOfSoundsBecomeAudio) {
  // Maps attachment ids to file names. Only the last extension is cut, so "interview.final.ogg"
  // gives "interview.final" and ".ogg" gives an empty text.
  const std::unordered_map<std::string, std::string> sounds{
      {"a1", "memo.m4a"}, {"a2", "interview.final.ogg"}, {"a3", "noext"}, {"a4", ".ogg"}};
  auto file = [](const char* att, std::optional<RichText> text = std::nullopt) {
    return BlockRecord("file", std::move(text)).with_attr("att", att);
  };
  BlockRecord list("ul", plain("item"));
  list.kids.push_back(file("a2"));
  std::vector<BlockRecord> blocks{file("a1", plain(" \t")), list, file("a3"), file("a4"), file("a1", plain("my take")),
                                  file("pdf"), BlockRecord("image").with_attr("att", "a1"),
                                  BlockRecord("file").with_attr("att", 5)};
  io::retype_audio_blocks(blocks, sounds);
  EXPECT_EQ(blocks[0].t, "audio");
  // Blank text counts as missing and gives way to the file's name; real text, as in block 4, is
  // kept.
  EXPECT_EQ(blocks[0].text, plain("memo"));
  EXPECT_EQ(blocks[1].kids[0].t, "audio");
  EXPECT_EQ(blocks[1].kids[0].text, plain("interview.final"));
  EXPECT_EQ(blocks[2].text, plain("noext"));
  EXPECT_EQ(blocks[3].text, RichText{});
  EXPECT_EQ(blocks[4].t, "audio");
  EXPECT_EQ(blocks[4].text, plain("my take"));
  EXPECT_EQ(blocks[5].t, "file");
  EXPECT_EQ(blocks[6].t, "image");
  // A numeric attachment id matches no sound, so the block keeps its type.
  EXPECT_EQ(blocks[7].t, "file");

  EXPECT_TRUE(io::is_audio_mime("audio/mp4"));
  EXPECT_TRUE(io::is_audio_mime("application/ogg"));
  EXPECT_FALSE(io::is_audio_mime("audio"));
  EXPECT_FALSE(io::is_audio_mime("application/pdf"));
}

}  // namespace
}  // namespace plumwick

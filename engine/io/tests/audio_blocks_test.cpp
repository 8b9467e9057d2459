/*
 * Checks that file blocks whose attachment is a known sound are retyped as audio, nested ones
 * included, and which MIME types count as audio.
 */
#include <gtest/gtest.h>

#include "crdt/page/block_records.h"
#include "engine/io/audio_blocks.h"

namespace plumwick {
namespace audio_blocks_test {

RichText plain(std::string text) { return RichText{Run::text_run(std::move(text))}; }

TEST(AudioBlocks, FileBlocksOfSoundsBecomeAudio) {
  const std::unordered_map<std::string, std::string> sounds{
      {"a1", "memo.m4a"}, {"a2", "interview.final.ogg"}, {"a3", "noext"}, {"a4", ".ogg"}};
  auto file = [](const char* att, std::optional<RichText> text = std::nullopt) {
    return BlockRecord("file", std::move(text)).with_attr("att", att);
  };
  BlockRecord list("ul", plain("item"));
  // Added before the vector is built, because the initializer list copies `list`.
  list.kids.push_back(file("a2"));
  std::vector<BlockRecord> blocks{file("a1", plain(" \t")), list, file("a3"), file("a4"), file("a1", plain("my take")),
                                  file("pdf"), BlockRecord("image").with_attr("att", "a1"),
                                  BlockRecord("file").with_attr("att", 5)};
  io::retype_audio_blocks(blocks, sounds);
  EXPECT_EQ(blocks[0].t, "audio");
  // A text of blanks counts as none, so the sound's name without its last extension fills in:
  // "interview.final.ogg" gives "interview.final", "noext" stays whole and ".ogg" leaves an empty
  // text. A label already written, such as "my take", is kept.
  EXPECT_EQ(blocks[0].text, plain("memo"));
  EXPECT_EQ(blocks[1].kids[0].t, "audio");
  EXPECT_EQ(blocks[1].kids[0].text, plain("interview.final"));
  EXPECT_EQ(blocks[2].text, plain("noext"));
  EXPECT_EQ(blocks[3].text, RichText{});
  EXPECT_EQ(blocks[4].t, "audio");
  EXPECT_EQ(blocks[4].text, plain("my take"));
  // An unknown id, another block type and an att that is no string each leave the type as it was.
  EXPECT_EQ(blocks[5].t, "file");
  EXPECT_EQ(blocks[6].t, "image");
  EXPECT_EQ(blocks[7].t, "file");

  EXPECT_TRUE(io::is_audio_mime("audio/mp4"));
  EXPECT_TRUE(io::is_audio_mime("application/ogg"));
  EXPECT_FALSE(io::is_audio_mime("audio"));
  EXPECT_FALSE(io::is_audio_mime("application/pdf"));
}

}  // namespace audio_blocks_test
}  // namespace plumwick

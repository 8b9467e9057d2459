/*
 * Tests the way from a WebM recording to an Ogg Opus file, and the choice between converting,
 * keeping and labelling that audio_sniff makes. Recordings are put together from raw elements,
 * converted, and then read back by a small page reader kept here, so the writer is not checked
 * against its own code. One test also hands a file to the opusinfo tool when it is installed. The
 * rest covers the WebM reader alone: lacing, broken input, track choice and cut files.
 */
#include "engine/media/voice_audio.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/testing/temp_dir.h"
#include "engine/media/ogg_crc.h"
#include "engine/media/opus_packet.h"
#include "engine/media/testing/webm_builder.h"
#include "engine/media/webm_opus.h"

namespace plumwick::media {
namespace voice_audio_test {

using namespace testing;

// One page as read back. The granule is the running sample count at the end of the page, and
// crc_ok tells whether the stored checksum matches one computed anew.
struct OggPage {
  std::uint8_t type = 0;
  std::uint64_t granule = 0;
  std::uint32_t sequence = 0;
  std::vector<std::vector<std::uint8_t>> packets;
  bool crc_ok = false;
};

// Splits a file into pages and packets. Pages must follow each other without gaps, and each packet
// is expected to end in the page where it starts, as bytes are only collected when a packet
// closes.
std::vector<OggPage> ogg_pages(const std::vector<std::uint8_t>& b) {
  std::vector<OggPage> pages;
  std::size_t p = 0;
  while (p + 27 <= b.size()) {
    EXPECT_EQ(std::string(b.begin() + p, b.begin() + p + 4), "OggS");
    OggPage page;
    page.type = b[p + 5];
    // Multi-byte fields are little-endian, so the loop takes the highest byte first and shifts it
    // up.
    for (int k = 7; k >= 0; --k) page.granule = (page.granule << 8) | b[p + 6 + k];
    for (int k = 3; k >= 0; --k) page.sequence = (page.sequence << 8) | b[p + 18 + k];
    const std::size_t segs = b[p + 26];
    // The body starts after the 27 fixed bytes and the segment table, whose length is the last
    // fixed byte.
    std::size_t at = p + 27 + segs, len = 0;
    for (std::size_t i = 0; i < segs; ++i) {
      len += b[p + 27 + i];
      // A table value below 255 closes a packet, while 255 means it goes on: 60 bytes are stored
      // as 60, and 300 bytes as 255, 45.
      if (b[p + 27 + i] < 255) {
        page.packets.emplace_back(b.begin() + at, b.begin() + at + len);
        at += len;
        len = 0;
      }
    }
    std::vector<std::uint8_t> copy(b.begin() + p, b.begin() + at);
    const std::uint32_t stored = copy[22] | copy[23] << 8 | copy[24] << 16 | std::uint32_t{copy[25]} << 24;
    // The checksum is computed with its own four bytes set to zero, so the same is done here, on a
    // copy to leave the file untouched.
    for (int i = 22; i < 26; ++i) copy[i] = 0;
    page.crc_ok = ogg_crc(copy) == stored;
    pages.push_back(std::move(page));
    p = at;
  }
  // Trailing bytes that form no whole page make the test fail.
  EXPECT_EQ(p, b.size());
  return pages;
}

TEST(OggCrc, IsTheUnreflectedCrcWithZeroStart) {
  const std::string check = "123456789";
  EXPECT_EQ(ogg_crc(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0x89A1897Fu);
}

TEST(OpusPacket, SamplesFromTheTocByte) {
  struct Case {
    std::vector<std::uint8_t> packet;
    std::uint32_t samples;
  } cases[] = {
      {{}, 0},           {{0x00}, 480},  {{0x18}, 2880}, {{0x48}, 960},    {{0x60}, 480},  {{0x68}, 960},
      {{0x80}, 120},     {{0xF8}, 960},  {{0xF9}, 1920}, {{0xFA}, 1920},   {{0xFB}, 0},    {{0xFB, 0x43}, 2880},
      {{0x83, 0x05}, 600},
  };
  // The upper five bits of the first byte give the frame length and the lowest two say how frames
  // are counted. 0xF8 is one frame of 20 ms, 960 samples at 48 kHz; 0xF9 and 0xFA hold two. 0xFB
  // takes the count from the low six bits of the next byte, so 0x43 gives 3 * 960 = 2880, and
  // without that byte the result is 0, as for an empty packet.
  for (const auto& c : cases) EXPECT_EQ(opus_packet_samples(c.packet), c.samples) << int(c.packet.empty() ? -1 : c.packet[0]);
}

TEST(WebmToOgg, TwentyMillisecondPacketsFiftyAPage) {
  const auto webm = webm_recording(120, 60, webm_opus_head(1, 312));
  auto audio = audio_sniff(webm, "audio/webm;codecs=opus");
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_EQ(audio->mime, "audio/ogg");
  EXPECT_EQ(audio->ext, "ogg");
  // The samples to skip at the start do not count as playing time: (115200 - 312) / 48 is 2393.5,
  // cut to 2393 ms.
  EXPECT_EQ(audio->duration_ms, (120u * 960 - 312) * 1000 / 48000);
  EXPECT_EQ(ogg_duration_ms(audio->data), audio->duration_ms);
  const auto pages = ogg_pages(audio->data);
  ASSERT_EQ(pages.size(), 5u);
  // Type 2 marks the first page of a stream; type 4, expected further down, marks the last.
  EXPECT_EQ(pages[0].type, 2);
  EXPECT_EQ(pages[0].packets.at(0), webm_opus_head(1, 312));
  // The text holds zero bytes, so its length of 24 is passed explicitly: 8 for the magic, 4 for
  // the vendor length, 8 for the vendor and 4 for the comment count.
  EXPECT_EQ(std::string(pages[1].packets.at(0).begin(), pages[1].packets.at(0).end()),
            std::string("OpusTags\x08\0\0\0Plumwick\0\0\0\0", 24));
  const std::size_t counts[] = {50, 50, 20};
  // Granules run on over the pages and include the skipped samples: 50 packets of 960 make 48000,
  // and the last 20 add 19200 to reach 115200.
  const std::uint64_t granules[] = {48000, 96000, 115200};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_TRUE(pages[i].crc_ok) << i;
    EXPECT_EQ(pages[i].sequence, i);
    // Pages 0 and 1 carry the two headers; counts and granules describe only the audio pages after
    // them.
    if (i < 2) continue;
    EXPECT_EQ(pages[i].packets.size(), counts[i - 2]);
    EXPECT_EQ(pages[i].granule, granules[i - 2]);
    EXPECT_EQ(pages[i].type, i == 4 ? 4 : 0);
  }
  EXPECT_EQ(pages[2].packets[0], opus_20ms_packet(60, 0));
}

TEST(WebmToOgg, OpusinfoAcceptsTheFile) {
  FILE* probe = popen("command -v opusinfo", "r");
  std::array<char, 256> buf{};
  // No output from the lookup means the tool is missing, and the test is then skipped rather than
  // failed.
  const bool found = probe && std::fgets(buf.data(), buf.size(), probe);
  if (probe) pclose(probe);
  if (!found) GTEST_SKIP() << "opusinfo is not installed";
  plumwick::testing::TempDir dir;
  // No OpusHead is supplied, so the tool also judges the header that the converter writes itself,
  // here for two channels.
  auto ogg = webm_to_ogg(webm_recording(250, 80, std::nullopt, 2), 77);
  ASSERT_TRUE(ogg);
  const auto path = dir.file("note.ogg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ogg->data.data()), ogg->data.size());
  // Error output is merged into the normal output, and the exit status is echoed as text, because
  // everything is checked in the one string read from the pipe.
  FILE* run = popen(("opusinfo '" + path.string() + "' 2>&1; echo \"rc=$?\"").c_str(), "r");
  ASSERT_TRUE(run);
  std::string out;
  while (std::fgets(buf.data(), buf.size(), run)) out += buf.data();
  pclose(run);
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_NE(out.find("Channels: 2"), std::string::npos) << out;
}

TEST(WebmToOgg, HeaderWithoutCodecPrivate) {
  struct Case {
    std::optional<std::uint8_t> channels;
    std::uint8_t written;
  } cases[] = {{std::nullopt, 1}, {2, 2}, {0, 1}};
  // Without an OpusHead the channel count comes from the track entry. A missing count and a count
  // of 0 both have to be written as 1.
  for (const auto& c : cases) {
    auto ogg = webm_to_ogg(webm_recording(3, 10, std::nullopt, c.channels), 1);
    ASSERT_TRUE(ogg);
    const auto pages = ogg_pages(ogg->data);
    const auto& head = pages.at(0).packets.at(0);
    ASSERT_EQ(head.size(), 19u);
    EXPECT_EQ(head[9], c.written);
    // Bytes 10 and 11 hold the default pre-skip, low byte first.
    EXPECT_EQ(head[10] | head[11] << 8, 312);
    // 2880 samples less 312 leave 2568, which is 53.5 ms and is cut to 53.
    EXPECT_EQ(ogg->duration_ms, (3 * 960 - 312) / 48);
  }
}

// The frame sizes a SimpleBlock's lacing gives.
std::vector<std::size_t> laced(std::uint8_t flags, const WebmBytes& data) {
  // The block directly follows the EBML header, with no Segment or track list: the reader takes
  // blocks of any track until it knows an Opus one. A read failure gives an empty list, which none
  // of the expected size lists equals.
  const WebmBytes webm = webm_element(0x1A45DFA3, {}) + webm_simple_block(data, flags);
  auto r = read_webm_opus(webm);
  if (!r) return {};
  std::vector<std::size_t> sizes;
  for (const auto& p : r->packets) sizes.push_back(p.size());
  return sizes;
}

TEST(WebmWalk, ThreeKindsOfLacing) {
  // Xiph: 3 frames, sizes 300 (255 + 45) and 2, the last takes the rest.
  WebmBytes xiph{2, 255, 45, 2};
  xiph.resize(xiph.size() + 300 + 2 + 7, 0xF8);
  // The first byte of laced data is the frame count less one. Bits 0x06 of the flags pick the
  // lacing: 0x02 is Xiph, 0x04 fixed size and 0x06 EBML.
  EXPECT_EQ(laced(0x82, xiph), (std::vector<std::size_t>{300, 2, 7}));
  // EBML: 4 frames, first 5, then -6 (a frame of 0), then +10 on the
  // negative size: 9. The last takes the rest (3).
  WebmBytes ebml{3, 0x85, 0xBF - 6, 0xBF + 10};
  ebml.resize(ebml.size() + 5 + 0 + 9 + 3, 1);
  EXPECT_EQ(laced(0x86, ebml), (std::vector<std::size_t>{5, 0, 9, 3}));
  // Two-byte difference: 0x5FFF is zero.
  WebmBytes ebml2{2, 0x82, 0x5F, 0xFF};
  // 0x5FFF is the two-byte marker 0x4000 plus the bias 8191, so the second frame repeats the size
  // 2.
  ebml2.resize(ebml2.size() + 2 + 2 + 4, 1);
  EXPECT_EQ(laced(0x86, ebml2), (std::vector<std::size_t>{2, 2, 4}));
  // Fixed: 3 frames of (10 - 1) / 3 = 3 bytes.
  EXPECT_EQ(laced(0x84, WebmBytes{2, 1, 1, 1, 1, 1, 1, 1, 1, 1}), (std::vector<std::size_t>{3, 3, 3}));
  // No lacing: the rest, possibly nothing; frames cut at the block's end.
  EXPECT_EQ(laced(0x80, WebmBytes{}), (std::vector<std::size_t>{0}));
  // Two frames claim 200 bytes each but only two bytes are left: the first gets them, and the
  // others come out empty instead of failing.
  EXPECT_EQ(laced(0x82, WebmBytes{2, 200, 200, 1, 1}), (std::vector<std::size_t>{2, 0, 0}));
}

TEST(WebmWalk, FailuresAndTheirMessages) {
  const WebmBytes header = webm_element(0x1A45DFA3, {});
  struct Case {
    const char* what;
    WebmBytes data;
    std::string mime;
    std::string message;
  } cases[] = {
      {"unknown-size block", header + webm_simple_block({0xF8}, 0x80, true), "", "tamaño desconocido en un elemento simple"},
      {"lacing without count", header + webm_element(0xA0, webm_element(0xA1, {0x81, 0, 0, 0x02})), "", "lacing vacío"},
      {"xiph runs out", header + webm_simple_block({3, 255, 255}, 0x82), "", "lacing corto"},
      {"ebml size of zero byte", header + webm_simple_block({1, 0x00, 1, 2}, 0x86), "", "lacing EBML"},
      {"ebml missing size", header + webm_simple_block({1}, 0x86), "", "lacing EBML"},
      {"ebml difference past the end", header + webm_simple_block({2, 0x81, 0x40}, 0x86), "", "lacing EBML"},
      {"text sent as webm", webm_text("hello, this is text"), "audio/webm", "no es un fichero WebM"},
      {"only the magic", {0x1A, 0x45, 0xDF, 0xA3}, "", "no es un fichero WebM"},
      {"header, no blocks", header, "audio/webm", "el WebM no tiene audio Opus"},
  };
  // The rows go through audio_sniff, so they also cover its routing. Rows with the EBML magic need
  // no MIME type; the plain text reaches the WebM reader only because its type says webm. In the
  // row with the zero byte, 0x00 carries no length marker, and in the row with 0x40 a two-byte
  // number starts on the last byte.
  for (const auto& c : cases) {
    auto r = audio_sniff(c.data, c.mime);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

TEST(WebmWalk, OnlyTheOpusTrackOnceKnownAndCutFilesKeepWhatWasRead) {
  // Track 2 is Opus; the block of track 1 before the tracks is taken, the one
  // after them is not.
  const WebmBytes entry1 = webm_element(0xD7, {1}) + webm_element(0x86, webm_text("V_VP8"));
  const WebmBytes entry2 = webm_element(0xD7, {2}) + webm_element(0x86, webm_text("A_OPUS"));
  // A block begins with its track number, here 0x82 for track 2, then two bytes of time and the
  // flags.
  const WebmBytes block2 = webm_element(0xA3, {0x82, 0, 0, 0x80, 0xF8, 9});
  WebmBytes webm = webm_element(0x1A45DFA3, {}) + webm_simple_block({0xF8, 1}) +
                   webm_element(0x1654AE6B, webm_element(0xAE, entry1) + webm_element(0xAE, entry2)) +
                   webm_simple_block({0xF8, 2}) + block2;
  auto r = read_webm_opus(webm);
  ASSERT_TRUE(r);
  // One packet from the early block and one from track 2; the second block of track 1 is left out.
  ASSERT_EQ(r->packets.size(), 2u);
  EXPECT_EQ(r->packets[1], (std::vector<std::uint8_t>{0xF8, 9}));
  // A recording cut in the middle of a block still converts.
  auto full = webm_recording(10, 40, webm_opus_head(1, 0));
  // The cut takes half of the last 40-byte packet. Its first byte survives and gives its length in
  // time, so all ten packets still count: 10 * 20 ms = 200 ms.
  full.resize(full.size() - 20);
  auto ogg = webm_to_ogg(full, 1);
  ASSERT_TRUE(ogg);
  EXPECT_EQ(ogg->duration_ms, 200u);
}

TEST(VoiceAudioSniff, OggKeptOthersByType) {
  auto ogg = webm_to_ogg(webm_recording(5, 10, webm_opus_head(1, 0)), 1);
  ASSERT_TRUE(ogg);
  // The content decides over the claimed type: data starting as Ogg is returned byte for byte,
  // even when sent as audio/mp4.
  auto kept = audio_sniff(ogg->data, "audio/mp4");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, ogg->data);
  EXPECT_EQ(kept->duration_ms, 100u);
  // All-ones granules only: no duration.
  auto no_granule = ogg->data;
  // Steps from page to page by header, segment table and body, and sets each granule to all ones,
  // the mark for a page on which no packet ends. The checksums are left stale, which reading the
  // duration does not look at.
  for (std::size_t p = 0; p + 27 <= no_granule.size();) {
    for (int k = 0; k < 8; ++k) no_granule[p + 6 + k] = 0xFF;
    std::size_t body = 0;
    for (std::size_t i = 0; i < no_granule[p + 26]; ++i) body += no_granule[p + 27 + i];
    p += 27 + no_granule[p + 26] + body;
  }
  EXPECT_FALSE(audio_sniff(no_granule, "")->duration_ms);
  struct Case {
    const char* mime;
    const char* ext;
    const char* stored;
  } cases[] = {{"audio/mp4", "m4a", "audio/mp4"},   {" Audio/AAC ; x=1", "m4a", "audio/aac"},
               {"audio/wav", "wav", "audio/wav"},   {"", "bin", "application/octet-stream"},
               {"audio/flac", "bin", "audio/flac"}};
  // These types are only labelled. The stored type loses parameters, outer spaces and capitals, an
  // empty one becomes the generic type, and an unlisted one such as audio/flac is kept while its
  // extension falls back to bin.
  for (const auto& c : cases) {
    auto r = audio_sniff(webm_text("\x00\x01plain"), c.mime);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ext, c.ext) << c.mime;
    EXPECT_EQ(r->mime, c.stored) << c.mime;
    EXPECT_FALSE(r->duration_ms);
    EXPECT_EQ(r->data, webm_text("\x00\x01plain"));
  }
}

}  // namespace voice_audio_test
}  // namespace plumwick::media

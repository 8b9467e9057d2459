// The attachment store's stream: what is stored, its digest and size, and a
// source that fails on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace attachment_store_test {

class AttachmentStoreTest : public RepoTest {
 protected:
  std::string stored_bytes(const std::string& digest) {
    auto file = attachment_path(*repo, digest);
    if (!file) return "<none>";
    std::ifstream in(*file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::size_t files() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(repo->attachments_dir(), ec)) n += f.is_regular_file();
    return n;
  }
};

// Sizes around the 256 KiB pieces, and past the 8 MiB between writebacks:
// the file holds the bytes read, under the SHA-256 of those bytes, and
// each sink given beside the store was handed exactly those bytes.
TEST_F(AttachmentStoreTest, StoresTheBytesUnderTheirDigest) {
  std::istringstream abc("abc");
  auto known = store_attachment_content(*repo, abc);
  ASSERT_TRUE(known) << known.error().message;
  EXPECT_EQ(known->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(known->size, 3);
  EXPECT_EQ(stored_bytes(known->sha256), "abc");

  for (const std::size_t size : {std::size_t{0}, std::size_t{262'143}, std::size_t{262'144}, std::size_t{262'145},
                                 std::size_t{(9u << 20) + 7}}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::istringstream in(content);
    std::string seen[2];
    const ContentSink sinks[2] = {
        [&](std::span<const std::uint8_t> p) { seen[0].append(reinterpret_cast<const char*>(p.data()), p.size()); },
        [&](std::span<const std::uint8_t> p) { seen[1].append(reinterpret_cast<const char*>(p.data()), p.size()); }};
    auto stored = store_attachment_content(*repo, in, sinks);
    ASSERT_TRUE(stored) << size << ": " << stored.error().message;
    EXPECT_EQ(stored->sha256, crypto::sha256_hex(crypto::as_bytes(content))) << size;
    EXPECT_EQ(stored->size, static_cast<std::int64_t>(size));
    EXPECT_TRUE(stored_bytes(stored->sha256) == content) << size;
    EXPECT_TRUE(seen[0] == content && seen[1] == content) << size;
    // A size given (the ring then as small as the content), right or too
    // small, changes nothing of what is stored.
    for (const std::uint64_t known : {std::uint64_t{size}, std::uint64_t{1}}) {
      std::istringstream again(content);
      seen[0].clear();
      auto sized = store_attachment_content(*repo, again, std::span(sinks, 1), known);
      ASSERT_TRUE(sized) << size << ": " << sized.error().message;
      EXPECT_EQ(sized->sha256, stored->sha256) << size << " " << known;
      EXPECT_EQ(sized->size, stored->size) << size << " " << known;
      EXPECT_TRUE(seen[0] == content) << size << " " << known;
    }
    EXPECT_TRUE(stored_bytes(stored->sha256) == content) << size;
  }
  // The same content again is not stored twice; no staging file is left.
  std::istringstream again("abc");
  EXPECT_EQ(store_attachment_content(*repo, again)->sha256, known->sha256);
  EXPECT_EQ(files(), 6u);
}

// Gives `good` bytes, then fails as a broken disk or pipe would.
class FailingSource : public std::streambuf {
 public:
  explicit FailingSource(std::size_t good) : left_(good), buf_(4096, 'x') {}

 protected:
  int_type underflow() override {
    if (left_ == 0) throw std::runtime_error("read failed");
    const std::size_t n = std::min(left_, buf_.size());
    left_ -= n;
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  std::size_t left_;
  std::string buf_;
};

TEST_F(AttachmentStoreTest, AFailingSourceStoresNothing) {
  FailingSource failing(3u << 20);
  std::istream in(&failing);
  auto stored = store_attachment_content(*repo, in);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "no se pudo leer el adjunto");
  EXPECT_EQ(files(), 0u);

  // A sink that fails part way: its failure goes on once every thread
  // ended, and nothing is stored.
  const std::string content(3u << 20, 'y');
  std::istringstream source(content);
  std::size_t fed = 0;
  const ContentSink failing_sink[1] = {[&](std::span<const std::uint8_t> p) {
    if ((fed += p.size()) > (1u << 20)) throw std::runtime_error("sink failed");
  }};
  EXPECT_THROW((void)store_attachment_content(*repo, source, failing_sink), std::runtime_error);
  EXPECT_EQ(files(), 0u);
}

}  // namespace attachment_store_test
}  // namespace plumwick::repo::testing

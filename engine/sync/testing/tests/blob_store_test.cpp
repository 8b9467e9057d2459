// The test server's blob chunks, in memory and in files: byte for byte
// (also when read into an earlier answer's memory, or into less room than
// the chunk takes),
// kept per space, names of any text staying inside the folder, removed with
// their space, and still there for a server started again on the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "engine/sync/testing/blob_store.h"

namespace plumwick::sync_test {
namespace blob_store_test {

namespace fs = std::filesystem;

constexpr std::size_t kRoomBytes = 1u << 20;

TEST(BlobStore, ChunksAreKeptPerSpaceAndGoWithTheirSpace) {
  plumwick::testing::TempDir dir;
  const fs::path folder = dir.path() / "state.db.blobs";
  const std::string bytes("\x00\xff\x01sealed\n", 10);
  for (const fs::path& where : {fs::path(), folder}) {
    SCOPED_TRACE(where.empty() ? "memory" : "files");
    BlobStore store(where);
    EXPECT_FALSE(*store.has("s1", "b", 0));
    EXPECT_FALSE(*store.get("s1", "b", 0));
    ASSERT_TRUE(store.put("s1", "b", 0, bytes));
    ASSERT_TRUE(store.put("s1", "../../escape", 1, "x"));
    ASSERT_TRUE(store.put("s2", "b", 0, "other"));
    ASSERT_TRUE(store.put("s1", "b", 0, bytes));  // sent again: the same chunk
    EXPECT_TRUE(*store.has("s1", "b", 0));
    EXPECT_FALSE(*store.has("s1", "b", 1));
    EXPECT_EQ(**store.get("s1", "b", 0), bytes);
    EXPECT_EQ(**store.get("s1", "../../escape", 1), "x");
    EXPECT_EQ(**store.get("s2", "b", 0), "other");
    // Read into the memory of a longer earlier answer: only the chunk's bytes.
    std::string room(kRoomBytes, 'z');
    room.resize(7);
    EXPECT_EQ(**store.get("s2", "b", 0, std::move(room)), "other");
    // An empty content's sealed chunk, longer than the room of an empty
    // string and shorter than twice it.
    const std::string sealed_empty(28, 'e');
    ASSERT_TRUE(store.put("s2", "e", 0, sealed_empty));
    auto got_empty = store.get("s2", "e", 0);
    ASSERT_TRUE(got_empty && *got_empty);
    EXPECT_EQ(**got_empty, sealed_empty);
    if (!where.empty()) {
      for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file()) {
          EXPECT_EQ(e.path().string().rfind(folder.string(), 0), 0u) << e.path();
        }
      }
      // A server started again on the same folder finds them.
      EXPECT_EQ(**BlobStore(where).get("s1", "b", 0), bytes);
    }
    ASSERT_TRUE(store.remove_space("s1"));
    EXPECT_FALSE(*store.has("s1", "b", 0));
    EXPECT_FALSE(*store.get("s1", "../../escape", 1));
    EXPECT_EQ(**store.get("s2", "b", 0), "other");
  }
}

// Chunks are read and written outside the server's lock: the same chunk
// sent by several callers at once is still whole, whichever write lands
// last, and a space removed while a chunk is being written has no chunk
// left once the removal returned.
TEST(BlobStore, ChunksSentAtOnceStayWhole) {
  plumwick::testing::TempDir dir;
  for (const fs::path& where : {fs::path(), dir.path() / "blobs"}) {
    SCOPED_TRACE(where.empty() ? "memory" : "files");
    BlobStore store(where);
    std::vector<std::string> versions;
    for (char c : std::string("abcdefgh")) versions.emplace_back(std::size_t{1} << 20, c);
    std::vector<std::thread> senders;
    for (const std::string& v : versions)
      senders.emplace_back([&store, &v] {
        for (int round = 0; round < 4; ++round) {
          const BlobStore::Hold hold = store.hold();
          ASSERT_TRUE(store.put("s1", "b", 0, v));
          auto got = store.get("s1", "b", 0);
          ASSERT_TRUE(got && *got);
          EXPECT_EQ((*got)->size(), v.size());
          EXPECT_EQ((*got)->find_first_not_of((**got)[0]), std::string::npos);
        }
      });
    for (std::thread& t : senders) t.join();
    if (!where.empty()) {
      for (const auto& e : fs::recursive_directory_iterator(where))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
    }

    std::latch held(1);
    std::thread late([&store, &held] {
      const BlobStore::Hold hold = store.hold();
      held.count_down();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(store.put("s1", "b", 1, "late"));
    });
    held.wait();
    ASSERT_TRUE(store.remove_space("s1"));
    late.join();
    EXPECT_FALSE(*store.has("s1", "b", 0));
    EXPECT_FALSE(*store.has("s1", "b", 1));
  }
}

}  // namespace blob_store_test
}  // namespace plumwick::sync_test

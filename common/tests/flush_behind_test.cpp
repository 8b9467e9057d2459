#include "common/flush_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace plumwick {
namespace flush_behind_test {

constexpr std::uint64_t kStep = 64u << 10;

bool flushed_eventually(const FlushBehind& f, std::uint64_t least) {
  for (int i = 0; i < 2000 && f.flushed() < least; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return f.flushed() >= least;
}

// Below the step nothing is flushed; past it, each flush covers at least
// what was written when it was asked for, while the writing goes on; stop
// returns once the flush under way ended, and later writes ask for nothing.
TEST(FlushBehind, FlushesWhatWasWrittenOnceAStepMoreWasWritten) {
  plumwick::testing::TempDir dir;
  const std::string path = (dir.path() / "file").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string piece(kStep / 4, 'x');
  {
    FlushBehind flush(fd, kStep);
    const auto write_piece = [&] {
      ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      flush.wrote(piece.size());
    };
    for (int i = 0; i < 3; ++i) write_piece();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(flush.flushed(), 0u);
    write_piece();
    EXPECT_TRUE(flushed_eventually(flush, kStep));
    for (int i = 0; i < 9; ++i) write_piece();
    EXPECT_TRUE(flushed_eventually(flush, 2 * kStep));
    flush.stop();
    const std::uint64_t at_stop = flush.flushed();
    for (int i = 0; i < 8; ++i) write_piece();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(flush.flushed(), at_stop);
  }
  EXPECT_EQ(::close(fd), 0);
}

}  // namespace flush_behind_test
}  // namespace plumwick

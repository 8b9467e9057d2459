#include "common/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace plumwick {
namespace fd_test {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    read = p[0];
    write = p[1];
  }
};

// Each descriptor is closed once, by whoever owns it last.
TEST(Fd, ClosesWhatItOwnsOnceThroughMovesAndResets) {
  Pipe p;
  {
    Fd a(p.read);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), p.read);
    Fd c(p.write);
    c = std::move(b);  // the write end is closed, the read end moves over
    EXPECT_FALSE(is_open(p.write));
    EXPECT_TRUE(is_open(p.read));
    c = std::move(c);
    EXPECT_TRUE(is_open(p.read));
  }
  EXPECT_FALSE(is_open(p.read));

  Pipe q;
  int kept = -1;
  {
    Fd d(q.read);
    kept = d.release();
    EXPECT_FALSE(d.valid());
    d.reset(q.write);
  }
  EXPECT_TRUE(is_open(kept));
  EXPECT_FALSE(is_open(q.write));
  ::close(kept);
}

}  // namespace fd_test
}  // namespace plumwick

// Ids from servers and invitations stay inside one path segment.
#include <gtest/gtest.h>

#include "engine/sync/transport/paths.h"

namespace plumwick::transport {
namespace paths_test {

// escape_id keeps letters, digits and "-._~" and turns every other byte into %XX, so the two UTF-8
// bytes of é become %C3%A9. escape_strict also encodes those four marks, and space_blob uses it
// for the blob id but not for the space id.
TEST(Paths, IdsFillOneSegment) {
  // Commas between list items stay literal while a comma inside an id becomes %2C; otherwise the
  // docs x and "y,z" would read as three ids. An empty kind list leaves out the query altogether.
  const std::pair<std::string, std::string> cases[] = {
      {escape_id("0f8e2c1a-9b7d-4e3f-8a6b-5c4d3e2f1a0b"), "0f8e2c1a-9b7d-4e3f-8a6b-5c4d3e2f1a0b"},
      {escape_id("a-b.c_d~e"), "a-b.c_d~e"},
      {escape_id("../x?y#z%w"), "..%2Fx%3Fy%23z%25w"},
      {escape_id("a b\xc3\xa9"), "a%20b%C3%A9"},
      {escape_strict("a-b_c.d~e"), "a%2Db%5Fc%2Ed%7Ee"},
      {escape_strict("ana.b"), "ana%2Eb"},
      {urls::space_blob("a/b", "x", 0), "/v2/spaces/a%2Fb/blobs/x/0"},
      {urls::space_blob("s.1", "a-b_c", 12), "/v2/spaces/s.1/blobs/a%2Db%5Fc/12"},
      {urls::space_docs_since("s", -1), "/v2/spaces/s/docs?since=-1"},
      {urls::space_roster_since("s", 0), "/v2/spaces/s/roster?since=0"},
      {urls::space_changes("s?", 7, 500), "/v2/spaces/s%3F/changes?since=7&limit=500"},
      {urls::space_snapshots("s", "d", {}), "/v2/spaces/s/docs/d/snapshots"},
      {urls::space_snapshots("s", "d", {"checkpoint", "legacy"}), "/v2/spaces/s/docs/d/snapshots?kind=checkpoint,legacy"},
      {urls::space_snapshots_of("s", {"x", "y,z"}, "compact"), "/v2/spaces/s/snapshots?docs=x,y%2Cz&kind=compact"},
      {urls::doc_shares("s", "d/..", "u&v"), "/v2/spaces/s/docs/d%2F../shares/u%26v"},
      {urls::space_invite("s", "i#1"), "/v2/spaces/s/invites/i%231"},
      {urls::space_keys_rotate("s"), "/v2/spaces/s/keys/rotate"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace paths_test
}  // namespace plumwick::transport

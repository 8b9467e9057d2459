/*
 * Checks the exact JSON text that sticky_to_json produces, for an empty list and for two notes.
 */
#include <gtest/gtest.h>

#include "desktop/link/sticky_json.h"

namespace plumwick::desktop {
namespace sticky_json_test {

TEST(StickyJson, NotesInOrderWithTheirFiveKeys) {
  EXPECT_EQ(json::to_text(sticky_to_json({})), "[]");
  // The second field, p1 in the first note, does not appear in the output. The sixteen-digit
  // revisions must come out digit for digit.
  const std::vector<sticky::StickyNote> notes{
      {"note-0001", "p1", "Shop\n- [x] milk", "pink", 9007199254740991u, 1'700'000'000'000},
      {"p2", "p2", "", "yellow", 8084356084555931u, 0}};
  EXPECT_EQ(json::to_text(sticky_to_json(notes)),
            R"([{"id":"note-0001","text":"Shop\n- [x] milk","color":"pink","rev":9007199254740991,)"
            R"("updated":1700000000000},{"id":"p2","text":"","color":"yellow","rev":8084356084555931,"updated":0}])");
}

}  // namespace sticky_json_test
}  // namespace plumwick::desktop

// The derived page view: incremental refresh against full derivation under
// random concurrent editing, convergence of the derived tree, and deep or
// cyclic shapes a peer can send.
#include <gtest/gtest.h>

#include <random>

#include "crdt/page/blocks.h"
#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text_edit.h"
#include "crdt/tests/editor_test_util.h"
#include "crdt/page/views.h"

namespace plumwick {
namespace page_view_test {

using test::TestEditor;

// The page derived from scratch on a copy of the state.
PageMeta derived(const DocState& s) { return s.page_meta(); }

// Picks uniformly. The vector must not be empty, since size() - 1 would wrap around, and it must
// outlive the returned reference.
template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& v) {
  return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
}

// Uniform over 0 to n - 1; n must be at least 1 for the same reason.
std::size_t below(std::mt19937& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

std::vector<std::string> visible_ids(const PageMeta& page) {
  std::vector<std::string> ids;
  for (const auto& [id, v] : page.blocks) ids.push_back(id);
  // The blocks sit in an unordered map. Sorting the ids makes a given draw pick the same block
  // each time, so a failing seed can be replayed.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Makes one random edit, or none when the draw needs a block and none fits. Results are discarded
// because an edit may be refused; what matters is the state it leaves.
void random_step(std::mt19937& rng, Editor& ed) {
  static const std::vector<std::string> types = {"p", "todo", "h2", "code", "columns", "column", "callout", "quote"};
  // This is a copy, so lookups in it stay valid while the edit below changes the state.
  const PageMeta page = ed.state.refresh();
  const std::vector<std::string> ids = visible_ids(page);
  std::optional<std::string> some;
  // One time in four no block is chosen even when there are some, so that insertions also happen
  // without a reference block.
  if (!ids.empty() && below(rng, 4) != 0) some = pick(rng, ids);
  // Lengths are in UTF-16 units and a block without text counts as 0. The inserted "é🌲" is 3
  // units, so a random offset can fall between the two halves of the tree.
  auto text_len = [&](const std::string& id) {
    const BlockView& v = page.blocks.at(id);
    return v.text ? rich_text::utf16_len(*v.text).value : 0;
  };
  switch (below(rng, 12)) {
    case 0:
    case 1: {
      BlockRecord r(pick(rng, types), rich_text::from_text(below(rng, 2) ? "ab" : ""));
      if (below(rng, 3) == 0) r.kids.push_back(BlockRecord("p", rich_text::from_text("kid")));
      (void)ed.insert_blocks(some, std::nullopt, {r});
      break;
    }
    case 2:
      // The second id may be the moved block itself or one beneath it, so impossible moves are
      // tried too.
      if (some && !ids.empty()) (void)ed.move_block(*some, below(rng, 2) ? std::optional(pick(rng, ids)) : std::nullopt,
                                                    std::nullopt);
      break;
    case 3:
      if (some) (void)ed.delete_blocks({*some});
      break;
    case 4:
    case 5:
      if (some && page.blocks.at(*some).text) {
        const std::size_t len = text_len(*some);
        ed.insert_text(EditTarget::block(*some), Utf16Offset(below(rng, len + 1)), below(rng, 2) ? "x" : "é🌲");
      }
      break;
    case 6:
      if (some && text_len(*some) > 0) {
        const std::size_t len = text_len(*some);
        // a is below len, so the one-unit range up to a + 1 never runs past the end.
        const std::size_t a = below(rng, len);
        ed.delete_text(EditTarget::block(*some), Utf16Offset(a), Utf16Offset(a + 1));
      }
      break;
    case 7:
      if (some && text_len(*some) > 0)
        ed.apply_mark(EditTarget::block(*some), Utf16Offset(0), Utf16Offset(text_len(*some)), "bold", json::Value(true));
      break;
    case 8:
      if (some) (void)ed.set_block_type(*some, pick(rng, types));
      break;
    case 9:
      ed.insert_text(EditTarget::title(), Utf16Offset(0), "t");
      break;
    case 10:
      // A raw position write, as a peer may send: parent links in any shape.
      if (some && !ids.empty())
        ed.push_op(blocks::pos_path(*some),
                   json::Value(json::Object{{"p", pick(rng, ids)}, {"k", below(rng, 2) ? "a0" : "a1"}}));
      break;
    case 11:
      // Half of these draws go through undo_redo. The others write a tag as true or false, so tags
      // both appear and disappear.
      if (below(rng, 2))
        ed.undo_redo(true);
      else
        ed.push_op(Path{"tag", below(rng, 2) ? "x" : "y"}, json::Value(below(rng, 2) == 0));
      break;
  }
}

// refresh updates a kept page while page_meta derives it anew; the two must agree after every edit
// and every delivery. Three editors work apart and exchange changes only now and then, so their
// edits are truly concurrent.
TEST(PageView, RefreshEqualsFullDerivationUnderRandomEdits) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::unique_ptr<TestEditor>> eds;
    for (std::uint64_t a = 1; a <= 3; ++a) eds.push_back(std::make_unique<TestEditor>(ActorId(a)));
    std::vector<std::vector<Change>> outbox(eds.size());
    for (int step = 0; step < 300; ++step) {
      const std::size_t who = below(rng, eds.size());
      Editor& ed = eds[who]->ed;
      eds[who]->wait(1000);
      random_step(rng, ed);
      // The outbox is never emptied, as the final exchange needs every change that was made.
      for (Change& c : ed.take_changes()) outbox[who].push_back(std::move(c));
      if (below(rng, 4) == 0) {
        // Deliver this editor's changes to one peer.
        const std::size_t to = (who + 1 + below(rng, eds.size() - 1)) % eds.size();
        // The receiver is never the sender: with three editors the offset is 1 or 2. Since the
        // whole outbox is sent each time, the peer gets earlier changes again, and it may get
        // edits to blocks of a third editor that it has not seen yet.
        for (const Change& c : outbox[who]) eds[to]->ed.state.apply_change(c);
        ASSERT_EQ(eds[to]->ed.state.refresh(), derived(eds[to]->ed.state)) << "seed " << seed << " step " << step;
      }
      // Asserting at once stops at the first step that disagrees, where the cause is still the
      // latest edit.
      ASSERT_EQ(ed.state.refresh(), derived(ed.state)) << "seed " << seed << " step " << step;
    }
    // Everything everywhere: one tree on every replica.
    for (std::size_t from = 0; from < eds.size(); ++from)
      for (auto& e : eds)
        for (const Change& c : outbox[from]) e->ed.state.apply_change(c);
    // No change is applied after this, so the reference into the first editor's page stays good
    // while the others are compared with it.
    const PageMeta& first = eds[0]->ed.state.refresh();
    for (auto& e : eds) {
      EXPECT_EQ(e->ed.state.refresh(), first) << "seed " << seed;
      EXPECT_EQ(e->ed.state.refresh(), derived(e->ed.state)) << "seed " << seed;
    }
  }
}

// The interface's copy of a page after it applied what the change record
// says changed: the views of the blocks named, the blocks gone, the new
// top-level list when it changed.
struct ShownCopy {
  std::vector<std::string> roots;
  std::unordered_map<std::string, BlockView> blocks;

  // Takes the full page once; from then on only apply changes the copy, so anything the record
  // fails to mention stays outdated and can be noticed.
  explicit ShownCopy(const PageMeta& page) : roots(page.roots), blocks(page.blocks) {}
  void apply(const PageMeta& page, const PageChanges& changes) {
    // A named block may no longer be on the page, so it is looked up and skipped when absent.
    for (const std::string& id : changes.blocks)
      if (auto b = page.blocks.find(id); b != page.blocks.end()) blocks.insert_or_assign(id, b->second);
    // Erased only when the page really lacks it, so a block that went and came back keeps its
    // view.
    for (const std::string& id : changes.gone)
      if (!page.blocks.contains(id)) blocks.erase(id);
    // Only the presence of roots_before is used, as the sign that the list changed; the new list
    // is taken from the page.
    if (changes.roots_before) roots = page.roots;
  }
};

// The edits of the page's structure the interface sends, beside the random
// steps above.
void structural_step(std::mt19937& rng, Editor& ed) {
  const PageMeta page = ed.state.refresh();
  const std::vector<std::string> ids = visible_ids(page);
  // An empty page always gets an insertion, since every other edit needs a block to work on;
  // otherwise it is one draw in five.
  if (ids.empty() || below(rng, 5) == 0) {
    BlockRecord table("table");
    BlockRecord row("row");
    table.kids.push_back(row);
    BlockRecord toggle("h2", rich_text::from_text("head"));
    // Gives the heading the toggle attribute as well as a child, so case 5 below can switch the
    // attribute on a block that has something beneath it.
    toggle.a["toggle"] = json::Value(true);
    toggle.kids.push_back(BlockRecord("p", rich_text::from_text("under")));
    (void)ed.insert_blocks(std::nullopt, ids.empty() ? std::nullopt : std::optional(pick(rng, ids)),
                           {below(rng, 2) ? table : toggle, BlockRecord("p", rich_text::from_text("next"))});
    return;
  }
  // id and v refer into the local copies, so they stay valid while the edit changes the state.
  const std::string& id = pick(rng, ids);
  const BlockView& v = page.blocks.at(id);
  const std::size_t len = v.text ? rich_text::utf16_len(*v.text).value : 0;
  switch (below(rng, 9)) {
    // Splitting has two of the nine cases. The offset runs from 0 to len inclusive, so splits at
    // both ends of the text occur.
    case 0:
    case 1:
      (void)ed.split_block(id, Utf16Offset(below(rng, len + 1)));
      break;
    case 2:
      (void)ed.merge_block(id);
      break;
    case 3:
      (void)ed.indent_block(id);
      break;
    case 4:
      (void)ed.outdent_block(id);
      break;
    // Two draws in three set true or false; the third passes no value.
    case 5:
      (void)ed.set_block_attr(id, "toggle", below(rng, 3) ? std::optional(json::Value(below(rng, 2) == 0))
                                                         : std::nullopt);
      break;
    case 6:
      (void)ed.set_block_color(id, below(rng, 2) ? "red" : "default");
      break;
    case 7:
      // Writing in a cell needs a row and a column, hence the checks before front(). Blocks that
      // are not tables are moved instead.
      if (v.type == "table") {
        if (below(rng, 2))
          (void)ed.add_column(id, std::nullopt, std::nullopt);
        else if (!v.kids.empty() && !v.cols.empty())
          ed.insert_text(EditTarget::cell(v.kids.front(), v.cols.front().id), Utf16Offset(0), "c");
      } else {
        (void)ed.move_blocks({id}, std::nullopt, below(rng, 2) ? std::optional(pick(rng, ids)) : std::nullopt);
      }
      break;
    case 8:
      ed.undo_redo(below(rng, 3) != 0);
      break;
  }
}

// Follows one open page through local and peer edits. After each step the recorded changes alone
// must bring an older copy up to date, which a correct page by itself would not show.
TEST(PageView, StructuralEditsAreTreePatchesThatTellAllThatChanged) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    TestEditor a(ActorId(1)), b(ActorId(2));
    std::vector<Change> from_b;
    for (int step = 0; step < 250; ++step) {
      DocState& s = a->state;
      ShownCopy shown(s.refresh());
      // Starts an empty record once the copy is taken from a refreshed page, so the record covers
      // exactly this step.
      s.cache().changes.emplace();
      a.wait(1000);
      // One step in six is a peer's edit and one a local random step; the other four are
      // structural edits.
      const std::size_t kind = below(rng, 6);
      if (kind == 0) {
        // A peer's edits arrive on the open page.
        b.wait(1000);
        random_step(rng, b.ed);
        for (const Change& c : b->take_changes()) s.apply_change(c);
      } else {
        a->begin_edit([&] {
          if (kind == 1)
            random_step(rng, a.ed);
          else
            structural_step(rng, a.ed);
        });
        // Both sides hand over their changes within the same step, so each new edit starts from
        // the same content and the pages must match at the end.
        for (const Change& c : a->take_changes()) b->state.apply_change(c);
      }
      const PageMeta& page = s.refresh();
      ASSERT_EQ(page, derived(s)) << "seed " << seed << " step " << step;
      // A rebuild of the whole page would pass the comparison above; this demands that the change
      // was told block by block.
      ASSERT_FALSE(s.cache().changes->whole);
      shown.apply(page, *s.cache().changes);
      ASSERT_EQ(shown.roots, page.roots) << "seed " << seed << " step " << step;
      // A block that changed without being named keeps its old view in the copy and fails here.
      ASSERT_EQ(shown.blocks, page.blocks) << "seed " << seed << " step " << step;
    }
    EXPECT_EQ(a->state.refresh(), b->state.refresh()) << "seed " << seed;
  }
}

// Puts all registers into one change, so they share a single stamp. The counter is always 1, so
// two changes for the same state need different actors.
Change blocks_change(const std::vector<std::pair<Path, json::Value>>& regs, std::int64_t lamport,
                     std::uint64_t actor = 7) {
  Change c;
  c.actor = ActorId(actor);
  c.ctr = 1;
  c.lamport = lamport;
  for (const auto& [p, v] : regs) c.ops.push_back(SetOp{p, v});
  return c;
}

// Builds a position value: "p" is the parent's id, empty for the top level, and "k" is the key
// that orders siblings.
json::Value pos(const std::string& parent, const std::string& k) {
  return json::Value(json::Object{{"p", json::Value(parent)}, {"k", json::Value(k)}});
}

TEST(PageView, DeepPeerChainsAndLongCyclesUseNoStack) {
  // Deep enough that a derivation recursing once per level would be likely to run out of stack.
  constexpr int kDepth = 100'000;
  std::vector<std::pair<Path, json::Value>> regs;
  auto id = [](int i) { return "b" + std::to_string(i); };
  for (int i = 0; i < kDepth; ++i) {
    regs.emplace_back(blocks::type_path(id(i)), json::Value("p"));
    // One cycle through every block: b0's parent is the last block.
    regs.emplace_back(blocks::pos_path(id(i)), pos(id(i == 0 ? kDepth - 1 : i - 1), "a0"));
  }
  DocState s("doc");
  s.apply_change(blocks_change(regs, 1));
  const PageMeta& page = s.refresh();
  // All positions share one stamp: the greatest id ("b99999") loses its link.
  ASSERT_EQ(page.roots, (std::vector<std::string>{id(kDepth - 1)}));
  // Cutting the cycle removes one link and no blocks.
  EXPECT_EQ(page.blocks.size(), static_cast<std::size_t>(kDepth));
  // b0 keeps its link, so the cycle opens into a single chain: b99999, then b0, b1 and on down to
  // b99998.
  EXPECT_EQ(page.parents.at(id(0)), id(kDepth - 1));
  // The last block of the chain is childless because its only child was b99999, whose link was
  // cut.
  EXPECT_EQ(page.blocks.at(id(kDepth - 2)).kids, std::vector<std::string>{});

  // Deleting the top hides the whole chain.
  Change del;
  del.actor = ActorId(8);
  del.ctr = 1;
  del.lamport = 2;
  // Only the top block is marked deleted; the other 99,999 vanish because an ancestor is gone, and
  // their parent links must go with them.
  del.ops.push_back(SetOp{blocks::del_path(id(kDepth - 1)), json::Value(true)});
  s.apply_change(del);
  const PageMeta& gone = s.refresh();
  EXPECT_TRUE(gone.roots.empty());
  EXPECT_TRUE(gone.blocks.empty());
  EXPECT_TRUE(gone.parents.empty());
}

TEST(PageView, CycleCutIsDeterministicAndCutBlocksComeLast) {
  // Two disjoint cycles and plain top-level blocks; the cut member of each
  // cycle is the one with the newest position.
  DocState s("doc");
  // "c" and "d" point at each other with equal stamps, so the greater id, "d", is the one cut.
  s.apply_change(blocks_change({{blocks::type_path("a"), json::Value("p")},
                                {blocks::type_path("b"), json::Value("p")},
                                {blocks::type_path("c"), json::Value("p")},
                                {blocks::type_path("d"), json::Value("p")},
                                {blocks::type_path("z"), json::Value("p")},
                                {blocks::pos_path("z"), pos("", "z9")},
                                {blocks::pos_path("c"), pos("d", "a0")},
                                {blocks::pos_path("d"), pos("c", "a0")}},
                               1));
  // The clock decides before the actor: "a" at 3 is newer than "b" at 2, although "b" comes from
  // the higher actor and is applied later. So "a" is cut.
  s.apply_change(blocks_change({{blocks::pos_path("a"), pos("b", "a5")}}, 3, 9));
  s.apply_change(blocks_change({{blocks::pos_path("b"), pos("a", "a0")}}, 2, 10));
  // By key alone "z" would come last, as "z9" sorts after "a0" and "a5"; it leads because cut
  // blocks follow the ordinary ones.
  const PageMeta& page = s.refresh();
  // "z" (keyed "z9", not cut) first; then the cut blocks "d" (a0) and "a" (a5).
  EXPECT_EQ(page.roots, (std::vector<std::string>{"z", "d", "a"}));
  // The other member of each cycle keeps its parent, so both blocks stay reachable from a root.
  EXPECT_EQ(page.parents.at("b"), "a");
  EXPECT_EQ(page.parents.at("c"), "d");
}

}  // namespace page_view_test
}  // namespace plumwick

// What the block tree derivation reads of each block of a page, kept beside
// the derived page so that a change to a few blocks is brought into the tree
// without reading every block again (tree_patch.h).
//
// An entry mirrors the block's registers as the derivation reads them
// (views.h): its type, its position, whether it is deleted and whether its
// "toggle" attribute is exactly true, with the names of its attributes,
// columns and cells. Entries are found by block id, and the blocks whose
// position names a parent by that parent's text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plumwick {

class MergeState;

namespace views {

class BlockLinks {
 public:
  struct Block {
    std::string type;     // empty: not a block (no "type" register holding text)
    bool toggle = false;  // the attribute "toggle" is exactly true
    bool placed = false;  // "pos" holds an object whose "k" is text
    std::string key;      // that "k"
    // The parent the position names (its text, or the compact JSON text of
    // another value); none at the top level or without a position.
    std::optional<std::string> parent;
    bool deleted = false;  // "del" is exactly true
    // Names met under "a" and "col" (registers) and "cell" (sequences); a
    // name stays once met, its value may be null or empty.
    std::vector<std::string> attrs, cols, cells;
  };

  // Every block of `state`.
  static BlockLinks read(const MergeState& state);
  // Reads block `id`'s type, position, deletion and toggle again.
  void reread(const MergeState& state, const std::string& id);
  // The register or sequence ["b", id, field, name] exists.
  void add_name(const std::string& id, std::string_view field, const std::string& name);

  // The entry of a block (a type held as text), else nullptr.
  const Block* block(const std::string& id) const;
  // The ids whose position names `parent`, in no order; nullptr for none.
  const std::vector<std::string>* named_kids(const std::string& parent) const;
  std::size_t size() const { return blocks_.size(); }

 private:
  void unlink(const std::string& id, const Block& b);
  void link(const std::string& id, const Block& b);

  std::unordered_map<std::string, Block> blocks_;
  std::unordered_map<std::string, std::vector<std::string>> kids_;
};

}  // namespace views
}  // namespace plumwick

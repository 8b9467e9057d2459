// What a merge state tells the one who keeps something derived from it.
//
// `MergeState` calls its watcher, when it has one, each time a merge gives a
// register a new value or changes what a sequence shows (an element inserted,
// hidden or marked). The calls name the path and nothing else: what the path
// means to the derived data is the watcher's to know.
#pragma once

#include "crdt/doc/path.h"

namespace plumwick {

class MergeWatcher {
 public:
  virtual void register_changed(const Path& path) = 0;
  // `path` is the op's own shared path: ops that share it (a peer's typing
  // into one text) arrive with the same one.
  virtual void sequence_changed(const SharedPath& path) = 0;

 protected:
  ~MergeWatcher() = default;
};

}  // namespace plumwick

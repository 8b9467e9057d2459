// An editor with a hand-driven clock and helpers to read its texts.
#pragma once

#include <memory>
#include <string>

#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text.h"

namespace plumwick::test {

struct TestEditor {
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1'000'000);
  Editor ed;

  explicit TestEditor(ActorId actor = ActorId(0xa1), DocState state = DocState("doc"))
      : ed(std::move(state), actor, false) {
    ed.clock = [n = now] { return *n; };
  }
  void wait(std::int64_t ms) { *now += ms; }
  Editor* operator->() { return &ed; }

  std::string text(const Path& path) {
    const FugueSeq* s = ed.state.sequence(path);
    return s ? rich_text::plain_text(fugue::runs(*s)) : std::string();
  }
  RichText runs(const Path& path) {
    const FugueSeq* s = ed.state.sequence(path);
    return s ? fugue::runs(*s) : RichText{};
  }
};

inline Path block_text(const std::string& id) { return Path{"b", id, "t"}; }

// Applies every change of `from` (taken now) to `to`.
inline void deliver(Editor& from, Editor& to) {
  for (const Change& c : from.take_changes()) to.state.apply_change(c);
}

}  // namespace plumwick::test

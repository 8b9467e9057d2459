/*
 * Walks imported block trees and replaces references outside the known sets with plain text. The
 * block overload visits every block and passes its text and cells to the run overload, which
 * handles link marks and embeds; page and attachment references held by the block itself are
 * handled in place. User references have no known set, so all of them are replaced.
 */
#include "engine/io/confine_targets.h"

#include <string_view>

namespace plumwick::io {

namespace {

// Whether a target of the system's own kinds names something not created by
// this import.
bool foreign(std::string_view target, const KnownTargets& known) {
  if (target.starts_with("page:")) return !known.pages.contains(std::string(target.substr(5)));
  if (target.starts_with("att:")) return !known.attachments.contains(std::string(target.substr(4)));
  return target.starts_with("user:");
}

// A missing or non-string id becomes "", which is then looked up like any other id.
std::string string_attr(const json::Value* v) {
  if (v == nullptr) return {};
  if (auto s = v->as_string()) return std::string(*s);
  return {};
}

}  // namespace

void confine_targets(RichText& text, const KnownTargets& known) {
  for (Run& run : text) {
    if (auto it = run.marks.find("link"); it != run.marks.end()) {
      // Only the link mark goes; the run keeps its text and other marks.
      if (auto s = it->second.as_string(); s && foreign(*s, known)) run.marks.erase(it);
    }
    if (!run.is_embed) continue;
    const json::Object* o = run.value.as_object();
    if (o == nullptr) continue;
    const std::string kind = string_attr(o->find("m"));
    const std::string id = string_attr(o->find("id"));
    // Empty means the embed stays. Each replacement is non-empty, thanks to its prefix or the alt
    // check.
    std::string written;
    if (kind == "page" && !known.pages.contains(id)) written = "page:" + id;
    if (kind == "att" && !known.attachments.contains(id)) {
      written = string_attr(o->find("alt"));
      if (written.empty()) written = "att:" + id;
    }
    if (kind == "user") written = "user:" + id;
    if (written.empty()) continue;
    run.is_embed = false;
    run.value = json::Value();
    run.text = written;
  }
}

void confine_targets(std::vector<BlockRecord>& blocks, const KnownTargets& known) {
  // Pointers on the stack stay valid because the walk never resizes a list of blocks.
  std::vector<BlockRecord*> stack;
  for (BlockRecord& b : blocks) stack.push_back(&b);
  while (!stack.empty()) {
    BlockRecord* b = stack.back();
    stack.pop_back();
    if (b->text) confine_targets(*b->text, known);
    for (RichText& cell : b->cells) confine_targets(cell, known);
    bool dropped = false;
    if (auto it = b->a.find("page"); it != b->a.end()) {
      if (auto s = it->second.as_string(); s && !known.pages.contains(std::string(*s))) {
        // Existing text is kept; the reference is written out only where the block would otherwise
        // show nothing.
        if (!b->text || b->text->empty()) b->text = RichText{Run::text_run("page:" + std::string(*s))};
        b->a.erase(it);
        dropped = true;
      }
    }
    if (auto it = b->a.find("att"); it != b->a.end()) {
      if (auto s = it->second.as_string(); s && !known.attachments.contains(std::string(*s))) {
        if (!b->text || b->text->empty()) b->text = RichText{Run::text_run("att:" + std::string(*s))};
        b->a.erase(it);
        dropped = true;
      }
    }
    if (dropped) b->t = "p";
    for (BlockRecord& k : b->kids) stack.push_back(&k);
  }
}

}  // namespace plumwick::io

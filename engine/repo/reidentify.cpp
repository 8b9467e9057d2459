/*
 * Walks the page tree with an explicit stack; each page first gets a complete map from old to new
 * attachment ids, which is then applied to its blocks, icon and cover.
 */
#include "engine/repo/reidentify.h"

#include <unordered_map>

#include "crdt/units/ids.h"

namespace plumwick::repo {

namespace {

using IdMap = std::unordered_map<std::string, std::string>;

// The stacked pointers stay valid because only "att" values change and no block list is resized.
void follow_attachments(std::vector<BlockRecord>& blocks, const IdMap& ids) {
  std::vector<BlockRecord*> stack;
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) stack.push_back(&*b);
  while (!stack.empty()) {
    BlockRecord* b = stack.back();
    stack.pop_back();
    if (auto a = b->a.find("att"); a != b->a.end())
      if (auto s = a->second.as_string())
        if (auto n = ids.find(std::string(*s)); n != ids.end()) a->second = json::Value(n->second);
    for (auto k = b->kids.rbegin(); k != b->kids.rend(); ++k) stack.push_back(&*k);
  }
}

}  // namespace

void reidentify_attachments(PageRecord& page) {
  std::vector<PageRecord*> stack{&page};
  while (!stack.empty()) {
    PageRecord* p = stack.back();
    stack.pop_back();
    // Made anew for each page, so an id that occurs in two pages becomes two different ids.
    IdMap ids;
    for (PageRecordAttachment& a : p->attachments) {
      std::string fresh = ids::new_uuid();
      // Records the old id before it is overwritten; if two attachments share one, emplace keeps
      // the first entry and references follow that.
      ids.emplace(a.id, fresh);
      a.id = std::move(fresh);
    }
    follow_attachments(p->blocks, ids);
    if (p->icon && p->icon->kind == Icon::Kind::attachment)
      if (auto n = ids.find(p->icon->value); n != ids.end()) p->icon->value = n->second;
    if (p->cover && p->cover->kind == Cover::Kind::attachment)
      if (auto n = ids.find(p->cover->value); n != ids.end()) p->cover->value = n->second;
    for (PageRecord& c : p->children) stack.push_back(&c);
  }
}

}  // namespace plumwick::repo

// The live side as the repository's save rule sees it. An open page that a
// live connection follows is saved as soon as its short quiet window ends,
// and the live side is told when such a page's changes were saved, so that
// they leave at once rather than at the outbox watcher's next look. The
// sync side plugs one in; without it no page is live.
#pragma once

#include <string_view>

namespace plumwick::repo {

class LivePages {
 public:
  virtual ~LivePages() = default;
  // Whether a live connection follows the document now. Called with the
  // repository locked (the live side's own locks come after it).
  virtual bool is_live(std::string_view doc_id) = 0;
  // Changes of live documents were saved and wait in the outbox.
  virtual void changes_saved() = 0;
};

}  // namespace plumwick::repo

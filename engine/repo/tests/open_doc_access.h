// Test access to an open page's state: tests put an open page in the states
// that remote changes and role changes leave it in.
#pragma once

#include <string>

#include "engine/repo/repo.h"

namespace plumwick::repo::testing {

struct OpenDocAccess {
  // The open page, for writing; null when it is not open.
  static OpenDoc* open_doc(Repo& repo, const std::string& id) { return repo.writable_open_doc(id); }
};

}  // namespace plumwick::repo::testing

// The full-text entries of the pages written in one scope, held and written
// together (`Repo::hold_search_rows`): whatever ends the scope before they
// are written drops them, so that a rolled-back transaction leaves none
// behind for the next one.
#pragma once

#include "engine/repo/repo.h"

namespace plumwick::repo {

class HeldSearchRows {
 public:
  explicit HeldSearchRows(Repo& repo, bool hold = true) : repo_(repo), armed_(hold) {
    if (armed_) repo_.hold_search_rows();
  }
  ~HeldSearchRows() {
    if (armed_) repo_.drop_held_search_rows();
  }
  // Whether this scope holds them (it was asked to).
  bool holding() const { return armed_; }
  HeldSearchRows(const HeldSearchRows&) = delete;
  HeldSearchRows& operator=(const HeldSearchRows&) = delete;

 private:
  Repo& repo_;
  bool armed_;
};

}  // namespace plumwick::repo

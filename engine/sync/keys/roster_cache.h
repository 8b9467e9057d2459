// The rosters of an account's spaces as last verified, one per space,
// behind their own mutex; callers get copies.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sync/keys/roster.h"

namespace plumwick::sync::team {

class RosterCache {
 public:
  std::optional<Roster> get(std::string_view space) const {
    std::lock_guard lock(mu_);
    auto it = rosters_.find(space);
    if (it == rosters_.end()) return std::nullopt;
    return it->second;
  }
  void put(const Roster& roster) {
    std::lock_guard lock(mu_);
    rosters_.insert_or_assign(roster.space, roster);
  }
  void drop(std::string_view space) {
    std::lock_guard lock(mu_);
    if (auto it = rosters_.find(space); it != rosters_.end()) rosters_.erase(it);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Roster, std::less<>> rosters_;
};

}  // namespace plumwick::sync::team

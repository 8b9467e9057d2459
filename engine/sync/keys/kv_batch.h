// Key-value entries of many documents read at once, one statement per
// family of keys ("sync2.dke." + document id, ...), then read and written
// through: a document list of thousands of entries reads each family once
// instead of once per entry. What it holds is what the store holds, so long
// as every write to those entries goes through it while it lives; the
// caller holds the repository lock throughout.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "engine/store/text_hash.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync {

class KvBatch {
 public:
  explicit KvBatch(repo::Repo& repo) : repo_(&repo) {}

  // Reads the entries `family` + id of every one of `ids`, held or not. A
  // failed read leaves them to be read one by one.
  void read(std::string_view family, const std::vector<std::string>& ids);
  // The entry as stored.
  std::optional<std::string> get(std::string_view key);
  // Stores the entry (none removes it); while writes are held, at the next
  // write_held().
  Result<void> set(std::string_view key, const std::optional<std::string>& value);

  // From now on, the entries set are held and written together by
  // write_held(), for a caller that holds one transaction around them all;
  // `get` gives them as set.
  void hold_writes() { holding_ = true; }
  // Writes the held entries. Should that fail, they are forgotten, so that
  // the store is asked again.
  Result<void> write_held();

  repo::Repo& repo() { return *repo_; }

 private:
  repo::Repo* repo_;
  // Looked up once or more for every entry of a list: hashed, as its keys
  // share their family's prefix.
  std::unordered_map<std::string, std::optional<std::string>, store::TextHash, std::equal_to<>> known_;
  bool holding_ = false;
  std::map<std::string, std::optional<std::string>, std::less<>> held_;
};

}  // namespace plumwick::sync

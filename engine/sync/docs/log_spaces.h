// The space whose log holds a document's changes: the space of its row
// here or, while a move of it made here waits for the server, the space
// that move takes it from, where the server still holds it and others
// still write to it. Changes read from that log are the document's own.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync {

class LogSpaces {
 public:
  // The moves still waiting for the server, read once.
  explicit LogSpaces(repo::Repo& repo);

  // Whether the log of `space` holds the changes of `doc`, whose row here
  // is in `row_space`.
  bool holds(std::string_view doc, std::string_view row_space, std::string_view space) const;
  // Whether the document's applied sequence counts in the log of `space`:
  // the space its row is in or, while its move waits, the space the move
  // leaves alone. Another device may have moved it first to where this
  // device moves it, so that the log of that space holds it as well: its
  // changes there are numbered apart and neither pass nor raise the count.
  bool counts(std::string_view doc, std::string_view row_space, std::string_view space) const;

 private:
  std::map<std::string, std::string, std::less<>> move_sources_;  // document: the space its move leaves
};

}  // namespace plumwick::sync

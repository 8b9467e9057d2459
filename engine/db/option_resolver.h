// Select options named by texts during a type change: texts cut into option
// names at commas, and each name mapped to the property's option of that
// name (white space at both ends and letter case ignored) or to a new option
// made for it, with the next colour of the cycle and a key after the last
// option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crdt/database/database.h"

namespace plumwick::db {

// Names are cut to this many characters.
inline constexpr std::size_t kOptionNameChars = 100;

// The pieces between the commas of each text, in order, untrimmed; empty
// pieces stay.
std::vector<std::string> split_option_texts(std::vector<std::string> texts);

class OptionResolver {
 public:
  // Starts from these options (the first of two names that fold alike wins).
  explicit OptionResolver(std::vector<SelectOption> options);

  // The id of the option the text names, made when none does; none for a
  // blank text.
  std::optional<std::string> resolve(std::string_view text);
  // Whether an option with this id is among the options.
  bool has(std::string_view id) const;

  const std::vector<SelectOption>& options() const { return options_; }
  const std::vector<SelectOption>& created() const { return created_; }

 private:
  std::vector<SelectOption> options_;
  std::vector<SelectOption> created_;
  std::unordered_map<std::string, std::string> by_name_;
};

}  // namespace plumwick::db

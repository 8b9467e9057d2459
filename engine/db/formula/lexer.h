// The formula lexer: the whole source text into tokens ending with one End
// token, or the first lexical error. Offsets count UTF-16 code units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/formula/types.h"

namespace plumwick::formula {

struct Token {
  enum class Kind : std::uint8_t { Number, Text, Name, Symbol, End };
  Kind kind = Kind::End;
  // Number: as written; Text: the decoded content; Name: the name; Symbol:
  // the canonical form ("=" reads "==", "&&" reads "and", …); End: empty.
  std::string text;
  double value = 0;  // Number only
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool operator==(const Token&) const = default;
};

FormulaResult<std::vector<Token>> lex(std::string_view source);

}  // namespace plumwick::formula

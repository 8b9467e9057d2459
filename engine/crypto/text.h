// Small text normalisations shared by the readers of keys and codes.
#pragma once

#include <string>
#include <string_view>

namespace plumwick::crypto {

// Every character that is not Unicode white space.
std::string remove_white_space(std::string_view text);
// Every character that is neither white space, "-", U+2013 nor U+2014.
std::string remove_white_space_and_dashes(std::string_view text);
// "0"-"9", "a"-"f", "A"-"F" only, letters turned to lower case.
std::string hex_digits_lower(std::string_view text);
// ASCII letters in lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
// A server's base address as codes and invitations carry it: Unicode white
// space removed at both ends, then every "/" at the end.
std::string normalize_server_url(std::string_view text);

}  // namespace plumwick::crypto

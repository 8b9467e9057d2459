// Text helpers of the transport.
#pragma once

#include <string>
#include <string_view>

namespace plumwick::transport {

// The bytes as UTF-8, each malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The same, taking the bytes over as they are when they are well-formed.
std::string lossy_utf8(std::string&& bytes);
// A base URL as the transport keeps it: Unicode white space trimmed, every
// trailing "/" removed.
std::string clean_base_url(std::string_view url);
// Legal as an HTTP header value: no control character but tab, no DEL.
bool header_value_ok(std::string_view value);

}  // namespace plumwick::transport

// The legacy import's readers: the interface settings file and the read-only
// database address built from a folder name. The address keeps the whole
// name inside its path: nothing but unreserved characters and "/" stands
// unescaped, so no "?", "#" or "%" of the name can reach SQLite as syntax.
#include <filesystem>
#include <string>

#include "crdt/json/json.h"
#include "engine/legacy/legacy_import.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PLUMWICK_FUZZ_TARGET(legacy_import) {
  const json::Object settings = legacy::read_properties(data);
  (void)json::to_text(json::Value(settings));

  const std::string path(data.substr(0, data.find('\n')));
  const std::string uri = legacy::readonly_uri(std::filesystem::path(path));
  constexpr std::string_view kTail = "?mode=ro";
  PW_FUZZ_CHECK(uri.starts_with("file:") && uri.ends_with(kTail), "the address has its scheme and mode");
  const std::string_view body = std::string_view(uri).substr(5, uri.size() - 5 - kTail.size());
  PW_FUZZ_CHECK(!body.starts_with("//"), "the address names no authority");
  std::string decoded;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      decoded += c;
      continue;
    }
    PW_FUZZ_CHECK(c == '%' && i + 2 < body.size() && hex_value(body[i + 1]) >= 0 && hex_value(body[i + 2]) >= 0,
                  "every other byte is percent-encoded");
    decoded += static_cast<char>(hex_value(body[i + 1]) * 16 + hex_value(body[i + 2]));
    i += 2;
  }
  PW_FUZZ_CHECK(path.ends_with(decoded), "the address decodes to the folder name");
}

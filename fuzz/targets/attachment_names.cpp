// The attachment name and digest checks. A digest names a file only as 64
// lowercase hexadecimal characters, and that file sits directly in the
// attachments folder. A name or reference of an imported file that passes
// resolves to a relative path that stays inside the import's root.
#include <filesystem>
#include <optional>
#include <string>

#include "engine/import/sources.h"
#include "engine/store/attachments.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

bool lower_hex_64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Relative, "/"-separated, no empty, "." or ".." component, no "\", ":" or NUL.
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

PLUMWICK_FUZZ_TARGET(attachment_names) {
  const std::filesystem::path dir = "/var/attachments";
  const std::string digest(data.substr(0, data.find('\n')));
  PW_FUZZ_CHECK(store::is_sha256_hex(digest) == lower_hex_64(digest), "a digest is 64 lowercase hex characters");
  const auto file = store::attachment_file(dir, digest);
  PW_FUZZ_CHECK(file.has_value() == lower_hex_64(digest), "only a digest names a file");
  if (file) PW_FUZZ_CHECK(file->parent_path() == dir && file->filename() == digest, "the file sits in the folder");

  // "FROM\nREFERENCE": a reference as written in an imported file.
  const std::size_t nl = data.find('\n');
  const std::string_view from = data.substr(0, nl);
  const std::string_view reference = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
  if (imports::tree::is_safe_relative(from)) PW_FUZZ_CHECK(stays_inside(from), "a safe name stays inside its root");
  if (imports::tree::is_safe_relative(reference))
    PW_FUZZ_CHECK(stays_inside(reference), "a safe name stays inside its root");
  if (auto resolved = imports::tree::resolve_reference(from, reference)) {
    PW_FUZZ_CHECK(stays_inside(*resolved), "a resolved reference stays inside the root");
    PW_FUZZ_CHECK(imports::tree::is_safe_relative(*resolved), "a resolved reference is a safe name");
  }
}

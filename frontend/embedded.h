// The built interface as it is compiled into the executable: every file of
// the build output, stored as one Brotli stream each, with the
// content-security hash of its plain bytes. Generated at build time from the
// Vite output (frontend/tools/embed_assets.cpp); read-only for the whole run.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace plumwick::frontend {

struct EmbeddedFile {
  std::string_view key;     // "/index.html", "/assets/index-XXXX.js" (exact, case-sensitive)
  std::string_view stored;  // Brotli stream of the whole file
  size_t plain_size;
  std::string_view hash;    // "'sha256-BASE64'" of the plain bytes
  bool script;
};

// Sorted by key.
std::span<const EmbeddedFile> embedded_files();
// The hashes of every script file, for the policy's "script-src".
std::span<const char* const> embedded_script_hashes();

}  // namespace plumwick::frontend

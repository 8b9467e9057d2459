// Reading the editing traces of the benchmark data (gzip-compressed JSON).
#pragma once

#include <zlib.h>

#include <string>

namespace plumwick::bench {

// The whole decompressed file; empty when it cannot be read.
inline std::string read_gz(const std::string& path) {
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

}  // namespace plumwick::bench

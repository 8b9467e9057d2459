/*
 * Creates a uniquely named folder under the system's temporary path and deletes it on destruction.
 */
#include "common/testing/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace plumwick::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plumwick-test-XXXXXX").string();
  // Replaces the X's in `pattern` itself, which then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Takes the error that would otherwise be thrown from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace plumwick::testing

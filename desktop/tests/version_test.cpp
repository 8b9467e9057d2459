/*
 * Runs the built executable through the shell with both spellings of the version flag and expects
 * one exact line and exit code 0.
 */
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace version_test {

// Collects standard output to its end before pclose waits for the exit status.
std::pair<std::string, int> run(const std::string& args) {
  std::string cmd = std::string(PLUMWICK_EXE) + " " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 256> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = ::pclose(p);
  return {out, WEXITSTATUS(status)};
}

TEST(ExecutableTest, PrintsItsVersion) {
  for (const char* flag : {"-V", "--version"}) {
    auto [out, code] = run(flag);
    EXPECT_EQ(out, "Plumwick 1.0.12\n") << flag;
    EXPECT_EQ(code, 0) << flag;
  }
}

}  // namespace version_test

// The program's allocator (desktop/CMakeLists.txt, linked into this test
// executable as into the program): memory freed after a long piece of work
// goes back to the system when the work asks for it.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/free_memory.h"

namespace plumwick::desktop {
namespace allocator_test {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST(ProgramAllocator, FreeMemoryGoesBackWhenAsked) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory in quarantine";
#endif
  // Small blocks, as a workspace's documents are made of: about 200 MiB.
  constexpr std::size_t kBlocks = 1'500'000;
  std::vector<std::unique_ptr<std::string>> blocks;
  blocks.reserve(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) blocks.push_back(std::make_unique<std::string>(100, 'x'));
  const long peak = resident_kib();
  blocks.clear();
  blocks.shrink_to_fit();
  return_free_memory();
  const long after = resident_kib();
  ASSERT_GT(peak, 0);
  EXPECT_LT(after, peak - 150 * 1024) << "peak " << peak << " KiB, after " << after << " KiB";
}

}  // namespace allocator_test
}  // namespace plumwick::desktop

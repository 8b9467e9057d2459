/*
 * Exercises error propagation through nested `PW_TRY` calls, the panic hook, and the removal of a
 * temporary folder. The small parsing functions above the tests form a chain in which either a
 * coded or a plain error can end the work.
 */
#include "common/error.h"
#include "common/panic.h"
#include "common/testing/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

namespace plumwick {
namespace error_test {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return err_code("bad_request", std::string("no es un dígito: ") + c);
  return c - '0';
}

Result<int> sum_digits(std::string_view s) {
  int total = 0;
  // The first bad character returns from this function at once, dropping the partial total.
  for (char c : s) total += PW_TRY(parse_digit(c));
  return total;
}

Result<void> require_even(int n) {
  if (n % 2) return err("impar");
  return {};
}

Result<int> even_sum(std::string_view s) {
  int n = PW_TRY(sum_digits(s));
  // Used as a statement: a `Result<void>` has no value to yield.
  PW_TRY(require_even(n));
  return n;
}

TEST(ErrorTest, TryPropagatesTheFirstErrorAndYieldsValues) {
  // 1+2+3+4 is 10, which is even; "124" below adds up to 7 and fails only in `require_even`.
  EXPECT_EQ(even_sum("1234"), 10);
  auto bad = even_sum("12x4");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "bad_request");
  EXPECT_EQ(bad.error().message, "no es un dígito: x");
  auto odd = even_sum("124");
  ASSERT_FALSE(odd);
  // Equality covers the code too, so this also shows that `err` leaves it empty.
  EXPECT_EQ(odd.error(), Error("impar"));
}

TEST(PanicTest, RecordedThroughTheHook) {
  std::string seen;
  set_panic_hook([&](std::string_view m) { seen = m; });
  try {
    panic("página de solo lectura");
  } catch (...) {
    EXPECT_EQ(record_panic(std::current_exception()), "página de solo lectura");
  }
  EXPECT_EQ(seen, "página de solo lectura");
  // The hook refers to the local `seen`, so it must go before the test returns.
  set_panic_hook(nullptr);
}

TEST(TempDirTest, RemovedWithItsContents) {
  std::filesystem::path kept;
  {
    testing::TempDir dir;
    kept = dir.path();
    std::filesystem::create_directories(dir.file("a/b"));
    std::ofstream(dir.file("a/b/c.txt")) << "x";
    EXPECT_TRUE(std::filesystem::exists(dir.file("a/b/c.txt")));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace error_test
}  // namespace plumwick

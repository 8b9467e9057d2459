#include "desktop/cmd_app/qr_svg.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace plumwick::desktop {
namespace qr_svg_test {

struct Drawn {
  int size = 0;    // pixels on one side
  int module = 0;  // pixels of one module
  int modules() const { return size / module - 8; }
};

Drawn measure(const std::string& svg) {
  std::smatch m;
  Drawn d;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex("width=\"(\\d+)\" height=\"\\1\"")));
  d.size = std::stoi(m[1]);
  EXPECT_TRUE(std::regex_search(svg, m, std::regex("d=\"M\\d+ \\d+h(\\d+)v")));
  d.module = std::stoi(m[1]);
  return d;
}

TEST(QrSvg, PicksTheSmallestSymbolAndItsSize) {
  struct Case {
    std::size_t length;
    int modules;  // 17 + 4 * version
    int size;
  };
  // 8-bit capacities at level M: 14 bytes in version 1, 26 in version 2;
  // 460 bytes need version 17 at M, so the code falls back to level L (15).
  for (const Case& c : {Case{5, 21, 261}, Case{20, 25, 264}, Case{460, 77, 255}}) {
    auto svg = qr_svg(std::string(c.length, 'a'));
    ASSERT_TRUE(svg) << c.length;
    const Drawn d = measure(*svg);
    EXPECT_EQ(d.modules(), c.modules) << c.length;
    EXPECT_EQ(d.size, c.size) << c.length;
    EXPECT_GE(d.module, 2);
    EXPECT_NE(svg->find("fill=\"#16191F\""), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#FFFFFF\""), std::string::npos);
  }
}

TEST(QrSvg, TooLongForLevelMFailsEvenWhenLevelLWouldHoldIt) {
  // Version 40 holds 2331 bytes at level M and 2953 at level L.
  auto svg = qr_svg(std::string(2400, 'a'));
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().message, "data too long");
}

}  // namespace qr_svg_test
}  // namespace plumwick::desktop

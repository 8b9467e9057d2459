#include "engine/io/page_meta.h"

#include <gtest/gtest.h>

namespace plumwick::io {
namespace page_meta_test {

TEST(PageMeta, TagsAndTitles) {
  struct Case {
    std::string html;
    std::optional<std::string> title, desc;
  };
  const Case cases[] = {
      {R"(<META PROPERTY="OG:TITLE" CONTENT="Hola">)", "Hola", std::nullopt},
      {R"(<meta name="description" content="first"><meta property="og:description" content="second">)",
       std::nullopt, "first"},
      // A blank og:title wins, and the title element is not consulted.
      {R"(<meta property="og:title" content="   "><title>T</title><meta name="twitter:title" content="X">)", "",
       std::nullopt},
      {"<title>  A &amp; B </title>", "A & B", std::nullopt},
      {"<title>   </title>", std::nullopt, std::nullopt},
      // The tag ends at the first ">", so the quoted value has no end.
      {R"(<meta name="description" content="a > b">)", std::nullopt, std::nullopt},
      {"<meta name=description content=Hello>", std::nullopt, "Hello"},
      {"<meta name=description content= Hello>", std::nullopt, ""},
      {R"(<meta data-name="description" content="dn">)", std::nullopt, "dn"},
      {R"(<meta name="description" content="&amp;lt; &nbsp; &#60;">)", std::nullopt, "< &nbsp; &#60;"},
      {"<p>no metadata</p>", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const PageMeta m = page_meta(c.html);
    EXPECT_EQ(m.title, c.title) << c.html;
    EXPECT_EQ(m.description, c.desc) << c.html;
  }
}

TEST(PageMeta, LooksAtTheFirst200000BytesOnly) {
  std::string html = "<meta name=description content=early>" + std::string(200'000, ' ');
  html += "<title>late</title>";
  const PageMeta m = page_meta(html);
  EXPECT_EQ(m.description, "early");
  EXPECT_FALSE(m.title);
  // A character across the limit is left out whole.
  std::string cut = "<title>x</title>" + std::string(200'000 - 17, 'a') + "\xC3\xA9";
  EXPECT_EQ(page_meta(cut).title, "x");
}

}  // namespace page_meta_test
}  // namespace plumwick::io

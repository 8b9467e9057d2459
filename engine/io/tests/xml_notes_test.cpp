#include "engine/io/xml_notes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace plumwick::io {
namespace xml_notes_test {

std::vector<XmlNote> read(const std::string& xml, std::string* error = nullptr) {
  std::istringstream in(xml);
  std::vector<XmlNote> notes;
  auto r = read_xml_notes(in, [&](XmlNote n) { notes.push_back(std::move(n)); });
  if (error != nullptr) *error = r ? "" : r.error().message;
  return notes;
}

std::string title_of(const std::string& inner) {
  const auto notes = read("<en-export><note><title>" + inner + "</title></note></en-export>");
  return notes.size() == 1 ? notes[0].title : "<" + std::to_string(notes.size()) + " notes>";
}

TEST(XmlNotes, TextReferencesAndBlanks) {
  struct Case {
    std::string inner, want;
  };
  for (const Case& c : std::vector<Case>{
           {"Tom &amp; Jerry", "Tom & Jerry"},  // the blank after a reference stays
           {"  a &lt;b&gt; &quot;c&quot; &apos;d&apos;", "a <b> \"c\" 'd'"},
           {"caf&#233; &#x41;", "caf\xC3\xA9 A"},
           {"&eacute;t&eacute;", "\xC3\xA9t\xC3\xA9"},
           {"&nosuch;", "&nosuch;"},
           {"<![CDATA[a <b> & c]]>", "a <b> & c"},
           {"line\r\nbreak\rhere", "line\nbreak\nhere"},
           {"a<!-- comment -->b", "ab"},
       }) {
    EXPECT_EQ(title_of(c.inner), c.want) << c.inner;
  }
  // A "&" that starts no reference is itself.
  EXPECT_EQ(title_of("a & b &c d &#x41"), "a & b &c d &#x41");
  std::string error;
  read("<note><title", &error);
  EXPECT_FALSE(error.empty());
}

TEST(XmlNotes, LenientStructure) {
  // A misspelt end tag still closes the element; a self-closing title leaves
  // it empty; a note inside any wrapper is handed over.
  auto notes = read("<x><wrap><note><title>T</titel><tag> w </tag><tag>  </tag></note><note><title/></note></wrap>");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].title, "");
  EXPECT_EQ(notes[0].tags, std::vector<std::string>{"w"});
  EXPECT_EQ(notes[1].title, "");
  // Entities defined by the document are never expanded.
  notes = read("<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]><note><title>&b;</title></note>");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "&b;");
  notes = read("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><note><title>&e;</title></note>");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "&e;");
}

TEST(XmlNotes, ResourcesAndDates) {
  const std::string xml =
      "<note><title>n</title><created> 20231105T140502Z </created><updated>2023-11-05T14:05:02Z</updated>"
      "<note-attributes><source-url> https://x.invalid </source-url><reminder-time>20231201T090000Z"
      "</reminder-time></note-attributes>"
      "<resource><data>aGVs\nbG8=\n</data><resource-attributes><file-name>a.txt</file-name>"
      "<data>Zm9v</data></resource-attributes></resource>"
      "<resource><data>-_-_</data><mime> </mime><width>7</width><height>x</height></resource>"
      "<resource><mime>image/png</mime></resource>"
      "<data>aGVsbG8=</data></note>";
  const auto notes = read(xml);
  ASSERT_EQ(notes.size(), 1u);
  const XmlNote& n = notes[0];
  EXPECT_EQ(n.created, 1699193102000);
  EXPECT_FALSE(n.updated);
  EXPECT_EQ(n.reminder, 1701421200000);
  EXPECT_EQ(n.source, "https://x.invalid");
  ASSERT_EQ(n.resources.size(), 2u);  // the one without data is dropped
  EXPECT_EQ(std::string(n.resources[0].data.begin(), n.resources[0].data.end()), "hello");
  EXPECT_EQ(n.resources[0].hash, "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(n.resources[0].file_name, "a.txt");
  EXPECT_EQ(n.resources[0].mime, "application/octet-stream");
  EXPECT_EQ(n.resources[1].data, (std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}));
  EXPECT_EQ(n.resources[1].width, 7);
  EXPECT_FALSE(n.resources[1].height);
  EXPECT_EQ(xml_notes_parse_date("20240230T000000Z"), std::nullopt);
}

// An export that breaks off keeps the notes read before, and the note being
// read with what it holds; before any note it is an error.
TEST(XmlNotes, BrokenOffExports) {
  struct Case {
    std::string xml;
    std::vector<std::string> titles, contents;
    bool warned = false, error = false;
  };
  const std::string one = "<note><title>A</title><content><![CDATA[<en-note>x</en-note>]]></content></note>";
  for (const Case& c : std::vector<Case>{
           {one + "<note><title>B</title><content><![CDATA[<en-note>y", {"A", "B"}, {"<en-note>x</en-note>", "<en-note>y"}, true},
           {one + "<note><title>B</ti", {"A"}, {"<en-note>x</en-note>"}, true},
           {one + "<note><title>B</title><content><en-note>half", {"A", "B"}, {"<en-note>x</en-note>", "<en-note>half"}, true},
           {"<note><title>A</title><content><![CDATA[<en-note>cut", {"A"}, {"<en-note>cut"}, true},
           {"<en-export><note><title", {}, {}, false, true},
           {"<en-export></en-export>", {}, {}},
           // Markup written as elements, not as text, stays the note's markup.
           {"<note><title>M</title><content><en-note><div a=\"1\">x &amp; y</div><br/></en-note></content></note>",
            {"M"}, {"<en-note><div a=\"1\">x &amp; y</div><br/></en-note>"}},
       }) {
    std::istringstream in(c.xml);
    std::vector<std::string> titles, contents, warnings;
    auto r = read_xml_notes(
        in,
        [&](XmlNote n) {
          titles.push_back(n.title);
          contents.push_back(n.content);
        },
        [&](std::string w) { warnings.push_back(std::move(w)); });
    EXPECT_EQ(!r, c.error) << c.xml;
    if (c.error) continue;
    EXPECT_EQ(titles, c.titles) << c.xml;
    EXPECT_EQ(contents, c.contents) << c.xml;
    EXPECT_EQ(!warnings.empty(), c.warned) << c.xml;
  }
}

// A "<" that starts no tag is text, as the applications writing these
// exports read it, and the note that held it says its text was repaired.
TEST(XmlNotes, ALessThanThatStartsNoTagIsText) {
  for (const char* inner : {"a < b", "1<2", "x <= y", "<3 love"}) EXPECT_EQ(title_of(inner), inner) << inner;
  const std::string xml =
      "<en-export><note><title>a < b</title><content><en-note><div>1 < 2</div></en-note></content></note>"
      "<note><title>fine</title></note></en-export>";
  std::istringstream in(xml);
  std::vector<XmlNote> notes;
  std::vector<std::string> warnings;
  ASSERT_TRUE(read_xml_notes(in, [&](XmlNote n) { notes.push_back(std::move(n)); },
                             [&](std::string w) { warnings.push_back(std::move(w)); }));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].title, "a < b");
  EXPECT_EQ(notes[0].content, "<en-note><div>1 &lt; 2</div></en-note>");  // still markup that reads back
  EXPECT_EQ(warnings, std::vector<std::string>{"a < b: '<' suelto leído como texto"});
}

}  // namespace xml_notes_test
}  // namespace plumwick::io

// Runs the inline examples of tests/data/inline_examples.txt through the
// parser and a small HTML renderer of its styled output. Both the expected
// and the rendered HTML are reduced to the same canonical form (characters
// with their set of marks and their link), since the styled form holds a set
// of marks per character rather than a tree of elements.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine/io/inline.h"
#include "engine/io/tests/render.h"

namespace plumwick::io {
namespace conformance_test {

// The id is also the key looked up in kDepartures.
struct Example {
  std::string id, markdown, html;
};

// Reads the file as a small state machine: a line starting with example gives the id, markdown
// follows up to a lone dot, then HTML up to end. Other lines between examples are ignored. The
// path is relative, so it depends on the working directory; a file that does not open yields an
// empty list, which the size check in the test catches.
std::vector<Example> load_examples() {
  std::ifstream in("engine/io/tests/data/inline_examples.txt");
  std::vector<Example> out;
  std::string line;
  enum { Outside, Markdown, Html } state = Outside;
  Example cur;
  // The data file writes a tab as U+2192, which takes three bytes in UTF-8, hence the length
  // passed to replace.
  auto tabs = [](std::string s) {
    for (size_t p; (p = s.find("\u2192")) != std::string::npos;) s.replace(p, 3, "\t");
    return s;
  };
  while (std::getline(in, line)) {
    if (state == Outside) {
      if (line.starts_with("example ")) {
        cur = Example{line.substr(8), "", ""};
        state = Markdown;
      }
    } else if (state == Markdown) {
      if (line == ".") {
        state = Html;
      } else {
        // The line feed goes between lines, so the text has none at its end. Blank lines before
        // the first non-blank one leave nothing behind.
        cur.markdown += (cur.markdown.empty() ? "" : "\n") + tabs(line);
      }
    } else if (line == "end") {
      out.push_back(cur);
      state = Outside;
    } else {
      cur.html += (cur.html.empty() ? "" : "\n") + tabs(line);
    }
  }
  return out;
}

// Renders the example as paragraphs separated by blank lines.
std::string render(const std::string& markdown) {
  std::string out;
  size_t start = 0;
  // The comparison includes the end position, so empty markdown still gives one empty paragraph.
  while (start <= markdown.size()) {
    size_t blank = markdown.find("\n\n", start);
    std::string para = markdown.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    // canonical keeps this line feed as a character, so it has to agree with the line break in the
    // expected HTML.
    if (!out.empty()) out += "\n";
    out += "<p>" + testing::to_html(inline_md::parse_inline(para, false).text) + "</p>";
    if (blank == std::string::npos) break;
    start = blank + 2;
  }
  return out;
}

// The pattern is a space, the name, an equals sign and a quote, which is why three is added to the
// name length to reach the value. The leading space keeps a name from matching the tail of a
// longer one. A missing attribute and an empty one both give an empty string, and entities in the
// value stay undecoded.
std::string attr_of(const std::string& tag, const std::string& name) {
  auto p = tag.find(" " + name + "=\"");
  if (p == std::string::npos) return {};
  p += name.size() + 3;
  return tag.substr(p, tag.find('"', p) - p);
}

// Characters with their mark set and link, in runs: "{marks|href|title}text".
std::string canonical(const std::string& html) {
  // Holds a depth per tag name rather than a flag: with nested em elements, closing the inner one
  // leaves the count at 1 and the mark still applies.
  std::map<std::string, int> open;
  std::string href, title, state, out;
  bool link_open = false, link_had_text = false;
  // Writes a prefix only when the marks or link differ from the last one written, so text split
  // over several elements joins into one run. The fixed tag order hides nesting: em inside strong
  // and strong inside em both give {em,strong,||}.
  auto emit_state = [&] {
    std::string s = "{";
    for (const char* t : {"em", "strong", "del", "u", "code"})
      if (open[t] > 0) s += std::string(t) + ",";
    s += "|" + href + "|" + title + "}";
    if (s != state) {
      out += s;
      state = s;
    }
  };
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      size_t e = html.find('>', i);
      std::string tag = html.substr(i, e - i + 1);
      i = e + 1;
      std::string name = tag.substr(1, tag.find_first_of(" >", 1) - 1);
      // Turns the name br/ of a self-closing tag written without a space into br.
      if (name.size() > 1 && name.back() == '/') name.pop_back();
      if (name.empty()) continue;
      if (name == "p") {
        out += "\u00B6";
        // Forgetting the state makes the first character of the paragraph write its prefix again.
        state.clear();
      } else if (name == "/p") {
      } else if (name == "a") {
        href = attr_of(tag, "href");
        title = attr_of(tag, "title");
        link_open = true;
        link_had_text = false;
      } else if (name == "/a") {
        // A link without characters would otherwise leave no trace, and its loss would go
        // unnoticed.
        if (link_open && !link_had_text) out += "{empty link " + href + "}";
        href.clear();
        title.clear();
        link_open = false;
      } else if (name == "img") {
        // An image is written as one token and counts as link content. Clearing the state below
        // makes the text after it restate its marks.
        out += "{img " + attr_of(tag, "src") + "|" + attr_of(tag, "alt") + "|" + attr_of(tag, "title") + "}";
        link_had_text = true;
        state.clear();
      } else if (name[0] == '/') {
        --open[name.substr(1)];
      } else {
        // Tags outside the five in emit_state, such as br, are counted but not printed.
        ++open[name];
      }
      continue;
    }
    std::string ch(1, html[i]);
    if (html[i] == '&') {
      for (auto [ent, rep] : {std::pair{"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                              {"&#x27;", "'"}}) {
        // Decoding lets a bare quote and its entity compare equal. Moving on by the entity length
        // minus one leaves the last step to the increment below. An entity that is not listed
        // keeps its ampersand and is read on as plain characters.
        if (html.compare(i, std::string(ent).size(), ent) == 0) {
          ch = rep;
          i += std::string(ent).size() - 1;
          break;
        }
      }
    }
    ++i;
    emit_state();
    link_had_text = true;
    out += ch;
  }
  return out;
}

// Where the dialect deliberately reads differently from the reference.
const std::map<std::string, const char*> kDepartures = {
    {"emph-77", "raw HTML is not interpreted: it stays literal text (and marks the parse lossy)"},
    {"code-14", "raw HTML is not interpreted: it stays literal text"},
    {"code-7", "line feeds inside a code span are kept, not turned into spaces"},
    {"escape-5", "there are no hard line breaks: a backslash before a line feed stays literal"},
    {"link-3", "a link with an empty label has no characters to carry it"},
    {"link-10", "an angle-bracket destination ends at the first \">\"; a backslash does not escape it"},
    {"link-19", "character references are not decoded (the parse is lossy)"},
    {"link-22", "character references are not decoded (the parse is lossy)"},
    {"entity-1", "character references are not decoded (the parse is lossy)"},
    {"link-25", "only spaces are skipped around a destination and title, not line feeds"},
    {"link-33", "a link inside a link label: the outer link wins, the inner target is dropped (lossy)"},
    {"link-38", "a bracket pair is not cut short by an autolink that starts inside it"},
    {"link-39", "reference links are not resolved (the text stays literal and is lossy)"},
    {"image-1", "image titles are dropped (they remain in the embed's source)"},
    {"image-2", "image alt text is the label as written, without inline parsing"},
    {"autolink-14", "bare URLs are links in the dialect"},
    {"autolink-17", "bare URLs are links in the dialect"},
};

TEST(Conformance, SharedInlineConstructs) {
  // The canonical form keeps what matters.
  ASSERT_NE(canonical("<p><em>a</em></p>"), canonical("<p>a</p>"));
  // Guards against a canonical form that drops too much, which would let wrong output pass. The
  // next line checks that nesting order, by contrast, is dropped.
  ASSERT_NE(canonical("<p><a href=\"x\">a</a></p>"), canonical("<p><a href=\"y\">a</a></p>"));
  ASSERT_EQ(canonical("<p><em><strong>a</strong></em></p>"), canonical("<p><strong><em>a</em></strong></p>"));
  auto examples = load_examples();
  ASSERT_GT(examples.size(), 150u);
  int departures_seen = 0;
  for (const auto& ex : examples) {
    SCOPED_TRACE(ex.id + ": " + ex.markdown);
    std::string got = canonical(render(ex.markdown));
    std::string want = canonical(ex.html);
    if (kDepartures.count(ex.id)) {
      // A listed example must still differ, so an entry that starts to match the reference fails
      // here until it leaves kDepartures.
      ++departures_seen;
      EXPECT_NE(got, want) << "listed as a departure but now matches: " << kDepartures.at(ex.id);
    } else {
      EXPECT_EQ(got, want) << "html: " << render(ex.markdown);
    }
  }
  // Catches a listed id that does not occur in the data file, which the loop alone would pass
  // over.
  EXPECT_EQ(departures_seen, static_cast<int>(kDepartures.size()));
}

}  // namespace conformance_test
}  // namespace plumwick::io

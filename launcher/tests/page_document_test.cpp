// The page's document and own stylesheet, element by element and rule by
// rule: the page script and the look of the launcher depend on these ids,
// classes and declarations.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "main/app_context.hpp"

namespace launcher {
namespace {

// One element as the reader sees it. Two elements are equal only if the path, every attribute and
// the trimmed text all match, so comparing vectors of them also checks document order.
struct Element {
  std::string path;  // ancestors and tag, e.g. "html>body>section"
  std::map<std::string, std::string> attributes;
  std::string text;  // the text directly inside, trimmed

  // The defaulted comparison compares the three members in declaration order.
  bool operator==(const Element&) const = default;
};

// gtest uses PrintTo to show an Element in failure messages; without it, a mismatch would print as
// raw bytes.
void PrintTo(const Element& e, std::ostream* os) {
  *os << e.path << " {";
  for (const auto& [name, value] : e.attributes) *os << " " << name << "=\"" << value << "\"";
  *os << " } \"" << e.text << "\"";
}

// Strips spaces, tabs, CR and LF at both ends, and gives "" for an empty or all-whitespace string.
// For "  Play \n", begin is 2 and the last non-space is at 5, so substr(2, 4) gives "Play".
std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t\r\n");
  return begin == std::string::npos ? "" : s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// Enough of an HTML reader for a hand-written, well-formed document: tags,
// attributes (quoted or bare) and text; void elements close themselves.
std::vector<Element> elements(const std::string& html, std::string* doctype) {
  // The alternatives are tried in order. Group 1 is the body of a <!...> declaration; groups 2 to
  // 4 are a tag's optional slash, its name and its attribute text; group 5 is text between tags.
  static const std::regex token(R"re(<!([^>]*)>|<(/?)([a-zA-Z0-9]+)([^>]*)>|([^<]+))re");
  // A name, then optionally = and a double-quoted value. A bare name such as defer leaves group 2
  // unmatched, which converts to an empty string.
  static const std::regex attribute(R"re(([a-zA-Z-]+)(?:\s*=\s*"([^"]*)")?)re");
  // These never get a closing tag, so they are not pushed onto open.
  static const std::set<std::string> void_tags = {"meta", "link", "img", "br", "input"};
  std::vector<Element> out;
  // The index lets text be added to an element after more elements have been pushed to out.
  std::vector<std::pair<std::string, std::size_t>> open;  // tag, index in out
  for (std::sregex_iterator it(html.begin(), html.end(), token), end; it != end; ++it) {
    const auto& m = *it;
    // Each declaration overwrites doctype, so the last one wins.
    if (m[1].matched) {
      *doctype = m[1];
    } else if (m[3].matched && m[2].length() == 0) {
      // Built from the open ancestors: with html and body open this is "html>body>", followed by
      // the new tag's name.
      std::string path;
      for (const auto& [tag, index] : open) path += tag + ">";
      Element e{path + m[3].str(), {}, ""};
      std::string attrs = m[4];
      // Reuses end, the default-constructed sregex_iterator, which is the end marker for any
      // sequence of that iterator type.
      for (std::sregex_iterator a(attrs.begin(), attrs.end(), attribute); a != end; ++a)
        e.attributes[(*a)[1]] = (*a)[2];
      out.push_back(e);
      if (!void_tags.contains(m[3])) open.emplace_back(m[3], out.size() - 1);
    } else if (m[3].matched) {
      // A closing tag with nothing open fails the test and stops reading, since back() on an empty
      // stack would be undefined.
      EXPECT_FALSE(open.empty());
      if (open.empty()) break;
      // Names are compared exactly, so <SCRIPT> closed by </script> would fail.
      EXPECT_EQ(open.back().first, m[3].str()) << "closing tag matches";
      open.pop_back();
    } else if (!open.empty()) {
      // Text goes only to the innermost open element. Pieces split by child elements are trimmed
      // and joined without a space, and text outside any element is dropped.
      out[open.back().second].text += trim(m[5]);
    }
  }
  EXPECT_TRUE(open.empty()) << "every element is closed";
  return out;
}

TEST(PageDocument, ElementByElement) {
  std::string doctype;
  // The page is read from embedded_assets(), not from disk.
  auto got = elements(*embedded_assets().get("/index.html"), &doctype);
  // Group 1 leaves out the <! and the >, so <!DOCTYPE html> gives "DOCTYPE html".
  EXPECT_EQ(doctype, "DOCTYPE html");

  // Path shared by the centered box and its children.
  const std::string box = "html>body>section>div>div";
  const std::vector<Element> expected = {
      {"html", {}, ""},
      {"html>head", {}, ""},
      {"html>head>meta", {{"charset", "utf-8"}}, ""},
      {"html>head>title", {}, "Quillbay Launcher"},
      {"html>head>link", {{"rel", "stylesheet"}, {"href", "css/bulma.css"}}, ""},
      {"html>head>link", {{"rel", "stylesheet"}, {"href", "css/style.css"}}, ""},
      {"html>head>script", {{"type", "text/javascript"}, {"src", "js/index.js"}, {"defer", ""}}, ""},
      {"html>head>meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}}, ""},
      {"html>body", {}, ""},
      {"html>body>section", {{"class", "hero is-fullheight is-primary"}}, ""},
      {"html>body>section>div", {{"id", "background"}, {"class", "hero-body"}}, ""},
      {box, {{"class", "container has-text-centered"}}, ""},
      {box + ">img", {{"id", "logo"}, {"class", "column is-8 is-offset-2 logo"}, {"src", "img/logo.png"}}, ""},
      {box + ">div", {{"id", "progressBar"}, {"class", "column is-8 is-offset-2 mt-20"}}, ""},
      {box + ">div>span", {{"class", "progress-info"}}, ""},
      {box + ">div>progress", {{"class", "progress is-primary is-half"}, {"value", "0"}, {"max", "100"}}, "Loading..."},
      {box + ">a",
       {{"id", "playButton"}, {"class", "mt-10 button is-large play-button column is-6 is-offset-3"}, {"disabled", ""}},
       "Play"},
  };
  // The whole vector is compared, so any extra, missing or reordered element fails.
  EXPECT_EQ(got, expected);
}

// selector -> declarations, in the stylesheet's order; at-rules that hold
// rules (keyframes) are flattened as "@keyframes name / 50%".
std::vector<std::pair<std::string, std::string>> rules(const std::string& css) {
  std::vector<std::pair<std::string, std::string>> out;
  // Selectors of the blocks currently open, outermost first.
  std::vector<std::string> outer;
  std::string buffer;
  // Braces are taken as block delimiters wherever they appear, including inside comments or
  // strings.
  for (char c : css) {
    // The text before { is a selector or an at-rule prelude.
    if (c == '{') {
      outer.push_back(trim(buffer));
      buffer.clear();
    } else if (c == '}') {
      // A } with only whitespace before it, such as the one closing a keyframes block after its
      // last frame, adds no rule but still pops.
      if (!trim(buffer).empty()) {
        std::string selector;
        // Joins the open selectors: "@keyframes logozoom" and "50%" become "@keyframes logozoom /
        // 50%".
        for (const auto& s : outer) selector += (selector.empty() ? "" : " / ") + s;
        // Each newline and its surrounding whitespace become one space, so multi-line declarations
        // compare as a single line.
        std::string declarations = std::regex_replace(trim(buffer), std::regex(R"(\s*\n\s*)"), " ");
        out.emplace_back(selector, declarations);
      }
      if (!outer.empty()) outer.pop_back();
      buffer.clear();
    } else {
      buffer += c;
    }
  }
  return out;
}

TEST(PageDocument, OwnStylesheetRuleByRule) {
  // The same three frames are expected under both the prefixed and the unprefixed keyframes rule.
  const std::string zoom_frames[][2] = {{"0%", "-webkit-transform: scale(1);"},
                                        {"50%", "-webkit-transform: scale(1.04);"},
                                        {"100%", "-webkit-transform: scale(1);"}};
  std::vector<std::pair<std::string, std::string>> expected = {
      {"body", "overflow-x: hidden;"},
      {"@font-face", R"(font-family: ImpressBT; src: url("font/ImpressBT.ttf") format("truetype");)"},
      {"html", "overflow: auto !important;"},
      {".hero-body", R"(background: url("../img/background.jpg") repeat fixed #0074D9;)"},
      {".logo",
       "padding-bottom: 5rem; width: auto; -webkit-animation: logozoom 5s ease-in-out infinite; "
       "animation: logozoom 5s ease-in-out infinite;"},
  };
  // Prefixed frames come before unprefixed ones, in the stylesheet's order.
  for (const char* keyframes : {"@-webkit-keyframes logozoom", "@keyframes logozoom"})
    for (const auto& [at, transform] : zoom_frames)
      expected.emplace_back(std::string(keyframes) + " / " + at, transform);
  // The rules after the keyframes, appended in order.
  for (const auto& rule : std::vector<std::pair<std::string, std::string>>{
           {".mt-10", "margin-top: 10px;"},
           {".mt-20", "margin-top: 20px;"},
           {".play-button",
            "font-family: ImpressBT, sans-serif; font-size: 25px; background-color: #2196F3; line-height: 28px; "
            "-webkit-transition: font-size 0.1s; border: none;"},
           {"progress.is-primary::-webkit-progress-value", "background-color: #2196F3;"},
           {".progress.is-primary::-moz-progress-bar", "background-color: #2196F3;"},
           {".progress-info", "font-family: ImpressBT, sans-serif; font-size: 20px;"},
       })
    expected.push_back(rule);

  EXPECT_EQ(rules(*embedded_assets().get("/css/style.css")), expected);
}

}  // namespace
}  // namespace launcher

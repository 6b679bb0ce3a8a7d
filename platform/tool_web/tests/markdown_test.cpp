#include "platform/tool_web/markdown.h"

#include <gtest/gtest.h>

namespace halvo::tool_web_markdown {
namespace {
namespace markdown_test {

// The body goes in unescaped, so a test may leave tags open and the closing body and html tags
// then follow the open elements. The base address has a directory in it, so "g" resolves to /dir/g
// while "/x" resolves to the root.
Conversion convert(const std::string& body) {
  return convert_html("<html><head><title>T</title></head><body>" + body + "</body></html>",
                      *Url::parse("https://example.com/dir/page.html"));
}

// A code block's fence is one backtick longer than the longest run inside it and at least three
// long, so four backticks need a fence of five. Inline code uses at least two, with a space of
// padding where the code starts or ends with a backtick. A table row that is too short is filled
// up to the header's width, and a pipe inside a cell becomes a space so that it cannot split the
// cell.
TEST(HtmlToMarkdown, ElementRules) {
  struct Case {
    const char* html;
    // The complete output: blocks are parted by one blank line and the last one has no newline
    // after it.
    const char* markdown;
  } cases[] = {
      {"<p>one <b>two</b> three</p>", "one **two** three"},
      {"<p>See <a href=\"next.html\">the next page</a>.</p>", "See [the next page](https://example.com/dir/next.html)."},
      {"<p><a href=\"#top\">Top</a> <a href=\"javascript:x()\">Run</a> <a href=\"mailto:a@b\">Mail</a></p>", "Top Run Mail"},
      {"<p>x<img src=\"a.png\"></p>", "x"},
      {"<p><img srcset=\"small.png 1x, big.png 2x\" alt=\"A picture\"></p>", "![A picture](https://example.com/dir/small.png)"},
      {"<pre><code class=\"x language-rust\">fn main() {}\n</code></pre>", "```rust\nfn main() {}\n```"},
      {"<pre>````\ncode\n</pre>", "`````\n````\ncode\n`````"},
      // Trailing no-break and ideographic spaces leave whole, never half a character behind.
      {"<pre>let x = 1;\u00a0\u3000 \u00a0</pre>", "```\nlet x = 1;\n```"},
      {"<pre>caf\u00e9\u00a0</pre>", "```\ncaf\u00e9\n```"},
      {"<ol><li>a</li><li>b</li><li>c</li></ol>", "1. a\n2. b\n3. c"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", "- a\n\n  - b"},
      {"<table><tr><th>A</th><th>B</th></tr><tr><td>x|y</td></tr></table>", "| A | B |\n| --- | --- |\n| x y |  |"},
      {"<h2>Head <i>ing</i></h2><hr><blockquote><p>q1</p><p>q2</p></blockquote>", "## Head *ing*\n\n---\n\n> q1\n>\n> q2"},
      {"<p>a<span style=\"DISPLAY : None\">hidden</span> b<span aria-hidden=\"true\">gone</span></p><script>x</script>"
       "<textarea>field</textarea><button>press</button><p class=\"sr-only\">nope</p>",
       "a b"},
      {"<p>Read <a href=\"/x\">visible<span style=\"display:none\">secret</span><script>evil()</script></a> and "
       "<b>bold<style>p{}</style></b></p>",
       "Read [visible](https://example.com/x) and **bold**"},
      {"<p>code <code>`tick</code> and <code>a``b</code></p>", "code `` `tick `` and ```a``b```"},
      {"<p><code>x</code>, <code>a```b`</code></p>", "``x``, ```` a```b` ````"},
      {"<dl><dt>term</dt><dd>meaning</dd></dl>", "**term**\n\nmeaning"},
      {"<p>*star* [x]</p>", "\\*star\\* \\[x\\]"},
      // Words before a link, an image or an opening bracket keep their space, in a paragraph, a
      // list item and a table cell as between blocks; closing punctuation still joins the word.
      {"<div>See <a href=\"g\">g</a> (<i>x</i>) {y}.</div>", "See [g](https://example.com/dir/g) ( *x*) {y}."},
      {"<p>See <a href=\"g\">g</a> (<i>x</i>) {y}.</p>", "See [g](https://example.com/dir/g) ( *x*) {y}."},
      {"<ul><li>Pick <a href=\"g\">g</a> (two) !</li></ul>", "- Pick [g](https://example.com/dir/g) (two)!"},
      {"<table><tr><td>a <img src=\"i.png\" alt=\"I\"> [b]</td></tr></table>",
       "| a ![I](https://example.com/dir/i.png) \\[b\\] |\n| --- |"},
  };
  // One failing case does not stop the others, and the html is printed because they all share this
  // assertion.
  for (const auto& c : cases) EXPECT_EQ(convert(c.html).markdown, c.markdown) << c.html;
}

// Both "a" links resolve to the same address, so the second adds no record and the first text,
// "A", is the one kept.
TEST(HtmlToMarkdown, LinksAreRecordedOncePerAddress) {
  auto page = convert("<p><a href=\"a\">A</a> <a href=\"a\">again</a> <a href=\"https://other.example/\">O</a></p>");
  // The size must be asserted before the two elements are indexed.
  ASSERT_EQ(page.links.size(), 2u);
  EXPECT_EQ(page.links[0], (LinkRecord{"A", "https://example.com/dir/a"}));
  EXPECT_EQ(page.links[1], (LinkRecord{"O", "https://other.example/"}));
}

// An article with enough text is converted alone, and a nav inside it stays because it belongs to
// the chosen element. Without an article the body is used, less its nav and footer.
TEST(HtmlToMarkdown, MainContentChoice) {
  std::string article(300, 'w');
  // Spaces at 5, 11, 17 and so on turn the run into words of five letters.
  for (std::size_t i = 5; i < article.size(); i += 6) article[i] = ' ';
  auto chosen = convert("<nav>Menu entries</nav><article><nav>inner nav</nav><p>" + article + "</p></article><footer>Foot</footer>");
  EXPECT_TRUE(chosen.markdown.starts_with("inner nav\n\nwwwww")) << chosen.markdown.substr(0, 40);
  EXPECT_EQ(chosen.markdown.find("Foot"), std::string::npos);
  auto body = convert("<nav>Menu</nav><p>short text</p><footer>Foot</footer>");
  EXPECT_EQ(body.markdown, "short text");
}

TEST(HtmlToMarkdown, OverLongPageEndsAtTheLastWholeBlock) {
  std::string paragraph(999, 'x');
  std::string html = "<div>";
  // Each block is 999 letters plus a two-byte separator, so 2,100 blocks give about 2.1 million
  // bytes of Markdown.
  for (int i = 0; i < 2100; ++i) html += "<p>" + paragraph + "</p>";
  html += "</div>";
  auto page = convert(html);
  EXPECT_TRUE(page.truncated);
  EXPECT_LE(page.markdown.size(), kMaxOutputBytes);
  // Stopping at a block boundary gives up less than one block of 1,001 bytes, so a result much
  // shorter than this would mean that whole blocks were lost.
  EXPECT_GT(page.markdown.size(), kMaxOutputBytes - 3000);
  // A block cut in the middle would end in fewer than 999 letters after its blank line.
  EXPECT_TRUE(page.markdown.ends_with(paragraph));
}

// The text sits under 15,000 open elements. Text beyond the nesting bound is dropped, so the
// result is empty.
TEST(HtmlToMarkdown, DeepNestingIsBounded) {
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<div><b><i>";
  html += "deep";
  auto page = convert(html);
  EXPECT_EQ(page.markdown, "");
}

TEST(HtmlToMarkdown, DeepUnclosedNestingIsParsedInLinearTime) {
  // Without the nesting bound the tree builder needs hours for this page.
  std::string html;
  for (int i = 0; i < 200'000; ++i) html += "<b>";
  html += "tail";
  std::string divs;
  for (int i = 0; i < 200'000; ++i) divs += "<div>";
  for (const auto& page : {html, divs + "<p>deep</p>", "<p>before</p>" + divs}) {
    auto converted = convert(page);
    EXPECT_LE(converted.markdown.size(), 100u);
  }
  // The bound costs what lies too deep, but text placed ahead of the nesting survives.
  EXPECT_EQ(convert("<p>before</p>" + divs).markdown, "before");
  // Ordinary pages that leave paragraphs and items open are not touched by the bound.
  std::string open;
  // Each new li closes the p and the li before it, so 4,000 tags without an end tag still make a
  // shallow tree. A bound that merely counted start tags would lose p1999.
  for (int i = 0; i < 2'000; ++i) open += "<p>p" + std::to_string(i) + "<li>i";
  auto converted = convert("<ul>" + open + "</ul>");
  EXPECT_NE(converted.markdown.find("p1999"), std::string::npos);
}

// backtick_run counts at the start of the text alone, so a leading space gives 0. code_fence looks
// for the longest run anywhere: a run of two still gives the minimum of three, and a run of four
// gives five.
TEST(CodeFence, BacktickRun) {
  EXPECT_EQ(markdown::backtick_run(""), 0u);
  EXPECT_EQ(markdown::backtick_run("```a"), 3u);
  EXPECT_EQ(markdown::backtick_run("````"), 4u);
  EXPECT_EQ(markdown::backtick_run(" ```"), 0u);
  EXPECT_EQ(markdown::code_fence("a `` b"), "```");
  EXPECT_EQ(markdown::code_fence("x ```` y"), "`````");
}

TEST(UrlResolution, RelativeReferences) {
  // The base carries a query and a fragment to show what each reference drops: "d" replaces "c"
  // and loses both, "#g" keeps the query, and an empty reference loses just the fragment.
  auto base = *Url::parse("https://example.com/a/b/c?q#f");
  struct Case {
    const char* reference;
    const char* expected;
  } cases[] = {{"d", "https://example.com/a/b/d"},       {"../d", "https://example.com/a/d"},
               {"/d?x", "https://example.com/d?x"},       {"//other.example/p", "https://other.example/p"},
               {"?y", "https://example.com/a/b/c?y"},     {"#g", "https://example.com/a/b/c?q#g"},
               {"ftp://h/x", "ftp://h/x"},                {"", "https://example.com/a/b/c?q"}};
  for (const auto& c : cases) EXPECT_EQ(tool_web::resolve_url(base, c.reference)->href(), c.expected) << c.reference;
}

}  // namespace markdown_test
}  // namespace
}  // namespace halvo::tool_web_markdown

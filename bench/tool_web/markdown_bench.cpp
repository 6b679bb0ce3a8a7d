// HTML to Markdown of a page of about 1.5 MB: our conversion against pandoc's (html to gfm) on
// the same file, the time of ours at three sizes to show it grows linearly, and the peak
// memory of both from /usr/bin/time -v.
//
//   build/bench/halvo_tool_web_markdown_bench
//   halvo_tool_web_markdown_bench --convert FILE   (one conversion, for the memory figure)

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/tool_web/markdown.h"

namespace {

// An article page with the usual furniture: navigation, paragraphs with links and emphasis,
// lists, a table and code.
std::string make_page(std::size_t target_bytes) {
  std::string html = "<!doctype html><html><head><title>Benchmark page</title></head><body>"
                     "<header><nav><a href=\"/\">Home</a> <a href=\"/docs\">Docs</a></nav></header><article>";
  // The size is checked only between whole sections, so every tag is closed and the page ends
  // slightly above the target, by at most one section and the footer.
  for (int section = 0; html.size() < target_bytes; ++section) {
    html += "<h2>Section " + std::to_string(section) + "</h2>";
    for (int p = 0; p < 4; ++p)
      html += "<p>This is paragraph " + std::to_string(p) + " of section " + std::to_string(section) +
              ", with <b>bold words</b>, <em>some emphasis</em> and <a href=\"/page/" + std::to_string(section) +
              "/" + std::to_string(p) + "\">a link</a>. It goes on for a while, so that the text dominates the "
              "page; punctuation, too: commas, colons and full stops.</p>";
    html += "<ul><li>First item</li><li>Second item with <code>code</code></li><li>Third</li></ul>";
    if (section % 4 == 0)
      html += "<table><tr><th>Name</th><th>Value</th></tr><tr><td>alpha</td><td>1</td></tr>"
              "<tr><td>beta</td><td>2</td></tr></table>";
    // Section 0 carries both a table and a code block; after that tables come at 4, 8, 12 and code
    // at 5, 10, 15, so the two meet again at section 20.
    if (section % 5 == 0) html += "<pre><code class=\"language-cpp\">int main() {\n  return 0;\n}\n</code></pre>";
  }
  html += "</article><footer><p>Footer</p></footer></body></html>";
  return html;
}

// Parsed on the first call and shared afterwards. The dereference relies on the literal being a
// valid URL.
const halvo::Url& page_url() {
  static const halvo::Url url = *halvo::Url::parse("https://example.com/article");
  return url;
}

// Process id and size make up the name, so two runs at once do not overwrite each other's page.
// The temporary stream closes at the end of its statement, so the file is complete before a child
// reads it. The caller removes it.
std::string page_file(std::size_t bytes) {
  std::string path = "/tmp/halvo-markdown-bench-" + std::to_string(::getpid()) + "-" + std::to_string(bytes) + ".html";
  std::ofstream(path) << make_page(bytes);
  return path;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr std::size_t kPageBytes = 1'500'000;

void BM_Halvo(benchmark::State& state) {
  std::string html = make_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto converted = halvo::tool_web_markdown::convert_html(html, page_url());
    benchmark::DoNotOptimize(converted.markdown.data());
  }
  // Counts the real page size, which is a little above the requested one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_Halvo)->Arg(kPageBytes / 4)->Arg(kPageBytes / 2)->Arg(kPageBytes)->Unit(benchmark::kMillisecond);

// Deeply nested unclosed tags: the worst case of the HTML5 tree builder, bounded before parsing.
void BM_HalvoNested(benchmark::State& state) {
  // Each round adds 8 bytes and two open tags, so 750,000 bytes hold 93,750 pairs, none of them
  // closed.
  std::string html;
  while (html.size() < static_cast<std::size_t>(state.range(0))) html += "<div><b>";
  for (auto _ : state) {
    auto converted = halvo::tool_web_markdown::convert_html(html, page_url());
    benchmark::DoNotOptimize(converted.markdown.data());
  }
}
BENCHMARK(BM_HalvoNested)->Arg(kPageBytes / 2)->Arg(kPageBytes)->Unit(benchmark::kMillisecond);

void BM_Pandoc(benchmark::State& state) {
  // Written once, outside the timing. Each iteration still includes pandoc's start and its reading
  // of the file, whereas BM_Halvo times the conversion alone.
  std::string path = page_file(kPageBytes);
  for (auto _ : state) {
    halvo::ChildSpec launch;
    launch.program = "/usr/bin/pandoc";
    launch.args = {"-f", "html", "-t", "gfm", path};
    auto run = halvo::run_child(launch, "", {std::chrono::minutes(2), 64 * 1024 * 1024});
    if (!run || !run->exit.success()) state.SkipWithError("pandoc failed");
  }
  ::unlink(path.c_str());
}
// The argument is never read; it only puts the size into the name. Iterations(3) appends
// "/iterations:3", which main has to spell out to find this result.
BENCHMARK(BM_Pandoc)->Arg(kPageBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// "Maximum resident set size (kbytes): N" of one run under /usr/bin/time -v.
long peak_kb(std::vector<std::string> command) {
  halvo::ChildSpec launch;
  launch.program = "/usr/bin/time";
  launch.args = {"-v"};
  launch.args.insert(launch.args.end(), command.begin(), command.end());
  auto run = halvo::run_child(launch, "", {std::chrono::minutes(2), 64 * 1024 * 1024});
  // -1 stands for no figure, here and when the report lacks the line.
  if (!run) return -1;
  auto at = run->standard_error.find("Maximum resident set size (kbytes): ");
  if (at == std::string::npos) return -1;
  // 36 is the length of the label searched for, its trailing space included; atol then stops at
  // the end of the line.
  return std::atol(run->standard_error.c_str() + at + 36);
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library starts, so the child that main launches for the memory
  // figure does one conversion and nothing else.
  if (argc == 3 && std::strcmp(argv[1], "--convert") == 0) {
    auto converted = halvo::tool_web_markdown::convert_html(read_file(argv[2]), page_url());
    std::printf("%zu bytes of Markdown, %zu links\n", converted.markdown.size(), converted.links.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  std::string full = "BM_Halvo/" + std::to_string(kPageBytes);
  // Results are looked up by name, so these strings must follow the registered sizes: 1500000,
  // 750000 and 375000. If the full page takes 120 ms and the half page 60 ms, the ratio is 2.00.
  halvo::bench::RatioReporter reporter({
      {"time halvo / pandoc (1.5 MB)", full, "BM_Pandoc/" + std::to_string(kPageBytes) + "/iterations:3"},
      {"linearity: 1.5 MB / 0.75 MB (2.00 is linear)", full, "BM_Halvo/" + std::to_string(kPageBytes / 2)},
      {"linearity: 1.5 MB / 0.375 MB (4.00 is linear)", full, "BM_Halvo/" + std::to_string(kPageBytes / 4)},
      {"linearity of nested tags: 1.5 MB / 0.75 MB (2.00 is linear)", "BM_HalvoNested/" + std::to_string(kPageBytes),
       "BM_HalvoNested/" + std::to_string(kPageBytes / 2)},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // BM_Pandoc used this same path and has already deleted it, so the page is written again.
  std::string path = page_file(kPageBytes);
  char self[4096] = {};
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // The program runs itself as a child because peak memory belongs to a whole process, and this
  // one has already run the benchmarks. readlink adds no terminator, hence the explicit length.
  long ours = length > 0 ? peak_kb({std::string(self, static_cast<std::size_t>(length)), "--convert", path}) : -1;
  long theirs = peak_kb({"/usr/bin/pandoc", "-f", "html", "-t", "gfm", "-o", "/dev/null", path});
  ::unlink(path.c_str());
  std::printf("peak memory halvo %ld KiB, pandoc %ld KiB: %.2fx\n", ours, theirs,
              theirs > 0 ? static_cast<double>(ours) / static_cast<double>(theirs) : 0.0);
  return 0;
}

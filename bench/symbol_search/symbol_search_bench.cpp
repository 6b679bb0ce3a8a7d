// Per-keystroke symbol search over a full-size catalogue, against fzf --filter on the same names
// (fzf as a finder runs it: one process per keystroke, names on its standard input).

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "domain/symbols/symbols.h"
#include "foundation/child_process.h"

namespace {

using halvo::symbols::SymbolCatalogue;

// Both benchmarks search every prefix of this text, from "r" to "right arrow", so one iteration is
// 11 queries. It is plain ASCII, so cutting it at any byte leaves a valid query.
constexpr std::string_view kTyped = "right arrow";

// Both ends belong to the range.
struct Block {
  char32_t first, last;
  const char* category;
};

// Entries and search texts are appended in pairs, so the same index in both vectors means the same
// symbol.
SymbolCatalogue build_catalogue() {
  static constexpr Block kBlocks[] = {
      {0x2190, 0x21FF, "ar"},   {0x27F0, 0x27FF, "ar"},   {0x2900, 0x297F, "ar"},   {0x2200, 0x22FF, "ma"},
      {0x2A00, 0x2AFF, "ma"},   {0x20A0, 0x20C0, "cu"},   {0x2300, 0x23FF, "tc"},   {0x25A0, 0x25FF, "sh"},
      {0x2600, 0x26FF, "sy"},   {0x2700, 0x27BF, "sy"},   {0x2000, 0x206F, "pu"},   {0x2500, 0x257F, "bx"},
      {0x0391, 0x03C9, "gl"},   {0x0410, 0x044F, "cy"},   {0x1F300, 0x1F5FF, "e:ob"}, {0x1F600, 0x1F64F, "e:sp"},
      {0x1F680, 0x1F6FF, "e:tp"}, {0x1F900, 0x1F9FF, "e:sp"}, {0x2800, 0x28FF, "br"},
  };
  SymbolCatalogue catalogue;
  std::map<std::string, std::size_t> counts;
  for (const auto& block : kBlocks) {
    for (char32_t c = block.first; c <= block.last; ++c) {
      char name[256];
      UErrorCode status = U_ZERO_ERROR;
      int32_t length = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
      // ICU gives length 0 for a code point without a name, so unassigned positions inside a block
      // are left out.
      if (U_FAILURE(status) || length <= 0) continue;
      std::string lower(name, static_cast<std::size_t>(length));
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      char glyph[4];
      int32_t n = 0;
      UBool error = false;
      // U8_APPEND advances n by the bytes written and adds no terminator, so the glyph is taken by
      // length: U+2190 becomes three bytes.
      U8_APPEND(reinterpret_cast<uint8_t*>(glyph), n, 4, static_cast<UChar32>(c), error);
      (void)error;
      halvo::symbols::SymbolEntry entry;
      entry.glyph.assign(glyph, static_cast<std::size_t>(n));
      entry.name = lower;
      entry.category = block.category;
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      entry.code_point = code;
      catalogue.search_texts.push_back(lower + " " + block.category);
      catalogue.entries.push_back(std::move(entry));
      // Blocks may share a category: the three "ar" ranges add up to one count, and so to one
      // category below.
      ++counts[block.category];
    }
  }
  for (const auto& [code, count] : counts) catalogue.categories.push_back({code, code, "icon", count});
  catalogue.index_glyphs();
  return catalogue;
}

// Built on the first call and then shared; both benchmarks reach it before their timed loops, so
// the building is not measured.
const SymbolCatalogue& catalogue() {
  static const SymbolCatalogue instance = build_catalogue();
  return instance;
}

std::string names_input() {
  std::string out;
  for (const auto& text : catalogue().search_texts) out += text + "\n";
  return out;
}

void BM_HalvoSymbolSearch(benchmark::State& state) {
  const auto& cat = catalogue();
  for (auto _ : state) {
    for (std::size_t i = 1; i <= kTyped.size(); ++i)
      benchmark::DoNotOptimize(halvo::symbols::search(cat, kTyped.substr(0, i), "all", halvo::symbols::kSearchLimit));
  }
  state.counters["entries"] = static_cast<double>(cat.entries.size());
}
BENCHMARK(BM_HalvoSymbolSearch)->Unit(benchmark::kMillisecond);

void BM_FzfFilter(benchmark::State& state) {
  // Static because Google Benchmark may call this function several times while it settles the
  // iteration count.
  static const std::string input = names_input();
  for (auto _ : state) {
    for (std::size_t i = 1; i <= kTyped.size(); ++i) {
      halvo::ChildSpec launch;
      launch.program = "fzf";
      // The query is joined to its flag as a single argument, which keeps the space in "right
      // arrow" inside it.
      launch.args = {"--filter=" + std::string(kTyped.substr(0, i))};
      auto done = halvo::run_child(launch, input);
      if (!done) {
        state.SkipWithError(done.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(done->standard_output);
    }
  }
}
BENCHMARK(BM_FzfFilter)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  // fzf is the numerator, so 22 ms against 2 ms prints 11.00x, and above 1 the in-process search
  // is faster. Wall time is compared because fzf works in child processes, whose CPU time the
  // benchmark's own CPU clock leaves out.
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"fzf --filter / halvo symbol search per typed query", "BM_FzfFilter", "BM_HalvoSymbolSearch"}},
                                       halvo::bench::Clock::Real);
}

// Parsing and re-encoding an 8 MiB terminal-style frame and a typical preferences file, with
// the JSON core, with RapidJSON and with nlohmann::json on the same input. RapidJSON runs with
// full-precision numbers and UTF-8 validation, the guarantees the core gives. Prints the core's
// time over RapidJSON's (at most 1.0x is the goal) and how many times faster the core is than
// nlohmann (nlohmann time / core time).

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

#include "foundation/json/value.h"
#include "platform/records/preferences_record.h"

namespace {

// The target size is 8,388,608 bytes; terminal_frame stops adding rows a little before it.
constexpr std::size_t kFrameBytes = 8 * 1024 * 1024;

// One Tolv-style screen event: rows of cells with text, colours and attributes.
std::string terminal_frame() {
  std::string out = R"({"v":1,"event":"screen","session":"5b1c","data":{"cols":120,"rows":[)";
  // The mix is chosen by content: plain ASCII, two-byte UTF-8 letters, and a quote and a tab that
  // need escaping. The escaping and encoding paths of each library therefore run, not just plain
  // copying.
  const char* words[] = {"ls", "-la", "total", "drwxr-xr-x", "src", "README.md", "\u00e9t\u00e9", "\"quoted\"", "tab\there"};
  // The size is checked before each row, so the last row may pass the threshold. A row takes about
  // 3,100 bytes at most, so the 4,096 held back keep the finished text just under 8 MiB.
  for (std::size_t row = 0; out.size() < kFrameBytes - 4096; ++row) {
    if (row) out += ',';
    // Doubled braces are fmt's escape for a literal brace; the single pairs are the placeholders.
    out += fmt::format(R"({{"y":{},"wrapped":{},"cells":[)", row, row % 7 == 0 ? "true" : "false");
    for (int col = 0; col < 40; ++col) {
      if (col) out += ',';
      // 40 % 9 = 4, so each row starts four words further on than the one before: row 0 opens with
      // "ls" and row 1 with "src".
      std::string text = words[(row * 40 + col) % 9];
      // One character becomes two, so the extra step moves past the escaped character. Without it
      // the loop would meet the same quote again and escape it without end. The word "quoted" with
      // its quotes grows from 8 to 10 characters.
      for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '"' || text[i] == '\t') text.replace(i, 1, text[i] == '"' ? "\\\"" : "\\t"), ++i;
      // The alpha values 0, 0.25, 0.5 and 0.75 put fractions among the integers, so number parsing
      // and printing cover both kinds.
      out += fmt::format(R"({{"x":{},"t":"{}","fg":{},"bg":{},"bold":{},"alpha":{}}})", col * 3, text,
                         (row + col) % 256, 16777215 - col, col % 5 == 0 ? "true" : "false", 0.25 * (col % 4));
    }
    out += "]}";
  }
  // Closes the rows array, then the data object, then the event itself.
  out += "]}}";
  return out;
}

// Adjacent literals join with nothing between them, so the input is one compact line without
// whitespace.
const std::string kPreferences =
    R"({"version":1,"showMenuBar":true,"showDock":false,"appearance":"dark","shapeFamily":"rounded",)"
    R"("material":"glass","reduceMotion":false,"fullKeyboardAccess":true,"fileSearchFolders":["~/Documents","~/Code",)"
    R"("~/Desktop"],"ignoredPatterns":["node_modules","*.o",".git","target"],"showHiddenFiles":false,)"
    R"("previewEnabled":true,"noteFolders":["~/Notes"],"snippetFolders":["~/Snippets"],"sourceChannels":["notes",)"
    R"("snippets"],"webSearchProvider":"brave","terminalInputLocked":false,"terminalHiddenInput":false,)"
    R"("terminalScrollback":10000,"terminalFontSize":13.5,"windowSpacingOverride":true,"windowGapMultiplier":1.0,)"
    R"("windowInsetMultiplier":1.25,"windowGlideDuration":0.2,"windowGlideCurve":"ease-out",)"
    R"("disabledApplications":["com.example.Noisy"],"visiblePlugins":["calculator","symbols","music"],)"
    R"("cycleOrder":[0,1,2,5,6],"hidden":[9,10],"sourceConfiguration":{"file_roots":["/home/u"],)"
    R"("content_roots":[{"path":"/home/u/Notes","kind":"note"},{"path":"/home/u/Journal","kind":"journal"}],)"
    R"("ignored_patterns":["*.tmp"],"excluded_directories":["/home/u/.cache"]}})";

// Built on first use and then shared, so each library gets the same bytes. The wrappers call it as
// an argument, before the timed loop starts.
const std::string& frame() {
  static const std::string text = terminal_frame();
  return text;
}

// Parsing, writing and freeing both results fall inside the loop, so the cost of tearing down the
// value tree counts.
void core_round_trip(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = halvo::json::parse(text);
    auto out = halvo::json::write(*value);
    benchmark::DoNotOptimize(out);
  }
  // Throughput counts the input once per iteration, although each iteration both reads it and
  // writes its equivalent.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_round_trip(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    // With no indent argument, dump gives compact output, in keeping with the compact input.
    auto out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void rapidjson_round_trip(benchmark::State& state, const std::string& text) {
  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
  for (auto _ : state) {
    // A new document each time means its memory pool is not reused between iterations.
    rapidjson::Document document;
    document.Parse<kFlags>(text.data(), text.size());
    // RapidJSON reports a bad parse through the document rather than by throwing, so it has to be
    // asked before the document is used.
    if (document.HasParseError()) {
      state.SkipWithError("RapidJSON refused the input");
      return;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    // The copy ends the round in an owned std::string, as the other two libraries do; its cost is
    // part of RapidJSON's time.
    std::string out(buffer.GetString(), buffer.GetSize());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Frame_Core(benchmark::State& state) { core_round_trip(state, frame()); }
void BM_Frame_RapidJson(benchmark::State& state) { rapidjson_round_trip(state, frame()); }
void BM_Frame_Nlohmann(benchmark::State& state) { nlohmann_round_trip(state, frame()); }
void BM_Preferences_Core(benchmark::State& state) { core_round_trip(state, kPreferences); }
void BM_Preferences_RapidJson(benchmark::State& state) { rapidjson_round_trip(state, kPreferences); }
void BM_Preferences_Nlohmann(benchmark::State& state) { nlohmann_round_trip(state, kPreferences); }
// Goes through the preferences record instead of a generic JSON value, and sets no byte count, so
// it reports time only.
void BM_Preferences_Record(benchmark::State& state) {
  for (auto _ : state) {
    auto prefs = halvo::records::decode_preferences(kPreferences, nullptr);
    auto out = halvo::records::encode_preferences(*prefs);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_Frame_Core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame_Nlohmann)->Unit(benchmark::kMillisecond);
// The preferences text is tiny next to the frame, hence microseconds here and milliseconds above.
BENCHMARK(BM_Preferences_Core)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Preferences_Record)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Preferences_RapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Preferences_Nlohmann)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  // The first name is the numerator and the second the denominator. Against RapidJSON lower is
  // better for halvo; with nlohmann on top higher is better, so 60 ms over 20 ms would give 3.0.
  // Renaming a benchmark means changing its name here too.
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"8 MiB terminal frame, parse + encode: halvo / RapidJSON (goal <= 1.0)", "BM_Frame_Core", "BM_Frame_RapidJson"},
                                           {"preferences file, parse + encode: halvo / RapidJSON (goal <= 1.0)", "BM_Preferences_Core", "BM_Preferences_RapidJson"},
                                           {"8 MiB terminal frame, parse + encode: nlohmann / halvo", "BM_Frame_Nlohmann", "BM_Frame_Core"},
                                           {"preferences file, parse + encode: nlohmann / halvo", "BM_Preferences_Nlohmann", "BM_Preferences_Core"},
                                           {"preferences record decode + encode: nlohmann / halvo", "BM_Preferences_Nlohmann", "BM_Preferences_Record"}},
                                       halvo::bench::Clock::Real);
}

// The notes and documents against the tools a user would reach for: scanning a generated tree of
// 5,000 notes (about 120 MiB) cold and warm next to `find -name '*.md' -print0 | xargs -0
// sha256sum`; one document save of 1, 4 and 16 MiB next to `dd conv=fsync` plus `mv` of the
// same bytes, with the system calls each makes counted by strace; and the gallery search of one
// keystroke over the 5,000 notes next to `fzf --filter` on their titles. Prints the ratios of the
// times and of the processor times (under --benchmark_repetitions, of their medians). "Cold" evicts the tree's pages from the page cache before
// each run with posix_fadvise, file by file, so nothing outside the tree is disturbed.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/document/document_storage.h"
#include "platform/notes_library/library.h"
#include "testing/run_program.h"
#include "testing/syscall_trace.h"
#include "testing/temp_dir.h"
#include "ui/notes_gallery/gallery_search.h"

namespace {

namespace fs = std::filesystem;
namespace nl = halvo::notes_library;
// Runs each notes operation in this process and its command-line rival as a child, over the same
// generated notes or the same document bytes. The tree, the save targets and the loaded index are
// each made on first use and kept, so the benchmarks share them. Wall time comes from the
// benchmark library, while CpuTally adds the processor time of whichever process did the work.
// Once the timings are done, main saves each size again under strace and prints the system calls
// by name.
constexpr int kNotes = 5'000;
constexpr std::size_t kNoteBytes = 24 * 1024;  // 5,000 of them stay inside the library's byte budget
// Also the first of the generated words and a tag on every fifth note, so the searches have much
// to find.
const std::string kQuery = "meeting";

const char* const kWords[] = {"meeting", "budget", "garden", "travel", "notes", "project", "review", "river",
                              "window", "music", "planning", "kitchen", "letter", "summer", "weekly", "ideas"};

// The text depends on the number alone: note 17 is titled "budget budget 17", as 17 % 16 and 17 /
// 16 are both 1. The last note links back to note 0. Whole words are added until the size is
// reached, so a note may end a few bytes above it.
std::string note_text(int i) {
  std::string text = "# " + std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + " " + std::to_string(i) + "\n\n";
  text += (i % 5 == 0) ? "#work #meeting\n\n" : "#home\n\n";
  text += "See [the next](note-" + std::to_string((i + 1) % kNotes) + ".md).\n\n";
  std::size_t w = static_cast<std::size_t>(i);
  while (text.size() < kNoteBytes) {
    text += kWords[w % 16];
    text += (++w % 12 == 0) ? ".\n" : " ";
  }
  return text;
}

// root is built from dir, so dir must stay declared before it.
struct Tree {
  halvo::testing::TempDir dir;
  std::string root = dir.path() + "/Notes";
  std::vector<std::string> files;
};
const Tree& tree() {
  static Tree* t = [] {
    auto* made = new Tree();
    for (int i = 0; i < kNotes; ++i) {
      // Note 51 goes to area-1/week-2. As 50 and 7 share no factor, the notes spread over 350
      // folders with 14 or 15 in each.
      const std::string folder = made->root + "/area-" + std::to_string(i % 50) + "/week-" + std::to_string(i % 7);
      fs::create_directories(folder);
      const std::string path = folder + "/note-" + std::to_string(i) + ".md";
      std::ofstream(path, std::ios::binary) << note_text(i);
      made->files.push_back(path);
    }
    return made;
  }();
  return *t;
}

// An offset and length of 0 mean the whole file. A file that cannot be opened is passed over.
void evict_tree() {
  for (const auto& path : tree().files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// User and system time together: 2 s and 500,000 µs give 2.5. RUSAGE_CHILDREN counts only children
// that have ended and been waited for, so a tool must be finished before this is read.
double cpu_seconds(int who) {
  struct rusage usage {};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor milliseconds per iteration as the "cpu_ms" counter (of this process, or of its
// ended children for a tool).
class CpuTally {
 public:
  // Counting starts here, so a benchmark creates its tally after its set-up and just before its
  // loop. The destructor writes the counter when the benchmark function returns.
  CpuTally(benchmark::State& state, int who) : state_(state), who_(who), start_(cpu_seconds(who)) {}
  ~CpuTally() {
    // A benchmark that ran no iteration gets no counter, which also avoids a division by zero. 1.5
    // s over 30 iterations is stored as 50.
    if (state_.iterations() > 0)
      state_.counters["cpu_ms"] = (cpu_seconds(who_) - start_) * 1000.0 / static_cast<double>(state_.iterations());
  }

 private:
  benchmark::State& state_;
  int who_;
  double start_;
};

// ---- the scan ----

void scan_once(benchmark::State& state) {
  std::atomic<bool> cancel{false};
  auto scanned = nl::scan({tree().root}, cancel, true);
  if (!scanned) state.SkipWithError("the scan failed");
  benchmark::DoNotOptimize(scanned);
}
void hash_tree_once(benchmark::State& state) {
  // The shell takes the argument after the script as $0, so the folder's path is never parsed as
  // shell text. The pipeline's exit status is that of xargs.
  auto run = halvo::testing::run_program(
      "/bin/sh", {.args = {"-c", "find \"$0\" -name '*.md' -print0 | xargs -0 sha256sum > /dev/null", tree().root},
                  .deadline = std::chrono::minutes(5)});
  if (run.exit_code != 0) state.SkipWithError("find | sha256sum failed");
}
// One loop for the four scan benchmarks: Run is the work, Cold adds the eviction, and who names
// the process whose time is tallied.
template <void (*Run)(benchmark::State&), bool Cold>
void timed(benchmark::State& state, int who) {
  CpuTally tally(state, who);
  for (auto _ : state) {
    if (Cold) {
      // The eviction is repeated before each run, because the run before it has filled the cache
      // again.
      state.PauseTiming();
      evict_tree();
      state.ResumeTiming();
    }
    Run(state);
  }
}
void BM_ScanWarm(benchmark::State& s) { timed<scan_once, false>(s, RUSAGE_SELF); }
void BM_FindSha256Warm(benchmark::State& s) { timed<hash_tree_once, false>(s, RUSAGE_CHILDREN); }
void BM_ScanCold(benchmark::State& s) { timed<scan_once, true>(s, RUSAGE_SELF); }
void BM_FindSha256Cold(benchmark::State& s) { timed<hash_tree_once, true>(s, RUSAGE_CHILDREN); }

// ---- one document save ----

struct SaveTarget {
  halvo::testing::TempDir dir;
  std::string document;
  std::string source;  // the same bytes, for dd
  halvo::document::OpenedDocument opened;
  // Counts the saves made to this target, across the timed runs and the traced one. Its lowest bit
  // picks the text.
  std::uint64_t revision = 0;
  std::shared_ptr<const std::string> texts[2];
};
// One target for each size, made on the first request and kept, so the traced save later goes on
// with the same document and revision.
SaveTarget& save_target(std::size_t mib) {
  static std::map<std::size_t, std::unique_ptr<SaveTarget>> targets;
  auto& slot = targets[mib];
  if (!slot) {
    slot = std::make_unique<SaveTarget>();
    std::string bytes(mib * 1024 * 1024, 'a');
    // A line feed at every 61st byte from byte 0 on makes the content look like lines of 60
    // letters.
    for (std::size_t i = 0; i < bytes.size(); i += 61) bytes[i] = '\n';
    slot->document = slot->dir.path() + "/document.txt";
    slot->source = slot->dir.path() + "/source.txt";
    std::ofstream(slot->document, std::ios::binary) << bytes;
    std::ofstream(slot->source, std::ios::binary) << bytes;
    slot->opened = std::move(*halvo::document::read_writable_document(slot->document));
    // Two texts of the same size taking turns, so every save writes.
    slot->texts[0] = std::make_shared<const std::string>(bytes);
    // Byte 0 is a line feed, so byte 1 is the first letter; changing it alone gives a different
    // text of the same length.
    bytes[1] = 'b';
    slot->texts[1] = std::make_shared<const std::string>(std::move(bytes));
  }
  return *slot;
}
// The revision rises before the text is chosen: the first save is revision 1 and writes texts[1],
// which differs from the texts[0] content already on disk. Revision 2 writes texts[0] again.
bool save_once(SaveTarget& t) {
  ++t.revision;
  auto saved = halvo::document::save_document_once(t.opened.paths, t.texts[t.revision % 2], t.revision, t.opened.baseline);
  return saved.has_value();
}
// $0 is the source and $1 the target. The temporary file lies in the target's folder, so mv is a
// plain rename, and "&&" keeps a failed dd from replacing the target. The benchmark and the traced
// run share this command.
std::vector<std::string> dd_and_mv(const SaveTarget& t) {
  return {"-c", "dd if=\"$0\" of=\"$1.tmp\" bs=1M conv=fsync status=none && mv \"$1.tmp\" \"$1\"", t.source,
          t.dir.path() + "/peer.txt"};
}
void BM_SaveDocument(benchmark::State& state) {
  // Fetched before the tally starts, so making the document does not count towards the first
  // size's processor time.
  auto& t = save_target(static_cast<std::size_t>(state.range(0)));
  CpuTally tally(state, RUSAGE_SELF);
  for (auto _ : state)
    if (!save_once(t)) state.SkipWithError("the save failed");
}
void BM_DdFsyncMv(benchmark::State& state) {
  auto& t = save_target(static_cast<std::size_t>(state.range(0)));
  CpuTally tally(state, RUSAGE_CHILDREN);
  for (auto _ : state) {
    auto run = halvo::testing::run_program("/bin/sh", {.args = dd_and_mv(t)});
    if (run.exit_code != 0) state.SkipWithError("dd | mv failed");
  }
}

// The calls of one save, counted from strace's log, by name.
std::map<std::string, int> count_calls(const std::string& log) {
  std::map<std::string, int> counts;
  std::size_t start = 0;
  while (start < log.size()) {
    auto end = log.find('\n', start);
    // A last line without a line feed is still counted; start then passes the end and the loop
    // stops.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    // "1234 write(3, ..." becomes "write(3, ...", and the part before the bracket is the name
    // counted. The pid has to go first, because the exit and signal markers tested below come
    // after it.
    if (auto space = line.find(' '); space != std::string::npos && std::isdigit(static_cast<unsigned char>(line[0])))
      line = line.substr(space + 1);  // strace -f: the pid first
    const auto paren = line.find('(');
    if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) continue;
    ++counts[line.substr(0, paren)];
  }
  return counts;
}
// Both sides are traced with the same list, so their counts can be compared. Calls not named here,
// such as open, do not appear.
const char* const kTracedCalls = "trace=read,pread64,write,fsync,fdatasync,rename,renameat,renameat2";
void print_calls(const char* who, std::size_t mib, const std::map<std::string, int>& counts) {
  std::printf("%s, %zu MiB:", who, mib);
  for (const auto& [name, n] : counts) std::printf(" %s %d", name.c_str(), n);
  std::printf("\n");
}
void count_save_calls() {
  for (std::size_t mib : {1, 4, 16}) {
    auto& t = save_target(mib);
    bool saved = false;
    // The flag is carried out of the traced function so that counts are printed only for a save
    // that succeeded.
    const auto log = halvo::testing::syscalls_during(kTracedCalls, [&] { saved = save_once(t); });
    if (saved) print_calls("save_document_once", mib, count_calls(log));
    halvo::testing::TempDir trace;
    // "-f" is needed because dd and mv run as children of the shell. The log goes to a file of its
    // own, away from the programs' output.
    std::vector<std::string> args = {"-f", "-qq", "-e", kTracedCalls, "-o", trace.path() + "/log", "/bin/sh"};
    for (auto& a : dd_and_mv(t)) args.push_back(a);
    auto run = halvo::testing::run_program("/usr/bin/strace", {.args = args});
    std::ifstream in(trace.path() + "/log");
    const std::string log_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // strace passes on the exit status of the command it ran, so this covers a failed dd or mv as
    // well.
    if (run.exit_code == 0) print_calls("dd conv=fsync + mv", mib, count_calls(log_text));
  }
}

// ---- the gallery search of one keystroke ----

std::shared_ptr<const nl::NotesIndex> library_index() {
  // Loaded once for both search benchmarks. A failed load is kept as null, and both check for it.
  static std::shared_ptr<const nl::NotesIndex> index = [] {
    std::atomic<bool> cancel{false};
    auto loaded = nl::load_library({tree().root}, cancel);
    return loaded ? loaded->index : nullptr;
  }();
  return index;
}
void BM_GallerySearchKeystroke(benchmark::State& state) {
  auto index = library_index();
  if (!index) return state.SkipWithError("the library did not load");
  std::atomic<bool> cancel{false};
  CpuTally tally(state, RUSAGE_SELF);
  // Runs from 1 to 7 and round again, so the searches are "m", "me" and so on up to "meeting",
  // then "m" once more. The fzf benchmark follows the same cycle.
  std::size_t typed = 0;
  for (auto _ : state) {
    // Each keystroke searches the query typed so far.
    typed = typed % kQuery.size() + 1;
    auto found = halvo::ui::notes_gallery::search_notes(*index, kQuery.substr(0, typed), std::nullopt, std::nullopt, cancel);
    benchmark::DoNotOptimize(found);
  }
}
void BM_FzfFilterKeystroke(benchmark::State& state) {
  auto index = library_index();
  if (!index) return state.SkipWithError("the library did not load");
  std::string titles;
  // One title a line, the form fzf filters. The list is built before the tally, so its cost is not
  // charged to fzf.
  for (const auto& note : index->iter()) titles += note.title + "\n";
  CpuTally tally(state, RUSAGE_CHILDREN);
  std::size_t typed = 0;
  for (auto _ : state) {
    typed = typed % kQuery.size() + 1;
    auto run = halvo::testing::run_program("/usr/bin/fzf", {.args = {"--filter", kQuery.substr(0, typed)}, .input = titles});
    // fzf exits with 1 when nothing matches, which is a valid answer; only higher codes are
    // failures.
    if (run.exit_code > 1) state.SkipWithError("fzf failed");
  }
}

// Wall time decides how many iterations run, since the tools work in child processes whose
// processor time is not charged to this one.
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_FindSha256Warm)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_FindSha256Cold)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_SaveDocument)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DdFsyncMv)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GallerySearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FzfFilterKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<halvo::bench::Ratio> ratios;
  // Adds two entries for a pair: one on the time the library measures and one on the "cpu_ms"
  // counter, whose name must match the one CpuTally writes.
  const auto ratio = [&](const std::string& a, const std::string& b) {
    ratios.push_back({a + " / " + b, a, b});
    ratios.push_back({a + " / " + b + ", processor time", a, b, "cpu_ms"});
  };
  ratio("BM_ScanWarm", "BM_FindSha256Warm");
  ratio("BM_ScanCold", "BM_FindSha256Cold");
  // These are the Arg values of the save benchmarks, which the library appends to their names.
  for (const char* mib : {"1", "4", "16"})
    ratio(std::string("BM_SaveDocument/") + mib, std::string("BM_DdFsyncMv/") + mib);
  ratio("BM_GallerySearchKeystroke", "BM_FzfFilterKeystroke");
  // The tree is made before any timing, so no benchmark's first run pays for it.
  const int status = halvo::bench::run_with_ratios(argc, argv, std::move(ratios), halvo::bench::Clock::Real, [] { (void)tree(); });
  // Runs after the timings, because tracing slows the saves it watches.
  count_save_calls();
  return status;
}

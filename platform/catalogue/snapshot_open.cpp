/*
 * Maps a snapshot file read-only, proves its contents consistent, and then serves names,
 * directories and rows straight from the mapping. Opening runs in a fixed order: header and flags,
 * checksum, section offsets, UTF-8, name records, directory records, and last the row references.
 * Each stage relies on the ones before it, and the computed offsets are copied into the snapshot
 * object only when all have passed. The accessors do no range checks of their own: they lean on
 * that verification and on the caller passing an index below the matching count.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue/catalogue_file.h"
#include "platform/catalogue/snapshot.h"

namespace halvo::catalogue::snapshot {
namespace {

// Assembled bytewise because fields can be unaligned, such as the 8-byte offset at byte 12 of a
// record, and so that the host's byte order doesn't matter.
std::uint64_t u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}
std::uint32_t u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

// True means the result fits. On false, out holds the wrapped value and must not be used.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

bool is_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

// The 128 ASCII characters are split over two words, 0 to 63 in the first and 64 to 127 in the
// second.
bool subset(const AsciiSet& a, const AsciiSet& b) { return (a[0] & ~b[0]) == 0 && (a[1] & ~b[1]) == 0; }

// Section offsets within the file, in this order: header, rows, digit pair blocks, name index,
// name blocks, names, directories, strings. Sections switched off by the flags have zero length,
// so their start equals the next section's start.
struct Layout {
  std::string_view file;
  std::uint64_t locations, names, directories, flags;
  std::uint64_t rows_start = kHeaderSize, name_index_start, blocks_start, names_start, dirs_start, strings_start;
  std::uint64_t record_size = 0;
  // Needs strings_start to be within the file already, since substr throws when the position lies
  // past the end.
  std::string_view strings() const { return file.substr(strings_start); }
};

// Resolves a 64-bit offset and 32-bit length, relative to the strings area. In a 10-byte area,
// offset 8 with length 2 ends at 10 and passes, while length 3 fails. Because both ends must fall
// on character boundaries, a slice of the valid area is itself valid UTF-8.
Result<std::string_view> string_ref(const Layout& layout, const char* record) {
  std::uint64_t offset = u64(record), length = u32(record + 8), end;
  if (!add(offset, length, end)) return fail("Snapshot overflow");
  std::string_view area = layout.strings();
  if (end > area.size() || !is_boundary(area, offset) || !is_boundary(area, end))
    return fail("Corrupt snapshot strings or UTF-8 boundaries");
  return area.substr(offset, length);
}

// The ASCII word starts of `text` at character positions from `from` on, the state taken
// from the characters before it.
AsciiSet word_starts_from(std::string_view text, std::size_t from) {
  AsciiSet set{0, 0};
  bool state = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    char32_t c = decode_char(text, i);
    bool alnum = is_alphanumeric(c);
    // A non-ASCII character is never recorded but still updates state, so it decides whether the
    // ASCII character after it begins a word.
    if (at >= from && alnum && !state && c < 0x80) set[c / 64] |= std::uint64_t{1} << (c % 64);
    state = alnum;
  }
  return set;
}

// Checks the names in [begin, end). With blocks enabled, begin must be a multiple of 64, because
// prefix, suffix and bounds are loaded only at a block's first name and then apply to the rest of
// that block.
Status check_names(const Layout& layout, std::uint64_t begin, std::uint64_t end) {
  const char* base = layout.file.data();
  bool blocks = layout.flags & kFlagBlocks;
  bool suffix_fields = layout.flags & kFlagSuffixFields;
  bool max_field = layout.flags & kFlagMaxMiddle;
  bool name_only = layout.flags & kFlagNameOnlyMask;
  std::string_view prefix, suffix;
  std::uint32_t min_middle = 0;
  std::optional<std::uint32_t> max_middle;
  AsciiSet middle_set{0, 0}, word_set{0, 0};
  // A bound failure waits here until its block ends, so a bad reference, prefix or suffix found
  // later in the same block is reported instead. A later bound failure overwrites an earlier one.
  std::optional<std::string> deferred;
  for (std::uint64_t n = begin; n < end; ++n) {
    const char* record = base + layout.names_start + n * kRecordSize;
    HALVO_TRY(string_ref(layout, record));
    std::string_view folded = HALVO_TRY(string_ref(layout, record + 12));
    if (layout.flags & kFlagNameRowIndex) {
      std::uint32_t e = u32(base + layout.name_index_start + 4 * n);
      auto row_name = [&](std::uint64_t r) { return u32(base + layout.rows_start + r * kRowSize + 12); };
      // The entry must be the row where a run of this name begins: row e carries n and the row
      // before it does not. A name without any row therefore can't pass. The range test comes
      // first because row_name reads the mapping.
      if (e >= layout.locations || row_name(e) != n || (e > 0 && row_name(e - 1) == n))
        return fail("Corrupt filename name-row index");
    }
    if (!blocks) continue;
    if (n % 64 == 0) {
      if (deferred) return fail(*deferred);
      const char* block = base + layout.blocks_start + (n / 64) * layout.record_size;
      // The block stores only the length of the shared prefix; its text comes from the block's
      // first name. The suffix below works the same way.
      std::uint32_t p = u32(block);
      if (p > folded.size() || !is_boundary(folded, p)) return fail("Corrupt filename common prefix");
      prefix = folded.substr(0, p);
      suffix = {};
      if (suffix_fields) {
        std::uint32_t s = u32(block + 76);
        if (s > folded.size() || !is_boundary(folded, folded.size() - s)) return fail("Corrupt filename common suffix");
        suffix = folded.substr(folded.size() - s);
        min_middle = u32(block + 80);
        middle_set = {u64(block + 84), u64(block + 92)};
        word_set = {u64(block + 100), u64(block + 108)};
        max_middle = max_field ? std::optional<std::uint32_t>(u32(block + 116)) : std::nullopt;
        AsciiSet starts = word_start_set(prefix, false);
        AsciiSet inside = word_start_set(suffix, true);
        // Stored sets may be wider than the names need but never narrower. A missing character
        // would make the bounds claim that a name lacks something it contains.
        if (!subset(starts, word_set) || !subset(inside, word_set)) return fail("Corrupt filename character bounds");
        if (name_only) {
          std::uint64_t need = character_mask(prefix) | character_mask(suffix) | set_hash(middle_set);
          if ((need & ~u64(block + 120)) != 0) return fail("Corrupt filename name-only bounds");
        }
      }
    }
    if (!folded.starts_with(prefix)) return fail("Corrupt filename common prefix membership");
    if (!suffix_fields) continue;
    if (folded.size() < suffix.size()) return fail("Corrupt filename common suffix");
    if (!folded.ends_with(suffix)) return fail("Corrupt filename common suffix membership");
    // Prefix and suffix may each match yet overlap: for "aa" with prefix "aa" and suffix "a", 3
    // exceeds 2. Without this test the length subtraction below would wrap around.
    if (prefix.size() + suffix.size() > folded.size()) return fail("Corrupt filename middle range");
    std::string_view middle = folded.substr(prefix.size(), folded.size() - prefix.size() - suffix.size());
    std::size_t middle_end = folded.size() - suffix.size();
    std::size_t through = middle_end;
    // Moves through past the suffix's first character, since whether that character starts a word
    // depends on the middle before it. For "img-01.png" with prefix "img-" and suffix ".png",
    // middle_end is 6 and through becomes 7; the middle is "01", so its length of 2 must lie
    // within the stored limits.
    if (!suffix.empty()) decode_char(folded, through);
    AsciiSet starts = word_starts_from(folded.substr(0, through), prefix.size());
    std::size_t length = utf8_char_count(middle);
    if (!subset(ascii_set(middle), middle_set) || !subset(starts, word_set))
      deferred = "Corrupt filename character bounds";
    else if (length < min_middle)
      deferred = "Corrupt filename middle length";
    else if (max_middle && length > *max_middle)
      deferred = "Corrupt filename maximum middle length";
  }
  // Reports a failure from the last block, which has no following block start to raise it.
  if (deferred) return fail(*deferred);
  return {};
}

constexpr std::uint64_t kParallelNames = 65536;
constexpr std::size_t kVerifyStack = 256 * 1024;

// Input and output of the worker thread. The worker writes result, and the starting thread reads
// it only after the join.
struct VerifyHalf {
  const Layout* layout;
  std::uint64_t begin, end;
  Status result;
};

void* verify_half(void* arg) {
  auto* half = static_cast<VerifyHalf*>(arg);
  set_current_thread_name("halvo-names-verify");
  half->result = check_names(*half->layout, half->begin, half->end);
  return nullptr;
}

// Large snapshots check their upper half of names on a second thread; the split falls on a
// block boundary so no block is shared.
Status check_all_names(const Layout& layout) {
  std::uint64_t names = layout.names;
  if (names < kParallelNames || std::thread::hardware_concurrency() < 2) return check_names(layout, 0, names);
  std::uint64_t split = (names + 1) / 2;
  // Rounds up to a multiple of 64: 65537 names give 32769, which becomes 32832, or 513 whole
  // blocks.
  split = (split + 63) / 64 * 64;
  VerifyHalf upper{&layout, split, names, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kVerifyStack);
  pthread_t worker;
  // The worker holds pointers to upper and layout, so this frame must not return before the join.
  // If no thread can be started, the caller checks the full range itself.
  bool started = pthread_create(&worker, &attr, verify_half, &upper) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return check_names(layout, 0, names);
  Status lower = check_names(layout, 0, split);
  if (pthread_join(worker, nullptr) != 0) return fail("Filename validation worker failed");
  // The lower half's error wins, so the reported failure is the one a single pass would have met
  // first.
  if (!lower) return lower;
  return upper.result;
}

struct Timings {
  double checksum = 0, names = 0, references = 0;
};

Status verify(Layout& layout, Timings& timings) {
  auto t0 = std::chrono::steady_clock::now();
  std::string_view file = layout.file;
  // The size test guards the fixed header offsets read below.
  if (file.size() < kHeaderSize || file.substr(0, 8) != std::string_view(kMagic, 8))
    return fail("Corrupt filename snapshot header");
  const char* h = file.data();
  layout.flags = u64(h + 56);
  // Must precede the checksum, because the flags select which algorithm is run.
  if (!accepted_flags(layout.flags)) return fail("Unsupported filename checksum version");
  if (file_checksum(file, layout.flags) != u64(h + 40)) return fail("Corrupt filename snapshot checksum");
  auto t1 = std::chrono::steady_clock::now();
  timings.checksum = std::chrono::duration<double, std::milli>(t1 - t0).count();
  layout.locations = u64(h + 16);
  layout.names = u64(h + 24);
  layout.directories = u64(h + 32);
  if (layout.names >= (1ull << 59) || layout.directories >= (1ull << 59)) return fail("Snapshot overflow");
  std::uint64_t rows_bytes, rows_end, pair_bytes = 0, pair_end, index_end, blocks_end, names_end, dirs_end, t;
  if (!mul(layout.locations, kRowSize, rows_bytes) || !add(kHeaderSize, rows_bytes, rows_end)) return fail("Snapshot overflow");
  if (layout.flags & kFlagDigitPairs) {
    std::uint64_t count = (layout.flags & kFlagPairsByName) ? layout.names : layout.locations;
    // Rounds up without adding 63 first, so the count can't overflow here: 130 entries make 2 + 1
    // = 3 blocks.
    std::uint64_t blocks = count / 64 + (count % 64 != 0);
    if (!mul(blocks, kPairBlockBytes, pair_bytes)) return fail("Snapshot overflow");
  }
  if (!add(rows_end, pair_bytes, pair_end)) return fail("Snapshot overflow");
  index_end = pair_end;
  if ((layout.flags & kFlagNameRowIndex) && (!mul(layout.names, 4, t) || !add(pair_end, t, index_end)))
    return fail("Snapshot overflow");
  blocks_end = index_end;
  if (layout.flags & kFlagBlocks) {
    // Tested from the widest record down, so a snapshot with several of these flags gets the size
    // that holds all their fields.
    layout.record_size = (layout.flags & kFlagNameOnlyMask) ? 128 : (layout.flags & kFlagMaxMiddle) ? 120
                         : (layout.flags & kFlagSuffixFields)                                    ? 116
                                                                                                 : 76;
    std::uint64_t blocks = layout.names / 64 + (layout.names % 64 != 0);
    if (!mul(blocks, layout.record_size, t) || !add(index_end, t, blocks_end)) return fail("Snapshot overflow");
  }
  if (!mul(layout.names, kRecordSize, t) || !add(blocks_end, t, names_end)) return fail("Snapshot overflow");
  if (!mul(layout.directories, kRecordSize, t) || !add(names_end, t, dirs_end)) return fail("Snapshot overflow");
  // The header's own size must equal the mapped size, and whatever follows the directory records
  // is the strings area.
  if (dirs_end > file.size() || u64(h + 48) != file.size()) return fail("Corrupt filename snapshot size");
  layout.name_index_start = pair_end;
  layout.blocks_start = index_end;
  layout.names_start = blocks_end;
  layout.dirs_start = names_end;
  layout.strings_start = dirs_end;
  // Comes before the name checks because string_ref tests only the ends of a slice and relies on
  // the bytes between being valid.
  if (!is_valid_utf8(layout.strings())) return fail("Corrupt snapshot UTF-8");
  HALVO_TRY_STATUS(check_all_names(layout));
  auto t2 = std::chrono::steady_clock::now();
  // This span starts where the checksum ended, so it also includes the layout arithmetic and the
  // UTF-8 check.
  timings.names = std::chrono::duration<double, std::milli>(t2 - t1).count();
  for (std::uint64_t i = 0; i < layout.directories; ++i) {
    const char* record = h + layout.dirs_start + i * kRecordSize;
    HALVO_TRY(string_ref(layout, record));
    HALVO_TRY(string_ref(layout, record + 12));
    std::uint32_t parent = u32(record + 24);
    // Parents must come earlier in the table, so directory 5 may point to 4 but not to 5 or 6.
    // Every chain thus strictly descends and ends, which directory_path needs for its loop to
    // stop.
    if (parent != kNoParent && parent >= i) return fail("Corrupt directory ancestry");
  }
  for (std::uint64_t r = 0; r < layout.locations; ++r) {
    const char* row = h + layout.rows_start + r * kRowSize;
    if (u32(row + 12) >= layout.names || u32(row + 16) >= layout.directories)
      return fail("Corrupt filename snapshot references");
  }
  timings.references = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t2).count();
  return {};
}

double ms_since(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

NamesSnapshot::~NamesSnapshot() {
  if (data_ && size_) ::munmap(const_cast<char*>(data_), size_);
}
// The assignment unmaps whatever data_ and size_ hold, so both must have their empty defaults
// before it runs.
NamesSnapshot::NamesSnapshot(NamesSnapshot&& other) noexcept { *this = std::move(other); }
NamesSnapshot& NamesSnapshot::operator=(NamesSnapshot&& other) noexcept {
  if (this != &other) {
    if (data_ && size_) ::munmap(const_cast<char*>(data_), size_);
    // Emptying the source leaves this object as the sole owner, so the mapping is released once.
    // Its address stays the same, and views taken before the move remain valid.
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    generation_ = other.generation_;
    locations_ = other.locations_;
    names_ = other.names_;
    directories_ = other.directories_;
    flags_ = other.flags_;
    name_records_start_ = other.name_records_start_;
    directory_records_start_ = other.directory_records_start_;
    strings_start_ = other.strings_start_;
    name_index_start_ = other.name_index_start_;
  }
  return *this;
}

// The view points into the mapping and lasts only as long as the snapshot that owns it. In name
// and directory records alike, the original text's reference is at byte 0 and the folded one's at
// byte 12.
std::string_view NamesSnapshot::name(std::uint64_t n) const {
  const char* r = data_ + name_records_start_ + n * kRecordSize;
  return std::string_view(data_ + strings_start_ + u64(r), u32(r + 8));
}
std::string_view NamesSnapshot::folded_name(std::uint64_t n) const {
  const char* r = data_ + name_records_start_ + n * kRecordSize;
  return std::string_view(data_ + strings_start_ + u64(r + 12), u32(r + 20));
}
std::string_view NamesSnapshot::directory_component(std::uint64_t i) const {
  const char* r = data_ + directory_records_start_ + i * kRecordSize;
  return std::string_view(data_ + strings_start_ + u64(r), u32(r + 8));
}
std::string_view NamesSnapshot::folded_directory_component(std::uint64_t i) const {
  const char* r = data_ + directory_records_start_ + i * kRecordSize;
  return std::string_view(data_ + strings_start_ + u64(r + 12), u32(r + 20));
}
std::uint64_t NamesSnapshot::name_mask(std::uint64_t n) const {
  return u64(data_ + name_records_start_ + n * kRecordSize + 24);
}
std::optional<std::uint64_t> NamesSnapshot::first_row_of_name(std::uint64_t n) const {
  // An empty result means the snapshot has no index, not that the name has no rows.
  if (!(flags_ & kFlagNameRowIndex)) return std::nullopt;
  return u32(data_ + name_index_start_ + 4 * n);
}
std::uint32_t NamesSnapshot::directory_parent(std::uint64_t i) const {
  return u32(data_ + directory_records_start_ + i * kRecordSize + 24);
}
std::string NamesSnapshot::directory_path(std::uint64_t i) const {
  std::vector<std::string_view> chain;
  for (std::uint64_t at = i;; at = directory_parent(at)) {
    chain.push_back(directory_component(at));
    if (directory_parent(at) == kNoParent) break;
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Avoids a double slash after a root component: "/", "home", "a" gives "/home/a".
    if (!path.empty() && path.back() != '/') path += '/';
    path += *it;
  }
  return path;
}
NamesSnapshot::Row NamesSnapshot::row(std::uint64_t r) const {
  const char* p = data_ + kHeaderSize + r * kRowSize;
  return Row{static_cast<std::int64_t>(u64(p)), u32(p + 8), u32(p + 12), u32(p + 16), u32(p + 20),
             u64(p + 24), static_cast<std::int64_t>(u64(p + 32)), u64(p + 40)};
}

Result<NamesSnapshot> open_names_snapshot(const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may change errno.
    int saved = errno;
    ::close(fd);
    return fail(os_error(saved));
  }
  NamesSnapshot snapshot;
  snapshot.size_ = static_cast<std::size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file stays unmapped and then fails the header size
  // test in verify.
  if (snapshot.size_ > 0) {
    void* map = ::mmap(nullptr, snapshot.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      int saved = errno;
      ::close(fd);
      snapshot.size_ = 0;
      return fail(os_error(saved));
    }
    snapshot.data_ = static_cast<const char*>(map);
  }
  ::close(fd);
  // The mapping outlives the descriptor, so the close above doesn't affect it.
  auto mapped = std::chrono::steady_clock::now();
  Layout layout{.file = std::string_view(snapshot.data_ ? snapshot.data_ : "", snapshot.size_)};
  Timings timings;
  // On failure the local snapshot is destroyed on return, and its destructor unmaps the file.
  HALVO_TRY_STATUS(verify(layout, timings));
  auto done = std::chrono::steady_clock::now();
  // Passing verify implies at least a full header, so data_ can't be null here.
  snapshot.generation_ = u64(snapshot.data_ + 8);
  snapshot.locations_ = layout.locations;
  snapshot.names_ = layout.names;
  snapshot.directories_ = layout.directories;
  snapshot.flags_ = layout.flags;
  snapshot.name_records_start_ = layout.names_start;
  snapshot.name_index_start_ = layout.name_index_start;
  snapshot.directory_records_start_ = layout.dirs_start;
  snapshot.strings_start_ = layout.strings_start;
  // Any value turns this on, even an empty one; the timings go to stderr as one JSON line.
  if (std::getenv("HALVO_TRACE_SNAPSHOT_OPEN"))
    std::fprintf(stderr, "%s\n",
                 fmt::format("{{\"snapshotOpenMS\":{:.3f},\"mmapMS\":{:.3f},\"checksumMS\":{:.3f},"
                             "\"nameDescriptorsMS\":{:.3f},\"directoryAndRowReferencesMS\":{:.3f},\"count\":{}}}",
                             ms_since(start, done), ms_since(start, mapped), timings.checksum, timings.names,
                             timings.references, layout.locations)
                     .c_str());
  return snapshot;
}

}  // namespace halvo::catalogue::snapshot

#include "domain/validators/unicode_text.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

namespace halvo::unicode_text {
namespace {

// libicuuc is opened at the first break or white-space question rather than at load: most runs
// of the libraries that hold these rules ask none, and ICU's relocations are a large part of
// their start-up. The names are the ones the headers bind to, version suffix included.
#define HALVO_ICU_TEXT_STRING_OF(x) #x
#define HALVO_ICU_TEXT_STRING(x) HALVO_ICU_TEXT_STRING_OF(x)

constexpr const char* kIcuLibrary = "libicuuc.so." HALVO_ICU_TEXT_STRING(U_ICU_VERSION_MAJOR_NUM);

#define HALVO_ICU_TEXT_FUNCTIONS(X) \
  X(utext_openUTF8)                 \
  X(utext_close)                    \
  X(ubrk_open)                      \
  X(ubrk_setUText)                  \
  X(ubrk_first)                     \
  X(ubrk_next)                      \
  X(ubrk_close)                     \
  X(u_isUWhiteSpace)

struct IcuFunctions {
#define HALVO_ICU_TEXT_DECLARE(name) decltype(&::name) name = nullptr;
  HALVO_ICU_TEXT_FUNCTIONS(HALVO_ICU_TEXT_DECLARE)
#undef HALVO_ICU_TEXT_DECLARE
};

// These answers have no error path, and before the library was opened lazily its absence
// stopped the process at load; it now stops at first use, saying which library it needs.
[[noreturn]] void icu_missing(const char* what) {
  std::fprintf(stderr, "Unicode text rules need %s: %s\n", kIcuLibrary, what);
  std::abort();
}

const IcuFunctions& icu() {
  static std::once_flag once;
  static IcuFunctions table;
  std::call_once(once, [] {
    void* handle = dlopen(kIcuLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      icu_missing(why != nullptr ? why : "not found");
    }
#define HALVO_ICU_TEXT_RESOLVE(name)                                                                \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, HALVO_ICU_TEXT_STRING(name))); \
  if (table.name == nullptr) icu_missing("it lacks " HALVO_ICU_TEXT_STRING(name));
    HALVO_ICU_TEXT_FUNCTIONS(HALVO_ICU_TEXT_RESOLVE)
#undef HALVO_ICU_TEXT_RESOLVE
  });
  return table;
}

// The code point that ends at `end`, stepping back over at most three continuation bytes to
// its lead and decoding forward; negative when those bytes are not exactly one valid sequence.
// (ICU's own backward step is a function inside the library, which would bind it at load.)
UChar32 previous_scalar(const uint8_t* bytes, int32_t start, int32_t& end) {
  int32_t lead = end - 1;
  while (lead > start && end - lead < U8_MAX_LENGTH && U8_IS_TRAIL(bytes[lead])) --lead;
  int32_t next = lead;
  UChar32 c;
  U8_NEXT(bytes, next, end, c);
  if (c < 0 || next != end) {
    end -= 1;
    return -1;
  }
  end = lead;
  return c;
}

}  // namespace

std::size_t grapheme_count(std::string_view utf8) {
  if (utf8.empty()) return 0;
  const IcuFunctions& lib = icu();
  UErrorCode status = U_ZERO_ERROR;
  UText* text = lib.utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  UBreakIterator* it = lib.ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    lib.ubrk_setUText(it, text, &status);
    if (U_SUCCESS(status)) {
      lib.ubrk_first(it);
      while (lib.ubrk_next(it) != UBRK_DONE) ++count;
    }
  }
  lib.ubrk_close(it);
  lib.utext_close(text);
  if (U_FAILURE(status)) return scalar_count(utf8);
  return count;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    ++count;
  }
  return count;
}

std::string_view first_scalars(std::string_view utf8, std::size_t count) {
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (std::size_t n = 0; n < count && i < length; ++n) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
  }
  return utf8.substr(0, static_cast<std::size_t>(i));
}

bool is_white_space(char32_t c) { return icu().u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  auto length = static_cast<int32_t>(utf8.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = previous_scalar(bytes, start, previous);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace halvo::unicode_text

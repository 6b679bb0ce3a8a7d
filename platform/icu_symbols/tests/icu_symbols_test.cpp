/*
 * Checks symbol lookup against real libraries: an ICU with versioned names, and the C library,
 * which has none.
 */
#include "platform/icu_symbols/icu_symbols.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace halvo::icu {
namespace {

TEST(IcuSymbols, FindsTheSuffixOfDebiansIcu) {
  void* library = ::dlopen("libicui18n.so.72", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_EQ(versioned_suffix(library, 72), "_72");
  EXPECT_EQ(versioned_suffix(library, 74), std::nullopt);
  // The minus sign ends up in the name, "udat_open_-72", which is not exported.
  EXPECT_EQ(versioned_suffix(library, -72), std::nullopt);
  EXPECT_TRUE(resolve_symbol(library, "udat_close_72"));
  EXPECT_FALSE(resolve_symbol(library, "udat_open"));  // Debian's exports only suffixed names
  // The explicit length keeps the NUL and the "x": 12 + 1 + 1 = 14. Cut at the NUL, the name would
  // be found.
  EXPECT_FALSE(resolve_symbol(library, std::string("udat_open_72\0x", 14)));
  ::dlclose(library);
}

TEST(IcuSymbols, ALibraryWithoutSuffixedNamesGivesNothing) {
  void* library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  for (int version : {60, 72, 74}) EXPECT_EQ(versioned_suffix(library, version), std::nullopt);
  EXPECT_TRUE(resolve_symbol(library, "strlen"));
  ::dlclose(library);
}

}  // namespace
}  // namespace halvo::icu

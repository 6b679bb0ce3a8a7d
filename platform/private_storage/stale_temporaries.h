#pragma once
// The hidden temporaries a private store's writes leave behind when the process ends between
// creating one and renaming it into place (a kill, a crash, a power cut). Each is as large as
// the entry it was replacing, so a store removes them when it is opened: only files named like
// its own temporaries (".{key}.{uuid}.tmp"), private and owned by this user, and last written
// before this process began, so no write in flight here is touched.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace halvo::private_storage {

class DirectoryHandle;

// ".{key}.{uuid}.tmp": a safe key, a lowercase hyphenated UUID, the suffix.
bool is_temporary_name(std::string_view name);

// When this process loaded its private storage, on the wall clock that file times use: every
// write of this process comes after it.
std::chrono::system_clock::time_point process_start_time();

// Removes the directory's temporaries last modified before `older_than`; how many went.
// Best effort: a file that cannot be inspected or removed is left as it is.
std::size_t remove_stale_temporaries(const DirectoryHandle& handle, std::chrono::system_clock::time_point older_than);

}  // namespace halvo::private_storage

#pragma once
// Before a writable connection opens, the database file and its "-wal" and "-shm" siblings
// must be plain owner-only files that nobody replaced by a link or a device.

#include <string>

#include "foundation/result.h"

namespace halvo::catalogue {

// Creates the folder chain (0700) and an empty database file (0600) when missing, then
// checks the file and its sidecars. Threads of the process serialise on one lock.
Status create_catalogue_file(const std::string& path);

// Creates the missing folders above `path` with mode 0700; existing ones stay as they are.
Status create_parents(const std::string& path);

// One existing file must be a regular file (links refused) and ends with mode 0600.
Status check_catalogue_artifact(const std::string& path);

// A system error as the catalogue's messages quote it: "{strerror} (os error {n})".
std::string os_error(int error);

}  // namespace halvo::catalogue

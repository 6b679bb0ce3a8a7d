#pragma once
// The names-enabled source roots of a catalogue and two tests over lists of roots.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::catalogue::sources {

// Makes the names sources exactly `roots` (the installed applications root is never switched
// off) and returns their row ids in order. Opens no transaction: callers run it inside theirs.
Result<std::vector<std::int64_t>> enable_names_sources(Connection& db, const std::vector<std::string>& roots);
// No other listed root holds `root` as text.
bool is_outermost_root(const std::vector<std::string>& roots, const std::string& root);
// Some path lies under none of the roots, by whole components.
bool any_path_outside(const std::vector<std::string>& roots, const std::vector<std::string>& paths);

}  // namespace halvo::catalogue::sources

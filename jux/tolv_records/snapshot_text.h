#pragma once
// A session snapshot written straight as text: the session's thread puts one in every look at
// the screen it answers, a key's echo among them, and building its value first costs the echo.

#include <string>

#include "foundation/result.h"
#include "jux/tolv_records/session_records.h"

namespace jux::tolv_records {

// The same bytes as writing `to_value(record)`, keys in ascending byte order, absent numbers as
// null. Fails only on a path that is not UTF-8, as `to_value` does.
halvo::Result<std::string> snapshot_text(const SessionSnapshot& record);

}  // namespace jux::tolv_records

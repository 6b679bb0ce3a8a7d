/*
 * Compares a file name with kSupervisorName, case and length included.
 */
#include "jux/foundation_supervisor/entry_role.h"

namespace jux::foundation_supervisor {

bool is_supervisor_name(std::string_view file_name) { return file_name == kSupervisorName; }

}  // namespace jux::foundation_supervisor

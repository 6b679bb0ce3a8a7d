#pragma once
// The identity records printed for "--identity": one compact JSON line on standard output.

#include <string>

#include "foundation/result.h"
#include "platform/display/executable_identity.h"
#include "runtime/roles/build_provenance.h"
#include "runtime/roles/command_line.h"

namespace halvo::runtime {

inline constexpr char kHalvoVersion[] = "0.1.0";

Result<std::string> main_identity_record(const display::ExecutableIdentity& identity, const BuildProvenance& provenance,
                                         EntryPoint entry_point);
Result<std::string> display_identity_record(const display::ExecutableIdentity& identity,
                                            const BuildProvenance& provenance);

// Prints the main application's record; returns 0, or 1 after the failure sentence.
int print_main_identity(EntryPoint entry_point);
// Prints the display helper's record; returns 0, or 1 after the failure sentence.
int print_display_identity();

}  // namespace halvo::runtime

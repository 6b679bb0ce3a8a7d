#pragma once
// One bounded, read-only observation of this computer for the Diagnose report: a system
// sample, the capacity of the workspace's volume, a metadata walk of at most six known folders,
// the search context and permission states the workspace supplied, and fixed version texts.
// Nothing is read from inside files and nothing leaves the computer.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/system/system_sample.h"
#include "foundation/result.h"
#include "platform/records/diagnostics_records.h"

namespace halvo::diagnose {

using records::diagnostics::DiagnoseSnapshot;
using records::diagnostics::PermissionState;
using records::diagnostics::SearchContext;
using records::diagnostics::SiteKind;

inline constexpr std::size_t kMaxSites = 6;
inline constexpr char kAppVersion[] = "0.1.0";
inline constexpr char kSourceRevision[] = "not embedded";

struct DiagnoseSite {
  std::string path;
  SiteKind kind = SiteKind::workspace;
};

// What the workspace hands the panel: whose report it is and what it may look at.
struct DiagnoseContext {
  std::string owner = "signed-out";
  std::string workspace_root;
  std::vector<DiagnoseSite> sites;  // the first six are observed
  std::optional<SearchContext> search;
  PermissionState accessibility = PermissionState::unknown;
  PermissionState microphone = PermissionState::unknown;
  PermissionState speech = PermissionState::unknown;
};

using Sampler = std::function<Result<SystemSample>()>;

// What a collection reads besides the context; the defaults are the real ones.
struct CollectionSources {
  Sampler sample;                                      // the shared system sampler
  std::function<std::optional<std::string>()> home;    // $HOME
  std::string release_file = "/etc/os-release";
};

// The snapshot, or "Diagnostic collection cancelled." once the flag is raised.
Result<DiagnoseSnapshot> collect_snapshot(const DiagnoseContext& context, const CollectionSources& sources,
                                          const std::atomic<bool>& cancelled);

}  // namespace halvo::diagnose
